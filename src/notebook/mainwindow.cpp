#include "mainwindow.h"

#include "batchsavecommand.h"
#include "dconfig.h"
#include "filebrowserpanel.h"
#include "formcontroller.h"
#include "formpanel.h"
#include "lockwaitnotice.h"
#include "notebookactions.h"
#include "printcommand.h"
#include "saveascommand.h"
#include "savecommand.h"
#include "statisticscommand.h"
#include "uploadcommand.h"
#include "usersettings.h"

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>

namespace {

// A notebook page with a magnifier: drawn here so the program needs no image
// files to show its icon.
QIcon windowIcon32()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 70), 1.5));
    p.setBrush(QColor(250, 248, 235));
    p.drawRoundedRect(QRectF(4.5, 2.5, 20, 27), 2, 2);
    p.setPen(QPen(QColor(150, 150, 160), 1));
    for (int y = 9; y <= 24; y += 5)
        p.drawLine(8, y, 20, y);
    p.setPen(QPen(QColor(30, 90, 160), 2.5));
    p.setBrush(QColor(170, 210, 240, 200));
    p.drawEllipse(QPointF(20, 18), 6, 6);
    p.setPen(QPen(QColor(30, 90, 160), 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(24.5, 22.5), QPointF(29, 27));
    return QIcon(pixmap);
}

DConfig loadedSettingsStore()
{
    DConfig store(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication),
                  QString::fromLatin1(kDefaultsFile));
    store.load();
    return store;
}

} // namespace

MainWindow::MainWindow()
    // The one look at the process's folder: where the program was started.
    : m_currentFolder(QDir::currentPath())
{
    hide();
    m_lockWaits = std::make_unique<LockWaitNotice>(this);
    m_lockWaits->install();
    setWindowTitle(tr("Quillary"));
    setWindowIcon(windowIcon32());

    // Absent means false: the item dialect of the sidecar files.
    const DConfig store = loadedSettingsStore();
    m_useTagDialect = store.value(SettingsKey::UseTagDialect).toBool();
    createForm();
    m_form->setFolder(m_currentFolder);

    createCommands();
    createActions();
    loadTemplateMenu();

    m_filtering = UserSettings().value(SettingsKey::Filtering, true).toBool();
    buildFileBrowser();
    buildFormPanel();
    statusBar();

    m_network.load();

    readSettings();
}

void MainWindow::createCommands()
{
    m_save = std::make_unique<SaveCommand>(*this, this);
    m_saveAs = std::make_unique<SaveAsCommand>(*this, *m_save, this);
    m_batchSave = std::make_unique<BatchSaveCommand>(*this, *m_save, this);
    m_upload = std::make_unique<UploadCommand>(*this, m_network, this);
    m_print = std::make_unique<PrintCommand>(*this, this);
    m_statistics = std::make_unique<StatisticsCommand>(*this, this);
}

void MainWindow::createActions()
{
    const bool parsing = loadedSettingsStore().value(SettingsKey::FileNameParsing, false).toBool();
    m_actions = new NotebookActions(
        this, {m_saveAs->action(), m_batchSave->action(), m_upload->action(), m_print->action()}, parsing);
    using A = NotebookActions;
    const std::pair<A::Action, void (MainWindow::*)()> handlers[] = {
        {A::Open, &MainWindow::open},
        {A::Reopen, &MainWindow::reopenAsked},
        {A::OpenConfig, &MainWindow::openConfigFile},
        {A::EditConfig, &MainWindow::edit},
        {A::Login, &MainWindow::ftpUserConfig},
        {A::FileNameParsingConfig, &MainWindow::fileNameParsingConfig},
    };
    for (const auto &[action, handler] : handlers)
        connect(m_actions->action(action), &QAction::triggered, this, handler);
    connect(m_actions, &NotebookActions::templateChosen, this, [this](const QString &fileName) {
        loadChosenTemplate(templatesFolder() + QLatin1Char('/') + fileName);
    });
}

void MainWindow::buildFileBrowser()
{
    auto *dock = new QDockWidget(QString(), this, Qt::FramelessWindowHint);
    dock->setObjectName(QStringLiteral("leftFrameDockWidget"));
    dock->setAllowedAreas(Qt::LeftDockWidgetArea);
    dock->setFeatures(QDockWidget::NoDockWidgetFeatures);

    setCurrentFolder(UserSettings().value(SettingsKey::LastFolder).toString());
    m_browser = new FileBrowserPanel(m_filtering, m_currentFolder, dock);
    connect(m_browser, &FileBrowserPanel::refreshClicked, this, &MainWindow::reload);
    connect(m_browser, &FileBrowserPanel::chooseFolderClicked, this, &MainWindow::browse);
    connect(m_browser, &FileBrowserPanel::refillClicked, this, &MainWindow::autofillMetadata);
    connect(m_browser, &FileBrowserPanel::previewRequested, this, &MainWindow::loadThumbMeta);
    connect(m_browser, &FileBrowserPanel::unlistableNames, this, &MainWindow::reportUnlistableNames);

    dock->setWidget(m_browser);
    addDockWidget(Qt::LeftDockWidgetArea, dock);
}

void MainWindow::buildFormPanel()
{
    m_formPanel = new FormPanel(m_form.get(), this);
    setCentralWidget(m_formPanel);

    connect(m_browser, &FileBrowserPanel::selectionChanged, this, &MainWindow::onSelectionChanged);
    connect(m_browser, &FileBrowserPanel::currentChanged, this, &MainWindow::onCurrentChanged);

    connect(m_formPanel->button(FormPanel::Save), &QPushButton::clicked, m_save.get(), &SaveCommand::save);
    connect(m_formPanel->button(FormPanel::BatchSave), &QPushButton::clicked, m_batchSave.get(),
            &BatchSaveCommand::run);
    connect(m_formPanel->button(FormPanel::Upload), &QPushButton::clicked, m_upload.get(), &UploadCommand::run);
    connect(m_formPanel->button(FormPanel::Statistics), &QPushButton::clicked, m_statistics.get(),
            &StatisticsCommand::run);
    connect(m_formPanel->button(FormPanel::Print), &QPushButton::clicked, m_print.get(), &PrintCommand::run);

    connect(m_actions->action(NotebookActions::CheckAll), &QAction::triggered, m_formPanel, &FormPanel::checkAll);
    connect(m_actions->action(NotebookActions::ClearAll), &QAction::triggered, m_formPanel, &FormPanel::uncheckAll);
    connect(m_actions->action(NotebookActions::ClearForm), &QAction::triggered, m_formPanel, &FormPanel::clearForm);
}
