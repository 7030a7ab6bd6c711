// The SHA-1 digests of an upload's files, computed several at once on
// worker threads (files taken in list order, at most one thread a core).
// Each file is read in blocks, so memory stays small whatever the files'
// sizes. The pool tells its owner by signals, emitted on the workers and so
// delivered queued in the owner's thread.
//
// Thread rules: a file's digest and error are written before its done flag
// (release) and may be read once isDone() (acquire) says so.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class DigestPool : public QObject {
    Q_OBJECT
public:
    explicit DigestPool(const QStringList &paths, QObject *parent = nullptr);
    // Stops the workers and waits for them.
    ~DigestPool() override;

    // Starts the workers; connect to the signals first.
    void start();
    // Workers stop within one block.
    void cancel() { m_stop = true; }
    qsizetype count() const { return m_count; }
    bool isDone(qsizetype i) const { return m_files[size_t(i)].done.load(std::memory_order_acquire); }
    // Valid once isDone(i): the digest, or empty with error(i) saying why.
    QByteArray digest(qsizetype i) const { return m_files[size_t(i)].digest; }
    QString error(qsizetype i) const { return m_files[size_t(i)].error; }

signals:
    // File i has its digest or its error.
    void fileDone(qsizetype i);
    // How far file i has come, at most every 100 ms and once at its end.
    void fileProgress(qsizetype i, qint64 done, qint64 total);

private:
    struct File {
        QString path;
        QByteArray digest; // written before done is set
        QString error;
        std::atomic_bool done{false};
    };
    void work();

    std::unique_ptr<File[]> m_files;
    qsizetype m_count = 0;
    std::atomic<qsizetype> m_next{0};
    std::atomic_bool m_stop{false};
    std::vector<std::thread> m_threads;
};
