// One node of the gobject tree: a gobject of one of the eleven kinds, or a
// group (an image row, a template, an edit schema, a node of any other
// type). The node holds the gobject's value; its children hold the
// children. A graphical node may have a view (what draws it), which it
// tells of every change; settings given to a node pass down to every node
// below it. What the node is (name, type, tags, style, settings) is asked
// of its gobject.
//
// Every change of a gobject's value counts as an edit of the tree it
// belongs to (`TreeRoot::revision`): the gobject is changed only through
// `editGobject` and the setters, which count it. What only shows it
// (visibility, selection, the page shown, the display scale) is no edit:
// the gobject XML does not hold it.
#pragma once

#include "gobject.h"

#include <QColor>
#include <QList>
#include <QString>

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

class TreeItem
{
public:
    explicit TreeItem(Gobject gobject = Gobject(), TreeItem *parent = nullptr);
    ~TreeItem();
    TreeItem(const TreeItem &) = delete;
    TreeItem &operator=(const TreeItem &) = delete;

    // Structure. A node owns its children and its view.
    TreeItem *parent() const { return m_parent; }
    TreeItem *child(int row) const;
    int childCount() const { return int(m_children.size()); }
    // The place among the parent's children; 0 without parent, -1 when the
    // parent does not list the node.
    int row() const;
    TreeItem *appendChild(std::unique_ptr<TreeItem> node);
    // Takes the node out of the children; the caller gets it (null when it
    // is no child of this node). Looked for from the last child: removals
    // come mostly from the end.
    std::unique_ptr<TreeItem> removeChild(TreeItem *node);
    // Takes the children of the rows out in one pass (the rows ascending,
    // each once); the others keep their order. The caller gets them in
    // row order.
    std::vector<std::unique_ptr<TreeItem>> takeChildren(const std::vector<int> &rows);
    // Takes every child out at once.
    std::vector<std::unique_ptr<TreeItem>> takeChildren();
    // Deletes nodes last first: a scene takes out its last item at no cost,
    // any other by a search from its first.
    static void deleteLastFirst(std::vector<std::unique_ptr<TreeItem>> &nodes);

    // The node's gobject (its children live in the child nodes): its name,
    // type, tags, style and the settings of templates and polylines.
    const Gobject &gobject() const { return m_gobject; }
    // The gobject to change: counted as an edit of the tree. Whoever changes
    // it tells the view afterwards (`changed`); a value set to what it was
    // is no change, and is best not made through here.
    Gobject &editGobject();
    // The view shows the gobject anew.
    void changed();
    // The gobject of the node and of every node below it, children included.
    Gobject toGobject() const;
    // Sets the tag "description"; a label shows it.
    void setDescription(const QString &text);

    // The view drawing the node; null for groups and for nodes of models
    // without views (templates, statistics).
    GobjectView *view() const { return m_view.get(); }
    void setView(std::unique_ptr<GobjectView> view);
    // Called by a view that is being deleted elsewhere (by its scene).
    void forgetView();

    bool isVisible() const { return m_visible; }

    // Recursive setters: the node, then every child. Those of the gobject's
    // values count an edit where a value changes.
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

    // An edit schema's default page axis.
    bool pageAxisT() const { return m_pageAxisT; }
    bool pageAxisZ() const { return m_pageAxisZ; }
    void setPageAxis(bool z, bool t) { m_pageAxisZ = z, m_pageAxisT = t; }

private:
    friend class TreeRoot;
    template <class F>
    void forSubtree(F &&f);
    // Runs edit on the gobject of the node and of every node below it; edit
    // says whether it changed that gobject, whose view then shows it anew,
    // and any change counts one edit of the tree.
    template <class Edit>
    void editSubtree(Edit &&edit);
    // Counts an edit in the tree the node belongs to.
    void noteEdit();

    Gobject m_gobject;
    std::unique_ptr<GobjectView> m_view;
    std::vector<std::unique_ptr<TreeItem>> m_children;
    TreeItem *m_parent;
    bool m_pageAxisT = false;
    bool m_pageAxisZ = false;
    bool m_visible = false;
    // Set on the root of a model's tree, which counts its edits.
    bool m_isRoot = false;
};

// The root of a model's tree: it counts the edits of the gobjects below it,
// as QTextDocument::revision counts a document's. Two equal counts of one
// tree mean the same gobjects.
class TreeRoot : public TreeItem
{
public:
    TreeRoot() { m_isRoot = true; }
    quint64 revision() const { return m_revision; }
    // The tree changed as a whole: gobjects added, removed or replaced.
    void countEdit() { ++m_revision; }

private:
    quint64 m_revision = 0;
};
