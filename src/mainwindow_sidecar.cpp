// The sidecar document of the window and what it tells the user: a save
// that failed, a sidecar that cannot be read, and the question before such a
// sidecar is replaced.
#include "mainwindow.h"

#include "notifywidget.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

void MainWindow::createSidecarDocument()
{
    // The sidecar document works on the window's form widget; its report of an unreadable file and
    // its question before replacing one both come back to this window.
    m_xmlData = std::make_unique<QTorXmlData>(m_formWidget, &m_fields, &m_config, m_useTagDialect);
    connect(m_xmlData.get(), &QTorXmlData::sidecarUnreadable, this, &MainWindow::reportUnreadableSidecar);
    // The question answers true to replace; askReplaceUnreadable gives false unless Replace is
    // clicked.
    m_xmlData->setReplaceQuestion([this](const QString &sidecarPath, const QString &reason) {
        return askReplaceUnreadable(sidecarPath, reason);
    });
}

void MainWindow::reportSaveFailure(const QString &path)
{
    // A save the user declined, as after Keep in the replace question, gets only a status line
    // naming the sidecar, not the warning.
    if (m_xmlData->lastSaveResult() == QTorXmlData::SaveResult::Declined) {
        statusBar()->showMessage(tr("Not saved: %1 was kept as it is").arg(QTorXmlData::dataFileName(path)), 5000);
        return;
    }
    QString text = tr("Error saving metadata for %1.<br />%2")
                       .arg(path.toHtmlEscaped(),
                            tr("You will not be able upload this image with annotations!<br />")
                                + tr("Please, copy this image to you Hard Disk and save annotations again!<br />"));
    // The document's own reason, when it has one, is appended in smaller type and escaped like the
    // path, since the warning is HTML.
    if (const QString reason = m_xmlData->lastError(); !reason.isEmpty())
        text += QStringLiteral("<font size='-1'>%1</font>").arg(reason.toHtmlEscaped());
    DNotificationWidget::showWarning(text, 30000, this);
}

void MainWindow::reportUnreadableSidecar(const QString &sidecarPath, const QString &reason)
{
    const QString text =
        tr("The metadata file %1 cannot be read: %2.<br />It is left as it is; saving this image asks before "
           "replacing it.")
            .arg(sidecarPath.toHtmlEscaped(), reason.toHtmlEscaped());
    DNotificationWidget::showWarning(text, 30000, this);
}

bool MainWindow::askReplaceUnreadable(const QString &sidecarPath, const QString &reason)
{
    QMessageBox box(QMessageBox::Warning, tr("Quillary"),
                    tr("The metadata file %1 cannot be read: %2.\n\nReplace it with the metadata of the form?")
                        .arg(sidecarPath, reason),
                    QMessageBox::NoButton, this);
    // Plain text, because the path and reason are not escaped here as they are in the HTML
    // warnings.
    box.setTextFormat(Qt::PlainText);
    QPushButton *replace = box.addButton(tr("Replace"), QMessageBox::AcceptRole);
    QPushButton *keep = box.addButton(tr("Keep"), QMessageBox::RejectRole);
    // Keep is both default and escape button, so Enter, Esc or closing the box keeps the file;
    // only a click on Replace returns true.
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == replace;
}
