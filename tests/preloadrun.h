// Running test functions of this program again in a child with a library
// interposed (LD_PRELOAD) and settings of its own in the environment: the
// child's own children (a saver, strace's tracee) inherit both.
#pragma once

#include "testsupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <utility>

namespace testsupport {

struct PreloadedRun {
    // The child's functions all passed.
    bool passed = false;
    // What the child printed, for a failure's message.
    QString output;
};

// Runs the functions (as Qt Test takes them: "name" or "name:row") of this
// program in a child with library interposed and the variables given.
inline PreloadedRun runPreloaded(const QStringList &functions, const QString &library,
                                 const QList<std::pair<QString, QString>> &variables)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), library);
    for (const auto &[name, value] : variables)
        environment.insert(name, value);
    // The sanitizers' runtime then comes after the interposed library.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), functions);
    PreloadedRun run;
    const bool ended = child.waitForFinished(functionTimeoutMs());
    run.output = QString::fromLocal8Bit(child.readAll());
    run.passed = ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    return run;
}

} // namespace testsupport
