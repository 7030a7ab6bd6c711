// Drawings in the viewer opened from the form are never left without a
// question: Reload and the window's close box ask once, naming the image
// and what would be lost, where they changed since they were read or last
// handed to the form, and nothing where they did not. The answers are
// checked in the sidecar on disk. The notebook's own question, on closing
// with the viewer open, counts the drawings in. Cancel leaves the drawings
// as they were, a shape half drawn included.
#include "questionbox.h"
#include "vieweractions.h"

#include "graphicsfieldfixture.h"

#include <QLineEdit>
#include <QWindow>

#include <memory>

using namespace testsupport;
using namespace graphicsfield;

namespace {

// A picture of the current row in the output folder: what, then the row.
QString rowPicture(const QString &what)
{
    const QString row = QString::fromLatin1(QTest::currentDataTag()).remove(u'>').remove(u',').replace(u' ', u'-');
    return outPath(QStringLiteral("%1-%2.png").arg(what, row));
}

// A row for every road with every value of the second column.
void addRows(std::initializer_list<const char *> roads, std::initializer_list<const char *> values)
{
    for (const char *road : roads)
        for (const char *value : values)
            QTest::addRow("%s, %s", road, value) << QString::fromLatin1(road) << QString::fromLatin1(value);
}

} // namespace

class TestLeavingDrawings : public QObject, Fixture {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(installTemplates()); }
    void cleanup()
    {
        closePopups();
        dropWindow();
    }
    void changedDrawingsAsk_data();
    void changedDrawingsAsk();
    void unchangedDrawingsAskNothing_data();
    void unchangedDrawingsAskNothing();
    void notebookCloseCountsTheDrawings_data();
    void notebookCloseCountsTheDrawings();
    void cancelKeepsAHalfDrawnShape_data();
    void cancelKeepsAHalfDrawnShape();
};

void TestLeavingDrawings::changedDrawingsAsk_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("answer");
    addRows({"File > Reload", "close box"}, {"Cancel", "Save", "Discard"});
}

// Drawn, then the road: asked once, naming the image and the drawings.
// Cancel keeps them in the viewer; Save puts them into the sidecar;
// Discard drops them, and the sidecar keeps what it had.
void TestLeavingDrawings::changedDrawingsAsk()
{
    QFETCH(QString, road);
    QFETCH(QString, answer);
    TileViewer *viewer = openOnRead();
    QVERIFY(viewer);
    MainWindow &window = this->window();
    const QString before = savedAnnotation(sidecar());
    QVERIFY2(before.contains(QStringLiteral("name=\"seen\"")), qPrintable(before));
    drawMarker(viewer);

    QString asked;
    answerNextMessageBox(answer, &asked, rowPicture(QStringLiteral("question")));
    takeRoad(viewer, road);
    QCOMPARE(asked, QStringLiteral("Quillary\n") + unsavedWorkText({image("cell01.tif"), sidecar(), false, true}));
    QVERIFY(asked.contains(QStringLiteral("cell01.tif has work that is not saved")));
    QVERIFY(asked.contains(QStringLiteral("drawings in the viewer not yet handed to the form")));
    QVERIFY(!asked.contains(QStringLiteral("changes in the form")));
    QVERIFY(asked.contains(QStringLiteral("cell01.tif.qix")));
    QTest::qWait(20);

    const QString saved = savedAnnotation(sidecar());
    if (answer == QLatin1String("Cancel")) {
        QVERIFY(viewer->isVisible());
        QCOMPARE(gobjectTypes(viewer), (QStringList{"point", "point"}));
        QCOMPARE(saved, before);
        // Still changed: the next road asks again.
        QVERIFY(viewer->drawingsChanged());
        viewer->grab().save(outPath(QStringLiteral("viewer-kept-%1.png").arg(road).remove(u'>').replace(u' ', u'-')));
        buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
        return;
    }
    const bool saving = answer == QLatin1String("Save");
    QCOMPARE(saved.contains(kMarkerDrawn), saving);
    QVERIFY(saved.contains(QStringLiteral("name=\"seen\"")));
    QVERIFY(!window.isFormChanged());
    QCOMPARE(viewer->isVisible(), road == QLatin1String("File > Reload"));
    if (!viewer->isVisible())
        QCOMPARE(openViewer(window), viewer);
    // Read again: what the form holds, the drawing only when it was saved.
    QCOMPARE(viewer->fileName(), image("cell01.tif"));
    QCOMPARE(gobjectTypes(viewer).size(), saving ? 2 : 1);
    QCOMPARE(viewer->annotationXml().contains(kMarkerDrawn), saving);
    QVERIFY(!viewer->drawingsChanged());
    buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
}

void TestLeavingDrawings::unchangedDrawingsAskNothing_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("state");
    addRows({"File > Reload", "close box"},
            {"nothing drawn", "drawn and applied", "written elsewhere", "unreadable, given up"});
    // Cancel is what its name says.
    QTest::newRow("Cancel, drawn") << "&Cancel" << "drawn";
}

// Where the drawings are what was read or last handed to the form, no road
// asks; nor does Cancel, which drops them. Reload then keeps the drawings
// shown, which are the form's, and reads nothing again.
void TestLeavingDrawings::unchangedDrawingsAskNothing()
{
    QFETCH(QString, road);
    QFETCH(QString, state);
    const bool unreadable = state.startsWith(QLatin1String("unreadable"));
    // The same point in other words: other blanks, quotes and order; a
    // document the viewer refuses to read, which the user then gives up.
    TileViewer *viewer = openOnRead(
        state == QLatin1String("written elsewhere")
            ? kReadPointElsewhere
        : unreadable ? QStringLiteral("<qom><gobject type=\"spline\" name=\"membrane\"><vertex x=\"1\" y=\"2\"/>"
                                      "<vertex x=\"30\" y=\"2\"/></gobject></qom>")
                     : kReadPoint);
    QVERIFY(viewer);
    MainWindow &window = this->window();
    const QString before = savedAnnotation(sidecar());
    if (state.startsWith(QLatin1String("drawn")))
        drawMarker(viewer);
    if (state == QLatin1String("drawn and applied"))
        buttonWithText(viewer, QStringLiteral("&Apply"))->click();
    if (unreadable) {
        QVERIFY(viewer->isAnnotationRefused());
        answerNextMessageBox(QStringLiteral("Discard"));
        buttonWithText(viewer, QStringLiteral("Discard unreadable annotations"))->click();
        QVERIFY(!viewer->isAnnotationRefused());
    }

    // The gobject first shown, which a reading of the text would replace.
    TreeModel *model = viewer->graphicsLayer()->gobjectModel();
    const TreeItem *shown = model->rowCount() > 0 ? model->itemFromIndex(model->index(0, 0)) : nullptr;

    // Were a question asked, it would be cancelled and seen here.
    MessageBoxWatch watch(QStringLiteral("Cancel"));
    takeRoad(viewer, road);
    QTest::qWait(20);
    QVERIFY2(watch.seen.isEmpty(), qPrintable(watch.seen.join(u'|')));
    QCOMPARE(viewer->isVisible(), road == QLatin1String("File > Reload"));
    QCOMPARE(savedAnnotation(sidecar()), before);
    if (road == QLatin1String("File > Reload")) {
        // Shown again as the form holds it, an applied drawing included (and
        // the unreadable document refused again).
        QCOMPARE(gobjectTypes(viewer).size(), unreadable ? 0 : state == QLatin1String("drawn and applied") ? 2 : 1);
        QCOMPARE(viewer->isAnnotationRefused(), unreadable);
        // What the form holds is shown already: kept, not read again.
        if (!unreadable)
            QCOMPARE(model->itemFromIndex(model->index(0, 0)), shown);
        buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
    }
    if (road == QLatin1String("&Cancel")) {
        QCOMPARE(openViewer(window), viewer);
        QCOMPARE(gobjectTypes(viewer), QStringList{QStringLiteral("point")});
        buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
    }
}

void TestLeavingDrawings::notebookCloseCountsTheDrawings_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("formEdit");
    QTest::addColumn<QString>("answer");
    for (const char *road : {"close", "next"})
        for (const bool edit : {false, true})
            for (const char *answer : {"Cancel", "Save", "Discard"})
                QTest::addRow("%s, %s, %s", road, edit ? "form edited" : "form as read", answer)
                    << QString::fromLatin1(road) << edit << QString::fromLatin1(answer);
}

// Closing the notebook, or moving to the next image, with the viewer open
// and a drawing not handed to the form asks once, and names the drawings
// (and the form's changes, where there are some); Save writes both into the
// sidecar.
void TestLeavingDrawings::notebookCloseCountsTheDrawings()
{
    QFETCH(QString, road);
    QFETCH(bool, formEdit);
    QFETCH(QString, answer);
    TileViewer *viewer = openOnRead();
    QVERIFY(viewer);
    MainWindow &window = this->window();
    const QByteArray before = readBytes(sidecar());
    auto *name = qobject_cast<QLineEdit *>(fieldWidget(window, "FileName"));
    QVERIFY(name);
    if (formEdit)
        name->setText(QStringLiteral("renamed.tif"));
    QCOMPARE(window.isFormChanged(), formEdit);
    drawMarker(viewer);

    MessageBoxWatch watch(answer);
    watch.picture = rowPicture(QStringLiteral("close-question"));
    const bool goes = answer != QLatin1String("Cancel");
    if (road == QLatin1String("close")) {
        QCOMPARE(window.close(), goes);
    } else {
        window.next();
        QTest::qWait(20);
        QCOMPARE(window.shownFile(), image(goes ? "cell02.png" : "cell01.tif"));
        // The open viewer follows the form.
        QCOMPARE(viewer->fileName(), window.shownFile());
    }
    QCOMPARE(watch.seen.size(), 1);
    const QString sidecarName = QFileInfo(sidecar()).fileName();
    UnsavedWork work{image("cell01.tif"), sidecar(), formEdit, true};
    if (formEdit)
        work.edited = QStringList{QStringLiteral("Name")};
    QCOMPARE(watch.seen.constFirst(), QStringLiteral("Quillary\n") + unsavedWorkText(work));
    QVERIFY(watch.seen.constFirst().contains(sidecarName));
    if (answer == QLatin1String("Save")) {
        QVERIFY(savedAnnotation(sidecar()).contains(kMarkerDrawn));
        QCOMPARE(readBytes(sidecar()).contains("renamed.tif"), formEdit);
    } else {
        QCOMPARE(readBytes(sidecar()), before);
    }
    if (!goes) {
        QVERIFY(window.isVisible());
        QVERIFY(viewer->isVisible());
        QCOMPARE(gobjectTypes(viewer), (QStringList{"point", "point"}));
        QVERIFY(viewer->drawingsChanged());
    } else {
        QVERIFY(!viewer->drawingsChanged());
    }
    buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
    window.grab().save(rowPicture(QStringLiteral("notebook")));
}

void TestLeavingDrawings::cancelKeepsAHalfDrawnShape_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<int>("clicks");
    for (const char *road : {"File > Reload", "close box"})
        for (const int clicks : {2, 3})
            QTest::addRow("%s, %d clicks", road, clicks) << QString::fromLatin1(road) << clicks;
}

// A polygon half drawn (two or three clicks), then a road that asks,
// answered Cancel: the drawings stay exactly as they were, the polygon
// still being drawn, and drawing goes on; a Save then keeps the polygon.
void TestLeavingDrawings::cancelKeepsAHalfDrawnShape()
{
    QFETCH(QString, road);
    QFETCH(int, clicks);
    TileViewer *viewer = openOnRead();
    QVERIFY(viewer);
    MainWindow &window = this->window();
    QVERIFY(chooseTool(viewer, QStringLiteral("polygon"), QStringLiteral("Region")));
    const QList<QPointF> corners{{40, 20}, {120, 20}, {120, 90}, {40, 90}};
    QWidget *canvas = viewer->imageView()->canvas();
    for (int i = 0; i < clicks; ++i)
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, canvasPoint(viewer, corners[i]));
    gView *layer = viewer->graphicsLayer();
    TreeModel *model = layer->gobjectModel();
    TreeItem *drawing = layer->currentNode();
    QVERIFY(drawing);
    QCOMPARE(drawing->gobject().vertices.size(), clicks);
    const quint64 revision = model->revision();
    const QString drawn = model->toXml();

    MessageBoxWatch watch(QStringLiteral("Cancel"));
    takeRoad(viewer, road);
    QTest::qWait(20);
    QCOMPARE(watch.seen.size(), 1);
    QVERIFY(viewer->isVisible());
    QCOMPARE(window.shownFile(), image("cell01.tif"));
    QCOMPARE(model->revision(), revision);
    QCOMPARE(model->toXml(), drawn);
    QCOMPARE(layer->currentNode(), drawing);
    viewer->grab().save(rowPicture(QStringLiteral("half-drawn-kept")));

    // Drawing goes on where it stopped.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, canvasPoint(viewer, corners[clicks]));
    QCOMPARE(drawing->gobject().vertices.size(), clicks + 1);
    buttonWithText(viewer, QStringLiteral("&Save"))->click();
    const QString saved = savedAnnotation(sidecar());
    QVERIFY2(saved.contains(QStringLiteral("type=\"polygon\"")) && saved.count(QStringLiteral("<vertex")) == clicks + 2,
             qPrintable(saved));
    buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
}

QUILLARY_APP_TEST_MAIN(TestLeavingDrawings)
#include "tst_leavingdrawings.moc"
