/*
 * Builds the login dialog: a column of captions over line edits, the server name sharing its row
 * with a button that fetches the server's configuration document, and the path and FTP rows hidden
 * until Advanced is pressed. The caller fills the edits and configDocumentPath before exec and
 * reads the result back through the getters. Retrieval fills the transfer and signaling paths from
 * the fetched document, and a user name that is not one folder name turns red and disables OK.
 */
#include "quserdialog.h"

#include "networkconfig.h"
#include "ovaccess.h"
#include "serversession.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

QUserDialog::QUserDialog(const QString &text, QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , m_access(std::make_unique<OVVXAccess>())
{
    setObjectName(QStringLiteral("QUserDialog"));
    // Certificate questions and limits as for every other request.
    ServerSession::program().prepare(*m_access);
    setWindowTitle(text);
    auto *layout = new QVBoxLayout(this);
    m_message = new QLabel(text, this);
    layout->addWidget(m_message);
    layout->addStretch(1);

    // Adds a caption and its edit below the last row; advanced rows are collected so Advanced can
    // show or hide them together.
    auto addRow = [this, layout](const QString &label, const char *name, bool secret, bool advanced) {
        auto *caption = new QLabel(label, this);
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(name));
        if (secret)
            edit->setEchoMode(QLineEdit::Password);
        layout->addWidget(caption);
        layout->addWidget(edit);
        if (advanced)
            m_advancedRows << caption << edit;
        return edit;
    };
    serverNameEdit = addRow(QStringLiteral("Orvane server name:"), "serverName", false, false);
    // The server name shares its row with the button that asks that server.
    auto *serverRow = new QHBoxLayout;
    // The row layout goes where the edit stands and the edit is moved into it, so the caption
    // stays above and the button sits beside the edit.
    layout->insertLayout(layout->indexOf(serverNameEdit), serverRow, 2);
    layout->removeWidget(serverNameEdit);
    m_retrieveButton = new QPushButton(tr("Retrieve config."), this);
    serverRow->addWidget(serverNameEdit);
    serverRow->addWidget(m_retrieveButton);
    userNameEdit = addRow(QStringLiteral("Orvane user name:"), "userName", false, false);
    passwordEdit = addRow(QStringLiteral("Orvane user password:"), "password", true, false);
    signalingPathEdit = addRow(QStringLiteral("Signaling path:"), "signalingPath", false, true);
    transferPathEdit = addRow(QStringLiteral("Transfer path:"), "transferPath", false, true);
    ftpUserNameEdit = addRow(QStringLiteral("FTP user name:"), "ftpUserName", false, true);
    ftpPasswordEdit = addRow(QStringLiteral("FTP user password:"), "ftpPassword", true, true);
    layout->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_okButton = new QPushButton(tr("OK"), this);
    m_okButton->setDefault(true);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    auto *advanced = new QPushButton(tr("Advanced"), this);
    // OK and Cancel share the larger of their two preferred sizes.
    const QSize size = m_okButton->sizeHint().expandedTo(cancel->sizeHint());
    m_okButton->setFixedSize(size);
    cancel->setFixedSize(size);
    buttons->addWidget(m_okButton);
    buttons->addWidget(cancel);
    buttons->addWidget(advanced);
    layout->addLayout(buttons, 2);

    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(advanced, &QPushButton::clicked, this, &QUserDialog::trig_advanced);
    connect(m_retrieveButton, &QPushButton::clicked, this, &QUserDialog::autoConfigClicked);
    connect(userNameEdit, &QLineEdit::textChanged, this, &QUserDialog::checkUserName);

    for (QWidget *w : std::as_const(m_advancedRows))
        w->hide();
    // Room for a full server address.
    setMinimumWidth(360);
    adjustSize();
}

QUserDialog::~QUserDialog() = default;

// The server name is read as the upload reads it (scheme, host, port), so the
// document comes from the server the settings name.
void QUserDialog::autoConfigClicked()
{
    QUrl url = NetworkConfig::parseUrl(serverNameEdit->text());
    url.setPath(configDocumentPath);
    // OK is restored to its earlier state afterwards, so a retrieval never enables OK for an
    // unusable user name.
    const bool okEnabled = m_okButton->isEnabled();
    m_retrieveButton->setText(QStringLiteral("Retrieving..."));
    m_retrieveButton->setEnabled(false);
    m_okButton->setEnabled(false);
    const bool ok = m_access->fetchConfig(url);
    if (ok) {
        transferPathEdit->setText(m_access->transfer);
        // The paths change only on success; a failure leaves what was typed.
        signalingPathEdit->setText(m_access->notify);
    }
    m_retrieveButton->setText(ok ? QStringLiteral("Retrieval succeeded.") : QStringLiteral("Retrieval failed."));
    m_retrieveButton->setEnabled(true);
    m_okButton->setEnabled(okEnabled);
}

void QUserDialog::reject()
{
    // A pending request is aborted and pending events are processed once before the dialog closes.
    m_access->abort();
    QCoreApplication::processEvents();
    QDialog::reject();
}

// The user name also names the upload folder on the server, so it must be
// one folder name: OK waits until it is.
void QUserDialog::checkUserName()
{
    const QString name = userNameEdit->text();
    // An empty name stays usable, so a blank field neither turns red nor blocks OK.
    const bool usable = name.isEmpty() || NetworkConfig::isSinglePathSegment(name);
    QPalette palette = userNameEdit->palette();
    // The normal text color is taken from the server edit, which is never recolored.
    palette.setColor(QPalette::Text, usable ? serverNameEdit->palette().color(QPalette::Text) : QColor(Qt::red));
    userNameEdit->setPalette(palette);
    m_okButton->setEnabled(usable);
}

void QUserDialog::trig_advanced()
{
    m_advanced = !m_advanced;
    for (QWidget *w : std::as_const(m_advancedRows))
        w->setVisible(m_advanced);
    // Only hiding shrinks the dialog; showing lets the layout grow it.
    if (!m_advanced)
        adjustSize();
}

// Each getter returns its edit's text as typed, untrimmed and unchecked.
QString QUserDialog::serverName() const { return serverNameEdit->text(); }
QString QUserDialog::userName() const { return userNameEdit->text(); }
QString QUserDialog::password() const { return passwordEdit->text(); }
QString QUserDialog::transferPath() const { return transferPathEdit->text(); }
QString QUserDialog::signalingPath() const { return signalingPathEdit->text(); }
QString QUserDialog::ftpUserName() const { return ftpUserNameEdit->text(); }
QString QUserDialog::ftpPassword() const { return ftpPasswordEdit->text(); }
