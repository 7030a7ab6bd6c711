// The kinds of gobject, in one enum with one table of their names and
// traits. Everything that asks what a kind is (its name in the tree and in
// the XML, whether it is drawn vertex by vertex, closed, freehand, which
// settings it writes) asks here, never by comparing type texts.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>

enum class GobjectKind : unsigned char {
    Group, // a node of any other type: an image row, a template group, a group of gobjects
    Ellipse,
    Circle,
    Rectangle,
    Square,
    Polyline,
    Polygon,
    FreehandLine,
    FreehandShape,
    Line,
    Label,
    Point,
};

struct GobjectKindTraits {
    GobjectKind kind;
    const char *name;    // the type text in the tree and in the templates file
    const char *written; // the "type" the XML writes (the polyline kinds fold into two)
    bool polyline;       // drawn vertex by vertex, a page per vertex
    bool closed;         // the last vertex joins the first
    bool freehand;       // drawn by dragging, no vertex markers
    bool simpleLine;     // a line of two vertices
    bool lineStyled;     // has a line style ("solid", "dashed", ...)
    bool nodeSettings;   // writes auto_page_advance, show_prev_points, vertex_shape
    bool pageCreated;    // writes page_created
    int shapeVertices;   // vertices of a placed shape; 0 for the polyline kinds
};

namespace gobjectkind {

// The table, Group first, then the eleven drawable kinds.
const QList<GobjectKindTraits> &all();
const GobjectKindTraits &traits(GobjectKind kind);
// The kind of a type text; Group for any text that names no kind.
GobjectKind fromName(QStringView name);
QString name(GobjectKind kind);
// The type the XML writes and the statistics group by.
QString folded(GobjectKind kind);
// The kind the XML reader makes of a written type and its two flags.
GobjectKind refine(QStringView writtenType, bool freehand, bool simpleLine);

inline bool isGraphical(GobjectKind kind)
{
    return kind != GobjectKind::Group;
}
inline bool isPolyline(GobjectKind kind)
{
    return traits(kind).polyline;
}
inline bool isRound(GobjectKind kind)
{
    return kind == GobjectKind::Ellipse || kind == GobjectKind::Circle;
}
inline bool isBox(GobjectKind kind)
{
    return kind == GobjectKind::Rectangle || kind == GobjectKind::Square;
}

// The vertex marker shapes of the polyline kinds by code: "rectangle",
// "circle", "triangle", "none"; -1 for any other text.
int vertexShapeCode(QStringView name);
QString vertexShapeName(int code);

// Line style codes 1 to 5: "solid", "dashed", "dotted", "dash-dotted",
// "dash-dot-dotted"; 0 for any other text, "no style" for another code.
int lineStyleCode(QStringView name);
QString lineStyleName(int code);

} // namespace gobjectkind
