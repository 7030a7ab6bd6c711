/*
 * Exercises QVXFileNameParsingDialog, which reads named fields out of a file name with a regular
 * expression of (?P<name>...) groups. A simplified pattern of %name% marks expands into such an
 * expression. Setting either pattern or the file name refills a two-column table of group name and
 * matched text. The tests drive the dialog through child widgets found by object name. They check
 * the colour and the OK button for an invalid expression, and that help opens on the mouse
 * release, either through the desktop's URL handler or in a DHelpWindow.
 */
#include "dconfig.h"
#include "dhelpwindow.h"
#include "vxfileparsingdialog.h"

#include "notebooktestsupport.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QTableWidget>

using namespace testsupport;

// Stands in for the desktop's handler of local pages.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Each URL passed to open is kept in arrival order, so a test can count and inspect them.
    QList<QUrl> opened;
public slots:
    // The slot is invoked by the name "open" given to QDesktopServices::setUrlHandler.
    void open(const QUrl &url) { opened << url; }
};

// Each test builds its own dialog and reads results back through the table widget found by its
// object name.
class TestFileParsingDialog : public QObject {
    Q_OBJECT
private slots:
    void simplifiedPattern_data();
    void simplifiedPattern();
    void defaultPatternFillsSortedTable();
    void invalidPatternColoursAndDisablesOk();
    void chosenTagAppendsToSimplePattern();
    void emptyPatternKeepsDefaultItem();
    void helpOpensOnRelease();
    void screenshot();

private:
    static QTableWidget *table(const QDialog &d) { return d.findChild<QTableWidget *>("tableWidget"); }
    static QStringList rows(const QDialog &d);
};

// Joins columns 0 and 1 of each row with '=', top to bottom, so a whole table compares as one
// QStringList. An empty table gives an empty list.
QStringList TestFileParsingDialog::rows(const QDialog &d)
{
    QStringList out;
    const QTableWidget *t = table(d);
    for (int r = 0; r < t->rowCount(); ++r)
        out << t->item(r, 0)->text() + '=' + t->item(r, 1)->text();
    return out;
}

void TestFileParsingDialog::simplifiedPattern_data()
{
    QTest::addColumn<QString>("simple");
    QTest::addColumn<QString>("expected");
    // Each %name% becomes a (?P<name>\w+) group, and the text between marks is copied unescaped. A
    // % that does not close a name stays as written: in "%p%q%" the first mark takes p and "q%" is
    // left as text.
    QTest::newRow("two marks and an underscore") << "%id%_%day%" << R"((?P<id>\w+)_(?P<day>\w+))";
    QTest::newRow("marks side by side") << "%a%%b%" << R"((?P<a>\w+)(?P<b>\w+))";
    QTest::newRow("%% stays") << "x%%y" << "x%%y";
    QTest::newRow("% and a space stays") << "% a%" << "% a%";
    QTest::newRow("text keeps its meaning") << "cell.%well%.tif" << R"(cell.(?P<well>\w+).tif)";
    QTest::newRow("mark name looking like a mark") << "%p%q%" << R"((?P<p>\w+)q%)";
}

void TestFileParsingDialog::simplifiedPattern()
{
    QFETCH(QString, simple);
    QFETCH(QString, expected);
    // The static expansion is checked directly, then again by typing into simpleEdit, which
    // rewrites the dialog's expression.
    QCOMPARE(QVXFileNameParsingDialog::expandSimplePattern(simple), expected);
    // Through the dialog: the simplified pattern rewrites the expression and the table follows.
    QVXFileNameParsingDialog dialog;
    dialog.findChild<QLineEdit *>("simpleEdit")->setText(simple);
    QCOMPARE(dialog.currentPattern(), expected);
}

void TestFileParsingDialog::defaultPatternFillsSortedTable()
{
    QVXFileNameParsingDialog dialog;
    // Item 0 of regExpEdit holds the default expression.
    dialog.setPattern(dialog.findChild<QComboBox *>("regExpEdit")->itemText(0));
    dialog.setFileName(QStringLiteral("12ABCz.Live3-14-2024_9-05-07_PM.tif"));
    // anti_body2 matched an empty text and is not listed.
    QCOMPARE(rows(dialog), (QStringList{"anti_body1=ABC", "ap=PM", "day=14", "hour=9", "id=12", "minute=05",
                                        "month=3", "second=07", "year=2024"}));
    // A name that the expression does not match empties the table.
    dialog.setFileName(QStringLiteral("no match here"));
    QCOMPARE(table(dialog)->rowCount(), 0);
}

void TestFileParsingDialog::invalidPatternColoursAndDisablesOk()
{
    QVXFileNameParsingDialog dialog;
    auto *regExp = dialog.findChild<QComboBox *>("regExpEdit");
    QPushButton *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    // The simple edit's text colour serves as the normal colour to compare with once the
    // expression is valid again.
    const QColor normal = dialog.findChild<QLineEdit *>("simpleEdit")->palette().color(QPalette::Text);
    dialog.setFileName(QStringLiteral("plate7_B03"));
    // The well group lacks its closing parenthesis, so the expression is invalid.
    dialog.setPattern(QStringLiteral("plate(?P<plate>\\d+)_(?P<well>\\w+"));
    QCOMPARE(regExp->palette().color(QPalette::Text), QColor(Qt::red));
    QVERIFY(!ok->isEnabled());
    QCOMPARE(table(dialog)->rowCount(), 0);
    dialog.setPattern(QStringLiteral("plate(?P<plate>\\d+)_(?P<well>\\w+)"));
    QCOMPARE(regExp->palette().color(QPalette::Text), normal);
    QVERIFY(ok->isEnabled());
    QCOMPARE(rows(dialog), (QStringList{"plate=7", "well=B03"}));

    // A simplified pattern's groups take letters of any script.
    dialog.findChild<QLineEdit *>("simpleEdit")->setText(QStringLiteral("%sample%-%stain%.tif"));
    // The ä in "Färbung" is matched by the \w of the expanded groups.
    dialog.setFileName(QString::fromUtf8("Färbung-dapi.tif"));
    QCOMPARE(rows(dialog), (QStringList{QString::fromUtf8("sample=Färbung"), "stain=dapi"}));
}

void TestFileParsingDialog::chosenTagAppendsToSimplePattern()
{
    QVXFileNameParsingDialog dialog;
    // fillAutofillCombo builds one item per tag, each wrapped in % marks.
    dialog.autofillTags = {"stain", "year"};
    dialog.fillAutofillCombo();
    auto *combo = dialog.findChild<QComboBox *>("autofillCombo");
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QStringLiteral("%stain%"));
    auto *simple = dialog.findChild<QLineEdit *>("simpleEdit");
    simple->setText(QStringLiteral("x_"));
    // The cursor sits at the start, yet the chosen tag goes to the end of the text, as the result
    // shows.
    simple->setCursorPosition(0);
    dialog.setFileName(QStringLiteral("x_HE"));
    // Emitting textActivated stands in for the user picking the first item.
    emit combo->textActivated(combo->itemText(0));
    QCOMPARE(simple->text(), QStringLiteral("x_%stain%"));
    QCOMPARE(rows(dialog), QStringList{"stain=HE"});
}

void TestFileParsingDialog::emptyPatternKeepsDefaultItem()
{
    QVXFileNameParsingDialog dialog;
    auto *regExp = dialog.findChild<QComboBox *>("regExpEdit");
    // An empty pattern leaves the combo with its single default item.
    dialog.setPattern(QString());
    QCOMPARE(dialog.currentPattern(), QString());
    QCOMPARE(regExp->count(), 1);
    QVERIFY(regExp->itemText(0).startsWith(QStringLiteral("(?P<id>[0-9]*)")));
    // Typing and pressing Enter adds no item either.
    dialog.show();
    QTest::keyClicks(regExp->lineEdit(), QStringLiteral("(?P<x>a)"));
    QTest::keyClick(regExp->lineEdit(), Qt::Key_Return);
    QCOMPARE(regExp->count(), 1);
}

void TestFileParsingDialog::helpOpensOnRelease()
{
    // The help page must be in place, at the applicationDirectory()/doc path compared below,
    // before the label is clicked.
    QVERIFY(installHelpPages());
    UrlCatcher catcher;
    // While this handler is set, file URLs go to catcher's open slot instead of the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    QVXFileNameParsingDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QWidget *help = dialog.findChild<QLabel *>("helpLabel");
    // The press alone opens nothing; the page opens on the release.
    QTest::mousePress(help, Qt::LeftButton);
    QCOMPARE(catcher.opened.size(), 0);
    QTest::mouseRelease(help, Qt::LeftButton);
    QCOMPARE(catcher.opened.size(), 1);
    QVERIFY(catcher.opened.first().isLocalFile());
    QCOMPARE(catcher.opened.first().toLocalFile(), applicationDirectory() + "/doc/quillary_regexp.html");
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // While the handler was set, the program's own help window was not made.
    QVERIFY(!dialog.findChild<DHelpWindow *>());

    // Without a handler (the offscreen platform has none) the page shows in
    // the program's own window, a window of the dialog's, so the modal
    // dialog does not block it.
    QTest::mouseRelease(help, Qt::LeftButton);
    auto *window = dialog.findChild<DHelpWindow *>();
    QVERIFY(window && window->isVisible() && window->isWindow());
    QCOMPARE(window->windowTitle(), QStringLiteral("Quillary: reading fields from file names"));
}

void TestFileParsingDialog::screenshot()
{
    QVXFileNameParsingDialog dialog;
    // Five tags and a matching file name fill five rows for the first picture; the second picture
    // shows an unclosed group.
    dialog.autofillTags = {"stain", "operator", "year", "month", "day"};
    dialog.fillAutofillCombo();
    dialog.setFileName(QStringLiteral("HE_jdoe_2024-03-14.tif"));
    dialog.findChild<QLineEdit *>("simpleEdit")->setText(QStringLiteral("%stain%_%operator%_%year%-%month%-%day%"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(rows(dialog).size(), 5);
    QVERIFY(dialog.grab().save(outPath(QStringLiteral("fileparsingdialog.png"))));
    dialog.setPattern(QStringLiteral("(?P<stain>\\w+_"));
    QVERIFY(dialog.grab().save(outPath(QStringLiteral("fileparsingdialog-invalid.png"))));
}

QUILLARY_APP_TEST_MAIN(TestFileParsingDialog)
#include "tst_fileparsingdialog.moc"
