// What the user never gave is never written without a question. On the
// bundled template, a sidecar an older template wrote lacks the microscope,
// the sample and both dates: reached by the viewer's Next from an image with
// values of its own, the form shows the image before's values there and the
// moment of opening. The viewer's Next with drawings writes the drawings
// alone (every other value stays as the file held it, a field it lacked
// absent, checked on disk); the move, the viewer's close box and its Reload
// name each kind of value their Save would write. A failed Save answered
// over the viewer is said in the viewer; Next and Prev at the end of the
// folder say so; a sidecar of another template keeps the viewer open.
#include "graphicsfieldfixture.h"

#include <QPointer>
#include <QRegularExpression>
#include <QWindow>

using namespace testsupport;
using namespace graphicsfield;

namespace {

QByteArray item(const char *kind, const char *name, const QByteArray &value)
{
    return QByteArray("  <item type=\"") + kind + "\"><name>" + name + "</name><value>" + value + "</value></item>\n";
}

QByteArray cdata(const QByteArray &text)
{
    return "<![CDATA[" + text + "]]>";
}

QByteArray sidecarOf(const QByteArray &type, const QByteArray &items)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xdma_data>\n  <config type=\"" + type +
           "\" version=\"1.0\" filename=\"" + type + ".cix\"/>\n" + items + "</xdma_data>\n";
}

// Image a's sidecar: every field of the bundled template.
QByteArray completeSidecar()
{
    return sidecarOf("morvex", item("lineedit", "FileName", cdata("a.tif")) +
                                   item("datetimeedit", "acquisition_date",
                                        "<datetime year=\"2021\" month=\"5\" day=\"6\" hour=\"7\" minute=\"8\" second=\"9\"/>") +
                                   item("combobox", "microscope", cdata("Confocal")) +
                                   item("spinbox", "objective", cdata("60")) +
                                   item("doublespinbox", "pixel_resolution_x_y", cdata("0.25")) +
                                   item("spinbox", "channels", cdata("1")) +
                                   item("textedit", "sample", cdata("SAMPLE OF THE IMAGE BEFORE")) +
                                   item("dateedit", "preparation_date", "<date year=\"2020\" month=\"1\" day=\"2\"/>") +
                                   item("graphics", "annotations", cdata(kReadPoint.toUtf8())));
}

// A sidecar of an older template: the file name, the objective and a point.
QByteArray olderSidecar(const QByteArray &name)
{
    return sidecarOf("morvex", item("lineedit", "FileName", cdata(name)) + item("spinbox", "objective", cdata("20")) +
                                   item("graphics", "annotations", cdata(kReadPoint.toUtf8())));
}

// The tags of the items a sidecar holds, in order.
QStringList storedTags(const QString &sidecar)
{
    QStringList tags;
    const QDomElement root = parsedRoot(readBytes(sidecar));
    for (QDomElement e = root.firstChildElement(QStringLiteral("item")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("item")))
        tags << e.firstChildElement(QStringLiteral("name")).text();
    return tags;
}

QString storedText(const QString &sidecar, const char *tag)
{
    return storedField(readBytes(sidecar), QString::fromLatin1(tag)).firstChildElement(QStringLiteral("value")).text();
}

QString rowName()
{
    return QString::fromLatin1(QTest::currentDataTag()).remove(u',').remove(u'&').replace(u' ', u'-');
}

} // namespace

class TestValuesNotGiven : public QObject, Fixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup()
    {
        closePopups();
        m_window.reset();
    }
    void drawingsAloneOnNext_data();
    void drawingsAloneOnNext();
    void viewerQuestionsNameEveryKind_data();
    void viewerQuestionsNameEveryKind();
    void failedSaveIsSaidInTheViewer();
    void endOfTheFolderIsSaid_data();
    void endOfTheFolderIsSaid();
    void otherTemplateKeepsTheViewer_data();
    void otherTemplateKeepsTheViewer();

private:
    QString image(const char *name) const { return m_folder + QLatin1Char('/') + QLatin1String(name); }
    QString sidecar(const char *name) const { return image(name) + QStringLiteral(".qix"); }
    // a.tif, b.tif and c.tif: a's sidecar complete, b's and c's as given
    // (none where empty); the window on the folder, the bundled template
    // loaded, showing the image.
    void openFolder(const QByteArray &bSidecar, const QByteArray &cSidecar, const char *shown);
    TileViewer *openViewer() { return Fixture::openViewer(*m_window); }
    // From a, by the viewer's Next, onto b: the viewer, open on b.
    TileViewer *viewerOnB(const QByteArray &bSidecar);

    QString m_folder;
    std::unique_ptr<MainWindow> m_window;
};

void TestValuesNotGiven::initTestCase()
{
    QVERIFY(installGobjectTemplates());
    for (const char *name : {"morvex.cix", "histology.cix"}) {
        const QString target = templatesFolder() + QLatin1Char('/') + QLatin1String(name);
        QFile::remove(target);
        QVERIFY(QFile::copy(QStringLiteral(QUILLARY_TEST_DATA "/../../cix/") + QLatin1String(name), target));
    }
    QVERIFY(writeFile(templatesFolder() + QStringLiteral("/slides.cix"), slidesTemplate()));
}

void TestValuesNotGiven::openFolder(const QByteArray &bSidecar, const QByteArray &cSidecar, const char *shown)
{
    clearUserSettings();
    m_folder = outPath(QStringLiteral("images-%1-%2").arg(QString::fromLatin1(QTest::currentTestFunction()), rowName()));
    QDir(m_folder).removeRecursively();
    QUILLARY_REQUIRE_TOOL(makeDrawableImages(m_folder));
    QVERIFY(writeFile(sidecar("a.tif"), completeSidecar()));
    if (!bSidecar.isEmpty())
        QVERIFY(writeFile(sidecar("b.tif"), bSidecar));
    if (!cSidecar.isEmpty())
        QVERIFY(writeFile(sidecar("c.tif"), cSidecar));
    QDir::setCurrent(m_folder);
    showFolderWindow(m_window, "morvex.cix", {"a.tif", "b.tif", "c.tif"});
    if (QTest::currentTestFailed())
        return;
    clickRow(fileTree(*m_window), image(shown));
    QCOMPARE(m_window->shownFile(), image(shown));
}

TileViewer *TestValuesNotGiven::viewerOnB(const QByteArray &bSidecar)
{
    openFolder(bSidecar, {}, "a.tif");
    if (QTest::currentTestFailed())
        return nullptr;
    TileViewer *viewer = openViewer();
    if (!viewer)
        return nullptr;
    // Nothing of a's is unsaved: nothing is asked on the way.
    MessageBoxWatch watch(QStringLiteral("Cancel"));
    buttonWithText(viewer, QStringLiteral("&Next"))->click();
    QTest::qWait(20);
    if (!watch.seen.isEmpty() || m_window->shownFile() != image("b.tif") || viewer->fileName() != image("b.tif"))
        return nullptr;
    return viewer;
}

void TestValuesNotGiven::drawingsAloneOnNext_data()
{
    QTest::addColumn<QString>("answer");
    for (const char *answer : {"Cancel", "Discard", "Save"})
        QTest::newRow(answer) << QString::fromLatin1(answer);
}

// On b, reached from a: a point drawn, then Next. The drawings go into b's
// sidecar at once and nothing else does; the move then asks about what the
// form would write that b's sidecar lacks, naming each kind, and only its
// Save writes that.
void TestValuesNotGiven::drawingsAloneOnNext()
{
    QFETCH(QString, answer);
    const QByteArray older = olderSidecar("b.tif");
    TileViewer *viewer = viewerOnB(older);
    QVERIFY(viewer);
    MainWindow &window = *m_window;
    // The form shows a's values where b's sidecar holds none.
    QCOMPARE(window.form()->values().valueOfTag(QStringLiteral("sample")), QStringLiteral("SAMPLE OF THE IMAGE BEFORE"));
    QCOMPARE(window.form()->values().valueOfTag(QStringLiteral("microscope")), QStringLiteral("Confocal"));
    drawMarker(viewer);

    MessageBoxWatch watch(answer);
    watch.picture = outPath(QStringLiteral("question-after-drawings-%1.png").arg(rowName()));
    buttonWithText(viewer, QStringLiteral("&Next"))->click();
    QTest::qWait(20);
    QCOMPARE(watch.seen.size(), 1);
    const QString asked = watch.seen.constFirst();
    QVERIFY2(asked.contains(QStringLiteral("values b.tif.qix does not hold and you did not give:")), qPrintable(asked));
    QVERIFY2(asked.contains(QStringLiteral("kept from the image shown before: Microscope, Sample, Prepared")),
             qPrintable(asked));
    // The moment of opening is no value from the image; the image has no
    // date, so the acquisition date is that moment.
    QVERIFY2(asked.contains(QStringLiteral("the moment the form set them: Acquired")), qPrintable(asked));
    QVERIFY2(!asked.contains(QRegularExpression(QStringLiteral("filled in from the image: [^\n]*Acquired"))),
             qPrintable(asked));
    QVERIFY2(!asked.contains(QStringLiteral("drawings")), qPrintable(asked));

    const QString b = sidecar("b.tif");
    QVERIFY(savedAnnotation(b).contains(kMarkerDrawn));
    if (answer == QLatin1String("Save")) {
        QCOMPARE(storedText(b, "microscope"), QStringLiteral("Confocal"));
        QCOMPARE(storedText(b, "sample"), QStringLiteral("SAMPLE OF THE IMAGE BEFORE"));
    } else {
        // The drawings alone: every other value as the file held it, the
        // fields it lacked still absent.
        QCOMPARE(storedTags(b), (QStringList{"FileName", "objective", "annotations"}));
        QCOMPARE(storedText(b, "FileName"), QStringLiteral("b.tif"));
        QCOMPARE(storedText(b, "objective"), QStringLiteral("20"));
        QVERIFY(savedAnnotation(b).contains(QStringLiteral("name=\"seen\"")));
    }
    QCOMPARE(window.shownFile(), image(answer == QLatin1String("Cancel") ? "b.tif" : "c.tif"));
    QCOMPARE(viewer->fileName(), window.shownFile());
    viewer->grab().save(outPath(QStringLiteral("viewer-after-next-%1.png").arg(rowName())));
    buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
}

void TestValuesNotGiven::viewerQuestionsNameEveryKind_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("answer");
    QTest::newRow("close box, Save") << "close box" << "Save";
    QTest::newRow("Reload, Discard") << "File > Reload" << "Discard";
}

// On b with a's values showing: the viewer's close box and Reload, with a
// point drawn, name what their Save writes besides the drawings, and say
// that Discard leaves the form's values in the form.
void TestValuesNotGiven::viewerQuestionsNameEveryKind()
{
    QFETCH(QString, road);
    QFETCH(QString, answer);
    TileViewer *viewer = viewerOnB(olderSidecar("b.tif"));
    QVERIFY(viewer);
    const QString b = sidecar("b.tif");
    const QByteArray before = readBytes(b);
    drawMarker(viewer);
    MessageBoxWatch watch(answer);
    watch.picture = outPath(QStringLiteral("viewer-question-%1.png").arg(rowName()));
    takeRoad(viewer, road);
    QTest::qWait(20);
    QCOMPARE(watch.seen.size(), 1);
    const QString asked = watch.seen.constFirst();
    for (const char *part : {"values b.tif.qix does not hold and you did not give:",
                             "kept from the image shown before: Microscope, Sample, Prepared",
                             "the moment the form set them: Acquired",
                             "drawings in the viewer not yet handed to the form",
                             "Discard drops the drawings in the viewer; what the form holds stays there, not saved."})
        QVERIFY2(asked.contains(QLatin1String(part)), qPrintable(asked));
    if (answer == QLatin1String("Save")) {
        QVERIFY(savedAnnotation(b).contains(kMarkerDrawn));
        QCOMPARE(storedText(b, "microscope"), QStringLiteral("Confocal"));
    } else {
        QCOMPARE(readBytes(b), before);
        // Still in the form, and asked about when the image is left.
        QVERIFY(m_window->isFormChanged());
    }
    if (viewer->isVisible())
        buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
}

// On b with a's values showing, the viewer's Next asks; the Save it is
// answered with fails (a folder has taken the sidecar's place meanwhile).
// The failure is said in the viewer, whole, not on the notebook behind it,
// and the viewer stays on b.
void TestValuesNotGiven::failedSaveIsSaidInTheViewer()
{
    TileViewer *viewer = viewerOnB(olderSidecar("b.tif"));
    QVERIFY(viewer);
    const QString b = sidecar("b.tif");
    bool answered = false;
    onNextModal<QMessageBox>([&](QMessageBox *box) {
        QVERIFY(QFile::remove(b));
        QVERIFY(QDir().mkdir(b));
        for (QAbstractButton *button : box->buttons())
            if (withoutMnemonic(button->text()) == QLatin1String("Save"))
                button->click();
        answered = true;
    });
    buttonWithText(viewer, QStringLiteral("&Next"))->click();
    QTest::qWait(20);
    QVERIFY(answered);
    QCOMPARE(m_window->shownFile(), image("b.tif"));
    QVERIFY(viewer->isVisible());
    QCOMPARE(viewer->fileName(), image("b.tif"));
    const QStringList said = popupTexts(viewer);
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.constFirst().contains(QStringLiteral("Error saving metadata for %1: ").arg(image("b.tif"))),
             qPrintable(said.constFirst()));
    QVERIFY2(popupTexts(m_window.get()).isEmpty(), qPrintable(popupTexts(m_window.get()).join(u'|')));
    viewer->grab().save(outPath(QStringLiteral("viewer-save-failed.png")));
    QVERIFY(QDir().rmdir(b));
    closePopups();
    buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
}

void TestValuesNotGiven::endOfTheFolderIsSaid_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("road");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("Prev at the first")
        << "a.tif" << "&Prev" << QStringList{"a.tif is the first image in the folder: there is no previous one.</"};
    QTest::newRow("Next at the last, values not given")
        << "c.tif" << "&Next"
        << QStringList{"c.tif is the last image in the folder: there is no next one. Not saved yet: ",
                       "values c.tif.qix does not hold and you did not give (",
                       "kept from the image shown before: Microscope, Sample, Prepared",
                       "). Save writes it."};
}

// At either end of the folder, Next or Prev with a point drawn writes the
// drawings, stays, and says why, with what the form still holds unsaved.
void TestValuesNotGiven::endOfTheFolderIsSaid()
{
    QFETCH(QString, shown);
    QFETCH(QString, road);
    QFETCH(QStringList, said);
    openFolder(olderSidecar("b.tif"), olderSidecar("c.tif"), "a.tif");
    if (shown == QLatin1String("c.tif")) {
        clickRow(fileTree(*m_window), image("b.tif"));
        MessageBoxWatch discard(QStringLiteral("Discard"));
        clickRow(fileTree(*m_window), image("c.tif"));
        QCOMPARE(m_window->shownFile(), image("c.tif"));
    }
    TileViewer *viewer = openViewer();
    QVERIFY(viewer);
    drawMarker(viewer);
    MessageBoxWatch watch(QStringLiteral("Cancel"));
    buttonWithText(viewer, road)->click();
    QTest::qWait(20);
    QVERIFY2(watch.seen.isEmpty(), qPrintable(watch.seen.join(u'|')));
    QCOMPARE(m_window->shownFile(), image(shown.toLatin1().constData()));
    QVERIFY(savedAnnotation(m_window->shownFile() + QStringLiteral(".qix")).contains(kMarkerDrawn));
    const QStringList texts = popupTexts(viewer);
    QCOMPARE(texts.size(), 1);
    for (const QString &part : std::as_const(said))
        QVERIFY2(texts.constFirst().contains(part), qPrintable(texts.constFirst()));
    viewer->grab().save(outPath(QStringLiteral("viewer-end-of-folder-%1.png").arg(rowName())));
    buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
}

void TestValuesNotGiven::otherTemplateKeepsTheViewer_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<bool>("graphics");
    QTest::newRow("another template with drawings") << QByteArray("histology") << true;
    QTest::newRow("a template without drawings") << QByteArray("slides") << false;
}

// The viewer's Next onto b, whose sidecar names another template: the form
// takes that template, and the viewer stays open on b with b's drawings,
// saying why; where the template has no graphics field, the notebook says
// why the viewer closed.
void TestValuesNotGiven::otherTemplateKeepsTheViewer()
{
    QFETCH(QByteArray, type);
    QFETCH(bool, graphics);
    const QByteArray other = sidecarOf(type, item("lineedit", "FileName", cdata("b.tif")) +
                                                  item("graphics", "annotations", cdata(kReadPoint.toUtf8())));
    openFolder(other, {}, "a.tif");
    // The form it serves goes with the template: watched, not held.
    QPointer<TileViewer> viewer = openViewer();
    QVERIFY(viewer);
    buttonWithText(viewer, QStringLiteral("&Next"))->click();
    QTest::qWait(20);
    MainWindow &window = *m_window;
    QCOMPARE(window.shownFile(), image("b.tif"));
    QCOMPARE(window.form()->templateConfig()->type(), QString::fromLatin1(type));
    auto *field = qobject_cast<QVXGrphAnnotation *>(fieldWidget(window, "annotations"));
    QCOMPARE(field != nullptr, graphics);
    QVERIFY(!viewer || !viewer->isVisible() || (field && field->viewer() == viewer));
    if (!graphics) {
        const QString told = popupTexts(&window).join(u'|');
        QVERIFY2(told.contains(QStringLiteral("b.tif.qix was saved with the template &quot;Slides&quot;, which has no "
                                              "graphical annotation field: the viewer was closed.")),
                 qPrintable(told));
        return;
    }
    TileViewer *shownAgain = field->viewer();
    QVERIFY(shownAgain && shownAgain->isVisible());
    QCOMPARE(shownAgain->fileName(), image("b.tif"));
    QCOMPARE(gobjectTypes(shownAgain), QStringList{QStringLiteral("point")});
    const QString said = popupTexts(shownAgain).join(u'|');
    QVERIFY2(said.contains(QStringLiteral("b.tif.qix was saved with the template &quot;Histology&quot;: "
                                          "the form and this window use that template now.")),
             qPrintable(said));
    shownAgain->grab().save(outPath(QStringLiteral("viewer-other-template.png")));
    buttonWithText(shownAgain, QStringLiteral("&Cancel"))->click();
}

QUILLARY_APP_TEST_MAIN(TestValuesNotGiven)
#include "tst_valuesnotgiven.moc"
