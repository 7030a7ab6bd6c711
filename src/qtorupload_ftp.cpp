// The FTP road of the upload pipeline.
#include "qtorupload.h"

#include "notifywidget.h"

void QTorUpload::doUpload_ftp()
{
    DNotificationWidget::showWarning(tr("Cannot upload: uploading over FTP is not available yet."), 5000, m_parent);
}
