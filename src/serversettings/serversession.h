// The program's server session: the account of the image-database server
// (the notebook's HTTP account and its server), the user's answers for the
// program's run (plain HTTP to an origin, a certificate that failed
// verification, pinned by host, port and certificate), the limits of every
// request, the download-folder rule and, through the client library, the
// file-name rule (OVDownloadFile::bareName, ovFreePath). The upload, the
// "vistrel://" downloads and the server dialogs all go through it, so each
// question is asked here and only here.
//
// GUI thread only. The questions are callbacks, message boxes and a folder
// chooser unless replaced; an unset question is answered with its safe
// choice (nothing unencrypted, nothing trusted, no folder).
#pragma once

#include "ovsession.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QMessageBox;
class QWidget;

class ServerSession : public OVSession {
public:
    struct Questions {
        // The account would travel unencrypted to these origins; true sends it.
        std::function<bool(const QStringList &origins)> plainHttp;
        // The certificate question's text (OVNetworkAccessManager::question);
        // true trusts the certificate for its host and port.
        std::function<bool(const QString &text)> certificate;
        // No usable download folder (the reason given): the folder chosen,
        // empty for none.
        std::function<QString(const QString &reason)> downloadFolder;
    };

    // Asks with message boxes over the active window.
    ServerSession();
    ~ServerSession() override;

    // The session of the notebook, its viewers and their server browser.
    static ServerSession &program();

    void setQuestions(Questions questions) { m_questions = std::move(questions); }
    Questions &questions() { return m_questions; }
    static Questions messageBoxes();

    // The account of the server settings, read at each use, unless set here.
    void setAccount(const OVServerAccount &account) { m_account = account; }
    OVServerAccount account() const override;

    bool mayUseAccount(const QUrl &origin) override;
    // Every plain-HTTP origin among the URLs, asked about in one question.
    bool mayUseAccount(const QList<QUrl> &urls);
    bool trustsCertificate(const QUrl &url, const QStringList &errorTexts,
                           const QSslCertificate &certificate) override;
    QString downloadFolder(const QString &configured, QString *why) override;

    // "MaxDownloadMiB" of the client's settings and 60 s unless set here.
    void setLimits(qint64 maxFileBytes, int inactivityMs);
    qint64 maxFileBytes() const override;
    int inactivityMs() const override;

    // scheme://host:port of a URL, as the questions name it.
    static QString originText(const QUrl &url);

    // The boxes the questions show, built but not run, so they can be looked at.
    static std::unique_ptr<QMessageBox> plainHttpBox(QWidget *parent, const QStringList &origins);
    static std::unique_ptr<QMessageBox> certificateBox(QWidget *parent, const QString &text);
    static std::unique_ptr<QFileDialog> downloadFolderBox(QWidget *parent, const QString &reason);

private:
    Questions m_questions;
    std::optional<OVServerAccount> m_account;
    QSet<QString> m_plainHttpAllowed;
    QSet<QString> m_trustedCertificates;
    qint64 m_maxFileBytes = -1;
    int m_inactivityMs = -1;
};
