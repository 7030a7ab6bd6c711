// One node of the gobject tree: a gobject of one of the eleven kinds, or a
// group (an image row, a template, an edit schema, a node of any other
// type). The node holds the gobject's value; its children hold the
// children. A graphical node may have a view (the graphics item that draws
// it), which it tells of every change; settings given to a node pass down
// to every node below it.
#pragma once

#include "gobject.h"

#include <QColor>
#include <QList>
#include <QStandardItem>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

// What the tree asks of the graphics item that draws a node. The node owns
// its view; a view deleted elsewhere first tells the node (`forgetView`).
class GobjectView
{
public:
    virtual ~GobjectView() = default;
    // The node's gobject changed (geometry, style, page, text): show it anew.
    virtual void gobjectChanged() = 0;
    virtual void setShown(bool shown) = 0;
    virtual bool isViewSelected() const = 0;
    virtual void setViewSelected(bool selected) = 0;
    virtual void setViewCurrentPage(int page) = 0;
    virtual void setViewScale(double scale) = 0;
    // The node is going away: the view must not reach it any more.
    virtual void detachNode() = 0;
};

class TreeItem : public QStandardItem
{
public:
    TreeItem(const QList<QVariant> &columnValues, TreeItem *parent);
    ~TreeItem() override;

    // Structure. A node owns its children and its view.
    TreeItem *parent() const { return m_parent; }
    TreeItem *child(int row) const;
    int childCount() const { return int(m_children.size()); }
    int columnCount() const { return int(m_columnValues.size()); }
    // The place among the parent's children; 0 without parent, -1 when the
    // parent does not list the node.
    int row() const;
    TreeItem *appendChild(std::unique_ptr<TreeItem> node);
    // Takes the node out of the children; the caller gets it (null when it
    // is no child of this node).
    std::unique_ptr<TreeItem> removeChild(TreeItem *node);

    // Column values (the header's texts on the root). Not QStandardItem's
    // role data: the model asks the node's gobject for that.
    QVariant columnValue(int column) const;

    // The node's gobject (its children live in the child nodes). Who
    // changes it through the mutable accessor tells the view (`changed`).
    const Gobject &gobject() const { return m_gobject; }
    Gobject &gobject() { return m_gobject; }
    // The view shows the gobject anew.
    void changed();
    // The gobject of the node and of every node below it, children included.
    Gobject toGobject() const;

    QString name() const { return m_gobject.name; }
    void setName(const QString &name) { m_gobject.name = name; }
    // QStandardItem::type() stays the item class number.
    QString gobjectType() const { return m_gobject.type(); }
    void setGobjectType(const QString &type) { m_gobject.setType(type); }
    GobjectKind kind() const { return m_gobject.kind(); }
    QString foldedType() const { return m_gobject.foldedType(); }
    // The type the XML writes for a type text: the polyline kinds fold into
    // "polyline" and "polygon", any other text stays.
    static QString foldType(const QString &type);
    bool isGraphical() const { return m_gobject.isGraphical(); }

    // The view drawing the node; null for groups and for nodes of models
    // without views (templates, statistics).
    GobjectView *view() const { return m_view.get(); }
    void setView(std::unique_ptr<GobjectView> view);
    // Called by a view that is being deleted elsewhere (by its scene).
    void forgetView();

    const QList<GobjectTag> &tags() const { return m_gobject.tags; }
    bool hasTag(const QString &name) const { return m_gobject.hasTag(name); }
    QString tagValue(const QString &name) const { return m_gobject.tagValue(name); }
    void setTag(const QString &name, const QString &value) { m_gobject.setTag(name, value); }
    void setTags(const QList<GobjectTag> &tags) { m_gobject.tags = tags; }
    QString description() const { return m_gobject.description(); }
    void setDescription(const QString &text);

    bool isVisible() const { return m_visible; }

    // Recursive setters: the node, then every child.
    void setVisible(bool visible);
    void setSelected(bool selected);
    void setColor(const QColor &colour);
    void setLineWidth(int width);
    void setLineStyle(const QString &style);
    void setCurrentPage(int page);
    void setPage(int page);
    void setScale(double scale);

    // Getters that look through groups to their first child.
    QColor color() const;
    int lineWidth() const;
    QString lineStyle() const;
    int page() const;
    bool isSelected() const;

    // Pre-order collections over the subtree.
    void views(QList<GobjectView *> &views) const;
    void collectSelected(QList<TreeItem *> &nodes);

    // Template, edit-schema and polyline settings.
    QColor templateColor() const { return m_gobject.colour; }
    void setTemplateColor(const QColor &colour) { m_gobject.colour = colour; }
    int templateLineWidth() const { return m_gobject.lineWidth; }
    void setTemplateLineWidth(int width) { m_gobject.lineWidth = width; }
    int fontSize() const { return m_gobject.fontSize; }
    void setFontSize(int size) { m_gobject.fontSize = size; }
    bool pageAxisT() const { return m_pageAxisT; }
    bool pageAxisZ() const { return m_pageAxisZ; }
    void setPageAxis(bool z, bool t) { m_pageAxisZ = z, m_pageAxisT = t; }
    bool pageCreatedAll() const { return m_gobject.pageCreatedAll; }
    bool pageCreatedCurrent() const { return m_gobject.pageCreatedCurrent; }
    void setPageCreated(bool all, bool current) { m_gobject.pageCreatedAll = all, m_gobject.pageCreatedCurrent = current; }
    bool autoPageAdvance() const { return m_gobject.autoPageAdvance; }
    void setAutoPageAdvance(bool advance) { m_gobject.autoPageAdvance = advance; }
    int pagesToSkip() const { return m_gobject.pagesToSkip; }
    void setPagesToSkip(int pages) { m_gobject.pagesToSkip = pages; }
    bool showPrevPoints() const { return m_gobject.showPrevPoints; }
    void setShowPrevPoints(bool show) { m_gobject.showPrevPoints = show; }
    // "rectangle", "circle", "triangle" or "none"; another text changes nothing.
    QString vertexShape() const { return gobjectkind::vertexShapeName(m_gobject.vertexShape); }
    void setVertexShape(const QString &shape);

private:
    template <class F>
    void forSubtree(F &&f);

    Gobject m_gobject;
    std::unique_ptr<GobjectView> m_view;
    bool m_pageAxisT = false;
    bool m_pageAxisZ = false;
    std::vector<std::unique_ptr<TreeItem>> m_children;
    QList<QVariant> m_columnValues;
    TreeItem *m_parent;
    bool m_visible = false;
};
