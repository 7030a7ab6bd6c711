// Records of the gobject XML reader and the limits that keep a damaged or
// hostile document (from a sidecar or a server) from exhausting the stack
// or the memory.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// One "vertex" element; -1 for every attribute that is absent.
struct GobjectVertex {
    double x = -1, y = -1, z = -1, t = -1;
    int c = -1, p = -1, index = -1;
};

// One "tag" element; a null value counts as absent.
struct GobjectTag {
    QString name;
    QVariant value;
};

using GobjectTagList = QList<GobjectTag>;

// The value of the first tag of the name; null when there is none.
QVariant findTag(const GobjectTagList &tags, const QString &name);
// The first vertex whose index is i in a list sorted by index; a record of
// -1 values when there is none.
GobjectVertex vertexByIndex(const QList<GobjectVertex> &vertices, int i);

namespace gobjectxml {

// Nesting of elements in a document, the root included.
constexpr int kMaxDepth = 128;
// Vertex elements of one gobject.
constexpr int kMaxVertices = 200000;
// Elements in a whole document.
constexpr int kMaxElements = 2000000;

// Checks the text against the limits before a DOM is built from it; an
// empty string when it keeps to them (or is no XML, which the parser
// reports), otherwise the reason.
QString checkLimits(const QString &text);

} // namespace gobjectxml
