// Graphics values through the viewer opened from the form. One the gobject
// reader refuses (too deep, too large, or holding what the viewer would
// not write back: another document, vertices of no drawn kind, tags of two
// values, elements and attributes the format does not have) is said to be
// unreadable and never written over: Save, OK, Prev and Next leave the
// sidecar as it was, byte for byte. Vertices without indexes keep their
// places through the viewer's Save. Annotations too large for a sidecar
// are not saved, and the largest the viewer hands back reads back whole.
#include "formvalues.h"
#include "gobjectxml.h"
#include "gview.h"
#include "qvxgrphannotation.h"
#include "annotationbuttons.h"
#include "tileviewer.h"
#include "treemodel.h"

#include "notebooktestsupport.h"

#include <QSignalSpy>

using namespace testsupport;

namespace {

QByteArray annotationTemplate()
{
    return QByteArrayLiteral(R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="regions" version="1.0" description="test"/>
  <widget><label>Name</label><tag_name>FileName</tag_name><value autofill="file_name"/><type formelement="lineedit"/></widget>
  <widget><label>Regions</label><tag_name>annotations</tag_name>
    <value><![CDATA[<qom environment="general"/>]]></value><type formelement="graphics"/></widget>
</xdma>
)");
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestGraphicsRefused : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void refusedAnnotationSurvivesTheViewer_data();
    void refusedAnnotationSurvivesTheViewer();
    void indexlessVerticesSurviveTheViewer();
    void annotationTooLargeForASidecar();
    void largestAnnotationReadsBack();

private:
    QString image(const char *name) const { return m_images + QLatin1Char('/') + QLatin1String(name); }
    // A fresh folder of two images, the working folder of the window made next.
    void makeImages(const QString &folder);
    // The window on that folder, showing the first image, whose sidecar
    // holds the annotation, as another program (or a damaged file) left it,
    // read back into the form from the disk.
    void showWithAnnotation(MainWindow &window, const QString &annotation);
    // The viewer of the form's graphics field, opened.
    TileViewer *openViewer(MainWindow &window);
    QString sidecar() const { return image("cell01.tif") + QStringLiteral(".qix"); }
    QString m_images;
};

void TestGraphicsRefused::initTestCase()
{
    QVERIFY(installGobjectTemplates());
    QVERIFY(writeFile(templatesFolder() + QStringLiteral("/regions.cix"), annotationTemplate()));
}

void TestGraphicsRefused::makeImages(const QString &folder)
{
    clearUserSettings();
    m_images = outPath(QString(folder).replace(u' ', u'-'));
    QDir(m_images).removeRecursively();
    QDir().mkpath(m_images);
    for (const char *name : {"cell01.tif", "cell02.png"})
        QUILLARY_REQUIRE_TOOL(runTool(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("160x120"),
                                                                  QStringLiteral("gradient:white-navy"), image(name)}));
    QDir::setCurrent(m_images);
}

void TestGraphicsRefused::showWithAnnotation(MainWindow &window, const QString &annotation)
{
    window.resize(1100, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/regions.cix")));
    QVERIFY(waitForListing(fileTree(window), {"cell01.tif", "cell02.png"}));
    clickRow(fileTree(window), image("cell01.tif"));
    QCOMPARE(window.shownFile(), image("cell01.tif"));

    FormValues values = window.form()->values();
    values.setValue(values.indexOfTag(QStringLiteral("annotations")), annotation);
    window.form()->setValues(values);
    window.save();
    window.next();
    window.prev();
    QCOMPARE(window.shownFile(), image("cell01.tif"));
}

TileViewer *TestGraphicsRefused::openViewer(MainWindow &window)
{
    auto *field = qobject_cast<QVXGrphAnnotation *>(fieldWidget(window, "annotations"));
    if (!field)
        return nullptr;
    QTest::mouseClick(buttonWithText(field, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
    return field->viewer() && field->viewer()->isVisible() ? field->viewer() : nullptr;
}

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
    auto *field = qobject_cast<QVXGrphAnnotation *>(fieldWidget(window, "annotations"));
    QVERIFY(field);
    QCOMPARE(field->annotation(), annotation);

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
    QCOMPARE(field->annotation(), annotation);
    closePopups();
}

// A triangle whose vertices carry no index, as a hand-made document has it:
// shown where it is, and saved by the viewer with its vertices where they
// were (numbered now).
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
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Save")), Qt::LeftButton);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&OK")), Qt::LeftButton);

    // What landed on disk, read back from the sidecar as the form reads it.
    window.next();
    window.prev();
    const QString saved = qobject_cast<QVXGrphAnnotation *>(fieldWidget(window, "annotations"))->annotation();
    QVERIFY2(saved != annotation && saved.contains(QStringLiteral("index=\"2\"")), qPrintable(saved));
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

// The viewer's largest document of the issue: 1,999,999 elements, 88.8 MB
// as text, more than a sidecar that the notebook reads back holds. The
// viewer does not hand it to the form; and the form, given such a text some
// other way, does not save it over the sidecar.
void TestGraphicsRefused::annotationTooLargeForASidecar()
{
    QList<Gobject> gobjects;
    for (int k = 0; k < 10; ++k) {
        Gobject g(GobjectKind::Polygon);
        g.name = QStringLiteral("outline %1").arg(k);
        for (int i = 0; i < (k == 0 ? 199988 : 199990); ++i)
            g.vertices.append({double(i % 10), double(i / 10 % 10), -1});
        gobjects.append(g);
    }
    const QString large = gobjectxml::write(gobjects, {});
    const qint64 bytes = gobjectxml::utf8Size(large);
    QVERIFY2(bytes > 88'000'000 && bytes < 90'000'000, qPrintable(QString::number(bytes)));
    QCOMPARE(large.count(QStringLiteral("<vertex")) + large.count(QStringLiteral("<tag")) +
                 large.count(QStringLiteral("<gobject")) + 1,
             1999999);

    makeImages(QStringLiteral("images-too-large"));
    MainWindow window;
    showWithAnnotation(window, QStringLiteral("<qom/>"));
    if (QTest::currentTestFailed())
        return;
    TileViewer *viewer = openViewer(window);
    QVERIFY(viewer);
    const QByteArray before = readBytes(sidecar());

    // The viewer's buttons, handing back the large text: nothing reaches
    // the form, the window says why and stays on the image.
    AnnotationButtons buttons([&large] { return large; }, viewer);
    QSignalSpy handed(&buttons, &AnnotationButtons::handedBack);
    QSignalSpy next(&buttons, &AnnotationButtons::nextRequested);
    QSignalSpy closing(&buttons, &AnnotationButtons::closeRequested);
    buttons.save();
    buttons.next();
    buttons.ok();
    QCOMPARE(handed.count(), 0);
    QCOMPARE(next.count(), 0);
    QCOMPARE(closing.count(), 0);
    const QString said = popupTexts(viewer).join(u'|');
    QVERIFY2(said.contains(QString::number(double(bytes) / (1 << 20), 'f', 1) + QStringLiteral(" MiB")) &&
                 said.contains(QStringLiteral("60 MiB")),
             qPrintable(said));

    // The form itself does not write a sidecar it would refuse to read.
    FormValues values = window.form()->values();
    values.setValue(values.indexOfTag(QStringLiteral("annotations")), large);
    window.form()->setValues(values);
    window.save();
    QCOMPARE(readBytes(sidecar()), before);
    const QString warned = popupTexts(&window).join(u'|');
    QVERIFY2(warned.contains(QStringLiteral("more than the 64 MiB this program reads back")), qPrintable(warned));
    closePopups();
}

// The largest document the viewer hands back goes into the sidecar, comes
// back from it whole and opens in the viewer.
void TestGraphicsRefused::largestAnnotationReadsBack()
{
    // Notes of 64 Ki characters on one group (no tree cell shows them),
    // the last one as long as makes the document exactly the largest.
    Gobject notes;
    notes.setGroupType(QStringLiteral("notes"));
    const qsizetype length = 64 * 1024;
    for (qint64 i = 0; i < gobjectxml::kMaxDocumentBytes / length - 2; ++i)
        notes.tags.append({QStringLiteral("page"), QString(length, QLatin1Char('a' + i % 26))});
    notes.tags.append({QStringLiteral("page"), QString(26, QLatin1Char('z'))});
    const qint64 shell = gobjectxml::utf8Size(gobjectxml::write({notes}, {}));
    notes.tags.last().value = QString(26 + gobjectxml::kMaxDocumentBytes - shell, QLatin1Char('z'));
    const QString largest = gobjectxml::write({notes}, {});
    QCOMPARE(gobjectxml::utf8Size(largest), gobjectxml::kMaxDocumentBytes);

    makeImages(QStringLiteral("images-largest"));
    MainWindow window;
    showWithAnnotation(window, largest);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(qobject_cast<QVXGrphAnnotation *>(fieldWidget(window, "annotations"))->annotation(), largest);
    TileViewer *viewer = openViewer(window);
    QVERIFY(viewer);
    QVERIFY(!viewer->isAnnotationRefused());
    QCOMPARE(viewer->annotationXml(), largest);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&OK")), Qt::LeftButton);
    closePopups();
}

QUILLARY_APP_TEST_MAIN(TestGraphicsRefused)
#include "tst_graphicsrefused.moc"
