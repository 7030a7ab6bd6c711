// The gobject XML ("qom"): TreeModel's writer and reader, and the limits
// the reader holds a document to before it builds anything from it.
#include "gobjectxml.h"

#include "primitives/gobjectlayer.h"
#include "primitives/glabel.h"
#include "primitives/gpoint.h"
#include "primitives/gpolyline.h"
#include "treemodel.h"

#include <QAbstractGraphicsShapeItem>
#include <QDomImplementation>
#include <QGraphicsEllipseItem>
#include <QGraphicsRectItem>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

namespace {

// Element names shared by the writer, the reader and checkLimits: a gobject element holds its
// tags, its vertices and its child gobjects.
const QString kGobject = QStringLiteral("gobject");
const QString kVertex = QStringLiteral("vertex");
const QString kTag = QStringLiteral("tag");
// A tag's value sits either in this attribute or, when it is long, in a child element of the same
// name.
const QString kValue = QStringLiteral("value");

// Longer tag values go into a child element instead of the attribute.
constexpr int kMaxAttributeValue = 25;

// Tags the reader turns into item and node settings; all others are kept
// in the node's tag hash.
const QStringList &settingTags()
{
    // readNode turns these into item and node settings and keeps them out of the node's tag hash,
    // so writeGobject writes them from the settings; description is not listed and also stays in
    // the hash.
    static const QStringList names = {
        QStringLiteral("color"),           QStringLiteral("line_width"),        QStringLiteral("shape"),
        QStringLiteral("line_style"),      QStringLiteral("freehand"),          QStringLiteral("simpleline"),
        QStringLiteral("auto_page_advance"), QStringLiteral("pages_to_skip"),   QStringLiteral("show_prev_points"),
        QStringLiteral("vertex_shape"),    QStringLiteral("font_size"),         QStringLiteral("page_created")};
    return names;
}

const QStringList &vertexShapeNames()
{
    // The position of a name is the shape number passed to setVertexShape.
    static const QStringList names = {QStringLiteral("rectangle"), QStringLiteral("circle"),
                                      QStringLiteral("triangle"), QStringLiteral("none")};
    return names;
}

// Single precision, as the format stores it; no number (or no finite one)
// reads as 0.
double parseCoordinate(const QString &text)
{
    // toFloat rounds the text to single precision, so "0.1" reads back as the float nearest 0.1;
    // NaN and infinities become 0.
    bool ok = false;
    const float value = text.toFloat(&ok);
    return ok && std::isfinite(value) ? double(value) : 0.0;
}

int parseInt(const QString &text)
{
    bool ok = false;
    // Any text that is not a whole base-10 int, such as "12px" or "", reads as 0.
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

bool parseBool(const QString &text)
{
    // Empty text, "0" and "false" in any letter case are false; every other text, "no" included,
    // is true.
    return !(text.isEmpty() || text == QLatin1String("0") || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

// Attribute as a number, -1 when absent.
double coordinateAttribute(const QDomElement &e, const QString &name)
{
    // Absent gives -1, which vertexPosition reads as no coordinate, while a present but unreadable
    // value gives 0.
    return e.hasAttribute(name) ? parseCoordinate(e.attribute(name)) : -1.0;
}

int intAttribute(const QDomElement &e, const QString &name)
{
    return e.hasAttribute(name) ? parseInt(e.attribute(name)) : -1;
}

bool isPolylineNodeSetting(const QString &type)
{
    // Tested against the node's unfolded type, so freehand lines and shapes get none of the
    // polyline node settings.
    return type == QLatin1String("polyline") || type == QLatin1String("polygon") || type == QLatin1String("line");
}

QList<QVariant> dummyColumns()
{
    // Nodes built by the reader carry this single column value.
    return {QStringLiteral("dummy")};
}

} // namespace

QVariant findTag(const GobjectTagList &tags, const QString &name)
{
    // The first tag with the name wins; an absent name gives a null QVariant, which readNode tests
    // with isNull to keep its defaults.
    for (const GobjectTag &tag : tags)
        if (tag.name == name)
            return tag.value;
    return QVariant();
}

GobjectVertex vertexByIndex(const QList<GobjectVertex> &vertices, int i)
{
    // The list is sorted by index, so a search replaces a scan per vertex.
    const auto it = std::lower_bound(vertices.begin(), vertices.end(), i,
                                     [](const GobjectVertex &v, int index) { return v.index < index; });
    // Among vertices sharing an index, the one first in the document is found; an index no vertex
    // carries gives a default-constructed vertex.
    return it != vertices.end() && it->index == i ? *it : GobjectVertex{};
}

// Streams through the text once, before any DOM is built, and returns the first broken limit as a
// message, or an empty string; malformed XML ends the loop early with an empty result and is left
// to the DOM parse in fromXml to report.
QString gobjectxml::checkLimits(const QString &text)
{
    QXmlStreamReader reader(text);
    qint64 elements = 0;
    // Vertex elements of each open element, innermost last.
    QList<int> vertices;
    QList<bool> isGobject;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // Counts every element, at any depth.
            if (++elements > kMaxElements)
                return QStringLiteral("gobject XML holds more than %1 elements").arg(kMaxElements);
            // The stack holds one entry per open element, so its size is the depth of the element
            // being opened.
            if (vertices.size() >= kMaxDepth)
                return QStringLiteral("gobject XML nests deeper than %1 elements").arg(kMaxDepth);
            // A vertex counts only against the gobject that directly encloses it; a vertex under a
            // tag or at the top counts against nothing.
            if (reader.name() == kVertex && !isGobject.isEmpty() && isGobject.last() &&
                ++vertices.last() > kMaxVertices)
                return QStringLiteral("gobject XML: a gobject holds more than %1 vertices").arg(kMaxVertices);
            // Every element pushes a fresh counter and its gobject flag, both popped at its end
            // tag, so the two lists stay in step.
            vertices.append(0);
            isGobject.append(reader.name() == kGobject);
        } else if (token == QXmlStreamReader::EndElement) {
            vertices.removeLast();
            isGobject.removeLast();
        }
    }
    return QString();
}

// ---- writing ---------------------------------------------------------------

QString TreeModel::colorToString(const QColor &colour)
{
    // Alpha is dropped: QColor(255, 165, 0) gives "#ffa500".
    return QString::asprintf("#%02x%02x%02x", colour.red(), colour.green(), colour.blue());
}

QColor TreeModel::colorFromString(const QString &text)
{
    // Reads two hex digits at positions 1, 3 and 5, so "#ff8000" gives (255, 128, 0); the first
    // character is not checked, a short or unreadable pair gives 0, and the result is always
    // opaque.
    auto component = [&text](int at) {
        bool ok = false;
        const int value = text.mid(at, 2).toInt(&ok, 16);
        // A pair such as "-1" parses as negative and is clamped to 0.
        return ok ? std::clamp(value, 0, 255) : 0;
    };
    return QColor(component(1), component(3), component(5), 255);
}

void TreeModel::writeTag(QDomDocument &document, QDomElement &element, const QString &name, const QVariant &value)
{
    QDomElement tag = document.createElement(kTag);
    tag.setAttribute(QStringLiteral("name"), name);
    const QString text = value.toString();
    // A text of at most 25 characters goes into the value attribute; readTags accepts both forms
    // and prefers the attribute.
    if (text.size() <= kMaxAttributeValue) {
        tag.setAttribute(kValue, text);
    } else {
        QDomElement child = document.createElement(kValue);
        child.appendChild(document.createTextNode(text));
        tag.appendChild(child);
    }
    element.appendChild(tag);
}

void TreeModel::writeVertex(QDomDocument &document, QDomElement &element, const QPointF &point, int page,
                            int index) const
{
    QDomElement vertex = document.createElement(kVertex);
    // A negative index writes no index attribute; readVertices then gives that vertex index -1,
    // which sorts before every numbered one.
    if (index >= 0)
        vertex.setAttribute(QStringLiteral("index"), index);
    vertex.setAttribute(QStringLiteral("x"), point.x());
    vertex.setAttribute(QStringLiteral("y"), point.y());
    // A page is written only when it is not -1 and exactly one of the z and t axes carries pages;
    // it goes out under that axis's name and as p, though vertexPosition reads back only z or t.
    if (page != -1 && m_pagesInZ != m_pagesInT) {
        vertex.setAttribute(m_pagesInZ ? QStringLiteral("z") : QStringLiteral("t"), page);
        vertex.setAttribute(QStringLiteral("p"), page);
    }
    element.appendChild(vertex);
}

// Writes the name, the folded type, the tag hash and the colour, then vertices and settings by the
// item's kind, then each child as a nested gobject element, depth first.
void TreeModel::writeGobject(const TreeItem *node, QDomElement &element, QDomDocument &document) const
{
    if (!node->name().isEmpty())
        element.setAttribute(QStringLiteral("name"), node->name());
    const QString folded = node->foldedType();
    element.setAttribute(QStringLiteral("type"), folded);

    // Sorted by name, so the same tree always gives the same text.
    QStringList names = node->tags().keys();
    std::sort(names.begin(), names.end());
    for (const QString &name : names)
        if (!name.isEmpty() && !node->tagValue(name).isEmpty())
            writeTag(document, element, name, node->tagValue(name));

    QGraphicsItem *item = node->item();
    const VXGraphicsItemInfo *info = itemInfo(item);
    const auto *shape = dynamic_cast<const QAbstractGraphicsShapeItem *>(item);
    // Labels take their colour from the brush further down instead of the pen.
    if (item && node->gobjectType() != QLatin1String("label") && shape)
        writeTag(document, element, QStringLiteral("color"), colorToString(shape->pen().color()));

    // A node with no item, or an item without info, gets only its name, type, tags and children.
    if (item && info) {
        auto lineTags = [&] {
            writeTag(document, element, QStringLiteral("line_width"), info->lineWidth());
            writeTag(document, element, QStringLiteral("line_style"), info->lineStyle());
        };
        if (const auto *ellipse = dynamic_cast<const QGraphicsEllipseItem *>(item);
            ellipse && (folded == QLatin1String("ellipse") || folded == QLatin1String("circle"))) {
            // A resize may leave the rectangle negative or off-centre: what
            // is written is the figure that is drawn.
            const QRectF r = ellipse->rect().normalized();
            // Example: a normalized rectangle 40 wide and 20 high centred at (100, 50) writes
            // (100, 50), (120, 50) and, for an ellipse, (100, 60); readNode then takes w =
            // 2·(max(120, 100) − 100) = 40 and h = 2·(max(50, 60) − 50) = 20.
            const QPointF c = item->pos() + r.center();
            writeVertex(document, element, c, info->page(), 0);
            // A circle writes only the first two vertices, and the reader takes its radius as
            // their distance.
            writeVertex(document, element, c + QPointF(r.width() / 2, 0), info->page(), 1);
            if (folded == QLatin1String("ellipse"))
                writeVertex(document, element, c + QPointF(0, r.height() / 2), info->page(), 2);
            lineTags();
        } else if (const auto *box = dynamic_cast<const QGraphicsRectItem *>(item);
                   box && (folded == QLatin1String("rectangle") || folded == QLatin1String("square"))) {
            const QRectF r = box->rect();
            // Corners are written in scene terms, the item position plus the rectangle's top left
            // and bottom right, which readNode turns back into a rectangle centred on the
            // position.
            const QPointF corner = item->pos() + r.topLeft();
            writeVertex(document, element, corner, info->page(), 0);
            writeVertex(document, element, corner + QPointF(r.width(), r.height()), info->page(), 1);
            lineTags();
        } else if (const auto *polyline = dynamic_cast<const gPolyline *>(item);
                   polyline && (folded == QLatin1String("polyline") || folded == QLatin1String("polygon"))) {
            for (int i = 0; i < polyline->vertexCount(); ++i) {
                const PolylineVertex v = polyline->vertexAt(i);
                // Each vertex keeps its own page and is numbered by its place, which is what
                // readNode looks vertices up by.
                writeVertex(document, element, QPointF(v.x, v.y), v.page, i);
            }
            const QString &type = node->gobjectType();
            if (isPolylineNodeSetting(type)) {
                writeTag(document, element, QStringLiteral("auto_page_advance"), node->autoPageAdvance());
                writeTag(document, element, QStringLiteral("show_prev_points"), node->showPrevPoints());
                writeTag(document, element, QStringLiteral("vertex_shape"), node->vertexShape());
                // A zero or negative skip count writes no tag, and readNode then keeps 0.
                if (node->pagesToSkip() > 0)
                    writeTag(document, element, QStringLiteral("pages_to_skip"), node->pagesToSkip());
            }
            // "all" is written only when the all-pages flag alone is set; both flags, neither, or
            // current alone write "current".
            if (type == QLatin1String("polyline") || type == QLatin1String("polygon"))
                writeTag(document, element, QStringLiteral("page_created"),
                         node->pageCreatedAll() && !node->pageCreatedCurrent() ? QStringLiteral("all")
                                                                               : QStringLiteral("current"));
            writeTag(document, element, QStringLiteral("line_width"), info->lineWidth());
            writeTag(document, element, QStringLiteral("freehand"), polyline->isFreehand());
            writeTag(document, element, QStringLiteral("line_style"), info->lineStyle());
            writeTag(document, element, QStringLiteral("simpleline"), polyline->isSimpleLine());
        } else if (const auto *label = dynamic_cast<const gLabel *>(item); label && folded == QLatin1String("label")) {
            // Labels and points write one position vertex, without an index and with the item's
            // page.
            writeVertex(document, element, item->pos(), info->page(), -1);
            writeTag(document, element, QStringLiteral("font_size"), label->font().pointSize());
            writeTag(document, element, QStringLiteral("color"), colorToString(label->brush().color()));
        } else if (const auto *point = dynamic_cast<const gPoint *>(item); point && folded == QLatin1String("point")) {
            writeVertex(document, element, item->pos(), info->page(), -1);
            writeTag(document, element, QStringLiteral("shape"), point->pointShape());
            writeTag(document, element, QStringLiteral("line_width"), info->lineWidth());
        }
    }

    // Children come after the parent's own tags and vertices inside its element.
    for (int r = 0; r < node->childCount(); ++r) {
        QDomElement child = document.createElement(kGobject);
        element.appendChild(child);
        writeGobject(node->child(r), child, document);
    }
}

QString TreeModel::toXml() const
{
    // A "qom" doctype and root element; each top-level row becomes a gobject element under the
    // root, and the text is indented by four spaces.
    QDomDocument document(QDomImplementation().createDocumentType(QStringLiteral("qom"), QString(), QString()));
    QDomElement root = document.createElement(QStringLiteral("qom"));
    document.appendChild(root);
    for (int r = 0; r < m_root->childCount(); ++r) {
        QDomElement element = document.createElement(kGobject);
        root.appendChild(element);
        writeGobject(m_root->child(r), element, document);
    }
    return document.toString(4);
}

// ---- reading ---------------------------------------------------------------

GobjectTagList TreeModel::readTags(const QDomElement &element)
{
    GobjectTagList tags;
    // Keeps every tag element in document order, duplicates included; findTag later returns the
    // first of a name.
    for (QDomElement e = element.firstChildElement(kTag); !e.isNull(); e = e.nextSiblingElement(kTag)) {
        GobjectTag tag;
        tag.name = e.attribute(QStringLiteral("name"));
        if (e.hasAttribute(kValue)) {
            tag.value = e.attribute(kValue);
        } else {
            const QDomElement value = e.firstChildElement(kValue);
            if (!value.isNull())
                tag.value = value.text();
        }
        tags.append(tag);
    }
    return tags;
}

QList<GobjectVertex> TreeModel::readVertices(const QDomElement &element)
{
    QList<GobjectVertex> vertices;
    // Only direct vertex children count; the vertices of nested gobjects belong to those.
    for (QDomElement e = element.firstChildElement(kVertex); !e.isNull(); e = e.nextSiblingElement(kVertex)) {
        GobjectVertex v;
        v.x = coordinateAttribute(e, QStringLiteral("x"));
        v.y = coordinateAttribute(e, QStringLiteral("y"));
        v.z = coordinateAttribute(e, QStringLiteral("z"));
        v.t = coordinateAttribute(e, QStringLiteral("t"));
        v.c = intAttribute(e, QStringLiteral("c"));
        v.p = intAttribute(e, QStringLiteral("p"));
        // Absent attributes read as -1 through coordinateAttribute and intAttribute.
        v.index = intAttribute(e, QStringLiteral("index"));
        vertices.append(v);
    }
    // Sorted by index for vertexByIndex's binary search; the sort is stable, so vertices sharing
    // an index keep document order.
    std::stable_sort(vertices.begin(), vertices.end(),
                     [](const GobjectVertex &a, const GobjectVertex &b) { return a.index < b.index; });
    return vertices;
}

void TreeModel::vertexPosition(const GobjectVertex &vertex, float &x, float &y, int &page) const
{
    // A vertex whose x or y is absent or negative changes nothing, so callers keep the zeros they
    // set.
    if (vertex.x < 0 || vertex.y < 0)
        return;
    x = float(vertex.x);
    y = float(vertex.y);
    // With pages on both axes or neither, no page is read and the caller's page stays.
    if (m_pagesInZ == m_pagesInT)
        return;
    const double value = m_pagesInZ ? vertex.z : vertex.t;
    // A page beyond any int (or below "all pages") is no page.
    if (value > -2 && value < 2147483647.0)
        page = int(value);
}

// Builds one parentless node, its item when the type has one, and its child nodes recursively; the
// nesting is bounded by checkLimits, which fromXml runs first.
std::unique_ptr<TreeItem> TreeModel::readNode(const QDomElement &element, bool withLayer)
{
    const QString name = element.attribute(QStringLiteral("name"));
    QString type = element.attribute(QStringLiteral("type"));
    const GobjectTagList tags = readTags(element);
    const QString description = findTag(tags, QStringLiteral("description")).toString();
    const QList<GobjectVertex> vertices = readVertices(element);

    // Shared by every vertex read below, so a vertex without a page keeps the page read before it.
    int page = -1;
    auto readVertex = [&](int index, float &x, float &y) {
        x = 0;
        y = 0;
        vertexPosition(vertexByIndex(vertices, index), x, y, page);
    };
    auto readFirst = [&](float &x, float &y) {
        x = 0;
        y = 0;
        // Takes the lowest-indexed vertex after sorting; its callers check that the list is not
        // empty.
        vertexPosition(vertices.first(), x, y, page);
    };
    auto tagText = [&tags](const char *tag) { return findTag(tags, QLatin1String(tag)); };

    const bool polylineFamily = type == QLatin1String("polyline") || type == QLatin1String("polygon");
    // The file's polyline or polygon is unfolded: freehand true makes "freehand line" or "freehand
    // shape", otherwise a polyline with simpleline true becomes "line".
    if (polylineFamily) {
        if (parseBool(tagText("freehand").toString()))
            type = type == QLatin1String("polyline") ? QStringLiteral("freehand line") : QStringLiteral("freehand shape");
        else if (type == QLatin1String("polyline") && parseBool(tagText("simpleline").toString()))
            type = QStringLiteral("line");
    }

    static const QStringList readTypes = {QStringLiteral("ellipse"),   QStringLiteral("circle"),
                                          QStringLiteral("rectangle"), QStringLiteral("square"),
                                          QStringLiteral("polyline"),  QStringLiteral("polygon"),
                                          QStringLiteral("label"),     QStringLiteral("point")};
    const QString readType = element.attribute(QStringLiteral("type"));
    QGraphicsItem *item = nullptr;
    // Whether an item is made depends on the type written in the file, and its kind on the
    // unfolded type; any other type gets no item and so none of the item settings below.
    if (readTypes.contains(readType))
        item = withLayer && m_layer ? m_layer->createItem(type, false) : createGraphicsItem(type).release();

    auto node = std::make_unique<TreeItem>(dummyColumns(), nullptr);
    node->setItem(item);
    VXGraphicsItemInfo *info = itemInfo(item);

    auto lineTags = [&] {
        if (!info)
            return;
        if (const QVariant width = tagText("line_width"); !width.isNull())
            info->setLineWidth(parseInt(width.toString()));
        if (const QVariant style = tagText("line_style"); !style.isNull())
            info->setLineStyle(style.toString());
    };

    bool autoPageAdvance = false;
    int pagesToSkip = 0;
    if (auto *ellipse = dynamic_cast<QGraphicsEllipseItem *>(item); ellipse && info && readType != QLatin1String("label")) {
        float cx, cy, x1, y1, x2 = 0, y2 = 0;
        readVertex(0, cx, cy);
        readVertex(1, x1, y1);
        if (readType == QLatin1String("ellipse")) {
            readVertex(2, x2, y2);
            // The larger of the two points on each axis gives the half-extent, so vertices 1 and 2
            // read the same in either order.
            const float w = 2 * (std::max(x1, x2) - cx), h = 2 * (std::max(y1, y2) - cy);
            ellipse->setRect(-w / 2, -h / 2, w, h);
        } else {
            // A circle's radius is the distance from the centre to vertex 1.
            const float r = std::sqrt((cx - x1) * (cx - x1) + (cy - y1) * (cy - y1));
            ellipse->setRect(-r, -r, 2 * r, 2 * r);
        }
        info->setPage(page);
        item->setPos(cx, cy);
        lineTags();
    } else if (auto *box = dynamic_cast<QGraphicsRectItem *>(item); box && info) {
        float x0, y0, x1, y1;
        readVertex(0, x0, y0);
        readVertex(1, x1, y1);
        // Example: corners (10, 20) and (50, 80) give w = 40 and h = 60, a position of (30, 50)
        // and a rectangle from (-20, -30); writeGobject turns these back into the same corners.
        const double w = double(x1) - x0, h = double(y1) - y0;
        box->setRect(-w / 2, -h / 2, w, h);
        info->setPage(page);
        item->setPos(x0 + w / 2, y0 + h / 2);
        lineTags();
    } else if (auto *polyline = dynamic_cast<gPolyline *>(item)) {
        polyline->clearVertices();
        // Vertex i is the one whose index attribute is i, as writeGobject numbers them.
        for (int i = 0; i < vertices.size(); ++i) {
            float x, y;
            readVertex(i, x, y);
            polyline->addVertex(x, y, page);
        }
        if (const QVariant v = tagText("auto_page_advance"); !v.isNull()) {
            autoPageAdvance = parseBool(v.toString());
            polyline->setAutoPageAdvance(autoPageAdvance);
        }
        if (const QVariant v = tagText("pages_to_skip"); !v.isNull())
            pagesToSkip = parseInt(v.toString());
        if (const QVariant v = tagText("show_prev_points"); !v.isNull()) {
            polyline->setShowPrevPoints(parseBool(v.toString()));
            node->setShowPrevPoints(parseBool(v.toString()));
        }
        if (const QVariant v = tagText("vertex_shape"); !v.isNull()) {
            // An unknown name leaves both the polyline and the node unchanged.
            const int shape = vertexShapeNames().indexOf(v.toString());
            if (shape >= 0) {
                polyline->setVertexShape(shape);
                node->setVertexShape(v.toString());
            }
        }
        lineTags();
    } else if (auto *label = dynamic_cast<gLabel *>(item)) {
        // A label shows its description tag as its text.
        label->setText(description);
        if (!vertices.isEmpty()) {
            float x, y;
            readFirst(x, y);
            label->setPage(page);
            label->setPos(x, y);
        }
        if (const QVariant v = tagText("font_size"); !v.isNull())
            label->setFontSize(parseInt(v.toString()));
        if (const QVariant v = tagText("color"); !v.isNull())
            label->setColor(colorFromString(v.toString()));
    } else if (auto *point = dynamic_cast<gPoint *>(item)) {
        float x = 0, y = 0;
        if (!vertices.isEmpty())
            readFirst(x, y);
        point->setPos(x, y);
        point->setPage(page);
        if (const QVariant v = tagText("shape"); !v.isNull())
            point->setPointShape(parseInt(v.toString()));
        lineTags();
    }

    // Pen colour for every shape item except labels, whose colour tag was applied through setColor
    // above.
    if (auto *shape = dynamic_cast<QAbstractGraphicsShapeItem *>(item); shape && type != QLatin1String("label")) {
        if (const QVariant v = tagText("color"); !v.isNull()) {
            QPen pen = shape->pen();
            pen.setColor(colorFromString(v.toString()));
            shape->setPen(pen);
        }
    }

    node->setName(name);
    node->setGobjectType(type);
    node->setDescription(description);
    node->setAutoPageAdvance(autoPageAdvance);
    node->setPagesToSkip(pagesToSkip);
    node->setCurrentPage(0);
    node->linkItem();
    node->setVisible(true);
    const QString pageCreated = tagText("page_created").toString();
    if (pageCreated == QLatin1String("all"))
        node->setPageCreated(true, false);
    else if (pageCreated == QLatin1String("current"))
        node->setPageCreated(false, true);

    // Setting tags are dropped because writeGobject writes them afresh from the item and node;
    // every other named tag with a value is kept as text.
    for (const GobjectTag &tag : tags)
        if (!tag.name.isEmpty() && !tag.value.isNull() && !settingTags().contains(tag.name))
            node->setTag(tag.name, tag.value.toString());

    const QDomElement firstChild = element.firstChildElement(kGobject);
    // Child gobjects are read with the same layer choice, depth first.
    for (QDomElement e = firstChild; !e.isNull(); e = e.nextSiblingElement(kGobject))
        node->appendChild(readNode(e, withLayer));
    return node;
}

// Reads the element and its gobject siblings into nodes first, then inserts them all through a
// single insertNodes call.
void TreeModel::readGobject(const QDomElement &element, const QModelIndex &parent, bool withLayer)
{
    std::vector<std::unique_ptr<TreeItem>> nodes;
    for (QDomElement e = element; !e.isNull(); e = e.nextSiblingElement(kGobject))
        if (e.tagName() == kGobject)
            nodes.push_back(readNode(e, withLayer));
    insertNodes(parent, std::move(nodes));
}

bool TreeModel::fromXml(const QString &text, const QString &kind)
{
    m_error.clear();
    // Limits are checked on the raw text first, so a document that is too large or too deeply
    // nested is refused before any DOM is built for it.
    const QString beyond = gobjectxml::checkLimits(text);
    if (!beyond.isEmpty()) {
        m_error = beyond;
        return false;
    }
    QDomDocument document;
    QString message;
    int line = 0, column = 0;
    // Namespace processing is off; a parse failure reports the line and column where the parser
    // stopped.
    if (!document.setContent(text, false, &message, &line, &column)) {
        m_error = QStringLiteral("gobject XML, line %1, column %2: %3").arg(line).arg(column).arg(message);
        return false;
    }
    const QDomElement first = document.documentElement().firstChildElement(kGobject);
    // Gobject documents are read with withLayer set and announce an invalid index, even when the
    // document holds no gobjects.
    if (kind == QLatin1String("gobject")) {
        if (!first.isNull())
            readGobject(first, QModelIndex(), true);
        emit itemAdded(QModelIndex());
    } else if (kind == QLatin1String("statistics")) {
        if (!first.isNull()) {
            // One row per image, named after its place: "img00", "img01", ...
            auto image = std::make_unique<TreeItem>(dummyColumns(), nullptr);
            // Named from the top-level row count before the insert: with two image rows present,
            // the next one is "img02"; the name doubles as its type.
            const QString imageName = QString::asprintf("img%.2d", rowCount());
            image->setName(imageName);
            image->setGobjectType(imageName);
            for (QDomElement e = first; !e.isNull(); e = e.nextSiblingElement(kGobject))
                image->appendChild(readNode(e, false));
            std::vector<std::unique_ptr<TreeItem>> nodes;
            nodes.push_back(std::move(image));
            insertNodes(QModelIndex(), std::move(nodes));
        }
    } else if (kind == QLatin1String("complex_gobjects") || kind == QLatin1String("edit_schema")) {
        const bool templates = kind == QLatin1String("complex_gobjects");
        // Template documents keep their rows one level deeper, under the element named after the
        // kind.
        const QDomElement first = document.documentElement()
                                      .firstChildElement(kind)
                                      .firstChildElement(templates ? QStringLiteral("gobject_tmpl")
                                                                   : QStringLiteral("environment"));
        if (!first.isNull()) {
            if (templates)
                readTemplate(first, 0, QModelIndex());
            else
                readEnvironment(first, 0, QModelIndex());
        }
    }
    // Any other kind reads nothing and still succeeds.
    return true;
}
