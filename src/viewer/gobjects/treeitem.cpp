/*
 * Keeps one node of the gobject tree. The node owns its children through unique pointers and also
 * owns its view. It holds its gobject without children, and toGobject gathers them back from the
 * child nodes. Recursive setters walk the subtree in pre-order through forSubtree; those that
 * change gobject values go through editSubtree, which tells each changed node's view and then
 * counts a single edit. noteEdit climbs to the topmost node and bumps the revision only when that
 * node is a TreeRoot, so a node outside a model's tree counts nothing. Getters on a group answer
 * with its first child's values.
 */
#include "treeitem.h"

#include <algorithm>
#include <iterator>
#include <utility>

TreeItem::TreeItem(Gobject gobject, TreeItem *parent) : m_gobject(std::move(gobject)), m_parent(parent)
{
}

// The view is detached before any child goes, so it cannot reach a half-destroyed node; the view
// object itself is destroyed with m_view after the body.
TreeItem::~TreeItem()
{
    // The view must not call back into a node that is going away.
    if (m_view)
        m_view->detachNode();
    deleteLastFirst(m_children);
}

void TreeItem::deleteLastFirst(std::vector<std::unique_ptr<TreeItem>> &nodes)
{
    // Each pop deletes the last node, whose own destructor empties its children the same way, so a
    // whole subtree goes last first.
    while (!nodes.empty())
        nodes.pop_back();
}

TreeItem *TreeItem::child(int row) const
{
    // Negative and too large rows both give null.
    if (row < 0 || row >= childCount())
        return nullptr;
    return m_children[size_t(row)].get();
}

int TreeItem::row() const
{
    if (!m_parent)
        return 0;
    const auto &siblings = m_parent->m_children;
    const auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto &c) { return c.get() == this; });
    // -1 when the parent no longer lists the node, as after takeChildren, which leaves a taken
    // node's parent pointer set.
    return it == siblings.end() ? -1 : int(it - siblings.begin());
}

TreeItem *TreeItem::appendChild(std::unique_ptr<TreeItem> node)
{
    node->m_parent = this;
    m_children.push_back(std::move(node));
    return m_children.back().get();
}

std::unique_ptr<TreeItem> TreeItem::removeChild(TreeItem *node)
{
    const auto it =
        std::find_if(m_children.rbegin(), m_children.rend(), [node](const auto &c) { return c.get() == node; });
    if (it == m_children.rend())
        return nullptr;
    std::unique_ptr<TreeItem> taken = std::move(*it);
    // std::next(it).base() is the forward iterator to the element it points at: for the last
    // child, end() minus one.
    m_children.erase(std::next(it).base());
    return taken;
}

std::vector<std::unique_ptr<TreeItem>> TreeItem::takeChildren(const std::vector<int> &rows)
{
    std::vector<std::unique_ptr<TreeItem>> taken;
    taken.reserve(rows.size());
    // kept is where the next staying child goes. With children A B C D and rows {1, 3}: A stays at
    // 0, B is taken, C moves to 1, D is taken; the vector is cut to A C and the result is B D. A
    // row repeated or out of order stops the matching for every row after it, and rows past the
    // end are never reached.
    size_t kept = 0;
    auto next = rows.begin();
    for (size_t r = 0; r < m_children.size(); ++r) {
        if (next != rows.end() && size_t(*next) == r) {
            taken.push_back(std::move(m_children[r]));
            ++next;
        } else {
            m_children[kept++] = std::move(m_children[r]);
        }
    }
    m_children.resize(kept);
    return taken;
}

std::vector<std::unique_ptr<TreeItem>> TreeItem::takeChildren()
{
    // The node is left with no children; the taken nodes keep their parent pointer.
    return std::exchange(m_children, {});
}

Gobject &TreeItem::editGobject()
{
    // Counted when the gobject is handed out, before any change, so a caller that writes nothing
    // still counts an edit.
    noteEdit();
    return m_gobject;
}

void TreeItem::noteEdit()
{
    // Trees are shallow (a group, its parts): the walk up is a few steps.
    TreeItem *top = this;
    while (top->m_parent)
        top = top->m_parent;
    // Only a TreeRoot sets m_isRoot, so the cast holds.
    if (top->m_isRoot)
        static_cast<TreeRoot *>(top)->countEdit();
}

void TreeItem::changed()
{
    if (m_view)
        m_view->gobjectChanged();
}

Gobject TreeItem::toGobject() const
{
    // Copies the node's gobject and appends each child's whole subtree, rebuilt recursively in
    // child order.
    Gobject g = m_gobject;
    g.children.reserve(qsizetype(m_children.size()));
    for (const auto &c : m_children)
        g.children.append(c->toGobject());
    return g;
}

void TreeItem::setView(std::unique_ptr<GobjectView> view)
{
    // The view being replaced is told to detach before the unique pointer deletes it.
    if (m_view && m_view != view)
        m_view->detachNode();
    m_view = std::move(view);
}

void TreeItem::forgetView()
{
    (void)m_view.release();
}

void TreeItem::setDescription(const QString &text)
{
    // An absent tag and an empty one are written alike: not at all.
    if (m_gobject.description() == text)
        return;
    m_gobject.setDescription(text);
    noteEdit();
    // A label shows its description.
    if (m_gobject.kind() == GobjectKind::Label)
        changed();
}

template <class F>
void TreeItem::forSubtree(F &&f)
{
    f(*this);
    for (const auto &c : m_children)
        c->forSubtree(f);
}

template <class Edit>
void TreeItem::editSubtree(Edit &&edit)
{
    bool edited = false;
    forSubtree([&edit, &edited](TreeItem &n) {
        // edit runs on every node; only those where it reports a change redraw, and however many
        // do, the tree counts one edit.
        if (!edit(n.m_gobject))
            return;
        edited = true;
        n.changed();
    });
    if (edited)
        noteEdit();
}

void TreeItem::setVisible(bool visible)
{
    forSubtree([visible](TreeItem &n) {
        if (n.m_view)
            n.m_view->setShown(visible);
        // Set even without a view, so a view made later (by makeViews) starts with it.
        n.m_visible = visible;
    });
}

void TreeItem::setSelected(bool selected)
{
    forSubtree([selected](TreeItem &n) {
        if (n.m_view)
            n.m_view->setViewSelected(selected);
    });
}

void TreeItem::setColor(const QColor &colour)
{
    editSubtree([&colour](Gobject &g) {
        // What is drawn and written is a gobject's effective colour, as red,
        // green and blue: another spelling of the same is no change, nor is
        // a group's, which is written nowhere.
        const bool same = !g.isGraphical() || g.effectiveColour().rgb() == colour.rgb();
        // The colour is stored even when it counts as no change, so groups carry it too.
        g.colour = colour;
        return !same;
    });
}

void TreeItem::setLineWidth(int width)
{
    editSubtree([width](Gobject &g) {
        if (!g.isGraphical() || g.lineWidth == width)
            return false;
        g.lineWidth = width;
        return true;
    });
}

void TreeItem::setLineStyle(const QString &style)
{
    const int code = gobjectkind::lineStyleCode(style);
    // A style name that gives code 0 changes nothing.
    if (!code)
        return;
    editSubtree([code](Gobject &g) {
        if (!g.traits().lineStyled || g.lineStyle == code)
            return false;
        g.lineStyle = code;
        return true;
    });
}

void TreeItem::setCurrentPage(int page)
{
    forSubtree([page](TreeItem &n) {
        if (n.m_view)
            n.m_view->setViewCurrentPage(page);
    });
}

void TreeItem::setPage(int page)
{
    // A page of -2 leaves every gobject as it is.
    if (page == -2)
        return;
    editSubtree([page](Gobject &g) {
        if (!g.isGraphical())
            return false;
        // A polyline's page is its vertices' (the XML writes no other).
        const bool same = g.isPolyline() ? std::all_of(g.vertices.cbegin(), g.vertices.cend(),
                                                       [page](const GobjectPoint &v) { return v.page == page; })
                                         : g.page == page;
        // A polyline without vertices counts as already on the page, since all_of over nothing is
        // true; setPage runs whatever same says.
        g.setPage(page);
        return !same;
    });
}

void TreeItem::setScale(double scale)
{
    forSubtree([scale](TreeItem &n) {
        if (n.m_view)
            n.m_view->setViewScale(scale);
    });
}

QColor TreeItem::color() const
{
    if (m_gobject.isGraphical())
        return m_gobject.effectiveColour();
    // A group answers for its first child, reaching down through nested groups; an empty one gives
    // black here, and width 1, solid style and page -1 below.
    return m_children.empty() ? QColor(Qt::black) : m_children.front()->color();
}

int TreeItem::lineWidth() const
{
    if (m_gobject.isGraphical())
        return m_gobject.lineWidth;
    return m_children.empty() ? 1 : m_children.front()->lineWidth();
}

QString TreeItem::lineStyle() const
{
    if (m_gobject.isGraphical())
        return m_gobject.traits().lineStyled ? m_gobject.lineStyleName() : QStringLiteral("solid");
    return m_children.empty() ? QStringLiteral("solid") : m_children.front()->lineStyle();
}

int TreeItem::page() const
{
    if (m_gobject.isGraphical())
        return m_gobject.commonPage();
    return m_children.empty() ? -1 : m_children.front()->page();
}

bool TreeItem::isSelected() const
{
    // A group is selected only when all its children are, groups among them judged the same way;
    // an empty group is not.
    if (m_gobject.isGraphical())
        return m_view && m_view->isViewSelected();
    if (m_children.empty())
        return false;
    return std::all_of(m_children.begin(), m_children.end(), [](const auto &c) { return c->isSelected(); });
}

void TreeItem::views(QList<GobjectView *> &views) const
{
    // Pre-order: a node's view comes before its children's.
    if (m_view)
        views.append(m_view.get());
    for (const auto &c : m_children)
        c->views(views);
}

void TreeItem::collectSelected(QList<TreeItem *> &nodes)
{
    forSubtree([&nodes](TreeItem &n) {
        if (n.m_view && n.m_view->isViewSelected())
            nodes.append(&n);
    });
}
