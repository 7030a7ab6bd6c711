// Many files saved beside the thread that makes their content: while it
// prepares the next file, the content it handed over is written into new
// files, synced to the disk and given their names (AtomicSaveFile, each on
// its own road) on a few worker threads, as a disk serves several syncs at
// once sooner than one after another; each folder is synced once, after
// the last. Each file's content is still synced before it takes its name,
// so a kill at any moment leaves every target old or new; a file handed
// over is only known to be saved once finish() says so.
//
// One thread hands files over and finishes; the workers only save.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class SaveQueue {
public:
    explicit SaveQueue(int workers = 4);
    // Finishes what was handed over.
    ~SaveQueue();
    SaveQueue(const SaveQueue &) = delete;
    SaveQueue &operator=(const SaveQueue &) = delete;

    // Saves bytes as the file target on a worker. Waits while much is
    // pending, so that what waits stays small.
    void save(const QString &target, const QByteArray &bytes);

    struct Failure {
        QString target;
        // AtomicSaveFile's errorText(), damaged(), keptCopy() and replaced().
        QString error;
        bool damaged = false;
        QString keptCopy;
        bool replaced = false;
    };
    struct Outcome {
        // In the order the files were handed over.
        QList<Failure> failures;
        // Why a folder of the files saved could not be synced; empty when
        // each was.
        QString unsynced;
    };
    // Waits for every save handed over, then syncs the folder of each file
    // saved, once each. The queue takes files again afterwards.
    Outcome finish();

private:
    struct Pending {
        qsizetype index;
        QString target;
        QByteArray bytes;
    };
    void work();
    bool full() const;

    const int m_workerCount;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Pending> m_waiting;
    int m_running = 0;
    qint64 m_pendingBytes = 0;
    qsizetype m_handedOver = 0;
    bool m_finishing = false;
    std::vector<std::thread> m_workers;
    QList<std::pair<qsizetype, Failure>> m_failures;
    QList<QByteArray> m_folders;
};
