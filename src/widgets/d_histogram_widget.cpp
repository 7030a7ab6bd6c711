/*
 * Keeps raw bin counts per curve with a pen each, turns them into pixel polylines whenever the
 * data, the widget size or a display option changes, and paints those cached polylines. Setters
 * clear m_curves and m_pens together and refill them in drawing order, so index i of m_curves,
 * m_pens and m_polylines refers to the same curve. updateCurves must run after any change before a
 * repaint uses the polylines. The two display options live both in fields and in checkable actions
 * shown by the context menu, and the setters keep the two in step.
 */
#include "d_histogram_widget.h"

#include "dchannelluts.h"
#include "dlevelhistogram.h"
#include "dresample1d.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

DHistogramWidget::DHistogramWidget(QWidget *parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    // The actions read m_logScale and m_bcInterpolation, whose defaults are set in the class, so
    // their check marks start in step with the fields.
    createActions();
}

void DHistogramWidget::createActions()
{
    m_logScaleAction = new QAction(tr("Log scale"), this);
    m_logScaleAction->setCheckable(true);
    m_logScaleAction->setChecked(m_logScale);
    // A triggered action flips the field through the setter rather than passing on the action's
    // new checked state.
    connect(m_logScaleAction, &QAction::triggered, this, &DHistogramWidget::triggerLogScale);

    m_bcInterpolationAction = new QAction(tr("Cubic Interpolation"), this);
    m_bcInterpolationAction->setCheckable(true);
    m_bcInterpolationAction->setChecked(m_bcInterpolation);
    connect(m_bcInterpolationAction, &QAction::triggered, this, &DHistogramWidget::triggerBcInterpolation);
}

QPen DHistogramWidget::curvePen(const QColor &colour, int width) const
{
    return QPen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin);
}

void DHistogramWidget::addCurve(const std::vector<uint32_t> &counts, const QPen &pen)
{
    // Only the raw counts are stored; the caller must run updateCurves before the polylines
    // include this curve.
    m_curves.push_back(counts);
    m_pens.push_back(pen);
}

void DHistogramWidget::setHistogram(const DLevelHistogram &in, const DLevelHistogram &out)
{
    setBins(in.bins, out.bins);
}

void DHistogramWidget::setBins(const std::vector<uint32_t> &in, const std::vector<uint32_t> &out)
{
    m_curves.clear();
    m_pens.clear();
    // Input curve in the text colour, one pixel wider than the output curve drawn after it in the
    // highlight colour.
    addCurve(in, curvePen(palette().color(QPalette::Text), m_penWidth + 1));
    addCurve(out, curvePen(palette().color(QPalette::Highlight), m_penWidth));
    updateCurves();
    update();
}

void DHistogramWidget::setHistograms(const DChannelHistograms &in, const DChannelHistograms &out)
{
    static const QColor channelColours[3] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
    m_curves.clear();
    m_pens.clear();
    // With three or more input channels the first three get red, green and blue and any further
    // ones the text colour; with fewer, all use the text colour.
    const bool colourChannels = in.size() >= 3;
    for (size_t i = 0; i < in.size(); ++i) {
        const QColor colour = colourChannels && i < 3 ? channelColours[i] : palette().color(QPalette::Text);
        addCurve(in[i].bins, curvePen(colour, m_penWidth + 1));
    }
    // Output channels follow all input ones, so one input and one output channel give two
    // polylines and paintEvent fills the first.
    for (const DLevelHistogram &channel : out)
        addCurve(channel.bins, curvePen(palette().color(QPalette::Highlight), m_penWidth));
    updateCurves();
    update();
}

void DHistogramWidget::setLogScale(bool on)
{
    m_logScale = on;
    // setChecked does not emit triggered, so this does not loop back through triggerLogScale.
    m_logScaleAction->setChecked(on);
    updateCurves();
    update();
}

void DHistogramWidget::setBcInterpolation(bool on)
{
    m_bcInterpolation = on;
    m_bcInterpolationAction->setChecked(on);
    updateCurves();
    update();
}

void DHistogramWidget::triggerLogScale()
{
    setLogScale(!m_logScale);
}

void DHistogramWidget::triggerBcInterpolation()
{
    setBcInterpolation(!m_bcInterpolation);
}

std::vector<QPoint> DHistogramWidget::polyline(const std::vector<uint32_t> &counts) const
{
    // One sample per pixel column between the margins, e.g. width 276 gives 256; a widget no wider
    // than both margins gets an empty polyline, which paintEvent skips.
    const int n = width() - 2 * m_horizontalMargin;
    if (n <= 0)
        return {};
    const std::vector<uint32_t> resampled = m_bcInterpolation ? resampleCubic(counts, uint32_t(n))
                                                              : resampleNearest(counts, uint32_t(n));
    std::vector<double> values(resampled.begin(), resampled.end());
    double max = *std::max_element(values.begin(), values.end());
    // Compresses the range: a bin at a tenth of the maximum maps to floor(100 ln 2) = 69, and the
    // new maximum then rescales the curve as before.
    if (m_logScale && max > 0) {
        // The largest value becomes int(100 ln 11) = 239.
        for (double &v : values)
            v = std::floor(100.0 * std::log(10.0 * v / max + 1.0));
        max = *std::max_element(values.begin(), values.end());
    }
    const double innerHeight = height() - 2 * m_verticalMargin;
    std::vector<QPoint> points(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) {
        // An all-zero histogram lies flat on the base line instead of
        // dividing by its zero maximum.
        const double fraction = max > 0 ? values[size_t(j)] / max : 0.0;
        // y grows downward: fraction 1 lands on the top margin, 0 on height() minus the bottom
        // margin; e.g. height 101, margin 1 gives innerHeight 99 and fraction 0.5 gives int(101 -
        // 50.5) = 50.
        points[size_t(j)] = QPoint(m_horizontalMargin + j,
                                   int(height() - (innerHeight * fraction + m_verticalMargin)));
    }
    return points;
}

void DHistogramWidget::updateCurves()
{
    // Rebuilt from scratch, one polyline per stored curve in the same order.
    m_polylines.clear();
    for (const std::vector<uint32_t> &counts : m_curves)
        m_polylines.push_back(polyline(counts));
}

void DHistogramWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(curvePen(palette().color(QPalette::Mid), 2));
    // Base line across the margins along the widget's bottom edge.
    painter.drawLine(m_horizontalMargin, height(), width() - m_horizontalMargin, height());

    // Only the two-curve case fills its first curve; multi-channel sets draw every curve as an
    // outline.
    const bool fillFirst = m_polylines.size() == 2;
    for (size_t i = 0; i < m_polylines.size(); ++i) {
        const std::vector<QPoint> &points = m_polylines[i];
        if (points.empty())
            continue;
        QPainterPath path(points.front());
        for (size_t j = 1; j < points.size(); ++j)
            path.lineTo(points[j]);
        painter.setPen(m_pens[i]);
        // Closes the first curve down to the base line polyline() uses for zero, so the area under
        // it fills with the mid colour while the pen outlines it.
        if (fillFirst && i == 0) {
            const int bottom = height() - m_verticalMargin;
            path.lineTo(points.back().x(), bottom);
            path.lineTo(points.front().x(), bottom);
            path.closeSubpath();
            painter.setBrush(palette().color(QPalette::Mid));
        } else {
            // Clears the brush the filled curve left on the painter.
            painter.setBrush(Qt::NoBrush);
        }
        painter.drawPath(path);
    }
}

void DHistogramWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Polylines depend on width and height, so a resize rebuilds them from the stored counts.
    updateCurves();
    update();
}

void DHistogramWidget::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu lives only for the exec() call; the actions belong to the widget and keep their
    // state between menus.
    QMenu menu(this);
    menu.addAction(m_logScaleAction);
    menu.addAction(m_bcInterpolationAction);
    menu.exec(event->globalPos());
}

void DHistogramWidget::mousePressEvent(QMouseEvent *event)
{
    // Accepting keeps the press from reaching the parent widget.
    event->accept();
}

void DHistogramWidget::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
}

void DHistogramWidget::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}
