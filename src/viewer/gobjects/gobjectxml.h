// The gobject XML ("qom"): the text form of a tree of gobjects, as a
// sidecar's graphics field, the image server and the viewer's buttons hand
// it on. The reader streams the text once, holding it to limits that keep
// a damaged or hostile document from exhausting the stack or the memory,
// and builds gobjects whose memory follows their vertices; the writer gives
// a text that reads back into the same gobjects and writes out the same
// again, byte for byte.
#pragma once

#include "gobject.h"

#include <QList>
#include <QString>

// Which plane counter a vertex's page is written as: "z" or "t" (with "p")
// when exactly one is set; no page attributes otherwise.
struct PageAxis {
    bool z = false;
    bool t = false;
    bool writesPages() const { return z != t; }
    friend bool operator==(const PageAxis &, const PageAxis &) = default;
};

// One "vertex" element as read; every attribute may be absent. The format
// holds single-precision numbers, so floats keep every value read.
struct GobjectVertex {
    float x = 0, y = 0;
    float z = -1, t = -1; // -1 when absent
    int c = -1, p = -1, index = -1;
    bool hasX = false, hasY = false;
};

namespace gobjectxml {

// Nesting of elements in a document, the root included.
constexpr int kMaxDepth = 128;
// Vertex elements of one gobject.
constexpr int kMaxVertices = 200000;
// Elements in a whole document.
constexpr int kMaxElements = 2000000;
// Longer tag values go into a child element instead of the attribute.
constexpr int kMaxAttributeValue = 25;

// Reads the gobjects below the document element into `gobjects`. False,
// with the reason in `error` and `gobjects` untouched, when the text is no
// XML or goes beyond the limits.
bool read(const QString &text, PageAxis axis, QList<Gobject> *gobjects, QString *error);
// The whole document of the gobjects.
QString write(const QList<Gobject> &gobjects, PageAxis axis);

// The writer in pieces, for trees kept elsewhere (the tree model): a
// gobject's element is opened with its tags and vertices, its children are
// written, then it is closed.
class Writer
{
public:
    explicit Writer(PageAxis axis);
    void open(const Gobject &gobject);
    void close();
    QString finish();

private:
    void indent();
    void tag(const QString &name, const QString &value);
    void vertex(const GobjectPoint &point, int page, int index);

    PageAxis m_axis;
    QString m_text;
    QList<bool> m_hasChildren; // per open element
};

QString colorToString(const QColor &colour);
// Characters 1-2, 3-4 and 5-6 as hexadecimal red, green, blue (0 where they
// are not hexadecimal), alpha 255.
QColor colorFromString(const QString &text);
// Shortest text that reads back as the same single-precision number.
QString numberText(double value);

} // namespace gobjectxml
