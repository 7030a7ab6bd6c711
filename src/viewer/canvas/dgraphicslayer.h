// The overlay between the image view and whatever draws over the image (the
// annotation layer). The view paints it over the image and, in draw mode,
// hands it mouse and key input; the overview paints it at thumbnail scale.
#pragma once

#include <QObject>
#include <QRegion>

class QKeyEvent;
class QMouseEvent;
class QPainter;
class QWheelEvent;

class DGraphicsLayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The painter maps image pixels to device pixels and must be left as
    // found. region: visible part of the zoomed image; empty = everything.
    virtual void paint(QPainter *painter, const QRegion &region) = 0;

public slots:
    // Mouse positions are zoomed-display coordinates. Ignoring input is a
    // valid answer, so the defaults do nothing.
    virtual void mouseMoveEvent(QMouseEvent *) {}
    virtual void mousePressEvent(QMouseEvent *) {}
    virtual void mouseReleaseEvent(QMouseEvent *) {}
    virtual void mouseDoubleClickEvent(QMouseEvent *) {}
    virtual void keyPressEvent(QKeyEvent *) {}
    virtual void keyReleaseEvent(QKeyEvent *) {}
    virtual void wheelEvent(QWheelEvent *) {}

signals:
    // Receivers repaint completely; the region may be empty.
    void changed(QRegion region);
};
