// The commands that hand work to other parts of the program (upload,
// help).
#include "mainwindow.h"

#include "dhelpwindow.h"
#include "notifywidget.h"
#include "formcontroller.h"
#include "qtorupload.h"
#include "templateheader.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QStatusBar>

// Adds a file to the list as a member of the image's group.
static void addToGroup(QVXUploadList &list, const QString &path, int group, bool needsHash)
{
    if (!uploadListAddFile(list, path))
        return;
    list.last().needsHash = needsHash;
    list.last().group = group;
}

void MainWindow::uploadFiles()
{
    if (m_network.isIncomplete())
        m_network.load();
    if (m_network.isIncomplete())
        m_network.editLogin(this);
    if (!maybeSave())
        return;
    m_upload = std::make_unique<QTorUpload>(this);
    m_upload->setQuestions(uploadQuestionBoxes(this));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QVXUploadList list;
    int group = 0;
    for (const QString &path : selectedFiles()) {
        addToGroup(list, path, group, true);
        addToGroup(list, path + QStringLiteral(".qix"), group, false);
        // Each image's sidecar into values of its own: the form stays as it is.
        FormValues values = m_form->blankValues();
        if (m_form->readSidecar(path, values)) {
            const QString folder = QFileInfo(path).canonicalPath() + QLatin1Char('/');
            for (const QString &attached : values.attachedFiles(folder))
                addToGroup(list, attached, group, false);
        }
        ++group;
    }
    QApplication::restoreOverrideCursor();
    m_upload->upload(list);
}

void MainWindow::help()
{
    const QString page = applicationFolder() + QStringLiteral("/doc/quillary.html");
    if (!openHelpPage(page, this))
        statusBar()->showMessage(tr("Cannot find the help page %1").arg(page), 5000);
}

void MainWindow::about()
{
    QMessageBox::about(this, tr("About Quillary"),
                       tr("<b>Quillary</b><br />ver: <b>%1</b><br />"
                          "A notebook for microscopy images and their annotations.")
                           .arg(QStringLiteral("1.2.28")));
}
