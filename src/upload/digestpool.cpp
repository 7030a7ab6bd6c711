/*
 * Workers share one atomic index to claim files, so each file is hashed by exactly one thread.
 */
#include "digestpool.h"

#include "dconfig.h"
#include "vxuploadentry.h"

#include <algorithm>
#include <chrono>

namespace {
// Large blocks: few reads per file; a block per thread is all the memory used.
constexpr qint64 blockSize = 256 << 10;
}

DigestPool::DigestPool(const QStringList &paths, QObject *parent)
    : QObject(parent), m_files(std::make_unique<File[]>(size_t(paths.size()))), m_count(paths.size())
{
    for (qsizetype i = 0; i < m_count; ++i)
        m_files[size_t(i)].path = paths[i];
}

DigestPool::~DigestPool()
{
    // Setting the stop flag first makes running workers return within one block, so the joins do
    // not wait for whole files.
    cancel();
    for (std::thread &t : m_threads)
        t.join();
}

void DigestPool::start()
{
    if (!m_threads.empty())
        return;
    // There is never more than one thread per file; an empty path list starts no threads.
    const qsizetype threads = std::min<qsizetype>(m_count, numberOfProcessors());
    m_threads.reserve(size_t(threads));
    for (qsizetype t = 0; t < threads; ++t)
        m_threads.emplace_back([this] { work(); });
}

void DigestPool::work()
{
    using Clock = std::chrono::steady_clock;
    for (qsizetype i = m_next++; i < m_count && !m_stop; i = m_next++) {
        File &f = m_files[size_t(i)];
        Clock::time_point lastReport;
        f.digest = QVXUploadEntry::sha1OfFile(
            f.path, blockSize,
            [&](qint64 done, qint64 total) {
                const Clock::time_point now = Clock::now();
                // lastReport starts at the clock's epoch, so the first callback always reports,
                // and the final one reports through done == total.
                if (done == total || now - lastReport > std::chrono::milliseconds(100)) {
                    lastReport = now;
                    emit fileProgress(i, done, total);
                }
            },
            &m_stop, &f.error);
        // A file interrupted by cancel is never marked done, so its partial digest is never
        // exposed.
        if (m_stop)
            return;
        f.done.store(true, std::memory_order_release);
        emit fileDone(i);
    }
}
