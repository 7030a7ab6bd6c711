// The commands that hand work to other parts of the program (upload,
// help).
#include "mainwindow.h"

#include "notifywidget.h"
#include "templateheader.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QStatusBar>
#include <QUrl>

void MainWindow::notAvailableYet(const QString &what)
{
    const QString text = tr("%1 is not available yet.").arg(what);
    DNotificationWidget::showInformation(text.toHtmlEscaped(), 5000, this);
    statusBar()->showMessage(text, 5000);
}

void MainWindow::uploadFiles()
{
    notAvailableYet(tr("Uploading to the image database"));
}

void MainWindow::help()
{
    const QString page = applicationFolder() + QStringLiteral("/doc/quillary.html");
    if (!QFileInfo::exists(page) || !QDesktopServices::openUrl(QUrl::fromLocalFile(page)))
        statusBar()->showMessage(tr("Cannot open the help page %1").arg(page), 5000);
}

void MainWindow::about()
{
    QMessageBox::about(this, tr("About Quillary"),
                       tr("<b>Quillary</b><br />ver: <b>%1</b><br />"
                          "A notebook for microscopy images and their annotations.")
                           .arg(QStringLiteral("1.2.28")));
}
