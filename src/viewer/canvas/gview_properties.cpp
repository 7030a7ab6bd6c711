// Editing the properties of selected gobjects: the layer fills a property
// dialog from the first of them and, after OK, writes the values back into
// every tree node and its graphics item.
#include "gview.h"

#include "gconfigdialog.h"
#include "gpolyline.h"
#include "treemodel.h"
#include "wvimagemanager.h"

#include <algorithm>

namespace {

// These placeholders fill a field when several nodes are edited at once. After OK, a name or
// description still holding its placeholder is left as each node has it, and the type is written
// only when it differs from its placeholder.
const QString kMultipleId = QStringLiteral("<multiple ID>");
const QString kMultipleDescription = QStringLiteral("<multiple description>");
const QString kMultipleType = QStringLiteral("<multiple type>");

bool isPolylineOrPolygon(const TreeItem *node)
{
    return node->gobject().kind() == GobjectKind::Polyline || node->gobject().kind() == GobjectKind::Polygon;
}

// The values the dialog edits, filled from the first selected node.
struct Properties {
    QString name;
    QString description;
    QString type;
    QColor colour;
    int page = -1;
    // For a label this carries the font size instead, and the one value goes back either as a font
    // size or as a line width.
    int lineWidth = 1;
    QString lineStyle;
    bool addRemovePoint = false;
    bool showPrevPoints = false;
    int pagesToSkip = 0;
    int vertexShape = 0;
    int pointShape = 0;
};

} // namespace

void gView::onPropertySelAction()
{
    const QList<TreeItem *> selected = m_gobjects->selectedItems();
    if (!selected.isEmpty())
        showProperties(selected);
}

// Only column-0 indexes are kept, so a row selected across several columns yields its node once.
// Invalid indexes are dropped, and an empty result opens no dialog.
void gView::OnConfigChangeRequested(const QModelIndexList &indexes)
{
    QList<TreeItem *> nodes;
    for (const QModelIndex &index : indexes)
        if (index.isValid() && index.column() == 0)
            nodes << m_gobjects->itemFromIndex(index);
    showProperties(nodes);
}

// The dialog kind and its starting values come from the first node only. An option pointer left
// null tells the dialog not to edit that option, and the write-back tests the same pointers to
// know which options were shown.
void gView::showProperties(const QList<TreeItem *> &items)
{
    if (items.isEmpty())
        return;
    TreeItem *first = items.first();
    const bool single = items.size() == 1;
    // Groups are nodes with children. The group kind, and with it the type field, is used only
    // when every node is one and the first is no label, polyline, polygon or point.
    const bool allGroups =
        std::all_of(items.begin(), items.end(), [](const TreeItem *n) { return n->childCount() > 0; });
    const GobjectKind firstKind = first->gobject().kind();
    const bool firstIsLabel = firstKind == GobjectKind::Label;
    const bool firstIsPolyline = isPolylineOrPolygon(first);
    // This is null when the node has no gPolyline item, and the add/remove option then starts off.
    auto *firstPolyline = dynamic_cast<gPolyline *>(itemOf(first));

    gConfigDialog dialog(nullptr);
    dialog.setPageCount(m_manager ? m_manager->pageCount() : 0);
    Properties v;
    v.colour = first->color();
    v.page = first->page();
    v.name = single ? first->gobject().name : kMultipleId;
    v.description = single ? first->gobject().description() : kMultipleDescription;
    v.type = single ? first->gobject().type() : kMultipleType;
    v.lineWidth = first->lineWidth();
    v.lineStyle = first->lineStyle();
    QString *lineStyle = &v.lineStyle;
    bool *addRemovePoint = nullptr, *showPrevPoints = nullptr;
    int *pagesToSkip = nullptr, *vertexShape = nullptr, *pointShape = nullptr;
    QString *type = nullptr;

    if (firstIsLabel) {
        dialog.setKind(gConfigDialog::KindLabel);
        // A label's width field shows its font size, and it has no line style to edit.
        v.lineWidth = first->gobject().fontSize;
        v.lineStyle.clear();
        lineStyle = nullptr;
    } else if (firstIsPolyline) {
        dialog.setKind(gConfigDialog::KindPolyline);
        v.addRemovePoint = firstPolyline && firstPolyline->isDrawing();
        v.showPrevPoints = first->gobject().showPrevPoints;
        v.vertexShape = first->gobject().vertexShape;
        v.pagesToSkip = first->gobject().pagesToSkip;
        addRemovePoint = &v.addRemovePoint;
        showPrevPoints = &v.showPrevPoints;
        vertexShape = &v.vertexShape;
        pagesToSkip = &v.pagesToSkip;
    } else if (firstKind == GobjectKind::Point) {
        dialog.setKind(gConfigDialog::KindPoint);
        v.pointShape = first->gobject().pointShape;
        pointShape = &v.pointShape;
    } else if (allGroups) {
        dialog.setKind(gConfigDialog::KindGroup);
        type = &v.type;
    } else {
        dialog.setKind(gConfigDialog::KindDefault);
    }

    // Cancel leaves every node as it was. The node itself is passed only for a single selection.
    if (!dialog.edit(&v.name, &v.description, &v.colour, &v.lineWidth, &v.page, lineStyle, addRemovePoint,
                     showPrevPoints, pagesToSkip, vertexShape, pointShape, type, single ? first : nullptr))
        return;

    // Settings only the first node keeps; values given again are no edit.
    const auto set = [](TreeItem *node, auto member, auto value) {
        if (node->gobject().*member != value)
            node->editGobject().*member = value;
    };
    // A non-null pointer means the polyline options were shown. A vertex shape outside 0..3 is
    // stored as 3, so 7 or -1 gives 3; a point shape outside 0..2 is dropped and the old one kept.
    if (addRemovePoint) {
        set(first, &Gobject::showPrevPoints, v.showPrevPoints);
        set(first, &Gobject::pagesToSkip, v.pagesToSkip);
        set(first, &Gobject::vertexShape, v.vertexShape >= 0 && v.vertexShape <= 3 ? v.vertexShape : 3);
    }
    if (pointShape && v.pointShape >= 0 && v.pointShape <= 2)
        set(first, &Gobject::pointShape, v.pointShape);

    // A font size is no line width for the others.
    const int lineWidth = firstIsLabel ? 1 : v.lineWidth;
    for (TreeItem *node : items) {
        node->setColor(v.colour);
        node->setPage(v.page);
        node->setLineStyle(v.lineStyle);
        if (v.name != kMultipleId)
            set(node, &Gobject::name, v.name);
        if (v.description != kMultipleDescription)
            node->setDescription(v.description);
        // Columns 0 to 2 of the node's row are reported changed, so views of the tree refresh it.
        const QModelIndex index = m_gobjects->indexOfNode(node);
        emit m_gobjects->dataChanged(index, index.siblingAtColumn(2));

        // A label takes the width field as its font size and keeps its line width.
        if (node->gobject().kind() == GobjectKind::Label) {
            set(node, &Gobject::fontSize, v.lineWidth);
            node->changed();
            continue;
        }
        node->setLineWidth(lineWidth);
        if (!isPolylineOrPolygon(node)) {
            if (allGroups && v.type != kMultipleType && node->gobject().type() != v.type)
                node->editGobject().setType(v.type);
            node->changed();
            continue;
        }
        // A polyline without a gPolyline item keeps its drawing state.
        auto *polyline = dynamic_cast<gPolyline *>(itemOf(node));
        node->changed();
        // Without the polyline options shown, the polylines keep theirs.
        if (!addRemovePoint || !polyline)
            continue;
        // Turning the option on hands the node to drawNode. Turning it off ends the drawing, by
        // reselecting the tool for the current node or by setDrawing(false) for any other.
        if (v.addRemovePoint) {
            // Vertices go to this polyline now, not to a new gobject.
            if (isTemplateMode())
                selectTool(AnnotationTool::Edit);
            drawNode(node);
        } else if (node == currentNode()) {
            // Else the next press would add to the shape again.
            selectTool(m_selectedTool);
        } else {
            polyline->setDrawing(false);
        }
        // With several polylines put into drawing, m_pagesToSkip ends with the last one's value;
        // polygons leave it unchanged.
        if (node->gobject().kind() == GobjectKind::Polyline && v.addRemovePoint)
            m_pagesToSkip = node->gobject().pagesToSkip;
    }
    // Colour, width and style change how items look anywhere, so the next paint redraws the whole
    // cached picture rather than stale areas.
    invalidatePaintCache();
    emit measurementChanged();
    emit changed(QRegion());
}
