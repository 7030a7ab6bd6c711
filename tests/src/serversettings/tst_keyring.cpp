// The passwords against a real keyring: a private D-Bus session with
// gnome-keyring's secret service, started by the program itself so the other
// tests need no D-Bus.
#include "credentialstore.h"
#include "networkconfig.h"
#include "quserdialog.h"

#include "keyringsession.h"
#include "apptestsupport.h"

#include <QLineEdit>

using namespace testsupport;

// Unlike the other tests, these slots talk to the keyring service over the private session bus
// instead of a store in memory.
class TestKeyring : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void storeRoundTrip();
    void loginPasswordReachesKeyringOnly();
};

void TestKeyring::initTestCase()
{
    // Stops at once when no session bus address is set, since every later slot needs the keyring.
    // Clearing the user settings keeps a file left by an earlier run from supplying a password.
    QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "no private D-Bus session");
    clearUserSettings();
}

void TestKeyring::storeRoundTrip()
{
    KeychainCredentialStore store(QStringLiteral("QuillaryTest"));
    // A key that was never written must still answer reachable with no secret: an absent entry is
    // not an error.
    const CredentialStore::Result missing = store.read(QStringLiteral("nothing/here"));
    QVERIFY2(missing.reachable, qPrintable(missing.error));
    QVERIFY(!missing.secret);
    // The secret holds non-ASCII letters and a space, so the round trip also checks that the text
    // survives encoding.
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
    onNextModal<QUserDialog>([&](QUserDialog *dialog) {
        dialog->findChild<QLineEdit *>("serverName")->setText(QStringLiteral("db.example.org"));
        dialog->findChild<QLineEdit *>("userName")->setText(QStringLiteral("alice"));
        dialog->findChild<QLineEdit *>("password")->setText(password);
        buttonWithText(dialog, QStringLiteral("OK"))->click();
    });
    QVERIFY(config.editLogin());

    // The desktop's own tool finds it under the program's service.
    const ToolResult found = runTool(QStringLiteral("secret-tool"),
                                     {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("Quillary"),
                                      QStringLiteral("user"), QStringLiteral("http/UserPassword")});
    QUILLARY_REQUIRE_TOOL(found);
    // secret-tool looks the entry up by its server and user attributes and prints the password,
    // and trimmed drops its trailing newline.
    QCOMPARE(QString::fromUtf8(found.out).trimmed(), password);

    const QString folder = QFileInfo(userSettingsFile()).path();
    QVERIFY(QFile::exists(userSettingsFile()));
    QProcess grep;
    // -rlF searches every file under the settings folder for the password as a fixed string and
    // lists the files that match. Exit code 1 with empty output means no file matched.
    grep.start(QStringLiteral("grep"), {QStringLiteral("-rlF"), password, folder});
    QVERIFY(grep.waitForFinished());
    QCOMPARE(grep.exitCode(), 1); // 1: no file holds it
    QCOMPARE(grep.readAllStandardOutput(), QByteArray());

    // A fresh object loading from scratch proves that the password comes back from the keyring,
    // since no file holds it.
    NetworkConfig again;
    again.load();
    QCOMPARE(again.httpPassword, password);
}

int main(int argc, char *argv[])
{
    // The session is set up before QApplication is built, and a false return ends the program with
    // status 1.
    if (!testsupport::enterKeyringSession(argc, argv, QUILLARY_TEST_OUT "-keyring"))
        return 1;
    testsupport::prepareAppTest();
    QApplication app(argc, argv);
    TestKeyring tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_keyring.moc"
