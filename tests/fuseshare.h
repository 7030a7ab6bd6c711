// A FUSE file system for a test: bindfs of a folder, whose process can be
// killed (every call there fails with ENOTCONN, as a dead sshfs gives) or
// stopped (every call there waits, as on a share that hangs), and mounted
// again.
#pragma once

#include "testsupport.h"

#include <QDir>
#include <QProcess>
#include <QTest>

#include <memory>

#include <signal.h>
#include <sys/stat.h>

namespace testsupport {

// bindfs of under, mounted on mount in the foreground so that its process
// can be killed as a share's connection drops, or stopped as a share hangs;
// with bindfs's options (as "-o", "attr_timeout=0") where given.
class FuseShare {
public:
    FuseShare(const QString &under, const QString &mount, const QStringList &options = {})
        : m_under(under)
        , m_mount(mount)
        , m_options(options)
    {
        error = unmountFuse(mount);
        if (error.isEmpty())
            error = start();
    }
    ~FuseShare()
    {
        stop();
        unmountFuse(m_mount);
    }
    FuseShare(const FuseShare &) = delete;
    FuseShare &operator=(const FuseShare &) = delete;

    // The mount's process goes: every call there fails (ENOTCONN).
    void drop() { stop(); }
    // The mount's process stops where it is (SIGSTOP): every call there
    // waits for it, as on a share that hangs, until it goes on (SIGCONT).
    bool stall() { return sendSignal(SIGSTOP); }
    bool goOn() { return sendSignal(SIGCONT); }
    // Mounted again: the share answers.
    QString answer()
    {
        const QString left = unmountFuse(m_mount);
        return left.isEmpty() ? start() : left;
    }
    // Why the share could not be mounted; empty when it was.
    QString error;

private:
    QString start()
    {
        QDir().mkpath(m_mount);
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(QStringLiteral("bindfs"), QStringList{QStringLiteral("-f")} + m_options + QStringList{m_under, m_mount});
        if (!m_process->waitForStarted(30000))
            return QStringLiteral("bindfs did not start: ") + m_process->errorString();
        // Mounted once the mount point is another file system.
        struct stat under {};
        ::stat(QFile::encodeName(m_under).constData(), &under);
        const bool mounted = QTest::qWaitFor(
            [&] {
                struct stat point {};
                return ::stat(QFile::encodeName(m_mount).constData(), &point) == 0 && point.st_dev != under.st_dev;
            },
            30000);
        return mounted ? QString() : QStringLiteral("bindfs did not mount: ") + QString::fromLocal8Bit(m_process->readAll());
    }
    bool sendSignal(int number)
    {
        return m_process && m_process->processId() > 0 && ::kill(pid_t(m_process->processId()), number) == 0;
    }
    void stop()
    {
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished(30000);
        m_process.reset();
    }

    QString m_under;
    QString m_mount;
    QStringList m_options;
    std::unique_ptr<QProcess> m_process;
};

} // namespace testsupport
