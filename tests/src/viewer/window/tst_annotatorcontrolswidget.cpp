// The annotation tools panel against real gobject models: the tool table
// built from the templates file, choosing tools, the gobject tree with its
// selection in both directions, removal with confirmation, the validity
// marks and the tree's context actions.
#include "annotatorcontrolswidget.h"
#include "showntext.h"
#include "vxgraphicsiteminfo.h"
#include "treemodel.h"
#include "treeview.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "itemtestsupport.h"
#include "testsupport.h"

namespace {

// The six lists of the tool table for an edit schema, made the way the
// annotation layer makes them.
struct EnvLists {
    QStringList envTypes, otherTypes, envNames, envDescs, otherNames, otherDescs;
    void sendTo(AnnotatorControlsWidget &panel) const
    {
        panel.onEnvUpdated(envTypes, otherTypes, envNames, envDescs, otherNames, otherDescs);
    }
};

// The templates file, its edit schemas, and a gobject model holding
// "Field" (rectangle), "Cell with nucleus" (a group of two ellipses) and
// "Marker" (point).
struct Fixture {
    // The items of the gobject model in a scene of their own, as the
    // annotation layer makes them.
    SceneFactory items;
    TreeModel templates, schemas, gobjects;

    Fixture()
    {
        // The path is built from the test data directory macro, and a file that cannot be opened
        // stops the run through qFatal.
        QFile file(QStringLiteral(QUILLARY_TEST_DATA "/../../cix/gobject_templates.tmpl"));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            qFatal("cannot read the templates file %s", qPrintable(file.fileName()));
        const QString text = QString::fromUtf8(file.readAll());
        // The same text is read twice, once as the template list and once as the edit schemas, so
        // both models come from one file.
        if (!templates.fromXml(text, TreeModel::Document::Templates) || !schemas.fromXml(text, TreeModel::Document::EditSchemas))
            qFatal("the templates file does not read");
        // The view factory is set before any gobject is added, so each gobject added below gets
        // its item in `items`, where `itemOf` and `place` can reach it.
        gobjects.setViewFactory(&items);
        // This order fixes the rows every test relies on: 0 is "Field", 1 is the "Cell with
        // nucleus" group with its two ellipses as children 0 and 1, and 2 is "Marker".
        for (const char *name : {"Field", "Cell with nucleus", "Marker"})
            add(QLatin1String(name));
    }
    // Searches only the top-level templates and returns the first whose name matches. Any other
    // name aborts the run, because qFatal does not return.
    const TreeItem *findTemplate(const QString &name) const
    {
        for (int r = 0; r < templates.rowCount(); ++r)
            if (templates.itemFromIndex(templates.index(r, 0))->gobject().name == name)
                return templates.itemFromIndex(templates.index(r, 0));
        qFatal("no template %s", qPrintable(name));
    }
    // Made from the template and placed, as drawing it would.
    void add(const QString &templateName)
    {
        // The new gobject is inserted at position rowCount() under the root, so it always becomes
        // the last top-level row, and the next line reads it back from there.
        gobjects.addFromTemplate(findTemplate(templateName), true, gobjects.rowCount(), QModelIndex());
        place(gobjects.itemFromIndex(gobjects.index(gobjects.rowCount() - 1, 0)));
    }
    // Walks the node and all of its descendants. Only graphical nodes get the vertices of
    // `placedGobject` for their kind, followed by `changed()`. A group is left as it is but still
    // recursed into, so both ellipses of "Cell with nucleus" are placed.
    static void place(TreeItem *node)
    {
        if (node->gobject().isGraphical()) {
            const Gobject placed = placedGobject(node->gobject().kind());
            node->editGobject().vertices = placed.vertices;
            node->changed();
        }
        for (int i = 0; i < node->childCount(); ++i)
            place(node->child(i));
    }
    // Gives the column-0 index of a row under `parent`. For example, row(0, row(1)) is the first
    // ellipse inside the "Cell with nucleus" group.
    QModelIndex row(int r, const QModelIndex &parent = QModelIndex()) const { return gobjects.index(r, 0, parent); }
    TreeItem *node(const QModelIndex &index) const { return gobjects.itemFromIndex(index); }

    // Builds the lists the way `onEnvUpdated` expects them. The schema's children become the env
    // lists, and every template not matched by one of those children becomes an "other" entry. The
    // indices of the three lists in each group stay aligned.
    EnvLists envLists(const QString &schemaType) const
    {
        EnvLists lists;
        const TreeItem *env = nullptr;
        // The `!env` test ends the search at the first schema whose type matches. An unknown type
        // aborts the run below.
        for (int r = 0; r < schemas.rowCount() && !env; ++r)
            if (schemas.itemFromIndex(schemas.index(r, 0))->gobject().type() == schemaType)
                env = schemas.itemFromIndex(schemas.index(r, 0));
        if (!env)
            qFatal("no edit schema %s", qPrintable(schemaType));
        for (int i = 0; i < env->childCount(); ++i) {
            lists.envTypes.append(env->child(i)->gobject().type());
            lists.envNames.append(env->child(i)->gobject().name);
            lists.envDescs.append(env->child(i)->gobject().description());
        }
        for (int r = 0; r < templates.rowCount(); ++r) {
            const TreeItem *t = templates.itemFromIndex(templates.index(r, 0));
            bool inSchema = false;
            for (int i = 0; i < env->childCount(); ++i)
                inSchema |= env->child(i)->gobject().type() == t->gobject().type() && env->child(i)->gobject().name == t->gobject().name;
            if (!inSchema) {
                lists.otherTypes.append(t->gobject().type());
                lists.otherNames.append(t->gobject().name);
                lists.otherDescs.append(t->gobject().description());
            }
        }
        return lists;
    }
};

// Reads only top-level rows. Each cell's display text is turned into a string, so an empty cell
// gives "".
QStringList column(const QAbstractItemModel *model, int c)
{
    QStringList texts;
    for (int r = 0; r < model->rowCount(); ++r)
        texts.append(model->index(r, c).data().toString());
    return texts;
}

// Answers the next question box with `answer`; counts the boxes answered. What
// the box said goes to *text: its title, a newline, then its text.
void answerQuestion(QMessageBox::StandardButton answer, int *asked, QString *text)
{
    // The zero timer fires only once an event loop runs, and the question box's own loop is that
    // loop. The answer must therefore be scheduled before the key that opens the box. A failing
    // QVERIFY here only leaves the lambda, and the caller's `asked` count then shows the failure.
    QTimer::singleShot(0, qApp, [answer, asked, text] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY2(box, "no question was asked");
        ++*asked;
        *text = box->windowTitle() + QLatin1Char('\n') + box->text();
        // Clicking the chosen standard button closes the box with that answer, which returns
        // control to the code that asked.
        box->button(answer)->click();
    });
}

// Only a key release is sent, with no press. The removal tests depend on the panel acting on the
// release.
void releaseKey(QWidget *widget, Qt::Key key)
{
    QKeyEvent event(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Pixels of the row's text drawn in a colour close to `colour`.
int pixelsOfColour(QTreeView *view, int row, const QColor &colour)
{
    // Grabs the viewport, which holds only the rows' pixels. The visual rects used next are in
    // these same coordinates.
    const QImage image = view->viewport()->grab().toImage();
    // Clipping to the image keeps pixelColor inside the grab for a row that is partly or wholly
    // scrolled out of view.
    const QRect rect = view->visualRect(view->model()->index(row, 0)).intersected(image.rect());
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            // A pixel counts when every channel is within 39 of the target. For example, (10, 150,
            // 20) matches green (0, 140, 0) because its differences are 10, 10 and 20.
            n += std::abs(p.red() - colour.red()) < 40 && std::abs(p.green() - colour.green()) < 40
                && std::abs(p.blue() - colour.blue()) < 40;
        }
    return n;
}

} // namespace

// Each slot builds its own panel, and most also build a fresh Fixture, so no state carries over
// from one test to the next.
class TestAnnotatorControlsWidget : public QObject
{
    Q_OBJECT

private slots:
    // Checks the panel as it comes straight from construction, with no model and no schema set.
    void panelFrame()
    {
        AnnotatorControlsWidget panel;
        QCOMPARE(panel.objectName(), QStringLiteral("AnnotatorControlsWidget"));
        QCOMPARE(panel.minimumWidth(), 180);
        QCOMPARE(panel.findChild<QGroupBox *>()->title(), QStringLiteral("Tool Selection"));
        QCOMPARE(panel.findChild<QPushButton *>()->text(), QStringLiteral("Show on all pages"));
        // No edit schema yet: an empty tool table.
        QVERIFY(!panel.toolTable()->model());
        // The active and inactive highlights are different colours, so a selection stays visible
        // while the tree does not have focus.
        QCOMPARE(panel.gobjectTree()->palette().color(QPalette::Active, QPalette::Highlight), QColor(255, 85, 0));
        QCOMPARE(panel.gobjectTree()->palette().color(QPalette::Inactive, QPalette::Highlight), QColor(85, 170, 255));
        QStringList treeMenu, tableMenu;
        // Separators have no text, so each is written as "-" to keep its position in the compared
        // list.
        for (QAction *a : panel.gobjectTree()->actions())
            treeMenu.append(a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(treeMenu, (QStringList{"Collapse selected", "Expand selected", "-", "Show selected", "Hide selected",
                                        "-", "Property"}));
        QVERIFY(panel.toolTable()->actions().isEmpty());
        // The table's column and expand actions sit on its header, not on the table itself, which
        // has no actions of its own.
        for (QAction *a : panel.toolTable()->header()->actions())
            tableMenu.append(a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(tableMenu, (QStringList{"Collapse all", "Expand all", "-", "Name", "Type", "Description"}));
    }

    // The templates file's "Cell counting" schema: the four tools, its three
    // templates, then the ten other templates; the view/zoom tool chosen.
    void toolTableFromTheTemplatesFile()
    {
        Fixture f;
        AnnotatorControlsWidget panel;
        QSignalSpy tools(&panel, &AnnotatorControlsWidget::toolChangeRequested);
        QSignalSpy env(&panel, &AnnotatorControlsWidget::EnvSelectionChanged);
        // A single schema is enough to build the table and emit the first tool choice, so both
        // spies are created before it is sent.
        f.envLists(QStringLiteral("counting")).sendTo(panel);

        const QAbstractItemModel *model = panel.toolTable()->model();
        // 17 is the 4 fixed tools, plus the schema's 3 templates, plus the 10 other templates.
        QCOMPARE(model->rowCount(), 17);
        QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Description"));
        // For template rows, column 0 shows the template's type and column 1 its name. Schema
        // templates keep the schema's order: rectangle, then point, then cell.
        QCOMPARE(column(model, 0).mid(0, 7), (QStringList{"View / Zoom tool", "Edit tool", "Set as Correct",
                                                           "Set as Incorrect", "rectangle", "point", "cell"}));
        QCOMPARE(column(model, 1).mid(0, 7), (QStringList{"", "", "", "", "Field", "Marker", "Cell with nucleus"}));
        // A template that belongs to the schema is not listed a second time among the others.
        QVERIFY(!column(model, 1).mid(7).contains(QStringLiteral("Field")));
        QCOMPARE(column(model, 1).mid(7).size(), 10);
        QCOMPARE(panel.toolTable()->toolRowCount(), 4);
        QCOMPARE(panel.toolTable()->schemaRowCount(), 3);
        QVERIFY(!panel.toolTable()->isColumnHidden(1));
        QVERIFY(panel.toolTable()->isColumnHidden(2));
        // Template names in the tool table cannot be edited in place.
        QVERIFY(!(model->flags(model->index(5, 1)) & Qt::ItemIsEditable));

        // Building the table selects row 0 and emits toolChangeRequested(0) once. It does not emit
        // EnvSelectionChanged, because the view/zoom tool is not a template.
        QCOMPARE(panel.toolTable()->currentIndex().row(), 0);
        QCOMPARE(tools.size(), 1);
        QCOMPARE(tools.at(0).at(0).toInt(), 0);
        QCOMPARE(env.size(), 0);

        // A second schema rebuilds the table and chooses the view/zoom tool again.
        panel.toolTable()->setCurrentIndex(model->index(5, 0));
        f.envLists(QStringLiteral("tracking")).sendTo(panel);
        // The "tracking" schema has 2 templates, which leaves 11 of the same 13 templates as
        // others.
        QCOMPARE(panel.toolTable()->model()->rowCount(), 4 + 2 + 11);
        QCOMPARE(panel.toolTable()->currentIndex().row(), 0);
        QCOMPARE(tools.last().at(0).toInt(), 0);
    }

    // Names and descriptions only where they differ from the type; the rows'
    // colours: bold tools, green schema templates, blue other templates.
    void toolRowsAndColours()
    {
        AnnotatorControlsWidget panel;
        // The schema name "point" equals its type, and so does its description, so both are shown
        // as empty. "square" has a description equal to its type and is shown empty the same way.
        // "Note" has an empty description.
        panel.onEnvUpdated({"ellipse", "point"}, {"label", "circle", "square"}, {"Cell", "point"},
                           {"round one", "point"}, {"Note", "Nucleus", "Tile"}, {"", "inner", "square"});
        const QAbstractItemModel *model = panel.toolTable()->model();
        QCOMPARE(model->rowCount(), 9);
        QCOMPARE(column(model, 1), (QStringList{"", "", "", "", "Cell", "", "Note", "Nucleus", "Tile"}));
        QCOMPARE(column(model, 2), (QStringList{"", "", "", "", "round one", "", "", "inner", ""}));

        panel.resize(320, 700);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // The selection is cleared so that no highlight hides the text colour of a row.
        panel.toolTable()->clearSelection();
        // These are the colours the counts look for, each matched within the tolerance of
        // `pixelsOfColour`.
        const QColor green(0, 140, 0), blue(0, 0, 255);
        for (int row : {4, 5}) {
            QVERIFY2(pixelsOfColour(panel.toolTable(), row, green) > 5, qPrintable(QString::number(row)));
            QCOMPARE(pixelsOfColour(panel.toolTable(), row, blue), 0);
        }
        for (int row : {6, 7, 8}) {
            QVERIFY2(pixelsOfColour(panel.toolTable(), row, blue) > 5, qPrintable(QString::number(row)));
            QCOMPARE(pixelsOfColour(panel.toolTable(), row, green), 0);
        }
        // Row 1, the edit tool, uses neither template colour.
        QCOMPARE(pixelsOfColour(panel.toolTable(), 1, green) + pixelsOfColour(panel.toolTable(), 1, blue), 0);
    }

    void withoutSchemaTemplates()
    {
        AnnotatorControlsWidget panel;
        // With no schema templates, the fixed tools are followed directly by the other templates.
        panel.onEnvUpdated({}, {"label"}, {}, {}, {"Note"}, {"a note"});
        QCOMPARE(column(panel.toolTable()->model(), 0),
                 (QStringList{"View / Zoom tool", "Edit tool", "Set as Correct", "Set as Incorrect", "label"}));
        QCOMPARE(panel.toolTable()->schemaRowCount(), 0);
        // Lists of unequal length leave the missing names empty.
        panel.onEnvUpdated({"ellipse", "point"}, {}, {"Cell"}, {}, {}, {});
        QCOMPARE(column(panel.toolTable()->model(), 1), (QStringList{"", "", "", "", "Cell", ""}));
    }

    // toolChange is 0 for view/zoom and 1 for every other row. envSelection is the template's type
    // and name, for template rows only. fixedTool is the AnnotationTool sent by toolSelected, or
    // -1 when none is sent.
    void choosingTools_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("toolChange");
        QTest::addColumn<QStringList>("envSelection");
        QTest::addColumn<int>("fixedTool"); // -1: none
        QTest::newRow("view / zoom") << 0 << 0 << QStringList() << -1;
        QTest::newRow("edit") << 1 << 1 << QStringList() << int(AnnotationTool::Edit);
        QTest::newRow("set as correct") << 2 << 1 << QStringList() << int(AnnotationTool::SetCorrect);
        // In the "counting" table, row 4 is the first schema template and row 7 is the first other
        // template.
        QTest::newRow("schema template") << 4 << 1 << QStringList{"rectangle", "Field"} << -1;
        QTest::newRow("other template") << 7 << 1 << QStringList{"polygon", "Region"} << -1;
    }
    void choosingTools()
    {
        QFETCH(int, row);
        QFETCH(int, toolChange);
        QFETCH(QStringList, envSelection);
        QFETCH(int, fixedTool);
        Fixture f;
        AnnotatorControlsWidget panel;
        f.envLists(QStringLiteral("counting")).sendTo(panel);
        // Row 3 is made current beforehand, so choosing any of the tested rows is a real change.
        // The spies are created after this, so they see only that one change.
        panel.toolTable()->setCurrentIndex(panel.toolTable()->model()->index(3, 0));
        QSignalSpy tools(&panel, &AnnotatorControlsWidget::toolChangeRequested);
        QSignalSpy env(&panel, &AnnotatorControlsWidget::EnvSelectionChanged);
        QList<AnnotationTool> fixed;
        connect(&panel, &AnnotatorControlsWidget::toolSelected, this, [&fixed](AnnotationTool t) { fixed << t; });
        QSignalSpy add(&panel, &AnnotatorControlsWidget::AddTemplate);
        // A translated label changes nothing: the tools are told apart by place.
        if (row < AnnotatorControlsWidget::FixedToolCount)
            panel.toolTable()->model()->setData(panel.toolTable()->model()->index(row, 0), QStringLiteral("Werkzeug"));

        panel.toolTable()->setCurrentIndex(panel.toolTable()->model()->index(row, 0));
        QCOMPARE(tools.size(), 1);
        QCOMPARE(tools.at(0).at(0).toInt(), toolChange);
        QCOMPARE(env.size(), envSelection.isEmpty() ? 0 : 1);
        if (!envSelection.isEmpty())
            QCOMPARE((QStringList{env.at(0).at(0).toString(), env.at(0).at(1).toString()}), envSelection);
        QCOMPARE(fixed, fixedTool < 0 ? QList<AnnotationTool>() : QList<AnnotationTool>{AnnotationTool(fixedTool)});

        // onAddBtnReleased emits AddTemplate with the current row's entry from toolTypes(). Its
        // indices match the table rows, fixed tools included.
        panel.onAddBtnReleased();
        QCOMPARE(add.size(), 1);
        QCOMPARE(add.at(0).at(0).toString(), panel.toolTypes().at(row));
    }

    // Focus coming into the gobject tree (a click on one of its rows)
    // chooses the edit tool.
    void focusInTreeChoosesEditTool()
    {
        Fixture f;
        AnnotatorControlsWidget panel;
        // The model is set before the schema is sent, so the tree already has rows to click when
        // the tool table is built.
        panel.setModel(&f.gobjects);
        f.envLists(QStringLiteral("counting")).sendTo(panel);
        // The extra button holds focus before the click, so the click really moves focus into the
        // tree.
        QPushButton other(QStringLiteral("elsewhere"), &panel);
        panel.show();
        panel.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        other.setFocus();
        QSignalSpy focus(&panel, &AnnotatorControlsWidget::FocusInTree);
        QList<AnnotationTool> chosen;
        connect(&panel, &AnnotatorControlsWidget::toolSelected, this, [&chosen](AnnotationTool t) { chosen << t; });
        QSignalSpy selection(&panel, &AnnotatorControlsWidget::SelectionChanged);

        TreeView *tree = panel.gobjectTree();
        // Clicking row 2 ("Marker") is what brings focus into the tree.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(f.row(2)).center());
        QCOMPARE(focus.size(), 1);
        // Row 1 of the tool table is the edit tool, so focus entering the tree also moves the
        // table's selection there.
        QCOMPARE(panel.toolTable()->selectionModel()->selectedRows(0).value(0).row(), 1);
        QCOMPARE(chosen, QList<AnnotationTool>{AnnotationTool::Edit});
        // The click itself still reaches the row.
        QCOMPARE(selection.size(), 1);
        QCOMPARE(selection.at(0).at(0).value<QModelIndexList>(), QModelIndexList{f.row(2)});

        // Mouse events sent to the view widget itself are swallowed.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), tree->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        // sendEvent returns what the widget's handler returned, and true here means the press was
        // consumed.
        QVERIFY(QApplication::sendEvent(tree, &press));
    }

    void setModelAndTitle()
    {
        Fixture f;
        AnnotatorControlsWidget panel;
        panel.setModel(&f.gobjects);
        // The second group box holds the tree; the first one is "Tool Selection".
        auto *box = panel.findChildren<QGroupBox *>().at(1);
        // The number in brackets is the count of top-level rows, and it follows inserts and
        // removals.
        QCOMPARE(box->title(), QStringLiteral("Graphical annotations [3]"));
        QVERIFY(!panel.gobjectTree()->isColumnHidden(0));
        QVERIFY(!panel.gobjectTree()->isColumnHidden(1));
        QVERIFY(panel.gobjectTree()->isColumnHidden(2));
        QStringList checked;
        for (QAction *a : panel.gobjectTree()->header()->actions())
            if (a->isChecked())
                checked.append(a->text());
        QCOMPARE(checked, (QStringList{"Name", "Type"}));

        // The header's "Description" action shows the third column.
        panel.gobjectTree()->header()->actions().last()->trigger();
        QVERIFY(!panel.gobjectTree()->isColumnHidden(2));

        // A gobject made from a template: its first graphical row is selected
        // and its parents expanded.
        QSignalSpy selection(&panel, &AnnotatorControlsWidget::SelectionChanged);
        f.add(QStringLiteral("Cell with nucleus"));
        QCOMPARE(box->title(), QStringLiteral("Graphical annotations [4]"));
        // The new group becomes top-level row 3. Its first child, the first graphical row, is the
        // one that gets selected and reported.
        const QModelIndex cell = f.row(0, f.row(3));
        QVERIFY(panel.gobjectTree()->isExpanded(f.row(3)));
        QCOMPARE(panel.gobjectTree()->selectedRows(), QModelIndexList{cell});
        QCOMPARE(selection.last().at(0).value<QModelIndexList>(), QModelIndexList{cell});

        // Removing "Field" moves the added group up to row 2, and the title drops back to 3.
        f.gobjects.removeRow(0, QModelIndex());
        QCOMPARE(box->title(), QStringLiteral("Graphical annotations [3]"));

        panel.expandAndSelectAll();
        QVERIFY(panel.gobjectTree()->isExpanded(f.row(0)));
        // 7 is the 3 top-level rows, plus the 2 ellipses in row 1, plus the 2 in the added group
        // now at row 2.
        QCOMPARE(panel.gobjectTree()->selectedRows().size(), 3 + 2 + 2);
    }

    // A flat list is selected whole as the view's own select-all selects
    // it: every row in every column, reported in row order.
    void selectAllOfAFlatList()
    {
        SceneFactory items;
        TreeModel gobjects;
        gobjects.setViewFactory(&items);
        QString xml = QStringLiteral("<qom>");
        for (int i = 0; i < 5; ++i)
            xml += QStringLiteral("<gobject type=\"point\"><vertex x=\"%1\" y=\"2\"/></gobject>").arg(i);
        QVERIFY(gobjects.fromXml(xml + QStringLiteral("</qom>"), TreeModel::Document::Gobjects));
        AnnotatorControlsWidget panel;
        panel.setModel(&gobjects);
        // A current row is set first, so the check shows that select-all replaces it instead of
        // keeping only it.
        panel.gobjectTree()->setCurrentIndex(gobjects.index(2, 0));
        QSignalSpy reported(&panel, &AnnotatorControlsWidget::SelectionChanged);

        panel.expandAndSelectAll();
        // Saved so it can be compared with the selection made by QTreeView's own selectAll below.
        const QItemSelection ours = panel.gobjectTree()->selectionModel()->selection();
        QModelIndexList rows;
        for (int r = 0; r < 5; ++r)
            rows.append(gobjects.index(r, 0));
        QCOMPARE(panel.gobjectTree()->selectedRows(), rows);
        // The whole selection is reported in one SelectionChanged, with the rows in order 0 to 4.
        QCOMPARE(reported.size(), 1);
        QCOMPARE(reported.last().at(0).value<QModelIndexList>(), rows);

        panel.gobjectTree()->clearSelection();
        panel.gobjectTree()->selectAll();
        QCOMPARE(panel.gobjectTree()->selectionModel()->selection(), ours);
    }

    // The layer reports its selection; a group whose children are all
    // selected is selected with them.
    void selectionFromTheLayer_data()
    {
        QTest::addColumn<QList<int>>("children");
        QTest::addColumn<bool>("groupSelected");
        QTest::newRow("both children") << QList<int>{0, 1} << true;
        QTest::newRow("one child") << QList<int>{1} << false;
    }
    void selectionFromTheLayer()
    {
        QFETCH(QList<int>, children);
        QFETCH(bool, groupSelected);
        Fixture f;
        AnnotatorControlsWidget panel;
        panel.setModel(&f.gobjects);
        // Row 0 is made current. The later check shows that applying the layer's selection does
        // not select the current row.
        panel.gobjectTree()->setCurrentIndex(f.row(0));

        QModelIndexList reported;
        for (int c : children) {
            // Each child is marked selected on its node and also reported by index, as the layer
            // would do both.
            f.node(f.row(c, f.row(1)))->setSelected(true);
            reported.append(f.row(c, f.row(1)));
        }
        panel.onSelectionUpdated(reported);
        QModelIndexList expected = reported;
        // The group is expected in the selection only when both of its children are reported.
        if (groupSelected)
            expected.append(f.row(1));
        QModelIndexList shown = panel.gobjectTree()->selectedRows();
        // Both lists are sorted, because the order of selectedRows() is not what is being checked.
        std::sort(shown.begin(), shown.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(shown, expected);
        QVERIFY(!panel.gobjectTree()->selectionModel()->isRowSelected(0, QModelIndex()));

        // An empty report clears the tree's whole selection.
        panel.onSelectionUpdated({});
        QVERIFY(panel.gobjectTree()->selectedRows().isEmpty());
    }

    void removal_data()
    {
        QTest::addColumn<QList<int>>("topRows");
        QTest::addColumn<bool>("childRow");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QList<int>>("removed");
        // Removed rows are reported from the highest row to the lowest. In the second row, child 1
        // of group 1 is left out of the emitted list even though it was selected. A child selected
        // alone leads to no question and no removal.
        QTest::newRow("two rows, yes") << QList<int>{0, 2} << false << int(QMessageBox::Yes) << QList<int>{2, 0};
        QTest::newRow("three rows, yes") << QList<int>{1, 0, 2} << true << int(QMessageBox::Yes)
                                         << QList<int>{2, 1, 0};
        QTest::newRow("two rows, no") << QList<int>{0, 2} << false << int(QMessageBox::No) << QList<int>();
        QTest::newRow("a child alone") << QList<int>() << true << 0 << QList<int>();
    }
    void removal()
    {
        QFETCH(QList<int>, topRows);
        QFETCH(bool, childRow);
        QFETCH(int, answer);
        QFETCH(QList<int>, removed);
        Fixture f;
        AnnotatorControlsWidget panel;
        panel.setModel(&f.gobjects);
        // All rows are expanded, so the group's child row is shown while it is selected.
        panel.gobjectTree()->expandAll();
        QItemSelectionModel *selection = panel.gobjectTree()->selectionModel();
        for (int r : topRows)
            selection->select(f.row(r), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (childRow)
            selection->select(f.row(1, f.row(1)), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QSignalSpy remove(&panel, &AnnotatorControlsWidget::RemoveTemplate);

        int asked = 0;
        QString question;
        // The answering timer is set only when a question box is expected. An answer of 0 means no
        // box should appear.
        if (answer)
            answerQuestion(QMessageBox::StandardButton(answer), &asked, &question);
        // Delete is released on the tree itself. The box opens and is answered inside this call.
        releaseKey(panel.gobjectTree(), Qt::Key_Delete);
        QCOMPARE(asked, answer ? 1 : 0);
        if (answer)
            QCOMPARE(question, QStringLiteral("Remove Annotations\nRemove selected item?"));
        QCOMPARE(remove.size(), removed.isEmpty() ? 0 : 1);
        if (!removed.isEmpty()) {
            QList<int> rows;
            // Every reported index is in column 0, whatever columns the selection held.
            for (const QModelIndex &index : remove.at(0).at(0).value<QModelIndexList>()) {
                QCOMPARE(index.column(), 0);
                rows.append(index.row());
            }
            QCOMPARE(rows, removed);
        }
    }

    void backspaceRemovesToo()
    {
        Fixture f;
        AnnotatorControlsWidget panel;
        panel.setModel(&f.gobjects);
        // Backspace is sent to the panel, not the tree. It still removes the tree's current row
        // after the question.
        panel.gobjectTree()->setCurrentIndex(f.row(1));
        QSignalSpy remove(&panel, &AnnotatorControlsWidget::RemoveTemplate);
        int asked = 0;
        QString question;
        answerQuestion(QMessageBox::Yes, &asked, &question);
        releaseKey(&panel, Qt::Key_Backspace);
        QCOMPARE(remove.size(), 1);
        QCOMPARE(remove.at(0).at(0).value<QModelIndexList>(), QModelIndexList{f.row(1)});
    }

    void validityMarks_data()
    {
        QTest::addColumn<int>("tool");
        QTest::addColumn<QString>("validity");
        // Only the two "set as" tools write a validity value. The edit and view/zoom tools leave
        // it empty.
        QTest::newRow("correct") << int(AnnotationTool::SetCorrect) << "correct";
        QTest::newRow("incorrect") << int(AnnotationTool::SetIncorrect) << "incorrect";
        QTest::newRow("edit tool") << int(AnnotationTool::Edit) << "";
        QTest::newRow("view / zoom") << int(AnnotationTool::ViewZoom) << "";
    }
    void validityMarks()
    {
        QFETCH(int, tool);
        QFETCH(QString, validity);
        Fixture f;
        AnnotatorControlsWidget panel;
        panel.setModel(&f.gobjects);
        // Rows 0 and 1 are marked selected on their nodes. The checks below show that marking the
        // group also tags its child.
        f.node(f.row(0))->setSelected(true);
        f.node(f.row(1))->setSelected(true);
        panel.onToolMouseRelease(AnnotationTool(tool));
        QCOMPARE(f.node(f.row(0))->gobject().tagValue(QStringLiteral("validity")), validity);
        QCOMPARE(f.node(f.row(0, f.row(1)))->gobject().tagValue(QStringLiteral("validity")), validity);
        // Row 2 is not selected, so it gets no validity tag at all, not even an empty one.
        QVERIFY(!f.node(f.row(2))->gobject().hasTag(QStringLiteral("validity")));
    }

    // The tree's context actions on the selected rows.
    void treeActions()
    {
        Fixture f;
        AnnotatorControlsWidget panel;
        panel.setModel(&f.gobjects);
        TreeView *tree = panel.gobjectTree();
        // Looks up a context action by its text and aborts the run when none is found.
        const auto action = [tree](const QString &text) {
            for (QAction *a : tree->actions())
                if (a->text() == text)
                    return a;
            qFatal("no action %s", qPrintable(text));
        };
        // Only the group row is selected. The actions below must reach its children through it.
        tree->selectionModel()->select(f.row(1), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Watches the model, so the hide can be shown to emit exactly one layoutChanged.
        QSignalSpy layout(&f.gobjects, &QAbstractItemModel::layoutChanged);

        action(QStringLiteral("Hide selected"))->trigger();
        // Hiding the group hides the graphics item of its child. Row 0, which is not selected,
        // stays visible.
        QVERIFY(!itemOf(f.node(f.row(0, f.row(1))))->isVisible());
        QVERIFY(itemOf(f.node(f.row(0)))->isVisible());
        QCOMPARE(layout.size(), 1);

        action(QStringLiteral("Show selected"))->trigger();
        QVERIFY(itemOf(f.node(f.row(1, f.row(1))))->isVisible());
        // Showing keeps the group's node selected and does not select row 0.
        QVERIFY(f.node(f.row(1))->isSelected());
        QVERIFY(!f.node(f.row(0))->isSelected());

        action(QStringLiteral("Expand selected"))->trigger();
        QVERIFY(tree->isExpanded(f.row(1)));
        action(QStringLiteral("Collapse selected"))->trigger();
        QVERIFY(!tree->isExpanded(f.row(1)));

        QSignalSpy config(&panel, &AnnotatorControlsWidget::configChangeRequested);
        // Row 2 is added to the selection. The rows are sorted next because the order of the
        // signal is not fixed.
        tree->selectionModel()->select(f.row(2), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        action(QStringLiteral("Property"))->trigger();
        QCOMPARE(config.size(), 1);
        QModelIndexList rows = config.at(0).at(0).value<QModelIndexList>();
        std::sort(rows.begin(), rows.end());
        QCOMPARE(rows, (QModelIndexList{f.row(1), f.row(2)}));
    }

    void showOnAllPages()
    {
        AnnotatorControlsWidget panel;
        QSignalSpy all(&panel, &AnnotatorControlsWidget::projectGraphicsToAllPages);
        auto *button = panel.findChild<QPushButton *>();
        // Each click toggles the button. The first emits true and the second emits false.
        button->click();
        button->click();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all.at(0).at(0).toBool(), true);
        QCOMPARE(all.at(1).at(0).toBool(), false);

        QSignalSpy tools(&panel, &AnnotatorControlsWidget::toolChangeRequested);
        // The draw slot asks for tool 1 and the view/zoom slot asks for tool 0, one request each.
        panel.onToolSelectionChanged_draw();
        panel.onToolSelectionChanged_viewZoom();
        QCOMPARE(tools.size(), 2);
        QCOMPARE(tools.at(0).at(0).toInt(), 1);
        QCOMPARE(tools.at(1).at(0).toInt(), 0);
    }

    void screenshot()
    {
        Fixture f;
        AnnotatorControlsWidget panel;
        panel.setModel(&f.gobjects);
        f.envLists(QStringLiteral("counting")).sendTo(panel);
        panel.gobjectTree()->expandAll();
        // Row 5 of the table is the "point" schema template, so the picture shows a template
        // selected in the tool table.
        panel.toolTable()->setCurrentIndex(panel.toolTable()->model()->index(5, 0));
        panel.gobjectTree()->setCurrentIndex(f.row(1));
        panel.resize(300, 640);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // The output directory is created if it is missing, so that save() can write the file.
        QDir().mkpath(QStringLiteral(QUILLARY_TEST_OUT));
        QVERIFY(panel.grab().save(QStringLiteral(QUILLARY_TEST_OUT "/annotatorcontrols.png")));
    }

    void treeEditsTextsWhole_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        // Null: the edit is closed as it opened.
        QTest::addColumn<QString>("typed");
        // 40,000 characters is past kLongestEditedLine, so the editor opens read-only.
        const QString name(40000, QLatin1Char('n'));
        QTest::newRow("a name of 40,000 characters, untouched") << 0 << name << QString();
        QTest::newRow("a name of 40,000 characters, typed") << 0 << QStringLiteral("n") << name;
        QTest::newRow("a name with CR LF, untouched") << 0 << QStringLiteral("a\r\nb") << QString();
        // 2 << 20 is 2,097,152 characters, which is 2 MiB of 'd'.
        QTest::newRow("a description of 2 MiB, untouched") << 2 << QString(2 << 20, QLatin1Char('d')) << QString();
        QTest::newRow("a description, typed") << 2 << QStringLiteral("round") << QStringLiteral("oval");
    }
    // Editing a name or description in the tree shows a text too long to lay
    // out (a line past 32,767 characters, which a line edit lays out whole at
    // every key) by its beginning, and closing the edit without a change
    // leaves the text as it was: the line edit cut a name at 32,767
    // characters. What is typed comes back as the edit shows it.
    void treeEditsTextsWhole()
    {
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(QString, typed);
        Fixture f;
        TreeItem *node = f.node(f.row(0));
        if (column == 0)
            node->editGobject().name = text;
        else
            node->setDescription(text);
        AnnotatorControlsWidget panel;
        panel.setModel(&f.gobjects);
        TreeView *tree = panel.gobjectTree();
        // All three columns are shown, so the description column in column 2 has a cell that can
        // be edited.
        tree->showColumns(true, true, true);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        const QModelIndex cell = f.gobjects.index(0, column);
        tree->edit(cell);
        auto *editor = qobject_cast<QLineEdit *>(tree->indexWidget(cell));
        QVERIFY(editor);
        // Whether the text is too long decides the two checks that follow: a shortened display and
        // a read-only editor.
        const bool tooLong = text.size() > safeinput::kLongestEditedLine;
        // When the text is too long, the editor shows fewer than 1,000 characters of it.
        QVERIFY(editor->text().size() < 1000 || !tooLong);
        QCOMPARE(editor->isReadOnly(), tooLong);
        QString shown;
        // A null `typed` means the edit is closed without a change. Otherwise the text is set, and
        // the editor keeps at most kLongestEditedLine characters of it.
        if (!typed.isNull()) {
            editor->setText(typed);
            shown = editor->text();
            QCOMPARE(shown, typed.left(safeinput::kLongestEditedLine));
        }
        // Return commits the edit. The view closes the editor later, from its event loop.
        QTest::keyClick(editor, Qt::Key_Return);
        // The view closes the edit from its event loop.
        QTRY_VERIFY(!tree->indexWidget(cell));
        // An untouched edit leaves the full original text, such as all 40,000 characters or
        // "a\r\nb". A typed edit stores exactly what the editor showed.
        QCOMPARE(column == 0 ? node->gobject().name : node->gobject().description(), typed.isNull() ? text : shown);
    }

    // The tree's numbers come from its name column's delegate; the picture is
    // kept for a look.
    void treeViewShowsRowNumbers()
    {
        TreeModel model;
        // A "cells" group holding "nucleus" and "membrane", and a top-level "note", give the
        // delegate nested rows to number.
        addGroup(model, {}, QStringLiteral("cells"));
        addGobject(model, model.index(0, 0), QStringLiteral("ellipse"), QStringLiteral("nucleus"));
        addGobject(model, model.index(0, 0), QStringLiteral("polygon"), QStringLiteral("membrane"));
        model.itemFromIndex(model.index(1, 0, model.index(0, 0)))->setDescription(QStringLiteral("outline"));
        addGobject(model, {}, QStringLiteral("label"), QStringLiteral("note"));
        // The group is checked, so the picture also shows a check box.
        model.setData(model.index(0, 0), int(Qt::Checked), Qt::CheckStateRole);
        QTreeView view;
        // The delegate is set on column 0 before the model, so it paints the name column from the
        // first layout.
        view.setItemDelegateForColumn(0, new GobjectNameDelegate(&view));
        view.setModel(&model);
        view.expandAll();
        view.resize(420, 160);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The picture is only saved for a look. The test asserts nothing about its pixels.
        QVERIFY(view.grab().save(testsupport::outPath(QStringLiteral("gobject-tree.png"))));
        QStyleOptionViewItem option;
        const QModelIndex membrane = model.index(1, 0, model.index(0, 0));
        QCOMPARE(view.itemDelegateForIndex(membrane)->sizeHint(option, membrane).isValid(), true);
        // The delegate's text is the numbered one; the model's display the bare name.
        QCOMPARE(membrane.data(TreeModel::NumberedNameRole).toString(), QStringLiteral("[2] membrane"));
    }
};

// QTEST_MAIN creates the QApplication that the widgets, the window checks and activeModalWidget()
// need.
QTEST_MAIN(TestAnnotatorControlsWidget)
#include "tst_annotatorcontrolswidget.moc"
