/*
 * Tests FtpClient against a local FtpTestServer whose files are read back from its root folder.
 * Each test builds settings for the started server, attaches a Recorder that turns every client
 * signal into one line of text, then calls connectAndList and, where needed, putFiles, waiting
 * between the two. The listed, finished, failed and canceled signals each end one wait, so a test
 * waits once for the listing and once more for the upload. Further cases cover refused logins and
 * paths, unsafe remote names, cancel mid-transfer, explicit TLS with a key pin, listing parsing
 * and settings taken from the network config.
 */
#include "ftpclient.h"

#include "ftptestserver.h"
#include "networkconfig.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using FtpServer = FtpTestServer;

// Every signal as one line of text, in arrival order (the owner's thread).
struct Recorder : QObject {
    // Each signal's line, so a test can compare the whole order at once or slice it by phase.
    QStringList events;
    // The text of the last failed or canceled signal; it is only ever overwritten, so an empty
    // value means neither signal came.
    QString error;
    // The last listing received, replaced on each listed signal.
    QList<FtpListEntry> listing;
    // Set by the four signals that end a phase; wait() clears it, so each wait needs a new ending
    // signal.
    bool ended = false;
    // The Recorder is the context of every connection, so the slots stop when it is destroyed and
    // run in its thread.
    explicit Recorder(FtpClient &ftp)
    {
        connect(&ftp, &FtpClient::loggedIn, this, [this](bool tls) { events << QStringLiteral("loggedIn %1").arg(tls); });
        connect(&ftp, &FtpClient::inTransferFolder, this, [this] { events << QStringLiteral("inTransferFolder"); });
        connect(&ftp, &FtpClient::folderCreated, this, [this] { events << QStringLiteral("folderCreated"); });
        // The listing ends the connect phase: wait() returns here before any putFiles result.
        connect(&ftp, &FtpClient::listed, this, [this](const QList<FtpListEntry> &l) {
            listing = l;
            events << QStringLiteral("listed");
            ended = true;
        });
        connect(&ftp, &FtpClient::fileStarted, this,
                [this](int i, const QString &name) { events << QStringLiteral("started %1 %2").arg(i).arg(name); });
        connect(&ftp, &FtpClient::fileFinished, this, [this](int i) { events << QStringLiteral("finished %1").arg(i); });
        connect(&ftp, &FtpClient::finished, this, [this] {
            events << QStringLiteral("done");
            ended = true;
        });
        connect(&ftp, &FtpClient::failed, this, [this](const QString &m) {
            error = m;
            events << QStringLiteral("failed");
            ended = true;
        });
        connect(&ftp, &FtpClient::canceled, this, [this](const QString &said) {
            error = said;
            events << QStringLiteral("canceled");
            ended = true;
        });
    }
    // Processes events for up to 30 seconds until a phase ends; false on timeout. Clearing the
    // flag afterwards is what lets the same Recorder wait again for the upload phase.
    bool wait()
    {
        const bool ok = QTest::qWaitFor([this] { return ended; }, 30000);
        ended = false;
        return ok;
    }
};

// The relative transfer path "transfer" and user folder "alice" put uploads under
// root()/transfer/alice, where the tests read them back.
FtpSettings settingsFor(const FtpServer &server)
{
    FtpSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = server.port;
    s.user = QStringLiteral("u");
    s.password = QStringLiteral("secret");
    s.transferPath = QStringLiteral("transfer");
    s.userFolder = QStringLiteral("alice");
    return s;
}

// Each byte is drawn from 0 to 255, so the content covers every byte value and a truncated or
// altered transfer fails the comparison.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// True only when the file opened and every byte went in; an empty array writes 0 of 0 bytes and
// succeeds.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // The "<missing>" marker makes an absent remote file differ from any expected content,
    // including an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class TestFtpClient : public QObject {
    Q_OBJECT
private slots:
    void createsMissingFolderAndPutsFiles();
    void listingReportsExistingFiles();
    void failures_data();
    void failures();
    void plainLoginRefusedUnlessConfirmed();
    void unsafeNamesRefused_data();
    void unsafeNamesRefused();
    void cancelStopsTheTransfer();
    void explicitTls();
    void parseListing();
    void settingsFromServerConfig();
};

void TestFtpClient::createsMissingFolderAndPutsFiles()
{
    FtpServer server;
    QVERIFY(server.start());
    QTemporaryDir local;
    // A 300 KiB random file, an empty one and a text ending in CRLF, whose line end must arrive
    // unchanged.
    const QList<QByteArray> contents{randomBytes(300 * 1024), QByteArray(), "qix text\r\n"};
    const QStringList names{QStringLiteral("image one.tif"), QStringLiteral("empty.txt"), QStringLiteral("image one.qix")};
    QList<FtpFile> files;
    for (int i = 0; i < names.size(); ++i) {
        // Local names differ from the remote ones: the remote name is what counts.
        const QString path = local.filePath(QStringLiteral("local%1").arg(i));
        QVERIFY(writeFile(path, contents[i]));
        // The local path first, then the remote name the file is stored under.
        files.append({path, names[i]});
    }

    FtpClient ftp;
    // Without this callback answering yes, a plain login is refused (see
    // plainLoginRefusedUnlessConfirmed).
    ftp.confirmPlainLogin = [] { return true; };
    Recorder rec(ftp);
    // The second half starts right from the listing's signal, as a pipeline
    // with nothing to ask does.
    connect(&ftp, &FtpClient::listed, &rec, [&] { ftp.putFiles(files); });
    ftp.connectAndList(settingsFor(server));
    QVERIFY(rec.wait());
    // The bool of loggedIn formats as 0 here, a plain connection; folderCreated appears because
    // alice did not exist yet.
    QCOMPARE(rec.events, QStringList({"loggedIn 0", "inTransferFolder", "folderCreated", "listed"}));
    QVERIFY(rec.listing.isEmpty());
    QVERIFY(rec.wait());
    QCOMPARE(rec.error, QString());
    // The first four events belong to the listing phase; the upload's events follow in file order.
    QCOMPARE(rec.events.mid(4), QStringList({"started 0 image one.tif", "finished 0", "started 1 empty.txt",
                                             "finished 1", "started 2 image one.qix", "finished 2", "done"}));
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(readFile(server.root() + QStringLiteral("/transfer/alice/") + names[i]), contents[i]);
}

void TestFtpClient::listingReportsExistingFiles()
{
    FtpServer server;
    QVERIFY(server.start());
    // A folder in the user folder must not appear in the listing, which holds files only.
    QDir().mkpath(server.root() + QStringLiteral("/transfer/alice/sub folder"));
    QVERIFY(writeFile(server.root() + QStringLiteral("/transfer/alice/cells 1.tif"), "12345"));
    QVERIFY(writeFile(server.root() + QStringLiteral("/transfer/alice/cells 1.qix"), ""));

    FtpClient ftp;
    ftp.confirmPlainLogin = [] { return true; };
    Recorder rec(ftp);
    // An absolute transfer path starts at the server's root.
    FtpSettings settings = settingsFor(server);
    // A leading and a trailing slash still reach root()/transfer.
    settings.transferPath = QStringLiteral("/transfer/");
    ftp.connectAndList(settings);
    QVERIFY(rec.wait());
    // No folderCreated: the user folder already exists.
    QCOMPARE(rec.events, QStringList({"loggedIn 0", "inTransferFolder", "listed"}));
    auto listing = rec.listing;
    std::sort(listing.begin(), listing.end(), [](auto &a, auto &b) { return a.name < b.name; });
    // Sorted first, as the test does not rely on the server's order; each entry is a name and a
    // size in bytes.
    QCOMPARE(listing, (QList<FtpListEntry>{{"cells 1.qix", 0}, {"cells 1.tif", 5}}));
}

void TestFtpClient::failures_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("transferPath");
    QTest::addColumn<QString>("userFolder");
    QTest::addColumn<QString>("error");
    // Each row's error is matched as a prefix of the client's message.
    QTest::newRow("login refused") << "wrong" << "transfer" << "alice" << "Cannot log in to 127.0.0.1";
    QTest::newRow("no transfer folder") << "secret" << "missing" << "alice"
                                        << "Cannot change into the transfer folder \"missing\"";
    QTest::newRow("user climbs out") << "secret" << "transfer" << ".." << "The user name \"..\" cannot name";
    QTest::newRow("user with separator") << "secret" << "transfer" << "a/b" << "The user name \"a/b\" cannot name";
    // A line break inside the path is refused rather than sent as part of a command.
    QTest::newRow("command in the path") << "secret" << "transfer\r\nDELE x" << "alice" << "The transfer path";
}

void TestFtpClient::failures()
{
    QFETCH(QString, password);
    QFETCH(QString, transferPath);
    QFETCH(QString, userFolder);
    QFETCH(QString, error);
    FtpServer server;
    QVERIFY(server.start());
    FtpSettings s = settingsFor(server);
    s.password = password;
    s.transferPath = transferPath;
    s.userFolder = userFolder;
    FtpClient ftp;
    ftp.confirmPlainLogin = [] { return true; };
    Recorder rec(ftp);
    ftp.connectAndList(s);
    QVERIFY(rec.wait());
    QCOMPARE(rec.events.last(), QStringLiteral("failed"));
    QVERIFY2(rec.error.startsWith(error), qPrintable(rec.error));
    // In every row the run stops before the user folder is created.
    QVERIFY(!QFileInfo::exists(server.root() + QStringLiteral("/transfer/alice")));
}

void TestFtpClient::plainLoginRefusedUnlessConfirmed()
{
    FtpServer server;
    QVERIFY(server.start());
    FtpClient ftp;
    Recorder rec(ftp);
    ftp.connectAndList(settingsFor(server));
    QVERIFY(rec.wait());
    // With no confirmPlainLogin at all, the run fails before logging in, and the server's log
    // shows no login.
    QCOMPARE(rec.events, QStringList{"failed"});
    QVERIFY2(rec.error.contains(QStringLiteral("no encryption")), qPrintable(rec.error));
    QVERIFY2(!server.log().contains(QStringLiteral("logged in")), qPrintable(server.log()));

    int asked = 0;
    // The comma operator counts the question and answers no; the count shows it is asked once per
    // connection.
    ftp.confirmPlainLogin = [&] { return ++asked, false; };
    ftp.connectAndList(settingsFor(server));
    QVERIFY(rec.wait());
    QCOMPARE(asked, 1);
    QCOMPARE(rec.events.last(), QStringLiteral("failed"));
}

void TestFtpClient::unsafeNamesRefused_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("error");
    // Each row names one remote name that putFiles refuses; the last row refuses a name given
    // twice in one list.
    QTest::newRow("line break") << QStringList{"a\r\nDELE b"} << "Cannot upload \"a\r\nDELE b\"";
    QTest::newRow("separator") << QStringList{"../up.tif"} << "Cannot upload \"../up.tif\"";
    QTest::newRow("backslash") << QStringList{"a\\b.tif"} << "Cannot upload \"a\\b.tif\"";
    QTest::newRow("parent") << QStringList{".."} << "Cannot upload \"..\"";
    QTest::newRow("empty") << QStringList{""} << "Cannot upload \"\"";
    QTest::newRow("duplicate") << QStringList{"a.tif", "b.tif", "a.tif"}
                               << "Several files would be stored under the same name: a.tif";
}

void TestFtpClient::unsafeNamesRefused()
{
    QFETCH(QStringList, names);
    QFETCH(QString, error);
    FtpServer server;
    QVERIFY(server.start());
    QTemporaryDir local;
    QList<FtpFile> files;
    for (const QString &n : names) {
        // Local names f0, f1, ... stay distinct even when remote names repeat.
        files.append({local.filePath(QStringLiteral("f%1").arg(files.size())), n});
        QVERIFY(writeFile(files.last().localPath, "x"));
    }
    FtpClient ftp;
    ftp.confirmPlainLogin = [] { return true; };
    Recorder rec(ftp);
    ftp.connectAndList(settingsFor(server));
    QVERIFY(rec.wait());
    ftp.putFiles(files);
    QVERIFY(rec.wait());
    QVERIFY2(rec.error.startsWith(error), qPrintable(rec.error));
    // The user folder stays empty: names are checked before any file is stored, so even the first
    // a.tif of the duplicate row is not sent.
    QCOMPARE(QDir(server.root() + QStringLiteral("/transfer/alice")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList());
}

void TestFtpClient::cancelStopsTheTransfer()
{
    FtpServer server;
    // No certificate, and a slow server, so the 4 MiB file is still going when the first progress
    // with bytes arrives.
    QVERIFY(server.start({}, true));
    QTemporaryDir local;
    const QString path = local.filePath(QStringLiteral("big"));
    QVERIFY(writeFile(path, randomBytes(4 * 1024 * 1024)));
    auto ftp = std::make_unique<FtpClient>();
    ftp->confirmPlainLogin = [] { return true; };
    Recorder rec(*ftp);
    ftp->connectAndList(settingsFor(server));
    QVERIFY(rec.wait());
    qint64 sentAtCancel = -1;
    connect(ftp.get(), &FtpClient::fileProgress, &rec, [&](int, qint64 sent, qint64 total) {
        // Before the data channel opens libcurl knows no total yet.
        QVERIFY(total == 0 || total == 4 * 1024 * 1024);
        // Cancels once, at the first report with bytes sent; sentAtCancel keeps later reports from
        // cancelling again.
        if (sent > 0 && sentAtCancel < 0) {
            sentAtCancel = sent;
            ftp->cancel();
        }
    });
    ftp->putFiles({{path, QStringLiteral("big.tif")}});
    QVERIFY(rec.wait());
    QVERIFY(sentAtCancel > 0);
    // What the server had of the file is asked once it has been cut off.
    QCOMPARE(rec.events.last(), QStringLiteral("canceled"));
    QVERIFY2(rec.error.startsWith(QStringLiteral("Canceled while sending big.tif: the server had ")), qPrintable(rec.error));
    QVERIFY(!rec.events.contains(QStringLiteral("finished 0")));
    // The client is idle once canceled has been emitted.
    QVERIFY(!ftp->isRunning());
    ftp.reset();
}

void TestFtpClient::explicitTls()
{
    QTemporaryDir certs;
    const QString cert = FtpServer::makeCertificate(certs);
    // The certificate is made with the openssl tool; an empty path means it could not be made.
    QVERIFY2(!cert.isEmpty(), "openssl is needed to make a certificate");
    FtpServer server;
    QVERIFY(server.start(cert));
    QTemporaryDir local;
    const QByteArray content = randomBytes(200 * 1024);
    QVERIFY(writeFile(local.filePath(QStringLiteral("a")), content));
    QVERIFY(writeFile(local.filePath(QStringLiteral("b")), ""));
    const QList<FtpFile> files{{local.filePath(QStringLiteral("a")), QStringLiteral("cells.tif")},
                                   {local.filePath(QStringLiteral("b")), QStringLiteral("cells.tif.qix")}};
    FtpClient ftp;
    bool plainAsked = false;
    // The assignment's value is returned, so any call both answers yes and marks the question as
    // asked; over TLS it must never be asked.
    ftp.confirmPlainLogin = [&] { return plainAsked = true; };
    // The self-signed certificate is shown once per session; the key of
    // the chain it shows is the one accepted.
    QStringList shown;
    // Accepts the server's leaf certificate by returning the pin of its public key; value(0)
    // yields an empty array for an empty chain.
    ftp.acceptCertificate = [&](const QUrl &server, const QByteArrayList &chain) {
        shown << server.host();
        return qtorcurl::publicKeyPin(chain.value(0));
    };
    Recorder rec(ftp);
    ftp.connectAndList(settingsFor(server));
    QVERIFY(rec.wait());
    QCOMPARE(rec.events, QStringList({"loggedIn 1", "inTransferFolder", "folderCreated", "listed"}));
    QCOMPARE(shown, QStringList{"127.0.0.1"});
    ftp.putFiles(files);
    QVERIFY(rec.wait());
    QCOMPARE(rec.error, QString());
    QCOMPARE(rec.events.last(), QStringLiteral("done"));
    QCOMPARE(readFile(server.root() + QStringLiteral("/transfer/alice/cells.tif")), content);
    QCOMPARE(readFile(server.root() + QStringLiteral("/transfer/alice/cells.tif.qix")), QByteArray());
    // The listing of the folder comes over an encrypted data channel too.
    ftp.connectAndList(settingsFor(server));
    QVERIFY(rec.wait());
    QCOMPARE(rec.listing.size(), 2);
    QVERIFY(!plainAsked);

    // Without anybody to accept it, the self-signed server is refused.
    FtpClient untrusting;
    Recorder rec2(untrusting);
    untrusting.connectAndList(settingsFor(server));
    QVERIFY(rec2.wait());
    QCOMPARE(rec2.events, QStringList{"failed"});
    QVERIFY2(rec2.error.contains(QStringLiteral("not accepted")), qPrintable(rec2.error));

    // A pin of another key: the server holding this one is not logged in to.
    QTemporaryDir otherDir;
    QFile other(FtpServer::makeCertificate(otherDir));
    QVERIFY(other.open(QIODevice::ReadOnly));
    const QByteArray otherPin = qtorcurl::publicKeyPin(other.readAll());
    FtpClient pinned;
    // Pins a key the server does not hold, so the session fails at the login step.
    pinned.acceptCertificate = [&](const QUrl &, const QByteArrayList &) { return otherPin; };
    Recorder rec3(pinned);
    pinned.connectAndList(settingsFor(server));
    QVERIFY(rec3.wait());
    QCOMPARE(rec3.events, QStringList{"failed"});
    QVERIFY2(rec3.error.startsWith(QStringLiteral("Cannot log in to 127.0.0.1")), qPrintable(rec3.error));
}

void TestFtpClient::parseListing()
{
    // Unix and Windows listing lines mixed, with a directory, a link, a size beyond 32 bits and a
    // line of neither form.
    const QByteArray reply = "-rw-r--r--   1 owner    group        1234 Dec 14 22:31 cells 1.tif\r\n"
                             "drwxr-xr-x   2 owner    group        4096 Jan 02  2025 folder\r\n"
                             "lrwxrwxrwx   1 owner    group           5 Jan 02  2025 link -> x\r\n"
                             "-rw-r--r--   1 owner    group 99999999999 Jan 02  2025 huge.raw\r\n"
                             "garbage line\r\n"
                             // As Windows servers list.
                             "12-14-24  10:31PM                 5678 cells 2.tif\r\n"
                             "01-02-2025  09:05AM       <DIR>          sub folder\r\n"
                             "01-02-2025  21:05             0 empty.qix\r\n";
    // Only regular files are kept, in reply order: directories, links and unreadable lines are
    // dropped, and the 11-digit size survives as a 64-bit count.
    QCOMPARE(FtpClient::parseListing(reply), (QList<FtpListEntry>{{"cells 1.tif", 1234},
                                                                  {"huge.raw", 99999999999},
                                                                  {"cells 2.tif", 5678},
                                                                  {"empty.qix", 0}}));
}

void TestFtpClient::settingsFromServerConfig()
{
    NetworkConfig config;
    // The address carries port 2121, but the expected FTP port is still 21.
    config.hostName = QStringLiteral("ftp://server:2121");
    config.ftpUserName = QStringLiteral("ftpuser");
    config.ftpPassword = QStringLiteral("ftppass");
    config.transferPath = QStringLiteral("/data/in");
    // The user folder is taken from the HTTP user name, not from the FTP user.
    config.httpUserName = QStringLiteral("alice");
    config.httpPassword = QStringLiteral("httppass");
    const FtpSettings s = FtpSettings::fromConfig(config);
    // The port written in the address is not the FTP port.
    QCOMPARE(s.host, QStringLiteral("server"));
    QCOMPARE(s.port, 21);
    QCOMPARE(s.user, QStringLiteral("ftpuser"));
    QCOMPARE(s.password, QStringLiteral("ftppass"));
    QCOMPARE(s.transferPath, QStringLiteral("/data/in"));
    QCOMPARE(s.userFolder, QStringLiteral("alice"));
}

QTEST_GUILESS_MAIN(TestFtpClient)
#include "tst_ftpclient.moc"
