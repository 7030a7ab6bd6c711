// The commands over several images, run without the notebook window: a host
// of their own gives them a form, a folder of real images and a selection,
// and the test reads what they wrote to disk or showed.
#include "batchsavecommand.h"
#include "commandhost.h"
#include "printcommand.h"
#include "questionbox.h"
#include "saveascommand.h"
#include "savecommand.h"
#include "statisticscommand.h"
#include "uploadcommand.h"

#include "formfield.h"
#include "leftoutfiles.h"
#include "lockholder.h"
#include "noticebar.h"
#include "qgobjstatistics.h"
#include "qimagethumbmeta.h"
#include "qtorprinter.h"
#include "vxuploaddialog.h"

#include "sidecarfixtures.h"

#include <QMainWindow>
#include <QStatusBar>

using namespace testsupport;

namespace {

// The window's part, played by a plain main window: the form on a widget of
// its own, the selection as a list, and the unsaved-changes question of a
// real save command.
class TestHost : public CommandHost {
public:
    // The statistics test compares its window's size with this window's size, so this 800 by 600
    // is what that test checks.
    TestHost()
    {
        window.resize(800, 600);
    }

    // Every command under test is handed this window as its own, so notices, status text and
    // popups land on it.
    QMainWindow *hostWindow() override { return &window; }
    FormController *form() const override { return m_form.get(); }
    // Returns the list the test filled in; an empty list means no images are selected.
    QStringList selectedFiles() const override { return selected; }
    QString shownFile() const override { return shown; }
    QString currentFolder() const override { return folder; }
    // Forwards to the real save command, so the print command asks the same unsaved-changes
    // question the notebook would.
    bool maybeSave() override { return save.maybeSave(); }
    void fillAutofillValues(QImageThumbMeta &meta, const QString &image) const override
    {
        // Only the file_name tag is filled in, from the image path's last part; any other field
        // keeps what the form has.
        meta.setTag(QStringLiteral("file_name"), QFileInfo(image).fileName());
    }
    // Counts each sidecar a command reports writing; batch save over three images is expected to
    // raise this to 3.
    void sidecarWritten() override { ++written; }

    // Needs a loaded template: the tag is looked up in the current form values, and the changed
    // values are then set back on the form.
    void setValue(const char *tag, const QString &value)
    {
        FormValues values = m_form->values();
        // As the user types it.
        values.setEditedText(values.indexOfTag(QString::fromLatin1(tag)), value);
        m_form->setValues(values);
    }
    // A ticked field's checkbox marks it as one the batch save writes from the form to every
    // image; unticked fields keep each image's own value.
    void tick(const char *tag)
    {
        const FormFieldList *fields = m_form->fields();
        fields->at(fields->indexOfTag(QString::fromLatin1(tag))).checkBox->setChecked(true);
    }
    // Reads the status bar's current message, which is empty once the test has cleared it.
    QString status() { return window.statusBar()->currentMessage(); }

    QMainWindow window;
    QStringList selected;
    QString shown;
    QString folder;
    int written = 0;

private:
    // Declared before the controller so it is built first and destroyed last; the controller is
    // constructed over this widget.
    QWidget m_formWidget;
    std::unique_ptr<FormController> m_form = std::make_unique<FormController>(&m_formWidget, false);

public:
    // Declared after the form and the other members, so the save command is built over a host that
    // is already complete and is destroyed first.
    SaveCommand save{*this, nullptr};
};

// Gives the text of the named field's value element in a sidecar on disk.
QString storedValue(const QString &sidecar, const char *tag)
{
    QFile file(sidecar);
    // A missing file yields the marker text rather than an empty string, so a comparison that
    // fails shows why.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<no file>");
    return storedField(file.readAll(), QString::fromLatin1(tag)).firstChildElement(QStringLiteral("value")).text();
}

// The print command's window, over the host's.
QKelPrinterPreviewWidget *shownPreview()
{
    // Returns null when no such window is open, which the cancelled-print test relies on.
    return shownTopLevel<QKelPrinterPreviewWidget>();
}

} // namespace

class TestNotebookCommands : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void batchSaveWritesEverySelectedImage();
    void batchSaveCancelledWritesNothing();
    void savesRefuseAFormWithoutTemplate();
    void saveAsWritesTheChosenFile();
    void printShowsTheSelectedImagesTable();
    void printStopsWhenTheQuestionIsCancelled();
    void statisticsOfTheSelectedImages();
    void uploadListGroupsEachImage();
    void readingCommandsNameWhatTheyLeftOut_data();
    void readingCommandsNameWhatTheyLeftOut();

private:
    QString image(const QString &name) const { return m_images + QLatin1Char('/') + name; }
    QString sidecar(const QString &name) const { return image(name) + QStringLiteral(".qix"); }
    void loadSlides(TestHost &host);
    QStringList allImages() const;

    QString m_images;
};

void TestNotebookCommands::initTestCase()
{
    // Writes the slides template once for the whole run, then rebuilds the image folder from
    // nothing, so images left over from a previous run cannot affect the results.
    prepareAppTest();
    QVERIFY(writeFile(templatesFolder() + QStringLiteral("/slides.cix"), slidesTemplate()));
    m_images = outPath(QStringLiteral("images"));
    QDir(m_images).removeRecursively();
    QUILLARY_REQUIRE_TOOL(makeImageFolder(
        m_images, {QStringLiteral("cell01.tif"), QStringLiteral("cell02.png"), QStringLiteral("cell03.jpg")}));
}

void TestNotebookCommands::init()
{
    clearUserSettings();
    // Each test starts with no sidecars; image() only joins the folder and a name, so it also
    // gives the full path of a sidecar name.
    const QStringList sidecars = QDir(m_images).entryList({QStringLiteral("*.qix")}, QDir::Files);
    for (const QString &name : sidecars)
        QFile::remove(image(name));
}

void TestNotebookCommands::cleanup()
{
    // Closes whatever a test left open so the next test's dialog hooks meet no stale window.
    closePopups();
}

void TestNotebookCommands::loadSlides(TestHost &host)
{
    // QVERIFY returns only from this helper, so a failed load is reported but the calling test
    // goes on with no template.
    QVERIFY(host.form()->loadTemplate(templatesFolder() + QStringLiteral("/slides.cix")));
    host.folder = m_images;
}

QStringList TestNotebookCommands::allImages() const
{
    // The order matters: the upload test expects these three images to get groups 0, 1 and 2 in
    // this order.
    return {image(QStringLiteral("cell01.tif")), image(QStringLiteral("cell02.png")),
            image(QStringLiteral("cell03.jpg"))};
}

void TestNotebookCommands::batchSaveWritesEverySelectedImage()
{
    // cell02 has values of its own; the others have none.
    QVERIFY(writeFile(sidecar(QStringLiteral("cell02.png")), slidesSidecarOfItsOwn()));
    TestHost host;
    loadSlides(host);
    host.selected = allImages();
    host.setValue("stain", QStringLiteral("PAS"));
    host.setValue("slide", QStringLiteral("7"));
    host.tick("stain");
    // Kept so the test can show afterwards that batch save left the form's own slide value
    // unchanged.
    const FormValues before = host.form()->values();
    BatchSaveCommand batch(host, host.save, nullptr);
    QString asked;
    // Answers the confirmation with Save and records its title and text for the comparison below.
    answerNextMessageBox(QStringLiteral("Save"), &asked);
    batch.run();

    // The count in the question is the number of selected images, 3 here.
    QCOMPARE(asked, QStringLiteral("Quillary\nBatch save will write 3 sidecar files, one for each selected image."));
    for (const QString &name : {QStringLiteral("cell01.tif"), QStringLiteral("cell02.png"), QStringLiteral("cell03.jpg")}) {
        QCOMPARE(storedValue(sidecar(name), "stain"), QStringLiteral("PAS"));
        QCOMPARE(storedValue(sidecar(name), "FileName"), name);
    }
    // The unticked field: each image's own value, or the template's default,
    // since no image is the form's.
    QCOMPARE(storedValue(sidecar(QStringLiteral("cell01.tif")), "slide"), QStringLiteral("5"));
    // cell02's value comes from the sidecar it already had; cell01 and cell03 had none and get the
    // template's default.
    QCOMPARE(storedValue(sidecar(QStringLiteral("cell02.png")), "slide"), QStringLiteral("2"));
    QCOMPARE(storedValue(sidecar(QStringLiteral("cell03.jpg")), "slide"), QStringLiteral("5"));
    QCOMPARE(host.form()->values().valueOfTag(QStringLiteral("slide")), before.valueOfTag(QStringLiteral("slide")));
    QCOMPARE(host.written, 3);
    QCOMPARE(host.status(), QStringLiteral("Batch save wrote 3 sidecar files."));
    // Batch save must restore any wait cursor it set, even when it writes several files.
    QVERIFY(!QApplication::overrideCursor());
}

void TestNotebookCommands::batchSaveCancelledWritesNothing()
{
    TestHost host;
    loadSlides(host);
    host.selected = allImages();
    BatchSaveCommand batch(host, host.save, nullptr);
    // The action is disabled here, yet run() is called directly, so the cancel path is exercised
    // anyway.
    QVERIFY(!batch.action()->isEnabled());
    answerNextMessageBox(QStringLiteral("Cancel"));
    batch.run();
    // Cancelling the confirmation leaves the folder with no sidecar at all and no write reported.
    QCOMPARE(QDir(m_images).entryList({QStringLiteral("*.qix")}, QDir::Files), QStringList());
    QCOMPARE(host.written, 0);
}

void TestNotebookCommands::savesRefuseAFormWithoutTemplate()
{
    TestHost host;
    host.folder = m_images;
    host.shown = image(QStringLiteral("cell01.tif"));
    host.selected = allImages();
    SaveAsCommand saveAs(host, host.save, nullptr);
    BatchSaveCommand batch(host, host.save, nullptr);
    const QString refused = QStringLiteral("No template is loaded, so there is no metadata to save. "
                                           "Choose a template in the Template menu first.");
    // No dialog opens: a test that waited for one would hang here.
    saveAs.run();
    // The status is cleared after each check so every command must post the refusal itself.
    QCOMPARE(host.status(), refused);
    host.window.statusBar()->clearMessage();
    batch.run();
    QCOMPARE(host.status(), refused);
    host.window.statusBar()->clearMessage();
    // Plain save is refused in the same way, and none of the three writes a file.
    host.save.save();
    QCOMPARE(host.status(), refused);
    QCOMPARE(QDir(m_images).entryList({QStringLiteral("*.qix")}, QDir::Files), QStringList());
}

void TestNotebookCommands::saveAsWritesTheChosenFile()
{
    TestHost host;
    loadSlides(host);
    host.shown = image(QStringLiteral("cell01.tif"));
    host.setValue("stain", QStringLiteral("PAS"));
    SaveAsCommand saveAs(host, host.save, nullptr);
    // The Save As action carries Ctrl+S in this command.
    QCOMPARE(saveAs.action()->text(), QStringLiteral("&Save As..."));
    QCOMPARE(saveAs.action()->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    const QString chosen = image(QStringLiteral("copy.qix"));
    QString proposed;
    // Answers the next file dialog with the chosen path and records the path the dialog proposed.
    answerNextFileDialog(chosen, nullptr, nullptr, &proposed);
    saveAs.action()->trigger();
    // The dialog proposes the shown image's sidecar.
    QCOMPARE(proposed, sidecar(QStringLiteral("cell01.tif")));
    QCOMPARE(storedValue(chosen, "stain"), QStringLiteral("PAS"));
    // The write goes only to the chosen file; the shown image's default sidecar stays absent.
    QVERIFY(!QFile::exists(sidecar(QStringLiteral("cell01.tif"))));
    QCOMPARE(host.status(), QStringLiteral("File saved"));
    // The copy is removed here because it sits in the shared image folder.
    QFile::remove(chosen);
}

void TestNotebookCommands::printShowsTheSelectedImagesTable()
{
    TestHost host;
    loadSlides(host);
    const QStringList stains = {QStringLiteral("HE"), QStringLiteral("PAS"), QStringLiteral("Giemsa")};
    // Only the first two images get sidecars: cell01 with PAS and cell02 with Giemsa, since i + 1
    // skips HE; cell03 has none.
    for (int i = 0; i < 2; ++i) {
        FormValues values = host.form()->blankValues();
        values.setFileName(allImages().at(i));
        values.setValue(values.indexOfTag(QStringLiteral("stain")), stains.at(i + 1));
        QVERIFY(host.form()->saveSidecar(allImages().at(i), values));
    }
    host.selected = allImages();
    // Ticking stain makes the stain field part of the printed table.
    host.tick("stain");
    PrintCommand print(host, nullptr);
    QCOMPARE(print.action()->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
    print.run();
    QKelPrinterPreviewWidget *preview = shownPreview();
    QVERIFY(preview);
    const QString csvPath = outPath(QStringLiteral("table.csv"));
    // Writing the preview's table as CSV lets the test read what it shows; on failure the
    // preview's last error is printed.
    QVERIFY2(preview->writeCsv(csvPath), qPrintable(preview->lastError()));
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(csv.readAll());
    // The image without a sidecar gives no row; the form keeps its own values.
    QVERIFY2(text.contains(QStringLiteral("PAS")) && text.contains(QStringLiteral("Giemsa")), qPrintable(text));
    // Three non-empty lines: the two rows for the images with sidecars and one more line.
    QCOMPARE(text.trimmed().split(QLatin1Char('\n')).size(), 3);
    QCOMPARE(host.form()->values().valueOfTag(QStringLiteral("stain")), QStringLiteral("HE"));
    // The preview is a top-level window that nothing else owns, so the test deletes it.
    delete preview;
}

void TestNotebookCommands::printStopsWhenTheQuestionIsCancelled()
{
    TestHost host;
    loadSlides(host);
    host.shown = image(QStringLiteral("cell01.tif"));
    host.selected = allImages();
    host.setValue("stain", QStringLiteral("PAS"));
    // Marking the form as changed is what makes maybeSave ask before printing.
    host.form()->markChanged();
    PrintCommand print(host, nullptr);
    QString asked;
    answerNextMessageBox(QStringLiteral("Cancel"), &asked);
    print.run();
    // The expected question names the shown image and its sidecar, says the form changed, and
    // lists Slide and Operator as defaults and Stain as edited.
    QCOMPARE(asked, QStringLiteral("Quillary\n") + unsavedWorkText({.image = image(QStringLiteral("cell01.tif")),
                                                                 .sidecar = image(QStringLiteral("cell01.tif")) + QStringLiteral(".qix"),
                                                                 .formChanged = true,
                                                                 .defaults = {"Slide", "Operator"},
                                                                 .edited = {"Stain"}}));
    QVERIFY(!shownPreview());
    QVERIFY(!QFile::exists(sidecar(QStringLiteral("cell01.tif"))));
    // After Cancel no preview opens, nothing is saved, and the form stays marked as changed.
    QVERIFY(host.form()->isFormChanged());
}

void TestNotebookCommands::statisticsOfTheSelectedImages()
{
    // A template with a name field and a graphics field; the graphics field's value holds the
    // annotation objects that the statistics are built from.
    QVERIFY(writeFile(templatesFolder() + QStringLiteral("/stats.cix"), R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="stats" version="1.0" description="test"/>
  <widget><label>Name</label><tag_name>FileName</tag_name><value/><type formelement="lineedit"/></widget>
  <widget><label>Annotations</label><tag_name>annotations</tag_name><value/><type formelement="graphics"/></widget>
</xdma>
)"));
    TestHost host;
    QVERIFY(host.form()->loadTemplate(templatesFolder() + QStringLiteral("/stats.cix")));
    const QString point = QStringLiteral(
        "<qom><gobject name=\"marker\" type=\"point\"><vertex index=\"0\" x=\"3\" y=\"4\"/></gobject></qom>");
    // Only cell01 and cell02 get sidecars, each with one point object; cell03 is selected but has
    // none.
    for (const QString &path : allImages().mid(0, 2)) {
        FormValues values = host.form()->blankValues();
        values.setFileName(path);
        values.setValue(values.indexOfTag(QStringLiteral("annotations")), point);
        QVERIFY(host.form()->saveSidecar(path, values));
    }
    host.selected = allImages();
    // The host window is moved before the run, so the statistics window is placed relative to the
    // host window's position and size.
    host.window.move(40, 30);
    StatisticsCommand statistics(host, nullptr);
    // The command creates its window on the first run and then keeps it, which the checks after
    // run() read back.
    QVERIFY(!statistics.statisticsWindow());
    statistics.run();
    QGobjStatistics *shown = statistics.statisticsWindow();
    QVERIFY(shown);
    QVERIFY(shown->isVisible());
    // One row per image with a sidecar, over the window it came from.
    QCOMPARE(shown->model()->rowCount(), 2);
    QCOMPARE(shown->size(), host.window.size());
    // The report has a section headed by the object type of the point annotations.
    QVERIFY(shown->writeReport().contains(QStringLiteral("<h2>point </h2>")));
}

void TestNotebookCommands::uploadListGroupsEachImage()
{
    TestHost host;
    loadSlides(host);
    // Only cell02 gets a sidecar, so it is the one image whose sidecar joins the list.
    FormValues values = host.form()->blankValues();
    values.setFileName(image(QStringLiteral("cell02.png")));
    QVERIFY(host.form()->saveSidecar(image(QStringLiteral("cell02.png")), values));
    const FormValues before = host.form()->values();

    // Builds the list from the selection's order without changing the form, as the last check
    // below shows.
    const QVXUploadList list = UploadCommand::uploadList(*host.form(), allImages());
    QStringList paths;
    QList<int> groups;
    QList<bool> hashed;
    for (const QVXUploadEntry &entry : list) {
        paths << QFileInfo(entry.path).fileName();
        groups << entry.group;
        hashed << entry.needsHash;
    }
    // A sidecar goes with its image when there is one; only images are hashed.
    QCOMPARE(paths, (QStringList{"cell01.tif", "cell02.png", "cell02.png.qix", "cell03.jpg"}));
    // The group is the image's position in the list passed in, and an image's sidecar shares that
    // group.
    QCOMPARE(groups, (QList<int>{0, 1, 1, 2}));
    QCOMPARE(hashed, (QList<bool>{true, true, false, true}));
    QCOMPARE(host.form()->values().valueOfTag(QStringLiteral("stain")), before.valueOfTag(QStringLiteral("stain")));

    // A path that is no file adds nothing, and its group is still counted;
    // the upload says it left it out.
    QString notice;
    // The missing path comes first, so its use of group 0 shows in the group of the image after
    // it.
    const QVXUploadList gone = UploadCommand::uploadList(
        *host.form(), {image(QStringLiteral("gone.tif")), image(QStringLiteral("cell01.tif"))}, &notice);
    QCOMPARE(gone.size(), 1);
    // cell01 gets group 1 because the missing path before it used up group 0.
    QCOMPARE(gone.first().group, 1);
    QCOMPARE(notice, QStringLiteral("Left out of this upload:\n  \u2022 gone.tif: it is not there"));
}

void TestNotebookCommands::readingCommandsNameWhatTheyLeftOut_data()
{
    QTest::addColumn<QString>("command");
    // What the notice says first; empty for the upload, which lists files.
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("listTitle");
    // Both reading commands show this title above the locked sidecars; the upload uses a title of
    // its own.
    const QString notRead = QStringLiteral("Left out, as their metadata files could not be read (each is left as it is):");
    // Four images are chosen; the two with locked sidecars are left out, so two remain.
    QTest::newRow("statistics") << "statistics" << "Images in the statistics: 2 of the 4 chosen." << notRead;
    QTest::newRow("print") << "print" << "Images in the table: 2 of the 4 chosen." << notRead;
    QTest::newRow("upload") << "upload" << ""
                            << "Not read, so the files they attach are not in this upload:";
}

// Four images with sidecars, two of them held locked by another program
// past the wait: each command that only reads them names the two it left
// out and why, in its own window, and leaves them as they are.
void TestNotebookCommands::readingCommandsNameWhatTheyLeftOut()
{
    QFETCH(QString, command);
    QFETCH(QString, head);
    QFETCH(QString, listTitle);
    // Each row uses its own folder, so locks and sidecars from one row cannot reach another.
    const QString folder = outPath(QStringLiteral("left-out-") + command);
    QDir(folder).removeRecursively();
    const QStringList names = {"a.tif", "b.tif", "c.tif", "d.tif"};
    QUILLARY_REQUIRE_TOOL(makeImageFolder(folder, names));
    TestHost host;
    loadSlides(host);
    host.folder = folder;
    for (const QString &name : names) {
        FormValues values = host.form()->blankValues();
        values.setFileName(folder + QLatin1Char('/') + name);
        // Each sidecar holds a stain value that names its image, so its bytes differ from the
        // other sidecars.
        values.setValue(values.indexOfTag(QStringLiteral("stain")), QStringLiteral("Stain of ") + name);
        QVERIFY(host.form()->saveSidecar(folder + QLatin1Char('/') + name, values));
        host.selected << folder + QLatin1Char('/') + name;
    }
    const QString a = folder + QStringLiteral("/a.tif.qix");
    const QString c = folder + QStringLiteral("/c.tif.qix");
    // The bytes are saved before locking so the end of the test can show the commands left both
    // locked files exactly as they were.
    const QByteArray aBytes = fileBytes(a);
    const QByteArray cBytes = fileBytes(c);
    const LockHolder lock({{a, false}, {c, false}});
    // Without the lock the test would prove nothing, so it stops here if the lock is not taken.
    QVERIFY(lock.held);

    // Owns the print preview or the upload dialog for this row and deletes it at the end; the
    // statistics window stays with its command.
    std::unique_ptr<QWidget> shown;
    StatisticsCommand statistics(host, nullptr);
    PrintCommand print(host, nullptr);
    if (command == QLatin1String("statistics")) {
        statistics.run();
        QVERIFY(statistics.statisticsWindow());
        // The statistics window is expected to show no rows in this case, while its notice reports
        // 2 of the 4 images.
        QCOMPARE(statistics.statisticsWindow()->model()->rowCount(), 0);
    } else if (command == QLatin1String("print")) {
        print.run();
        shown.reset(shownPreview());
        QVERIFY(shown);
        // Only the two unlocked images give rows in the print table.
        QCOMPARE(static_cast<QKelPrinterPreviewWidget *>(shown.get())->table().rows.size(), 2);
    } else {
        QString notice;
        const QVXUploadList list = UploadCommand::uploadList(*host.form(), host.selected, &notice);
        // The sidecars are sent as they are; what they attach is not known.
        QCOMPARE(list.size(), 8);
        shown = std::make_unique<QVXUploadDialog>();
        // The upload has no window of its own here, so the test makes a dialog and has the notice
        // placed on it.
        showLeftOut(notice, shown.get(), host);
        shown->show();
    }
    QWidget *window = command == QLatin1String("statistics") ? statistics.statisticsWindow() : shown.get();
    const NoticeBar *bar = NoticeBar::of(window);
    QVERIFY(bar);
    QVERIFY(bar->isVisible());
    // Saves a picture of the window with its notice to the output folder for a person to look at.
    window->grab().save(outPath(QStringLiteral("left-out-%1.png").arg(command)));
    QStringList lines;
    if (!head.isEmpty())
        lines << QRegularExpression::escape(head);
    lines << QRegularExpression::escape(listTitle)
          << QStringLiteral("  \u2022 a\\.tif\\.qix: ") + LockHolder::busyPattern(QString::number(lock.pid()))
          << QStringLiteral("  \u2022 c\\.tif\\.qix: ") + LockHolder::busyPattern(QStringLiteral("\\d+"));
    // Anchoring makes the whole notice text match, so any extra or missing line fails the check.
    const QRegularExpression expected(QRegularExpression::anchoredPattern(lines.join(QStringLiteral("\n"))));
    QVERIFY2(expected.match(bar->text()).hasMatch(), qPrintable(bar->text()));
    // Nothing said over the host's window, and nothing of them written.
    QCOMPARE(popupTexts(&host.window), QStringList());
    QCOMPARE(fileBytes(a), aBytes);
    QCOMPARE(fileBytes(c), cBytes);
}

QTEST_MAIN(TestNotebookCommands)
#include "tst_notebookcommands.moc"
