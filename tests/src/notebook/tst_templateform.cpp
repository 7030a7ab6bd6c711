/*
 * Qt Test suite that drives a main window through loading template files and checks the form built
 * from them: each field's widget class, properties, grid cell, selection box and flags, plus the
 * parser's refusals, the unsaved-edit question, the Template menu, the window title, the
 * remembered setting, sidecar template matching, change tracking, save guards and painting.
 * initTestCase writes a fixed set of good, broken, linked and misnamed templates, one copy
 * elsewhere, a fallback beside the application and two placeholder images. init clears user
 * settings and makes the image folder current, so each test starts with no remembered template.
 * Helpers in the anonymous namespaces find the Template menu, compare what reached the screen with
 * what the viewport renders, count visible form rows and type an unsaved edit. Message box and
 * file dialog answers are set up before the call that raises them, and each test closes any popups
 * it leaves.
 */
#include "mainwindow.h"
#include "notifywidget.h"
#include "qtorparser.h"
#include "qvxgrphannotation.h"
#include "tileviewer.h"
#include "qvxuploadbox.h"
#include "showntext.h"

#include "notebooktestsupport.h"
#include "templatefixtures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDateTimeEdit>
#include <QDomDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextEdit>

#include <algorithm>
#include <functional>
#include <limits>

using namespace testsupport;

namespace {

// Compares the menu bar's top-level action texts with "&Template", mnemonic included, and returns
// that action's submenu; if no action matches it returns nullptr, which the callers check with
// QVERIFY.
QMenu *templateMenuOf(const MainWindow &window)
{
    for (QAction *action : window.menuBar()->actions()) {
        if (action->text() == QLatin1String("&Template"))
            return action->menu();
    }
    return nullptr;
}

// The bundled templates sit two levels above the test data folder. cleanPath resolves the ".."
// segments, so paths built from this compare equal to cleaned paths.
QString bundledTemplates()
{
    return QDir::cleanPath(QStringLiteral(QUILLARY_TEST_DATA "/../../cix"));
}

// The form's area as the window last painted it, and as it draws now.
QImage formAreaOnScreen(const MainWindow &window)
{
    // The viewport's origin is mapped into window coordinates so the rectangle cuts the form area
    // out of a grab of the whole native window.
    const QWidget *viewport = window.findChild<QScrollArea *>()->viewport();
    const QRect area(viewport->mapTo(&window, QPoint()), viewport->size());
    // grabWindow reads what the windowing system holds for the window, so until a repaint lands it
    // still shows the earlier form. Both helpers convert to RGB32 so a QImage comparison compares
    // pixels, not formats.
    return QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage().copy(area).convertToFormat(
        QImage::Format_RGB32);
}

// Renders the viewport off-screen with QWidget::grab, which does not depend on what reached the
// screen. anotherTemplateReachesTheScreen waits until the two images agree.
QImage formAreaDrawn(const MainWindow &window)
{
    QWidget *viewport = window.findChild<QScrollArea *>()->viewport();
    return viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Counts only the form widget's direct children that would show if the form were shown, so hidden
// rows drop out. screenshot expects one title plus three widgets per field.
int visibleFormChildren(const MainWindow &window)
{
    // With no visible children the count stays 0.
    int n = 0;
    for (const QWidget *child : window.form()->formWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        n += child->isVisibleTo(window.form()->formWidget()) ? 1 : 0;
    return n;
}

} // namespace

// Each private slot is a test case; a slot ending in _data supplies the rows for the slot of the
// same name without the suffix.
class TestTemplateForm : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void everyKindBuildsItsRow_data();
    void everyKindBuildsItsRow();
    void comboEntriesCarryTheirValues();
    void gridRowsAndSpacers();
    void parseMessages_data();
    void parseMessages();
    void unreadableFileLeavesTheForm();
    void templateChangeAsks_data();
    void templateChangeAsks();
    void refusedTemplateKeepsTheForm_data();
    void refusedTemplateKeepsTheForm();
    void reopenAsks();
    void templateMenu();
    void loadingSetsTitleSettingAndStatus();
    void refreshFallsBack();
    void sidecarNamesTemplate_data();
    void sidecarNamesTemplate();
    void longTemplateTypeTitlesByItsBeginning();
    void inputsMarkTheFormChanged();
    void graphicsFieldReachesTheWindow();
    void rebuildFromAFieldsOwnSignal_data();
    void rebuildFromAFieldsOwnSignal();
    void saveRefusedWithoutTemplate_data();
    void saveRefusedWithoutTemplate();
    void bundledTemplatesBuild();
    void anotherTemplateReachesTheScreen();
    void screenshot();

private:
    // The folder of the two placeholder images. initTestCase sets it, init makes it the current
    // folder, and the tests build image and sidecar paths from it.
    QString m_images;
};

void TestTemplateForm::initTestCase()
{
    // The folder is emptied first so the Template menu lists only the files written here;
    // templateMenu expects exactly three entries from it.
    const QString cix = templatesFolder();
    QDir(cix).removeRecursively();
    // b.cix is lower case and A.cix upper case so the menu's case-insensitive order can be told
    // apart from a plain byte order.
    QVERIFY(writeFile(cix + QStringLiteral("/b.cix"), templateText(QStringLiteral("beta"))));
    QVERIFY(writeFile(cix + QStringLiteral("/A.cix"), templateText(QStringLiteral("alpha"))));
    QVERIFY(writeFile(cix + QStringLiteral("/every.cix"), everyKindTemplate()));
    // A file that is not XML, which tests use as the template the parser refuses.
    QVERIFY(writeFile(cix + QStringLiteral("/broken.cix"), "this is not XML"));
    // Declares version 1.0 but has no config element; templateMenu expects it to stay out of the
    // menu.
    QVERIFY(writeFile(cix + QStringLiteral("/noconfig.cix"), "<xdma version=\"1.0\"><widget/></xdma>"));
    // A valid template with the wrong suffix, which must not appear among the ".cix" entries.
    QVERIFY(writeFile(cix + QStringLiteral("/notes.txt"), templateText(QStringLiteral("text"))));
    // A symbolic link to A.cix; the menu lists regular files only, so this one is left out.
    QVERIFY(QFile::link(cix + QStringLiteral("/A.cix"), cix + QStringLiteral("/link.cix")));
    // A template named A.cix outside the templates folder, with its own type, so templateMenu can
    // tell which A.cix a menu entry loads.
    QVERIFY(writeFile(outPath(QStringLiteral("elsewhere/A.cix")), templateText(QStringLiteral("elsewhere"))));
    // The fallback template beside the application, which refreshFallsBack expects when the
    // remembered template is gone.
    QVERIFY(writeFile(applicationFolder() + QStringLiteral("/Quillary.cix"), templateText(QStringLiteral("fallback"))));

    // The tree only needs names; the images are never read here.
    m_images = outPath(QStringLiteral("images"));
    QVERIFY(writeFile(m_images + QStringLiteral("/cell01.tif"), "x"));
    QVERIFY(writeFile(m_images + QStringLiteral("/cell02.tif"), "x"));
}

void TestTemplateForm::init()
{
    // Clearing settings drops the remembered "Configs/Last Config File" left by earlier tests.
    // graphicsFieldReachesTheWindow expects the tree to list the two images without choosing a
    // folder.
    clearUserSettings();
    QDir::setCurrent(m_images);
}

void TestTemplateForm::cleanupTestCase()
{
    // Removes the templates folder and the fallback so later suites do not see them; files written
    // under outPath stay.
    QDir(templatesFolder()).removeRecursively();
    QFile::remove(applicationFolder() + QStringLiteral("/Quillary.cix"));
}

void TestTemplateForm::everyKindBuildsItsRow_data()
{
    // One row per field of every.cix. The row gives the field's tag, the input's class, the
    // properties the input must carry, three flags, and the autofill tag shown in the label's
    // tooltip.
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QVariantMap>("properties");
    QTest::addColumn<bool>("mandatory");
    QTest::addColumn<bool>("autoclear");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QString>("autofill");

    // Together these are a spin box with neither bound set.
    const int intMin = std::numeric_limits<int>::min();
    const int intMax = std::numeric_limits<int>::max();
    // The template's value is cut to the length of 5 and the edit is read-only; being mandatory
    // shows on the selection box, which the test checks below.
    QTest::newRow("line edit: cut, read-only in capitals, mandatory")
        << "FileName" << "LongLineEdit"
        << QVariantMap{{"text", "abcde"}, {"maxLength", 5}, {"readOnly", true}, {"toolTip", " First line second line "}}
        << true << false << false << "file_name";
    // Without a length of the template's, Qt's 32,767: what a line edit
    // lays out at every key without a wait.
    QTest::newRow("line edit: no length, no value, no flags")
        << "free" << "LongLineEdit" << QVariantMap{{"text", ""}, {"maxLength", 32767}, {"readOnly", false}} << false
        << false << false << "";
    // The template gives a step of 0, which the row expects to come out as 1. The value checked is
    // 50, the maximum.
    QTest::newRow("spin box: range, step 0 becomes 1, prefix, suffix")
        << "count" << "QSpinBox"
        << QVariantMap{{"minimum", -5}, {"maximum", 50}, {"singleStep", 1}, {"prefix", "n="},
                       {"suffix", " cells"}, {"value", 50}, {"readOnly", true}}
        << false << false << false << "image_num_c";
    // A bound given as text reads as 0, an empty maximum leaves the int maximum, and a negative
    // step comes out as 1.
    QTest::newRow("spin box: text minimum is 0, empty maximum is none, negative step is 1")
        << "bad" << "QSpinBox"
        << QVariantMap{{"minimum", 0}, {"maximum", intMax}, {"singleStep", 1}, {"value", 0}} << false << false
        << false << "";
    QTest::newRow("spin box: no settings")
        << "bare" << "QSpinBox" << QVariantMap{{"minimum", intMin}, {"maximum", intMax}, {"value", 0}} << false
        << false << false << "";
    // The template's bounds hold as written: 0.001 is not rounded to 0 on the way.
    QTest::newRow("double spin box: default step and decimals")
        << "pixel" << "QDoubleSpinBox"
        << QVariantMap{{"minimum", 0.001}, {"maximum", 10.0}, {"singleStep", 0.0001}, {"decimals", 4}, {"value", 3.1416}}
        << false << false << false << "pixel_resolution_x";
    // With no maximum in the template the bound is the largest double. With no default the value
    // is 0.0.
    QTest::newRow("double spin box: negative step refused, no number is 0")
        << "step" << "QDoubleSpinBox"
        << QVariantMap{{"singleStep", 1.0}, {"decimals", 2}, {"value", 0.0},
                       {"maximum", std::numeric_limits<double>::max()}}
        << false << false << false << "";
    // The row expects an editable combo box set to the entry at index 1, "blue", out of three
    // entries.
    QTest::newRow("combo box: value matches an entry; read-only not used")
        << "colour" << "QComboBox"
        << QVariantMap{{"count", 3}, {"currentIndex", 1}, {"currentText", "blue"}, {"editable", true}} << false
        << false << false << "";
    // A new form shows each field's default, as a reset does.
    QTest::newRow("combo box: default matches an entry only in letter case, shown as a new one")
        << "colour2" << "QComboBox" << QVariantMap{{"count", 3}, {"currentIndex", 2}, {"currentText", "Blue"}} << false
        << false << false << "";
    // A text edit's plainText is its default from the template.
    QTest::newRow("text edit: its default, not the type's value")
        << "notes" << "LongTextEdit" << QVariantMap{{"plainText", "plain default"}, {"readOnly", false}} << false << false
        << false << "";
    // The flag is spelled "True" in the template and the row expects autoclear off, unlike the
    // date edit below.
    QTest::newRow("date-time edit: autoclear spelled True stays off")
        << "when" << "QDateTimeEdit" << QVariantMap{{"readOnly", false}} << false << false << false << "";
    QTest::newRow("date edit: autoclear") << "day" << "QDateEdit" << QVariantMap{} << false << true << false << "";
    // Hidden is expected on for the spelling "True".
    QTest::newRow("time edit: hidden spelled True") << "clock" << "QTimeEdit" << QVariantMap{} << false << false
                                                    << true << "";
    // The upload box takes its file limit, filter and minimum height from the template; its text
    // starts empty.
    QTest::newRow("files: settings")
        << "attachments" << "QVXUploadBox"
        << QVariantMap{{"maxFiles", 3}, {"filter", "Text (*.txt)"}, {"minimumHeight", 100}, {"text", ""}} << false
        << false << false << "";
    // A limit of 0 means no limit. The default's names join with ';' in the text property.
    QTest::newRow("files: the element's own filter, no limit, the default's names")
        << "more" << "QVXUploadBox"
        << QVariantMap{{"maxFiles", 0}, {"filter", "Images (*.png *.jpg *.tif)"}, {"text", "a.png;b.png"}} << false
        << false << false << "";
    // The environment is read from the default's root element, and the whole default is kept as
    // the annotation.
    QTest::newRow("graphics: environment and annotation from the default")
        << "annotations" << "QVXGrphAnnotation"
        << QVariantMap{{"environment", "histology"},
                       {"annotation", R"(<qom environment="histology"><gobject type="point"/></qom>)"}}
        << false << false << false << "";
    // A default that is not XML leaves the environment empty.
    QTest::newRow("graphics: default not XML")
        << "annotations2" << "QVXGrphAnnotation" << QVariantMap{{"environment", ""}} << false << false << false << "";
    // An unknown kind, and a missing type below, both build a QLabel carrying a placeholder text
    // instead of an input.
    QTest::newRow("unknown kind") << "slider" << "QLabel" << QVariantMap{{"text", "*** Unknown Widget ***"}} << false
                                  << false << false << "";
    QTest::newRow("no type") << "notype" << "QLabel" << QVariantMap{{"text", "*** Unknown Widget ***"}} << false
                             << false << false << "";
    // A field may be both hidden and mandatory; its box is ticked and disabled although hidden.
    QTest::newRow("hidden and mandatory") << "secret" << "LongLineEdit" << QVariantMap{{"text", "s3cret"}} << true
                                          << false << true << "";
}

void TestTemplateForm::everyKindBuildsItsRow()
{
    QFETCH(QString, tag);
    QFETCH(QString, className);
    QFETCH(QVariantMap, properties);
    QFETCH(bool, mandatory);
    QFETCH(bool, autoclear);
    QFETCH(bool, hidden);
    QFETCH(QString, autofill);

    MainWindow window;
    // The second argument is the one the file's comments call noReopen: no image is read into the
    // new form.
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/every.cix"), true));
    FormFieldList *fields = window.form()->fields();
    // kEveryKindFields comes from the fixtures and must match the number of fields in
    // everyKindTemplate().
    QCOMPARE(fields->size(), kEveryKindFields);
    const int index = fields->indexOfTag(tag);
    QVERIFY(index >= 0);
    const FormField &field = fields->at(index);

    QWidget *input = field.widget;
    QVERIFY(input);
    QCOMPARE(QString::fromLatin1(input->metaObject()->className()), className);
    // Only the properties listed in the row are checked. On a mismatch the message names the
    // property and shows its actual value.
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        QVERIFY2(input->property(qPrintable(it.key())) == it.value(),
                 qPrintable(it.key() + ": " + input->property(qPrintable(it.key())).toString()));
    // The template's help text is expected in all three tips, so status and What's This agree with
    // the tooltip.
    QCOMPARE(input->statusTip(), input->toolTip());
    QCOMPARE(input->whatsThis(), input->toolTip());

    // Row: label, selection box, input; one grid row per field, in template
    // order, and under it a row for a note on its value.
    QWidget *form = window.form()->formWidget();
    int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
    // indexOf finds the input's layout slot, and getItemPosition turns it into grid coordinates.
    formGrid(form)->getItemPosition(formGrid(form)->indexOf(input), &row, &column, &rowSpan, &columnSpan);
    // Row 0 holds the form's title, so field index 0 sits in row 1, index 3 in row 7, and each
    // even row below a field is kept for its note.
    QCOMPARE(row, 2 * index + 1);
    QCOMPARE(column, 2);
    // The label is in column 0, the selection box in column 1 and the input in column 2.
    auto *label = qobject_cast<QLabel *>(cellWidget(form, row, 0));
    auto *box = qobject_cast<QCheckBox *>(cellWidget(form, row, 1));
    QVERIFY(label && box);
    QCOMPARE(box, field.checkBox.data());
    // With no autofill tag the tooltip ends in "Autofill: " with nothing after it.
    QCOMPARE(label->toolTip(), QStringLiteral("Tag: ") + tag + QStringLiteral("\nAutofill: ") + autofill);
    QCOMPARE(formGrid(form)->itemAtPosition(row, 0)->alignment(), Qt::AlignRight | Qt::AlignVCenter);

    QCOMPARE(field.mandatory, mandatory);
    // A mandatory field's box is ticked and disabled, so the user cannot take it out of the
    // selection.
    QCOMPARE(box->isEnabled(), !mandatory);
    QCOMPARE(box->isChecked(), mandatory);
    QCOMPARE(field.isSelected(), mandatory);
    QCOMPARE(field.autoclearFlag, autoclear);
    QCOMPARE(field.autofillTag, autofill);
    // Hiding a field hides all three widgets of its row, not just the input.
    QCOMPARE(input->isHidden(), hidden);
    QCOMPARE(label->isHidden(), hidden);
    QCOMPARE(box->isHidden(), hidden);
    QCOMPARE(field.isHidden(), hidden);
    // The form's values show what the inputs show, each field fresh.
    QVERIFY(window.form()->values().isFresh(index));
    QCOMPARE(window.form()->values().text(index), field.valueText());
    // The autoclear flag in the values' spec must match the one on the field.
    QCOMPARE(window.form()->values().spec(index).autoclear, autoclear);
}

void TestTemplateForm::comboEntriesCarryTheirValues()
{
    MainWindow window;
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/every.cix"), true));
    auto *combo = qobject_cast<QComboBox *>(fieldWidget(window, "colour"));
    QVERIFY(combo);
    // Item text and item data differ: the value saved for "red" is "r".
    QCOMPARE(combo->itemText(0), QStringLiteral("red"));
    QCOMPARE(combo->itemData(0).toString(), QStringLiteral("r"));
    QCOMPARE(combo->itemData(1).toString(), QStringLiteral("b"));
    // An entry without a value of its own has empty data.
    QCOMPARE(combo->itemData(2).toString(), QString());
    QVERIFY(combo->completer());

    // The date and time kinds start at the present moment.
    auto *when = qobject_cast<QDateTimeEdit *>(fieldWidget(window, "when"));
    // The date-time edit starts at the time the form was built; the tolerance of 120 seconds
    // absorbs the delay between building and this check.
    QVERIFY(qAbs(when->dateTime().secsTo(QDateTime::currentDateTime())) < 120);
}

void TestTemplateForm::gridRowsAndSpacers()
{
    // No version, no "config": accepted; the title comes from the file name.
    const QString counting = outPath(QStringLiteral("cell_counting.cix"));
    // The root has neither a version nor a config element and is still accepted.
    QVERIFY(writeFile(counting, "<xdma>"
                                "<widget><label>A</label><tag_name>a</tag_name><type formelement=\"lineedit\"/></widget>"
                                "<widget><label>B</label><tag_name>b</tag_name><type formelement=\"spinbox\"/></widget>"
                                "<widget><label>C</label><tag_name>c</tag_name><type formelement=\"timeedit\"/></widget>"
                                "</xdma>"));
    MainWindow window;
    QWidget *form = window.form()->formWidget();
    QVERIFY(window.loadTemplateFile(counting, true));
    // With no config type the title is taken from the file name, "cell_counting" giving "Cell
    // counting"; nothing follows " - " because no image is open.
    QCOMPARE(window.windowTitle(), QStringLiteral("Quillary for Cell counting - "));
    QGridLayout *grid = formGrid(form);
    QVERIFY(grid);
    auto *title = qobject_cast<QLabel *>(cellWidget(form, 0, 0));
    QVERIFY(title);
    QCOMPARE(title->text(), QStringLiteral("<font color='#0000AA' size='+1'>Cell counting</font>"));
    int row, column, rowSpan, columnSpan;
    grid->getItemPosition(grid->indexOf(title), &row, &column, &rowSpan, &columnSpan);
    // The title spans the three columns: label, box and input.
    QCOMPARE(QList<int>({row, column, rowSpan, columnSpan}), QList<int>({0, 0, 1, 3}));
    // A row for each field, and under it one kept for a note on its value.
    for (int r = 1; r <= 3; ++r) {
        // Labels "A", "B" and "C" sit in rows 1, 3 and 5; 'A' + r - 1 steps through the letters.
        QCOMPARE(qobject_cast<QLabel *>(cellWidget(form, 2 * r - 1, 0))->text(), QString(QChar('A' + r - 1)));
        // The note rows 2, 4 and 6 hold nothing in the label or input column.
        QVERIFY(!grid->itemAtPosition(2 * r, 0) && !grid->itemAtPosition(2 * r, 2));
    }

    // Gives the grid position of the spacer at that cell, or an empty list if the cell is empty or
    // holds a widget.
    auto spacerSpan = [grid](int r, int c) {
        QLayoutItem *item = grid->itemAtPosition(r, c);
        if (!item || !item->spacerItem())
            return QList<int>();
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(grid->indexOf(item), &row, &column, &rowSpan, &columnSpan);
        return QList<int>({row, column, rowSpan, columnSpan});
    };
    // A bottom spacer fills row 7, right after the last note row (2 × 3 + 1), across the three
    // columns. A right spacer sits in column 4 and spans rows 0 to 6.
    QCOMPARE(spacerSpan(7, 0), QList<int>({7, 0, 1, 3}));
    QCOMPARE(spacerSpan(0, 4), QList<int>({0, 4, 7, 1}));
    // One title, three widgets for each of the three fields and two spacers: 1 + 9 + 2 = 12 items.
    QCOMPARE(grid->count(), 1 + 3 * 3 + 2);

    // A larger template afterwards: nothing of the old grid is left between its rows.
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/every.cix"), true));
    // The grid object is reused, so the counts here also prove that every item of the smaller form
    // was removed.
    QCOMPARE(formGrid(form), grid);
    QCOMPARE(grid->count(), 1 + 3 * kEveryKindFields + 2);
    // The spacer positions move with the field count: with n fields the bottom spacer is in row 2n
    // + 1, and the right spacer spans that many rows.
    QCOMPARE(spacerSpan(2 * kEveryKindFields + 1, 0), QList<int>({2 * kEveryKindFields + 1, 0, 1, 3}));
    QCOMPARE(spacerSpan(0, 4), QList<int>({0, 4, 2 * kEveryKindFields + 1, 1}));
    QCOMPARE(qobject_cast<QLabel *>(cellWidget(form, 0, 0))->text(),
             QStringLiteral("<font color='#0000AA' size='+1'>Every kind</font>"));
    // The config element's version, description and path are read back from every.cix.
    QCOMPARE(window.form()->templateConfig()->version(), QStringLiteral("2.1"));
    QCOMPARE(window.form()->templateConfig()->description(), QStringLiteral("All kinds"));
    QCOMPARE(window.form()->templateConfig()->path(), templatesFolder() + QStringLiteral("/every.cix"));
}

void TestTemplateForm::parseMessages_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    // Errors from the XML reader show the line and column, followed by the reader's own text.
    QTest::newRow("plain text") << QByteArray("this is not XML\n") << "Parse error at line 1, column 1:\nStart tag expected.";
    QTest::newRow("not well-formed") << QByteArray("<xdma version=\"1.0\">\n  <widget>\n</xdma>\n")
                             << "Parse error at line 3, column 7:\nOpening and ending tag mismatch.";
    // Well-formed XML whose root is not xdma gets its own message.
    QTest::newRow("another root") << QByteArray("<?xml version=\"1.0\"?><xdma_data version=\"1.0\"/>")
                                  << "The file is not an XDMA file.";
    // Only version 1.0 is accepted; 2.0, 1.1 and "1.0 " with a trailing blank all get the version
    // message.
    QTest::newRow("version 2.0") << QByteArray("<xdma version=\"2.0\"><config type=\"x\"/></xdma>")
                                 << "The file is not an XDMA version 1.0 file.";
    QTest::newRow("version 1.1") << QByteArray("<xdma version=\"1.1\"/>") << "The file is not an XDMA version 1.0 file.";
    // Refused before a DOM sees it: parsing a million levels took minutes.
    QTest::newRow("nested too deep") << "<xdma version=\"1.0\">" + QByteArray("<a>").repeated(1000000)
                                     << "The template cannot be read: its elements are nested deeper than 256 levels.";
    QTest::newRow("version with a blank") << QByteArray("<xdma version=\"1.0 \"/>")
                                          << "The file is not an XDMA version 1.0 file.";
}

void TestTemplateForm::parseMessages()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const QString bad = outPath(QStringLiteral("bad.cix"));
    QVERIFY(writeFile(bad, content));

    MainWindow window;
    const QString every = templatesFolder() + QStringLiteral("/every.cix");
    // A good template is loaded first so the test can show that a refused file leaves it in place.
    QVERIFY(window.loadTemplateFile(every, true));
    const QString title = window.windowTitle();
    QVERIFY(window.form()->hasTemplate());
    // Deferred deletes are run before the counts are taken, and again before they are compared, so
    // both counts see the same settled widget tree.
    flushDeferredDeletes();
    const int gridItems = formGrid(window.form()->formWidget())->count();
    const qsizetype widgets = window.form()->formWidget()->findChildren<QWidget *>().size();

    QString seen;
    // seen receives the box's text: its title line, a newline, then the message.
    answerNextMessageBox(QStringLiteral("OK"), &seen);
    // A refused file makes loadTemplateFile return false.
    QVERIFY(!window.loadTemplateFile(bad, true));
    QCOMPARE(seen, QStringLiteral("Quillary\n") + message);

    // The form stays as it was, and the window and the record still name
    // its template.
    QCOMPARE(window.form()->fields()->size(), kEveryKindFields);
    QVERIFY(window.form()->hasTemplate());
    QCOMPARE(formGrid(window.form()->formWidget())->count(), gridItems);
    flushDeferredDeletes();
    QCOMPARE(window.form()->formWidget()->findChildren<QWidget *>().size(), widgets);
    QCOMPARE(window.windowTitle(), title);
    QCOMPARE(window.form()->templateConfig()->type(), QStringLiteral("every_kind"));
    QCOMPARE(window.form()->templateConfig()->path(), every);
    QCOMPARE(userValue(QStringLiteral("Configs/Last Config File")).toString(), every);
    const QString popups = popupTexts(&window).join(QLatin1Char(' '));
    // Besides the message box, the window shows a popup naming the file it could not read.
    QVERIFY2(popups.contains(QStringLiteral("Cannot read config file: ") + bad), qPrintable(popups));
    closePopups(&window);
}

void TestTemplateForm::unreadableFileLeavesTheForm()
{
    MainWindow window;
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/A.cix"), true));
    QWidget *before = fieldWidget(window, "FileName");
    // No parse message for a file that does not open: only the window's popup.
    QVERIFY(!window.loadTemplateFile(outPath(QStringLiteral("missing.cix")), true));
    QCOMPARE(window.form()->fields()->size(), 1);
    // The same widget object is still in the form; the form was not rebuilt.
    QCOMPARE(fieldWidget(window, "FileName"), before);
    QVERIFY(window.form()->hasTemplate());
    QVERIFY(popupTexts(&window).join(' ').contains(QStringLiteral("Cannot read config file: ")));
    closePopups(&window);
}

namespace {

// The window on an image of the every-kind form, with "UNSAVED-EDIT" typed
// into its free text field as a user types it.
QLineEdit *typeUnsavedEdit(MainWindow &window, const QString &image)
{
    // The window is shown and exposed so the typed keys reach a visible, focused widget. Each
    // failure returns nullptr for the caller's QVERIFY.
    window.resize(1100, 760);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window) || !window.loadTemplateFile(templatesFolder() + QStringLiteral("/every.cix"), true))
        return nullptr;
    // The image is opened first, so the typed text is an unsaved change to that image's form.
    window.openImageFile(image);
    auto *free = qobject_cast<QLineEdit *>(fieldWidget(window, "free"));
    if (!free)
        return nullptr;
    free->setFocus();
    // keyClicks sends real key events, so the text arrives through the same path a user's typing
    // takes.
    QTest::keyClicks(free, QStringLiteral("UNSAVED-EDIT"));
    return free;
}

} // namespace

void TestTemplateForm::templateChangeAsks_data()
{
    QTest::addColumn<bool>("menu");
    QTest::addColumn<QString>("answer");
    // Two ways to choose a template times three answers gives six rows, tagged like "Template
    // menu, Cancel".
    for (const bool menu : {true, false}) {
        for (const char *answer : {"Cancel", "Discard", "Save"})
            QTest::addRow("%s, %s", menu ? "Template menu" : "Open Configuration", answer) << menu << QString::fromLatin1(answer);
    }
}

// Choosing another template asks the question that leaving the image asks:
// Cancel keeps the edit and the template; Discard and Save go on to the new
// form, Save after saving the edit.
void TestTemplateForm::templateChangeAsks()
{
    QFETCH(bool, menu);
    QFETCH(QString, answer);
    const QString image = m_images + QStringLiteral("/cell01.tif");
    const QString sidecar = image + QStringLiteral(".qix");
    // A sidecar from an earlier run would turn the Discard and Cancel checks into false passes.
    QFile::remove(sidecar);
    MainWindow window;
    QLineEdit *free = typeUnsavedEdit(window, image);
    QVERIFY(free);
    QVERIFY(window.isFormChanged());
    QPushButton *save = buttonWithText(&window, QStringLiteral("&Save"));
    QVERIFY(save && save->isEnabled());
    const QString title = window.windowTitle();

    QString asked;
    // The third argument is where the box is saved as an image; blanks in the data tag become
    // hyphens in the file name.
    answerNextMessageBox(answer, &asked,
                         outPath(QStringLiteral("template-change-question-%1.png").arg(QTest::currentDataTag()))
                             .replace(u' ', u'-'));
    if (menu) {
        // The menu entry is found by its text, so the test does not depend on where b.cix sits in
        // the menu.
        const QList<QAction *> entries = templateMenuOf(window)->actions();
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [](QAction *a) { return a->text() == QLatin1String("b.cix"); });
        QVERIFY(entry != entries.end());
        (*entry)->trigger();
    } else {
        // The file dialog's answer is set up before the action that opens it.
        answerNextFileDialog(templatesFolder() + QStringLiteral("/b.cix"));
        actionWithText(&window, QStringLiteral("Open Con&figuration"))->trigger();
    }
    // The form's changes head the list (what nobody gave, which follows,
    // is another test's).
    QVERIFY2(asked.startsWith(QStringLiteral("Quillary\ncell01.tif has work that is not saved:\n  \u2022 your changes to Free\n")),
             qPrintable(asked));
    QVERIFY2(asked.endsWith(QStringLiteral("\n\nSave writes the form into cell01.tif.qix.\nDiscard drops your changes and "
                                           "drawings; the values you did not give stay as they were when the image "
                                           "was opened, not saved.\nCancel goes back to it, and nothing is lost.")),
             qPrintable(asked));

    // Cancel keeps the same widget, its text, the value model, the changed flag, the Save button,
    // the title, and writes no sidecar.
    if (answer == QLatin1String("Cancel")) {
        QCOMPARE(window.form()->templateConfig()->type(), QStringLiteral("every_kind"));
        QCOMPARE(fieldWidget(window, "free"), free);
        QCOMPARE(free->text(), QStringLiteral("UNSAVED-EDIT"));
        QCOMPARE(window.form()->values().valueOfTag(QStringLiteral("free")), QStringLiteral("UNSAVED-EDIT"));
        QVERIFY(window.isFormChanged());
        QVERIFY(save->isEnabled());
        QCOMPARE(window.windowTitle(), title);
        QVERIFY(!QFile::exists(sidecar));
        return;
    }
    // Discard and Save both switch to beta; the title names the open image and the new form starts
    // unchanged.
    QCOMPARE(window.form()->templateConfig()->type(), QStringLiteral("beta"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Quillary for Beta - ") + image);
    QVERIFY(!window.isFormChanged());
    if (answer == QLatin1String("Discard")) {
        // After Discard the image is read into the new form, so FileName holds the image's name
        // and no sidecar exists.
        QCOMPARE(window.form()->values().valueOfTag(QStringLiteral("FileName")), QStringLiteral("cell01.tif"));
        QVERIFY(!QFile::exists(sidecar));
        return;
    }
    QFile file(sidecar);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // After Save, the sidecar holds the typed text inside a CDATA section.
    QVERIFY(file.readAll().contains("<![CDATA[UNSAVED-EDIT]]>"));
    file.close();
    QFile::remove(sidecar);
    closePopups(&window);
}

void TestTemplateForm::refusedTemplateKeepsTheForm_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    // Two fields with the same tag are refused with a message about tags, not a parse error.
    QTest::newRow("fields that share a tag")
        << QByteArray("<xdma version=\"1.0\"><config type=\"twins\" version=\"1\"/>"
                      "<widget><label>A</label><tag_name>same</tag_name><type formelement=\"lineedit\"/></widget>"
                      "<widget><label>B</label><tag_name>same</tag_name><type formelement=\"lineedit\"/></widget></xdma>")
        << "every field needs a tag name of its own";
    QTest::newRow("not XML") << QByteArray("this is not XML") << "Parse error at line 1, column 1";
    QTest::newRow("another root") << QByteArray("<xdma_data/>") << "The file is not an XDMA file.";
}

// A template refused (with an edit pending) asks nothing about the edit,
// and leaves the form, its values, its template, the title and Save as they
// were.
void TestTemplateForm::refusedTemplateKeepsTheForm()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const QString refused = outPath(QStringLiteral("refused.cix"));
    QVERIFY(writeFile(refused, content));
    const QString image = m_images + QStringLiteral("/cell01.tif");
    QFile::remove(image + QStringLiteral(".qix"));
    MainWindow window;
    QLineEdit *free = typeUnsavedEdit(window, image);
    QVERIFY(free);
    const QString every = templatesFolder() + QStringLiteral("/every.cix");
    const QString title = window.windowTitle();
    // A copy of the values taken before the refused load, compared with the values afterwards.
    const FormValues values = window.form()->values();
    QPushButton *save = buttonWithText(&window, QStringLiteral("&Save"));
    QVERIFY(save->isEnabled());

    // Were the question asked, it would be answered Discard and seen here.
    MessageBoxWatch question(QStringLiteral("Discard"));
    QString told;
    // told receives the refusal's text, whose message column is matched as a substring.
    answerNextMessageBox(QStringLiteral("OK"), &told,
                         outPath(QStringLiteral("template-refused-%1.png").arg(QTest::currentDataTag())).replace(u' ', u'-'));
    answerNextFileDialog(refused);
    actionWithText(&window, QStringLiteral("Open Con&figuration"))->trigger();
    QVERIFY2(told.contains(message), qPrintable(told));
    // The watch saw no question about unsaved work.
    QVERIFY2(question.seen.isEmpty(), qPrintable(question.seen.join(u'|')));

    QCOMPARE(window.form()->fields()->size(), kEveryKindFields);
    QVERIFY(window.form()->hasTemplate());
    QCOMPARE(fieldWidget(window, "free"), free);
    // The edit is still the same widget and still visible, so the form was neither rebuilt nor
    // hidden.
    QVERIFY(free->isVisible());
    QCOMPARE(free->text(), QStringLiteral("UNSAVED-EDIT"));
    QCOMPARE(window.form()->values().texts(), values.texts());
    QCOMPARE(window.form()->templateConfig()->type(), QStringLiteral("every_kind"));
    QCOMPARE(window.form()->templateConfig()->path(), every);
    QCOMPARE(window.windowTitle(), title);
    QVERIFY(window.isFormChanged());
    QVERIFY(save->isEnabled());
    QCOMPARE(userValue(QStringLiteral("Configs/Last Config File")).toString(), every);
    QVERIFY(popupTexts(&window).join(' ').contains(QStringLiteral("Cannot read config file: ")));
    // The window's look after the refusal is saved, one image per data row.
    QVERIFY(window.grab().save(outPath(QStringLiteral("template-refused-form-%1.png").arg(QTest::currentDataTag()))
                                   .replace(u' ', u'-')));
    closePopups(&window);

    // The form still saves what it holds.
    QVERIFY(window.saveFile(image));
    QFile file(image + QStringLiteral(".qix"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("<![CDATA[UNSAVED-EDIT]]>"));
    file.close();
    QFile::remove(image + QStringLiteral(".qix"));
}

// Reopen reads the sidecar over the form: it asks first, as leaving does.
void TestTemplateForm::reopenAsks()
{
    // Any sidecar left by other tests is removed first, so the one read back after Save can only
    // be the one written here.
    const QString image = m_images + QStringLiteral("/cell01.tif");
    QFile::remove(image + QStringLiteral(".qix"));
    MainWindow window;
    QLineEdit *free = typeUnsavedEdit(window, image);
    QVERIFY(free);
    QString asked;
    // Cancel leaves the form and the typed text as they were.
    answerNextMessageBox(QStringLiteral("Cancel"), &asked);
    actionWithText(&window, QStringLiteral("&Reopen..."))->trigger();
    // The form's changes head the list (what nobody gave, which follows,
    // is another test's).
    QVERIFY2(asked.startsWith(QStringLiteral("Quillary\ncell01.tif has work that is not saved:\n  \u2022 your changes to Free\n")),
             qPrintable(asked));
    QVERIFY2(asked.endsWith(QStringLiteral("\n\nSave writes the form into cell01.tif.qix.\nDiscard drops your changes and "
                                           "drawings; the values you did not give stay as they were when the image "
                                           "was opened, not saved.\nCancel goes back to it, and nothing is lost.")),
             qPrintable(asked));
    QCOMPARE(free->text(), QStringLiteral("UNSAVED-EDIT"));
    QVERIFY(window.isFormChanged());

    // Save writes the sidecar; reopening then reads it back, so the value is still there and the
    // form is unchanged.
    answerNextMessageBox(QStringLiteral("Save"));
    actionWithText(&window, QStringLiteral("&Reopen..."))->trigger();
    QVERIFY(!window.isFormChanged());
    QCOMPARE(window.form()->values().valueOfTag(QStringLiteral("free")), QStringLiteral("UNSAVED-EDIT"));
    // The remove succeeding shows the sidecar was written.
    QVERIFY(QFile::remove(image + QStringLiteral(".qix")));
}

void TestTemplateForm::templateMenu()
{
    MainWindow window;
    QMenu *menu = templateMenuOf(window);
    QVERIFY(menu);
    // Valid headers of regular "*.cix" files (no links), by name ignoring case.
    QCOMPARE(menuEntries(menu),
             (QStringList{"Open Con&figuration", "-", "Edit Con&figuration", "-", "A.cix", "b.cix", "every.cix"}));
    // A file entry's tooltip is its file name.
    QCOMPARE(menu->actions().at(5)->toolTip(), QStringLiteral("b.cix"));

    // An entry loads the file of its name in the templates folder, not the one
    // of that name loaded from elsewhere.
    QVERIFY(window.loadTemplateFile(outPath(QStringLiteral("elsewhere/A.cix")), true));
    QCOMPARE(window.form()->templateConfig()->type(), QStringLiteral("elsewhere"));
    // Entry 4 is "A.cix" and loads the copy in the templates folder, whose type is alpha.
    menu->actions().at(4)->trigger();
    QCOMPARE(window.form()->templateConfig()->type(), QStringLiteral("alpha"));
    QCOMPARE(window.form()->templateConfig()->path(), templatesFolder() + QStringLiteral("/A.cix"));
    // The type is shown with its first letter in capitals; nothing follows " - " because no image
    // is open.
    QCOMPARE(window.windowTitle(), QStringLiteral("Quillary for Alpha - "));
    // The fixed entries run only their own slots.
    menu->actions().at(2)->trigger();
    QCOMPARE(window.form()->templateConfig()->type(), QStringLiteral("alpha"));
}

void TestTemplateForm::loadingSetsTitleSettingAndStatus()
{
    MainWindow window;
    QTreeView *tree = window.findChild<QTreeView *>();
    // The image is opened before any template, and it stays current through the template loads
    // below.
    window.openImageFile(m_images + QStringLiteral("/cell01.tif"));
    QCOMPARE(window.currentFile(), m_images + QStringLiteral("/cell01.tif"));
    QVERIFY(tree);

    const QString path = templatesFolder() + QStringLiteral("/A.cix");
    QVERIFY(window.loadTemplateFile(path, true));
    QCOMPARE(window.windowTitle(), QStringLiteral("Quillary for Alpha - ") + m_images + QStringLiteral("/cell01.tif"));
    // The status bar names the loaded file, and the setting now remembers it.
    QCOMPARE(window.statusBar()->currentMessage(), path + QStringLiteral(" Loaded"));
    QCOMPARE(userValue(QStringLiteral("Configs/Last Config File")).toString(), path);
    QVERIFY(window.form()->hasTemplate());
    QCOMPARE(popupTexts(&window), QStringList());

    // Without noReopen the image is read again into the new form.
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/b.cix")));
    QCOMPARE(window.windowTitle(), QStringLiteral("Quillary for Beta - ") + m_images + QStringLiteral("/cell01.tif"));
    QCOMPARE(window.form()->values().valueOfTag(QStringLiteral("FileName")), QStringLiteral("cell01.tif"));
    closePopups(&window);

    // broken.cix is refused; the remembered template stays b.cix.
    answerNextMessageBox(QStringLiteral("OK"));
    QVERIFY(!window.loadTemplateFile(templatesFolder() + QStringLiteral("/broken.cix")));
    QCOMPARE(userValue(QStringLiteral("Configs/Last Config File")).toString(),
             templatesFolder() + QStringLiteral("/b.cix"));
    // A refused load must restore the cursor and re-enable the form's updates, or the window would
    // look stuck.
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(window.form()->formWidget()->updatesEnabled());
    closePopups(&window);
}

void TestTemplateForm::refreshFallsBack()
{
    MainWindow window;
    // Nothing current: loading reads nothing again and says nothing more.
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/b.cix")));
    QCOMPARE(popupTexts(&window), QStringList());

    // The remembered file does not exist, so refresh falls back to the template beside the
    // application and remembers that one.
    setUserValue(QStringLiteral("Configs/Last Config File"), outPath(QStringLiteral("gone.cix")));
    window.refresh();
    QCOMPARE(window.form()->templateConfig()->type(), QStringLiteral("fallback"));
    QCOMPARE(userValue(QStringLiteral("Configs/Last Config File")).toString(),
             applicationFolder() + QStringLiteral("/Quillary.cix"));
    closePopups(&window);
}

void TestTemplateForm::sidecarNamesTemplate_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("nowType");
    QTest::addColumn<bool>("rebuilt");
    QTest::addColumn<QStringList>("popup");

    // Type and file name match ignoring case; the result says whether a template was found,
    // nowType what is loaded afterwards, rebuilt whether the form was built again.
    QTest::newRow("another template, in other letter case")
        << "BETA" << "1.0" << "B.CIX" << true << "beta" << true << QStringList();
    // Naming the template already loaded keeps the current form, with no rebuild.
    QTest::newRow("the current template in capitals")
        << "ALPHA" << "1.0" << "a.cix" << true << "alpha" << false << QStringList();
    // No match keeps the current template and warns, showing both types and versions in bold.
    QTest::newRow("no template of that identity")
        << "gamma" << "3.0" << "g.cix" << false << "alpha" << false
        << QStringList{"Template used in data file could not be found!<br />",
                       "Current template will be used but some data fields might be ignored!<br />",
                       "<font size='-1'><pre>Current type='<b>alpha</b>', version='<b>1.0</b>'<br />"
                       "File's type='<b>gamma</b>', version='<b>3.0</b>'</pre></font>"};
    // A matching type with a different version counts as not found.
    QTest::newRow("the version differs") << "beta" << "2.0" << "b.cix" << false << "alpha" << false
                                         << QStringList{"could not be found"};
    // A template saved under a new name keeps its type and version, and so
    // do the sidecars its old file wrote.
    QTest::newRow("the current type and version, another file")
        << "Alpha" << "1.0" << "alpha-before.cix" << true << "alpha" << false << QStringList();
    // Type and version decide the match even under another file name, so beta is loaded here from
    // b.cix.
    QTest::newRow("a known type and version, another file")
        << "beta" << "1.0" << "beta-before.cix" << true << "beta" << true << QStringList();
    QTest::newRow("no type names no template")
        << "" << "" << "untyped.cix" << false << "alpha" << false << QStringList{"could not be found"};
    // Markup in the sidecar's type is escaped and shown as text.
    QTest::newRow("markup in the sidecar is shown as text")
        << "<i>x</i>" << "1" << "x.cix" << false << "alpha" << false << QStringList{"&lt;i&gt;x&lt;/i&gt;"};
    // A type of about a megabyte; the popup must contain its escaped shortened form, and the
    // length check below keeps the popup text under 2000 characters.
    const QString longType = QStringLiteral("<gamma> ") + QString(1000000, QLatin1Char('g'));
    QTest::newRow("a type of a megabyte, by its beginning")
        << longType << "1" << "x.cix" << false << "alpha" << false
        << QStringList{safeinput::shownText(longType).toHtmlEscaped()};
}

void TestTemplateForm::sidecarNamesTemplate()
{
    QFETCH(QString, type);
    QFETCH(QString, version);
    QFETCH(QString, fileName);
    QFETCH(bool, result);
    QFETCH(QString, nowType);
    QFETCH(bool, rebuilt);
    QFETCH(QStringList, popup);

    MainWindow window;
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/A.cix"), true));
    // A guarded pointer to the old input; it becomes null once the widget is destroyed, which
    // shows the form was rebuilt.
    const QPointer<QWidget> before = fieldWidget(window, "FileName");

    // What the sidecar reader asks when a sidecar names its template.
    QCOMPARE(window.form()->loadMatchingTemplate(type, version, fileName), result);
    QCOMPARE(window.form()->templateConfig()->type(), nowType);
    // The loaded file follows the type: b.cix for beta, otherwise A.cix.
    QCOMPARE(window.form()->templateConfig()->path(), templatesFolder() + '/' + (nowType == "beta" ? "b.cix" : "A.cix"));
    // Deferred deletes are run so a replaced widget is really gone before the pointer is checked.
    flushDeferredDeletes();
    QCOMPARE(before.isNull(), rebuilt);
    QCOMPARE(window.form()->fields()->size(), 1);

    const QString shown = popupTexts(&window).join(QLatin1Char(' '));
    for (const QString &part : popup)
        QVERIFY2(shown.contains(part), qPrintable(shown));
    QVERIFY(shown.size() < 2000);
    // When no popup is expected, nothing at all may be shown.
    if (popup.isEmpty())
        QCOMPARE(shown, QString());
    closePopups(&window);
}

// A template whose type is a megabyte: the window's title and the form's
// own title show its beginning and length. Laid out whole in the title bar,
// such a name held the window.
void TestTemplateForm::longTemplateTypeTitlesByItsBeginning()
{
    // A type of about a megabyte, written as a template in a folder of its own.
    const QString type = QStringLiteral("assay ") + QString(1000000, QLatin1Char('a'));
    const QString path = outPath(QStringLiteral("long-type/long.cix"));
    QVERIFY(writeFile(path, templateText(type)));
    MainWindow window;
    QVERIFY(window.loadTemplateFile(path, true));
    // Named with its first letter in capitals.
    const QString shown = safeinput::shownText(QLatin1Char('A') + type.mid(1));
    QCOMPARE(window.windowTitle(), QStringLiteral("Quillary for ") + shown + QStringLiteral(" - "));
    const auto labels = window.findChildren<QLabel *>();
    // The form's title label carries the same shortened text, HTML-escaped.
    QVERIFY(std::any_of(labels.cbegin(), labels.cend(),
                        [&shown](const QLabel *label) { return label->text().contains(shown.toHtmlEscaped()); }));
    closePopups(&window);
}

void TestTemplateForm::inputsMarkTheFormChanged()
{
    MainWindow window;
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/every.cix"), true));
    const QString here = window.currentFolder();
    // One edit for each kind of input, each made through the widget's own setter, so each kind's
    // change signal is covered.
    const QList<QPair<const char *, std::function<void(QWidget *)>>> edits{
        {"free", [](QWidget *w) { static_cast<QLineEdit *>(w)->setText("x"); }},
        {"bad", [](QWidget *w) { static_cast<QSpinBox *>(w)->setValue(7); }},
        {"pixel", [](QWidget *w) { static_cast<QDoubleSpinBox *>(w)->setValue(1.5); }},
        {"colour", [](QWidget *w) { static_cast<QComboBox *>(w)->setEditText("typed"); }},
        {"colour2", [](QWidget *w) { static_cast<QComboBox *>(w)->setCurrentIndex(0); }},
        {"notes", [](QWidget *w) { static_cast<QTextEdit *>(w)->setPlainText("x"); }},
        {"when", [](QWidget *w) { static_cast<QDateTimeEdit *>(w)->setDateTime(QDateTime(QDate(2001, 1, 1), QTime(1, 1))); }},
        {"day", [](QWidget *w) { static_cast<QDateTimeEdit *>(w)->setDate(QDate(2001, 1, 1)); }},
        {"clock", [](QWidget *w) { static_cast<QDateTimeEdit *>(w)->setTime(QTime(1, 2, 3)); }},
        {"attachments", [here](QWidget *w) { static_cast<QVXUploadBox *>(w)->takeChosenFiles({here + "/a.txt"}); }},
        {"annotations", [](QWidget *w) { static_cast<QVXGrphAnnotation *>(w)->onDataUpdated("<qom/>"); }},
    };
    for (const auto &[tag, edit] : edits) {
        // The changed flag is cleared before each edit, so each edit alone must set it; a failure
        // names the tag.
        window.formUnChanged();
        edit(fieldWidget(window, tag));
        QVERIFY2(window.isFormChanged(), tag);
    }

    // Ticking a selection box is not a change of the form.
    window.formUnChanged();
    const FormFieldList *fields = window.form()->fields();
    // Clicking the selection box changes only which fields are selected, and the form must stay
    // unchanged.
    fields->at(fields->indexOfTag(QStringLiteral("free"))).checkBox->click();
    QVERIFY(!window.isFormChanged());
}

void TestTemplateForm::graphicsFieldReachesTheWindow()
{
    MainWindow window;
    QTreeView *tree = window.findChild<QTreeView *>();
    // The tree must list both images before one can be selected in it.
    QVERIFY(waitForListing(tree, {"cell01.tif", "cell02.tif"}));
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/every.cix"), true));
    // Selecting cell01 in the tree makes it the current file.
    tree->setCurrentIndex(indexOf(tree, m_images + QStringLiteral("/cell01.tif")));
    auto *graphics = qobject_cast<QVXGrphAnnotation *>(fieldWidget(window, "annotations"));
    QVERIFY(graphics);

    // The field's next and previous requests move the window's current file through the tree.
    graphics->onLoadNextRequest();
    QCOMPARE(window.currentFile(), m_images + QStringLiteral("/cell02.tif"));
    graphics->onLoadPrevRequest();
    QCOMPARE(window.currentFile(), m_images + QStringLiteral("/cell01.tif"));

    // The button opens the viewer on the window's current image, which here
    // is no image: the viewer says so and stays empty.
    graphics->findChild<QPushButton *>()->click();
    QVERIFY(graphics->viewer());
    QVERIFY(graphics->viewer()->isVisible());
    QCOMPARE(graphics->shownFile(), m_images + QStringLiteral("/cell01.tif"));
    QCOMPARE(graphics->viewer()->windowTitle(), QStringLiteral("Vistrel"));
    const QString shown = popupTexts(graphics->viewer()).join(' ');
    QVERIFY2(shown.contains(QStringLiteral("Cannot load")), qPrintable(shown));
    graphics->viewer()->close();

    // Saved at once when the viewer asks, as its Save does.
    const QString sidecar = m_images + QStringLiteral("/cell01.tif.qix");
    QVERIFY(!QFile::exists(sidecar));
    // New annotation data followed by a save request with Always writes the sidecar at once and
    // reports it in the status bar.
    graphics->onDataUpdated(QStringLiteral("<qom><gobject/></qom>"));
    QVERIFY(graphics->requestSave(FormSaving::Always).saved);
    QVERIFY(QFile::exists(sidecar));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("File saved"));
    QVERIFY(QFile::remove(sidecar));
}

void TestTemplateForm::rebuildFromAFieldsOwnSignal_data()
{
    QTest::addColumn<QString>("next");
    QTest::addColumn<int>("fields");
    QTest::newRow("a template that loads") << "b.cix" << 1;
    // The refusal's message box runs an event loop while the edit is still
    // emitting; the form stays.
    QTest::newRow("a template the parser refuses") << "broken.cix" << kEveryKindFields;
}

void TestTemplateForm::rebuildFromAFieldsOwnSignal()
{
    QFETCH(QString, next);
    QFETCH(int, fields);
    MainWindow window;
    window.show();
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/every.cix"), true));
    // Guarded, so the test sees whether the edit that emitted the signal was destroyed by the
    // rebuild.
    QPointer<QLineEdit> edit = qobject_cast<QLineEdit *>(fieldWidget(window, "free"));
    QVERIFY(edit);

    QEventLoop loop;
    bool rebuilt = false;
    bool aliveAfterLoad = false;
    // The handler loads a template from inside the edit's own textChanged. The flag makes it run
    // once, even if the edit emits again during the load.
    connect(edit, &QLineEdit::textChanged, &window, [&] {
        if (rebuilt)
            return;
        rebuilt = true;
        window.loadTemplateFile(templatesFolder() + '/' + next, true);
        // Checked right after the load: the emitting edit must not be destroyed while its signal
        // is still running.
        aliveAfterLoad = !edit.isNull();
        // The quit is queued, so the loop ends only after the load call has returned.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // The refusal raises a message box, whose answer must be set up before the key is sent.
    if (next == QLatin1String("broken.cix"))
        answerNextMessageBox(QStringLiteral("OK"));
    // A key typed into the field, delivered by the event loop as the user's would be.
    QCoreApplication::postEvent(edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    // Posted after the key, so handled once the key was, rebuild and all
    // (the loop ends when control comes back to it): a key that rebuilt
    // nothing fails below instead of waiting.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    loop.exec();

    QVERIFY(rebuilt);
    // The edit outlived its own signal, also through the message box's event
    // loop, and went with the next turn of the outer one.
    QVERIFY(aliveAfterLoad);
    // The field count shows which outcome happened: one field for b.cix, the full form for
    // broken.cix.
    QCOMPARE(window.form()->fields()->size(), fields);
    if (next == QLatin1String("broken.cix")) {
        QVERIFY(!edit.isNull());
        QCOMPARE(fieldWidget(window, "free"), edit.data());
    } else {
        // The old edit goes with a later turn of the event loop, so QTRY waits for its pointer to
        // become null.
        QTRY_VERIFY(edit.isNull());
    }
    closePopups(&window);
}

void TestTemplateForm::saveRefusedWithoutTemplate_data()
{
    QTest::addColumn<QString>("command");
    // Three ways to save: two menu actions by text, and the window's save slot, called directly.
    QTest::newRow("Save As") << "&Save As...";
    QTest::newRow("Save As Batch") << "Save As &Batch";
    QTest::newRow("Save button") << "save";
}

void TestTemplateForm::saveRefusedWithoutTemplate()
{
    QFETCH(QString, command);
    MainWindow window;
    // An image is open but no template has been loaded.
    window.openImageFile(m_images + QStringLiteral("/cell01.tif"));
    // The batch is offered for two images or more.
    if (command == QLatin1String("Save As &Batch")) {
        // Adding cell02 to the selection makes two images, which enables the batch action.
        fileTree(window)->selectionModel()->select(indexOf(fileTree(window), m_images + QStringLiteral("/cell02.tif")),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QVERIFY(actionWithText(&window, command)->isEnabled());
    }
    auto run = [&] {
        if (command == QLatin1String("save"))
            window.save();
        else
            actionWithText(&window, command)->trigger();
    };
    // Before any template, and again after a template the parser refused
    // (which leaves the form as it was: empty): a message, and no dialog or
    // file.
    for (int round = 0; round < 2; ++round) {
        run();
        const QString shown = popupTexts(&window).join(' ');
        QVERIFY2(shown.contains(QStringLiteral("No template is loaded")), qPrintable(shown));
        QVERIFY(window.statusBar()->currentMessage().contains(QStringLiteral("No template is loaded")));
        // saveFile is refused too, and no sidecar is written in either round.
        QVERIFY(!window.saveFile(window.currentFile()));
        closePopups(&window);
        answerNextMessageBox(QStringLiteral("OK"));
        QVERIFY(!window.loadTemplateFile(templatesFolder() + QStringLiteral("/broken.cix"), true));
        closePopups(&window);
    }
    QVERIFY(!QFile::exists(m_images + QStringLiteral("/cell01.tif.qix")));

    // With a form the command goes on (to what this build can do).
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/A.cix"), true));
    // Only the save slot is run again; the two menu actions are not triggered with a form.
    if (command == QLatin1String("save")) {
        run();
        QVERIFY(!popupTexts(&window).join(' ').contains(QStringLiteral("No template is loaded")));
        closePopups(&window);
    }
}

void TestTemplateForm::bundledTemplatesBuild()
{
    QSet<int> kinds;
    // entryList sorts by name by default, so the list is compared in order.
    const QStringList names = QDir(bundledTemplates()).entryList({QStringLiteral("*.cix")}, QDir::Files);
    QCOMPARE(names, (QStringList{"histology.cix", "morvex.cix"}));
    for (const QString &name : names) {
        const QString path = bundledTemplates() + '/' + name;
        // Checked first, so a broken file fails here rather than wait on a message box.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QDomDocument document;
        QVERIFY2(document.setContent(&file, true), qPrintable(name));
        QCOMPARE(document.documentElement().tagName(), QStringLiteral("xdma"));

        // The parser is run on its own, without a main window, building into a bare widget, a
        // field list and a config.
        QWidget form;
        FormFieldList fields;
        TemplateConfig config;
        QTorParser parser(&form, &fields, &config);
        QVERIFY(parser.loadFile(path));
        // Each bundled template's type matches its file name.
        QCOMPARE(config.type() + QStringLiteral(".cix"), name);
        QVERIFY(fields.size() >= 8);
        for (const FormField &field : std::as_const(fields)) {
            // No field may fall back to the Other kind; a failure names the file and the tag.
            QVERIFY2(field.kind() != FormElementKind::Other, qPrintable(name + ": " + field.tag()));
            QVERIFY(!field.tag().isEmpty());
            kinds.insert(int(field.kind()));
        }
        // FileName is the first field in each bundled template.
        QCOMPARE(fields.indexOfTag(QStringLiteral("FileName")), 0);
    }
    // The distinct kinds are collected across both files, and together they must give ten.
    QCOMPARE(kinds.size(), 10);
}

// The form is built out of sight and shown at once; what the window then
// paints is the new form, not the old one or an empty area.
void TestTemplateForm::anotherTemplateReachesTheScreen()
{
    MainWindow window;
    window.resize(1100, 760);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/every.cix"), true));
    // QTRY waits until the screen shows what the viewport renders, so the first form has been
    // painted.
    QTRY_COMPARE(formAreaOnScreen(window), formAreaDrawn(window));
    const QImage every = formAreaOnScreen(window);
    // A bundled template is loaded over the every-kind form while the window is showing.
    QVERIFY(window.loadTemplateFile(bundledTemplates() + QStringLiteral("/morvex.cix"), true));
    QVERIFY(window.form()->formWidget()->isVisible());
    // A focused input's text cursor blinks, so two grabs of it may differ; clearing focus keeps
    // the comparison steady.
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    QTRY_COMPARE(formAreaOnScreen(window), formAreaDrawn(window));
    // The painted form area must differ from the first form's, showing the second form reached the
    // screen.
    QVERIFY(formAreaOnScreen(window) != every);
    // What the window painted, as the user sees it.
    QVERIFY(QGuiApplication::primaryScreen()->grabWindow(window.winId()).save(
        outPath(QStringLiteral("second-template-on-screen.png"))));
}

void TestTemplateForm::screenshot()
{
    MainWindow window;
    window.resize(1100, 760);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Loaded without the second argument; no image is open, so the title ends in " - ".
    QVERIFY(window.loadTemplateFile(bundledTemplates() + QStringLiteral("/morvex.cix")));
    QCOMPARE(window.windowTitle(), QStringLiteral("Quillary for Morvex - "));
    QVERIFY(!window.form()->fields()->at(0).isHidden());
    // The new rows show with the next turn of the event loop.
    QTRY_COMPARE(visibleFormChildren(window), 1 + 3 * window.form()->fields()->size());
    // The form widget must be the scroll area's content, so the grab includes it.
    QCOMPARE(window.findChild<QScrollArea *>()->widget(), window.form()->formWidget());
    // A short wait gives the layout time to finish before the grab is taken.
    QTest::qWait(50);
    const QImage shot = window.grab().toImage();
    QVERIFY(shot.save(outPath(QStringLiteral("morvex-form.png"))));
}

// The test class is declared in this .cpp, so its moc output is included here, after the main
// macro.
QUILLARY_APP_TEST_MAIN(TestTemplateForm)
#include "tst_templateform.moc"
