// The annotation table: its HTML and CSV texts from a folder of sidecars of
// both dialects, the CSV as a spreadsheet reader sees it, the preview window
// (print to PDF, print preview, save, copy) and the main window's command.
#include "mainwindow.h"
#include "qtorprinter.h"

#include "notebooktestsupport.h"

#include <QClipboard>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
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

// Prints the preview's page as its Print button does, to a PDF file.
bool printToPdf(QKelPrinterPreviewWidget *preview, const QString &pdf)
{
    QFile::remove(pdf);
    QPrinter pdfPrinter(QPrinter::HighResolution);
    pdfPrinter.setOutputFormat(QPrinter::PdfFormat);
    pdfPrinter.setOutputFileName(pdf);
    return QMetaObject::invokeMethod(preview, "onPaintRequested", Q_ARG(QPrinter *, &pdfPrinter));
}

const char *const kHead = "<html><head><style type='text/css'>th { text-align: center; padding: 0.2em; } "
                          "td { text-align: center; padding: 0.2em; }</style></head><body>"
                          "<table border='1' cellspacing='0'>\n<tr>";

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
    void savesAndReportsFailure();
    void fullDiskSaysWhyAndKeepsTheOld();
    void specialFilesAreNotReplaced_data();
    void specialFilesAreNotReplaced();
    void previewCopiesAndPrintsToPdf();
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
    QCOMPARE(printer.html(), QString::fromUtf8(kHead) +
                                 QStringLiteral("<th>Sample</th><th>Notes</th><th>Slide</th><th>Operator</th></tr>\n"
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
    QCOMPARE(table.html(), QString::fromUtf8(kHead) + QStringLiteral("</tr>\n<tr></tr>\n<tr></tr>\n\n</table></body></html>"));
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
    QVERIFY(table.html().contains(QStringLiteral("<td>") + annotation.left(100).toHtmlEscaped() +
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

    const QString cell = QStringLiteral("<td>") + findings.toHtmlEscaped().replace(u'\n', QStringLiteral("<br/>")) +
                         QStringLiteral("</td>");
    QVERIFY2(printer.html().contains(cell), qPrintable(printer.html()));
    QVERIFY(printer.html().contains(QStringLiteral("<td>&lt;!DOCTYPE qom&gt;… (%L1 characters: Save as CSV writes them all)</td>")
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

void TestPrinter::printPreviewDialog()
{
    QKelPrinterPreviewWidget preview;
    preview.setText(AnnotationTable{{"A"}, {{"one"}}}.html());
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    bool shown = false;
    QTimer::singleShot(0, [&] {
        QTRY_VERIFY(QApplication::activeModalWidget());
        auto *dialog = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QTest::qWait(100);
        shown = dialog->grab().save(outPath(QStringLiteral("printpreview.png")));
        dialog->reject();
    });
    preview.findChild<QToolButton *>(QStringLiteral("printPreviewButton"))->click();
    QVERIFY(shown);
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
