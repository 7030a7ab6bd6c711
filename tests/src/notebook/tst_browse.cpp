// Following the file tree: which entry opens, the button states, leaving an
// edited image, the large-image placeholder, choosing the folder, and the
// form commands of the lower button row.
#include "mainwindow.h"
#include "questionbox.h"

#include "notebooktestsupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

using namespace testsupport;

namespace {

// Resizes a file in place: sparse, so a file of any size costs no space.
bool resizeFile(const QString &path, qint64 size)
{
    // Opening in ReadWrite mode creates the file when it is missing, and resize then pads or
    // truncates it. The && means resize is not tried when the open fails, and either failure
    // returns false.
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.resize(size);
}

} // namespace

// Each test builds its own MainWindow over the process's current folder, which init sets to the
// images folder that initTestCase makes once; openWindow loads slides.cix into every such window.
class TestBrowse : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstEntryMadeCurrentOpens_data();
    void firstEntryMadeCurrentOpens();
    void folderAsCurrentEntry();
    void buttonStates_data();
    void buttonStates();
    void leavingAnEditedImage_data();
    void leavingAnEditedImage();
    void largeImagePlaceholder_data();
    void largeImagePlaceholder();
    void chooseDirectory_data();
    void chooseDirectory();
    void formCommands_data();
    void formCommands();

private:
    void openWindow(MainWindow &window);
    // Gives the absolute path of a file in m_images, the form in which the window reports its
    // files.
    QString image(const char *name) const { return m_images + QLatin1Char('/') + QLatin1String(name); }

    // Holds three images of different formats and an empty "sub" folder; init makes it the current
    // folder for every test.
    QString m_images;
    // Holds a single image, x.tif, and is the folder picked in chooseDirectory.
    QString m_other;
};

void TestBrowse::initTestCase()
{
    // The template must exist before any window is built, because openWindow loads it from
    // templatesFolder().
    QVERIFY(writeFile(templatesFolder() + QStringLiteral("/slides.cix"), slidesTemplate()));
    m_images = outPath(QStringLiteral("images"));
    QUILLARY_REQUIRE_TOOL(makeImageFolder(
        m_images, {QStringLiteral("cell01.tif"), QStringLiteral("cell02.png"), QStringLiteral("cell03.jpg")}));
    // The empty sub folder gives the tree a directory entry, used to test a folder as the current
    // entry or as part of a selection.
    QDir().mkpath(m_images + QStringLiteral("/sub"));
    m_other = outPath(QStringLiteral("other"));
    QUILLARY_REQUIRE_TOOL(makeImageFolder(m_other, {QStringLiteral("x.tif")}));
}

void TestBrowse::init()
{
    // Clearing the settings keeps a folder stored by chooseDirectory from carrying over. The
    // current folder is set again because largeImagePlaceholder and the folder choice may leave it
    // elsewhere.
    clearUserSettings();
    QDir::setCurrent(m_images);
}

void TestBrowse::cleanup()
{
    // Restoring the system locale undoes the en_US locale set in largeImagePlaceholder, even when
    // that test stops early.
    QLocale::setDefault(QLocale::system());
    closePopups();
}

void TestBrowse::openWindow(MainWindow &window)
{
    // A fixed size gives every test the same layout of tree, form and buttons.
    window.resize(1000, 640);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/slides.cix"), true));
    // The file-system model fills the tree asynchronously, so no test touches the tree until all
    // four entries are listed.
    QVERIFY(waitForListing(fileTree(window), {"sub", "cell01.tif", "cell02.png", "cell03.jpg"}));
}

void TestBrowse::firstEntryMadeCurrentOpens_data()
{
    // byMouse chooses between a real click and setCurrentIndex without any mouse event; both must
    // open the image.
    QTest::addColumn<bool>("byMouse");
    QTest::newRow("a click") << true;
    QTest::newRow("made current by the program") << false;
}

void TestBrowse::firstEntryMadeCurrentOpens()
{
    QFETCH(bool, byMouse);
    MainWindow window;
    openWindow(window);
    QTreeView *tree = fileTree(window);
    // Before any step the tree has no current entry, so this test covers the very first change of
    // the current entry.
    QVERIFY(!tree->currentIndex().isValid());
    if (byMouse)
        clickRow(tree, image("cell02.png"));
    else
        tree->setCurrentIndex(indexOf(tree, image("cell02.png")));
    QCOMPARE(window.shownFile(), image("cell02.png"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Quillary for Slides - ") + image("cell02.png"));
    QCOMPARE(qobject_cast<QLineEdit *>(fieldWidget(window, "FileName"))->text(), QStringLiteral("cell02.png"));
    QCOMPARE(window.currentFolder(), m_images);
    // Nothing was saved here, and leaving asks nothing.
    QVERIFY(!window.isFormChanged());
    // The selection is compared only after a click; the programmatic case checks only what opens.
    if (byMouse)
        QCOMPARE(window.selectedFiles(), QStringList{image("cell02.png")});
}

void TestBrowse::folderAsCurrentEntry()
{
    MainWindow window;
    openWindow(window);
    QTreeView *tree = fileTree(window);
    // Opening cell01.tif first gives the window a shown image that must survive the move to the
    // folder.
    tree->setCurrentIndex(indexOf(tree, image("cell01.tif")));
    const QString title = window.windowTitle();
    // Queues the "Discard" answer for the unsaved-work question that leaving a changed form
    // raises.
    answerNextMessageBox(QStringLiteral("Discard"));
    // Sets the changed flag without editing any field.
    window.formChanged();
    tree->setCurrentIndex(indexOf(tree, m_images + QStringLiteral("/sub")));
    // The flag goes; the form, title and shown image stay.
    QVERIFY(!window.isFormChanged());
    QCOMPARE(window.windowTitle(), title);
    QCOMPARE(window.shownFile(), image("cell01.tif"));
    // A folder is no file, so currentFile becomes empty while the shown image stays.
    QCOMPARE(window.currentFile(), QString());
}

void TestBrowse::buttonStates_data()
{
    // Each row gives the selected names, whether the form is flagged changed, and the expected
    // enabled state of Save, Batch Save and the three other buttons.
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("batch");
    QTest::addColumn<bool>("others");
    // Save follows the changed flag unless two files are selected, where Batch Save takes its
    // place. Upload, Statistics and Printable Annotations need at least one file, and a folder
    // does not count as one.
    QTest::newRow("nothing selected") << QStringList{} << false << false << false << false;
    QTest::newRow("nothing selected, changed") << QStringList{} << true << true << false << false;
    QTest::newRow("a folder is no file") << QStringList{"sub"} << true << true << false << false;
    QTest::newRow("one file") << QStringList{"cell01.tif"} << false << false << false << true;
    QTest::newRow("one file, changed") << QStringList{"cell01.tif"} << true << true << false << true;
    QTest::newRow("a file and a folder, changed") << QStringList{"sub", "cell01.tif"} << true << true << false << true;
    QTest::newRow("two files") << QStringList{"cell01.tif", "cell02.png"} << false << false << false << true;
    QTest::newRow("two files, changed") << QStringList{"cell01.tif", "cell02.png"} << true << false << true << true;
}

void TestBrowse::buttonStates()
{
    QFETCH(QStringList, selected);
    QFETCH(bool, changed);
    QFETCH(bool, save);
    QFETCH(bool, batch);
    QFETCH(bool, others);
    MainWindow window;
    openWindow(window);
    QTreeView *tree = fileTree(window);
    // Selecting through the selection model with Rows adds each entry without moving the current
    // index, so no file opens.
    for (const QString &name : selected)
        tree->selectionModel()->select(indexOf(tree, m_images + '/' + name),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (changed)
        window.formChanged();
    QCOMPARE(buttonWithText(&window, QStringLiteral("&Save"))->isEnabled(), save);
    QCOMPARE(buttonWithText(&window, QStringLiteral("Batch Save"))->isEnabled(), batch);
    for (const char *text : {"&Upload", "&Statistics", "&Printable Annotations"})
        QCOMPARE(buttonWithText(&window, QString::fromLatin1(text))->isEnabled(), others);
    // The batch's menu entry (and Ctrl+B) follows its button.
    QCOMPARE(actionWithText(&window, QStringLiteral("Save As &Batch"))->isEnabled(), batch);

    // The buttons follow the flag back as well.
    window.formUnChanged();
    // After formUnChanged both save buttons are disabled whatever is selected.
    QVERIFY(!buttonWithText(&window, QStringLiteral("&Save"))->isEnabled());
    QVERIFY(!buttonWithText(&window, QStringLiteral("Batch Save"))->isEnabled());
}

void TestBrowse::leavingAnEditedImage_data()
{
    // answer is the button pressed in the unsaved-work question; moves says whether the window
    // should end on cell02.png.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("byMouse");
    QTest::addColumn<bool>("moves");
    QTest::newRow("cancel, by click") << "Cancel" << true << false;
    QTest::newRow("cancel, by next") << "Cancel" << false << false;
    QTest::newRow("discard, by click") << "Discard" << true << true;
    QTest::newRow("discard, by next") << "Discard" << false << true;
}

void TestBrowse::leavingAnEditedImage()
{
    QFETCH(QString, answer);
    QFETCH(bool, byMouse);
    QFETCH(bool, moves);
    MainWindow window;
    openWindow(window);
    QTreeView *tree = fileTree(window);
    clickRow(tree, image("cell01.tif"));
    QCOMPARE(window.shownFile(), image("cell01.tif"));
    // Typing into the stain line edit is what sets the changed flag, as the next check shows.
    qobject_cast<QLineEdit *>(fieldWidget(window, "stain"))->setText(QStringLiteral("PAS"));
    QVERIFY(window.isFormChanged());

    QString asked;
    // The question's title and text are recorded in asked so that the whole wording can be
    // compared.
    answerNextMessageBox(answer, &asked);
    // The edited image is left either by a tree click or by next(), and both lead to cell02.png
    // here.
    if (byMouse)
        clickRow(tree, image("cell02.png"));
    else
        window.next();
    // The question names the image and its sidecar (the image path plus ".qix"), then the fields
    // by state: Name filled in, Slide and Operator at their defaults, and Stain edited.
    QCOMPARE(asked, QStringLiteral("Quillary\n") + unsavedWorkText({.image = image("cell01.tif"),
                                                                 .sidecar = image("cell01.tif") + QStringLiteral(".qix"),
                                                                 .formChanged = true,
                                                                 .filledIn = {"Name"},
                                                                 .defaults = {"Slide", "Operator"},
                                                                 .edited = {"Stain"}}));
    // Let a click finish, and anything it queued run.
    QTest::qWait(50);

    // On Cancel everything must point back at cell01.tif, including the tree's selection, even
    // though a click had already reached cell02.png.
    const QString expected = moves ? image("cell02.png") : image("cell01.tif");
    QCOMPARE(window.shownFile(), expected);
    QVERIFY(window.windowTitle().endsWith(expected));
    // The tree and the form agree, so a later save goes to the image shown.
    QCOMPARE(window.currentFile(), expected);
    QCOMPARE(window.selectedFiles(), QStringList{expected});
    // Only "Discard" gives up the edit, which the next image does not
    // inherit either: the field shows what it held before the edit.
    QCOMPARE(window.isFormChanged(), !moves);
    QCOMPARE(qobject_cast<QLineEdit *>(fieldWidget(window, "stain"))->text(),
             moves ? QStringLiteral("HE") : QStringLiteral("PAS"));
    // No sidecar exists for either image, so neither answer saved anything.
    QVERIFY(!QFile::exists(image("cell01.tif") + QStringLiteral(".qix")));
    QVERIFY(!QFile::exists(image("cell02.png") + QStringLiteral(".qix")));
}

void TestBrowse::largeImagePlaceholder_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("placeholder");
    // 524288000 is 500 × 1024 × 1024 bytes. At that count the thumbnail still shows, and one byte
    // more brings the placeholder.
    QTest::newRow("exactly the limit") << qint64(524288000) << false;
    QTest::newRow("one byte more") << qint64(524288001) << true;
}

void TestBrowse::largeImagePlaceholder()
{
    QFETCH(qint64, size);
    QFETCH(bool, placeholder);
    const QString folder = outPath(QStringLiteral("large"));
    // Removing and remaking the folder gives each row a fresh big.tif.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // ImageMagick's convert writes an 8×8 vertical gradient TIFF, which resizeFile then pads to
    // the row's byte count.
    QUILLARY_REQUIRE_TOOL(runTool(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("8x8"),
                                                              QStringLiteral("gradient:white-black"),
                                                              folder + QStringLiteral("/big.tif")}));
    // A readable image with zeros after it: the reader goes by the offsets.
    QVERIFY(resizeFile(folder + QStringLiteral("/big.tif"), size));
    // The window lists the process's current folder, so it is set before the window is built; init
    // sets it back for later tests.
    QDir::setCurrent(folder);

    // The window is built here without openWindow, since that helper waits for the images folder's
    // listing and loads a template.
    MainWindow window;
    window.resize(1000, 640);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTreeView *tree = fileTree(window);
    QVERIFY(waitForListing(tree, {"big.tif"}));
    // The tree shows both sizes alike; only the byte count decides.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    // Column 1 of the tree is the size column, and both byte counts read as the same "500.0 MB".
    QCOMPARE(indexOf(tree, folder + QStringLiteral("/big.tif")).siblingAtColumn(1).data().toString(),
             QStringLiteral("500.0 MB"));
    tree->setCurrentIndex(indexOf(tree, folder + QStringLiteral("/big.tif")));
    QCOMPARE(window.shownFile(), folder + QStringLiteral("/big.tif"));

    QLabel *label = thumbnailLabel(window);
    QVERIFY(label);
    // The tag view is a QTreeWidget with the key in column 0 and the value in column 1.
    auto *tags = window.findChild<QTreeWidget *>(QStringLiteral("metadataTextEdit"));
    // An empty result means there is no image_num_x row, that is, the file's own tags were not
    // read.
    auto shownWidth = [tags] {
        const auto rows = tags->findItems(QStringLiteral("image_num_x"), Qt::MatchExactly, 0);
        return rows.isEmpty() ? QString() : rows.first()->text(1);
    };
    // An 8 x 8 gradient, white at the top, enlarged to the thumbnail's size.
    auto showsThumbnail = [label] {
        // The thumbnail is 200×200: light near its top edge, dark near its bottom edge, and
        // without the pointing-hand cursor that marks the placeholder.
        const QImage image = label->pixmap().toImage();
        return image.size() == QSize(200, 200) && image.pixelColor(100, 2).lightness() > 200
               && image.pixelColor(100, 197).lightness() < 50 && label->cursor().shape() != Qt::PointingHandCursor;
    };
    // At exactly the limit the thumbnail shows at once, and the width 8 is read from the file.
    if (!placeholder) {
        QVERIFY(showsThumbnail());
        QCOMPARE(shownWidth(), QStringLiteral("8"));
        return;
    }
    QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
    // Only what the window adds: the image is not read.
    QCOMPARE(shownWidth(), QString());
    // The file_name row is still there once, as one of the rows the window adds itself.
    QCOMPARE(tags->findItems(QStringLiteral("file_name"), Qt::MatchExactly, 0).size(), 1);
    const QImage picture = label->pixmap().toImage();
    QCOMPARE(picture.size(), QSize(200, 200));
    // The placeholder is black at its corners.
    QCOMPARE(picture.pixelColor(0, 0), QColor(Qt::black));
    QCOMPARE(picture.pixelColor(199, 199), QColor(Qt::black));
    // Counts the pixels lighter than half, which on the black ground can come only from drawn
    // text; more than 50 means the words are there.
    int light = 0;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 200; ++x)
            light += picture.pixelColor(x, y).lightness() > 128;
    }
    QVERIFY2(light > 50, "the placeholder's words are missing");

    // A press alone does nothing; the release asks for the preview.
    QTest::mousePress(label, Qt::LeftButton);
    // The press alone leaves the placeholder unchanged.
    QCOMPARE(label->pixmap().toImage(), picture);
    QTest::mouseRelease(label, Qt::LeftButton);
    QVERIFY(showsThumbnail());
    QCOMPARE(shownWidth(), QStringLiteral("8"));
    // The placeholder's click is gone with it.
    const QImage thumbnail = label->pixmap().toImage();
    // Once the thumbnail shows, another click changes nothing and opens no popup.
    QTest::mouseClick(label, Qt::LeftButton);
    QCOMPARE(label->pixmap().toImage(), thumbnail);
    QCOMPARE(popupTexts(&window), QStringList());
}

void TestBrowse::chooseDirectory_data()
{
    QTest::addColumn<bool>("choose");
    QTest::newRow("a folder chosen") << true;
    QTest::newRow("cancelled") << false;
}

void TestBrowse::chooseDirectory()
{
    QFETCH(bool, choose);
    MainWindow window;
    openWindow(window);
    QTreeView *tree = fileTree(window);
    QString caption;
    // The file dialog is answered with m_other, or with an empty path to cancel it, and its
    // caption is recorded.
    answerNextFileDialog(choose ? m_other : QString(), &caption);
    buttonWithText(&window, QStringLiteral("&Choose Directory"))->click();
    QCOMPARE(caption, QStringLiteral("Choose image's directory"));
    const QString root = choose ? m_other : m_images;
    // The path of the tree's root index in its QFileSystemModel shows which folder the tree lists.
    QCOMPARE(static_cast<QFileSystemModel *>(tree->model())->filePath(tree->rootIndex()), root);
    QCOMPARE(window.currentFolder(), root);
    // The process's own folder is never the window's.
    QCOMPARE(QDir::currentPath(), m_images);
    // Only a chosen folder is stored. After init cleared the settings, a cancel leaves the key
    // empty.
    QCOMPARE(userValue(QStringLiteral("Configs/Last Current Working Directory")).toString(),
             choose ? m_other : QString());
    if (choose) {
        QVERIFY(waitForListing(tree, {"x.tif"}));
        // A fresh folder: its first image opens at the first click.
        clickRow(tree, m_other + QStringLiteral("/x.tif"));
        QCOMPARE(window.shownFile(), m_other + QStringLiteral("/x.tif"));
        // Refresh keeps the chosen folder.
        buttonWithText(&window, QStringLiteral("&Refresh"))->click();
        QCOMPARE(static_cast<QFileSystemModel *>(tree->model())->filePath(tree->rootIndex()), m_other);
        // Refresh also keeps the opened file current.
        QCOMPARE(window.currentFile(), m_other + QStringLiteral("/x.tif"));
    }
}

void TestBrowse::formCommands_data()
{
    // The same steps run once through the lower buttons and once through the Form menu actions,
    // whose texts carry & mnemonics.
    QTest::addColumn<bool>("buttons");
    QTest::newRow("lower button row") << true;
    QTest::newRow("Form menu") << false;
}

void TestBrowse::formCommands()
{
    QFETCH(bool, buttons);
    MainWindow window;
    openWindow(window);
    // run fires a command by its button text or its menu action text, depending on the row.
    auto run = [&](const char *button, const char *action) {
        if (buttons)
            buttonWithText(&window, QString::fromLatin1(button))->click();
        else
            actionWithText(&window, QString::fromLatin1(action))->trigger();
    };
    FormFieldList *fields = window.form()->fields();
    // Gives each field's check box state, in the order of the form's fields.
    auto checked = [fields] {
        QList<bool> states;
        for (const FormField &field : std::as_const(*fields))
            states << field.checkBox->isChecked();
        return states;
    };
    // The mandatory field's box is ticked and cannot be changed.
    QCOMPARE(checked(), (QList<bool>{false, false, false, true}));
    run("Check All", "Ch&eck All");
    QCOMPARE(checked(), (QList<bool>{true, true, true, true}));
    run("UnCheck All", "Clear &All");
    QCOMPARE(checked(), (QList<bool>{false, false, false, true}));
    // Ticking and clearing the boxes does not count as a change of the form.
    QVERIFY(!window.isFormChanged());

    auto *stain = qobject_cast<QLineEdit *>(fieldWidget(window, "stain"));
    auto *slide = qobject_cast<QSpinBox *>(fieldWidget(window, "slide"));
    stain->setText(QStringLiteral("PAS"));
    slide->setValue(9);
    // The flag is cleared after the edits, so that the later change can come only from Clear Form.
    window.formUnChanged();
    run("Clear Form", "C&lear Form");
    // Clear Form puts each field back to its template default: the stain to "HE" and the slide to
    // 5.
    QCOMPARE(stain->text(), QStringLiteral("HE"));
    QCOMPARE(slide->value(), 5);
    const FormValues &values = window.form()->values();
    // Every value must also be marked fresh, as it is after a reset.
    for (int i = 0; i < values.size(); ++i)
        QVERIFY(values.isFresh(i));
    // The values changed, so the form did.
    QVERIFY(window.isFormChanged());
}

QUILLARY_APP_TEST_MAIN(TestBrowse)
#include "tst_browse.moc"
