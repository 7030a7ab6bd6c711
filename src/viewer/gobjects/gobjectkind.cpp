/*
 * Holds the one table of kind traits and answers every question about a kind from it: `traits`
 * indexes the table by the enum's value, while `fromName` and `refine` search it by text. The
 * vertex shape and line style names map to and from their codes through two small arrays, so the
 * codes are their positions.
 */
#include "gobjectkind.h"

namespace {

using K = GobjectKind;

// name, written type, polyline, closed, freehand, simple line, line style,
// node settings, page_created, vertices of a placed shape
const QList<GobjectKindTraits> kTable = {
    {K::Group, "", "", false, false, false, false, false, false, false, 0},
    {K::Ellipse, "ellipse", "ellipse", false, false, false, false, true, false, false, 3},
    {K::Circle, "circle", "circle", false, false, false, false, true, false, false, 2},
    {K::Rectangle, "rectangle", "rectangle", false, false, false, false, true, false, false, 2},
    {K::Square, "square", "square", false, false, false, false, true, false, false, 2},
    {K::Polyline, "polyline", "polyline", true, false, false, false, true, true, true, 0},
    {K::Polygon, "polygon", "polygon", true, true, false, false, true, true, true, 0},
    {K::FreehandLine, "freehand line", "polyline", true, false, true, false, true, false, false, 0},
    {K::FreehandShape, "freehand shape", "polygon", true, true, true, false, true, false, false, 0},
    {K::Line, "line", "polyline", true, false, false, true, true, true, false, 0},
    {K::Label, "label", "label", false, false, false, false, false, false, false, 1},
    {K::Point, "point", "point", false, false, false, false, false, false, false, 1},
};

// A vertex shape's code is its index here, and a line style's code is its index plus one.
const char *const kVertexShapes[] = {"rectangle", "circle", "triangle", "none"};
const char *const kLineStyles[] = {"solid", "dashed", "dotted", "dash-dotted", "dash-dot-dotted"};

} // namespace

namespace gobjectkind {

const QList<GobjectKindTraits> &all()
{
    return kTable;
}

const GobjectKindTraits &traits(GobjectKind kind)
{
    return kTable[int(kind)];
}

GobjectKind fromName(QStringView name)
{
    // The Group row is skipped, so no text matches it; any unknown text, the empty one included,
    // falls through to Group.
    for (const GobjectKindTraits &t : kTable)
        if (t.kind != K::Group && name == QLatin1String(t.name))
            return t.kind;
    return K::Group;
}

QString name(GobjectKind kind)
{
    return QLatin1String(traits(kind).name);
}

QString folded(GobjectKind kind)
{
    return QLatin1String(traits(kind).written);
}

// Example: "polyline" with both flags set gives FreehandLine, because freehand is tested first.
// "freehand line", read as a written type, finds FreehandLine through `fromName`, but that kind is
// a polyline kind, so the result is Group.
GobjectKind refine(QStringView writtenType, bool freehand, bool simpleLine)
{
    // Freehand wins over the simple line; a polygon is never a line.
    if (writtenType == QLatin1String("polyline"))
        return freehand ? K::FreehandLine : simpleLine ? K::Line : K::Polyline;
    if (writtenType == QLatin1String("polygon"))
        return freehand ? K::FreehandShape : K::Polygon;
    // The unfolded names of the folded kinds are no types of the file.
    const GobjectKind kind = fromName(writtenType);
    return traits(kind).polyline ? K::Group : kind;
}

int vertexShapeCode(QStringView name)
{
    for (int i = 0; i < 4; ++i)
        if (name == QLatin1String(kVertexShapes[i]))
            return i;
    return -1;
}

QString vertexShapeName(int code)
{
    // Codes 0 to 2 get their own names; every other code, 3 included, gives "none".
    return code >= 0 && code < 3 ? QLatin1String(kVertexShapes[code]) : QStringLiteral("none");
}

int lineStyleCode(QStringView name)
{
    for (int i = 0; i < 5; ++i)
        if (name == QLatin1String(kLineStyles[i]))
            return i + 1;
    return 0;
}

QString lineStyleName(int code)
{
    return code >= 1 && code <= 5 ? QLatin1String(kLineStyles[code - 1]) : QStringLiteral("no style");
}

} // namespace gobjectkind
