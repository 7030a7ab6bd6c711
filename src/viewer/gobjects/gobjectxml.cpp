#include "gobjectxml.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <cmath>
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

// Tags the reader turns into settings; all others are kept as they are.
const QStringList &settingTags()
{
    static const QStringList names = {
        QStringLiteral("color"),           QStringLiteral("line_width"),      QStringLiteral("shape"),
        QStringLiteral("line_style"),      QStringLiteral("freehand"),        QStringLiteral("simpleline"),
        QStringLiteral("auto_page_advance"), QStringLiteral("pages_to_skip"), QStringLiteral("show_prev_points"),
        QStringLiteral("vertex_shape"),    QStringLiteral("font_size"),       QStringLiteral("page_created")};
    return names;
}

// A "tag" element: its value is the "value" attribute, else the text of
// its first "value" child; with neither it counts as absent.
struct ReadTag {
    QString name;
    QString value;
    bool null = true;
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

// Single precision, as the format stores it; no number, or none that
// single precision holds, reads as 0. A number up to half a step beyond the
// largest float rounds to it, as the writer's largest number does.
float parseCoordinate(QStringView text)
{
    double value = 0;
    bool ok = readPlain(text, &value);
    if (!ok)
        value = text.toDouble(&ok);
    constexpr double beyond = 3.4028235677973366e38;
    return ok && std::isfinite(value) && std::abs(value) < beyond ? float(value) : 0.0f;
}

int parseInt(QStringView text)
{
    int value = 0;
    if (readPlain(text, &value))
        return value;
    bool ok = false;
    value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

bool parseBool(const QString &text)
{
    return !(text.isEmpty() || text == QLatin1String("0") || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

GobjectVertex readVertex(const QXmlStreamAttributes &attributes)
{
    GobjectVertex v;
    for (const QXmlStreamAttribute &a : attributes) {
        const QStringView name = a.qualifiedName(), value = a.value();
        if (name == QLatin1String("index")) {
            v.index = parseInt(value);
            continue;
        }
        if (name.size() != 1)
            continue;
        switch (name[0].unicode()) {
        case 'x':
            v.hasX = true;
            v.x = parseCoordinate(value);
            break;
        case 'y':
            v.hasY = true;
            v.y = parseCoordinate(value);
            break;
        case 'z':
            v.z = parseCoordinate(value);
            break;
        case 't':
            v.t = parseCoordinate(value);
            break;
        case 'c':
            v.c = parseInt(value);
            break;
        case 'p':
            v.p = parseInt(value);
            break;
        default:
            break;
        }
    }
    return v;
}

// Everything one "gobject" element says, gathered while it is read.
struct Element {
    QString name;
    QString type;
    QList<ReadTag> tags;
    std::vector<GobjectVertex> vertices;
    QList<Gobject> children;
};

const ReadTag *findTag(const QList<ReadTag> &tags, const char *name)
{
    for (const ReadTag &t : tags)
        if (t.name == QLatin1String(name))
            return t.null ? nullptr : &t;
    return nullptr;
}

Gobject build(Element &e, PageAxis axis)
{
    auto tag = [&e](const char *name) { return findTag(e.tags, name); };
    // The two flags say which of the folded polyline kinds was written;
    // other types take no notice of them.
    const ReadTag *freehand = tag("freehand"), *simple = tag("simpleline");
    Gobject g(gobjectkind::refine(e.type, freehand && parseBool(freehand->value), simple && parseBool(simple->value)));
    if (g.kind() == GobjectKind::Group)
        g.setGroupType(e.type);
    g.name = e.name;
    const GobjectKind kind = g.kind();

    // Vertices by index; a document written by us is in order already.
    auto byIndex = [](const GobjectVertex &a, const GobjectVertex &b) { return a.index < b.index; };
    if (!std::is_sorted(e.vertices.begin(), e.vertices.end(), byIndex))
        std::stable_sort(e.vertices.begin(), e.vertices.end(), byIndex);
    const int count = int(e.vertices.size());
    // The page runs on from vertex to vertex; a vertex without x or y (or
    // missing altogether) lies at (0, 0) and leaves the page as it was.
    int page = -1;
    auto point = [&](const GobjectVertex *v) {
        GobjectPoint p{0, 0, page};
        if (!v || !v->hasX || !v->hasY)
            return p;
        p.x = v->x;
        p.y = v->y;
        if (axis.writesPages()) {
            const double value = axis.z ? v->z : v->t;
            // A page beyond any int (or below "all pages") is no page.
            if (value > -2 && value < 2147483647.0)
                page = int(value);
        }
        p.page = page;
        return p;
    };
    auto at = [&](int index) -> const GobjectVertex * {
        const auto it = std::lower_bound(e.vertices.cbegin(), e.vertices.cend(), index,
                                         [](const GobjectVertex &v, int i) { return v.index < i; });
        return it != e.vertices.cend() && it->index == index ? &*it : nullptr;
    };

    // A shape without any vertex is one not placed yet.
    const bool placed = count > 0;
    if (gobjectkind::isPolyline(kind)) {
        g.vertices.reserve(count);
        // Indexes 0 to n - 1 in order, as written: no search needed.
        bool inOrder = true;
        for (int i = 0; i < count && inOrder; ++i)
            inOrder = e.vertices[size_t(i)].index == i;
        for (int i = 0; i < count; ++i)
            g.vertices.append(point(inOrder ? &e.vertices[size_t(i)] : at(i)));
    } else if (placed && kind == GobjectKind::Ellipse) {
        const GobjectPoint c = point(at(0)), p1 = point(at(1)), p2 = point(at(2));
        g.page = page;
        g.setEllipse(QPointF(c.x, c.y), std::max(p1.x, p2.x) - c.x, std::max(p1.y, p2.y) - c.y);
    } else if (placed && kind == GobjectKind::Circle) {
        const GobjectPoint c = point(at(0)), p1 = point(at(1));
        g.page = page;
        const double r = std::hypot(c.x - p1.x, c.y - p1.y);
        g.setEllipse(QPointF(c.x, c.y), r, r);
    } else if (placed && gobjectkind::isBox(kind)) {
        const GobjectPoint p0 = point(at(0)), p1 = point(at(1));
        g.page = page;
        g.setCorners(QPointF(p0.x, p0.y), QPointF(p1.x, p1.y));
    } else if (placed && (kind == GobjectKind::Label || kind == GobjectKind::Point)) {
        const GobjectPoint p = point(&e.vertices.front());
        g.page = page;
        g.setPosition(QPointF(p.x, p.y));
    }

    if (g.isGraphical()) {
        if (const ReadTag *t = tag("color"))
            g.colour = gobjectxml::colorFromString(t->value);
        if (const ReadTag *t = tag("line_width"); t && kind != GobjectKind::Label)
            g.lineWidth = parseInt(t->value);
        if (const ReadTag *t = tag("line_style"); t && g.traits().lineStyled)
            if (const int code = gobjectkind::lineStyleCode(t->value))
                g.lineStyle = code;
    }
    if (kind == GobjectKind::Label)
        if (const ReadTag *t = tag("font_size"))
            g.fontSize = parseInt(t->value);
    if (kind == GobjectKind::Point)
        if (const ReadTag *t = tag("shape"); t && parseInt(t->value) >= 0 && parseInt(t->value) <= 2)
            g.pointShape = parseInt(t->value);
    if (gobjectkind::isPolyline(kind)) {
        if (const ReadTag *t = tag("auto_page_advance"))
            g.autoPageAdvance = parseBool(t->value);
        if (const ReadTag *t = tag("pages_to_skip"))
            g.pagesToSkip = parseInt(t->value);
        if (const ReadTag *t = tag("show_prev_points"))
            g.showPrevPoints = parseBool(t->value);
        if (const ReadTag *t = tag("vertex_shape"))
            if (const int code = gobjectkind::vertexShapeCode(t->value); code >= 0)
                g.vertexShape = code;
    }
    if (const ReadTag *t = tag("page_created")) {
        if (t->value == QLatin1String("all"))
            g.pageCreatedAll = true, g.pageCreatedCurrent = false;
        else if (t->value == QLatin1String("current"))
            g.pageCreatedAll = false, g.pageCreatedCurrent = true;
    }

    g.tags.reserve(e.tags.size());
    for (ReadTag &t : e.tags)
        if (!t.name.isEmpty() && !t.null && !settingTags().contains(t.name))
            g.tags.append({std::move(t.name), std::move(t.value)});
    g.children = std::move(e.children);
    return g;
}

// What each open element is to the reader.
enum class Context { Root, Gobject, Tag, Value, Other };

class Reader
{
public:
    Reader(const QString &text, PageAxis axis) : m_xml(text), m_axis(axis) { m_xml.setNamespaceProcessing(false); }

    bool run(QList<Gobject> *out)
    {
        QList<Gobject> roots;
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                if (!start())
                    return false;
                break;
            case QXmlStreamReader::EndElement:
                end(roots);
                break;
            case QXmlStreamReader::Characters:
                if (m_valueDepth > 0)
                    m_elements.last().tags.last().value += m_xml.text();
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
        *out = std::move(roots);
        return true;
    }

    QString error() const { return m_error; }

private:
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    bool start()
    {
        if (++m_count > gobjectxml::kMaxElements)
            return fail(QStringLiteral("gobject XML holds more than %1 elements").arg(gobjectxml::kMaxElements));
        if (m_context.size() >= gobjectxml::kMaxDepth)
            return fail(QStringLiteral("gobject XML nests deeper than %1 elements").arg(gobjectxml::kMaxDepth));
        const QStringView name = m_xml.name();
        if (m_context.isEmpty()) {
            m_context.append(Context::Root);
            return true;
        }
        const Context parent = m_context.last();
        if (m_valueDepth > 0) {
            // Elements inside a tag's value give it their text.
            ++m_valueDepth;
            m_context.append(Context::Other);
            return true;
        }
        if ((parent == Context::Root || parent == Context::Gobject) && name == kGobject) {
            Element e;
            const QXmlStreamAttributes attributes = m_xml.attributes();
            e.name = attributes.value(kName).toString();
            e.type = attributes.value(kType).toString();
            m_elements.append(std::move(e));
            m_context.append(Context::Gobject);
        } else if (parent == Context::Gobject && name == kVertex) {
            Element &e = m_elements.last();
            if (e.vertices.size() >= size_t(gobjectxml::kMaxVertices))
                return fail(QStringLiteral("gobject XML: a gobject holds more than %1 vertices").arg(gobjectxml::kMaxVertices));
            e.vertices.push_back(readVertex(m_xml.attributes()));
            m_context.append(Context::Other);
        } else if (parent == Context::Gobject && name == kTag) {
            ReadTag tag;
            const QXmlStreamAttributes attributes = m_xml.attributes();
            tag.name = attributes.value(kName).toString();
            if (attributes.hasAttribute(kValue)) {
                tag.value = attributes.value(kValue).toString();
                tag.null = false;
            }
            m_elements.last().tags.append(std::move(tag));
            m_context.append(Context::Tag);
        } else if (parent == Context::Tag && name == kValue && m_elements.last().tags.last().null &&
                   !m_tagHadValue) {
            m_elements.last().tags.last().null = false;
            m_tagHadValue = true;
            m_valueDepth = 1;
            m_context.append(Context::Value);
        } else {
            // Vertices of elements that are no gobjects, and anything else.
            m_context.append(Context::Other);
        }
        return true;
    }

    void end(QList<Gobject> &roots)
    {
        const Context context = m_context.takeLast();
        if (m_valueDepth > 0)
            --m_valueDepth;
        if (context == Context::Tag)
            m_tagHadValue = false;
        if (context != Context::Gobject)
            return;
        Element e = m_elements.takeLast();
        Gobject g = build(e, m_axis);
        if (m_elements.isEmpty())
            roots.append(std::move(g));
        else
            m_elements.last().children.append(std::move(g));
    }

    QXmlStreamReader m_xml;
    PageAxis m_axis;
    qint64 m_count = 0;
    QList<Context> m_context;
    QList<Element> m_elements;
    // Inside the first "value" of a tag: its depth below the tag.
    int m_valueDepth = 0;
    bool m_tagHadValue = false;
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

bool read(const QString &text, PageAxis axis, QList<Gobject> *gobjects, QString *error)
{
    Reader reader(text, axis);
    QList<Gobject> result;
    if (!reader.run(&result)) {
        if (error)
            *error = reader.error();
        return false;
    }
    *gobjects = std::move(result);
    return true;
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

QString write(const QList<Gobject> &gobjects, PageAxis axis)
{
    Writer writer(axis);
    for (const Gobject &g : gobjects)
        writeTree(writer, g);
    return writer.finish();
}

Writer::Writer(PageAxis axis) : m_axis(axis)
{
    m_text = QStringLiteral("<!DOCTYPE qom>\n<qom");
    m_hasChildren.append(false);
}

void Writer::indent()
{
    // A first child closes its parent's start tag.
    if (!m_hasChildren.last()) {
        m_text += QLatin1String(">\n");
        m_hasChildren.last() = true;
    }
    m_text += QString(4 * m_hasChildren.size(), QLatin1Char(' '));
}

void Writer::tag(const QString &name, const QString &value)
{
    indent();
    m_text += QLatin1String("<tag name=\"");
    appendEscaped(m_text, name, true);
    if (value.size() <= kMaxAttributeValue) {
        m_text += QLatin1String("\" value=\"");
        appendEscaped(m_text, value, true);
        m_text += QLatin1String("\"/>\n");
        return;
    }
    m_text += QLatin1String("\">\n");
    m_text += QString(4 * (m_hasChildren.size() + 1), QLatin1Char(' '));
    m_text += QLatin1String("<value>");
    appendEscaped(m_text, value, false);
    m_text += QLatin1String("</value>\n");
    m_text += QString(4 * m_hasChildren.size(), QLatin1Char(' '));
    m_text += QLatin1String("</tag>\n");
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
    m_text += QLatin1String("/>\n");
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
    const GobjectKind kind = g.kind();
    if (!g.isGraphical())
        return;
    const auto yes = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    if (kind != GobjectKind::Label)
        tag(QStringLiteral("color"), colorToString(g.effectiveColour()));
    const auto lineTags = [&] {
        tag(QStringLiteral("line_width"), QString::number(g.lineWidth));
        tag(QStringLiteral("line_style"), g.lineStyleName());
    };
    if (g.isPolyline()) {
        for (int i = 0; i < g.vertices.size(); ++i)
            vertex(g.vertices[i], g.vertices[i].page, i);
        const GobjectKindTraits &traits = g.traits();
        if (traits.nodeSettings) {
            tag(QStringLiteral("auto_page_advance"), yes(g.autoPageAdvance));
            tag(QStringLiteral("show_prev_points"), yes(g.showPrevPoints));
            tag(QStringLiteral("vertex_shape"), gobjectkind::vertexShapeName(g.vertexShape));
            if (g.pagesToSkip > 0)
                tag(QStringLiteral("pages_to_skip"), QString::number(g.pagesToSkip));
        }
        if (traits.pageCreated)
            tag(QStringLiteral("page_created"),
                g.pageCreatedAll && !g.pageCreatedCurrent ? QStringLiteral("all") : QStringLiteral("current"));
        tag(QStringLiteral("line_width"), QString::number(g.lineWidth));
        tag(QStringLiteral("freehand"), yes(traits.freehand));
        tag(QStringLiteral("line_style"), g.lineStyleName());
        tag(QStringLiteral("simpleline"), yes(traits.simpleLine));
        return;
    }
    const bool placed = g.isPlaced();
    switch (kind) {
    case GobjectKind::Ellipse:
    case GobjectKind::Circle:
    case GobjectKind::Rectangle:
    case GobjectKind::Square:
        for (int i = 0; placed && i < g.traits().shapeVertices; ++i)
            vertex(g.vertices[i], g.page, i);
        lineTags();
        break;
    case GobjectKind::Label:
        if (placed)
            vertex(g.vertices[0], g.page, -1);
        tag(QStringLiteral("font_size"), QString::number(g.fontSize));
        tag(QStringLiteral("color"), colorToString(g.effectiveColour()));
        break;
    case GobjectKind::Point:
        if (placed)
            vertex(g.vertices[0], g.page, -1);
        tag(QStringLiteral("shape"), QString::number(g.pointShape));
        tag(QStringLiteral("line_width"), QString::number(g.lineWidth));
        break;
    default:
        break;
    }
}

void Writer::close()
{
    const bool hadChildren = m_hasChildren.takeLast();
    if (!hadChildren) {
        m_text += QLatin1String("/>\n");
        return;
    }
    m_text += QString(4 * m_hasChildren.size(), QLatin1Char(' '));
    m_text += QLatin1String("</gobject>\n");
}

QString Writer::finish()
{
    if (!m_hasChildren.first())
        m_text += QLatin1String("/>\n");
    else
        m_text += QLatin1String("</qom>\n");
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
