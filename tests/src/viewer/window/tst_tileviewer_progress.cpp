// Operation progress of the viewer window on a clock the test moves: nothing
// shows before 500 ms, shown updates are 500 ms apart, the link peer hears
// OPERATION_START before OPERATION_PROGRESS, and the library's callbacks
// read the cancel state of the window they were given.
#include "apptestsupport.h"
#include "d_progress_circle.h"
#include "linkpeer.h"
#include "notifywidget.h"
#include "operationprogress.h"
#include "tileviewer.h"
#include "viewerstatusbar.h"

#include <QLabel>
#include <QProgressBar>
#include <QTest>

// A data-driven Qt test that drives the viewer's progress object through the test's own `clock`
// and checks what the window and the link peer show. `init` builds a fresh viewer for each test,
// points the progress clock at the member `clock`, and connects a `LinkPeer`. `cleanup` takes both
// down again, so no test sees another's operation, timing or received messages. `percent` and
// `notifications` each run once per row of their `_data` slot.
class TestTileViewerProgress : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void shortOperationShowsNothing();
    void updatesHeldBackAndSpaced();
    void startNowShowsAtOnce();
    void percent_data();
    void percent();
    void libraryCallbacksUseTheirWindow();
    void notifications_data();
    void notifications();

private:
    std::unique_ptr<TileViewer> viewer;
    viewertest::LinkPeer *peer = nullptr;
    // Starts each test at 10000. The viewer reads it only through the lambda set in `init`, so
    // assigning it is the only way time passes, and the tests state times as offsets from 10000.
    qint64 clock = 0;
};

void TestTileViewerProgress::init()
{
    viewer = std::make_unique<TileViewer>();
    clock = 10000;
    // The lambda reads the member on every call rather than a copy, so later assignments to
    // `clock` move the viewer's time.
    viewer->progress()->setClock([this] { return clock; });
    peer = new viewertest::LinkPeer;
    QVERIFY(peer->connectTo(*viewer));
    peer->forget();
}

void TestTileViewerProgress::cleanup()
{
    // The peer is deleted first, while the viewer it is connected to still exists.
    delete peer;
    peer = nullptr;
    viewer.reset();
}

void TestTileViewerProgress::shortOperationShowsNothing()
{
    viewer->progress()->operationStart();
    QVERIFY(viewer->progress()->isRunning());
    QVERIFY(!viewer->progress()->isFinished());
    // Updates come every 20 ms up to 300 ms, with a position of t/3 out of 100. The last one is
    // still under the 500 ms wait, so no bar or circle is ever made.
    for (int t = 0; t <= 300; t += 20) {
        clock = 10000 + t;
        viewer->progress()->operationProgress(QStringLiteral("working"), 100, t / 3);
    }
    QVERIFY(!viewer->progress()->progressBar());
    QVERIFY(!viewer->progress()->progressCircle());
    QVERIFY(viewer->statusLine()->operationLabel()->text().isEmpty());
    viewer->progress()->operationStop();
    QCOMPARE(viewer->statusLine()->operationLabel()->text(), QStringLiteral("Done in 300ms"));
    QVERIFY(!viewer->progress()->isRunning());
    QVERIFY(viewer->progress()->isFinished());
    // Nothing was shown, so the peer hears no START or PROGRESS for this operation, only its END.
    QCOMPARE(peer->received(QStringLiteral("OPERATION_")), QStringList{QStringLiteral("OPERATION_END")});
}

void TestTileViewerProgress::updatesHeldBackAndSpaced()
{
    viewer->progress()->operationStart();
    QList<int> shownAt;
    int lastValue = -1;
    // Updates arrive every 100 ms. The first is shown at 500 ms, and later ones only when 500 ms
    // have passed since the last shown one. That gives 500, 1000, 1500 and 2000, and the final
    // 2000 out of 2000 shows 100.
    for (int t = 100; t <= 2000; t += 100) {
        clock = 10000 + t;
        viewer->progress()->operationProgress(QStringLiteral("step %1").arg(t), 2000, t);
        if (viewer->progress()->progressBar() && viewer->progress()->progressBar()->value() != lastValue) {
            lastValue = viewer->progress()->progressBar()->value();
            shownAt << t;
        }
    }
    QCOMPARE(shownAt, (QList<int>{500, 1000, 1500, 2000}));
    QVERIFY(viewer->progress()->progressCircle());
    QVERIFY(!viewer->progress()->progressCircle()->isHidden());
    QCOMPARE(viewer->progress()->progressBar()->value(), 100);
    QCOMPARE(viewer->statusLine()->operationLabel()->text(), QStringLiteral("step 2000"));
    const QStringList operation = peer->received(QStringLiteral("OPERATION_"));
    QCOMPARE(operation, (QStringList{"OPERATION_START", "OPERATION_PROGRESS", "OPERATION_PROGRESS",
                                     "OPERATION_PROGRESS", "OPERATION_PROGRESS"}));
    // `names` and `payloads` are matched by index. The START payload is a generic text, not the
    // label of the first step.
    const qsizetype start = peer->names.indexOf(QStringLiteral("OPERATION_START"));
    QCOMPARE(peer->payloads.at(start).toString(), QStringLiteral("Processing..."));
    viewer->progress()->operationStop();
    QVERIFY(!viewer->progress()->progressBar());
    QVERIFY(!viewer->progress()->progressCircle());
    QCOMPARE(viewer->statusLine()->operationLabel()->text(), QStringLiteral("Done in 2000ms"));
    QCOMPARE(peer->received(QStringLiteral("OPERATION_")).constLast(), QStringLiteral("OPERATION_END"));
    // After the stop, progress calls show nothing until the next start.
    clock += 5000;
    // 5000 ms later, any wait would have passed, so a bar here could only come from the stopped
    // operation.
    viewer->progress()->operationProgress(QStringLiteral("late"), 10, 5);
    QVERIFY(!viewer->progress()->progressBar());
}

void TestTileViewerProgress::startNowShowsAtOnce()
{
    viewer->progress()->operationStartNow();
    QVERIFY(viewer->progress()->progressBar());
    QCOMPARE(viewer->progress()->progressBar()->value(), 0);
    QVERIFY(viewer->progress()->progressCircle());
    QCOMPARE(viewer->progress()->progressCircle()->litCount(), 0);
    // The next update is held back again.
    clock += 200;
    viewer->progress()->operationProgress(QStringLiteral("x"), 100, 50);
    QCOMPARE(viewer->progress()->progressBar()->value(), 0);
    viewer->progress()->operationStop();
}

void TestTileViewerProgress::percent_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("expected");
    // A zero or negative total shows 0, and a position past the total shows 100 rather than more.
    QTest::newRow("third") << 3 << 1 << 33;
    QTest::newRow("whole") << 7 << 7 << 100;
    QTest::newRow("zero total") << 0 << 5 << 0;
    QTest::newRow("negative total") << -4 << 2 << 0;
    QTest::newRow("past the end") << 10 << 25 << 100;
}

void TestTileViewerProgress::percent()
{
    QFETCH(int, total);
    QFETCH(int, pos);
    QFETCH(int, expected);
    viewer->progress()->operationStart();
    // 600 ms passes the 500 ms wait, so this single update is the first one shown.
    clock += 600;
    viewer->progress()->operationProgress(QStringLiteral("p"), total, pos);
    QVERIFY(viewer->progress()->progressBar());
    QCOMPARE(viewer->progress()->progressBar()->value(), expected);
    viewer->progress()->operationStop();
}

void TestTileViewerProgress::libraryCallbacksUseTheirWindow()
{
    WVImageManager &manager = viewer->imageManager();
    QVERIFY(manager.progress);
    QVERIFY(manager.abortTest);
    QVERIFY(manager.pyramid.progress);
    // Idle: the library is told to stop.
    QCOMPARE(manager.abortTest(nullptr), 1);
    viewer->progress()->operationStart();
    QCOMPARE(manager.abortTest(nullptr), 0);
    clock += 700;
    // 3 out of 4 gives 75.
    manager.progress(3, 4, "reading");
    QVERIFY(viewer->progress()->progressBar());
    QCOMPARE(viewer->progress()->progressBar()->value(), 75);
    QCOMPARE(viewer->statusLine()->operationLabel()->text(), QStringLiteral("reading"));
    // Counts beyond int keep their ratio; a zero total shows 0.
    clock += 700;
    // Both counts are far beyond the range of int, yet their 1:2 ratio still shows as 50.
    manager.progress(uint64_t(3) << 40, uint64_t(6) << 40, "big");
    QCOMPARE(viewer->progress()->progressBar()->value(), 50);
    clock += 700;
    manager.pyramid.progress(5, 0, "levels");
    QCOMPARE(viewer->progress()->progressBar()->value(), 0);
    // Moving the view cancels the running operation. `abortTest` then answers 1, but the operation
    // is not finished until `operationStop`.
    viewer->onVisCenterChanged(QPointF(0, 0)); // cancels inline
    QCOMPARE(manager.abortTest(nullptr), 1);
    QVERIFY(!viewer->progress()->isFinished());
    viewer->progress()->operationStop();

    // A second window's callbacks answer for that window only.
    TileViewer other;
    other.progress()->operationStart();
    QCOMPARE(other.imageManager().abortTest(nullptr), 0);
    // The first window is stopped, so its answer of 1 shows that the other window's running
    // operation does not affect it.
    QCOMPARE(manager.abortTest(nullptr), 1);
    other.progress()->operationStop();
}

void TestTileViewerProgress::notifications_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("shown");
    // Types 0 to 2 each add one notification widget, and any other type adds none.
    QTest::newRow("information") << 0 << true;
    QTest::newRow("warning") << 1 << true;
    QTest::newRow("critical") << 2 << true;
    QTest::newRow("other") << 3 << false;
}

void TestTileViewerProgress::notifications()
{
    QFETCH(int, type);
    QFETCH(bool, shown);
    viewer->show();
    // Counted as a difference because the shown window may already hold notifications before this
    // message.
    const auto before = viewer->findChildren<DNotificationWidget *>().size();
    viewer->progress()->operationMessage(type, QStringLiteral("note"));
    QCOMPARE(viewer->findChildren<DNotificationWidget *>().size() - before, shown ? 1 : 0);
}

QUILLARY_APP_TEST_MAIN(TestTileViewerProgress)
#include "tst_tileviewer_progress.moc"
