// Only the user's unsaved work is a reason to ask. On the bundled template,
// a sidecar an older template wrote lacks the microscope, the sample and
// both dates: reached from an image with values of its own, the form shows
// the image before's values there and the moment of opening, which are the
// program's, not the user's. Reading a folder of such images asks nothing
// and writes nothing; annotating a fresh folder by draw, Apply and the
// viewer's Next asks nothing and leaves whole sidecars; one character typed
// asks once, naming what the program supplied that Save would write; a
// Discarded edit goes nowhere; a batch save puts the ticked field alone into
// a file that holds the others. The viewer's close box and Reload name what
// their Save writes; a failed Save answered over the viewer is said there;
// Next and Prev at the end of the folder say so; a sidecar of another
// template keeps the viewer open.
#include "graphicsfieldfixture.h"

#include <QDateEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTreeView>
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
    void readingAsksNothing_data();
    void readingAsksNothing();
    void annotatingAFreshFolderAsksNothing();
    void drawingsAloneOnNext();
    void oneTypedCharacterAsksOnce_data();
    void oneTypedCharacterAsksOnce();
    void discardedEditGoesNowhere_data();
    void discardedEditGoesNowhere();
    void batchSaveWritesTheTickedFieldAlone();
    void batchSaveThenTheViewersNext();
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
    // The images with these sidecars (by image name); the window on the
    // folder, the bundled template loaded, showing the image.
    void openFolder(const QStringList &images, const QMap<QString, QByteArray> &sidecars, const char *shown);
    // a.tif, b.tif and c.tif: a's sidecar complete, b's and c's as given
    // (none where empty).
    void openFolder(const QByteArray &bSidecar, const QByteArray &cSidecar, const char *shown);
    // a.tif to e.tif, a's sidecar complete and the others older; or none.
    void openFive(bool withSidecars);
    TileViewer *openViewer() { return Fixture::openViewer(*m_window); }
    // From a, by the viewer's Next, onto b: the viewer, open on b.
    TileViewer *viewerOnB(const QByteArray &bSidecar);
    // Moves on by the road ("notebook" or "viewer").
    void next(const QString &road, TileViewer *viewer);
    // Every sidecar of the folder with its bytes.
    QMap<QString, QByteArray> sidecars() const;

    QString m_folder;
    std::unique_ptr<MainWindow> m_window;
};

namespace {

const QStringList kImages{"a.tif", "b.tif", "c.tif", "d.tif", "e.tif"};

// A point more put down with the "Marker" template in a viewer, where the
// last one went plus 10 pixels.
void drawOneMore(TileViewer *viewer)
{
    const int before = int(gobjectTypes(viewer).size());
    QVERIFY(chooseTool(viewer, QStringLiteral("point"), QStringLiteral("Marker")));
    QTest::mouseClick(viewer->imageView()->canvas(), Qt::LeftButton, Qt::NoModifier,
                      canvasPoint(viewer, {30.0 + 10 * before, 40}));
    QCOMPARE(gobjectTypes(viewer).size(), before + 1);
}

// The two roads onward: the notebook's Next and the viewer's.
void addRoads()
{
    QTest::addColumn<QString>("road");
    QTest::newRow("the notebook's Next") << "notebook";
    QTest::newRow("the viewer's Next") << "viewer";
}

QStringList sortedTags(const QString &sidecar)
{
    QStringList tags = storedTags(sidecar);
    tags.sort();
    return tags;
}

} // namespace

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

void TestValuesNotGiven::openFolder(const QStringList &images, const QMap<QString, QByteArray> &sidecars,
                                    const char *shown)
{
    clearUserSettings();
    m_folder = outPath(QStringLiteral("images-%1-%2").arg(QString::fromLatin1(QTest::currentTestFunction()), rowName()));
    QDir(m_folder).removeRecursively();
    QUILLARY_REQUIRE_TOOL(makeDrawableImages(m_folder, images));
    for (auto it = sidecars.cbegin(); it != sidecars.cend(); ++it)
        QVERIFY(writeFile(m_folder + u'/' + it.key() + QStringLiteral(".qix"), it.value()));
    QDir::setCurrent(m_folder);
    showFolderWindow(m_window, "morvex.cix", images);
    if (QTest::currentTestFailed())
        return;
    clickRow(fileTree(*m_window), image(shown));
    QCOMPARE(m_window->shownFile(), image(shown));
}

void TestValuesNotGiven::openFolder(const QByteArray &bSidecar, const QByteArray &cSidecar, const char *shown)
{
    QMap<QString, QByteArray> sidecars{{QStringLiteral("a.tif"), completeSidecar()}};
    if (!bSidecar.isEmpty())
        sidecars.insert(QStringLiteral("b.tif"), bSidecar);
    if (!cSidecar.isEmpty())
        sidecars.insert(QStringLiteral("c.tif"), cSidecar);
    openFolder({"a.tif", "b.tif", "c.tif"}, sidecars, shown);
}

void TestValuesNotGiven::openFive(bool withSidecars)
{
    QMap<QString, QByteArray> sidecars;
    if (withSidecars) {
        sidecars.insert(QStringLiteral("a.tif"), completeSidecar());
        for (const QString &name : kImages.mid(1))
            sidecars.insert(name, olderSidecar(name.toUtf8()));
    }
    openFolder(kImages, sidecars, "a.tif");
}

TileViewer *TestValuesNotGiven::viewerOnB(const QByteArray &bSidecar)
{
    openFolder(bSidecar, {}, "a.tif");
    if (QTest::currentTestFailed())
        return nullptr;
    TileViewer *viewer = openViewer();
    if (!viewer)
        return nullptr;
    MessageBoxWatch watch(QStringLiteral("Cancel"));
    buttonWithText(viewer, QStringLiteral("&Next"))->click();
    QTest::qWait(20);
    if (!watch.seen.isEmpty() || m_window->shownFile() != image("b.tif") || viewer->fileName() != image("b.tif"))
        return nullptr;
    return viewer;
}

void TestValuesNotGiven::next(const QString &road, TileViewer *viewer)
{
    if (road == QLatin1String("viewer"))
        buttonWithText(viewer, QStringLiteral("&Next"))->click();
    else
        m_window->next();
    QTest::qWait(20);
}

QMap<QString, QByteArray> TestValuesNotGiven::sidecars() const
{
    QMap<QString, QByteArray> bytes;
    for (const QString &name : QDir(m_folder).entryList({QStringLiteral("*.qix")}, QDir::Files))
        bytes.insert(name, readBytes(m_folder + u'/' + name));
    return bytes;
}

void TestValuesNotGiven::readingAsksNothing_data()
{
    addRoads();
}

// Five images, the first with a sidecar of every field, the others with
// sidecars of an older template: looked at one after another, typing
// nothing, they ask nothing (the values carried from a, the moment of
// opening and the template's defaults are the program's), and every
// sidecar keeps its bytes; so do the statistics of them all.
void TestValuesNotGiven::readingAsksNothing()
{
    QFETCH(QString, road);
    openFive(true);
    const QMap<QString, QByteArray> before = sidecars();
    QCOMPARE(before.size(), 5);
    TileViewer *viewer = road == QLatin1String("viewer") ? openViewer() : nullptr;
    QVERIFY(road != QLatin1String("viewer") || viewer);
    MessageBoxWatch watch(QStringLiteral("Save"));
    for (int step = 1; step < 5; ++step) {
        next(road, viewer);
        QCOMPARE(m_window->shownFile(), image(kImages.at(step).toLatin1().constData()));
        // The values the older sidecars lack are there, the program's.
        QCOMPARE(m_window->form()->values().valueOfTag(QStringLiteral("microscope")), QStringLiteral("Confocal"));
        QVERIFY(!m_window->isFormChanged());
    }
    QVERIFY2(watch.seen.isEmpty(), qPrintable(watch.seen.join(u'|')));
    if (viewer)
        buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
    // Shift-click from a: all five selected, and the statistics of them.
    clickRow(fileTree(*m_window), image("a.tif"));
    const QRect e = fileTree(*m_window)->visualRect(indexOf(fileTree(*m_window), image("e.tif")));
    QTest::mouseClick(fileTree(*m_window)->viewport(), Qt::LeftButton, Qt::ShiftModifier, e.center());
    QCOMPARE(m_window->selectedFileCount(), 5);
    buttonWithText(m_window.get(), QStringLiteral("&Statistics"))->click();
    QTest::qWait(20);
    QVERIFY2(watch.seen.isEmpty(), qPrintable(watch.seen.join(u'|')));
    QCOMPARE(sidecars(), before);
}

// A fresh folder, no sidecars: draw, Apply, the viewer's Next, four times.
// Nothing is asked; each image left holds a sidecar of the whole form (its
// name, its drawings, every other field), and going back asks nothing.
void TestValuesNotGiven::annotatingAFreshFolderAsksNothing()
{
    openFive(false);
    QVERIFY(sidecars().isEmpty());
    TileViewer *viewer = openViewer();
    QVERIFY(viewer);
    MessageBoxWatch watch(QStringLiteral("Cancel"));
    watch.picture = outPath(QStringLiteral("fresh-folder-question.png"));
    for (int step = 0; step < 4; ++step) {
        drawOneMore(viewer);
        buttonWithText(viewer, QStringLiteral("&Apply"))->click();
        buttonWithText(viewer, QStringLiteral("&Next"))->click();
        QTest::qWait(20);
        QCOMPARE(m_window->shownFile(), image(kImages.at(step + 1).toLatin1().constData()));
    }
    QVERIFY2(watch.seen.isEmpty(), qPrintable(watch.seen.join(u'|')));
    viewer->grab().save(outPath(QStringLiteral("viewer-fresh-folder-e.png")));
    QStringList everyField;
    for (qsizetype i = 0; i < m_window->form()->values().size(); ++i)
        everyField << m_window->form()->values().spec(i).tag;
    everyField.removeOne(QStringLiteral("attachments"));
    everyField.sort();
    for (const QString &name : kImages.mid(0, 4)) {
        const QString file = m_folder + u'/' + name + QStringLiteral(".qix");
        QVERIFY2(savedAnnotation(file).contains(QStringLiteral("<gobject")), qPrintable(name));
        QCOMPARE(storedText(file, "FileName"), name);
        QStringList tags = sortedTags(file);
        tags.removeOne(QStringLiteral("attachments"));
        QCOMPARE(tags, everyField);
    }
    QVERIFY(!QFileInfo::exists(sidecar("e.tif")));
    const QMap<QString, QByteArray> written = sidecars();
    for (int step = 0; step < 4; ++step)
        buttonWithText(viewer, QStringLiteral("&Prev"))->click();
    QTest::qWait(20);
    QCOMPARE(m_window->shownFile(), image("a.tif"));
    QVERIFY2(watch.seen.isEmpty(), qPrintable(watch.seen.join(u'|')));
    QCOMPARE(sidecars(), written);
    buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
}

// On b, reached from a: a point drawn, then Next, with no question. The
// drawings go into b's sidecar and nothing else does: every other value
// stays as the file held it, the fields it lacked absent.
void TestValuesNotGiven::drawingsAloneOnNext()
{
    TileViewer *viewer = viewerOnB(olderSidecar("b.tif"));
    QVERIFY(viewer);
    MainWindow &window = *m_window;
    QCOMPARE(window.form()->values().valueOfTag(QStringLiteral("sample")), QStringLiteral("SAMPLE OF THE IMAGE BEFORE"));
    drawMarker(viewer);
    MessageBoxWatch watch(QStringLiteral("Cancel"));
    buttonWithText(viewer, QStringLiteral("&Next"))->click();
    QTest::qWait(20);
    QVERIFY2(watch.seen.isEmpty(), qPrintable(watch.seen.join(u'|')));
    const QString b = sidecar("b.tif");
    QVERIFY(savedAnnotation(b).contains(kMarkerDrawn));
    QVERIFY(savedAnnotation(b).contains(QStringLiteral("name=\"seen\"")));
    QCOMPARE(storedTags(b), (QStringList{"FileName", "objective", "annotations"}));
    QCOMPARE(storedText(b, "FileName"), QStringLiteral("b.tif"));
    QCOMPARE(storedText(b, "objective"), QStringLiteral("20"));
    QCOMPARE(window.shownFile(), image("c.tif"));
    QCOMPARE(viewer->fileName(), window.shownFile());
    buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
}

void TestValuesNotGiven::oneTypedCharacterAsksOnce_data()
{
    addRoads();
}

// On b, reached from a, one character typed into the sample: Next asks
// once, naming the edit and what the program supplied that Save would also
// write. Cancel stays, with nothing written.
void TestValuesNotGiven::oneTypedCharacterAsksOnce()
{
    QFETCH(QString, road);
    openFolder(olderSidecar("b.tif"), {}, "a.tif");
    m_window->next();
    QCOMPARE(m_window->shownFile(), image("b.tif"));
    const QByteArray before = readBytes(sidecar("b.tif"));
    QWidget *sample = fieldWidget(*m_window, "sample");
    sample->setFocus();
    QTest::keyClick(sample, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(sample, 'X');
    QVERIFY(m_window->isFormChanged());
    TileViewer *viewer = road == QLatin1String("viewer") ? openViewer() : nullptr;
    MessageBoxWatch watch(QStringLiteral("Cancel"));
    watch.picture = outPath(QStringLiteral("question-one-character-%1.png").arg(rowName()));
    next(road, viewer);
    QCOMPARE(watch.seen.size(), 1);
    const QString asked = watch.seen.constFirst();
    // The user's edit by its field; the program's values, which Discard
    // leaves as the image was opened, by theirs.
    for (const char *part : {"b.tif has work that is not saved:", "your changes to Sample\n",
                             "values b.tif.qix does not hold and you did not give:",
                             "kept from the image shown before: Microscope, Prepared\n",
                             "the moment the form set them: Acquired\n",
                             "Discard drops your changes and drawings; the values you did not give stay as they were "
                             "when the image was opened, not saved."})
        QVERIFY2(asked.contains(QLatin1String(part)), qPrintable(asked));
    QCOMPARE(asked.count(QStringLiteral("Sample")), 1);
    QCOMPARE(m_window->shownFile(), image("b.tif"));
    QCOMPARE(readBytes(sidecar("b.tif")), before);
    if (viewer)
        buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
}

void TestValuesNotGiven::discardedEditGoesNowhere_data()
{
    addRoads();
}

// On b, whose sidecar lacks the preparation date, the date is changed, and
// the move is answered Discard: the date shows on no other image, not on b
// again, and no save writes it (not the viewer's Save on c).
void TestValuesNotGiven::discardedEditGoesNowhere()
{
    QFETCH(QString, road);
    openFolder(olderSidecar("b.tif"), olderSidecar("c.tif"), "a.tif");
    m_window->next();
    QCOMPARE(m_window->shownFile(), image("b.tif"));
    const QString carried = m_window->form()->values().valueOfTag(QStringLiteral("preparation_date"));
    QCOMPARE(carried, QStringLiteral("2020-01-02"));
    auto *prepared = qobject_cast<QDateEdit *>(fieldWidget(*m_window, "preparation_date"));
    QVERIFY(prepared);
    prepared->setDate(QDate(2019, 5, 5));
    QVERIFY(m_window->isFormChanged());
    TileViewer *viewer = road == QLatin1String("viewer") ? openViewer() : nullptr;
    const QMap<QString, QByteArray> before = sidecars();
    {
        MessageBoxWatch watch(QStringLiteral("Discard"));
        next(road, viewer);
        QCOMPARE(watch.seen.size(), 1);
    }
    QCOMPARE(m_window->shownFile(), image("c.tif"));
    const auto shownDate = [this] {
        return m_window->form()->values().valueOfTag(QStringLiteral("preparation_date"));
    };
    QCOMPARE(shownDate(), carried);
    QCOMPARE(prepared->date(), QDate(2020, 1, 2));
    QVERIFY(!m_window->isFormChanged());
    MessageBoxWatch none(QStringLiteral("Cancel"));
    m_window->prev();
    QCOMPARE(m_window->shownFile(), image("b.tif"));
    QCOMPARE(shownDate(), carried);
    m_window->next();
    QVERIFY2(none.seen.isEmpty(), qPrintable(none.seen.join(u'|')));
    QCOMPARE(sidecars(), before);
    if (!viewer)
        viewer = openViewer();
    QVERIFY(viewer);
    buttonWithText(viewer, QStringLiteral("&Save"))->click();
    QTest::qWait(20);
    QCOMPARE(storedField(readBytes(sidecar("c.tif")), QStringLiteral("preparation_date"))
                 .firstChildElement(QStringLiteral("value"))
                 .firstChildElement(QStringLiteral("date"))
                 .attribute(QStringLiteral("year")),
             QStringLiteral("2020"));
    for (const QByteArray &bytes : sidecars())
        QVERIFY(!bytes.contains("year=\"2019\""));
    buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
}

// a (every field) clicked, c (older: no microscope, sample or dates)
// shift-clicked, so the form shows c with a's values where c's sidecar has
// none; only the sample ticked and typed, then Batch Save: c's sidecar gains
// the sample alone, and so does b's; a's takes the sample and keeps the rest.
void TestValuesNotGiven::batchSaveWritesTheTickedFieldAlone()
{
    openFolder(olderSidecar("b.tif"), olderSidecar("c.tif"), "a.tif");
    const QByteArray aBefore = readBytes(sidecar("a.tif"));
    QTreeView *tree = fileTree(*m_window);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      tree->visualRect(indexOf(tree, image("c.tif"))).center());
    QCOMPARE(m_window->shownFile(), image("c.tif"));
    QCOMPARE(m_window->selectedFileCount(), 3);
    QCOMPARE(m_window->form()->values().valueOfTag(QStringLiteral("microscope")), QStringLiteral("Confocal"));
    const FormFieldList *fields = m_window->form()->fields();
    fields->at(fields->indexOfTag(QStringLiteral("sample"))).checkBox->setChecked(true);
    auto *sample = qobject_cast<QTextEdit *>(fieldWidget(*m_window, "sample"));
    QVERIFY(sample);
    sample->setPlainText(QStringLiteral("Findings of the batch"));
    MessageBoxWatch watch(QStringLiteral("Save"));
    buttonWithText(m_window.get(), QStringLiteral("Batch Save"))->click();
    QTest::qWait(20);
    QCOMPARE(watch.seen.size(), 1);
    for (const char *name : {"b.tif", "c.tif"}) {
        const QString file = sidecar(name);
        QCOMPARE(sortedTags(file), (QStringList{"FileName", "annotations", "objective", "sample"}));
        QCOMPARE(storedText(file, "sample"), QStringLiteral("Findings of the batch"));
        QCOMPARE(storedText(file, "objective"), QStringLiteral("20"));
    }
    QCOMPARE(storedText(sidecar("a.tif"), "sample"), QStringLiteral("Findings of the batch"));
    QCOMPARE(storedText(sidecar("a.tif"), "microscope"), QStringLiteral("Confocal"));
    QVERIFY(aBefore != readBytes(sidecar("a.tif")));
    // The form still shows c, its sample saved; nothing of the user's is
    // left unsaved.
    QCOMPARE(m_window->shownFile(), image("c.tif"));
    QVERIFY(!m_window->isFormChanged());
}

// Two commands in a row: Batch Save writes the ticked field alone into b's
// older sidecar, which lacks the dates, the pixel size and the channels the
// form shows for b; drawn, applied and left by the viewer's Next, b's
// sidecar then gains the drawings and nothing else, byte for byte.
void TestValuesNotGiven::batchSaveThenTheViewersNext()
{
    openFolder(olderSidecar("b.tif"), olderSidecar("c.tif"), "a.tif");
    QTreeView *tree = fileTree(*m_window);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      tree->visualRect(indexOf(tree, image("b.tif"))).center());
    QCOMPARE(m_window->shownFile(), image("b.tif"));
    const FormFieldList *fields = m_window->form()->fields();
    fields->at(fields->indexOfTag(QStringLiteral("sample"))).checkBox->setChecked(true);
    qobject_cast<QTextEdit *>(fieldWidget(*m_window, "sample"))->setPlainText(QStringLiteral("Findings of the batch"));
    {
        MessageBoxWatch watch(QStringLiteral("Save"));
        buttonWithText(m_window.get(), QStringLiteral("Batch Save"))->click();
        QTest::qWait(20);
        QCOMPARE(watch.seen.size(), 1);
    }
    const QString b = sidecar("b.tif");
    const QByteArray batched = readBytes(b);
    QCOMPARE(sortedTags(b), (QStringList{"FileName", "annotations", "objective", "sample"}));

    TileViewer *viewer = openViewer();
    QVERIFY(viewer);
    drawMarker(viewer);
    buttonWithText(viewer, QStringLiteral("&Apply"))->click();
    MessageBoxWatch asked(QStringLiteral("Cancel"));
    buttonWithText(viewer, QStringLiteral("&Next"))->click();
    QTest::qWait(20);
    QVERIFY2(asked.seen.isEmpty(), qPrintable(asked.seen.join(u'|')));
    QCOMPARE(m_window->shownFile(), image("c.tif"));
    const QByteArray drawn = readBytes(b);
    QVERIFY(savedAnnotation(b).contains(kMarkerDrawn));
    // Every byte but the annotation's as the batch left it.
    const auto withoutAnnotation = [](QByteArray text) {
        const qsizetype start = text.indexOf("<name>annotations</name>");
        return text.remove(start, text.indexOf("</item>", start) - start);
    };
    QCOMPARE(withoutAnnotation(drawn), withoutAnnotation(batched));
    QCOMPARE(sortedTags(b), (QStringList{"FileName", "annotations", "objective", "sample"}));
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
// point drawn, ask (the drawings are the user's), name what their Save
// writes besides the drawings, and say that Discard leaves the form's values
// in the form.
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
        // What the form holds is the program's: nothing is left to ask about.
        QVERIFY(!m_window->isFormChanged());
    }
    if (viewer->isVisible())
        buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
}

// On b, a character typed, the viewer opened: its Next asks; the Save it
// is answered with fails (a folder has taken the sidecar's place
// meanwhile). The failure is said in the viewer, whole, not on the notebook
// behind it, and the viewer stays on b.
void TestValuesNotGiven::failedSaveIsSaidInTheViewer()
{
    openFolder(olderSidecar("b.tif"), {}, "a.tif");
    m_window->next();
    QCOMPARE(m_window->shownFile(), image("b.tif"));
    QWidget *sample = fieldWidget(*m_window, "sample");
    sample->setFocus();
    QTest::keyClick(sample, 'X');
    TileViewer *viewer = openViewer();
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
    // What the program supplied on c is no unsaved work of the user's.
    QTest::newRow("Next at the last")
        << "c.tif" << "&Next" << QStringList{"c.tif is the last image in the folder: there is no next one.</"};
}

// At either end of the folder, Next or Prev with a point drawn writes the
// drawings, stays, and says why.
void TestValuesNotGiven::endOfTheFolderIsSaid()
{
    QFETCH(QString, shown);
    QFETCH(QString, road);
    QFETCH(QStringList, said);
    openFolder(olderSidecar("b.tif"), olderSidecar("c.tif"), "a.tif");
    if (shown == QLatin1String("c.tif")) {
        clickRow(fileTree(*m_window), image("b.tif"));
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
