// Saving the form: one sidecar, Save As, the batch save with its one
// question, the unsaved-changes question's "Yes", and failed saves.
#include "mainwindow.h"

#include "asanotheruser.h"
#include "sidecarfixtures.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace testsupport;

namespace {

QString storedValue(const QString &sidecar, const char *tag)
{
    QFile file(sidecar);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<no file>");
    return storedField(file.readAll(), QString::fromLatin1(tag)).firstChildElement(QStringLiteral("value")).text();
}

QLineEdit *stainEdit(MainWindow &window)
{
    return qobject_cast<QLineEdit *>(fieldWidget(window, "stain"));
}

QSpinBox *slideBox(MainWindow &window)
{
    return qobject_cast<QSpinBox *>(fieldWidget(window, "slide"));
}

void tickField(MainWindow &window, const char *tag)
{
    const FormFieldList *fields = window.form()->fields();
    fields->at(fields->indexOfTag(QString::fromLatin1(tag))).checkBox->setChecked(true);
}

// The first argument of this program when it runs as a child that saves as
// another user (SaveAsUser).
constexpr char kAsUser[] = "--save-as-user";
constexpr uid_t kNobody = 65534;
constexpr uid_t kColleague = 1; // "daemon": not the user who saves

// What a sidecar is before the save, as the one who saves sees it.
enum class Sidecar { None, Own, OwnReadOnly, Colleagues };

// A file of the owner's with that mode, last changed three days ago.
bool placeFile(const QString &path, const QByteArray &bytes, uid_t owner, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    return writeFile(path, bytes) && ::chown(name.constData(), owner, owner) == 0
        && ::chmod(name.constData(), mode) == 0 && ageFile(path);
}

} // namespace

Q_DECLARE_METATYPE(Sidecar)

// The child: opens the folder in a window, selects the images, types a stain
// and saves with the road's button, then says what the window said. Its
// arguments: the road ("Save" or "Batch Save"), the folder, the current
// image and the images to select.
class SaveAsUser : public QObject {
    Q_OBJECT
public:
    explicit SaveAsUser(const QStringList &arguments)
        : m_arguments(arguments)
    {
    }

private slots:
    void save()
    {
        QVERIFY(m_arguments.size() >= 4);
        const QString road = m_arguments.at(0);
        const QDir folder(m_arguments.at(1));
        QVERIFY(QDir::setCurrent(folder.path()));
        MainWindow window;
        window.resize(1000, 640);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/slides.cix"), true));
        QVERIFY(waitForListing(fileTree(window),
                               folder.entryList({"*.tif", "*.png", "*.jpg"}, QDir::Files, QDir::Name)));
        QStringList selected;
        for (const QString &name : m_arguments.mid(3))
            selected << folder.filePath(name);
        selectFiles(fileTree(window), selected, folder.filePath(m_arguments.at(2)));
        const QString stain = qEnvironmentVariable("QUILLARY_TEST_STAIN", QStringLiteral("PAS"));
        qobject_cast<QLineEdit *>(fieldWidget(window, "stain"))->setText(stain);
        if (road == QLatin1String("Batch Save"))
            answerNextMessageBox(QStringLiteral("Save"));
        buttonWithText(&window, road == QLatin1String("Save") ? QStringLiteral("&Save") : road)->click();
        for (const QString &text : popupTexts(&window))
            std::printf("popup: %s\n", qUtf8Printable(text));
        std::printf("status: %s\n", qUtf8Printable(window.statusBar()->currentMessage()));
        std::fflush(stdout);
    }

private:
    QStringList m_arguments;
};

class TestSave : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void saveWritesTheShownImagesSidecar();
    void failedSaveKeepsTheChange_data();
    void failedSaveKeepsTheChange();
    void saveAs_data();
    void saveAs();
    void saveAsDialogPicture();
    void batchSave_data();
    void batchSave();
    void batchSaveSaysWhatFailed();
    void batchSaveAsksOnceAndCanBeCancelled();
    void ctrlBFollowsTheBatchSaveButton();
    void saveAsAnotherUser_data();
    void saveAsAnotherUser();
    void sharedFolderKeepsWhoMayUseEachSidecar_data();
    void sharedFolderKeepsWhoMayUseEachSidecar();
    void yesSavesTheShownImageOnly();
    void batchSyncsTheFolderOnce();
    void batchSaysWhichSidecarsFailedToTakeTheirNames();
    void damagedSidecarIsMendedOnOpening();

private:
    // Runs the road as user nobody in a child (SaveAsUser), or as root
    // under the program and arguments of runner when given; what it printed.
    QString saveAsNobody(const QString &road, const QString &folder, const QStringList &selected,
                         const QString &current, const QString &stain = QStringLiteral("PAS"),
                         const QStringList &runner = {});
    void openWindow(MainWindow &window, const QStringList &listing = {"cell01.tif", "cell02.png", "cell03.jpg"});
    void select(MainWindow &window, const QStringList &names, const QString &current);
    QString image(const QString &name) const { return m_images + QLatin1Char('/') + name; }
    QString sidecar(const QString &name) const { return image(name) + QStringLiteral(".qix"); }
    // A fresh folder holding the images of a batch, each with a sidecar of
    // its own; empty when it could not be made.
    QString batchFolder(const QString &name) const;
    const QStringList m_batchImages{"cell01.tif", "cell02.png", "cell03.jpg"};

    QString m_images;
};

void TestSave::initTestCase()
{
    QVERIFY(writeFile(templatesFolder() + QStringLiteral("/slides.cix"), slidesTemplate()));
    m_images = outPath(QStringLiteral("images"));
    QUILLARY_REQUIRE_TOOL(makeImageFolder(
        m_images, {QStringLiteral("cell01.tif"), QStringLiteral("cell02.png"), QStringLiteral("cell03.jpg")}));
}

void TestSave::init()
{
    clearUserSettings();
    QDir::setCurrent(m_images);
    const QStringList sidecars = QDir(m_images).entryList({QStringLiteral("*.qix")}, QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString &name : sidecars) {
        QFileInfo(image(name)).isDir() ? void(QDir(image(name)).removeRecursively()) : void(QFile::remove(image(name)));
    }
}

void TestSave::cleanup()
{
    closePopups();
}

void TestSave::openWindow(MainWindow &window, const QStringList &listing)
{
    window.resize(1000, 640);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/slides.cix"), true));
    QVERIFY(waitForListing(fileTree(window), listing));
}

// Selects the names in order and makes `current` the current entry (opening it).
void TestSave::select(MainWindow &window, const QStringList &names, const QString &current)
{
    QStringList paths;
    for (const QString &name : names)
        paths << image(name);
    selectFiles(fileTree(window), paths, image(current));
}

void TestSave::saveWritesTheShownImagesSidecar()
{
    MainWindow window;
    openWindow(window);
    select(window, {"cell01.tif"}, "cell01.tif");
    QPushButton *save = buttonWithText(&window, QStringLiteral("&Save"));
    stainEdit(window)->setText(QStringLiteral("PAS"));
    QVERIFY(save->isEnabled());
    save->click();
    QCOMPARE(storedValue(sidecar("cell01.tif"), "stain"), QStringLiteral("PAS"));
    QCOMPARE(storedValue(sidecar("cell01.tif"), "FileName"), QStringLiteral("cell01.tif"));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("File saved"));
    QVERIFY(!window.isFormChanged());
    QVERIFY(!save->isEnabled());
    QTreeView *tree = fileTree(window);
    QCOMPARE(tree->model()->index(indexOf(tree, image("cell01.tif")).row(), 2, tree->rootIndex()).data().toString(),
             QStringLiteral("QIX"));
    QCOMPARE(popupTexts(&window), QStringList());
}

void TestSave::failedSaveKeepsTheChange_data()
{
    QTest::addColumn<bool>("imageShown");
    QTest::newRow("the sidecar cannot be written") << true;
    QTest::newRow("no image is shown") << false;
}

void TestSave::failedSaveKeepsTheChange()
{
    QFETCH(bool, imageShown);
    // A folder where the sidecar would go: nothing can write that file.
    QVERIFY(QDir().mkpath(sidecar("cell01.tif")));
    MainWindow window;
    openWindow(window, {"cell01.tif.qix", "cell01.tif", "cell02.png", "cell03.jpg"});
    if (imageShown)
        select(window, {"cell01.tif"}, "cell01.tif");
    stainEdit(window)->setText(QStringLiteral("PAS"));
    QVERIFY(!window.saveFile(window.shownFile()));
    const QString said = popupTexts(&window).join(' ');
    // The reason first; no sidecar was there to keep its content.
    const QString reason = window.form()->document()->lastError().toHtmlEscaped();
    const QString expected =
        (imageShown ? QStringLiteral("Error saving metadata for %1: %2").arg(image("cell01.tif"), reason)
                    : QStringLiteral("Error saving metadata: %1").arg(reason))
        + QStringLiteral(".<br />You will not be able to upload this image with annotations!<br />");
    QVERIFY2(said.contains(expected), qPrintable(said));
    QVERIFY2(!said.contains(QStringLiteral("Hard Disk")) && !said.contains(QStringLiteral("was not changed")),
             qPrintable(said));
    window.grab().save(outPath(QStringLiteral("failed-save-%1.png").arg(imageShown)));
    QVERIFY(window.isFormChanged());
    QVERIFY(QFileInfo(sidecar("cell01.tif")).isDir());
}

void TestSave::saveAs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("written");
    QTest::newRow("an image's name gets the suffix") << "cell12.tif" << "cell12.tif.qix";
    QTest::newRow("a sidecar's name is kept") << "notes.qix" << "notes.qix";
    QTest::newRow("cancelled") << "" << "";
}

void TestSave::saveAs()
{
    QFETCH(QString, name);
    QFETCH(QString, written);
    MainWindow window;
    openWindow(window);
    select(window, {"cell01.tif"}, "cell01.tif");
    stainEdit(window)->setText(QStringLiteral("PAS"));
    const QString folder = outPath(QStringLiteral("elsewhere"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QString caption;
    QStringList filters;
    QString proposed;
    answerNextFileDialog(name.isEmpty() ? QString() : folder + '/' + name, &caption, &filters, &proposed);
    actionWithText(&window, QStringLiteral("&Save As..."))->trigger();
    QCOMPARE(caption, QStringLiteral("Save Quillary File"));
    QCOMPARE(filters, QStringList{QStringLiteral("Quillary Data Files (*.qix)")});
    // The file that would be written (and replaced), not the image.
    QCOMPARE(proposed, sidecar("cell01.tif"));
    const QStringList files = QDir(folder).entryList(QDir::Files);
    QCOMPARE(files, written.isEmpty() ? QStringList() : QStringList{written});
    if (!written.isEmpty())
        QCOMPARE(storedValue(folder + '/' + written, "stain"), QStringLiteral("PAS"));
    QCOMPARE(window.shownFile(), image("cell01.tif"));
    // The image's own sidecar holds none of it: the edit is still unsaved.
    QVERIFY(window.isFormChanged());
    QVERIFY(!QFile::exists(sidecar("cell01.tif")));
}

// The dialog as the user sees it, its proposal in the name field.
void TestSave::saveAsDialogPicture()
{
    MainWindow window;
    openWindow(window);
    select(window, {"cell02.png"}, "cell02.png");
    QString shown;
    onNextModal<QFileDialog>([&shown](QFileDialog *dialog) {
        QTest::qWait(50);
        shown = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
        dialog->grab().save(outPath(QStringLiteral("save-as-dialog.png")));
        dialog->reject();
    });
    actionWithText(&window, QStringLiteral("&Save As..."))->trigger();
    QCOMPARE(shown, QStringLiteral("cell02.png.qix"));
}

void TestSave::batchSave_data()
{
    QTest::addColumn<bool>("tickStain");
    QTest::newRow("only the stain ticked") << true;
    QTest::newRow("nothing ticked: every field") << false;
}

void TestSave::batchSave()
{
    QFETCH(bool, tickStain);
    // cell02 has its own values; cell01 and cell03 have none.
    QVERIFY(writeFile(sidecar("cell02.png"), slidesSidecarOfItsOwn()));
    MainWindow window;
    openWindow(window);
    select(window, {"cell01.tif", "cell02.png", "cell03.jpg"}, "cell03.jpg");
    QCOMPARE(window.selectedFileCount(), 3);
    stainEdit(window)->setText(QStringLiteral("PAS"));
    slideBox(window)->setValue(7);
    if (tickStain)
        tickField(window, "stain");
    QPushButton *batch = buttonWithText(&window, QStringLiteral("Batch Save"));
    QVERIFY(batch->isEnabled());
    QString asked;
    answerNextMessageBox(QStringLiteral("Save"), &asked);
    batch->click();
    QCOMPARE(asked, QStringLiteral("Quillary\nBatch save will write 3 sidecar files, one for each selected image."));

    for (const char *name : {"cell01.tif", "cell02.png", "cell03.jpg"}) {
        QCOMPARE(storedValue(sidecar(name), "stain"), QStringLiteral("PAS"));
        // Each image's own name, though the form held another one.
        QCOMPARE(storedValue(sidecar(name), "FileName"), QString::fromLatin1(name));
    }
    if (tickStain) {
        // Unticked: each file keeps its own value; a file without one gets the
        // default, never the value of another image. The shown image's own
        // edit is its own.
        QCOMPARE(storedValue(sidecar("cell01.tif"), "slide"), QStringLiteral("5"));
        QCOMPARE(storedValue(sidecar("cell02.png"), "slide"), QStringLiteral("2"));
        QCOMPARE(storedValue(sidecar("cell03.jpg"), "slide"), QStringLiteral("7"));
    } else {
        for (const char *name : {"cell01.tif", "cell02.png", "cell03.jpg"})
            QCOMPARE(storedValue(sidecar(name), "slide"), QStringLiteral("7"));
        // The boxes stay as the user left them, ticked only where the
        // template makes a field mandatory.
        for (const FormField &field : std::as_const(*window.form()->fields()))
            QCOMPARE(field.checkBox->isChecked(), field.mandatory);
    }
    // The form is the tree's current image's again, as saved.
    QCOMPARE(window.shownFile(), image("cell03.jpg"));
    QCOMPARE(window.currentFile(), image("cell03.jpg"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Quillary for Slides - ") + image("cell03.jpg"));
    QCOMPARE(slideBox(window)->value(), 7);
    QCOMPARE(stainEdit(window)->text(), QStringLiteral("PAS"));
    QVERIFY(!window.isFormChanged());
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(popupTexts(&window), QStringList());
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Batch save wrote 3 sidecar files."));
    // The tree, which read the folder again after the batch, keeps the
    // selection and marks every image.
    QCOMPARE(window.selectedFileCount(), 3);
    QTest::qWait(200);
    window.grab().save(outPath(QStringLiteral("batch-saved.png")));
    QCOMPARE(window.selectedFileCount(), 3);
}

void TestSave::batchSaveSaysWhatFailed()
{
    // Folders where two of the sidecars would go: nothing can write those files.
    for (const char *name : {"cell01.tif", "cell03.jpg"})
        QVERIFY(QDir().mkpath(sidecar(name)));
    MainWindow window;
    openWindow(window, {"cell01.tif.qix", "cell03.jpg.qix", "cell01.tif", "cell02.png", "cell03.jpg"});
    select(window, {"cell01.tif", "cell02.png", "cell03.jpg"}, "cell02.png");
    stainEdit(window)->setText(QStringLiteral("PAS"));
    answerNextMessageBox(QStringLiteral("Save"));
    buttonWithText(&window, QStringLiteral("Batch Save"))->click();
    QCOMPARE(storedValue(sidecar("cell02.png"), "stain"), QStringLiteral("PAS"));
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("Batch save wrote 1 of 3 sidecar files; failed for: cell01.tif, cell03.jpg"));
    // Each failure also says so on its own, as a single save does.
    QCOMPARE(popupTexts(&window).filter(QStringLiteral("Error saving metadata for")).size(), 2);
}

void TestSave::batchSaveAsksOnceAndCanBeCancelled()
{
    MainWindow window;
    openWindow(window);
    select(window, {"cell02.png", "cell03.jpg"}, "cell02.png");
    stainEdit(window)->setText(QStringLiteral("PAS"));
    QString asked;
    QString told;
    onNextModal<QMessageBox>([&](QMessageBox *box) {
        asked = box->windowTitle() + QLatin1Char('\n') + box->text();
        told = box->informativeText();
        box->grab().save(outPath(QStringLiteral("batch-save-question.png")));
        buttonWithText(box, QStringLiteral("&Cancel"))->click();
    });
    actionWithText(&window, QStringLiteral("Save As &Batch"))->trigger();
    QCOMPARE(asked, QStringLiteral("Quillary\nBatch save will write 2 sidecar files, one for each selected image."));
    QCOMPARE(told, QStringLiteral("No field is ticked, so every field of the form goes into every file. Fields "
                                  "filled from each image's own tags or name, attached files and graphical "
                                  "annotations stay with their image."));
    QVERIFY(QDir(m_images).entryList({QStringLiteral("*.qix")}).isEmpty());
    QVERIFY(window.isFormChanged());
    QCOMPARE(stainEdit(window)->text(), QStringLiteral("PAS"));

    // Nothing selected: nothing to ask about.
    fileTree(window)->selectionModel()->clearSelection();
    actionWithText(&window, QStringLiteral("Save As &Batch"))->trigger();
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(QDir(m_images).entryList({QStringLiteral("*.qix")}).isEmpty());
}

void TestSave::ctrlBFollowsTheBatchSaveButton()
{
    MainWindow window;
    openWindow(window);
    select(window, {"cell02.png"}, "cell02.png");
    stainEdit(window)->setText(QStringLiteral("PAS"));
    window.save();
    QVERIFY(QFile::exists(sidecar("cell02.png")));
    // Two images, the shown one saved and unchanged: nothing to batch.
    select(window, {"cell02.png", "cell03.jpg"}, "cell02.png");
    QCOMPARE(window.selectedFileCount(), 2);
    QVERIFY(!window.isFormChanged());
    QPushButton *button = buttonWithText(&window, QStringLiteral("Batch Save"));
    QAction *action = actionWithText(&window, QStringLiteral("Save As &Batch"));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Whether the key asked the batch's question (which is cancelled).
    const auto pressCtrlB = [&] {
        bool asked = false;
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); box && box->isVisible()) {
                asked = true;
                buttonWithText(box, QStringLiteral("&Cancel"))->click();
            }
        });
        answer.start();
        QTest::keyClick(&window, Qt::Key_B, Qt::ControlModifier);
        QTest::qWait(50);
        return asked;
    };
    QVERIFY(!button->isEnabled());
    QVERIFY(!action->isEnabled());
    QVERIFY(!pressCtrlB());
    QVERIFY(!QFile::exists(sidecar("cell03.jpg")));

    // Changed: both offer the batch, and the key asks first.
    stainEdit(window)->setText(QStringLiteral("Giemsa"));
    QVERIFY(button->isEnabled());
    QVERIFY(action->isEnabled());
    QVERIFY(pressCtrlB());
    QVERIFY(!QFile::exists(sidecar("cell03.jpg")));

    // One image: neither.
    select(window, {"cell02.png"}, "cell02.png");
    QVERIFY(!button->isEnabled());
    QVERIFY(!action->isEnabled());
}

void TestSave::saveAsAnotherUser_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QList<Sidecar>>("before"); // of cell01.tif, cell02.png, cell03.jpg
    QTest::addColumn<QStringList>("saved");
    QTest::addColumn<QString>("status");
    using S = Sidecar;
    QTest::newRow("Save beside files of other names")
        << "Save" << QList<S>{S::None, S::None, S::None} << QStringList{"cell01.tif"} << "File saved";
    QTest::newRow("Batch Save beside files of other names")
        << "Batch Save" << QList<S>{S::None, S::Own, S::None} << QStringList{"cell01.tif", "cell02.png", "cell03.jpg"}
        << "Batch save wrote 3 sidecar files.";
    QTest::newRow("Save: a read-only sidecar") << "Save" << QList<S>{S::OwnReadOnly, S::None, S::None} << QStringList{}
                                               << "";
    QTest::newRow("Save: a colleague's sidecar") << "Save" << QList<S>{S::Colleagues, S::None, S::None}
                                                 << QStringList{} << "";
    QTest::newRow("Batch Save: read-only sidecars")
        << "Batch Save" << QList<S>{S::OwnReadOnly, S::OwnReadOnly, S::OwnReadOnly} << QStringList{}
        << "Batch save wrote 0 of 3 sidecar files; failed for: cell01.tif, cell02.png, cell03.jpg";
    QTest::newRow("Batch Save: a colleague's and a read-only sidecar beside one's own")
        << "Batch Save" << QList<S>{S::Colleagues, S::Own, S::OwnReadOnly} << QStringList{"cell02.png"}
        << "Batch save wrote 1 of 3 sidecar files; failed for: cell01.tif, cell03.jpg";
}

// A user who is not root saves in a folder everyone may write into, holding
// files of many names, some of them another user's: a Save writes its own
// sidecar and nothing else, and refuses a sidecar the user may not write
// (read-only, or a colleague's), which stays as it was and whose it was.
void TestSave::saveAsAnotherUser()
{
    QFETCH(QString, road);
    QFETCH(QList<Sidecar>, before);
    QFETCH(QStringList, saved);
    QFETCH(QString, status);
    const QString folder = freshFolder(QStringLiteral("shared"));
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    const QStringList images{"cell01.tif", "cell02.png", "cell03.jpg"};
    for (const QString &name : images)
        QVERIFY(QFile::copy(image(name), folder + QLatin1Char('/') + name));
    // Names a user may give their own files, and one of the form Qt's save
    // file gave its temporary files.
    const QStringList others{"a.png.qix.oldVer",  "a.png.qix.myCopy",   "a.png.qix.BackUp",     "a.png.qix.SaveMe",
                             "Report.QIX.aBcDeF", ".hidden.qix.XyZabC", "cell01.tif.qix.qmbUDU"};
    for (int i = 0; i < others.size(); ++i)
        QVERIFY(placeFile(folder + QLatin1Char('/') + others[i], others[i].toUtf8(), i % 2 ? kColleague : kNobody,
                          0644));
    for (int i = 0; i < images.size(); ++i) {
        const QString path = folder + QLatin1Char('/') + images[i] + QStringLiteral(".qix");
        if (before[i] != Sidecar::None)
            QVERIFY(placeFile(path, slidesSidecarOfItsOwn(), before[i] == Sidecar::Colleagues ? kColleague : kNobody,
                              before[i] == Sidecar::OwnReadOnly ? 0444 : 0644));
    }
    QStringList expected = folderEntries(folder);
    for (const QString &name : saved)
        expected << name + QStringLiteral(".qix");
    expected.removeDuplicates();
    expected.sort();

    const QString out = saveAsNobody(road, folder, road == QLatin1String("Save") ? images.mid(0, 1) : images,
                                     images.first());
    QVERIFY(!QTest::currentTestFailed());

    QCOMPARE(folderEntries(folder), expected);
    for (const QString &name : others)
        QCOMPARE(fileBytes(folder + QLatin1Char('/') + name), name.toUtf8());
    QStringList said;
    for (int i = 0; i < images.size(); ++i) {
        const QString path = folder + QLatin1Char('/') + images[i] + QStringLiteral(".qix");
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st) == 0, before[i] != Sidecar::None || saved.contains(images[i]));
        if (saved.contains(images[i])) {
            QCOMPARE(storedValue(path, "stain"), QStringLiteral("PAS"));
            QCOMPARE(st.st_uid, kNobody);
        } else if (before[i] != Sidecar::None) {
            QCOMPARE(fileBytes(path), slidesSidecarOfItsOwn());
            QCOMPARE(st.st_uid, before[i] == Sidecar::Colleagues ? kColleague : kNobody);
            said << QStringLiteral("Existing file %1 is not writable: Permission denied").arg(path);
        }
    }
    for (const QString &reason : said)
        QVERIFY2(out.contains(reason), qPrintable(out));
    if (!status.isEmpty())
        QVERIFY2(out.contains(QStringLiteral("status: ") + status), qPrintable(out));
}

QString TestSave::saveAsNobody(const QString &road, const QString &folder, const QStringList &selected,
                               const QString &current, const QString &stain, const QStringList &runner)
{
    return runAsNobody(QStringList{QString::fromLatin1(kAsUser), road, folder, current} + selected,
                       {{QStringLiteral("QUILLARY_TEST_STAIN"), stain}}, runner);
}

void TestSave::sharedFolderKeepsWhoMayUseEachSidecar_data()
{
    QTest::addColumn<QString>("road");
    QTest::newRow("Save") << "Save";
    QTest::newRow("Batch Save") << "Batch Save";
}

// In a lab's shared folder, user nobody saves sidecars that others may use
// too, each twice in a row: a colleague's with an access control list
// naming nobody and another user, a colleague's read-only one whose list
// grants nobody write, a colleague's the group may write, and nobody's own
// with a user attribute. Each takes the new values and keeps its owner,
// group, mode, access control list and attributes.
void TestSave::sharedFolderKeepsWhoMayUseEachSidecar()
{
    QFETCH(QString, road);
    const QString folder = freshFolder(QStringLiteral("lab"));
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    const QStringList images{"cell01.tif", "cell02.png", "cell03.jpg", "cell04.tif"};
    for (const QString &name : images)
        QVERIFY(QFile::copy(image(name == QLatin1String("cell04.tif") ? QStringLiteral("cell01.tif") : name),
                            folder + QLatin1Char('/') + name));
    const auto sidecarIn = [&](int i) { return folder + QLatin1Char('/') + images.at(i) + QStringLiteral(".qix"); };
    const uid_t owners[] = {kColleague, kColleague, kColleague, kNobody};
    const gid_t groups[] = {gid_t(kColleague), gid_t(kColleague), gid_t(kNobody), gid_t(kNobody)};
    const mode_t modes[] = {0644, 0444, 0664, 0640};
    const char *acls[] = {"u:nobody:rw,u:bin:rw", "u:nobody:rw", nullptr, nullptr};
    QStringList before;
    for (int i = 0; i < images.size(); ++i) {
        const QByteArray path = QFile::encodeName(sidecarIn(i));
        QVERIFY(placeFile(sidecarIn(i), slidesSidecarOfItsOwn(), owners[i], modes[i]));
        QCOMPARE(::chown(path.constData(), owners[i], groups[i]), 0);
        if (acls[i])
            QUILLARY_REQUIRE_TOOL(runTool(QStringLiteral("setfacl"), {"-m", QString::fromLatin1(acls[i]), sidecarIn(i)}));
        QCOMPARE(::setxattr(path.constData(), "user.origin", "microscope 2", 12, 0), 0);
        before << accessOf(sidecarIn(i));
    }
    for (const QString &stain : {QStringLiteral("PAS"), QStringLiteral("HE")}) {
        if (road == QLatin1String("Batch Save")) {
            const QString out = saveAsNobody(road, folder, images, images.first(), stain);
            QVERIFY2(out.contains(QStringLiteral("status: Batch save wrote 4 sidecar files.")), qPrintable(out));
        } else {
            for (const QString &name : images) {
                const QString out = saveAsNobody(road, folder, {name}, name, stain);
                QVERIFY2(!out.contains(QStringLiteral("popup:")), qPrintable(out));
            }
        }
        for (int i = 0; i < images.size(); ++i) {
            QCOMPARE(storedValue(sidecarIn(i), "stain"), stain);
            QCOMPARE(accessOf(sidecarIn(i)), before.at(i));
        }
        QCOMPARE(folderEntries(folder).size(), 2 * images.size());
    }
}

void TestSave::yesSavesTheShownImageOnly()
{
    MainWindow window;
    openWindow(window);
    select(window, {"cell01.tif", "cell02.png"}, "cell01.tif");
    stainEdit(window)->setText(QStringLiteral("PAS"));
    QVERIFY(buttonWithText(&window, QStringLiteral("Batch Save"))->isEnabled());

    answerNextMessageBox(QStringLiteral("Save"));
    window.next();
    // Only the image the form showed; the other selected image is untouched.
    QCOMPARE(storedValue(sidecar("cell01.tif"), "stain"), QStringLiteral("PAS"));
    QVERIFY(!QFile::exists(sidecar("cell02.png")));
    QCOMPARE(window.shownFile(), image("cell02.png"));

    // A "Save" whose save fails is no "Save": the edit and the image stay.
    QVERIFY(QDir().mkpath(sidecar("cell02.png")));
    stainEdit(window)->setText(QStringLiteral("Giemsa"));
    answerNextMessageBox(QStringLiteral("Save"));
    window.next();
    QVERIFY(popupTexts(&window).join(' ').contains(QStringLiteral("Error saving metadata for ") + image("cell02.png")));
    QTest::qWait(20);
    QCOMPARE(window.shownFile(), image("cell02.png"));
    QCOMPARE(window.currentFile(), image("cell02.png"));
    QVERIFY(window.isFormChanged());
    QCOMPARE(stainEdit(window)->text(), QStringLiteral("Giemsa"));
    QVERIFY(!QFile::exists(sidecar("cell03.jpg")));
}

QString TestSave::batchFolder(const QString &name) const
{
    const QString folder = freshFolder(name);
    for (const QString &file : m_batchImages)
        if (!QFile::copy(image(file), folder + QLatin1Char('/') + file)
            || !writeFile(folder + QLatin1Char('/') + file + QStringLiteral(".qix"), slidesSidecarOfItsOwn()))
            return QString();
    return folder;
}

// A batch syncs each sidecar's content before it takes its name, and the
// folder, which keeps the names, once after the last: not once a file.
void TestSave::batchSyncsTheFolderOnce()
{
    const QString folder = batchFolder(QStringLiteral("synced"));
    QVERIFY(!folder.isEmpty());
    const QStringList &images = m_batchImages;
    QTemporaryDir traceFolder;
    const QString trace = traceFolder.filePath(QStringLiteral("trace"));
    const QString out = saveAsNobody(QStringLiteral("Batch Save"), folder, images, images.first(), QStringLiteral("PAS"),
                                     {"strace", "-ff", "-ttt", "-y", "-o", trace, "-e", "trace=fsync,rename,linkat"});
    QVERIFY2(out.contains(QStringLiteral("status: Batch save wrote 3 sidecar files.")), qPrintable(out));
    const QString problem = readSyncTrace(trace, {folder}).problemIn(folder, int(images.size()));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    for (const QString &name : images)
        QCOMPARE(storedValue(folder + QLatin1Char('/') + name + QStringLiteral(".qix"), "stain"), QStringLiteral("PAS"));
}

// A batch whose last steps fail (no new content takes its sidecar's name:
// the disk says so), after the batch went on to the next images: the status
// names every image, a warning for each gives the system's reason, and the
// sidecars are as they were, nothing left beside them.
void TestSave::batchSaysWhichSidecarsFailedToTakeTheirNames()
{
    const QString folder = batchFolder(QStringLiteral("late"));
    QVERIFY(!folder.isEmpty());
    const QStringList &images = m_batchImages;
    const QString out = saveAsNobody(QStringLiteral("Batch Save"), folder, images, images.first(), QStringLiteral("PAS"),
                                     {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=rename:error=EIO"});
    QVERIFY2(out.contains(QStringLiteral("status: Batch save wrote 0 of 3 sidecar files; failed for: cell01.tif, "
                                         "cell02.png, cell03.jpg")),
             qPrintable(out));
    for (const QString &name : images) {
        QVERIFY2(out.contains(QStringLiteral("Error saving metadata for %1/%2: Input/output error. %1/%2.qix was not "
                                             "changed: it keeps its old content.<br />")
                                  .arg(folder, name)),
                 qPrintable(out));
        QCOMPARE(fileBytes(folder + QLatin1Char('/') + name + QStringLiteral(".qix")), slidesSidecarOfItsOwn());
    }
    QCOMPARE(folderEntries(folder).size(), 6);
}

// A sidecar that must be written over in place (it has a second name),
// whose write fails part way: the window says the file is damaged, where its
// whole new metadata is, and that opening the image mends it; opening it
// then does, says so and removes the copy.
void TestSave::damagedSidecarIsMendedOnOpening()
{
    const QString folder = freshFolder(QStringLiteral("damaged"));
    const QString image = folder + QStringLiteral("/cell01.tif");
    const QString sidecar = image + QStringLiteral(".qix");
    QVERIFY(QFile::copy(this->image(QStringLiteral("cell01.tif")), image));
    // A short stain, so the new sidecar is longer: its part beyond the old
    // end goes first (after the record the copy carries), then the write
    // over the old content fails.
    QVERIFY(writeFile(sidecar, slidesSidecarOfItsOwn().replace("Giemsa", "G")));
    const QString otherName = freshFolder(QStringLiteral("damaged-elsewhere")) + QStringLiteral("/cell01.tif.qix");
    QCOMPARE(::link(QFile::encodeName(sidecar).constData(), QFile::encodeName(otherName).constData()), 0);
    const QString out = saveAsNobody(QStringLiteral("Save"), folder, {"cell01.tif"}, "cell01.tif", QStringLiteral("PAS"),
                                     {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=pwrite64:error=ENOSPC:when=3"});
    const QString copy = folder + QStringLiteral("/.cell01.tif.qix.quillary-new");
    const QString said = QStringLiteral("No space left on device. %1 is now damaged: it was written over in part. Its "
                                        "whole new content is kept in %2, and the next time the image is opened the "
                                        "file is mended from it")
                             .arg(sidecar, copy);
    QVERIFY2(out.contains(QStringLiteral("Error saving metadata for ") + image)
                 && out.contains(said.toHtmlEscaped()),
             qPrintable(out));
    QVERIFY(QFileInfo::exists(copy));

    QDir::setCurrent(folder);
    MainWindow window;
    openWindow(window, {"cell01.tif"});
    selectFiles(fileTree(window), {image}, image);
    QCOMPARE(stainEdit(window)->text(), QStringLiteral("PAS"));
    const QStringList popups = popupTexts(&window);
    QCOMPARE(popups.size(), 1);
    QVERIFY2(popups.first().contains(QStringLiteral("A save that was cut short had left %1 half-written. It has "
                                                    "been mended from the whole copy that save kept.")
                                         .arg(sidecar)
                                         .toHtmlEscaped()),
             qPrintable(popups.first()));
    window.grab().save(outPath(QStringLiteral("mended-sidecar.png")));
    QCOMPARE(folderEntries(folder), (QStringList{"cell01.tif", "cell01.tif.qix"}));
    QCOMPARE(fileBytes(otherName), fileBytes(sidecar));
    QCOMPARE(storedValue(sidecar, "stain"), QStringLiteral("PAS"));
}

// The child of saveAsAnotherUser and sharedFolderKeepsWhoMayUseEachSidecar.
QUILLARY_APP_TEST_MAIN_WITH_CHILD(TestSave, SaveAsUser, kAsUser)
#include "tst_save.moc"
