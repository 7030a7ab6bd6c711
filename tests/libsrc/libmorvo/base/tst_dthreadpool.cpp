/*
 * Checks that DThreadPool sizes itself from the process's CPU affinity mask and from
 * QUILLARY_THREADS. Both processorCount and the worker count of a new pool must match. init saves
 * the mask and clears the variable before every case, and cleanup restores both, so a narrowed
 * mask or a leftover cap cannot leak into the next case. Thread counts come from /proc, which ties
 * these checks to Linux.
 */
#include "dthreadpool.h"

#include <QDir>
#include <QTest>

#include <cstdlib>
#include <vector>

#include <sched.h>

// How many workers the pool starts: the processors of the process's CPU set
// (what taskset, cpusets and containers allow), capped by QUILLARY_THREADS.
class TestDThreadPool : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void followsTheCpuSet();
    void environmentCaps_data();
    void environmentCaps();

private:
    // The affinity mask saved by init and put back by cleanup.
    cpu_set_t m_original;
};

namespace {

// Returns the numbers of the CPUs set in the mask, in ascending order, by scanning all CPU_SETSIZE
// slots.
std::vector<int> allowedCpus(const cpu_set_t &set)
{
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            cpus.push_back(c);
    return cpus;
}

int threadsOfProcess()
{
    // Each thread of the process has its own directory under /proc/self/task, so the number of
    // entries is the number of threads.
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace

void TestDThreadPool::init()
{
    CPU_ZERO(&m_original);
    QCOMPARE(sched_getaffinity(0, sizeof m_original, &m_original), 0);
    unsetenv("QUILLARY_THREADS");
}

void TestDThreadPool::cleanup()
{
    sched_setaffinity(0, sizeof m_original, &m_original);
    unsetenv("QUILLARY_THREADS");
}

// Under `taskset -c 0,1` on a larger machine the pool started a worker for
// every processor of the machine.
void TestDThreadPool::followsTheCpuSet()
{
    const std::vector<int> cpus = allowedCpus(m_original);
    QVERIFY(!cpus.empty());
    QCOMPARE(DThreadPool::processorCount(), unsigned(cpus.size()));
    // Narrows the mask first to the first allowed CPU, then to the first two. The second step is
    // skipped on a machine that allows only one.
    for (size_t keep : {size_t(1), size_t(2)}) {
        if (keep > cpus.size())
            continue;
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        for (size_t i = 0; i < keep; ++i)
            CPU_SET(cpus[i], &narrow);
        QCOMPARE(sched_setaffinity(0, sizeof narrow, &narrow), 0);
        QCOMPARE(DThreadPool::processorCount(), unsigned(keep));
        const int before = threadsOfProcess();
        DThreadPool pool;
        QCOMPARE(pool.workerCount(), unsigned(keep));
        // The calling thread is one of the workers.
        QCOMPARE(threadsOfProcess() - before, int(keep) - 1);
        // A request for zero workers is expected to keep the current count, not to empty the pool.
        pool.setWorkerCount(0);
        QCOMPARE(pool.workerCount(), unsigned(keep));
    }
}

void TestDThreadPool::environmentCaps_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("cap"); // 0: no cap
    QTest::newRow("one") << QByteArray("1") << 1;
    // A trailing blank is accepted. A cap above the processor count is harmless because the
    // smaller of the two is used. Zero, negative, non-numeric, part-numeric, empty and
    // out-of-range values are all ignored, shown as cap 0.
    QTest::newRow("two, blank after") << QByteArray("2 ") << 2;
    QTest::newRow("above the processors") << QByteArray("100000") << 100000;
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("negative") << QByteArray("-3") << 0;
    QTest::newRow("not a number") << QByteArray("many") << 0;
    QTest::newRow("number and text") << QByteArray("4x") << 0;
    QTest::newRow("empty") << QByteArray("") << 0;
    QTest::newRow("too large") << QByteArray("99999999999999999999999") << 0;
}

void TestDThreadPool::environmentCaps()
{
    QFETCH(QByteArray, value);
    QFETCH(int, cap);
    const unsigned processors = DThreadPool::processorCount();
    // The last argument 1 overwrites any value an earlier row set.
    setenv("QUILLARY_THREADS", value.constData(), 1);
    // For example, with 8 processors, "2 " gives 2, "100000" gives 8, and "many" gives 8.
    const unsigned expected = cap == 0 ? processors : std::min(processors, unsigned(cap));
    QCOMPARE(DThreadPool::processorCount(), expected);
    DThreadPool pool;
    QCOMPARE(pool.workerCount(), expected);
}

QTEST_GUILESS_MAIN(TestDThreadPool)
#include "tst_dthreadpool.moc"
