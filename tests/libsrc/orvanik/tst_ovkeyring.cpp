// The server dialogs' password against a real keyring: a private D-Bus
// session with gnome-keyring's secret service, started by the program itself.
#include "keyringsession.h"
#include "orvaniktesting.h"
#include "serversession.h"
#include "ovaccessdialog.h"
#include "ovserversettings.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>

using orvaniktesting::freshFolder;
using orvaniktesting::Server;
using orvaniktesting::settingsFile;

namespace {

QString keyringEntry()
{
    const auto found = testsupport::runTool(QStringLiteral("secret-tool"),
                                            {QStringLiteral("lookup"), QStringLiteral("server"),
                                             OVServerSettings::keyringService(), QStringLiteral("user"),
                                             OVServerSettings::keyringKey()});
    return QString::fromUtf8(found.out).trimmed();
}

} // namespace

class TestOVKeyring : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "no private D-Bus session");
        orvaniktesting::useTestSettings(true);
    }

    void plainPasswordOfOlderVersionMovesToKeyring()
    {
        {
            QSettings old(settingsFile(), QSettings::IniFormat);
            old.setValue(QStringLiteral("url"), QStringLiteral("https://db.example.org"));
            old.setValue(QStringLiteral("passwd"), QStringLiteral("old-plain"));
        }
        OVServerSettings settings = OVServerSettings::load();
        QCOMPARE(settings.password, QStringLiteral("old-plain"));
        QVERIFY(settings.save());
        QCOMPARE(keyringEntry(), QStringLiteral("old-plain"));
        QVERIFY(!QSettings(settingsFile(), QSettings::IniFormat).contains(QStringLiteral("passwd")));
        QCOMPARE(OVServerSettings::load().password, QStringLiteral("old-plain"));
    }

    void dialogLoginGoesThroughKeyring()
    {
        Server server;
        const QString password = QStringLiteral("Keyring-Only-\u00e4-5d1e");
        {
            OVAccessDialog dialog;
            ServerSession session;
            dialog.setSession(&session);
            child(&dialog, "urlEdit")->setText(server.url().toString());
            child(&dialog, "userEdit")->setText(QStringLiteral("alice"));
            child(&dialog, "passwordEdit")->setText(password);
            child(&dialog, "searchEdit")->setText(QStringLiteral("who"));
            orvaniktesting::answerNextQuestion(QMessageBox::Yes);
            dialog.findChild<QPushButton *>(QStringLiteral("searchButton"))->click();
            QCOMPARE(dialog.findChild<QListWidget *>(QStringLiteral("imagesListWidget"))->item(0)->text(),
                     QStringLiteral("/ds/images/alice-%1 ( 1x1x1x1x1 )").arg(password.size()));
        }
        QCOMPARE(keyringEntry(), password);
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("Keyring-Only"));

        // A new dialog signs in with what the keyring holds.
        OVAccessDialog again;
        QCOMPARE(child(&again, "passwordEdit")->text(), password);
        QCOMPARE(child(&again, "userEdit")->text(), QStringLiteral("alice"));
    }

private:
    static QLineEdit *child(QObject *dialog, const char *name)
    {
        return dialog->findChild<QLineEdit *>(QString::fromLatin1(name));
    }
};

int main(int argc, char *argv[])
{
    if (!testsupport::enterKeyringSession(argc, argv, QUILLARY_TEST_OUT "-keyring"))
        return 1;
    QApplication app(argc, argv);
    TestOVKeyring tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_ovkeyring.moc"
