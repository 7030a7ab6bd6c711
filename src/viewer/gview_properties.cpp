// Editing the properties of selected gobjects: the layer fills a property
// dialog from the first of them and, after OK, writes the values back into
// every tree node and its graphics item.
#include "gview.h"

#include "gconfigdialog.h"
#include "primitives/glabel.h"
#include "primitives/gpoint.h"
#include "primitives/gpolyline.h"
#include "treemodel.h"
#include "wvimagemanager.h"

#include <algorithm>

namespace {

// With more than one node the dialog shows these texts instead of one node's name, description and
// type; a field still holding its text after OK is not written to any node.
const QString kMultipleId = QStringLiteral("<multiple ID>");
const QString kMultipleDescription = QStringLiteral("<multiple description>");
const QString kMultipleType = QStringLiteral("<multiple type>");

bool isPolylineOrPolygon(const TreeItem *node)
{
    return node->gobjectType() == QLatin1String("polyline") || node->gobjectType() == QLatin1String("polygon");
}

// Turns the dialog's vertex shape index into the name the tree node stores: 0 gives rectangle, 2
// gives triangle, and anything outside 0 to 2, such as -1 or 3, gives none.
QString vertexShapeName(int code)
{
    static const QStringList names = {QStringLiteral("rectangle"), QStringLiteral("circle"), QStringLiteral("triangle")};
    return code >= 0 && code < names.size() ? names[code] : QStringLiteral("none");
}

// The values the dialog edits, filled from the first selected node.
struct Properties {
    QString name;
    QString description;
    QString type;
    QColor colour;
    int page = -1;
    // For a label this carries the font point size, not a line width.
    int lineWidth = 1;
    QString lineStyle;
    bool addRemovePoint = false;
    bool showPrevPoints = false;
    int pagesToSkip = 0;
    // Index into the names of vertexShapeName.
    int vertexShape = 0;
    int pointShape = 0;
};

} // namespace

void gView::onPropertySelAction()
{
    // With nothing selected no dialog opens.
    const QList<TreeItem *> selected = m_gobjects->selectedItems();
    if (!selected.isEmpty())
        showProperties(selected);
}

void gView::OnConfigChangeRequested(const QModelIndexList &indexes)
{
    QList<TreeItem *> nodes;
    // Only column-0 indexes count, so a row selected across several columns adds its node once; if
    // none pass, showProperties returns at once.
    for (const QModelIndex &index : indexes)
        if (index.isValid() && index.column() == 0)
            nodes << m_gobjects->itemFromIndex(index);
    showProperties(nodes);
}

void gView::showProperties(const QList<TreeItem *> &items)
{
    if (items.isEmpty())
        return;
    TreeItem *first = items.first();
    const bool single = items.size() == 1;
    // True only when every node has children; only then does the dialog get the group kind and the
    // type field.
    const bool allGroups =
        std::all_of(items.begin(), items.end(), [](const TreeItem *n) { return n->childCount() > 0; });
    const QString firstType = first->gobjectType();
    const bool firstIsLabel = firstType == QLatin1String("label");
    const bool firstIsPolyline = isPolylineOrPolygon(first);
    // Each cast gives null when the first node's item is of another class, so a polyline-typed
    // node without a gPolyline item falls through to the point, group or default kind.
    auto *firstLabel = dynamic_cast<gLabel *>(first->item());
    auto *firstPolyline = dynamic_cast<gPolyline *>(first->item());
    auto *firstPoint = dynamic_cast<gPoint *>(first->item());

    gConfigDialog dialog(nullptr);
    dialog.setPageCount(m_manager ? m_manager->pageCount() : 0);
    Properties v;
    v.colour = first->color();
    v.page = first->page();
    v.name = single ? first->name() : kMultipleId;
    v.description = single ? first->description() : kMultipleDescription;
    v.type = single ? firstType : kMultipleType;
    v.lineWidth = first->lineWidth();
    v.lineStyle = first->lineStyle();
    // A field whose pointer stays null is passed as null, so the dialog has nowhere to write it
    // and the code below leaves it alone.
    QString *lineStyle = &v.lineStyle;
    bool *addRemovePoint = nullptr, *showPrevPoints = nullptr;
    int *pagesToSkip = nullptr, *vertexShape = nullptr, *pointShape = nullptr;
    QString *type = nullptr;

    if (firstIsLabel) {
        dialog.setKind(gConfigDialog::KindLabel);
        // Taken from the gLabel item's font when there is one, else from the size the node stores.
        v.lineWidth = firstLabel ? firstLabel->font().pointSize() : first->fontSize();
        v.lineStyle.clear();
        lineStyle = nullptr;
    } else if (firstIsPolyline && firstPolyline) {
        dialog.setKind(gConfigDialog::KindPolyline);
        v.addRemovePoint = firstPolyline->isDrawing();
        v.showPrevPoints = firstPolyline->showPrevPoints();
        v.vertexShape = firstPolyline->vertexShape();
        v.pagesToSkip = first->pagesToSkip();
        addRemovePoint = &v.addRemovePoint;
        showPrevPoints = &v.showPrevPoints;
        vertexShape = &v.vertexShape;
        pagesToSkip = &v.pagesToSkip;
    } else if (firstPoint) {
        dialog.setKind(gConfigDialog::KindPoint);
        v.pointShape = firstPoint->pointShape();
        pointShape = &v.pointShape;
    } else if (allGroups) {
        dialog.setKind(gConfigDialog::KindGroup);
        type = &v.type;
    } else {
        dialog.setKind(gConfigDialog::KindDefault);
    }

    // When edit returns false nothing is written back; the first node is passed only for a single
    // selection.
    if (!dialog.edit(&v.name, &v.description, &v.colour, &v.lineWidth, &v.page, lineStyle, addRemovePoint,
                     showPrevPoints, pagesToSkip, vertexShape, pointShape, type, single ? first : nullptr))
        return;

    // Settings only the first node keeps.
    if (addRemovePoint) {
        // addRemovePoint is set only in the polyline branch, so these three settings reach only
        // the first node.
        first->setShowPrevPoints(v.showPrevPoints);
        first->setPagesToSkip(v.pagesToSkip);
        first->setVertexShape(vertexShapeName(v.vertexShape));
    }
    if (pointShape)
        firstPoint->setPointShape(v.pointShape);

    // A font size is no line width for the others.
    const int lineWidth = firstIsLabel ? 1 : v.lineWidth;
    for (TreeItem *node : items) {
        node->setColor(v.colour);
        node->setPage(v.page);
        node->setLineStyle(v.lineStyle);
        if (v.name != kMultipleId)
            node->setName(v.name);
        if (v.description != kMultipleDescription)
            node->setDescription(v.description);

        // Labels take the edited value as their font size and show their description as text; they
        // skip the line width.
        if (node->gobjectType() == QLatin1String("label")) {
            if (auto *label = dynamic_cast<gLabel *>(node->item())) {
                label->setFontSize(v.lineWidth);
                label->setText(node->description());
            }
            continue;
        }
        node->setLineWidth(lineWidth);
        if (!isPolylineOrPolygon(node)) {
            // A node's type changes only when every selected node is a group and the type field no
            // longer holds its multiple text.
            if (allGroups && v.type != kMultipleType)
                node->setGobjectType(v.type);
            continue;
        }
        auto *polyline = dynamic_cast<gPolyline *>(node->item());
        // Without the polyline options shown, the polylines keep theirs.
        if (!addRemovePoint || !polyline)
            continue;
        // Turning on add/remove point ends template mode.
        if (v.addRemovePoint)
            m_templateMode = false;
        polyline->setDrawing(v.addRemovePoint);
        // Else the next press would add to the shape again.
        if (!v.addRemovePoint && polyline == m_currentItem)
            finishDrawing();
        polyline->setShowPrevPoints(v.showPrevPoints);
        polyline->setVertexShape(v.vertexShape);
        // Only an open polyline being drawn is fixed in place and sets the skip count; polygons
        // stay movable.
        const bool addToPolyline = node->gobjectType() == QLatin1String("polyline") && v.addRemovePoint;
        if (addToPolyline)
            m_pagesToSkip = node->pagesToSkip();
        polyline->setFlag(QGraphicsItem::ItemIsMovable, !addToPolyline);
    }
    invalidatePaintCache();
    // Tells views of the tree model that its rows may have changed, so names and colours are shown
    // again.
    emit m_gobjects->layoutChanged();
    emit changed(QRegion());
}
