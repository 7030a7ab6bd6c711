// The server login dialog: the server address and the HTTP account, and
// behind "Advanced" the upload paths and the FTP account. It stores nothing;
// its caller fills the edits, runs it and reads them back.
#pragma once

#include <QDialog>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class OVVXAccess;

class QUserDialog : public QDialog {
    Q_OBJECT
public:
    QUserDialog(const QString &text, QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~QUserDialog() override;

    QString serverName() const;
    QString userName() const;
    QString password() const;
    QString transferPath() const;
    QString signalingPath() const;
    QString ftpUserName() const;
    QString ftpPassword() const;

    QLineEdit *serverNameEdit = nullptr;
    QLineEdit *userNameEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QLineEdit *transferPathEdit = nullptr;
    QLineEdit *signalingPathEdit = nullptr;
    QLineEdit *ftpUserNameEdit = nullptr;
    QLineEdit *ftpPasswordEdit = nullptr;
    // Where the server keeps its configuration document.
    QString configDocumentPath;

public slots:
    void trig_advanced();
    // Fills the transfer and signaling paths from the server's configuration document.
    void autoConfigClicked();
    // Also ends a retrieval that is still waiting.
    void reject() override;

private:
    void checkUserName();

    bool m_advanced = false;
    QLabel *m_message = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_retrieveButton = nullptr;
    std::unique_ptr<OVVXAccess> m_access;
    QList<QWidget *> m_advancedRows;
};
