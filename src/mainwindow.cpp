/*
 * Builds the program's main window. The constructor hides the window, gives it a title and a drawn
 * icon, reads the sidecar dialect from the settings store, then creates the form, the actions, the
 * menus and the frames in a fixed order. The order matters because the menus add the action
 * pointers made by createActions, and the form is given the start folder only once it exists.
 * makeAction is the single place where actions are made, each owned by the window.
 */
#include "mainwindow.h"

#include "dconfig.h"
#include "qgobjstatistics.h"
#include "formcontroller.h"
#include "qtorprinter.h"
#include "qtorupload.h"
#include "usersettings.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QWidget>

namespace {

// A notebook page with a magnifier: drawn here so the program needs no image
// files to show its icon.
QIcon windowIcon32()
{
    // Filled transparent, so everything outside the drawn page and lens shows through the icon.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 70), 1.5));
    p.setBrush(QColor(250, 248, 235));
    // The page runs from 4.5 to 24.5 across and 2.5 to 29.5 down, leaving room on the right for
    // the magnifier.
    p.drawRoundedRect(QRectF(4.5, 2.5, 20, 27), 2, 2);
    p.setPen(QPen(QColor(150, 150, 160), 1));
    // Four ruled lines, at y 9, 14, 19 and 24.
    for (int y = 9; y <= 24; y += 5)
        p.drawLine(8, y, 20, y);
    p.setPen(QPen(QColor(30, 90, 160), 2.5));
    p.setBrush(QColor(170, 210, 240, 200));
    // The lens is centred at (20, 18) with radius 6, overlapping the page's lower right; the
    // handle starts near its rim at (24.5, 22.5).
    p.drawEllipse(QPointF(20, 18), 6, 6);
    p.setPen(QPen(QColor(30, 90, 160), 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(24.5, 22.5), QPointF(29, 27));
    return QIcon(pixmap);
}

// Each call builds and loads a fresh store, so each caller reads the current file contents.
DConfig loadedSettingsStore()
{
    DConfig store(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication),
                  QString::fromLatin1(kDefaultsFile));
    store.load();
    return store;
}

} // namespace

// The current path is taken before anything else can change the process's folder.
MainWindow::MainWindow()
    // The one look at the process's folder: where the program was started.
    : m_currentFolder(QDir::currentPath())
{
    hide();
    setWindowTitle(tr("Quillary"));
    setWindowIcon(windowIcon32());

    // Absent means false: the item dialect of the sidecar files.
    const DConfig store = loadedSettingsStore();
    m_useTagDialect = store.value(SettingsKey::UseTagDialect).toBool();
    createForm();
    m_form->setFolder(m_currentFolder);

    // Must come before createMenus, which adds these action pointers to the menus.
    createActions();
    createMenus();
    loadTemplateMenu();

    // Read from UserSettings rather than the store; true when the setting is absent.
    m_filtering = UserSettings().value(SettingsKey::Filtering, true).toBool();
    buildLeftWindowFrame();
    buildCentralArea();
    // Called for its effect: QMainWindow creates its status bar on the first call.
    statusBar();

    m_network.load();

    readSettings();
}

// When Slot is std::nullptr_t, the branch is discarded at compile time and the action stays
// unconnected for the caller to wire.
template <typename Slot>
QAction *MainWindow::makeAction(const QString &text, const QString &shortcut, Slot slot)
{
    auto *action = new QAction(text, this);
    if (!shortcut.isEmpty())
        action->setShortcut(QKeySequence(shortcut));
    if constexpr (!std::is_same_v<Slot, std::nullptr_t>)
        connect(action, &QAction::triggered, this, slot);
    return action;
}

void MainWindow::createActions()
{
    m_openAct = makeAction(tr("&Open..."), tr("Ctrl+O"), &MainWindow::open);
    m_openAct->setEnabled(false);
    m_reopenAct = makeAction(tr("&Reopen..."), tr("Ctrl+R"), &MainWindow::reopen);
    m_openConfigAct = makeAction(tr("Open Con&figuration"), tr("Ctrl+F"), &MainWindow::openConfigFile);
    // Ctrl+E stays with "Check All": one key for two actions would run neither.
    m_editConfigAct = makeAction(tr("Edit Con&figuration"), QString(), &MainWindow::edit);
    m_saveAsAct = makeAction(tr("&Save As..."), tr("Ctrl+S"), &MainWindow::saveAs);
    m_saveAsBatchAct = makeAction(tr("Save As &Batch"), tr("Ctrl+B"), &MainWindow::saveAsBatch);
    // Enabled as the "Batch Save" button is.
    m_saveAsBatchAct->setEnabled(false);
    m_uploadAct = makeAction(tr("&Upload"), tr("Ctrl+U"), &MainWindow::uploadFiles);
    m_printAct = makeAction(tr("&Print"), tr("Ctrl+P"), &MainWindow::printFiles);
    m_exitAct = makeAction(tr("E&xit"), tr("Ctrl+Q"), &QWidget::close);
    m_checkAllAct = makeAction(tr("Ch&eck All"), tr("Ctrl+E"), &MainWindow::checkAll);
    m_clearAllAct = makeAction(tr("Clear &All"), tr("Ctrl+A"), &MainWindow::clearAll);
    m_clearFormAct = makeAction(tr("C&lear Form"), tr("Ctrl+L"), &MainWindow::clearForm);
    m_helpAct = makeAction(tr("&Help"), QString(), &MainWindow::help);
    m_aboutAct = makeAction(tr("&About"), QString(), &MainWindow::about);
    // About Qt is a slot of the application object, not of the window, so it is connected
    // separately.
    m_aboutQtAct = makeAction(tr("About &Qt"), QString(), nullptr);
    connect(m_aboutQtAct, &QAction::triggered, qApp, &QApplication::aboutQt);
    m_loginAct = makeAction(tr("Database Login Configuration"), QString(), &MainWindow::ftpUserConfig);
    m_fileNameParsingAct = makeAction(tr("File name parsing"), QString(), nullptr);
    m_fileNameParsingAct->setCheckable(true);
    // The checked state comes from the store, and is unchecked when the key is absent.
    m_fileNameParsingAct->setChecked(loadedSettingsStore().value(SettingsKey::FileNameParsing, false).toBool());
    m_fileNameParsingConfigAct =
        makeAction(tr("Configure file name parsing"), QString(), &MainWindow::fileNameParsingConfig);
}

void MainWindow::createMenus()
{
    m_fileMenu = menuBar()->addMenu(tr("&File"));
    // The parsing-configuration action also appears in the Options menu; one QAction can sit in
    // several menus.
    m_fileMenu->addActions({m_openAct, m_reopenAct, m_fileNameParsingConfigAct});
    m_fileMenu->addSeparator();
    m_fileMenu->addActions({m_saveAsAct, m_saveAsBatchAct});
    m_fileMenu->addSeparator();
    m_fileMenu->addActions({m_uploadAct, m_printAct, m_exitAct});

    m_formMenu = menuBar()->addMenu(tr("F&orm"));
    m_formMenu->addActions({m_checkAllAct, m_clearAllAct, m_clearFormAct});

    m_templateMenu = menuBar()->addMenu(tr("&Template"));
    m_templateMenu->addAction(m_openConfigAct);
    m_templateMenu->addSeparator();
    m_templateMenu->addAction(m_editConfigAct);
    m_templateMenu->addSeparator();
    // QMenu::triggered fires for any action in the menu, so onTriggered also receives the open and
    // edit configuration actions.
    connect(m_templateMenu, &QMenu::triggered, this, &MainWindow::onTriggered);

    m_optionsMenu = menuBar()->addMenu(tr("&Options"));
    m_optionsMenu->addAction(m_loginAct);
    m_optionsMenu->addSeparator();
    m_optionsMenu->addActions({m_fileNameParsingAct, m_fileNameParsingConfigAct});

    // In some styles, a menu-bar separator pushes the Help menu after it to the right end.
    menuBar()->addSeparator();
    m_helpMenu = menuBar()->addMenu(tr("&Help"));
    m_helpMenu->addAction(m_helpAct);
    m_helpMenu->addSeparator();
    m_helpMenu->addActions({m_aboutAct, m_aboutQtAct});
}
