/*
 * Digests each file of the pool on the workers. Each worker takes the next unclaimed index from a
 * shared atomic counter and hashes that file in blocks. It publishes progress and completion
 * through that file's atomics, so the owner can poll any file while others are still being read.
 */
#include "vxdigestpool.h"

#include "dconfig.h"
#include "vxuploadentry.h"

#include <algorithm>

namespace {
// Large blocks: few reads per file; a block per thread is all the memory used.
constexpr qint64 blockSize = 256 << 10;
}

QVXDigestPool::QVXDigestPool(const QStringList &paths, std::function<void()> onFileDone)
    : m_files(std::make_unique<File[]>(size_t(paths.size()))), m_count(paths.size()),
      m_onFileDone(std::move(onFileDone))
{
    for (qsizetype i = 0; i < m_count; ++i)
        m_files[size_t(i)].path = paths[i];
    // With an empty list no thread starts at all.
    const qsizetype threads = std::min<qsizetype>(m_count, numberOfProcessors());
    m_threads.reserve(size_t(threads));
    for (qsizetype t = 0; t < threads; ++t)
        m_threads.emplace_back([this] { work(); });
}

QVXDigestPool::~QVXDigestPool()
{
    cancel();
    for (std::thread &t : m_threads)
        t.join();
}

void QVXDigestPool::work()
{
    // Incrementing m_next is atomic, so no two workers ever take the same index; a set m_stop ends
    // the loop before the next claim.
    for (qsizetype i = m_next++; i < m_count && !m_stop; i = m_next++) {
        File &f = m_files[size_t(i)];
        f.digest = QVXUploadEntry::sha1OfFile(
            f.path, blockSize,
            [&f](qint64 done, qint64 total) {
                f.size.store(total, std::memory_order_relaxed);
                f.bytes.store(done, std::memory_order_relaxed);
            },
            &m_stop, &f.error);
        // A cancelled file is never marked done, so isDone stays false for it.
        if (m_stop)
            return;
        // This release store pairs with the acquire load in isDone.
        f.done.store(true, std::memory_order_release);
        if (m_onFileDone)
            m_onFileDone();
    }
}
