// A sidecar whose graphics value the gobject reader refuses: the viewer
// opened from the form says so and never writes over it. Its Save, OK,
// Prev and Next leave the sidecar as it was, byte for byte.
#include "formvalues.h"
#include "gview.h"
#include "qvxgrphannotation.h"
#include "annotationbuttons.h"
#include "tileviewer.h"
#include "treemodel.h"

#include "notebooktestsupport.h"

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

private:
    QString image(const char *name) const { return m_images + QLatin1Char('/') + QLatin1String(name); }
    QString m_images;
};

void TestGraphicsRefused::initTestCase()
{
    QVERIFY(installGobjectTemplates());
    QVERIFY(writeFile(templatesFolder() + QStringLiteral("/regions.cix"), annotationTemplate()));
}

void TestGraphicsRefused::refusedAnnotationSurvivesTheViewer_data()
{
    QTest::addColumn<QString>("annotation");
    QTest::newRow("nested 131 deep") << QStringLiteral("<qom>") + QStringLiteral("<gobject type=\"g\">").repeated(131) +
                                            QStringLiteral("</gobject>").repeated(131) + QStringLiteral("</qom>");
    QTest::newRow("a polygon of 200,001 vertices")
        << QStringLiteral("<qom><gobject type=\"polygon\" name=\"big\">") +
               QStringLiteral("<vertex index=\"0\" x=\"1\" y=\"2\"/>").repeated(200001) + QStringLiteral("</gobject></qom>");
}

void TestGraphicsRefused::refusedAnnotationSurvivesTheViewer()
{
    QFETCH(QString, annotation);
    clearUserSettings();
    m_images = outPath(QStringLiteral("images-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    QDir(m_images).removeRecursively();
    QDir().mkpath(m_images);
    for (const char *name : {"cell01.tif", "cell02.png"})
        QUILLARY_REQUIRE_TOOL(runTool(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("160x120"),
                                                                  QStringLiteral("gradient:white-navy"), image(name)}));
    QDir::setCurrent(m_images);

    MainWindow window;
    window.resize(1100, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/regions.cix")));
    QVERIFY(waitForListing(fileTree(window), {"cell01.tif", "cell02.png"}));
    clickRow(fileTree(window), image("cell01.tif"));
    QCOMPARE(window.shownFile(), image("cell01.tif"));

    // A sidecar holding the annotation, as another program (or a damaged
    // file) left it; read back into the form from the disk.
    FormValues values = window.form()->values();
    values.setValue(values.indexOfTag(QStringLiteral("annotations")), annotation);
    window.form()->setValues(values);
    window.save();
    const QString sidecar = image("cell01.tif") + QStringLiteral(".qix");
    const QByteArray before = readBytes(sidecar);
    QVERIFY(before.contains(annotation.left(200).toUtf8()) || before.contains("&lt;qom&gt;"));
    window.next();
    window.prev();
    QCOMPARE(window.shownFile(), image("cell01.tif"));
    auto *field = qobject_cast<QVXGrphAnnotation *>(fieldWidget(window, "annotations"));
    QVERIFY(field);
    QCOMPARE(field->annotation(), annotation);

    QTest::mouseClick(buttonWithText(field, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
    TileViewer *viewer = field->viewer();
    QVERIFY(viewer && viewer->isVisible());
    QVERIFY(viewer->isAnnotationRefused());
    QCOMPARE(viewer->graphicsLayer()->gobjectModel()->rowCount(), 0);
    QVERIFY(popupTexts(viewer).join(u'|').contains(QStringLiteral("cannot be read")));
    viewer->grab().toImage().save(outPath(QStringLiteral("viewer-refused-%1.png").arg(QTest::currentDataTag()).replace(u' ', u'-')));

    // Every button that writes, and the File menu's Save.
    viewer->annotationButtons()->save();
    QCOMPARE(readBytes(sidecar), before);
    actionWithText(viewer, QStringLiteral("&Save"))->trigger();
    QCOMPARE(readBytes(sidecar), before);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Next")), Qt::LeftButton);
    QCOMPARE(window.shownFile(), image("cell02.png"));
    QCOMPARE(readBytes(sidecar), before);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Prev")), Qt::LeftButton);
    QCOMPARE(window.shownFile(), image("cell01.tif"));
    QVERIFY(viewer->isAnnotationRefused());
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&OK")), Qt::LeftButton);
    QVERIFY(!viewer->isVisible());
    QCOMPARE(readBytes(sidecar), before);
    QCOMPARE(field->annotation(), annotation);
    closePopups();
}

QUILLARY_APP_TEST_MAIN(TestGraphicsRefused)
#include "tst_graphicsrefused.moc"
