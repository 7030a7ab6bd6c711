#include "vistreldownload.h"

#include "dconfig.h"
#include "notifywidget.h"
#include "operationprogress.h"
#include "ovlinkurl.h"
#include "viewerkeys.h"

#include <QPushButton>
#include <QStatusBar>

VistrelDownload::VistrelDownload(DConfig &settings, OperationProgress &progress, QStatusBar &statusBar, QWidget &window)
    : m_settings(settings), m_progress(progress), m_statusBar(statusBar), m_window(window)
{
}

bool VistrelDownload::isLink(const QString &name)
{
    return name.startsWith(QLatin1String("vistrel://"));
}

OVDownloadedFiles VistrelDownload::download(const QString &link)
{
    const OVLinkUrl url(link);
    OVAccessWrapper downloader;
    downloader.setSession(m_session);
    // Not the store's path getter: without the key it answers the working folder.
    const QString configured = m_settings.value(viewerkeys::DownloadPath).toString().trimmed();
    downloader.setDownloadFolder(configured);
    connect(&downloader, &OVAccessWrapper::inProcess, &m_progress, &OperationProgress::operationProgressDT);
    // A download may take long or stall: it can be cancelled at any moment.
    QPushButton cancel(tr("Cancel download"));
    m_statusBar.addPermanentWidget(&cancel);
    connect(&cancel, &QPushButton::clicked, &downloader, &OVAccessWrapper::doCancel);
    m_progress.operationStart();
    downloader.doDownload(url.url(), QUrl());
    m_statusBar.removeWidget(&cancel);
    m_progress.operationStop();
    // A folder the user chose when none was set is where the next go too.
    if (downloader.downloadFolder() != configured && !downloader.downloadFolder().isEmpty())
        m_settings.setPath(viewerkeys::DownloadPath, downloader.downloadFolder());
    return {downloader.imageFileName(), downloader.gobjectsFileName(), downloader.errorText(),
            downloader.gobjectsErrorText()};
}

void VistrelDownload::reportErrors(const OVDownloadedFiles &files, QWidget *window)
{
    if (!files.error.isEmpty())
        DNotificationWidget::showWarning(tr("The image was not downloaded. %1").arg(files.error).toHtmlEscaped(), 10000,
                                         window);
    else if (!files.gobjectsError.isEmpty())
        DNotificationWidget::showWarning(
            tr("The annotations of %1 were not downloaded. %2").arg(files.image, files.gobjectsError).toHtmlEscaped(),
            10000, window);
}
