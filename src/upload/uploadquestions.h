// What the upload alone asks the user, handed to the pipeline as callbacks so
// that the pipeline shows no message box of its own; the account and
// certificate questions are the server session's. A question left unset is
// answered with its safe choice: files are sent again (the question's
// default unless an earlier upload left them unconfirmed), but nothing goes
// out unencrypted.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

struct UploadQuestions {
    // The local paths of files the server seems to hold (found) and of
    // files an earlier upload could not confirm (unconfirmed); true sends
    // them again.
    std::function<bool(const QStringList &found, const QStringList &unconfirmed)> sendAgain;
    // The FTP server offers no encryption; true sends the FTP password and
    // the files in the clear.
    std::function<bool(const QString &host)> plainFtp;
};

// The questions as modal message boxes over the parent.
UploadQuestions uploadQuestionBoxes(QWidget *parent);

// The boxes themselves, built but not run, so they can be looked at.
std::unique_ptr<QMessageBox> sendAgainBox(QWidget *parent, const QStringList &found,
                                          const QStringList &unconfirmed = {});
std::unique_ptr<QMessageBox> plainFtpBox(QWidget *parent, const QString &host);
