// Editing gobject properties through the layer: the dialog filled from the
// first selected gobject, and what OK writes back into the tree and the
// items (colour, width, style, font size, page, polyline and point options,
// names, descriptions, group types); Cancel changes nothing.
#include "gconfigdialog.h"
#include "gviewtestsupport.h"
#include "glabel.h"
#include "gpoint.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <functional>

// Tests the layer's property editing end to end. initTestCase writes a three-page stack, and each
// test builds a Fixture that loads that stack and the eight gobjects of kDocument. Fixture::edit
// (or the context menu, or onPropertySelAction) opens the dialog, while whenOpen has already
// queued a zero-delay timer that finds the modal gConfigDialog, wraps its fields in Fields, runs
// the test's changes and presses OK or Cancel. After the call returns, the test checks the scene
// items, the tree nodes and the model's XML.
class TestGViewProperties : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void labelFontSizeAndText();
    void severalShapesKeepTheirNames();
    void colourOnlyEditKeepsTheDashes();
    void polylineAddRemovePoint();
    void polygonStaysMovable();
    void groupsTakeTheType();
    void labelFirstGivesOthersWidthOne();
    void shapeFirstLeavesPolylineOptions();
    void pointShape();
    void cancelChangesNothing();
    void emptySelectionOpensNothing();

private:
    // Path of the 400x300 three-frame TIFF written by initTestCase; a Fixture loads it only when
    // the path is not empty.
    QString m_stack;
};

namespace {

// Two ellipses, a label, a polyline, a polygon, a point and two groups.
const char *const kDocument = R"(<qom>
<gobject name="e1" type="ellipse"><tag name="description" value="first"/><tag name="a" value="1"/>
  <vertex index="0" x="50" y="50"/><vertex index="1" x="60" y="50"/><vertex index="2" x="50" y="58"/></gobject>
<gobject name="e2" type="ellipse"><tag name="description" value="second"/>
  <vertex index="0" x="150" y="50"/><vertex index="1" x="160" y="50"/><vertex index="2" x="150" y="58"/></gobject>
<gobject name="note" type="label"><tag name="description" value="hello"/><vertex index="0" x="20" y="100"/></gobject>
<gobject name="path" type="polyline"><tag name="pages_to_skip" value="3"/>
  <vertex index="0" x="10" y="150"/><vertex index="1" x="60" y="170"/></gobject>
<gobject name="region" type="polygon">
  <vertex index="0" x="100" y="150"/><vertex index="1" x="140" y="150"/><vertex index="2" x="120" y="180"/></gobject>
<gobject name="spot" type="point"><vertex index="0" x="200" y="200"/></gobject>
<gobject name="g1" type="cell"><gobject type="ellipse"><vertex index="0" x="250" y="50"/><vertex index="1" x="255" y="50"/>
  <vertex index="2" x="250" y="55"/></gobject></gobject>
<gobject name="g2" type="cell"><gobject type="circle"><vertex index="0" x="300" y="50"/><vertex index="1" x="305" y="50"/></gobject></gobject>
</qom>)";

// Model rows of kDocument's top-level gobjects in document order; the gobjects inside G1 and G2
// are their children, not rows of their own.
enum Row { E1, E2, Note, Path, Region, Spot, G1, G2 };

// The dialog's fields, found by their object names.
struct Fields {
    // Each pointer is null when the dialog has no child of that type and object name.
    explicit Fields(const gConfigDialog &d)
        : dialog(d),
          name(d.findChild<QLineEdit *>(QStringLiteral("name"))),
          type(d.findChild<QLineEdit *>(QStringLiteral("type"))),
          colour(d.findChild<QComboBox *>(QStringLiteral("colour"))),
          lineWidth(d.findChild<QSpinBox *>(QStringLiteral("lineWidth"))),
          lineStyle(d.findChild<QComboBox *>(QStringLiteral("lineStyle"))),
          page(d.findChild<QComboBox *>(QStringLiteral("page"))),
          description(d.findChild<QTextEdit *>(QStringLiteral("description"))),
          polylineBox(d.findChild<QGroupBox *>(QStringLiteral("polylineBox"))),
          addRemovePoint(d.findChild<QCheckBox *>(QStringLiteral("addRemovePoint"))),
          showPrevPoints(d.findChild<QCheckBox *>(QStringLiteral("showPrevPoints"))),
          vertexShape(d.findChild<QComboBox *>(QStringLiteral("vertexShape"))),
          pagesToSkip(d.findChild<QSpinBox *>(QStringLiteral("pagesToSkip"))),
          pointBox(d.findChild<QGroupBox *>(QStringLiteral("pointBox"))),
          pointShape(d.findChild<QComboBox *>(QStringLiteral("pointShape"))),
          tags(d.findChild<QTableWidget *>(QStringLiteral("tags"))),
          buttons(d.findChild<QDialogButtonBox *>(QStringLiteral("buttons")))
    {
    }
    // Measured against the dialog rather than the screen, so it tells whether the dialog shows or
    // hides a field for the chosen gobjects.
    bool shown(const QWidget *w) const { return w->isVisibleTo(&dialog); }

    // A reference to the open dialog, so a Fields is only used inside the timer callback while
    // that dialog exists.
    const gConfigDialog &dialog;
    QLineEdit *name, *type;
    QComboBox *colour;
    QSpinBox *lineWidth;
    QComboBox *lineStyle, *page;
    QTextEdit *description;
    QGroupBox *polylineBox;
    QCheckBox *addRemovePoint, *showPrevPoints;
    QComboBox *vertexShape;
    QSpinBox *pagesToSkip;
    QGroupBox *pointBox;
    QComboBox *pointShape;
    QTableWidget *tags;
    QDialogButtonBox *buttons;
};

// Runs `act` on the property dialog once it is open, then presses OK or
// Cancel. `seen` tells whether it opened.
void whenOpen(const std::function<void(const Fields &)> &act, bool ok, bool *seen)
{
    // The timer is queued before the dialog is opened and fires inside the opening call, because
    // edit reads seen right after that call returns; act and ok are copied, and only the pointer
    // to seen is kept.
    QTimer::singleShot(0, [=] {
        auto *dialog = qobject_cast<gConfigDialog *>(QApplication::activeModalWidget());
        // With no modal gConfigDialog open, the callback returns without writing seen, so a timer
        // that fires late never touches a flag that is already gone.
        if (!dialog)
            return;
        *seen = true;
        const Fields fields(*dialog);
        act(fields);
        // The button is pressed only after act has run, so OK applies every value act set, and
        // Cancel throws them away.
        fields.buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
}

struct Fixture : gviewtest::Layer {
    explicit Fixture(const QString &stack)
    {
        if (!stack.isEmpty())
            manager.loadImage(stack, -1);
        // The rows then follow the Row enum, which every test indexes by.
        layer.loadGobjects(QString::fromLatin1(kDocument));
    }
    // Opens the dialog for the rows, as the panel's "Property" does.
    bool edit(const QList<int> &rows, const std::function<void(const Fields &)> &act, bool ok = true)
    {
        QModelIndexList indexes;
        for (int row : rows)
            indexes << model().index(row, 0);
        // Stays false unless the timer found a dialog during layer.OnConfigChangeRequested.
        bool seen = false;
        whenOpen(act, ok, &seen);
        layer.OnConfigChangeRequested(indexes);
        return seen;
    }
};

QColor penColour(QGraphicsItem *item)
{
    // Only used on shape items such as ellipses; a label or group node's item would not be a
    // QAbstractGraphicsShapeItem.
    return static_cast<QAbstractGraphicsShapeItem *>(item)->pen().color();
}

} // namespace

void TestGViewProperties::initTestCase()
{
    m_stack = testsupport::outPath(QStringLiteral("three-pages.tif"));
    // Three gray backgrounds give three pages, which the page combo box and the page checks below
    // rely on.
    QUILLARY_REQUIRE_TOOL(testsupport::runTool(
        QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("400x300"), QStringLiteral("xc:gray40"),
                                    QStringLiteral("xc:gray50"), QStringLiteral("xc:gray60"), m_stack}));
}

void TestGViewProperties::labelFontSizeAndText()
{
    Fixture f(m_stack);
    auto *label = static_cast<gLabel *>(f.item(Note));
    // The font size is set through the gobject and announced with changed(), so the dialog must
    // read it back: for a label, the width field carries the font size.
    f.node(Note)->editGobject().fontSize = 24;
    f.node(Note)->changed();
    QString shownLabel;
    QVERIFY(f.edit({Note}, [&](const Fields &d) {
        QCOMPARE(d.lineWidth->value(), 24);
        // Labels have no line style field.
        QVERIFY(!d.shown(d.lineStyle));
        d.lineWidth->setValue(40);
        d.description->setPlainText(QStringLiteral("new text"));
    }));
    // The new width becomes the label's point size, and the description becomes its text.
    QCOMPARE(label->font().pointSize(), 40);
    QCOMPARE(label->text(), QStringLiteral("new text"));
    QCOMPARE(f.node(Note)->gobject().description(), QStringLiteral("new text"));
}

void TestGViewProperties::severalShapesKeepTheirNames()
{
    Fixture f(m_stack);
    QVERIFY(f.edit({E1, E2}, [&](const Fields &d) {
        // With several gobjects chosen, name and description show placeholders and are not written
        // back, as the checks after OK confirm.
        QCOMPARE(d.name->text(), QStringLiteral("<multiple ID>"));
        QCOMPARE(d.description->toPlainText(), QStringLiteral("<multiple description>"));
        // The combo box has one more entry than the stack has pages: index 3 maps to page 2, as
        // the check below shows.
        QCOMPARE(d.page->count(), 4);
        // No single node: no tags to edit.
        QCOMPARE(d.tags->rowCount(), 0);
        // Index 6 gives pure blue, index 2 of the style box gives "dotted".
        d.colour->setCurrentIndex(6);
        d.lineWidth->setValue(7);
        d.lineStyle->setCurrentIndex(2);
        d.page->setCurrentIndex(3);
    }));
    for (int row : {E1, E2}) {
        QCOMPARE(penColour(f.item(row)), QColor(0, 0, 255));
        QCOMPARE(f.node(row)->lineWidth(), 7);
        QCOMPARE(f.node(row)->lineStyle(), QStringLiteral("dotted"));
        QCOMPARE(f.node(row)->page(), 2);
    }
    QCOMPARE(f.node(E1)->gobject().name, QStringLiteral("e1"));
    QCOMPARE(f.node(E2)->gobject().description(), QStringLiteral("second"));
    // Tags not shown in the dialog survive a multi-gobject edit.
    QCOMPARE(f.node(E1)->gobject().tagValue(QStringLiteral("a")), QStringLiteral("1"));
}

// A colour is all that changes: the dashed ellipse stays dashed at once,
// not only after the next zoom.
void TestGViewProperties::colourOnlyEditKeepsTheDashes()
{
    Fixture f(m_stack);
    f.node(E1)->setLineStyle(QStringLiteral("dashed"));
    f.node(E1)->setLineWidth(3);
    // Only the colour is changed, yet the pen must keep the dash style and width 3 straight away,
    // not only after a zoom.
    QVERIFY(f.edit({E1}, [&](const Fields &d) { d.colour->setCurrentIndex(6); }));
    const QPen pen = static_cast<QAbstractGraphicsShapeItem *>(f.item(E1))->pen();
    QCOMPARE(pen.color(), QColor(0, 0, 255));
    QCOMPARE(pen.style(), Qt::DashLine);
    QCOMPARE(pen.widthF(), 3.0);
    // The dash style is also still written to the model's XML.
    QVERIFY(f.model().toXml().contains(QStringLiteral("<tag name=\"line_style\" value=\"dashed\"/>")));
}

void TestGViewProperties::polylineAddRemovePoint()
{
    Fixture f(m_stack);
    f.choose(QStringLiteral("ellipse"));
    // A template is chosen first, to show that switching a polyline into drawing ends template
    // mode.
    QVERIFY(f.layer.isTemplateMode());
    QVERIFY(f.edit({Path}, [&](const Fields &d) {
        QVERIFY(d.shown(d.polylineBox));
        QVERIFY(!d.addRemovePoint->isChecked());
        // The dialog reads pages_to_skip=3 from the document's tag.
        QCOMPARE(d.pagesToSkip->value(), 3);
        d.addRemovePoint->setChecked(true);
        d.showPrevPoints->setChecked(true);
        // Shape index 2 is stored as "triangle".
        d.vertexShape->setCurrentIndex(2);
    }));
    gPolyline *path = f.polyline(Path);
    QVERIFY(path->isDrawing());
    QCOMPARE(f.layer.currentNode(), f.node(Path));
    QCOMPARE(f.layer.pagesToSkip(), 3);
    QVERIFY(!f.layer.isTemplateMode());
    QCOMPARE(path->vertexShape(), 2);
    QVERIFY(path->showPrevPoints());
    QCOMPARE(gobjectkind::vertexShapeName(f.node(Path)->gobject().vertexShape), QStringLiteral("triangle"));
    // Presses add vertices to it now, and no new gobject.
    f.click({80, 200});
    QCOMPARE(path->vertexCount(), 3);
    QCOMPARE(f.rows(), 8);

    QVERIFY(f.edit({Path}, [&](const Fields &d) {
        QVERIFY(d.addRemovePoint->isChecked());
        d.addRemovePoint->setChecked(false);
    }));
    QVERIFY(!path->isDrawing());
    QVERIFY(f.layer.currentNode() != f.node(Path));
    // Once drawing is switched off, the same press adds nothing: the count stays at 3.
    f.click({300, 250});
    QCOMPARE(path->vertexCount(), 3);
}

void TestGViewProperties::polygonStaysMovable()
{
    Fixture f(m_stack);
    QVERIFY(f.edit({Region}, [&](const Fields &d) { d.addRemovePoint->setChecked(true); }));
    QVERIFY(f.polyline(Region)->isDrawing());
    // The polygon carries no pages_to_skip tag, so the layer takes 0 rather than the polyline's 3.
    QCOMPARE(f.layer.pagesToSkip(), 0);
}

void TestGViewProperties::groupsTakeTheType()
{
    Fixture f(m_stack);
    QVERIFY(f.edit({G1, G2}, [&](const Fields &d) {
        QLineEdit *type = d.type;
        QVERIFY(d.shown(type));
        QCOMPARE(type->text(), QStringLiteral("<multiple type>"));
        type->setText(QStringLiteral("nucleated cell"));
        // Index 1 is orange, which the check below looks for on a group's child.
        d.colour->setCurrentIndex(1);
    }));
    QCOMPARE(f.node(G1)->gobject().type(), QStringLiteral("nucleated cell"));
    QCOMPARE(f.node(G2)->gobject().type(), QStringLiteral("nucleated cell"));
    // Colour passes down to the groups' gobjects.
    QCOMPARE(penColour(gView::itemOf(f.node(G2)->child(0))), QColor(255, 165, 0));
    QCOMPARE(f.node(G1)->gobject().name, QStringLiteral("g1"));
}

void TestGViewProperties::labelFirstGivesOthersWidthOne()
{
    Fixture f(m_stack);
    f.node(E1)->setLineWidth(5);
    // The label comes first, so the width field means font size: the label gets 30, while the
    // ellipse falls to width 1 instead of 30 or its earlier 5.
    QVERIFY(f.edit({Note, E1}, [&](const Fields &d) { d.lineWidth->setValue(30); }));
    QCOMPARE(static_cast<gLabel *>(f.item(Note))->font().pointSize(), 30);
    QCOMPARE(f.node(E1)->lineWidth(), 1);
    // The label's text stays its own description.
    QCOMPARE(static_cast<gLabel *>(f.item(Note))->text(), QStringLiteral("hello"));
}

void TestGViewProperties::shapeFirstLeavesPolylineOptions()
{
    Fixture f(m_stack);
    gPolyline *path = f.polyline(Path);
    f.node(Path)->editGobject().vertexShape = 1;
    f.node(Path)->changed();
    QVERIFY(f.edit({E1, Path}, [&](const Fields &d) {
        // An ellipse comes first, so the polyline box is hidden and the path's vertex shape 1 and
        // drawing state stay untouched, though the shared width still applies.
        QVERIFY(!d.shown(d.polylineBox));
        d.lineWidth->setValue(4);
    }));
    QCOMPARE(path->vertexShape(), 1);
    QVERIFY(!path->isDrawing());
    QVERIFY(f.layer.currentNode() != f.node(Path));
    QCOMPARE(f.node(Path)->lineWidth(), 4);
}

void TestGViewProperties::pointShape()
{
    Fixture f(m_stack);
    // The context menu's "Property" edits the selected gobjects.
    f.item(Spot)->setSelected(true);
    bool seen = false;
    whenOpen(
        [](const Fields &d) {
            QVERIFY(d.shown(d.pointBox));
            d.pointShape->setCurrentIndex(2);
        },
        true, &seen);
    // The last action of the layer's context menu is taken as "Property".
    f.layer.contextMenu()->actions().last()->trigger();
    QVERIFY(seen);
    QCOMPARE(static_cast<gPoint *>(f.item(Spot))->pointShape(), 2);
}

void TestGViewProperties::cancelChangesNothing()
{
    Fixture f(m_stack);
    // Snapshot of the whole tree, to compare after Cancel.
    const QString before = f.model().toXml();
    QVERIFY(f.edit(
        {E1},
        [&](const Fields &d) {
            d.name->setText(QStringLiteral("renamed"));
            d.colour->setCurrentIndex(4);
            d.lineWidth->setValue(9);
            // Even a tag value edited in the table must not reach the model.
            d.tags->item(0, 1)->setText(QStringLiteral("2"));
        },
        false));
    QCOMPARE(f.model().toXml(), before);
    QCOMPARE(f.node(E1)->gobject().tagValue(QStringLiteral("a")), QStringLiteral("1"));
}

void TestGViewProperties::emptySelectionOpensNothing()
{
    Fixture f(m_stack);
    // No indexes, so no dialog opens and edit reports false.
    QVERIFY(!f.edit({}, [](const Fields &) {}));
    f.layer.scene()->clearSelection();
    bool seen = false;
    whenOpen([](const Fields &) {}, true, &seen);
    f.layer.onPropertySelAction();
    // Running the events lets the queued timer fire, so a seen that stays false shows that no
    // dialog was opened.
    QCoreApplication::processEvents();
    QVERIFY(!seen);
}

QTEST_MAIN(TestGViewProperties)
#include "tst_gview_properties.moc"
