// What the two server dialogs share: the download folder and its label, the
// progress bar and text, the wait cursor, the server session that asks the
// account and certificate questions, and the download of a chosen record.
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

    OVNetworkAccessManager &networkAccessManager() { return m_network; }
    // The program's server session: the account questions, the trusted
    // certificates, the download folder rule and the limits. Not owned.
    void setSession(OVSession *session);
    // Why the last download's image, or its gobjects, did not arrive.
    QString downloadError() const { return m_downloadError; }
    QString gobjectsError() const { return m_gobjectsError; }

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
    // the user said Yes (the session asks, once a server and run).
    bool mayUseAccount(const QUrl &server, const QString &user, const QString &password);
    // Downloads into the folder (the session asks for one when none is
    // set); a step that fails keeps its file name and says why. recordUrl:
    // where the record was read, for the message when it held none.
    void download(OVAccessBase &access, const OVImageResource &record, const QUrl &recordUrl = {});
    // The clients of the dialog go to the session for certificates and limits.
    void askCertificates(OVAccessBase &access);
    bool trustsCertificate(const QUrl &url, const QStringList &errorTexts, const QSslCertificate &certificate);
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
    QString m_downloadError;
    QString m_gobjectsError;
    OVSession *m_session = nullptr;
    QList<OVAccessBase *> m_clients;
};
