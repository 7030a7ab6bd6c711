// Saving the form: one sidecar, Save As, the batch save with its one
// question, the unsaved-changes question's "Yes", and failed saves.
#include "mainwindow.h"

#include "sidecarfixtures.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>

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

} // namespace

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
    void saveRemovesLeftoversOfCutShortSaves();
    void yesSavesTheShownImageOnly();

private:
    void openWindow(MainWindow &window, const QStringList &listing = {"cell01.tif", "cell02.png", "cell03.jpg"});
    void select(MainWindow &window, const QStringList &names, const QString &current);
    QString image(const QString &name) const { return m_images + QLatin1Char('/') + name; }
    QString sidecar(const QString &name) const { return image(name) + QStringLiteral(".qix"); }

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
    const QString expected = QStringLiteral("Error saving metadata for %1.<br />You will not be able to upload this "
                                            "image with annotations!<br />Please, copy this image to you Hard "
                                            "Disk and save annotations again!<br />")
                                 .arg(imageShown ? image("cell01.tif") : QString());
    QVERIFY2(said.contains(expected), qPrintable(said));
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
    QCOMPARE(window.isFormChanged(), written.isEmpty());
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
        buttonWithText(box, QStringLiteral("Cancel"))->click();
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
                buttonWithText(box, QStringLiteral("Cancel"))->click();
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

// A save killed before its temporary file took the sidecar's name leaves
// that file beside it. The next save into the folder removes such leftovers
// of this program's saves (of the form earlier versions left, too), and
// nothing else: not a user's copy, not one written a moment ago (another
// window may be saving), not a link.
void TestSave::saveRemovesLeftoversOfCutShortSaves()
{
    const QStringList leftovers{"cell01.tif.qix.qmbUDU", "cell02.png.qix.Xy12Ab.quillary-save",
                                "cell03.jpg.QIX.aBcDeF"};
    const QStringList others{"cell01.tif.qix.backup", "cell01.tif.qix.BACKUP", "cell01.tif.qix.Backup",
                             "cell01.tif.qix.qmbUD",  "cell01.tif.qix.qmbUDUx", "cell01.tif.qix.qm1UDU",
                             "cell01.tif.qix.qmbUDU.txt", "notes.qix.x", "cell01.tif.qmbUDU",
                             "cell01.tif.qix.Xy12Ab.quillary-save.old", "cell01.tif.qix.Xy1Ab.quillary-save"};
    const QString recent = QStringLiteral("cell03.jpg.qix.Recent.quillary-save");
    const QString link = QStringLiteral("cell03.jpg.qix.LnKaBc.quillary-save");
    const QDateTime longAgo = QDateTime::currentDateTime().addSecs(-3600);
    for (const QString &name : leftovers + others) {
        QVERIFY(writeFile(image(name), "<?xml version=\"1.0\"?><xdma_data/>"));
        QFile file(image(name));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }
    QVERIFY(writeFile(image(recent), "<xdma_data/>"));
    QVERIFY(QFile::link(image("cell01.tif.qix.backup"), image(link)));

    MainWindow window;
    openWindow(window);
    select(window, {"cell01.tif"}, "cell01.tif");
    stainEdit(window)->setText(QStringLiteral("PAS"));
    buttonWithText(&window, QStringLiteral("&Save"))->click();
    QCOMPARE(storedValue(sidecar("cell01.tif"), "stain"), QStringLiteral("PAS"));

    for (const QString &name : leftovers)
        QVERIFY2(!QFileInfo::exists(image(name)), qPrintable(name));
    for (const QString &name : others + QStringList{recent})
        QVERIFY2(QFileInfo::exists(image(name)), qPrintable(name));
    QVERIFY(QFileInfo(image(link)).isSymLink());
    // The save left no temporary file of its own.
    QCOMPARE(QDir(m_images).entryList({QStringLiteral("*.quillary-save")}, QDir::Files | QDir::System),
             (QStringList{"cell01.tif.qix.Xy1Ab.quillary-save", link, recent}));
    for (const QString &name : others + QStringList{recent, link})
        QFile::remove(image(name));
}

void TestSave::yesSavesTheShownImageOnly()
{
    MainWindow window;
    openWindow(window);
    select(window, {"cell01.tif", "cell02.png"}, "cell01.tif");
    stainEdit(window)->setText(QStringLiteral("PAS"));
    QVERIFY(buttonWithText(&window, QStringLiteral("Batch Save"))->isEnabled());

    answerNextMessageBox(QStringLiteral("Yes"));
    window.next();
    // Only the image the form showed; the other selected image is untouched.
    QCOMPARE(storedValue(sidecar("cell01.tif"), "stain"), QStringLiteral("PAS"));
    QVERIFY(!QFile::exists(sidecar("cell02.png")));
    QCOMPARE(window.shownFile(), image("cell02.png"));

    // A "Yes" whose save fails is no "Yes": the edit and the image stay.
    QVERIFY(QDir().mkpath(sidecar("cell02.png")));
    stainEdit(window)->setText(QStringLiteral("Giemsa"));
    answerNextMessageBox(QStringLiteral("Yes"));
    window.next();
    QVERIFY(popupTexts(&window).join(' ').contains(QStringLiteral("Error saving metadata for ") + image("cell02.png")));
    QTest::qWait(20);
    QCOMPARE(window.shownFile(), image("cell02.png"));
    QCOMPARE(window.currentFile(), image("cell02.png"));
    QVERIFY(window.isFormChanged());
    QCOMPARE(stainEdit(window)->text(), QStringLiteral("Giemsa"));
    QVERIFY(!QFile::exists(sidecar("cell03.jpg")));
}

QUILLARY_APP_TEST_MAIN(TestSave)
#include "tst_save.moc"
