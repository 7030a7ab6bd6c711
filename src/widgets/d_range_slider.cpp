/*
 * Keeps two forms of the sub-range in step: the public double values and the handles' pixel
 * positions on the track. Values set by setRange, setSub or the owner go to pixels through
 * updatePositions; a drag moves the pixels and updateValues derives the values from them, so
 * dragged values step by one track pixel. resizeEvent lays the track out from the width and
 * re-derives the pixels.
 */
#include "d_range_slider.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <cstdlib>

DRangeSlider::DRangeSlider(QWidget *parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    m_lowerX = m_trackLeft = m_handleSize;
    // Track from the widget's width at construction; resizeEvent recomputes it once the widget
    // gets its size.
    m_upperX = m_trackRight = width() - m_handleSize;
}

int DRangeSlider::positionOf(double value, bool upper) const
{
    const double span = rangeMax - rangeMin;
    // An empty range is one value: the lower handle sits at the track's left
    // end and the upper one at its right end.
    if (span == 0 || !std::isfinite(span))
        return upper ? m_trackRight : m_trackLeft;
    // Linear map: range 0..100 on a track from 10 to 210 puts 25 at 10 + 200 * 0.25 = 60.
    const double x = m_trackLeft + (m_trackRight - m_trackLeft) * (value - rangeMin) / span;
    // A NaN value lands on the track end of its handle.
    if (std::isnan(x))
        return upper ? m_trackRight : m_trackLeft;
    // Far-off values from outside stay representable.
    const double limit = 1 << 24;
    return int(std::clamp(x, -limit, limit));
}

void DRangeSlider::updatePositions()
{
    m_lowerX = positionOf(lowerValue, false);
    m_upperX = positionOf(upperValue, true);
}

void DRangeSlider::updateValues()
{
    // A track of no width gives no values, so the current ones stay.
    const int track = m_trackRight - m_trackLeft;
    if (track <= 0)
        return;
    const double span = rangeMax - rangeMin;
    // Inverse of positionOf: pixel 60 on a track from 10 to 210 with range 0..100 gives 25.
    const double lower = rangeMin + span * (m_lowerX - m_trackLeft) / track;
    const double upper = rangeMin + span * (m_upperX - m_trackLeft) / track;
    if (lower == lowerValue && upper == upperValue)
        return;
    lowerValue = lower;
    upperValue = upper;
    emit valuesChanged();
    emit rangeChanged(lower, upper);
    emit sliderChanged(this);
}

void DRangeSlider::setRange(double _min, double _max)
{
    // The sub-range resets to the whole range.
    rangeMin = lowerValue = _min;
    rangeMax = upperValue = _max;
    updatePositions();
    update();
}

void DRangeSlider::setSub(double _min, double _max)
{
    lowerValue = _min;
    upperValue = _max;
    updatePositions();
    update();
}

QString DRangeSlider::label(double value) const
{
    // %.0f rounds to the nearest whole number; %.2f keeps two decimals.
    return QString::asprintf(integerLabels ? "%.0f" : "%.2f", value);
}

QString DRangeSlider::lowerLabel() const
{
    return label(lowerValue);
}

QString DRangeSlider::upperLabel() const
{
    return label(upperValue);
}

void DRangeSlider::drawHandle(QPainter &painter, double x, double y, double size)
{
    // Upward-pointing triangle centred on (x, y), size wide and size high.
    const QPointF corners[3] = {QPointF(x - size / 2, y + size / 2), QPointF(x, y - size / 2),
                                QPointF(x + size / 2, y + size / 2)};
    painter.drawConvexPolygon(corners, 3);
}

void DRangeSlider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPen pen(palette().color(QPalette::Text), 2, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawLine(m_trackLeft, m_trackY, m_trackRight, m_trackY);

    // Lower handle filled dark, upper one with the base colour.
    painter.setBrush(palette().color(QPalette::Dark));
    drawHandle(painter, m_lowerX, m_trackY, m_handleSize);
    painter.setBrush(palette().color(QPalette::Base));
    drawHandle(painter, m_upperX, m_trackY, m_handleSize);

    // Labels sit two handle sizes below the track line.
    const int baseline = m_trackY + 2 * m_handleSize;
    painter.drawText(m_trackLeft + m_handleSize, baseline, lowerLabel());
    // Wide labels ("65535.00") end inside the widget rather than being cut off.
    const QString upper = upperLabel();
    const int upperRight = width() - 1 - painter.fontMetrics().horizontalAdvance(upper);
    // The label starts at the further left of two places: 15 pixels plus a handle before the
    // track's end, or where its advance ends on the widget's last column.
    painter.drawText(qMin(m_trackRight - m_handleSize - 15, upperRight), baseline, upper);
}

void DRangeSlider::mousePressEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    m_lastMouseX = p.x();
    m_lastMouseY = p.y();
    // A press that picks no handle makes later moves do nothing until the next press.
    m_dragged = Handle::None;
    // A press at most half a handle below the track line picks the nearer handle; an equal
    // distance picks the lower one.
    if (p.y() - m_trackY <= m_handleSize / 2)
        m_dragged = std::abs(p.x() - m_upperX) < std::abs(p.x() - m_lowerX) ? Handle::Upper : Handle::Lower;
}

void DRangeSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragged == Handle::None)
        return;
    const QPoint p = event->position().toPoint();
    // Handles follow the pointer's change in x since the last event, not its absolute position.
    const int dx = p.x() - m_lastMouseX;
    // A press on handles lying on each other picks the lower one, which
    // cannot pass the upper: dragging right then takes the upper one.
    if (m_dragged == Handle::Lower && dx > 0 && m_lowerX >= m_upperX)
        m_dragged = Handle::Upper;
    if (m_dragged == Handle::Lower) {
        const int x = m_lowerX + dx;
        // Lower stays within [trackLeft, upperX - 1] and upper within [lowerX + 1, trackRight], so
        // a drag leaves them at least one pixel apart.
        m_lowerX = x < m_trackLeft ? m_trackLeft : qMin(x, m_upperX - 1);
    } else {
        const int x = m_upperX + dx;
        m_upperX = x < m_lowerX + 1 ? m_lowerX + 1 : qMin(x, m_trackRight);
    }
    updateValues();
    update();
    // The pointer is stored even when the handle was held at a limit, so moving back moves the
    // handle at once.
    m_lastMouseX = p.x();
    m_lastMouseY = p.y();
}

void DRangeSlider::mouseReleaseEvent(QMouseEvent *)
{
    m_dragged = Handle::None;
}

void DRangeSlider::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Track line half a handle plus two pixels from the top, keeping the triangle's tip inside;
    // each end leaves a handle's width.
    m_trackY = int(m_handleSize * 0.5 + 2);
    m_trackLeft = m_handleSize;
    m_trackRight = width() - m_handleSize;
    updatePositions();
    update();
}
