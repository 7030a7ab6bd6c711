// The SHA-1 digests of an upload's files, computed several at once on
// worker threads (files taken in list order, at most one thread a core),
// while the owner reports them one by one. Each file is read in blocks, so
// memory stays small whatever the files' sizes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QVXDigestPool {
public:
    // Starts at once. onFileDone runs on a worker thread after each file;
    // it must only wake the owner.
    QVXDigestPool(const QStringList &paths, std::function<void()> onFileDone);
    // Stops the workers and waits for them.
    ~QVXDigestPool();
    QVXDigestPool(const QVXDigestPool &) = delete;
    QVXDigestPool &operator=(const QVXDigestPool &) = delete;

    // Workers stop within one block.
    void cancel() { m_stop = true; }
    bool isDone(qsizetype i) const { return m_files[size_t(i)].done.load(std::memory_order_acquire); }
    qint64 bytesDone(qsizetype i) const { return m_files[size_t(i)].bytes.load(std::memory_order_relaxed); }
    qint64 size(qsizetype i) const { return m_files[size_t(i)].size.load(std::memory_order_relaxed); }
    // Valid once isDone(i): the digest, or empty with error(i) saying why.
    QByteArray digest(qsizetype i) const { return m_files[size_t(i)].digest; }
    QString error(qsizetype i) const { return m_files[size_t(i)].error; }

private:
    struct File {
        QString path;
        std::atomic<qint64> bytes{0};
        std::atomic<qint64> size{0};
        QByteArray digest; // written before done is set
        QString error;
        std::atomic_bool done{false};
    };
    void work();

    std::unique_ptr<File[]> m_files;
    qsizetype m_count = 0;
    std::atomic<qsizetype> m_next{0};
    std::atomic_bool m_stop{false};
    std::function<void()> m_onFileDone;
    std::vector<std::thread> m_threads;
};
