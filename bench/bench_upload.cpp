// The upload: 1 GiB of files sent by the pipeline (digests, the check, one
// streamed post per file, the database signal) to a local HTTP server that
// throws the bodies away, against curl -F posting the same files, one request
// each, over one connection. Also the peak memory of the pipeline's run.
// The download of a viewer link: a 1 GiB image file from the same server
// into a folder, against curl -o, with the peak memory of the download.
// The upload record: what uploads stored and what became of it, loaded as
// each Upload click loads it, at 10,000 and 100,000 remembered files (its
// bound), saved, and moved from the settings group where earlier versions
// kept it, the load and the save also in a fresh process; and the Upload
// click that follows a finished upload with such a record, until its window
// shows. The FTP road against a server that answers SIZE 12 s late.
#include "bench_cases.h"
#include "benchsupport.h"

#include "networkconfig.h"
#include "ovaccesswrapper.h"
#include "qtorupload.h"
#include "serversession.h"
#include "uploadrecord.h"
#include "usersettings.h"
#include "vxuploaddialog.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

namespace bench {

namespace {

constexpr int kFiles = 16;
constexpr qint64 kBlock = 1 << 20;
constexpr int kBlocksPerFile = 64; // 16 files of 64 MiB: 1 GiB

// Starts a Python server (the bench's or the tests') and reads the port it
// prints first.
int startServer(QProcess &process, const QStringList &arguments)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!process.waitForReadyRead(10000))
        throw std::runtime_error("a local server did not start (/usr/bin/python3, python3-pyftpdlib installed?)");
    return process.readLine().trimmed().toInt();
}

struct UploadFixture {
    QTemporaryDir dir; // the files, removed when the run ends
    QProcess server;
    int port = 0;
    QStringList files;

    UploadFixture()
    {
        std::mt19937_64 random(7);
        QByteArray block(kBlock, Qt::Uninitialized);
        for (char &c : block)
            c = char(random());
        for (int i = 0; i < kFiles; ++i) {
            files << dir.filePath(QStringLiteral("image%1.raw").arg(i, 2, 10, QLatin1Char('0')));
            QFile file(files.last());
            if (!file.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot write the upload files");
            for (int b = 0; b < kBlocksPerFile; ++b) {
                // Every block and file differs, so no digest repeats.
                block[0] = char(i);
                block[1] = char(b);
                if (file.write(block) != kBlock)
                    throw std::runtime_error("cannot write the upload files (disk full?)");
            }
        }
        port = startServer(server, {QStringLiteral(QUILLARY_BENCH_SOURCE "/uploadsink.py")});
    }
    ~UploadFixture()
    {
        server.kill();
        server.waitForFinished();
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
};

// Made after the application, so it goes (files and server) before it at exit.
UploadFixture &fixture()
{
    ensureApplication();
    static UploadFixture fixture;
    return fixture;
}

// Asked about files sent before, the bench sends them all again, as a user
// who means to.
UploadQuestions sendingAllAgain()
{
    UploadQuestions questions;
    questions.sendAgain = [](const SendAgainQuestion &) { return SendAgainAnswer::All; };
    questions.plainFtp = [](const QString &) { return true; };
    return questions;
}

// One run of the pipeline over every file; true when every file ended
// "Done", otherwise *why holds the window's last text. Each run is the first
// upload of its files: the record of the runs before is removed.
bool runPipeline(bool digests, std::string *why = nullptr)
{
    UploadFixture &f = fixture();
    QFile::remove(UploadRecord::defaultFile());
    NetworkConfig config;
    config.hostName = f.url();
    config.transferPath = QStringLiteral("/transfer");
    config.signalingPath = QStringLiteral("/signal");
    config.ftpUserName = config.httpUserName = QStringLiteral("bench");
    config.ftpPassword = config.httpPassword = QStringLiteral("bench");
    QTorUpload upload(nullptr);
    upload.setConfig(config);
    // The local server speaks plain HTTP; the user said yes.
    ServerSession session;
    session.questions().plainHttp = [](const QStringList &) { return true; };
    upload.setSession(&session);
    upload.setQuestions(sendingAllAgain());
    QVXUploadList list;
    for (const QString &path : std::as_const(f.files)) {
        uploadListAddFile(list, path);
        list.last().needsHash = digests;
        list.last().group = int(list.size());
    }
    upload.upload(list);
    const auto done = [&] { return upload.uploadList().last().status == QVXUploadEntry::Done; };
    const auto failed = [&] {
        // "Close" shows once every file has a final state and the signal its answer.
        return upload.dialog() && upload.dialog()->button->text() == QLatin1String("Close")
            && upload.uploadList().last().status != QVXUploadEntry::InSignaling && !done();
    };
    // Sleeps until an event comes (the tick at the latest): the overload with a
    // time limit would not wait, and its spinning would take a core.
    QTimer tick;
    tick.start(50);
    while (!done() && !failed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!done() && why && upload.dialog())
        *why = "the upload did not finish: " + upload.dialog()->textBrowser->toPlainText().toStdString();
    return done();
}

void pipelineCase(benchmark::State &state, bool digests)
{
    static bool measured = false;
    if (!measured) {
        // The first run of the process, so nothing of an earlier run is reused.
        measured = true;
        bool ok = false;
        const int64_t peak = peakBytes([&] { ok = runPipeline(true); });
        char text[200];
        std::snprintf(text, sizeof text,
                      "upload of 1 GiB: peak memory of the pipeline's run %.1f MiB, target < 64 MiB: %s", peak / 1048576.0,
                      !ok ? "the run failed" : peak < 0 ? "cannot be measured here" : peak < 64 << 20 ? "met" : "MISSED");
        addNote(text);
    }
    for (auto _ : state) {
        static std::string why;
        if (!runPipeline(digests, &why)) {
            state.SkipWithError(why.c_str());
            return;
        }
    }
}

void curlCase(benchmark::State &state)
{
    UploadFixture &f = fixture();
    QStringList args;
    for (const QString &path : std::as_const(f.files)) {
        if (!args.isEmpty())
            args << QStringLiteral("--next");
        args << QStringLiteral("-sS") << QStringLiteral("-o") << QStringLiteral("/dev/null") << QStringLiteral("-u")
             << QStringLiteral("bench:bench") << QStringLiteral("-F") << QStringLiteral("upload=@") + path
             << f.url() + QStringLiteral("/transfer");
    }
    for (auto _ : state) {
        QProcess curl;
        curl.setProcessChannelMode(QProcess::ForwardedChannels);
        curl.start(QStringLiteral("curl"), args);
        if (!curl.waitForFinished(-1) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
            state.SkipWithError("curl failed (is it installed?)");
            return;
        }
    }
}

// One link download of the 1 GiB file into a fresh folder; true when it
// arrived whole.
bool runDownload()
{
    UploadFixture &f = fixture();
    QTemporaryDir folder(f.dir.filePath(QStringLiteral("download-XXXXXX")));
    OVAccessWrapper downloader;
    downloader.setDownloadFolder(folder.path());
    downloader.doDownload(QUrl(f.url() + QStringLiteral("/ds/images/1")));
    return QFileInfo(downloader.imageFileName()).size() == qint64(1) << 30;
}

void downloadCase(benchmark::State &state)
{
    static bool measured = false;
    if (!measured) {
        measured = true;
        bool ok = false;
        const int64_t peak = peakBytes([&] { ok = runDownload(); });
        char text[200];
        std::snprintf(text, sizeof text,
                      "link download of 1 GiB: peak memory %.1f MiB, target < 64 MiB: %s", peak / 1048576.0,
                      !ok ? "the download failed" : peak < 0 ? "cannot be measured here" : peak < 64 << 20 ? "met" : "MISSED");
        addNote(text);
    }
    for (auto _ : state) {
        if (!runDownload()) {
            state.SkipWithError("the download did not arrive whole");
            return;
        }
    }
}

void curlDownloadCase(benchmark::State &state)
{
    UploadFixture &f = fixture();
    for (auto _ : state) {
        QTemporaryDir folder(f.dir.filePath(QStringLiteral("download-XXXXXX")));
        QProcess curl;
        curl.setProcessChannelMode(QProcess::ForwardedChannels);
        curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"),
                                             folder.filePath(QStringLiteral("big.raw")), f.url() + QStringLiteral("/file")});
        if (!curl.waitForFinished(-1) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
            state.SkipWithError("curl failed (is it installed?)");
            return;
        }
    }
}

NetworkConfig recordConfig()
{
    NetworkConfig config;
    config.hostName = QStringLiteral("http://db.example:8080");
    config.httpUserName = QStringLiteral("bench");
    return config;
}

// A remembered path as a lab's are: a dated folder, a plate, a well.
QString recordedPath(int i)
{
    return QStringLiteral("/data/lab/2026-12-%1/plate-%2/well-%3-site-%4.tif")
        .arg(1 + i % 28)
        .arg(i / 384)
        .arg(i % 384)
        .arg(i % 7);
}

// A record of n files of one server, made once for each n.
QString recordFile(int n)
{
    const QString file =
        QString::fromStdString((tempFolder() / ("upload-record-v2-" + std::to_string(n) + ".json")).string());
    if (QFileInfo::exists(file))
        return file;
    // Most files the database was told of, each with its digest.
    QJsonArray files;
    for (int i = 0; i < n; ++i)
        files.append(QJsonObject{{"path", recordedPath(i)},
                                 {"size", 2500000 + i},
                                 {"changed", 1765000000000.0 + i},
                                 {"what", i % 10 == 0 ? 1 + i / 10 % 3 : 4},
                                 {"at", 1765000000000.0 + i},
                                 {"digest", QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(i),
                                                                                         QCryptographicHash::Sha1)
                                                                    .toHex())}});
    const QJsonObject root{{"format", "Quillary upload record"},
                           {"version", 1},
                           {"accounts", QJsonObject{{"http://db.example:8080 bench", files}}}};
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(root).toJson(QJsonDocument::Compact)) <= 0)
        throw std::runtime_error("cannot write the upload record");
    return file;
}

// Loaded as an Upload click loads it, and one file in a hundred looked up
// (the paths are not on disk: each lookup asks the file system once).
void recordLoadCase(benchmark::State &state, int n)
{
    ensureApplication();
    const QString file = recordFile(n);
    for (auto _ : state) {
        const UploadRecord record(recordConfig(), file);
        int known = 0;
        for (int i = 0; i < n; i += 100)
            known += record.what(recordedPath(i)) != 0;
        if (known != 0 || record.size() != n) {
            state.SkipWithError("the record did not load whole");
            return;
        }
    }
}

// Loaded, four files remembered and the record saved (read again, merged,
// written in one step).
void recordSaveCase(benchmark::State &state, int n)
{
    ensureApplication();
    const QString file = recordFile(n);
    const QString copy = file + QStringLiteral(".saved");
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(copy);
        QFile::copy(file, copy);
        state.ResumeTiming();
        UploadRecord record(recordConfig(), copy);
        for (int i = 0; i < 4; ++i)
            record.remember(QStringLiteral("/data/lab/new-%1.tif").arg(i), UploadRecord::FileUnknown);
        if (!record.save() || record.forgotten() != std::max(0, n + 4 - int(UploadRecord::kMaxFiles))) {
            state.SkipWithError("the record was not saved");
            return;
        }
    }
}

// The CPU seconds of the record's load ("load") or of its load, four files
// remembered and its save ("save") in a fresh process of this program.
double recordInChild(const std::string &mode, const QString &file)
{
    std::string text;
    childCpuSeconds({"/proc/self/exe", "--fresh-upload-record=" + mode, file.toStdString()}, &text);
    const double seconds = std::atof(text.c_str());
    if (seconds <= 0)
        throw std::runtime_error("upload record: the fresh process gave: " + text);
    return seconds;
}

void recordFreshCase(benchmark::State &state, const std::string &mode, int n)
{
    const QString file = recordFile(n);
    const QString copy = file + QStringLiteral(".fresh");
    for (auto _ : state) {
        QFile::remove(copy);
        QFile::copy(file, copy);
        state.SetIterationTime(recordInChild(mode, copy));
    }
}

// n files in the settings group of earlier versions, moved into the record
// by the first load.
void recordMoveCase(benchmark::State &state, int n)
{
    ensureApplication();
    const QString file = QString::fromStdString((tempFolder() / "upload-record-moved.json").string());
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(file);
        {
            UserSettings settings;
            settings.beginGroup(QString(SettingsKey::UnconfirmedUploads) + QStringLiteral("/")
                                + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("http://db.example:8080 bench"))));
            settings.beginWriteArray(QStringLiteral("files"), n);
            for (int i = 0; i < n; ++i) {
                settings.setArrayIndex(i);
                settings.setValue(QStringLiteral("path"), recordedPath(i));
                settings.setValue(QStringLiteral("size"), 2500000 + i);
                settings.setValue(QStringLiteral("changed"), qint64(1765000000000) + i);
                settings.setValue(QStringLiteral("what"), 1);
            }
            settings.endArray();
        }
        state.ResumeTiming();
        const UploadRecord record(recordConfig(), file);
        if (!record.error().isEmpty() || record.size() != n) {
            state.SkipWithError("the settings were not moved whole");
            return;
        }
    }
}

// Runs the event loop until done() holds or ms pass; whether it holds.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    QTimer tick;
    tick.start(50);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// Small files of the bench's own, made once.
QStringList smallFiles(int n)
{
    QStringList files;
    for (int i = 0; i < n; ++i) {
        files << QString::fromStdString((tempFolder() / ("small-" + std::to_string(i) + ".tif")).string());
        QFile file(files.last());
        if (!file.exists() && (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(20000 + i, char('a' + i))) <= 0))
            throw std::runtime_error("cannot write the small upload files");
    }
    return files;
}

QVXUploadList listOf(const QStringList &files)
{
    QVXUploadList list;
    for (const QString &path : files) {
        uploadListAddFile(list, path);
        list.last().needsHash = true;
        list.last().group = int(list.size());
    }
    return list;
}

bool allDone(const QTorUpload &upload)
{
    return std::all_of(upload.uploadList().cbegin(), upload.uploadList().cend(),
                       [](const QVXUploadEntry &e) { return e.status == QVXUploadEntry::Done; });
}

// The local HTTP server alone, for the cases that send a few small files.
struct Sink {
    QProcess process;
    int port = startServer(process, {QStringLiteral(QUILLARY_BENCH_SOURCE "/uploadsink.py")});
    ~Sink()
    {
        process.kill();
        process.waitForFinished();
    }
};

Sink &sink()
{
    ensureApplication();
    static Sink sink;
    return sink;
}

// An Upload click after a finished upload, with a record of 100,000 files
// of the server's account: the click's pipeline replaces the finished one,
// from the click until its window is shown.
void clickToWindowCase(benchmark::State &state)
{
    const int port = sink().port;
    NetworkConfig config;
    config.hostName = QStringLiteral("http://127.0.0.1:%1").arg(port);
    config.transferPath = QStringLiteral("/transfer");
    config.signalingPath = QStringLiteral("/signal");
    config.ftpUserName = config.httpUserName = QStringLiteral("bench");
    config.ftpPassword = config.httpPassword = QStringLiteral("bench");
    // The record of this server's account: that of recordFile() under its key.
    QFile made(recordFile(100000));
    if (!made.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the upload record");
    const QByteArray record =
        made.readAll().replace("http://db.example:8080 bench", QStringLiteral("http://127.0.0.1:%1 bench").arg(port).toUtf8());
    const QVXUploadList list = listOf(smallFiles(1));
    ServerSession session;
    session.questions().plainHttp = [](const QStringList &) { return true; };
    for (auto _ : state) {
        state.PauseTiming();
        {
            QFile file(UploadRecord::defaultFile());
            QDir().mkpath(QFileInfo(file).path());
            if (!file.open(QIODevice::WriteOnly) || file.write(record) != record.size())
                throw std::runtime_error("cannot write the upload record");
        }
        auto finished = std::make_unique<QTorUpload>(nullptr);
        finished->setConfig(config);
        finished->setSession(&session);
        finished->setQuestions(sendingAllAgain());
        finished->upload(list);
        if (!waitUntil([&] { return allDone(*finished); }, 60000)) {
            state.SkipWithError("the first upload did not finish");
            return;
        }
        state.ResumeTiming();
        finished.reset();
        auto clicked = std::make_unique<QTorUpload>(nullptr);
        clicked->setConfig(config);
        clicked->setSession(&session);
        clicked->setQuestions(sendingAllAgain());
        clicked->upload(list);
        QCoreApplication::processEvents();
        const bool shown = clicked->dialog() && clicked->dialog()->isVisible();
        state.PauseTiming();
        if (!shown || !waitUntil([&] { return allDone(*clicked); }, 60000)) {
            state.SkipWithError("the window did not show, or the upload did not finish");
            return;
        }
        clicked.reset();
        state.ResumeTiming();
    }
}

// The tests' FTP server (pyftpdlib) doing as some servers do (its
// FTP_QUIRK), one a quirk, with a folder of its own.
struct FtpServer {
    QProcess process;
    int port = 0;
    explicit FtpServer(const QString &quirk)
    {
        const std::filesystem::path root = tempFolder() / ("ftp-" + quirk.toStdString()) / "root";
        std::filesystem::create_directories(root / "transfer");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("FTP_QUIRK"), quirk);
        process.setProcessEnvironment(environment);
        port = startServer(process, {QStringLiteral(QUILLARY_BENCH_SOURCE "/../tests/src/upload/ftpserver.py"),
                                     QString::fromStdString(root.string()), QString(), QStringLiteral("0")});
    }
    ~FtpServer()
    {
        process.kill();
        process.waitForFinished();
    }
};

// Five files of 20 kB over plain FTP to a server answering SIZE as quirk
// says, the database signal to the local HTTP server, until every file is
// "Done"; the inactivity limit as users have it (a minute).
void ftpFilesCase(benchmark::State &state, const QString &quirk)
{
    const int port = sink().port;
    static std::map<QString, std::unique_ptr<FtpServer>> servers;
    auto &server = servers[quirk];
    if (!server)
        server = std::make_unique<FtpServer>(quirk);
    NetworkConfig config;
    config.hostName = QStringLiteral("ftp://127.0.0.1:%1").arg(port);
    config.transferPath = QStringLiteral("/transfer");
    config.signalingPath = QStringLiteral("/signal");
    config.ftpUserName = QStringLiteral("u");
    config.ftpPassword = QStringLiteral("secret");
    config.httpUserName = config.httpPassword = QStringLiteral("bench");
    const QVXUploadList list = listOf(smallFiles(5));
    ServerSession session;
    session.questions().plainHttp = [](const QStringList &) { return true; };
    const UploadQuestions questions = sendingAllAgain();
    for (auto _ : state) {
        QTorUpload upload(nullptr);
        upload.setConfig(config);
        upload.setFtpPort(server->port);
        upload.setSession(&session);
        upload.setQuestions(questions);
        upload.upload(list);
        if (!waitUntil([&] { return allDone(upload); }, 300000)) {
            state.SkipWithError("the FTP upload did not finish");
            return;
        }
    }
}

} // namespace

int freshUploadRecordChild(const std::string &mode, const std::string &file)
{
    ensureApplication();
    const QString path = QString::fromStdString(file);
    const double start = processCpuSeconds();
    UploadRecord record(recordConfig(), path);
    bool ok = record.size() > 0 && record.unreadable().isEmpty();
    if (mode == "save") {
        for (int i = 0; i < 4; ++i)
            record.remember(QStringLiteral("/data/lab/new-%1.tif").arg(i), UploadRecord::Signalled);
        ok = ok && record.save();
    }
    const double seconds = processCpuSeconds() - start;
    std::printf("%.4f\n", ok ? seconds : 0.0);
    std::fflush(stdout);
    std::_Exit(0);
}

void registerUploadCases()
{
    const std::string ours = "upload/1GiB/pipeline", posts = "upload/1GiB/pipeline-no-digests",
                      peer = "upload/1GiB/curl-F";
    addWallCase(ours, [](benchmark::State &state) { pipelineCase(state, true); });
    addWallCase(posts, [](benchmark::State &state) { pipelineCase(state, false); });
    addWallCase(peer, curlCase);
    addComparison({"upload of 1 GiB in 16 files (digests, check, posts, signal) against curl -F", ours, peer,
                   Goal::AtMost, 1.2});
    addComparison({"upload of 1 GiB in 16 files without digests against curl -F", posts, peer, Goal::AtMost, 1.2});
    const std::string download = "download/1GiB/link", curlDownload = "download/1GiB/curl-o";
    addWallCase(download, downloadCase);
    addWallCase(curlDownload, curlDownloadCase);
    addComparison({"link download of a 1 GiB image file (record, name, file, gobjects) against curl -o", download,
                   curlDownload, Goal::Report});

    const std::string small = "upload-record/load/10000", large = "upload-record/load/100000",
                      saved = "upload-record/save/100000", moved = "upload-record/move-from-settings/100000";
    addCase(small, [](benchmark::State &state) { recordLoadCase(state, 10000); });
    addCase(large, [](benchmark::State &state) { recordLoadCase(state, 100000); });
    addCase(saved, [](benchmark::State &state) { recordSaveCase(state, 100000); });
    addCase(moved, [](benchmark::State &state) { recordMoveCase(state, 100000); });
    // Tens of MB of text and documents made fresh: the rows move with what a
    // page fault costs.
    const auto recordRow = [](Comparison row) {
        row.hangs = HangsOnPageFaults;
        addComparison(row);
    };
    recordRow({"upload record of 100,000 files (its bound) loaded, 1,000 looked up, against 10,000 (linear: 10)", large,
               small, Goal::AtMost, 13});
    recordRow({"upload record of 100,000 files loaded (an Upload click), within 0.5 s; 10,000 beside", large, small,
               Goal::WithinSeconds, 0.5});
    recordRow({"upload record of 100,000 files: 4 remembered and saved (read, merged, written), within 1 s; the load "
               "beside",
               saved, large, Goal::WithinSeconds, 1});
    recordRow({"100,000 files moved from the settings of earlier versions, within 5 s; the load beside", moved, large,
               Goal::WithinSeconds, 5});
    // As the Upload click meets them: the first load and save of a process.
    const std::string freshLoad = "upload-record/load-fresh/100000", freshSave = "upload-record/save-fresh/100000";
    addManualWallCase(freshLoad, [](benchmark::State &state) { recordFreshCase(state, "load", 100000); });
    addManualWallCase(freshSave, [](benchmark::State &state) { recordFreshCase(state, "save", 100000); });
    recordRow({"upload record of 100,000 files loaded in a fresh process (CPU), within 0.3 s; in a warm one beside",
               freshLoad, large, Goal::WithinSeconds, 0.3});
    recordRow({"upload record of 100,000 files: 4 remembered and saved in a fresh process (CPU), within 1 s; the fresh "
               "load beside",
               freshSave, freshLoad, Goal::WithinSeconds, 1});

    const std::string click = "upload-record/click-to-window/100000";
    addWallCase(click, clickToWindowCase);
    Comparison clickRow{"Upload click after a finished upload, a record of 100,000 files: the window shown within 0.3 s; "
                        "the record's load beside",
                        click, large, Goal::WithinSeconds, 0.3};
    clickRow.hangs = HangsOnLoad;
    addComparison(clickRow);
    const std::string late = "upload/ftp/5-files-size-late", prompt = "upload/ftp/5-files";
    addWallCase(late, [](benchmark::State &state) { ftpFilesCase(state, QStringLiteral("slow-size")); });
    addWallCase(prompt, [](benchmark::State &state) { ftpFilesCase(state, QString()); });
    Comparison ftpRow{"FTP upload of 5 files to a server answering SIZE 12 s late, within 10 s; SIZE answered at once "
                      "beside",
                      late, prompt, Goal::WithinSeconds, 10};
    ftpRow.hangs = HangsOnLoad;
    addComparison(ftpRow);
}

} // namespace bench
