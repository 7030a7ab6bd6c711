// The gobject XML ("qom"): the text form of a tree of gobjects, as a
// sidecar's graphics field, the image server and the viewer's buttons hand
// it on. The reader streams the text once, holding it to limits that keep
// a damaged or hostile document from exhausting the stack or the memory,
// and builds gobjects whose memory follows their vertices; the writer gives
// a text that reads back into the same gobjects and writes out the same
// again, byte for byte.
//
// A document that the viewer writes back over (a sidecar's graphics field)
// is read strictly: whatever the gobjects cannot hold as it stands (an
// element, attribute or comment the format does not have, a tag of two
// values, vertices of a group, a vertex page the image's page axis drops, a
// setting the writer would write otherwise) refuses the whole document,
// which the viewer then keeps as it is. What it can hold is kept, also what
// it does not use: the document element's attributes, and tags of any name.
// A document from elsewhere that is only shown (the image server's) is
// read leniently: what the format does not know is passed over. Either
// way no coordinate is made up: a vertex without a number for x or y, or a
// shape without all its vertices, refuses the document.
#pragma once

#include "gobject.h"

#include <QList>
#include <QString>

#include <functional>

// Which plane counter a vertex's page is written as: "z" or "t" (with "p")
// when exactly one is set; no page attributes otherwise.
struct PageAxis {
    bool z = false;
    bool t = false;
    bool writesPages() const { return z != t; }
    friend bool operator==(const PageAxis &, const PageAxis &) = default;
};

namespace gobjectxml {

// Nesting of elements in a document, the root included.
constexpr int kMaxDepth = 128;
// Vertex elements of one gobject.
constexpr int kMaxVertices = 200000;
// Elements in a whole document.
constexpr int kMaxElements = 2000000;
// Bytes of a whole document in UTF-8. The viewer hands back no more, and
// the reader takes no more: what the notebook keeps in a sidecar, which it
// reads up to 64 MiB, with room for the rest of the form.
constexpr qint64 kMaxDocumentBytes = qint64(60) << 20;
// Longer tag values go into a child element instead of the attribute.
constexpr int kMaxAttributeValue = 25;

enum class Reading {
    // A document written back over: anything not held as it stands refuses it.
    Strict,
    // A document only shown: what the format does not know is passed over.
    Lenient,
};

// How the writer lays elements out: one a line, indented by the margin once
// a level; all in one line without blanks; or each top-level gobject on a
// line of its own after the margin, without blanks within it. A document is
// written back in the layout it came in, with its own margin.
struct Layout {
    enum Kind { Indented, Compact, Lines };
    Layout(Kind kind = Indented, const QString &margin = QStringLiteral("    ")) : kind(kind), margin(margin) {}
    bool operator==(const Layout &other) const
    {
        return kind == other.kind && margin == other.margin && crlf == other.crlf;
    }
    QLatin1StringView lineBreak() const { return crlf ? QLatin1StringView("\r\n") : QLatin1StringView("\n"); }

    Kind kind;
    // The blanks before a top-level gobject; not used when Compact.
    QString margin;
    // Lines end in CR LF, as the document's first line did.
    bool crlf = false;
};

struct Document {
    // The document element's attributes (a template's default names its
    // edit schema there), written back as they came.
    QList<GobjectTag> rootAttributes;
    QList<Gobject> gobjects;
    // When set, each top-level gobject goes here as it is read, in place
    // of `gobjects` (a million of them need not be held twice); when the
    // document is refused after all, what it was given is to be dropped.
    std::function<void(Gobject &&)> take;
    // Compact when no blanks stood before the first gobject. Otherwise its
    // margin is the blanks after the last line break before it, and it is
    // Lines where most of the gobjects' text (of those with elements inside)
    // holds no blanks within them, Indented where most does; gobjects
    // without elements inside tell nothing: then a margin makes it
    // Indented, and none Lines.
    Layout layout = Layout::Indented;
};

// Reads a document. False, with the reason in `error` and `document`
// untouched, when the text is no XML, goes beyond the limits or holds what
// the reading refuses.
bool read(const QString &text, PageAxis axis, Reading reading, Document *document, QString *error);
// The whole document of the gobjects.
QString write(const QList<Gobject> &gobjects, PageAxis axis, const QList<GobjectTag> &rootAttributes = {},
              Layout layout = Layout::Indented);
// The length of the text in UTF-8, as a file holds it.
qint64 utf8Size(QStringView text);
// The elements of a text as the writer writes it (every "<" that opens
// one): what the reader holds to kMaxElements.
qint64 elementCount(QStringView text);

// The writer in pieces, for trees kept elsewhere (the tree model): a
// gobject's element is opened with its tags and vertices, its children are
// written, then it is closed.
class Writer
{
public:
    explicit Writer(PageAxis axis, const QList<GobjectTag> &rootAttributes = {}, Layout layout = Layout::Indented);
    void open(const Gobject &gobject);
    void close();
    QString finish();

private:
    void indent();
    void newLine();
    void margin(qsizetype depth);
    void tag(const QString &name, const QString &value);
    void tags(const QList<GobjectTag> &tags);
    void vertex(const GobjectPoint &point, int page, int index);

    PageAxis m_axis;
    Layout m_layout;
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
