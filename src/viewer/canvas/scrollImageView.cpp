/*
 * Shows a large rendered image in a canvas widget with two scroll bars, and paints an annotation
 * layer over it. The view filters the canvas's events. Paint events draw the image from the
 * manager tile by tile, then the layer, with grey round an image smaller than the canvas. Mouse,
 * wheel and keys either pan and request zoom steps or, in input mode 1, go to the layer. The
 * scroll position is kept twice, as reals in m_scroll and rounded in the canvas's scrollPosition,
 * which painting, canvas scrolling and mouse forwarding share; the bars follow it through setBars,
 * and m_updatingBars keeps their signals from feeding back into scrollTo.
 */
#include "scrollImageView.h"

#include "dgraphicslayer.h"
#include "wvimagemanager.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// This grey fills the canvas outside an image smaller than the canvas.
const QColor kBorderGrey(128, 128, 128);

// A 128 x 128 cursor outlined in black over white, for displays seen from afar.
QCursor drawnCursor(const QPainterPath &shape, QPoint hotSpot)
{
    // The transparent fill leaves only the path visible. The painter is ended before QCursor takes
    // the pixmap, so the cursor gets the finished drawing.
    QPixmap pixmap(128, 128);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::white);
    painter.drawPath(shape);
    painter.end();
    return QCursor(pixmap, hotSpot.x(), hotSpot.y());
}

// The path is in the pixmap's 128-pixel coordinates. Its tip at (9, 8) is also the hot spot, so a
// click lands where the arrow points.
QCursor largeArrow()
{
    QPainterPath path;
    path.moveTo(9, 8);
    path.lineTo(9, 104);
    path.lineTo(33, 82);
    path.lineTo(50, 120);
    path.lineTo(66, 113);
    path.lineTo(49, 76);
    path.lineTo(82, 76);
    path.closeSubpath();
    return drawnCursor(path, {9, 8});
}

// The cross is symmetric about (64, 64), which is its hot spot.
QCursor largeMove()
{
    // Four arrow heads on a cross, clockwise from the top tip.
    const QPolygonF outline({{64, 4},    {82, 26},  {70, 26},  {70, 58},  {102, 58}, {102, 46}, {124, 64}, {102, 82},
                             {102, 70}, {70, 70},  {70, 102}, {82, 102}, {64, 124}, {46, 102}, {58, 102}, {58, 70},
                             {26, 70},  {26, 82},  {4, 64},   {26, 46},  {26, 58},  {58, 58},  {58, 26},  {46, 26}});
    QPainterPath path;
    path.addPolygon(outline);
    path.closeSubpath();
    return drawnCursor(path, {64, 64});
}

} // namespace

// The widget draws no system background. With static contents, a resize only sends paint events
// for newly exposed parts. Mouse tracking delivers moves without a button, which the view reports
// as cursor positions. No context menu is shown, so a right press and release reach the view,
// where they zoom out.
DSlowPaintWidget::DSlowPaintWidget(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_StaticContents);
    // Every pixel is painted (image or grey), which lets a scroll blit.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_PaintOnScreen, false);
    setAttribute(Qt::WA_PaintUnclipped, false);
    setMouseTracking(true);
    setAcceptDrops(true);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setEnabled(true);
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::OtherFocusReason);
}

// The canvas sits at (0, 0), the vertical bar to its right and the horizontal bar below. The event
// filter routes all of the canvas's paint and input through eventFilter here.
DScrollImageView::DScrollImageView(QWidget *parent)
    : QWidget(parent), m_largeArrow(largeArrow()), m_largeMove(largeMove())
{
    setObjectName(QStringLiteral("ImageViewForm"));
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    m_canvas = new DSlowPaintWidget(this);
    m_canvas->setObjectName(QStringLiteral("widget"));
    m_canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_hBar = new QScrollBar(Qt::Horizontal, this);
    m_hBar->setObjectName(QStringLiteral("horizontalScrollBar"));
    m_vBar = new QScrollBar(Qt::Vertical, this);
    m_vBar->setObjectName(QStringLiteral("verticalScrollBar"));
    m_hBar->setTracking(true);
    m_vBar->setTracking(true);
    grid->addWidget(m_canvas, 0, 0);
    grid->addWidget(m_vBar, 0, 1);
    grid->addWidget(m_hBar, 1, 0);

    m_canvas->installEventFilter(this);
    setFocusProxy(m_canvas);
    connect(m_hBar, &QScrollBar::valueChanged, this, &DScrollImageView::horizontalValueChanged);
    connect(m_vBar, &QScrollBar::valueChanged, this, &DScrollImageView::verticalValueChanged);

    // The virtual size spans every screen of the desktop. Above 12,000,000 pixels painting becomes
    // progressive: 7680 x 4320 (33,177,600) qualifies, 3840 x 2160 (8,294,400) does not.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QSize desktop = screen->virtualSize();
        m_progressive = qint64(desktop.width()) * desktop.height() > 12000000;
    }
    // A 1 x 1 image sets the bar ranges and scroll position before any real image arrives.
    setImageSize({1, 1}, {0, 0});
    setFocus(Qt::OtherFocusReason);
}

// The old layer is disconnected so that it no longer triggers repaints once replaced.
void DScrollImageView::setGraphicsLayer(DGraphicsLayer *layer)
{
    if (m_layer)
        disconnect(m_layer, &DGraphicsLayer::changed, this, &DScrollImageView::onGraphicsLayerChanged);
    m_layer = layer;
    if (m_layer)
        connect(m_layer, &DGraphicsLayer::changed, this, &DScrollImageView::onGraphicsLayerChanged);
}

void DScrollImageView::setCenterSmallImages(bool on)
{
    if (on == m_centerSmall)
        return;
    m_centerSmall = on;
    onUpdateScreen();
}

// The current shape is reapplied so the new cursor size shows at once.
void DScrollImageView::setUseLargeCursors(bool on)
{
    m_largeCursors = on;
    onSetViewCursor(m_cursorShape);
}

// An arrow without large cursors unsets the canvas cursor, which then follows its parent. Shapes
// other than arrow and move are cast straight to Qt::CursorShape.
void DScrollImageView::onSetViewCursor(WVCursorShape shape)
{
    m_cursorShape = shape;
    if (shape == Qt::ArrowCursor) {
        if (m_largeCursors)
            m_canvas->setCursor(m_largeArrow);
        else
            m_canvas->unsetCursor();
    } else if (shape == Qt::SizeAllCursor) {
        m_canvas->setCursor(m_largeCursors ? m_largeMove : QCursor(Qt::SizeAllCursor));
    } else {
        m_canvas->setCursor(QCursor(static_cast<Qt::CursorShape>(shape)));
    }
}

QRect DScrollImageView::canvasRect() const
{
    return {0, 0, m_canvas->width(), m_canvas->height()};
}

// Each axis takes the smaller of canvas and image: a canvas of 800 x 600 over an image of 500 x
// 900 gives 500 x 600.
QSize DScrollImageView::visibleSize() const
{
    return {std::min(m_canvas->width(), m_imageSize.width()), std::min(m_canvas->height(), m_imageSize.height())};
}

QPointF DScrollImageView::visibleCenter() const
{
    const QSize s = visibleSize();
    return m_scroll + QPointF(s.width() / 2.0, s.height() / 2.0);
}

// The bar maximum is the image size less the canvas size, or 0 when the image fits. An image 2000
// wide in a canvas 800 wide gives 0..1200, with a page step of 800. A range change can clamp a
// bar's value and emit valueChanged, which the flag makes the handlers ignore.
void DScrollImageView::updateScrollBars()
{
    m_updatingBars = true;
    m_hBar->setRange(0, std::max(0, m_imageSize.width() - m_canvas->width()));
    m_hBar->setPageStep(m_canvas->width());
    m_vBar->setRange(0, std::max(0, m_imageSize.height() - m_canvas->height()));
    m_vBar->setPageStep(m_canvas->height());
    m_updatingBars = false;
}

void DScrollImageView::setBars()
{
    m_updatingBars = true;
    m_hBar->setValue(qRound(m_scroll.x()));
    m_vBar->setValue(qRound(m_scroll.y()));
    m_updatingBars = false;
}

// The forced centring does nothing when the image fits on both axes, because scrollTo returns
// early. This method then resets the scroll position and repaints itself.
void DScrollImageView::setImageSize(QSize size, QPointF centre)
{
    m_imageSize = size;
    updateScrollBars();
    if (m_manager)
        m_canvas->zoomLevel = m_manager->zoomLevel;
    centerOn(centre, true);
    if (m_canvas->width() >= size.width() && m_canvas->height() >= size.height()) {
        m_scroll = {0, 0};
        m_canvas->scrollPosition = {0, 0};
        setBars();
        onUpdateScreen();
    }
    emitViewArea();
}

// Half the canvas is taken in whole pixels, so a width of 801 moves the point 400 pixels from the
// left edge.
void DScrollImageView::centerOn(QPointF point, bool force)
{
    scrollTo(point - QPointF(m_canvas->width() / 2, m_canvas->height() / 2), force);
}

// The point is clamped to the bar range: with a canvas 800 wide and an image 2000 wide, x = 1500
// becomes 1200. An unchanged position is skipped unless forced.
void DScrollImageView::scrollTo(QPointF point, bool force)
{
    if (m_canvas->width() >= m_imageSize.width() && m_canvas->height() >= m_imageSize.height())
        return;
    point.setX(std::clamp<double>(point.x(), 0, m_hBar->maximum()));
    point.setY(std::clamp<double>(point.y(), 0, m_vBar->maximum()));
    if (!force && std::abs(point.x() - m_scroll.x()) < 1e-12 && std::abs(point.y() - m_scroll.y()) < 1e-12)
        return;
    const QPoint oldRounded = m_canvas->scrollPosition;
    m_scroll = point;
    m_canvas->scrollPosition = point.toPoint();
    // When dynamicEnhancement is 1, the whole canvas is painted anew instead of scrolled.
    if (force || (m_manager && m_manager->dynamicEnhancement == 1)) {
        onUpdateScreen();
    } else {
        // Keep the pixels still in view; only the uncovered strip is painted.
        const QPoint d = oldRounded - m_canvas->scrollPosition;
        if (!d.isNull())
            m_canvas->scroll(d.x(), d.y());
    }
    setBars();
    emitViewArea();
}

// A bar changes only its own axis. Changes made by setBars or updateScrollBars are ignored.
void DScrollImageView::horizontalValueChanged(int value)
{
    if (!m_updatingBars)
        scrollTo({double(value), m_scroll.y()}, false);
}

void DScrollImageView::verticalValueChanged(int value)
{
    if (!m_updatingBars)
        scrollTo({m_scroll.x(), double(value)}, false);
}

// The whole canvas is repainted, whatever region the layer reports.
void DScrollImageView::onGraphicsLayerChanged(QRegion)
{
    onUpdateScreen();
}

bool DScrollImageView::hasImage() const
{
    return m_manager && !m_manager->isEmpty();
}

// Without an image a synchronous repaint draws the grey at once. On ordinary desktops update()
// schedules one paint.
void DScrollImageView::onUpdateScreen()
{
    if (!hasImage()) {
        m_canvas->repaint();
        return;
    }
    if (!m_progressive) {
        m_canvas->update();
        return;
    }
    // Huge desktops: paint tile by tile so that the running operation can stop it.
    const bool watching = m_window && !m_window->operationCancelled();
    if (watching)
        m_window->operationStart();
    const QRect canvas = canvasRect();
    for (int y = 0; y < canvas.height(); y += m_tileSize) {
        if (watching && m_window->operationCancelled())
            break;
        bool cancelled = false;
        for (int x = 0; x < canvas.width(); x += m_tileSize) {
            if (watching && (cancelled = m_window->operationCancelled()))
                break;
            m_canvas->repaint(QRect(x, y, m_tileSize, m_tileSize) & canvas);
        }
        if (cancelled)
            break;
    }
    if (watching)
        m_window->operationStop();
}

// Each rectangle is cut into tile-sized pieces clipped to it. A rectangle of 600 x 300 at the
// origin with tile 256 gives six pieces, the right ones 88 wide and the bottom ones 44 tall.
// right() and bottom() are inclusive, so the last row and column are kept.
std::vector<QRect> DScrollImageView::splitRegion(const QRegion &region, int tile)
{
    std::vector<QRect> pieces;
    for (const QRect &r : region)
        for (int y = r.top(); y <= r.bottom(); y += tile)
            for (int x = r.left(); x <= r.right(); x += tile)
                pieces.push_back(QRect(x, y, tile, tile) & r);
    return pieces;
}

// Each axis gets half the spare room, or 0 when the image is larger. A canvas of 1000 x 800 over
// an image of 600 x 900 gives (200, 0). Without an image the size counts as 0, so the offset is
// half the canvas.
QPoint DScrollImageView::centringOffset() const
{
    if (!m_centerSmall)
        return {0, 0};
    const QSize image = hasImage() ? m_imageSize : QSize(0, 0);
    const QSize canvas = m_canvas->size();
    return {std::max(0, (canvas.width() - image.width()) / 2), std::max(0, (canvas.height() - image.height()) / 2)};
}

// The event region loses the part outside the image, which is painted grey, and the rest is
// rendered piece by piece. The manager is asked for image pixels with inclusive right and bottom
// edges, and only the piece-sized top-left of its result is drawn. m_renderedArea keeps a running
// count of the pixels rendered.
void DScrollImageView::paintCanvas(const QRegion &eventRegion)
{
    m_canvas->painting = true;
    const QSize image = hasImage() ? m_imageSize : QSize(0, 0);
    m_offset = centringOffset();
    QRegion region = eventRegion;
    const QSize canvas = m_canvas->size();
    if (image.width() < canvas.width() || image.height() < canvas.height()) {
        const QRect imageRect(m_offset, image);
        region = eventRegion & imageRect;
        QPainter grey(m_canvas);
        for (const QRect &r : eventRegion - imageRect)
            grey.fillRect(r, kBorderGrey);
    }
    if (hasImage()) {
        QPainter painter(m_canvas);
        // Image, overlay and mouse all use the rounded scroll position, the
        // one whose difference the canvas scrolls by: a vertex then sits on
        // the pixels it was drawn on, at any fractional scroll position.
        const QPoint shift = m_canvas->scrollPosition - m_offset;
        for (const QRect &piece : splitRegion(region, m_tileSize)) {
            const int left = piece.left() + shift.x();
            const int top = piece.top() + shift.y();
            const QImage &rendered = m_manager->render(left, top, left + piece.width() - 1, top + piece.height() - 1);
            m_renderedArea += qint64(piece.width()) * piece.height();
            painter.drawImage(piece, rendered, QRect(0, 0, piece.width(), piece.height()), Qt::ColorOnly);
        }
        // The layer paints in image coordinates: the painter is moved back by the shift and scaled
        // by the manager's scale, and the layer gets the visible rectangle at the rounded scroll
        // position.
        if (m_layer) {
            const double s = m_manager->scale();
            painter.translate(-QPointF(shift));
            painter.scale(s, s);
            const QSize visible = visibleSize();
            m_layer->paint(&painter, QRegion(QRect(m_canvas->scrollPosition, visible)));
        }
    }
    m_canvas->painting = false;
}

bool DScrollImageView::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true for paint, resize, mouse and wheel keeps the canvas's own handlers from
    // running.
    if (watched != m_canvas)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Paint:
        paintCanvas(static_cast<QPaintEvent *>(event)->region());
        return true;
    case QEvent::Resize: {
        // The bars are updated first, since a range change may clamp their values. An axis on
        // which the image fits scrolls back to 0.
        updateScrollBars();
        m_scroll = {m_canvas->width() < m_imageSize.width() ? double(m_hBar->value()) : 0.0,
                    m_canvas->height() < m_imageSize.height() ? double(m_vBar->value()) : 0.0};
        m_canvas->scrollPosition = m_scroll.toPoint();
        // The centring offset may have changed: the old pixels are stale.
        m_canvas->update();
        emitViewArea();
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::MouseButtonDblClick:
        mouseEvent(static_cast<QMouseEvent *>(event));
        return true;
    case QEvent::Wheel:
        wheel(static_cast<QWheelEvent *>(event));
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Keys the view leaves go up to the viewer window.
        return key(static_cast<QKeyEvent *>(event));
    default:
        return QWidget::eventFilter(watched, event);
    }
}

// Reports come at most once per 100 ms; the first always passes, because the timer starts invalid.
// The position becomes image pixels: (10, 20) at scroll (100, 50) with no offset reports (110,
// 70).
void DScrollImageView::reportCursor(QPointF position)
{
    if (m_cursorTimer.isValid() && m_cursorTimer.elapsed() <= 100)
        return;
    m_cursorTimer.start();
    emit cursorMoved((position + m_scroll).toPoint() - m_offset);
}

void DScrollImageView::forwardMouse(QMouseEvent *event)
{
    if (!m_layer)
        return;
    // The event is rebuilt in image pixels, using the same rounded scroll position as painting, so
    // the layer sees a press where the drawing is shown.
    const QPointF pos = event->position() + QPointF(m_canvas->scrollPosition - m_offset);
    QMouseEvent forwarded(event->type(), pos, QPointF(QCursor::pos()), event->button(), event->buttons(),
                          event->modifiers());
    switch (event->type()) {
    case QEvent::MouseButtonPress: m_layer->mousePressEvent(&forwarded); break;
    case QEvent::MouseButtonRelease: m_layer->mouseReleaseEvent(&forwarded); break;
    case QEvent::MouseMove: m_layer->mouseMoveEvent(&forwarded); break;
    case QEvent::MouseButtonDblClick: m_layer->mouseDoubleClickEvent(&forwarded); break;
    default: break;
    }
}

// In input mode 1 without Alt, every event goes to the layer. Otherwise the mouse pans, and a
// double click is still forwarded only in input mode 1. Press and release take focus so keys reach
// the canvas afterwards.
void DScrollImageView::mouseEvent(QMouseEvent *event)
{
    const QEvent::Type type = event->type();
    const bool draw = m_inputMode == 1 && !(event->modifiers() & Qt::AltModifier);
    if (type == QEvent::MouseButtonDblClick) {
        if (m_inputMode == 1)
            forwardMouse(event);
        return;
    }
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease)
        m_canvas->setFocus(Qt::MouseFocusReason);
    if (type == QEvent::MouseMove)
        reportCursor(event->position());

    if (draw) {
        if (type == QEvent::MouseButtonPress) {
            m_dragging = true;
            m_pressedButton = event->button();
        } else if (type == QEvent::MouseButtonRelease) {
            m_dragging = false;
        }
        m_pressPos = event->position();
        forwardMouse(event);
        return;
    }

    if (type == QEvent::MouseButtonPress) {
        m_dragging = true;
        m_pressPos = event->position();
        m_pressedButton = event->button();
        onSetViewCursor(Qt::SizeAllCursor);
    } else if (type == QEvent::MouseMove) {
        if (!m_dragging)
            return;
        // The image follows the mouse: moving 10 pixels right scrolls 10 pixels left. Clearing the
        // pressed button makes a release after any move a pan, which only repaints.
        scrollTo(m_scroll - (event->position() - m_pressPos), false);
        m_pressedButton = Qt::NoButton;
        m_pressPos = event->position();
    } else if (type == QEvent::MouseButtonRelease) {
        m_dragging = false;
        onSetViewCursor(Qt::ArrowCursor);
        const QPointF centre = event->position() + m_scroll;
        // A release without movement zooms one step in for the left button and one step out for
        // the right, about the image point under the mouse.
        if (m_pressedButton == Qt::LeftButton)
            emit zoomChangeRequest(+1, false, centre);
        else if (m_pressedButton == Qt::RightButton)
            emit zoomChangeRequest(-1, false, centre);
        else
            onUpdateScreen();
        m_pressedButton = Qt::NoButton;
    }
}

void DScrollImageView::wheel(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    event->accept();
    if (delta.y() != 0) {
        // angleDelta is in eighths of a degree, so a usual notch of 120 pans 15 pixels. When
        // zooming, rolling down (negative) steps in and rolling up steps out. Horizontal delta
        // scrolls only when there is no vertical delta.
        const int d = delta.y() / 8;
        if (m_wheelToPan)
            scrollTo({m_scroll.x(), m_scroll.y() - d}, false);
        else
            emit zoomChangeRequest(delta.y() < 0 ? +1 : -1, false, event->position() + m_scroll);
    } else if (delta.x() != 0) {
        scrollTo({m_scroll.x() - delta.x() / 8, m_scroll.y()}, false);
    }
}

bool DScrollImageView::key(QKeyEvent *event)
{
    // In input mode 1 the layer gets every key, and the key is consumed even without a layer.
    if (m_inputMode == 1) {
        if (m_layer) {
            if (event->type() == QEvent::KeyPress)
                m_layer->keyPressEvent(event);
            else
                m_layer->keyReleaseEvent(event);
        }
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    int dx = 0, dy = 0;
    switch (event->key()) {
    case Qt::Key_Left: dx = -1; break;
    case Qt::Key_Right: dx = 1; break;
    case Qt::Key_Up: dy = -1; break;
    case Qt::Key_Down: dy = 1; break;
    default: return false;
    }
    const QSize visible = visibleSize();
    // An arrow press scrolls a tenth of the visible size, so a view 500 wide moves 50 pixels.
    // Releases and other keys return false.
    scrollTo(m_scroll + QPointF(visible.width() / 10.0 * dx, visible.height() / 10.0 * dy), false);
    event->accept();
    return true;
}
