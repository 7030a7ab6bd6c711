/*
 * Measures gobjects in image pixels: shapes from the absolute width and height of their Qt
 * rectangle, polygons and polylines from their vertex list, with the folded kind string choosing
 * the formula. Each measure falls back to 0 when the kind is unknown or the item is not the Qt
 * class that kind expects.
 */
#include "gobjectmeasures.h"

#include "gpolyline.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsRectItem>
#include <QLineF>

#include <cmath>
#include <numbers>

namespace {

// Empty for any item that is not a gPolyline, so the polygon and polyline measures then come out
// as 0.
QList<QPointF> scenePoints(const QGraphicsItem *item)
{
    QList<QPointF> points;
    if (const auto *polyline = dynamic_cast<const gPolyline *>(item))
        for (int i = 0; i < polyline->vertexCount(); ++i)
            points.append(QPointF(polyline->vertexAt(i).x, polyline->vertexAt(i).y));
    return points;
}

// Width and height of a shape's rectangle; a resize may leave them negative.
bool shapeSize(const QGraphicsItem *item, double *w, double *h)
{
    QRectF r;
    if (const auto *e = dynamic_cast<const QGraphicsEllipseItem *>(item))
        r = e->rect();
    else if (const auto *q = dynamic_cast<const QGraphicsRectItem *>(item))
        r = q->rect();
    else
        return false;
    *w = std::abs(r.width());
    *h = std::abs(r.height());
    return true;
}

bool isRound(const QString &kind)
{
    return kind == QLatin1String("ellipse") || kind == QLatin1String("circle");
}

bool isBox(const QString &kind)
{
    return kind == QLatin1String("rectangle") || kind == QLatin1String("square");
}

} // namespace

// Shoelace sum over each edge, wrapping from the last point to the first; fewer than three points
// always sum to 0. Example: (0,0),(1,0),(1,1),(0,1) sums to 2, so the area is 1.
double polygonArea(const QList<QPointF> &points)
{
    const qsizetype n = points.size();
    double sum = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF &a = points[i], &b = points[(i + 1) % n];
        sum += a.x() * b.y() - b.x() * a.y();
    }
    return std::abs(sum) / 2;
}

double pathLength(const QList<QPointF> &points, bool closed)
{
    double length = 0;
    for (qsizetype i = 0; i + 1 < points.size(); ++i)
        length += QLineF(points[i], points[i + 1]).length();
    // A single point has no closing segment, so its length stays 0.
    if (closed && points.size() > 1)
        length += QLineF(points.last(), points.first()).length();
    return length;
}

double gobjectArea(const QGraphicsItem *item, const QString &foldedKind)
{
    double w = 0, h = 0;
    // π times the two semi-axes: a 4 × 2 ellipse gives 2π.
    if (isRound(foldedKind) && shapeSize(item, &w, &h))
        return std::numbers::pi * w * h / 4;
    if (isBox(foldedKind) && shapeSize(item, &w, &h))
        return w * h;
    if (foldedKind == QLatin1String("polygon"))
        return polygonArea(scenePoints(item));
    return 0;
}

double gobjectLength(const QGraphicsItem *item, const QString &foldedKind)
{
    double w = 0, h = 0;
    // Perimeter taken as 2π times the root mean square of the semi-axes, exact for a circle: w = h
    // = 2 gives 2π.
    if (isRound(foldedKind) && shapeSize(item, &w, &h))
        return 2 * std::numbers::pi * std::sqrt(((w / 2) * (w / 2) + (h / 2) * (h / 2)) / 2);
    if (isBox(foldedKind) && shapeSize(item, &w, &h))
        return 2 * w + 2 * h;
    if (foldedKind == QLatin1String("polygon"))
        return pathLength(scenePoints(item), true);
    if (foldedKind == QLatin1String("polyline"))
        return pathLength(scenePoints(item), false);
    return 0;
}
