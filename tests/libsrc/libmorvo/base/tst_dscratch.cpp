// Large blocks kept for reuse: a block freed comes back for the next call
// that fits it (zeroed again when a plane asks), the kept bytes stay within
// their bound, blocks go and come back on several threads at once, and a
// very large one faulted in by the pool's workers is whole and zero.
#include "dscratch.h"
#include "dthreadpool.h"

#include <QTest>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

class TestDScratch : public QObject {
    Q_OBJECT
private slots:
    void freedBlocksComeBack();
    void keptBytesStayBounded();
    void severalThreads();
    void largeBlockOnTheWorkers();
};

namespace {

constexpr uint64_t MiB = uint64_t(1) << 20;

} // namespace

void TestDScratch::freedBlocksComeBack()
{
    auto *scratch = static_cast<uint8_t *>(allocScratchBlock(4 * MiB));
    QVERIFY(scratch);
    QCOMPARE(reinterpret_cast<uintptr_t>(scratch) % 64, uintptr_t(0));
    std::memset(scratch, 0xAB, 4 * MiB);
    const uint64_t before = keptBytes();
    freeKeptBlock(scratch);
    QVERIFY(keptBytes() >= before + 4 * MiB);

    // A plane of the same size gets the same memory, cleared.
    auto *plane = static_cast<uint8_t *>(allocZeroedBlock(4 * MiB));
    QCOMPARE(plane, scratch);
    QCOMPARE(keptBytes(), before);
    for (uint64_t i = 0; i < 4 * MiB; i += 4093)
        QCOMPARE(int(plane[i]), 0);
    QCOMPARE(int(plane[4 * MiB - 1]), 0);
    freeKeptBlock(plane);

    // Scratch takes a kept block up to twice its size; a plane only one
    // that wastes little.
    void *half = allocZeroedBlock(2 * MiB + 4096);
    QVERIFY(half != plane);
    void *smallScratch = allocScratchBlock(2 * MiB + 4096);
    QCOMPARE(smallScratch, static_cast<void *>(plane));
    freeKeptBlock(half);
    freeKeptBlock(smallScratch);

    // Mid-sized blocks (the planes of a JPEG decoded small for a thumbnail)
    // are kept too: the C library would give them back on every free.
    void *mid = allocZeroedBlock(256 * 1024);
    QVERIFY(mid);
    const uint64_t keptBeforeMid = keptBytes();
    freeKeptBlock(mid);
    QVERIFY(keptBytes() >= keptBeforeMid + 256 * 1024);
    QCOMPARE(allocZeroedBlock(256 * 1024), mid);
    freeKeptBlock(mid);

    // Small blocks come from the heap and are not kept.
    const uint64_t kept = keptBytes();
    void *tiny = allocZeroedBlock(100);
    QVERIFY(tiny);
    QCOMPARE(static_cast<uint8_t *>(tiny)[99], uint8_t(0));
    freeKeptBlock(tiny);
    QCOMPARE(keptBytes(), kept);
    freeKeptBlock(nullptr);
}

void TestDScratch::keptBytesStayBounded()
{
    std::vector<void *> blocks;
    for (int i = 0; i < 40; ++i)
        blocks.push_back(allocScratchBlock(5 * MiB));
    for (void *block : blocks)
        freeKeptBlock(block);
    QVERIFY(keptBytes() <= kKeptBytes);
    QVERIFY(keptBytes() >= kKeptBytes - 10 * MiB);
    // A block larger than the bound is never kept.
    void *huge = allocScratchBlock(kKeptBytes + MiB);
    QVERIFY(huge);
    const uint64_t before = keptBytes();
    freeKeptBlock(huge);
    QCOMPARE(keptBytes(), before);
}

void TestDScratch::severalThreads()
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 50; ++i) {
                const uint64_t bytes = (1 + (i + t) % 3) * MiB;
                auto *block = static_cast<uint8_t *>(i % 2 ? allocZeroedBlock(bytes) : allocScratchBlock(bytes));
                if (!block || (i % 2 && (block[0] != 0 || block[bytes - 1] != 0)))
                    ++wrong;
                if (block) {
                    std::memset(block, t + 1, bytes);
                    if (block[bytes / 2] != uint8_t(t + 1))
                        ++wrong;
                }
                freeKeptBlock(block);
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
}

void TestDScratch::largeBlockOnTheWorkers()
{
    DThreadPool::shared().setWorkerCount(4);
    // Larger than the keep, so it is always mapped afresh; an odd length
    // leaves a last stretch shorter than a huge page.
    const uint64_t bytes = kKeptBytes + 3 * MiB + 12345;
    for (int round = 0; round < 2; ++round) {
        auto *plane = static_cast<uint8_t *>(allocZeroedBlock(bytes));
        QVERIFY(plane);
        for (uint64_t i = 0; i < bytes; i += 4093)
            QCOMPARE(int(plane[i]), 0);
        QCOMPARE(int(plane[bytes - 1]), 0);
        std::memset(plane, 0x5A, bytes);
        QCOMPARE(int(plane[bytes - 1]), 0x5A);
        freeKeptBlock(plane);
    }
    DThreadPool::shared().setWorkerCount(1);
}

QTEST_GUILESS_MAIN(TestDScratch)
#include "tst_dscratch.moc"
