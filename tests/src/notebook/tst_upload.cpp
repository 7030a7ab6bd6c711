// The upload pipeline against a real HTTP(S) server started by the test
// (uploadserver.py beside this file), the database signal's form, and the
// progress window.
#include "qtorhttp.h"
#include "qtorupload.h"
#include "vxuploaddialog.h"

#include "memorycredentialstore.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

namespace {

// Folder whose files, sorted by name, sampleList() copies into the test's temporary folder for
// each upload test.
const QString samplesDir = QStringLiteral(QUILLARY_TEST_DATA "/../../samples");

// A server process on 127.0.0.1 storing into its own folder.
struct Server {
    // Handed to the server script as the folder it stores into. log() reads log.jsonl from here,
    // and duplicateQuestion puts a file here before uploading.
    QTemporaryDir store;
    QProcess process;
    // Stays 0 until start() reads the port the server prints; config() builds the host URL from
    // it.
    int port = 0;

    // Extra arguments (certificate and key paths) go after the user and password, so an empty list
    // starts plain HTTP. The user and password must match those config() returns, or every request
    // is refused.
    bool start(const QStringList &tls = {})
    {
        // QUILLARY_PYTHON overrides the interpreter; without it the fixed path that initTestCase
        // also checks is used.
        const QString python = qEnvironmentVariable("QUILLARY_PYTHON", QStringLiteral("/usr/bin/python3"));
        process.start(python, QStringList{QStringLiteral(QUILLARY_TEST_SOURCE "/uploadserver.py"), store.path(),
                                          QStringLiteral("user1"), QStringLiteral("pässwort")}
                                  + tls);
        // Waiting for output as well as for the start matters, because the port is only known once
        // the server writes its first line. Each wait is capped at ten seconds, and the server's
        // stderr is logged to help diagnose a failed start.
        if (!process.waitForStarted(10000) || !process.waitForReadyRead(10000)) {
            qWarning("cannot start the upload server with %s: %s", qPrintable(python),
                     qPrintable(process.readAllStandardError()));
            return false;
        }
        // A first line that is not a number gives 0 from toInt(), so start() reports failure
        // instead of pointing config() at port 0.
        port = process.readLine().trimmed().toInt();
        return port > 0;
    }
    // Kills the server and waits for it, so no process outlives the test function that owns this
    // Server.
    ~Server()
    {
        process.kill();
        process.waitForFinished();
    }
    // One JSON object per non-empty line, in the order the server wrote them. A missing log file
    // gives an empty list, which the cancel and refused-certificate tests read as "nothing
    // arrived".
    QList<QJsonObject> log() const
    {
        QList<QJsonObject> entries;
        QFile file(store.filePath(QStringLiteral("log.jsonl")));
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    entries << QJsonDocument::fromJson(line).object();
        return entries;
    }
    // Only the "kind" of each log entry, in order. For a full upload that is "check", then one
    // "file" per entry, then "signal".
    QStringList kinds() const
    {
        QStringList k;
        for (const QJsonObject &e : log())
            k << e.value(QLatin1String("kind")).toString();
        return k;
    }
    NetworkConfig config(const QString &scheme = QStringLiteral("http")) const
    {
        NetworkConfig c;
        c.hostName = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port);
        c.ftpUserName = QStringLiteral("ftpuser");
        c.ftpPassword = QStringLiteral("ftppass");
        c.transferPath = QStringLiteral("/transfer");
        c.signalingPath = QStringLiteral("/signal");
        c.httpUserName = QStringLiteral("user1");
        c.httpPassword = QStringLiteral("pässwort");
        return c;
    }
};

// Records every text the upload window shows, from its first one on.
class TextRecorder : public QObject {
public:
    // Each text shown, in order, including repeats; tests compare the whole sequence.
    QStringList texts;
    // Optional hook run after each text is recorded; cancelWhileHashingSendsNothing uses it to
    // press Cancel at a chosen moment.
    std::function<void(const QString &)> onText;
    // Filters every object's events, so it catches the dialog that QTorUpload creates only once
    // upload() runs.
    TextRecorder() { qApp->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<QVXUploadDialog *>(watched);
        // Connects on a dialog's first Show only. Without m_seen, showing the same dialog again
        // would connect twice and record each text twice.
        if (dialog && event->type() == QEvent::Show && !m_seen.contains(dialog)) {
            m_seen << dialog;
            connect(dialog->textBrowser, &QTextBrowser::textChanged, this, [this, dialog] {
                texts << dialog->textBrowser->toPlainText();
                if (onText)
                    onText(texts.last());
            });
        }
        // Never consumes the event, so the dialog still shows normally.
        return false;
    }

private:
    QList<QObject *> m_seen;
};

// Answers the next question box with the given button.
void answerQuestion(QMessageBox::StandardButton answer, bool *asked)
{
    // The question box is modal and opens inside the upload, so a timer running every 20 ms is
    // what finds and answers it. Parenting it to qApp keeps it alive after this function returns.
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer, asked] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->isVisible()) {
                *asked = true;
                // Stops after the first visible box, so only one question is answered; later boxes
                // stay open.
                timer->deleteLater();
                box->button(answer)->click();
                return;
            }
        }
    });
    timer->start(20);
}

// Hex SHA-1 of the file's bytes, the form that samplesArriveByteForByte compares with the server
// log's "sha1" value.
QByteArray sha1Of(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex();
}

} // namespace

class TestUpload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void signalForm_data();
    void signalForm();
    void checkBodyAndReply();
    void refusals_data();
    void refusals();
    void samplesArriveByteForByte();
    void duplicateQuestion_data();
    void duplicateQuestion();
    void cancelWhileHashingSendsNothing();
    void serverErrors_data();
    void serverErrors();
    void progressWindow();
    void httpsAsksAboutSelfSignedCertificate_data();
    void httpsAsksAboutSelfSignedCertificate();

private:
    // The four samples, the first with a sidecar and an attached file.
    QVXUploadList sampleList();
    // Holds the copies that sampleList() makes and the sidecar and attached file it writes.
    QTemporaryDir m_dir;
    // Parent widget handed to each QTorUpload; initTestCase gives it a size.
    QWidget m_parent;
};

void TestUpload::initTestCase()
{
    // Keeps any credentials the upload stores in memory for the test run.
    setCredentialStore(std::make_unique<MemoryCredentialStore>());
    QVERIFY2(QFileInfo::exists(QStringLiteral("/usr/bin/python3")), "the upload tests need /usr/bin/python3");
    m_parent.resize(700, 500);
    // QUILLARY_TEST_OUT is used as a file-name prefix for screenshots, so its parent folder must
    // exist before grab().save() can write there.
    QDir().mkpath(QFileInfo(QStringLiteral(QUILLARY_TEST_OUT)).path());
}

// Builds entries in this order: the first sample, its ".qix" sidecar and "notes & more.txt" (all
// group 0), then each later sample in its own group. With four samples that gives six entries, so
// indices 0–2 are the first image's files and list[1] is the only sidecar.
QVXUploadList TestUpload::sampleList()
{
    QVXUploadList list;
    const QStringList names = QDir(samplesDir).entryList(QDir::Files, QDir::Name);
    int group = 0;
    for (const QString &name : names) {
        const QString path = m_dir.filePath(name);
        // QFile::copy does not overwrite, so an earlier test's copy is removed first.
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

void TestUpload::signalForm_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<bool>("withFolder");
    QTest::addColumn<QByteArray>("body");
    // Entries are reduced to bare file names. Images and sidecars go to separate fields, each list
    // joined by ':', which is sent as %3A.
    QTest::newRow("after ftp") << QStringList{"/x/a.tif", "/x/a.tif.qix", "/x/b.tif", "/x/b.tif.qix"} << true
                               << QByteArray("submit=post&uploaddir=%2Fupload%2Fuser1&imagefiles=a.tif%3Ab.tif"
                                             "&qixfiles=a.tif.qix%3Ab.tif.qix");
    QTest::newRow("after http") << QStringList{"/x/a.tif"} << false
                                << QByteArray("submit=post&imagefiles=a.tif&qixfiles=");
    QTest::newRow("sidecars only") << QStringList{"/x/a.tif.qix"} << false
                                   << QByteArray("submit=post&imagefiles=&qixfiles=a.tif.qix");
    // '&', '=', ' ' and ':' inside a name are percent-encoded, so a name can neither add a form
    // field nor split into two list items.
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
    // A Canceled entry is appended to every row; no expected body contains "declined.tif", so
    // declined files are left out.
    list << QVXUploadEntry(QStringLiteral("/x/declined.tif"), int(QVXUploadEntry::Canceled));
    NetworkConfig config;
    // With user "user1", this transfer path gives the folder /upload/user1 that the "after ftp"
    // row expects in uploaddir.
    config.transferPath = QStringLiteral("/upload");
    config.httpUserName = QStringLiteral("user1");
    QCOMPARE(QTorHttp::formBody(list, config.uploadFolder(), withFolder), body);
}

void TestUpload::checkBodyAndReply()
{
    QVXUploadList list;
    list << QVXUploadEntry(QStringLiteral("a.qix"), 1);
    // Two entries needing a hash carry the digests "d1" and "d2". The leading sidecar has none
    // set, and the expected body shows it adds nothing to "hashes".
    for (const char *d : {"d1", "d2"}) {
        list << QVXUploadEntry(QStringLiteral("i.tif"), 1);
        list.last().needsHash = true;
        list.last().digest = d;
    }
    const QByteArray start = "--19363156831049\r\nContent-Disposition: form-data; name=\"upload\"\r\n\r\n"
                             "--19363156831049\r\nContent-Disposition: form-data; name=\"hashes\"\r\n\r\n";
    const QByteArray end = "\r\n--19363156831049\r\nContent-Disposition: form-data; name=\"submit\"\r\n\r\n"
                           "Check\r\n--19363156831049--\r\n";
    QCOMPARE(QTorUpload::checkBody(list), start + "d1,\r\nd2" + end);
    // With only the sidecar, the hashes part is left empty but the multipart frame stays the same.
    QCOMPARE(QTorUpload::checkBody(list.mid(0, 1)), start + end);
    // Empty items between commas are kept, so each position still lines up with its entry.
    QCOMPARE(QTorUpload::checkReplyItems("hashes:abc,,def"), (QStringList{"abc", "", "def"}));
    QVERIFY(QTorUpload::checkReplyItems("hashes:").isEmpty());
    // The expected value fixes how the non-ASCII password character is encoded before base64.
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
    QTorUpload upload(&m_parent, nullptr, nullptr);
    NetworkConfig c;
    c.hostName = host;
    c.ftpUserName = c.httpUserName = c.httpPassword = QStringLiteral("x");
    c.ftpPassword = ftpPassword;
    upload.setConfig(c);
    QVXUploadList list;
    if (!emptyList)
        list << QVXUploadEntry(QStringLiteral("/nowhere.tif"), 1);
    upload.upload(list);
    QVERIFY(!upload.dialog());
}

void TestUpload::samplesArriveByteForByte()
{
    Server server;
    QVERIFY(server.start());
    TextRecorder recorder;
    QTorUpload upload(&m_parent, nullptr, nullptr);
    upload.setConfig(server.config());
    const QVXUploadList list = sampleList();
    upload.upload(list);
    // Waits up to ten seconds for the first entry to reach Done. On timeout, the failure message
    // lists the texts shown and the kinds the server logged.
    QTRY_VERIFY2_WITH_TIMEOUT(upload.uploadList().first().status == QVXUploadEntry::Done,
                              qPrintable(recorder.texts.join(" | ") + " / " + server.kinds().join(",")), 10000);
    for (const QVXUploadEntry &e : upload.uploadList())
        QCOMPARE(e.statusText(), QStringLiteral("Done"));

    // Hashing texts come first, one per entry with needsHash, in list order; uploading texts
    // follow for every entry, the sidecar and attached file included.
    QStringList expected{"Initializing..."};
    for (const QVXUploadEntry &e : list)
        if (e.needsHash)
            expected << QStringLiteral("Computing hash for: ") + e.fileName();
    expected << "Connecting..." << "Logged in...";
    for (const QVXUploadEntry &e : list)
        expected << QStringLiteral("Uploading: ") + e.fileName();
    expected << "Signaling database..." << "Database updated <b>ok</b>";
    QCOMPARE(recorder.texts, expected);
    QCOMPARE(upload.dialog()->button->text(), QStringLiteral("Close"));

    const QList<QJsonObject> log = server.log();
    // One "check" request, one "file" per entry, and one "signal": e.g. six entries give eight log
    // lines.
    QCOMPARE(log.size(), list.size() + 2);
    QCOMPARE(log.first().value("kind").toString(), QStringLiteral("check"));
    for (int i = 0; i < list.size(); ++i) {
        const QJsonObject e = log.at(i + 1);
        QCOMPARE(e.value("filename").toString(), list[i].fileName());
        QCOMPARE(e.value("sha1").toString().toLatin1(), sha1Of(list[i].path));
        QCOMPARE(e.value("headers").toObject().value("User-Agent").toString(), QStringLiteral("Quillary for Orvanik"));
    }
    QStringList images;
    // Only non-sidecar names are percent-encoded here, so "notes & more.txt" appears in imagefiles
    // in encoded form.
    for (const QVXUploadEntry &e : list)
        if (!e.isQix())
            images << QString::fromLatin1(QUrl::toPercentEncoding(e.fileName()));
    QCOMPARE(log.last().value("kind").toString(), QStringLiteral("signal"));
    QCOMPARE(log.last().value("body").toString(),
             QStringLiteral("submit=post&imagefiles=") + images.join(QStringLiteral("%3A"))
                 + QStringLiteral("&qixfiles=") + list[1].fileName());
    // Screenshot of the finished window, saved next to the test output.
    upload.dialog()->grab().save(QStringLiteral(QUILLARY_TEST_OUT "-done.png"));
}

void TestUpload::duplicateQuestion_data()
{
    QTest::addColumn<bool>("again");
    QTest::newRow("yes sends again") << true;
    QTest::newRow("no declines the image and its files") << false;
}

void TestUpload::duplicateQuestion()
{
    QFETCH(bool, again);
    Server server;
    QVERIFY(server.start());
    QVXUploadList list = sampleList();
    // The server holds the first image (under another name) already.
    QVERIFY(QFile::copy(list.first().path, server.store.filePath(QStringLiteral("old.bin"))));
    TextRecorder recorder;
    bool asked = false;
    // Set up before upload() because the question appears while the upload runs.
    answerQuestion(again ? QMessageBox::Yes : QMessageBox::No, &asked);
    QTorUpload upload(&m_parent, nullptr, nullptr);
    upload.setConfig(server.config());
    upload.upload(list);
    QTRY_VERIFY_WITH_TIMEOUT(server.kinds().contains(QStringLiteral("signal")), 10000);
    QVERIFY(asked);
    QStringList expectedKinds{"check"};
    // Answering No cancels the first group, entries 0 to 2, so files start at index 3. Answering
    // Yes sends every entry.
    for (int i = again ? 0 : 3; i < list.size(); ++i)
        expectedKinds << "file";
    expectedKinds << "signal";
    QCOMPARE(server.kinds(), expectedKinds);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(upload.uploadList()[i].isCanceled(), !again);
    // The signal names the first image's sidecar only when that group was sent again.
    QVERIFY(server.log().last().value("body").toString().contains(list[1].fileName()) == again);
}

void TestUpload::cancelWhileHashingSendsNothing()
{
    Server server;
    QVERIFY(server.start());
    QVXUploadList list = sampleList();
    TextRecorder recorder;
    QTorUpload upload(&m_parent, nullptr, nullptr);
    // The click is queued with a zero-delay timer so it runs after the textChanged handler
    // returns. It fires on the first hashing text and again on each later one.
    recorder.onText = [&](const QString &text) {
        if (text.startsWith(QLatin1String("Computing hash")) && upload.dialog())
            QTimer::singleShot(0, upload.dialog()->button, &QPushButton::click);
    };
    upload.setConfig(server.config());
    upload.upload(list);
    // Checked right after upload() returns, with no wait for events.
    QCOMPARE(recorder.texts.last(), QStringLiteral("All uploads canceled."));
    for (const QVXUploadEntry &e : upload.uploadList())
        QCOMPARE(e.statusText(), QStringLiteral("Canceled"));
    // Gives any request that was wrongly sent time to reach the server's log before the log is
    // checked for emptiness.
    QTest::qWait(300);
    QVERIFY(server.log().isEmpty());
    QCOMPARE(upload.dialog()->button->text(), QStringLiteral("Close"));
}

void TestUpload::serverErrors_data()
{
    QTest::addColumn<QString>("transferPath");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("finalText");
    // A wrong transfer path brings a 404, whose reason and body are shown in the final text.
    QTest::newRow("404") << "/nowhere" << "pässwort" << "Transferring error: Not Found\n\nno such place <i>here</i>";
    QTest::newRow("401") << "/transfer" << "wrong" << "Authentication invalid";
}

void TestUpload::serverErrors()
{
    QFETCH(QString, transferPath);
    QFETCH(QString, password);
    QFETCH(QString, finalText);
    Server server;
    QVERIFY(server.start());
    TextRecorder recorder;
    QTorUpload upload(&m_parent, nullptr, nullptr);
    NetworkConfig c = server.config();
    c.transferPath = transferPath;
    c.httpPassword = password;
    upload.setConfig(c);
    upload.upload(sampleList());
    QTRY_COMPARE_WITH_TIMEOUT(upload.dialog()->button->text(), QStringLiteral("Close"), 10000);
    QCOMPARE(recorder.texts.last(), finalText);
    for (const QVXUploadEntry &e : upload.uploadList())
        QCOMPARE(e.statusText(), QStringLiteral("Canceled"));
    // Exactly one request is logged before the upload gives up, and every entry ends Canceled.
    QCOMPARE(server.log().size(), 1);
}

void TestUpload::progressWindow()
{
    QVXUploadDialog dialog;
    QVXUploadList list = sampleList();
    // One entry is put in transfer so that the button offers Cancel rather than Close.
    list[3].status = QVXUploadEntry::InTransfer;
    dialog.setUploadList(&list);
    QCOMPARE(dialog.filesTable->rowCount(), list.size());
    QCOMPARE(dialog.filesTable->item(0, 1)->text(), QStringLiteral("yes"));
    QCOMPARE(dialog.filesTable->item(1, 1)->text(), QStringLiteral("yes"));
    QCOMPARE(dialog.filesTable->item(2, 1)->text(), QStringLiteral("NO"));
    QCOMPARE(dialog.filesTable->item(3, 2)->text(), QStringLiteral("In transfer"));
    QCOMPARE(dialog.button->text(), QStringLiteral("Cancel"));
    QSignalSpy cancel(&dialog, &QVXUploadDialog::cancelUpload);
    // While entries are still pending, the button sends cancelUpload rather than closing the
    // window.
    dialog.button->click();
    QCOMPARE(cancel.size(), 1);
    dialog.setStatus(QStringLiteral("Uploading: x"));
    dialog.grab().save(QStringLiteral(QUILLARY_TEST_OUT "-window.png"));
    for (auto &e : list)
        e.status = QVXUploadEntry::Canceled;
    // Once every entry is Canceled, setting the list again turns the button into Close. Clicking
    // it then accepts the dialog without a second cancelUpload.
    dialog.setUploadList(&list);
    QCOMPARE(dialog.button->text(), QStringLiteral("Close"));
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.button->click();
    QCOMPARE(cancel.size(), 1);
    QCOMPARE(accepted.size(), 1);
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
    const QString cert = certDir.filePath(QStringLiteral("cert.pem"));
    const QString key = certDir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-keyout",
                   key, "-out", cert});
    QVERIFY2(openssl.waitForFinished(30000) && openssl.exitCode() == 0, "the HTTPS test needs the openssl tool");
    Server server;
    QVERIFY(server.start({cert, key}));
    // Every certificate question (the posts' and the signal's) gets the same answer.
    int questions = 0;
    // Unlike answerQuestion, this timer keeps running and answers every visible box alike,
    // counting each one.
    QTimer answering;
    connect(&answering, &QTimer::timeout, this, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->isVisible()) {
                ++questions;
                box->button(trust ? QMessageBox::Yes : QMessageBox::No)->click();
            }
        }
    });
    answering.start(20);
    QTorUpload upload(&m_parent, nullptr, nullptr);
    upload.setConfig(server.config(QStringLiteral("https")));
    upload.upload(sampleList());
    if (trust) {
        QTRY_VERIFY_WITH_TIMEOUT(upload.uploadList().first().status == QVXUploadEntry::Done, 10000);
        // Once trusted, every entry reaches the server as a "file" request.
        QCOMPARE(server.kinds().count(QStringLiteral("file")), upload.uploadList().size());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(upload.dialog()->button->text(), QStringLiteral("Close"), 10000);
        // When refused, the server logs nothing, not even the check request.
        QVERIFY(server.log().isEmpty());
        for (const QVXUploadEntry &e : upload.uploadList())
            QCOMPARE(e.statusText(), QStringLiteral("Canceled"));
    }
    QVERIFY(questions >= 1);
}

QTEST_MAIN(TestUpload)
#include "tst_upload.moc"
