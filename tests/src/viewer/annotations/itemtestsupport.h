// Helpers of the graphics item tests: a layer that records what items ask
// of it, mouse events sent straight to an item's handlers, and painting an
// item alone into a picture.
#pragma once

#include "primitives/gobjectlayer.h"

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

struct RecordingLayer : QObject, GobjectLayer {
    bool allPages = false;
    QGraphicsItem *current = nullptr;
    QString currentKind;
    QStringList warnings;

    bool projectGraphicsToAllPages() const override { return allPages; }
    QGraphicsItem *createItem(const QString &, bool) override { return nullptr; }
    void setCurrentItem(QGraphicsItem *item, const QString &kind) override
    {
        current = item;
        currentKind = kind;
    }
    void showWarning(const QString &text, int milliseconds) override
    {
        warnings.append(text + QStringLiteral(" / ") + QString::number(milliseconds));
    }
};

// A mouse event at a point in item coordinates, delivered by the item's
// scene to the item's own handlers.
inline void sendMouse(QGraphicsItem *item, QEvent::Type type, const QPointF &itemPoint,
                      Qt::MouseButton button = Qt::LeftButton)
{
    QGraphicsSceneMouseEvent event(type);
    event.setPos(itemPoint);
    event.setScenePos(item->mapToScene(itemPoint));
    event.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : button);
    event.setButtons(type == QEvent::GraphicsSceneMouseRelease ? Qt::NoButton : Qt::MouseButtons(button));
    event.setButtonDownPos(button, itemPoint);
    event.setButtonDownScenePos(button, item->mapToScene(itemPoint));
    event.setLastPos(itemPoint);
    event.setLastScenePos(item->mapToScene(itemPoint));
    item->scene()->sendEvent(item, &event);
}

// The item painted alone, its position at the picture's centre; the number
// of pixels that are not white.
inline int paintedPixels(QGraphicsItem *item, QImage *picture = nullptr)
{
    QImage image(200, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.translate(100, 100);
        QStyleOptionGraphicsItem option;
        item->paint(&painter, &option, nullptr);
    }
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) != qRgb(255, 255, 255);
    if (picture)
        *picture = image;
    return count;
}

inline bool hasColour(const QImage &image, QRgb colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour)
                return true;
    return false;
}
