// An overlay layer that records what the widgets hand it.
#pragma once

#include "dgraphicslayer.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QString>
#include <QTransform>

#include <vector>

// Keeps counts of paints and wheel events, the last paint region and painter transform, and every
// mouse and key event in arrival order, all in public fields a test reads back directly.
class RecordingLayer : public DGraphicsLayer {
public:
    struct Mouse {
        QEvent::Type type;
        QPointF position;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
    };

    void paint(QPainter *painter, const QRegion &region) override
    {
        ++paints;
        lastRegion = region;
        // Recorded before the early return, so the transform is known even when no cross is drawn.
        lastTransform = painter->transform();
        if (!drawCross)
            return;
        // A blue cross over the image, in image pixels, to see it on screenshots.
        painter->save();
        // A pen of width 0 is cosmetic: one device pixel wide at any zoom.
        painter->setPen(QPen(Qt::blue, 0));
        painter->drawLine(QPointF(0, 0), QPointF(imageSize.width(), imageSize.height()));
        painter->drawLine(QPointF(imageSize.width(), 0), QPointF(0, imageSize.height()));
        painter->restore();
    }
    void mouseMoveEvent(QMouseEvent *e) override { record(e); }
    void mousePressEvent(QMouseEvent *e) override { record(e); }
    void mouseReleaseEvent(QMouseEvent *e) override { record(e); }
    void mouseDoubleClickEvent(QMouseEvent *e) override { record(e); }
    void keyPressEvent(QKeyEvent *e) override { keys.push_back(e->key()); }
    // Releases are stored negated, so pressing and releasing key 65 leaves 65, then -65.
    void keyReleaseEvent(QKeyEvent *e) override { keys.push_back(-e->key()); }
    void wheelEvent(QWheelEvent *) override { ++wheels; }

    // Size of the cross in image pixels; the test sets it.
    QSizeF imageSize;
    bool drawCross = false;
    int paints = 0;
    int wheels = 0;
    QRegion lastRegion;
    QTransform lastTransform;
    std::vector<Mouse> mice;
    std::vector<int> keys;

private:
    void record(QMouseEvent *e) { mice.push_back({e->type(), e->position(), e->button(), e->modifiers()}); }
};
