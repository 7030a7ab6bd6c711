/*
 * Tests NetworkConfig's URL parsing, derived URLs, upload folder, completeness check, the layering
 * of a defaults file under the user's file, password handling through a credential store,
 * server-config import and the login dialog. Before every slot, init clears the user settings,
 * removes the defaults file beside the application and installs a fresh MemoryCredentialStore, so
 * each slot starts with no files and an empty, reachable store. m_store keeps a raw pointer to
 * that store, so slots can inspect its entries or switch it off. settingsFolderText joins every
 * file under the settings folder, so a slot can prove that a password never reached disk. Dialogs
 * and message boxes are answered by callbacks that are registered before the call that opens them.
 */
#include "dconfig.h"
#include "networkconfig.h"
#include "quserdialog.h"

#include "memorycredentialstore.h"
#include "apptestsupport.h"
#include "laidouttexts.h"

#include <QDirIterator>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>

using namespace testsupport;

namespace {

// Creates the parent folders first. Returns true only when the file opened and every byte was
// written, so a short write fails the caller's QVERIFY.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestNetworkConfig : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void parseUrl_data();
    void parseUrl();
    void derivedUrls_data();
    void derivedUrls();
    void uploadFolder_data();
    void uploadFolder();
    void completeness();
    void userFileOverDefaultsKeyByKey_data();
    void userFileOverDefaultsKeyByKey();
    void savedPasswordsLeaveNoPlainCopy();
    void plainPasswordMovesIntoKeyring();
    void withoutKeyringPasswordsStayInSession();
    void readImportFile_data();
    void readImportFile();
    void importAsksAndWrites();
    void importDeclinedChangesNothing();
    void importRefusesOtherSchemes();
    void importOfLongTextsAsksAtOnce_data();
    void importOfLongTextsAsksAtOnce();
    void loginAcceptedSaves();
    void loginCancelledSavesNothing();
    void loginRefusesFolderClimbingUserName();
    void loginDialogScreenshot();

private:
    // The defaults file sits beside the executable, and the user's file lies over it key by key.
    QString defaultsFile() const { return applicationDirectory() + QStringLiteral("/Quillary.ini"); }
    // Everything stored as text under the settings folder.
    QByteArray settingsFolderText() const;
    // Not owned, and replaced by every init, so it points at the store of the current slot only.
    MemoryCredentialStore *m_store = nullptr;
};

QByteArray TestNetworkConfig::settingsFolderText() const
{
    QByteArray all;
    // Walks the files in every subfolder of the folder that holds the user settings file. A file
    // that fails to open is skipped silently rather than failing the slot.
    QDirIterator it(QFileInfo(userSettingsFile()).path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

void TestNetworkConfig::initTestCase()
{
    // Drops a defaults file that an earlier run could have left beside the application.
    QFile::remove(defaultsFile());
}

void TestNetworkConfig::init()
{
    // Each slot starts with no user file, no defaults file and an empty store that answers.
    clearUserSettings();
    QFile::remove(defaultsFile());
    m_store = installMemoryStore();
}

void TestNetworkConfig::cleanupTestCase()
{
    QFile::remove(defaultsFile());
}

void TestNetworkConfig::parseUrl_data()
{
    // Rows expect -1 when no port is given, and 0 when a port is given but unusable, such as abc,
    // or 70000, which is above 65535.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("userInfo");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");
    QTest::newRow("full") << "https://db.example.org:8443/upload/here" << "https" << "" << "db.example.org" << 8443
                          << "/upload/here";
    QTest::newRow("bare host") << "db.example.org" << "" << "" << "db.example.org" << -1 << "";
    QTest::newRow("host and two segments") << "db.example.org/a/b" << "" << "" << "db.example.org" << -1 << "/a/b";
    QTest::newRow("port not a number") << "http://db:abc/x" << "http" << "" << "db" << 0 << "/x";
    QTest::newRow("port out of range") << "db:70000" << "" << "" << "db" << 0 << "";
    QTest::newRow("empty") << "" << "" << "" << "" << -1 << "";
    // A text that starts with a slash has no host, so the whole text is taken as the path.
    QTest::newRow("path only") << "/cgi-bin/notify.py" << "" << "" << "" << -1 << "/cgi-bin/notify.py";
    // The user info keeps every colon after the first, so bob:pa:ss stays whole, and the port
    // after the host is still read.
    QTest::newRow("user and password") << "ftp://bob:pa:ss@files.example.org:2121/in" << "ftp" << "bob:pa:ss"
                                       << "files.example.org" << 2121 << "/in";
    QTest::newRow("user only") << "bob@files.example.org" << "" << "bob" << "files.example.org" << -1 << "";
    // host() reports an IPv6 address without its brackets, and the port after the closing bracket
    // is still read.
    QTest::newRow("ipv6 with port") << "http://[::1]:8080/up" << "http" << "" << "::1" << 8080 << "/up";
    QTest::newRow("ipv6 without port") << "[fe80::2]/up" << "" << "" << "fe80::2" << -1 << "/up";
    // A colon in the path is no port.
    QTest::newRow("colon in path") << "db.example.org/a:b" << "" << "" << "db.example.org" << -1 << "/a:b";
    // Only the first scheme counts: the path stops before the second ://, which leaves /x.
    QTest::newRow("second scheme dropped") << "http://db/x://y" << "http" << "" << "db" << -1 << "/x";
}

void TestNetworkConfig::parseUrl()
{
    QFETCH(QString, text);
    const QUrl url = NetworkConfig::parseUrl(text);
    // QTEST compares each part with the column of the same name in the current row.
    QTEST(url.scheme(), "scheme");
    QTEST(url.userInfo(), "userInfo");
    QTEST(url.host(), "host");
    QTEST(url.port(), "port");
    QTEST(url.path(), "path");
}

void TestNetworkConfig::derivedUrls_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // A path that starts with a slash joins the host, and http is assumed when the host has no
    // scheme. The IPv6 row shows the brackets restored in the output.
    QTest::newRow("plain path takes the host") << "db.example.org:8080" << "/upload" << "http://db.example.org:8080/upload";
    // A path that is already a full URL replaces the host entirely, its scheme included.
    QTest::newRow("full url keeps its own") << "https://db.example.org" << "ftp://files.example.org/in"
                                           << "ftp://files.example.org/in";
    QTest::newRow("empty path takes the host's") << "https://db.example.org/base" << ""
                                                << "https://db.example.org/base";
    QTest::newRow("ipv6 host") << "[::1]:9000" << "/in" << "http://[::1]:9000/in";
}

void TestNetworkConfig::derivedUrls()
{
    QFETCH(QString, host);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    NetworkConfig config;
    config.hostName = host;
    config.transferPath = path;
    config.signalingPath = path;
    // Transfer and signaling URLs follow the same rule, so both are checked against one expected
    // value.
    QCOMPARE(config.transferUrl().toString(), expected);
    QCOMPARE(config.signalingUrl().toString(), expected);
    // In every row here the host URL gets a scheme, even where the host text had none.
    QCOMPARE(config.hostUrl().scheme().isEmpty(), false);
}

void TestNetworkConfig::uploadFolder_data()
{
    QTest::addColumn<QString>("transfer");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("expected");
    // The transfer path is cleaned before the user name is appended as one segment. A user name
    // that is empty or "..", or that holds a slash or a backslash, yields an empty folder.
    QTest::newRow("trailing slash") << "/incoming/" << "alice" << "/incoming/alice";
    QTest::newRow("dots cleaned") << "/a/./b/../in" << "alice" << "/a/in/alice";
    QTest::newRow("climbing user") << "/incoming" << ".." << "";
    QTest::newRow("two segments") << "/incoming" << "alice/../bob" << "";
    QTest::newRow("backslash") << "/incoming" << "a\\b" << "";
    QTest::newRow("no user") << "/incoming" << "" << "";
}

void TestNetworkConfig::uploadFolder()
{
    NetworkConfig config;
    QFETCH(QString, transfer);
    QFETCH(QString, user);
    config.transferPath = transfer;
    config.httpUserName = user;
    QTEST(config.uploadFolder(), "expected");
}

void TestNetworkConfig::completeness()
{
    NetworkConfig config;
    config.hostName = QStringLiteral("db");
    config.ftpUserName = QStringLiteral("f");
    config.ftpPassword = QStringLiteral("fp");
    config.httpUserName = QStringLiteral("h");
    config.httpPassword = QStringLiteral("hp");
    // Only the host and the four credentials count; the transfer and signaling paths stay empty
    // here.
    QVERIFY(!config.isIncomplete()); // the paths are not needed
    // Pointers to members let one loop clear each required field in turn on a fresh copy, which
    // proves that every one of them is needed on its own.
    for (QString NetworkConfig::*field : {&NetworkConfig::hostName, &NetworkConfig::ftpUserName,
                                          &NetworkConfig::ftpPassword, &NetworkConfig::httpUserName,
                                          &NetworkConfig::httpPassword}) {
        NetworkConfig copy = config;
        (copy.*field).clear();
        QVERIFY(copy.isIncomplete());
    }
}

void TestNetworkConfig::userFileOverDefaultsKeyByKey_data()
{
    QTest::addColumn<QString>("key");
    // An invalid QVariant means the user file lacks the key. A valid empty string is a real user
    // value, and it must still override the defaults.
    QTest::addColumn<QVariant>("user"); // invalid: the user file lacks the key
    QTest::addColumn<QString>("expected");
    QTest::newRow("host from defaults") << "Network_config/HostName" << QVariant() << "site.example.org";
    QTest::newRow("ftp user from user file") << "ftp/UserName" << QVariant("mine") << "mine";
    QTest::newRow("empty user value wins") << "ftp/UserName" << QVariant("") << "";
    QTest::newRow("transfer from defaults") << "Network_config/TransferPath" << QVariant() << "/site/in";
    QTest::newRow("signaling from user") << "Network_config/SignalingPath" << QVariant("/my.py") << "/my.py";
    QTest::newRow("http user from defaults") << "http/UserName" << QVariant() << "siteuser";
    QTest::newRow("document path from user") << "Network_config/vx_config" << QVariant("/doc.xml") << "/doc.xml";
    // A password in the defaults file is still read when the user file has none.
    QTest::newRow("ftp password from defaults") << "ftp/UserPassword" << QVariant() << "sitepw";
    // The user's value, userpw, wins over the defaults file's sitehttp.
    QTest::newRow("http password from user") << "http/UserPassword" << QVariant("userpw") << "userpw";
}

void TestNetworkConfig::userFileOverDefaultsKeyByKey()
{
    QFETCH(QString, key);
    QFETCH(QVariant, user);
    // The defaults file supplies every key, and each row sets at most one key in the user file.
    QVERIFY(writeFile(defaultsFile(), "[Network_config]\nHostName=site.example.org\nTransferPath=/site/in\n"
                                      "SignalingPath=/site.py\nvx_config=/site.xml\n"
                                      "[ftp]\nUserName=siteftp\nUserPassword=sitepw\n"
                                      "[http]\nUserName=siteuser\nUserPassword=sitehttp\n"));
    if (user.isValid())
        setUserValue(key, user);
    NetworkConfig config;
    config.load();
    // Maps each settings key to the loaded field, so a row names its field by key. vx_config is
    // read into configDocumentPath.
    const QMap<QString, QString> fields{
        {"Network_config/HostName", config.hostName},       {"ftp/UserName", config.ftpUserName},
        {"ftp/UserPassword", config.ftpPassword},           {"Network_config/TransferPath", config.transferPath},
        {"Network_config/SignalingPath", config.signalingPath}, {"http/UserName", config.httpUserName},
        {"http/UserPassword", config.httpPassword},         {"Network_config/vx_config", config.configDocumentPath}};
    QTEST(fields.value(key), "expected");
}

void TestNetworkConfig::savedPasswordsLeaveNoPlainCopy()
{
    NetworkConfig config;
    config.hostName = QStringLiteral("db.example.org");
    config.ftpUserName = QStringLiteral("ftpuser");
    config.ftpPassword = QStringLiteral("ftp-Secret-1");
    config.httpUserName = QStringLiteral("alice");
    config.httpPassword = QStringLiteral("http-Secret-2");
    config.configDocumentPath = QStringLiteral("/never-saved.xml");
    // With the store answering, save succeeds and puts each password into the store under its
    // settings key.
    QVERIFY(config.save());
    QCOMPARE(m_store->entries.value("ftp/UserPassword"), QStringLiteral("ftp-Secret-1"));
    QCOMPARE(m_store->entries.value("http/UserPassword"), QStringLiteral("http-Secret-2"));
    const QByteArray onDisk = settingsFolderText();
    // The host proves that the file was written. Neither secret, nor even a UserPassword key, may
    // appear, and configDocumentPath is not among the values save writes.
    QVERIFY(onDisk.contains("db.example.org"));
    QVERIFY(!onDisk.contains("Secret"));
    QVERIFY(!onDisk.contains("UserPassword"));
    QVERIFY(!onDisk.contains("never-saved"));

    // A second object reads the passwords back from the store, so it is complete with nothing on
    // disk.
    NetworkConfig again;
    again.load();
    QCOMPARE(again.ftpPassword, config.ftpPassword);
    QCOMPARE(again.httpPassword, config.httpPassword);
    QVERIFY(!again.isIncomplete());
}

void TestNetworkConfig::plainPasswordMovesIntoKeyring()
{
    // A user file written before the keyring was used.
    setUserValue(QStringLiteral("ftp/UserPassword"), QStringLiteral("old-plain"));
    setUserValue(QStringLiteral("ftp/UserName"), QStringLiteral("ftpuser"));
    NetworkConfig config;
    // load copies the plain password into the store and removes it from the file, while the user
    // name in the same group stays.
    config.load();
    QCOMPARE(config.ftpPassword, QStringLiteral("old-plain"));
    QCOMPARE(m_store->entries.value("ftp/UserPassword"), QStringLiteral("old-plain"));
    QVERIFY(!settingsFolderText().contains("old-plain"));
    QCOMPARE(userValue(QStringLiteral("ftp/UserName")).toString(), QStringLiteral("ftpuser"));
    // The keyring's entry wins over a plain one found later.
    setUserValue(QStringLiteral("ftp/UserPassword"), QStringLiteral("stale"));
    // With a store entry present, reloading keeps the store's value, and it still strips the stale
    // plain copy from the file.
    config.load();
    QCOMPARE(config.ftpPassword, QStringLiteral("old-plain"));
    QVERIFY(!settingsFolderText().contains("stale"));
}

void TestNetworkConfig::withoutKeyringPasswordsStayInSession()
{
    // From here on, every read and write returns reachable false with an error text.
    m_store->reachable = false;
    setUserValue(QStringLiteral("http/UserPassword"), QStringLiteral("legacy"));
    NetworkConfig config;
    config.load();
    // Nothing to move it to: the user's file keeps it rather than lose it.
    QCOMPARE(config.httpPassword, QStringLiteral("legacy"));
    QVERIFY(settingsFolderText().contains("legacy"));

    config.ftpPassword = QStringLiteral("session-only");
    config.httpPassword = QStringLiteral("new-one");
    QString problem;
    // save reports failure and fills in the problem text. The new passwords are not written to the
    // file, and the legacy plain copy is gone from it too.
    QVERIFY(!config.save(&problem));
    QVERIFY(!problem.isEmpty());
    const QByteArray onDisk = settingsFolderText();
    QVERIFY(!onDisk.contains("session-only"));
    QVERIFY(!onDisk.contains("new-one"));
    QVERIFY(!onDisk.contains("legacy"));
    // A separate object still gets the new values from load, although neither the disk nor the
    // store has them, so they are held within the running process.
    NetworkConfig again;
    again.load();
    QCOMPARE(again.ftpPassword, QStringLiteral("session-only"));
    QCOMPARE(again.httpPassword, QStringLiteral("new-one"));
    // Once the keyring answers, the session copy goes into it.
    m_store->reachable = true;
    // save now succeeds and writes the kept value into the store.
    QVERIFY(again.save());
    QCOMPARE(m_store->entries.value("ftp/UserPassword"), QStringLiteral("session-only"));
}

void TestNetworkConfig::readImportFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QStringList>("values"); // key=value in file order
    // Values come in file order, with keys in the settings naming rather than the file's own group
    // and item names, and a later duplicate replaces an earlier value.
    QTest::newRow("capital FTP group, exact item names, later duplicate wins")
        << "site.orvanikconfig" << true
        << QStringList{"Network_config/HostName=ftp://images.example.org:2121", "ftp/UserName=ftpuser",
                       "ftp/UserPassword=ftp-secret", "Network_config/TransferPath=/incoming/",
                       "Network_config/SignalingPath=/cgi-bin/notify.py", "http/UserName=alice",
                       "http/UserPassword=ome-secret"};
    QTest::newRow("http reads its first item only; no value writes empty")
        << "http-second-item.orvanikconfig" << true << QStringList{"ftp/UserName="};
    QTest::newRow("root is not config") << "not-config.orvanikconfig" << false << QStringList();
    QTest::newRow("malformed") << "malformed.orvanikconfig" << false << QStringList();
    QTest::newRow("missing") << "nothing-here.orvanikconfig" << false << QStringList();
}

void TestNetworkConfig::readImportFile()
{
    QFETCH(QString, file);
    QFETCH(bool, usable);
    QFETCH(QStringList, values);
    // A missing file, malformed XML or a root other than config gives an empty optional. A usable
    // file gives key/value pairs, which are walked in order.
    const auto read = NetworkConfig::readServerConfig(dataPath("server/" + file));
    QCOMPARE(read.has_value(), usable);
    if (!read)
        return;
    QStringList seen;
    for (const auto &[key, value] : *read)
        seen << key + '=' + value;
    QCOMPARE(seen, values);
}

void TestNetworkConfig::importAsksAndWrites()
{
    NetworkConfig window; // a holder loaded before the import
    window.load();
    QString seen;
    // Registers the answer before the import runs. The box's text is copied into seen, so the slot
    // can check what the question showed.
    answerNextMessageBox(QStringLiteral("&Yes"), &seen);
    QVERIFY(NetworkConfig::importServerConfig(dataPath("server/site.orvanikconfig")));
    QVERIFY2(seen.contains("ftp://images.example.org:2121"), qPrintable(seen));
    QCOMPARE(userValue(QStringLiteral("Network_config/HostName")).toString(),
             QStringLiteral("ftp://images.example.org:2121"));
    QCOMPARE(userValue(QStringLiteral("http/UserName")).toString(), QStringLiteral("alice"));
    // The imported HTTP password goes to the store, and no secret goes into the user file.
    QCOMPARE(m_store->entries.value("http/UserPassword"), QStringLiteral("ome-secret"));
    QVERIFY(!settingsFolderText().contains("secret"));
    // The import writes the settings only, so an object loaded earlier keeps its old values until
    // it calls load again.
    QCOMPARE(window.hostName, QString()); // until it loads again
    window.load();
    QCOMPARE(window.hostName, QStringLiteral("ftp://images.example.org:2121"));
    QCOMPARE(window.ftpPassword, QStringLiteral("ftp-secret"));
}

void TestNetworkConfig::importDeclinedChangesNothing()
{
    setUserValue(QStringLiteral("Network_config/HostName"), QStringLiteral("mine.example.org"));
    QString seen;
    answerNextMessageBox(QStringLiteral("&No"), &seen);
    QVERIFY(!NetworkConfig::importServerConfig(dataPath("server/site.orvanikconfig")));
    // The question shows the value now and the one it would set, never a password.
    QVERIFY2(seen.contains("mine.example.org") && seen.contains("images.example.org"), qPrintable(seen));
    QVERIFY2(!seen.contains("secret"), qPrintable(seen));
    QCOMPARE(userValue(QStringLiteral("Network_config/HostName")).toString(), QStringLiteral("mine.example.org"));
    // Declining also writes no password to the store.
    QVERIFY(m_store->entries.isEmpty());
}

void TestNetworkConfig::importRefusesOtherSchemes()
{
    QString seen;
    answerNextMessageBox(QStringLiteral("OK"), &seen);
    QVERIFY(!NetworkConfig::importServerConfig(dataPath("server/file-scheme.orvanikconfig")));
    QVERIFY2(seen.contains("file:///etc"), qPrintable(seen));
    QVERIFY(!QFile::exists(userSettingsFile()) || !settingsFolderText().contains("mallory"));
}

void TestNetworkConfig::importOfLongTextsAsksAtOnce_data()
{
    // Columns: the group and item names in the file, the start of the long value, the button to
    // press, and the key that gets written.
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("start"); // of the long value
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("key"); // the setting it writes; empty: none
    // A group named ome in the import file writes an http key.
    QTest::newRow("HTTP user name") << "ome" << "UserName" << "alice" << "&Yes" << "http/UserName";
    // A host address with the file scheme is refused, so only OK can be pressed and nothing is
    // written.
    QTest::newRow("refused address") << "ftp" << "HostName" << "file:///etc/" << "OK" << "";
}

// A server-settings file with a value of 4 MB: the question (or the
// refusal) quotes its beginning and length and lays out no more; an
// accepted value is written whole. Laid out whole, the question on a value
// of 13 MB held the program for more than a minute.
void TestNetworkConfig::importOfLongTextsAsksAtOnce()
{
    QFETCH(QString, group);
    QFETCH(QString, item);
    QFETCH(QString, start);
    QFETCH(QString, button);
    QFETCH(QString, key);
    // 4 << 20 is 4,194,304 'x' characters after the start text, so the value is over 4 MB long.
    const QString value = start + QString(4 << 20, QLatin1Char('x'));
    const QString file = outPath(QStringLiteral("long.orvanikconfig"));
    // The value goes into the attribute unescaped. The start texts hold no quote or ampersand, so
    // the XML stays well formed.
    QVERIFY(writeFile(file, QStringLiteral("<?xml version=\"1.0\"?><config><tag name=\"%1\"><tag name=\"%2\" value=\"%3\"/>"
                                           "</tag></config>")
                                .arg(group, item, value)
                                .toUtf8()));
    QString seen;
    // Starts at length -1, so the check below fails if no box ever appeared and the callback never
    // ran.
    LaidOutText laid{-1, QStringLiteral("no question")};
    onNextModal<QMessageBox>([&](QMessageBox *box) {
        seen = box->text();
        box->grab().save(outPath(QStringLiteral("import-long-%1.png").arg(item)));
        // The longest laid-out text is measured while the box is still shown, before the button
        // closes it.
        laid = longestLaidOut(box);
        buttonWithText(box, button)->click();
    });
    // The import returns true only in the accepted row, the one whose key is not empty.
    QCOMPARE(NetworkConfig::importServerConfig(file), !key.isEmpty());
    QVERIFY2(laid.length >= 0 && laid.length < kLaidOutAtMost, qPrintable(laid.said()));
    // The box quotes the first 100 characters, an ellipsis and the total length with locale digit
    // grouping. With the start text alice, for example, the length reads 4,194,309. The whole box
    // text stays under 2000 characters.
    QVERIFY2(seen.contains(value.left(100) + QStringLiteral("… (%L1 characters)").arg(value.size())), qPrintable(seen.left(2000)));
    QVERIFY(seen.size() < 2000);
    if (!key.isEmpty())
        QCOMPARE(userValue(key).toString(), value);
}

namespace {
// Fills the login dialog once it is shown and presses one of its buttons.
void answerLoginDialog(const QString &button, const QHash<QString, QString> &texts, bool *okEnabled = nullptr)
{
    // Captures the texts and the pointer by value. OK's enabled state is read after the fields are
    // filled, so it reflects the typed values. A failing QVERIFY returns only from the lambda.
    onNextModal<QUserDialog>([=](QUserDialog *dialog) {
        for (auto it = texts.cbegin(); it != texts.cend(); ++it)
            dialog->findChild<QLineEdit *>(it.key())->setText(it.value());
        QPushButton *press = buttonWithText(dialog, button);
        if (okEnabled)
            *okEnabled = buttonWithText(dialog, QStringLiteral("OK"))->isEnabled();
        QVERIFY(press);
        press->click();
    });
}
} // namespace

void TestNetworkConfig::loginAcceptedSaves()
{
    // The dialog fills no FTP user field here, so the FTP user name can only come from the user
    // file.
    setUserValue(QStringLiteral("ftp/UserName"), QStringLiteral("ftpuser"));
    NetworkConfig config;
    answerLoginDialog(QStringLiteral("OK"), {{"serverName", "https://db.example.org"},
                                             {"userName", "alice"},
                                             {"password", "typed-Secret"},
                                             {"ftpPassword", "ftp-Typed"}});
    QVERIFY(config.editLogin());
    QCOMPARE(config.ftpUserName, QStringLiteral("ftpuser")); // loaded, as the record was incomplete
    QCOMPARE(userValue(QStringLiteral("Network_config/HostName")).toString(), QStringLiteral("https://db.example.org"));
    QCOMPARE(m_store->entries.value("http/UserPassword"), QStringLiteral("typed-Secret"));
    QCOMPARE(m_store->entries.value("ftp/UserPassword"), QStringLiteral("ftp-Typed"));
    // Neither typed password reaches any file under the settings folder.
    QVERIFY(!settingsFolderText().contains("Typed"));
}

void TestNetworkConfig::loginCancelledSavesNothing()
{
    QVERIFY(writeFile(defaultsFile(), "[Network_config]\nHostName=site.example.org\n"));
    NetworkConfig config;
    answerLoginDialog(QStringLiteral("Cancel"), {{"serverName", "typed.example.org"}});
    QVERIFY(!config.editLogin());
    // After Cancel the host still comes from the defaults file, despite the typed text. No user
    // file is created and no password is stored.
    QCOMPARE(config.hostName, QStringLiteral("site.example.org"));
    QVERIFY(!QFile::exists(userSettingsFile()));
    QVERIFY(m_store->entries.isEmpty());
}

void TestNetworkConfig::loginRefusesFolderClimbingUserName()
{
    NetworkConfig config;
    bool okEnabled = true;
    // While the user name is "..", OK must be disabled, so the dialog is left through Cancel and
    // editLogin's result is not checked.
    answerLoginDialog(QStringLiteral("Cancel"), {{"userName", ".."}}, &okEnabled);
    config.editLogin();
    QVERIFY(!okEnabled);
    // A plain user name enables OK again, and pressing it accepts the dialog.
    answerLoginDialog(QStringLiteral("OK"), {{"userName", "alice"}}, &okEnabled);
    QVERIFY(config.editLogin());
    QVERIFY(okEnabled);
}

void TestNetworkConfig::loginDialogScreenshot()
{
    // The fields are set through the dialog's members directly. The transfer path sits in a
    // section that stays hidden until trig_advanced shows it.
    QUserDialog dialog(QStringLiteral("ORVANE Login"));
    dialog.serverNameEdit->setText(QStringLiteral("https://db.example.org"));
    dialog.userNameEdit->setText(QStringLiteral("alice"));
    dialog.passwordEdit->setText(QStringLiteral("hidden"));
    dialog.transferPathEdit->setText(QStringLiteral("/incoming"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!dialog.transferPathEdit->isVisible());
    QVERIFY(dialog.grab().save(outPath(QStringLiteral("logindialog.png"))));
    dialog.trig_advanced();
    QVERIFY(dialog.transferPathEdit->isVisible());
    QVERIFY(dialog.grab().save(outPath(QStringLiteral("logindialog-advanced.png"))));
    // password() returns the typed text while the edit itself masks it.
    QCOMPARE(dialog.password(), QStringLiteral("hidden"));
    QCOMPARE(dialog.passwordEdit->echoMode(), QLineEdit::Password);
}

QUILLARY_APP_TEST_MAIN(TestNetworkConfig)
#include "tst_networkconfig.moc"
