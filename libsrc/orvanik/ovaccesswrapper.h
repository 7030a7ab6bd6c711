// Downloads an image named by a viewer link, and its gobject document beside
// it (same path plus ".gox"), into a download folder, reporting progress.
#pragma once

#include "ovaccess.h"
#include "ovdownloadfile.h"
#include "ovsession.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

// Downloads the record's src into the folder under the server's file name
// (by the file-name rule, shortened to fit, never over an existing name or
// through a link) and, when the image arrived, its gobject document beside
// it with ".gox" appended: the record uri's gobjects, or the given gobjects
// URL. stopped, when given, is asked between the steps.
OVDownloadedFiles ovDownloadRecord(OVAccessBase &access, const QString &folder, const OVImageResource &record,
                                   const QUrl &gobjects = {}, const std::function<bool()> &stopped = {});

// Why a record could not be read: the server's answer, or that it holds no
// image record there (empty after a cancel).
QString ovMissingRecordText(const OVAccessBase &access, const QUrl &image);

class OVAccessWrapper : public QObject {
    Q_OBJECT
public:
    OVAccessWrapper();

    // The client, e.g. to set the server (the only origin sent the account)
    // and certificates to trust.
    OVAccess &access() { return m_access; }
    // The folder set here; without one, the session asks for one (and the
    // folder chosen is kept here), else the download is refused.
    void setDownloadFolder(const QString &folder) { m_folder = folder; }
    QString downloadFolder() const { return m_folder; }
    // The program's server session: its account goes with links to the
    // server it belongs to (scheme, host and port) and to no other, and its
    // answers, folder rule and limits apply. Not owned.
    void setSession(OVSession *session);
    // Local paths of the last successful downloads; empty until one succeeds.
    QString imageFileName() const { return m_imageFileName; }
    QString gobjectsFileName() const { return m_gobjectsFileName; }
    // Why the last download's image, or its gobjects, did not arrive (empty
    // after a cancel).
    QString errorText() const { return m_errorText; }
    QString gobjectsErrorText() const { return m_gobjectsErrorText; }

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
    QString m_gobjectsErrorText;
    OVSession *m_session = nullptr;
    bool m_cancelled = false;
};
