// Another program holding file locks for a test: util-linux's flock.
#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

// Other programs holding locks while this lives: util-linux's flock, one
// for each file (shared or exclusive), one within the other, the last
// running a shell that says when all are held and waits for its input to
// end.
class LockHolder {
public:
    struct Lock {
        QString path;
        bool shared;
    };
    explicit LockHolder(const QList<Lock> &locks)
    {
        QStringList arguments;
        for (const Lock &lock : locks)
            arguments << (lock.shared ? QStringLiteral("-s") : QStringLiteral("-x")) << lock.path
                      << QStringLiteral("flock");
        arguments.removeLast();
        arguments << QStringLiteral("sh") << QStringLiteral("-c") << QStringLiteral("echo held; exec cat");
        m_process.start(QStringLiteral("flock"), arguments);
        while (m_process.waitForReadyRead(60000) || m_process.canReadLine()) {
            if (m_process.canReadLine()) {
                held = m_process.readLine() == "held\n";
                break;
            }
        }
    }
    // The input ends: the shell, then each flock, let go.
    ~LockHolder()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(60000))
            m_process.kill();
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    // The process holding the first file's lock.
    qint64 pid() const { return m_process.processId(); }
    // A regular expression of what a reader says of a file such a lock
    // kept it from, the holder's process number matching pid.
    static QString busyPattern(const QString &pid)
    {
        return QStringLiteral("another program is writing it right now: process %1 \\(\"flock\"\\) of user root "
                              "holds its lock")
            .arg(pid);
    }
    bool held = false;

private:
    QProcess m_process;
};

} // namespace testsupport
