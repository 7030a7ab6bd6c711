// Helpers shared by the tests: a clean output folder per test program, and
// running outside tools (ImageMagick, libtiff-tools, tifffile) that make or
// check fixtures. A missing tool fails the test with a clear message.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

namespace testsupport {

// This test program's scratch folder, created empty on first use.
inline QString outDir()
{
    static const QString dir = [] {
        QDir d(QStringLiteral(QUILLARY_TEST_OUT));
        d.removeRecursively();
        QDir().mkpath(d.path());
        return d.path();
    }();
    return dir;
}

inline QString outPath(const QString &name)
{
    return outDir() + QLatin1Char('/') + name;
}

inline QString dataPath(const QString &name)
{
    return QStringLiteral(QUILLARY_TEST_DATA) + QLatin1Char('/') + name;
}

// Debian's python3 modules are only seen by the system interpreter.
inline QString python()
{
    const QByteArray env = qgetenv("QUILLARY_PYTHON");
    return env.isEmpty() ? QStringLiteral("/usr/bin/python3") : QString::fromLocal8Bit(env);
}

struct ToolResult {
    bool ok = false;
    QByteArray out;
    QByteArray err;
};

// Runs a program to completion. ok is false when it is missing, fails or
// times out; err then says why.
inline ToolResult runTool(const QString &program, const QStringList &args, const QByteArray &input = {},
                          int timeoutMs = 120000)
{
    ToolResult r;
    if (QStandardPaths::findExecutable(program).isEmpty() && !QFile::exists(program)) {
        r.err = "missing tool: " + program.toUtf8() + " (install it with the README's set-up command)";
        return r;
    }
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted()) {
        r.err = "cannot start " + program.toUtf8();
        return r;
    }
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        r.err = program.toUtf8() + " timed out";
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!r.ok)
        r.err.prepend(program.toUtf8() + " failed: ");
    return r;
}

// Runs a Python snippet with the system interpreter.
inline ToolResult runPython(const QString &code, const QStringList &args = {})
{
    return runTool(python(), QStringList{QStringLiteral("-c"), code} + args);
}

} // namespace testsupport

// Fails the current test when a tool run did not succeed.
#define QUILLARY_REQUIRE_TOOL(result) \
    QVERIFY2((result).ok, (result).err.constData())
