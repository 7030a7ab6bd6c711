// The statistics command's reading: a folder of real images whose sidecars
// hold every gobject kind, read through the form into the statistics.
#include "annotationstatistics.h"
#include "formfield.h"
#include "qgobjstatistics.h"
#include "formcontroller.h"

#include "lockholder.h"
#include "noticebar.h"
#include "notebooktestsupport.h"

#include <QApplication>
#include <QPointer>
#include <QTextBrowser>
#include <QTest>

using namespace testsupport;

namespace {

// The form every test here loads: a file name, the pixel size the statistics read from each
// sidecar, and a graphics field that holds the drawings. It is written as stats.cix in the
// templates folder, and the hand-written sidecar below names it by that file name.
QByteArray statisticsTemplate()
{
    return R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="stats" version="1.0" description="test"/>
  <widget><label>Name</label><tag_name>FileName</tag_name><value/><type formelement="lineedit"/></widget>
  <widget><label>Pixel size</label><tag_name>pixel_resolution_x_y</tag_name><value/><type formelement="lineedit"/></widget>
  <widget><label>Annotations</label><tag_name>annotations</tag_name><value/><type formelement="graphics"/></widget>
</xdma>
)";
}

// Builds one gobject element. In the multi-argument arg call, the name fills %1 and the type fills
// %2, so callers pass the type first. The vertices and tags are inserted as given, without
// escaping, so they must already be well-formed XML.
QString shape(const char *type, const char *name, const QString &vertices, const QString &tags = {})
{
    return QStringLiteral("<gobject name=\"%1\" type=\"%2\">%3%4</gobject>")
        .arg(QLatin1String(name), QLatin1String(type), vertices, tags);
}

// Numbers the vertices from 0 in list order. For example, {{3, 4}} gives one vertex with index 0,
// x 3 and y 4.
QString vertices(const QList<QPointF> &points)
{
    // Starts empty, so an empty list gives a shape with no vertex elements.
    QString text;
    for (int i = 0; i < points.size(); ++i)
        text += QStringLiteral("<vertex index=\"%1\" x=\"%2\" y=\"%3\"/>").arg(i).arg(points[i].x()).arg(points[i].y());
    return text;
}

// Escapes only the value, so the description "a <note>" is stored as "a &lt;note&gt;" and the
// sidecar stays well-formed; names are passed through as they are.
QString tag(const char *name, const char *value)
{
    return QStringLiteral("<tag name=\"%1\" value=\"%2\"/>").arg(QLatin1String(name), QString::fromLatin1(value).toHtmlEscaped());
}

// A right triangle with legs 4 and 3: area 6 px², and 4 + 5 = 9 px along its open path. With the
// pixel size 2 of the second sidecar, the area becomes 6 × 2 × 2 = 24 µm².
const QList<QPointF> kTriangle = {{0, 0}, {4, 0}, {0, 3}};

// The statistics window shown last; null when none is.
QGobjStatistics *shownStatistics()
{
    // Keeps the last visible statistics window met in the list of top-level widgets; hidden ones
    // are skipped.
    QGobjStatistics *shown = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *candidate = qobject_cast<QGobjStatistics *>(top); candidate && candidate->isVisible())
            shown = candidate;
    return shown;
}

} // namespace

// The tests share the image folder that initTestCase builds once, and later tests rely on it.
class TestAnnotationStatistics : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Resets the application state before any window or form is made.
        prepareAppTest();
        const QString folder = outPath(QStringLiteral("images"));
        m_folder = folder;
        // Removing the folder first means no sidecar from an earlier run lingers beside the
        // images.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // There are only three sizes for four images, so sizes.value falls back to 8x8 for
        // nosidecar.tif.
        const QStringList sizes = {QStringLiteral("40x30"), QStringLiteral("60x50"), QStringLiteral("20x10")};
        const QStringList images = {QStringLiteral("a.tif"), QStringLiteral("b.tif"), QStringLiteral("c.tif"),
                                    QStringLiteral("nosidecar.tif")};
        for (int i = 0; i < images.size(); ++i) {
            const ToolResult made = runTool(QStringLiteral("convert"),
                                            {QStringLiteral("-size"), sizes.value(i, QStringLiteral("8x8")),
                                             QStringLiteral("xc:gray"), folder + '/' + images[i]});
            // ImageMagick's convert must be on the path; otherwise its error text becomes the
            // failure message.
            QVERIFY2(made.ok, made.err.constData());
        }
        QVERIFY(writeFile(templatesFolder() + QStringLiteral("/stats.cix"), statisticsTemplate()));

        // The first image gets the four area kinds, a point and a label whose description needs
        // escaping.
        const QString first = shape("ellipse", "cell", vertices({{20, 15}, {30, 15}, {20, 20}})) +
                              shape("circle", "nucleus", vertices({{10, 10}, {20, 10}})) +
                              shape("rectangle", "field", vertices({{0, 0}, {4, 3}})) +
                              shape("square", "tile", vertices({{0, 0}, {2, 2}})) +
                              shape("point", "marker", vertices({{3, 4}})) +
                              shape("label", "note", vertices({{1, 1}}), tag("description", "a <note>"));
        // The second image gets a plain polygon and a freehand one, a plain polyline, a freehand
        // one and a simple line, so each variant can be checked against its base kind.
        const QString second = shape("polygon", "region", vertices(kTriangle)) +
                               shape("polygon", "drawn", vertices(kTriangle), tag("freehand", "true")) +
                               shape("polyline", "path", vertices(kTriangle)) +
                               shape("polyline", "trace", vertices(kTriangle), tag("freehand", "true")) +
                               shape("polyline", "distance", vertices({{0, 0}, {3, 4}}), tag("simpleline", "true")) +
                               shape("point", "marker", vertices({{5, 6}}));
        // The third image shares the circle and point kinds with the first, so the per-kind totals
        // sum over images.
        const QString third = shape("circle", "nucleus", vertices({{10, 5}, {12, 5}})) +
                              shape("point", "marker", vertices({{7, 8}}));

        QWidget formWidget;
        FormController form(&formWidget, false);
        QVERIFY(form.loadTemplate(templatesFolder() + QStringLiteral("/stats.cix")));
        // Pixel sizes per image: 0.5 for a.tif, 2 for b.tif and 0 for c.tif. The loop runs only
        // over these three, so nosidecar.tif is left with no sidecar.
        const QList<QPair<QString, QString>> sidecars = {
            {QStringLiteral("0.5"), first}, {QStringLiteral("2"), second}, {QStringLiteral("0"), third}};
        for (int i = 0; i < sidecars.size(); ++i) {
            const QString path = folder + '/' + images[i];
            // A blank value set per image keeps one image's pixel size and drawings from carrying
            // into the next.
            FormValues values = form.blankValues();
            values.setFileName(path);
            values.setValue(values.indexOfTag(QStringLiteral("pixel_resolution_x_y")), sidecars[i].first);
            // The drawings are wrapped in a qom root as the graphics field stores them.
            values.setValue(values.indexOfTag(QStringLiteral("annotations")),
                            QStringLiteral("<qom>") + sidecars[i].second + QStringLiteral("</qom>"));
            // The sidecar lands beside the image as image name plus ".qix", where the later tests
            // look for it.
            QVERIFY2(form.saveSidecar(path, values), qPrintable(path));
        }
    }

    void folderOfImages()
    {
        const QString folder = m_folder;
        QWidget formWidget;
        FormController form(&formWidget, false);
        QVERIFY(form.loadTemplate(templatesFolder() + QStringLiteral("/stats.cix")));

        QGobjStatistics statistics;
        QStringList paths;
        for (const char *image : {"a.tif", "b.tif", "c.tif", "nosidecar.tif"})
            paths << folder + '/' + QLatin1String(image);
        // All four images go in, but nosidecar.tif has nothing to read, so three rows result.
        addImagesToStatistics(form, paths, statistics);
        QCOMPARE(statistics.model()->rowCount(), 3);

        QStringList kinds;
        for (const GobjectStatKind &kind : statistics.gatherRecords())
            kinds << kind.path;
        // The kinds appear in the order first met across the images. Freehand and simple-line
        // shapes count under polygon and polyline rather than as kinds of their own.
        QCOMPARE(kinds, (QStringList{":ellipse", ":circle", ":rectangle", ":square", ":point", ":label", ":polygon",
                                     ":polyline"}));

        const QString report = statistics.writeReport();
        for (const char *title : {"ellipse ", "circle ", "rectangle ", "square ", "point ", "label ", "polygon ",
                                  "polyline "})
            QVERIFY2(report.contains(QStringLiteral("<h2>%1</h2>").arg(QLatin1String(title))), title);
        // Sizes from the images, pixel sizes from the sidecars.
        QVERIFY2(report.contains(QStringLiteral("Image width : <b>  40 px = 20.0000 um  </b>")), qPrintable(report));
        // b.tif is 60 × 50 = 3000 px; at pixel size 2 that is 3000 × 4 = 12000 µm².
        QVERIFY(report.contains(QStringLiteral("Image area : <b>  3000 px = 12000.0000 um<sup>2</sup> </b>")));
        // A pixel size of 0 is reported as none.
        QVERIFY(report.contains(QStringLiteral("Image name : <b>c.tif</b><br /><i>No pixel size")));
        QVERIFY(!report.contains(QStringLiteral("nosidecar.tif")));
        // Freehand shape and polygon: two triangles of 6 px² = 24 µm² each.
        QVERIFY(report.contains(QStringLiteral("Total number of item : <b>  2  </b>")));
        QVERIFY(report.contains(QStringLiteral("<b>  24.0000  </b>")));
        // Polyline, freehand line and line: 9, 9 and 5 px.
        QVERIFY(report.contains(QStringLiteral("> distance<TD align=center > <b>  5.00  </b> ")));
        // Points in three images: the number column.
        QVERIFY(report.contains(QStringLiteral("<TR><TD align=center > Total <TD align=center > <b>  3  </b> ")));
    }

    // A sidecar that holds drawings and no pixel size is counted in pixels,
    // whatever pixel size the template gives by default.
    void pixelSizeTheFileLacksIsNone()
    {
        // d.tif is a copy of a.tif, and its sidecar is written by hand with no pixel-size item at
        // all.
        const QString folder = freshFolder(QStringLiteral("no-pixel-size"));
        const QString image = folder + QStringLiteral("/d.tif");
        QVERIFY(QFile::copy(m_folder + QStringLiteral("/a.tif"), image));
        QByteArray withDefault = statisticsTemplate();
        withDefault.replace("<tag_name>pixel_resolution_x_y</tag_name><value/>",
                            "<tag_name>pixel_resolution_x_y</tag_name><value>0.5</value>");
        const QString path = outPath(QStringLiteral("templates/stats-default.cix"));
        QVERIFY(writeFile(path, withDefault));
        QVERIFY(writeFile(image + QStringLiteral(".qix"),
                          "<?xml version=\"1.0\"?>\n<xdma_data>\n"
                          "<config type=\"stats\" version=\"1.0\" filename=\"stats.cix\"/>\n"
                          "<item type=\"lineedit\"><name>FileName</name><value>d.tif</value></item>\n"
                          "<item type=\"graphics\"><name>annotations</name><value><![CDATA[<qom>"
                              + shape("polygon", "region", vertices(kTriangle)).toUtf8()
                              + "</qom>]]></value></item>\n</xdma_data>\n"));
        QWidget formWidget;
        FormController form(&formWidget, false);
        QVERIFY(form.loadTemplate(path));
        // The form's own value is the template default of 0.5, yet the report below must not use
        // it for d.tif.
        QCOMPARE(form.values().valueOfTag(QStringLiteral("pixel_resolution_x_y")), QStringLiteral("0.5"));
        QGobjStatistics statistics;
        QCOMPARE(addImagesToStatistics(form, {image}, statistics), 1);
        const QString report = statistics.writeReport();
        QVERIFY2(report.contains(QStringLiteral("Image name : <b>d.tif</b><br /><i>No pixel size")), qPrintable(report));
        // No micrometre unit may appear anywhere, so every measure stays in pixels.
        QVERIFY2(!report.contains(QStringLiteral(" um")), qPrintable(report));
    }

    void commandOpensTheWindow()
    {
        std::unique_ptr<MainWindow> shownWindow;
        // Row 1 of the sorted listing is b.tif. The helper's QVERIFY returns only from the helper,
        // hence the failure check that follows.
        showAllSelected(shownWindow, 1);
        if (QTest::currentTestFailed())
            return;
        MainWindow &window = *shownWindow;
        const QString shown = window.currentFile();
        QPushButton *button = buttonWithText(&window, QStringLiteral("&Statistics"));
        QVERIFY(button);
        button->click();

        QGobjStatistics *statistics = shownStatistics();
        QVERIFY(statistics);
        QCOMPARE(statistics->model()->rowCount(), 3);
        // The statistics window opens at the main window's size.
        QCOMPARE(statistics->size(), window.size());
        // Plain text drops the report's bold markup, so the name follows the colon directly.
        QVERIFY(statistics->browser()->toPlainText().contains(QStringLiteral("Image name : a.tif")));
        // The form is back on the shown image, unchanged.
        QCOMPARE(window.currentFile(), shown);
        // Reading each image goes through the form, so the form must end on the shown file with no
        // pending change.
        QVERIFY(!window.form()->isFormChanged());
        const QString pixelSize = window.form()->values().valueOfTag(QStringLiteral("pixel_resolution_x_y"));
        QCOMPARE(pixelSize, shown.endsWith(QLatin1String("b.tif")) ? QStringLiteral("2") : QStringLiteral("0.5"));

        // A new run replaces the window.
        QPointer<QGobjStatistics> old(statistics);
        button->click();
        // The pointer is null at once after the second click, so the earlier window was destroyed
        // rather than merely hidden.
        QVERIFY(old.isNull());

        // Esc and Ctrl+W close it, as they close a dialog.
        for (const QKeyCombination key :
             {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_W)}) {
            statistics = shownStatistics();
            QVERIFY(statistics);
            QVERIFY(QTest::qWaitForWindowActive(statistics));
            QTest::keyClick(statistics->browser(), key.key(), key.keyboardModifiers());
            QVERIFY(!statistics->isVisible());
            // Reopens the window for the next key; the last pass leaves one window open.
            button->click();
        }
    }

    // Two of the four images' sidecars held by another program past the
    // wait: the statistics window names both and why, and says how many
    // images it covers; no notice of them hides behind it on the main
    // window, and the files are left as they are.
    void heldSidecarsNamedInTheWindow()
    {
        std::unique_ptr<MainWindow> shownWindow;
        // Row 3 is nosidecar.tif, so the shown image holds no sidecar.
        showAllSelected(shownWindow, 3);
        if (QTest::currentTestFailed())
            return;
        MainWindow &window = *shownWindow;
        const QString a = m_folder + QStringLiteral("/a.tif.qix");
        const QString b = m_folder + QStringLiteral("/b.tif.qix");
        const QByteArray aBytes = fileBytes(a);
        const QByteArray bBytes = fileBytes(b);
        // With the sidecars of a.tif and b.tif held, only c.tif can be read, which gives a single
        // row.
        const LockHolder lock({{a, false}, {b, false}});
        QVERIFY(lock.held);
        buttonWithText(&window, QStringLiteral("&Statistics"))->click();

        QGobjStatistics *statistics = shownStatistics();
        QVERIFY(statistics);
        QCOMPARE(statistics->model()->rowCount(), 1);
        const NoticeBar *bar = NoticeBar::of(statistics);
        QVERIFY(bar);
        // The anchored pattern must match the whole notice. The first entry must carry the
        // holder's process id exactly, while the second accepts any number.
        const QRegularExpression expected(QRegularExpression::anchoredPattern(
            QStringLiteral("Images in the statistics: 1 of the 4 chosen\\. Images without a metadata file: 1\\.\n"
                           "Left out, as their metadata files could not be read \\(each is left as it is\\):\n"
                           "  \u2022 a\\.tif\\.qix: %1\n  \u2022 b\\.tif\\.qix: %2")
                .arg(LockHolder::busyPattern(QString::number(lock.pid())),
                     LockHolder::busyPattern(QStringLiteral("\\d+")))));
        QVERIFY2(expected.match(bar->text()).hasMatch(), qPrintable(bar->text()));
        // The picture is saved so the notice can be inspected after the run.
        statistics->grab().save(outPath(QStringLiteral("statistics-left-out.png")));
        // An empty list means no popup about the held files reached the main window.
        QCOMPARE(popupTexts(&window), QStringList());
        QCOMPARE(fileBytes(a), aBytes);
        QCOMPARE(fileBytes(b), bBytes);
        statistics->close();
    }

private:
    // The window on the folder with the statistics template, the image of
    // row current shown and every image selected.
    void showAllSelected(std::unique_ptr<MainWindow> &shown, int current)
    {
        // Clears the stored settings and makes the image folder the working directory before the
        // window is built, which is where the tree's listing below is found.
        clearUserSettings();
        QDir::setCurrent(m_folder);
        shown = std::make_unique<MainWindow>();
        MainWindow &window = *shown;
        window.resize(900, 640);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/stats.cix"), true));
        QTreeView *tree = fileTree(window);
        // The file model lists and sorts in the background, so the order must be waited for before
        // rows are picked by number.
        QVERIFY(waitForListing(tree, {"a.tif", "b.tif", "c.tif", "nosidecar.tif"}));
        tree->setCurrentIndex(tree->model()->index(current, 0, tree->rootIndex()));
        tree->selectAll();
        // Selecting all keeps the current row and selects the four images, text file excluded.
        QCOMPARE(window.selectedFiles().size(), 4);
    }

    // Set once in initTestCase; the tests read the images and sidecars here, and the hand-written
    // case copies a.tif from it.
    QString m_folder;
};

// The test runner calls initTestCase before the other slots, so the folder exists when they run.
QTEST_MAIN(TestAnnotationStatistics)
#include "tst_annotationstatistics.moc"
