// Copies of one image made and dropped on several threads at once, as the
// viewer's render threads do. Run under ThreadSanitizer (build/tsan, see the
// README) this shows the shared bitmap's count and the live-bitmap list free
// of races; in any build it shows no reference lost or gained.
#include "dimage.h"

#include <QTest>

#include <algorithm>
#include <thread>
#include <vector>

class TestDImageThreads : public QObject {
    Q_OBJECT
private slots:
    void copiesAcrossThreads();
};

void TestDImageThreads::copiesAcrossThreads()
{
    const size_t before = DImage::liveBitmaps().size();
    DImage original(16, 16, 8, 1);
    static_cast<uint8_t *>(original.channelPlane(0))[0] = 42;
    const SharedBitmap *shared = DImage::liveBitmaps().back();

    constexpr int kThreads = 6;
    constexpr int kRounds = 2000;
    std::vector<int> seen(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                DImage copy(original);
                DImage second;
                second = copy;
                // Bitmaps of their own come and go beside the shared one.
                DImage own(2, 2, 8, 1);
                seen[t] += static_cast<const uint8_t *>(second.channelPlane(0))[0] == 42;
                seen[t] += own.bitmapIndex() >= 0 && copy.bitmapIndex() >= 0;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();

    for (int t = 0; t < kThreads; ++t)
        QCOMPARE(seen[t], 2 * kRounds);
    QCOMPARE(shared->referenceCount.load(), 1);
    const std::vector<SharedBitmap *> live = DImage::liveBitmaps();
    QCOMPARE(live.size(), before + 1);
    QVERIFY(std::find(live.begin(), live.end(), shared) != live.end());
}

QTEST_APPLESS_MAIN(TestDImageThreads)
#include "tst_dimage_threads.moc"
