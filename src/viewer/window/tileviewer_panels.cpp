// The window's side of the controls panel and the annotation layer: what it
// builds of them, what it hands them and what it takes from them.
#include "tileviewer.h"

#include "annotationbuttons.h"
#include "annotatorcontrolswidget.h"
#include "gview.h"
#include "questionbox.h"
#include "subAreaLabel.h"
#include "treemodel.h"
#include "vieweractions.h"
#include "viewerstatusbar.h"
#include "wvcontrolswidget.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QScopedValueRollback>

namespace {

// The application's wait cursor for the lifetime of the object.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace

QDockWidget *TileViewer::addFixedDock(const QString &name, Qt::DockWidgetArea area, QWidget *widget)
{
    auto *dock = new QDockWidget(this);
    dock->setObjectName(name);
    dock->setAllowedAreas(area);
    dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    dock->setWidget(widget);
    addDockWidget(area, dock);
    return dock;
}

void TileViewer::createControls()
{
    m_controls = new WVControlsWidget(this);
    m_controls->setChannelNames(m_manager.channelNames(), m_manager.displayChannel(0), m_manager.displayChannel(1),
                                m_manager.displayChannel(2));
    m_controls->setEnhancementNames(m_manager.generatorNames(), 0);
    const QList<WVLiveEnhancement *> &modifiers = m_manager.modifiers();
    for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
        m_controls->addModifierBox(*it);
    connect(m_controls, &WVControlsWidget::channelsChanged, this, [this](int r, int g, int b, int y, int m, int c) {
        const std::pair<int, int> channels[] = {{0, r}, {1, g}, {2, b}, {4, y}, {5, m}, {6, c}};
        for (const auto &[display, channel] : channels)
            m_manager.setDisplayChannel(display, channel);
        refreshDisplay();
    });
    connect(m_controls, &WVControlsWidget::enhancementChanged, this, &TileViewer::onEnhancementChanged);
    connect(m_controls, &WVControlsWidget::zoomChanged, this, [this](int z) { changeZoom(z); });
    connect(m_controls, &WVControlsWidget::visCenterChanged, this, &TileViewer::onVisCenterChanged);
    connect(m_controls, &WVControlsWidget::visCenterSelected, m_view, &DScrollImageView::onUpdateScreen);
    connect(m_controls, &WVControlsWidget::pageChanged, this, &TileViewer::onPageChanged);
    // The overview shows what the view shows: Negative, Brightness/Contrast
    // and Levels included.
    connect(&m_manager, &WVImageManager::repaintRequired, this, &TileViewer::showThumbnailInControls);
    addFixedDock(QStringLiteral("controlsDockWidget"), Qt::RightDockWidgetArea, m_controls);
    m_controls->show();
}

void TileViewer::createAnnotator()
{
    m_annotator = new AnnotatorControlsWidget(this);
    addFixedDock(QStringLiteral("annotatorControlsDockWidget"), Qt::LeftDockWidgetArea, m_annotator);
    connect(m_annotator, &AnnotatorControlsWidget::SelectionChanged, m_view, &DScrollImageView::onUpdateScreen);
    connect(m_annotator, &AnnotatorControlsWidget::toolChangeRequested, m_view, &DScrollImageView::setInputMode);

    m_buttons = new AnnotationButtons(
        [this] {
            m_graphics->finishDrawing();
            return annotationXml();
        },
        this);
    addFixedDock(QStringLiteral("bottomDockWidget"), Qt::RightDockWidgetArea, m_buttons);
    m_buttons->setNotify([this](QMessageBox::Icon kind, const QString &text, int milliseconds) {
        notifyAboutImage(kind, text, milliseconds);
    });
    // Counted as handed over before the form (and a save, a move to the
    // next image) hears of it.
    m_buttons->setPending([this] { return m_replacesRefused || drawingsChanged(); });
    connect(m_buttons, &AnnotationButtons::handedBack, this, [this](const QString &gobjectXml) {
        drawingsHandedOver();
        emit dataUpdated(gobjectXml);
    });
    m_buttons->setLeaveQuestion([this] { return mayLeaveDrawings(); });
    connect(m_buttons, &AnnotationButtons::nextRequested, this, &TileViewer::loadNextRequest);
    connect(m_buttons, &AnnotationButtons::prevRequested, this, &TileViewer::loadPrevRequest);
    connect(m_buttons, &AnnotationButtons::reloadRequested, this, &TileViewer::reloadRequest);
    connect(m_buttons, &AnnotationButtons::closeRequested, this, [this] {
        const QScopedValueRollback<bool> byButton(m_closingByButton, true);
        close();
    });
    // Nothing drawn on a refused annotation could be handed back, so nothing
    // can be drawn.
    connect(m_buttons, &AnnotationButtons::refusedChanged, this, [this](bool refused) {
        m_annotator->setEnabled(!refused);
        if (refused)
            m_view->setInputMode(0);
        // Given up by the user: the drawings start from none, and replace
        // the annotation at the next hand-over (setAnnotation, which frees
        // the buttons of a text it read, counts from what it read).
        if (!refused) {
            drawingsHandedOver();
            m_replacesRefused = true;
        }
    });
}

void TileViewer::createGraphicsLayer()
{
    m_graphics = new gView(this);
    m_graphics->setImageManager(&m_manager);
    m_view->setGraphicsLayer(m_graphics);
    connect(m_graphics, &DGraphicsLayer::changed, m_view, &DScrollImageView::onGraphicsLayerChanged);
    m_controls->thumbLabel()->setGraphicsLayer(m_graphics);
    connect(m_graphics, &gView::movePage, m_controls, &WVControlsWidget::onSliderValueChanged);
    connect(m_annotator, &AnnotatorControlsWidget::RemoveTemplate, m_graphics, &gView::onRemoveTemplate);
    connect(m_annotator, &AnnotatorControlsWidget::SelectionChanged, m_graphics, &gView::onSelectionChanged);
    connect(m_annotator, &AnnotatorControlsWidget::gobjectChosen, m_graphics, &gView::onGobjectChosen);
    connect(m_annotator, &AnnotatorControlsWidget::configChangeRequested, m_graphics,
            &gView::OnConfigChangeRequested);
    connect(m_annotator, &AnnotatorControlsWidget::FocusInTree, m_graphics, &gView::OnFocusInTree);
    connect(m_annotator, &AnnotatorControlsWidget::EnvSelectionChanged, m_graphics, &gView::OnEnvSelectionChanged);
    connect(m_annotator, &AnnotatorControlsWidget::toolSelected, m_graphics, &gView::selectTool);
    connect(m_annotator, &AnnotatorControlsWidget::projectGraphicsToAllPages, this, [this](bool on) {
        m_graphics->setProjectGraphicsToAllPages(on);
        m_view->onUpdateScreen();
    });
    connect(m_graphics, &gView::envUpdated, m_annotator, &AnnotatorControlsWidget::onEnvUpdated);
    connect(m_graphics, &gView::selectionUpdated, m_annotator, &AnnotatorControlsWidget::onSelectionUpdated);
    connect(m_graphics, &gView::removeSelected, m_annotator, &AnnotatorControlsWidget::onRemoveBtnReleased);
    connect(m_graphics, &gView::setViewCursor, m_view, &DScrollImageView::onSetViewCursor);
    connect(m_graphics, &gView::mouseReleaseOnTool, m_annotator, &AnnotatorControlsWidget::onToolMouseRelease);
    // The status line shows the shape as it ends up, not as the last move had it.
    connect(m_graphics, &gView::measurementChanged, this, &TileViewer::showLayerMeasurement);
    // The layer hears of a page from the window once it is shown (loadFile),
    // never of one asked for that could not be.
    m_annotator->setModel(m_graphics->gobjectModel());
}

void TileViewer::showThumbnailInControls()
{
    m_controls->setThumbnail(m_manager.thumbnail(m_controlsThumbSize), static_cast<int>(m_manager.pyramid.width()),
                             static_cast<int>(m_manager.pyramid.height()));
}

void TileViewer::onEnhancementChanged(int e)
{
    m_manager.selectGenerator(e);
    WVLutGenerator *generator = m_manager.generator(e);
    m_controls->setEnhancementControlsWidget(generator ? generator->controlsWidget() : nullptr);
    refreshDisplay();
}

QString TileViewer::layerMeasurementText() const
{
    return m_graphics->measurementText(m_manager.pixelSizeX(1), m_manager.pixelSizeY(1));
}

void TileViewer::setEnvironment(const QString &environment)
{
    const WaitCursor wait;
    m_graphics->setEditSchema(environment);
}

void TileViewer::setAnnotation(const QString &gobjectXml)
{
    const WaitCursor wait;
    const bool read = m_graphics->loadGobjects(gobjectXml);
    m_buttons->setRefused(!read, m_graphics->gobjectModel()->errorString());
    // What was read is what the form holds, whatever its layout.
    drawingsHandedOver();
    if (m_graphics->gobjectModel()->rowCount() > 0)
        m_annotator->expandAndSelectAll();
}

bool TileViewer::isAnnotationRefused() const
{
    return m_buttons->isRefused();
}

void TileViewer::drawingsHandedOver()
{
    m_handedRevision = m_graphics->gobjectModel()->revision();
    m_replacesRefused = false;
}

bool TileViewer::drawingsChanged() const
{
    // Nothing can be drawn on an annotation that was refused, and it stays
    // as it is.
    return !m_buttons->isRefused() && m_graphics->gobjectModel()->revision() != m_handedRevision;
}

bool TileViewer::showsHandedText() const
{
    return !m_buttons->isRefused() && !m_replacesRefused && !drawingsChanged();
}

bool TileViewer::mayLeaveDrawings()
{
    // Only a form takes the drawings; nothing changed, nothing to ask.
    if (!m_formImageOnly || !drawingsChanged())
        return true;
    // Its Save writes the whole form: what the form holds unsaved is named
    // too.
    UnsavedWork work = m_buttons->formWork();
    work.image = m_formImage;
    work.sidecar = m_formSidecar;
    work.drawings = true;
    work.formStays = true;
    switch (askAboutUnsavedWork(this, work)) {
    case UnsavedAnswer::Save:
        return m_buttons->handBackAndSave(FormSaving::Always);
    case UnsavedAnswer::Discard:
        return true;
    case UnsavedAnswer::Cancel:
        break;
    }
    return false;
}

bool TileViewer::handDrawingsToForm()
{
    return m_buttons->handBack();
}

void TileViewer::setFormSaver(FormSaver saver)
{
    m_buttons->setSaver(std::move(saver));
}

void TileViewer::showLayerMeasurement()
{
    if (m_view->inputMode() != 1)
        return;
    const QString text = layerMeasurementText();
    if (!text.isEmpty())
        m_statusBar->cursorLabel()->setText(text);
}

QString TileViewer::annotationXml() const
{
    return m_graphics->gobjectModel()->toXml();
}

