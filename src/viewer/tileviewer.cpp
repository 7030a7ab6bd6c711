// The viewer window's construction, settings, window modes, overlay bars and
// status bar.
#include "tileviewer.h"

#include "annotatorcontrolswidget.h"
#include "d_bar_widget.h"
#include "gview.h"
#include "wvcontrolswidget.h"
#include "d_progress_circle.h"
#include "dconfig.h"
#include "scalebar.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>

namespace {

// The settings store is opened with these names, and readValue gets the same two to learn whether
// a window size was ever stored.
const QString kOrganisation = QStringLiteral("Varnholt");
const QString kApplication = QStringLiteral("Vistrel4VX");
const QString kDefaultsFile = QStringLiteral("wv4vx.ini");

} // namespace

TileViewer::TileViewer()
    : QMainWindow(nullptr)
{
    // The timer is shared with the lambda so the clock outlives the constructor; it counts from
    // the window's construction until setClock replaces it.
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    m_clock = [elapsed] { return elapsed->elapsed(); };

    m_parser = std::make_unique<WVMessageParser>(&m_server);
    connectLinkSignals();

    // Settings are loaded before the create methods and readSettings read them.
    m_settings = std::make_unique<DConfig>(kOrganisation, kApplication, kDefaultsFile);
    m_settings->load();

    setObjectName(QStringLiteral("MainWidget"));
    setWindowTitle(tr("Vistrel"));
    // Image files dropped on the window open in it.
    setAcceptDrops(true);

    // The callbacks and the repaint signal are wired to the manager before the view is handed it.
    installLibraryCallbacks();
    connect(&m_manager, &WVImageManager::repaintRequired, this, &TileViewer::onRepaintRequired);

    m_view = new DScrollImageView(this);
    m_view->setViewerWindow(this);
    m_view->setImageManager(&m_manager);

    m_centralWidget = new QWidget(this);
    m_centralWidget->setObjectName(QStringLiteral("centralwidget"));
    m_centralLayout = new QGridLayout(m_centralWidget);
    m_centralLayout->setObjectName(QStringLiteral("gridLayout"));
    m_centralLayout->setSpacing(2);
    m_centralLayout->setContentsMargins(2, 2, 2, 2);
    m_sliderT = new QSlider(Qt::Horizontal, m_centralWidget);
    m_sliderT->setObjectName(QStringLiteral("horizontalSlider"));
    m_sliderT->setToolTip(QCoreApplication::translate("MainWindow", "T (time)"));
    m_sliderZ = new QSlider(Qt::Vertical, m_centralWidget);
    m_sliderZ->setObjectName(QStringLiteral("verticalSlider"));
    // Inverted, plane 0 of depth sits at the top and the keys step the same way.
    m_sliderZ->setInvertedAppearance(true);
    m_sliderZ->setInvertedControls(true);
    m_sliderZ->setToolTip(QCoreApplication::translate("MainWindow", "Z (depth)"));
    m_centralLayout->addWidget(m_view, 0, 0);
    m_centralLayout->addWidget(m_sliderT, 1, 0);
    m_centralLayout->addWidget(m_sliderZ, 0, 1);
    // Both sliders stay hidden until setupPageSliders finds more than one plane along their axis.
    m_sliderT->hide();
    m_sliderZ->hide();
    setCentralWidget(m_centralWidget);

    // qOverload picks the three-argument changeZoom that matches the signal.
    connect(m_view, &DScrollImageView::zoomChangeRequest, this,
            qOverload<int, bool, QPointF>(&TileViewer::changeZoom));
    connect(m_view, &DScrollImageView::viewAreaMoved, this, &TileViewer::updateVisArea);
    connect(m_view, &DScrollImageView::cursorMoved, this, &TileViewer::onVisCursorMoved);
    connect(m_sliderT, &QSlider::valueChanged, this, &TileViewer::onSliderT);
    connect(m_sliderZ, &QSlider::valueChanged, this, &TileViewer::onSliderZ);

    createControls();
    createAnnotator();
    createButtonPanel();
    createGraphicsLayer();

    setWindowFlags(Qt::WindowTitleHint);
    createActions();
    createMenus();
    createStatusBar();

    // This is read before restoring. With no stored size, the restored geometry is replaced by 85%
    // of the available area, centred in it: 1920x1040 gives 1632x884.
    const bool placedBefore = readValue(kOrganisation, kApplication, QStringLiteral("MainWidget/size")).isValid();
    m_settings->restoreGeometry(this, false);
    // The first time, the image needs more room between the two docks than
    // the store's default window size leaves it.
    if (const QRect available = defaultAvailableArea(); !placedBefore && !available.isNull())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, available.size() * 0.85, available));
    m_settings->restoreGeometry(m_controls, true);

    // The bars start hidden. resizeEvent and the placing methods test them for null and place only
    // those shown.
    m_scaleBar = new DScaleBar(this);
    m_scaleBar->hide();
    m_metadataBar = new DMetaDataBar(this);
    m_metadataBar->hide();

    // Runs last, since it configures the view and the manager built above.
    readSettings();
}

TileViewer::~TileViewer()
{
    // The window's geometry is stored only when AllowSavePosition is true (the default); the
    // controls' geometry is always stored.
    m_settings->save();
    if (m_settings->value(QStringLiteral("AllowSavePosition"), true).toBool())
        m_settings->saveGeometry(this);
    m_settings->saveGeometry(m_controls);
    delete m_scaleBar;
    delete m_metadataBar;
    // The panel, the layer and the view point into the image manager, which
    // goes before the window's children do.
    delete m_controls;
    delete m_annotator;
    delete m_graphics;
    delete m_centralWidget;
}

void TileViewer::createButtonPanel()
{
    m_buttonPanel = new QWidget(this);
    auto *grid = new QGridLayout(m_buttonPanel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    // Each button is made in the panel with its clicked signal connected to the given slot.
    const auto button = [this](const QString &text, void (TileViewer::*slot)()) {
        auto *b = new QPushButton(text, m_buttonPanel);
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    QPushButton *next = button(tr("&Next"), &TileViewer::onNextBtnClicked);
    QPushButton *prev = button(tr("&Prev"), &TileViewer::onPrevBtnClicked);
    // Prev and Next each span two of the four columns; the row below holds Save, Apply, OK and
    // Cancel.
    grid->addWidget(prev, 0, 0, 1, 2);
    grid->addWidget(next, 0, 2, 1, 2);
    m_saveButton = button(tr("&Save"), &TileViewer::onSaveBtnClicked);
    m_applyButton = button(tr("&Apply"), &TileViewer::onApplyBtnClicked);
    grid->addWidget(m_saveButton, 1, 0);
    grid->addWidget(m_applyButton, 1, 1);
    grid->addWidget(button(tr("&OK"), &TileViewer::onOkBtnClicked), 1, 2);
    grid->addWidget(button(tr("&Cancel"), &TileViewer::onCancelBtnClicked), 1, 3);
    // Shown only while an unreadable annotation is kept.
    m_discardButton = button(tr("Discard unreadable annotations"), &TileViewer::onDiscardRefusedAnnotation);
    m_discardButton->hide();
    grid->addWidget(m_discardButton, 2, 0, 1, 4);
    // Maximum keeps the panel no larger than its size hint inside the dock.
    m_buttonPanel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    addFixedDock(QStringLiteral("bottomDockWidget"), Qt::RightDockWidgetArea, m_buttonPanel);
}

void TileViewer::createStatusBar()
{
    m_statusBar = new QStatusBar(this);
    m_infoLabel = new QLabel(m_manager.infoText(), m_statusBar);
    m_cursorLabel = new QLabel(QStringLiteral("[0x0]"), m_statusBar);
    m_operationLabel = new QLabel(m_statusBar);
    // Minimum widths, in pixels, keep the labels from jumping as their text changes.
    const std::pair<QLabel *, int> labels[] = {{m_infoLabel, 180}, {m_cursorLabel, 200}, {m_operationLabel, 200}};
    for (const auto &[label, width] : labels) {
        label->setMinimumWidth(width);
        m_statusBar->addWidget(label);
    }
    setStatusBar(m_statusBar);
}

void TileViewer::readSettings()
{
    const auto flag = [this](const char *key, bool fallback) {
        return m_settings->value(QLatin1String(key), fallback).toBool();
    };
    m_view->setUseLargeCursors(flag("UseLargeCursors", false));
    m_manager.smoothZoom = flag("UseSmoothZoom", false);
    m_manager.dynamicEnhancement = flag("UseDynamicEnhancement", false);
    // Histograms and look-up tables are rebuilt after the two manager flags are set, so the first
    // display follows the stored options.
    m_manager.computeHistograms(0, 0, 0, 0, m_manager.zoomLevel);
    m_manager.updateLuts();
    m_view->setWheelToPan(flag("UseWheelToPan", false));
    m_view->setCenterSmallImages(flag("CenterSmallImages", true));
    m_view->onUpdateScreen();
    // m_fullVirtualScreen is still false here, so the toggle enters the mode.
    if (flag("FullVirtualScreen", false))
        fullVirtualScreen();
}

void TileViewer::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // The bars are children of the window placed over the canvas, so they need the canvas origin
    // in window coordinates.
    const QPoint offset = m_view->canvas()->mapTo(this, QPoint());
    if (m_scaleBar && m_scaleBar->isVisible())
        m_scaleBar->placeInView(m_view->canvas(), offset);
    if (m_metadataBar && m_metadataBar->isVisible())
        m_metadataBar->placeInView(m_view->canvas(), offset);
}

void TileViewer::closeEvent(QCloseEvent *event)
{
    // Closing is always accepted; the destructor stores the settings.
    event->accept();
}

void TileViewer::fullScreen()
{
    // This toggles between full screen, with the status bar hidden, and the normal state.
    if (windowState() != Qt::WindowFullScreen) {
        setWindowState(Qt::WindowFullScreen);
        m_statusBar->hide();
    } else {
        setWindowState(Qt::WindowNoState);
        m_statusBar->show();
    }
}

void TileViewer::fullVirtualScreen()
{
    if (!m_fullVirtualScreen) {
        // The normal geometry is stored before leaving it, so the else branch can restore it.
        m_settings->saveGeometry(this);
        const QRect desktop = virtualDesktopRect();
        const QRect frame = frameGeometry();
        // Frame size less client size is what the title bar and borders take.
        const QSize frameSize = frame.size() - size();
        move(desktop.topLeft());
        resize(2 * desktop.width() - frameSize.width(), 2 * desktop.height() - frameSize.height());
        m_fullVirtualScreen = true;
    } else {
        setWindowState(Qt::WindowNoState);
        // Leaving the mode restores the geometry the same way the constructor does.
        const bool placedBefore = readValue(kOrganisation, kApplication, QStringLiteral("MainWidget/size")).isValid();
    m_settings->restoreGeometry(this, false);
    // The first time, the image needs more room between the two docks than
    // the store's default window size leaves it.
    if (const QRect available = defaultAvailableArea(); !placedBefore && !available.isNull())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, available.size() * 0.85, available));
    m_settings->restoreGeometry(m_controls, true);
        m_statusBar->show();
        m_fullVirtualScreen = false;
    }
}

void TileViewer::placeScaleBar(bool show)
{
    if (!m_scaleBar)
        return;
    // The bar is hidden when it has nothing to show or was not asked for.
    if (m_scaleBar->isEmpty() || !show)
        m_scaleBar->hide();
    else
        m_scaleBar->placeInView(m_view->canvas(), m_view->canvas()->mapTo(this, QPoint()));
}

void TileViewer::refreshMetadataBar()
{
    if (!m_metadataBar)
        return;
    m_metadataBar->setMetadata(m_manager.metadataHtml());
    // The bar is shown only when it has text and ShowMetadataBar is set, which defaults to false.
    if (!m_metadataBar->isEmpty() && m_settings->value(QStringLiteral("ShowMetadataBar"), false).toBool())
        m_metadataBar->placeInView(m_view->canvas(), m_view->canvas()->mapTo(this, QPoint()));
    else
        m_metadataBar->hide();
}

void TileViewer::setupPageSliders()
{
    const auto setup = [](QSlider *slider, int count) {
        // The blocker keeps setRange and setValue from calling onSliderT or onSliderZ while the
        // slider is reset.
        const QSignalBlocker quiet(slider);
        // For 5 time points the range is 0..4; a count of 0 gives 0..0, and the slider shows only
        // for more than one plane.
        slider->setRange(0, std::max(count - 1, 0));
        slider->setSingleStep(1);
        slider->setValue(0);
        slider->setVisible(count > 1);
    };
    setup(m_sliderT, timePoints());
    setup(m_sliderZ, depthPlanes());
}

int TileViewer::timePoints() const
{
    // Counts come from image 0 of the pyramid; without its info there are no planes.
    const RasterInfo *info = m_manager.pyramid.imageAt(0).info();
    return info ? static_cast<int>(info->tSize) : 0;
}

int TileViewer::depthPlanes() const
{
    const RasterInfo *info = m_manager.pyramid.imageAt(0).info();
    return info ? static_cast<int>(info->zSize) : 0;
}
