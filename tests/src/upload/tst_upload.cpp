// The upload pipeline against real HTTP(S) and FTP(S) servers started by the
// test (uploadserver.py and ftpserver.py beside this file), the database
// signal's form, the progress window and the questions it asks through its
// callbacks.
#include "notifywidget.h"
#include "qtorcurl.h"
#include "qtorhttp.h"
#include "httppost.h"
#include "httproad.h"
#include "qtorupload.h"
#include "ovnetworkaccessmanager.h"
#include "serversession.h"
#include "uploadrecord.h"
#include "uploadrecordfile.h"
#include "usersettings.h"
#include "vxuploaddialog.h"

#include "ftptestserver.h"
#include "testsupport.h"
#include "memorycredentialstore.h"
#include "uploadtestserver.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonValue>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QLocale>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QTimer>

#include <list>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>

namespace {

const QString samplesDir = QStringLiteral(QUILLARY_TEST_DATA "/../../samples");

// Records every text the upload window shows, from its first one on.
class TextRecorder : public QObject {
public:
    QStringList texts;
    std::function<void(const QString &)> onText;
    TextRecorder() { qApp->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<QVXUploadDialog *>(watched);
        if (dialog && event->type() == QEvent::Show && !m_seen.contains(dialog)) {
            m_seen << dialog;
            connect(dialog->textBrowser, &QTextBrowser::textChanged, this, [this, dialog] {
                texts << dialog->textBrowser->toPlainText();
                if (onText)
                    onText(texts.last());
            });
        }
        return false;
    }

private:
    QList<QObject *> m_seen;
};

// The user's answers, given through the pipeline's callbacks and its server
// session (a session of the test's own, so no answer outlives the test);
// every question asked is recorded with what it named.
// What the send-again question says of a file beside its path.
QString knownTag(UploadAgainFile::Known known)
{
    switch (known) {
    case UploadAgainFile::OnServer:
        return {};
    case UploadAgainFile::InDatabase:
        return QStringLiteral(" (in database)");
    case UploadAgainFile::NotInDatabase:
        return QStringLiteral(" (not in database)");
    case UploadAgainFile::SignalUnanswered:
        return QStringLiteral(" (signal unanswered)");
    case UploadAgainFile::SentUnanswered:
        return QStringLiteral(" (sent unanswered)");
    case UploadAgainFile::GoneFromFolder:
        return QStringLiteral(" (gone from the folder)");
    }
    return {};
}

struct Answers {
    std::optional<SendAgainAnswer> sendAgain; // unset: the question's default
    QList<SendAgainAnswer> proposed;          // the question's default, each time it was asked
    QStringList recordUnreadable;             // why the record could not be read, each time it was asked
    bool certificate = false;
    bool plainFtp = false;
    bool plainHttp = true; // the test servers speak plain HTTP
    QStringList asked;
    ServerSession session;
    UploadQuestions questions()
    {
        UploadQuestions q;
        q.sendAgain = [this](const SendAgainQuestion &question) {
            QStringList said;
            for (const UploadAgainFile &file : question.files)
                said << file.path + knownTag(file.known);
            asked << QStringLiteral("send again ") + said.join(QLatin1Char(','));
            proposed << defaultSendAgain(question);
            recordUnreadable << question.recordUnreadable;
            return sendAgain.value_or(proposed.last());
        };
        q.plainFtp = [this](const QString &host) {
            asked << QStringLiteral("plain ftp ") + host;
            return plainFtp;
        };
        return q;
    }
    // The pipeline asks through these answers.
    void attach(QTorUpload &upload)
    {
        upload.setQuestions(questions());
        upload.setSession(&session);
        session.questions().plainHttp = [this](const QStringList &origins) {
            asked << QStringLiteral("plain http ") + origins.join(QLatin1Char(','));
            return plainHttp;
        };
        // The question's text: "SSL Errors:", the server, the problems, the question.
        session.questions().certificate = [this](const QString &text) {
            const QStringList parts = text.split(QStringLiteral("\n\n"));
            asked << QStringLiteral("certificate ") + QUrl(parts.value(1)).host()
                    + QStringLiteral(" (%1 problems)").arg(parts.value(2).split(QLatin1Char('\n')).size());
            return certificate;
        };
    }
    qsizetype count(const QString &prefix) const
    {
        return std::count_if(asked.cbegin(), asked.cend(), [&](const QString &a) { return a.startsWith(prefix); });
    }
};

QByteArray sha1Of(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex();
}

// The popups' texts without the break chances they insert after '/' and '_'.
QStringList popupTexts(QWidget &parent)
{
    QStringList texts;
    for (const DNotificationWidget *popup : parent.findChildren<DNotificationWidget *>()) {
        texts << popup->text();
        delete popup;
    }
    return texts;
}

// An FTP run's peers: the FTP server (TLS with a certificate made now, unless
// plain) and the HTTP server that takes the database signal, with a pipeline
// set up for both. As users set it up, the host is an ftp:// address and the
// signaling setting a path: the signal goes over HTTP to the same host (the
// address's port is the signal server's; the FTP port is set apart).
struct FtpRun {
    QTemporaryDir certs;
    QString cert;
    QString fault; // the FTP server's, set before start()
    FtpTestServer ftp;
    UploadTestServer signal;
    Answers answers;
    std::unique_ptr<QTorUpload> upload;

    explicit FtpRun(QWidget *parent) : upload(std::make_unique<QTorUpload>(parent)) {}
    bool start(bool tls = true, bool slow = false)
    {
        if (tls && (cert = FtpTestServer::makeCertificate(certs)).isEmpty()) {
            qWarning("the FTPS tests need the openssl tool");
            return false;
        }
        if (!ftp.start(cert, slow, fault) || !signal.start())
            return false;
        upload->setConfig(config());
        upload->setFtpPort(ftp.port);
        // The server's own certificate is accepted, as by a user who checked it.
        answers.certificate = true;
        answers.plainFtp = true;
        answers.attach(*upload);
        return true;
    }
    NetworkConfig config() const
    {
        NetworkConfig c = signal.config();
        c.hostName = QStringLiteral("ftp://127.0.0.1:%1").arg(signal.port);
        c.ftpUserName = QStringLiteral("u");
        c.ftpPassword = QStringLiteral("secret");
        c.signalingPath = QStringLiteral("/signal");
        return c;
    }
    QString remote(const QString &name) const { return ftp.root() + QStringLiteral("/transfer/user1/") + name; }
    // Another pipeline to the same servers (as after a restart), asking
    // through its own answers.
    std::unique_ptr<QTorUpload> another(QWidget *parent, Answers &other) const
    {
        auto u = std::make_unique<QTorUpload>(parent);
        u->setConfig(config());
        u->setFtpPort(ftp.port);
        other.plainFtp = true;
        other.attach(*u);
        return u;
    }
};

// How many times the server stored each file name.
QMap<QString, int> storedTimes(const UploadTestServer &server)
{
    QMap<QString, int> stored;
    for (const QJsonObject &e : server.log())
        if (e.value("kind").toString() == QLatin1String("file"))
            ++stored[e.value("filename").toString()];
    return stored;
}

// Every row final, and no signal waiting for its answer.
bool settled(const QTorUpload &u)
{
    return u.dialog() && u.dialog()->button->text() == QLatin1String("Close")
        && std::none_of(u.uploadList().cbegin(), u.uploadList().cend(),
                        [](const QVXUploadEntry &e) { return e.status == QVXUploadEntry::InSignaling; });
}

// Each row's state and the window's text, to say where a run stands.
QString runState(const QTorUpload &u)
{
    QStringList states;
    for (const QVXUploadEntry &e : u.uploadList())
        states << e.fileName() + QLatin1Char(' ') + e.statusText();
    return states.join(QStringLiteral(", ")) + QStringLiteral(" | ")
        + (u.dialog() ? u.dialog()->textBrowser->toPlainText() : QString());
}

// How many times the record got new content: each write gives the file a
// new inode under its name.
struct RecordWrites {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QByteArray name = QFile::encodeName(QFileInfo(UploadRecord::defaultFile()).fileName());
    RecordWrites()
    {
        const QString folder = QFileInfo(UploadRecord::defaultFile()).path();
        QDir().mkpath(folder);
        ::inotify_add_watch(fd, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO);
    }
    ~RecordWrites() { ::close(fd); }
    // Since the last call.
    int take()
    {
        int count = 0;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            for (char *at = buffer; at < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                count += event->len > 0 && name == event->name;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }
};

// The mode of a file, 0 when it cannot be asked.
int modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : 0;
}

// What the window adds when a run stops after some files went: they are on
// the server, but the database was not told.
QString notSignalled(int transferred, bool unknown = false)
{
    if (transferred == 0)
        return unknown ? QStringLiteral(" The database was not signalled, so it does not list the file even if the "
                                        "server holds it.")
                       : QString();
    return transferred == 1
        ? QStringLiteral(" The database was not signalled, so it does not list the file transferred.")
        : QStringLiteral(" The database was not signalled, so it does not list the %1 files transferred.").arg(transferred);
}

// The servers and users the upload record holds files of, sorted.
QStringList recordAccounts()
{
    QFile file(UploadRecord::defaultFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList accounts = QJsonDocument::fromJson(file.readAll()).object().value("accounts").toObject().keys();
    accounts.sort();
    return accounts;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A server on 127.0.0.1 that reads what comes and answers the first bytes
// with the given reply, then keeps the connection.
struct RawServer : QObject {
    QTcpServer server;
    QByteArray reply;
    QList<QTcpSocket *> held;
    explicit RawServer(const QByteArray &bytes) : reply(bytes)
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                held << socket;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    if (!reply.isEmpty())
                        socket->write(std::exchange(reply, QByteArray()));
                });
            }
        });
    }
};

} // namespace

class TestUpload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void signalForm_data();
    void signalForm();
    void checkBodyAndReply();
    void refusals_data();
    void refusals();
    void samplesArriveByteForByte();
    void namesOutsideLatin1ArriveUnderTheSignalledName();
    void plainHttpAsksOnceBeforeAnyAccountGoesOut_data();
    void plainHttpAsksOnceBeforeAnyAccountGoesOut();
    void duplicateQuestion_data();
    void duplicateQuestion();
    void cancelWhileHashingSendsNothing();
    void unreadableFileStopsBeforeSending();
    void cancelWhilePostingStopsTheTransfer();
    void serverErrors_data();
    void serverErrors();
    void repliesSaidInTheUsersTerms_data();
    void repliesSaidInTheUsersTerms();
    void progressWindow();
    void questionBoxes();
    void sendAgainQuestion_data();
    void sendAgainQuestion();
    void httpsAsksAboutSelfSignedCertificate_data();
    void httpsAsksAboutSelfSignedCertificate();
    void pinnedKeyIsEnforced_data();
    void pinnedKeyIsEnforced();
    void stalledServerTimesOut();
    void ftpRoad_data();
    void ftpRoad();
    void failedFileShowsWhereItStopped();
    void resetConnections_data();
    void resetConnections();
    void unansweredPostsAreNeverSentAgain_data();
    void unansweredPostsAreNeverSentAgain();
    void refusedAfterGoingOutWhole_data();
    void refusedAfterGoingOutWhole();
    void ftpRefusedPutShowsTheFailedFile_data();
    void ftpRefusedPutShowsTheFailedFile();
    void ftpStoredButNotConfirmed_data();
    void ftpStoredButNotConfirmed();
    void ftpSizeConfirmsOnlyInBinaryMode_data();
    void ftpSizeConfirmsOnlyInBinaryMode();
    void ftpsAsksAboutSelfSignedCertificate_data();
    void ftpsAsksAboutSelfSignedCertificate();
    void ftpDuplicateQuestion_data();
    void ftpDuplicateQuestion();
    void ftpChangedFileGoesUnasked();
    void ftpFailures_data();
    void ftpFailures();
    void ftpCancel_data();
    void ftpCancel();
    void ftpCancelAfterTheDataWentOut();
    void ftpsKeepsEveryFileWholeOverTls13_data();
    void ftpsKeepsEveryFileWholeOverTls13();
    void repliesShownByTheirStart_data();
    void repliesShownByTheirStart();
    void uploadRecord();
    void recordTextReadsAsQtJson_data();
    void recordTextReadsAsQtJson();
    void cancelWhileSignalling();
    void recordMovesFromSettings();
    void recordKeepsBothWriters();
    void unconfirmedUploadsAreStoredOnce_data();
    void unconfirmedUploadsAreStoredOnce();
    void sendMissingOnlyNamesNoFileTwice_data();
    void sendMissingOnlyNamesNoFileTwice();
    void unreadableRecordMakesTheDefaultCancel_data();
    void unreadableRecordMakesTheDefaultCancel();
    void recordWrittenOncePerRun();

private:
    // The four samples, the first with a sidecar and an attached file.
    QVXUploadList sampleList();
    // "small.txt", then "big.raw" of the given size.
    QVXUploadList smallThenBig(qint64 size);
    std::unique_ptr<QTorUpload> makeUpload(const NetworkConfig &config, Answers &answers);
    QTemporaryDir m_dir;
    QWidget m_parent;
};

void TestUpload::initTestCase()
{
    setCredentialStore(std::make_unique<MemoryCredentialStore>());
    QVERIFY2(QFileInfo::exists(QStringLiteral("/usr/bin/python3")), "the upload tests need /usr/bin/python3");
    m_parent.resize(700, 500);
    QDir().mkpath(QFileInfo(QStringLiteral(QUILLARY_TEST_OUT)).path());
    // What uploads leave unconfirmed is kept in the user's settings: here
    // the test's own.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
}

// Each test starts with nothing remembered of earlier uploads.
void TestUpload::init()
{
    // Also what a test that failed left in its place: a folder, a mode 000.
    QFile::setPermissions(UploadRecord::defaultFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QDir(UploadRecord::defaultFile()).removeRecursively();
    QFile::remove(UploadRecord::defaultFile());
    UserSettings().remove(SettingsKey::UnconfirmedUploads);
}

QVXUploadList TestUpload::sampleList()
{
    QVXUploadList list;
    const QStringList names = QDir(samplesDir).entryList(QDir::Files, QDir::Name);
    int group = 0;
    for (const QString &name : names) {
        const QString path = m_dir.filePath(name);
        QFile::remove(path);
        QFile::copy(QDir(samplesDir).filePath(name), path);
        uploadListAddFile(list, path);
        list.last().needsHash = true;
        list.last().group = group;
        if (group == 0) {
            QFile sidecar(path + QStringLiteral(".qix"));
            sidecar.open(QIODevice::WriteOnly);
            sidecar.write("<xdma/>\n");
            sidecar.close();
            uploadListAddFile(list, sidecar.fileName());
            list.last().group = group;
            QFile attached(m_dir.filePath(QStringLiteral("notes & more.txt")));
            attached.open(QIODevice::WriteOnly);
            attached.write("attached notes\n");
            attached.close();
            uploadListAddFile(list, attached.fileName());
            list.last().group = group;
        }
        ++group;
    }
    return list;
}

QVXUploadList TestUpload::smallThenBig(qint64 size)
{
    QVXUploadList list;
    const QString small = m_dir.filePath(QStringLiteral("small.txt"));
    const QString big = m_dir.filePath(QStringLiteral("big.raw"));
    QFile f(small);
    if (!f.open(QIODevice::WriteOnly) || f.write("small\n") != 6)
        return {};
    f.close();
    f.setFileName(big);
    if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(size, 'b')) != size)
        return {};
    f.close();
    uploadListAddFile(list, small);
    uploadListAddFile(list, big);
    return list;
}

std::unique_ptr<QTorUpload> TestUpload::makeUpload(const NetworkConfig &config, Answers &answers)
{
    auto upload = std::make_unique<QTorUpload>(&m_parent);
    upload->setConfig(config);
    answers.attach(*upload);
    return upload;
}

void TestUpload::signalForm_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<bool>("withFolder");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("after ftp") << QStringList{"/x/a.tif", "/x/a.tif.qix", "/x/b.tif", "/x/b.tif.qix"} << true
                               << QByteArray("submit=post&uploaddir=%2Fupload%2Fuser1&imagefiles=a.tif%3Ab.tif"
                                             "&qixfiles=a.tif.qix%3Ab.tif.qix");
    QTest::newRow("after http") << QStringList{"/x/a.tif"} << false
                                << QByteArray("submit=post&imagefiles=a.tif&qixfiles=");
    QTest::newRow("sidecars only") << QStringList{"/x/a.tif.qix"} << false
                                   << QByteArray("submit=post&imagefiles=&qixfiles=a.tif.qix");
    QTest::newRow("names cannot add fields")
        << QStringList{"/x/a b&qixfiles=evil.tif", "/x/c:d=e.tif"} << false
        << QByteArray("submit=post&imagefiles=a%20b%26qixfiles%3Devil.tif%3Ac%3Ad%3De.tif&qixfiles=");
}

void TestUpload::signalForm()
{
    QFETCH(QStringList, paths);
    QFETCH(bool, withFolder);
    QFETCH(QByteArray, body);
    QVXUploadList list;
    for (const QString &p : paths)
        list << QVXUploadEntry(p, int(QVXUploadEntry::Transfered));
    list << QVXUploadEntry(QStringLiteral("/x/declined.tif"), int(QVXUploadEntry::Canceled));
    NetworkConfig config;
    config.transferPath = QStringLiteral("/upload");
    config.httpUserName = QStringLiteral("user1");
    QCOMPARE(QTorHttp::formBody(list, config.uploadFolder(), withFolder), body);
}

void TestUpload::checkBodyAndReply()
{
    QVXUploadList list;
    list << QVXUploadEntry(QStringLiteral("a.qix"), 1);
    for (const char *d : {"d1", "d2"}) {
        list << QVXUploadEntry(QStringLiteral("i.tif"), 1);
        list.last().needsHash = true;
        list.last().digest = d;
    }
    const QByteArray start = "--19363156831049\r\nContent-Disposition: form-data; name=\"upload\"\r\n\r\n"
                             "--19363156831049\r\nContent-Disposition: form-data; name=\"hashes\"\r\n\r\n";
    const QByteArray end = "\r\n--19363156831049\r\nContent-Disposition: form-data; name=\"submit\"\r\n\r\n"
                           "Check\r\n--19363156831049--\r\n";
    QCOMPARE(HttpRoad::checkBody(list), start + "d1,\r\nd2" + end);
    QCOMPARE(HttpRoad::checkBody(list.mid(0, 1)), start + end);
    QCOMPARE(HttpRoad::checkReplyItems("hashes:abc,,def"), (QStringList{"abc", "", "def"}));
    QVERIFY(HttpRoad::checkReplyItems("hashes:").isEmpty());
    QCOMPARE(QTorHttp::basicAuthorization(QStringLiteral("u"), QStringLiteral("pä")), QByteArray("Basic dTpw5A=="));
}

void TestUpload::refusals_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("ftpPassword");
    QTest::addColumn<bool>("emptyList");
    QTest::newRow("no host") << "" << "" << false;
    QTest::newRow("no ftp password") << "http://h" << "" << false;
    QTest::newRow("empty list") << "http://h" << "p" << true;
    QTest::newRow("sftp") << "sftp://h" << "p" << false;
}

void TestUpload::refusals()
{
    QFETCH(QString, host);
    QFETCH(QString, ftpPassword);
    QFETCH(bool, emptyList);
    NetworkConfig c;
    c.hostName = host;
    c.ftpUserName = c.httpUserName = c.httpPassword = QStringLiteral("x");
    c.ftpPassword = ftpPassword;
    Answers answers;
    auto upload = makeUpload(c, answers);
    QVXUploadList list;
    if (!emptyList)
        list << QVXUploadEntry(QStringLiteral("/nowhere.tif"), 1);
    upload->upload(list);
    QVERIFY(!upload->dialog());
    QVERIFY(answers.asked.isEmpty());
}

void TestUpload::samplesArriveByteForByte()
{
    UploadTestServer server;
    QVERIFY(server.start());
    TextRecorder recorder;
    Answers answers;
    auto upload = makeUpload(server.config(), answers);
    const QVXUploadList list = sampleList();
    upload->upload(list);
    QTRY_VERIFY2_WITH_TIMEOUT(upload->uploadList().first().status == QVXUploadEntry::Done,
                              qPrintable(recorder.texts.join(" | ") + " / " + server.kinds().join(",")), 10000);
    for (const QVXUploadEntry &e : upload->uploadList())
        QCOMPARE(e.statusText(), QStringLiteral("Done"));

    QStringList expected{"Initializing..."};
    for (const QVXUploadEntry &e : list)
        if (e.needsHash)
            expected << QStringLiteral("Computing hash for: ") + e.fileName();
    expected << "Connecting..." << "Logged in...";
    for (const QVXUploadEntry &e : list)
        expected << QStringLiteral("Uploading: ") + e.fileName();
    expected << "Signaling database..." << "Database updated <b>ok</b>";
    QCOMPARE(recorder.texts, expected);
    QCOMPARE(upload->dialog()->button->text(), QStringLiteral("Close"));
    // Only the question about the plain connection, once.
    QCOMPARE(answers.asked, QStringList{QStringLiteral("plain http http://127.0.0.1:%1").arg(server.port)});

    const QList<QJsonObject> log = server.log();
    QCOMPARE(log.size(), list.size() + 2);
    QCOMPARE(log.first().value("kind").toString(), QStringLiteral("check"));
    for (int i = 0; i < list.size(); ++i) {
        const QJsonObject e = log.at(i + 1);
        QCOMPARE(e.value("filename").toString(), list[i].fileName());
        QCOMPARE(e.value("sha1").toString().toLatin1(), sha1Of(list[i].path));
        QCOMPARE(e.value("headers").toObject().value("User-Agent").toString(), QStringLiteral("Quillary for Orvanik"));
    }
    QStringList images;
    for (const QVXUploadEntry &e : list)
        if (!e.isQix())
            images << QString::fromLatin1(QUrl::toPercentEncoding(e.fileName()));
    QCOMPARE(log.last().value("kind").toString(), QStringLiteral("signal"));
    QCOMPARE(log.last().value("body").toString(),
             QStringLiteral("submit=post&imagefiles=") + images.join(QStringLiteral("%3A"))
                 + QStringLiteral("&qixfiles=") + list[1].fileName());
    upload->dialog()->grab().save(QStringLiteral(QUILLARY_TEST_OUT "-done.png"));
}

// The post names a file in UTF-8, as the signal does: the server stores each
// file under the name the signal gives, and names that share no Latin-1
// letters do not collide.
void TestUpload::namesOutsideLatin1ArriveUnderTheSignalledName()
{
    UploadTestServer server;
    QVERIFY(server.start());
    QVXUploadList list;
    const QStringList names{QStringLiteral("日本.jpg"), QStringLiteral("中国.jpg"), QStringLiteral("é ü.png"),
                            QStringLiteral("日本.jpg.qix")};
    for (const QString &name : names) {
        QFile f(m_dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(name.toUtf8()) > 0);
        f.close();
        QVERIFY(uploadListAddFile(list, f.fileName()));
        list.last().needsHash = !name.endsWith(QLatin1String("qix"));
        list.last().group = int(list.size());
    }
    Answers answers;
    auto upload = makeUpload(server.config(), answers);
    upload->upload(list);
    QTRY_VERIFY_WITH_TIMEOUT(upload->uploadList().first().status == QVXUploadEntry::Done, 10000);
    QStringList signalled;
    for (const QJsonValue &name : server.log().last().value("names").toArray())
        signalled << name.toString();
    QStringList stored = QDir(server.store.path()).entryList(QDir::Files, QDir::Name);
    stored.removeOne(QStringLiteral("log.jsonl"));
    signalled.sort();
    QCOMPARE(stored, signalled);
    QStringList expected = names;
    expected.sort();
    QCOMPARE(stored, expected);
    for (const QString &name : names)
        QCOMPARE(sha1Of(server.store.filePath(name)), sha1Of(m_dir.filePath(name)));
}

void TestUpload::plainHttpAsksOnceBeforeAnyAccountGoesOut_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("answer");
    QTest::newRow("http, Yes") << "http" << true;
    QTest::newRow("http, No") << "http" << false;
    QTest::newRow("no scheme, No") << "" << false;
}

// The account would travel in the clear: the user is asked once, before
// anything is sent; "No" sends nothing at all.
void TestUpload::plainHttpAsksOnceBeforeAnyAccountGoesOut()
{
    QFETCH(QString, host);
    QFETCH(bool, answer);
    UploadTestServer server;
    QVERIFY(server.start());
    NetworkConfig c = server.config();
    if (host.isEmpty())
        c.hostName = QStringLiteral("127.0.0.1:%1").arg(server.port);
    Answers answers;
    answers.plainHttp = answer;
    auto upload = makeUpload(c, answers);
    upload->upload(sampleList());
    QCOMPARE(answers.asked, QStringList{QStringLiteral("plain http http://127.0.0.1:%1").arg(server.port)});
    if (answer) {
        QTRY_VERIFY_WITH_TIMEOUT(upload->uploadList().first().status == QVXUploadEntry::Done, 10000);
        QCOMPARE(answers.asked.size(), 1);
        return;
    }
    QVERIFY(!upload->dialog());
    const QString said = popupTexts(m_parent).join(' ');
    QVERIFY2(said.contains(QStringLiteral("not sent unencrypted")), qPrintable(said));
    QTest::qWait(300);
    QVERIFY(server.log().isEmpty());
}

void TestUpload::duplicateQuestion_data()
{
    QTest::addColumn<bool>("again");
    QTest::newRow("yes sends again") << true;
    QTest::newRow("send missing only leaves the image out, its sidecar and attachment go") << false;
}

// The names a database signal gave, from the server's log.
QStringList signalNames(const QJsonObject &signal)
{
    QStringList names;
    for (const QJsonValue &name : signal.value("names").toArray())
        names << name.toString();
    return names;
}

void TestUpload::duplicateQuestion()
{
    QFETCH(bool, again);
    UploadTestServer server;
    QVERIFY(server.start());
    QVXUploadList list = sampleList();
    // The server holds the first image (under another name) already.
    QVERIFY(QFile::copy(list.first().path, server.store.filePath(QStringLiteral("old.bin"))));
    TextRecorder recorder;
    Answers answers;
    answers.sendAgain = again ? SendAgainAnswer::All : SendAgainAnswer::Missing;
    auto upload = makeUpload(server.config(), answers);
    upload->upload(list);
    QTRY_VERIFY_WITH_TIMEOUT(server.kinds().contains(QStringLiteral("signal")), 10000);
    QCOMPARE(answers.count(QStringLiteral("send again ")), 1);
    QVERIFY(answers.asked.contains(QStringLiteral("send again ") + list.first().path));
    QStringList expectedKinds{"check"};
    for (int i = again ? 0 : 1; i < list.size(); ++i)
        expectedKinds << "file";
    expectedKinds << "signal";
    QCOMPARE(server.kinds(), expectedKinds);
    // Only the image the server holds is left out, and it is named in no
    // signal; the Check cannot speak for the files beside it.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(upload->uploadList()[i].isCanceled(), !again && i == 0);
    const QStringList named = signalNames(server.log().last());
    QCOMPARE(named.contains(list[0].fileName()), again);
    QVERIFY(named.contains(list[1].fileName()) && named.contains(list[2].fileName()));
}

void TestUpload::cancelWhileHashingSendsNothing()
{
    UploadTestServer server;
    QVERIFY(server.start());
    QVXUploadList list = sampleList();
    TextRecorder recorder;
    Answers answers;
    auto upload = makeUpload(server.config(), answers);
    recorder.onText = [&](const QString &text) {
        if (text.startsWith(QLatin1String("Computing hash")) && upload->dialog())
            QTimer::singleShot(0, upload->dialog()->button, &QPushButton::click);
    };
    upload->upload(list);
    QTRY_COMPARE(upload->dialog()->button->text(), QStringLiteral("Close"));
    QCOMPARE(recorder.texts.last(), QStringLiteral("All uploads canceled."));
    for (const QVXUploadEntry &e : upload->uploadList())
        QCOMPARE(e.statusText(), QStringLiteral("Canceled"));
    QTest::qWait(300);
    QVERIFY(server.log().isEmpty());
    QCOMPARE(recorder.texts.last(), QStringLiteral("All uploads canceled."));
}

void TestUpload::unreadableFileStopsBeforeSending()
{
    UploadTestServer server;
    QVERIFY(server.start());
    QVXUploadList list = sampleList();
    // Gone between the choice and the upload, while the other digests run.
    QVERIFY(QFile::remove(list[3].path));
    TextRecorder recorder;
    Answers answers;
    auto upload = makeUpload(server.config(), answers);
    upload->upload(list);
    QTRY_COMPARE(upload->dialog()->button->text(), QStringLiteral("Close"));
    QVERIFY2(recorder.texts.last().startsWith(QStringLiteral("Cannot read ") + list[3].path),
             qPrintable(recorder.texts.join(" | ")));
    // The file that stopped the run shows it; the others were not sent.
    for (qsizetype i = 0; i < list.size(); ++i)
        QCOMPARE(upload->uploadList()[i].statusText(), i == 3 ? QStringLiteral("Failed") : QStringLiteral("Canceled"));
    QTest::qWait(300);
    QVERIFY(server.log().isEmpty());
}

// Cancel in the middle of a file's post: the server answers the check, then
// stops reading, so the post hangs on a full socket until it is cancelled.
void TestUpload::cancelWhilePostingStopsTheTransfer()
{
    QTcpServer stalling;
    QVERIFY(stalling.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> held;
    QByteArray request;
    bool checked = false;
    connect(&stalling, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = stalling.nextPendingConnection()) {
            held << socket;
            // Nothing past the check is read, on this connection or another,
            // so the post cannot go out whole however fast the machine is.
            socket->setReadBufferSize(64 * 1024);
            connect(socket, &QTcpSocket::readyRead, socket, [&request, &checked, socket] {
                if (checked)
                    return;
                request += socket->readAll();
                if (request.endsWith("Check\r\n--19363156831049--\r\n")) {
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nhashes:");
                    checked = true;
                    socket->disconnect();
                }
            });
        }
    });
    const QString big = m_dir.filePath(QStringLiteral("big.raw"));
    QFile f(big);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(64 * 1024 * 1024));
    f.close();
    QVXUploadList list;
    uploadListAddFile(list, big);
    TextRecorder recorder;
    NetworkConfig c = UploadTestServer().config();
    c.hostName = QStringLiteral("http://127.0.0.1:%1").arg(stalling.serverPort());
    Answers answers;
    auto upload = makeUpload(c, answers);
    // Cancelled once bytes past the check have reached the server: the post
    // under way, stalled on the full sockets.
    recorder.onText = [&](const QString &text) {
        if (text != QLatin1String("Uploading: big.raw"))
            return;
        auto *poll = new QTimer(upload->dialog()->button);
        connect(poll, &QTimer::timeout, poll, [&, poll] {
            if (std::none_of(held.cbegin(), held.cend(), [](QTcpSocket *s) { return s->bytesAvailable() > 0; }))
                return;
            poll->stop();
            upload->dialog()->button->click();
        });
        poll->start(10);
    };
    // No inactivity limit within the test's time: only the cancel can end the post.
    upload->setRequestTimeout(3600 * 1000);
    upload->upload(list);
    QTRY_COMPARE_WITH_TIMEOUT(upload->dialog()->button->text(), QStringLiteral("Close"), 20000);
    QCOMPARE(recorder.texts.last(), QStringLiteral("All uploads canceled."));
    QCOMPARE(upload->uploadList()[0].statusText(), QStringLiteral("Canceled"));
    // The post stops: its connection is closed, the program still running.
    QVERIFY(!held.isEmpty());
    // (Read now, so that the server's side sees the close behind the data.)
    QTRY_VERIFY_WITH_TIMEOUT((held.last()->readAll(), held.last()->state() == QAbstractSocket::UnconnectedState),
                             60000);
    upload.reset();
}

void TestUpload::serverErrors_data()
{
    QTest::addColumn<QString>("transferPath");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("finalText");
    QTest::newRow("404") << "/nowhere" << "pässwort" << "Transferring error: Not Found\n\nno such place <i>here</i>";
    QTest::newRow("401") << "/transfer" << "wrong" << "Authentication invalid";
}

void TestUpload::serverErrors()
{
    QFETCH(QString, transferPath);
    QFETCH(QString, password);
    QFETCH(QString, finalText);
    UploadTestServer server;
    QVERIFY(server.start());
    TextRecorder recorder;
    NetworkConfig c = server.config();
    c.transferPath = transferPath;
    c.httpPassword = password;
    Answers answers;
    auto upload = makeUpload(c, answers);
    upload->upload(sampleList());
    QTRY_COMPARE_WITH_TIMEOUT(upload->dialog()->button->text(), QStringLiteral("Close"), 10000);
    QCOMPARE(recorder.texts.last(), finalText);
    for (const QVXUploadEntry &e : upload->uploadList())
        QCOMPARE(e.statusText(), QStringLiteral("Canceled"));
    QCOMPARE(server.log().size(), 1);
}

void TestUpload::repliesSaidInTheUsersTerms_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("said");
    QTest::newRow("not HTTP") << QByteArray("hashes:abc\r\nno status line here\r\n\r\n")
                              << "The server's answer is not HTTP";
    QByteArray huge = "HTTP/1.1 200 OK\r\nContent-Length: 17825792\r\n\r\nhashes:";
    huge += QByteArray(17 * 1024 * 1024 - 7, 'x');
    QTest::newRow("more than 16 MiB") << huge << "The server's answer was larger than 16 MiB";
}

// A garbage answer and a flood to the check are reported for what they are,
// not in the words of the network library.
void TestUpload::repliesSaidInTheUsersTerms()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, said);
    RawServer raw(reply);
    NetworkConfig c = UploadTestServer().config();
    c.hostName = QStringLiteral("http://127.0.0.1:%1").arg(raw.server.serverPort());
    Answers answers;
    auto upload = makeUpload(c, answers);
    TextRecorder recorder;
    QVXUploadList list;
    uploadListAddFile(list, sampleList().first().path);
    upload->upload(list);
    QTRY_COMPARE_WITH_TIMEOUT(upload->dialog()->button->text(), QStringLiteral("Close"), 20000);
    QVERIFY2(recorder.texts.last().startsWith(said), qPrintable(recorder.texts.join(" | ")));
    QCOMPARE(upload->uploadList()[0].statusText(), QStringLiteral("Canceled"));
}

void TestUpload::progressWindow()
{
    QVXUploadDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Upload"));
    QVXUploadList list = sampleList();
    list[3].status = QVXUploadEntry::InTransfer;
    dialog.setUploadList(&list);
    QCOMPARE(dialog.filesTable->rowCount(), list.size());
    QCOMPARE(dialog.filesTable->item(0, 1)->text(), QStringLiteral("yes"));
    QCOMPARE(dialog.filesTable->item(1, 1)->text(), QStringLiteral("yes"));
    QCOMPARE(dialog.filesTable->item(2, 1)->text(), QStringLiteral("NO"));
    QCOMPARE(dialog.filesTable->item(3, 2)->text(), QStringLiteral("In transfer"));
    QCOMPARE(dialog.button->text(), QStringLiteral("Cancel"));
    QSignalSpy cancel(&dialog, &QVXUploadDialog::cancelUpload);
    dialog.button->click();
    QCOMPARE(cancel.size(), 1);
    // The close box and Escape cancel a run too, and the window stays to
    // show what became of the files.
    const auto closeAndEscape = [&dialog] {
        dialog.show();
        const bool exposed = QTest::qWaitForWindowExposed(&dialog);
        dialog.close();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        return exposed;
    };
    QVERIFY(closeAndEscape());
    QCOMPARE(cancel.size(), 3);
    QVERIFY(dialog.isVisible());
    dialog.hide();
    cancel.clear();
    // Markup is shown as it is given (its callers bound what a server said).
    dialog.setLabelText(QStringLiteral("<p>refused</p><p>") + QString(600, QLatin1Char('y')) + QStringLiteral("</p>"));
    QCOMPARE(dialog.textBrowser->toPlainText(), QStringLiteral("refused\n") + QString(600, QLatin1Char('y')));
    dialog.setError(QStringLiteral("Cannot &amp; will not"));
    QCOMPARE(dialog.textBrowser->toPlainText(), QStringLiteral("Cannot & will not"));
    dialog.button->setText(QStringLiteral("Cancel"));
    dialog.setStatus(QStringLiteral("Uploading: x"));
    dialog.grab().save(QStringLiteral(QUILLARY_TEST_OUT "-window.png"));
    // While the database signal is under way the run can still be
    // cancelled, and the window stays to show what became of it.
    for (auto &e : list)
        e.status = QVXUploadEntry::InSignaling;
    dialog.setUploadList(&list);
    QCOMPARE(dialog.button->text(), QStringLiteral("Cancel"));
    QVERIFY(closeAndEscape());
    QCOMPARE(cancel.size(), 2);
    QVERIFY(dialog.isVisible());
    dialog.hide();
    cancel.clear();
    for (auto &e : list)
        e.status = QVXUploadEntry::Canceled;
    dialog.setUploadList(&list);
    QCOMPARE(dialog.button->text(), QStringLiteral("Close"));
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.button->click();
    QCOMPARE(cancel.size(), 0);
    QCOMPARE(accepted.size(), 1);
    // Once it reads "Close", the close box only closes.
    dialog.show();
    dialog.close();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(cancel.size(), 0);
}

// The boxes the main window hands the pipeline: each names what it is about,
// and the default is the safe answer.
void TestUpload::questionBoxes()
{
    const QList<QSslError> errors{QSslError(QSslError::SelfSignedCertificate)};
    const auto plain = ServerSession::plainHttpBox(&m_parent, {QStringLiteral("http://db.example:8080")});
    const auto certificate = ServerSession::certificateBox(
        &m_parent,
        OVNetworkAccessManager::question(QUrl(QStringLiteral("https://db.example")), {errors.first().errorString()}));
    const auto ftp = plainFtpBox(&m_parent, QStringLiteral("db.example"));
    QVERIFY(plain->text().contains(QStringLiteral("http://db.example:8080")));
    QVERIFY(certificate->text().contains(errors.first().errorString()));
    for (QMessageBox *box : {plain.get(), certificate.get(), ftp.get()})
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
    for (const auto &[box, name] : {std::pair{plain.get(), "plain-http"}, std::pair{certificate.get(), "certificate"}}) {
        box->show();
        QVERIFY(box->grab().save(QStringLiteral(QUILLARY_TEST_OUT "-question-%1.png").arg(QLatin1String(name))));
        box->hide();
    }
}

void TestUpload::sendAgainQuestion_data()
{
    QTest::addColumn<QList<int>>("known"); // of the files /data/f0.tif, /data/f1.tif, ...
    QTest::addColumn<QString>("record");   // why the record cannot be read; empty: it can
    QTest::addColumn<QString>("said");     // the text's lists, in order
    QTest::addColumn<int>("proposed");     // the default button
    // Each list under its heading, then what Send Missing Only does with it.
    const auto group = [](const QString &heading, const QStringList &files, const QString &missing) {
        return heading + QLatin1Char('\n') + files.join(QLatin1Char('\n')) + QStringLiteral("\nSend Missing Only ")
            + missing;
    };
    const QString found = QStringLiteral("The server holds these files already:");
    const QString sentAndTold = QStringLiteral("These files were uploaded before and the database was told of them; "
                                               "they have not changed since:");
    const QString notTold = QStringLiteral("An earlier upload stored these files on the server, but the database was "
                                           "not told of them:");
    const QString noAnswer = QStringLiteral("An earlier upload stored these files on the server, and the database "
                                            "signal naming them got no answer, so the database may list them "
                                            "already:");
    const QString unknown = QStringLiteral("These files went out whole in an earlier upload, but no answer came, and "
                                           "what the server shows cannot tell whether it kept them:");
    const QString gone = QStringLiteral("An earlier upload put these files on the server without the database being "
                                        "told of them, and the server's folder no longer holds them (its import may "
                                        "have taken them):");
    const QString leftOut = QStringLiteral("does not send them, and the database signal does not name them.");
    const QString notAgain = QStringLiteral("does not send them again, and the database signal does not name them.");
    const QString damaged = QStringLiteral("the upload record /home/u/Quillary-uploads.json cannot be read: it is not a "
                                           "record of this program");
    const QString notKnown = QStringLiteral("What earlier uploads stored is not known: ") + damaged
        + QStringLiteral(". Files sent before may be on the server or in the database already, whether or not it shows "
                         "them. Send Missing Only sends each file the server does not show.");
    QTest::newRow("found only: sent again by default")
        << QList<int>{UploadAgainFile::OnServer, UploadAgainFile::OnServer} << QString()
        << group(found, {"/data/f0.tif", "/data/f1.tif"}, leftOut) << int(QMessageBox::Yes);
    QTest::newRow("on the server, the database not told (found by the server or not)")
        << QList<int>{UploadAgainFile::NotInDatabase, UploadAgainFile::OnServer} << QString()
        << group(found, {"/data/f1.tif"}, leftOut) + "\n\n"
               + group(notTold, {"/data/f0.tif"}, "does not send them again; the database signal names them.")
        << int(QMessageBox::No);
    QTest::newRow("uploaded before and the database told, found by the server or not")
        << QList<int>{UploadAgainFile::InDatabase, UploadAgainFile::OnServer, UploadAgainFile::InDatabase} << QString()
        << group(found, {"/data/f1.tif"}, leftOut) + "\n\n" + group(sentAndTold, {"/data/f0.tif", "/data/f2.tif"}, notAgain)
        << int(QMessageBox::No);
    QTest::newRow("named in a signal that got no answer")
        << QList<int>{UploadAgainFile::SignalUnanswered} << QString()
        << group(noAnswer, {"/data/f0.tif"}, "does not send them again, and the database signal does not name them "
                                             "again.")
        << int(QMessageBox::No);
    QTest::newRow("each kind under its own words")
        << QList<int>{UploadAgainFile::SentUnanswered, UploadAgainFile::GoneFromFolder, UploadAgainFile::SignalUnanswered,
                      UploadAgainFile::NotInDatabase, UploadAgainFile::InDatabase}
        << QString()
        << group(sentAndTold, {"/data/f4.tif"}, notAgain) + "\n\n"
               + group(notTold, {"/data/f3.tif"}, "does not send them again; the database signal names them.") + "\n\n"
               + group(noAnswer, {"/data/f2.tif"}, "does not send them again, and the database signal does not name "
                                                  "them again.")
               + "\n\n"
               + group(unknown, {"/data/f0.tif"}, "does not send them again, so none is stored twice, and the database "
                                                 "signal does not name them.")
               + "\n\n" + group(gone, {"/data/f1.tif"}, notAgain)
        << int(QMessageBox::No);
    // Nothing is known of what earlier uploads stored: said first, and
    // Cancel is the default, whether or not the server found any of the files.
    QTest::newRow("the record cannot be read, a file found")
        << QList<int>{UploadAgainFile::OnServer} << damaged
        << notKnown + "\n\n" + group(found, {"/data/f0.tif"}, leftOut) << int(QMessageBox::Cancel);
    QTest::newRow("the record cannot be read, nothing found")
        << QList<int>{} << damaged << notKnown << int(QMessageBox::Cancel);
}

// The send-again question says of each file what is known of it, under
// words that fit it ("could not confirm" is said of no file the server took),
// and what Send Missing Only does with it; it proposes sending only what is
// missing whenever the record knows a file. Escape sends nothing.
void TestUpload::sendAgainQuestion()
{
    QFETCH(QList<int>, known);
    QFETCH(QString, record);
    QFETCH(QString, said);
    QFETCH(int, proposed);
    SendAgainQuestion question;
    question.recordUnreadable = record;
    for (int i = 0; i < known.size(); ++i)
        question.files.append({QStringLiteral("/data/f%1.tif").arg(i), UploadAgainFile::Known(known[i])});
    const auto box = sendAgainBox(&m_parent, question);
    QCOMPARE(box->windowTitle(), QStringLiteral("Some files were uploaded before"));
    const QString text =
        QTextDocumentFragment::fromHtml(box->text()).toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n'));
    const QString all = known.isEmpty() ? QStringLiteral("every file of this upload")
                                        : QStringLiteral("every file listed here once more");
    QCOMPARE(text, said + QStringLiteral("\n\nWhat should be sent?\nSend All Again sends %1, and the database signal "
                                         "names each. Cancel sends nothing.")
                              .arg(all));
    QVERIFY(!text.contains(QStringLiteral("could not confirm")));
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::StandardButton(proposed)));
    QCOMPARE(sendAgainAnswer(proposed), defaultSendAgain(question));
    QCOMPARE(box->button(QMessageBox::Yes)->text(), QStringLiteral("Send &All Again"));
    QCOMPARE(box->button(QMessageBox::No)->text(), QStringLiteral("Send &Missing Only"));
    QCOMPARE(sendAgainAnswer(QMessageBox::Cancel), SendAgainAnswer::Nothing);
    // Escape is Cancel: nothing is sent.
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    QTest::keyClick(box.get(), Qt::Key_Escape);
    QCOMPARE(box->result(), int(QMessageBox::Cancel));
    // Each kind's box, to be looked at.
    box->show();
    QString name = QString::fromLatin1(QTest::currentDataTag());
    name.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    QVERIFY(box->grab().save(QStringLiteral(QUILLARY_TEST_OUT "-question-upload-again-%1.png").arg(name)));
    box->hide();
}

void TestUpload::httpsAsksAboutSelfSignedCertificate_data()
{
    QTest::addColumn<bool>("trust");
    QTest::newRow("trusted") << true;
    QTest::newRow("refused") << false;
}

void TestUpload::httpsAsksAboutSelfSignedCertificate()
{
    QFETCH(bool, trust);
    QTemporaryDir certDir;
    // One file holds the certificate and its key.
    const QString cert = FtpTestServer::makeCertificate(certDir);
    QVERIFY2(!cert.isEmpty(), "the HTTPS test needs the openssl tool");
    UploadTestServer server;
    QVERIFY(server.start({cert, cert}));
    Answers answers;
    answers.certificate = trust;
    TextRecorder recorder;
    auto upload = makeUpload(server.config(QStringLiteral("https")), answers);
    upload->upload(sampleList());
    if (trust) {
        QTRY_VERIFY_WITH_TIMEOUT(upload->uploadList().first().status == QVXUploadEntry::Done, 10000);
        QCOMPARE(server.kinds().count(QStringLiteral("file")), upload->uploadList().size());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(upload->dialog()->button->text(), QStringLiteral("Close"), 10000);
        // Said as on the FTP road and by the downloads, not in libcurl's words.
        QCOMPARE(recorder.texts.last(),
                 QStringLiteral("The certificate of 127.0.0.1 was not accepted; nothing was sent."));
        // Nothing of the files went; the digests' full bar is not left standing.
        QCOMPARE(upload->dialog()->progressBar->value(), 0);
        QVERIFY(upload->dialog()->grab().save(QStringLiteral(QUILLARY_TEST_OUT "-certificate-refused.png")));
        QVERIFY(server.log().isEmpty());
        for (const QVXUploadEntry &e : upload->uploadList())
            QCOMPARE(e.statusText(), QStringLiteral("Canceled"));
    }
    // The posts and the signal share one answer; nothing is plain.
    QCOMPARE(answers.asked, QStringList{QStringLiteral("certificate 127.0.0.1 (1 problems)")});
}

void TestUpload::pinnedKeyIsEnforced_data()
{
    QTest::addColumn<bool>("serversKey");
    QTest::newRow("the server's key") << true;
    QTest::newRow("another key") << false;
}

// The pin taken from a certificate is the one openssl computes for it, and
// once pinned a post goes only to a server holding that key.
void TestUpload::pinnedKeyIsEnforced()
{
    QFETCH(bool, serversKey);
    QTemporaryDir certDir;
    const QString cert = FtpTestServer::makeCertificate(certDir);
    QVERIFY2(!cert.isEmpty(), "the HTTPS test needs the openssl tool");
    QTemporaryDir otherDir;
    const QString otherCert = FtpTestServer::makeCertificate(otherDir);
    QVERIFY(!otherCert.isEmpty());
    QProcess pin;
    pin.start(QStringLiteral("/bin/sh"),
              {"-c", "openssl x509 -in \"$0\" -pubkey -noout | openssl pkey -pubin -outform der"
                     " | openssl dgst -sha256 -binary | base64",
               serversKey ? cert : otherCert});
    QVERIFY(pin.waitForFinished(30000) && pin.exitCode() == 0);
    QFile pem(serversKey ? cert : otherCert);
    QVERIFY(pem.open(QIODevice::ReadOnly));
    const QByteArray pinned = qtorcurl::publicKeyPin(pem.readAll());
    QCOMPARE(pinned, "sha256//" + pin.readAllStandardOutput().trimmed());

    UploadTestServer server;
    QVERIFY(server.start({cert, cert}));
    HttpPost post;
    post.setPinnedKey(pinned);
    QSignalSpy finished(&post, &HttpPost::finished);
    auto body = std::make_unique<QBuffer>();
    body->setData("submit=post&imagefiles=&qixfiles=");
    body->open(QIODevice::ReadOnly);
    const NetworkConfig c = server.config(QStringLiteral("https"));
    post.post(QUrl(c.hostName + QStringLiteral("/signal")), QTorHttp::headerLines(c, "close"), std::move(body));
    QVERIFY(finished.wait(10000));
    const auto reply = finished.first().first().value<QTorHttpReply>();
    QCOMPARE(reply.status, serversKey ? 200 : 0);
    // Said in the user's terms, not in the transfer library's.
    if (!serversKey)
        QVERIFY2(reply.error.startsWith(QLatin1String("The server no longer presents the certificate accepted earlier")),
                 qPrintable(reply.error));
    QCOMPARE(server.kinds(), serversKey ? QStringList{"signal"} : QStringList());
    QVERIFY(reply.peerCertificates.isEmpty());
}

void TestUpload::stalledServerTimesOut()
{
    // Takes the connection and the request, and never answers.
    RawServer stalling({});
    TextRecorder recorder;
    NetworkConfig c = UploadTestServer().config();
    c.hostName = QStringLiteral("http://127.0.0.1:%1").arg(stalling.server.serverPort());
    Answers answers;
    auto upload = makeUpload(c, answers);
    upload->setRequestTimeout(500);
    upload->upload(sampleList());
    QTRY_COMPARE_WITH_TIMEOUT(upload->dialog()->button->text(), QStringLiteral("Close"), 10000);
    QVERIFY(!stalling.held.isEmpty());
    QCOMPARE(recorder.texts.last(), QStringLiteral("The server did not answer for 0.5 seconds; the upload was stopped."));
    for (const QVXUploadEntry &e : upload->uploadList())
        QCOMPARE(e.statusText(), QStringLiteral("Canceled"));
}

void TestUpload::ftpRoad_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain, after the user's consent") << false;
    QTest::newRow("explicit TLS with a self-signed certificate") << true;
}

// The signaling setting is a path, as it normally is: the signal goes to the
// settings' host over HTTP, never as an FTP request.
void TestUpload::ftpRoad()
{
    QFETCH(bool, tls);
    FtpRun run(&m_parent);
    QVERIFY(run.start(tls));
    TextRecorder recorder;
    const QVXUploadList list = sampleList();
    QTorUpload &upload = *run.upload;
    upload.upload(list);
    QTRY_VERIFY2_WITH_TIMEOUT(upload.uploadList().first().status == QVXUploadEntry::Done,
                              qPrintable(recorder.texts.join(" | ")), 20000);
    // The signal's plain connection first, then the FTP server's.
    QStringList questions{QStringLiteral("plain http http://127.0.0.1:%1").arg(run.signal.port)};
    questions << (tls ? QStringLiteral("certificate 127.0.0.1 (1 problems)") : QStringLiteral("plain ftp 127.0.0.1"));
    QCOMPARE(run.answers.asked, questions);
    for (const QVXUploadEntry &e : upload.uploadList())
        QCOMPARE(e.statusText(), QStringLiteral("Done"));
    QStringList expected{"Connecting...", "Logged in..."};
    for (const QVXUploadEntry &e : list)
        expected << QStringLiteral("Uploading: ") + e.fileName();
    expected << "Signaling database..." << "Database updated <b>ok</b>";
    QCOMPARE(recorder.texts, expected);
    QCOMPARE(upload.dialog()->button->text(), QStringLiteral("Close"));

    // The user folder was created inside the transfer folder; every file
    // arrived byte for byte; the signal names the folder.
    for (const QVXUploadEntry &e : list)
        QCOMPARE(sha1Of(run.remote(e.fileName())), sha1Of(e.path));
    QCOMPARE(run.signal.kinds(), QStringList{"signal"});
    const QString body = run.signal.log().last().value("body").toString();
    QVERIFY2(body.startsWith(QStringLiteral("submit=post&uploaddir=%2Ftransfer%2Fuser1&imagefiles=")),
             qPrintable(body));
    QVERIFY(body.endsWith(QStringLiteral("&qixfiles=") + list[1].fileName()));
    if (tls)
        upload.dialog()->grab().save(QStringLiteral(QUILLARY_TEST_OUT "-ftp-done.png"));
}

// A server that goes away while a file is posted: the files sent stay
// "Transfered", the one the break stopped shows "Failed" (not "Canceled"),
// the rest "Canceled"; the bar stays where the transfer stopped, below 100
// %; the error says what happened in the user's words, not libcurl's.
void TestUpload::failedFileShowsWhereItStopped()
{
    UploadTestServer server;
    QVERIFY(server.start({}, 4 * 1024 * 1024));
    TextRecorder recorder;
    Answers answers;
    auto upload = makeUpload(server.config(), answers);
    QVXUploadList list = sampleList();
    // A large image after the samples: 48 MiB, of which the server takes 4.
    const QString big = m_dir.filePath(QStringLiteral("large-scan.raw"));
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray block(1024 * 1024, 'x');
        for (int i = 0; i < 48; ++i)
            f.write(block);
    }
    QVERIFY(uploadListAddFile(list, big));
    list.last().needsHash = true;
    list.last().group = 99;
    QVERIFY(uploadListAddFile(list, samplesDir + QStringLiteral("/../README.md")));
    list.last().group = 100;
    upload->upload(list);
    QTRY_COMPARE_WITH_TIMEOUT(upload->dialog()->button->text(), QStringLiteral("Close"), 30000);
    const QVXUploadList &after = upload->uploadList();
    const qsizetype failed = after.size() - 2;
    for (qsizetype i = 0; i < failed; ++i)
        QCOMPARE(after[i].statusText(), QStringLiteral("Transfered"));
    QCOMPARE(after[failed].statusText(), QStringLiteral("Failed"));
    QCOMPARE(after.last().statusText(), QStringLiteral("Canceled"));
    auto *table = upload->dialog()->filesTable;
    QCOMPARE(table->item(int(failed), 2)->text(), QStringLiteral("Failed"));
    // At least the 4 MiB the server read of 48 MiB went out, far from all.
    const int value = upload->dialog()->progressBar->value();
    QVERIFY2(value >= 8 && value < 100, qPrintable(QString::number(value)));
    // Said with how much went out: HTTP cannot ask what the server kept.
    const QRegularExpression said(QStringLiteral("^The connection to the server broke off while large-scan.raw was "
                                                 "sent: ([0-9,]+) of ([0-9,]+) bytes had gone out.$"));
    const QString text = recorder.texts.last();
    QVERIFY2(text.endsWith(notSignalled(int(failed))), qPrintable(text));
    const auto match = said.match(text.chopped(notSignalled(int(failed)).size()));
    QVERIFY2(match.hasMatch(), qPrintable(text));
    const qint64 wentOut = QLocale().toLongLong(match.captured(1));
    QVERIFY2(wentOut >= 4 * 1024 * 1024 && wentOut < QLocale().toLongLong(match.captured(2)), qPrintable(text));
    QVERIFY(server.kinds().contains(QStringLiteral("dropped")));
    QVERIFY(!server.kinds().contains(QStringLiteral("signal")));
    upload->dialog()->show();
    QVERIFY(upload->dialog()->grab().save(QStringLiteral(QUILLARY_TEST_OUT "-failed-upload.png")));
}

void TestUpload::resetConnections_data()
{
    QTest::addColumn<QString>("reset");
    QTest::addColumn<bool>("sidecar");
    QTest::addColumn<int>("unknown");
    QTest::newRow("reset mid-body") << "mid-body" << false << -1;
    QTest::newRow("read whole, reset before storing") << "1" << false << 0;
    QTest::newRow("stored whole, then reset") << "stored" << false << -1;
    QTest::newRow("read whole, reset before storing; a sidecar") << "1" << true << 0;
    QTest::newRow("stored whole, then reset; a sidecar") << "stored" << true << 1;
}

// A server that resets each kept-alive connection as it is reused (as one
// that closes idle connections at the wrong moment), partway through a post
// or after the whole post, before or after storing it. A file cut off
// mid-body goes again (files of 16 MiB, far more than the sockets between
// hold, so the reset comes while they are still being sent); one sent whole
// never does: an image the server's Check names is confirmed, any other
// file's result is said to be unknown and the run stops there. No file is
// ever stored twice.
void TestUpload::resetConnections()
{
    QFETCH(QString, reset);
    QFETCH(bool, sidecar);
    QFETCH(int, unknown);
    UploadTestServer server;
    QVERIFY(server.start({}, 0, reset));
    TextRecorder recorder;
    Answers answers;
    auto upload = makeUpload(server.config(), answers);
    QVXUploadList list = sampleList();
    const bool midBody = reset == QLatin1String("mid-body");
    if (!sidecar)
        list.removeIf([midBody](const QVXUploadEntry &e) { return midBody || !e.needsHash; });
    for (int k = 0; !sidecar && k < (midBody ? 2 : 1); ++k) {
        // Larger than what libcurl reads at once and a socket holds, so a
        // reset finds it partly read.
        const QString big = m_dir.filePath(QStringLiteral("large-scan-%1.raw").arg(k));
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < (midBody ? 16 : 8); ++i)
            f.write(QByteArray(1024 * 1024, char('a' + i + k)));
        f.close();
        QVERIFY(uploadListAddFile(list, big));
        list.last().needsHash = true;
        list.last().group = 99 + k;
    }
    upload->upload(list);
    // The signal's answer ends a whole run; the refusal one that stops.
    QTRY_VERIFY2_WITH_TIMEOUT(unknown < 0 ? recorder.texts.endsWith(QStringLiteral("Database updated <b>ok</b>"))
                                          : upload->dialog()->button->text() == QLatin1String("Close"),
                              qPrintable(recorder.texts.join(" | ")), 30000);
    const QMap<QString, int> stored = storedTimes(server);
    const QVXUploadList &after = upload->uploadList();
    for (int i = 0; i < list.size(); ++i) {
        const QString name = list[i].fileName();
        const bool arrives = unknown < 0 || i < unknown || (i == unknown && reset == QLatin1String("stored"));
        QVERIFY2(stored.value(name) == (arrives ? 1 : 0), qPrintable(name + QStringLiteral(" stored %1 times").arg(stored.value(name))));
        if (arrives)
            QCOMPARE(sha1Of(server.store.filePath(name)), sha1Of(list[i].path));
        const QString status = unknown < 0 ? QStringLiteral("Done")
            : i < unknown                  ? QStringLiteral("Transfered")
            : i == unknown                 ? QStringLiteral("Unknown")
                                           : QStringLiteral("Canceled");
        QCOMPARE(after[i].statusText(), status);
    }
    QVERIFY(server.kinds().contains(QStringLiteral("reset")));
    if (unknown < 0)
        return;
    const QString name = list[unknown].fileName();
    QCOMPARE(recorder.texts.last(),
             name + QStringLiteral(" was sent whole, but the server closed the connection without answering. Whether "
                                   "the server stored it is not known; uploading it again asks before sending it.")
                 + notSignalled(unknown, true));
    QVERIFY(!server.kinds().contains(QStringLiteral("signal")));
    if (reset == QLatin1String("stored"))
        QVERIFY(upload->dialog()->grab().save(QStringLiteral(QUILLARY_TEST_OUT "-unknown.png")));
}

void TestUpload::unansweredPostsAreNeverSentAgain_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("target");
    QTest::addColumn<bool>("newConnections");
    QTest::addColumn<bool>("checkBeforeRun");
    QTest::addColumn<bool>("sameContent");
    // The list: an image (0), its sidecar (1) and attached file (2), three
    // more images (3 to 5), and with sameContent a copy of image 3 (6).
    const std::pair<const char *, int> targets[] = {{"an image", 3}, {"a sidecar", 1}, {"an attached file", 2}};
    const std::pair<const char *, const char *> hows[] = {
        {"stored, then reset", "reset"}, {"stored, never answered", "silent"}, {"answered after the limit", "late"}};
    for (const auto &[howName, how] : hows)
        for (const auto &[targetName, target] : targets)
            for (const bool fresh : {false, true})
                QTest::addRow("%s %s, %s connection", targetName, howName, fresh ? "new" : "reused")
                    << how << target << fresh << true << false;
    QTest::newRow("an image read whole, reset before storing, new connection") << "lost" << 3 << true << true << false;
    // The Check answers from what it holds now: the first of two equal
    // images makes it name their digest, whichever of them arrived.
    QTest::newRow("second of two equal images, reset before storing") << "lost" << 6 << false << false << true;
    QTest::newRow("second of two equal images, stored, then reset") << "reset" << 6 << false << false << true;
    QTest::newRow("first of two equal images, stored, then reset") << "reset" << 3 << false << false << true;
}

// A post that went out whole and was answered by a reset, by nothing, or
// after the time limit is never sent again: the server may hold it and only
// not say so yet (its Check here answers from what it held before the run,
// as one that reads a database learning of new files later). Its result is
// "Unknown", and the program remembers it; the run stops, the files after it are not
// sent, nothing is signalled, and the window says what the database lacks.
// Every file is stored at most once.
void TestUpload::unansweredPostsAreNeverSentAgain()
{
    QFETCH(QString, how);
    QFETCH(int, target);
    QFETCH(bool, newConnections);
    QFETCH(bool, checkBeforeRun);
    QFETCH(bool, sameContent);
    QVXUploadList list = sampleList();
    if (sameContent) {
        const QString copy = m_dir.filePath(QStringLiteral("cells-membrane copy.png"));
        QFile::remove(copy);
        QVERIFY(QFile::copy(list[3].path, copy));
        QVERIFY(uploadListAddFile(list, copy));
        list.last().needsHash = true;
        list.last().group = 10;
    }
    const QString name = list[target].fileName();
    constexpr int limitMs = 1500;
    UploadTestServer server;
    server.environment.insert(QStringLiteral("UPLOAD_FAULT"), name + QLatin1Char(':') + how);
    server.environment.insert(QStringLiteral("UPLOAD_LATE_MS"), QString::number(2 * limitMs));
    if (newConnections)
        server.environment.insert(QStringLiteral("UPLOAD_CLOSE"), QStringLiteral("1"));
    if (checkBeforeRun)
        server.environment.insert(QStringLiteral("UPLOAD_CHECK_BEFORE_RUN"), QStringLiteral("1"));
    QVERIFY(server.start());
    TextRecorder recorder;
    Answers answers;
    auto upload = makeUpload(server.config(), answers);
    upload->setRequestTimeout(limitMs);
    upload->upload(list);
    QTRY_COMPARE_WITH_TIMEOUT(upload->dialog()->button->text(), QStringLiteral("Close"), 30000);

    const QMap<QString, int> stored = storedTimes(server);
    const QVXUploadList &after = upload->uploadList();
    for (int i = 0; i < list.size(); ++i) {
        const QString file = list[i].fileName();
        const int times = i < target || (i == target && how != QLatin1String("lost")) ? 1 : 0;
        QVERIFY2(stored.value(file) == times, qPrintable(file + QStringLiteral(" stored %1 times").arg(stored.value(file))));
    }
    for (int i = 0; i < list.size(); ++i)
        QCOMPARE(after[i].statusText(), i < target ? QStringLiteral("Transfered")
                                        : i == target ? QStringLiteral("Unknown")
                                                      : QStringLiteral("Canceled"));
    const QString what = how == QLatin1String("reset") || how == QLatin1String("lost")
        ? QStringLiteral(" was sent whole, but the server closed the connection without answering.")
        : QStringLiteral(" was sent whole, but the server did not answer within 1.5 seconds.");
    QCOMPARE(recorder.texts.last(), name + what
                                        + QStringLiteral(" Whether the server stored it is not known; uploading it "
                                                         "again asks before sending it.")
                                        + notSignalled(target));
    QVERIFY(!server.kinds().contains(QStringLiteral("signal")));
    // The Check is asked again only where its answer could tell: an image
    // whose digest it did not name before and no other file shares.
    const bool asks = list[target].needsHash && checkBeforeRun && !sameContent;
    QCOMPARE(server.kinds().count(QStringLiteral("check")), asks ? 2 : 1);
    // All of the file went out.
    QCOMPARE(upload->dialog()->progressBar->value(), 100);
}

void TestUpload::refusedAfterGoingOutWhole_data()
{
    QTest::addColumn<int>("target");
    QTest::newRow("an image") << 3;
    QTest::newRow("a sidecar") << 1;
}

// A file the server read whole and then refused with 500 shows "Failed",
// the server's words, that the database was not signalled, and the bar at
// the end of the file, whatever kind of file it is.
void TestUpload::refusedAfterGoingOutWhole()
{
    QFETCH(int, target);
    const QVXUploadList list = sampleList();
    UploadTestServer server;
    server.environment.insert(QStringLiteral("UPLOAD_FAULT"), list[target].fileName() + QStringLiteral(":refuse"));
    QVERIFY(server.start());
    Answers answers;
    auto upload = makeUpload(server.config(), answers);
    upload->upload(list);
    QTRY_COMPARE_WITH_TIMEOUT(upload->dialog()->button->text(), QStringLiteral("Close"), 20000);
    QCOMPARE(upload->uploadList()[target].statusText(), QStringLiteral("Failed"));
    QCOMPARE(upload->dialog()->progressBar->value(), 100);
    QCOMPARE(upload->dialog()->textBrowser->toPlainText(),
             QStringLiteral("Transferring error: Internal Server Error\n\nthe disk is full\n")
                 + notSignalled(target).mid(1));
    QVERIFY(!server.kinds().contains(QStringLiteral("signal")));
    QVERIFY(upload->dialog()->grab().save(QStringLiteral(QUILLARY_TEST_OUT "-refused-%1.png").arg(target)));
}

void TestUpload::ftpRefusedPutShowsTheFailedFile_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("quirk");
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("said");
    QTest::addColumn<qint64>("held");
    QTest::newRow("550 at STOR") << "" << "" << 2 << "The server refused to store notes & more.txt: 550 " << qint64(-1);
    QTest::newRow("cut mid-file") << "big.raw:cut391680" << "" << 3
                                  << "The transfer of big.raw was cut off: the server holds 391,680 of its 1,500,000 "
                                     "bytes."
                                  << qint64(391680);
    // No size to ask: the server's reply, where the send did not fail first.
    QTest::newRow("cut mid-file, SIZE refused")
        << "big.raw:cut391680" << "550" << 3
        << "Cannot upload big.raw: The connection to the server broke off before the transfer was complete." << qint64(391680);
    QTest::newRow("confirmed, but half of it kept") << "big.raw:short" << "" << 3
                                                    << "The server confirmed big.raw, but holds 750,000 of its "
                                                       "1,500,000 bytes."
                                                    << qint64(750000);
    // In ASCII mode the server may change line ends: nothing goes.
    QTest::newRow("binary mode refused") << "" << "no-binary" << 0
                                         << "Cannot upload beads.bmp: the server refused binary mode, without which a "
                                            "file may not arrive unchanged: 504 Type not supported."
                                         << qint64(0);
}

// The FTP server refuses to store one file (a folder of that name stands in
// the way, or it refuses binary mode), cuts its transfer off after part of
// it, or confirms it and holds part of it: that file shows "Failed" with the
// server's words or the bytes the server holds (asked of it in binary mode,
// not counted from what went to the network), what was sent stays sent, the
// files after it end "Canceled", and nothing is signalled.
void TestUpload::ftpRefusedPutShowsTheFailedFile()
{
    QFETCH(QString, fault);
    QFETCH(QString, quirk);
    QFETCH(int, target);
    QFETCH(QString, said);
    QFETCH(qint64, held);
    FtpRun run(&m_parent);
    run.fault = fault;
    run.ftp.quirk = quirk;
    QVERIFY(run.start(false));
    QVXUploadList list = sampleList();
    const QString big = m_dir.filePath(QStringLiteral("big.raw"));
    QFile f(big);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(QByteArray(1500000, 'c')) == 1500000);
    f.close();
    QVERIFY(uploadListAddFile(list, big));
    list.move(list.size() - 1, 3);
    if (fault.isEmpty() && quirk.isEmpty())
        QVERIFY(QDir().mkpath(run.remote(list[target].fileName())));
    TextRecorder recorder;
    run.upload->upload(list);
    QTRY_COMPARE_WITH_TIMEOUT(run.upload->dialog()->button->text(), QStringLiteral("Close"), 20000);
    const QVXUploadList &after = run.upload->uploadList();
    for (int i = 0; i < after.size(); ++i)
        QCOMPARE(after[i].statusText(), i < target ? QStringLiteral("Transfered")
                                        : i == target ? QStringLiteral("Failed")
                                                      : QStringLiteral("Canceled"));
    const QString text = recorder.texts.last();
    QVERIFY2(text.startsWith(said) && text.endsWith(notSignalled(target)), qPrintable(text));
    QVERIFY(popupTexts(m_parent).join(' ').contains(list[target].fileName().toHtmlEscaped()));
    if (held >= 0)
        QCOMPARE(QFileInfo(run.remote(list[target].fileName())).size(), held);
    QVERIFY(!QFileInfo::exists(run.remote(list[target + 1].fileName())));
    QVERIFY(run.signal.log().isEmpty());
}

void TestUpload::ftpStoredButNotConfirmed_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("quirk");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("said");
    QTest::addColumn<qint64>("held"); // what the server holds of the file; -1: all of it
    const QString unknown = QStringLiteral(" Whether the server stored it is not known; uploading it again asks before "
                                           "sending it.");
    QTest::newRow("stored, then 451") << "451" << "" << "Failed"
                                      << "Cannot upload %1: the server received the whole file, then reported a "
                                         "failure: 451 Requested action aborted: local error in processing."
                                      << qint64(-1);
    QTest::newRow("stored, then silent")
        << "silent" << "" << "Unknown" << "%1 was sent whole, but the server did not confirm it within 1.5 seconds." + unknown
        << qint64(-1);
    // Where the server gives no size, "sent whole" is not said: all of the
    // file went to the network, and the server may have dropped part of it.
    QTest::newRow("stored, then silent; SIZE refused")
        << "silent" << "550" << "Unknown"
        << "All of %1 had gone out, but the server did not confirm it within 1.5 seconds, nor say how much of it it "
           "holds." + unknown
        << qint64(-1);
    QTest::newRow("reset mid-file without a word; SIZE refused")
        << "reset8000" << "550" << "Unknown"
        << "All of %1 had gone out when the connection broke off, before the server confirmed it; the server did not "
           "say how much of it it holds." + unknown
        << qint64(8000);
}

// The FTP server takes a whole file and then refuses it (as on a full disk
// or a quota) or never confirms it, or goes down mid-file: the first is said
// with the server's reply, not as a broken connection; the others are
// "Unknown", as on HTTP, and "sent whole" only where the server holds all of
// it. What went before stays sent, nothing after is put, nothing is
// signalled. Uploaded again, each file ends on the server whole, stored and
// signalled once.
void TestUpload::ftpStoredButNotConfirmed()
{
    QFETCH(QString, how);
    QFETCH(QString, quirk);
    QFETCH(QString, status);
    QFETCH(QString, said);
    QFETCH(qint64, held);
    const QVXUploadList list = sampleList();
    const QString name = list[3].fileName();
    FtpRun run(&m_parent);
    run.fault = name + QLatin1Char(':') + how;
    run.ftp.quirk = quirk;
    QVERIFY(run.start(false));
    run.upload->setRequestTimeout(1500);
    TextRecorder recorder;
    run.upload->upload(list);
    QTRY_COMPARE_WITH_TIMEOUT(run.upload->dialog()->button->text(), QStringLiteral("Close"), 20000);
    const QVXUploadList &after = run.upload->uploadList();
    for (int i = 0; i < list.size(); ++i)
        QCOMPARE(after[i].statusText(), i < 3 ? QStringLiteral("Transfered") : i == 3 ? status : QStringLiteral("Canceled"));
    QCOMPARE(recorder.texts.last(), said.arg(name) + notSignalled(3));
    QVERIFY(popupTexts(m_parent).join(' ').contains(name));
    // All of it went out.
    QCOMPARE(run.upload->dialog()->progressBar->value(), 100);
    // The server holds the whole file or what it read, and nothing after it.
    if (held < 0)
        QCOMPARE(sha1Of(run.remote(name)), sha1Of(list[3].path));
    else
        QCOMPARE(QFileInfo(run.remote(name)).size(), held);
    QVERIFY(!QFileInfo::exists(run.remote(list[4].fileName())));
    QVERIFY(run.signal.log().isEmpty());
    if (status != QLatin1String("Unknown"))
        return;

    // The same files again, on the question's default: what the server
    // holds whole is signalled, not sent; a file it holds cut off is not
    // the file, and goes whole; each is stored whole once and signalled once.
    Answers again;
    const auto upload = run.another(&m_parent, again);
    QTorUpload &second = *upload;
    second.upload(list);
    QTRY_VERIFY2_WITH_TIMEOUT(settled(second), qPrintable(runState(second)), 20000);
    QCOMPARE(again.proposed, QList<SendAgainAnswer>{SendAgainAnswer::Missing});
    for (const QVXUploadEntry &e : second.uploadList()) {
        QCOMPARE(e.statusText(), QStringLiteral("Done"));
        QCOMPARE(sha1Of(run.remote(e.fileName())), sha1Of(e.path));
        QCOMPARE(run.ftp.log().count(QStringLiteral("STOR ") + run.remote(e.fileName()) + QStringLiteral(" completed=1")),
                 1);
    }
    QCOMPARE(run.signal.kinds(), QStringList{"signal"});
    QStringList named = signalNames(run.signal.log().last());
    named.sort();
    QStringList names;
    for (const QVXUploadEntry &e : list)
        names << e.fileName();
    names.sort();
    QCOMPARE(named, names);
}

void TestUpload::ftpSizeConfirmsOnlyInBinaryMode_data()
{
    QTest::addColumn<QString>("quirk");
    QTest::newRow("SIZE refused with 550") << "550";
    QTest::newRow("SIZE not implemented (502)") << "502";
    QTest::newRow("SIZE answered after the limit") << "late";
    // With the inactivity limit as users have it, a minute.
    QTest::newRow("SIZE answered 12 seconds late") << "slow-size";
    QTest::newRow("SIZE counted in ASCII mode, whatever the TYPE") << "ascii";
    QTest::newRow("back in ASCII mode after each transfer") << "ascii-after";
}

// SIZE confirms a file only where the server counts it in binary mode: a
// server that refuses SIZE, answers it late or counts in ASCII mode has its
// transfer's completion reply believed, and the run goes on to the signal.
// SIZE is waited for a few seconds, whatever the inactivity limit, and once:
// a late answer finds the client gone on. (Times: bench/.)
// (One that holds less in binary mode: ftpRefusedPutShowsTheFailedFile.)
void TestUpload::ftpSizeConfirmsOnlyInBinaryMode()
{
    QFETCH(QString, quirk);
    const QVXUploadList list = sampleList();
    FtpRun run(&m_parent);
    run.ftp.quirk = quirk;
    QVERIFY(run.start(false));
    if (quirk == QLatin1String("late"))
        run.upload->setRequestTimeout(1500);
    TextRecorder recorder;
    run.upload->upload(list);
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.texts.endsWith(QStringLiteral("Database updated <b>ok</b>")),
                              qPrintable(recorder.texts.join(" | ")), 120000);
    for (const QVXUploadEntry &e : run.upload->uploadList())
        QCOMPARE(e.statusText(), QStringLiteral("Done"));
    for (const QVXUploadEntry &e : list)
        QCOMPARE(sha1Of(run.remote(e.fileName())), sha1Of(e.path));
    QCOMPARE(run.signal.kinds(), QStringList{"signal"});
    if (quirk == QLatin1String("slow-size")) {
        QCOMPARE(run.ftp.log().count(QStringLiteral("SIZE asked: ")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(run.ftp.log().contains(QStringLiteral("SIZE answer ")), 30000);
        QVERIFY2(run.ftp.log().contains(QStringLiteral("SIZE answer dropped, the client had gone: ") + list[0].fileName()),
                 qPrintable(run.ftp.log()));
    }
    run.upload->dialog()->grab().save(QStringLiteral(QUILLARY_TEST_OUT "-ftp-size-%1.png").arg(quirk));
}

void TestUpload::ftpsAsksAboutSelfSignedCertificate_data()
{
    QTest::addColumn<bool>("trust");
    QTest::newRow("Yes pins the key") << true;
    QTest::newRow("No sends nothing") << false;
}

// As on HTTPS: the certificate the server presents is shown and, once
// accepted, its key is required of every connection of the run.
void TestUpload::ftpsAsksAboutSelfSignedCertificate()
{
    QFETCH(bool, trust);
    FtpRun run(&m_parent);
    QVERIFY(run.start(true));
    run.answers.certificate = trust;
    // What the server had seen when the question was asked.
    QString seenBeforeAnswer;
    const auto ask = run.answers.session.questions().certificate;
    run.answers.session.questions().certificate = [&, ask](const QString &text) {
        seenBeforeAnswer = run.ftp.log();
        return ask(text);
    };
    TextRecorder recorder;
    const QVXUploadList list = sampleList();
    run.upload->upload(list);
    QTRY_COMPARE_WITH_TIMEOUT(run.upload->dialog()->button->text(), QStringLiteral("Close"), 20000);
    QCOMPARE(run.answers.count(QStringLiteral("certificate 127.0.0.1")), 1);
    // Ask first, log in after: no login at all, not even an anonymous one,
    // before the user has answered.
    QVERIFY2(!seenBeforeAnswer.contains(QStringLiteral("USER")), qPrintable(seenBeforeAnswer));
    QVERIFY2(!seenBeforeAnswer.contains(QStringLiteral("logged in")), qPrintable(seenBeforeAnswer));
    if (trust) {
        QTRY_VERIFY_WITH_TIMEOUT(run.upload->uploadList().first().status == QVXUploadEntry::Done, 20000);
        for (const QVXUploadEntry &e : list)
            QCOMPARE(sha1Of(run.remote(e.fileName())), sha1Of(e.path));
        return;
    }
    QVERIFY2(recorder.texts.last().contains(QStringLiteral("certificate of 127.0.0.1 was not accepted")),
             qPrintable(recorder.texts.last()));
    QVERIFY(popupTexts(m_parent).join(' ').contains(QStringLiteral("not accepted")));
    // Nothing of the user's, and no login, ever went out.
    QVERIFY2(!run.ftp.log().contains(QStringLiteral("USER")), qPrintable(run.ftp.log()));
    QVERIFY(!QFileInfo::exists(run.remote({})));
    QVERIFY(run.signal.log().isEmpty());
}

void TestUpload::ftpDuplicateQuestion_data()
{
    QTest::addColumn<bool>("again");
    QTest::newRow("yes puts it again") << true;
    QTest::newRow("send missing only skips only the image, and names it in no signal") << false;
}

void TestUpload::ftpDuplicateQuestion()
{
    QFETCH(bool, again);
    FtpRun run(&m_parent);
    QVERIFY(run.start());
    run.answers.sendAgain = again ? SendAgainAnswer::All : SendAgainAnswer::Missing;
    const QVXUploadList list = sampleList();
    // The folder holds a file of the first image's name and size, but other bytes.
    const QString remote = run.remote(list.first().fileName());
    QDir().mkpath(QFileInfo(remote).path());
    QFile old(remote);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write(QByteArray(QFileInfo(list.first().path).size(), 'x')) > 0);
    old.close();
    const QByteArray oldDigest = sha1Of(remote);
    QTorUpload &upload = *run.upload;
    upload.upload(list);
    QTRY_VERIFY_WITH_TIMEOUT(upload.uploadList().last().status == QVXUploadEntry::Done, 20000);
    QVERIFY(run.answers.asked.contains(QStringLiteral("send again ") + list.first().path));
    QCOMPARE(sha1Of(remote), again ? sha1Of(list.first().path) : oldDigest);
    // The image's sidecar and attachment go either way; the image the user
    // did not send is not named in the signal, as the database may have it.
    for (int i = 1; i < list.size(); ++i)
        QCOMPARE(sha1Of(run.remote(list[i].fileName())), sha1Of(list[i].path));
    for (qsizetype i = 0; i < list.size(); ++i)
        QCOMPARE(upload.uploadList()[i].statusText(),
                 i == 0 && !again ? QStringLiteral("Canceled") : QStringLiteral("Done"));
    const QStringList named = signalNames(run.signal.log().last());
    QCOMPARE(named.contains(list.first().fileName()), again);
    QCOMPARE(named.size(), list.size() - (again ? 0 : 1));
}

// A file an earlier upload put in the folder and the database was told of,
// changed since with its size kept: the folder lists its name and size, but
// what it holds is the earlier content, so the file goes without a question;
// the unchanged files beside it are asked about and left out by default.
void TestUpload::ftpChangedFileGoesUnasked()
{
    FtpRun run(&m_parent);
    QVERIFY(run.start(false));
    const QVXUploadList list = sampleList();
    run.upload->upload(list);
    QTRY_VERIFY2_WITH_TIMEOUT(settled(*run.upload), qPrintable(runState(*run.upload)), 20000);
    QCOMPARE(run.upload->uploadList().first().statusText(), QStringLiteral("Done"));
    {
        QFile image(list.first().path);
        QVERIFY(image.open(QIODevice::ReadWrite) && image.seek(image.size() - 4) && image.write("edit") == 4);
    }
    Answers again;
    const auto upload = run.another(&m_parent, again);
    QTorUpload &second = *upload;
    second.upload(list);
    QTRY_VERIFY2_WITH_TIMEOUT(settled(second), qPrintable(runState(second)), 20000);
    QStringList unchanged;
    for (qsizetype i = 1; i < list.size(); ++i)
        unchanged << list[i].path + QStringLiteral(" (in database)");
    QCOMPARE(again.asked.filter(QStringLiteral("send again ")),
             QStringList{QStringLiteral("send again ") + unchanged.join(QLatin1Char(','))});
    QCOMPARE(sha1Of(run.remote(list.first().fileName())), sha1Of(list.first().path));
    for (qsizetype i = 0; i < list.size(); ++i)
        QCOMPARE(second.uploadList()[i].statusText(), i == 0 ? QStringLiteral("Done") : QStringLiteral("Canceled"));
    QCOMPARE(signalNames(run.signal.log().last()), QStringList{list.first().fileName()});
}

void TestUpload::ftpFailures_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("transferPath");
    QTest::addColumn<QString>("quirk");
    QTest::addColumn<QString>("error");
    QTest::newRow("login refused") << "wrong" << "/transfer" << "" << "Cannot log in to 127.0.0.1: ";
    QTest::newRow("no transfer folder") << "secret" << "/missing" << ""
                                        << "Cannot change into the transfer folder \"/missing\": ";
    // The user folder is there, and what it holds cannot be compared.
    QTest::newRow("listing refused") << "secret" << "/transfer" << "no-list"
                                     << "The server refused to list the folder \"user1\", so the files in it cannot "
                                        "be compared with those to upload: 550 Permission denied.";
}

void TestUpload::ftpFailures()
{
    QFETCH(QString, password);
    QFETCH(QString, transferPath);
    QFETCH(QString, quirk);
    QFETCH(QString, error);
    FtpRun run(&m_parent);
    run.ftp.quirk = quirk;
    QVERIFY(run.start());
    const bool folderThere = !quirk.isEmpty();
    if (folderThere)
        QVERIFY(QDir().mkpath(run.remote({})));
    NetworkConfig c = run.config();
    c.ftpPassword = password;
    c.transferPath = transferPath;
    QTorUpload &upload = *run.upload;
    upload.setConfig(c);
    TextRecorder recorder;
    upload.upload(sampleList());
    QTRY_COMPARE_WITH_TIMEOUT(upload.dialog()->button->text(), QStringLiteral("Close"), 20000);
    QVERIFY2(recorder.texts.last().startsWith(error), qPrintable(recorder.texts.last()));
    const QStringList popups = popupTexts(m_parent);
    QVERIFY2(popups.join(' ').contains(error.toHtmlEscaped()), qPrintable(popups.join(' ')));
    // Nothing was sent, and nothing waits any more: every row ends, nothing signalled.
    for (const QVXUploadEntry &e : upload.uploadList())
        QCOMPARE(e.statusText(), QStringLiteral("Canceled"));
    QVERIFY(run.signal.log().isEmpty());
    QCOMPARE(QFileInfo::exists(run.remote({})), folderThere);
    if (folderThere)
        QCOMPARE(QDir(run.remote({})).entryList(QDir::Files), QStringList());
}

void TestUpload::ftpCancel_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("quirk");
    QTest::newRow("plain") << false << "";
    QTest::newRow("plain, a server that reads the data to its end") << false << "drain";
    QTest::newRow("explicit TLS") << true << "";
}

// Cancel while the slow server has read part of a file: the data stream is
// cut, so no server takes the part it got for the whole file, also one that
// reads on after the client has gone. The file is not said to be sent whole:
// the server is asked what it has, and the window says it, with the bar
// there; the file shows "Canceled" and nothing is signalled.
void TestUpload::ftpCancel()
{
    QFETCH(bool, tls);
    QFETCH(QString, quirk);
    FtpRun run(&m_parent);
    run.ftp.quirk = quirk;
    QVERIFY(run.start(tls, true));
    // A small file first, then one of more than the sockets between hold,
    // which the slow server takes minutes for.
    constexpr qint64 size = 16 * 1024 * 1024;
    const QVXUploadList list = smallThenBig(size);
    QCOMPARE(list.size(), 2);
    TextRecorder recorder;
    run.upload->upload(list);
    // Cancel once the server has read a quarter of a megabyte.
    const QString remote = run.remote(QStringLiteral("big.raw"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(remote).size() >= 256 * 1024, 60000);
    const qint64 seen = QFileInfo(remote).size();
    run.upload->dialog()->button->click();
    QTRY_COMPARE_WITH_TIMEOUT(run.upload->dialog()->button->text(), QStringLiteral("Close"), 20000);
    QCOMPARE(run.upload->uploadList()[0].statusText(), QStringLiteral("Transfered"));
    QCOMPARE(run.upload->uploadList()[1].statusText(), QStringLiteral("Canceled"));
    static const QRegularExpression said(QStringLiteral("^Canceled while sending big\\.raw: the server had ([0-9,]+) "
                                                        "of its 16,777,216 bytes\\.$"));
    const QString text = recorder.texts.last();
    QVERIFY2(text.endsWith(notSignalled(1)), qPrintable(text));
    const auto match = said.match(text.chopped(notSignalled(1).size()));
    QVERIFY2(match.hasMatch(), qPrintable(text));
    const qint64 held = QLocale().toLongLong(match.captured(1));
    QVERIFY2(held >= seen && held < size, qPrintable(text));
    QCOMPARE(run.upload->dialog()->progressBar->value(), int(held * 100 / size));
    run.upload->dialog()->grab().save(QStringLiteral(QUILLARY_TEST_OUT "-ftp-cancel-%1%2.png").arg(tls).arg(quirk));
    // The server sees the file's transfer end unfinished and keeps what it
    // had read when it was asked.
    run.upload.reset();
    static const QRegularExpression ended(QStringLiteral("STOR \\S*/big\\.raw completed=(\\d)"));
    QTRY_VERIFY_WITH_TIMEOUT(run.ftp.log().contains(ended), 120000);
    QCOMPARE(ended.match(run.ftp.log()).captured(1), QStringLiteral("0"));
    QVERIFY(QFileInfo(remote).size() >= held && QFileInfo(remote).size() < size);
    QVERIFY(run.signal.log().isEmpty());
}

// Cancel once all of a file has gone out and its data connection is closed,
// while the server has read none of it: nothing calls the rest back, and the
// server decides what it keeps. The file is neither "Canceled" nor said to be
// sent whole: it is "Unknown", with what the server had when asked.
void TestUpload::ftpCancelAfterTheDataWentOut()
{
    // Less than a socket holds.
    const QVXUploadList list = smallThenBig(32 * 1024);
    QCOMPARE(list.size(), 2);
    FtpRun run(&m_parent);
    run.fault = QStringLiteral("big.raw:stall");
    QVERIFY(run.start(false));
    TextRecorder recorder;
    run.upload->upload(list);
    QTRY_VERIFY_WITH_TIMEOUT(run.ftp.log().contains(QStringLiteral("STOR stream ended: big.raw")), 20000);
    run.upload->dialog()->button->click();
    QTRY_COMPARE_WITH_TIMEOUT(run.upload->dialog()->button->text(), QStringLiteral("Close"), 20000);
    QCOMPARE(run.upload->uploadList()[0].statusText(), QStringLiteral("Transfered"));
    QCOMPARE(run.upload->uploadList()[1].statusText(), QStringLiteral("Unknown"));
    QCOMPARE(recorder.texts.last(),
             QStringLiteral("All of big.raw had gone out when the upload was canceled; the server had 0 of its 32,768 "
                            "bytes when asked, and did not confirm it. Whether the server stored it is not known; "
                            "uploading it again asks before sending it.")
                 + notSignalled(1));
    QCOMPARE(run.upload->dialog()->progressBar->value(), 0);
    QVERIFY(run.signal.log().isEmpty());
    run.upload->dialog()->grab().save(QStringLiteral(QUILLARY_TEST_OUT "-ftp-cancel-went-out.png"));
}

void TestUpload::ftpsKeepsEveryFileWholeOverTls13_data()
{
    QTest::addColumn<QString>("offered"); // the server's TLS versions (its FTP_TLS)
    QTest::newRow("a server offering TLS 1.2 and 1.3") << "1.3";
    QTest::newRow("a server offering TLS 1.3 alone") << "1.3-only";
}

// An FTPS server that speaks TLS 1.3 and reads slowly: with a libcurl that
// can lose the end of such an upload, every connection keeps to TLS 1.2 and
// each file arrives whole; a server that speaks TLS 1.3 alone is then
// refused, saying why. With a libcurl that cannot, TLS 1.3 is used.
void TestUpload::ftpsKeepsEveryFileWholeOverTls13()
{
    QFETCH(QString, offered);
    QVXUploadList list;
    for (int i = 0; i < 3; ++i) {
        const QString path = m_dir.filePath(QStringLiteral("slow-tls-%1.raw").arg(i));
        QFile f(path);
        QByteArray bytes(300 * 1024 + i, Qt::Uninitialized);
        for (qsizetype k = 0; k < bytes.size(); ++k)
            bytes[k] = char((k * 7 + i) & 0xff);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        f.close();
        uploadListAddFile(list, path);
    }
    FtpRun run(&m_parent);
    run.ftp.tls = offered;
    QVERIFY(run.start(true, true));
    run.upload->upload(list);
    QTRY_VERIFY2_WITH_TIMEOUT(settled(*run.upload), qPrintable(runState(*run.upload)), 120000);
    const bool keptTo12 = qtorcurl::ftpsKeepsToTls12();
    if (keptTo12 && offered == QLatin1String("1.3-only")) {
        QVERIFY2(run.upload->dialog()->textBrowser->toPlainText().contains(QStringLiteral(
                     "FTPS is kept to TLS 1.2 here, as the network library (libcurl %1) can lose the end of a file "
                     "sent over TLS 1.3; the server may accept TLS 1.3 alone.")
                                                                              .arg(QLatin1String(curl_version_info(
                                                                                  CURLVERSION_NOW)->version))),
                 qPrintable(runState(*run.upload)));
        QVERIFY(!run.ftp.log().contains(QStringLiteral("STOR")));
        QVERIFY(run.upload->dialog()->grab().save(QStringLiteral(QUILLARY_TEST_OUT "-ftps-tls13-alone.png")));
        return;
    }
    for (const QVXUploadEntry &e : run.upload->uploadList()) {
        QCOMPARE(e.statusText(), QStringLiteral("Done"));
        QCOMPARE(fileBytes(run.remote(e.fileName())), fileBytes(e.path));
    }
    // A data connection for the listing and one a file, each of the version kept.
    const QString version = keptTo12 ? QStringLiteral("TLSv1.2") : QStringLiteral("TLSv1.3");
    QCOMPARE(run.ftp.log().count(QStringLiteral("data connection over ")), 4);
    QCOMPARE(run.ftp.log().count(QStringLiteral("data connection over ") + version), 4);
}

void TestUpload::repliesShownByTheirStart_data()
{
    QTest::addColumn<bool>("signal");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("shown");
    const auto page = [](const char *name) {
        QFile file(QStringLiteral(QUILLARY_TEST_DATA "/replies/") + QLatin1String(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    for (const bool signal : {false, true}) {
        const char *road = signal ? "signal" : "transfer";
        for (const int length : {300, 450, 499, 600, 100000}) {
            QString body = QStringLiteral("Refused <b>by</b> the server: ");
            while (body.size() < length)
                body += QStringLiteral("quota & limits exceeded, ");
            body.truncate(length);
            QString start = body.left(500);
            if (start.endsWith(QLatin1Char(' ')))
                start.chop(1);
            QTest::addRow("%s, %d characters", road, length)
                << signal << body
                << (length <= 500 ? body : start + QStringLiteral("… (%1 characters)").arg(QLocale().toString(length)));
        }
        QTest::addRow("%s, Apache's error page", road)
            << signal << page("apache-500.html")
            << QStringLiteral("Internal Server Error The server encountered an internal error or misconfiguration and "
                              "was unable to complete your request. Please contact the server administrator at "
                              "webmaster@localhost to inform them of the time this error occurred, and the actions "
                              "you performed just before this error. More information about this error may be "
                              "available in the server error log. Apache/2.4.62 (Debian) Server at 127.0.0.1 Port 80");
        QTest::addRow("%s, nginx's error page", road)
            << signal << page("nginx-413.html") << QStringLiteral("413 Request Entity Too Large nginx/1.22.1");
        const QString blankFirst = QStringLiteral("\r\n") + QStringLiteral("upload refused, ").repeated(40);
        QTest::addRow("%s, a long reply after a blank line", road)
            << signal << blankFirst
            << blankFirst.mid(2, 500) + QStringLiteral("… (%1 characters)").arg(blankFirst.size());
    }
}

// A server's refusal of a transfer or of the database signal, short or
// long, plain or a server's error page: the window shows its text from its
// start, a long one with its length. Bounded after it was put in markup, a
// reply of 380 to 499 characters showed nothing of itself; by its first
// line, a page showed its document type only.
void TestUpload::repliesShownByTheirStart()
{
    QFETCH(bool, signal);
    QFETCH(QString, body);
    QFETCH(QString, shown);
    const QByteArray bytes = body.toUtf8();
    RawServer raw("HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nContent-Length: " +
                  QByteArray::number(bytes.size()) + "\r\nConnection: close\r\n\r\n" + bytes);
    const QString rawUrl = QStringLiteral("http://127.0.0.1:%1").arg(raw.server.serverPort());
    UploadTestServer server;
    if (signal)
        QVERIFY(server.start());
    NetworkConfig c = server.config();
    if (signal)
        c.signalingPath = rawUrl + QStringLiteral("/signal");
    else
        c.hostName = rawUrl;
    Answers answers;
    auto upload = makeUpload(c, answers);
    TextRecorder recorder;
    QVXUploadList list;
    uploadListAddFile(list, sampleList().first().path);
    upload->upload(list);
    const QString heading = signal ? QStringLiteral("Signaling error: Internal Server Error\n\n")
                                   : QStringLiteral("Transferring error: Internal Server Error\n\n");
    QTRY_VERIFY2_WITH_TIMEOUT(!recorder.texts.isEmpty() && recorder.texts.last() == heading + shown,
                              qPrintable(recorder.texts.join(QStringLiteral(" | ")).left(2000)), 20000);
    QCOMPARE(upload->dialog()->button->text(), QStringLiteral("Close"));
    upload->dialog()->grab().save(QStringLiteral(QUILLARY_TEST_OUT "-reply-%1-%2.png").arg(signal).arg(QTest::currentDataTag()));
}

// What an upload could not confirm is kept per server and user, of a file
// as it is: a changed file, another server or another user finds nothing.
void TestUpload::uploadRecord()
{
    NetworkConfig config = UploadTestServer().config();
    config.hostName = QStringLiteral("http://db.example:8080");
    const QString image = m_dir.filePath(QStringLiteral("kept.tif"));
    const QString sidecar = image + QStringLiteral(".qix");
    for (const QString &path : {image, sidecar}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("first") == 5);
    }
    {
        UploadRecord record(config);
        record.remember(image, UploadRecord::FileUnknown);
        record.remember(sidecar, UploadRecord::NotSignalled);
        record.remember(sidecar, UploadRecord::SignalUnknown);
        record.save();
    }
    UploadRecord record(config);
    QCOMPARE(record.what(image), int(UploadRecord::FileUnknown));
    QCOMPARE(record.what(sidecar), int(UploadRecord::SignalUnknown));
    QCOMPARE(record.paths(), (QStringList{image, sidecar}));
    NetworkConfig otherUser = config;
    otherUser.httpUserName = QStringLiteral("user1/../user2");
    NetworkConfig otherServer = config;
    otherServer.hostName = QStringLiteral("http://db.example:8081");
    for (const NetworkConfig &other : {otherUser, otherServer})
        QCOMPARE(UploadRecord(other).what(image), 0);
    // A user name cannot reach into another account of the record.
    UploadRecord mixed(otherUser);
    mixed.remember(image, UploadRecord::FileUnknown);
    QVERIFY(mixed.save());
    QCOMPARE(recordAccounts().size(), 2);
    QCOMPARE(UploadRecord(config).what(image), int(UploadRecord::FileUnknown));
    // The same size with another last change, or another size: another file.
    QVERIFY(QFile(image).open(QIODevice::ReadWrite));
    {
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
    }
    QCOMPARE(UploadRecord(config).what(image), 0);
    {
        QFile f(sidecar);
        QVERIFY(f.open(QIODevice::Append) && f.write("more") == 4);
    }
    QCOMPARE(UploadRecord(config).what(sidecar), 0);
    record.forget(image);
    QVERIFY(record.save());
    QCOMPARE(UploadRecord(config).paths(), QStringList{sidecar});
    // A disk without room: the save says why and keeps its changes for the
    // next one.
    {
        testsupport::SmallDisk disk(m_dir.filePath(QStringLiteral("record-disk")));
        QVERIFY2(disk.mounted, qPrintable(disk.error));
        QVERIFY(disk.leaveRoom(0));
        const QString onDisk = disk.path + QStringLiteral("/Quillary-uploads.json");
        UploadRecord full(config, onDisk);
        full.remember(sidecar, UploadRecord::NotSignalled);
        QVERIFY(!full.save());
        QVERIFY2(full.error().startsWith(QStringLiteral("the upload record %1 cannot be written: ").arg(onDisk))
                     && full.error().contains(QStringLiteral("No space left on device")),
                 qPrintable(full.error()));
        QVERIFY(QFile::remove(disk.path + QStringLiteral("/filler")));
        QVERIFY(full.save());
        QCOMPARE(UploadRecord(config, onDisk).what(sidecar), int(UploadRecord::NotSignalled));
    }
    // The record is a file of its own: the user's settings do not hold it,
    // and writing them leaves it as it is.
    const QFileInfo before(UploadRecord::defaultFile());
    const QByteArray bytes = fileBytes(UploadRecord::defaultFile());
    UserSettings().setValue(SettingsKey::FileNameParsingPattern, QStringLiteral("(?<x>.*)"));
    UserSettings().sync();
    QVERIFY(!fileBytes(UserSettings().fileName()).contains("kept.tif"));
    const QFileInfo now(UploadRecord::defaultFile());
    QCOMPARE(now.fileTime(QFileDevice::FileModificationTime), before.fileTime(QFileDevice::FileModificationTime));
    QCOMPARE(fileBytes(UploadRecord::defaultFile()), bytes);

    // Numbers no 64-bit count holds, or not whole: such an entry is left out
    // (the file keeps it), the others are read.
    const QFileInfo kept(sidecar);
    QJsonArray items;
    for (const char *key : {"size", "changed", "at"}) {
        for (const double odd : {1e300, -1e300, 2.5}) {
            QJsonObject item{{"path", image}, {"size", 5}, {"changed", 1}, {"what", 1}, {"at", 1}};
            item.insert(QLatin1String(key), odd);
            items.append(item);
        }
    }
    items.append(QJsonObject{{"path", sidecar},
                             {"size", kept.size()},
                             {"changed", double(kept.lastModified().toMSecsSinceEpoch())},
                             {"what", 2},
                             {"at", 1}});
    {
        QFile file(UploadRecord::defaultFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"format", "Quillary upload record"},
                                             {"version", 1},
                                             {"accounts", QJsonObject{{QStringLiteral("http://db.example:8080 user1"), items}}}})
                       .toJson());
    }
    const UploadRecord odd(config);
    QVERIFY2(odd.unreadable().isEmpty(), qPrintable(odd.unreadable()));
    QCOMPARE(odd.paths(), QStringList{sidecar});
    QCOMPARE(odd.what(sidecar), int(UploadRecord::NotSignalled));

    // A file the database was told of, with its digest: its content decides,
    // whatever its last change; without a digest on either side, its size
    // and last change do. A digest that is not one leaves the entry out.
    QVERIFY(QFile::remove(UploadRecord::defaultFile()));
    const QByteArray digest = sha1Of(image);
    {
        UploadRecord told(config);
        told.remember(image, UploadRecord::Signalled, digest);
        told.remember(sidecar, UploadRecord::Signalled);
        QVERIFY(told.save());
    }
    const auto touch = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadWrite) && f.setFileTime(QDateTime::currentDateTime().addDays(-1),
                                                             QFileDevice::FileModificationTime);
    };
    QVERIFY(touch(image) && touch(sidecar));
    const UploadRecord told(config);
    QVERIFY(told.comparesDigest(image));
    QVERIFY(!told.comparesDigest(sidecar));
    QCOMPARE(told.what(image, digest), int(UploadRecord::Signalled));
    QCOMPARE(told.what(image, QByteArray(40, 'a')), 0);
    QCOMPARE(told.what(image), 0);
    QCOMPARE(told.what(sidecar, sha1Of(sidecar)), 0);
    QVERIFY(told.holds(sidecar));
    {
        QFile f(image);
        QVERIFY(f.open(QIODevice::Append) && f.write("x") == 1);
    }
    QVERIFY(!told.comparesDigest(image));
    QCOMPARE(told.what(image, sha1Of(image)), 0);
    QJsonArray digests;
    for (const QJsonValue &odd : {QJsonValue(QStringLiteral("XYZ")), QJsonValue(QString(40, QLatin1Char('A'))),
                                  QJsonValue(12)})
        digests.append(QJsonObject{{"path", image}, {"size", 6}, {"changed", 1}, {"what", 4}, {"at", 1}, {"digest", odd}});
    digests.append(QJsonObject{{"path", sidecar}, {"size", 1}, {"changed", 1}, {"what", 4}, {"at", 1},
                               {"digest", QString::fromLatin1(QByteArray(40, 'b'))}});
    {
        QFile file(UploadRecord::defaultFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"format", "Quillary upload record"},
                                             {"version", 1},
                                             {"accounts", QJsonObject{{QStringLiteral("http://db.example:8080 user1"), digests}}}})
                       .toJson());
    }
    QCOMPARE(UploadRecord(config).paths(), QStringList{sidecar});
}

void TestUpload::recordTextReadsAsQtJson_data()
{
    QTest::addColumn<QByteArray>("text");
    const QByteArray head = R"({"format": "Quillary upload record", "version": 1, "accounts": )";
    const QByteArray entry = R"({"path": "/d/a.tif", "size": 5, "changed": 1, "what": 4, "at": 7})";
    QTest::newRow("one account") << head + "{\"http://h u\": [" + entry + "]}}";
    QTest::newRow("no accounts member") << QByteArray(R"({"version": 1, "format": "Quillary upload record"})");
    QTest::newRow("blanks everywhere")
        << QByteArray(" \r\n\t{ \"format\" : \"Quillary upload record\" ,\n \"version\" : 1 , \"accounts\" : "
                      "{ \"h u\" : [ ") + entry + " , " + entry + " ] } }\n ";
    QTest::newRow("escapes in names and paths")
        << head + R"({"ftp://h\u00e9 \"u\"": [{"path": "/d/\u00e9\ud83d\ude00\\\/\n\t\"x\".tif", "size": 1, )"
                  R"("changed": 2, "what": 1, "at": 3, "digest": "00112233445566778899aabbccddeeff00112233"}]}})";
    QTest::newRow("UTF-8 written as it is") << head + "{\"h u\": [{\"path\": \"/d/\xc3\xa9\xe6\x97\xa5.tif\", "
                                                     "\"size\": 1, \"changed\": 2, \"what\": 1, \"at\": 3}]}}";
    QTest::newRow("members of other programs, nested")
        << QByteArray(R"({"format": "Quillary upload record", "note": {"a": [1, 2.5e-3, -0, true, false, null, {}]}, )"
                      R"("version": 1.0, "accounts": {"h u": [)") + entry
               + R"(, [1], "odd", {"path": "/x", "extra": {"deep": [[[]]]}, "at": "late"}], "h v": {"not": "a list"}}})";
    QTest::newRow("numbers of every form")
        << head + R"({"h u": [{"path": "/n", "size": 1E2, "changed": -12.5e+1, "what": 4.0, "at": 0.5}]}})";
    QTest::newRow("numbers past what 64 bits hold")
        << head + R"({"h u": [{"path": "/n", "size": 9223372036854775808, "changed": 1e300, "what": 3e9, "at": -9223372036854775808}]}})";
    QTest::newRow("a name written twice") << head + "{\"h u\": [" + entry + "], \"h u\": []}}";
    QTest::newRow("version 2") << QByteArray(R"({"format": "Quillary upload record", "version": 2})");
    QTest::newRow("version as a string") << QByteArray(R"({"format": "Quillary upload record", "version": "1"})");
    QTest::newRow("another format") << QByteArray(R"({"format": "something else", "version": 1})");
    QTest::newRow("accounts not an object")
        << QByteArray(R"({"format": "Quillary upload record", "version": 1, "accounts": []})");
    QTest::newRow("not an object") << QByteArray(R"(["Quillary upload record", 1])");
    QTest::newRow("a trailing comma") << head + "{\"h u\": [" + entry + ",]}}";
    QTest::newRow("a comment") << head + "{} /* no */}";
    QTest::newRow("a leading zero") << head + R"({"h u": [{"path": "/x", "size": 01}]}})";
    // Qt's reader takes these, which RFC 8259 (and Python's json) refuse: so
    // does the record's.
    QTest::newRow("a bad escape, which Qt takes") << head + R"({"h\x u": []}})";
    QTest::newRow("a raw line break in a string, which Qt takes") << head + "{\"h\nu\": []}}";
    QTest::newRow("cut short") << head + "{\"h u\": [" + entry;
    QTest::newRow("cut short in an escape") << head + "{\"h u\\";
    QTest::newRow("cut short in a \\u escape") << head + "{\"h u\\u00";
    QTest::newRow("something after the end") << head + "{}} {}";
    QTest::newRow("nested too deep for a record")
        << QByteArray(R"({"format": "Quillary upload record", "version": 1, "x": )") + QByteArray(300, '[')
               + QByteArray(300, ']') + "}";
    QTest::newRow("empty") << QByteArray();
}

// The record's own reader takes what Qt's JSON document takes (strict JSON:
// Qt's reader serves as the independent one), reads each account's files and
// each file's members as it does, and writes back a text Qt's reader reads
// as the same document.
void TestUpload::recordTextReadsAsQtJson()
{
    QFETCH(QByteArray, text);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    const QJsonObject root = document.object();
    const QJsonValue version = root.value("version");
    // Refused where Qt's reader is lenient: nesting far deeper than a
    // record's, and what RFC 8259 refuses.
    const QByteArray tag = QTest::currentDataTag();
    const bool refused = tag.startsWith("nested too deep") || tag.endsWith("which Qt takes");
    const bool record = error.error == QJsonParseError::NoError && document.isObject()
        && root.value("format") == QStringLiteral("Quillary upload record")
        && (root.value("accounts").isObject() || root.value("accounts").isUndefined()) && version.isDouble()
        && version.toDouble() >= 1 && !refused;
    UploadRecordFile file;
    const UploadRecordFile::Read read = file.read(text, QStringLiteral("Quillary upload record"), 1);
    QCOMPARE(read == UploadRecordFile::Read::Ok, record && version.toDouble() <= 1);
    QCOMPARE(read == UploadRecordFile::Read::Newer, record && version.toDouble() > 1);
    if (read != UploadRecordFile::Read::Ok)
        return;
    const QJsonObject accounts = root.value("accounts").toObject();
    QStringList names;
    for (const UploadRecordFile::Account &account : std::as_const(file.accounts))
        names << account.name;
    names.sort();
    QCOMPARE(names, accounts.keys());
    const auto valueOf = [](QByteArrayView written) {
        return QJsonDocument::fromJson("[" + written.toByteArray() + "]").array().first();
    };
    for (const UploadRecordFile::Account &account : std::as_const(file.accounts)) {
        const QJsonValue value = accounts.value(account.name);
        QCOMPARE(account.isList, value.isArray());
        if (!account.isList) {
            QCOMPARE(valueOf(account.value), value);
            continue;
        }
        const QJsonArray files = value.toArray();
        QCOMPARE(account.files.size(), files.size());
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QJsonObject o = files[i].toObject();
            QCOMPARE(valueOf(account.files[i].text), files[i]);
            QCOMPARE(account.files[i].at, o.value("at").toDouble());
            UploadRecordFile::Fields f;
            QCOMPARE(UploadRecordFile::fields(account.files[i].text, &f), files[i].isObject());
            QCOMPARE(f.path, o.value("path").toString());
            constexpr qint64 none = UploadRecordFile::kNone;
            QCOMPARE(f.size, o.value("size").toInteger(none));
            QCOMPARE(f.changed, o.value("changed").toInteger(none));
            QCOMPARE(f.at, o.value("at").toInteger(none));
            QCOMPARE(f.what, o.value("what").toInt());
            QCOMPARE(f.digest.has_value(), o.contains("digest"));
            if (o.contains("digest"))
                QCOMPARE(*f.digest, o.value("digest").toString().toLatin1());
        }
    }
    QJsonObject expected = root;
    expected.insert("accounts", accounts);
    expected.insert("version", 1);
    const QByteArray written = file.text(QStringLiteral("Quillary upload record"), 1);
    const QJsonDocument back = QJsonDocument::fromJson(written, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, written.constData());
    QCOMPARE(back.object(), expected);
}

// The close box or Escape while the database signal is under way is the
// user's Cancel: the window stays and says what became of the signal (it
// went out whole, so the files are "Unknown" and remembered). The record,
// full of another server's files, forgets its oldest to keep these, and the
// window says how many.
void TestUpload::cancelWhileSignalling()
{
    UploadTestServer server;
    server.environment.insert(QStringLiteral("UPLOAD_SIGNAL"), QStringLiteral("silent"));
    QVERIFY(server.start());
    {
        QJsonArray others;
        for (int i = 0; i < UploadRecord::kMaxFiles; ++i)
            others.append(QJsonObject{{"path", QStringLiteral("/elsewhere/%1.tif").arg(i)}, {"size", -1}, {"changed", -1},
                                      {"what", 1}, {"at", i + 1}});
        const QJsonObject root{{"format", "Quillary upload record"},
                               {"version", 1},
                               {"accounts", QJsonObject{{"http://elsewhere.example user", others}}}};
        QVERIFY(QDir().mkpath(QFileInfo(UploadRecord::defaultFile()).path()));
        QFile file(UploadRecord::defaultFile());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(root).toJson()) > 0);
    }
    Answers answers;
    auto upload = makeUpload(server.config(), answers);
    upload->setRequestTimeout(3600 * 1000);
    const QVXUploadList list = sampleList();
    upload->upload(list);
    // The server took the whole signal and keeps its answer back.
    QTRY_VERIFY_WITH_TIMEOUT(server.kinds().contains(QStringLiteral("signal")), 20000);
    QVXUploadDialog *dialog = upload->dialog();
    QCOMPARE(dialog->button->text(), QStringLiteral("Cancel"));
    dialog->close();
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->button->text(), QStringLiteral("Close"), 20000);
    QVERIFY(dialog->isVisible());
    for (const QVXUploadEntry &e : upload->uploadList())
        QCOMPARE(e.statusText(), QStringLiteral("Unknown"));
    QCOMPARE(dialog->textBrowser->toPlainText(),
             QStringLiteral("The database signal went out whole, but the upload was canceled before the server "
                            "answered. Whether the database lists the files is not known; uploading them again asks "
                            "before anything is sent or signalled.\nThe record of uploads keeps the latest "
                            "100,000 files; the oldest 6 were forgotten, so uploading them again does not ask first."));
    QVERIFY(dialog->grab().save(QStringLiteral(QUILLARY_TEST_OUT "-signal-canceled.png")));
    QCOMPARE(server.kinds().count(QStringLiteral("signal")), 1);
    const UploadRecord record(server.config());
    for (const QVXUploadEntry &e : list)
        QCOMPARE(record.what(e.path), int(UploadRecord::SignalUnknown));
    QCOMPARE(recordAccounts().size(), 2);
    QFile file(UploadRecord::defaultFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject accounts = QJsonDocument::fromJson(file.readAll()).object().value("accounts").toObject();
    const QJsonArray others = accounts.value("http://elsewhere.example user").toArray();
    QCOMPARE(others.size(), UploadRecord::kMaxFiles - list.size());
    QCOMPARE(others.first().toObject().value("path").toString(), QStringLiteral("/elsewhere/6.tif"));
}

// What earlier versions kept in the settings is moved into the record once:
// the record's own entries, newer, win; the settings group goes only once the
// file holds it. A record that cannot be read is never written over, and what
// the settings hold is used meanwhile.
void TestUpload::recordMovesFromSettings()
{
    NetworkConfig config = UploadTestServer().config();
    config.hostName = QStringLiteral("http://127.0.0.1:8080");
    const QString image = m_dir.filePath(QStringLiteral("moved.tif"));
    {
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("moved") == 5);
    }
    const QFileInfo info(image);
    // As the earlier version wrote it: a group per server and user, the
    // name percent-encoded, an array of files.
    const auto writeOld = [&](const QString &account, const QStringList &paths, int what) {
        UserSettings settings;
        settings.beginGroup(SettingsKey::UnconfirmedUploads + QLatin1Char('/')
                            + QString::fromLatin1(QUrl::toPercentEncoding(account)));
        settings.beginWriteArray(QStringLiteral("files"), int(paths.size()));
        for (int i = 0; i < paths.size(); ++i) {
            settings.setArrayIndex(i);
            settings.setValue(QStringLiteral("path"), paths[i]);
            settings.setValue(QStringLiteral("size"), info.size());
            settings.setValue(QStringLiteral("changed"), info.lastModified().toMSecsSinceEpoch());
            settings.setValue(QStringLiteral("what"), what);
        }
        settings.endArray();
    };
    const QString mine = QStringLiteral("http://127.0.0.1:8080 user1");
    writeOld(mine, {image, image + QStringLiteral(".qix")}, UploadRecord::FileUnknown);
    writeOld(QStringLiteral("ftp://db.example other/user"), {image}, UploadRecord::SignalUnknown);
    const auto hasGroup = [] { return UserSettings().childGroups().contains(SettingsKey::UnconfirmedUploads); };

    // A record that cannot be read: left as it is, the settings kept and used.
    QVERIFY(QDir().mkpath(QFileInfo(UploadRecord::defaultFile()).path()));
    {
        QFile damaged(UploadRecord::defaultFile());
        QVERIFY(damaged.open(QIODevice::WriteOnly) && damaged.write("{\"format\": \"Quill") > 0);
    }
    {
        UploadRecord record(config);
        QCOMPARE(record.what(image), int(UploadRecord::FileUnknown));
        QCOMPARE(record.error(),
                 QStringLiteral("the upload record %1 cannot be read: it is not a record of this program")
                     .arg(UploadRecord::defaultFile()));
        record.remember(image, UploadRecord::NotSignalled);
        QVERIFY(!record.save());
        QCOMPARE(fileBytes(UploadRecord::defaultFile()), QByteArray("{\"format\": \"Quill"));
        QVERIFY(hasGroup());
    }

    // A record holding a newer word on one file of the group.
    QVERIFY(QFile::remove(UploadRecord::defaultFile()));
    {
        UploadRecord newer(config);
        newer.remember(image, UploadRecord::NotSignalled);
        QVERIFY(newer.save());
    }
    QVERIFY(!hasGroup()); // moved by that first load
    writeOld(mine, {image}, UploadRecord::FileUnknown);
    UploadRecord record(config);
    QVERIFY2(record.error().isEmpty(), qPrintable(record.error()));
    QVERIFY(!hasGroup());
    QCOMPARE(record.what(image), int(UploadRecord::NotSignalled));
    QCOMPARE(record.paths(), (QStringList{image + QStringLiteral(".qix"), image}));
    QCOMPARE(recordAccounts(), (QStringList{"ftp://db.example other/user", mine}));
}

// A second notebook's record: the test's server's account, in FILE.
constexpr char kRecordWriter[] = "--record-writer";
// The pipeline run as another user (uploadAsAnotherUser).
constexpr char kUploadAsAnotherUser[] = "--upload-as-another-user";

QString writerPath(int writer, int i)
{
    return QStringLiteral("/data/writer%1/image%2.tif").arg(writer).arg(i);
}

// Run as "--record-writer FILE WRITER SAVES": remembers SAVES files of
// WRITER, saving the record after each; 0 when every save went through.
int recordWriter(char *argv[])
{
    UploadRecord record(UploadTestServer().config(), QFile::decodeName(argv[2]));
    const int writer = QByteArray(argv[3]).toInt();
    const int saves = QByteArray(argv[4]).toInt();
    bool saved = true;
    for (int i = 0; i < saves; ++i) {
        record.remember(writerPath(writer, i), UploadRecord::FileUnknown);
        saved = record.save() && saved;
    }
    return saved ? 0 : 1;
}

// Two notebooks uploading at once, each saving its record many times over:
// every file either remembered is kept, and what one forgot is gone.
void TestUpload::recordKeepsBothWriters()
{
    const NetworkConfig config = UploadTestServer().config();
    const auto path = writerPath;
    {
        // Both loaded before either saved: the second save keeps the first's.
        UploadRecord a(config);
        UploadRecord b(config);
        a.remember(path(0, 0), UploadRecord::FileUnknown);
        b.remember(path(1, 0), UploadRecord::SignalUnknown);
        QVERIFY(a.save() && b.save());
        b.forget(path(0, 0));
        QVERIFY(b.save());
        a.remember(path(0, 1), UploadRecord::NotSignalled);
        QVERIFY(a.save());
        QCOMPARE(a.paths(), (QStringList{path(1, 0), path(0, 1)}));
    }
    constexpr int saves = 40;
    // Each in a process of its own, as two notebooks are.
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int writer = 2; writer < 4; ++writer) {
        auto &child = writers.emplace_back(std::make_unique<QProcess>());
        child->start(QCoreApplication::applicationFilePath(),
                     {QString::fromLatin1(kRecordWriter), UploadRecord::defaultFile(), QString::number(writer),
                      QString::number(saves)});
    }
    for (const auto &child : writers) {
        QVERIFY(child->waitForFinished(240000));
        QVERIFY2(child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0,
                 qPrintable(QString::fromLocal8Bit(child->readAllStandardError().right(2000))));
    }
    UploadRecord record(config);
    QCOMPARE(record.paths().size(), 2 + 2 * saves);
    for (int writer = 2; writer < 4; ++writer)
        for (int i = 0; i < saves; ++i)
            QVERIFY2(record.what(path(writer, i)) == UploadRecord::FileUnknown, qPrintable(path(writer, i)));

    // A save that another keeps waiting too long still merges, without the lock.
    const int held = ::open(QFile::encodeName(UploadRecord::defaultFile() + QStringLiteral(".lock")).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);
    record.setLockWait(50);
    record.remember(path(4, 0), UploadRecord::FileUnknown);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("saving .* without its lock")));
    QVERIFY(record.save());
    ::close(held);
    QCOMPARE(UploadRecord(config).paths().size(), 3 + 2 * saves);
}


void TestUpload::unconfirmedUploadsAreStoredOnce_data()
{
    QTest::addColumn<bool>("ftp");
    QTest::addColumn<bool>("imagesOnly");
    QTest::addColumn<int>("target");     // the file whose transfer the Cancel leaves unanswered; -1: none
    QTest::addColumn<QString>("signal"); // how the server answers the signal
    QTest::addColumn<int>("targetKnown"); // what the question then says of it
    QTest::addColumn<int>("answer");      // -1: the question's default
    // The server's import takes the files out of the FTP folder between the
    // uploads, as drop-folder importers do.
    QTest::addColumn<bool>("emptied");
    const int unknown = int(UploadAgainFile::SentUnanswered), notTold = int(UploadAgainFile::NotInDatabase);
    const int noAnswer = int(UploadAgainFile::SignalUnanswered);
    QTest::newRow("HTTP, images, Cancel during the first one's unanswered post")
        << false << true << 0 << "" << notTold << -1 << false;
    QTest::newRow("HTTP, Cancel during a sidecar's unanswered post") << false << false << 1 << "" << unknown << -1 << false;
    QTest::newRow("FTP, images, Cancel during an unanswered put") << true << true << 1 << "" << notTold << -1 << false;
    QTest::newRow("HTTP, images, an unanswered database signal")
        << false << true << -1 << "silent" << noAnswer << -1 << false;
    QTest::newRow("HTTP, a database signal answered after the limit")
        << false << false << -1 << "late" << noAnswer << -1 << false;
    QTest::newRow("FTP, images, an unanswered database signal") << true << true << -1 << "silent" << noAnswer << -1 << false;
    QTest::newRow("FTP, images, an unanswered database signal, the import empties the folder")
        << true << true << -1 << "silent" << noAnswer << -1 << true;
    QTest::newRow("FTP, images, Cancel during an unanswered put, the import empties the folder")
        << true << true << 1 << "" << unknown << -1 << true;
    QTest::newRow("HTTP, images, Cancel, answered Send All Again")
        << false << true << 1 << "" << notTold << int(SendAgainAnswer::All) << false;
    QTest::newRow("HTTP, images, Cancel, answered Cancel")
        << false << true << 1 << "" << notTold << int(SendAgainAnswer::Nothing) << false;
}

// A request that went out whole and got no answer, a file's or the database
// signal's, ends "Unknown" whether the user's Cancel or the limit ended the
// wait, and the program remembers it. Uploading the same files again (a new
// pipeline reading the record from its file, as after a restart) asks first,
// saying of each file what is known, whichever list the server's answer puts
// it in, also when the server's import has emptied the folder since; its
// default sends only what is missing: no file is stored twice, the database is
// signalled once, files never sent go now, and the window names each file left
// out.
void TestUpload::unconfirmedUploadsAreStoredOnce()
{
    QFETCH(bool, ftp);
    QFETCH(bool, imagesOnly);
    QFETCH(int, target);
    QFETCH(QString, signal);
    QFETCH(int, targetKnown);
    QFETCH(int, answer);
    QFETCH(bool, emptied);
    QVXUploadList list = sampleList();
    if (imagesOnly)
        list.removeIf([](const QVXUploadEntry &e) { return !e.needsHash; });
    const QString name = target >= 0 ? list[target].fileName() : QString();
    FtpRun run(&m_parent);
    UploadTestServer http;
    UploadTestServer &signaller = ftp ? run.signal : http;
    signaller.environment.insert(QStringLiteral("UPLOAD_SIGNAL"), signal);
    signaller.environment.insert(QStringLiteral("UPLOAD_LATE_MS"), QStringLiteral("3000"));
    if (ftp) {
        run.fault = name + QStringLiteral(":silent");
        QVERIFY(run.start(false));
    } else {
        if (target >= 0)
            http.environment.insert(QStringLiteral("UPLOAD_FAULT"), name + QStringLiteral(":silent"));
        QVERIFY(http.start());
    }
    // How many times the server stored each file, over both uploads.
    const auto stored = [&](const QString &file) {
        if (!ftp)
            return storedTimes(http).value(file);
        const QString stor = QStringLiteral("STOR ") + run.remote(file);
        return int(run.ftp.log().count(stor + QStringLiteral(" completed=1")));
    };
    const auto makeRun = [&](Answers &answers) {
        return ftp ? run.another(&m_parent, answers) : makeUpload(http.config(), answers);
    };

    Answers first;
    auto upload = makeRun(first);
    if (target < 0)
        upload->setRequestTimeout(1500);
    TextRecorder recorder;
    upload->upload(list);
    if (target >= 0) {
        // The server holds all of the file and keeps its answer back.
        QTRY_VERIFY_WITH_TIMEOUT(ftp ? QFileInfo(run.remote(name)).size() == QFileInfo(list[target].path).size()
                                     : storedTimes(http).value(name) == 1,
                                 20000);
        upload->dialog()->button->click();
    }
    QTRY_VERIFY2_WITH_TIMEOUT(settled(*upload), qPrintable(recorder.texts.join(" | ")), 20000);
    const QVXUploadList &after = upload->uploadList();
    if (target >= 0) {
        for (int i = 0; i < list.size(); ++i)
            QCOMPARE(after[i].statusText(), i < target ? QStringLiteral("Transfered")
                                            : i == target ? QStringLiteral("Unknown")
                                                          : QStringLiteral("Canceled"));
        QCOMPARE(recorder.texts.last(),
                 name
                     + (ftp ? QStringLiteral(" was sent whole, but the upload was canceled before the server confirmed it.")
                            : QStringLiteral(" was sent whole, but the upload was canceled before the server answered."))
                     + QStringLiteral(" Whether the server stored it is not known; uploading it again asks before "
                                      "sending it.")
                     + notSignalled(target, true));
        QCOMPARE(signaller.kinds().count(QStringLiteral("signal")), 0);
        // All of the file went out.
        QCOMPARE(upload->dialog()->progressBar->value(), 100);
        if (!ftp && target == 0)
            QVERIFY(upload->dialog()->grab().save(QStringLiteral(QUILLARY_TEST_OUT "-canceled-unknown.png")));
    } else {
        for (const QVXUploadEntry &e : after)
            QCOMPARE(e.statusText(), QStringLiteral("Unknown"));
        QCOMPARE(upload->dialog()->textBrowser->toPlainText(),
                 QStringLiteral("The database signal went out whole, but the server did not answer within 1.5 "
                                "seconds. Whether the database lists the files is not known; uploading them again "
                                "asks before anything is sent or signalled."));
        QCOMPARE(signaller.kinds().count(QStringLiteral("signal")), 1);
    }
    upload.reset();
    if (emptied) {
        const QString imported = run.ftp.root() + QStringLiteral("/imported");
        QVERIFY(QDir().mkpath(imported));
        for (const QString &file : QDir(run.remote({})).entryList(QDir::Files))
            QVERIFY(QFile::rename(run.remote(file), imported + QLatin1Char('/') + file));
    }

    // The same files again, to the same server.
    Answers second;
    if (answer >= 0)
        second.sendAgain = SendAgainAnswer(answer);
    upload = makeRun(second);
    upload->upload(list);
    QTRY_VERIFY2_WITH_TIMEOUT(settled(*upload), qPrintable(runState(*upload)), 20000);
    QCOMPARE(second.count(QStringLiteral("send again ")), 1);
    // Each file that went in the first run, with what is known of it; what
    // never went is not asked about.
    // What the question says of each file; a file put on the server whose
    // database was not told and that the folder lost is left to the user.
    const auto knownOf = [&](int i) {
        return UploadAgainFile::Known(i == target || target < 0 ? targetKnown
                                          : emptied             ? UploadAgainFile::GoneFromFolder
                                                                : UploadAgainFile::NotInDatabase);
    };
    QStringList expected;
    for (int i = 0; i < list.size(); ++i)
        if (target < 0 || i <= target)
            expected << list[i].path + knownTag(knownOf(i));
    QCOMPARE(second.asked.filter(QStringLiteral("send again ")).first(),
             QStringLiteral("send again ") + expected.join(QLatin1Char(',')));
    QCOMPARE(second.proposed, QList<SendAgainAnswer>{SendAgainAnswer::Missing});

    const QVXUploadList &again = upload->uploadList();
    const int signalled = int(signaller.kinds().count(QStringLiteral("signal")));
    if (answer == int(SendAgainAnswer::Nothing)) {
        QCOMPARE(upload->dialog()->textBrowser->toPlainText(), QStringLiteral("All uploads canceled."));
        QCOMPARE(signalled, 0);
        for (int i = 0; i < list.size(); ++i)
            QCOMPARE(stored(list[i].fileName()), i <= target ? 1 : 0);
        return;
    }
    // Sent again on the user's word only; else once.
    for (int i = 0; i < list.size(); ++i)
        QVERIFY2(stored(list[i].fileName()) == (answer == int(SendAgainAnswer::All) && i <= target ? 2 : 1),
                 qPrintable(list[i].fileName() + QStringLiteral(" stored %1 times").arg(stored(list[i].fileName()))));
    QCOMPARE(signalled, 1);
    // The window names each file left out.
    const QString shown = upload->dialog()->textBrowser->toPlainText();
    for (const QVXUploadEntry &e : again)
        if (e.isCanceled())
            QVERIFY2(shown.contains(e.fileName() + QLatin1Char(',')) || shown.contains(e.fileName() + QLatin1Char('.')),
                     qPrintable(e.fileName() + QStringLiteral(" not named in: ") + shown));
    if (target < 0) {
        // Nothing was missing, and the signal that may have been taken is not repeated.
        QVERIFY2(shown.startsWith(QStringLiteral("Nothing was sent or signalled.\nNot sent or signalled again, as a "
                                                 "database signal named them before and got no answer: ")),
                 qPrintable(shown));
        for (const QVXUploadEntry &e : again)
            QCOMPARE(e.statusText(), QStringLiteral("Canceled"));
        if (!ftp && imagesOnly)
            QVERIFY(upload->dialog()->grab().save(QStringLiteral(QUILLARY_TEST_OUT "-nothing-missing.png")));
        return;
    }
    // The one signal names every file the server holds, but those whose
    // arrival no answer told and those its folder lost.
    QStringList named;
    for (int i = 0; i < list.size(); ++i) {
        const bool left = i <= target && knownOf(i) != UploadAgainFile::NotInDatabase;
        QCOMPARE(again[i].statusText(), left ? QStringLiteral("Canceled") : QStringLiteral("Done"));
        if (!left)
            named << list[i].fileName();
    }
    if (!ftp && !imagesOnly)
        QVERIFY(upload->dialog()->grab().save(QStringLiteral(QUILLARY_TEST_OUT "-sidecar-left-out.png")));
    QStringList names;
    for (const QJsonObject &e : signaller.log())
        if (e.value("kind").toString() == QLatin1String("signal"))
            names = signalNames(e);
    names.sort();
    named.sort();
    QCOMPARE(names, named);
}

void TestUpload::sendMissingOnlyNamesNoFileTwice_data()
{
    QTest::addColumn<bool>("ftp");
    QTest::addColumn<bool>("editedSidecar");
    // The server's import takes the files out of the FTP folder after each
    // upload, as drop-folder importers do.
    QTest::addColumn<bool>("emptied");
    QTest::newRow("FTP: a group the database has, beside a lost signal") << true << false << false;
    QTest::newRow("FTP: a group the database has, taken by the import, beside a lost signal") << true << false << true;
    QTest::newRow("HTTP: a group the database has, beside a lost signal") << false << false << false;
    QTest::newRow("HTTP: a sidecar edited since its image went, beside a lost signal") << false << true << false;
}

// Three uploads to one server: one whose database signal got no answer
// (cells-membrane.png), one the database confirmed (beads.bmp with its
// sidecar and two attached files), then both again with a file never sent
// (he-section.jpg), on the question's default. Nothing the database has is
// stored or named again, whatever the server's answer shows (its Check
// speaks of images only; an import may have emptied the folder): the
// database hears of the new file alone, and of the sidecar where it was
// edited since (the server then holds the new version). The window names
// the files left out, and why.
void TestUpload::sendMissingOnlyNamesNoFileTwice()
{
    QFETCH(bool, ftp);
    QFETCH(bool, editedSidecar);
    QFETCH(bool, emptied);
    // beads.bmp (0), its sidecar (1), notes (2), cells-membrane.png (3), he-section.jpg (4), ...
    const QVXUploadList all = sampleList();
    QVXUploadEntry second = all[2];
    second.path = m_dir.filePath(QStringLiteral("counts.csv"));
    {
        QFile f(second.path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("cell,area\n1,12.5\n") > 0);
    }
    second.size = QFileInfo(second.path).size();
    const auto pick = [&](const QList<int> &which) {
        QVXUploadList list;
        for (int i : which)
            list << (i == 5 ? second : all[i]);
        return list;
    };
    const QList<int> group{0, 1, 2, 5};
    FtpRun run(&m_parent);
    UploadTestServer http;
    UploadTestServer &signaller = ftp ? run.signal : http;
    // The first signal is taken and never answered.
    signaller.environment.insert(QStringLiteral("UPLOAD_SIGNAL"), QStringLiteral("silent"));
    QVERIFY(ftp ? run.start(false) : http.start());
    const auto stored = [&](const QString &name) {
        return ftp ? int(run.ftp.log().count(QStringLiteral("STOR ") + run.remote(name) + QStringLiteral(" completed=1")))
                   : storedTimes(http).value(name);
    };
    const auto importAll = [&] {
        const QString imported = run.ftp.root() + QStringLiteral("/imported");
        QDir().mkpath(imported);
        for (const QString &file : QDir(run.remote({})).entryList(QDir::Files))
            QFile::rename(run.remote(file), imported + QLatin1Char('/') + file);
    };
    std::list<Answers> answers; // each run's, kept while its pipeline lives
    const auto uploadOnce = [&](const QVXUploadList &list, int limitMs) {
        auto upload = std::make_unique<QTorUpload>(&m_parent);
        upload->setConfig(ftp ? run.config() : http.config());
        if (ftp)
            upload->setFtpPort(run.ftp.port);
        answers.emplace_back().plainFtp = true;
        answers.back().attach(*upload);
        if (limitMs > 0)
            upload->setRequestTimeout(limitMs);
        upload->upload(list);
        return upload;
    };
    auto upload = uploadOnce(pick({3}), 1500);
    QTRY_VERIFY_WITH_TIMEOUT(settled(*upload), 20000);
    QCOMPARE(upload->uploadList().first().statusText(), QStringLiteral("Unknown"));
    if (emptied)
        importAll();
    upload = uploadOnce(pick(group), 0);
    QTRY_VERIFY_WITH_TIMEOUT(settled(*upload), 20000);
    for (const QVXUploadEntry &e : upload->uploadList())
        QCOMPARE(e.statusText(), QStringLiteral("Done"));
    if (emptied)
        importAll();
    if (editedSidecar) {
        QFile sidecar(all[1].path);
        QVERIFY(sidecar.open(QIODevice::Append) && sidecar.write("<edited/>\n") > 0);
    }

    const QList<int> again = group + QList<int>{3, 4};
    upload = uploadOnce(pick(again), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(settled(*upload), qPrintable(runState(*upload)), 20000);
    QCOMPARE(answers.back().count(QStringLiteral("send again ")), 1);
    QCOMPARE(answers.back().proposed, QList<SendAgainAnswer>{SendAgainAnswer::Missing});
    // Stored once each, the edited sidecar twice: the server holds its new version.
    for (int i : again) {
        const QString name = i == 5 ? second.fileName() : all[i].fileName();
        QVERIFY2(stored(name) == (editedSidecar && i == 1 ? 2 : 1),
                 qPrintable(name + QStringLiteral(" stored %1 times").arg(stored(name))));
    }
    if (editedSidecar)
        QCOMPARE(sha1Of(http.store.filePath(all[1].fileName())), sha1Of(all[1].path));
    QStringList expected{all[4].fileName()};
    if (editedSidecar)
        expected.append(all[1].fileName()); // the sidecars after the images
    for (const QVXUploadEntry &e : upload->uploadList())
        QCOMPARE(e.statusText(), expected.contains(e.fileName()) ? QStringLiteral("Done") : QStringLiteral("Canceled"));
    // One signal a run; the last names what it sent alone.
    const QList<QJsonObject> log = signaller.log();
    QCOMPARE(signaller.kinds().count(QStringLiteral("signal")), 3);
    QCOMPARE(signalNames(log.last()), expected);
    const QString shown = upload->dialog()->textBrowser->toPlainText();
    QStringList inDatabase{all[0].fileName(), all[2].fileName(), second.fileName()};
    if (!editedSidecar)
        inDatabase.insert(1, all[1].fileName());
    for (const QString &said :
         {QStringLiteral("Not sent or signalled again, as an earlier upload stored them and the database was told of "
                         "them: %1.")
              .arg(inDatabase.join(QStringLiteral(", "))),
          QStringLiteral("Not sent or signalled again, as a database signal named it before and got no answer: "
                         "cells-membrane.png."),
          QStringLiteral("Uploading them again with Send All Again sends them.")})
        QVERIFY2(shown.contains(said), qPrintable(shown));
    if (editedSidecar)
        QVERIFY(upload->dialog()->grab().save(QStringLiteral(QUILLARY_TEST_OUT "-left-out.png")));
}

void TestUpload::unreadableRecordMakesTheDefaultCancel_data()
{
    QTest::addColumn<QByteArray>("bytes"); // the record's
    QTest::addColumn<bool>("folder");      // a folder in its place
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("why");      // %1: the record's path
    const QByteArray valid = R"({"format": "Quillary upload record", "version": 1, "accounts": {}})";
    const QString notOurs = QStringLiteral("the upload record %1 cannot be read: it is not a record of this program");
    QTest::newRow("truncated") << QByteArray(R"({"format": "Quillary upload record", "version": 1, "accounts": {"ht)")
                               << false << 0600 << notOurs;
    QTest::newRow("garbage") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << false << 0600 << notOurs;
    QTest::newRow("of a newer version")
        << QByteArray(R"({"format": "Quillary upload record", "version": 2, "accounts": {}})") << false << 0600
        << QStringLiteral("the upload record %1 was written by a newer version of this program");
    QTest::newRow("of version 1.5")
        << QByteArray(R"({"format": "Quillary upload record", "version": 1.5, "accounts": {}})") << false << 0600
        << QStringLiteral("the upload record %1 was written by a newer version of this program");
    QTest::newRow("of version \"2\"")
        << QByteArray(R"({"format": "Quillary upload record", "version": "2", "accounts": {}})") << false << 0600
        << notOurs;
    QTest::newRow("without a version")
        << QByteArray(R"({"format": "Quillary upload record", "accounts": {}})") << false << 0600 << notOurs;
    // A link to nothing (mode 0777, a link's): what it stood for is not known.
    QTest::newRow("a link to nothing in its place")
        << QByteArray() << false << 0777
        << QStringLiteral("the upload record %1 cannot be read: it is a link to %2, which does not exist");
    QTest::newRow("a folder in its place") << QByteArray() << true << 0700
                                           << QStringLiteral("the upload record %1 cannot be read: it is a folder, not a "
                                                             "regular file");
    // Read by another user than root, whom the mode does not stop (as two
    // versions of the program sharing one home over NFS may leave it).
    QTest::newRow("mode 000, read by an unprivileged user")
        << valid << false << 0
        << QStringLiteral("the upload record %1 cannot be read: it cannot be opened (Permission denied)");
}

// A record that cannot be read says nothing of what earlier uploads left
// unconfirmed: the question is asked, says why, and Cancel is its default,
// so its default sends nothing; the record is left as it is.
void TestUpload::unreadableRecordMakesTheDefaultCancel()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, folder);
    QFETCH(int, mode);
    QFETCH(QString, why);
    const bool asAnotherUser = mode == 0;
    UploadTestServer server;
    QVERIFY(server.start());
    // Files another user may read, and a settings folder of their own.
    const QString base = QFileInfo(QStringLiteral(QUILLARY_TEST_OUT)).path() + QStringLiteral("/unreadable-record");
    QDir(base).removeRecursively();
    const QString settings = base + QStringLiteral("/settings");
    const QString record = asAnotherUser ? settings + QStringLiteral("/Varnholt/Quillary-uploads.json")
                                         : UploadRecord::defaultFile();
    QVERIFY(QDir().mkpath(QFileInfo(record).path()) && QDir().mkpath(base + QStringLiteral("/images")));
    QStringList images;
    for (const QString &name : QDir(samplesDir).entryList(QDir::Files, QDir::Name)) {
        images << base + QStringLiteral("/images/") + name;
        QVERIFY(QFile::copy(QDir(samplesDir).filePath(name), images.last()));
        QVERIFY(QFile::setPermissions(images.last(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                         | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    // The server holds the first image already.
    QVERIFY(QFile::copy(images.first(), server.store.filePath(QStringLiteral("old.bin"))));
    const bool link = mode == 0777;
    const QString nowhere = base + QStringLiteral("/moved-away.json");
    if (folder) {
        QVERIFY(QDir().mkpath(record));
    } else if (link) {
        QVERIFY(QFile::link(nowhere, record));
    } else {
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    if (!link)
        QCOMPARE(::chmod(QFile::encodeName(record).constData(), mode_t(mode)), 0);
    why = link ? why.arg(record, nowhere) : why.arg(record);

    qsizetype asked = 0;
    int proposed = -1;
    QString said;
    QString shown;
    if (asAnotherUser) {
        QProcess child;
        child.start(QStringLiteral("setpriv"), QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                                                           QCoreApplication::applicationFilePath(),
                                                           QString::fromLatin1(kUploadAsAnotherUser), settings,
                                                           QString::number(server.port)}
                                                   + images);
        QVERIFY(child.waitForFinished(120000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(out + QString::fromUtf8(child.readAllStandardError().right(3000))));
        for (const QString &line : out.split(QLatin1Char('\n'))) {
            const QString value = line.section(QLatin1Char(' '), 1);
            if (line.startsWith(QLatin1String("asked ")))
                asked = value.toInt();
            else if (line.startsWith(QLatin1String("proposed ")))
                proposed = value.toInt();
            else if (line.startsWith(QLatin1String("record ")))
                said = value;
            else if (line.startsWith(QLatin1String("shown ")))
                shown = value;
        }
    } else {
        QVXUploadList list;
        for (const QString &image : std::as_const(images)) {
            QVERIFY(uploadListAddFile(list, image));
            list.last().needsHash = true;
            list.last().group = int(list.size());
        }
        Answers answers;
        auto upload = makeUpload(server.config(), answers);
        upload->upload(list);
        QTRY_VERIFY_WITH_TIMEOUT(settled(*upload), 20000);
        asked = answers.count(QStringLiteral("send again "));
        proposed = answers.proposed.isEmpty() ? -1 : int(answers.proposed.first());
        said = answers.recordUnreadable.value(0);
        shown = upload->dialog()->textBrowser->toPlainText();
    }
    QCOMPARE(asked, 1);
    QCOMPARE(said, why);
    QCOMPARE(proposed, int(SendAgainAnswer::Nothing));
    QCOMPARE(shown, QStringLiteral("All uploads canceled."));
    QCOMPARE(server.kinds(), QStringList{"check"});
    // Left as it was.
    if (link) {
        QCOMPARE(QFileInfo(record).symLinkTarget(), nowhere);
        QVERIFY(!QFileInfo::exists(nowhere));
        QVERIFY(QFile::remove(record));
        return;
    }
    QCOMPARE(modeOf(record), mode);
    if (!folder)
        QCOMPARE(fileBytes(record), bytes);
    QCOMPARE(::chmod(QFile::encodeName(record).constData(), 0700), 0);
    if (folder)
        QVERIFY(QDir(record).removeRecursively());
}

// The record is written once a run, where the run changed something of it,
// and is the user's alone (an older one readable by others is narrowed): a
// run that leaves files unconfirmed writes it once, also when its pipeline
// goes; one that settles them writes it once, remembering each file as in
// the database; one that sends nothing (its files are in the database
// already) leaves it alone.
void TestUpload::recordWrittenOncePerRun()
{
    QVXUploadList list = sampleList();
    list.removeIf([](const QVXUploadEntry &e) { return !e.needsHash; });
    UploadTestServer server;
    server.environment.insert(QStringLiteral("UPLOAD_FAULT"), list[1].fileName() + QStringLiteral(":silent"));
    QVERIFY(server.start());
    RecordWrites writes;
    Answers first;
    auto upload = makeUpload(server.config(), first);
    upload->upload(list);
    // The server holds all of the second file and keeps its answer back.
    QTRY_VERIFY_WITH_TIMEOUT(storedTimes(server).value(list[1].fileName()) == 1, 20000);
    upload->dialog()->button->click();
    QTRY_VERIFY_WITH_TIMEOUT(settled(*upload), 20000);
    QCOMPARE(upload->uploadList()[1].statusText(), QStringLiteral("Unknown"));
    upload.reset();
    QCOMPARE(writes.take(), 1);
    QCOMPARE(modeOf(UploadRecord::defaultFile()), 0600);
    QCOMPARE(UploadRecord(server.config()).paths(), (QStringList{list[0].path, list[1].path}));

    QCOMPARE(::chmod(QFile::encodeName(UploadRecord::defaultFile()).constData(), 0644), 0);
    writes.take();
    Answers second;
    upload = makeUpload(server.config(), second);
    upload->upload(list);
    QTRY_VERIFY_WITH_TIMEOUT(settled(*upload), 20000);
    for (const QVXUploadEntry &e : upload->uploadList())
        QCOMPARE(e.statusText(), QStringLiteral("Done"));
    upload.reset();
    QCOMPARE(writes.take(), 1);
    QCOMPARE(modeOf(UploadRecord::defaultFile()), 0600);
    const UploadRecord record(server.config());
    QCOMPARE(record.size(), list.size());
    for (const QVXUploadEntry &e : list)
        QCOMPARE(record.what(e.path, sha1Of(e.path)), int(UploadRecord::Signalled));

    // The same files again: all of them in the database, nothing to write.
    Answers third;
    upload = makeUpload(server.config(), third);
    upload->upload(list);
    QTRY_VERIFY_WITH_TIMEOUT(settled(*upload), 20000);
    QCOMPARE(third.proposed, QList<SendAgainAnswer>{SendAgainAnswer::Missing});
    for (const QVXUploadEntry &e : upload->uploadList())
        QCOMPARE(e.statusText(), QStringLiteral("Canceled"));
    upload.reset();
    QCOMPARE(writes.take(), 0);
}

// The pipeline as another user, for the rules of file permissions that root
// passes by: with "--upload-as-another-user SETTINGS PORT FILE...", uploads
// the files to the test's server on PORT, the user's settings (and with them
// the record) in SETTINGS, answers each question by its default, and prints
// what it was asked and what the window said.
int uploadAsAnotherUser(const QStringList &arguments)
{
    setCredentialStore(std::make_unique<MemoryCredentialStore>());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, arguments.value(0));
    UploadTestServer server;
    server.port = arguments.value(1).toInt();
    QVXUploadList list;
    for (const QString &path : arguments.mid(2)) {
        uploadListAddFile(list, path);
        list.last().needsHash = true;
        list.last().group = int(list.size());
    }
    QWidget parent;
    Answers answers;
    QTorUpload upload(&parent);
    upload.setConfig(server.config());
    answers.attach(upload);
    upload.upload(list);
    QDeadlineTimer deadline(60000);
    QTimer tick;
    tick.start(50);
    while (!settled(upload) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QTextStream out(stdout);
    out << "asked " << answers.count(QStringLiteral("send again ")) << '\n'
        << "proposed " << (answers.proposed.isEmpty() ? -1 : int(answers.proposed.first())) << '\n'
        << "record " << answers.recordUnreadable.value(0) << '\n'
        << "shown " << (upload.dialog() ? upload.dialog()->textBrowser->toPlainText() : QString()).replace('\n', ' ')
        << '\n';
    return settled(upload) ? 0 : 1;
}

int main(int argc, char *argv[])
{
    if (argc == 5 && qstrcmp(argv[1], kRecordWriter) == 0) {
        QCoreApplication app(argc, argv);
        return recordWriter(argv);
    }
    if (argc > 3 && qstrcmp(argv[1], kUploadAsAnotherUser) == 0) {
        QApplication app(argc, argv);
        return uploadAsAnotherUser(QCoreApplication::arguments().mid(2));
    }
    QApplication app(argc, argv);
    TestUpload test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_upload.moc"
