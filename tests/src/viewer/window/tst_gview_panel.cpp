// The tools panel and the annotation layer wired as the viewer window wires
// them: the tool chosen in the table steers the layer, new gobjects show in
// the tree, the tree's selection reaches the layer and back, Delete asks
// the panel, and the correctness tools mark what was clicked. Every road that
// edits a gobject moves the model's count of edits, and no other does.
#include "annotatorcontrolswidget.h"
#include "apptestsupport.h"
#include "gconfigdialog.h"
#include "gviewtestsupport.h"
#include "treeview.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>

#include <functional>

class TestGViewPanel : public QObject {
    Q_OBJECT
private slots:
    void toolChoiceSteersLayer();
    void drawnGobjectsShowInTree();
    void deleteThroughPanel();
    void deleteManyScatteredThroughPanel();
    void correctnessTool();
    void everyEditRoadCounts_data();
    void everyEditRoadCounts();
};

namespace {

struct Wired : gviewtest::Layer {
    Wired()
    {
        QObject::connect(&layer, &gView::envUpdated, &panel, &AnnotatorControlsWidget::onEnvUpdated);
        QObject::connect(&layer, &gView::selectionUpdated, &panel, &AnnotatorControlsWidget::onSelectionUpdated);
        QObject::connect(&layer, &gView::removeSelected, &panel, &AnnotatorControlsWidget::onRemoveBtnReleased);
        QObject::connect(&layer, &gView::mouseReleaseOnTool, &panel, &AnnotatorControlsWidget::onToolMouseRelease);
        QObject::connect(&panel, &AnnotatorControlsWidget::RemoveTemplate, &layer, &gView::onRemoveTemplate);
        QObject::connect(&panel, &AnnotatorControlsWidget::SelectionChanged, &layer, &gView::onSelectionChanged);
        QObject::connect(&panel, &AnnotatorControlsWidget::configChangeRequested, &layer,
                         &gView::OnConfigChangeRequested);
        QObject::connect(&panel, &AnnotatorControlsWidget::FocusInTree, &layer, &gView::OnFocusInTree);
        QObject::connect(&panel, &AnnotatorControlsWidget::EnvSelectionChanged, &layer,
                         &gView::OnEnvSelectionChanged);
        QObject::connect(&panel, &AnnotatorControlsWidget::toolSelected, &layer, &gView::selectTool);
        panel.setModel(layer.gobjectModel());
        layer.setEditSchema(QStringLiteral("general"));
    }

    // Chooses the row of the tool table with that type and name.
    void tool(const QString &type, const QString &name = QString())
    {
        for (int row = 0; row < panel.toolTypes().size(); ++row)
            if (panel.toolTypes()[row] == type && panel.toolNames()[row] == name) {
                panel.toolTable()->setCurrentIndex(panel.toolTable()->model()->index(row, 0));
                return;
            }
        QFAIL(qPrintable(QStringLiteral("no tool %1 %2").arg(type, name)));
    }
    void kind(const QString &kind) { tool(kind, gviewtest::templateName(kind)); }

    QModelIndexList treeSelection() { return panel.gobjectTree()->selectionModel()->selectedRows(0); }

    AnnotatorControlsWidget panel;
};

// Answers the next question box.
void answer(QMessageBox::StandardButton button, QString *asked)
{
    QTimer::singleShot(0, [=] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            *asked = box->text();
            box->button(button)->click();
        }
    });
}

} // namespace

void TestGViewPanel::toolChoiceSteersLayer()
{
    Wired w;
    // The general schema's eleven templates follow the four tools.
    QCOMPARE(w.panel.toolTypes().mid(0, 5),
             QStringList({"View / Zoom tool", "Edit tool", "Set as Correct", "Set as Incorrect", "polygon"}));
    QVERIFY(w.panel.toolTypes().size() > 15);

    w.kind(QStringLiteral("ellipse"));
    QVERIFY(w.layer.isTemplateMode() && w.layer.isDrawing());
    w.click({100, 100});
    QCOMPARE(w.rows(), 1);
    QCOMPARE(w.node(0)->gobject().name, QStringLiteral("Cell"));

    w.kind(QStringLiteral("polygon"));
    w.click({10, 10});
    QCOMPARE(w.node(1)->gobject().type(), QStringLiteral("polygon"));
    QCOMPARE(w.layer.currentItem(), w.item(1));

    w.click({60, 10});
    w.click({30, 50});
    w.tool(QStringLiteral("Edit tool"));
    QVERIFY(!w.layer.isTemplateMode() && !w.layer.isDrawing());
    // The polygon drawn so far stays, no longer drawn.
    QVERIFY(!w.polyline(1)->isDrawing());
    QCOMPARE(w.polyline(1)->vertexCount(), 3);
    // One of two vertices is no outline: it goes with the change of tool.
    w.kind(QStringLiteral("polygon"));
    w.click({10, 100});
    w.click({60, 100});
    QCOMPARE(w.rows(), 3);
    w.tool(QStringLiteral("Edit tool"));
    QCOMPARE(w.rows(), 2);
}

void TestGViewPanel::drawnGobjectsShowInTree()
{
    Wired w;
    w.kind(QStringLiteral("circle"));
    w.click({50, 50});
    w.click({150, 50});
    // Each new gobject is selected in the tree, and so in the view.
    QCOMPARE(w.treeSelection(), QModelIndexList({w.model().index(1, 0)}));
    QVERIFY(w.item(1)->isSelected() && !w.item(0)->isSelected());

    // A rubber band in the view selects in the tree.
    w.tool(QStringLiteral("Edit tool"));
    w.drag({20, 20}, {200, 100});
    QCOMPARE(w.treeSelection().size(), 2);
    // Selecting a row in the tree selects its item alone.
    w.panel.gobjectTree()->selectionModel()->select(w.model().index(0, 0), QItemSelectionModel::ClearAndSelect |
                                                                               QItemSelectionModel::Rows);
    QVERIFY(w.item(0)->isSelected() && !w.item(1)->isSelected());
}

void TestGViewPanel::deleteThroughPanel()
{
    Wired w;
    w.kind(QStringLiteral("polygon"));
    w.click({10, 10});
    w.click({60, 10});
    w.click({60, 60});
    // While drawn, Delete takes back the last vertex without a question.
    QString asked;
    w.key(Qt::Key_Delete);
    QCOMPARE(w.polyline(0)->vertexCount(), 2);
    w.doubleClick({30, 60});
    QCOMPARE(w.polyline(0)->vertexCount(), 3);
    QVERIFY(!w.polyline(0)->isDrawing());

    // A finished and selected gobject goes after the question.
    w.tool(QStringLiteral("Edit tool"));
    w.item(0)->setSelected(true);
    answer(QMessageBox::No, &asked);
    w.key(Qt::Key_Delete);
    QCOMPARE(asked, QStringLiteral("Remove selected item?"));
    QCOMPARE(w.rows(), 1);
    w.panel.onSelectionUpdated({w.model().index(0, 0)});
    answer(QMessageBox::Yes, &asked);
    w.key(Qt::Key_Delete);
    QCOMPARE(w.rows(), 0);
    QVERIFY(w.layer.scene()->items().isEmpty());
}

// Every other one of 100,000 points (p1, p3, ...) chosen in the tree and
// deleted, and a group's child: the rest stay in their order, the tree's
// count follows, the child keeps its selection, and a click finds what is
// left. One row at a time, each removal moved every row and kept index
// after it; and finding the rows chosen looked through all of them for each.
void TestGViewPanel::deleteManyScatteredThroughPanel()
{
    Wired w;
    QList<Gobject> points;
    for (int i = 0; i < 100000; ++i) {
        Gobject g(GobjectKind::Point);
        g.name = QStringLiteral("p%1").arg(i);
        g.setPosition({double(i % 400), double(i / 400 % 300)});
        points.append(g);
    }
    Gobject group;
    group.setGroupType(QStringLiteral("cell"));
    group.children = points.mid(0, 3);
    points.prepend(group);
    QVERIFY(w.layer.loadGobjects(gobjectxml::write(points, {})));
    QCOMPARE(w.rows(), 100001);

    // Whole rows given as such: with the Rows flag the selection model
    // merges each range into those before it, quadratic in the 50,000.
    QItemSelection chosen;
    const int lastColumn = w.model().columnCount() - 1;
    for (int r = 2; r <= 100000; r += 2)
        chosen.append(QItemSelectionRange(w.model().index(r, 0), w.model().index(r, lastColumn)));
    const QModelIndex group0 = w.model().index(0, 0);
    const QModelIndex child = w.model().index(1, 0, group0);
    chosen.append(QItemSelectionRange(child, w.model().index(1, w.model().columnCount(group0) - 1, group0)));
    w.panel.gobjectTree()->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    QString asked;
    answer(QMessageBox::Yes, &asked);
    w.panel.onRemoveBtnReleased();
    QCOMPARE(asked, QStringLiteral("Remove selected item?"));
    // Top-level rows go; the child stays, as its group does.
    QCOMPARE(w.rows(), 50001);
    for (int r = 1; r < 50001; r += 997)
        QCOMPARE(w.model().index(r, 0).data().toString(), QStringLiteral("p%1").arg(2 * (r - 1)));
    QCOMPARE(w.model().rowCount(group0), 3);
    QStringList titles;
    for (const QGroupBox *box : w.panel.findChildren<QGroupBox *>())
        titles << box->title();
    QVERIFY2(titles.contains(QStringLiteral("Graphical annotations [50001]")), qPrintable(titles.join(u'|')));
    QCOMPARE(w.treeSelection(), QModelIndexList{w.model().index(1, 0, group0)});
    // A click where the deleted p1 lay finds one of those left.
    w.use(AnnotationTool::Edit);
    w.click({1, 0});
    QCOMPARE(w.model().selectedItems().size(), 1);
    const QString hit = w.model().selectedItems().first()->gobject().name;
    QVERIFY2(hit.mid(1).toInt() % 2 == 0, qPrintable(hit));
}

void TestGViewPanel::correctnessTool()
{
    Wired w;
    w.kind(QStringLiteral("point"));
    w.click({70, 70});
    w.tool(QStringLiteral("Set as Incorrect"));
    w.layer.scene()->clearSelection();
    w.click({70, 70});
    QCOMPARE(w.node(0)->gobject().tagValue(QStringLiteral("validity")), QStringLiteral("incorrect"));
    w.tool(QStringLiteral("Set as Correct"));
    w.click({70, 70});
    QCOMPARE(w.node(0)->gobject().tagValue(QStringLiteral("validity")), QStringLiteral("correct"));
}

namespace {

// A shape, a rectangle, a polygon, a point, a label and a group, read.
const char *const kRoadsDocument = R"(<qom>
<gobject name="cell" type="ellipse"><vertex index="0" x="50" y="50"/><vertex index="1" x="70" y="50"/>
  <vertex index="2" x="50" y="66"/></gobject>
<gobject name="field" type="rectangle"><vertex index="0" x="100" y="20"/><vertex index="1" x="140" y="50"/></gobject>
<gobject name="region" type="polygon"><vertex index="0" x="200" y="100"/><vertex index="1" x="260" y="100"/>
  <vertex index="2" x="230" y="150"/></gobject>
<gobject name="spot" type="point"><vertex x="300" y="200"/></gobject>
<gobject name="note" type="label"><tag name="description" value="hello"/><vertex x="20" y="250"/></gobject>
<gobject name="pair" type="cell"><gobject type="circle"><vertex index="0" x="350" y="40"/>
  <vertex index="1" x="356" y="40"/></gobject></gobject>
</qom>)";
enum RoadsRow { Cell, Field, Region, Spot, Note, Pair };

// Runs `act` on the property dialog once it opens, then presses OK (or
// Cancel).
void inPropertyDialog(const std::function<void(gConfigDialog &)> &act, bool ok = true)
{
    testsupport::onNextModal<gConfigDialog>([=](gConfigDialog *dialog) {
        act(*dialog);
        dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttons"))
            ->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
            ->click();
    });
}

// What a road does before it is counted, the road itself, and whether it
// changes what the gobject XML holds.
struct Road {
    std::function<void(Wired &)> before;
    std::function<void(Wired &)> road;
    bool edits = false;
};

const QMap<QString, Road> &roads()
{
    static const QMap<QString, Road> all = [] {
        QMap<QString, Road> r;
        const auto none = [](Wired &) {};
        const auto edit = [](Wired &w) { w.tool(QStringLiteral("Edit tool")); };
        const auto properties = [](Wired &w, int row, const std::function<void(gConfigDialog &)> &act, bool ok) {
            inPropertyDialog(act, ok);
            w.layer.OnConfigChangeRequested({w.model().index(row, 0)});
        };
        // Edits.
        r["a point put down from a template"] = {none, [](Wired &w) {
            w.kind(QStringLiteral("point"));
            w.click({380, 280});
        }};
        r["a polygon drawn and closed"] = {none, [](Wired &w) {
            w.kind(QStringLiteral("polygon"));
            w.click({10, 10});
            w.click({40, 10});
            w.doubleClick({25, 40});
        }};
        r["a shape dragged"] = {edit, [](Wired &w) { w.drag({50, 50}, {70, 60}); }};
        r["a rectangle resized by its corner"] = {edit, [](Wired &w) { w.drag({139, 49}, {160, 70}); }};
        r["a polygon's vertex dragged"] = {edit, [](Wired &w) { w.drag({200, 100}, {190, 90}); }};
        r["Delete, answered Yes"] = {edit, [](Wired &w) {
            w.click({300, 200});
            QString asked;
            answer(QMessageBox::Yes, &asked);
            w.key(Qt::Key_Delete);
        }};
        r["Delete while drawing takes back a point"] = {[](Wired &w) {
            w.kind(QStringLiteral("polygon"));
            w.click({10, 10});
            w.click({40, 10});
        }, [](Wired &w) { w.key(Qt::Key_Delete); }};
        r["a half-drawn polygon dropped by another tool"] = {[](Wired &w) {
            w.kind(QStringLiteral("polygon"));
            w.click({10, 10});
            w.click({40, 10});
        }, edit};
        r["Set as Correct"] = {none, [](Wired &w) {
            w.tool(QStringLiteral("Set as Correct"));
            w.click({300, 200});
        }};
        r["renamed in the tree"] = {none, [](Wired &w) {
            w.model().setData(w.model().index(Cell, 0), QStringLiteral("nucleus"), Qt::EditRole);
        }};
        r["a label's text edited in the tree"] = {none, [](Wired &w) {
            w.model().setData(w.model().index(Note, 2), QStringLiteral("goodbye"), Qt::EditRole);
        }};
        r["property dialog: a wider line"] = {none, [properties](Wired &w) {
            properties(w, Cell, [](gConfigDialog &d) {
                auto *width = d.findChild<QSpinBox *>(QStringLiteral("lineWidth"));
                width->setValue(width->value() + 2);
            }, true);
        }};
        r["property dialog: another colour for the group's parts"] = {none, [properties](Wired &w) {
            properties(w, Pair, [](gConfigDialog &d) {
                auto *colour = d.findChild<QComboBox *>(QStringLiteral("colour"));
                colour->setCurrentIndex(colour->currentIndex() == 1 ? 2 : 1);
            }, true);
        }};
        for (Road &road : r)
            road.edits = true;
        // No edits.
        r["property dialog: OK without a change"] = {none, [properties](Wired &w) {
            properties(w, Cell, [](gConfigDialog &) {}, true);
        }};
        r["property dialog: a label, OK without a change"] = {none, [properties](Wired &w) {
            properties(w, Note, [](gConfigDialog &) {}, true);
        }};
        r["property dialog: Cancel"] = {none, [properties](Wired &w) {
            properties(w, Cell, [](gConfigDialog &d) { d.findChild<QSpinBox *>(QStringLiteral("lineWidth"))->setValue(9); },
                       false);
        }};
        r["Set as Correct on what is correct"] = {[](Wired &w) {
            w.tool(QStringLiteral("Set as Correct"));
            w.click({300, 200});
        }, [](Wired &w) { w.click({300, 200}); }};
        r["renamed as it was"] = {none, [](Wired &w) {
            w.model().setData(w.model().index(Cell, 0), QStringLiteral("cell"), Qt::EditRole);
        }};
        r["a click selects"] = {edit, [](Wired &w) { w.click({50, 50}); }};
        r["a band selects"] = {edit, [](Wired &w) { w.drag({5, 5}, {395, 295}); }};
        r["the mouse moves over the image"] = {edit, [](Wired &w) {
            w.move({10, 10});
            w.move({50, 50});
            w.move({230, 120});
        }};
        r["a row chosen in the tree"] = {none, [](Wired &w) {
            w.panel.gobjectTree()->selectionModel()->select(w.model().index(Field, 0), QItemSelectionModel::ClearAndSelect |
                                                                                           QItemSelectionModel::Rows);
        }};
        r["unticked in the tree"] = {none, [](Wired &w) {
            w.model().setData(w.model().index(Cell, 0), Qt::Unchecked, Qt::CheckStateRole);
        }};
        r["Hide selected"] = {edit, [](Wired &w) {
            w.click({50, 50});
            w.layer.onHideSelAction();
        }};
        r["another page and zoom shown"] = {none, [](Wired &w) {
            w.layer.onPageChanged(1);
            w.model().onPageChanged(1);
            w.model().setScale(4);
        }};
        r["Show on all pages"] = {none, [](Wired &w) { w.layer.setProjectGraphicsToAllPages(true); }};
        r["a template chosen, nothing drawn"] = {none, [](Wired &w) { w.kind(QStringLiteral("ellipse")); }};
        return r;
    }();
    return all;
}

} // namespace

void TestGViewPanel::everyEditRoadCounts_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("edits");
    for (auto it = roads().cbegin(); it != roads().cend(); ++it)
        QTest::newRow(qPrintable(it.key())) << it.key() << it->edits;
}

// The gobject model's count of edits moves on every road that changes what
// the gobject XML holds, and on no other (what is shown, selected or
// chosen): it is what the viewer compares to know whether the drawings
// changed. The XML written says the same.
void TestGViewPanel::everyEditRoadCounts()
{
    QFETCH(QString, road);
    QFETCH(bool, edits);
    Wired w;
    QVERIFY(w.layer.loadGobjects(QString::fromLatin1(kRoadsDocument)));
    QCOMPARE(w.rows(), 6);
    const Road &r = roads()[road];
    r.before(w);
    const quint64 before = w.model().revision();
    const QString written = w.model().toXml();
    r.road(w);
    QCOMPARE(w.model().revision() != before, edits);
    QCOMPARE(w.model().toXml() != written, edits);
}

QTEST_MAIN(TestGViewPanel)
#include "tst_gview_panel.moc"
