// Gobject templates and edit schemas: reading the templates file into the
// template and edit-schema models, and making new gobjects from templates.
#include "treemodel.h"

#include <QDomElement>

#include <array>

namespace {

// The tag name serves twice: it finds a template's first nested template, and it steps from one
// template to the next sibling. An element of any other name ends that walk.
const QString kTemplate = QStringLiteral("gobject_tmpl");
const QString kEnvironment = QStringLiteral("environment");

// Only the exact words count; anything else leaves the default.
void readFlag(const QDomElement &e, const char *name, bool &flag)
{
    // An absent attribute reads as an empty text, which matches neither word, so the flag keeps
    // its value.
    const QString value = e.attribute(QLatin1String(name));
    if (value == QLatin1String("true"))
        flag = true;
    else if (value == QLatin1String("false"))
        flag = false;
}

void readNumber(const QDomElement &e, const char *name, int &number)
{
    bool ok = false;
    // A text that is no base-10 whole number, such as "12px" or one that is empty, leaves the
    // number as it was.
    const int value = e.attribute(QLatin1String(name)).toInt(&ok, 10);
    if (ok)
        number = value;
}

// Name, type and description, which templates and environments share.
void readHeader(TreeItem *node, const QDomElement &element)
{
    // Templates and environments are added hidden; only gobjects made from them are shown.
    Gobject &g = node->editGobject();
    g.name = element.attribute(QStringLiteral("name"));
    g.setType(element.attribute(QStringLiteral("type")));
    node->setDescription(element.firstChildElement(QStringLiteral("description")).text());
    node->setVisible(false);
}

} // namespace

void TreeModel::readTemplate(const QDomElement &element, int row, const QModelIndex &parent)
{
    Q_UNUSED(row)
    for (QDomElement e = element; !e.isNull(); e = e.nextSiblingElement(kTemplate)) {
        TreeItem *node = addRow(parent);
        readHeader(node, e);

        // A template without config_visual gives no attributes, so every visual field keeps its
        // default.
        const QDomElement visual = e.firstChildElement(QStringLiteral("config_visual"));
        Gobject &g = node->editGobject();
        if (visual.hasAttribute(QStringLiteral("color")))
            g.colour = gobjectxml::colorFromString(visual.attribute(QStringLiteral("color")));
        readNumber(visual, "line_width", g.lineWidth);
        readNumber(visual, "font_size", g.fontSize);
        // Another text than the four shapes changes nothing.
        if (const int shape = gobjectkind::vertexShapeCode(visual.attribute(QStringLiteral("vertex_shape"))); shape >= 0)
            g.vertexShape = shape;

        const QDomElement functional = e.firstChildElement(QStringLiteral("config_functional"));
        readFlag(functional, "auto_page_advance", g.autoPageAdvance);
        readFlag(functional, "show_prev_points", g.showPrevPoints);
        readNumber(functional, "pages_to_skip", g.pagesToSkip);
        const QString pageCreated = functional.attribute(QStringLiteral("page_created"));
        // Any other text, or none, leaves both page flags as they were.
        if (pageCreated == QLatin1String("all"))
            g.pageCreatedAll = true, g.pageCreatedCurrent = false;
        else if (pageCreated == QLatin1String("current"))
            g.pageCreatedAll = false, g.pageCreatedCurrent = true;

        // The first nested template and its siblings go under this node, to any depth.
        const QDomElement child = e.firstChildElement(kTemplate);
        if (!child.isNull())
            readTemplate(child, 0, indexOfNode(node));
    }
}

void TreeModel::readEnvironment(const QDomElement &element, int row, const QModelIndex &parent)
{
    Q_UNUSED(row)
    for (QDomElement e = element; !e.isNull(); e = e.nextSiblingElement(kEnvironment)) {
        TreeItem *node = addRow(parent);
        readHeader(node, e);
        const QString axis = e.firstChildElement(QStringLiteral("config_functional"))
                                 .attribute(QStringLiteral("default_page_axis"));
        // Any text other than "z" or "t" passes false for both axes.
        node->setPageAxis(axis == QLatin1String("z"), axis == QLatin1String("t"));
        const QModelIndex environment = indexOfNode(node);
        // Templates inside an environment keep only their name, type and description; their visual
        // and functional settings are not read.
        for (QDomElement t = e.firstChildElement(kTemplate); !t.isNull(); t = t.nextSiblingElement(kTemplate))
            readHeader(addRow(environment), t);
    }
}

QColor TreeModel::defaultColor(int n)
{
    // Starting from n = 1, the colours cycle through this palette.
    static const std::array<QColor, 9> palette = {
        QColor(255, 0, 0),   QColor(255, 165, 0), QColor(255, 255, 0), QColor(173, 255, 47), QColor(0, 80, 0),
        QColor(0, 191, 255), QColor(0, 0, 255),   QColor(22, 23, 142), QColor(0, 0, 0)};
    const int count = int(palette.size());
    // The double modulo keeps negative n in range: n = 10 gives index 0, and n = 0 gives (-1 % 9 +
    // 9) % 9 = 8, the last colour.
    return palette[size_t(((n - 1) % count + count) % count)];
}

// The template's settings are copied into a new gobject, and its children are made the same way,
// depth first. The announce flag is handed down so that only the first graphical gobject in that
// order is announced. The return value tells the caller whether an announcement is still owed.
bool TreeModel::addFromTemplate(const TreeItem *source, bool announce, int row, const QModelIndex &parent)
{
    Q_UNUSED(row)
    Gobject g;
    g.setType(source->gobject().type());
    g.name = source->gobject().name;
    g.setDescription(source->gobject().description());
    g.colour = source->gobject().colour;
    g.lineWidth = source->gobject().lineWidth;
    g.fontSize = source->gobject().fontSize;
    g.autoPageAdvance = source->gobject().autoPageAdvance;
    g.pagesToSkip = source->gobject().pagesToSkip;
    g.showPrevPoints = source->gobject().showPrevPoints;
    g.vertexShape = source->gobject().vertexShape;
    g.pageCreatedAll = source->gobject().pageCreatedAll;
    g.pageCreatedCurrent = source->gobject().pageCreatedCurrent;
    if (g.isGraphical()) {
        // Counted with the new gobject when it is a top-level one.
        if (!g.colour.isValid())
            g.colour = defaultColor(rowCount() + (parent.isValid() ? 0 : 1));
        if (g.kind() == GobjectKind::Label && g.description().isEmpty())
            g.setDescription(QStringLiteral("empty description"));
    }
    // A gobject drawn on a page keeps that page unless its template asks
    // for all pages.
    if (g.pageCreatedAll && !g.pageCreatedCurrent)
        g.page = -1;
    else
        g.page = m_currentPage;

    TreeItem *node = addRow(parent, std::move(g));
    node->setVisible(true);
    // itemAdded is emitted once for each node made. The index is valid only for the node that is
    // announced.
    QModelIndex announced;
    if (node->gobject().isGraphical() && announce) {
        announced = indexOfNode(node);
        m_announced = node;
        announce = false;
    }
    const QModelIndex nodeIndex = indexOfNode(node);
    for (int i = 0; i < source->childCount(); ++i)
        announce = addFromTemplate(source->child(i), announce, i, nodeIndex);

    emit itemAdded(announced);
    return announce;
}

TreeItem *TreeModel::addFromTemplate(const TreeItem *source)
{
    // Cleared first, so a tree without any graphical gobject returns null.
    m_announced = nullptr;
    addFromTemplate(source, true, rowCount(), QModelIndex());
    return m_announced;
}
