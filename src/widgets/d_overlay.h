// What the translucent overlay widgets (scale bar, metadata bar, progress
// circle) share: how they look as children and as top-level windows, their
// rounded outline and their placement over a view.
#pragma once

#include <QFont>
#include <QPoint>
#include <QSizeF>

class QColor;
class QPainter;
class QWidget;

namespace doverlay {

// Hidden (the constructor adds Qt::FramelessWindowHint); a top-level overlay gets 0.7 window opacity on a black
// background (its mask comes from applyMask), a child paints its own
// translucent panel and leaves the rest transparent.
void setupOverlay(QWidget *widget);

// Gives a top-level overlay the rounded window mask of its current size;
// does nothing for a child.
void applyMask(QWidget *widget, qreal roundness);

// The translucent panel of a child overlay: the rectangle (0, 0, width - 1,
// height - 1) outlined and filled in the colour at the given opacity, with
// corners of the given roundness in percent of half the width and height.
// Leaves the painter at opacity 1 without brush.
void drawPanel(QPainter &painter, QSizeF size, const QColor &colour, qreal opacity, qreal xRoundness,
               qreal yRoundness);

// Moves the overlay to (x, y) within the view's coordinates plus the offset.
// A top-level overlay also adds the view's own position.
void placeOver(QWidget *overlay, const QWidget *view, QPoint offset, QPoint position);

// The overlays' bold label font at a point size of at least 1.
QFont labelFont(int pointSize);

} // namespace doverlay
