// The upload pipeline: sends the selected images, their sidecars and their
// attached files to the image-database server and then signals the
// database. The road (HTTP(S) or FTP) is chosen by the scheme of the server
// address; the pipeline keeps the entries' states, shows the run in its
// window, asks the user through the callbacks it was handed and through the
// server session (the account over plain HTTP, certificates), and sends the
// database signal once every file has a final state.
#pragma once

#include "networkconfig.h"
#include "uploadquestions.h"
#include "uploadrecord.h"
#include "uploadroad.h"
#include "serversession.h"
#include "vxuploaddialog.h"
#include "vxuploadentry.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <memory>

class DigestPool;
class QTorHttp;
class QWidget;

class QTorUpload : public QObject {
    Q_OBJECT
public:
    // The parent is the window's and the warnings' anchor.
    explicit QTorUpload(QWidget *parent);
    ~QTorUpload() override;

    void setQuestions(UploadQuestions questions) { m_questions = std::move(questions); }
    // The program's session unless set here; not owned.
    void setSession(ServerSession *session) { m_session = session; }
    // Replaces the settings loaded at construction (and the signaller's).
    void setConfig(const NetworkConfig &config);
    // The FTP road always uses port 21; a test server elsewhere is reached
    // through this.
    void setFtpPort(int port) { m_ftpPort = port; }
    // The inactivity limit of every request; the session's unless set here.
    void setRequestTimeout(int ms);
    void upload(const QVXUploadList &list);

    const QVXUploadList &uploadList() const { return m_list; }
    QVXUploadDialog *dialog() const { return m_dialog; }

public slots:
    void onCancelUpload();

private:
    // Where the HTTP account goes on this road.
    QList<QUrl> accountDestinations(bool ftpRoad) const;
    std::unique_ptr<UploadRoad> makeRoad(bool ftpRoad);
    QByteArray trust(const QUrl &server, const QByteArrayList &chain);
    void onProgress(qint64 done, qint64 total, int intervalMs);
    void showProgress(qint64 done, qint64 total);
    void onFound(const QVXUploadList &onServer);
    // The digests the record keeps of the files the road does not digest,
    // computed on worker threads while the files go.
    void startDigests();
    void onDigest(qsizetype k);
    void takeDigest(qsizetype k);
    // Asks about the files the server or the record may know, once the
    // digests the record compares are there, then has the road send.
    void askWhenDigested();
    // The queued files the server holds or an earlier upload stored, with
    // what is known of each; *indexes gets their entries.
    QList<UploadAgainFile> mayBeOnServer(QList<qsizetype> *indexes);
    // The record of the run's server and user, loaded when first needed.
    UploadRecord &record();
    void onFailed(const QTorUploadFailure &failure);
    void onStopped(qsizetype unknownIndex, const QString &said);
    void signalWhenFinished();
    void httpOnDone(int code, const QString &text, bool unanswered);
    // Entries not yet sent become Canceled; returns how many did.
    qsizetype cancelUnfinished();
    // "All uploads canceled." or "Current uploads canceled."
    QString canceledText(qsizetype canceled) const;
    // That the database does not list what was transferred; empty when nothing was.
    QString notSignalledText() const;
    // The files left out of the run and why, in sentences; empty when none was.
    QString leftOutText() const;
    // Keeps what the run could not confirm and forgets what it did, once a
    // run; what the user must know of it (a record that cannot be written,
    // files it had to forget), else nothing.
    QString recordRun();
    void showDialog();
    // The window's text at the run's end: html, then the files left out.
    void showEnd(QString html);
    void refresh();
    void setStatus(const QString &text);
    void setError(const QString &text);

    QVXUploadList m_list;
    QVXUploadList m_serverList;
    bool m_signalled = false;
    bool m_cancelled = false;
    bool m_stopping = false;      // the user's Cancel waits for the road's last word
    bool m_signalUnknown = false; // the signal went out whole and got no answer
    std::unique_ptr<UploadRecord> m_record; // of the run's server and user, once needed
    std::unique_ptr<DigestPool> m_digests;  // the record's digests, from the server's answer on
    QList<qsizetype> m_digestIndexes;       // the entry of each file the pool digests
    int m_digestRuns = 0;                   // pools started, the latest's word alone counts
    bool m_asked = false;                   // the send-again decision is made
    bool m_recorded = false;                // the run's end is in the record
    qsizetype m_forgotten = 0;              // of the record's forgotten files, those said
    // Why a file was left out of the run: by the answer to the send-again
    // question (what was known of it), or because it cannot be read.
    struct LeftOut {
        int known; // an UploadAgainFile::Known, or kUnreadable
        qsizetype index;
        QString why; // the system's words, for a file that cannot be read
    };
    static constexpr int kUnreadable = -1;
    QList<LeftOut> m_leftOut;
    NetworkConfig m_config;
    QWidget *m_parent;
    UploadQuestions m_questions;
    QPointer<QVXUploadDialog> m_dialog;
    std::unique_ptr<QTorHttp> m_signaller;
    std::unique_ptr<UploadRoad> m_road;
    QElapsedTimer m_progressClock;
    // The latest progress, also when the clock kept it from showing: where
    // the bar stops when the run fails.
    qint64 m_done = 0;
    qint64 m_total = 0;
    ServerSession *m_session = &ServerSession::program();
    int m_ftpPort = 21;
    int m_requestTimeoutMs = -1; // the session's inactivity limit unless set
};
