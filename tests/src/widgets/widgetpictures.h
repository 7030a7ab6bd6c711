// Pictures of the kit's widgets as their users see them, saved into the test
// program's scratch folder: overlays over a dark fluorescence-like image, as
// in the viewer.
#pragma once

#include "apptestsupport.h"

#include <QLabel>
#include <QPainter>
#include <QRadialGradient>
#include <QWidget>

namespace testsupport {

// A black field with a few soft green and magenta cells.
inline QImage fluorescenceImage(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const struct {
        double x, y, r;
        QColor colour;
    } cells[] = {{0.2, 0.3, 0.12, QColor(40, 220, 80)}, {0.55, 0.6, 0.18, QColor(60, 255, 90)},
                 {0.8, 0.25, 0.1, QColor(220, 50, 200)}, {0.35, 0.8, 0.09, QColor(230, 60, 210)},
                 {0.9, 0.85, 0.14, QColor(50, 200, 70)}};
    for (const auto &cell : cells) {
        const QPointF centre(cell.x * size.width(), cell.y * size.height());
        const double radius = cell.r * std::min(size.width(), size.height());
        QRadialGradient gradient(centre, radius);
        gradient.setColorAt(0, cell.colour);
        gradient.setColorAt(1, Qt::transparent);
        painter.setBrush(gradient);
        painter.drawEllipse(centre, radius, radius);
    }
    return image;
}

// A child that shows the fluorescence image, standing in for the image view.
inline QLabel *imageView(QWidget *parent, const QRect &geometry)
{
    auto *view = new QLabel(parent);
    view->setGeometry(geometry);
    view->setPixmap(QPixmap::fromImage(fluorescenceImage(geometry.size())));
    return view;
}

inline void savePicture(QWidget *widget, const QString &name)
{
    QVERIFY2(widget->grab().save(outPath(name)), qPrintable(outPath(name)));
}

} // namespace testsupport
