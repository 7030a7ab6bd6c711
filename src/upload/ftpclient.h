// The FTP client of the upload: log in, change into the transfer folder,
// list the user's folder (creating it when missing), then put each file. Qt 6
// has no FTP, so libcurl does the talking on the upload's worker; every step
// is reported by a signal delivered in the owner's thread.
#pragma once

#include "qtorcurl.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class NetworkConfig;

struct FtpListEntry {
    QString name;
    qint64 size = 0;
    friend bool operator==(const FtpListEntry &, const FtpListEntry &) = default;
};

struct FtpFile {
    QString localPath;
    QString remoteName;
};

struct FtpSettings {
    QString host;
    int port = 21;
    QString user;
    QString password;
    QString transferPath;
    QString userFolder;

    // Host from the server address (its port is not used), the FTP account,
    // the transfer path, and the HTTP user as the folder name.
    static FtpSettings fromConfig(const NetworkConfig &config);
};

class FtpClient : public QObject {
    Q_OBJECT
public:
    explicit FtpClient(QObject *parent = nullptr);
    ~FtpClient() override;

    // Asked, in the owner's thread, before logging in without TLS on a server
    // that does not offer it; without an answer the login is refused.
    std::function<bool()> confirmPlainLogin;
    // Asked, in the owner's thread, about a certificate that fails
    // verification; the pin it returns is required of the server from then
    // on (control and data connections). Without one the login is refused.
    qtorcurl::CertificateTrust acceptCertificate;
    // Inactivity limit of every step.
    void setTimeout(int ms) { m_timeoutMs = ms; }

    // First half: log in, enter the transfer folder, list the user folder
    // (created when missing). Ends with listed() or failed().
    void connectAndList(const FtpSettings &settings);
    // Second half, after listed(): put each file into the user folder.
    // Ends with finished() or failed().
    void putFiles(const QList<FtpFile> &files);
    // Stops the running step. Once it has ended, canceled() follows, or
    // failed() with resultUnknown where the file under way may be stored.
    void cancel();
    // A half is under way; the calls above are ignored meanwhile.
    bool isRunning() const;

    // A name usable as one entry of the server folder.
    static bool isSafeName(const QString &name);
    // The remote names that occur more than once, each once.
    static QStringList duplicateNames(const QList<FtpFile> &files);
    // Regular files of a LIST reply in the Unix or the Windows (IIS) form.
    static QList<FtpListEntry> parseListing(const QByteArray &reply);

signals:
    void loggedIn(bool encrypted);
    void inTransferFolder();
    void folderCreated();
    void listed(const QList<FtpListEntry> &entries);
    void fileStarted(int index, const QString &remoteName);
    void fileProgress(int index, qint64 sent, qint64 total);
    void fileFinished(int index);
    void finished();
    // resultUnknown: the file under way went out whole and the server never
    // confirmed it, so whether it stored it is not known.
    void failed(const QString &message, bool resultUnknown = false);
    // The run stopped after cancel(); said is what the server holds of the
    // file under way where it could be asked, else empty.
    void canceled(const QString &said);

private:
    enum class Outcome { Ok, Failed, Unknown, NeedsPlainConsent, NeedsCertificateConsent };
    struct Step;
    Outcome runListing(CURL *curl);
    Outcome runPuts(CURL *curl, const QList<FtpFile> &files);
    Outcome fail(int code, const QString &what, const qtorcurl::Transfer &t, const Step &step);
    Outcome failAfterData(int index, int code, const QString &name, qint64 size, qint64 sent,
                          const qtorcurl::Transfer &t, const Step &step);
    Outcome canceledAfterData(int index, const QString &name, qint64 size, bool cut);
    qint64 binarySizeOnServer(const QString &name, const std::atomic_bool *stop, bool fresh);
    void endConnection();
    QByteArray userFolder() const;
    void startListing();
    void startWorker(std::function<Outcome(CURL *)> work, std::function<void()> onOk);

    FtpSettings m_settings;
    bool m_plainAllowed = false;
    QByteArray m_pin;
    int m_timeoutMs = 60000;
    bool m_listed = false;
    // Written by the worker's job, read once it has been joined.
    Outcome m_outcome = Outcome::Ok;
    QString m_error;
    QString m_canceledNote;
    QList<FtpListEntry> m_listing;
    QByteArrayList m_chain;
    char m_errorText[CURL_ERROR_SIZE] = {};
    CURL *m_curl = nullptr; // the puts' handle, for SIZE; the worker's job only
    bool m_sizeUnanswered = false; // SIZE got no answer in time; the worker's job only
    // The socket libcurl opened last and has not closed: while a file's data
    // goes, its data connection. The worker's job only (and the handle's
    // cleanup, after it).
    curl_socket_t m_lastSocket = CURL_SOCKET_BAD;
    static int onSocketOpened(void *client, curl_socket_t socket, curlsocktype purpose);
    static int onSocketClosing(void *client, curl_socket_t socket);
    // Set as the client goes: stops even the question asked after a cancel.
    std::atomic_bool m_abandoned{false};
    // Last, so it goes first: its job uses everything above.
    CurlWorker m_worker;
};
