#include "gobjectxml.h"

#include "showntext.h"

#include <QVarLengthArray>
#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <system_error>
#include <vector>

namespace {

const QString kGobject = QStringLiteral("gobject");
const QString kVertex = QStringLiteral("vertex");
const QString kTag = QStringLiteral("tag");
const QString kValue = QStringLiteral("value");
const QString kName = QStringLiteral("name");
const QString kType = QStringLiteral("type");

// A "tag" element: its value is the "value" attribute, else the text of
// its "value" child; with neither it counts as absent.
struct ReadTag {
    QString name;
    QString value;
    bool null = true;
};

// One "vertex" element as read: single precision, as the format stores
// numbers; the page already taken from the attribute of the page axis.
struct ReadVertex {
    float x = 0, y = 0;
    int page = -1;
    int index = -1; // -1 when absent
};

// A number in the C locale's plain form, read straight from the text; false
// for anything else (spaces, signs, words), which Qt's reader then takes.
template <typename T>
bool readPlain(QStringView text, T *value)
{
    char buffer[64];
    if (text.isEmpty() || text.size() > qsizetype(sizeof buffer))
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c > 0x7f)
            return false;
        buffer[i] = char(c);
    }
    const char *end = buffer + text.size();
    const std::from_chars_result r = std::from_chars(buffer, end, *value);
    return r.ec == std::errc() && r.ptr == end;
}

// Single precision, as the format stores it; false for a text that is no
// number, or none that single precision holds. A number up to half a step
// beyond the largest float rounds to it, as the writer's largest number does.
bool parseCoordinate(QStringView text, float *coordinate)
{
    double value = 0;
    bool ok = readPlain(text, &value);
    if (!ok)
        value = text.toDouble(&ok);
    constexpr double beyond = 3.4028235677973366e38;
    if (!ok || !std::isfinite(value) || std::abs(value) >= beyond)
        return false;
    *coordinate = float(value);
    return true;
}

bool parseInt(QStringView text, int *value)
{
    if (readPlain(text, value))
        return true;
    bool ok = false;
    const int parsed = text.toInt(&ok, 10);
    if (ok)
        *value = parsed;
    return ok;
}

// Base 10; 0 when the text is no number.
int intOf(QStringView text)
{
    int value = 0;
    return parseInt(text, &value) ? value : 0;
}

bool parseBool(const QString &text)
{
    return !(text.isEmpty() || text == QLatin1String("0") || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

QString yes(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// The tags the writer writes for a gobject's kind and settings, before its
// vertices and after them. The reader takes exactly these names as the
// kind's settings; every other tag is the gobject's own.
struct KindTags {
    QList<GobjectTag> before, after;
};

KindTags kindTags(const Gobject &g)
{
    KindTags t;
    if (!g.isGraphical())
        return t;
    const GobjectKind kind = g.kind();
    const auto add = [](QList<GobjectTag> &list, const char *name, const QString &value) {
        list.append({QLatin1String(name), value});
    };
    // A point's style goes as it came: what its document stated, and
    // what differs from a point read without it.
    static const Gobject plainPoint(GobjectKind::Point);
    const auto writes = [&g, kind](quint8 setting, bool differs) {
        return kind != GobjectKind::Point || (g.statedStyle & setting) || differs;
    };
    if (kind != GobjectKind::Label &&
        writes(Gobject::StatedColour, g.effectiveColour().rgb() != plainPoint.effectiveColour().rgb()))
        add(t.before, "color", gobjectxml::colorToString(g.effectiveColour()));
    // A style the kinds do not know is drawn solid, and so written.
    const QString lineStyle = gobjectkind::lineStyleName(g.lineStyle >= 1 && g.lineStyle <= 5 ? g.lineStyle : 1);
    if (g.isPolyline()) {
        const GobjectKindTraits &traits = g.traits();
        if (traits.nodeSettings) {
            add(t.after, "auto_page_advance", yes(g.autoPageAdvance));
            add(t.after, "show_prev_points", yes(g.showPrevPoints));
            add(t.after, "vertex_shape", gobjectkind::vertexShapeName(g.vertexShape));
            if (g.pagesToSkip > 0)
                add(t.after, "pages_to_skip", QString::number(g.pagesToSkip));
        }
        if (traits.pageCreated)
            add(t.after, "page_created",
                g.pageCreatedAll && !g.pageCreatedCurrent ? QStringLiteral("all") : QStringLiteral("current"));
        add(t.after, "line_width", QString::number(g.lineWidth));
        add(t.after, "freehand", yes(traits.freehand));
        add(t.after, "line_style", lineStyle);
        add(t.after, "simpleline", yes(traits.simpleLine));
        return t;
    }
    switch (kind) {
    case GobjectKind::Ellipse:
    case GobjectKind::Circle:
    case GobjectKind::Rectangle:
    case GobjectKind::Square:
        add(t.after, "line_width", QString::number(g.lineWidth));
        add(t.after, "line_style", lineStyle);
        break;
    case GobjectKind::Label:
        add(t.after, "font_size", QString::number(g.fontSize));
        add(t.after, "color", gobjectxml::colorToString(g.effectiveColour()));
        break;
    case GobjectKind::Point:
        if (writes(Gobject::StatedPointShape, g.pointShape != plainPoint.pointShape))
            add(t.after, "shape", QString::number(g.pointShape));
        if (writes(Gobject::StatedLineWidth, g.lineWidth != plainPoint.lineWidth))
            add(t.after, "line_width", QString::number(g.lineWidth));
        break;
    default:
        break;
    }
    return t;
}

// The names of a kind's settings: what the writer may write for it.
const QStringList &settingNames(GobjectKind kind)
{
    static const QList<QStringList> names = [] {
        QList<QStringList> all;
        for (const GobjectKindTraits &traits : gobjectkind::all()) {
            Gobject g(traits.kind);
            g.pagesToSkip = 1;
            g.statedStyle = Gobject::StatedColour | Gobject::StatedLineWidth | Gobject::StatedPointShape;
            const KindTags t = kindTags(g);
            QStringList list;
            for (const GobjectTag &tag : t.before + t.after)
                list.append(tag.name);
            all.append(list);
        }
        return all;
    }();
    return names[int(kind)];
}

// A name from the document in a message: bounded, as messages are shown.
QString shown(QStringView text)
{
    return safeinput::shownText(text.toString());
}

// "the polygon "cell 3"", or "a polygon" without a name, for messages.
QString described(const QString &type, const QString &name)
{
    const QString what = type.isEmpty() ? QStringLiteral("gobject") : type;
    if (!name.isEmpty())
        return QStringLiteral("the %1 \"%2\"").arg(shown(what), shown(name));
    const bool vowel = QStringLiteral("aeiouAEIOU").contains(what.front());
    return (vowel ? QStringLiteral("an ") : QStringLiteral("a ")) + what;
}

// Everything one "gobject" element says, gathered while it is read.
struct Element {
    QString name;
    QString type;
    qint64 line = 0;
    bool graphical = false;
    QList<ReadTag> tags;
    std::vector<ReadVertex> vertices;
    QList<Gobject> children;
};

// What each open element is to the reader.
enum class Context { Root, Gobject, Tag, Value, Vertex, Skipped };

// A margin longer than this is no layout to keep: written before every
// gobject, a megabyte of it would multiply the document.
constexpr qsizetype kLongestMargin = 64;
// The longest margin a line is written with, however deep it stands.
constexpr qsizetype kLongestIndent = 64;

class Reader
{
public:
    Reader(const QString &text, PageAxis axis, gobjectxml::Reading reading)
        : m_text(text), m_axis(axis), m_strict(reading == gobjectxml::Reading::Strict)
    {
        m_xml.setNamespaceProcessing(false);
        feed();
    }

    bool run(gobjectxml::Document *out)
    {
        gobjectxml::Document document;
        document.take = std::move(out->take);
        for (;;) {
            if (m_xml.atEnd()) {
                // Out of text given so far: the reader goes on where it stopped.
                if (m_xml.error() == QXmlStreamReader::PrematureEndOfDocumentError && feed())
                    continue;
                break;
            }
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                if (!start(document))
                    return false;
                break;
            case QXmlStreamReader::EndElement:
                if (!end(document))
                    return false;
                // Out of text after the document element, the reader ends
                // without looking at what follows: a comment or junk there
                // would pass when a part ends with the element and be
                // refused when the text came whole. What follows goes in
                // now, for one verdict however the text is fed.
                if (m_context.isEmpty())
                    while (feed()) {
                    }
                break;
            case QXmlStreamReader::Characters:
                if (m_valueDepth > 0)
                    m_elements.last().tags.last().value += m_xml.text();
                else if (m_strict && !m_xml.isWhitespace())
                    return fail(QStringLiteral("text outside a tag's value"));
                if (!m_context.isEmpty() && m_valueDepth == 0 && m_xml.isWhitespace()) {
                    if (m_context.last() != Context::Root)
                        m_topBlanks = true;
                    else if (!m_gobjectSeen)
                        m_blanks = true, takeMargin(m_xml.text());
                }
                break;
            case QXmlStreamReader::Comment:
                if (m_strict)
                    return fail(QStringLiteral("a comment, which this program does not keep"));
                break;
            case QXmlStreamReader::ProcessingInstruction:
                if (m_strict)
                    return fail(QStringLiteral("a processing instruction, which this program does not keep"));
                break;
            case QXmlStreamReader::EntityReference:
                if (m_strict)
                    return fail(QStringLiteral("the entity \"%1\", which this program does not know").arg(shown(m_xml.name())));
                break;
            default:
                break;
            }
        }
        if (m_xml.hasError()) {
            m_error = QStringLiteral("gobject XML, line %1, column %2: %3")
                          .arg(m_xml.lineNumber())
                          .arg(m_xml.columnNumber())
                          .arg(m_xml.errorString());
            return false;
        }
        document.layout = layoutAsRead();
        *out = std::move(document);
        return true;
    }

    QString error() const { return m_error; }

private:
    // The reason, with where the reader is.
    bool fail(const QString &why, qint64 line = 0)
    {
        m_error = QStringLiteral("gobject XML, line %1: %2").arg(line ? line : m_xml.lineNumber()).arg(why);
        return false;
    }

    // The blanks of the text after its last line break, added to those
    // before it: the margin of the first gobject so far.
    void takeMargin(QStringView blanks)
    {
        const qsizetype lineBreak = std::max(blanks.lastIndexOf(u'\n'), blanks.lastIndexOf(u'\r'));
        if (lineBreak >= 0)
            m_margin.clear(), m_lineBreakSeen = true;
        if (m_margin.size() <= kLongestMargin)
            m_margin += blanks.mid(lineBreak + 1).left(kLongestMargin + 1);
    }

    // The layout to write the document back in. Gobjects each on a line of
    // their own stay so, whatever their margin: indented, a million points
    // grow by a third, beyond what may be handed back; of a document that
    // mixes layouts, the layout of most of its text.
    gobjectxml::Layout layoutAsRead() const
    {
        gobjectxml::Layout layout = layoutKindAsRead();
        // The reader turns every line break into LF: the text says which
        // they were.
        const qsizetype lineFeed = m_text.indexOf(u'\n');
        layout.crlf = lineFeed > 0 && m_text.at(lineFeed - 1) == u'\r';
        return layout;
    }

    gobjectxml::Layout layoutKindAsRead() const
    {
        using gobjectxml::Layout;
        if (!m_gobjectSeen || !m_blanks)
            return m_gobjectSeen ? Layout(Layout::Compact, QString()) : Layout();
        const QString margin = m_lineBreakSeen && m_margin.size() <= kLongestMargin ? m_margin : QString();
        if (m_linesText == 0 && m_indentedText == 0)
            return margin.isEmpty() ? Layout(Layout::Lines, margin) : Layout(Layout::Indented, margin);
        if (m_linesText > m_indentedText)
            return Layout(Layout::Lines, margin);
        return margin.isEmpty() ? Layout() : Layout(Layout::Indented, margin);
    }

    bool notRead(const QString &what)
    {
        return fail(QStringLiteral("%1, which this program does not read").arg(what));
    }

    // The attributes of an element other than those allowed: none when
    // reading leniently.
    bool onlyAttributes(const QXmlStreamAttributes &attributes, std::initializer_list<const char *> allowed,
                        const QString &of)
    {
        if (!m_strict)
            return true;
        for (const QXmlStreamAttribute &a : attributes)
            if (std::none_of(allowed.begin(), allowed.end(),
                             [&a](const char *name) { return a.qualifiedName() == QLatin1String(name); }))
                return notRead(QStringLiteral("the attribute \"%1\" of %2").arg(shown(a.qualifiedName()), of));
        return true;
    }

    bool start(gobjectxml::Document &document)
    {
        if (++m_count > gobjectxml::kMaxElements) {
            m_error = QStringLiteral("gobject XML holds more than %1 elements").arg(gobjectxml::kMaxElements);
            return false;
        }
        if (m_context.size() >= gobjectxml::kMaxDepth) {
            m_error = QStringLiteral("gobject XML nests deeper than %1 elements").arg(gobjectxml::kMaxDepth);
            return false;
        }
        const QStringView name = m_xml.name();
        const QXmlStreamAttributes attributes = m_xml.attributes();
        // Matched by its local name, an element of a namespace would be
        // written back as the format's own, out of its namespace.
        if (const QStringView qualified = m_xml.qualifiedName(); m_strict && qualified.contains(QLatin1Char(':')))
            return notRead(QStringLiteral("the element <%1>, of the namespace \"%2\"")
                               .arg(shown(qualified), shown(qualified.left(qualified.indexOf(QLatin1Char(':'))))));
        if (m_context.isEmpty()) {
            if (m_strict && name != QLatin1String("qom"))
                return fail(QStringLiteral("the document element is <%1>, not <qom>").arg(shown(name)));
            if (m_strict)
                for (const QXmlStreamAttribute &a : attributes)
                    document.rootAttributes.append({a.qualifiedName().toString(), a.value().toString()});
            m_context.append(Context::Root);
            return true;
        }
        const Context parent = m_context.last();
        // An element inside a top-level gobject: its layout tells.
        if (m_context.size() >= 2)
            m_topElements = true;
        if (m_valueDepth > 0) {
            // Markup inside a tag's value gives it its text, when it is only shown.
            if (m_strict)
                return notRead(QStringLiteral("the element <%1> inside a tag's value").arg(shown(name)));
            ++m_valueDepth;
            m_context.append(Context::Skipped);
            return true;
        }
        if ((parent == Context::Root || parent == Context::Gobject) && name == kGobject) {
            if (!onlyAttributes(attributes, {"name", "type"}, QStringLiteral("a gobject")))
                return false;
            if (parent == Context::Root) {
                m_gobjectSeen = true;
                m_topStart = m_xml.characterOffset();
                m_topBlanks = m_topElements = false;
            }
            Element e;
            e.name = attributes.value(kName).toString();
            e.type = sharedType(attributes.value(kType));
            // The vertices' room of the gobject read before, when small.
            e.vertices = std::move(m_spareVertices);
            e.vertices.clear();
            e.line = m_xml.lineNumber();
            e.graphical = gobjectkind::isGraphical(gobjectkind::refine(e.type, false, false));
            m_elements.append(std::move(e));
            m_context.append(Context::Gobject);
        } else if (parent == Context::Gobject && name == kVertex) {
            if (!vertex(attributes))
                return false;
            m_context.append(Context::Vertex);
        } else if (parent == Context::Gobject && name == kTag) {
            if (!onlyAttributes(attributes, {"name", "value"}, QStringLiteral("a tag")))
                return false;
            ReadTag tag;
            tag.name = attributes.value(kName).toString();
            if (attributes.hasAttribute(kValue)) {
                tag.value = attributes.value(kValue).toString();
                tag.null = false;
            }
            m_elements.last().tags.append(std::move(tag));
            m_context.append(Context::Tag);
        } else if (parent == Context::Tag && name == kValue && m_elements.last().tags.last().null && !m_tagHadValue) {
            if (!onlyAttributes(attributes, {}, QStringLiteral("a tag's value")))
                return false;
            m_elements.last().tags.last().null = false;
            m_tagHadValue = true;
            m_valueDepth = 1;
            m_context.append(Context::Value);
        } else if (m_strict && parent == Context::Tag && name == kValue) {
            return notRead(QStringLiteral("a second value of the tag \"%1\"").arg(shown(m_elements.last().tags.last().name)));
        } else if (m_strict) {
            return notRead(QStringLiteral("the element <%1> inside <%2>").arg(shown(name), parentName(parent)));
        } else {
            // Elements the format does not have, with all inside them.
            m_context.append(Context::Skipped);
        }
        return true;
    }

    // A gobject's type, shared with the one before when the same (a
    // million points hold one text, not a million).
    QString sharedType(QStringView type)
    {
        if (type.isEmpty())
            return type.toString();
        if (type != m_lastType)
            m_lastType = type.toString();
        return m_lastType;
    }

    QString parentName(Context context) const
    {
        switch (context) {
        case Context::Root:
            return QStringLiteral("qom");
        case Context::Gobject:
            return kGobject;
        case Context::Tag:
            return kTag;
        case Context::Vertex:
            return kVertex;
        default:
            return kValue;
        }
    }

    // A "vertex" of the gobject being read. Its x and y are numbers, or it
    // is refused: a vertex is never put where the document does not say.
    bool vertex(const QXmlStreamAttributes &attributes)
    {
        Element &e = m_elements.last();
        if (!e.graphical) {
            if (m_strict)
                return fail(QStringLiteral("%1 has vertices, which only the kinds this program draws keep")
                                .arg(described(e.type, e.name)));
            return true;
        }
        if (e.vertices.size() >= size_t(gobjectxml::kMaxVertices)) {
            m_error = QStringLiteral("gobject XML: a gobject holds more than %1 vertices").arg(gobjectxml::kMaxVertices);
            return false;
        }
        const QLatin1String pageName = m_axis.z ? QLatin1String("z") : QLatin1String("t");
        ReadVertex v;
        bool hasX = false, hasY = false, hasPage = false, hasP = false;
        QStringView pageText, pText;
        for (const QXmlStreamAttribute &a : attributes) {
            const QStringView name = a.qualifiedName(), value = a.value();
            if (name == QLatin1String("x") || name == QLatin1String("y")) {
                if (!parseCoordinate(value, name == QLatin1String("x") ? &v.x : &v.y))
                    return fail(QStringLiteral("the vertex %1 \"%2\" of %3 is no number")
                                    .arg(name, value.left(40), described(e.type, e.name)));
                (name == QLatin1String("x") ? hasX : hasY) = true;
            } else if (name == QLatin1String("index")) {
                if (!parseInt(value, &v.index) || v.index < 0) {
                    if (m_strict)
                        return fail(QStringLiteral("the vertex index \"%1\" is no number of 0 or more").arg(value.left(40)));
                    v.index = -1;
                }
            } else if (m_axis.writesPages() && name == pageName) {
                pageText = value;
                hasPage = true;
            } else if (m_axis.writesPages() && name == QLatin1String("p")) {
                pText = value;
                hasP = true;
            } else if (m_strict) {
                const bool page = name == QLatin1String("z") || name == QLatin1String("t") ||
                                  name == QLatin1String("p") || name == QLatin1String("c");
                return notRead(QStringLiteral("the vertex attribute \"%1\"%2")
                                   .arg(shown(name), !page           ? QString()
                                              : m_axis.writesPages() ? QStringLiteral(" (this image's pages are %1)")
                                                                           .arg(m_axis.z ? QStringLiteral("z planes")
                                                                                         : QStringLiteral("time points"))
                                                                     : QStringLiteral(" (this image has no pages in z or t alone)")));
            }
        }
        if (!hasX || !hasY)
            return fail(QStringLiteral("a vertex of %1 has no %2").arg(described(e.type, e.name), hasX ? "y" : "x"));
        if (hasPage && !readPage(pageText, hasP ? &pText : nullptr, &v.page))
            return false;
        if (!hasPage && hasP && m_strict)
            return notRead(QStringLiteral("the vertex attribute \"p\" without \"%1\"").arg(pageName));
        e.vertices.push_back(v);
        return true;
    }

    // The page of a vertex, -1 for all pages. Read strictly it is a whole
    // number, and "p", when there, the same one.
    bool readPage(QStringView pageText, const QStringView *pText, int *page)
    {
        if (!m_strict) {
            // As single precision, truncated; beyond any int, or below all
            // pages, it is no page.
            float value = 0;
            *page = parseCoordinate(pageText, &value) && value > -2 && value < 2147483647.0f ? int(value) : -1;
            return true;
        }
        int p = 0;
        if (!parseInt(pageText, page) || *page < -1)
            return fail(QStringLiteral("the vertex page \"%1\" is no page").arg(pageText.left(40)));
        if (pText && (!parseInt(*pText, &p) || p != *page))
            return fail(QStringLiteral("the vertex page \"p\" (%1) differs from the page %2")
                            .arg(pText->left(40))
                            .arg(*page));
        return true;
    }

    bool end(gobjectxml::Document &document)
    {
        const Context context = m_context.takeLast();
        if (m_valueDepth > 0)
            --m_valueDepth;
        if (context == Context::Tag) {
            m_tagHadValue = false;
            const ReadTag &tag = m_elements.last().tags.last();
            // What the writer could not write back.
            if (m_strict && tag.name.isEmpty())
                return notRead(QStringLiteral("a tag without a name"));
            if (m_strict && tag.value.isEmpty())
                return notRead(QStringLiteral("the tag \"%1\" without a value").arg(shown(tag.name)));
        }
        if (context != Context::Gobject)
            return true;
        if (m_context.size() == 1 && m_topElements)
            (m_topBlanks ? m_indentedText : m_linesText) += m_xml.characterOffset() - m_topStart;
        Element e = m_elements.takeLast();
        Gobject g;
        if (!build(e, &g))
            return false;
        if (e.vertices.capacity() <= kSpareVertices)
            m_spareVertices = std::move(e.vertices);
        if (m_elements.isEmpty() && document.take)
            document.take(std::move(g));
        else if (m_elements.isEmpty())
            document.gobjects.append(std::move(g));
        else
            m_elements.last().children.append(std::move(g));
        return true;
    }

    // The vertices in their order: by index where they have one (read
    // strictly: all or none, 0 to n - 1 each once), else as they come.
    bool orderVertices(Element &e)
    {
        std::vector<ReadVertex> &v = e.vertices;
        const auto numbered = [](const ReadVertex &r) { return r.index >= 0; };
        const size_t count = size_t(std::count_if(v.begin(), v.end(), numbered));
        if (count == 0)
            return true;
        if (m_strict) {
            std::vector<bool> seen(v.size(), false);
            for (const ReadVertex &r : v) {
                if (r.index < 0 || size_t(r.index) >= v.size() || seen[size_t(r.index)])
                    return fail(QStringLiteral("the vertices of %1 are not numbered 0 to %2, each once")
                                    .arg(described(e.type, e.name))
                                    .arg(v.size() - 1),
                                e.line);
                seen[size_t(r.index)] = true;
            }
        }
        // A document written by this program is in order already.
        const auto byIndex = [](const ReadVertex &a, const ReadVertex &b) { return a.index < b.index; };
        if (!std::is_sorted(v.begin(), v.end(), byIndex))
            std::stable_sort(v.begin(), v.end(), byIndex);
        return true;
    }

    bool build(Element &e, Gobject *out)
    {
        // The last tag of a setting's name is the setting; earlier ones are
        // the gobject's own tags, as the writer puts them before it.
        const auto last = [&e](const QString &name) -> const ReadTag * {
            for (auto it = e.tags.crbegin(); it != e.tags.crend(); ++it)
                if (!it->null && it->name == name)
                    return &*it;
            return nullptr;
        };
        // The two flags say which of the folded polyline kinds was written;
        // other types take no notice of them.
        const ReadTag *freehand = last(QStringLiteral("freehand")), *simple = last(QStringLiteral("simpleline"));
        Gobject g(gobjectkind::refine(e.type, freehand && parseBool(freehand->value),
                                      simple && parseBool(simple->value)));
        if (g.kind() == GobjectKind::Group)
            g.setGroupType(e.type);
        g.name = e.name;
        const GobjectKind kind = g.kind();
        const QStringList &settings = settingNames(kind);
        QVarLengthArray<const ReadTag *, 16> setting(settings.size(), nullptr);
        for (qsizetype i = 0; i < settings.size(); ++i)
            setting[i] = last(settings[i]);
        const auto tag = [&](const char *name) -> const ReadTag * {
            const qsizetype i = settings.indexOf(QLatin1String(name));
            return i < 0 ? nullptr : setting[i];
        };

        if (!orderVertices(e))
            return false;
        std::vector<ReadVertex> &v = e.vertices;
        const int count = int(v.size());
        const GobjectPoint none;
        const auto point = [&](int i) { return i < count ? GobjectPoint{v[size_t(i)].x, v[size_t(i)].y, v[size_t(i)].page} : none; };
        if (gobjectkind::isPolyline(kind)) {
            g.vertices.reserve(count);
            for (int i = 0; i < count; ++i)
                g.vertices.append(point(i));
        } else if (g.isGraphical() && count > 0) {
            // A shape has all its vertices, or none yet.
            const int needed = g.traits().shapeVertices;
            if (count < needed)
                return fail(QStringLiteral("%1 has %2 of the %3 vertices it needs")
                                .arg(described(e.type, e.name))
                                .arg(count)
                                .arg(needed),
                            e.line);
            if (m_strict && count > needed)
                return notRead(QStringLiteral("%1 has %2 vertices, and keeps %3")
                                   .arg(described(e.type, e.name))
                                   .arg(count)
                                   .arg(needed));
            for (int i = 1; m_strict && i < needed; ++i)
                if (v[size_t(i)].page != v[0].page)
                    return fail(QStringLiteral("the vertices of %1 lie on different pages, and it keeps one")
                                    .arg(described(e.type, e.name)),
                                e.line);
            g.page = v[size_t(needed - 1)].page;
            const GobjectPoint p0 = point(0), p1 = point(1), p2 = point(2);
            if (kind == GobjectKind::Ellipse)
                g.setEllipse(QPointF(p0.x, p0.y), std::max(p1.x, p2.x) - p0.x, std::max(p1.y, p2.y) - p0.y);
            else if (kind == GobjectKind::Circle)
                g.setEllipse(QPointF(p0.x, p0.y), std::hypot(p0.x - p1.x, p0.y - p1.y),
                             std::hypot(p0.x - p1.x, p0.y - p1.y));
            else if (gobjectkind::isBox(kind))
                g.setCorners(QPointF(p0.x, p0.y), QPointF(p1.x, p1.y));
            else
                g.setPosition(QPointF(p0.x, p0.y));
        }

        if (const ReadTag *t = tag("color")) {
            g.colour = gobjectxml::colorFromString(t->value);
            g.statedStyle |= Gobject::StatedColour;
        }
        if (const ReadTag *t = tag("line_width")) {
            g.lineWidth = intOf(t->value);
            g.statedStyle |= Gobject::StatedLineWidth;
        }
        if (tag("shape"))
            g.statedStyle |= Gobject::StatedPointShape;
        if (const ReadTag *t = tag("line_style"))
            if (const int code = gobjectkind::lineStyleCode(t->value))
                g.lineStyle = code;
        if (const ReadTag *t = tag("font_size"))
            g.fontSize = intOf(t->value);
        if (const ReadTag *t = tag("shape"); t && intOf(t->value) >= 0 && intOf(t->value) <= 2)
            g.pointShape = intOf(t->value);
        if (const ReadTag *t = tag("auto_page_advance"))
            g.autoPageAdvance = parseBool(t->value);
        if (const ReadTag *t = tag("pages_to_skip"))
            g.pagesToSkip = intOf(t->value);
        if (const ReadTag *t = tag("show_prev_points"))
            g.showPrevPoints = parseBool(t->value);
        if (const ReadTag *t = tag("vertex_shape"))
            if (const int code = gobjectkind::vertexShapeCode(t->value); code >= 0)
                g.vertexShape = code;
        if (const ReadTag *t = tag("page_created")) {
            if (t->value == QLatin1String("all"))
                g.pageCreatedAll = true, g.pageCreatedCurrent = false;
            else if (t->value == QLatin1String("current"))
                g.pageCreatedAll = false, g.pageCreatedCurrent = true;
        }

        // Read strictly, every setting is one the writer writes back as it
        // stands, in the very spelling: another text would come back changed
        // ("keep-me" as "true", "#FF00AA" as "#ff00aa").
        if (m_strict && std::any_of(setting.begin(), setting.end(), [](const ReadTag *t) { return t; })) {
            const KindTags kindWritten = kindTags(g);
            const QList<GobjectTag> written = kindWritten.before + kindWritten.after;
            for (const ReadTag *t : setting) {
                if (!t)
                    continue;
                QString back;
                for (const GobjectTag &w : written)
                    if (w.name == t->name)
                        back = w.value;
                if (t->value != back)
                    return fail(QStringLiteral("the tag \"%1\" of %2 says \"%3\", which would be written back %4")
                                    .arg(t->name, described(e.type, e.name), t->value.left(40),
                                         back.isNull() ? QStringLiteral("not at all")
                                                       : QStringLiteral("as \"%1\"").arg(back)),
                                e.line);
            }
        }

        // Room for the free tags only: the settings (colour, line width,
        // shape) are fields, and a point of a million kept room for them.
        const auto isFree = [&setting](const ReadTag &t) {
            return !t.name.isEmpty() && !t.null && std::find(setting.begin(), setting.end(), &t) == setting.end();
        };
        if (const auto free = std::count_if(e.tags.begin(), e.tags.end(), isFree); free > 0)
            g.tags.reserve(free);
        for (ReadTag &t : e.tags)
            if (isFree(t))
                g.tags.append({std::move(t.name), std::move(t.value)});
        g.children = std::move(e.children);
        *out = std::move(g);
        return true;
    }

    // The text goes to the XML reader a part at a time: given whole, Qt's
    // reader makes a UTF-8 copy of it and decodes all of that again, three
    // times the text's size in fresh memory before the first element.
    bool feed()
    {
        static constexpr qsizetype kPart = qsizetype(1) << 16;
        if (m_fed >= m_text.size())
            return false;
        qsizetype n = std::min(kPart, m_text.size() - m_fed);
        // A surrogate pair stays in one part: alone, its half is no character.
        if (m_fed + n < m_text.size() && m_text.at(m_fed + n - 1).isHighSurrogate())
            --n;
        // The first part given as text locks the reader's encoding to the
        // text's own: a declaration naming another does not apply. The rest
        // go as the UTF-8 they would be turned into, without a copy first.
        if (m_fed == 0)
            m_xml.addData(m_text.first(n));
        else
            m_xml.addData(QStringView(m_text).sliced(m_fed, n).toUtf8());
        m_fed += n;
        return true;
    }

    const QString &m_text;
    qsizetype m_fed = 0;
    QXmlStreamReader m_xml;
    PageAxis m_axis;
    bool m_strict;
    qint64 m_count = 0;
    QList<Context> m_context;
    QList<Element> m_elements;
    // Inside the first "value" of a tag: its depth below the tag.
    int m_valueDepth = 0;
    bool m_tagHadValue = false;
    // Blanks before the first gobject; those after their last line break
    // (one more than the longest margin at most), and whether there was one.
    bool m_blanks = false;
    QString m_margin;
    bool m_lineBreakSeen = false;
    bool m_gobjectSeen = false;
    // The top-level gobject being read: where it began, and whether it holds
    // elements, and blanks between them. The text of those read that hold
    // elements, with blanks within and without.
    qint64 m_topStart = 0;
    bool m_topElements = false;
    bool m_topBlanks = false;
    qint64 m_indentedText = 0;
    qint64 m_linesText = 0;
    QString m_lastType;
    // Kept from one gobject to the next: a point's vertex needs no new room.
    static constexpr size_t kSpareVertices = 64;
    std::vector<ReadVertex> m_spareVertices;
    QString m_error;
};

// Characters XML cannot carry, not even escaped, are written as U+FFFD.
void appendEscaped(QString &out, const QString &text, bool attribute)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (u == '&') {
            out += QLatin1String("&amp;");
        } else if (u == '<') {
            out += QLatin1String("&lt;");
        } else if (u == '>') {
            out += QLatin1String("&gt;");
        } else if (attribute && u == '"') {
            out += QLatin1String("&quot;");
        } else if (u == '\r') {
            out += QLatin1String("&#xd;");
        } else if (attribute && u == '\n') {
            out += QLatin1String("&#xa;");
        } else if (attribute && u == '\t') {
            out += QLatin1String("&#x9;");
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if ((u < 0x20 && u != '\t' && u != '\n') || c.isSurrogate() || u == 0xfffe || u == 0xffff) {
            out += QChar(0xfffd);
        } else {
            out += c;
        }
    }
}

} // namespace

namespace gobjectxml {

bool read(const QString &text, PageAxis axis, Reading reading, Document *document, QString *error)
{
    if (const qint64 bytes = utf8Size(text); bytes > kMaxDocumentBytes) {
        if (error)
            *error = QStringLiteral("gobject XML of %1 MiB is larger than the %2 MiB a sidecar holds for it")
                         .arg(double(bytes) / (1 << 20), 0, 'f', 1)
                         .arg(kMaxDocumentBytes >> 20);
        return false;
    }
    Reader reader(text, axis, reading);
    Document result;
    result.take = std::move(document->take);
    if (!reader.run(&result)) {
        if (error)
            *error = reader.error();
        return false;
    }
    *document = std::move(result);
    return true;
}

qint64 utf8Size(QStringView text)
{
    qint64 bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

qint64 elementCount(QStringView text)
{
    qint64 elements = 0;
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        if (text[i] == u'<' && text[i + 1] != u'/' && text[i + 1] != u'!' && text[i + 1] != u'?')
            ++elements;
    return elements;
}

namespace {

void writeTree(Writer &writer, const Gobject &g)
{
    writer.open(g);
    for (const Gobject &child : g.children)
        writeTree(writer, child);
    writer.close();
}

} // namespace

QString write(const QList<Gobject> &gobjects, PageAxis axis, const QList<GobjectTag> &rootAttributes, Layout layout)
{
    Writer writer(axis, rootAttributes, layout);
    for (const Gobject &g : gobjects)
        writeTree(writer, g);
    return writer.finish();
}

Writer::Writer(PageAxis axis, const QList<GobjectTag> &rootAttributes, Layout layout)
    : m_axis(axis), m_layout(layout)
{
    m_text = QStringLiteral("<!DOCTYPE qom>") + m_layout.lineBreak() + QStringLiteral("<qom");
    for (const GobjectTag &a : rootAttributes) {
        m_text += QLatin1Char(' ') + a.name + QLatin1String("=\"");
        appendEscaped(m_text, a.value, true);
        m_text += QLatin1Char('"');
    }
    m_hasChildren.append(false);
}

void Writer::indent()
{
    // A first child closes its parent's start tag.
    if (!m_hasChildren.last()) {
        m_text += QLatin1Char('>');
        newLine();
        m_hasChildren.last() = true;
    }
    margin(m_hasChildren.size());
}

void Writer::newLine()
{
    // Within the root element only a gobject's own elements are open.
    if (m_layout.kind == Layout::Indented || (m_layout.kind == Layout::Lines && m_hasChildren.size() <= 1))
        m_text += m_layout.lineBreak();
}

void Writer::margin(qsizetype depth)
{
    // A line of its own starts each element when Indented, each top-level
    // gobject when Lines.
    // Deep levels share the margin of the deepest that fits in kLongestIndent:
    // repeated per level, a margin of 64 tabs before 120 nested groups grew a
    // document of 195 KB to 75 MB.
    if (m_layout.kind == Layout::Indented || (m_layout.kind == Layout::Lines && depth == 1)) {
        const qsizetype unit = m_layout.margin.size();
        m_text += m_layout.margin.repeated(unit == 0 ? 0 : std::min(depth, std::max<qsizetype>(1, kLongestIndent / unit)));
    }
}

void Writer::tag(const QString &name, const QString &value)
{
    indent();
    m_text += QLatin1String("<tag name=\"");
    appendEscaped(m_text, name, true);
    if (value.size() <= kMaxAttributeValue) {
        m_text += QLatin1String("\" value=\"");
        appendEscaped(m_text, value, true);
        m_text += QLatin1String("\"/>");
        newLine();
        return;
    }
    m_text += QLatin1String("\">");
    newLine();
    margin(m_hasChildren.size() + 1);
    m_text += QLatin1String("<value>");
    appendEscaped(m_text, value, false);
    m_text += QLatin1String("</value>");
    newLine();
    margin(m_hasChildren.size());
    m_text += QLatin1String("</tag>");
    newLine();
}

void Writer::vertex(const GobjectPoint &point, int page, int index)
{
    indent();
    m_text += QLatin1String("<vertex");
    if (index >= 0)
        m_text += QLatin1String(" index=\"") + QString::number(index) + QLatin1Char('"');
    m_text += QLatin1String(" x=\"") + numberText(point.x) + QLatin1String("\" y=\"") + numberText(point.y) +
              QLatin1Char('"');
    if (page != -1 && m_axis.writesPages()) {
        const QString number = QString::number(page);
        m_text += (m_axis.z ? QLatin1String(" z=\"") : QLatin1String(" t=\"")) + number + QLatin1String("\" p=\"") +
                  number + QLatin1Char('"');
    }
    m_text += QLatin1String("/>");
    newLine();
}

void Writer::open(const Gobject &g)
{
    indent();
    m_text += QLatin1String("<gobject");
    if (!g.name.isEmpty()) {
        m_text += QLatin1String(" name=\"");
        appendEscaped(m_text, g.name, true);
        m_text += QLatin1Char('"');
    }
    m_text += QLatin1String(" type=\"");
    appendEscaped(m_text, g.foldedType(), true);
    m_text += QLatin1Char('"');
    m_hasChildren.append(false);

    for (const GobjectTag &t : g.tags)
        if (!t.name.isEmpty() && !t.value.isEmpty())
            tag(t.name, t.value);
    if (!g.isGraphical())
        return;
    const KindTags settings = kindTags(g);
    tags(settings.before);
    if (g.isPolyline()) {
        for (int i = 0; i < g.vertices.size(); ++i)
            vertex(g.vertices[i], g.vertices[i].page, i);
    } else if (g.isPlaced()) {
        // Shapes number their vertices; a point or label has only one.
        const int count = g.traits().shapeVertices;
        for (int i = 0; i < count; ++i)
            vertex(g.vertices[i], g.page, count > 1 ? i : -1);
    }
    tags(settings.after);
}

void Writer::tags(const QList<GobjectTag> &list)
{
    for (const GobjectTag &t : list)
        tag(t.name, t.value);
}

void Writer::close()
{
    const bool hadChildren = m_hasChildren.takeLast();
    if (!hadChildren) {
        m_text += QLatin1String("/>");
        newLine();
        return;
    }
    // When Lines, a top-level gobject ends on the line it began.
    if (m_layout.kind == Layout::Indented)
        margin(m_hasChildren.size());
    m_text += QLatin1String("</gobject>");
    newLine();
}

QString Writer::finish()
{
    if (!m_hasChildren.first())
        m_text += QLatin1String("/>");
    else
        m_text += QLatin1String("</qom>");
    m_text += m_layout.lineBreak();
    return std::move(m_text);
}

QString colorToString(const QColor &colour)
{
    return QString::asprintf("#%02x%02x%02x", colour.red(), colour.green(), colour.blue());
}

QColor colorFromString(const QString &text)
{
    auto component = [&text](int at) {
        bool ok = false;
        const int value = text.mid(at, 2).toInt(&ok, 16);
        return ok ? std::clamp(value, 0, 255) : 0;
    };
    return QColor(component(1), component(3), component(5), 255);
}

QString numberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("0");
    // A shape reaching past single precision (from absurd input) is held at
    // its end, where it reads back as the same number.
    const float f = float(std::clamp(value, double(-std::numeric_limits<float>::max()),
                                     double(std::numeric_limits<float>::max())));
    char buffer[32];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, f);
    return QString::fromLatin1(buffer, int(r.ptr - buffer));
}

} // namespace gobjectxml
