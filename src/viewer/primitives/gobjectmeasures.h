// Areas, perimeters and lengths of gobjects in image pixels, by folded kind
// ("ellipse", "circle", "rectangle", "square", "polygon", "polyline").
// Everything is computed in double precision.
#pragma once

#include <QList>
#include <QPointF>
#include <QString>

class QGraphicsItem;

// Shoelace area of the closed polygon through the points.
double polygonArea(const QList<QPointF> &points);
// Sum of the segments between the points, plus the closing one when closed.
double pathLength(const QList<QPointF> &points, bool closed);

// 0 for a kind without an area (polylines, points, labels).
double gobjectArea(const QGraphicsItem *item, const QString &foldedKind);
// The perimeter of a shape or the length of a polyline; 0 for other kinds.
double gobjectLength(const QGraphicsItem *item, const QString &foldedKind);
