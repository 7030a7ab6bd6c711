// Opening the current image: the title, the thumbnail or the large-image
// placeholder, the tag view, the sidecar and the autofill of the form.
#include "mainwindow.h"

#include "dtreecolumns.h"
#include "qimagethumbmeta.h"
#include "formcontroller.h"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QTreeWidget>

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
    m_form->setImage(path);
    m_currentFile = path;
    updateTitle();
    setCurrentFolder(QFileInfo(absolutePath(path)).path());
}

void MainWindow::updateTitle()
{
    setWindowTitle(tr("Quillary for %1 - ").arg(m_form->templateConfig()->displayName()) + m_currentFile);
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

void MainWindow::clearPreview()
{
    m_tagView->clear();
    m_thumbnailLabel->clear();
    m_thumbnailLabel->setToolTip(QString());
    // The click that loads a preview belongs to the placeholder alone.
    m_thumbnailLabel->removeEventFilter(this);
    m_thumbnailLabel->unsetCursor();
}

void MainWindow::showThumbnail(const QImageThumbMeta &meta)
{
    if (!meta.hasNoThumbnail()) {
        m_thumbnailLabel->setPixmap(meta.thumbnail());
        m_thumbnailLabel->removeEventFilter(this);
        m_thumbnailLabel->unsetCursor();
    } else if (!meta.errorText().isEmpty()) {
        // Where the picture would be, rather than a popup on every move. The
        // title names the folder, so the label names the file only.
        QString reason = meta.errorText();
        reason.replace(m_currentFile, QFileInfo(m_currentFile).fileName());
        m_thumbnailLabel->setText(reason);
        m_thumbnailLabel->setToolTip(meta.errorText());
    }
}

void MainWindow::open()
{
    m_form->setFormChanged(false);
    const QString path = currentFile(true);
    if (path.isEmpty())
        return;
    setTitleForFile(path);
    clearPreview();
    QImageThumbMeta meta;
    if (isLargeImage(path)) {
        showLargeImagePlaceholder();
    } else {
        meta.load(path);
        showThumbnail(meta);
    }
    fillAutofillValues(meta);
    showImageMetadata(meta);
    // A sidecar of another template brings its template in.
    const bool found = m_form->loadSidecar(path, false);
    m_form->settleFormChanged(found, autofillForm(meta, found));
}

void MainWindow::reopen()
{
    const QString path = currentFile(true);
    if (path.isEmpty())
        return;
    setTitleForFile(path);
    QImageThumbMeta meta;
    if (isLargeImage(path))
        showLargeImagePlaceholder();
    else
        meta.loadTags(path);
    fillAutofillValues(meta);
    const bool found = m_form->loadSidecar(path, true);
    m_form->settleFormChanged(found, autofillForm(meta, found));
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
    clearPreview();
    QImageThumbMeta meta;
    // Whatever its size: the user asked for it. Without an image only the
    // window's own values are filled in.
    if (!m_currentFile.isEmpty()) {
        meta.load(m_currentFile);
        showThumbnail(meta);
    }
    fillAutofillValues(meta);
    showImageMetadata(meta);
    if (autofillForm(meta, onlyFresh))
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
    if (m_fileNameParsingAct->isChecked())
        meta.parseFileName(QStringLiteral("file_name"), m_fileNameParsingPattern);
}

void MainWindow::showImageMetadata(const QImageThumbMeta &meta)
{
    QList<QTreeWidgetItem *> rows;
    const QHash<QString, QVariant> &tags = meta.tags();
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        if (it.key().startsWith(QLatin1String("raw/ome-tiff")))
            continue;
        rows << new QTreeWidgetItem(QStringList{it.key(), it.value().toString()});
    }
    m_tagView->clear();
    m_tagView->insertTopLevelItems(0, rows);
    m_tagView->sortItems(0, Qt::AscendingOrder);
    if (m_fitTagColumn)
        fitNameColumn(m_tagView);
}

bool MainWindow::showLargeImagePlaceholder()
{
    QPixmap pixmap(m_thumbnailLabel->size());
    pixmap.fill(Qt::black);
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    painter.setBrush(QBrush(Qt::black, Qt::SolidPattern));
    painter.drawRect(pixmap.rect());
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("Helvetica [Cronyx]"), 10));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, tr("Image is large!\nClick to load the preview..."));
    painter.end();
    m_thumbnailLabel->setPixmap(pixmap);
    m_thumbnailLabel->show();
    m_thumbnailLabel->setCursor(Qt::PointingHandCursor);
    m_thumbnailLabel->installEventFilter(this);
    return true;
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_thumbnailLabel && event->type() == QEvent::MouseButtonRelease) {
        loadThumbMeta();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}
