// Opening the current image: the title, the thumbnail or the large-image
// placeholder, the tag view, the sidecar and the autofill of the form.
#include "mainwindow.h"

#include "filebrowserpanel.h"
#include "formcontroller.h"
#include "notebookactions.h"
#include "qimagethumbmeta.h"
#include "showntext.h"

#include <QDir>

namespace {

// Larger images are not read for a preview until the user asks.
constexpr qint64 kLargeImageBytes = 524288000;

bool isLargeImage(const QString &path)
{
    return QFileInfo(path).size() > kLargeImageBytes;
}

} // namespace

void MainWindow::setTitleForFile(const QString &path)
{
    m_currentFile = path;
    updateTitle();
    setCurrentFolder(QFileInfo(absolutePath(path)).path());
}

void MainWindow::updateTitle()
{
    setWindowTitle(tr("Quillary for %1 - ").arg(safeinput::shownText(m_form->templateConfig()->displayName())) +
                   m_currentFile);
}

QString MainWindow::absolutePath(const QString &path) const
{
    return path.isEmpty() ? path : QDir(m_currentFolder).absoluteFilePath(path);
}

void MainWindow::setCurrentFolder(const QString &folder)
{
    const QFileInfo info(absolutePath(folder));
    // As a change of the process's folder would: a folder that is not there
    // changes nothing, and links are resolved.
    if (folder.isEmpty() || !info.isDir())
        return;
    m_currentFolder = info.canonicalFilePath();
    m_form->setFolder(m_currentFolder);
}

void MainWindow::open()
{
    openCurrent(false);
}

void MainWindow::reopen()
{
    openCurrent(true);
}

void MainWindow::openCurrent(bool again)
{
    const Running running(*this);
    if (!again)
        m_form->setFormChanged(false);
    const QString path = currentFile(true);
    if (path.isEmpty())
        return;
    // Everything is read first; the window, the form and the title then
    // show the image together. Nothing reaches the form meanwhile: a wait
    // for a sidecar another program holds starts no other command.
    QImageThumbMeta meta;
    const bool large = isLargeImage(path);
    if (!large) {
        if (again)
            meta.loadTags(path);
        else
            meta.load(path);
    }
    fillAutofillValues(meta, path);
    // A sidecar of another template brings its template in.
    const bool found = m_form->openImage(path, again, [&meta](FormValues &values, bool sidecarFound) {
        return meta.autofill(values, sidecarFound);
    });
    setTitleForFile(path);
    if (!again)
        m_browser->clearPreview();
    if (large)
        showLargeImagePlaceholder();
    else if (!again)
        m_browser->showThumbnail(meta, m_currentFile);
    if (!again)
        showImageMetadata(meta);
    m_form->settleFormChanged(found);
}

void MainWindow::reopenAsked()
{
    const Running running(*this);
    if (maybeSave())
        reopen();
}

bool MainWindow::autofillForm(const QImageThumbMeta &meta, bool onlyFresh)
{
    FormValues values = m_form->values();
    const bool changed = meta.autofill(values, onlyFresh);
    m_form->setValues(values);
    return changed;
}

void MainWindow::refreshPreview(bool onlyFresh)
{
    m_browser->clearPreview();
    QImageThumbMeta meta;
    // Whatever its size: the user asked for it. Without an image only the
    // window's own values are filled in.
    if (!m_currentFile.isEmpty()) {
        meta.load(m_currentFile);
        m_browser->showThumbnail(meta, m_currentFile);
    }
    fillAutofillValues(meta);
    showImageMetadata(meta);
    // Refill is the user's edit; the preview's fields filled in are not.
    if (!autofillForm(meta, onlyFresh))
        return;
    if (onlyFresh)
        m_form->markFilledIn();
    else
        formChanged();
}

void MainWindow::loadThumbMeta()
{
    refreshPreview(true);
}

void MainWindow::autofillMetadata()
{
    refreshPreview(false);
}

void MainWindow::fillAutofillValues(QImageThumbMeta &meta) const
{
    fillAutofillValues(meta, m_currentFile);
}

void MainWindow::fillAutofillValues(QImageThumbMeta &meta, const QString &image) const
{
    if (!image.isEmpty()) {
        const QFileInfo file(image);
        meta.setTag(QStringLiteral("file_path"), file.absolutePath());
        meta.setTag(QStringLiteral("file_name"), file.fileName());
    }
    meta.setTag(QStringLiteral("user_name"), m_network.httpUserName);
    meta.setTag(QStringLiteral("user_name_ftp"), m_network.ftpUserName);
    meta.setTag(QStringLiteral("user_path"), m_network.transferPath);
    meta.setTag(QStringLiteral("host_name"), m_network.hostName);
    if (m_actions->parsesFileNames())
        meta.parseFileName(QStringLiteral("file_name"), m_fileNameParsingPattern);
}

void MainWindow::showImageMetadata(const QImageThumbMeta &meta)
{
    m_browser->showTags(meta);
}

bool MainWindow::showLargeImagePlaceholder()
{
    m_browser->showLargeImagePlaceholder();
    return true;
}
