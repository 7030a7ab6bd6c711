#include "filebrowserpanel.h"

#include "dtreecolumns.h"
#include "qimagethumbmeta.h"
#include "qkeldirmodel.h"
#include "showntext.h"
#include "tagvalueview.h"
#include "treecolumnfitter.h"
#include "usersettings.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTreeView>
#include <QTreeWidget>

namespace {

QPushButton *plainButton(const char *label, QWidget *parent)
{
    // These captions are never translated.
    return new QPushButton(QString::fromLatin1(label), parent);
}

} // namespace

FileBrowserPanel::FileBrowserPanel(bool filtering, const QString &folder, QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(2);

    auto *refresh = plainButton("&Refresh", this);
    auto *expand = plainButton("&Expand All", this);
    auto *collapse = plainButton("&Collapse All", this);
    auto *chooseFolder = plainButton("&Choose Directory", this);
    chooseFolder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    m_fileModel = new QKelDirModel(this);
    if (filtering) {
        m_fileModel->setNameFilters(imageFileFilters());
        // Hide what does not match instead of greying it out.
        m_fileModel->setNameFilterDisables(false);
    }
    m_fileModel->setFilter(QDir::AllDirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot);
    // Folders first, then by name (the file system model keeps folders first).
    m_fileModel->sort(0, Qt::AscendingOrder);

    m_fileTree = new QTreeView(this);
    m_fileTree->setModel(m_fileModel);
    m_fileTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_fileTree->setAlternatingRowColors(true);
    // The name column last: it takes what the others leave. Decided before
    // the listing starts: the window's construction may run the event loop
    // (the keyring is asked for the server passwords), and the folder can be
    // in before the stored widths are read.
    m_columnFitter = new TreeColumnFitter(m_fileTree, {1, 2, 3, 0}, this);
    m_columnFitter->setByHand(UserSettings().value(SettingsKey::ColumnsByHand, false).toBool());
    showFolder(folder);
    // The model lists folders in the background, so the columns are fitted
    // again once the folder is in.
    connect(m_fileModel, &QFileSystemModel::directoryLoaded, this, &FileBrowserPanel::onDirectoryLoaded);

    connect(refresh, &QPushButton::clicked, this, &FileBrowserPanel::refreshClicked);
    connect(expand, &QPushButton::clicked, m_fileTree, &QTreeView::expandAll);
    connect(collapse, &QPushButton::clicked, m_fileTree, &QTreeView::collapseAll);
    connect(chooseFolder, &QPushButton::clicked, this, &FileBrowserPanel::chooseFolderClicked);

    buildThumbnailFrame();

    layout->addWidget(refresh, 0, 0);
    layout->addWidget(expand, 0, 1);
    layout->addWidget(collapse, 0, 2);
    layout->addWidget(chooseFolder, 0, 3);
    layout->addWidget(m_fileTree, 1, 0, 1, 4);
    layout->addWidget(m_thumbnailFrame, 2, 0, 1, 4);

    QItemSelectionModel *selection = m_fileTree->selectionModel();
    connect(selection, &QItemSelectionModel::selectionChanged, this, &FileBrowserPanel::selectionChanged);
    connect(selection, &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current, const QModelIndex &previous) {
                if (!m_restoringCurrent)
                    emit currentChanged(current, previous);
            });
}

void FileBrowserPanel::buildThumbnailFrame()
{
    m_thumbnailFrame = new QWidget(this);
    m_thumbnailFrame->setMaximumHeight(200);
    auto *thumbLayout = new QGridLayout(m_thumbnailFrame);
    thumbLayout->setContentsMargins(0, 0, 0, 0);
    thumbLayout->setSpacing(2);

    m_thumbnailLabel = new QLabel(m_thumbnailFrame);
    m_thumbnailLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_thumbnailLabel->setBackgroundRole(QPalette::Shadow);
    m_thumbnailLabel->setAutoFillBackground(true);
    m_thumbnailLabel->setAlignment(Qt::AlignCenter);
    m_thumbnailLabel->setFixedSize(200, 200);
    // Why an image shows no thumbnail is written where it would be.
    m_thumbnailLabel->setWordWrap(true);
    m_thumbnailLabel->setTextFormat(Qt::PlainText);
    m_thumbnailLabel->setForegroundRole(QPalette::BrightText);

    auto *refill = plainButton("Refill meta-data >>>", m_thumbnailFrame);
    connect(refill, &QPushButton::clicked, this, &FileBrowserPanel::refillClicked);

    m_tagView = new QTreeWidget(m_thumbnailFrame);
    m_tagView->setObjectName(QStringLiteral("metadataTextEdit"));
    m_tagView->setMaximumHeight(199);
    m_tagView->setMinimumHeight(50);
    m_tagView->setFrameShape(QFrame::Box);
    m_tagView->setFrameShadow(QFrame::Plain);
    m_tagView->setLineWidth(0);
    m_tagView->setAlternatingRowColors(true);
    m_tagView->setSelectionMode(QAbstractItemView::MultiSelection);
    m_tagView->setIndentation(5);
    m_tagView->setHeaderLabels({QCoreApplication::translate("ControlsForm", "Name"),
                                QCoreApplication::translate("ControlsForm", "Value")});
    // A name or value too long for its row opens whole, in a view that lays
    // out only the lines it shows, and is copied whole.
    tagvalue::offerWholeTexts(m_tagView);

    thumbLayout->addWidget(m_thumbnailLabel, 0, 0, 2, 1);
    thumbLayout->addWidget(refill, 0, 1);
    thumbLayout->addWidget(m_tagView, 1, 1);
}

QString FileBrowserPanel::currentFile(bool fullPath) const
{
    const QModelIndex index = m_fileTree->currentIndex();
    if (!index.isValid() || m_fileModel->isDir(index))
        return QString();
    return fullPath ? m_fileModel->filePath(index) : m_fileModel->fileName(index);
}

QStringList FileBrowserPanel::selectedFiles() const
{
    // Every name the user chose, as the tree lists it, without asking the
    // disk: a file on a share that stopped answering is still chosen, and
    // the command names it with why it could not be read, never passes it
    // over unsaid.
    QStringList files;
    const QModelIndexList indexes = m_fileTree->selectionModel()->selectedIndexes();
    for (const QModelIndex &index : indexes) {
        if (index.column() == 0 && !m_fileModel->isDir(index))
            files << m_fileModel->filePath(index);
    }
    return files;
}

int FileBrowserPanel::selectedFileCount() const
{
    // From what the model knows, without asking the disk: this runs on every
    // change of the form, and a batch save changes it once for each image.
    int count = 0;
    const QModelIndexList indexes = m_fileTree->selectionModel()->selectedRows();
    for (const QModelIndex &index : indexes) {
        if (!m_fileModel->isDir(index))
            ++count;
    }
    return count;
}

void FileBrowserPanel::showFolder(const QString &folder)
{
    m_fileTree->setRootIndex(m_fileModel->setRootPath(folder));
    m_columnFitter->rootChanged();
}

void FileBrowserPanel::reread(const QString &folder)
{
    const QStringList remembered = selectedFiles();
    // The model watches the folders it has listed, so re-rooting it is all
    // the re-reading it needs.
    m_fileTree->setRootIndex(m_fileModel->setRootPath(folder));
    if (remembered.isEmpty())
        return;
    QItemSelectionModel *selection = m_fileTree->selectionModel();
    for (const QString &path : remembered)
        selection->select(m_fileModel->index(path), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->setCurrentIndex(m_fileModel->index(remembered.first()), QItemSelectionModel::Select);
}

bool FileBrowserPanel::selectAsCurrent(const QString &path)
{
    const QFileInfo file(path);
    const QModelIndex root = m_fileModel->setRootPath(file.path());
    if (root != m_fileTree->rootIndex()) {
        m_fileTree->setRootIndex(root);
        m_columnFitter->rootChanged();
    }
    const QModelIndex index = m_fileModel->index(file.absoluteFilePath());
    QItemSelectionModel *selection = m_fileTree->selectionModel();
    const bool alreadyCurrent = selection->currentIndex() == index;
    selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->setCurrentIndex(index, QItemSelectionModel::Select);
    return alreadyCurrent;
}

void FileBrowserPanel::putTreeBackOn(const QModelIndex &entry)
{
    const QScopedValueRollback<bool> restoring(m_restoringCurrent, true);
    QItemSelectionModel *selection = m_fileTree->selectionModel();
    if (entry.isValid()) {
        selection->setCurrentIndex(entry, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        selection->clearSelection();
        selection->clearCurrentIndex();
    }
}

void FileBrowserPanel::sendKeyToTree(int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), false, 1);
    QApplication::sendEvent(m_fileTree, &press);
}

void FileBrowserPanel::refreshMarks()
{
    m_fileTree->viewport()->update();
}

void FileBrowserPanel::onDirectoryLoaded(const QString &path)
{
    if (path != m_fileModel->filePath(m_fileTree->rootIndex()))
        return;
    if (const QStringList unlisted = QKelDirModel::unlistableNames(path); !unlisted.isEmpty())
        emit unlistableNames(unlisted);
    m_columnFitter->rootLoaded();
}

void FileBrowserPanel::clearPreview()
{
    m_tagView->clear();
    m_thumbnailLabel->clear();
    m_thumbnailLabel->setToolTip(QString());
    // The click that loads a preview belongs to the placeholder alone.
    m_thumbnailLabel->removeEventFilter(this);
    m_thumbnailLabel->unsetCursor();
}

void FileBrowserPanel::showThumbnail(const QImageThumbMeta &meta, const QString &shownFile)
{
    if (!meta.hasNoThumbnail()) {
        m_thumbnailLabel->setPixmap(meta.thumbnail());
        m_thumbnailLabel->removeEventFilter(this);
        m_thumbnailLabel->unsetCursor();
    } else if (!meta.errorText().isEmpty()) {
        // Where the picture would be, rather than a popup on every move. The
        // title names the folder, so the label names the file only.
        QString reason = meta.errorText();
        reason.replace(shownFile, QFileInfo(shownFile).fileName());
        m_thumbnailLabel->setText(safeinput::shownText(reason));
        m_thumbnailLabel->setToolTip(safeinput::shownText(meta.errorText()));
    }
}

void FileBrowserPanel::showLargeImagePlaceholder()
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
}

bool FileBrowserPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_thumbnailLabel && event->type() == QEvent::MouseButtonRelease) {
        emit previewRequested();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FileBrowserPanel::showTags(const QImageThumbMeta &meta)
{
    QList<QTreeWidgetItem *> rows;
    const QHash<QString, QVariant> &tags = meta.tags();
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        if (it.key().startsWith(QLatin1String("raw/ome-tiff")))
            continue;
        // Laid out whole, a value or a name of megabytes held the window
        // for seconds.
        rows << tagvalue::tagRow(it.key(), it.value().toString());
    }
    m_tagView->clear();
    m_tagView->insertTopLevelItems(0, rows);
    m_tagView->sortItems(0, Qt::AscendingOrder);
    if (m_fitTagColumn)
        fitNameColumn(m_tagView);
}

void FileBrowserPanel::readSettings(const QSettings &settings)
{
    // Widths the user did not set are fitted to the folder instead.
    const int columns = m_columnFitter->isByHand() ? m_fileModel->columnCount(m_fileTree->rootIndex()) : 0;
    for (int i = 0; i < columns; ++i) {
        const int width = settings.value(SettingsKey::treeColumn(i), m_fileTree->columnWidth(i)).toInt();
        m_fileTree->header()->resizeSection(i, width);
    }
    m_fitTagColumn = !settings.contains(SettingsKey::TagNameColumn);
    if (!m_fitTagColumn)
        m_tagView->setColumnWidth(0, settings.value(SettingsKey::TagNameColumn).toInt());
}

void FileBrowserPanel::writeSettings(QSettings &settings) const
{
    const int columns = m_fileModel->columnCount(m_fileTree->rootIndex());
    for (int i = 0; i < columns; ++i)
        settings.setValue(SettingsKey::treeColumn(i), m_fileTree->columnWidth(i));
    settings.setValue(SettingsKey::ColumnsByHand, m_columnFitter->isByHand());
    settings.setValue(SettingsKey::TagNameColumn, m_tagView->columnWidth(0));
}
