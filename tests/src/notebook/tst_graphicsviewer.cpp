// The road of an annotation: the form's graphics field opens the viewer on
// the current image with the form's pixel sizes, a rectangle drawn in the
// viewer comes back through "&Save" into the image's sidecar, and opening
// the image again shows the same gobjects. Also the element's answers to
// the viewer's buttons and its pixel sizes from the form's texts.
#include "annotatorcontrolswidget.h"
#include "dconfig.h"
#include "gview.h"
#include "qvxgrphannotation.h"
#include "tileviewer.h"
#include "treemodel.h"
#include "treeview.h"
#include "vieweractions.h"
#include "viewerlinkcontroller.h"
#include "wvcontrolswidget.h"

#include "graphicsfieldfixture.h"
#include "notebooktestsupport.h"

#include <QDomDocument>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTreeWidget>

#include <cmath>
#include <functional>

using namespace testsupport;
using namespace graphicsfield;

namespace {

QByteArray annotationTemplate(const QString &pixelSize)
{
    return QStringLiteral(R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="regions" version="1.0" description="test"/>
  <widget><label>Name</label><tag_name>FileName</tag_name><value autofill="file_name"/><type formelement="lineedit"/></widget>
  <widget><label>Pixel size</label><tag_name>pixel_resolution_x_y</tag_name><value>%1</value><type formelement="lineedit"/></widget>
  <widget><label>Regions</label><tag_name>annotations</tag_name>
    <value><![CDATA[<qom environment="general"/>]]></value><type formelement="graphics"/></widget>
</xdma>
)")
        .arg(pixelSize)
        .toUtf8();
}

QVXGrphAnnotation *graphicsField(MainWindow &window)
{
    return qobject_cast<QVXGrphAnnotation *>(fieldWidget(window, "annotations"));
}





// The tag view's value of a tag.
QString tagShown(const MainWindow &window, const QString &name)
{
    const auto *view = window.findChild<QTreeWidget *>(QStringLiteral("metadataTextEdit"));
    const QList<QTreeWidgetItem *> rows = view ? view->findItems(name, Qt::MatchExactly, 0) : QList<QTreeWidgetItem *>();
    return rows.isEmpty() ? QStringLiteral("<none>") : rows.first()->text(1);
}


// A marker put on the page with the mouse, the page chosen in the controls.
void putMarker(TileViewer *viewer, int page, QPointF image)
{
    viewer->controlsPanel()->onSliderValueChanged(page);
    QTest::mouseClick(viewer->imageView()->canvas(), Qt::LeftButton, Qt::NoModifier, canvasPoint(viewer, image));
}

// The canvas point that shows an image point at the viewer's zoom.
QPoint canvasPointAtZoom(TileViewer *viewer, QPointF image)
{
    const QPointF scroll = viewer->imageView()->scrollPosition();
    return (image * viewer->imageManager().scale() - QPointF(std::round(scroll.x()), std::round(scroll.y()))).toPoint() +
           viewer->imageView()->centringOffset();
}

// The viewer of the form's graphics field, opened; null when it did not open.
TileViewer *openViewer(QVXGrphAnnotation *field)
{
    QTest::mouseClick(buttonWithText(field, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
    return field->viewer() && field->viewer()->isVisible() ? field->viewer() : nullptr;
}


QString marker(int x, int y, int page)
{
    return QStringLiteral("x=\"%1\" y=\"%2\" z=\"%3\" p=\"%3\"").arg(x).arg(y).arg(page);
}

} // namespace

class TestGraphicsViewer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void drawSaveReopen();
    void pagesKeptThroughReloadAndReopen();
    void buttonsReachTheForm();
    void pointsAtEveryZoomThenReopen();
    void newPointsOnThePageShown();
    void viewerFollowsTheFormOverIdenticalTexts();
    void pointOfAnotherPageStaysPut();
    void otherFilesStayOut_data();
    void otherFilesStayOut();
    void polygonOnOneSpotClickedThenNextPrev();
    void pixelSizesFromText_data();
    void pixelSizesFromText();
    void nobodyToAnswerDoesNothing();
    void noImageYetSaysSo();

private:
    // The window on the annotation template, the folder listed (the two
    // images of every test and `more`), `shown` clicked (none for null).
    void openWindow(MainWindow &window, const QString &pixelSize, const QStringList &more = {},
                    const char *shown = "cell01.tif");
    // A stack of 5 pages of 160 x 120, written by tifffile as OME-TIFF.
    void makeStack(const QString &path);
    QString image(const char *name) const { return m_images + QLatin1Char('/') + QLatin1String(name); }

    QString m_images;
};

void TestGraphicsViewer::initTestCase()
{
    QVERIFY(installGobjectTemplates());
}

void TestGraphicsViewer::init()
{
    clearUserSettings();
    m_images = outPath(QStringLiteral("images-") + QString::fromLatin1(QTest::currentTestFunction()));
    QDir(m_images).removeRecursively();
    QDir().mkpath(m_images);
    for (const char *name : {"cell01.tif", "cell02.png"}) {
        QUILLARY_REQUIRE_TOOL(runTool(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("160x120"),
                                                                  QStringLiteral("gradient:white-navy"), image(name)}));
    }
    QDir::setCurrent(m_images);
}

void TestGraphicsViewer::cleanup()
{
    closePopups();
}

void TestGraphicsViewer::openWindow(MainWindow &window, const QString &pixelSize, const QStringList &more,
                                    const char *shown)
{
    QVERIFY(writeFile(templatesFolder() + QStringLiteral("/regions.cix"), annotationTemplate(pixelSize)));
    window.resize(1100, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/regions.cix")));
    QVERIFY(waitForListing(fileTree(window), QStringList{"cell01.tif", "cell02.png"} + more));
    if (!shown)
        return;
    clickRow(fileTree(window), image(shown));
    QCOMPARE(window.shownFile(), image(shown));
}

void TestGraphicsViewer::makeStack(const QString &path)
{
    const ToolResult made = runTool(python(), {dataPath(QStringLiteral("tiff/make_ome.py")), QStringLiteral("write"),
                                               path, path + QStringLiteral(".planes"),
                                               QStringLiteral(R"({"axes": "ZYX", "sizes": {"Z": 5, "Y": 120, "X": 160}, "dtype": "uint8"})")});
    QVERIFY2(made.ok, made.err.constData());
    QFile::remove(path + QStringLiteral(".planes"));
}

void TestGraphicsViewer::drawSaveReopen()
{
    MainWindow window;
    openWindow(window, QStringLiteral("0.5"));
    QVXGrphAnnotation *field = graphicsField(window);
    QVERIFY(field);
    QCOMPARE(field->environment(), QStringLiteral("general"));

    QTest::mouseClick(buttonWithText(field, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
    TileViewer *viewer = field->viewer();
    QVERIFY(viewer);
    QVERIFY(viewer->isVisible());
    QVERIFY(viewer->isModal());
    QCOMPARE(viewer->fileName(), image("cell01.tif"));
    QCOMPARE(viewer->imageManager().pixelSizes, (QVector<double>{0.5, 0.5, 0.0}));
    QVERIFY(gobjectTypes(viewer).isEmpty());

    // Draw a rectangle: the "Field" template chosen in the tools panel.
    viewer->changeZoom(0, true);
    AnnotatorControlsWidget *panel = viewer->annotatorPanel();
    const int row = toolRow(panel, QStringLiteral("rectangle"), QStringLiteral("Field"));
    QVERIFY2(row >= 0, qPrintable(panel->toolTypes().join(u',')));
    panel->toolTable()->setCurrentIndex(panel->toolTable()->model()->index(row, 0));
    QCOMPARE(viewer->imageView()->inputMode(), 1);
    QWidget *canvas = viewer->imageView()->canvas();
    const QPoint origin = viewer->imageView()->centringOffset();
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, origin + QPoint(20, 30));
    QTest::mouseMove(canvas, origin + QPoint(60, 50));
    QTest::mouseMove(canvas, origin + QPoint(90, 70));
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, origin + QPoint(90, 70));
    QCOMPARE(gobjectTypes(viewer), QStringList{QStringLiteral("rectangle")});
    const QImage drawn = viewer->grab().toImage();
    drawn.save(outPath(QStringLiteral("viewer-drawn.png")));

    // "&Save" puts the XML into the form and the sidecar.
    QSignalSpy changed(field, &QVXGrphAnnotation::annotationChanged);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Save")), Qt::LeftButton);
    QCOMPARE(changed.count(), 1);
    const QString xml = field->annotation();
    QVERIFY2(xml.contains(QStringLiteral("rectangle")), qPrintable(xml));
    const QString sidecar = readText(image("cell01.tif") + QStringLiteral(".qix"));
    QVERIFY2(sidecar.contains(QStringLiteral("rectangle")), qPrintable(sidecar));
    QVERIFY(!window.isFormChanged());

    // Away and back with the viewer closed: the field holds the sidecar's text,
    // and the viewer opened again shows the same gobjects.
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Cancel")), Qt::LeftButton);
    QVERIFY(!viewer->isVisible());
    window.next();
    QCOMPARE(window.shownFile(), image("cell02.png"));
    graphicsField(window)->setAnnotation(QStringLiteral("<qom environment=\"general\"/>"));
    window.prev();
    QCOMPARE(window.shownFile(), image("cell01.tif"));
    field = graphicsField(window);
    QCOMPARE(field->annotation(), xml);
    QTest::mouseClick(buttonWithText(field, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
    viewer = field->viewer();
    QVERIFY(viewer->isVisible());
    QCOMPARE(gobjectTypes(viewer), QStringList{QStringLiteral("rectangle")});
    QCOMPARE(viewer->annotationXml(), xml);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&OK")), Qt::LeftButton);
    QVERIFY(!viewer->isVisible());
}

// A 5-page stack: markers on pages 1 and 2 saved; File > Reload, a marker
// more, saved; the viewer closed and opened again on the same image, a
// marker more, saved. The sidecar keeps every marker's page throughout,
// and the tag view still shows the page count after the viewer read the
// image again.
void TestGraphicsViewer::pagesKeptThroughReloadAndReopen()
{
    const QString stack = image("stack.ome.tif");
    makeStack(stack);
    if (QTest::currentTestFailed())
        return;

    MainWindow window;
    openWindow(window, QStringLiteral("0.5"), {"stack.ome.tif"}, "stack.ome.tif");
    QCOMPARE(tagShown(window, QStringLiteral("image_num_p")), QStringLiteral("5"));
    const QString sidecar = stack + QStringLiteral(".qix");

    QVXGrphAnnotation *field = graphicsField(window);
    QTest::mouseClick(buttonWithText(field, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
    TileViewer *viewer = field->viewer();
    QVERIFY(viewer && viewer->isVisible());
    QCOMPARE(viewer->imageManager().pageCount(), 5);
    viewer->changeZoom(0, true);
    AnnotatorControlsWidget *panel = viewer->annotatorPanel();
    const int row = toolRow(panel, QStringLiteral("point"), QStringLiteral("Marker"));
    QVERIFY(row >= 0);
    panel->toolTable()->setCurrentIndex(panel->toolTable()->model()->index(row, 0));
    putMarker(viewer, 1, {40, 30});
    putMarker(viewer, 2, {80, 60});
    viewer->grab().toImage().save(outPath(QStringLiteral("viewer-marker-page-2.png")));
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Save")), Qt::LeftButton);
    QString saved = savedAnnotation(sidecar);
    QVERIFY2(saved.contains(marker(40, 30, 1)) && saved.contains(marker(80, 60, 2)), qPrintable(saved));

    // File > Reload: the sidecar's annotation again, drawn on and saved.
    actionWithText(viewer, QStringLiteral("&Reload"))->trigger();
    QCOMPARE(viewer->annotationXml(), saved);
    putMarker(viewer, 3, {100, 70});
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Save")), Qt::LeftButton);
    saved = savedAnnotation(sidecar);
    for (const QString &m : {marker(40, 30, 1), marker(80, 60, 2), marker(100, 70, 3)})
        QVERIFY2(saved.contains(m), qPrintable(saved));

    // Back on the first page, closed and opened again on the same image in
    // the same run: the first page is read again.
    viewer->controlsPanel()->onSliderValueChanged(0);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&OK")), Qt::LeftButton);
    QVERIFY(!viewer->isVisible());
    QTest::mouseClick(buttonWithText(field, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
    QVERIFY(viewer->isVisible());
    QCOMPARE(viewer->annotationXml(), saved);
    viewer->changeZoom(0, true);
    panel->toolTable()->setCurrentIndex(panel->toolTable()->model()->index(row, 0));
    putMarker(viewer, 4, {120, 90});
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Save")), Qt::LeftButton);
    saved = savedAnnotation(sidecar);
    for (const QString &m : {marker(40, 30, 1), marker(80, 60, 2), marker(100, 70, 3), marker(120, 90, 4)})
        QVERIFY2(saved.contains(m), qPrintable(saved));
    QCOMPARE(saved.count(QStringLiteral("<vertex")), 4);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&OK")), Qt::LeftButton);

    // The notebook reads the image anew for its tag view as well.
    window.prev();
    window.next();
    QCOMPARE(window.shownFile(), stack);
    QCOMPARE(tagShown(window, QStringLiteral("image_num_p")), QStringLiteral("5"));
}

void TestGraphicsViewer::buttonsReachTheForm()
{
    MainWindow window;
    openWindow(window, QStringLiteral("0.5"));
    QVXGrphAnnotation *field = graphicsField(window);
    QTest::mouseClick(buttonWithText(field, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
    TileViewer *viewer = field->viewer();
    QVERIFY(viewer);
    viewer->close();
    // The second image gets a sidecar, whose loading makes a visible viewer follow.
    window.next();
    window.save();
    QVERIFY(QFile::exists(image("cell02.png") + QStringLiteral(".qix")));
    window.prev();
    QCOMPARE(window.shownFile(), image("cell01.tif"));
    QTest::mouseClick(buttonWithText(field, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
    QVERIFY(viewer->isVisible());
    // Drawings as read: "&Apply" hands nothing over, and the form stays
    // unchanged.
    QSignalSpy changed(field, &QVXGrphAnnotation::annotationChanged);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Apply")), Qt::LeftButton);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Apply")), Qt::LeftButton);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!window.isFormChanged());

    // "&Next" with a point drawn hands it over and saves it before the tree
    // moves on, and the visible viewer follows to the next image. What the
    // sidecar does not hold and nobody gave (the file name filled in from
    // the image) is the program's: nothing is asked.
    QVERIFY(chooseTool(viewer, QStringLiteral("point"), QStringLiteral("Marker")));
    QTest::mouseClick(viewer->imageView()->canvas(), Qt::LeftButton, Qt::NoModifier, canvasPoint(viewer, {10, 12}));
    const QString firstSidecar = image("cell01.tif") + QStringLiteral(".qix");
    QStringList order;
    connect(field, &QVXGrphAnnotation::annotationChanged, this, [&] { order << QStringLiteral("changed"); });
    connect(field, &QVXGrphAnnotation::loadNextRequest, this, [&] {
        order << (readText(firstSidecar).contains(QStringLiteral("point")) ? QStringLiteral("next, once saved")
                                                                            : QStringLiteral("next, unsaved"));
    });
    MessageBoxWatch rest(QStringLiteral("Save"));
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Next")), Qt::LeftButton);
    QCOMPARE(order, (QStringList{"changed", "next, once saved"}));
    QVERIFY2(rest.seen.isEmpty(), qPrintable(rest.seen.join(u'|')));
    QCOMPARE(window.shownFile(), image("cell02.png"));
    QCOMPARE(viewer->fileName(), image("cell02.png"));
    QVERIFY(gobjectTypes(viewer).isEmpty());

    // "&Prev" back: the first image and its point.
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Prev")), Qt::LeftButton);
    QCOMPARE(window.shownFile(), image("cell01.tif"));
    QCOMPARE(viewer->fileName(), image("cell01.tif"));
    QCOMPARE(gobjectTypes(viewer), QStringList{QStringLiteral("point")});
    viewer->close();
}

// A point placed at 2:1, 4:1 and 8:1 on a small RGB image, saved after
// each, the viewer cancelled and opened again: the reopened viewer paints
// all three (the items' extents follow the zoom, and the scene must hear
// of every change before it happens).
void TestGraphicsViewer::pointsAtEveryZoomThenReopen()
{
    const QString small = image("small.png");
    QUILLARY_REQUIRE_TOOL(runTool(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("50x40"),
                                                              QStringLiteral("gradient:red-blue"),
                                                              QStringLiteral("PNG24:") + small}));
    MainWindow window;
    openWindow(window, QStringLiteral("0.5"), {"small.png"}, "small.png");

    QVXGrphAnnotation *field = graphicsField(window);
    QTest::mouseClick(buttonWithText(field, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
    TileViewer *viewer = field->viewer();
    QVERIFY(viewer && viewer->isVisible());
    AnnotatorControlsWidget *panel = viewer->annotatorPanel();
    const int row = toolRow(panel, QStringLiteral("point"), QStringLiteral("Marker"));
    QVERIFY(row >= 0);
    panel->toolTable()->setCurrentIndex(panel->toolTable()->model()->index(row, 0));
    const QList<QPoint> points{{10, 10}, {25, 20}, {40, 30}};
    for (int zoom = 1; zoom <= 3; ++zoom) {
        viewer->changeZoom(zoom, true);
        QCOMPARE(viewer->imageManager().scale(), double(1 << zoom));
        viewer->repaint();
        QTest::mouseClick(viewer->imageView()->canvas(), Qt::LeftButton, Qt::NoModifier,
                          canvasPointAtZoom(viewer, points[zoom - 1]));
        viewer->repaint();
        QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Save")), Qt::LeftButton);
    }
    const QString saved = savedAnnotation(small + QStringLiteral(".qix"));
    QCOMPARE(saved.count(QStringLiteral("type=\"point\"")), 3);
    for (const QPoint &p : points)
        QVERIFY2(saved.contains(QStringLiteral("x=\"%1\" y=\"%2\"").arg(p.x()).arg(p.y())), qPrintable(saved));

    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Cancel")), Qt::LeftButton);
    QVERIFY(!viewer->isVisible());
    QTest::mouseClick(buttonWithText(field, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
    QVERIFY(viewer->isVisible());
    QCOMPARE(gobjectTypes(viewer), (QStringList{"point", "point", "point"}));
    for (int zoom : {3, 0, 2})
        viewer->changeZoom(zoom, true);
    const QImage shown = viewer->grab().toImage();
    shown.save(outPath(QStringLiteral("viewer-points-reopened.png")));
    QCOMPARE(viewer->annotationXml(), saved);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&OK")), Qt::LeftButton);
}

// A polygon whose vertices all lie on one spot, a click on it, then Next
// and Prev: the viewer shows the other image and comes back to it.
void TestGraphicsViewer::polygonOnOneSpotClickedThenNextPrev()
{
    MainWindow window;
    openWindow(window, QStringLiteral("0.5"));
    const QString polygon = QStringLiteral(
        "<qom><gobject type=\"polygon\" name=\"spot\"><vertex x=\"40\" y=\"30\" index=\"0\"/>"
        "<vertex x=\"40\" y=\"30\" index=\"1\"/><vertex x=\"40\" y=\"30\" index=\"2\"/></gobject></qom>");
    FormValues values = window.form()->values();
    values.setValue(values.indexOfTag(QStringLiteral("annotations")), polygon);
    window.form()->setValues(values);
    window.save();
    QVXGrphAnnotation *field = graphicsField(window);
    QTest::mouseClick(buttonWithText(field, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
    TileViewer *viewer = field->viewer();
    QVERIFY(viewer && viewer->isVisible());
    QCOMPARE(gobjectTypes(viewer), QStringList{QStringLiteral("polygon")});
    viewer->repaint();
    QTest::mouseClick(viewer->imageView()->canvas(), Qt::LeftButton, Qt::NoModifier,
                      canvasPointAtZoom(viewer, {40.5, 30.5}));
    viewer->repaint();
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Next")), Qt::LeftButton);
    QCOMPARE(viewer->fileName(), image("cell02.png"));
    viewer->repaint();
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Prev")), Qt::LeftButton);
    QCOMPARE(viewer->fileName(), image("cell01.tif"));
    viewer->repaint();
    QCOMPARE(gobjectTypes(viewer), QStringList{QStringLiteral("polygon")});
    viewer->grab().toImage().save(outPath(QStringLiteral("viewer-spot-polygon.png")));
    viewer->close();
}

// Two 5-page stacks. On the first, page 3 shown, then Next: the second
// opens on page 1, and a point put there lands on page 1. Page 4 shown,
// Cancel, the viewer opened again: page 1 again, for the controls, the
// drawing and what is saved.
void TestGraphicsViewer::newPointsOnThePageShown()
{
    for (const char *name : {"stack1.ome.tif", "stack2.ome.tif"}) {
        makeStack(image(name));
        if (QTest::currentTestFailed())
            return;
    }
    MainWindow window;
    openWindow(window, QStringLiteral("0.5"), {"stack1.ome.tif", "stack2.ome.tif"}, "stack1.ome.tif");

    QVXGrphAnnotation *field = graphicsField(window);
    QTest::mouseClick(buttonWithText(field, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
    TileViewer *viewer = field->viewer();
    QVERIFY(viewer && viewer->isVisible());
    viewer->changeZoom(0, true);
    viewer->controlsPanel()->onSliderValueChanged(2);
    QCOMPARE(viewer->graphicsLayer()->currentPage(), 2);

    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Next")), Qt::LeftButton);
    QCOMPARE(viewer->fileName(), image("stack2.ome.tif"));
    QCOMPARE(viewer->controlsPanel()->currentPage(), 0);
    QCOMPARE(viewer->graphicsLayer()->currentPage(), 0);
    QCOMPARE(viewer->graphicsLayer()->gobjectModel()->currentPage(), 0);
    viewer->changeZoom(0, true);
    AnnotatorControlsWidget *panel = viewer->annotatorPanel();
    const int row = toolRow(panel, QStringLiteral("point"), QStringLiteral("Marker"));
    QVERIFY(row >= 0);
    panel->toolTable()->setCurrentIndex(panel->toolTable()->model()->index(row, 0));
    QTest::mouseClick(viewer->imageView()->canvas(), Qt::LeftButton, Qt::NoModifier, canvasPoint(viewer, {40, 30}));
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Save")), Qt::LeftButton);
    const QString sidecar = image("stack2.ome.tif") + QStringLiteral(".qix");
    QString saved = savedAnnotation(sidecar);
    QVERIFY2(saved.contains(marker(40, 30, 0)), qPrintable(saved));

    viewer->controlsPanel()->onSliderValueChanged(3);
    QCOMPARE(viewer->graphicsLayer()->currentPage(), 3);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Cancel")), Qt::LeftButton);
    QTest::mouseClick(buttonWithText(field, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
    QVERIFY(viewer->isVisible());
    QCOMPARE(viewer->controlsPanel()->currentPage(), 0);
    QCOMPARE(viewer->graphicsLayer()->currentPage(), 0);
    QCOMPARE(viewer->graphicsLayer()->gobjectModel()->currentPage(), 0);
    viewer->changeZoom(0, true);
    panel->toolTable()->setCurrentIndex(panel->toolTable()->model()->index(row, 0));
    QTest::mouseClick(viewer->imageView()->canvas(), Qt::LeftButton, Qt::NoModifier, canvasPoint(viewer, {80, 60}));
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Save")), Qt::LeftButton);
    saved = savedAnnotation(sidecar);
    QVERIFY2(saved.contains(marker(40, 30, 0)) && saved.contains(marker(80, 60, 0)), qPrintable(saved));
    viewer->close();
}

// Five images, one with a sidecar holding a point; the viewer opened on the
// first and stepped with its own Next and Prev, twice over, the second time
// over images whose fields all hold the same empty document (each Next saves
// it). After every step the viewer shows the form's image, and a point put
// down then lands in that image's sidecar alone; File > Reload takes back
// one not saved, after asking.
void TestGraphicsViewer::viewerFollowsTheFormOverIdenticalTexts()
{
    QStringList names;
    for (int i = 0; i < 5; ++i) {
        names << QStringLiteral("he%1.png").arg(i, 2, 10, QLatin1Char('0'));
        QUILLARY_REQUIRE_TOOL(runTool(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("160x120"),
                                                                  QStringLiteral("plasma:pink-navy"), m_images + u'/' + names.last()}));
    }
    auto path = [this, &names](int i) { return m_images + u'/' + names.at(i); };
    MainWindow window;
    openWindow(window, QStringLiteral("0.5"), names, "he03.png");
    FormValues values = window.form()->values();
    values.setValue(values.indexOfTag(QStringLiteral("annotations")),
                    QStringLiteral("<qom><gobject type=\"point\" name=\"seen\"><vertex x=\"20\" y=\"30\"/></gobject></qom>"));
    window.form()->setValues(values);
    window.save();
    clickRow(fileTree(window), path(0));
    QCOMPARE(window.shownFile(), path(0));

    TileViewer *viewer = openViewer(graphicsField(window));
    QVERIFY(viewer);
    QCOMPARE(viewer->fileName(), path(0));
    const QStringList steps{"&Next", "&Next", "&Next", "&Next", "&Prev", "&Prev", "&Prev", "&Next", "&Next", "&Prev"};
    for (const QString &step : steps) {
        QTest::mouseClick(buttonWithText(viewer, step), Qt::LeftButton);
        QVERIFY(viewer->isVisible());
        QCOMPARE(viewer->fileName(), window.shownFile());
        const bool seen = window.shownFile() == path(3);
        QCOMPARE(gobjectTypes(viewer), seen ? QStringList{QStringLiteral("point")} : QStringList());
    }
    QCOMPARE(window.shownFile(), path(2));
    // The images stepped over hold the same text now.
    for (int i : {0, 1, 2, 4})
        QCOMPARE(savedAnnotation(path(i) + QStringLiteral(".qix")), savedAnnotation(path(0) + QStringLiteral(".qix")));
    viewer->grab().toImage().save(outPath(QStringLiteral("viewer-after-steps.png")));

    QVERIFY(chooseTool(viewer, QStringLiteral("point"), QStringLiteral("Marker")));
    QTest::mouseClick(viewer->imageView()->canvas(), Qt::LeftButton, Qt::NoModifier, canvasPoint(viewer, {70, 50}));
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Save")), Qt::LeftButton);
    for (int i = 0; i < 5; ++i) {
        const QString saved = savedAnnotation(path(i) + QStringLiteral(".qix"));
        QCOMPARE(saved.contains(QStringLiteral("x=\"70\" y=\"50\"")), i == 2);
        QCOMPARE(saved.contains(QStringLiteral("type=\"point\"")), i == 2 || i == 3);
    }
    // File > Reload asks about a point not saved and, discarded, drops it,
    // though the form's text is the same.
    QTest::mouseClick(viewer->imageView()->canvas(), Qt::LeftButton, Qt::NoModifier, canvasPoint(viewer, {90, 60}));
    QCOMPARE(gobjectTypes(viewer), (QStringList{"point", "point"}));
    QString asked;
    answerNextMessageBox(QStringLiteral("Discard"), &asked);
    actionWithText(viewer, QStringLiteral("&Reload"))->trigger();
    QVERIFY2(asked.contains(names.at(2)), qPrintable(asked));
    QCOMPARE(viewer->fileName(), path(2));
    QCOMPARE(viewer->annotationXml(), savedAnnotation(path(2) + QStringLiteral(".qix")));
    viewer->close();
}

// A point put down on the first page of a stack and saved; on the second
// page, where the spot is empty, a drag from it with the edit tool and a
// band around it move and select nothing: the sidecar keeps the point
// as it was, whether the point was drawn just now or read back from the
// sidecar (the whole tree selected, as a load leaves it).
void TestGraphicsViewer::pointOfAnotherPageStaysPut()
{
    const QString stack = image("stack.ome.tif");
    makeStack(stack);
    if (QTest::currentTestFailed())
        return;
    MainWindow window;
    openWindow(window, QStringLiteral("0.5"), {"stack.ome.tif"}, "stack.ome.tif");
    const QString sidecar = stack + QStringLiteral(".qix");
    QVXGrphAnnotation *field = graphicsField(window);
    TileViewer *viewer = openViewer(field);
    QVERIFY(viewer);
    QVERIFY(chooseTool(viewer, QStringLiteral("point"), QStringLiteral("Marker")));
    putMarker(viewer, 0, {150, 100});
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Save")), Qt::LeftButton);
    const QString saved = savedAnnotation(sidecar);
    QVERIFY2(saved.contains(marker(150, 100, 0)), qPrintable(saved));

    for (const char *point : {"drawn", "read back"}) {
        viewer->controlsPanel()->onSliderValueChanged(1);
        QCOMPARE(viewer->graphicsLayer()->currentPage(), 1);
        QVERIFY(chooseTool(viewer, QString(), QString()));
        QCOMPARE(viewer->imageView()->inputMode(), 1);
        QWidget *canvas = viewer->imageView()->canvas();
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, canvasPoint(viewer, {150, 100}));
        QTest::mouseMove(canvas, canvasPoint(viewer, {160, 105}));
        QTest::mouseMove(canvas, canvasPoint(viewer, {170, 110}));
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, canvasPoint(viewer, {170, 110}));
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, canvasPoint(viewer, {120, 70}));
        QTest::mouseMove(canvas, canvasPoint(viewer, {155, 115}));
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, canvasPoint(viewer, {155, 115}));
        viewer->grab().toImage().save(outPath(QStringLiteral("viewer-page-2-%1.png").arg(QLatin1String(point)).replace(u' ', u'-')));
        QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Save")), Qt::LeftButton);
        QCOMPARE(savedAnnotation(sidecar), saved);
        QCOMPARE(gobjectTypes(viewer), QStringList{QStringLiteral("point")});

        // Read back from the sidecar: the viewer opened again.
        QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Cancel")), Qt::LeftButton);
        QCOMPARE(openViewer(field), viewer);
    }
    viewer->close();
}

void TestGraphicsViewer::otherFilesStayOut_data()
{
    QTest::addColumn<QString>("road");
    for (const char *road : {"drop", "other instance", "link client's name", "link client's file", "link",
                             "Open from Orvanik", "Open"})
        QTest::newRow(road) << QString::fromLatin1(road);
}

// The viewer of the form's image is given another image by each road that
// opens files in it: the other image is refused with a notice, the form's
// gobjects stay on the form's image, and what is drawn then and saved goes
// to the form's image's sidecar only.
void TestGraphicsViewer::otherFilesStayOut()
{
    QFETCH(QString, road);
    const QString formImage = image("cell01.tif");
    const QString other = image("cell02.png");
    MainWindow window;
    openWindow(window, QStringLiteral("0.5"));
    FormValues values = window.form()->values();
    values.setValue(values.indexOfTag(QStringLiteral("annotations")),
                    QStringLiteral("<qom><gobject type=\"point\" name=\"seen\"><vertex x=\"20\" y=\"30\"/></gobject></qom>"));
    window.form()->setValues(values);
    window.save();
    TileViewer *viewer = openViewer(graphicsField(window));
    QVERIFY(viewer);
    QCOMPARE(gobjectTypes(viewer), QStringList{QStringLiteral("point")});
    closePopups();
    // The images' folder is the one the link client may open files of and
    // store files in.
    viewer->settings()->setPath(QStringLiteral("DownloadPath"), m_images);

    if (road == QLatin1String("drop")) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(other)});
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        static_cast<QObject *>(viewer)->event(&drop);
    } else if (road == QLatin1String("other instance")) {
        viewer->onOtherInstanceMessage(QStringLiteral("-file ") + other);
    } else if (road == QLatin1String("link client's name")) {
        viewer->link()->nmLocalFileName(other);
    } else if (road == QLatin1String("link client's file")) {
        QFile in(other);
        QVERIFY(in.open(QIODevice::ReadOnly));
        viewer->link()->nmFileBlob(QStringLiteral("sent.png"), in.readAll());
        QVERIFY(!QFile::exists(image("sent.png")));
    } else if (road == QLatin1String("link")) {
        // Refused before anything is fetched: no server is needed.
        viewer->loadImage(QStringLiteral("vistrel://127.0.0.1:9/ds/images/1?user=eve&pass=secret"), -1);
    } else if (road == QLatin1String("Open from Orvanik")) {
        emit viewer->viewerActions()->downloadOpened({other, other + QStringLiteral(".gox"), {}, {}});
    } else {
        emit viewer->viewerActions()->openRequested(other);
    }
    QCOMPARE(viewer->fileName(), formImage);
    QCOMPARE(gobjectTypes(viewer), QStringList{QStringLiteral("point")});
    const QString notices = popupTexts().join(u'\n');
    QVERIFY2(notices.contains(QStringLiteral("not opened here")) || notices.contains(QStringLiteral("only the form's image")),
             qPrintable(notices));
    QVERIFY2(!notices.contains(QStringLiteral("secret")), qPrintable(notices));
    if (road == QLatin1String("drop"))
        viewer->grab().toImage().save(outPath(QStringLiteral("viewer-other-file-refused.png")));

    QVERIFY(chooseTool(viewer, QStringLiteral("point"), QStringLiteral("Marker")));
    QTest::mouseClick(viewer->imageView()->canvas(), Qt::LeftButton, Qt::NoModifier, canvasPoint(viewer, {70, 50}));
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Save")), Qt::LeftButton);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&OK")), Qt::LeftButton);
    const QString saved = savedAnnotation(formImage + QStringLiteral(".qix"));
    QVERIFY2(saved.contains(QStringLiteral("name=\"seen\"")) && saved.contains(QStringLiteral("x=\"70\" y=\"50\"")),
             qPrintable(saved));
    QVERIFY(!QFile::exists(other + QStringLiteral(".qix")));
    QCOMPARE(window.shownFile(), formImage);
}

void TestGraphicsViewer::pixelSizesFromText_data()
{
    QTest::addColumn<QString>("xy");
    QTest::addColumn<QString>("z");
    QTest::addColumn<QVector<double>>("sizes");
    QTest::newRow("given") << "0.5" << "2" << QVector<double>{0.5, 0.5, 2.0};
    QTest::newRow("no z") << "0.5" << "0.0" << QVector<double>{0.5, 0.5, 0.0};
    QTest::newRow("not a number") << "fine" << "x" << QVector<double>{0, 0, 0};
    QTest::newRow("infinite") << "inf" << "nan" << QVector<double>{0, 0, 0};
    QTest::newRow("spaces") << " 0.25 " << "" << QVector<double>{0.25, 0.25, 0};
}

void TestGraphicsViewer::pixelSizesFromText()
{
    QFETCH(QString, xy);
    QFETCH(QString, z);
    QFETCH(QVector<double>, sizes);
    QCOMPARE(QVXGrphAnnotation::pixelSizesFromText(xy, z), sizes);
}

void TestGraphicsViewer::nobodyToAnswerDoesNothing()
{
    QVXGrphAnnotation element;
    QSignalSpy asked(&element, &QVXGrphAnnotation::imageRequest);
    element.onButton();
    QCOMPARE(asked.count(), 1);
    QVERIFY(!element.viewer());

    // A form without a pixel size passes none: the viewer keeps the image's.
    connect(&element, &QVXGrphAnnotation::imageRequest, this, [this](QVXGrphAnnotation *e) {
        e->setImage(image("cell01.tif"), QVXGrphAnnotation::pixelSizesFromText(QStringLiteral("0.0"), QString()));
    });
    element.onButton();
    QVERIFY(element.viewer());
    QCOMPARE(element.viewer()->fileName(), image("cell01.tif"));
    QCOMPARE(element.shownFile(), image("cell01.tif"));
    TileViewer reference;
    reference.showImage(image("cell01.tif"));
    QCOMPARE(element.viewer()->imageManager().pixelSizes, reference.imageManager().pixelSizes);
    reference.close();
    // A hidden viewer is not touched by a new value.
    element.viewer()->close();
    element.setAnnotation(QStringLiteral("<qom><gobject type=\"point\"/></qom>"));
    QVERIFY(gobjectTypes(element.viewer()).isEmpty());
}

// Graphical Annotation before any image is chosen: the window says to
// choose one first and no viewer opens, so nothing can be drawn that a later
// move would ask about. Choosing an image and moving on asks nothing and
// writes nothing; the button then opens that image.
void TestGraphicsViewer::noImageYetSaysSo()
{
    MainWindow window;
    openWindow(window, QStringLiteral("0.5"), {}, nullptr);
    QCOMPARE(window.currentFile(true), QString());
    MessageBoxWatch questions(QStringLiteral("Cancel"));

    QVXGrphAnnotation *field = graphicsField(window);
    QTest::mouseClick(buttonWithText(field, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
    QVERIFY(!field->viewer());
    QCOMPARE(popupTexts(&window),
             QStringList{QStringLiteral("<font color='#666666'>No image is chosen in the file tree. Choose an image "
                                        "there first; Graphical Annotation then opens it for drawing.</font>")});
    QVERIFY(!QApplication::activeModalWidget());
    window.grab().save(outPath(QStringLiteral("no-image-yet.png")));
    closePopups(&window);

    clickRow(fileTree(window), image("cell01.tif"));
    QCOMPARE(window.shownFile(), image("cell01.tif"));
    window.next();
    QCOMPARE(window.shownFile(), image("cell02.png"));
    QVERIFY2(questions.seen.isEmpty(), qPrintable(questions.seen.join(u'|')));
    QVERIFY(!window.isFormChanged());
    QVERIFY(!QFile::exists(image("cell01.tif") + QStringLiteral(".qix")));
    QVERIFY(!QFile::exists(image("cell02.png") + QStringLiteral(".qix")));

    TileViewer *viewer = openViewer(field);
    QVERIFY(viewer);
    QCOMPARE(viewer->fileName(), image("cell02.png"));
    QVERIFY(popupTexts(&window).isEmpty());
    viewer->close();
}

QUILLARY_APP_TEST_MAIN(TestGraphicsViewer)
#include "tst_graphicsviewer.moc"
