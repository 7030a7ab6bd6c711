// Downloads an image named by a viewer link, and its gobject document beside
// it (same path plus ".gox"), into a download folder, reporting progress.
#pragma once

#include "ovaccess.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

// Where a record's image and its gobject document landed; empty for a step
// that failed.
struct OVDownloadedFiles {
    QString image;
    QString gobjects;
};

// The account of the program's server settings and the server it belongs to.
struct OVServerAccount {
    QUrl origin;
    QString user;
    QString password;
};

// Downloads the record's src into the folder under the server's file name
// (sanitised, never over an existing name or through a link) and, when the
// image arrived, its gobject document beside it with ".gox" appended: the
// record uri's gobjects, or the given gobjects URL. stopped, when given, is
// asked between the steps.
OVDownloadedFiles ovDownloadRecord(OVAccessBase &access, const QString &folder, const OVImageResource &record,
                                   const QUrl &gobjects = {}, const std::function<bool()> &stopped = {});

class OVAccessWrapper : public QObject {
    Q_OBJECT
public:
    OVAccessWrapper();

    // The client, e.g. to set the server (the only origin sent the account)
    // and certificates to trust.
    OVAccess &access() { return m_access; }
    void setDownloadFolder(const QString &folder) { m_folder = folder; }
    QString downloadFolder() const { return m_folder; }
    // The account to use when a link names the server it belongs to (scheme,
    // host and port); a link to another server gets no account. Over plain
    // HTTP the account goes only when plainHttp (asked before each download
    // that would send it) says yes.
    void setServerAccount(const OVServerAccount &account, std::function<bool(const QUrl &origin)> plainHttp = {});
    // Local paths of the last successful downloads; empty until one succeeds.
    QString imageFileName() const { return m_imageFileName; }
    QString gobjectsFileName() const { return m_gobjectsFileName; }
    // Why the last download's image did not arrive when a limit or the
    // folder stopped it (empty for a server's refusal or a cancel).
    QString errorText() const { return m_errorText; }

    static QString stateName(int state);

signals:
    void startProcess();
    void inProcess(const QString &text, uint done, uint total);
    void finishProcess();

public slots:
    // Always true; success shows in imageFileName().
    bool doDownload(const QUrl &image, const QUrl &gobjects);
    bool doDownload(const QUrl &image) { return doDownload(image, QUrl()); }
    // Ends the running request and the steps after it.
    void doCancel();
    void setUserName(const QString &name) { m_access.userName = name; }
    void setPassword(const QString &password) { m_access.password = password; }

private:
    void onHttpReadProgress(int done, int total);
    void useAccountFor(const QUrl &image);

    OVAccess m_access;
    QString m_folder;
    QString m_imageFileName;
    QString m_gobjectsFileName;
    QString m_errorText;
    OVServerAccount m_account;
    std::function<bool(const QUrl &)> m_plainHttp;
    bool m_cancelled = false;
};
