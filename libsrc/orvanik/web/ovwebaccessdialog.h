// The server browser dialog: the image-database server's own web pages in an
// embedded browser; a page whose address carries "?resource=" names an image,
// which the dialog downloads with its gobject document before it closes.
#pragma once

#include "ovaccess.h"
#include "ovdialogbase.h"

#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <memory>

class QAuthenticator;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QWebEngineCertificateError;

// A page that follows links only within the server and sends the account
// only to it.
class OVWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    OVWebPage(QWebEngineProfile *profile, QObject *parent);

    QUrl server;
    // Asked before a login answer goes to the server (plain http).
    std::function<bool()> mayUseAccount;
    QString user;
    QString password;

    // Shows the program's own page (a refusal) in place of the engine's.
    void showMessage(const QString &html);
    bool showsMessage() const { return m_showsMessage; }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    void onAuthenticationRequired(const QUrl &url, QAuthenticator *authenticator);

    bool m_showsMessage = false;
};

class OVWebView : public QWebEngineView {
    Q_OBJECT
public:
    explicit OVWebView(QWidget *parent);

protected:
    // A page asking for a new window is shown in this one.
    QWebEngineView *createWindow(QWebEnginePage::WebWindowType type) override;
};

class OVWebAccessDialog : public OVDialogBase {
    Q_OBJECT
public:
    OVWebAccessDialog();
    ~OVWebAccessDialog() override;

    OVWebView *view() const { return webView; }

public slots:
    void onSearch();
    void onReject();
    void onAccept();
    void onDownload();

private:
    void buildForm();
    void doDownload(const QUrl &url);
    void onWebReadProgress(int percent);
    void onHttpReadProgress(int done, int total);
    void onUrlChanged(const QUrl &url);
    void onCertificateError(const QWebEngineCertificateError &error);
    void onLoadFinished(bool ok);
    bool askPlainHttp();

    QPushButton *searchButton;
    QPushButton *backButton;
    QPushButton *cancelButton;
    QCheckBox *autoLoadCheck;

    OVAccess m_access;
    OVWebView *webView;
    // Why the page under way failed, in the program's words; empty when unknown.
    QString m_loadFailure;
    // Each dialog browses in a private profile: no cookies, cache or logins
    // of an earlier dialog, nothing kept on disk. The page goes before it.
    std::unique_ptr<QWebEngineProfile> m_profile;
    std::unique_ptr<OVWebPage> m_page;
};
