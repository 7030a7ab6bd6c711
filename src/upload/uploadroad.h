// How the files of an upload reach the server: the HTTP(S) road and the FTP
// road behind one interface. A road first logs in and finds which files the
// server holds already, then sends the files it is given; in between the
// pipeline asks the user, and it keeps the entries, the window and the
// database signal. A road never asks anything itself: what it must ask
// comes in as a callback from its creator. Every signal is emitted in the
// owner's thread; after cancel() a road emits nothing more.
#pragma once

#include "vxuploadentry.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QStringList>

// What every road says of a file that went out whole and that no answer
// confirmed: it is never sent again on a guess, and the program remembers it.
inline QString unknownIfStored()
{
    return QCoreApplication::translate("UploadRoad", "Whether the server stored it is not known; uploading it again "
                                                     "asks before sending it.");
}

struct QTorUploadFile {
    qsizetype index = -1; // in the pipeline's list
    QString path;
};

// Why a run stopped.
struct QTorUploadFailure {
    QTorUploadFailure(const QString &error, const QString &details = {}, bool notify = false, bool cancelsUnsent = true,
                      qsizetype failedIndex = -1, int failedStatus = QVXUploadEntry::Failed)
        : error(error), details(details), notify(notify), cancelsUnsent(cancelsUnsent), failedIndex(failedIndex),
          failedStatus(failedStatus)
    {
    }
    QString error;         // the window's error line, plain text
    QString details;       // HTML shown in its place, when there is more to say
    bool notify;           // also a warning on the main window
    bool cancelsUnsent;    // files not yet sent show "Canceled"
    qsizetype failedIndex; // the entry the error stopped; -1 none
    int failedStatus;      // what it shows: "Failed", or "Unknown" when it may have arrived
};

class UploadRoad : public QObject {
    Q_OBJECT
public:
    // First half: reach the server and find which of the list's files it
    // holds. Ends with found() or failed().
    virtual void start(const QVXUploadList &list) = 0;
    // Second half, after found(): sends the files in order. Ends with sent()
    // or failed().
    virtual void send(const QList<QTorUploadFile> &files) = 0;
    // Stops the run at once; nothing is emitted any more.
    virtual void cancel() = 0;
    // The user's Cancel: stops the run as cancel() does, and once the
    // transfer under way has ended, stopped() says what became of its file.
    virtual void stop() = 0;
    // The database signal names the folder the files were put into.
    virtual bool namesUploadFolder() const = 0;

signals:
    // A status line for the window, plain text.
    void status(const QString &text);
    void entryChanged(qsizetype index, int status);
    // A file of the list that cannot be read is left out, and why.
    void unreadable(qsizetype index, const QString &why);
    void digestComputed(qsizetype index, const QByteArray &digest);
    // Entries for what the server holds: copies of the list's entries whose
    // digests it knows, or the names and sizes of the files in its folder.
    void found(const QVXUploadList &onServer);
    // Progress of a digest or a transfer; intervalMs is how often it may show.
    void progress(qint64 done, qint64 total, int intervalMs);
    void sent();
    void failed(const QTorUploadFailure &failure);
    // After stop(): the entry whose file went out whole and got no answer
    // (-1 when none), and what to say of the file under way (nothing when
    // nothing is known of it).
    void stopped(qsizetype unknownIndex, const QString &said);
};
