/*
 * Helpers the overlay widgets call so they look and sit alike whether children of a view or
 * top-level windows, each branching on parentWidget(). DProgressCircle shows the order:
 * setupOverlay in the constructor, applyMask in resizeEvent, drawPanel in paintEvent for a child,
 * placeOver where it is positioned.
 */
#include "d_overlay.h"

#include <QBitmap>
#include <QPainter>
#include <QWidget>

namespace doverlay {

void setupOverlay(QWidget *widget)
{
    widget->hide();
    // A child keeps no background fill, so only what drawPanel paints is visible.
    if (widget->parentWidget()) {
        widget->setAutoFillBackground(false);
        return;
    }
    widget->setWindowOpacity(0.7);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::All, QPalette::Dark, Qt::black);
    widget->setPalette(palette);
    widget->setBackgroundRole(QPalette::Dark);
}

void applyMask(QWidget *widget, qreal roundness)
{
    // Children and an empty size leave the mask as it is.
    if (widget->parentWidget() || widget->width() <= 0 || widget->height() <= 0)
        return;
    QBitmap mask(widget->size());
    // color0 marks pixels left out of the window, color1 those kept, so the rounded rectangle in
    // color1 is the visible shape.
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    painter.setPen(Qt::color1);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(QRectF(0, 0, widget->width() - 1, widget->height() - 1), roundness, roundness,
                            Qt::RelativeSize);
    painter.end();
    widget->setMask(mask);
}

void drawPanel(QPainter &painter, QSizeF size, const QColor &colour, qreal opacity, qreal xRoundness,
               qreal yRoundness)
{
    painter.setOpacity(opacity);
    // Pen width 0 is a cosmetic one-pixel outline whatever the painter's scale.
    painter.setPen(QPen(colour, 0));
    painter.setBrush(colour);
    // Half a pixel in, so the antialiased outline stays inside the widget.
    painter.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), xRoundness, yRoundness,
                            Qt::RelativeSize);
    painter.setBrush(Qt::NoBrush);
    painter.setOpacity(1.0);
}

void placeOver(QWidget *overlay, const QWidget *view, QPoint offset, QPoint position)
{
    QPoint target = offset + position;
    if (!overlay->parentWidget())
        target += view->pos();
    overlay->move(target);
}

QFont labelFont(int pointSize)
{
    QFont font(QStringLiteral("Helvetica [Cronyx]"));
    font.setBold(true);
    // A zero or negative size becomes 1 point.
    font.setPointSize(qMax(1, pointSize));
    return font;
}

} // namespace doverlay
