// The viewer window's construction: its layout, its parts and how they are
// connected; its settings, window modes, overlay bars and status bar.
#include "tileviewer.h"
#include "tileviewer_shownimage.h"

#include "annotationbuttons.h"
#include "annotatorcontrolswidget.h"
#include "gview.h"
#include "vistreldownload.h"
#include "wvcontrolswidget.h"
#include "dconfig.h"
#include "operationprogress.h"
#include "pagesliders.h"
#include "overlaybars.h"
#include "scrollImageView.h"
#include "vieweractions.h"
#include "viewerkeys.h"
#include "viewerstatusbar.h"

#include <QCloseEvent>
#include <QAction>
#include <QDockWidget>
#include <QGridLayout>
#include <QSlider>
#include <QStyle>

TileViewer::TileViewer()
    : QMainWindow(nullptr)
{
    // No image yet: nothing shown of one.
    m_image = std::make_unique<ShownImage>(*this);
    // Loaded first: the geometry, the stored options, the overlay bars and the full-virtual-screen
    // flag below all read it.
    m_settings = std::make_unique<DConfig>(viewerkeys::Organisation, viewerkeys::Application, viewerkeys::DefaultsFile);
    m_settings->load();

    setObjectName(QStringLiteral("MainWidget"));
    setWindowTitle(tr("Vistrel"));
    // Image files dropped on the window open in it.
    setAcceptDrops(true);

    m_statusBar = new ViewerStatusBar(m_manager.infoText(), this);
    setStatusBar(m_statusBar);
    // The status bar comes first because the progress puts its bar into it and its texts into its
    // operation label.
    m_progress = new OperationProgress(this, m_statusBar, m_statusBar->operationLabel());
    // m_manager is a member, so it is destroyed before the QMainWindow destructor deletes child
    // objects such as this one; the manager never outlives the progress, as installInto requires.
    m_progress->installInto(m_manager);
    m_vistrelDownload = std::make_unique<VistrelDownload>(*m_settings, *m_progress, *m_statusBar, *this);
    connect(&m_manager, &WVImageManager::repaintRequired, this, [this] { m_view->onUpdateScreen(); });

    m_view = new DScrollImageView(this);
    // The view reports to the progress object, and its stepwise repaint reads that object's cancel
    // test.
    m_view->setViewerWindow(m_progress);
    m_view->setImageManager(&m_manager);
    // Needs the view and the manager: the view goes into the grid, and the page sliders read the
    // manager.
    createCentralWidget();

    createControls();
    createAnnotator();
    createGraphicsLayer();

    setWindowFlags(Qt::WindowTitleHint);
    // Made before the actions, which are handed its scale bar.
    m_overlays = new OverlayBars(this, *m_settings, *m_view, m_manager);
    m_actions = new ViewerActions({this, m_settings.get(), m_view, &m_manager, m_overlays->scaleBar()});
    // Needs both the actions and the overlays that are made just above.
    connectActions();
    m_link = std::make_unique<ViewerLinkController>(*this, *m_settings, this);
    connectLink();

    restoreGeometry();
    // Follows the window's own geometry; the controls dock exists by now, because createControls
    // has run.
    m_settings->restoreGeometry(m_controls, true);

    // Runs after connectActions and connectLink, so any switch signal it emits reaches the
    // overlays and the link parser.
    m_actions->applyStoredOptions();
    // Last, once the geometry is restored: fullVirtualScreen saves the current geometry before it
    // enlarges the window.
    if (m_settings->value(viewerkeys::FullVirtualScreen, false).toBool())
        fullVirtualScreen();
}

void TileViewer::setServerSession(OVSession *session)
{
    m_vistrelDownload->setSession(session);
    m_actions->setServerSession(session);
}

TileViewer::~TileViewer()
{
    // The image goes while the parts that show it are still there.
    m_image.reset();
    m_settings->save();
    // The window's position is stored only when AllowSavePosition allows it; the controls dock's
    // geometry is stored every time.
    if (m_settings->value(viewerkeys::AllowSavePosition, true).toBool())
        m_settings->saveGeometry(this);
    m_settings->saveGeometry(m_controls);
    // The overlay bars refer to the settings, the view and the manager, so they are deleted here,
    // while all three still exist.
    delete m_overlays;
    // The panel, the layer and the view point into the image manager, which
    // goes before the window's children do.
    delete m_controls;
    delete m_annotator;
    delete m_graphics;
    delete m_centralWidget;
}

void TileViewer::createCentralWidget()
{
    m_centralWidget = new QWidget(this);
    m_centralWidget->setObjectName(QStringLiteral("centralwidget"));
    m_centralLayout = new QGridLayout(m_centralWidget);
    m_centralLayout->setObjectName(QStringLiteral("gridLayout"));
    m_centralLayout->setSpacing(2);
    m_centralLayout->setContentsMargins(2, 2, 2, 2);
    m_pageSliders = new PageSliders(m_manager, m_centralWidget);
    // In the grid, the view is at (0,0), the time slider is below it at (1,0) and the depth slider
    // is to its right at (0,1).
    m_centralLayout->addWidget(m_view, 0, 0);
    m_centralLayout->addWidget(m_pageSliders->time(), 1, 0);
    m_centralLayout->addWidget(m_pageSliders->depth(), 0, 1);
    setCentralWidget(m_centralWidget);

    connect(m_view, &DScrollImageView::zoomChangeRequest, this, &TileViewer::changeZoom);
    connect(m_view, &DScrollImageView::viewAreaMoved, this, &TileViewer::updateVisArea);
    connect(m_view, &DScrollImageView::cursorMoved, this, &TileViewer::onVisCursorMoved);
    connect(m_pageSliders, &PageSliders::pageChosen, this, [this](int page) {
        // A page chosen while an operation runs is ignored; loading it would go through loadImage,
        // which cancels the running operation.
        if (!m_progress->isRunning())
            loadPageOfShownFile(page);
    });
}

// The actions that the window, its link and its operation carry out; the
// others (options, export, files, boxes) are the actions' own.
void TileViewer::connectActions()
{
    using A = ViewerActions;
    // Each connection uses the window as its context, so it ends with the window.
    const auto on = [this](A::Action a, auto &&slot) { connect(m_actions->action(a), &QAction::triggered, this, slot); };
    on(A::Exit, [this] { close(); });
    on(A::Save, [this] { m_buttons->save(); });
    on(A::Reload, [this] { m_buttons->reload(); });
    on(A::ZoomIn, [this] { changeZoom(1); });
    on(A::ZoomOut, [this] { changeZoom(-1); });
    on(A::NormalSize, [this] { changeZoom(0); });
    // Passes the fit level as an absolute level; the default centre of (-1, -1) keeps the zoom
    // around the view's centre.
    on(A::FitToWindow, [this] { changeZoom(m_manager.fitZoomLevel(m_view->canvasRect().size()), true); });
    on(A::FullScreen, [this] { fullScreen(); });
    on(A::FullVirtualScreen, [this] { fullVirtualScreen(); });
    on(A::Controls, [this] {
        m_controls->show();
        // The check mark is set from the dock's visibility after show, not from the action's
        // toggled state.
        m_actions->action(A::Controls)->setChecked(m_controls->isVisible());
    });
    on(A::RotateRight, [this] { onRotate(90); });
    on(A::RotateLeft, [this] { onRotate(-90); });
    on(A::Rotate180, [this] { onRotate(180); });
    on(A::ProjectMaximum, [this] { projectPlanes(true); });
    on(A::ProjectMinimum, [this] { projectPlanes(false); });
    connect(m_actions, &A::scaleBarSwitched, m_overlays, &OverlayBars::placeScaleBar);
    connect(m_actions, &A::metadataBarSwitched, m_overlays, &OverlayBars::refreshMetadataBar);
    // Page -1 opens the file as new: loadFile then refreshes the controls and pushes the image
    // state to the link.
    connect(m_actions, &A::openRequested, this, [this](const QString &file) { loadImage(file, -1); });
    connect(m_actions, &A::downloadOpened, this, [this](const OVDownloadedFiles &files) {
        // A downloaded image other than the form's image is refused before anything running is
        // cancelled; a download with no image still reaches loadDownload, which reports its
        // errors.
        if (!files.image.isEmpty() && !mayShow(files.image))
            return;
        m_progress->cancel();
        loadDownload(files, -1);
    });
}

void TileViewer::connectLink()
{
    using A = ViewerActions;
    ViewerLinkController *link = m_link.get();
    // The menu's server actions go to the link controller.
    connect(m_actions->action(A::StartServer), &QAction::triggered, link, &ViewerLinkController::serverStart);
    connect(m_actions->action(A::StopServer), &QAction::triggered, link, &ViewerLinkController::serverStop);
    connect(m_actions->action(A::DisconnectClient), &QAction::triggered, link,
            &ViewerLinkController::serverDisconnect);
    // Start is enabled only while the server is not listening, and Stop only while it is.
    connect(link, &ViewerLinkController::listeningChanged, this, [this](bool listening) {
        m_actions->action(A::StartServer)->setEnabled(!listening);
        m_actions->action(A::StopServer)->setEnabled(listening);
    });
    // The bool from clientChanged enables or disables Disconnect directly.
    connect(link, &ViewerLinkController::clientChanged, m_actions->action(A::DisconnectClient), &QAction::setEnabled);
    connect(link, &ViewerLinkController::scaleBarRequested, m_actions, &A::showScaleBar);
    connect(link, &ViewerLinkController::metadataBarRequested, m_actions, &A::showMetadataBar);

    // The client's requests that the window and its actions carry out.
    WVMessageParser *parser = link->parser();
    // The client's rotations and projections call the same methods, with the same values, as the
    // menu actions.
    connect(parser, &WVMessageParser::rotateRight, this, [this] { onRotate(90); });
    connect(parser, &WVMessageParser::rotateLeft, this, [this] { onRotate(-90); });
    connect(parser, &WVMessageParser::rotate180, this, [this] { onRotate(180); });
    connect(parser, &WVMessageParser::projectMax, this, [this] { projectPlanes(true); });
    connect(parser, &WVMessageParser::projectMin, this, [this] { projectPlanes(false); });
    connect(parser, &WVMessageParser::fullVirtualScreen, this, &TileViewer::fullVirtualScreen);
    connect(parser, &WVMessageParser::trigSmoothZoom, m_actions, &A::trigSmoothZoom);
    connect(parser, &WVMessageParser::trigDynEnhance, m_actions, &A::trigDynamicEnhancement);

    // What the client hears of the window's work.
    connect(m_actions, &A::smoothZoomSwitched, parser, &WVMessageParser::sendShowSmoothZoom);
    connect(m_actions, &A::dynamicEnhancementSwitched, parser, &WVMessageParser::sendShowDynEnhance);
    // The client hears of an operation only at its first shown update, which comes once the
    // operation has lasted 500 ms, or at once for operationStartNow.
    connect(m_progress, &OperationProgress::shown, parser, &WVMessageParser::sendOperationStart);
    connect(m_progress, &OperationProgress::progressed, parser, &WVMessageParser::sendOperationProgress);
    connect(m_progress, &OperationProgress::stopped, parser, &WVMessageParser::sendOperationEnd);
}

void TileViewer::restoreGeometry()
{
    // Read before the stored geometry is applied: a stored MainWidget/size means the window was
    // placed in an earlier run.
    const bool placedBefore =
        readValue(viewerkeys::Organisation, viewerkeys::Application, QStringLiteral("MainWidget/size")).isValid();
    m_settings->restoreGeometry(this, false);
    // The first time, the image needs more room between the two docks than
    // the store's default window size leaves it.
    if (const QRect available = defaultAvailableArea(); !placedBefore && !available.isNull())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, available.size() * 0.85, available));
}

void TileViewer::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // m_overlays is null until the constructor makes it, and resize events may arrive before then.
    if (m_overlays)
        m_overlays->followCanvas();
}

void TileViewer::closeEvent(QCloseEvent *event)
{
    // The close box and Exit are no Cancel: drawings not handed to the form
    // are asked about.
    if (m_closingByButton || mayLeaveDrawings())
        event->accept();
    else
        event->ignore();
}

void TileViewer::fullScreen()
{
    if (windowState() != Qt::WindowFullScreen) {
        setWindowState(Qt::WindowFullScreen);
        // The status bar is hidden in full screen and shown again when full screen ends.
        m_statusBar->hide();
    } else {
        setWindowState(Qt::WindowNoState);
        m_statusBar->show();
    }
}

void TileViewer::fullVirtualScreen()
{
    if (!m_fullVirtualScreen) {
        // The current geometry is saved first, so that leaving the mode can restore it.
        m_settings->saveGeometry(this);
        const QRect desktop = virtualDesktopRect();
        const QRect frame = frameGeometry();
        // The frame's extra size is the frame geometry minus the client size.
        const QSize frameSize = frame.size() - size();
        move(desktop.topLeft());
        // Example: a 3840x1080 desktop with a frame that adds 16x39 gives a window of 2 * 3840 -
        // 16 = 7664 by 2 * 1080 - 39 = 2121.
        resize(2 * desktop.width() - frameSize.width(), 2 * desktop.height() - frameSize.height());
        m_fullVirtualScreen = true;
    } else {
        setWindowState(Qt::WindowNoState);
        // Leaving the mode restores the stored window and dock geometry, and shows the status bar
        // even if fullScreen had hidden it.
        restoreGeometry();
        m_settings->restoreGeometry(m_controls, true);
        m_statusBar->show();
        m_fullVirtualScreen = false;
    }
}

