/*
 * Commits handed-over save files on a few worker threads, then syncs each folder that received a
 * saved file once at the end. commit() blocks while 32 files are waiting or running, tags each
 * file with its hand-over number, and starts a worker only while there are fewer workers than
 * files. Workers record failures and folders under one mutex. finish() stops and joins the
 * workers, orders the failures by hand-over, and reports the first folder-sync error.
 */
#include "commitqueue.h"

#include "atomicsavefile.h"
#include "filewrite.h"
#include "inplace.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Files handed over and not yet committed, each holding a descriptor.
constexpr int kMostPending = 32;

} // namespace

CommitQueue::CommitQueue(int workers)
    : m_workerCount(std::max(1, workers))
{
}

CommitQueue::~CommitQueue()
{
    finish();
}

void CommitQueue::commit(std::unique_ptr<AtomicSaveFile> file)
{
    // finish() syncs each folder once, so the file's own commit skips that step.
    file->setSyncsFolder(false);
    std::unique_lock lock(m_mutex);
    // Each pending file holds an open descriptor, so this caps them: the 33rd commit waits until a
    // worker finishes one.
    m_changed.wait(lock, [this] { return int(m_waiting.size()) + m_running < kMostPending; });
    m_waiting.emplace_back(m_handedOver++, std::move(file));
    if (int(m_workers.size()) < m_workerCount && int(m_workers.size()) < int(m_waiting.size()) + m_running)
        m_workers.emplace_back([this] { work(); });
    m_changed.notify_all();
}

void CommitQueue::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_waiting.empty() || m_finishing; });
        if (m_waiting.empty())
            return;
        auto [index, file] = std::move(m_waiting.front());
        m_waiting.pop_front();
        ++m_running;
        // Unlocked while the commit runs, so other workers and commit() can go on.
        lock.unlock();
        const bool saved = file->commit();
        Failure failure;
        if (!saved)
            failure = Failure{file->target(), file->errorText(), file->damaged(), file->keptCopy()};
        const QByteArray folder = QFile::encodeName(QFileInfo(file->target()).absolutePath());
        // The file is destroyed before the running count drops, so a freed slot never leaves a
        // descriptor still open.
        file.reset();
        lock.lock();
        --m_running;
        if (!saved)
            m_failures.append({index, failure});
        else if (!m_folders.contains(folder))
            m_folders.append(folder);
        m_changed.notify_all();
    }
}

CommitQueue::Outcome CommitQueue::finish()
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
    // Cleared, with the workers, so commit() can start new workers after a finish.
    m_finishing = false;
    Outcome outcome;
    std::sort(m_failures.begin(), m_failures.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[index, failure] : std::as_const(m_failures))
        outcome.failures.append(failure);
    m_failures.clear();
    for (const QByteArray &folder : std::exchange(m_folders, {})) {
        // Every folder is synced even after an error; only the first error is reported.
        if (const int error = filewrite::inplace::syncFolder(folder); error != 0 && outcome.unsynced.isEmpty())
            outcome.unsynced =
                QCoreApplication::translate("CommitQueue", "the folder %1 could not be synced to the disk: %2")
                    .arg(QFile::decodeName(folder), filewrite::systemErrorText(error));
    }
    return outcome;
}
