/*
 * Shows the whole image as a pixmap centred in the label, and maps label points to image pixels by
 * subtracting the centring offset and dividing by the scale. Painting draws the label, then the
 * overlay layer and the visible-area rectangle at thumbnail scale. Presses, drags and releases
 * move that rectangle and report image positions. A release without any motion is reported as a
 * tool click instead.
 */
#include "subAreaLabel.h"

#include "dgraphicslayer.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

DSubAreaLabel::DSubAreaLabel(QWidget *parent) : QLabel(parent)
{
    // Mouse tracking delivers move events with no button held, so cursorPositionChanged is
    // reported while hovering.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::OtherFocusReason);
}

// The old layer is disconnected first, so only the current layer's changes trigger repaints.
void DSubAreaLabel::setGraphicsLayer(DGraphicsLayer *layer)
{
    if (m_layer)
        disconnect(m_layer, &DGraphicsLayer::changed, this, &DSubAreaLabel::onGraphicsLayerChanged);
    m_layer = layer;
    if (m_layer)
        connect(m_layer, &DGraphicsLayer::changed, this, &DSubAreaLabel::onGraphicsLayerChanged);
}

void DSubAreaLabel::onGraphicsLayerChanged(QRegion)
{
    update();
}

void DSubAreaLabel::updatePixmapOffset()
{
    // Centres the pixmap: a 200x150 label with a 100x50 pixmap gives offset (50, 50).
    const QPixmap pm = pixmap();
    m_offset = pm.isNull() ? QPointF(0, 0)
                           : QPointF((width() - pm.width()) / 2.0, (height() - pm.height()) / 2.0);
}

void DSubAreaLabel::setImageSize(QSize size)
{
    m_imageSize = size;
    const QPixmap pm = pixmap();
    const int imageSide = std::max(size.width(), size.height());
    // An empty image has no scale to speak of; 1 keeps the conversions finite.
    m_scale = pm.isNull() || imageSide <= 0 ? 1.0 : double(std::max(pm.width(), pm.height())) / imageSide;
    updatePixmapOffset();
}

void DSubAreaLabel::setImage(QSize size, QRectF visibleArea)
{
    // repaint() paints at once, so this paint runs with the overlay off before the previous
    // setting is restored.
    const bool overlay = m_overlay;
    m_overlay = false;
    setImageSize(size);
    m_visible = visibleArea;
    repaint();
    m_overlay = overlay;
}

void DSubAreaLabel::setVisibleArea(QRectF area)
{
    m_visible = area;
    repaint();
}

void DSubAreaLabel::setOverlayEnabled(bool on)
{
    m_overlay = on;
    repaint();
}

void DSubAreaLabel::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    // With an empty visible area nothing is drawn and m_areaRect keeps its last value.
    if (!m_overlay || !(m_visible.width() > 0) || !(m_visible.height() > 0))
        return;
    updatePixmapOffset();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_layer) {
        // The layer paints in image pixels, so the painter is moved and scaled to thumbnail space
        // first.
        painter.translate(m_offset);
        painter.scale(m_scale, m_scale);
        m_layer->paint(&painter, QRegion());
        painter.resetTransform();
    }
    // With offset 50 and scale 0.05, a visible area starting at x = 1000 is drawn from x = 100.
    m_areaRect = QRectF(m_offset.x() + m_scale * m_visible.x(), m_offset.y() + m_scale * m_visible.y(),
                        m_scale * m_visible.width(), m_scale * m_visible.height());
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::red, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawRect(m_areaRect);
    painter.setPen(QPen(Qt::yellow, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawRect(m_areaRect.adjusted(-1, -1, 1, 1));
    if (m_dragging) {
        painter.setPen(QPen(Qt::yellow, 4, Qt::DotLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawRect(m_dragRect);
    }
}

void DSubAreaLabel::mousePressEvent(QMouseEvent *event)
{
    m_pressPos = event->position().toPoint();
    m_dragging = true;
    m_moved = false;
    m_dragRect = m_areaRect;
    m_dragRect.moveCenter(event->position());
}

void DSubAreaLabel::mouseMoveEvent(QMouseEvent *event)
{
    m_moved = true;
    const QPointF pos = event->position();
    if (m_dragging) {
        // m_follow makes the view follow the drag live rather than only on release.
        if (m_follow) {
            setCursor(Qt::SizeAllCursor);
            emit areaPositionChanged(toImage(pos));
            setFocus(Qt::MouseFocusReason);
        }
        m_dragRect.moveCenter(pos);
        update();
    }
    emit cursorPositionChanged(toImage(pos));
}

void DSubAreaLabel::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    unsetCursor();
    const QPointF image = toImage(event->position());
    // A press and release with no move in between counts as a click.
    if (m_moved) {
        emit areaPositionChanged(image);
        emit areaPositionSelected(image);
        setFocus(Qt::MouseFocusReason);
        update();
    } else {
        emit toolButtonPressed(image, event->button());
    }
}

void DSubAreaLabel::enterEvent(QEnterEvent *event)
{
    // Clears a drag whose release happened outside the label.
    m_dragging = false;
    QLabel::enterEvent(event);
}

void DSubAreaLabel::keyPressEvent(QKeyEvent *event)
{
    // Arrow keys shift the centre by a tenth of the rectangle. Other keys are ignored, which
    // passes them on to the parent.
    QPointF centre = m_areaRect.center();
    switch (event->key()) {
    case Qt::Key_Left: centre.rx() -= m_areaRect.width() / 10; break;
    case Qt::Key_Right: centre.rx() += m_areaRect.width() / 10; break;
    case Qt::Key_Up: centre.ry() -= m_areaRect.height() / 10; break;
    case Qt::Key_Down: centre.ry() += m_areaRect.height() / 10; break;
    default: event->ignore(); return;
    }
    emit areaPositionSelected(toImage(centre));
    event->accept();
}
