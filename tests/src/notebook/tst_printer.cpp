// The annotation table: its HTML and CSV texts from a folder of sidecars of
// both dialects, the CSV as a spreadsheet reader sees it, the preview window
// (print to PDF, print preview, save, copy) and the main window's command.
#include "annotationtablemodel.h"
#include "annotationtableview.h"
#include "mainwindow.h"
#include "qtorprinter.h"
#include "tablereport.h"
#include "tagvalueview.h"

#include "drawntext.h"
#include "laidouttexts.h"
#include "notebooktestsupport.h"

#include <QClipboard>
#include <QHeaderView>
#include <QItemSelection>
#include <QScrollBar>
#include <QWheelEvent>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QSpinBox>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QToolButton>

#include <sys/stat.h>

using namespace testsupport;

namespace {

QByteArray assayTemplate()
{
    return R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="assay" version="1.0" description="test"/>
  <widget><label>Sample</label><tag_name>Sample</tag_name><value/><type formelement="lineedit"/></widget>
  <widget><label>Notes</label><tag_name>Notes</tag_name><type formelement="textedit"/></widget>
  <widget><label>Slide</label><tag_name>Slide</tag_name><value>1</value><type formelement="spinbox"/></widget>
  <widget><label>Secret</label><tag_name>Secret</tag_name><value>x</value>
    <type formelement="lineedit"><type_conf><accessibility hidden="true"/></type_conf></type></widget>
  <widget><label>Operator</label><tag_name>Operator</tag_name><value>me</value>
    <type formelement="lineedit"><type_conf><accessibility mandatory="true"/></type_conf></type></widget>
</xdma>
)";
}

// Markup, a comma, quotes, a line break and a formula, in the item dialect.
QByteArray itemSidecar()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<xdma_data>
  <config type="assay" version="1.0" description="test" filename="assay.cix"/>
  <item type="lineedit"><name>Sample</name><value><![CDATA[Liver, <b>left</b> & "A"]]></value></item>
  <item type="textedit"><name>Notes</name><value><![CDATA[line one
line two]]></value></item>
  <item type="spinbox"><name>Slide</name><value><![CDATA[3]]></value></item>
  <item type="lineedit"><name>Operator</name><value><![CDATA[=cmd|' /C calc'!A0]]></value></item>
</xdma_data>
)";
}

// The tag dialect, without Notes and Slide: those are empty cells, neither
// the file read before's nor the template's default.
QByteArray tagSidecar()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<image>
  <tag name="config" type="config">
    <tag name="version" type="config" value="1.0"/>
    <tag name="type" type="config" value="assay"/>
  </tag>
  <tag type="string" name="Sample" value="+5 µm"/>
  <tag type="string" name="Operator" value="@ann"/>
</image>
)";
}

// A text field of findings and a graphics field, as a day's report has them.
QByteArray findingsTemplate()
{
    return R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="findings" version="1.0" description="test"/>
  <widget><label>Findings</label><tag_name>Findings</tag_name><type formelement="textedit"/></widget>
  <widget><label>Regions</label><tag_name>Regions</tag_name><type formelement="graphics"/></widget>
</xdma>
)";
}

// Findings of exactly `length` characters over several lines, with markup
// characters in them and a last line of their own.
QString findingsOf(int length)
{
    const QString last = QStringLiteral("\nLast line, of %1 characters in all.").arg(length);
    QString text;
    for (int cell = 1; text.size() < length; ++cell)
        text += QStringLiteral("Cell %1: nucleus condensed, membrane <intact> & stained.\n").arg(cell);
    text.truncate(length - last.size());
    return text + last;
}

// Findings of one image as a lab writes them: sentences naming the image,
// a line break every `lineEvery` sentences (never with 0), now and then an
// accession longer than a line, and a last sentence of their own.
QString reportFindings(int image, int length, int lineEvery)
{
    const QString last = QStringLiteral(" End of the findings of cell %1.").arg(image);
    QString text;
    for (int sentence = 1; text.size() < length - last.size(); ++sentence) {
        text += QStringLiteral("Cell %1 region %2: nucleus irregular, envelope <intact> & stained.").arg(image).arg(sentence);
        if (sentence % 9 == 0)
            text += QStringLiteral(" Accession ") + QStringLiteral("ACGTTGCA").repeated(19) + QString::number(sentence) + u'.';
        text += lineEvery && sentence % lineEvery == 0 ? u'\n' : u' ';
    }
    text.truncate(length - last.size());
    return text.trimmed() + last;
}

// The text without its blanks: how a PDF's text reads back whatever its
// lines.
QString withoutBlanks(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\s+")));
}

QPrinter *pdfPrinter(QPrinter &printer, QPageLayout::Orientation orientation = QPageLayout::Portrait)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(orientation);
    return &printer;
}

// Prints the preview's page as its Print button does, to a PDF file, the
// page turned as the preview's own printer would be.
bool printToPdf(QKelPrinterPreviewWidget *preview, const QString &pdf)
{
    QFile::remove(pdf);
    QPrinter printer(QPrinter::HighResolution);
    pdfPrinter(printer)->setOutputFileName(pdf);
    preview->turnPage(&printer);
    return QMetaObject::invokeMethod(preview, "onPaintRequested", Q_ARG(QPrinter *, &printer));
}

// The table's window on table, shown at that size.
bool showWindow(QKelPrinterPreviewWidget &preview, const AnnotationTable &table, int width, int height)
{
    preview.setTable(table);
    preview.resize(width, height);
    preview.show();
    return QTest::qWaitForWindowExposed(&preview);
}

// What the table's window shows of a cell: its text as the cell has it.
QString shownCell(const QKelPrinterPreviewWidget &preview, int row, int column)
{
    return preview.view()->tableModel()->index(row, column).data().toString();
}



const char *const kHead = "<html><head><style type='text/css'>th { text-align: center; padding: 0.2em; } "
                          "td { text-align: center; padding: 0.2em; } td.text { text-align: left; }</style></head><body>"
                          "<table border='1' cellspacing='0'";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

// A form without a window, built from the assay template.
struct AssayForm {
    AssayForm()
        : form(&widget, false)
    {
        const QString path = outPath(QStringLiteral("templates/assay.cix"));
        built = writeFile(path, assayTemplate()) && form.loadTemplate(path);
    }
    QCheckBox *box(const char *tag) const
    {
        const FormFieldList *fields = form.fields();
        return fields->at(fields->indexOfTag(QString::fromLatin1(tag))).checkBox;
    }
    QWidget widget;
    FormController form;
    bool built = false;
};


// The first word of up to 20 characters that a line break of `lines`
// splits, other than after its hyphen; empty when none is. lines are what
// `text` was wrapped into (as drawn), its own line breaks between them.
QString splitWord(const QString &text, const QStringList &lines)
{
    const QString drawn = TableColumns::drawable(text);
    qsizetype pos = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (!drawn.sliced(pos).startsWith(lines.at(i)))
            return QStringLiteral("<line %1 is not the text: %2>").arg(i).arg(lines.at(i));
        pos += lines.at(i).size();
        if (pos >= drawn.size() || i + 1 == lines.size())
            break;
        if (drawn.at(pos) == u'\n') {
            ++pos;
            continue;
        }
        if (drawn.at(pos - 1).isSpace() || drawn.at(pos).isSpace() || drawn.at(pos - 1) == u'-')
            continue;
        qsizetype start = pos - 1;
        while (start > 0 && !drawn.at(start - 1).isSpace())
            --start;
        qsizetype end = pos;
        while (end < drawn.size() && !drawn.at(end).isSpace())
            ++end;
        if (end - start <= 20)
            return drawn.sliced(start, end - start);
    }
    return QString();
}

// Whether every line of every cell of `column` is in the PDF's text, in
// the order they were laid out: what was laid out was printed, whole.
QString missingFromPdf(const TableReport &report, int rows, int column, const QString &pdfText)
{
    const QString printed = withoutBlanks(QString(pdfText).normalized(QString::NormalizationForm_KC));
    qsizetype at = 0;
    for (int row = 0; row < rows; ++row) {
        for (const QString &line : report.cellLines(row, column)) {
            const QString shown = withoutBlanks(line.normalized(QString::NormalizationForm_KC));
            if (shown.isEmpty())
                continue;
            const qsizetype found = printed.indexOf(shown, at);
            if (found < 0)
                return QStringLiteral("row %1: %2").arg(row).arg(line);
            at = found + shown.size();
        }
    }
    return QString();
}

// The image names a lab's microscope writes: 38 characters, date,
// treatment, objective and number.
QString labImageName(int i)
{
    return QStringLiteral("cell_2026-12-17_nocodazole_40x_%1.tif").arg(i, 3, 10, QLatin1Char('0'));
}

// A sidecar of the bundled template holding the items given, each an
// "<item .../>" line.
QByteArray morvexSidecar(const QString &items)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xdma_data>\n"
                           "<config type=\"morvex\" version=\"1.0\" filename=\"morvex.cix\"/>\n")
            + items + QStringLiteral("</xdma_data>\n"))
        .toUtf8();
}

// The table of the images, built through a form of the bundled template as
// the print command builds it, no box ticked.
AnnotationTable morvexTableOf(const QStringList &paths)
{
    const QString path = outPath(QStringLiteral("templates/morvex.cix"));
    if (!writeFile(path, readAll(QStringLiteral(QUILLARY_TEST_DATA "/../../cix/morvex.cix"))))
        return {};
    QWidget widget;
    FormController form(&widget, false);
    if (!form.loadTemplate(path))
        return {};
    QTorPrinter printer(nullptr, &form);
    printer.buildTables(paths);
    return printer.table();
}

// The bundled template's table of `images` images: a sidecar each.
AnnotationTable morvexTable(int images, int length)
{
    const QString folder = freshFolder(QStringLiteral("morvex-day"));
    QStringList paths;
    for (int i = 1; i <= images; ++i) {
        const QString items =
            QStringLiteral("<item type=\"lineedit\"><name>FileName</name><value>%3</value></item>\n"
                           "<item type=\"datetimeedit\"><name>acquisition_date</name><value><datetime year=\"2026\" month=\"12\" day=\"17\" hour=\"14\" minute=\"%1\" second=\"5\"/></value></item>\n"
                           "<item type=\"combobox\"><name>microscope</name><value>Widefield fluorescence</value></item>\n"
                           "<item type=\"spinbox\"><name>objective</name><value>40</value></item>\n"
                           "<item type=\"doublespinbox\"><name>pixel_resolution_x_y</name><value>0.1625</value></item>\n"
                           "<item type=\"spinbox\"><name>channels</name><value>3</value></item>\n"
                           "<item type=\"textedit\"><name>sample</name><value><![CDATA[%2]]></value></item>\n"
                           "<item type=\"dateedit\"><name>preparation_date</name><value><date year=\"2026\" month=\"12\" day=\"16\"/></value></item>\n"
                           "<item type=\"files\"><name>attachments</name><value>notes.txt;counts.csv</value></item>\n")
                .arg(i % 60)
                .arg(reportFindings(i, length, 3), labImageName(i));
        paths << folder + QLatin1Char('/') + labImageName(i);
        if (!writeFile(paths.last() + QStringLiteral(".qix"), morvexSidecar(items)))
            return {};
    }
    return morvexTableOf(paths);
}

// A lab's own template of 13 fields, one of them the findings.
AnnotationTable thirteenColumnTable(int images, int length)
{
    AnnotationTable table{{"File name", "Specimen", "Condition", "Treatment", "Channels", "Objective", "Acquired",
                           "Prepared", "Operator", "Stain", "Findings", "Attachments", "Regions"},
                          {},
                          {false, false, false, false, false, false, false, false, false, false, false, false, true}};
    for (int i = 1; i <= images; ++i)
        table.rows << QStringList{labImageName(i), "HeLa cervical", "Condition B", "nocodazole", "3", "40x oil",
                                  "2026-12-17T14:03:12", "2026-12-17", "A. Okonkwo", "DAPI, phalloidin",
                                  reportFindings(i, length, 3), "notes.txt;counts.csv",
                                  "<qom environment=\"general\"/>"};
    return table;
}

} // namespace

class TestPrinter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void tableOfEveryFieldWhenNoneIsTicked();
    void valuesTheFileLacksAreEmptyCells();
    void tickedAndMandatoryFieldsAreTheColumns();
    void zeroColumns();
    void csvFormulaPrefix_data();
    void csvFormulaPrefix();
    void csvReadsBackAsTheSameTable();
    void longValueBoundedInThePreview();
    void findingsPrintedWhole_data();
    void findingsPrintedWhole();
    void reportPrintsEveryFindingWhole_data();
    void reportPrintsEveryFindingWhole();
    void columnWidths_data();
    void columnWidths();
    void pageBands_data();
    void pageBands();
    void drawableText_data();
    void drawableText();
    void separatorBreaks_data();
    void separatorBreaks();
    void reportColumnsAndWords();
    void orientationFitsTheColumns_data();
    void orientationFitsTheColumns();
    void htmlGivesLongTextTheRoom();
    void savesAndReportsFailure();
    void fullDiskSaysWhyAndKeepsTheOld();
    void specialFilesAreNotReplaced_data();
    void specialFilesAreNotReplaced();
    void previewCopiesAndPrintsToPdf();
    void printerThatCannotOpenSaysSo();
    void printPreviewDialog();
    void mainWindowCommandOpensThePreview();
    void labReportKeepsWordsAndPaper_data();
    void labReportKeepsWordsAndPaper();
    void headerBoundedToAQuarterOfThePage_data();
    void headerBoundedToAQuarterOfThePage();
    void controlCharactersAreDrawn();
    void windowLaysOutABoundedPartOfACell();
    void windowLaysOutTheRowsItShows_data();
    void windowLaysOutTheRowsItShows();
    void usersOwnCharactersPrintedAndCopied();
    void windowReachesEveryLine_data();
    void windowReachesEveryLine();
    void linesTakeTheirParagraphsDirection_data();
    void linesTakeTheirParagraphsDirection();
    void copyKeepsColumnsAndIsInert();
    void windowHeaderBoundedToAQuarter();
    void emptyColumnsMakeNoPage_data();
    void emptyColumnsMakeNoPage();
    void emptyGobjectDocumentShowsNothing();
    void namesShareTheirBand();
    void printAndPageShareOneMeasurement();

private:
    QStringList images() const;
    QString m_folder;
};

void TestPrinter::initTestCase()
{
    m_folder = outPath(QStringLiteral("sidecars"));
    QDir(m_folder).removeRecursively();
    QVERIFY(writeFile(m_folder + QStringLiteral("/a.tif.qix"), itemSidecar()));
    QVERIFY(writeFile(m_folder + QStringLiteral("/b.tif.qix"), tagSidecar()));
    QVERIFY(writeFile(m_folder + QStringLiteral("/d.tif.qix"), "not <xml"));
}

void TestPrinter::cleanup()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (qobject_cast<QKelPrinterPreviewWidget *>(window))
            delete window;
    }
    closePopups();
}

// a and b have sidecars; c has none, d's cannot be read, and the folder is
// no image: they give no row.
QStringList TestPrinter::images() const
{
    return {m_folder + QStringLiteral("/a.tif"), m_folder + QStringLiteral("/c.tif"), m_folder,
            m_folder + QStringLiteral("/d.tif"), m_folder + QStringLiteral("/b.tif")};
}

void TestPrinter::tableOfEveryFieldWhenNoneIsTicked()
{
    AssayForm assay;
    QVERIFY(assay.built);
    QSignalSpy unreadable(&assay.form, &FormController::sidecarUnreadable);
    // What the form holds is no image's row, and stays as it is.
    qobject_cast<QLineEdit *>(assay.form.fields()->at(0).widget)->setText(QStringLiteral("typed"));
    const QStringList shown = assay.form.values().texts();
    QCOMPARE(shown.at(0), QStringLiteral("typed"));
    QTorPrinter printer(nullptr, &assay.form);
    printer.buildTables(images());

    QCOMPARE(unreadable.count(), 0);
    QCOMPARE(assay.form.values().texts(), shown);
    QCOMPARE(assay.form.fields()->at(0).valueText(), QStringLiteral("typed"));
    // Every field with a box is a column but Secret, hidden by its template;
    // the boxes stay as the user left them.
    for (const char *tag : {"Sample", "Notes", "Slide", "Secret"})
        QVERIFY2(!assay.box(tag)->isChecked(), tag);
    QCOMPARE(printer.table().headers, QStringList({"Sample", "Notes", "Slide", "Operator"}));
    QCOMPARE(printer.csv(), QStringLiteral("Sample,Notes,Slide,Operator\n"
                                           "\"Liver, <b>left</b> & \"\"A\"\"\",\"line one\nline two\",3,"
                                           "'=cmd|' /C calc'!A0\n"
                                           "'+5 µm,,,'@ann\n"));
    // Names and numbers only: each column its share of the page as printed
    // (htmlGivesLongTextTheRoom), the table as wide as they need.
    QCOMPARE(QString(printer.html()).replace(QRegularExpression(QStringLiteral("width='\\d+%'")), QStringLiteral("width='N%'")),
             QString::fromUtf8(kHead) +
                                 QStringLiteral(">\n<tr><th width='N%'>Sample</th><th width='N%'>Notes</th>"
                                                "<th width='N%'>Slide</th><th width='N%'>Operator</th></tr>\n"
                                                "<tr><td>Liver, &lt;b&gt;left&lt;/b&gt; &amp; &quot;A&quot;</td>"
                                                "<td>line one<br/>line two</td><td>3</td>"
                                                "<td>=cmd|' /C calc'!A0</td></tr>\n"
                                                "<tr><td>+5 µm</td><td></td><td></td><td>@ann</td></tr>\n"
                                                "\n</table></body></html>"));
}

// An older sidecar of the bundled template holds the image's name and its
// sample alone. What it lacks is an empty cell in the window, the PDF, the
// HTML and the CSV: not the moment of printing for the acquisition, today
// for the preparation, the list's first microscope, the template's
// objective and channels, nor a value of the image read before it.
void TestPrinter::valuesTheFileLacksAreEmptyCells()
{
    const QString folder = freshFolder(QStringLiteral("older-sidecars"));
    const QString whole = folder + QStringLiteral("/whole.tif");
    const QString older = folder + QStringLiteral("/older.tif");
    QVERIFY(writeFile(
        whole + QStringLiteral(".qix"),
        morvexSidecar(QStringLiteral(
            "<item type=\"lineedit\"><name>FileName</name><value>whole.tif</value></item>\n"
            "<item type=\"datetimeedit\"><name>acquisition_date</name><value><datetime year=\"2019\" month=\"5\" "
            "day=\"2\" hour=\"14\" minute=\"3\" second=\"5\"/></value></item>\n"
            "<item type=\"combobox\"><name>microscope</name><value>Confocal</value></item>\n"
            "<item type=\"spinbox\"><name>objective</name><value>63</value></item>\n"
            "<item type=\"doublespinbox\"><name>pixel_resolution_x_y</name><value>0.1625</value></item>\n"
            "<item type=\"spinbox\"><name>channels</name><value>3</value></item>\n"
            "<item type=\"textedit\"><name>sample</name><value>Whole record</value></item>\n"
            "<item type=\"dateedit\"><name>preparation_date</name><value><date year=\"2019\" month=\"5\" "
            "day=\"1\"/></value></item>\n"))));
    QVERIFY(writeFile(older + QStringLiteral(".qix"),
                      morvexSidecar(QStringLiteral(
                          "<item type=\"lineedit\"><name>FileName</name><value>older.tif</value></item>\n"
                          "<item type=\"textedit\"><name>sample</name><value>Older record</value></item>\n"))));
    const AnnotationTable table = morvexTableOf({whole, older});
    QCOMPARE(table.headers, (QStringList{"File name", "Acquired", "Microscope", "Objective", "Pixel size", "Channels",
                                         "Sample", "Prepared", "Attachments", "Annotations"}));
    const QStringList wholeRow = {"whole.tif", "2019-05-02T14:03:05", "Confocal", "63", "0.1625", "3",
                                  "Whole record", "2019-05-01", "", ""};
    const QStringList olderRow = {"older.tif", "", "", "", "", "", "Older record", "", "", ""};
    QCOMPARE(table.rows.size(), 2);
    QCOMPARE(table.rows.at(0).mid(0, 8), wholeRow.mid(0, 8));
    QCOMPARE(table.rows.at(1), olderRow);

    QCOMPARE(table.csv().split(u'\n').value(2), olderRow.join(u','));
    QVERIFY2(table.html().contains(QStringLiteral("<tr><td>older.tif</td>") + QStringLiteral("<td></td>").repeated(5)
                                   + QStringLiteral("<td>Older record</td>") + QStringLiteral("<td></td>").repeated(3)
                                   + QStringLiteral("</tr>")),
             qPrintable(table.html()));

    QKelPrinterPreviewWidget preview;
    preview.setTable(table);
    for (int column = 0; column < olderRow.size(); ++column)
        QCOMPARE(shownCell(preview, 1, column), olderRow.at(column));

    const QString pdf = outPath(QStringLiteral("older-sidecars.pdf"));
    QVERIFY(printToPdf(&preview, pdf));
    const ToolResult text = runTool(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), pdf, QStringLiteral("-")});
    QUILLARY_REQUIRE_TOOL(text);
    // Drawn row by row, a row's cells come out as one line.
    QString olderLine;
    for (const QString &line : QString::fromUtf8(text.out).split(u'\n')) {
        if (line.contains(QStringLiteral("older.tif")))
            olderLine = line.simplified();
    }
    QCOMPARE(olderLine, QStringLiteral("older.tif Older record"));
    const QString printed = QString::fromUtf8(text.out);
    for (const QString &absent : {QStringLiteral("Widefield"), QDate::currentDate().toString(Qt::ISODate)})
        QVERIFY2(!printed.contains(absent), qPrintable(printed));
}

void TestPrinter::tickedAndMandatoryFieldsAreTheColumns()
{
    AssayForm assay;
    QVERIFY(assay.built);
    assay.box("Slide")->setChecked(true);
    QTorPrinter printer(nullptr, &assay.form);
    printer.buildTables(images());
    QVERIFY(!assay.box("Sample")->isChecked());
    QCOMPARE(printer.csv(), QStringLiteral("Slide,Operator\n3,'=cmd|' /C calc'!A0\n,'@ann\n"));
    QCOMPARE(printer.table().rows.size(), 2);
}

void TestPrinter::zeroColumns()
{
    AnnotationTable table{{}, {{}, {}}};
    QCOMPARE(table.csv(), QStringLiteral("\n\n\n"));
    QCOMPARE(table.html(), QString::fromUtf8(kHead) + QStringLiteral(">\n<tr></tr>\n<tr></tr>\n<tr></tr>\n\n</table></body></html>"));
    // Printed, it is a page with its number alone.
    QKelPrinterPreviewWidget preview;
    preview.setTable(table);
    const QString pdf = outPath(QStringLiteral("no-columns.pdf"));
    QVERIFY(printToPdf(&preview, pdf));
    const ToolResult text = runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QUILLARY_REQUIRE_TOOL(text);
    QCOMPARE(withoutBlanks(QString::fromUtf8(text.out)), QStringLiteral("Page1of1"));
}

void TestPrinter::csvFormulaPrefix_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("written");
    QTest::newRow("a formula") << "=1+2" << "'=1+2";
    QTest::newRow("at sign") << "@SUM(A1)" << "'@SUM(A1)";
    QTest::newRow("plus and text") << "+5 µm" << "'+5 µm";
    QTest::newRow("minus and text") << "-cmd" << "'-cmd";
    QTest::newRow("a lone minus") << "-" << "'-";
    QTest::newRow("led by a tab") << "\t=1" << "'\t=1";
    QTest::newRow("led by a carriage return") << "\r=1" << "\"'\r=1\"";
    QTest::newRow("a negative number") << "-3" << "-3";
    QTest::newRow("a negative decimal") << "-0.1625" << "-0.1625";
    QTest::newRow("a signed exponent") << "+1.5e-3" << "+1.5e-3";
    QTest::newRow("a decimal comma is no number here") << "-3,5" << "\"'-3,5\"";
    QTest::newRow("a number and a formula") << "-3+cmd" << "'-3+cmd";
    QTest::newRow("plain text") << "DAPI" << "DAPI";
}

void TestPrinter::csvFormulaPrefix()
{
    QFETCH(QString, cell);
    QFETCH(QString, written);
    const AnnotationTable table{{QStringLiteral("A")}, {{cell}}};
    QCOMPARE(table.csv(), QStringLiteral("A\n") + written + QLatin1Char('\n'));
}

// An annotation of megabytes is a cell of the table: the preview and the
// print show its beginning and length, and say the CSV holds it whole.
void TestPrinter::longValueBoundedInThePreview()
{
    const QString annotation = QStringLiteral("<qom>") + QStringLiteral("<gobject type=\"point\"/>").repeated(100000) +
                               QStringLiteral("</qom>");
    const AnnotationTable table{{QStringLiteral("Regions")}, {{annotation}}, {true}};
    QVERIFY(table.html().contains(QStringLiteral("<td class='text'>") + annotation.left(100).toHtmlEscaped() +
                                  QStringLiteral("… (%L1 characters: Save as CSV writes them all)</td>")
                                      .arg(annotation.size())));
    QVERIFY(table.html().size() < 2000);
    QKelPrinterPreviewWidget preview;
    preview.setText(table.html());
    preview.resize(700, 300);
    QVERIFY(preview.grab().save(outPath(QStringLiteral("preview-long-value.png"))));
    QCOMPARE(table.csv(), QStringLiteral("Regions\n\"") + QString(annotation).replace(u'"', QStringLiteral("\"\"")) +
                              QStringLiteral("\"\n"));
}

void TestPrinter::findingsPrintedWhole_data()
{
    QTest::addColumn<int>("length");
    for (int length : {500, 501, 2000})
        QTest::addRow("%d characters", length) << length;
}

// What the user wrote is printed whole, however long: in the HTML page, in
// the preview (which is what prints) and in the copied HTML. The gobject
// document beside it is machine text: its cell shows the beginning, the
// length and where it is whole.
void TestPrinter::findingsPrintedWhole()
{
    QFETCH(int, length);
    const QString findings = findingsOf(length);
    QCOMPARE(findings.size(), length);
    const QString regions = QStringLiteral("<!DOCTYPE qom>\n<qom>\n") +
                            QStringLiteral("    <gobject type=\"point\"><vertex x=\"1\" y=\"2\"/></gobject>\n").repeated(20) +
                            QStringLiteral("</qom>\n");
    const QString folder = freshFolder(QStringLiteral("findings-%1").arg(length));
    QVERIFY(writeFile(folder + QStringLiteral("/cell.tif.qix"),
                      (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xdma_data>\n"
                                      "<config type=\"findings\" version=\"1.0\" filename=\"findings.cix\"/>\n"
                                      "<item type=\"textedit\"><name>Findings</name><value><![CDATA[") +
                       findings + QStringLiteral("]]></value></item>\n<item type=\"graphics\"><name>Regions</name><value><![CDATA[") +
                       regions + QStringLiteral("]]></value></item>\n</xdma_data>\n"))
                          .toUtf8()));
    QWidget widget;
    FormController form(&widget, false);
    QVERIFY(writeFile(outPath(QStringLiteral("templates/findings.cix")), findingsTemplate()));
    QVERIFY(form.loadTemplate(outPath(QStringLiteral("templates/findings.cix"))));
    QTorPrinter printer(nullptr, &form);
    printer.buildTables({folder + QStringLiteral("/cell.tif")});
    QCOMPARE(printer.table().rows, QList<QStringList>({{findings, regions}}));

    const QString cell = QStringLiteral("<td class='text'>") + findings.toHtmlEscaped().replace(u'\n', QStringLiteral("<br/>")) +
                         QStringLiteral("</td>");
    QVERIFY2(printer.html().contains(cell), qPrintable(printer.html()));
    QVERIFY(printer.html().contains(QStringLiteral("<td class='text'>&lt;!DOCTYPE qom&gt;… (%L1 characters: Save as CSV writes them all)</td>")
                                        .arg(regions.size())));
    QVERIFY(printer.csv().contains(QString(regions).replace(u'"', QStringLiteral("\"\""))));

    QPointer<QKelPrinterPreviewWidget> preview = printer.showPreview();
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    // The window breaks the findings' lines where they break.
    QCOMPARE(shownCell(*preview, 0, 0), findings);
    QCOMPARE(preview->view()->cellLines(0, 0).join(QString()), QString(findings).remove(u'\n'));
    QVERIFY(preview->grab().save(outPath(QStringLiteral("preview-findings-%1.png").arg(length))));
    QGuiApplication::clipboard()->clear();
    preview->copyHtml();
    QCOMPARE(QGuiApplication::clipboard()->text(), printer.html());
    QVERIFY(QGuiApplication::clipboard()->text().contains(cell));

    // And on paper: the last line of the findings is printed.
    const QString pdf = outPath(QStringLiteral("findings-%1.pdf").arg(length));
    QVERIFY(printToPdf(preview, pdf));
    const ToolResult text = runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QUILLARY_REQUIRE_TOOL(text);
    QVERIFY2(text.out.contains(QStringLiteral("Last line, of %1 characters in all.").arg(length).toUtf8()),
             text.out.constData());
    delete preview;
}

void TestPrinter::reportPrintsEveryFindingWhole_data()
{
    QTest::addColumn<int>("images");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("lineEvery");
    QTest::addColumn<bool>("shortRowContinued");
    QTest::newRow("100 images of 400 characters") << 100 << 400 << 0 << false;
    QTest::newRow("14 images of 5,000 characters") << 14 << 5000 << 0 << true;
    QTest::newRow("100 images of 1,000 characters, lines of 3 sentences") << 100 << 1000 << 3 << true;
    QTest::newRow("40 images of 3,000 characters, lines of 4 sentences") << 40 << 3000 << 4 << true;
    QTest::newRow("one image of 1,000,000 characters in one line") << 1 << 1000000 << 0 << false;
    QTest::newRow("3 images of 3,000 characters, the third continued") << 3 << 3000 << 0 << true;
    // Measured whole at the printer's resolution, such a word came back of
    // a negative width: one line was printed, the rest dropped.
    QTest::newRow("one image of one word of 300,000 characters") << 1 << 300000 << -1 << false;
}

// A day's findings printed to PDF from the preview: it finishes, the pages
// grow with the text, every page has the header row and its number, a row
// that does not fit where it starts goes on over the next pages with three
// of its lines at least on each and the image's name again beside each
// part, and every finding is in the PDF once, whole, character for
// character.
void TestPrinter::reportPrintsEveryFindingWhole()
{
    QFETCH(int, images);
    QFETCH(int, length);
    QFETCH(int, lineEvery);
    QFETCH(bool, shortRowContinued);
    AnnotationTable table{{"Image", "Findings"}, {}};
    qsizetype characters = 0;
    for (int i = 1; i <= images; ++i) {
        // lineEvery -1: one unbroken word, a sequence as an instrument writes it.
        table.rows << QStringList{QStringLiteral("cell%1.tif").arg(i, 3, 10, QLatin1Char('0')),
                                  lineEvery < 0 ? QStringLiteral("MWMWMWMW").repeated(length / 8)
                                                : reportFindings(i, length, lineEvery)};
        characters += table.rows.last().at(1).size();
    }
    QKelPrinterPreviewWidget preview;
    preview.setTable(table);
    const QString pdf = outPath(QStringLiteral("report-%1x%2.pdf").arg(images).arg(length));
    QVERIFY(printToPdf(&preview, pdf));

    // What was laid out: the PDF's pages, a page for at least every 2,500
    // characters of findings, each of a row's lines on one page only.
    QPrinter printer(QPrinter::HighResolution);
    TableReport report(table.headers, table.shownRows());
    report.layOut(pdfPrinter(printer));
    QVERIFY2(report.pageCount() <= characters / 2500 + 2, qPrintable(QString::number(report.pageCount())));
    QList<int> linesShown(images, 0);
    int fullest = 0;
    for (int page = 0; page < report.pageCount(); ++page) {
        int onPage = 0;
        for (const TableReport::Slice &slice : report.pageSlices(page)) {
            QCOMPARE(slice.firstLine, linesShown.at(slice.row));
            linesShown[slice.row] += slice.lines;
            onPage += slice.lines;
            if (slice.lines < report.cellLines(slice.row, 1).size())
                QVERIFY2(slice.lines >= 3, qPrintable(QStringLiteral("page %1: %2 lines").arg(page + 1).arg(slice.lines)));
        }
        fullest = std::max(fullest, onPage);
    }
    bool continued = false;
    for (int page = 1; page < report.pageCount(); ++page) {
        const TableReport::Slice first = report.pageSlices(page).value(0);
        continued = continued || (first.firstLine > 0 && report.cellLines(first.row, 1).size() < fullest);
    }
    QCOMPARE(continued, shortRowContinued);
    for (int row = 0; row < images; ++row)
        QCOMPARE(linesShown.at(row), int(report.cellLines(row, 1).size()));
    if (length > 100000)
        QVERIFY(report.pageCount() > 10);

    const ToolResult info = runTool(QStringLiteral("pdfinfo"), {pdf});
    QUILLARY_REQUIRE_TOOL(info);
    const QRegularExpressionMatch pagesLine = QRegularExpression(QStringLiteral("\nPages:\\s+(\\d+)\n"))
                                                  .match(QString::fromUtf8(info.out));
    QVERIFY2(pagesLine.hasMatch(), info.out.constData());
    QCOMPARE(pagesLine.captured(1).toInt(), report.pageCount());
    const ToolResult text = runTool(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), pdf, QStringLiteral("-")});
    QUILLARY_REQUIRE_TOOL(text);
    // Ligatures the PDF's fonts drew ("ﬁ") read back as their letters.
    const QStringList pages =
        QString::fromUtf8(text.out).normalized(QString::NormalizationForm_KC).split(u'\f', Qt::SkipEmptyParts);
    QCOMPARE(pages.size(), report.pageCount());
    QString body;
    for (int page = 0; page < pages.size(); ++page) {
        QString shown = withoutBlanks(pages.at(page));
        const QString header = QStringLiteral("ImageFindings");
        const QString footer = QStringLiteral("Page%1of%2").arg(page + 1).arg(pages.size());
        QVERIFY2(shown.startsWith(header), qPrintable(shown.left(200)));
        QVERIFY2(shown.endsWith(footer), qPrintable(shown.right(200)));
        shown = shown.mid(header.size(), shown.size() - header.size() - footer.size());
        // A continued row's part starts with the image's name again.
        const TableReport::Slice first = report.pageSlices(page).value(0);
        if (first.firstLine > 0) {
            const QString name = table.rows.at(first.row).at(0);
            QVERIFY2(shown.startsWith(name), qPrintable(shown.left(200)));
            shown.remove(0, name.size());
        }
        body += shown;
    }
    for (const QStringList &row : table.rows) {
        QVERIFY2(body.contains(withoutBlanks(row.at(0) + row.at(1))), qPrintable(row.at(0)));
        QCOMPARE(body.count(withoutBlanks(row.at(1))), 1);
    }
}

using Columns = QList<TableColumns::Column>;

// Columns of names (natural width, least width) and of long text (natural).
Columns columnsOf(std::initializer_list<std::pair<qreal, qreal>> names, std::initializer_list<qreal> texts = {})
{
    Columns columns;
    for (const auto &[natural, least] : names)
        columns << TableColumns::Column{natural, least, false};
    for (const qreal natural : texts)
        columns << TableColumns::Column{natural, 30, true};
    return columns;
}

void TestPrinter::columnWidths_data()
{
    QTest::addColumn<Columns>("columns");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<QList<qreal>>("expected");
    // 100 to share, 30 the least for long text; names first, then long text.
    QTest::newRow("names and numbers at their width") << columnsOf({{10, 4}, {5, 3}}) << true << QList<qreal>{10, 5};
    // Each at the width that wraps it into five lines at most (a line
    // holds more than the width less its longest word): 50, 28 and 22.
    QTest::newRow("names too wide: each wraps to as few lines as all can")
        << columnsOf({{90, 40}, {60, 20}, {30, 20}}) << true << QList<qreal>{50, 28, 22};
    // Six lines at most: 65, 15 and 15; of the 5 left, the short ones take
    // 1 each to five lines, and the 3 left go to the one nearest one line.
    // The long name kept at its longest word took eight beside a short one
    // kept whole.
    QTest::newRow("a long name beside short ones")
        << columnsOf({{240, 30}, {40, 10}, {40, 10}}) << true << QList<qreal>{65, 19, 16};
    // Beside long text, names at their least: long text gets the rest.
    QTest::newRow("one long column takes the rest") << columnsOf({{10, 4}}, {500}) << true << QList<qreal>{4, 96};
    QTest::newRow("long columns share the rest") << columnsOf({{10, 4}}, {500, 800}) << true
                                                 << QList<qreal>{4, 48, 48};
    QTest::newRow("a long column needing less leaves the rest")
        << columnsOf({{10, 4}}, {35, 800}) << true << QList<qreal>{4, 35, 61};
    QTest::newRow("a long column no wider than it needs") << columnsOf({{10, 4}}, {26, 800}) << true
                                                          << QList<qreal>{4, 26, 70};
    QTest::newRow("long text needing little leaves the names their width")
        << columnsOf({{10, 4}, {20, 5}}, {40}) << true << QList<qreal>{10, 20, 40};
    QTest::newRow("names wrap before long text goes below its least")
        << columnsOf({{50, 10}, {30, 5}}, {500}) << true << QList<qreal>{10, 5, 85};
    QTest::newRow("what long text does not need goes back to the names")
        << columnsOf({{80, 15}}, {40}) << true << QList<qreal>{60, 40};
    QTest::newRow("no room even at their least: cut to the page")
        << columnsOf({{30, 20}}, {500, 500, 500}) << false
        << QList<qreal>{100.0 * 20 / 110, 100.0 * 30 / 110, 100.0 * 30 / 110, 100.0 * 30 / 110};
    QTest::newRow("long text alone at its least does not fit")
        << columnsOf({}, {500, 500, 500, 500}) << false << QList<qreal>{25, 25, 25, 25};
    QTest::newRow("no columns") << Columns{} << true << QList<qreal>{};
}

void TestPrinter::columnWidths()
{
    QFETCH(Columns, columns);
    QFETCH(bool, fits);
    QFETCH(QList<qreal>, expected);
    QList<int> all;
    for (int c = 0; c < columns.size(); ++c)
        all << c;
    QList<qreal> widths;
    QCOMPARE(TableColumns::widths(columns, all, 100, 30, &widths), fits);
    QCOMPARE(widths.size(), expected.size());
    for (int c = 0; c < widths.size(); ++c)
        QVERIFY2(qAbs(widths.at(c) - expected.at(c)) < 1e-9, qPrintable(QStringLiteral("column %1: %2").arg(c).arg(widths.at(c))));
}

void TestPrinter::pageBands_data()
{
    QTest::addColumn<Columns>("columns");
    QTest::addColumn<QList<QList<int>>>("expected");
    const auto name = [](qreal least) { return TableColumns::Column{least, least, false}; };
    const TableColumns::Column text{500, 30, true};
    // 100 wide, 30 the least of long text; the first column names the image.
    QTest::newRow("all in one band") << Columns{name(20), text, name(40)} << QList<QList<int>>{{0, 1, 2}};
    QTest::newRow("the first column again in every band")
        << Columns{name(30), name(40), name(40), name(40)} << QList<QList<int>>{{0, 1}, {0, 2}, {0, 3}};
    QTest::newRow("not again where it leaves no room")
        << Columns{name(60), name(50), name(50)} << QList<QList<int>>{{0}, {1, 2}};
    QTest::newRow("a column wider than the page in a band of its own")
        << Columns{name(20), name(150), name(20)} << QList<QList<int>>{{1}, {0, 2}};
    QTest::newRow("names apart from long text")
        << Columns{name(20), name(30), text, name(30), text} << QList<QList<int>>{{0, 1, 3}, {0, 2, 4}};
    QTest::newRow("long text first: not repeated")
        << Columns{text, name(40), name(40), text} << QList<QList<int>>{{1, 2}, {0, 3}};
    QTest::newRow("no columns") << Columns{} << QList<QList<int>>{{}};
}

void TestPrinter::pageBands()
{
    QFETCH(Columns, columns);
    QFETCH(QList<QList<int>>, expected);
    QCOMPARE(TableColumns::bands(columns, 100, 30), expected);
}

void TestPrinter::drawableText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("drawn");
    QTest::newRow("plain text as it is") << "Bœuf, 2 µm" << "Bœuf, 2 µm";
    QTest::newRow("U+009C, a Windows-1252 œ read as Latin-1")
        << QStringLiteral("B\u009Cuf: the rest") << QStringLiteral("B\uFFFDuf: the rest");
    QTest::newRow("other C1 controls") << QStringLiteral("\u0085\u0080\u009F") << QStringLiteral("\uFFFD\uFFFD\uFFFD");
    QTest::newRow("line breaks") << QStringLiteral("a\u2028b\u2029c\r\nd\re\nf") << "a\nb\nc\nd\ne\nf";
    QTest::newRow("a tab as a blank") << "a\tb" << "a b";
    QTest::newRow("C0 controls and DEL") << QStringLiteral("\u0000\u0007\u001B\u007F")
                                         << QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD");
    QTest::newRow("a document's own block marks") << QStringLiteral("\uFDD0\uFDD1") << QStringLiteral("\uFFFD\uFFFD");
}

void TestPrinter::drawableText()
{
    QFETCH(QString, text);
    QFETCH(QString, drawn);
    QCOMPARE(TableColumns::drawable(text), drawn);
}

void TestPrinter::separatorBreaks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("broken");
    // "|" marks a break added.
    QTest::newRow("a long file name at its separators")
        << "cell_2026-12-17_nocodazole_40x_003.tif" << "cell_|2026-12-17_|nocodazole_|40x_|003.|tif";
    QTest::newRow("a long list of files") << "notes.txt;counts-of-the-day.csv" << "notes.|txt;|counts-of-the-day.|csv";
    QTest::newRow("a word up to the bound is kept whole") << "notes.txt;counts.csv" << "notes.txt;counts.csv";
    QTest::newRow("numbers keep their digits together")
        << "0.1625,1.5/2.25_in_a_row_of_numbers" << "0.1625,1.5/2.25_|in_|a_|row_|of_|numbers";
    QTest::newRow("words apart") << "a_b c/d" << "a_b c/d";
}

void TestPrinter::separatorBreaks()
{
    QFETCH(QString, text);
    QFETCH(QString, broken);
    QString marked = text;
    const QList<qsizetype> breaks = TextLines::separatorBreaks(text);
    for (auto at = breaks.crbegin(); at != breaks.crend(); ++at)
        marked.insert(*at, u'|');
    QCOMPARE(marked, broken);
}

// A report laid out on A4: names and slide numbers get their width, the
// findings the rest; lines break between words, a word longer than a line
// anywhere, and no character is lost.
void TestPrinter::reportColumnsAndWords()
{
    AnnotationTable table{{"Image", "Slide", "Findings", "Remarks"}, {}};
    for (int i = 1; i <= 6; ++i)
        table.rows << QStringList{QStringLiteral("kidney-cortex-%1.tif").arg(i), QString::number(i),
                                  reportFindings(i, 700 * i, 4), QStringLiteral("Seen again by the second reader.")};
    QPrinter printer(QPrinter::HighResolution);
    TableReport report(table.headers, table.shownRows());
    QCOMPARE(report.fittingOrientation(pdfPrinter(printer)), QPageLayout::Portrait);
    report.layOut(&printer);
    const qreal character = report.averageCharWidth();
    const QList<qreal> widths = report.widths();
    QCOMPARE(report.longText(), QList<bool>({false, false, true, true}));
    QVERIFY(widths.at(0) <= (TableColumns::kWordChars + 3) * character);
    QVERIFY(widths.at(1) < widths.at(0));
    // The remarks need less than their share and leave the rest of the
    // page to the findings.
    QVERIFY(widths.at(3) >= TableColumns::kLongMinChars * character);
    QVERIFY(widths.at(2) > widths.at(3));
    qreal total = 0;
    for (const qreal width : widths)
        total += width;
    QVERIFY(qAbs(total - printer.pageLayout().paintRectPixels(printer.resolution()).width()) < 1);

    for (int row = 0; row < table.rows.size(); ++row) {
        QCOMPARE(report.cellLines(row, 0), QStringList{table.rows.at(row).at(0)});
        QCOMPARE(report.cellLines(row, 3), QStringList{table.rows.at(row).at(3)});
        const QStringList lines = report.cellLines(row, 2);
        QCOMPARE(lines.join(QString()), QString(table.rows.at(row).at(2)).remove(u'\n'));
        // A line ends between words, or inside an accession longer than a line.
        for (int i = 0; i + 1 < lines.size(); ++i) {
            const bool betweenWords = lines.at(i).endsWith(u' ') || lines.at(i + 1).isEmpty() ||
                                      lines.at(i + 1).startsWith(QStringLiteral("Cell"));
            const bool inAccession = lines.at(i).contains(QStringLiteral("ACGTTGCAACGT"));
            QVERIFY2(betweenWords || inAccession, qPrintable(lines.at(i) + u'|' + lines.at(i + 1)));
        }
    }
}

void TestPrinter::orientationFitsTheColumns_data()
{
    QTest::addColumn<int>("narrow");
    QTest::addColumn<int>("longColumns");
    QTest::addColumn<int>("images");
    QTest::addColumn<QPageLayout::Orientation>("expected");
    // On one page either way, the page turns where the columns need it.
    QTest::newRow("a name and a finding") << 1 << 1 << 2 << QPageLayout::Portrait;
    QTest::newRow("a name and two findings") << 1 << 2 << 2 << QPageLayout::Landscape;
    QTest::newRow("a name and four findings") << 1 << 4 << 2 << QPageLayout::Landscape;
    QTest::newRow("twelve names") << 12 << 0 << 2 << QPageLayout::Landscape;
    // Names too wide for portrait unwrapped, but the findings' rows take
    // fewer pages upright: 10 pages, where landscape takes 12.
    QTest::newRow("six names and a finding, 60 images") << 6 << 1 << 60 << QPageLayout::Portrait;
}

// The page is turned the way that takes fewer pages: it is laid out both
// ways, and the other way takes as many pages or more. The long columns get
// 60 characters at least, the names one line.
void TestPrinter::orientationFitsTheColumns()
{
    QFETCH(int, narrow);
    QFETCH(int, longColumns);
    QFETCH(int, images);
    QFETCH(QPageLayout::Orientation, expected);
    AnnotationTable table;
    QStringList row;
    for (int c = 0; c < narrow; ++c) {
        table.headers << QStringLiteral("Name %1").arg(c);
        row << QStringLiteral("sample-%1-x").arg(c);
    }
    for (int c = 0; c < longColumns; ++c) {
        table.headers << QStringLiteral("Finding %1").arg(c);
        row << reportFindings(c, 900, 0);
    }
    for (int i = 0; i < images; ++i)
        table.rows << row;
    QPrinter printer(QPrinter::HighResolution);
    TableReport report(table.headers, table.shownRows());
    report.fitOrientation(pdfPrinter(printer));
    QCOMPARE(printer.pageLayout().orientation(), expected);
    QPrinter other(QPrinter::HighResolution);
    pdfPrinter(other)->setPageOrientation(expected == QPageLayout::Portrait ? QPageLayout::Landscape
                                                                          : QPageLayout::Portrait);
    report.layOut(&other);
    const int otherPages = report.pageCount();
    report.layOut(&printer);
    QVERIFY(report.pageCount() <= otherPages);
    for (int c = narrow; c < narrow + longColumns; ++c)
        QVERIFY(report.widths().at(c) >= TableColumns::kLongChars * report.averageCharWidth());
    for (int c = 0; c < narrow; ++c)
        QCOMPARE(report.cellLines(0, c).size(), 1);
}

// The saved and copied page gives its columns a share of the width, the
// long text most, read from the left.
void TestPrinter::htmlGivesLongTextTheRoom()
{
    const AnnotationTable table{{"Image", "Slide", "Findings"},
                                {{"cell1.tif", "2", reportFindings(1, 614, 0)}, {"cell2.tif", "3", "Clear."}}};
    const QString html = table.html();
    QVERIFY(html.contains(QStringLiteral("<table border='1' cellspacing='0' width='100%'>")));
    // The shares are those of the columns printed on A4.
    QPrinter printer(QPrinter::HighResolution);
    TableReport report(table.headers, table.shownRows());
    report.fitOrientation(pdfPrinter(printer));
    report.layOut(&printer);
    const QList<qreal> widths = report.widths();
    const qreal total = widths.at(0) + widths.at(1) + widths.at(2);
    QString header;
    for (int c = 0; c < 3; ++c)
        header += QStringLiteral("<th width='%1%'>%2</th>").arg(std::lround(100 * widths.at(c) / total)).arg(table.headers.at(c));
    QVERIFY2(html.contains(header), qPrintable(header + u'\n' + html.left(400)));
    QVERIFY(widths.at(2) > 4 * (widths.at(0) + widths.at(1)));
    QVERIFY(html.contains(QStringLiteral("<tr><td>cell2.tif</td><td>3</td><td class='text'>Clear.</td></tr>")));
    QKelPrinterPreviewWidget preview;
    preview.setTable(table);
    QCOMPARE(preview.text(), html);
    QCOMPARE(preview.csv(), table.csv());
}

void TestPrinter::csvReadsBackAsTheSameTable()
{
    const AnnotationTable table{{"Name", "Remark, long", "Say \"hi\""},
                                {{"a,b", "two\nlines", "\"quoted\""},
                                 {"", "-3", "crlf\r\nend"},
                                 {"plain", "@SUM(1)", "tail,"},
                                 {"\t=1+1", "\r=1+1", "+0.5e3"}}};
    QKelPrinterPreviewWidget preview;
    preview.setCsv(table.csv());
    const QString path = outPath(QStringLiteral("readback.csv"));
    QVERIFY2(preview.writeCsv(path), qPrintable(preview.lastError()));
    const ToolResult read = runPython(
        QStringLiteral("import csv, json, sys\n"
                       "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                       "    print(json.dumps(list(csv.reader(f))))\n"),
        {path});
    QUILLARY_REQUIRE_TOOL(read);
    const QJsonArray rows = QJsonDocument::fromJson(read.out).array();
    QList<QStringList> expected{table.headers};
    expected += table.rows;
    // Cells that a spreadsheet would run as formulas arrive as text;
    // numbers stay numbers.
    expected[3][1] = QStringLiteral("'@SUM(1)");
    expected[4][0] = QStringLiteral("'\t=1+1");
    expected[4][1] = QStringLiteral("'\r=1+1");
    QCOMPARE(rows.size(), expected.size());
    for (int r = 0; r < rows.size(); ++r) {
        QStringList cells;
        for (const QJsonValue &cell : rows.at(r).toArray())
            cells << cell.toString();
        QCOMPARE(cells, expected.at(r));
    }
}

void TestPrinter::savesAndReportsFailure()
{
    QKelPrinterPreviewWidget preview;
    preview.setText(QStringLiteral("<html>µ</html>"));
    preview.setCsv(QStringLiteral("A\nµ\n"));
    preview.setSaveFolder(outDir());

    const QString csvPath = outPath(QStringLiteral("annotations.csv"));
    QFile::remove(csvPath);
    QString caption;
    QStringList filters;
    answerNextFileDialog(csvPath, &caption, &filters);
    preview.saveAsCsv();
    QCOMPARE(caption, QStringLiteral("Save Annotations"));
    QCOMPARE(filters, QStringList({"CSV (*.csv)"}));
    QCOMPARE(readAll(csvPath), QByteArray("A\n\xC2\xB5\n"));

    const QString htmlPath = outPath(QStringLiteral("annotations.html"));
    answerNextFileDialog(htmlPath);
    preview.saveAsHtml();
    QCOMPARE(readAll(htmlPath), QByteArray("\xEF\xBB\xBF<html>\xC2\xB5</html>"));

    // A folder where the file should go: nothing written, and why is kept for the warning.
    const QString blocked = outPath(QStringLiteral("blocked.html"));
    QVERIFY(QDir().mkpath(blocked));
    QVERIFY(!preview.writeHtml(blocked));
    QVERIFY(preview.lastError().contains(blocked));
    QVERIFY(QFileInfo(blocked).isDir());
}

// A table larger than the room left on the disk: the warning says why in
// the system's words, and the table saved before stays whole.
void TestPrinter::fullDiskSaysWhyAndKeepsTheOld()
{
    SmallDisk disk(outPath(QStringLiteral("table-disk")));
    QVERIFY2(disk.mounted, qPrintable(disk.error));
    const QString path = disk.path + QStringLiteral("/annotations.csv");
    QVERIFY(writeFile(path, "A\nold\n"));
    QVERIFY(disk.leaveRoom(8192));
    QKelPrinterPreviewWidget preview;
    preview.setCsv(QStringLiteral("A\n") + QString(40000, u'x') + QLatin1Char('\n'));
    const QString reason = QStringLiteral("The annotations could not be saved as %1: No space left on device");
    QVERIFY(!preview.writeCsv(path));
    QCOMPARE(preview.lastError(), reason.arg(path));
    QCOMPARE(readAll(path), QByteArray("A\nold\n"));

    // Saved under a new name, as the user does: the warning says why.
    const QString fresh = disk.path + QStringLiteral("/fresh.csv");
    QString seen;
    answerNextMessageBox(QStringLiteral("OK"), &seen, outPath(QStringLiteral("table-full-disk.png")));
    answerNextFileDialog(fresh);
    preview.saveAsCsv();
    QCOMPARE(seen, QStringLiteral("Save Annotations\n") + reason.arg(fresh));
    QCOMPARE(folderEntries(disk.path), (QStringList{"annotations.csv", "filler"}));
}

void TestPrinter::specialFilesAreNotReplaced_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("html");
    QTest::addColumn<QString>("phrase");
    QTest::newRow("CSV into a named pipe") << "pipe" << false << "a named pipe";
    QTest::newRow("HTML into a named pipe") << "pipe" << true << "a named pipe";
    QTest::newRow("CSV into a device") << "device" << false << "a device";
    QTest::newRow("HTML into a device") << "device" << true << "a device";
}

// The table saved as a named pipe or a device node (a twin of /dev/null in
// the scratch folder), chosen in the dialog: the warning says what it is,
// and it stays what it was, never a regular file.
void TestPrinter::specialFilesAreNotReplaced()
{
    QFETCH(QString, kind);
    QFETCH(bool, html);
    QFETCH(QString, phrase);
    const QString folder = freshFolder(QStringLiteral("special"));
    const QString path = folder + (html ? QStringLiteral("/table.html") : QStringLiteral("/table.csv"));
    const QByteArray name = QFile::encodeName(path);
    QVERIFY(makeSpecialFile(path, kind == QLatin1String("pipe")));
    QKelPrinterPreviewWidget preview;
    preview.setText(QStringLiteral("<html>A</html>"));
    preview.setCsv(QStringLiteral("A\n"));
    QString seen;
    answerNextMessageBox(QStringLiteral("OK"), &seen, outPath(QStringLiteral("table-into-%1.png").arg(kind)));
    // The dialog's own question whether to replace what is there.
    answerNextMessageBox(QStringLiteral("&Yes"));
    answerNextFileDialog(path);
    html ? preview.saveAsHtml() : preview.saveAsCsv();
    QCOMPARE(seen, QStringLiteral("Save Annotations\nThe annotations could not be saved as %1: %1 is %2, not a regular "
                                  "file; it is not replaced")
                       .arg(path, phrase));
    struct stat st {};
    QCOMPARE(::lstat(name.constData(), &st), 0);
    QVERIFY(kind == QLatin1String("pipe") ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode));
    QCOMPARE(folderEntries(folder).size(), 1);
}

void TestPrinter::previewCopiesAndPrintsToPdf()
{
    AssayForm assay;
    QVERIFY(assay.built);
    QWidget owner;
    owner.setGeometry(100, 80, 700, 500);
    QTorPrinter printer(&owner, &assay.form);
    printer.buildTables(images());
    QPointer<QKelPrinterPreviewWidget> preview = printer.showPreview();
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    QCOMPARE(preview->windowTitle(), QStringLiteral("Print Annotations"));
    QCOMPARE(preview->size(), owner.size());
    QCOMPARE(preview->text(), printer.html());
    QCOMPARE(shownCell(*preview, 0, 0), QStringLiteral("Liver, <b>left</b> & \"A\""));
    QVERIFY(preview->grab().save(outPath(QStringLiteral("preview.png"))));

    QGuiApplication::clipboard()->clear();
    preview->findChild<QToolButton *>(QStringLiteral("copyCsvButton"))->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), printer.csv());
    auto *copyHtml = preview->findChild<QToolButton *>(QStringLiteral("copyHtmlButton"));
    QVERIFY(copyHtml);
    QCOMPARE(copyHtml->text(), QStringLiteral("Copy as HTML"));
    copyHtml->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), printer.html());

    const QString pdf = outPath(QStringLiteral("table.pdf"));
    QVERIFY(printToPdf(preview, pdf));
    const ToolResult text = runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QUILLARY_REQUIRE_TOOL(text);
    QVERIFY2(text.out.contains("Liver, <b>left</b> & \"A\""), text.out.constData());
    QUILLARY_REQUIRE_TOOL(runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"),
                                                                QStringLiteral("60"), QStringLiteral("-singlefile"),
                                                                pdf, outPath(QStringLiteral("table"))}));
    const QImage page(outPath(QStringLiteral("table.png")));
    QVERIFY(!page.isNull());

    preview->findChild<QToolButton *>(QStringLiteral("closeButton"))->click();
    QTRY_VERIFY(preview.isNull());
}

// A PDF into a folder that is not there: the user is told, nothing is
// written.
void TestPrinter::printerThatCannotOpenSaysSo()
{
    QKelPrinterPreviewWidget preview;
    preview.setTable(AnnotationTable{{"Image"}, {{"cell1.tif"}}});
    const QString pdf = outPath(QStringLiteral("no-such-folder/table.pdf"));
    QString seen;
    answerNextMessageBox(QStringLiteral("OK"), &seen);
    QVERIFY(printToPdf(&preview, pdf));
    QCOMPARE(seen, QStringLiteral("Print Annotations\nThe annotations could not be printed: the printer could not be opened."));
    QVERIFY(!QFile::exists(pdf));
}

// The preview of a report as a lab has it: names, slides and
// findings of about 600 characters; the page stays upright, as the columns
// fit, and the screenshot shows the pages as the user sees them.
void TestPrinter::printPreviewDialog()
{
    AnnotationTable table{{"Image", "Slide", "Findings"}, {}};
    for (int i = 1; i <= 12; ++i)
        table.rows << QStringList{QStringLiteral("liver-%1.tif").arg(i), QString::number(i % 4 + 1),
                                  reportFindings(i, 614, 3)};
    QKelPrinterPreviewWidget preview;
    preview.setTable(table);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    bool shown = false;
    int pages = 0;
    QPageLayout::Orientation orientation = QPageLayout::Landscape;
    QTimer::singleShot(0, [&] {
        QTRY_VERIFY(QApplication::activeModalWidget());
        auto *dialog = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialog->resize(1100, 1000);
        QTest::qWait(200);
        orientation = dialog->printer()->pageLayout().orientation();
        if (auto *view = dialog->findChild<QPrintPreviewWidget *>()) {
            pages = view->pageCount();
            view->setViewMode(QPrintPreviewWidget::AllPagesView);
            view->fitInView();
        }
        QTest::qWait(200);
        shown = dialog->grab().save(outPath(QStringLiteral("printpreview.png")));
        dialog->reject();
    });
    preview.findChild<QToolButton *>(QStringLiteral("printPreviewButton"))->click();
    QVERIFY(shown);
    QCOMPARE(orientation, QPageLayout::Portrait);
    QPrinter printer(QPrinter::HighResolution);
    TableReport report(table.headers, table.shownRows());
    report.layOut(pdfPrinter(printer));
    QVERIFY(report.pageCount() > 1);
    QCOMPARE(pages, report.pageCount());
}

void TestPrinter::mainWindowCommandOpensThePreview()
{
    clearUserSettings();
    QVERIFY(writeFile(templatesFolder() + QStringLiteral("/assay.cix"), assayTemplate()));
    const QString images = outPath(QStringLiteral("images"));
    QUILLARY_REQUIRE_TOOL(makeImageFolder(images, {QStringLiteral("a.tif"), QStringLiteral("b.tif")}));
    QVERIFY(writeFile(images + QStringLiteral("/a.tif.qix"), itemSidecar()));
    QVERIFY(writeFile(images + QStringLiteral("/b.tif.qix"), tagSidecar()));
    QDir::setCurrent(images);

    MainWindow window;
    window.resize(1000, 640);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/assay.cix"), true));
    QTreeView *tree = fileTree(window);
    QTRY_VERIFY(listing(tree).contains(QStringLiteral("b.tif")));
    tree->setCurrentIndex(indexOf(tree, images + QStringLiteral("/b.tif")));
    QItemSelectionModel *selection = tree->selectionModel();
    selection->clearSelection();
    for (const char *name : {"a.tif", "b.tif"})
        selection->select(indexOf(tree, images + QLatin1Char('/') + QLatin1String(name)),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTRY_COMPARE(window.shownFile(), images + QStringLiteral("/b.tif"));

    // Opening b.tif may have said something of its sidecar; printing adds
    // nothing. The form shows template defaults b.tif's sidecar lacks,
    // which are the program's: printing asks nothing, and they stay in the
    // form.
    const QStringList popupsBefore = popupTexts(&window);
    MessageBoxWatch keep(QStringLiteral("Discard"));
    buttonWithText(&window, QStringLiteral("&Printable Annotations"))->click();
    QVERIFY2(keep.seen.isEmpty(), qPrintable(keep.seen.join(u'|')));
    QKelPrinterPreviewWidget *preview = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        preview = preview ? preview : qobject_cast<QKelPrinterPreviewWidget *>(top);
    QVERIFY(preview);
    QCOMPARE(preview->csv(), QStringLiteral("Sample,Notes,Slide,Operator\n"
                                            "\"Liver, <b>left</b> & \"\"A\"\"\",\"line one\nline two\",3,"
                                            "'=cmd|' /C calc'!A0\n"
                                            "'+5 µm,,,'@ann\n"));
    QCOMPARE(popupTexts(&window), popupsBefore);
    // The form is the shown image's again, unchanged.
    QCOMPARE(qobject_cast<QLineEdit *>(fieldWidget(window, "Sample"))->text(), QStringLiteral("+5 µm"));
    QCOMPARE(qobject_cast<QSpinBox *>(fieldWidget(window, "Slide"))->value(), 1);
    QVERIFY(!window.isFormChanged());
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    QVERIFY(preview->grab().save(outPath(QStringLiteral("preview_window.png"))));
}

void TestPrinter::labReportKeepsWordsAndPaper_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("pagesAtMost");
    // 24 pages laid out for either with DejaVu Sans, where keeping every
    // row whole beside names at their full width took 30 and 33.
    QTest::newRow("the bundled template") << "morvex" << 25;
    QTest::newRow("a template of 13 fields") << "thirteen" << 25;
}

// A day's work of 100 images with findings of 1,000 characters, printed
// with every field of a real template: no header or value is split inside
// a word, the findings get the width the other columns' words leave them,
// the pages are a quarter fewer than when names kept their full width
// beside them and every row was kept whole, and what was laid out is in
// the PDF. On screen the headers and values
// wrap between words too.
void TestPrinter::labReportKeepsWordsAndPaper()
{
    QFETCH(QString, kind);
    QFETCH(int, pagesAtMost);
    const int images = 100;
    const bool bundled = kind == QLatin1String("morvex");
    const AnnotationTable table = bundled ? morvexTable(images, 1000) : thirteenColumnTable(images, 1000);
    QCOMPARE(table.rows.size(), images);
    const int findings = int(table.headers.indexOf(bundled ? QStringLiteral("Sample") : QStringLiteral("Findings")));
    QVERIFY(findings > 0);
    const QList<QStringList> shown = table.shownRows();

    QPrinter printer(QPrinter::HighResolution);
    TableReport report(table.headers, shown);
    report.fitOrientation(pdfPrinter(printer));
    report.layOut(&printer);
    QVERIFY2(report.pageCount() <= pagesAtMost, qPrintable(QString::number(report.pageCount())));
    for (int c = 0; c < table.headers.size(); ++c) {
        QCOMPARE(splitWord(table.headers.at(c), report.cellLines(-1, c)), QString());
        for (int r = 0; r < images; ++r)
            QCOMPARE(splitWord(shown.at(r).at(c), report.cellLines(r, c)), QString());
    }
    // The findings' lines hold 30 characters and more on average, their
    // paragraphs' last lines apart.
    QVERIFY(report.widths().at(findings) >= TableColumns::kLongMinChars * report.averageCharWidth());
    qsizetype characters = 0;
    qsizetype lines = 0;
    for (int r = 0; r < images; ++r) {
        const QString drawn = TableColumns::drawable(shown.at(r).at(findings));
        qsizetype pos = 0;
        for (const QString &line : report.cellLines(r, findings)) {
            pos += line.size();
            if (pos < drawn.size() && drawn.at(pos) != u'\n') {
                characters += line.size();
                ++lines;
            } else {
                ++pos;
            }
        }
    }
    QVERIFY(lines > 0);
    QVERIFY2(characters >= 30 * lines, qPrintable(QStringLiteral("%1 characters in %2 lines").arg(characters).arg(lines)));
    // The fields beside the findings cost at most half again the paper of
    // the findings printed beside the images' names alone.
    QList<QStringList> alone;
    for (const QStringList &row : shown)
        alone << QStringList{row.at(0), row.at(findings)};
    QPrinter alonePrinter(QPrinter::HighResolution);
    TableReport aloneReport({table.headers.at(0), table.headers.at(findings)}, alone);
    aloneReport.fitOrientation(pdfPrinter(alonePrinter));
    aloneReport.layOut(&alonePrinter);
    QVERIFY2(report.pageCount() * 2 <= aloneReport.pageCount() * 3,
             qPrintable(QStringLiteral("%1 pages, %2 for the findings alone").arg(report.pageCount()).arg(aloneReport.pageCount())));

    QKelPrinterPreviewWidget preview;
    preview.setTable(table);
    const QString pdf = outPath(QStringLiteral("lab-report-%1.pdf").arg(kind));
    QVERIFY(printToPdf(&preview, pdf));
    const ToolResult info = runTool(QStringLiteral("pdfinfo"), {pdf});
    QUILLARY_REQUIRE_TOOL(info);
    QVERIFY2(QRegularExpression(QStringLiteral("\nPages:\\s+%1\n").arg(report.pageCount())).match(QString::fromUtf8(info.out)).hasMatch(),
             info.out.constData());
    const ToolResult text = runTool(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), pdf, QStringLiteral("-")});
    QUILLARY_REQUIRE_TOOL(text);
    for (const int column : {0, findings})
        QCOMPARE(missingFromPdf(report, images, column, QString::fromUtf8(text.out)), QString());
    for (const int page : {1, report.pageCount()})
        QUILLARY_REQUIRE_TOOL(runTool(QStringLiteral("pdftoppm"),
                                      {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("70"),
                                       QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                       QString::number(page), QStringLiteral("-singlefile"), pdf,
                                       outPath(QStringLiteral("lab-report-%1-page-%2").arg(kind).arg(page))}));

    // On screen: every header and value wraps between words.
    preview.resize(1200, 800);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    for (int c = 0; c < table.headers.size(); ++c) {
        QCOMPARE(splitWord(table.windowHeader(c), preview.view()->headerLines(c)), QString());
        for (int r = 0; r < images; ++r)
            QCOMPARE(splitWord(table.windowText(r, c), preview.view()->cellLines(r, c)), QString());
    }
    QVERIFY(preview.grab().save(outPath(QStringLiteral("lab-report-%1-window.png").arg(kind))));
    // A copy from the window gives the names as they are, without the
    // breaks it wraps them at: a line a row, a tab between cells.
    QGuiApplication::clipboard()->clear();
    preview.view()->selectAll();
    preview.view()->copy();
    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY(copied.startsWith(labImageName(1) + u'\t'));
    for (int i = 1; i <= images; ++i)
        QVERIFY(copied.contains(u'\n' + labImageName(i) + u'\t') || i == 1);
    QVERIFY(!copied.contains(QChar(0x200B)));
}

void TestPrinter::headerBoundedToAQuarterOfThePage_data()
{
    QTest::addColumn<int>("images");
    QTest::addColumn<int>("length");
    QTest::newRow("5 findings of 1,000 characters") << 5 << 1000;
    QTest::newRow("one finding over many pages") << 1 << 20000;
}

// A label of 3,000 characters over a column of numbers, printed on A7: the
// header takes a quarter of the page at most, cut with an ellipsis, and
// every page holds findings, every one of them whole in the PDF.
void TestPrinter::headerBoundedToAQuarterOfThePage()
{
    QFETCH(int, images);
    QFETCH(int, length);
    QString label;
    for (int i = 1; label.size() < 3000; ++i)
        label += QStringLiteral("Mitotic figures counted in field %1 of the slide, ").arg(i);
    label.truncate(3000);
    AnnotationTable table{{QStringLiteral("Image"), label, QStringLiteral("Findings")}, {}};
    for (int i = 1; i <= images; ++i)
        table.rows << QStringList{QStringLiteral("cell%1.tif").arg(i), QString::number(i), reportFindings(i, length, 3)};
    QKelPrinterPreviewWidget preview;
    preview.setTable(table);
    const QString pdf = outPath(QStringLiteral("a7-%1.pdf").arg(length));
    QFile::remove(pdf);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::A7));
    printer.setOutputFileName(pdf);
    TableReport(table.headers, table.shownRows()).fitOrientation(&printer);
    QVERIFY(QMetaObject::invokeMethod(&preview, "onPaintRequested", Q_ARG(QPrinter *, &printer)));

    TableReport report(table.headers, table.shownRows());
    report.layOut(&printer);
    const QStringList header = report.cellLines(-1, 1);
    QFont bold = QGuiApplication::font();
    bold.setPointSizeF(9);
    bold.setBold(true);
    const qreal pageHeight = printer.pageLayout().paintRectPixels(printer.resolution()).height();
    QVERIFY(header.size() * QFontMetricsF(bold, &printer).lineSpacing() <= pageHeight / 4);
    QVERIFY2(header.last().endsWith(u'…'), qPrintable(header.join(u'|')));
    // The findings' band: each page holds some of them.
    QList<int> linesShown(images, 0);
    for (int page = 0; page < report.pageCount(); ++page) {
        if (!report.bands().at(report.pageBand(page)).contains(2))
            continue;
        int lines = 0;
        for (const TableReport::Slice &slice : report.pageSlices(page)) {
            QCOMPARE(slice.firstLine, linesShown.at(slice.row));
            linesShown[slice.row] += slice.lines;
            lines += slice.lines;
        }
        QVERIFY2(lines > 0, qPrintable(QStringLiteral("page %1 holds no row").arg(page + 1)));
    }
    for (int row = 0; row < images; ++row)
        QCOMPARE(linesShown.at(row), int(report.cellLines(row, 2).size()));
    const ToolResult text = runTool(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), pdf, QStringLiteral("-")});
    QUILLARY_REQUIRE_TOOL(text);
    QCOMPARE(QString::fromUtf8(text.out).count(u'\f'), report.pageCount());
    QCOMPARE(missingFromPdf(report, images, 2, QString::fromUtf8(text.out)), QString());
    QUILLARY_REQUIRE_TOOL(runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"),
                                                                QStringLiteral("100"), QStringLiteral("-singlefile"),
                                                                pdf, outPath(QStringLiteral("a7-%1").arg(length))}));
}

// A finding once read from Windows-1252 as Latin-1 holds U+009C where "œ"
// was, which a painter takes as a separator of length variants: the rest
// of its line is printed all the same. U+2028 breaks the line, a tab is a
// blank, and a bell is shown as a character that cannot be shown.
void TestPrinter::controlCharactersAreDrawn()
{
    const QString finding = QStringLiteral("B\u009Cuf muscle stained: the rest of this line is printed.\u2028"
                                           "A second line\tafter a tab and a \u0007bell.");
    const AnnotationTable table{{QStringLiteral("Image"), QStringLiteral("Findings")},
                                {{QStringLiteral("cell1.tif"), finding}}};
    QKelPrinterPreviewWidget preview;
    preview.setTable(table);
    const QString pdf = outPath(QStringLiteral("control-characters.pdf"));
    QVERIFY(printToPdf(&preview, pdf));
    QPrinter printer(QPrinter::HighResolution);
    TableReport report(table.headers, table.rows);
    report.layOut(pdfPrinter(printer));
    QCOMPARE(report.cellLines(0, 1),
             QStringList({QStringLiteral("B\uFFFDuf muscle stained: the rest of this line is printed."),
                          QStringLiteral("A second line after a tab and a \uFFFDbell.")}));
    const ToolResult text = runTool(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), pdf, QStringLiteral("-")});
    QUILLARY_REQUIRE_TOOL(text);
    QCOMPARE(missingFromPdf(report, 1, 1, QString::fromUtf8(text.out)), QString());
    // The window shows it so too; the saved texts keep the characters.
    QVERIFY(shownCell(preview, 0, 1).startsWith(QStringLiteral("B\uFFFDuf muscle")));
    QVERIFY(preview.text().contains(QStringLiteral("B\u009Cuf muscle")));
    QVERIFY(preview.csv().contains(finding));
}

// One unbroken word of a million characters in a cell, and a template's
// label of as many: the window lays out their beginnings and says their
// lengths; a double click on the cell shows it whole in a view that lays
// out what it shows; the saved and copied texts keep it whole.
void TestPrinter::windowLaysOutABoundedPartOfACell()
{
    const QString word = QStringLiteral("ACGT").repeated(250000);
    const QString label = QStringLiteral("Counted ") + QString(1000000, u'x');
    const AnnotationTable table{{QStringLiteral("Image"), QStringLiteral("Sequence"), label},
                                {{QStringLiteral("cell1.tif"), word, QStringLiteral("3")},
                                 {QStringLiteral("cell2.tif"), QStringLiteral("ACGT"), QStringLiteral("4")}}};
    QKelPrinterPreviewWidget preview;
    QVERIFY(showWindow(preview, table, 900, 500));
    const LaidOutText longest = longestLaidOut(&preview);
    QVERIFY2(longest.length <= kLaidOutAtMost, qPrintable(longest.said()));
    QCOMPARE(shownCell(preview, 0, 1), word.left(AnnotationTable::kShownInWindow));
    const QStringList lines = preview.view()->cellLines(0, 1);
    QCOMPARE(lines.join(QString()), word.left(AnnotationTable::kShownInWindow) + QStringLiteral("… (1,000,000 characters: show all)"));
    QVERIFY(preview.grab().save(outPath(QStringLiteral("window-long-word.png"))));
    const QString header = preview.view()->headerLines(2).join(QString());
    QVERIFY(header.startsWith(QStringLiteral("Counted xxx")));
    QVERIFY2(header.size() < 1000, qPrintable(header));
    QCOMPARE(preview.csv(), QStringLiteral("Image,Sequence,%2\ncell1.tif,%1,3\ncell2.tif,ACGT,4\n").arg(word, label));
    QVERIFY(preview.text().contains(QStringLiteral("<td class='text'>") + word + QStringLiteral("</td>")));
    QGuiApplication::clipboard()->clear();
    preview.copyHtml();
    QCOMPARE(QGuiApplication::clipboard()->text(), preview.text());
    // A copy of the cell gives it whole.
    AnnotationTableView *view = preview.view();
    view->setCurrentIndex(view->model()->index(0, 1));
    QTest::keySequence(view, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), word);

    // A double click on the cell that shows all of its text opens nothing.
    const auto cellTop = [view](int row) {
        const QModelIndex index = view->model()->index(row, 1);
        view->scrollTo(index, QAbstractItemView::PositionAtTop);
        const QRect cell = view->visualRect(index);
        return QPoint(cell.center().x(), cell.top() + 4);
    };
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cellTop(1));
    QVERIFY(!preview.findChild<TagValueDialog *>());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cellTop(0));
    auto *whole = preview.findChild<TagValueDialog *>();
    QVERIFY(whole);
    QVERIFY(QTest::qWaitForWindowExposed(whole));
    QCOMPARE(whole->windowTitle(), QStringLiteral("Sequence — cell1.tif"));
    QCOMPARE(whole->text()->valueBetween(0, whole->text()->document()->characterCount() - 1), word);
    const LaidOutText inDialog = longestLaidOut(whole);
    QVERIFY2(inDialog.length <= kLaidOutAtMost, qPrintable(inDialog.said()));
    QVERIFY(whole->grab().save(outPath(QStringLiteral("window-long-word-whole.png"))));
    whole->close();
}

// A plate's images, as a screening lab's table has them: the bundled
// template's fields with short values, or with findings of `length`
// characters beside them.
AnnotationTable plateTable(int images, int length)
{
    AnnotationTable table{{"File name", "Acquired", "Microscope", "Objective", "Channels", "Sample", "Annotations"},
                          {},
                          {false, false, false, false, false, false, true}};
    for (int i = 0; i < images; ++i) {
        const QString well = QStringLiteral("%1%2").arg(QChar(u'A' + i / 24 % 16)).arg(i % 24 + 1, 2, 10, QLatin1Char('0'));
        table.rows << QStringList{QStringLiteral("plate3_%1_s%2_w1.tif").arg(well).arg(i / 384 + 1),
                                  QStringLiteral("2026-12-17T14:%1:05").arg(i % 60, 2, 10, QLatin1Char('0')),
                                  QStringLiteral("Widefield fluorescence"), QStringLiteral("40"), QStringLiteral("3"),
                                  length ? reportFindings(i, length, 3) : QStringLiteral("HeLa, nocodazole"),
                                  QStringLiteral("<qom environment=\"general\"/>")};
    }
    return table;
}

// The rows a view shows now, from the first on screen to the last.
int rowsShown(const QTableView *view)
{
    const int first = view->rowAt(0);
    int last = view->rowAt(view->viewport()->height() - 1);
    if (last < 0)
        last = view->model()->rowCount() - 1;
    return first < 0 ? 0 : last - first + 1;
}

void TestPrinter::windowLaysOutTheRowsItShows_data()
{
    QTest::addColumn<int>("images");
    QTest::addColumn<int>("length");
    QTest::newRow("10,000 short rows") << 10000 << 0;
    QTest::newRow("1,000 rows of findings of 1,000 characters") << 1000 << 1000;
}

// The table's window over a plate: opening it, resizing it and scrolling
// it lay out the rows it shows, never the table: the window of 10,000 rows
// laid out every row on opening and again on every resize (15 s and 9 s of
// CPU). The columns keep the table's rule: no word split.
void TestPrinter::windowLaysOutTheRowsItShows()
{
    QFETCH(int, images);
    QFETCH(int, length);
    const AnnotationTable table = plateTable(images, length);
    QKelPrinterPreviewWidget preview;
    QVERIFY(showWindow(preview, table, 1200, 800));
    AnnotationTableView *view = preview.view();
    const QString name = QString(QTest::currentDataTag()).replace(u' ', u'-').remove(u',');
    QVERIFY(preview.grab().save(outPath(QStringLiteral("plate-window-%1.png").arg(name))));
    // What was laid out since the last look: at most the rows shown now,
    // twice over (the view's width settles once the scroll bars are in).
    const auto laidOutWithin = [view](const QString &when) {
        const int shown = rowsShown(view);
        const int first = view->rowAt(0);
        const int laidOut = view->rowsLaidOut();
        QString fault;
        if (shown <= 0 || laidOut > 2 * shown)
            fault = QStringLiteral("%1: %2 rows laid out, %3 shown").arg(when).arg(laidOut).arg(shown);
        // Each row shown is as tall as its lines.
        for (int r = first; fault.isEmpty() && r < first + shown; ++r) {
            if (view->rowHeight(r) != view->sizeHintForRow(r))
                fault = QStringLiteral("%1: row %2 is not as tall as its lines").arg(when).arg(r);
        }
        view->resetRowsLaidOut();
        return fault;
    };
    QCOMPARE(laidOutWithin(QStringLiteral("opened")), QString());

    // The window's edge dragged: narrower, wider, the rows shown again.
    for (const int width : {900, 1300, 700}) {
        preview.resize(width, 800);
        QCoreApplication::processEvents();
        QCOMPARE(laidOutWithin(QStringLiteral("%1 wide").arg(width)), QString());
    }
    QVERIFY(preview.grab().save(outPath(QStringLiteral("plate-window-%1-resized.png").arg(name))));
    for (int c = 0; c < table.headers.size(); ++c)
        QCOMPARE(splitWord(table.windowText(view->rowAt(0), c), view->cellLines(view->rowAt(0), c)), QString());

    // Scrolled to the middle and to the end: the rows come into view laid
    // out, and only they.
    for (const int row : {images / 2, images - 1}) {
        view->scrollTo(view->model()->index(row, 0));
        QCoreApplication::processEvents();
        QVERIFY(view->rowAt(0) <= row && row < view->rowAt(0) + rowsShown(view));
        QCOMPARE(laidOutWithin(QStringLiteral("scrolled to row %1").arg(row)), QString());
    }
}

// A finding holding zero-width spaces and U+FFFC (an object's place, as a
// text pasted from a word processor has it) and a bell: the print and the
// saved page keep the user's characters (only the bell is drawn as "\uFFFD"),
// the PDF's text holds them, and a copy from the window gives them as they
// are. The print took every U+200B out and drew U+FFFC as nothing; the copy
// gave "\uFFFD" for the bell.
void TestPrinter::usersOwnCharactersPrintedAndCopied()
{
    const QString finding = QStringLiteral("Nuclei\u200Benlarged, see figure \uFFFC here; bell\u0007 end");
    const AnnotationTable table{{QStringLiteral("Image"), QStringLiteral("Findings")},
                                {{QStringLiteral("cell_2026-12-17_nocodazole_40x_001.tif"), finding}}};
    QKelPrinterPreviewWidget preview;
    QVERIFY(showWindow(preview, table, 700, 300));
    const QString pdf = outPath(QStringLiteral("users-characters.pdf"));
    QVERIFY(printToPdf(&preview, pdf));
    const QString drawn = QStringLiteral("Nuclei\u200Benlarged, see figure \uFFFC here; bell\uFFFD end");
    QPrinter printer(QPrinter::HighResolution);
    TableReport report(table.headers, table.shownRows());
    report.layOut(pdfPrinter(printer));
    QCOMPARE(report.cellLines(0, 1).join(QString()), drawn);
    // The name is broken after its separators, with no character added.
    QCOMPARE(report.cellLines(0, 0).join(QString()), table.rows.at(0).at(0));
    const ToolResult text = runTool(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), pdf, QStringLiteral("-")});
    QUILLARY_REQUIRE_TOOL(text);
    // Ligatures the PDF's fonts drew ("ﬁ") read back as their letters.
    const QString printed = QString::fromUtf8(text.out).normalized(QString::NormalizationForm_KC);
    QVERIFY2(printed.contains(QStringLiteral("Nuclei\u200Benlarged,")), qPrintable(printed));
    QVERIFY2(printed.contains(QStringLiteral("figure \uFFFC here;")), qPrintable(printed));
    QVERIFY(preview.text().contains(finding.toHtmlEscaped()));
    QVERIFY(preview.csv().contains(finding));

    // The window shows the zero-width space and U+FFFC among the
    // characters it lays out; a copy gives the cell as the user wrote it.
    QCOMPARE(shownCell(preview, 0, 1), drawn);
    AnnotationTableView *view = preview.view();
    view->setCurrentIndex(view->model()->index(0, 1));
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(view, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), finding);
    view->selectAll();
    view->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), table.rows.at(0).at(0) + u'\t' + finding + u'\n');
    QVERIFY(preview.grab().save(outPath(QStringLiteral("users-characters-window.png"))));
}

// Findings of `length` characters made of words each of its own ("r3w0012"),
// so that a line drawn tells which line it is.
QString numberedWords(int row, int length)
{
    QString text;
    for (int word = 1; text.size() < length; ++word)
        text += QStringLiteral("r%1w%2 ").arg(row).arg(word, 4, 10, QLatin1Char('0'));
    text.truncate(length);
    return text;
}

void TestPrinter::windowReachesEveryLine_data()
{
    QTest::addColumn<QString>("road");
    for (const char *road : {"the wheel", "PageDown", "the scroll bar's arrow", "the scroll bar's groove",
                             "the wheel, up from the end", "PageUp from the end"})
        QTest::newRow(road) << QString::fromLatin1(road);
}

// Rows of 5,000 characters of findings, each taller than the window: going
// down by the wheel, the page key or the scroll bar shows every line of
// every row whole, at one step or another; so does going up from the end,
// reached at once, as the rows above take their heights. The view scrolled
// by rows: three notches and twenty PageDown left the first row at the top,
// and the middle lines of every row never came on screen.
void TestPrinter::windowReachesEveryLine()
{
    QFETCH(QString, road);
    AnnotationTable table{{"Image", "Findings"}, {}};
    for (int i = 1; i <= 6; ++i)
        table.rows << QStringList{QStringLiteral("cell%1.tif").arg(i), numberedWords(i, 5000)};
    QKelPrinterPreviewWidget preview;
    QVERIFY(showWindow(preview, table, 900, 600));
    AnnotationTableView *view = preview.view();
    QWidget *viewport = view->viewport();
    QScrollBar *bar = view->verticalScrollBar();
    view->setFocus();
    view->setCurrentIndex(view->model()->index(0, 1));
    QVERIFY(view->rowHeight(0) > viewport->height());

    // The lines drawn whole within the window, as their text.
    QSet<QString> seen;
    const auto look = [&] {
        for (const DrawnRun &run : DrawnText::of(viewport)) {
            if (run.at.y() - run.ascent >= 0 && run.at.y() + run.descent <= viewport->height())
                seen.insert(run.text.trimmed());
        }
    };
    const bool up = road.contains(QStringLiteral("up"), Qt::CaseInsensitive);
    if (up) {
        // Ctrl+End, then the scroll bar dragged to its end: the rows above
        // the last are laid out only as they come into view.
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(view->rowAt(0), int(table.rows.size()) - 1);
        for (int drags = 0; drags < 3 && bar->value() != bar->maximum(); ++drags) {
            bar->setValue(bar->maximum());
            QCoreApplication::processEvents();
        }
        QCOMPARE(bar->value(), bar->maximum());
    }
    look();
    int steps = 0;
    for (; steps < 5000; ++steps) {
        const int before = bar->value();
        if (road.startsWith(QStringLiteral("the wheel"))) {
            const QPointF at(viewport->width() / 2, viewport->height() / 2);
            QWheelEvent notch(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, up ? 120 : -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &notch);
        } else if (road.startsWith(QStringLiteral("Page"))) {
            QTest::keyClick(view, up ? Qt::Key_PageUp : Qt::Key_PageDown);
        } else {
            bar->triggerAction(road == QLatin1String("the scroll bar's arrow") ? QAbstractSlider::SliderSingleStepAdd
                                                                                 : QAbstractSlider::SliderPageStepAdd);
        }
        QCoreApplication::processEvents();
        look();
        if (bar->value() == before)
            break;
    }
    QCOMPARE(bar->value(), up ? 0 : bar->maximum());
    QStringList missed;
    int lines = 0;
    for (int row = 0; row < table.rows.size(); ++row) {
        const QStringList cell = view->cellLines(row, 1);
        QCOMPARE(cell.join(QString()), table.rows.at(row).at(1));
        for (int line = 0; line < cell.size(); ++line, ++lines) {
            if (!seen.contains(cell.at(line).trimmed()))
                missed << QStringLiteral("row %1, line %2").arg(row + 1).arg(line + 1);
        }
    }
    QVERIFY2(missed.isEmpty(), qPrintable(QStringLiteral("%1 of %2 lines never shown whole in %3 steps: %4")
                                              .arg(missed.size())
                                              .arg(lines)
                                              .arg(steps)
                                              .arg(missed.mid(0, 10).join(QStringLiteral("; ")))));
    QVERIFY(preview.grab().save(outPath(QStringLiteral("window-reached-by-%1.png").arg(road).replace(u' ', u'-').remove(u'\''))));
}

// A word of Hebrew letters.
bool isHebrew(const QString &word)
{
    return std::any_of(word.begin(), word.end(), [](QChar c) { return c.unicode() >= 0x0590 && c.unicode() <= 0x05FF; });
}

void TestPrinter::linesTakeTheirParagraphsDirection_data()
{
    QTest::addColumn<QString>("finding");
    // Whether the paragraph's last word is at its last line's right end
    // (a left-to-right paragraph's end), or at its left (a right-to-left one's).
    QTest::addColumn<bool>("endAtTheRight");
    // Every line but the first is led by a Hebrew word: each line was drawn
    // in its own direction, so its last word went to the left.
    QTest::newRow("left to right, its lines led by Hebrew words")
        << QStringLiteral("Finding: ") + QStringLiteral("שלום עולם ").repeated(60) + QStringLiteral("END") << true;
    // Every line but the first is led by a Latin word: drawn left to right,
    // its last word went to the right.
    QTest::newRow("right to left, its lines led by Latin words")
        << QStringLiteral("ממצא: ") + QStringLiteral("nucleus enlarged ").repeated(60) + QStringLiteral("סוף") << false;
}

// A paragraph whose lines begin with words of the other direction: every
// line is drawn in the paragraph's direction, in the window and the print,
// so the paragraph's last word is at its end: the right end of a left-to-
// right paragraph's last line, the left end of a right-to-left one's. The
// saved page gives the paragraph the same rule.
void TestPrinter::linesTakeTheirParagraphsDirection()
{
    QFETCH(QString, finding);
    QFETCH(bool, endAtTheRight);
    const QString last = finding.section(u' ', -1);
    const AnnotationTable table{{QStringLiteral("Findings")}, {{finding}}};
    QKelPrinterPreviewWidget preview;
    QVERIFY(showWindow(preview, table, 700, 500));
    const QString name = QString::fromLatin1(QTest::currentDataTag()).section(u',', 0, 0).replace(u' ', u'-');

    // The window: the runs of the cell's last line, the last word's leftmost
    // or rightmost.
    AnnotationTableView *view = preview.view();
    const QStringList lines = view->cellLines(0, 0);
    QVERIFY2(lines.size() > 2 && lines.last().trimmed() != last, qPrintable(lines.join(u'|')));
    QCOMPARE(isHebrew(lines.last().section(u' ', 0, 0)), endAtTheRight);
    QList<DrawnRun> runs = DrawnText::of(view->viewport());
    QVERIFY(!runs.isEmpty());
    const qreal lastBaseline = std::max_element(runs.begin(), runs.end(), [](const DrawnRun &a, const DrawnRun &b) {
                                   return a.at.y() < b.at.y();
                               })->at.y();
    runs.removeIf([&](const DrawnRun &run) { return run.at.y() != lastBaseline || run.text.trimmed().isEmpty(); });
    QVERIFY2(runs.size() >= 2, qPrintable(QString::number(runs.size())));
    std::sort(runs.begin(), runs.end(), [](const DrawnRun &a, const DrawnRun &b) { return a.at.x() < b.at.x(); });
    QStringList order;
    for (const DrawnRun &run : std::as_const(runs))
        order << run.text.trimmed();
    QVERIFY2((endAtTheRight ? order.last() : order.first()).endsWith(last), qPrintable(order.join(u'|')));
    QVERIFY(preview.grab().save(outPath(QStringLiteral("direction-window-%1.png").arg(name))));
    // The saved page: the paragraph a block of its own direction.
    QVERIFY2(preview.text().contains(QStringLiteral("<div dir='auto'>") + finding.toHtmlEscaped() + QStringLiteral("</div>")),
             qPrintable(preview.text()));

    // The print: the PDF's words on the last word's line, by their places.
    const QString pdf = outPath(QStringLiteral("direction-%1.pdf").arg(name));
    QVERIFY(printToPdf(&preview, pdf));
    const QString html = outPath(QStringLiteral("direction-%1.html").arg(name));
    QUILLARY_REQUIRE_TOOL(runTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, html}));
    const QString boxes = QString::fromUtf8(readAll(html));
    struct Word {
        QString text;
        qreal left;
        qreal top;
    };
    QList<Word> words;
    static const QRegularExpression wordBox(
        QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="[\d.]+">([^<]*)</word>)re"));
    for (const QRegularExpressionMatch &match : wordBox.globalMatch(boxes))
        words << Word{match.captured(3), match.captured(1).toDouble(), match.captured(2).toDouble()};
    // The cell's last line is the last but the page's number. Hebrew reads
    // back a letter a word: the last word's script against the other's.
    QList<qreal> tops;
    for (const Word &word : std::as_const(words))
        tops << word.top;
    std::sort(tops.begin(), tops.end());
    tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
    QVERIFY2(tops.size() >= 3, qPrintable(boxes));
    QList<qreal> ending;
    QList<qreal> before;
    for (const Word &word : std::as_const(words)) {
        if (word.top == tops.at(tops.size() - 2))
            (isHebrew(word.text) == isHebrew(last) ? ending : before) << word.left;
    }
    QVERIFY2(!ending.isEmpty() && !before.isEmpty(), qPrintable(boxes));
    if (endAtTheRight)
        QVERIFY2(*std::min_element(ending.begin(), ending.end()) > *std::max_element(before.begin(), before.end()),
                 qPrintable(boxes));
    else
        QVERIFY2(*std::max_element(ending.begin(), ending.end()) < *std::min_element(before.begin(), before.end()),
                 qPrintable(boxes));
}

// Cells that are no rectangle keep their columns, an empty field between
// them for a cell not chosen (every cell went into the first column); a
// copy makes a formula inert as the CSV does (it was copied raw); Ctrl+A
// copies every row.
void TestPrinter::copyKeepsColumnsAndIsInert()
{
    const AnnotationTable table{{QStringLiteral("Image"), QStringLiteral("Operator"), QStringLiteral("Count")},
                                {{QStringLiteral("a.tif"), QStringLiteral("=cmd|' /C calc'!A0"), QStringLiteral("-3")},
                                 {QStringLiteral("b.tif"), QStringLiteral("ann"), QStringLiteral("+5 cells")},
                                 {QStringLiteral("c.tif"), QStringLiteral("bo"), QStringLiteral("7")}}};
    QKelPrinterPreviewWidget preview;
    QVERIFY(showWindow(preview, table, 700, 300));
    AnnotationTableView *view = preview.view();
    const auto cell = [view](int row, int column) { return view->model()->index(row, column); };
    QClipboard *clipboard = QGuiApplication::clipboard();

    view->setCurrentIndex(cell(0, 1));
    QTest::keySequence(view, QKeySequence::Copy);
    QCOMPARE(clipboard->text(), QStringLiteral("'=cmd|' /C calc'!A0"));
    QCOMPARE(clipboard->text(), table.csv().split(u'\n').at(1).section(u',', 1, 1));

    // A diagonal: a.tif's name, b.tif's operator, c.tif's count.
    QItemSelection diagonal;
    for (int i = 0; i < 3; ++i)
        diagonal.select(cell(i, i), cell(i, i));
    view->selectionModel()->select(diagonal, QItemSelectionModel::ClearAndSelect);
    QTest::keySequence(view, QKeySequence::Copy);
    QCOMPARE(clipboard->text(), QStringLiteral("a.tif\t\t\n\tann\t\n\t\t7\n"));

    // Two cells of one column in rows apart: the rows between are left out.
    QItemSelection apart;
    apart.select(cell(0, 2), cell(0, 2));
    apart.select(cell(2, 2), cell(2, 2));
    view->selectionModel()->select(apart, QItemSelectionModel::ClearAndSelect);
    QTest::keySequence(view, QKeySequence::Copy);
    QCOMPARE(clipboard->text(), QStringLiteral("-3\n7\n"));

    QTest::keySequence(view, QKeySequence::SelectAll);
    QTest::keySequence(view, QKeySequence::Copy);
    QCOMPARE(clipboard->text(), QStringLiteral("a.tif\t'=cmd|' /C calc'!A0\t-3\n"
                                                     "b.tif\tann\t'+5 cells\n"
                                                     "c.tif\tbo\t7\n"));
}

// A label of 480 characters took half of the window: the header row takes
// a quarter of it at most, the label cut with "…" and whole in its tooltip,
// also after the window is made taller or shorter.
void TestPrinter::windowHeaderBoundedToAQuarter()
{
    QString label;
    for (int i = 1; label.size() < 480; ++i)
        label += QStringLiteral("Mitotic figures counted in field %1, ").arg(i);
    label.truncate(480);
    const AnnotationTable table{{QStringLiteral("Image"), label}, {{QStringLiteral("cell1.tif"), QStringLiteral("3")}}};
    QKelPrinterPreviewWidget preview;
    preview.setTable(table);
    preview.show();
    AnnotationTableView *view = preview.view();
    for (const int height : {600, 300, 900}) {
        preview.resize(700, height);
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        QCoreApplication::processEvents();
        const QStringList lines = view->headerLines(1);
        QVERIFY2(lines.last().endsWith(u'…'), qPrintable(lines.join(u'|')));
        QVERIFY2(view->horizontalHeader()->height() <= view->height() / 4,
                 qPrintable(QStringLiteral("%1 of %2").arg(view->horizontalHeader()->height()).arg(view->height())));
        QVERIFY(view->rowViewportPosition(0) >= 0 && view->rowViewportPosition(0) < view->viewport()->height());
    }
    QVERIFY(view->model()->headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString().contains(label));
    QVERIFY(preview.grab().save(outPath(QStringLiteral("window-long-label.png"))));
}

void TestPrinter::emptyColumnsMakeNoPage_data()
{
    QTest::addColumn<QString>("annotations");
    QTest::addColumn<bool>("printed");
    QTest::newRow("no drawings") << "<qom environment=\"general\"/>" << false;
    QTest::newRow("a drawing") << "<qom><gobject type=\"point\"/></qom>" << true;
}

// The bundled template's ten columns on portrait A4: the names and numbers
// take two bands. The second held the image's name and the annotations,
// empty in every row: a page with nothing to read, left out as a
// spreadsheet leaves out an empty page; with a drawing it is printed.
void TestPrinter::emptyColumnsMakeNoPage()
{
    QFETCH(QString, annotations);
    QFETCH(bool, printed);
    const AnnotationTable table{{"File name", "Acquired", "Microscope", "Objective", "Pixel size", "Channels",
                                 "Sample", "Prepared", "Attachments", "Annotations"},
                                {{labImageName(1), "2026-12-17T14:03:05", "Widefield fluorescence", "40", "0.1625",
                                  "3", reportFindings(1, 3000, 0), "2026-12-16", "", annotations}},
                                {false, false, false, false, false, false, false, false, false, true}};
    QKelPrinterPreviewWidget preview;
    preview.setTable(table);
    QPrinter printer(QPrinter::HighResolution);
    pdfPrinter(printer);
    const QString pdf = outPath(QStringLiteral("empty-columns-%1.pdf").arg(printed));
    printer.setOutputFileName(pdf);
    QVERIFY(preview.printTo(&printer));
    TableReport *report = preview.report();
    QList<int> shown;
    for (const QList<int> &band : report->bands()) {
        QVERIFY2(std::any_of(band.begin(), band.end(), [&](int c) { return c != 0 && !table.shownRows().at(0).at(c).isEmpty(); }),
                 qPrintable(QStringLiteral("a band of nothing but %1").arg(table.headers.at(band.last()))));
        shown << band;
    }
    QCOMPARE(shown.contains(9), printed);
    QVERIFY(shown.contains(6));
    const ToolResult info = runTool(QStringLiteral("pdfinfo"), {pdf});
    QUILLARY_REQUIRE_TOOL(info);
    const QRegularExpressionMatch pages =
        QRegularExpression(QStringLiteral("\nPages:\\s+(\\d+)\n")).match(QString::fromUtf8(info.out));
    QVERIFY2(pages.hasMatch(), info.out.constData());
    QCOMPARE(pages.captured(1).toInt(), report->pageCount());
    QCOMPARE(report->pageCount(), printed ? 3 : 2);
}

// The graphics field's placeholder, a gobject document without gobjects,
// is no annotation: printed, saved as HTML and shown as nothing, it takes
// no band or width of its own; the CSV keeps the field's value. A document
// with a gobject is shown.
void TestPrinter::emptyGobjectDocumentShowsNothing()
{
    const QString drawn = QStringLiteral("<qom><gobject type=\"point\"/></qom>");
    AnnotationTable table = plateTable(3, 0);
    table.rows[1][6] = QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE qom>\n<qom environment=\"general\">\n</qom>\n");
    table.rows[2][6] = drawn;
    QCOMPARE(table.shownRows().at(0).at(6), QString());
    QCOMPARE(table.shownRows().at(1).at(6), QString());
    QCOMPARE(table.shownRows().at(2).at(6), drawn);
    QVERIFY(!table.html().contains(QStringLiteral("general")));
    QVERIFY(table.csv().contains(QStringLiteral("\"<qom environment=\"\"general\"\"/>\"")));
    QKelPrinterPreviewWidget preview;
    preview.setTable(table);
    QCOMPARE(shownCell(preview, 0, 6), QString());
    QCOMPARE(shownCell(preview, 2, 6), drawn);
    QCOMPARE(AnnotationTable::isEmptyDocument(QStringLiteral("not xml")), false);
    QCOMPARE(AnnotationTable::isEmptyDocument(QStringLiteral("<qom>text</qom>")), false);
}

// Thirteen columns of names and numbers beside findings: in the band of
// names, every name wraps to as few lines as the band allows all of them,
// where the file name wrapped to five lines after its separators while
// shorter names kept one; the placeholder of the graphics field takes no
// band of its own.
void TestPrinter::namesShareTheirBand()
{
    const int images = 20;
    const AnnotationTable table = thirteenColumnTable(images, 1000);
    QPrinter printer(QPrinter::HighResolution);
    TableReport report(table.headers, table.shownRows());
    report.fitOrientation(pdfPrinter(printer));
    report.layOut(&printer);
    const int regions = 12;
    const int findings = 10;
    // The file name at three lines, a line more than the names beside it
    // at most, in a band of every name and number.
    int othersLines = 0;
    int fileNameLines = 0;
    for (const QList<int> &band : report.bands()) {
        QVERIFY2(band != QList<int>({regions}) && band != QList<int>({0, regions}),
                 qPrintable(QStringLiteral("a band of the placeholder alone")));
        if (band.contains(findings))
            continue;
        QCOMPARE(band.size(), table.headers.size() - 1);
        for (const int column : band) {
            const int lines = int(report.cellLines(0, column).size());
            if (column == 0)
                fileNameLines = lines;
            else
                othersLines = std::max(othersLines, lines);
        }
    }
    QCOMPARE(report.cellLines(0, regions), QStringList{QString()});
    QVERIFY2(fileNameLines <= 3 && fileNameLines <= othersLines + 1,
             qPrintable(QStringLiteral("%1 beside %2 lines").arg(report.cellLines(0, 0).join(u'|')).arg(othersLines)));
}

// One measurement of the table's text serves a command's every layout: the
// first Print turns the page by laying it out both ways and prints the
// layout it chose; Print again, Save as HTML and Copy as HTML measure and
// lay out nothing more (the saved page's A4 is the PDF printer's).
void TestPrinter::printAndPageShareOneMeasurement()
{
    const AnnotationTable table = plateTable(200, 0);
    QKelPrinterPreviewWidget preview;
    preview.setTable(table);
    QVERIFY(!preview.report() || preview.report()->measurements() == 0);
    const QString pdf = outPath(QStringLiteral("plate-first-print.pdf"));
    QVERIFY(printToPdf(&preview, pdf));
    TableReport *report = preview.report();
    QVERIFY(report);
    QCOMPARE(report->measurements(), 1);
    QCOMPARE(report->layoutsMade(), 2);
    QVERIFY(printToPdf(&preview, pdf));
    const QString html = preview.text();
    preview.copyHtml();
    QCOMPARE(report->measurements(), 1);
    QCOMPARE(report->layoutsMade(), 2);
    QCOMPARE(html, table.html());
    const ToolResult info = runTool(QStringLiteral("pdfinfo"), {pdf});
    QUILLARY_REQUIRE_TOOL(info);
    QVERIFY2(QRegularExpression(QStringLiteral("\nPages:\\s+%1\n").arg(report->pageCount())).match(QString::fromUtf8(info.out)).hasMatch(),
             info.out.constData());
}

QUILLARY_APP_TEST_MAIN(TestPrinter)
#include "tst_printer.moc"
