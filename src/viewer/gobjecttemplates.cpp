// Gobject templates and edit schemas: reading the templates file into the
// template and edit-schema models, and making new gobjects from templates.
#include "primitives/gobjectlayer.h"
#include "primitives/glabel.h"
#include "primitives/gpolyline.h"
#include "treemodel.h"

#include <QDomElement>

#include <array>

namespace {

// Only siblings with these tag names are read as further templates or environments; the first
// element handed in is read whatever its name.
const QString kTemplate = QStringLiteral("gobject_tmpl");
const QString kEnvironment = QStringLiteral("environment");

// Only the exact words count; anything else leaves the default.
void readFlag(const QDomElement &e, const char *name, bool &flag)
{
    // An absent attribute, or a null element such as a missing config_functional, reads as empty
    // text, so the flag keeps the value it came in with; "True" or "1" keep it too.
    const QString value = e.attribute(QLatin1String(name));
    if (value == QLatin1String("true"))
        flag = true;
    else if (value == QLatin1String("false"))
        flag = false;
}

// Sets number only when the whole attribute parses as a base-10 int: "12" gives 12, while "12px",
// "" or an absent attribute leave the caller's value, which readTemplate loads from the node
// beforehand.
void readNumber(const QDomElement &e, const char *name, int &number)
{
    bool ok = false;
    const int value = e.attribute(QLatin1String(name)).toInt(&ok, 10);
    if (ok)
        number = value;
}

// Name, type and description, which templates and environments share.
void readHeader(TreeItem *node, const QDomElement &element)
{
    node->setName(element.attribute(QStringLiteral("name")));
    node->setGobjectType(element.attribute(QStringLiteral("type")));
    node->setDescription(element.firstChildElement(QStringLiteral("description")).text());
    // Template and environment rows are read unchecked; addFromTemplate makes the gobjects it
    // builds visible.
    node->setVisible(false);
}

} // namespace

// Depth first: each element's nested templates become its child rows before the next sibling's row
// is added.
void TreeModel::readTemplate(const QDomElement &element, int row, const QModelIndex &parent)
{
    Q_UNUSED(row)
    for (QDomElement e = element; !e.isNull(); e = e.nextSiblingElement(kTemplate)) {
        TreeItem *node = addRow(parent, nullptr);
        readHeader(node, e);

        // A template without config_visual gives a null element here; the lookups below then find
        // no attributes and keep the node's defaults.
        const QDomElement visual = e.firstChildElement(QStringLiteral("config_visual"));
        if (visual.hasAttribute(QStringLiteral("color")))
            node->setTemplateColor(colorFromString(visual.attribute(QStringLiteral("color"))));
        // Each setting is loaded from the node, overwritten only by a readable attribute and set
        // back, so the node's defaults survive whatever the file leaves out.
        int lineWidth = node->templateLineWidth(), fontSize = node->fontSize();
        readNumber(visual, "line_width", lineWidth);
        readNumber(visual, "font_size", fontSize);
        node->setTemplateLineWidth(lineWidth);
        node->setFontSize(fontSize);
        if (visual.hasAttribute(QStringLiteral("vertex_shape")))
            node->setVertexShape(visual.attribute(QStringLiteral("vertex_shape")));

        const QDomElement functional = e.firstChildElement(QStringLiteral("config_functional"));
        bool autoPageAdvance = node->autoPageAdvance(), showPrevPoints = node->showPrevPoints();
        int pagesToSkip = node->pagesToSkip();
        readFlag(functional, "auto_page_advance", autoPageAdvance);
        readFlag(functional, "show_prev_points", showPrevPoints);
        readNumber(functional, "pages_to_skip", pagesToSkip);
        node->setAutoPageAdvance(autoPageAdvance);
        node->setShowPrevPoints(showPrevPoints);
        node->setPagesToSkip(pagesToSkip);
        // Only "all" or "current" change the node; any other or missing value keeps its default
        // page-created pair.
        const QString pageCreated = functional.attribute(QStringLiteral("page_created"));
        if (pageCreated == QLatin1String("all"))
            node->setPageCreated(true, false);
        else if (pageCreated == QLatin1String("current"))
            node->setPageCreated(false, true);

        // Nested templates go through this same loop as the node's children, starting at its first
        // gobject_tmpl child.
        const QDomElement child = e.firstChildElement(kTemplate);
        if (!child.isNull())
            readTemplate(child, 0, indexOfNode(node));
    }
}

// Each environment becomes a row whose children hold only the header of its gobject_tmpl children;
// their config elements and any deeper nesting are not read here.
void TreeModel::readEnvironment(const QDomElement &element, int row, const QModelIndex &parent)
{
    Q_UNUSED(row)
    for (QDomElement e = element; !e.isNull(); e = e.nextSiblingElement(kEnvironment)) {
        TreeItem *node = addRow(parent, nullptr);
        readHeader(node, e);
        const QString axis = e.firstChildElement(QStringLiteral("config_functional"))
                                 .attribute(QStringLiteral("default_page_axis"));
        // Example: "z" gives (true, false), "t" gives (false, true), and anything else, an absent
        // attribute included, gives (false, false).
        node->setPageAxis(axis == QLatin1String("z"), axis == QLatin1String("t"));
        const QModelIndex environment = indexOfNode(node);
        for (QDomElement t = e.firstChildElement(kTemplate); !t.isNull(); t = t.nextSiblingElement(kTemplate))
            readHeader(addRow(environment, nullptr), t);
    }
}

// Cycles through the nine entries: n = 1 takes the first, n = 9 the last and n = 10 the first
// again; the double modulo keeps n below 1 in range, so n = 0 gives (-1 % 9 + 9) % 9 = 8, the last
// entry.
QColor TreeModel::defaultColor(int n)
{
    static const std::array<QColor, 9> palette = {
        QColor(255, 0, 0),   QColor(255, 165, 0), QColor(255, 255, 0), QColor(173, 255, 47), QColor(0, 80, 0),
        QColor(0, 191, 255), QColor(0, 0, 255),   QColor(22, 23, 142), QColor(0, 0, 0)};
    const int count = int(palette.size());
    return palette[size_t(((n - 1) % count + count) % count)];
}

// Copies every template setting onto a new node, gives graphical types an item and its view
// settings, places the node on a page, then recurses into the template's children below it.
bool TreeModel::addFromTemplate(const TreeItem *source, bool announce, int row, const QModelIndex &parent)
{
    Q_UNUSED(row)
    TreeItem *node = addRow(parent, nullptr);
    node->setName(source->name());
    node->setGobjectType(source->gobjectType());
    node->setDescription(source->description());
    node->setTemplateColor(source->templateColor());
    node->setTemplateLineWidth(source->templateLineWidth());
    node->setFontSize(source->fontSize());
    node->setAutoPageAdvance(source->autoPageAdvance());
    node->setPagesToSkip(source->pagesToSkip());
    node->setShowPrevPoints(source->showPrevPoints());
    node->setVertexShape(source->vertexShape());
    node->setPageCreated(source->pageCreatedAll(), source->pageCreatedCurrent());
    node->setVisible(true);

    QModelIndex announced;
    const QString &type = source->gobjectType();
    if (TreeItem::isGraphicalType(type)) {
        // With a gobject layer, the layer makes the item and is told whether it is the announced
        // one; without one, the item comes from createGraphicsItem.
        QGraphicsItem *item = m_layer ? m_layer->createItem(type, announce) : createGraphicsItem(type).release();
        node->setItem(item);
        node->linkItem();
        // rowCount() counts the top-level rows, the new node included when it was added at the
        // top: the fourth top-level row without template colour gets defaultColor(4).
        node->setColor(node->templateColor().isValid() ? node->templateColor() : defaultColor(rowCount()));
        if (auto *label = dynamic_cast<gLabel *>(item)) {
            // A label with no description gets placeholder text, which also becomes the node's
            // description.
            if (node->description().isEmpty())
                node->setDescription(QStringLiteral("empty description"));
            label->setText(node->description());
            label->setFontSize(node->fontSize());
        }
        if (auto *polyline = dynamic_cast<gPolyline *>(item)) {
            polyline->setAutoPageAdvance(node->autoPageAdvance());
            polyline->setShowPrevPoints(node->showPrevPoints());
            static const QStringList shapes = {QStringLiteral("rectangle"), QStringLiteral("circle"),
                                               QStringLiteral("triangle"), QStringLiteral("none")};
            // The position in this list is the shape number; a name outside it leaves the
            // polyline's own shape.
            if (const int shape = int(shapes.indexOf(node->vertexShape())); shape >= 0)
                polyline->setVertexShape(shape);
            if (type == QLatin1String("freehand line") || type == QLatin1String("freehand shape"))
                polyline->setFreehand(true);
        }
        node->setLineWidth(node->templateLineWidth());
        // Only the first graphical node reached while the flag is set is announced; clearing it
        // stops later nodes in this call and, through the return value, in the rest of the
        // recursion.
        if (announce) {
            announced = indexOfNode(node);
            announce = false;
        }
    }
    node->setCurrentPage(m_currentPage);
    // Page -1 puts the gobject on all pages; with both flags or neither set, setPage is not called
    // and only the current page set above applies.
    if (source->pageCreatedAll() && !source->pageCreatedCurrent())
        node->setPage(-1);
    else if (source->pageCreatedCurrent() && !source->pageCreatedAll())
        node->setPage(m_currentPage);

    const QModelIndex nodeIndex = indexOfNode(node);
    // Children are added in template order and pass the flag along, so a template whose own node
    // is not graphical announces its first graphical descendant.
    for (int i = 0; i < source->childCount(); ++i)
        announce = addFromTemplate(source->child(i), announce, i, nodeIndex);

    // Every call, nested ones included, emits both signals; a call that announced nothing passes
    // an invalid index.
    emit layoutChanged();
    emit itemAdded(announced);
    return announce;
}
