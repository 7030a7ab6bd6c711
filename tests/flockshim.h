// Running test functions of this program again in a child whose flock is
// interposed (nfsflock.c, built as QUILLARY_FLOCK_SHIM): as the Linux NFS
// client gives it, and with a log of every lock asked. The child's own
// children (a saver, strace's tracee) inherit it.
#pragma once

#include "lockholder.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTimer>

namespace testsupport {

struct FlockCall {
    QString program;
    QString path;
    // "EX", "SH" or "UN", "NB" added for one that does not wait.
    QString operation;
    // "0", or the error's name ("EAGAIN", "EBADF").
    QString result;
};

struct FlockRun {
    // The child's functions all passed.
    bool passed = false;
    // What the child printed, for a failure's message.
    QString output;
    QList<FlockCall> calls;
};

// Runs the functions (as Qt Test takes them: "name" or "name:row") of this
// program in a child with flock interposed, as NFS gives it where nfs.
inline FlockRun runWithFlockShim(const QStringList &functions, bool nfs, const QString &log)
{
    QFile::remove(log);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUILLARY_FLOCK_SHIM));
    environment.insert(QStringLiteral("QUILLARY_FLOCK_LOG"), log);
    if (nfs)
        environment.insert(QStringLiteral("QUILLARY_FLOCK_NFS"), QStringLiteral("1"));
    // The sanitizers' runtime then comes after the interposed library.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), functions);
    FlockRun run;
    const bool ended = child.waitForFinished(240000);
    run.output = QString::fromLocal8Bit(child.readAll());
    run.passed = ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    QFile calls(log);
    if (calls.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : calls.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() == 4)
                run.calls.append({QString::fromLocal8Bit(fields.at(0)), QFile::decodeName(fields.at(1)),
                                  QString::fromLatin1(fields.at(2)), QString::fromLatin1(fields.at(3))});
        }
    }
    return run;
}

// Lets the event loop wait for more to do once, as the program does
// between two commands: the waits for locks start afresh.
inline void waitForMoreToDo()
{
    QEventLoop loop;
    QTimer::singleShot(1, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace testsupport
