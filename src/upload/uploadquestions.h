// What the upload alone asks the user, handed to the pipeline as callbacks so
// that the pipeline shows no message box of its own; the account and
// certificate questions are the server session's. A question left unset is
// answered with its default (defaultSendAgain), and nothing goes out
// unencrypted.
#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

// A file of an upload that may be on the server already, and what is known
// of it.
struct UploadAgainFile {
    enum Known {
        OnServer,         // the server holds it; the record knows nothing of it
        InDatabase,       // an earlier upload stored it and told the database; unchanged since
        NotInDatabase,    // on the server; the database was not told of it
        SignalUnanswered, // on the server; the database signal naming it got no answer
        SentUnanswered,   // sent whole without an answer, and the server cannot say whether it holds it
        GoneFromFolder    // put on the server, the database not told, and its folder no longer holds it
    };
    QString path;
    Known known = OnServer;
};

// What the send-again question is asked about.
struct SendAgainQuestion {
    QList<UploadAgainFile> files; // in list order
    // Why the record of earlier uploads cannot be read; empty when it can.
    // Then any file may have been sent or signalled before.
    QString recordUnreadable;
};

enum class SendAgainAnswer {
    All,     // every file asked about is sent again
    Missing, // only what the server does not hold goes, and the database
             // is told of what it holds and was not told of
    Nothing  // the upload stops: nothing is sent or signalled
};

// Nothing when the record of earlier uploads cannot be read, as then no one
// knows what they stored. Missing when the record knows any of the files
// (stored before, or left unconfirmed): no file is then stored twice nor a
// signal repeated without the user's word. Otherwise All, as files found on
// the server are usually sent again.
SendAgainAnswer defaultSendAgain(const SendAgainQuestion &question);

struct UploadQuestions {
    // The files that may be on the server already.
    std::function<SendAgainAnswer(const SendAgainQuestion &question)> sendAgain;
    // The FTP server offers no encryption; true sends the FTP password and
    // the files in the clear.
    std::function<bool(const QString &host)> plainFtp;
};

// The questions as modal message boxes over the parent.
UploadQuestions uploadQuestionBoxes(QWidget *parent);

// The boxes themselves, built but not run, so they can be looked at.
std::unique_ptr<QMessageBox> sendAgainBox(QWidget *parent, const SendAgainQuestion &question);
// What the box's button means.
SendAgainAnswer sendAgainAnswer(int button);
std::unique_ptr<QMessageBox> plainFtpBox(QWidget *parent, const QString &host);
