// Annotations as large as a sidecar holds, through the form and the
// viewer: the viewer's largest document of 1,999,999 elements (88.8 MB as
// text) is neither handed to the form nor, given some other way, saved over
// a sidecar the notebook would then refuse to read; the largest the viewer
// hands back goes into the sidecar and comes back whole; 400,000 points
// take one more and are saved and opened again.
#include "annotationbuttons.h"
#include "annotatorcontrolswidget.h"
#include "gobjectxml.h"
#include "gview.h"
#include "safeinput.h"
#include "scrollImageView.h"
#include "treeview.h"

#include "graphicsfieldfixture.h"

#include <QSignalSpy>

using namespace testsupport;
using namespace graphicsfield;

class TestGraphicsSize : public QObject, Fixture {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(installTemplates()); }
    void annotationTooLargeForASidecar();
    void largestAnnotationReadsBack();
    void manyPointsTakeOneMore();
    void annotationOfTooManyElements();
};

// The viewer's largest document: 1,999,999 elements, 88.8 MB
// as text, more than a sidecar that the notebook reads back holds. The
// viewer does not hand it to the form; and the form, given such a text some
// other way, does not save it over the sidecar.
void TestGraphicsSize::annotationTooLargeForASidecar()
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
    viewer->grab().save(outPath(QStringLiteral("viewer-too-large.png")));

    // The form itself does not write a sidecar it would refuse to read;
    // the viewer, the window the user is in, says so.
    FormValues values = window.form()->values();
    values.setValue(values.indexOfTag(QStringLiteral("annotations")), large);
    window.form()->setValues(values);
    window.save();
    QCOMPARE(readBytes(sidecar()), before);
    const QString warned = popupTexts(viewer).join(u'|');
    QVERIFY2(warned.contains(QStringLiteral("more than the 64 MiB this program reads back")), qPrintable(warned));
    closePopups();
}

// The largest document the viewer hands back goes into the sidecar, comes
// back from it whole and opens in the viewer.
void TestGraphicsSize::largestAnnotationReadsBack()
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
    QVERIFY(QFileInfo(sidecar()).size() <= safeinput::kMaxDocumentBytes);
    QCOMPARE(field(window)->annotation(), largest);
    TileViewer *viewer = openViewer(window);
    QVERIFY(viewer);
    QVERIFY(!viewer->isAnnotationRefused());
    QCOMPARE(viewer->annotationXml(), largest);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&OK")), Qt::LeftButton);
    closePopups();
}

// 400,000 bare points, as another program left them in a sidecar: one more
// drawn on them in the viewer and saved, the sidecar grows by that point
// and opens again. (Written with the style of every point, the document
// was 75 MB, more than the viewer hands back.)
void TestGraphicsSize::manyPointsTakeOneMore()
{
    constexpr int kPoints = 400000;
    QString annotation = QStringLiteral("<qom environment=\"general\">");
    for (int i = 0; i < kPoints; ++i)
        annotation += QStringLiteral("<gobject type=\"point\"><vertex x=\"%1\" y=\"%2\"/></gobject>")
                          .arg(i % 160)
                          .arg(i / 160 % 120);
    annotation += QStringLiteral("</qom>");

    makeImages(QStringLiteral("images-many-points"));
    MainWindow window;
    showWithAnnotation(window, annotation);
    if (QTest::currentTestFailed())
        return;
    const qint64 before = QFileInfo(sidecar()).size();
    TileViewer *viewer = openViewer(window);
    QVERIFY(viewer);
    QVERIFY(!viewer->isAnnotationRefused());
    const TreeModel *model = viewer->graphicsLayer()->gobjectModel();
    QCOMPARE(model->rowCount(), kPoints);

    // A marker put down with the mouse, then "&Save".
    viewer->changeZoom(0, true);
    AnnotatorControlsWidget *panel = viewer->annotatorPanel();
    for (int row = 0; row < panel->toolTypes().size(); ++row)
        if (panel->toolTypes().at(row) == QLatin1String("point") && panel->toolNames().at(row) == QLatin1String("Marker"))
            panel->toolTable()->setCurrentIndex(panel->toolTable()->model()->index(row, 0));
    QTest::mouseClick(viewer->imageView()->canvas(), Qt::LeftButton, Qt::NoModifier,
                      viewer->imageView()->centringOffset() + QPoint(40, 30));
    QCOMPARE(model->rowCount(), kPoints + 1);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Save")), Qt::LeftButton);
    const PageAxis axis = model->pageAxis();
    const QString saved = field(window)->annotation();
    QCOMPARE(saved.count(QStringLiteral("<gobject")), kPoints + 1);
    const qint64 grown = QFileInfo(sidecar()).size() - before;
    QVERIFY2(grown > 0 && grown < 400, qPrintable(QString::number(grown)));

    // From the disk the text reads back as the viewer reads it, and opens.
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Cancel")), Qt::LeftButton);
    window.next();
    window.prev();
    QCOMPARE(field(window)->annotation(), saved);
    gobjectxml::Document back;
    QString error;
    QVERIFY2(gobjectxml::read(saved, axis, gobjectxml::Reading::Strict, &back, &error), qPrintable(error));
    QCOMPARE(back.gobjects.size(), kPoints + 1);
    QCOMPARE(back.gobjects.last().effectiveColour(), QColor(255, 0, 0));
    viewer = openViewer(window);
    QVERIFY(viewer);
    QVERIFY(!viewer->isAnnotationRefused());
    QCOMPARE(viewer->graphicsLayer()->gobjectModel()->rowCount(), kPoints + 1);
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Cancel")), Qt::LeftButton);
    closePopups();
}

// A million bare points: 2,000,001 elements in 53 MB, within a sidecar's
// bytes but one element more than the viewer reads back. The buttons do not
// hand it to the form, and say why; one point fewer they do.
void TestGraphicsSize::annotationOfTooManyElements()
{
    const QString point = QStringLiteral("<gobject type=\"point\"><vertex x=\"1\" y=\"2\"/></gobject>");
    QString text = QStringLiteral("<!DOCTYPE qom>\n<qom>");
    text.reserve(text.size() + point.size() * 1000000 + 8);
    for (int i = 0; i < 1000000; ++i)
        text += point;
    text += QStringLiteral("</qom>\n");
    QCOMPARE(gobjectxml::elementCount(text), qint64(gobjectxml::kMaxElements) + 1);
    QVERIFY(gobjectxml::utf8Size(text) < gobjectxml::kMaxDocumentBytes);
    gobjectxml::Document read;
    QString error;
    QVERIFY(!gobjectxml::read(text, {}, gobjectxml::Reading::Strict, &read, &error));

    QWidget window;
    window.resize(600, 400);
    window.show();
    AnnotationButtons buttons([&text] { return text; }, &window);
    QSignalSpy handed(&buttons, &AnnotationButtons::handedBack);
    buttons.save();
    QCOMPARE(handed.count(), 0);
    const QString said = popupTexts(&window).join(u'|');
    QVERIFY2(said.contains(QLocale().toString(gobjectxml::kMaxElements + 1) + QStringLiteral(" elements")),
             qPrintable(said));
    closePopups();

    text.remove(text.size() - point.size() - 7, point.size());
    QVERIFY(gobjectxml::read(text, {}, gobjectxml::Reading::Strict, &read, &error));
    buttons.save();
    QCOMPARE(handed.count(), 1);
}

QUILLARY_APP_TEST_MAIN(TestGraphicsSize)
#include "tst_graphicssize.moc"
