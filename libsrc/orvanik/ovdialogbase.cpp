/*
 * Shared base for the server dialogs. It builds the progress widgets and the server box, keeps the
 * download folder shown as a clickable label, and hands its clients to the session for
 * certificates. Subclasses call useServer to save the fields and set up a client, mayUseAccount
 * before sending credentials, and download to store a record through ovDownloadRecord. inProcess
 * limits progress updates with an elapsed clock. startProcess and finishProcess set and restore an
 * override cursor, so they must come in pairs.
 */
#include "ovdialogbase.h"

#include "ovaccesswrapper.h"
#include "ovbrowserlogic.h"
#include "ovserversettings.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>

OVDialogBase::OVDialogBase(int interval, bool completeAlways)
    : progressBar(new QProgressBar(this))
    , progressLabel(new QLabel(this))
    , pathLabel(new QLabel(this))
    , m_interval(interval)
    , m_completeAlways(completeAlways)
{
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setFormat(QStringLiteral("%p%"));
    progressBar->setValue(0);
    progressBar->setMinimumWidth(100);
    progressLabel->setObjectName(QStringLiteral("progressLabel"));
    progressLabel->setMinimumWidth(100);
    // URLs and server messages are shown as they are, never as markup.
    progressLabel->setTextFormat(Qt::PlainText);
    pathLabel->setObjectName(QStringLiteral("pathLabel"));
    // Rich text holds the link; setPath escapes the path, so a folder name shows as text, not
    // markup.
    pathLabel->setTextFormat(Qt::RichText);
    // The link opens the folder chooser here instead of being followed.
    pathLabel->setOpenExternalLinks(false);
    pathLabel->setCursor(Qt::PointingHandCursor);
    connect(pathLabel, &QLabel::linkActivated, this, &OVDialogBase::onPathLabelLinkActivated);
}

QGroupBox *OVDialogBase::buildServerBox(const QString &title, QWidget *extra)
{
    auto *box = new QGroupBox(title, this);
    box->setObjectName(QStringLiteral("groupBox_3"));
    auto *grid = new QGridLayout(box);
    grid->setObjectName(QStringLiteral("gridLayout"));
    // Places the label in column 0 of the row and returns the edit unplaced, so the spans can be
    // set below.
    const auto field = [box, grid](int row, const QString &name, const QString &label, const QString &labelName) {
        auto *text = new QLabel(label, box);
        text->setObjectName(labelName);
        grid->addWidget(text, row, 0);
        auto *edit = new QLineEdit(box);
        edit->setObjectName(name);
        return edit;
    };
    urlEdit = field(0, QStringLiteral("urlEdit"), tr("Url"), QStringLiteral("label"));
    userEdit = field(1, QStringLiteral("userEdit"), tr("User"), QStringLiteral("label_2"));
    passwordEdit = field(2, QStringLiteral("passwordEdit"), tr("Password"), QStringLiteral("label_3"));
    for (QLineEdit *edit : {userEdit, passwordEdit}) {
        edit->setMinimumWidth(200);
        edit->setMaximumWidth(300);
    }
    passwordEdit->setEchoMode(QLineEdit::Password);
    grid->addWidget(urlEdit, 0, 1, 1, 3);
    grid->addWidget(userEdit, 1, 1);
    grid->addWidget(passwordEdit, 2, 1);
    // The Url field spans columns 1 to 3; extra takes column 2 over rows 1 and 2.
    grid->addWidget(extra, 1, 2, 2, 1);
    // Room to spare goes to the Url field alone.
    grid->setColumnStretch(3, 1);

    // The fields are filled from the saved settings each time the box is built.
    const OVServerSettings settings = OVServerSettings::load();
    urlEdit->setText(settings.url);
    userEdit->setText(settings.user);
    passwordEdit->setText(settings.password);
    return box;
}

QUrl OVDialogBase::useServer(OVAccessBase &access)
{
    // serverUrl drops user info, so the saved URL never carries an account.
    const QUrl server = ovbrowser::serverUrl(urlEdit->text());
    // The fields, the password included, are saved before the client uses them.
    OVServerSettings{server.toString(), userEdit->text(), passwordEdit->text()}.save();
    access.setUrl(server);
    access.userName = userEdit->text();
    access.password = passwordEdit->text();
    return access.url();
}

void OVDialogBase::setPath(const QString &path)
{
    m_folder = path;
    // The '#path' href only triggers onPathLabelLinkActivated; a path such as "a<b" shows
    // literally.
    pathLabel->setText(QStringLiteral("<a href='#path'>Downloading to: </a>") + path.toHtmlEscaped());
}

void OVDialogBase::onPathLabelLinkActivated(const QString &)
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Open Directory"),
                                                             OVSession::folderToOffer(m_folder),
                                                             QFileDialog::ShowDirsOnly);
    // A cancelled chooser returns empty and leaves the path as it was.
    if (!folder.isEmpty())
        setPath(folder);
}

void OVDialogBase::startProcess()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Processes events so the wait cursor shows before the blocking work begins.
    QCoreApplication::processEvents();
}

void OVDialogBase::finishProcess()
{
    QApplication::restoreOverrideCursor();
    QCoreApplication::processEvents();
    progressBar->setValue(0);
}

void OVDialogBase::inProcess(int done, int total, const QString &text)
{
    // An invalid clock means nothing has been shown yet; -1 makes sure the first report is shown.
    const qint64 since = m_progressClock.isValid() ? m_progressClock.elapsed() : -1;
    if (!ovbrowser::showsProgress(done, total, since, m_interval, m_completeAlways))
        return;
    // The maximum is set first, because QProgressBar ignores a value outside its range.
    progressBar->setMaximum(total);
    progressBar->setValue(done);
    // Restarted only when a report is shown, so the interval is measured from the last shown one.
    m_progressClock.start();
    // Empty text keeps the previous label.
    if (!text.isEmpty())
        progressLabel->setText(text);
}

QString OVDialogBase::progressText(const OVAccessBase &access)
{
    return OVAccessWrapper::stateName(access.connectionState()) + QLatin1Char(' ')
        + access.lastUrl().toString(QUrl::RemoveUserInfo);
}

void OVDialogBase::setSession(OVSession *session)
{
    m_session = session;
    // The network manager shares the session, and each client registered so far is prepared again.
    m_network.session = session;
    for (OVAccessBase *access : std::as_const(m_clients))
        askCertificates(*access);
}

bool OVDialogBase::mayUseAccount(const QUrl &server, const QString &user, const QString &password)
{
    // Without a session, an account over plain http is refused.
    if (!ovbrowser::needsPlainHttpConsent(server, user, password))
        return true;
    return m_session && m_session->mayUseAccount(server);
}

void OVDialogBase::download(OVAccessBase &access, const OVImageResource &record, const QUrl &recordUrl)
{
    m_downloadError.clear();
    m_gobjectsError.clear();
    QString why;
    const QString folder = m_session ? m_session->downloadFolder(m_folder, &why)
                                     : OVSession::configuredFolder(m_folder, &why);
    if (folder.isEmpty()) {
        m_downloadError = OVSession::folderRefusal(why);
        return;
    }
    // The label is updated only when the session chose a different folder.
    if (folder != m_folder)
        setPath(folder);
    // An empty src means no record: the client's failure text, or a message naming recordUrl.
    if (record.src.isEmpty()) {
        m_downloadError = ovMissingRecordText(access, recordUrl);
        return;
    }
    // No gobjects URL and no stop check, so the gobjects come through the record uri.
    const OVDownloadedFiles files = ovDownloadRecord(access, m_folder, record);
    if (!files.image.isEmpty())
        m_imageFileName = files.image;
    if (!files.gobjects.isEmpty())
        m_gobFileName = files.gobjects;
    m_downloadError = files.error;
    m_gobjectsError = files.gobjectsError;
}

void OVDialogBase::askCertificates(OVAccessBase &access)
{
    // Each client is registered once, so setSession prepares it only once.
    if (!m_clients.contains(&access))
        m_clients.append(&access);
    if (m_session)
        m_session->prepare(access);
}

bool OVDialogBase::trustsCertificate(const QUrl &url, const QStringList &errorTexts, const QSslCertificate &certificate)
{
    return m_network.accepts(url, errorTexts, certificate);
}
