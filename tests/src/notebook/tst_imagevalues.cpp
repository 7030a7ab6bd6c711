// Each image's values stay its own, on the roads a user takes through the
// window: browsing from an image with a pixel size, a date in its name and
// drawings to one without a sidecar and saving there; the commands that read
// other images' sidecars (statistics, table, upload, batch save) and the form
// they leave behind; the batch save of several images' drawings.
#include "annotationstatistics.h"
#include "mainwindow.h"
#include "qgobjstatistics.h"
#include "qtorprinter.h"
#include "qvxgrphannotation.h"
#include "qvxuploadbox.h"
#include "quserdialog.h"

#include "memorycredentialstore.h"
#include "sidecarfixtures.h"

#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QStatusBar>

using namespace testsupport;

namespace {

// The pixel size and the date are filled from each image; the stain is
// typed; the drawings belong to their image, though the template does not
// mark them auto-clear.
QByteArray seriesTemplate()
{
    return R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="series" version="1.0" description="A series of images"/>
  <widget><label>Name</label><tag_name>FileName</tag_name><value autofill="file_name"/><type formelement="lineedit"/></widget>
  <widget><label>Pixel size</label><tag_name>pixel_resolution_x_y</tag_name><value autofill="pixel_resolution_x">0</value>
    <type formelement="doublespinbox"/></widget>
  <widget><label>Date</label><tag_name>date</tag_name><value autofill="date_time"/><type formelement="dateedit"/></widget>
  <widget><label>Stain</label><tag_name>stain</tag_name><value/><type formelement="lineedit"/></widget>
  <widget><label>Regions</label><tag_name>regions</tag_name>
    <value><![CDATA[<qom environment="general"/>]]></value><type formelement="graphics"/></widget>
</xdma>
)";
}

// A user's template that marks nothing auto-clear: the sample comes from the
// file name, the date from the name or the image, and the attachments and
// drawings have empty defaults.
QByteArray sessionTemplate()
{
    return R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="session" version="1.0" description="A session's slides"/>
  <widget><label>Name</label><tag_name>FileName</tag_name><value autofill="file_name"/><type formelement="lineedit"/></widget>
  <widget><label>Sample ID</label><tag_name>sample_id</tag_name><value autofill="sample"/><type formelement="lineedit"/></widget>
  <widget><label>Taken</label><tag_name>taken</tag_name><value autofill="date_time"/><type formelement="dateedit"/></widget>
  <widget><label>Files</label><tag_name>files</tag_name><value/><type formelement="files"/></widget>
  <widget><label>Drawings</label><tag_name>drawings</tag_name><value/><type formelement="graphics"/></widget>
</xdma>
)";
}

const QString kRegions = QStringLiteral("<qom environment=\"general\"><gobject type=\"point\" name=\"A's cell\">"
                                        "<vertex x=\"3\" y=\"4\"/></gobject></qom>");

// What a sidecar holds for a field (item dialect); a date as ISO text.
QString stored(const QString &image, const char *tag)
{
    QFile file(image + QStringLiteral(".qix"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<no sidecar>");
    const QDomElement value =
        storedField(file.readAll(), QString::fromLatin1(tag)).firstChildElement(QStringLiteral("value"));
    const QDomElement date = value.firstChildElement(QStringLiteral("date"));
    if (date.isNull())
        return value.text();
    auto number = [&date](const char *name) { return date.attribute(QString::fromLatin1(name)).toInt(); };
    return QDate(number("year"), number("month"), number("day")).toString(Qt::ISODate);
}

// Everything the form shows, one text per field, as its inputs show it.
QStringList shownTexts(MainWindow &window)
{
    QStringList texts;
    for (const FormField &field : std::as_const(*window.form()->fields()))
        texts << field.valueText();
    return texts;
}

// Which selection boxes are ticked, one per field.
QList<bool> ticks(MainWindow &window)
{
    QList<bool> ticked;
    for (const FormField &field : std::as_const(*window.form()->fields()))
        ticked << field.checkBox->isChecked();
    return ticked;
}

QLineEdit *stainEdit(MainWindow &window)
{
    return qobject_cast<QLineEdit *>(fieldWidget(window, "stain"));
}

QVXGrphAnnotation *regionsField(MainWindow &window)
{
    return qobject_cast<QVXGrphAnnotation *>(fieldWidget(window, "regions"));
}

} // namespace

class TestImageValues : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void browsingToAnImageWithoutSidecar();
    void commandsLeaveTheFormAsItWas_data();
    void commandsLeaveTheFormAsItWas();
    void batchSaveKeepsEachImagesDrawings();
    void nothingOfOneImageInTheNext_data();
    void nothingOfOneImageInTheNext();
    void pixelSizeKeepsItsDigits_data();
    void pixelSizeKeepsItsDigits();

private:
    void openWindow(MainWindow &window);
    void select(MainWindow &window, const QStringList &names, const QString &current);
    QString image(const QString &name) const { return m_folder + QLatin1Char('/') + name; }

    QString m_folder;
    // An OME-TIFF of 0.1625 µm pixels, dated by its name; two images
    // without either.
    const QString m_ome = QStringLiteral("cells_2019-05-07.ome.tif");
    const QString m_plain = QStringLiteral("plain.png");
    const QString m_other = QStringLiteral("other.png");
    // A name the pattern of a dated, numbered slide matches.
    const QString m_slide = QStringLiteral("slide_2024-03-12_S01.png");
};

void TestImageValues::initTestCase()
{
    installMemoryStore();
    QVERIFY(writeFile(templatesFolder() + QStringLiteral("/series.cix"), seriesTemplate()));
    m_folder = outPath(QStringLiteral("series"));
    QDir(m_folder).removeRecursively();
    QVERIFY(QDir().mkpath(m_folder));
    QUILLARY_REQUIRE_TOOL(runPython(QStringLiteral(R"(
import sys, numpy as np, tifffile
data = (np.arange(48 * 64, dtype=np.uint16).reshape(48, 64) * 7)
tifffile.imwrite(sys.argv[1], data, ome=True, photometric='minisblack',
                 metadata={'axes': 'YX', 'PhysicalSizeX': 0.1625, 'PhysicalSizeY': 0.1625})
)"),
                                    {image(m_ome)}));
    for (const QString &name : {m_plain, m_other, m_slide})
        QUILLARY_REQUIRE_TOOL(runTool(QStringLiteral("convert"),
                                      {QStringLiteral("-size"), QStringLiteral("32x24"), QStringLiteral("xc:gray"),
                                       image(name)}));
}

void TestImageValues::init()
{
    clearUserSettings();
    setUserValue(QStringLiteral("FileNameParsing"), true);
    setUserValue(QStringLiteral("FileNameParsingPattern"),
                 QStringLiteral(R"(_(?P<year>\d{4})-(?P<month>\d\d)-(?P<day>\d\d))"));
    setUserValue(QStringLiteral("Configs/Last Current Working Directory"), m_folder);
    for (const QString &name : QDir(m_folder).entryList({QStringLiteral("*.qix")}, QDir::Files))
        QFile::remove(image(name));
}

void TestImageValues::cleanup()
{
    closePopups();
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (qobject_cast<QKelPrinterPreviewWidget *>(window) || qobject_cast<QGobjStatistics *>(window))
            delete window;
    }
}

void TestImageValues::openWindow(MainWindow &window)
{
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/series.cix"), true));
    QVERIFY(waitForListing(fileTree(window), {m_ome, m_other, m_plain, m_slide}));
}

// Makes `current` the tree's current entry (opening it), then selects names.
void TestImageValues::select(MainWindow &window, const QStringList &names, const QString &current)
{
    QStringList paths;
    for (const QString &name : names)
        paths << image(name);
    selectFiles(fileTree(window), paths, image(current));
}

void TestImageValues::browsingToAnImageWithoutSidecar()
{
    MainWindow window;
    openWindow(window);
    select(window, {m_ome}, m_ome);
    QCOMPARE(window.shownFile(), image(m_ome));
    auto *pixel = qobject_cast<QDoubleSpinBox *>(fieldWidget(window, "pixel_resolution_x_y"));
    auto *date = qobject_cast<QDateEdit *>(fieldWidget(window, "date"));
    QCOMPARE(pixel->value(), 0.1625);
    QCOMPARE(date->date(), QDate(2019, 5, 7));
    // The user types a stain and draws on the image (the viewer hands the
    // drawings to the field), then saves.
    stainEdit(window)->setText(QStringLiteral("DAPI"));
    regionsField(window)->onDataUpdated(kRegions);
    buttonWithText(&window, QStringLiteral("&Save"))->click();
    QCOMPARE(stored(image(m_ome), "regions"), kRegions);
    QCOMPARE(stored(image(m_ome), "pixel_resolution_x_y"), QStringLiteral("0.1625"));

    // On to an image without a sidecar: what came from the first image's
    // tags, name and drawings is not this one's; what was typed stays.
    window.next();
    QCOMPARE(window.shownFile(), image(m_other));
    QCOMPARE(pixel->value(), 0.0);
    QVERIFY(date->date() != QDate(2019, 5, 7));
    QCOMPARE(regionsField(window)->annotation(), QStringLiteral("<qom environment=\"general\"/>"));
    QCOMPARE(stainEdit(window)->text(), QStringLiteral("DAPI"));
    QCOMPARE(window.form()->values().valueOfTag(QStringLiteral("pixel_resolution_x_y")), QStringLiteral("0"));
    QVERIFY(window.grab().save(outPath(QStringLiteral("imagevalues-second-image.png"))));
    buttonWithText(&window, QStringLiteral("&Save"))->click();
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("File saved"));
    const QString other = image(m_other);
    QCOMPARE(stored(other, "FileName"), m_other);
    QCOMPARE(stored(other, "pixel_resolution_x_y"), QStringLiteral("0"));
    QVERIFY(stored(other, "date") != QStringLiteral("2019-05-07"));
    QCOMPARE(stored(other, "regions"), QStringLiteral("<qom environment=\"general\"/>"));
    QCOMPARE(stored(other, "stain"), QStringLiteral("DAPI"));

    // Read back, saved again, and back to the first: each file still holds
    // its own.
    window.reopen();
    QCOMPARE(pixel->value(), 0.0);
    QCOMPARE(regionsField(window)->annotation(), QStringLiteral("<qom environment=\"general\"/>"));
    window.save();
    QCOMPARE(stored(other, "pixel_resolution_x_y"), QStringLiteral("0"));
    window.prev();
    QCOMPARE(window.shownFile(), image(m_ome));
    QCOMPARE(pixel->value(), 0.1625);
    QCOMPARE(regionsField(window)->annotation(), kRegions);
    QVERIFY(!window.isFormChanged());
    QCOMPARE(stored(other, "pixel_resolution_x_y"), QStringLiteral("0"));
    QCOMPARE(stored(image(m_ome), "regions"), kRegions);
}

void TestImageValues::commandsLeaveTheFormAsItWas_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("statistics") << "&Statistics";
    QTest::newRow("annotation table") << "&Printable Annotations";
    QTest::newRow("upload") << "&Upload";
    QTest::newRow("batch save of other images") << "Batch Save";
}

void TestImageValues::commandsLeaveTheFormAsItWas()
{
    QFETCH(QString, command);
    MainWindow window;
    openWindow(window);
    // The OME-TIFF has a sidecar; the plain image is shown, edited and not
    // saved, and it has none.
    select(window, {m_ome}, m_ome);
    stainEdit(window)->setText(QStringLiteral("Giemsa"));
    regionsField(window)->onDataUpdated(kRegions);
    QVERIFY(regionsField(window)->requestSave(FormSaving::Always).saved);
    QVERIFY(QFile::exists(image(m_ome) + QStringLiteral(".qix")));
    window.next();
    window.next();
    QCOMPARE(window.shownFile(), image(m_plain));
    stainEdit(window)->setText(QStringLiteral("typed here"));
    QVERIFY(window.isFormChanged());
    const QStringList before = shownTexts(window);
    // No box ticked: the command acts on every field without ticking one.
    const QList<bool> ticked = ticks(window);
    QVERIFY(!ticked.contains(true));

    const bool batch = command == QLatin1String("Batch Save");
    // The batch reads and writes the two other images only.
    select(window, batch ? QStringList{m_ome, m_other} : QStringList{m_ome, m_other, m_plain}, m_plain);
    QCOMPARE(window.shownFile(), image(m_plain));
    if (command == QLatin1String("&Upload"))
        onNextModal<QUserDialog>(
            [](QUserDialog *dialog) { buttonWithText(dialog, QStringLiteral("Cancel"))->click(); });
    answerNextMessageBox(batch ? QStringLiteral("Save") : QStringLiteral("Discard"));
    QPushButton *button = buttonWithText(&window, command);
    QVERIFY(button && button->isEnabled());
    button->click();

    // The batch leaves the form exactly as it was, changes and tick boxes
    // and all. A command that asked first was answered Discard, which drops
    // the change: the form shows what the image was opened with (the stain
    // kept from the image before), and nothing is written. Either way the
    // next save is this image's.
    QCOMPARE(ticks(window), ticked);
    QCOMPARE(window.shownFile(), image(m_plain));
    QVERIFY(!QFile::exists(image(m_plain) + QStringLiteral(".qix")));
    if (batch) {
        QCOMPARE(shownTexts(window), before);
        QVERIFY(window.isFormChanged());
    } else {
        QCOMPARE(stainEdit(window)->text(), QStringLiteral("Giemsa"));
        QVERIFY(!window.isFormChanged());
        stainEdit(window)->setText(QStringLiteral("typed here"));
    }
    QVERIFY(window.saveFile(window.shownFile()));
    QCOMPARE(stored(image(m_plain), "FileName"), m_plain);
    QCOMPARE(stored(image(m_plain), "stain"), QStringLiteral("typed here"));
    QCOMPARE(stored(image(m_plain), "pixel_resolution_x_y"), QStringLiteral("0"));
    QCOMPARE(stored(image(m_plain), "regions"), QStringLiteral("<qom environment=\"general\"/>"));
    // The image read by the command keeps its own.
    QCOMPARE(stored(image(m_ome), "regions"), kRegions);
    QCOMPARE(stored(image(m_ome), "stain"), batch ? QStringLiteral("typed here") : QStringLiteral("Giemsa"));
}

void TestImageValues::batchSaveKeepsEachImagesDrawings()
{
    MainWindow window;
    openWindow(window);
    select(window, {m_ome}, m_ome);
    regionsField(window)->onDataUpdated(kRegions);
    QVERIFY(regionsField(window)->requestSave(FormSaving::Always).saved);
    QCOMPARE(stored(image(m_ome), "regions"), kRegions);
    window.next();
    QCOMPARE(window.shownFile(), image(m_other));
    stainEdit(window)->setText(QStringLiteral("for all"));

    // Nothing ticked: every field of the form goes into every file, but what
    // is each image's own (its tags' values, its drawings) stays with it;
    // the shown image is saved as shown.
    select(window, {m_ome, m_other, m_plain}, m_other);
    answerNextMessageBox(QStringLiteral("Save"));
    buttonWithText(&window, QStringLiteral("Batch Save"))->click();
    QCOMPARE(stored(image(m_ome), "regions"), kRegions);
    QCOMPARE(stored(image(m_ome), "pixel_resolution_x_y"), QStringLiteral("0.1625"));
    QCOMPARE(stored(image(m_ome), "date"), QStringLiteral("2019-05-07"));
    for (const QString &name : {m_ome, m_other, m_plain}) {
        QCOMPARE(stored(image(name), "stain"), QStringLiteral("for all"));
        QCOMPARE(stored(image(name), "FileName"), name);
    }
    for (const QString &name : {m_other, m_plain}) {
        QCOMPARE(stored(image(name), "regions"), QStringLiteral("<qom environment=\"general\"/>"));
        QCOMPARE(stored(image(name), "pixel_resolution_x_y"), QStringLiteral("0"));
    }
    // The form shows what was saved for its image.
    QCOMPARE(window.shownFile(), image(m_other));
    QCOMPARE(stainEdit(window)->text(), QStringLiteral("for all"));
    QCOMPARE(regionsField(window)->annotation(), QStringLiteral("<qom environment=\"general\"/>"));
    QVERIFY(!window.isFormChanged());
}

void TestImageValues::nothingOfOneImageInTheNext_data()
{
    QTest::addColumn<QString>("templateFile");
    QTest::newRow("bundled template") << QStringLiteral("morvex.cix");
    QTest::newRow("user template without autoclear") << QStringLiteral("session.cix");
}

// Image A gets values from its name, an attached file and a drawing, and is
// saved; image B, whose name matches nothing and which has no sidecar, is
// shown next and saved: nothing of A's may land in B's sidecar.
void TestImageValues::nothingOfOneImageInTheNext()
{
    QFETCH(QString, templateFile);
    const FixedClock clock;
    QVERIFY(QFile::copy(QStringLiteral(QUILLARY_TEST_DATA "/../../cix/morvex.cix"),
                        templatesFolder() + QStringLiteral("/morvex.cix"))
            || QFile::exists(templatesFolder() + QStringLiteral("/morvex.cix")));
    QVERIFY(writeFile(templatesFolder() + QStringLiteral("/session.cix"), sessionTemplate()));
    setUserValue(QStringLiteral("FileNameParsingPattern"),
                 QStringLiteral(R"(_(?P<year>\d{4})-(?P<month>\d\d)-(?P<day>\d\d)_(?P<sample>S\d+))"));

    MainWindow window;
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadTemplateFile(templatesFolder() + QLatin1Char('/') + templateFile, true));
    QVERIFY(waitForListing(fileTree(window), {m_ome, m_other, m_plain, m_slide}));
    const QString attachment = QStringLiteral("A-notes.txt");
    QVERIFY(writeFile(image(attachment), "counted twice\n"));

    select(window, {m_slide}, m_slide);
    QCOMPARE(window.shownFile(), image(m_slide));
    const FormValues &values = window.form()->values();
    const bool bundled = templateFile == QLatin1String("morvex.cix");
    const QString dateTag = bundled ? QStringLiteral("acquisition_date") : QStringLiteral("taken");
    QVERIFY2(values.valueOfTag(dateTag).startsWith(QLatin1String("2024-03-12")), qPrintable(values.valueOfTag(dateTag)));
    if (!bundled)
        QCOMPARE(values.valueOfTag(QStringLiteral("sample_id")), QStringLiteral("S01"));
    auto *files = qobject_cast<QVXUploadBox *>(
        fieldWidget(window, bundled ? "attachments" : "files"));
    QVERIFY(files);
    files->takeChosenFiles({image(attachment)});
    auto *drawings = qobject_cast<QVXGrphAnnotation *>(fieldWidget(window, bundled ? "annotations" : "drawings"));
    QVERIFY(drawings);
    drawings->onDataUpdated(kRegions);
    buttonWithText(&window, QStringLiteral("&Save"))->click();
    const QByteArray savedA = fileBytes(image(m_slide) + QStringLiteral(".qix"));
    for (const QByteArray &own : {QByteArray("A-notes.txt"), QByteArray("A's cell"), QByteArray("2024")})
        QVERIFY2(savedA.contains(own), own.constData());

    select(window, {m_other}, m_other);
    QCOMPARE(window.shownFile(), image(m_other));
    QVERIFY(window.grab().save(outPath(QStringLiteral("imagevalues-next-image-%1.png").arg(templateFile))));
    buttonWithText(&window, QStringLiteral("&Save"))->click();
    const QByteArray savedB = fileBytes(image(m_other) + QStringLiteral(".qix"));
    QVERIFY(!savedB.isEmpty());
    for (const QByteArray &foreign :
         {QByteArray("S01"), QByteArray("A-notes.txt"), QByteArray("A's cell"), QByteArray("2024"),
          QByteArray("slide_")})
        QVERIFY2(!savedB.contains(foreign), qPrintable(QStringLiteral("%1 in\n%2").arg(
                                                QString::fromLatin1(foreign), QString::fromUtf8(savedB))));
    QCOMPARE(window.form()->values().attachedFiles(QString()), QStringList());
    QCOMPARE(files->text(), QString());
    QFile::remove(image(attachment));
}

void TestImageValues::pixelSizeKeepsItsDigits_data()
{
    QTest::addColumn<double>("micrometres");
    QTest::addColumn<QString>("width");
    QTest::newRow("3.4 Å") << 0.00034 << QStringLiteral("64 px = 0.0218 um");
    QTest::newRow("1.2 Å") << 0.00012 << QStringLiteral("64 px = 0.0077 um");
    QTest::newRow("0.4 Å") << 0.00004 << QStringLiteral("64 px = 0.0026 um");
}

// An electron micrograph's pixel size, finer than the bundled template's 4
// decimals of a micrometre: autofilled, shown and saved with its digits,
// and the statistics use it. The form saved 3e-04 for 3.4 Å (12 % low),
// 0.0001 for 1.2 Å and 0 below 0.5 Å.
void TestImageValues::pixelSizeKeepsItsDigits()
{
    QFETCH(double, micrometres);
    QFETCH(QString, width);
    const QString folder = freshFolder(QStringLiteral("em-%1").arg(QString::fromLatin1(QTest::currentDataTag()).left(3)));
    const QString name = QStringLiteral("lattice.ome.tif");
    const QString path = folder + QLatin1Char('/') + name;
    QUILLARY_REQUIRE_TOOL(runPython(QStringLiteral(R"(
import sys, numpy as np, tifffile
size = float(sys.argv[2])
data = (np.arange(48 * 64, dtype=np.uint16).reshape(48, 64) * 7)
tifffile.imwrite(sys.argv[1], data, ome=True, photometric='minisblack',
                 metadata={'axes': 'YX', 'PhysicalSizeX': size, 'PhysicalSizeY': size})
)"),
                                    {path, QString::number(micrometres, 'g', 17)}));
    QVERIFY(QFile::copy(QStringLiteral(QUILLARY_TEST_DATA "/../../cix/morvex.cix"),
                        templatesFolder() + QStringLiteral("/morvex.cix"))
            || QFile::exists(templatesFolder() + QStringLiteral("/morvex.cix")));
    setUserValue(QStringLiteral("Configs/Last Current Working Directory"), folder);

    MainWindow window;
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/morvex.cix"), true));
    QVERIFY(waitForListing(fileTree(window), {name}));
    selectFiles(fileTree(window), {path}, path);
    QCOMPARE(window.shownFile(), path);
    auto *pixel = qobject_cast<QDoubleSpinBox *>(fieldWidget(window, "pixel_resolution_x_y"));
    QVERIFY(pixel);
    QCOMPARE(pixel->value(), micrometres);
    QVERIFY2(pixel->text().contains(QString::number(micrometres, 'f', 5)), qPrintable(pixel->text()));
    QCOMPARE(window.form()->pixelSizes().value(0), micrometres);
    if (micrometres == 0.00034)
        QVERIFY(window.grab().save(outPath(QStringLiteral("imagevalues-electron-pixel.png"))));

    auto *drawings = qobject_cast<QVXGrphAnnotation *>(fieldWidget(window, "annotations"));
    QVERIFY(drawings);
    drawings->onDataUpdated(kRegions);
    buttonWithText(&window, QStringLiteral("&Save"))->click();
    const double saved = stored(path, "pixel_resolution_x_y").toDouble();
    QVERIFY2(std::abs(saved - micrometres) <= micrometres * 0.001, qPrintable(stored(path, "pixel_resolution_x_y")));

    QGobjStatistics statistics;
    addImagesToStatistics(*window.form(), {path}, statistics);
    const QString report = statistics.writeReport();
    QVERIFY2(report.contains(QStringLiteral("Image width : <b>  %1  </b>").arg(width)), qPrintable(report));
}

QUILLARY_APP_TEST_MAIN(TestImageValues)
#include "tst_imagevalues.moc"
