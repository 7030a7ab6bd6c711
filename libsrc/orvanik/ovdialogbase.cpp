#include "ovdialogbase.h"

#include "ovaccesswrapper.h"
#include "ovbrowserlogic.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>

OVDialogBase::OVDialogBase(int interval, bool completeAlways)
    : progressBar(new QProgressBar(this))
    , progressLabel(new QLabel(this))
    , pathLabel(new QLabel(this))
    , m_interval(interval)
    , m_completeAlways(completeAlways)
    , m_folder(QDir::currentPath())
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
    pathLabel->setTextFormat(Qt::RichText);
    pathLabel->setOpenExternalLinks(false);
    pathLabel->setCursor(Qt::PointingHandCursor);
    connect(pathLabel, &QLabel::linkActivated, this, &OVDialogBase::onPathLabelLinkActivated);
}

void OVDialogBase::setPath(const QString &path)
{
    m_folder = path;
    pathLabel->setText(QStringLiteral("<a href='#path'>Downloading to: </a>") + path.toHtmlEscaped());
}

void OVDialogBase::onPathLabelLinkActivated(const QString &)
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Open Directory"), m_folder,
                                                             QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        setPath(folder);
}

void OVDialogBase::startProcess()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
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
    const qint64 since = m_progressClock.isValid() ? m_progressClock.elapsed() : -1;
    if (!ovbrowser::showsProgress(done, total, since, m_interval, m_completeAlways))
        return;
    progressBar->setMaximum(total);
    progressBar->setValue(done);
    m_progressClock.start();
    if (!text.isEmpty())
        progressLabel->setText(text);
}

QString OVDialogBase::progressText(const OVAccessBase &access)
{
    return OVAccessWrapper::stateName(access.connectionState()) + QLatin1Char(' ')
        + access.lastUrl().toString(QUrl::RemoveUserInfo);
}

bool OVDialogBase::mayUseAccount(const QUrl &server, const QString &user, const QString &password)
{
    if (!ovbrowser::needsPlainHttpConsent(server, user, password))
        return true;
    const QUrl origin = server.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                                        | QUrl::RemoveFragment);
    if (m_plainHttpAllowed.contains(origin))
        return true;
    if (QMessageBox::question(this, windowTitle(), ovbrowser::plainHttpQuestion(server),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return false;
    m_plainHttpAllowed.append(origin);
    return true;
}

void OVDialogBase::download(OVAccessBase &access, const OVImageResource &record)
{
    const OVDownloadedFiles files = ovDownloadRecord(access, m_folder, record);
    if (!files.image.isEmpty())
        m_imageFileName = files.image;
    if (!files.gobjects.isEmpty())
        m_gobFileName = files.gobjects;
}

void OVDialogBase::askCertificates(OVAccessBase &access)
{
    access.setSslErrorHandler([this](const QUrl &url, const QList<QSslError> &errors) {
        return m_network.accepts(url, OVNetworkAccessManager::errorTexts(errors),
                                 OVNetworkAccessManager::certificateOf(errors));
    });
}
