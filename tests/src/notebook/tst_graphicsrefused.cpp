// Graphics values through the viewer opened from the form. One the gobject
// reader refuses (too deep, too large, or holding what the viewer would
// not write back: another document, vertices of no drawn kind, tags of two
// values, elements and attributes the format does not have, elements of a
// namespace, settings in another spelling) is said to be
// unreadable and never written over: Save, OK, Prev and Next leave the
// sidecar as it was, byte for byte. Vertices without indexes keep their
// places through the viewer's Save.
#include "annotationbuttons.h"
#include "gobjectxml.h"
#include "gview.h"
#include "treemodel.h"

#include "graphicsfieldfixture.h"

using namespace testsupport;
using namespace graphicsfield;

class TestGraphicsRefused : public QObject, Fixture {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(installTemplates()); }
    void refusedAnnotationSurvivesTheViewer_data();
    void refusedAnnotationSurvivesTheViewer();
    void indexlessVerticesSurviveTheViewer();
};

void TestGraphicsRefused::refusedAnnotationSurvivesTheViewer_data()
{
    QTest::addColumn<QString>("annotation");
    QTest::newRow("nested 131 deep") << QStringLiteral("<qom>") + QStringLiteral("<gobject type=\"g\">").repeated(131) +
                                            QStringLiteral("</gobject>").repeated(131) + QStringLiteral("</qom>");
    QTest::newRow("a polygon of 200,001 vertices")
        << QStringLiteral("<qom><gobject type=\"polygon\" name=\"big\">") +
               QStringLiteral("<vertex index=\"0\" x=\"1\" y=\"2\"/>").repeated(200001) + QStringLiteral("</gobject></qom>");
    // Documents the viewer would read only in part.
    QTest::newRow("an HTML page") << QStringLiteral("<html><body><p>Cell 1: two nuclei, see the notebook.</p></body></html>");
    QTest::newRow("a polygon as the document")
        << QStringLiteral("<gobject type=\"polygon\" name=\"nucleus\"><vertex x=\"10\" y=\"10\"/><vertex x=\"60\" y=\"12\"/>"
                          "<vertex x=\"30\" y=\"70\"/></gobject>");
    QTest::newRow("vertices of a kind this program does not draw")
        << QStringLiteral("<qom><gobject type=\"spline\" name=\"membrane\"><vertex x=\"1\" y=\"2\"/><vertex x=\"30\" y=\"2\"/>"
                          "</gobject><gobject type=\"point\"><vertex x=\"5\" y=\"5\"/></gobject></qom>");
    QTest::newRow("a group's own vertices, nested tags, an unknown element")
        << QStringLiteral("<qom><gobject type=\"cells\"><vertex x=\"1\" y=\"2\"/><tag name=\"a\" value=\"1\"><tag name=\"b\" "
                          "value=\"2\"/></tag><note>seen twice</note></gobject></qom>");
    // Documents the viewer would write back changed.
    QTest::newRow("a document of a namespace")
        << QStringLiteral("<q:qom xmlns:q=\"urn:lab:qom\"><q:gobject type=\"point\" name=\"nucleus\">"
                          "<q:vertex x=\"5\" y=\"5\"/></q:gobject></q:qom>");
    QTest::newRow("a flag the viewer writes otherwise")
        << QStringLiteral("<qom><gobject type=\"polyline\" name=\"edge\"><tag name=\"freehand\" value=\"keep-me\"/>"
                          "<vertex index=\"0\" x=\"1\" y=\"2\"/><vertex index=\"1\" x=\"30\" y=\"2\"/></gobject></qom>");
    QTest::newRow("a tag of several values and an unknown attribute")
        << QStringLiteral("<qom><gobject type=\"point\" uri=\"http://db/7\"><tag name=\"stain\"><value>DAPI</value>"
                          "<value>GFP</value></tag><vertex x=\"5\" y=\"5\"/></gobject></qom>");
}

void TestGraphicsRefused::refusedAnnotationSurvivesTheViewer()
{
    QFETCH(QString, annotation);
    makeImages(QStringLiteral("images-") + QString::fromLatin1(QTest::currentDataTag()));
    MainWindow window;
    showWithAnnotation(window, annotation);
    if (QTest::currentTestFailed())
        return;
    const QByteArray before = readBytes(sidecar());
    QVERIFY(before.contains(annotation.left(200).toUtf8()) || before.contains("&lt;qom&gt;"));
    QVXGrphAnnotation *graphics = field(window);
    QVERIFY(graphics);
    QCOMPARE(graphics->annotation(), annotation);

    TileViewer *viewer = openViewer(window);
    QVERIFY(viewer);
    QVERIFY(viewer->isAnnotationRefused());
    QCOMPARE(viewer->graphicsLayer()->gobjectModel()->rowCount(), 0);
    QVERIFY(popupTexts(viewer).join(u'|').contains(QStringLiteral("cannot be read")));
    viewer->grab().toImage().save(outPath(QStringLiteral("viewer-refused-%1.png").arg(QTest::currentDataTag()).replace(u' ', u'-')));

    // Every button that writes, and the File menu's Save.
    viewer->annotationButtons()->save();
    QCOMPARE(readBytes(sidecar()), before);
    actionWithText(viewer, QStringLiteral("&Save"))->trigger();
    QCOMPARE(readBytes(sidecar()), before);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Next")), Qt::LeftButton);
    QCOMPARE(window.shownFile(), image("cell02.png"));
    QCOMPARE(readBytes(sidecar()), before);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Prev")), Qt::LeftButton);
    QCOMPARE(window.shownFile(), image("cell01.tif"));
    QVERIFY(viewer->isAnnotationRefused());
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&OK")), Qt::LeftButton);
    QVERIFY(!viewer->isVisible());
    QCOMPARE(readBytes(sidecar()), before);
    QCOMPARE(graphics->annotation(), annotation);
    closePopups();
}

// A triangle whose vertices carry no index, as a hand-made document has it:
// shown where it is, and, once edited, saved by the viewer with its vertices
// where they were (numbered now).
void TestGraphicsRefused::indexlessVerticesSurviveTheViewer()
{
    const QString annotation = QStringLiteral(
        "<qom><gobject name=\"nucleus\" type=\"polygon\"><vertex x=\"1\" y=\"2\"/><vertex x=\"30\" y=\"2\"/>"
        "<vertex x=\"10\" y=\"40\"/></gobject></qom>");
    makeImages(QStringLiteral("images-indexless"));
    MainWindow window;
    showWithAnnotation(window, annotation);
    if (QTest::currentTestFailed())
        return;
    TileViewer *viewer = openViewer(window);
    QVERIFY(viewer);
    QVERIFY(!viewer->isAnnotationRefused());
    // Renamed in the tree: the viewer writes the triangle anew.
    TreeModel *model = viewer->graphicsLayer()->gobjectModel();
    QVERIFY(model->setData(model->index(0, 0), QStringLiteral("cell"), Qt::EditRole));
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Save")), Qt::LeftButton);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&OK")), Qt::LeftButton);

    // What landed on disk, read back from the sidecar as the form reads it.
    window.next();
    window.prev();
    const QString saved = field(window)->annotation();
    QVERIFY2(saved.contains(QStringLiteral("name=\"cell\"")) && saved.contains(QStringLiteral("index=\"2\"")),
             qPrintable(saved));
    QVERIFY(readBytes(sidecar()).contains("index=\"2\""));
    gobjectxml::Document read;
    QString error;
    QVERIFY2(gobjectxml::read(saved, {}, gobjectxml::Reading::Strict, &read, &error), qPrintable(error));
    QCOMPARE(read.gobjects.size(), 1);
    QList<QPointF> points;
    for (const GobjectPoint &p : read.gobjects.first().vertices)
        points.append(QPointF(p.x, p.y));
    QCOMPARE(points, (QList<QPointF>{{1, 2}, {30, 2}, {10, 40}}));
    closePopups();
}

QUILLARY_APP_TEST_MAIN(TestGraphicsRefused)
#include "tst_graphicsrefused.moc"
