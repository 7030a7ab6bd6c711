// The FTP road of the upload: log in, change into the transfer folder, list
// the user's folder (creating it when missing), then put each file. Qt 6 has
// no FTP, so libcurl does the talking on a worker thread; every step is
// reported by a signal delivered in the owner's thread.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class NetworkConfig;
class QThread;

struct QTorFtpListEntry {
    QString name;
    qint64 size = 0;
    friend bool operator==(const QTorFtpListEntry &, const QTorFtpListEntry &) = default;
};

struct QTorFtpFile {
    QString localPath;
    QString remoteName;
};

struct QTorFtpSettings {
    QString host;
    int port = 21;
    QString user;
    QString password;
    QString transferPath;
    QString userFolder;
    // Extra trusted certificates for the TLS session (a self-signed server).
    QString caFile;

    // Host from the server address (its port is not used), the FTP account,
    // the transfer path, and the HTTP user as the folder name.
    static QTorFtpSettings fromConfig(const NetworkConfig &config);
};

class QTorFtp : public QObject {
    Q_OBJECT
public:
    explicit QTorFtp(QObject *parent = nullptr);
    ~QTorFtp() override;

    // Asked, in the owner's thread, before logging in without TLS on a server
    // that does not offer it; without an answer the login is refused.
    std::function<bool()> confirmPlainLogin;

    // First half: log in, enter the transfer folder, list the user folder
    // (created when missing). Ends with listed() or failed().
    void connectAndList(const QTorFtpSettings &settings);
    // Second half, after listed(): put each file into the user folder.
    // Ends with finished() or failed().
    void putFiles(const QList<QTorFtpFile> &files);
    // Stops the running step; failed() follows with the cancel text.
    void cancel();
    // A half is under way; the calls above are ignored meanwhile.
    bool isRunning() const;

    // A name usable as one entry of the server folder.
    static bool isSafeName(const QString &name);
    // The remote names that occur more than once, each once.
    static QStringList duplicateNames(const QList<QTorFtpFile> &files);
    // Regular files of a Unix-style LIST reply.
    static QList<QTorFtpListEntry> parseListing(const QByteArray &reply);

signals:
    void loggedIn(bool encrypted);
    void inTransferFolder();
    void folderCreated();
    void listed(const QList<QTorFtpListEntry> &entries);
    void fileStarted(int index, const QString &remoteName);
    void fileProgress(int index, qint64 sent, qint64 total);
    void fileFinished(int index);
    void finished();
    void failed(const QString &message);

private:
    struct Session;
    enum class Outcome { Ok, Failed, NeedsPlainConsent };
    Outcome runListing(bool allowPlain);
    Outcome runPuts(const QList<QTorFtpFile> &files);
    Outcome fail(int code, const QString &what);
    void startWorker(std::function<Outcome()> work, std::function<void()> onOk);

    std::unique_ptr<Session> m_session;
    std::unique_ptr<QThread> m_thread;
    std::atomic_bool m_cancelled{false};
    QTorFtpSettings m_settings;
    bool m_plainAllowed = false;
    bool m_listed = false;
    bool m_busy = false;
};
