// The commits of many saves, carried out beside the thread that makes them:
// while it prepares the next file, the files it handed over are synced to
// the disk and take their names on a few worker threads (a disk serves
// several syncs at once sooner than one after another), and each folder is
// synced once, after the last. Each file's content is still synced before
// it takes its name, so a kill at any moment leaves every target old or
// new; a file handed over is only known to be saved once finish() says so.
//
// One thread hands files over and finishes; the workers only commit.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class AtomicSaveFile;

class CommitQueue {
public:
    explicit CommitQueue(int workers = 4);
    // Finishes what was handed over.
    ~CommitQueue();
    CommitQueue(const CommitQueue &) = delete;
    CommitQueue &operator=(const CommitQueue &) = delete;

    // Takes a file opened and written, not committed, and commits it on a
    // worker. Waits while many are pending, so that few files are open at
    // once.
    void commit(std::unique_ptr<AtomicSaveFile> file);

    struct Failure {
        QString target;
        // AtomicSaveFile's errorText(), damaged() and keptCopy().
        QString error;
        bool damaged = false;
        QString keptCopy;
    };
    struct Outcome {
        // In the order the files were handed over.
        QList<Failure> failures;
        // Why a folder of the files saved could not be synced; empty when
        // each was.
        QString unsynced;
    };
    // Waits for every commit handed over, then syncs the folder of each file
    // saved, once each. The queue takes files again afterwards.
    Outcome finish();

private:
    void work();

    const int m_workerCount;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<qsizetype, std::unique_ptr<AtomicSaveFile>>> m_waiting;
    int m_running = 0;
    qsizetype m_handedOver = 0;
    bool m_finishing = false;
    std::vector<std::thread> m_workers;
    QList<std::pair<qsizetype, Failure>> m_failures;
    QList<QByteArray> m_folders;
};
