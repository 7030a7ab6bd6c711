// A sidecar the notebook could not read when its image was opened (another
// program held its lock past the reader's wait, or the share it is on did
// not answer) is not the form's to replace, also once the lock is gone and it reads again: Save, Batch Save
// and the viewer's Next with drawings each ask first (Batch Save lists it
// after writing the others), and the file keeps its bytes unless the answer
// is Replace. While the reader waits for the lock, the window paints and
// answers: a notice names the file and its holder, and Escape there stops
// the wait. The lock is held by flock(1) in a child process; the share fails
// through calls interposed in a child run of the test (sharefault.h).
#include "graphicsfieldfixture.h"
#include "lockholder.h"
#include "noticebar.h"
#include "qgobjstatistics.h"
#include "qtorprinter.h"
#include "sharefault.h"
#include "uploadcommand.h"

#include <QDialog>
#include <QFileSystemModel>
#include <QTreeView>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>

#include <optional>

using namespace testsupport;
using namespace graphicsfield;

namespace {

// The sidecar of b, with a value no other image has.
QByteArray bSidecar()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xdma_data>\n<xdma_data>\n"
           "    <config type=\"regions\" version=\"1.0\" filename=\"regions.cix\"/>\n"
           "    <item type=\"lineedit\"><name>FileName</name><value><![CDATA[b.tif]]></value></item>\n"
           "    <item type=\"graphics\"><name>annotations</name><value><![CDATA[" +
           kReadPoint.toUtf8() + "]]></value></item>\n"
           "    <item type=\"textedit\"><name>findings</name><value><![CDATA[B'S OWN FINDINGS]]></value></item>\n"
           "</xdma_data>\n";
}

} // namespace

class TestUnreadSidecar : public QObject, Fixture {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(installTemplates()); }
    void cleanup()
    {
        closePopups();
        m_window.reset();
    }
    void notReplacedUnasked_data();
    void notReplacedUnasked();
    void readingCommandsNameEveryChosenFile_data();
    void readingCommandsNameEveryChosenFile();
    void windowStaysAliveWhileWaiting();
    void renamedDuringTheWaitOpensNothingInside();

private:
    QString image(const char *name) const { return m_folder + QLatin1Char('/') + QLatin1String(name); }
    // A fresh folder of that name holding a.tif, b.tif with its sidecar and
    // c.tif, and the window on it showing a.tif.
    void showImageA(const QString &folder)
    {
        clearUserSettings();
        m_folder = outPath(folder);
        QDir(m_folder).removeRecursively();
        QUILLARY_REQUIRE_TOOL(makeDrawableImages(m_folder));
        QVERIFY(writeFile(image("b.tif") + QStringLiteral(".qix"), bSidecar()));
        QDir::setCurrent(m_folder);
        showFolderWindow(m_window, "regions.cix", {"a.tif", "b.tif", "c.tif"});
        if (QTest::currentTestFailed())
            return;
        clickRow(fileTree(*m_window), image("a.tif"));
    }

    QString m_folder;
    std::unique_ptr<MainWindow> m_window;
};

void TestUnreadSidecar::notReplacedUnasked_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("shareDown");
    for (const bool shareDown : {false, true})
        for (const char *road : {"Save", "Batch Save", "viewer's Next with drawings", "Save As elsewhere then Save"})
            for (const char *answer : {"Keep", "Replace"})
                QTest::addRow("%s, %s%s", road, answer, shareDown ? ", share down" : "")
                    << QString::fromLatin1(road) << QString::fromLatin1(answer) << shareDown;
}

void TestUnreadSidecar::notReplacedUnasked()
{
    QFETCH(QString, road);
    QFETCH(QString, answer);
    QFETCH(bool, shareDown);
    if (shareDown && !InterposedShare::interposed()) {
        const PreloadedRun run = InterposedShare::runInChild(
            {QStringLiteral("notReplacedUnasked:") + QString::fromLatin1(QTest::currentDataTag())});
        QVERIFY2(run.passed, qPrintable(run.output));
        return;
    }
    showImageA(QStringLiteral("images-%1").arg(QString::fromLatin1(QTest::currentDataTag()))
                   .remove(u',')
                   .remove(u'\'')
                   .replace(u' ', u'-'));
    if (QTest::currentTestFailed())
        return;
    MainWindow &window = *m_window;
    const QString sidecar = image("b.tif") + QStringLiteral(".qix");

    // Opened while another program holds the lock past the reader's wait,
    // or while the share does not answer: the form holds none of b's values.
    const QString why = shareDown ? QStringLiteral("it could not be looked at (Input/output error)")
                                  : QStringLiteral("another program is writing it right now");
    {
        std::optional<LockHolder> lock;
        if (shareDown) {
            QVERIFY(InterposedShare::fail(m_folder, "EIO"));
        } else {
            lock.emplace(QList<LockHolder::Lock>{{sidecar, false}});
            QVERIFY(lock->held);
        }
        clickRow(fileTree(window), image("b.tif"));
        QVERIFY(InterposedShare::answer());
        QCOMPARE(window.shownFile(), image("b.tif"));
        QCOMPARE(window.form()->record().state, SidecarRead::Unread);
        QVERIFY2(window.form()->record().reason.startsWith(why),
                 qPrintable(window.form()->record().reason));
    }
    closePopups();
    const QByteArray bytes = readBytes(sidecar);
    QCOMPARE(bytes, bSidecar());

    // Every road asks; nothing else may be answered by the watch.
    MessageBoxWatch asked(answer, QStringLiteral("could not be read"));
    asked.picture = outPath(QStringLiteral("unread-question-%1.png").arg(road).replace(u' ', u'-').remove(u'\''));
    TileViewer *viewer = nullptr;
    if (road == QLatin1String("Save")) {
        buttonWithText(&window, QStringLiteral("&Save"))->click();
    } else if (road == QLatin1String("Save As elsewhere then Save")) {
        // A copy elsewhere is written unasked, and tells nothing of b's own.
        const QString elsewhere = outPath(QStringLiteral("elsewhere-") + QString::fromLatin1(QTest::currentDataTag()))
                                      .remove(u',')
                                      .replace(u' ', u'-');
        QDir(elsewhere).removeRecursively();
        QVERIFY(QDir().mkpath(elsewhere));
        QWidget *name = fieldWidget(window, "FileName");
        QVERIFY(name);
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("-typed"));
        answerNextFileDialog(elsewhere + QStringLiteral("/copy.qix"));
        actionWithText(&window, QStringLiteral("&Save As..."))->trigger();
        QVERIFY(QFile::exists(elsewhere + QStringLiteral("/copy.qix")));
        QVERIFY(asked.seen.isEmpty());
        QVERIFY(window.isFormChanged());
        buttonWithText(&window, QStringLiteral("&Save"))->click();
    } else if (road == QLatin1String("Batch Save")) {
        selectFiles(fileTree(window), {image("a.tif"), image("b.tif")}, image("b.tif"));
        MessageBoxWatch batch(QStringLiteral("Save"), QStringLiteral("Batch save will write"));
        buttonWithText(&window, QStringLiteral("Batch Save"))->click();
        QTest::qWait(20);
        QCOMPARE(batch.seen.size(), 1);
    } else {
        viewer = openViewer(window);
        QVERIFY(viewer);
        // The form holds none of b's drawings: the marker is the only one.
        QVERIFY(chooseTool(viewer, QStringLiteral("point"), QStringLiteral("Marker")));
        QTest::mouseClick(viewer->imageView()->canvas(), Qt::LeftButton, Qt::NoModifier, canvasPoint(viewer, {70, 50}));
        QCOMPARE(gobjectTypes(viewer), QStringList{QStringLiteral("point")});
        // Replaced, the sidecar holds the drawings and the form, as a Save
        // writes them: the move asks nothing more.
        MessageBoxWatch leave(QStringLiteral("Discard"), QStringLiteral("has work that is not saved"));
        buttonWithText(viewer, QStringLiteral("&Next"))->click();
        QTest::qWait(20);
        QCOMPARE(leave.seen.size(), 0);
    }
    QTest::qWait(20);
    QCOMPARE(asked.seen.size(), 1);
    QVERIFY2(asked.seen.constFirst().contains(QStringLiteral("b.tif.qix")), qPrintable(asked.seen.constFirst()));
    QVERIFY2(asked.seen.constFirst().contains(why), qPrintable(asked.seen.constFirst()));

    const bool replaced = answer == QLatin1String("Replace");
    QCOMPARE(readBytes(sidecar) != bytes, replaced);
    if (road == QLatin1String("Batch Save")) {
        // The other image was written, and b named as left as it was.
        QVERIFY(QFile::exists(image("a.tif") + QStringLiteral(".qix")));
        QCOMPARE(window.statusBar()->currentMessage(),
                 replaced ? QStringLiteral("Batch save wrote 2 sidecar files.")
                          : QStringLiteral("Batch save wrote 1 of 2 sidecar files; left as they are, not read: b.tif"));
    }
    if (viewer) {
        QCOMPARE(window.shownFile(), image(replaced ? "c.tif" : "b.tif"));
        if (replaced) {
            QVERIFY(savedAnnotation(sidecar).contains(kMarkerDrawn));
        } else {
            const QString said = popupTexts(viewer).join(u'|');
            QVERIFY2(said.contains(QStringLiteral("b.tif.qix was kept as it is, as you chose.")), qPrintable(said));
            viewer->grab().save(outPath(QStringLiteral("viewer-unread-kept.png")));
        }
        buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
    }
}

void TestUnreadSidecar::readingCommandsNameEveryChosenFile_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("said");
    const QString unseen = QStringLiteral("Left out, as they could not be looked at:\n"
                                          "  \u2022 a.tif, b.tif, c.tif: it could not be looked at (Input/output error)");
    QTest::newRow("Statistics") << "&Statistics" << QStringLiteral("Images in the statistics: 0 of the 3 chosen.\n") + unseen;
    QTest::newRow("Printable Annotations")
        << "&Printable Annotations" << QStringLiteral("Images in the table: 0 of the 3 chosen.\n") + unseen;
    QTest::newRow("Upload") << "Upload"
                            << "Left out of this upload:\n"
                               "  \u2022 a.tif, b.tif, c.tif: it could not be looked at (Input/output error)";
    QTest::newRow("Batch Save") << "Batch Save"
                                << "  \u2022 a.tif.qix: it could not be looked at (Input/output error)\n"
                                   "  \u2022 b.tif.qix: it could not be looked at (Input/output error)\n"
                                   "  \u2022 c.tif.qix: it could not be looked at (Input/output error)";
}

// Three images chosen in a folder on a share that stopped answering: each
// command that reads them names every one and why, in its own window (the
// statistics', the table's, the upload's, Batch Save's question), rather
// than finding nothing to do.
void TestUnreadSidecar::readingCommandsNameEveryChosenFile()
{
    QFETCH(QString, command);
    QFETCH(QString, said);
    if (!InterposedShare::interposed()) {
        const PreloadedRun run = InterposedShare::runInChild(
            {QStringLiteral("readingCommandsNameEveryChosenFile:") + QString::fromLatin1(QTest::currentDataTag())});
        QVERIFY2(run.passed, qPrintable(run.output));
        return;
    }
    showImageA(QStringLiteral("share-down-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    if (QTest::currentTestFailed())
        return;
    MainWindow &window = *m_window;
    const QStringList chosen = {image("a.tif"), image("b.tif"), image("c.tif")};
    selectFiles(fileTree(window), chosen, image("a.tif"));
    QVERIFY(InterposedShare::fail(m_folder, "EIO"));
    // The tree lists them still: each is chosen.
    QCOMPARE(window.selectedFiles(), chosen);

    QString notice;
    QWidget *shown = nullptr;
    if (command == QLatin1String("Upload")) {
        UploadCommand::uploadList(*window.form(), window.selectedFiles(), &notice);
    } else if (command == QLatin1String("Batch Save")) {
        MessageBoxWatch batch(QStringLiteral("Save"), QStringLiteral("Batch save will write 3 sidecar files"));
        MessageBoxWatch unread(QStringLiteral("Keep"), QStringLiteral("could not be read"));
        unread.picture = outPath(QStringLiteral("share-down-batch-question.png"));
        buttonWithText(&window, QStringLiteral("Batch Save"))->click();
        QTest::qWait(20);
        QCOMPARE(batch.seen.size(), 1);
        QCOMPARE(unread.seen.size(), 1);
        notice = unread.seen.constFirst();
        QCOMPARE(window.statusBar()->currentMessage(),
                 QStringLiteral("Batch save wrote 0 of 3 sidecar files; left as they are, not read: a.tif, b.tif, c.tif"));
    } else {
        buttonWithText(&window, command)->click();
        if (command == QLatin1String("&Statistics"))
            shown = shownTopLevel<QGobjStatistics>();
        else
            shown = shownTopLevel<QKelPrinterPreviewWidget>();
        QVERIFY(shown);
        const NoticeBar *bar = NoticeBar::of(shown);
        QVERIFY(bar);
        notice = bar->text();
        shown->grab().save(outPath(QStringLiteral("share-down-%1.png").arg(command).remove(u'&').replace(u' ', u'-')));
    }
    QVERIFY(InterposedShare::answer());
    QVERIFY2(notice.contains(said), qPrintable(notice));
    QCOMPARE(readBytes(image("b.tif") + QStringLiteral(".qix")), bSidecar());
    if (shown)
        shown->close();
}

namespace {

// Counts the paint events a widget gets.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

} // namespace

// A click on an image whose sidecar another program holds locked: within
// the wait the window paints again when asked, and the notice over it names
// the file and the holder and answers Escape, which ends the wait; the
// sidecar is then not read, and saying so names the stop.
void TestUnreadSidecar::windowStaysAliveWhileWaiting()
{
    showImageA(QStringLiteral("images-waiting"));
    if (QTest::currentTestFailed())
        return;
    MainWindow &window = *m_window;
    const QString sidecar = image("b.tif") + QStringLiteral(".qix");

    const LockHolder lock({{sidecar, false}});
    QVERIFY(lock.held);
    // Watched from inside the wait, once its notice shows: the window is
    // asked to paint, is seen to have painted, then Escape goes to the notice.
    const PaintCount painted(&window);
    enum { Waiting, AskedToPaint, Answered } stage = Waiting;
    int paintsBefore = 0;
    QString said;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *notice = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!notice || notice->objectName() != QLatin1String("lockWaitNotice") || stage == Answered)
            return;
        if (stage == Waiting) {
            said = notice->findChild<QLabel *>(QStringLiteral("lockWaitText"))->text();
            paintsBefore = painted.count;
            stage = AskedToPaint;
            window.update();
            return;
        }
        if (painted.count == paintsBefore)
            return;
        window.grab().save(outPath(QStringLiteral("window-while-waiting.png")));
        notice->grab().save(outPath(QStringLiteral("lock-wait-notice.png")));
        if (QScreen *screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(outPath(QStringLiteral("screen-while-waiting.png")));
        QTest::keyClick(notice, Qt::Key_Escape);
        stage = Answered;
    });
    watch.start();
    clickRow(fileTree(window), image("b.tif"));
    watch.stop();

    QCOMPARE(stage, Answered);
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(said, QStringLiteral("Another program is using b.tif.qix right now: process %1 (\"flock\") of user root "
                                  "holds its lock.\nWaiting a few seconds for it. If it does not let go, the file is "
                                  "left as it is.")
                       .arg(lock.pid()));
    QCOMPARE(window.shownFile(), image("b.tif"));
    QCOMPARE(window.form()->record().state, SidecarRead::Unread);
    QCOMPARE(window.form()->record().reason,
             QStringLiteral("another program is writing it right now: process %1 (\"flock\") of user root holds its "
                            "lock; the wait for it was stopped")
                 .arg(lock.pid()));
    QCOMPARE(readBytes(sidecar), bSidecar());
}

// While the sidecar of the image being opened is waited for, a sync tool
// renames the image: the file model drops its row and the tree's current
// entry moves. Nothing is opened inside the wait: the window, its title and
// the form show the image before until the open is over, then the one the
// tree moved to, all three together; a later Save writes that image's
// sidecar alone.
void TestUnreadSidecar::renamedDuringTheWaitOpensNothingInside()
{
    showImageA(QStringLiteral("images-renamed-while-waiting"));
    if (QTest::currentTestFailed())
        return;
    MainWindow &window = *m_window;
    QTreeView *tree = fileTree(window);
    const QString sidecar = image("b.tif") + QStringLiteral(".qix");
    QCOMPARE(window.shownFile(), image("a.tif"));
    const auto sidecarBytes = [this] {
        QMap<QString, QByteArray> files;
        for (const QString &name : QDir(m_folder).entryList({QStringLiteral("*.qix")}, QDir::Files))
            files.insert(name, readBytes(m_folder + QLatin1Char('/') + name));
        return files;
    };
    const QMap<QString, QByteArray> before = sidecarBytes();

    const LockHolder lock({{sidecar, false}});
    QVERIFY(lock.held);
    bool renamed = false;
    bool moved = false;
    QStringList shownInside;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *notice = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!notice || notice->objectName() != QLatin1String("lockWaitNotice"))
            return;
        shownInside << window.shownFile() + QLatin1Char('|') + window.windowTitle() + QLatin1Char('|')
                           + window.form()->values().valueOfTag(QStringLiteral("FileName"));
        if (!renamed) {
            renamed = QFile::rename(image("b.tif"), image("b-renamed.tif"));
            return;
        }
        // The model has dropped the row: the tree moved inside the wait.
        const QString current = static_cast<QFileSystemModel *>(tree->model())->filePath(tree->currentIndex());
        if (current != image("b.tif")) {
            moved = true;
            QTest::keyClick(notice, Qt::Key_Escape);
        }
    });
    watch.start();
    clickRow(tree, image("b.tif"));
    watch.stop();
    QVERIFY(renamed);
    QVERIFY2(moved, "the tree did not move while the sidecar was waited for");
    shownInside.removeDuplicates();
    QCOMPARE(shownInside, QStringList{image("a.tif") + QLatin1Char('|') + shownInside.constFirst().section(u'|', 1, 1)
                                      + QStringLiteral("|a.tif")});
    QTest::qWait(50);

    // After it, the window, its title, the tree and the form are of one image.
    const QString shown = window.shownFile();
    QVERIFY(!shown.isEmpty());
    QCOMPARE(static_cast<QFileSystemModel *>(tree->model())->filePath(tree->currentIndex()), shown);
    QVERIFY2(window.windowTitle().endsWith(shown), qPrintable(window.windowTitle()));
    QCOMPARE(window.form()->values().valueOfTag(QStringLiteral("FileName")), QFileInfo(shown).fileName());
    QCOMPARE(sidecarBytes(), before);

    QWidget *name = fieldWidget(window, "FileName");
    name->setFocus();
    QTest::keyClick(name, Qt::Key_End);
    QTest::keyClicks(name, QStringLiteral("-typed"));
    buttonWithText(&window, QStringLiteral("&Save"))->click();
    QMap<QString, QByteArray> after = before;
    const QString written = QFileInfo(shown).fileName() + QStringLiteral(".qix");
    after.insert(written, readBytes(shown + QStringLiteral(".qix")));
    QCOMPARE(sidecarBytes(), after);
    QVERIFY(readBytes(shown + QStringLiteral(".qix")).contains((QFileInfo(shown).fileName() + QStringLiteral("-typed")).toUtf8()));
}

QUILLARY_APP_TEST_MAIN(TestUnreadSidecar)
#include "tst_unreadsidecar.moc"
