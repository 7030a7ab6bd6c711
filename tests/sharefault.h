// A share that stops answering and answers again, for a test: the folder's
// calls fail (EIO, ENOTCONN) through sharefault.c, interposed in a child
// that runs the test's functions again (QUILLARY_SHARE_FAULT_SHIM), or the
// FUSE file system over the folder loses its process (bindfs killed: every
// call there fails with ENOTCONN, as a dead sshfs gives) and is mounted
// again.
#pragma once

#include "preloadrun.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <memory>

namespace testsupport {

class InterposedShare {
public:
    // The control file of this run's child; empty outside one.
    static QString control() { return qEnvironmentVariable("QUILLARY_SHARE_FAULT"); }
    static bool interposed() { return !control().isEmpty(); }
    // Runs the functions in a child in which the folders named later fail.
    static PreloadedRun runInChild(const QStringList &functions)
    {
        const QString control = outPath(QStringLiteral("share-fault-control"));
        QFile::remove(control);
        return runPreloaded(functions, QStringLiteral(QUILLARY_SHARE_FAULT_SHIM),
                            {{QStringLiteral("QUILLARY_SHARE_FAULT"), control}});
    }
    // From now on every call naming a path in folder fails with error ("EIO"
    // or "ENOTCONN"), until answer().
    static bool fail(const QString &folder, const char *error)
    {
        QFile file(control());
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
               && file.write(QByteArray(error) + ' ' + QFile::encodeName(QDir(folder).absolutePath()) + '\n') > 0;
    }
    static bool answer() { return QFile::remove(control()) || !QFile::exists(control()); }
};

// bindfs of under, mounted on mount in the foreground so that its process
// can be killed as a share's connection drops.
class FuseShare {
public:
    FuseShare(const QString &under, const QString &mount)
        : m_under(under)
        , m_mount(mount)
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
        m_process->start(QStringLiteral("bindfs"), {QStringLiteral("-f"), m_under, m_mount});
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
    std::unique_ptr<QProcess> m_process;
};

} // namespace testsupport
