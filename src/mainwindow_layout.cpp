// The left dock (file tree, thumbnail, tags) and the central form area.
#include "mainwindow.h"

#include "qimagethumbmeta.h"
#include "qkeldirmodel.h"
#include "formcontroller.h"
#include "treecolumnfitter.h"
#include "usersettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QPushButton *plainButton(const char *label, QWidget *parent)
{
    // These captions are never translated.
    return new QPushButton(QString::fromLatin1(label), parent);
}

} // namespace

// Builds the left dock and the file model behind it, and must run after the form controller
// exists: setCurrentFolder passes the folder on to m_form. It also has to run before
// buildCentralArea, which connects to m_fileTree's selection model.
void MainWindow::buildLeftWindowFrame()
{
    // With no dock features the panel cannot be closed, moved or floated, so the tree and
    // thumbnail stay on screen.
    m_leftDock = new QDockWidget(QString(), this, Qt::FramelessWindowHint);
    m_leftDock->setObjectName(QStringLiteral("leftFrameDockWidget"));
    m_leftDock->setAllowedAreas(Qt::LeftDockWidgetArea);
    m_leftDock->setFeatures(QDockWidget::NoDockWidgetFeatures);

    m_dockContent = new QWidget(m_leftDock);
    m_dockContent->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    m_dockLayout = new QGridLayout(m_dockContent);
    m_dockLayout->setContentsMargins(4, 4, 4, 4);
    m_dockLayout->setSpacing(2);

    m_refreshButton = plainButton("&Refresh", m_dockContent);
    m_expandButton = plainButton("&Expand All", m_dockContent);
    m_collapseButton = plainButton("&Collapse All", m_dockContent);
    m_chooseDirButton = plainButton("&Choose Directory", m_dockContent);
    m_chooseDirButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    m_fileModel = new QKelDirModel(this);
    // The name filters are set when the model is built; with m_filtering off, every file is
    // listed.
    if (m_filtering) {
        m_fileModel->setNameFilters(imageFileFilters());
        // Hide what does not match instead of greying it out.
        m_fileModel->setNameFilterDisables(false);
    }
    // AllDirs keeps folders listed even when their names miss the image filters, so the user can
    // still step into them; NoDotAndDotDot hides "." and "..".
    m_fileModel->setFilter(QDir::AllDirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot);
    // Folders first, then by name (the file system model keeps folders first).
    m_fileModel->sort(0, Qt::AscendingOrder);

    const QString lastFolder =
        UserSettings().value(SettingsKey::LastFolder).toString();
    // An empty or missing stored folder changes nothing here, so m_currentFolder keeps its value
    // and becomes the root below.
    setCurrentFolder(lastFolder);

    m_fileTree = new QTreeView(m_dockContent);
    m_fileTree->setModel(m_fileModel);
    // Shift and Ctrl clicks build the multi-file selection that selectedFiles and the batch,
    // upload, statistics and print commands read.
    m_fileTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_fileTree->setAlternatingRowColors(true);
    // The name column last: it takes what the others leave. Decided before
    // the listing starts: the construction may run the event loop (the
    // keyring is asked for the server passwords), and the folder can be in
    // before the stored widths are read.
    m_columnFitter = new TreeColumnFitter(m_fileTree, {1, 2, 3, 0}, this);
    // Whether the user sized the columns by hand is read from the settings, defaulting to false,
    // before the first root is set.
    m_columnFitter->setByHand(UserSettings().value(SettingsKey::ColumnsByHand, false).toBool());
    // The root index limits the tree to the current folder's subtree while the model lists that
    // folder in the background.
    m_fileTree->setRootIndex(m_fileModel->setRootPath(m_currentFolder));
    m_columnFitter->rootChanged();
    // The model lists folders in the background, so the columns are fitted
    // again once the folder is in.
    connect(m_fileModel, &QFileSystemModel::directoryLoaded, this, &MainWindow::onDirectoryLoaded);

    connect(m_refreshButton, &QPushButton::clicked, this, &MainWindow::reload);
    connect(m_expandButton, &QPushButton::clicked, m_fileTree, &QTreeView::expandAll);
    connect(m_collapseButton, &QPushButton::clicked, m_fileTree, &QTreeView::collapseAll);
    connect(m_chooseDirButton, &QPushButton::clicked, this, &MainWindow::browse);

    m_thumbnailFrame = new QWidget(m_dockContent);
    // The cap matches the thumbnail label's fixed 200 pixels, so the tag view beside it cannot
    // make the frame taller.
    m_thumbnailFrame->setMaximumHeight(200);
    auto *thumbLayout = new QGridLayout(m_thumbnailFrame);
    thumbLayout->setContentsMargins(0, 0, 0, 0);
    thumbLayout->setSpacing(2);

    m_thumbnailLabel = new QLabel(m_thumbnailFrame);
    m_thumbnailLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_thumbnailLabel->setBackgroundRole(QPalette::Shadow);
    m_thumbnailLabel->setAutoFillBackground(true);
    m_thumbnailLabel->setAlignment(Qt::AlignCenter);
    // showLargeImagePlaceholder paints its pixmap at this label's size, so the placeholder is 200
    // by 200 too.
    m_thumbnailLabel->setFixedSize(200, 200);
    // Why an image shows no thumbnail is written where it would be.
    m_thumbnailLabel->setWordWrap(true);
    m_thumbnailLabel->setTextFormat(Qt::PlainText);
    m_thumbnailLabel->setForegroundRole(QPalette::BrightText);

    // The button runs autofillMetadata, which refreshes the preview and refills every autofill
    // field, not only the fresh ones.
    m_refillButton = plainButton("Refill meta-data >>>", m_thumbnailFrame);
    connect(m_refillButton, &QPushButton::clicked, this, &MainWindow::autofillMetadata);

    m_tagView = new QTreeWidget(m_thumbnailFrame);
    m_tagView->setObjectName(QStringLiteral("metadataTextEdit"));
    m_tagView->setMaximumHeight(199);
    m_tagView->setMinimumHeight(50);
    m_tagView->setFrameShape(QFrame::Box);
    m_tagView->setFrameShadow(QFrame::Plain);
    m_tagView->setLineWidth(0);
    m_tagView->setAlternatingRowColors(true);
    // In MultiSelection mode a click toggles a row without a modifier key, so several tags can be
    // marked.
    m_tagView->setSelectionMode(QAbstractItemView::MultiSelection);
    m_tagView->setIndentation(5);
    m_tagView->setHeaderLabels({QCoreApplication::translate("ControlsForm", "Name"),
                                QCoreApplication::translate("ControlsForm", "Value")});

    // The label spans both rows of column 0, and column 1 holds the refill button above the tag
    // view.
    thumbLayout->addWidget(m_thumbnailLabel, 0, 0, 2, 1);
    thumbLayout->addWidget(m_refillButton, 0, 1);
    thumbLayout->addWidget(m_tagView, 1, 1);

    m_dockLayout->addWidget(m_refreshButton, 0, 0);
    m_dockLayout->addWidget(m_expandButton, 0, 1);
    m_dockLayout->addWidget(m_collapseButton, 0, 2);
    m_dockLayout->addWidget(m_chooseDirButton, 0, 3);
    // The tree fills row 1 under the four buttons across all four columns, and the thumbnail frame
    // takes row 2 the same way.
    m_dockLayout->addWidget(m_fileTree, 1, 0, 1, 4);
    m_dockLayout->addWidget(m_thumbnailFrame, 2, 0, 1, 4);

    m_leftDock->setWidget(m_dockContent);
    addDockWidget(Qt::LeftDockWidgetArea, m_leftDock);
}

void MainWindow::onDirectoryLoaded(const QString &path)
{
    // directoryLoaded also fires for subfolders listed when the user expands them; only the shown
    // root goes on, so expanding a branch neither refits the columns nor repeats the warning.
    if (path != m_fileModel->filePath(m_fileTree->rootIndex()))
        return;
    if (const QStringList unlisted = QKelDirModel::unlistableNames(path); !unlisted.isEmpty()) {
        // Such names cannot be listed, so the user learns why the files are missing.
        statusBar()->showMessage(
            tr("%n file name(s) in this folder are not valid UTF-8 and cannot be listed (rename them): %1", nullptr,
               int(unlisted.size()))
                .arg(unlisted.join(QStringLiteral(", "))),
            30000);
    }
    // This call pairs with the rootChanged made when the root was set, and fits the columns now
    // that the rows are known.
    m_columnFitter->rootLoaded();
}

// Dereferences m_fileTree and m_form, so it must run after buildLeftWindowFrame and after the form
// controller is created.
void MainWindow::buildCentralArea()
{
    m_centralWidget = new QWidget(this);
    m_centralWidget->setObjectName(QStringLiteral("totalWidget"));
    m_centralWidget->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);

    m_scrollArea = new QScrollArea(m_centralWidget);
    m_scrollArea->setWidgetResizable(true);
    // Qt reparents the form widget into the scroll area, and because the area resizes it, the form
    // follows the area's width.
    m_scrollArea->setWidget(m_form->formWidget());
    m_scrollArea->setBackgroundRole(QPalette::Light);
    setCentralWidget(m_centralWidget);

    // Selection changes drive the button states, and current-index changes go through
    // onCurrentChanged, which asks about unsaved changes before opening.
    connect(m_fileTree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::onSelectionChanged);
    connect(m_fileTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::onCurrentChanged);

    auto *upperRow = new QWidget(m_centralWidget);
    auto *upperLayout = new QHBoxLayout(upperRow);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->setSpacing(2);
    m_saveButton = new QPushButton(tr("&Save"), upperRow);
    m_batchSaveButton = new QPushButton(tr("Batch Save"), upperRow);
    m_uploadButton = new QPushButton(tr("&Upload"), upperRow);
    m_statisticsButton = new QPushButton(tr("&Statistics"), upperRow);
    m_printButton = new QPushButton(tr("&Printable Annotations"), upperRow);
    connect(m_saveButton, &QPushButton::clicked, this, &MainWindow::save);
    connect(m_batchSaveButton, &QPushButton::clicked, this, &MainWindow::saveAsBatch);
    connect(m_uploadButton, &QPushButton::clicked, this, &MainWindow::uploadFiles);
    connect(m_statisticsButton, &QPushButton::clicked, this, &MainWindow::showStatistics);
    connect(m_printButton, &QPushButton::clicked, this, &MainWindow::printFiles);
    // All five buttons start disabled until onSelectionChanged sets them. For example, three files
    // selected with a changed form enables Batch Save, Upload, Statistics and Print, and leaves
    // Save off because the count is two or more.
    for (QPushButton *button : {m_saveButton, m_batchSaveButton, m_uploadButton, m_statisticsButton, m_printButton}) {
        button->setEnabled(false);
        upperLayout->addWidget(button);
    }

    auto *lowerRow = new QWidget(m_centralWidget);
    auto *lowerLayout = new QHBoxLayout(lowerRow);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->setSpacing(2);
    // These three buttons are not tied to the selection and stay enabled.
    m_checkAllButton = plainButton("Check All", lowerRow);
    m_uncheckAllButton = plainButton("UnCheck All", lowerRow);
    m_clearFormButton = plainButton("Clear Form", lowerRow);
    connect(m_checkAllButton, &QPushButton::clicked, this, &MainWindow::checkAll);
    connect(m_uncheckAllButton, &QPushButton::clicked, this, &MainWindow::clearAll);
    connect(m_clearFormButton, &QPushButton::clicked, this, &MainWindow::clearForm);
    for (QPushButton *button : {m_checkAllButton, m_uncheckAllButton, m_clearFormButton})
        lowerLayout->addWidget(button);

    // From top to bottom: the command row, the scrolling form, then the check and clear row.
    auto *layout = new QVBoxLayout(m_centralWidget);
    layout->addWidget(upperRow);
    layout->addWidget(m_scrollArea);
    layout->addWidget(lowerRow);
}
