// What the two server dialogs share: the download folder and its label, the
// progress bar and text, the wait cursor, the account questions (plain http,
// certificate errors) and the download of a chosen record.
#pragma once

#include "ovaccess.h"
#include "ovnetworkaccessmanager.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QUrl>

class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class OVImageResource;

class OVDialogBase : public QDialog {
    Q_OBJECT
public:
    // interval: the least time between two shown progress updates;
    // completeAlways: an update with done equal to total is always shown.
    OVDialogBase(int interval, bool completeAlways);

    // Remembers the certificates the user accepted for this dialog.
    OVNetworkAccessManager &networkAccessManager() { return m_network; }

public slots:
    void setPath(const QString &path);
    QString downloadPath() const { return m_folder; }
    QString imageFileName() const { return m_imageFileName; }
    QString gobFileName() const { return m_gobFileName; }
    void startProcess();
    void inProcess(int done, int total, const QString &text);
    void finishProcess();

protected:
    // The server group box: Url, User and Password, with extra in the third
    // column beside User and Password; the fields filled from the settings.
    QGroupBox *buildServerBox(const QString &title, QWidget *extra);
    // The Url field's server, saved with the account and given to the client.
    QUrl useServer(OVAccessBase &access);
    // The text of a client progress report: its state and last request URL.
    static QString progressText(const OVAccessBase &access);
    // True when the account may go to the server: over plain http only once
    // the user said Yes (asked once per server for the dialog's life).
    bool mayUseAccount(const QUrl &server, const QString &user, const QString &password);
    // Downloads into the folder; a step that fails keeps its file name.
    void download(OVAccessBase &access, const OVImageResource &record);
    // The client asks the same certificate questions as the dialog.
    void askCertificates(OVAccessBase &access);
    void onPathLabelLinkActivated(const QString &link);

    QLineEdit *urlEdit = nullptr;
    QLineEdit *userEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QProgressBar *progressBar;
    QLabel *progressLabel;
    QLabel *pathLabel;
    OVNetworkAccessManager m_network;

private:
    const int m_interval;
    const bool m_completeAlways;
    QElapsedTimer m_progressClock;
    QString m_folder;
    QString m_imageFileName;
    QString m_gobFileName;
    QList<QUrl> m_plainHttpAllowed;
};
