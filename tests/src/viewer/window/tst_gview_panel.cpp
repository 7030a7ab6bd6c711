// The tools panel and the annotation layer wired as the viewer window wires
// them: the tool chosen in the table steers the layer, new gobjects show in
// the tree, the tree's selection reaches the layer and back, Delete asks
// the panel, and the correctness tools mark what was clicked.
#include "annotatorcontrolswidget.h"
#include "gviewtestsupport.h"
#include "treeview.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>

class TestGViewPanel : public QObject {
    Q_OBJECT
private slots:
    void toolChoiceSteersLayer();
    void drawnGobjectsShowInTree();
    void deleteThroughPanel();
    void deleteManyScatteredThroughPanel();
    void correctnessTool();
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

    QItemSelection chosen;
    for (int r = 2; r <= 100000; r += 2)
        chosen.select(w.model().index(r, 0), w.model().index(r, 0));
    const QModelIndex group0 = w.model().index(0, 0);
    chosen.select(w.model().index(1, 0, group0), w.model().index(1, 0, group0));
    w.panel.gobjectTree()->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect |
                                                                 QItemSelectionModel::Rows);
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

QTEST_MAIN(TestGViewPanel)
#include "tst_gview_panel.moc"
