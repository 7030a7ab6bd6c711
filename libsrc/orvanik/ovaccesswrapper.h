// Downloads an image named by a viewer link, and its gobject document beside
// it (same path plus ".gox"), into a download folder, reporting progress.
#pragma once

#include "ovaccess.h"

#include <QObject>
#include <QString>
#include <QUrl>

// Where a record's image and its gobject document landed; empty for a step
// that failed.
struct OVDownloadedFiles {
    QString image;
    QString gobjects;
};

// Downloads the record's src into the folder under the server's file name
// (sanitised, never overwriting) and its gobject document beside it with
// ".gox" appended: the record uri's gobjects, or the given gobjects URL.
OVDownloadedFiles ovDownloadRecord(OVAccessBase &access, const QString &folder, const OVImageResource &record,
                                   const QUrl &gobjects = {});

class OVAccessWrapper : public QObject {
    Q_OBJECT
public:
    OVAccessWrapper();

    // The client, e.g. to set the server (the only origin sent the account)
    // and certificates to trust.
    OVAccess &access() { return m_access; }
    void setDownloadFolder(const QString &folder) { m_folder = folder; }
    QString downloadFolder() const { return m_folder; }
    // Local paths of the last successful downloads; empty until one succeeds.
    QString imageFileName() const { return m_imageFileName; }
    QString gobjectsFileName() const { return m_gobjectsFileName; }

    static QString stateName(int state);

signals:
    void startProcess();
    void inProcess(const QString &text, uint done, uint total);
    void finishProcess();

public slots:
    // Always true; success shows in imageFileName().
    bool doDownload(const QUrl &image, const QUrl &gobjects);
    bool doDownload(const QUrl &image) { return doDownload(image, QUrl()); }
    void doCancel();
    void setUserName(const QString &name) { m_access.userName = name; }
    void setPassword(const QString &password) { m_access.password = password; }

private:
    void onHttpReadProgress(int done, int total);

    OVAccess m_access;
    QString m_folder;
    QString m_imageFileName;
    QString m_gobjectsFileName;
};
