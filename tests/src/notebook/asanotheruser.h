// The notebook run as another user than root, for the rules of file
// permissions that root passes by: the test program starts itself again as
// user nobody, whose child runs a test object of its own in the parent's
// scratch folder and on its screen and prints what it found, which the
// parent reads.
#pragma once

#include "apptestsupport.h"

#include <QProcess>

#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>

namespace testsupport {

// Sets the file's last change three days back, so that a write moves it.
inline bool ageFile(const QString &path)
{
    timeval threeDaysAgo[2] = {};
    threeDaysAgo[0].tv_sec = threeDaysAgo[1].tv_sec = time(nullptr) - 3 * 24 * 3600;
    return ::utimes(QFile::encodeName(path).constData(), threeDaysAgo) == 0;
}

// The file's last change, in seconds; -1 when it cannot be asked.
inline qint64 changedAt(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_mtim.tv_sec) : -1;
}

// Runs this program as user nobody with the arguments after its path and
// the extra environment, and with a home of its own (so nothing its windows
// keep lands in the folders tested); what it printed. The test fails when
// the child did not finish or failed. A runner (a tracer's command line)
// starts the child in setpriv's place, as this user.
inline QString runAsNobody(const QStringList &arguments, const QList<QPair<QString, QString>> &environment = {},
                           const QStringList &runner = {})
{
    const QString home = outPath(QStringLiteral("nobody-home"));
    [&] {
        QVERIFY(QDir().mkpath(home));
        QCOMPARE(::chmod(QFile::encodeName(home).constData(), 0777), 0);
    }();
    QProcess child;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("HOME"), home);
    variables.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    variables.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    for (const auto &[name, value] : environment)
        variables.insert(name, value);
    // The leak check cannot run under a tracer.
    if (!runner.isEmpty())
        variables.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    child.setProcessEnvironment(variables);
    const QStringList start = runner.isEmpty()
                                  ? QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"}
                                  : runner;
    child.start(start.first(), start.mid(1) + QStringList{"--", QCoreApplication::applicationFilePath()} + arguments);
    const bool finished = child.waitForFinished(functionTimeoutMs());
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    [&] {
        QVERIFY2(finished, "the child run as another user did not finish");
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(out + QString::fromUtf8(child.readAllStandardError())));
    }();
    return out;
}

} // namespace testsupport

// The main of a test program that runs itself again as another user: with
// `flag` first, the tests of a ChildObject made from the arguments after it
// (the scratch folder and the screen are the parent's); otherwise those of
// TestObject.
#define QUILLARY_APP_TEST_MAIN_WITH_CHILD(TestObject, ChildObject, flag)        \
    int main(int argc, char *argv[])                                            \
    {                                                                           \
        if (argc > 1 && qstrcmp(argv[1], flag) == 0) {                          \
            QApplication app(argc, argv);                                       \
            app.setAttribute(Qt::AA_Use96Dpi, true);                            \
            ChildObject child(QCoreApplication::arguments().mid(2));            \
            char *programOnly[] = {argv[0], nullptr};                           \
            return QTest::qExec(&child, 1, programOnly);                        \
        }                                                                       \
        QUILLARY_RUN_APP_TEST(TestObject)                                       \
    }
