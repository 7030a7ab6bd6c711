/*
 * Exercises the notebook's MainWindow through Qt Test, from its menu bar and actions to uploads,
 * dialogs, the file tree and saved settings. initTestCase builds the template folder and an image
 * folder once. init runs before each test and resets user settings, the credential store, the site
 * defaults file and the current directory, so every test builds a fresh MainWindow against the
 * same state. Modal dialogs are answered by hooks such as onNextModal and answerNextMessageBox,
 * which are registered before the action that opens them because the dialog blocks inside the
 * trigger. The two helpers in the anonymous namespace prepare a sample folder and select files in
 * it for the upload tests.
 */
#include "dconfig.h"
#include "dhelpwindow.h"
#include "mainwindow.h"
#include "notifywidget.h"
#include "questionbox.h"
#include "startup.h"
#include "vxfileparsingdialog.h"
#include "qimagethumbmeta.h"
#include "quserdialog.h"
#include "vxuploaddialog.h"

#include "memorycredentialstore.h"
#include "notebooktestsupport.h"
#include "uploadtestserver.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>

using namespace testsupport;

namespace {

// Path of the site-wide defaults INI in the application folder. init and cleanupTestCase delete
// it, so a site default written by settingsStoreKeys cannot reach a later test.
QString defaultsFile()
{
    return applicationFolder() + QStringLiteral("/Quillary.ini");
}

// A keyring that, like the desktop's, runs the event loop while it answers.
class EventLoopCredentialStore : public MemoryCredentialStore {
public:
    // Waits 100 ms with the event loop running before it delegates, so events such as the folder
    // listing are processed while the window is still waiting for its credentials.
    // firstStartShowsTheNames relies on this interleaving.
    Result read(const QString &key) override
    {
        QTest::qWait(100);
        return MemoryCredentialStore::read(key);
    }
};

// The samples copied into a fresh folder of the output (named), which the
// tree starts at; their paths.
QStringList copySamplesForUpload(const QString &name)
{
    // The samples folder is found relative to the test data folder given by the build macro.
    const QDir samples(QStringLiteral(QUILLARY_TEST_DATA "/../../samples"));
    const QString folder = outPath(name);
    // Emptying the folder first keeps files from an earlier run out of it, so the returned list
    // matches the folder exactly; QFile::copy would also refuse to overwrite an existing
    // destination.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QStringList paths;
    // entryList sorts by name and lists files only, so the paths come back in name order and
    // paths.last() is the last sample by name, which uploadAgainAsksAboutWhatWasNotConfirmed picks
    // as the file that fails.
    for (const QString &file : samples.entryList(QDir::Files, QDir::Name)) {
        paths << folder + QLatin1Char('/') + file;
        // On any failed copy the list comes back empty, and callers catch that through their
        // paths.size() >= 4 check.
        if (!QFile::copy(samples.filePath(file), paths.last()))
            return {};
    }
    // Storing the folder as the last working directory makes the next MainWindow root its tree
    // there.
    setUserValue(QStringLiteral("Configs/Last Current Working Directory"), folder);
    return paths;
}

// Selects the files in the window's tree once it shows them.
bool selectInTree(MainWindow &window, const QStringList &paths)
{
    // The tree is filled asynchronously, so this waits up to 10 s for the last path to get a valid
    // index and returns false on timeout, which callers wrap in QVERIFY.
    QTreeView *tree = fileTree(window);
    if (!QTest::qWaitFor([&] { return indexOf(tree, paths.last()).isValid(); }, 10000))
        return false;
    // Select | Rows adds each row to the existing selection without clearing it, so every given
    // path ends up selected together.
    for (const QString &path : paths)
        tree->selectionModel()->select(indexOf(tree, path), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    return true;
}

} // namespace

// Each slot builds its own MainWindow on the stack; data-driven slots take their rows from the
// matching _data function.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void menus_data();
    void menus();
    void actions_data();
    void actions();
    void ctrlERunsCheckAll();
    void uploadAsksForLoginThenLeavesTheRefusalToThePipeline();
    void uploadSendsTheSelectedImages();
    void uploadAgainAsksAboutWhatWasNotConfirmed();
    void parsingCommandStoresAcceptedPattern();
    void loginCommandFeedsAutofill();
    void dockAndFormArea();
    void fileTreeFiltering_data();
    void fileTreeFiltering();
    void treeStartsAtLastFolder_data();
    void treeStartsAtLastFolder();
    void refreshKeepsFolderAndSelection();
    void settingsStoreKeys_data();
    void settingsStoreKeys();
    void settingsRoundTripThroughCloseAndRestart();
    void closeWithUnsavedChanges_data();
    void closeWithUnsavedChanges();
    void nextAndPrevMoveThroughTree();
    void firstStartShowsTheNames();
    void columnsFitEachChosenFolder();
    void tagNameColumnIsRemembered();
    void helpWithoutUrlHandler();
    void screenshot();

private:
    // Folder holding three generated images and an empty "sub" folder. It is built once in
    // initTestCase, and init makes it the current directory so trees root here by default.
    QString m_images;
};

void TestMainWindow::initTestCase()
{
    // The templates folder is rebuilt with two valid .cix files, one that is not XML, one XML file
    // without a config and one valid template under a .txt name. menus() then expects only A.cix
    // and b.cix, in that order.
    const QString cix = templatesFolder();
    QDir(cix).removeRecursively();
    QVERIFY(writeFile(cix + QStringLiteral("/b.cix"), templateText(QStringLiteral("beta"))));
    QVERIFY(writeFile(cix + QStringLiteral("/A.cix"), templateText(QStringLiteral("alpha"))));
    QVERIFY(writeFile(cix + QStringLiteral("/broken.cix"), "this is not XML"));
    QVERIFY(writeFile(cix + QStringLiteral("/noconfig.cix"), "<xdma version=\"1.0\"><widget/></xdma>"));
    QVERIFY(writeFile(cix + QStringLiteral("/notes.txt"), templateText(QStringLiteral("text"))));

    // The images come from an external tool; QUILLARY_REQUIRE_TOOL decides on the result before
    // any test depends on the folder.
    m_images = outPath(QStringLiteral("images"));
    const ToolResult made = makeImageFolder(
        m_images, {QStringLiteral("cell01.tif"), QStringLiteral("cell02.png"), QStringLiteral("cell03.jpg")});
    QUILLARY_REQUIRE_TOOL(made);
    // The empty sub folder makes a folder row that the listings expect before the files.
    QDir().mkpath(m_images + QStringLiteral("/sub"));
}

void TestMainWindow::init()
{
    // Order of the reset: user settings cleared, an in-memory credential store installed, the site
    // defaults removed, then the current directory set to the image folder, which the "nothing
    // stored" row of treeStartsAtLastFolder expects as the tree root.
    clearUserSettings();
    installMemoryStore();
    QFile::remove(defaultsFile());
    QDir::setCurrent(m_images);
}

void TestMainWindow::cleanupTestCase()
{
    // Only the templates and the defaults file are removed; the image folder and the screenshots
    // stay in the output.
    QDir(templatesFolder()).removeRecursively();
    QFile::remove(defaultsFile());
}

void TestMainWindow::menus_data()
{
    // In the expected lists "-" stands for a separator, the same way menus() writes one when it
    // collects the bar.
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("File") << "&File"
                          << QStringList{"&Open...",         "&Reopen...",      "Configure file name parsing", "-",
                                         "&Save As...",      "Save As &Batch", "-",
                                         "&Upload",          "&Print",          "E&xit"};
    QTest::newRow("Form") << "F&orm" << QStringList{"Ch&eck All", "Clear &All", "C&lear Form"};
    // Valid templates only, by name ignoring case.
    QTest::newRow("Template") << "&Template"
                              << QStringList{"Open Con&figuration", "-", "Edit Con&figuration", "-", "A.cix", "b.cix"};
    QTest::newRow("Options") << "&Options"
                             << QStringList{"Database Login Configuration", "-", "File name parsing",
                                            "Configure file name parsing"};
    QTest::newRow("Help") << "&Help" << QStringList{"&Help", "-", "&About", "About &Qt"};
}

void TestMainWindow::menus()
{
    QFETCH(QString, menu);
    QFETCH(QStringList, entries);
    MainWindow window;
    QStringList bar;
    QMenu *found = nullptr;
    // Every top-level action is collected, separators as "-", so the comparison also pins the
    // separator before Help and the order of the menus.
    for (QAction *action : window.menuBar()->actions()) {
        bar << (action->isSeparator() ? QStringLiteral("-") : action->text());
        // Texts are compared with their mnemonic ampersands, as given in the data rows.
        if (action->text() == menu)
            found = action->menu();
    }
    QCOMPARE(bar, (QStringList{"&File", "F&orm", "&Template", "&Options", "-", "&Help"}));
    QVERIFY(found);
    QCOMPARE(menuEntries(found), entries);

    // Besides the entries, only two template headers are read (the broken and config-less files
    // give none) and the first is the one from A.cix, whose type is "alpha".
    if (menu == QLatin1String("&Template")) {
        QCOMPARE(window.form()->templateHeaders().size(), 2);
        QCOMPARE(window.form()->templateHeaders().at(0).type, QStringLiteral("alpha"));
        // Index 4 is the first template entry, after two configuration actions and two separators;
        // its tooltip carries the file name.
        const QAction *entry = found->actions().at(4);
        QCOMPARE(entry->toolTip(), QStringLiteral("A.cix"));
    }
}

void TestMainWindow::actions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("open") << "&Open..." << "Ctrl+O" << false;
    QTest::newRow("reopen") << "&Reopen..." << "Ctrl+R" << true;
    QTest::newRow("open configuration") << "Open Con&figuration" << "Ctrl+F" << true;
    QTest::newRow("edit configuration") << "Edit Con&figuration" << "" << true;
    QTest::newRow("save as") << "&Save As..." << "Ctrl+S" << true;
    // As the "Batch Save" button: nothing selected, nothing changed.
    QTest::newRow("save as batch") << "Save As &Batch" << "Ctrl+B" << false;
    QTest::newRow("upload") << "&Upload" << "Ctrl+U" << true;
    QTest::newRow("print") << "&Print" << "Ctrl+P" << true;
    QTest::newRow("exit") << "E&xit" << "Ctrl+Q" << true;
    QTest::newRow("check all") << "Ch&eck All" << "Ctrl+E" << true;
    QTest::newRow("clear all") << "Clear &All" << "Ctrl+A" << true;
    QTest::newRow("clear form") << "C&lear Form" << "Ctrl+L" << true;
    QTest::newRow("help") << "&Help" << "" << true;
    QTest::newRow("about") << "&About" << "" << true;
    QTest::newRow("about qt") << "About &Qt" << "" << true;
    QTest::newRow("login") << "Database Login Configuration" << "" << true;
    QTest::newRow("file name parsing") << "File name parsing" << "" << true;
    QTest::newRow("configure parsing") << "Configure file name parsing" << "" << true;
}

void TestMainWindow::actions()
{
    QFETCH(QString, text);
    QFETCH(QString, shortcut);
    QFETCH(bool, enabled);
    MainWindow window;
    // The lookup goes by the exact text, mnemonic included, so a renamed action fails at the
    // QVERIFY below.
    QAction *action = actionWithText(&window, text);
    QVERIFY(action);
    // Every listed action must be owned by the window itself.
    QCOMPARE(action->parent(), &window);
    QCOMPARE(action->shortcut(), QKeySequence(shortcut));
    QCOMPARE(action->isEnabled(), enabled);
    // "File name parsing" is the only checkable action in the table; each other row must not be
    // checkable.
    QCOMPARE(action->isCheckable(), text == QLatin1String("File name parsing"));
}

void TestMainWindow::ctrlERunsCheckAll()
{
    MainWindow window;
    window.show();
    window.activateWindow();
    // The shortcut only reaches the actions once the window is active, so the key click waits for
    // that first.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QSignalSpy checkAll(actionWithText(&window, QStringLiteral("Ch&eck All")), &QAction::triggered);
    // The second spy makes sure Ctrl+E triggers Check All and nothing else, such as Edit
    // Configuration.
    QSignalSpy edit(actionWithText(&window, QStringLiteral("Edit Con&figuration")), &QAction::triggered);
    QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(checkAll.count(), 1);
    QCOMPARE(edit.count(), 0);
}

void TestMainWindow::uploadAsksForLoginThenLeavesTheRefusalToThePipeline()
{
    MainWindow window;
    window.resize(900, 600);
    window.show();
    bool asked = false;
    // The hook must be set before the trigger because the login dialog runs modally inside it;
    // rejecting it leaves the window with no host name.
    onNextModal<QUserDialog>([&](QUserDialog *dialog) {
        asked = true;
        dialog->reject();
    });
    // After the refusal the upload still runs and its pipeline reports the missing host name in a
    // popup, which the next lines look for.
    actionWithText(&window, QStringLiteral("&Upload"))->trigger();
    QVERIFY(asked);
    const QStringList texts = popupTexts(&window);
    QVERIFY2(texts.join(' ').contains(QStringLiteral("Cannot upload: Host Name is not provided.")),
             qPrintable(texts.join(' ')));
    // Popups are closed so none survive into the next test.
    closePopups(&window);
}

void TestMainWindow::uploadSendsTheSelectedImages()
{
    const QString folder = outPath(QStringLiteral("upload-samples"));
    // The name passed here must match folder above, because the arrived files are later read back
    // from folder.
    const QStringList paths = copySamplesForUpload(QStringLiteral("upload-samples"));
    QVERIFY(paths.size() >= 4);
    UploadTestServer server;
    QVERIFY(server.start());
    // The server is started first so its config carries a live address before it is saved for the
    // window to use.
    QVERIFY(server.config().save());

    MainWindow window;
    window.resize(900, 600);
    window.show();
    QVERIFY(selectInTree(window, paths));
    // The window's question before the account goes out unencrypted.
    QString asked;
    // Answers the window's Yes/No question with Yes and keeps its text in asked, checked after the
    // upload.
    answerNextMessageBox(QStringLiteral("&Yes"), &asked);
    actionWithText(&window, QStringLiteral("&Upload"))->trigger();
    // Uploads run in the background; the final "signal" entry shows the run is over, with up to 20
    // s allowed.
    QTRY_VERIFY_WITH_TIMEOUT(server.kinds().contains(QStringLiteral("signal")), 20000);
    QVERIFY2(asked.contains(QStringLiteral("not encrypted")), qPrintable(asked));

    // Expected order of server requests: one check, one file per path, then one signal; with four
    // samples that is check, file, file, file, file, signal.
    QStringList expected{"check"};
    for (qsizetype i = 0; i < paths.size(); ++i)
        expected << "file";
    expected << "signal";
    QCOMPARE(server.kinds(), expected);
    QStringList arrived;
    // Every stored file is checked against its local copy by the SHA-1 hex digest of its contents.
    for (const QJsonObject &entry : server.log())
        if (entry.value("kind").toString() == QLatin1String("file")) {
            arrived << entry.value("filename").toString();
            QFile local(folder + QLatin1Char('/') + arrived.last());
            QVERIFY(local.open(QIODevice::ReadOnly));
            QCOMPARE(entry.value("sha1").toString().toLatin1(),
                     QCryptographicHash::hash(local.readAll(), QCryptographicHash::Sha1).toHex());
        }
    // Arrival order is not asserted, so the names are sorted; names is already in name order
    // because the paths came from a name-sorted listing.
    arrived.sort();
    QStringList names;
    for (const QString &path : paths)
        names << QFileInfo(path).fileName();
    QCOMPARE(arrived, names);
    auto *dialog = window.findChild<QVXUploadDialog *>();
    QVERIFY(dialog);
    // The dialog's button reads "Close" once the run has ended, so the screenshot shows the
    // finished state.
    QTRY_COMPARE(dialog->button->text(), QStringLiteral("Close"));
    dialog->grab().save(outPath(QStringLiteral("upload-window.png")));
}

// An upload whose last image the server stored without saying so ends
// "Unknown"; uploading the same images again asks first, in the window's
// own question, which says what is known of each. Its default sends no file
// again and tells the database once of the images the server confirmed.
void TestMainWindow::uploadAgainAsksAboutWhatWasNotConfirmed()
{
    const QStringList paths = copySamplesForUpload(QStringLiteral("upload-again"));
    QVERIFY(paths.size() >= 4);
    UploadTestServer server;
    // The last image's answer is lost, and the Check names only what the
    // server held before the first upload.
    server.environment.insert(QStringLiteral("UPLOAD_FAULT"), QFileInfo(paths.last()).fileName() + QStringLiteral(":reset"));
    // Tells the server to answer the check with what it held before the first upload.
    server.environment.insert(QStringLiteral("UPLOAD_CHECK_BEFORE_RUN"), QStringLiteral("1"));
    QVERIFY(server.start());
    QVERIFY(server.config().save());
    MainWindow window;
    window.resize(900, 600);
    window.show();
    QVERIFY(selectInTree(window, paths));
    answerNextMessageBox(QStringLiteral("&Yes"));
    QAction *upload = actionWithText(&window, QStringLiteral("&Upload"));
    upload->trigger();
    QPointer<QVXUploadDialog> dialog = window.findChild<QVXUploadDialog *>();
    QVERIFY(dialog);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->button->text(), QStringLiteral("Close"), 20000);
    // Column 2 of the last row holds the state of the last file, which must read "Unknown".
    QCOMPARE(dialog->filesTable->item(dialog->filesTable->rowCount() - 1, 2)->text(), QStringLiteral("Unknown"));
    dialog->button->click();

    QString asked;
    QString defaultButton;
    // The second trigger asks first; the hook records title and text, notes the default button
    // without its mnemonic and presses Return so the default is taken.
    onNextModal<QMessageBox>([&](QMessageBox *box) {
        asked = box->windowTitle() + QLatin1Char('\n') + box->text();
        defaultButton = withoutMnemonic(box->defaultButton()->text());
        box->grab().save(outPath(QStringLiteral("upload-again-question.png")));
        // Enter takes the default.
        QTest::keyClick(box, Qt::Key_Return);
    });
    upload->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!asked.isEmpty(), 20000);
    QCOMPARE(defaultButton, QStringLiteral("Send Missing Only"));
    QVERIFY2(asked.startsWith(QStringLiteral("Some files were uploaded before\n")), qPrintable(asked));
    // The images the server confirmed under their words, the last under its own.
    const QStringList confirmed = paths.mid(0, paths.size() - 1);
    const qsizetype notTold = asked.indexOf(QStringLiteral("An earlier upload stored these files on the server, but the "
                                                           "database was not told of them:"));
    const qsizetype unknown = asked.indexOf(QStringLiteral("These files went out whole in an earlier upload, but no "
                                                           "answer came, and what the server shows cannot tell whether "
                                                           "it kept them:"));
    // notTold > 0 puts the first section after the title line, and unknown > notTold orders the
    // sections; each confirmed path must then lie between them and the last path after the second
    // heading.
    QVERIFY2(notTold > 0 && unknown > notTold, qPrintable(asked));
    for (const QString &path : confirmed)
        QVERIFY2(asked.indexOf(path) > notTold && asked.indexOf(path) < unknown, qPrintable(path));
    QVERIFY2(asked.indexOf(paths.last()) > unknown, qPrintable(asked));
    // The second upload makes its own dialog, so it is looked up again.
    dialog = window.findChild<QVXUploadDialog *>();
    QVERIFY(dialog);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->button->text(), QStringLiteral("Close"), 20000);
    // The last file is reported "Canceled" because the default answer sends nothing again.
    QCOMPARE(dialog->filesTable->item(dialog->filesTable->rowCount() - 1, 2)->text(), QStringLiteral("Canceled"));
    // Each image stored once, by the first upload; the database told once,
    // of the images the server confirmed.
    QCOMPARE(server.kinds().count(QStringLiteral("file")), paths.size());
    QCOMPARE(server.kinds().count(QStringLiteral("signal")), 1);
    QStringList named;
    // The names the last log entry reports must be exactly the confirmed images, compared after
    // sorting both lists.
    for (const QJsonValue &name : server.log().last().value(QStringLiteral("names")).toArray())
        named << name.toString();
    QStringList expected;
    for (const QString &path : std::as_const(confirmed))
        expected << QFileInfo(path).fileName();
    named.sort();
    expected.sort();
    QCOMPARE(named, expected);
}

void TestMainWindow::parsingCommandStoresAcceptedPattern()
{
    // Both outcomes run in turn, each with a fresh window, so a cancel is checked to store nothing
    // before an accept is checked to store the pattern.
    for (const bool accept : {false, true}) {
        MainWindow window;
        window.show();
        QStringList offered;
        QString title;
        onNextModal<QVXFileNameParsingDialog>([&](QVXFileNameParsingDialog *dialog) {
            title = dialog->windowTitle();
            const auto *combo = dialog->findChild<QComboBox *>("autofillCombo");
            for (int i = 0; i < combo->count(); ++i)
                offered << combo->itemText(i);
            // The simple pattern is typed before Ok or Cancel is clicked.
            dialog->findChild<QLineEdit *>("simpleEdit")->setText(QStringLiteral("cell%well%"));
            dialog->findChild<QDialogButtonBox *>()
                ->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
                ->click();
        });
        actionWithText(&window, QStringLiteral("Configure file name parsing"))->trigger();
        QCOMPARE(title, QStringLiteral("File Name Parsing"));
        QCOMPARE(offered, (QStringList{"%year%", "%month%", "%day%", "%hour%", "%minute%", "%second%", "%ap%"}));
        // Accepting turns the simple form into a named group, for example "cell%well%" into
        // "cell(?P<well>\\w+)"; on cancel both the window and the stored setting stay empty.
        const QString expected = accept ? QStringLiteral("cell(?P<well>\\w+)") : QString();
        QCOMPARE(window.fileNameParsingPattern(), expected);
        QCOMPARE(userValue(QStringLiteral("FileNameParsingPattern")).toString(), expected);
    }
}

void TestMainWindow::loginCommandFeedsAutofill()
{
    MainWindow window;
    window.show();
    // The dialog is filled with a user name and a server name and accepted with OK.
    onNextModal<QUserDialog>([](QUserDialog *dialog) {
        dialog->findChild<QLineEdit *>("userName")->setText(QStringLiteral("alice"));
        dialog->findChild<QLineEdit *>("serverName")->setText(QStringLiteral("db.example.org"));
        buttonWithText(dialog, QStringLiteral("OK"))->click();
    });
    actionWithText(&window, QStringLiteral("Database Login Configuration"))->trigger();
    QCOMPARE(window.serverSettings().httpUserName, QStringLiteral("alice"));
    QImageThumbMeta meta;
    // fillAutofillValues copies the login into the meta tags user_name and host_name.
    window.fillAutofillValues(meta);
    QCOMPARE(meta.tag(QStringLiteral("user_name")).toString(), QStringLiteral("alice"));
    QCOMPARE(meta.tag(QStringLiteral("host_name")).toString(), QStringLiteral("db.example.org"));
}

void TestMainWindow::dockAndFormArea()
{
    // The window is never shown here; the layout checks need only the constructed widgets.
    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Quillary"));
    QVERIFY(!window.windowIcon().isNull());

    auto *dock = window.findChild<QDockWidget *>(QStringLiteral("leftFrameDockWidget"));
    QVERIFY(dock);
    QCOMPARE(window.dockWidgetArea(dock), Qt::LeftDockWidgetArea);
    // The dock cannot be moved, floated or closed, and only the left area is allowed.
    QCOMPARE(dock->features(), QDockWidget::NoDockWidgetFeatures);
    QCOMPARE(dock->allowedAreas(), Qt::LeftDockWidgetArea);

    QTreeView *tree = fileTree(window);
    QVERIFY(tree);
    QCOMPARE(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
    // The root is the image folder because init made it the current directory.
    QCOMPARE(static_cast<QFileSystemModel *>(tree->model())->filePath(tree->rootIndex()), m_images);

    for (const char *label : {"&Refresh", "&Expand All", "&Collapse All", "&Choose Directory"})
        QVERIFY2(buttonWithText(dock, QString::fromLatin1(label)), label);
    QVERIFY(buttonWithText(dock, QStringLiteral("Refill meta-data >>>")));

    auto *tags = window.findChild<QTreeWidget *>(QStringLiteral("metadataTextEdit"));
    QVERIFY(tags);
    QCOMPARE(tags->headerItem()->text(0), QStringLiteral("Name"));
    QCOMPARE(tags->headerItem()->text(1), QStringLiteral("Value"));
    QCOMPARE(tags->maximumHeight(), 199);
    QLabel *thumbnail = nullptr;
    // The thumbnail has no name to look for, so it is found as the label whose size and minimum
    // size are both 200 by 200.
    for (QLabel *label : dock->findChildren<QLabel *>()) {
        if (label->size() == QSize(200, 200) && label->minimumSize() == QSize(200, 200))
            thumbnail = label;
    }
    QVERIFY(thumbnail);

    QWidget *central = window.centralWidget();
    QCOMPARE(central->objectName(), QStringLiteral("totalWidget"));
    QVERIFY(central->findChild<QScrollArea *>()->widgetResizable());
    // The upper row waits for a selection and changes; the lower row is always there.
    for (const char *label : {"&Save", "Batch Save", "&Upload", "&Statistics", "&Printable Annotations"}) {
        QPushButton *button = buttonWithText(central, QString::fromLatin1(label));
        QVERIFY2(button && !button->isEnabled(), label);
    }
    for (const char *label : {"Check All", "UnCheck All", "Clear Form"}) {
        QPushButton *button = buttonWithText(central, QString::fromLatin1(label));
        QVERIFY2(button && button->isEnabled(), label);
    }
}

void TestMainWindow::fileTreeFiltering_data()
{
    // An invalid QVariant means the setting is left unset so the window's default applies.
    QTest::addColumn<QVariant>("filtering");
    QTest::addColumn<int>("rows");
    QTest::newRow("default: images and folders") << QVariant() << 4;
    QTest::newRow("filtering off: every file") << QVariant(false) << 5;
}

void TestMainWindow::fileTreeFiltering()
{
    QFETCH(QVariant, filtering);
    QFETCH(int, rows);
    if (filtering.isValid())
        setUserValue(QStringLiteral("Configs/Filtering"), filtering);
    MainWindow window;
    // Filtering is on unless the setting says otherwise, so filtering() is the opposite of whether
    // a value was stored.
    QCOMPARE(window.filtering(), !filtering.isValid());
    QVERIFY(waitForRows(fileTree(window), rows));
}

void TestMainWindow::treeStartsAtLastFolder_data()
{
    // stored and root are suffixes of the image folder; a folder that no longer exists falls back
    // to the current directory.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("root");
    QTest::newRow("nothing stored: the current folder") << QString() << QString();
    QTest::newRow("the folder chosen last") << "/sub" << "/sub";
    QTest::newRow("a folder that is gone") << "/gone" << QString();
}

void TestMainWindow::treeStartsAtLastFolder()
{
    QFETCH(QString, stored);
    QFETCH(QString, root);
    // Nothing is written for the first row, so the window has to choose the folder itself.
    if (!stored.isEmpty())
        setUserValue(QStringLiteral("Configs/Last Current Working Directory"), m_images + stored);
    MainWindow window;
    QTreeView *tree = fileTree(window);
    QCOMPARE(static_cast<QFileSystemModel *>(tree->model())->filePath(tree->rootIndex()), m_images + root);
    QCOMPARE(window.currentFolder(), m_images + root);
}

void TestMainWindow::refreshKeepsFolderAndSelection()
{
    MainWindow window;
    QTreeView *tree = fileTree(window);
    QVERIFY(waitForListing(tree, {"sub", "cell01.tif", "cell02.png", "cell03.jpg"}));
    const QString second = m_images + QStringLiteral("/cell02.png");
    // setCurrentIndex also sets the current file, which currentFile() must still return after the
    // refresh.
    tree->selectionModel()->setCurrentIndex(indexOf(tree, second),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    buttonWithText(&window, QStringLiteral("&Refresh"))->click();
    QCOMPARE(static_cast<QFileSystemModel *>(tree->model())->filePath(tree->rootIndex()), m_images);
    QCOMPARE(window.selectedFiles(), QStringList{second});
    QCOMPARE(window.currentFile(), second);
}

void TestMainWindow::settingsStoreKeys_data()
{
    // defaults go to the site INI and user to the user settings; in "user over site" the site says
    // true and the user false, so both expected values are false.
    QTest::addColumn<QVariantMap>("defaults");
    QTest::addColumn<QVariantMap>("user");
    QTest::addColumn<bool>("tagDialect");
    QTest::addColumn<bool>("parsing");
    const QVariantMap none;
    QTest::newRow("nothing anywhere") << none << none << false << false;
    QTest::newRow("site defaults") << QVariantMap{{"UseNewQIXXML", true}, {"FileNameParsing", true}} << none << true
                                   << true;
    QTest::newRow("user over site") << QVariantMap{{"UseNewQIXXML", true}, {"FileNameParsing", true}}
                                    << QVariantMap{{"UseNewQIXXML", false}, {"FileNameParsing", false}} << false
                                    << false;
    QTest::newRow("user only") << none << QVariantMap{{"UseNewQIXXML", true}} << true << false;
}

void TestMainWindow::settingsStoreKeys()
{
    QFETCH(QVariantMap, defaults);
    QFETCH(QVariantMap, user);
    QFETCH(bool, tagDialect);
    QFETCH(bool, parsing);
    if (!defaults.isEmpty()) {
        // The QSettings object lives only in this block, so it is destroyed and written to disk
        // before the window reads the file.
        QSettings site(defaultsFile(), QSettings::IniFormat);
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
            site.setValue(it.key(), it.value());
    }
    for (auto it = user.cbegin(); it != user.cend(); ++it)
        setUserValue(it.key(), it.value());

    MainWindow window;
    QCOMPARE(window.usesTagDialect(), tagDialect);
    QCOMPARE(actionWithText(&window, QStringLiteral("File name parsing"))->isChecked(), parsing);
    // No pattern is stored in these rows, and filtering stays on whatever the other keys say.
    QCOMPARE(window.fileNameParsingPattern(), QString());
    QVERIFY(window.filtering());
}

void TestMainWindow::settingsRoundTripThroughCloseAndRestart()
{
    // The pattern is stored before the window exists so the window loads it at construction.
    setUserValue(QStringLiteral("FileNameParsingPattern"), QStringLiteral("(?P<plate>\\w+)_%well%"));
    int dockWidth = 0;
    {
        MainWindow window;
        QCOMPARE(window.fileNameParsingPattern(), QStringLiteral("(?P<plate>\\w+)_%well%"));
        window.move(200, 150);
        window.resize(1200, 640);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *dock = window.findChild<QDockWidget *>(QStringLiteral("leftFrameDockWidget"));
        // Dragging column 0 to 333 pixels marks the columns as sized by hand, which ColumnsByHand
        // records.
        dragColumnEdge(fileTree(window), 0, 333);
        actionWithText(&window, QStringLiteral("File name parsing"))->setChecked(true);
        dockWidth = dock->width();

        // Closing writes the settings; the keys are checked right after.
        QVERIFY(window.close());
        QCOMPARE(userValue(QStringLiteral("MainWindow/x")).toInt(), 200);
        QCOMPARE(userValue(QStringLiteral("MainWindow/y")).toInt(), 150);
        QCOMPARE(userValue(QStringLiteral("MainWindow/w")).toInt(), 1200);
        QCOMPARE(userValue(QStringLiteral("MainWindow/h")).toInt(), 640);
        QCOMPARE(userValue(QStringLiteral("MainWindow/Column00")).toInt(), 333);
        QCOMPARE(userValue(QStringLiteral("MainWindow/ColumnsByHand")).toBool(), true);
        // Column keys run from 00 to 03, four columns in all.
        QVERIFY(userValue(QStringLiteral("MainWindow/Column03")).isValid());
        QVERIFY(!userValue(QStringLiteral("MainWindow/Column04")).isValid());
        // The stored dock width is that of the dock's inner widget, not of the dock.
        QCOMPARE(userValue(QStringLiteral("DockWindow/w")).toInt(), dock->widget()->width());
        QCOMPARE(userValue(QStringLiteral("Configs/Filtering")).toBool(), true);
        QCOMPARE(userValue(QStringLiteral("FileNameParsing")).toBool(), true);
        QCOMPARE(userValue(QStringLiteral("FileNameParsingPattern")).toString(),
                 QStringLiteral("(?P<plate>\\w+)_%well%"));
        QVERIFY(!userValue(QStringLiteral("MainWindow/state")).toByteArray().isEmpty());
    }

    // The next start, as the entry point does it.
    const StartupGeometry geometry = readStartupGeometry(defaultAvailableArea(), availableScreenAreas());
    QCOMPARE(geometry.pos, QPoint(200, 150));
    QCOMPARE(geometry.size, QSize(1200, 640));
    MainWindow window;
    window.move(geometry.pos);
    window.resize(geometry.size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.pos(), QPoint(200, 150));
    QCOMPARE(fileTree(window)->columnWidth(0), 333);
    QVERIFY(actionWithText(&window, QStringLiteral("File name parsing"))->isChecked());
    // The dock width is restored after layout, so it is polled.
    QTRY_COMPARE(window.findChild<QDockWidget *>(QStringLiteral("leftFrameDockWidget"))->width(), dockWidth);
}

void TestMainWindow::closeWithUnsavedChanges_data()
{
    // answer is the text of the button pressed in the unsaved-work question.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("cancel keeps the window open") << "Cancel" << false;
    QTest::newRow("discard closes without saving") << "Discard" << true;
    // Saving is not in this build: a save that did not happen must not lose the form.
    QTest::newRow("save, but the save fails") << "Save" << false;
}

void TestMainWindow::closeWithUnsavedChanges()
{
    QFETCH(QString, answer);
    QFETCH(bool, closes);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // No user settings file exists before the close, so its presence afterwards shows what the
    // close wrote.
    QVERIFY(!QFile::exists(userSettingsFile()));

    // formChanged marks the form as changed, which makes close() ask first.
    window.formChanged();
    QVERIFY(window.isFormChanged());
    QString asked;
    answerNextMessageBox(answer, &asked);
    QCOMPARE(window.close(), closes);
    // The question's text is the window title "Quillary", a newline, then the unsaved-work text
    // built from the given values.
    QCOMPARE(asked, QStringLiteral("Quillary\n") + unsavedWorkText({QString(), QString(), true, false}));
    QCOMPARE(window.isVisible(), !closes);
    // The settings file appears only when the window really closed, because settings are written
    // on close.
    QCOMPARE(QFile::exists(userSettingsFile()), closes);
    closePopups(&window);
}

void TestMainWindow::nextAndPrevMoveThroughTree()
{
    MainWindow window;
    window.show();
    QTreeView *tree = fileTree(window);
    // Folders first, then files by name.
    QVERIFY(waitForListing(tree, {"sub", "cell01.tif", "cell02.png", "cell03.jpg"}));
    const QString first = m_images + QStringLiteral("/cell01.tif");
    tree->setCurrentIndex(indexOf(tree, first));
    QCOMPARE(window.currentFile(), first);
    // currentFile(false) gives the bare file name instead of the full path.
    QCOMPARE(window.currentFile(false), QStringLiteral("cell01.tif"));

    // next() and prev() step through the tree rows in the listed order and put the current path in
    // the title.
    window.next();
    QCOMPARE(window.currentFile(), m_images + QStringLiteral("/cell02.png"));
    QVERIFY(window.windowTitle().endsWith(m_images + QStringLiteral("/cell02.png")));
    window.prev();
    QCOMPARE(window.currentFile(), first);

    // A folder is not a current file.
    tree->setCurrentIndex(indexOf(tree, m_images + QStringLiteral("/sub")));
    QCOMPARE(window.currentFile(), QString());
}

void TestMainWindow::firstStartShowsTheNames()
{
    // As the program starts with fresh settings; the folder is listed while
    // the keyring is asked for the server passwords.
    setCredentialStore(std::make_unique<EventLoopCredentialStore>());
    const StartupGeometry geometry = readStartupGeometry(defaultAvailableArea(), availableScreenAreas());
    // With fresh settings the size comes from the first-start size for the test screen.
    QCOMPARE(geometry.size, firstStartSize(testScreen()));
    MainWindow window;
    window.move(geometry.pos);
    window.resize(geometry.size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTreeView *tree = fileTree(window);
    QVERIFY(waitForListing(tree, {"sub", "cell01.tif", "cell02.png", "cell03.jpg"}));
    // Every name whole, within the tree's view.
    const QModelIndex longest = indexOf(tree, m_images + QStringLiteral("/cell03.jpg"));
    // Column 0 must reach past the row's indent plus the pixel width of the name; fitting happens
    // after the listing, so it is polled.
    QTRY_VERIFY(tree->columnWidth(0) >= tree->visualRect(longest).left() - tree->columnViewportPosition(0)
                                            + tree->fontMetrics().horizontalAdvance(QStringLiteral("cell03.jpg")));
    // The column must also end inside the viewport.
    QVERIFY(tree->columnViewportPosition(0) + tree->columnWidth(0) <= tree->viewport()->width());

    // The tag view's names whole too.
    clickRow(tree, m_images + QStringLiteral("/cell01.tif"));
    auto *tags = window.findChild<QTreeWidget *>(QStringLiteral("metadataTextEdit"));
    QVERIFY(tags->topLevelItemCount() > 0);
    int widest = 0;
    for (int i = 0; i < tags->topLevelItemCount(); ++i)
        widest = std::max(widest, tags->fontMetrics().horizontalAdvance(tags->topLevelItem(i)->text(0)));
    // The name column must be wider than the widest tag name yet narrower than the view.
    QVERIFY2(tags->columnWidth(0) > widest, qPrintable(QString::number(tags->columnWidth(0))));
    QVERIFY(tags->columnWidth(0) < tags->viewport()->width());
    QVERIFY(window.grab().save(outPath(QStringLiteral("firststart.png"))));
}

// Widths fitted to the first folder would cut the names of the next one.
void TestMainWindow::columnsFitEachChosenFolder()
{
    const QString folder = outPath(QStringLiteral("long names"));
    // The long file name is the test data used to check the column fit and is compared by its
    // pixel width only.
    const QString longName = QStringLiteral("2024-03-12_S01_field-of-view-017_stack_after-fixation.tif");
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(m_images + QStringLiteral("/cell01.tif"), folder + QLatin1Char('/') + longName));
    MainWindow window;
    window.resize(1280, 640);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTreeView *tree = fileTree(window);
    QVERIFY(waitForListing(tree, {"sub", "cell01.tif", "cell02.png", "cell03.jpg"}));
    // Fitted to the short names first, so the column is wider than cell03.jpg but narrower than
    // the long name.
    QTRY_VERIFY(tree->columnWidth(0) > tree->fontMetrics().horizontalAdvance(QStringLiteral("cell03.jpg")));
    QVERIFY(tree->columnWidth(0) < tree->fontMetrics().horizontalAdvance(longName));

    // The folder answer is set before the click that opens the file dialog.
    answerNextFileDialog(folder);
    buttonWithText(&window, QStringLiteral("&Choose Directory"))->click();
    QVERIFY(waitForListing(tree, {longName}));
    // After the new folder is chosen, the column refits to the long name.
    QTRY_VERIFY(tree->columnWidth(0) > tree->fontMetrics().horizontalAdvance(longName));
    QVERIFY(window.grab().save(outPath(QStringLiteral("columns-fitted.png"))));

    // Sized by hand, the user's width stays for the next folder.
    dragColumnEdge(tree, 0, 150);
    answerNextFileDialog(m_images);
    buttonWithText(&window, QStringLiteral("&Choose Directory"))->click();
    QVERIFY(waitForListing(tree, {"sub", "cell01.tif", "cell02.png", "cell03.jpg"}));
    // Hand-set width stays 150 for the next folder, and close stores the by-hand flag.
    QCOMPARE(tree->columnWidth(0), 150);
    QVERIFY(window.close());
    QCOMPARE(userValue(QStringLiteral("MainWindow/ColumnsByHand")).toBool(), true);
}

void TestMainWindow::tagNameColumnIsRemembered()
{
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Setting the width directly is enough for close to store it under TagColumn00.
        window.findChild<QTreeWidget *>(QStringLiteral("metadataTextEdit"))->setColumnWidth(0, 123);
        QVERIFY(window.close());
        QCOMPARE(userValue(QStringLiteral("MainWindow/TagColumn00")).toInt(), 123);
    }
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTreeView *tree = fileTree(window);
    QVERIFY(waitForListing(tree, {"sub", "cell01.tif", "cell02.png", "cell03.jpg"}));
    clickRow(tree, m_images + QStringLiteral("/cell01.tif"));
    auto *tags = window.findChild<QTreeWidget *>(QStringLiteral("metadataTextEdit"));
    QVERIFY(tags->topLevelItemCount() > 0);
    // The user's width stays, whatever the names.
    QCOMPARE(tags->columnWidth(0), 123);
}

void TestMainWindow::helpWithoutUrlHandler()
{
    // Installs the help pages under the application folder, where the window looks for them.
    QVERIFY(installHelpPages());
    MainWindow window;
    window.show();
    // The offscreen platform has no URL handler, as a desktop without a
    // browser has none: the page shows in the program's own window.
    actionWithText(&window, QStringLiteral("&Help"))->trigger();
    auto *help = window.findChild<DHelpWindow *>();
    QVERIFY(help && help->isVisible() && help->isWindow());
    QCOMPARE(help->windowTitle(), QStringLiteral("Quillary help"));
    // The help window loads the local page directly.
    QCOMPARE(help->browser()->source(),
             QUrl::fromLocalFile(applicationFolder() + QStringLiteral("/doc/quillary.html")));
    // An empty status bar shows that opening help reported no problem.
    QVERIFY(window.statusBar()->currentMessage().isEmpty());
}

void TestMainWindow::screenshot()
{
    MainWindow window;
    window.resize(1000, 640);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTreeView *tree = fileTree(window);
    QVERIFY(waitForListing(tree, {"sub", "cell01.tif", "cell02.png", "cell03.jpg"}));
    // Without stored widths the columns fit the listing once it is in.
    QTRY_VERIFY(tree->columnWidth(0) > tree->fontMetrics().horizontalAdvance(QStringLiteral("cell03.jpg")));
    tree->setCurrentIndex(indexOf(tree, m_images + QStringLiteral("/cell01.tif")));
    const QImage shot = window.grab().toImage();
    // The grab has exactly the window's size of 1000 by 640.
    QCOMPARE(shot.size(), QSize(1000, 640));
    QVERIFY(shot.save(outPath(QStringLiteral("mainwindow.png"))));
}

// Expands to the test's main function for TestMainWindow.
QUILLARY_APP_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
