// Opening the current image: the title, the thumbnail or the large-image
// placeholder, the tag view, the sidecar and the autofill of the form.
#include "mainwindow.h"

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
    m_fields.setFileNameField(path);
    m_currentFile = path;
    setWindowTitle(tr("Quillary for %1 - ").arg(m_config.displayName()) + path);
    QDir::setCurrent(QFileInfo(path).absolutePath());
}

void MainWindow::clearPreview()
{
    m_tagView->clear();
    m_thumbnailLabel->clear();
    // The click that loads a preview belongs to the placeholder alone.
    m_thumbnailLabel->removeEventFilter(this);
    m_thumbnailLabel->unsetCursor();
}

void MainWindow::open()
{
    m_formChanged = false;
    onSelectionChanged();
    const QString path = currentFile(true);
    if (path.isEmpty())
        return;
    setTitleForFile(path);
    clearPreview();
    if (isLargeImage(path))
        showLargeImagePlaceholder();
    const bool found = m_xmlData->load(path, false, false);
    settleFormChanged(found, false);
}

void MainWindow::settleFormChanged(bool found, bool autofillChanged)
{
    m_formChanged = !found || autofillChanged;
    onSelectionChanged();
    // Without a sidecar "&Save" stays offered for what was filled in, yet
    // leaving the image asks nothing.
    if (!found)
        m_formChanged = false;
}

void MainWindow::reopen()
{
    const QString path = currentFile(true);
    if (path.isEmpty())
        return;
    setTitleForFile(path);
    if (isLargeImage(path))
        showLargeImagePlaceholder();
    const bool found = m_xmlData->load(path, false, true);
    settleFormChanged(found, false);
}

void MainWindow::loadThumbMeta()
{
    notAvailableYet(tr("Loading the preview"));
}

void MainWindow::autofillMetadata()
{
    notAvailableYet(tr("Refilling the form from the image's tags"));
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
