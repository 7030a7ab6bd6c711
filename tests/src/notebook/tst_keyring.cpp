// The passwords against a real keyring: a private D-Bus session with
// gnome-keyring's secret service, started by the program itself so the other
// tests need no D-Bus.
#include "credentialstore.h"
#include "networkconfig.h"
#include "quserdialog.h"

#include "notebooktestsupport.h"

#include <QLineEdit>

#include <unistd.h>

using namespace testsupport;

class TestKeyring : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void storeRoundTrip();
    void loginPasswordReachesKeyringOnly();
};

void TestKeyring::initTestCase()
{
    // Fails at once unless a session bus address is set, which only the re-run under
    // dbus-run-session in main provides. User settings are cleared so the login test starts with
    // none stored.
    QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "no private D-Bus session");
    clearUserSettings();
}

void TestKeyring::storeRoundTrip()
{
    // The service name keeps these entries apart from the program's own.
    KeychainCredentialStore store(QStringLiteral("QuillaryTest"));
    // A key that was never written must still come back reachable with no secret, so "no such
    // entry" is told apart from "keyring unreachable".
    const CredentialStore::Result missing = store.read(QStringLiteral("nothing/here"));
    QVERIFY2(missing.reachable, qPrintable(missing.error));
    QVERIFY(!missing.secret);
    // The password has non-ASCII letters and a space, so the round trip also checks that the
    // text's encoding survives.
    QVERIFY(store.write(QStringLiteral("ftp/UserPassword"), QStringLiteral("p\u00e4ss w\u00f6rd")).reachable);
    // Another store object reads what the keyring keeps, not a cache.
    const CredentialStore::Result back =
        KeychainCredentialStore(QStringLiteral("QuillaryTest")).read(QStringLiteral("ftp/UserPassword"));
    QVERIFY2(back.reachable, qPrintable(back.error));
    QCOMPARE(back.secret.value_or(QString()), QStringLiteral("p\u00e4ss w\u00f6rd"));
}

void TestKeyring::loginPasswordReachesKeyringOnly()
{
    const QString password = QStringLiteral("Keyring-Only-7f3a");
    NetworkConfig config;
    // Registered before editLogin, because the dialog is modal and would block the test until
    // answered.
    onNextModal<QUserDialog>([&](QUserDialog *dialog) {
        dialog->findChild<QLineEdit *>("serverName")->setText(QStringLiteral("db.example.org"));
        dialog->findChild<QLineEdit *>("userName")->setText(QStringLiteral("alice"));
        dialog->findChild<QLineEdit *>("password")->setText(password);
        buttonWithText(dialog, QStringLiteral("OK"))->click();
    });
    // The dialog was accepted with OK, and editLogin is expected to report true.
    QVERIFY(config.editLogin());

    // The desktop's own tool finds it under the program's service.
    const ToolResult found = runTool(QStringLiteral("secret-tool"),
                                     {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("Quillary"),
                                      QStringLiteral("user"), QStringLiteral("http/UserPassword")});
    QUILLARY_REQUIRE_TOOL(found);
    QCOMPARE(QString::fromUtf8(found.out).trimmed(), password);

    // The folder of the settings file is searched as a whole, so no other file written beside it
    // may hold the password either.
    const QString folder = QFileInfo(userSettingsFile()).path();
    QVERIFY(QFile::exists(userSettingsFile()));
    QProcess grep;
    // -r searches the folder recursively, -l prints only the names of matching files, and -F takes
    // the password as fixed text rather than a pattern.
    grep.start(QStringLiteral("grep"), {QStringLiteral("-rlF"), password, folder});
    QVERIFY(grep.waitForFinished());
    QCOMPARE(grep.exitCode(), 1); // 1: no file holds it
    // An empty output backs the exit code: no file name was listed.
    QCOMPARE(grep.readAllStandardOutput(), QByteArray());

    // A fresh config that loads from storage can only get the password back from the keyring,
    // since no settings file holds it.
    NetworkConfig again;
    again.load();
    QCOMPARE(again.httpPassword, password);
}

int main(int argc, char *argv[])
{
    // The variable marks the second pass; it is set before the exec, so the re-run program goes
    // straight to the tests instead of re-executing again.
    if (qEnvironmentVariableIsEmpty("QUILLARY_KEYRING_SESSION")) {
        // Run again inside a private session bus with an unlocked keyring
        // whose files live in the build folder.
        for (const char *tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"}) {
            // Each tool is checked before anything is changed, so a missing one ends the run with
            // exit code 1 and leaves the disk untouched.
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                fprintf(stderr, "missing tool: %s (install dbus, gnome-keyring and libsecret-tools)\n", tool);
                return 1;
            }
        }
        // The home folder is removed and made again, so every run starts with an empty keyring.
        const QByteArray home = QUILLARY_TEST_OUT "-keyring";
        QDir(QString::fromLocal8Bit(home)).removeRecursively();
        QDir().mkpath(QString::fromLocal8Bit(home));
        // Owner-only read, write and search, that is mode 0700.
        QFile::setPermissions(QString::fromLocal8Bit(home), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("QUILLARY_KEYRING_SESSION", "1");
        // HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR all point into the fresh folder, so the keyring
        // daemon's files and runtime sockets stay there and out of the real home.
        qputenv("HOME", home);
        qputenv("XDG_DATA_HOME", home + "/data");
        qputenv("XDG_RUNTIME_DIR", home);
        // The daemon reads the unlock password from stdin and starts only the secret service. The
        // && exec then replaces sh with this program; under sh -c the first argument after the
        // script becomes $0 and the rest $@.
        const char *script = "echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
                             "&& exec \"$0\" \"$@\"";
        // The const_casts only fit execvp's char* array; the strings are never written.
        std::vector<char *> args{const_cast<char *>("dbus-run-session"), const_cast<char *>("--"),
                                 const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(script)};
        // The program's own argv follows, so argv[0] becomes the script's $0 and the test options
        // pass through unchanged.
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        // execvp needs the argument array to end in a null pointer.
        args.push_back(nullptr);
        execvp("dbus-run-session", args.data());
        // execvp returns only if it failed, so this is reached only on failure.
        perror("dbus-run-session");
        return 1;
    }
    // Second pass, already inside the private bus: the program runs as an ordinary Qt test with
    // the QApplication built before qExec.
    testsupport::prepareAppTest();
    QApplication app(argc, argv);
    TestKeyring tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_keyring.moc"
