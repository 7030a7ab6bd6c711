// What the upload asks the user, handed to the pipeline as callbacks so that
// the pipeline shows no message box of its own. A question left unset is
// answered with its safe choice: files are sent again (the question's
// default), but no certificate is trusted and nothing goes out unencrypted.
#pragma once

#include <QList>
#include <QSslError>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

struct QTorUploadQuestions {
    // The local paths of files the server seems to hold; true sends them again.
    std::function<bool(const QStringList &paths)> sendAgain;
    // A certificate that failed verification; true trusts its key for the run.
    std::function<bool(const QString &host, const QList<QSslError> &errors)> acceptCertificate;
    // The FTP server offers no encryption; true sends the FTP password and
    // the files in the clear.
    std::function<bool(const QString &host)> plainFtp;
    // The HTTP account would travel unencrypted to the origins named; true
    // sends it. Asked once per run, before anything is sent.
    std::function<bool(const QStringList &origins)> plainHttp;
};

// The questions as modal message boxes over the parent.
QTorUploadQuestions uploadQuestionBoxes(QWidget *parent);

// The boxes themselves, built but not run, so they can be looked at.
std::unique_ptr<QMessageBox> sendAgainBox(QWidget *parent, const QStringList &paths);
std::unique_ptr<QMessageBox> certificateBox(QWidget *parent, const QString &host, const QList<QSslError> &errors);
std::unique_ptr<QMessageBox> plainFtpBox(QWidget *parent, const QString &host);
std::unique_ptr<QMessageBox> plainHttpBox(QWidget *parent, const QStringList &origins);
