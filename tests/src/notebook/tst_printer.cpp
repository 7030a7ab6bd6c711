// The annotation table: its HTML and CSV texts from a folder of sidecars of
// both dialects, the CSV as a spreadsheet reader sees it, the preview window
// (print to PDF, print preview, save, copy) and the main window's command.
#include "mainwindow.h"
#include "qtorprinter.h"
#include "tablereport.h"

#include "notebooktestsupport.h"

#include <QClipboard>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextBrowser>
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

// The tag dialect, without Notes and Slide: those must not come from the
// file read before.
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
    TableReport(preview->table().headers, preview->table().shownRows()).fitOrientation(&printer);
    return QMetaObject::invokeMethod(preview, "onPaintRequested", Q_ARG(QPrinter *, &printer));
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

} // namespace

class TestPrinter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void tableOfEveryFieldWhenNoneIsTicked();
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
                                           "'+5 µm,,1,'@ann\n"));
    // Names and numbers only: each column its share by its widest line.
    QCOMPARE(printer.html(), QString::fromUtf8(kHead) +
                                 QStringLiteral(">\n<tr><th width='44%'>Sample</th><th width='15%'>Notes</th>"
                                                "<th width='9%'>Slide</th><th width='33%'>Operator</th></tr>\n"
                                                "<tr><td>Liver, &lt;b&gt;left&lt;/b&gt; &amp; &quot;A&quot;</td>"
                                                "<td>line one<br/>line two</td><td>3</td>"
                                                "<td>=cmd|' /C calc'!A0</td></tr>\n"
                                                "<tr><td>+5 µm</td><td></td><td>1</td><td>@ann</td></tr>\n"
                                                "\n</table></body></html>"));
}

void TestPrinter::tickedAndMandatoryFieldsAreTheColumns()
{
    AssayForm assay;
    QVERIFY(assay.built);
    assay.box("Slide")->setChecked(true);
    QTorPrinter printer(nullptr, &assay.form);
    printer.buildTables(images());
    QVERIFY(!assay.box("Sample")->isChecked());
    QCOMPARE(printer.csv(), QStringLiteral("Slide,Operator\n3,'=cmd|' /C calc'!A0\n1,'@ann\n"));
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
    // The page breaks the findings' lines where they break.
    const QString shown = preview->view()->toPlainText().replace(QChar::LineSeparator, u'\n');
    QVERIFY2(shown.contains(findings), qPrintable(shown));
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
    QTest::newRow("100 images of 400 characters") << 100 << 400 << 0;
    QTest::newRow("14 images of 5,000 characters") << 14 << 5000 << 0;
    QTest::newRow("100 images of 1,000 characters, lines of 3 sentences") << 100 << 1000 << 3;
    QTest::newRow("40 images of 3,000 characters, lines of 4 sentences") << 40 << 3000 << 4;
    QTest::newRow("one image of 1,000,000 characters in one line") << 1 << 1000000 << 0;
}

// A day's findings printed to PDF from the preview: it finishes, the pages
// grow with the text, every page has the header row and its number, a row
// taller than a page goes on over the next ones, and every finding is in
// the PDF whole, character for character.
void TestPrinter::reportPrintsEveryFindingWhole()
{
    QFETCH(int, images);
    QFETCH(int, length);
    QFETCH(int, lineEvery);
    AnnotationTable table{{"Image", "Findings"}, {}};
    qsizetype characters = 0;
    for (int i = 1; i <= images; ++i) {
        table.rows << QStringList{QStringLiteral("cell%1.tif").arg(i, 3, 10, QLatin1Char('0')),
                                  reportFindings(i, length, lineEvery)};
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
    for (int page = 0; page < report.pageCount(); ++page) {
        for (const TableReport::Slice &slice : report.pageSlices(page)) {
            QCOMPARE(slice.firstLine, linesShown.at(slice.row));
            linesShown[slice.row] += slice.lines;
        }
    }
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
        body += shown.mid(header.size(), shown.size() - header.size() - footer.size());
    }
    for (const QStringList &row : table.rows)
        QVERIFY2(body.contains(withoutBlanks(row.at(0) + row.at(1))), qPrintable(row.at(0)));
}

void TestPrinter::columnWidths_data()
{
    QTest::addColumn<QList<qreal>>("natural");
    QTest::addColumn<QList<bool>>("longText");
    QTest::addColumn<QList<qreal>>("expected");
    // 100 to share, 30 the least for long text.
    QTest::newRow("names and numbers at their width") << QList<qreal>{10, 5} << QList<bool>{false, false}
                                                      << QList<qreal>{10, 5};
    QTest::newRow("names too wide for the page shrink alike")
        << QList<qreal>{60, 90} << QList<bool>{false, false} << QList<qreal>{40, 60};
    QTest::newRow("one long column takes the rest") << QList<qreal>{10, 500} << QList<bool>{false, true}
                                                    << QList<qreal>{10, 90};
    QTest::newRow("long columns share the rest") << QList<qreal>{10, 500, 800} << QList<bool>{false, true, true}
                                                 << QList<qreal>{10, 45, 45};
    QTest::newRow("a long column needing less leaves the rest")
        << QList<qreal>{10, 35, 800} << QList<bool>{false, true, true} << QList<qreal>{10, 35, 55};
    QTest::newRow("a long column gets its least") << QList<qreal>{10, 26, 800} << QList<bool>{false, true, true}
                                                  << QList<qreal>{10, 30, 60};
    QTest::newRow("no room for the least: all shrink alike")
        << QList<qreal>{20, 500, 500, 500} << QList<bool>{false, true, true, true}
        << QList<qreal>{200.0 / 11, 300.0 / 11, 300.0 / 11, 300.0 / 11};
    QTest::newRow("no columns") << QList<qreal>{} << QList<bool>{} << QList<qreal>{};
}

void TestPrinter::columnWidths()
{
    QFETCH(QList<qreal>, natural);
    QFETCH(QList<bool>, longText);
    QFETCH(QList<qreal>, expected);
    const QList<qreal> widths = TableReport::columnWidths(natural, longText, 100, 30);
    QCOMPARE(widths.size(), expected.size());
    for (int c = 0; c < widths.size(); ++c)
        QVERIFY2(qAbs(widths.at(c) - expected.at(c)) < 1e-9, qPrintable(QStringLiteral("column %1: %2").arg(c).arg(widths.at(c))));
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
    QVERIFY(widths.at(0) <= (TableReport::kNarrowChars + 3) * character);
    QVERIFY(widths.at(1) < widths.at(0));
    // The remarks need less than their share and leave the rest of the
    // page to the findings.
    QVERIFY(widths.at(3) >= TableReport::kLongMinChars * character);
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
    QTest::addColumn<QPageLayout::Orientation>("expected");
    QTest::newRow("a name and a finding") << 1 << 1 << QPageLayout::Portrait;
    QTest::newRow("a name and two findings") << 1 << 2 << QPageLayout::Portrait;
    QTest::newRow("a name and four findings") << 1 << 4 << QPageLayout::Landscape;
    QTest::newRow("twelve names") << 12 << 0 << QPageLayout::Landscape;
}

// Portrait while it gives every long column its least width; else
// landscape, where it does.
void TestPrinter::orientationFitsTheColumns()
{
    QFETCH(int, narrow);
    QFETCH(int, longColumns);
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
    table.rows = {row, row};
    QPrinter printer(QPrinter::HighResolution);
    TableReport report(table.headers, table.shownRows());
    report.fitOrientation(pdfPrinter(printer));
    QCOMPARE(printer.pageLayout().orientation(), expected);
    report.layOut(&printer);
    for (int c = narrow; c < narrow + longColumns; ++c)
        QVERIFY(report.widths().at(c) >= TableReport::kLongMinChars * report.averageCharWidth());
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
    QVERIFY2(html.contains(QStringLiteral("<th width='9%'>Image</th><th width='5%'>Slide</th>"
                                          "<th width='86%'>Findings</th>")),
             qPrintable(html.left(400)));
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
    QVERIFY(preview->view()->toPlainText().contains(QStringLiteral("Liver, <b>left</b> & \"A\"")));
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

    // Opening b.tif may have said something of its sidecar; printing adds nothing.
    const QStringList popupsBefore = popupTexts(&window);
    buttonWithText(&window, QStringLiteral("&Printable Annotations"))->click();
    QKelPrinterPreviewWidget *preview = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        preview = preview ? preview : qobject_cast<QKelPrinterPreviewWidget *>(top);
    QVERIFY(preview);
    QCOMPARE(preview->csv(), QStringLiteral("Sample,Notes,Slide,Operator\n"
                                            "\"Liver, <b>left</b> & \"\"A\"\"\",\"line one\nline two\",3,"
                                            "'=cmd|' /C calc'!A0\n"
                                            "'+5 µm,,1,'@ann\n"));
    QCOMPARE(popupTexts(&window), popupsBefore);
    // The form is the shown image's again, unchanged.
    QCOMPARE(qobject_cast<QLineEdit *>(fieldWidget(window, "Sample"))->text(), QStringLiteral("+5 µm"));
    QVERIFY(!window.isFormChanged());
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    QVERIFY(preview->grab().save(outPath(QStringLiteral("preview_window.png"))));
}

QUILLARY_APP_TEST_MAIN(TestPrinter)
#include "tst_printer.moc"
