// One gobject as a value: its kind, vertices in image pixels, page, style,
// tags and, for a group, its children. The XML reads into it and writes
// from it, the statistics measure it, the tree model holds it and the
// graphics items draw it; nothing here needs a window.
//
// Geometry, by kind (all in full-resolution image pixels):
// - ellipse: vertex 0 the centre, vertex 1 (centre x + a, centre y),
//   vertex 2 (centre x, centre y + b), a and b the semi-axes;
// - circle: vertex 0 the centre, vertex 1 (centre x + r, centre y);
// - rectangle, square: two opposite corners (in any order);
// - point, label: vertex 0;
// - the polyline kinds: their vertices in order, each with its own page.
// A shape without its vertices is not placed yet (a gobject just made from
// a template). Shapes, points and labels keep one page for the gobject.
#pragma once

#include "gobjectkind.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

struct GobjectPoint {
    double x = 0;
    double y = 0;
    int page = -1; // -1: all pages
    friend bool operator==(const GobjectPoint &, const GobjectPoint &) = default;
};

// Tags keep their order, and a name may come more than once.
struct GobjectTag {
    QString name;
    QString value;
    friend bool operator==(const GobjectTag &, const GobjectTag &) = default;
};

class Gobject
{
public:
    Gobject() = default;
    explicit Gobject(GobjectKind kind) : m_kind(kind) {}

    GobjectKind kind() const { return m_kind; }
    // The type text: the kind's name, or a group's own text.
    QString type() const;
    // Any text: a kind's name sets that kind, any other text makes a group
    // of that type.
    void setType(const QString &type);
    // A group of that type whatever the text, a kind's name included (the
    // reader's unfolded "freehand line" is no gobject of the file).
    void setGroupType(const QString &type);
    // The type the XML writes and the statistics group by.
    QString foldedType() const;
    bool isGraphical() const { return gobjectkind::isGraphical(m_kind); }
    bool isPolyline() const { return gobjectkind::isPolyline(m_kind); }
    const GobjectKindTraits &traits() const { return gobjectkind::traits(m_kind); }

    QString name;
    QList<GobjectTag> tags;

    // Style. An invalid colour is "none given" (templates); what is drawn
    // and written is `effectiveColour`.
    QColor colour;
    int lineWidth = 1;
    int lineStyle = 1; // 1 solid, 2 dashed, 3 dotted, 4 dash-dotted, 5 dash-dot-dotted
    int fontSize = 20;
    int pointShape = 0;  // 0 circle, 1 rectangle, 2 triangle
    int vertexShape = 0; // 0 rectangle, 1 circle, 2 triangle, 3 none
    bool showPrevPoints = false;
    // The style settings its document stated (`StyleSetting` bits). A point
    // writes these back, and the others only where they differ from what a
    // point read without them has: a document of bare points stays one.
    enum StyleSetting : quint8 { StatedColour = 1, StatedLineWidth = 2, StatedPointShape = 4 };
    quint8 statedStyle = 0;

    // Settings of the polyline kinds and of templates.
    bool autoPageAdvance = false;
    int pagesToSkip = 0;
    bool pageCreatedAll = false;
    bool pageCreatedCurrent = true;

    // The page of a shape, point or label (-1: all pages); the polyline
    // kinds keep theirs per vertex.
    int page = -1;
    QList<GobjectPoint> vertices;
    QList<Gobject> children;

    // ---- tags ----
    bool hasTag(const QString &name) const;
    // The value of the last tag of the name (a later one overrides an
    // earlier one); empty when there is none.
    QString tagValue(const QString &name) const;
    // Sets the value of every tag of the name, or appends one.
    void setTag(const QString &name, const QString &value);
    void removeTag(const QString &name);
    QString description() const { return tagValue(QStringLiteral("description")); }
    void setDescription(const QString &text) { setTag(QStringLiteral("description"), text); }

    QColor effectiveColour() const;
    QString lineStyleName() const { return gobjectkind::lineStyleName(lineStyle); }

    // ---- geometry ----
    // A shape, point or label has its vertices; a polyline at least one.
    bool isPlaced() const;
    // Has what its kind needs to be a figure: a shape, point or label its
    // vertices, an open polyline or line 2 vertices, a closed one 3.
    bool isComplete() const;
    // Whether it is drawn on the page: a shape, point or label of that page
    // or of all pages (of any page with `everyPage`, the layer's "show on
    // all pages"); a polyline where one of its vertices shows.
    bool isOnPage(int page, bool everyPage = false) const;
    // A polyline's vertex shows on its own page and, with show_prev_points,
    // on the pages after it; a vertex of all pages shows everywhere.
    bool isVertexOnPage(int i, int page) const;
    // The page to show for the gobject: a shape's page, a polyline's first
    // vertex's; -1 when it is on all pages.
    int firstPage() const;
    // The page of the gobject: a shape's page; for the polyline kinds the
    // page of every vertex, -2 when they differ or there are none.
    int commonPage() const;
    // Sets the page of the gobject, every vertex of a polyline included;
    // -2 changes nothing.
    void setPage(int page);
    // Ellipse and circle: centre and semi-axes (a = b for a circle); a
    // rectangle or square: its corners, normalised. Empty when not placed.
    QPointF centre() const;
    double semiAxisX() const;
    double semiAxisY() const;
    QRectF shapeRect() const;
    // Places an ellipse (a circle takes a as its radius); the semi-axes
    // are kept positive.
    void setEllipse(const QPointF &centre, double a, double b);
    // Places a rectangle or square on two opposite corners, as given.
    void setCorners(const QPointF &first, const QPointF &second);
    // Places a point or label.
    void setPosition(const QPointF &point);
    // The point of a point or label, the first vertex of anything else.
    QPointF position() const;
    // Every vertex moves by the offset.
    void translate(const QPointF &offset);
    // The bounding rectangle of the vertices (the figure for ellipses and
    // circles), without line width; empty when not placed.
    QRectF bounds() const;

    // ---- measurements, in image pixels ----
    // Ellipse and circle, rectangle and square, polygon and freehand
    // shape; 0 for the others.
    double area() const;
    // Perimeter of a shape (Ramanujan's second approximation for an
    // ellipse), length of an open polyline, closed length of a polygon;
    // 0 for points and labels.
    double length() const;
    // False when two segments of a polyline cross. Sweeps the segments in
    // x, so a simple outline of a million vertices costs no more than a
    // sort of them.
    bool isSimple() const;
    // The status line's text for the gobject; pixel sizes in micrometres.
    QString measurementText(double pixelSizeX, double pixelSizeY) const;

private:
    GobjectKind m_kind = GobjectKind::Group;
    QString m_groupType;
};

// Its members move by their bytes, so a list of gobjects grows in place.
Q_DECLARE_TYPEINFO(GobjectPoint, Q_PRIMITIVE_TYPE);
Q_DECLARE_TYPEINFO(GobjectTag, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(Gobject, Q_RELOCATABLE_TYPE);

// Shoelace area of the closed polygon through the points.
double polygonArea(const QList<GobjectPoint> &points);
// The segments between the points, and the closing one when closed.
double pathLength(const QList<GobjectPoint> &points, bool closed);
// Ramanujan's second approximation of an ellipse's perimeter.
double ellipsePerimeter(double a, double b);
// Whether two segments of the path cross (adjacent segments meet at their
// shared vertex, which is no crossing).
bool isSimplePath(const QList<GobjectPoint> &points, bool closed);
