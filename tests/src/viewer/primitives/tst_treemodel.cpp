// The gobject tree model: its columns, roles and flags, the edits it
// accepts, settings and getters that pass through groups, that it
// announces every change of structure the way views and proxies expect,
// and that its count of edits moves with what its XML holds.
#include "itemtestsupport.h"
#include "glabel.h"
#include "gpolyline.h"
#include "gshapes.h"
#include "treemodel.h"

#include <QAbstractItemModelTester>
#include <QGraphicsScene>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <vector>

#include "testsupport.h"

namespace {

// Views that write down the order in which they are deleted, by the name
// of their gobject.
struct OrderFactory : GobjectViewFactory {
    // Stub view whose only behaviour is to append its gobject's name to the shared list when it is
    // destroyed; every other override does nothing, so a test sees the order of deletion and
    // nothing else.
    struct View : GobjectView {
        View(QStringList &deleted, QString name) : deleted(deleted), name(std::move(name)) {}
        ~View() override { deleted.append(name); }
        void gobjectChanged() override {}
        void setShown(bool) override {}
        bool isViewSelected() const override { return false; }
        void setViewSelected(bool) override {}
        void setViewCurrentPage(int) override {}
        void setViewScale(double) override {}
        void detachNode() override {}
        // Refers to the factory's list, so the factory has to outlive every view; the tests
        // declare it before the model, so the model and its views are destroyed first.
        QStringList &deleted;
        QString name;
    };
    std::unique_ptr<GobjectView> createView(TreeItem &node) override
    {
        // The name is read when the view is made, so a later rename does not change what the
        // deletion list records.
        return std::make_unique<View>(deleted, node.gobject().name);
    }
    // Filled in order of destruction, so its size counts the views deleted.
    QStringList deleted;
};

// Points named by their number, "p0" to "p<n - 1>", under the parent.
void addPoints(TreeModel &model, const QModelIndex &parent, int n)
{
    // All n points are collected first and handed to the model in a single appendGobjects call.
    QList<Gobject> points;
    points.reserve(n);
    for (int i = 0; i < n; ++i) {
        Gobject g = placedGobject(GobjectKind::Point);
        // The name p<i> is what OrderFactory records, so an order of deletion can be read back as
        // row numbers.
        g.name = QStringLiteral("p%1").arg(i);
        points.append(std::move(g));
    }
    model.appendGobjects(parent, std::move(points));
}

} // namespace

// A Qt Test class: each private slot is one test, and a slot ending in _data supplies the rows for
// the slot of the same name.
class TestTreeModel : public QObject
{
    Q_OBJECT

private slots:
    void columnsRolesAndFlags_data();
    void columnsRolesAndFlags();
    void setDataTable_data();
    void setDataTable();
    void nameEditKeepsTheBareName();
    void checkStatesReachTheSubtree();
    void groupGetters();
    void indexOfViewNestedTwoLevels();
    void selectedIndexesPreOrder();
    void clearResetsPageAxisAndPage();
    void modelTesterThroughInsertsRemovesAndResets();
    void removingARowFreesItsItems();
    void clearingManyDeletesLastFirst();
    void removingNodes_data();
    void removingNodes();
    void removingScatteredRowsMovesKeptIndexes();
    void sceneDeletingItemsFirstIsSafe();
    void revisionCountsWhatIsWritten_data();
    void revisionCountsWhatIsWritten();
};

// One row per (row, column, role) of a small tree: a group holding a label.
void TestTreeModel::columnsRolesAndFlags_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");
    // Row 2 is "third"; the numbered role shows one more than the row in brackets, so row 2 reads
    // "[3] third".
    QTest::newRow("name display") << 0 << int(Qt::DisplayRole) << QVariant(QStringLiteral("third"));
    QTest::newRow("name numbered") << 0 << TreeModel::NumberedNameRole << QVariant(QStringLiteral("[3] third"));
    QTest::newRow("name edit") << 0 << int(Qt::EditRole) << QVariant(QStringLiteral("third"));
    // Compared as strings below, so Qt::Unchecked matches as its number 0.
    QTest::newRow("name check") << 0 << int(Qt::CheckStateRole) << QVariant(int(Qt::Unchecked));
    QTest::newRow("name tooltip") << 0 << int(Qt::ToolTipRole) << QVariant();
    QTest::newRow("type display") << 1 << int(Qt::DisplayRole) << QVariant(QStringLiteral("ellipse"));
    QTest::newRow("type check") << 1 << int(Qt::CheckStateRole) << QVariant();
    QTest::newRow("description") << 2 << int(Qt::DisplayRole) << QVariant(QStringLiteral("an ellipse"));
    QTest::newRow("description edit") << 2 << int(Qt::EditRole) << QVariant(QStringLiteral("an ellipse"));
    // Only three columns exist, so index(2, 3) is invalid and yields no data.
    QTest::newRow("column 3") << 3 << int(Qt::DisplayRole) << QVariant();
}

void TestTreeModel::columnsRolesAndFlags()
{
    QFETCH(int, column);
    QFETCH(int, role);
    QFETCH(QVariant, expected);
    TreeModel model;
    addGroup(model, {}, QStringLiteral("first"));
    addGroup(model, {}, QStringLiteral("second"));
    TreeItem *third = addGobject(model, {}, QStringLiteral("ellipse"), QStringLiteral("third"));
    third->setDescription(QStringLiteral("an ellipse"));
    // Every row reads row 2, the ellipse "third", which sits after the two empty groups.
    const QVariant value = model.data(model.index(2, column), role);
    if (expected.isValid())
        QCOMPARE(value.toString(), expected.toString());
    else
        QVERIFY(!value.isValid());

    // The rest of the table does not depend on the row.
    const QModelIndex child = model.index(0, 0, model.index(2, 0));
    // "third" has no children, so asking for its first child yields an invalid index.
    QVERIFY(!child.isValid());
    // Numbering restarts below each parent: the first child of "first" reads "[1] inner".
    addGobject(model, model.index(0, 0), QStringLiteral("point"), QStringLiteral("inner"));
    QCOMPARE(model.data(model.index(0, 0, model.index(0, 0)), TreeModel::NumberedNameRole).toString(),
             QStringLiteral("[1] inner"));
    // Qt::ItemFlags as integers: 51 is Selectable 1 + Editable 2 + UserCheckable 16 + Enabled 32
    // for the name column, 32 is Enabled alone for the type column, and 34 is Enabled + Editable
    // for the description, matching the columns setData accepts.
    QCOMPARE(int(model.flags(model.index(0, 0))), 51);
    QCOMPARE(int(model.flags(model.index(0, 1))), 32);
    QCOMPARE(int(model.flags(model.index(0, 2))), 34);
    QCOMPARE(int(model.flags(QModelIndex())), 0);
    QCOMPARE(model.columnCount(), 3);
    // Below a node the model reports a single column, though the top level has three.
    QCOMPARE(model.columnCount(model.index(0, 0)), 1);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Type"));
    // Headers are given for the horizontal orientation only.
    QVERIFY(!model.headerData(1, Qt::Vertical).isValid());
    QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
}

void TestTreeModel::setDataTable_data()
{
    // Each row gives the column and role written, whether setData accepts it, and what the display
    // role then shows; refused writes leave "lbl" or "label" as it was.
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("display");
    QTest::newRow("name") << 0 << int(Qt::EditRole) << QVariant(QStringLiteral("renamed")) << true << "renamed";
    QTest::newRow("name display role") << 0 << int(Qt::DisplayRole) << QVariant(QStringLiteral("x")) << false << "lbl";
    QTest::newRow("type") << 1 << int(Qt::EditRole) << QVariant(QStringLiteral("circle")) << false << "label";
    QTest::newRow("description") << 2 << int(Qt::EditRole) << QVariant(QStringLiteral("new text")) << true << "new text";
    QTest::newRow("check on type column") << 1 << int(Qt::CheckStateRole) << QVariant(2) << false << "label";
}

void TestTreeModel::setDataTable()
{
    QFETCH(int, column);
    QFETCH(int, role);
    QFETCH(QVariant, value);
    QFETCH(bool, accepted);
    QFETCH(QString, display);
    // SceneFactory gives the node a real scene item, so the effect of an edit on the drawn label
    // can be checked.
    SceneFactory items;
    TreeModel model;
    model.setViewFactory(&items);
    TreeItem *node = addGobject(model, {}, QStringLiteral("label"), QStringLiteral("lbl"));
    const QModelIndex index = model.index(0, column);
    QSignalSpy changed(&model, &TreeModel::dataChanged);
    QCOMPARE(model.setData(index, value, role), accepted);
    // Exactly one dataChanged for an accepted edit, none for a refused one.
    QCOMPARE(changed.count(), accepted ? 1 : 0);
    QCOMPARE(model.data(index, Qt::DisplayRole).toString(), display);
    // A label draws its description: the edit reaches the item too.
    QCOMPARE(static_cast<gLabel *>(itemOf(node))->text(), column == 2 && accepted ? value.toString() : QString());
    // An invalid index is refused whatever the column or role.
    QVERIFY(!model.setData(QModelIndex(), value, role));
}

void TestTreeModel::nameEditKeepsTheBareName()
{
    TreeModel model;
    addGroup(model, {}, QStringLiteral("a"));
    addGroup(model, {}, QStringLiteral("cells"));
    // Row 1, so its numbered name is "[2] cells".
    const QModelIndex index = model.index(1, 0);
    // An editor starts from the edit text and commits it back, twice.
    for (int round = 0; round < 2; ++round)
        QVERIFY(model.setData(index, model.data(index, Qt::EditRole), Qt::EditRole));
    // The edit role hands out the bare name, so two rounds of reading it and writing it back leave
    // the stored name unchanged; the number is added only in the numbered role.
    QCOMPARE(model.itemFromIndex(index)->gobject().name, QStringLiteral("cells"));
    QCOMPARE(model.data(index, TreeModel::NumberedNameRole).toString(), QStringLiteral("[2] cells"));
}

void TestTreeModel::checkStatesReachTheSubtree()
{
    SceneFactory items;
    TreeModel model;
    model.setViewFactory(&items);
    TreeItem *group = addGroup(model, {}, QStringLiteral("g"));
    TreeItem *a = addGobject(model, model.index(0, 0), QStringLiteral("ellipse"), QStringLiteral("a"));
    TreeItem *b = addGobject(model, model.index(0, 0), QStringLiteral("rectangle"), QStringLiteral("b"));
    QSignalSpy changed(&model, &TreeModel::dataChanged);

    // PartiallyChecked shows the group and its children, scene items included, without selecting
    // them.
    QVERIFY(model.setData(model.index(0, 0), int(Qt::PartiallyChecked), Qt::CheckStateRole));
    QVERIFY(group->isVisible() && a->isVisible() && itemOf(a)->isVisible());
    QVERIFY(!itemOf(a)->isSelected());
    // The children's check states changed too, and the views hear of it.
    QCOMPARE(changed.count(), 2);
    // The second signal spans the group's children, from row 0 (a) to row 1 (b), as its top-left
    // and bottom-right indexes.
    QCOMPARE(changed.at(1).at(0).value<QModelIndex>(), model.index(0, 0, model.index(0, 0)));
    QCOMPARE(changed.at(1).at(1).value<QModelIndex>(), model.index(1, 0, model.index(0, 0)));

    // Checked both shows and selects, down to the children and their scene items, and the children
    // then read back as Checked.
    QVERIFY(model.setData(model.index(0, 0), int(Qt::Checked), Qt::CheckStateRole));
    QVERIFY(itemOf(a)->isSelected() && itemOf(b)->isSelected() && group->isSelected());
    QCOMPARE(model.data(model.index(1, 0, model.index(0, 0)), Qt::CheckStateRole).toInt(), int(Qt::Checked));

    // Unchecked hides the subtree, the child's scene item included.
    QVERIFY(model.setData(model.index(0, 0), int(Qt::Unchecked), Qt::CheckStateRole));
    QVERIFY(!b->isVisible() && !itemOf(b)->isVisible());
    // 7 is none of the three check states, yet setData accepts it and b stays hidden.
    QVERIFY(model.setData(model.index(0, 0), 7, Qt::CheckStateRole));
    QVERIFY(!b->isVisible());
}

void TestTreeModel::groupGetters()
{
    SceneFactory items;
    TreeModel model;
    model.setViewFactory(&items);
    // "empty" sits at row 0 and "group" at row 1, which then holds e, p and l in that order.
    addGroup(model, {}, QStringLiteral("empty"));
    addGroup(model, {}, QStringLiteral("group"));
    const QModelIndex group = model.index(1, 0);
    TreeItem *ellipse = addGobject(model, group, QStringLiteral("ellipse"), QStringLiteral("e"));
    TreeItem *polyline = addGobject(model, group, QStringLiteral("polyline"), QStringLiteral("p"));
    TreeItem *label = addGobject(model, group, QStringLiteral("label"), QStringLiteral("l"));
    TreeItem *groupNode = model.itemFromIndex(group);
    TreeItem *emptyNode = model.itemFromIndex(model.index(0, 0));

    ellipse->setPage(5);
    // Vertices on pages 2 and 3 make the polyline report -2, the value for vertices on differing
    // pages.
    polyline->editGobject().vertices = {{1, 1, 2}, {4, 4, 3}};
    polyline->changed();
    QCOMPARE(polyline->page(), -2);
    // The group reports 5, the page set on its ellipse, though its polyline reports -2.
    QCOMPARE(groupNode->page(), 5);
    // A group with no children reports -1.
    QCOMPARE(emptyNode->page(), -1);

    groupNode->setColor(QColor(10, 20, 30));
    QCOMPARE(groupNode->color(), QColor(10, 20, 30));
    // A colour set on a group reaches its children and the brush of the label's scene item.
    QCOMPARE(label->color(), QColor(10, 20, 30));
    QCOMPARE(static_cast<gLabel *>(itemOf(label))->brush().color(), QColor(10, 20, 30));
    // An empty group falls back to black.
    QCOMPARE(emptyNode->color(), QColor(Qt::black));

    groupNode->setLineWidth(4);
    groupNode->setLineStyle(QStringLiteral("dashed"));
    QCOMPARE(groupNode->lineWidth(), 4);
    QCOMPARE(groupNode->lineStyle(), QStringLiteral("dashed"));
    // The group reports dashed while the label still reads solid.
    QCOMPARE(label->lineStyle(), QStringLiteral("solid"));
    // An empty group gives the defaults: width 1, solid.
    QCOMPARE(emptyNode->lineWidth(), 1);
    QCOMPARE(emptyNode->lineStyle(), QStringLiteral("solid"));

    // A new colour keeps the ellipse dashed, at its own width.
    groupNode->setScale(2);
    // Recolouring keeps the ellipse pen's dashed style and its width; the width 4 at scale 2 comes
    // out as 4 / 2 = 2.
    groupNode->setColor(Qt::red);
    const QPen pen = static_cast<gEllipse *>(itemOf(ellipse))->pen();
    QCOMPARE(pen.style(), Qt::DashLine);
    QCOMPARE(pen.widthF(), 2.0);
    QCOMPARE(pen.color(), QColor(Qt::red));

    // Only items shown can be selected.
    groupNode->setVisible(true);
    // Two of the three children selected leave the group unselected; selecting the label as well
    // makes the group selected.
    ellipse->setSelected(true);
    polyline->setSelected(true);
    QVERIFY(!groupNode->isSelected());
    label->setSelected(true);
    QVERIFY(groupNode->isSelected());
    // With no children the empty group is not selected.
    QVERIFY(!emptyNode->isSelected());
}

void TestTreeModel::indexOfViewNestedTwoLevels()
{
    SceneFactory items;
    TreeModel model;
    model.setViewFactory(&items);
    addGroup(model, {}, QStringLiteral("top"));
    // "middle" sits under "top", and "deep" becomes row 1 under "middle", two levels below the
    // top.
    addGroup(model, model.index(0, 0), QStringLiteral("middle"));
    const QModelIndex middle = model.index(0, 0, model.index(0, 0));
    addGobject(model, middle, QStringLiteral("point"), QStringLiteral("first"));
    TreeItem *deep = addGobject(model, middle, QStringLiteral("circle"), QStringLiteral("deep"));
    addGobject(model, {}, QStringLiteral("square"), QStringLiteral("beside"));

    // The index found is the column-0 index of the node that owns the view, wherever it sits in
    // the tree.
    const QModelIndex found = model.indexOfView(deep->view());
    QCOMPARE(found, model.index(1, 0, middle));
    QCOMPARE(model.itemFromIndex(found), deep);
    // A null view matches no node.
    QVERIFY(!model.indexOfView(nullptr).isValid());
    // The view of a node of no model.
    TreeItem loose(Gobject(GobjectKind::Ellipse));
    // A view made for a node outside the model is not found.
    std::unique_ptr<VXGraphicsItemInfo> stranger = createGobjectItem(loose);
    QVERIFY(!model.indexOfView(stranger.get()).isValid());
    // Searching below another parent does not find it.
    QVERIFY(!model.indexOfView(deep->view(), model.index(1, 0)).isValid());
}

void TestTreeModel::selectedIndexesPreOrder()
{
    SceneFactory items;
    TreeModel model;
    model.setViewFactory(&items);
    // "outer" at row 0 with "inner" as its child, and "other" at row 1.
    TreeItem *outer = addGobject(model, {}, QStringLiteral("rectangle"), QStringLiteral("outer"));
    TreeItem *inner = addGobject(model, model.index(0, 0), QStringLiteral("point"), QStringLiteral("inner"));
    TreeItem *other = addGobject(model, {}, QStringLiteral("circle"), QStringLiteral("other"));
    // Each node is shown before it is selected, since only shown items can be selected.
    for (TreeItem *n : {outer, inner, other}) {
        n->setVisible(true);
        n->setSelected(true);
    }
    const QModelIndexList indexes = model.selectedIndexes();
    // Pre-order: a parent, then its children, then the next sibling; selectedItems follows the
    // same order.
    QCOMPARE(indexes, (QModelIndexList{model.index(0, 0), model.index(0, 0, model.index(0, 0)), model.index(1, 0)}));
    QCOMPARE(model.selectedItems(), (QList<TreeItem *>{outer, inner, other}));
}

void TestTreeModel::clearResetsPageAxisAndPage()
{
    TreeModel model;
    addGroup(model, {}, QStringLiteral("g"));
    // Page axis z and t on and page 4, so that clear has both axes and the page to reset.
    model.setPageAxis(true, true);
    model.onPageChanged(4);
    QCOMPARE(model.currentPage(), 4);
    model.clear();
    QVERIFY(!model.pageAxis().z && !model.pageAxis().t);
    QCOMPARE(model.currentPage(), 0);
    QCOMPARE(model.rowCount(), 0);
}

void TestTreeModel::modelTesterThroughInsertsRemovesAndResets()
{
    TreeModel model;
    // The tester checks each signal the model emits against Qt's rules for item models and fails
    // the test on a breach, so every step below also checks the announcements.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(&model, &TreeModel::rowsInserted);
    QSignalSpy removed(&model, &TreeModel::rowsRemoved);
    QSignalSpy reset(&model, &TreeModel::modelReset);

    addGroup(model, {}, QStringLiteral("g"));
    addGobject(model, model.index(0, 0), QStringLiteral("ellipse"), QStringLiteral("e"));
    // An index in column 2 still names the group as parent: the group ends with two children, e
    // and p.
    addGobject(model, model.index(0, 0).siblingAtColumn(2), QStringLiteral("point"), QStringLiteral("p"));
    // Row 1 under the group is the point p.
    addGroup(model, model.index(1, 0, model.index(0, 0)), QStringLiteral("below a point"));
    // Reading Gobjects adds a group and a label beside the existing top-level group, giving three
    // rows.
    QVERIFY(model.fromXml(QStringLiteral("<qom><gobject type='group'><gobject type='circle'/></gobject>"
                                         "<gobject type='label'/></qom>"),
                          TreeModel::Document::Gobjects));
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(inserted.count(), 5);
    QCOMPARE(model.rowCount(model.index(0, 0)), 2);
    // Checking the group changes data across its subtree while the tester watches the dataChanged
    // ranges.
    model.setData(model.index(0, 0), int(Qt::Checked), Qt::CheckStateRole);

    // Removes e, the group's first child, leaving p alone below the group.
    model.removeRow(0, model.index(0, 0));
    // Row 5 does not exist at the top level, so nothing is removed and the count of removals stays
    // 1.
    model.removeRow(5, QModelIndex());
    QCOMPARE(removed.count(), 1);
    QCOMPARE(model.rowCount(model.index(0, 0)), 1);
    // Removes the group read from XML at row 1, leaving two top-level rows.
    model.removeRow(1, QModelIndex());
    QCOMPARE(model.rowCount(), 2);

    // Clearing announces one reset.
    model.clear();
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 0);
    // Reading a Statistics document leaves the ellipse below a top-level node: row 0 then has one
    // child.
    QVERIFY(model.fromXml(QStringLiteral("<qom><gobject type='ellipse'/></qom>"), TreeModel::Document::Statistics));
    QCOMPARE(model.rowCount(model.index(0, 0)), 1);
}

void TestTreeModel::removingARowFreesItsItems()
{
    // The ASan build reports a leak if the nodes or items outlived this.
    SceneFactory items;
    TreeModel model;
    model.setViewFactory(&items);
    addGroup(model, {}, QStringLiteral("g"));
    addGobject(model, model.index(0, 0), QStringLiteral("ellipse"), QStringLiteral("e"));
    // Of the group and the ellipse, one scene item appears.
    QCOMPARE(items.scene.items().size(), 1);
    // Removing the group row takes its child's scene item out of the scene with it.
    model.removeRow(0, QModelIndex());
    QCOMPARE(items.scene.items().size(), 0);
}

// Clearing a model of 300,000 points and a group of 100,000: one reset,
// every view deleted, the last row first and below a group its last child
// first (a scene takes its last item out at once, any other after a search
// from its first). Taking each row out by a search from the first took
// minutes here.
void TestTreeModel::clearingManyDeletesLastFirst()
{
    // Declared before the model, so its list outlives the views the model deletes.
    OrderFactory views;
    TreeModel model;
    model.setViewFactory(&views);
    addGroup(model, {}, QStringLiteral("g"));
    // The group at row 0 holds p0 to p99999; the top level then holds p0 to p299999 at rows 1 to
    // 300000.
    addPoints(model, model.index(0, 0), 100000);
    addPoints(model, {}, 300000);
    // 300,001 rows: the group plus 300,000 points.
    QCOMPARE(model.rowCount(), 300001);
    QSignalSpy reset(&model, &TreeModel::modelReset);
    QSignalSpy removed(&model, &TreeModel::rowsRemoved);
    model.clear();
    QCOMPARE(reset.count(), 1);
    // No rowsRemoved signals at all, only the reset.
    QCOMPARE(removed.count(), 0);
    QCOMPARE(model.rowCount(), 0);
    // 400,000 = 300,000 top-level points + 100,000 in the group; the group's own name "g" is not
    // among them.
    QCOMPARE(views.deleted.size(), 400000);
    // Entry i holds p<299999 - i> for the first 300,000 (the top level from its last row up to row
    // 1, so i = 299999 gives p0); the group's children follow from p99999 down to p0.
    QCOMPARE(views.deleted.first(), QStringLiteral("p299999"));
    QCOMPARE(views.deleted.at(299999), QStringLiteral("p0"));
    QCOMPARE(views.deleted.at(300000), QStringLiteral("p99999"));
    QCOMPARE(views.deleted.last(), QStringLiteral("p0"));
    for (int i = 1; i < 300000; ++i)
        QVERIFY(views.deleted.at(i) == QStringLiteral("p%1").arg(299999 - i));
}

// Nodes removed together: rows of one parent in runs, nodes below another
// one removed, nodes of several parents. A few runs go as row removals,
// many as one change of the layout; either way the rest keep their order
// and the views of the nodes going are deleted.
void TestTreeModel::removingNodes_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<bool>("withGroupChildren");
    QTest::addColumn<int>("rowRemovals");
    QTest::addColumn<int>("layoutChanges");
    // The tree: group g at row 0 with p0 to p9, then points p0 to p98 at rows 1 to 99; a run of
    // adjacent rows counts as one row removal.
    QTest::newRow("one row") << QList<int>{3} << false << 1 << 0;
    QTest::newRow("the last row") << QList<int>{99} << false << 1 << 0;
    // {2, 3, 4} and {50, 51} are two runs, hence two rowsRemoved.
    QTest::newRow("two runs") << QList<int>{2, 3, 4, 50, 51} << false << 2 << 0;
    // Rows 0 and 5 are two runs; children 4 and 9 go with their group and add no removal of their
    // own.
    QTest::newRow("the group and its children") << QList<int>{0, 5} << true << 2 << 0;
    QList<int> everyThird;
    // Rows 1, 4, …, 97 are 33 separate runs, which the model reports as one layoutChanged and no
    // rowsRemoved.
    for (int r = 1; r < 100; r += 3)
        everyThird << r;
    QTest::newRow("every third row") << everyThird << false << 0 << 1;
    // The group stays here, so children 4 and 9 are removed within the same single layout change.
    QTest::newRow("every third row and children") << everyThird << true << 0 << 1;
}

void TestTreeModel::removingNodes()
{
    QFETCH(QList<int>, rows);
    QFETCH(bool, withGroupChildren);
    QFETCH(int, rowRemovals);
    QFETCH(int, layoutChanges);
    OrderFactory views;
    TreeModel model;
    // Installed before any rows exist, so it checks every signal that follows.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setViewFactory(&views);
    addGroup(model, {}, QStringLiteral("g"));
    addPoints(model, model.index(0, 0), 10);
    addPoints(model, {}, 99);
    QList<TreeItem *> nodes;
    QStringList kept;
    // The names of the top-level rows expected to remain, in order, read before the removal.
    for (int r = 0; r < model.rowCount(); ++r)
        if (!rows.contains(r))
            kept << model.index(r, 0).data().toString();
    for (int r : rows)
        nodes << model.itemFromIndex(model.index(r, 0));
    // Children 4 and 9 of the group join the list; when row 0 is listed too, they go with their
    // group.
    if (withGroupChildren)
        nodes << model.itemFromIndex(model.index(4, 0, model.index(0, 0)))
              << model.itemFromIndex(model.index(9, 0, model.index(0, 0)));
    // If row 0 goes, the group goes too and its child count cannot be read afterwards.
    const bool groupGoes = rows.contains(0);
    QSignalSpy removals(&model, &TreeModel::rowsRemoved);
    QSignalSpy layouts(&model, &TreeModel::layoutChanged);
    model.removeNodes(nodes);
    QCOMPARE(removals.count(), rowRemovals);
    QCOMPARE(layouts.count(), layoutChanges);
    QStringList now;
    for (int r = 0; r < model.rowCount(); ++r)
        now << model.index(r, 0).data().toString();
    QCOMPARE(now, kept);
    // left counts the remaining nodes that are among the 109 points (99 top-level + the group's
    // 10): the top-level rows plus the group's children, less the group itself. For "one row",
    // left = 99 + 10 - 1 = 108, so 109 - 108 = 1 view deleted.
    int left = model.rowCount();
    if (!groupGoes) {
        // With children 4 and 9 gone, 8 of the 10 remain.
        QCOMPARE(model.rowCount(model.index(0, 0)), withGroupChildren ? 8 : 10);
        left += model.rowCount(model.index(0, 0)) - 1;
    }
    QCOMPARE(views.deleted.size(), 109 - left);
}

// Indexes kept by views follow their rows through a change of the layout,
// and those of rows removed become invalid.
void TestTreeModel::removingScatteredRowsMovesKeptIndexes()
{
    OrderFactory views;
    TreeModel model;
    model.setViewFactory(&views);
    // 100,000 points, p0 to p99999, at rows 0 to 99999.
    addPoints(model, {}, 100000);
    QList<TreeItem *> odd;
    // Odd rows 1, 3, …, 99999: 50,000 scattered single rows.
    for (int r = 1; r < model.rowCount(); r += 2)
        odd << model.itemFromIndex(model.index(r, 0));
    // Row 99998 is even and kept, row 99999 is odd and removed, and the column-2 index at row 0
    // checks that a kept index keeps its column.
    const QPersistentModelIndex last(model.index(99998, 0)), gone(model.index(99999, 0)), first(model.index(0, 2));
    model.removeNodes(odd);
    QCOMPARE(model.rowCount(), 50000);
    QCOMPARE(views.deleted.size(), 50000);
    QVERIFY(!gone.isValid());
    // 49,999 odd rows lay before row 99998, so it moves to 99998 - 49999 = 49999.
    QCOMPARE(last.row(), 49999);
    QCOMPARE(last.data().toString(), QStringLiteral("p99998"));
    QCOMPARE(first.row(), 0);
    QCOMPARE(first.column(), 2);
    // Row 1 now holds what was row 2.
    QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("p2"));
}

void TestTreeModel::sceneDeletingItemsFirstIsSafe()
{
    TreeModel model;
    // The factory, which holds the scene, is deleted before the model.
    auto items = std::make_unique<SceneFactory>();
    model.setViewFactory(items.get());
    TreeItem *e = addGobject(model, {}, QStringLiteral("polygon"), QStringLiteral("e"));
    QVERIFY(e->view());
    // Once the factory is gone the node has no view, its colour reads as black, and clear still
    // runs.
    items.reset();
    QCOMPARE(e->view(), nullptr);
    QCOMPARE(e->color(), QColor(Qt::black));
    model.clear();
}

namespace {

// An operation on a model holding a group ("cell") with an ellipse on page
// 2, and whether it changes what the model writes.
struct RevisionCase {
    // The row name in the data table.
    const char *name;
    // Whether the operation changes the XML the model writes, and so its revision.
    bool edits;
    // Runs against the fixture built in revisionCountsWhatIsWritten.
    std::function<void(TreeModel &, TreeItem *group, TreeItem *ellipse)> run;
};

// Each "same" case repeats a value the fixture already holds: axis z on and t off, page 2, the
// ellipse's own line width, and hue 0 at full saturation and value, which is the red (255, 0, 0)
// already set.
const std::vector<RevisionCase> &revisionCases()
{
    // Built once as a static and shared, so the _data slot and the test index the same list.
    static const std::vector<RevisionCase> cases{
        {"a row added", true,
         [](TreeModel &m, TreeItem *, TreeItem *) {
             addGobject(m, QModelIndex(), QStringLiteral("point"), QStringLiteral("p"));
         }},
        {"a row removed", true,
         [](TreeModel &m, TreeItem *group, TreeItem *) { m.removeRow(0, m.indexOfNode(group)); }},
        {"cleared", true, [](TreeModel &m, TreeItem *, TreeItem *) { m.clear(); }},
        {"a document read", true,
         [](TreeModel &m, TreeItem *, TreeItem *) {
             QVERIFY(m.fromXml(QStringLiteral("<qom><gobject type=\"point\"><vertex x=\"1\" y=\"2\"/></gobject></qom>"),
                               TreeModel::Document::Gobjects));
         }},
        {"another page axis", true, [](TreeModel &m, TreeItem *, TreeItem *) { m.setPageAxis(false, true); }},
        {"the same page axis", false, [](TreeModel &m, TreeItem *, TreeItem *) { m.setPageAxis(true, false); }},
        {"a colour", true, [](TreeModel &, TreeItem *group, TreeItem *) { group->setColor(QColor(0, 0, 255)); }},
        {"the same colour spelt as HSV", false,
         [](TreeModel &, TreeItem *group, TreeItem *) { group->setColor(QColor::fromHsv(0, 255, 255)); }},
        {"a line width", true, [](TreeModel &, TreeItem *group, TreeItem *) { group->setLineWidth(4); }},
        {"the same line width", false,
         [](TreeModel &, TreeItem *group, TreeItem *ellipse) { group->setLineWidth(ellipse->gobject().lineWidth); }},
        {"a line style", true,
         [](TreeModel &, TreeItem *group, TreeItem *) { group->setLineStyle(QStringLiteral("dotted")); }},
        {"a page for the group", true, [](TreeModel &, TreeItem *group, TreeItem *) { group->setPage(-1); }},
        {"the same page", false, [](TreeModel &, TreeItem *group, TreeItem *) { group->setPage(2); }},
        {"a description", true,
         [](TreeModel &, TreeItem *, TreeItem *ellipse) { ellipse->setDescription(QStringLiteral("nucleus")); }},
        {"the same description", false,
         [](TreeModel &, TreeItem *, TreeItem *ellipse) { ellipse->setDescription(QString()); }},
        {"a vertex moved", true,
         [](TreeModel &, TreeItem *, TreeItem *ellipse) { ellipse->editGobject().translate({1, 0}); }},
        {"shown, selected, paged, zoomed", false,
         [](TreeModel &m, TreeItem *group, TreeItem *) {
             // Visibility, selection, the current page and the scale leave the XML and the
             // revision as they were.
             group->setVisible(false);
             group->setSelected(true);
             m.onPageChanged(3);
             m.setScale(8);
         }},
    };
    return cases;
}

} // namespace

void TestTreeModel::revisionCountsWhatIsWritten_data()
{
    QTest::addColumn<int>("operation");
    // Each case goes into the table as its index into the shared list.
    for (size_t i = 0; i < revisionCases().size(); ++i)
        QTest::newRow(revisionCases()[i].name) << int(i);
}

// Every operation that changes the gobject XML the model writes raises its
// count of edits, and one that leaves it as it was does not.
void TestTreeModel::revisionCountsWhatIsWritten()
{
    QFETCH(int, operation);
    const RevisionCase &c = revisionCases().at(size_t(operation));
    TreeModel model;
    // The fixture: page axis z on and t off, and a group "cell" holding a red ellipse on page 2,
    // matching what the cases assume.
    model.setPageAxis(true, false);
    TreeItem *group = addGroup(model, QModelIndex(), QStringLiteral("cell"));
    TreeItem *ellipse = addGobject(model, model.indexOfNode(group), QStringLiteral("ellipse"), QStringLiteral("e"));
    ellipse->setColor(QColor(255, 0, 0));
    ellipse->setPage(2);
    // Both the revision and the XML are captured, so each case checks that the two move together.
    const quint64 before = model.revision();
    const QString written = model.toXml();
    c.run(model, group, ellipse);
    QCOMPARE(model.revision() != before, c.edits);
    QCOMPARE(model.toXml() != written, c.edits);
}

QTEST_MAIN(TestTreeModel)
#include "tst_treemodel.moc"
