// Running test functions of this program again in a child whose flock is
// interposed (nfsflock.c, built as QUILLARY_FLOCK_SHIM): as the Linux NFS
// client gives it, and with a log of every lock asked. The child's own
// children (a saver, strace's tracee) inherit it.
#pragma once

#include "lockholder.h"
#include "preloadrun.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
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
// program in a child with flock interposed, as NFS gives it where nfs, with
// each try that does not wait delayed by delayMs where it is not 0.
inline FlockRun runWithFlockShim(const QStringList &functions, bool nfs, const QString &log, int delayMs = 0)
{
    QFile::remove(log);
    QList<std::pair<QString, QString>> variables{{QStringLiteral("QUILLARY_FLOCK_LOG"), log}};
    if (delayMs > 0)
        variables.append({QStringLiteral("QUILLARY_FLOCK_DELAY_MS"), QString::number(delayMs)});
    if (nfs)
        variables.append({QStringLiteral("QUILLARY_FLOCK_NFS"), QStringLiteral("1")});
    const PreloadedRun child = runPreloaded(functions, QStringLiteral(QUILLARY_FLOCK_SHIM), variables);
    FlockRun run;
    run.passed = child.passed;
    run.output = child.output;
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
