/*
 * Saves files on worker threads started as needed, and save() blocks while too many files or bytes
 * wait. Each worker takes the oldest waiting entry and writes it through AtomicSaveFile outside
 * the mutex. It then records either a failure under the entry's hand-over index or the folder of
 * the file it wrote. finish() lets the workers drain the queue and exit, then joins them. It
 * returns the failures in the order of the save() calls and syncs each recorded folder once.
 */
#include "savequeue.h"

#include "atomicsavefile.h"
#include "filewrite.h"
#include "inplace.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// What may wait to be saved: files, and bytes (a sidecar with large
// annotations holds some MiB).
constexpr int kMostPending = 32;
constexpr qint64 kMostPendingBytes = qint64(64) << 20;

} // namespace

SaveQueue::SaveQueue(int workers)
    : m_workerCount(std::max(1, workers))
{
}

SaveQueue::~SaveQueue()
{
    finish();
}

bool SaveQueue::full() const
{
    const int pending = int(m_waiting.size()) + m_running;
    // The pending > 0 term lets a single save larger than 64 MiB through when nothing else waits,
    // so such a save never blocks forever.
    return pending >= kMostPending || (pending > 0 && m_pendingBytes >= kMostPendingBytes);
}

void SaveQueue::save(const QString &target, const QByteArray &bytes)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !full(); });
    m_waiting.push_back({m_handedOver++, target, bytes});
    m_pendingBytes += bytes.size();
    // A worker starts only while there are fewer workers than pending entries: with four allowed
    // and one entry pending, only one thread starts.
    if (int(m_workers.size()) < m_workerCount && int(m_workers.size()) < int(m_waiting.size()) + m_running)
        m_workers.emplace_back([this] { work(); });
    m_changed.notify_all();
}

void SaveQueue::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_waiting.empty() || m_finishing; });
        // Reached only when finishing with nothing left waiting, so finish() drains every queued
        // save before the workers end.
        if (m_waiting.empty())
            return;
        const Pending pending = std::move(m_waiting.front());
        m_waiting.pop_front();
        ++m_running;
        lock.unlock();
        // The folder is synced once, by finish().
        AtomicSaveFile file(pending.target);
        file.setSyncsFolder(false);
        QString error;
        if (!file.open())
            error = file.errorText();
        else if (error = filewrite::writeWhole(file.device(), pending.bytes); error.isEmpty() && !file.commit())
            error = file.errorText();
        const Failure failure{pending.target, error, file.damaged(), file.keptCopy(), file.replaced()};
        lock.lock();
        --m_running;
        // The bytes are released whether or not the save failed, and the notify below wakes save()
        // calls blocked on full().
        m_pendingBytes -= pending.bytes.size();
        if (!error.isEmpty())
            m_failures.append({pending.index, failure});
        else if (const QByteArray folder = QFile::encodeName(QFileInfo(pending.target).absolutePath());
                 !m_folders.contains(folder))
            m_folders.append(folder);
        m_changed.notify_all();
    }
}

SaveQueue::Outcome SaveQueue::finish()
{
    {
        const std::lock_guard lock(m_mutex);
        m_finishing = true;
    }
    m_changed.notify_all();
    for (std::thread &worker : m_workers)
        worker.join();
    m_workers.clear();
    const std::lock_guard lock(m_mutex);
    // Cleared so that later save() calls start new workers and the queue can be used again.
    m_finishing = false;
    Outcome outcome;
    std::sort(m_failures.begin(), m_failures.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[index, failure] : std::as_const(m_failures))
        outcome.failures.append(failure);
    m_failures.clear();
    for (const QByteArray &folder : std::exchange(m_folders, {})) {
        // Only the first folder's sync error is reported, but every folder is still synced.
        if (const int error = filewrite::inplace::syncFolder(folder); error != 0 && outcome.unsynced.isEmpty())
            outcome.unsynced = QCoreApplication::translate("SaveQueue", "the folder %1 could not be synced to the disk: %2")
                                   .arg(QFile::decodeName(folder), filewrite::systemErrorText(error));
    }
    return outcome;
}
