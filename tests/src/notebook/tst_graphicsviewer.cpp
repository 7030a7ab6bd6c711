// The road of an annotation: the form's graphics field opens the viewer on
// the current image with the form's pixel sizes, a rectangle drawn in the
// viewer comes back through "&Save" into the image's sidecar, and opening
// the image again shows the same gobjects. Also the element's answers to
// the viewer's buttons and its pixel sizes from the form's texts.
#include "annotatorcontrolswidget.h"
#include "gview.h"
#include "qvxgrphannotation.h"
#include "tileviewer.h"
#include "treemodel.h"
#include "treeview.h"

#include "notebooktestsupport.h"

#include <QLineEdit>
#include <QSignalSpy>

using namespace testsupport;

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

// Gobject rows of the viewer's layer and their types.
QStringList gobjectTypes(TileViewer *viewer)
{
    QStringList types;
    TreeModel *model = viewer->graphicsLayer()->gobjectModel();
    for (int row = 0; row < model->rowCount(); ++row)
        types << model->itemFromIndex(model->index(row, 0))->gobjectType();
    return types;
}

int toolRow(const AnnotatorControlsWidget *panel, const QString &type, const QString &name)
{
    for (int row = 0; row < panel->toolTypes().size(); ++row)
        if (panel->toolTypes().at(row) == type && panel->toolNames().at(row) == name)
            return row;
    return -1;
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestGraphicsViewer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void drawSaveReopen();
    void buttonsReachTheForm();
    void pixelSizesFromText_data();
    void pixelSizesFromText();
    void nobodyToAnswerDoesNothing();

private:
    void openWindow(MainWindow &window, const QString &pixelSize);
    QString image(const char *name) const { return m_images + QLatin1Char('/') + QLatin1String(name); }

    QString m_images;
};

void TestGraphicsViewer::initTestCase()
{
    // The annotation layer reads its templates beside the program.
    const QString tmpl = QStringLiteral(QUILLARY_TEST_SOURCE "/../../../cix/gobject_templates.tmpl");
    QDir().mkpath(templatesFolder());
    QFile::remove(templatesFolder() + QStringLiteral("/gobject_templates.tmpl"));
    QVERIFY(QFile::copy(tmpl, templatesFolder() + QStringLiteral("/gobject_templates.tmpl")));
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

void TestGraphicsViewer::openWindow(MainWindow &window, const QString &pixelSize)
{
    QVERIFY(writeFile(templatesFolder() + QStringLiteral("/regions.cix"), annotationTemplate(pixelSize)));
    window.resize(1100, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/regions.cix")));
    QVERIFY(waitForListing(fileTree(window), {"cell01.tif", "cell02.png"}));
    clickRow(fileTree(window), image("cell01.tif"));
    QCOMPARE(window.shownFile(), image("cell01.tif"));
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
    QCOMPARE(changed.at(0).at(0).toBool(), true);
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
    // Unchanged text: "&Save" saves nothing and the form stays unchanged.
    viewer->setAnnotation(field->annotation());
    QSignalSpy changed(field, &QVXGrphAnnotation::annotationChanged);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Apply")), Qt::LeftButton);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Apply")), Qt::LeftButton);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toBool(), false);

    // "&Next" with a changed annotation saves before the tree moves on, and
    // the visible viewer follows to the next image.
    viewer->setAnnotation(QStringLiteral(
        "<qom><gobject type=\"point\" name=\"p\"><vertex x=\"10\" y=\"12\" index=\"0\"/></gobject></qom>"));
    QStringList order;
    connect(field, &QVXGrphAnnotation::annotationChanged, this,
            [&](bool save) { order << (save ? QStringLiteral("changed:save") : QStringLiteral("changed")); });
    connect(field, &QVXGrphAnnotation::loadNextRequest, this, [&] { order << QStringLiteral("next"); });
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Next")), Qt::LeftButton);
    QCOMPARE(order, (QStringList{"changed:save", "next"}));
    QVERIFY(readText(image("cell01.tif") + QStringLiteral(".qix")).contains(QStringLiteral("point")));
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

QUILLARY_APP_TEST_MAIN(TestGraphicsViewer)
#include "tst_graphicsviewer.moc"
