/*
 * Draws a ring of kSegments strokes whose grey levels sit in m_levels, lit from the first one on
 * according to the last progress set, with an optional text in the middle. setProgress rewrites
 * every level and m_litCount but repaints only when the lit count moves, so a text change alone
 * waits for a later repaint. The shared overlay helpers give the look, the rounded mask on each
 * resize and the panel behind a child.
 */
#include "d_progress_circle.h"

#include "d_overlay.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
// Room for the text inside the strokes, which start at radius 50 and are 14
// wide, in the 200-unit drawing square.
constexpr double kTextWidth = 80;
} // namespace

DProgressCircle::DProgressCircle(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::FramelessWindowHint)
{
    // Every stroke starts dim until the first setProgress.
    m_levels.fill(kUnlit);
    setWindowTitle(tr("Progress"));
    setAttribute(Qt::WA_StaticContents);
    doverlay::setupOverlay(this);
}

void DProgressCircle::setProgress(int percent, const QString &s)
{
    const int p = std::clamp(percent, 0, 100);
    // Rounds to the nearest stroke: 4% gives floor(0.98) = 0, 5% gives floor(1.1) = 1, 100% lights
    // all 12.
    const int lit = int(std::floor(p / 100.0 * kSegments + 0.5));
    m_levels.fill(kUnlit);
    std::fill_n(m_levels.begin(), lit, kLit);
    m_text = s;
    if (lit != m_litCount) {
        m_litCount = lit;
        update();
    }
}

void DProgressCircle::setProgress(int percent)
{
    setProgress(percent, QString());
}

void DProgressCircle::setText(const QString &s)
{
    m_text = s;
}

void DProgressCircle::setText()
{
    setText(QString());
}

void DProgressCircle::showCentered(QWidget *widget, QPoint offset)
{
    // E.g. an 800 x 600 widget gives side 120 and the top-left at x 340, y 240.
    const int side = int(std::min(widget->width(), widget->height()) / 5.0);
    resize(side, side);
    const int x = int(widget->width() / 2.0 - side / 2.0);
    const int y = int(widget->height() / 2.0 - side / 2.0);
    doverlay::placeOver(this, widget, offset, QPoint(x, y));
    setProgress(0, QString());
    show();
}

void DProgressCircle::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    doverlay::applyMask(this, 20);
}

void DProgressCircle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (parentWidget())
        doverlay::drawPanel(painter, size(), QColor(0, 0, 0, 200), 0.8, 8, 8);

    // Drawn on a 200-unit square: strokes from radius 50 to 75.
    const double side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(side / 200.0, side / 200.0);
    // Starts at the top; each positive rotation turns clockwise in Qt's y-down coordinates, so
    // strokes light clockwise.
    painter.rotate(-90);
    for (const uint8_t level : m_levels) {
        painter.setPen(QPen(QColor(level, level, level), 14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(50, 0, 75, 0);
        painter.rotate(360.0 / kSegments);
    }
    if (m_text.isEmpty())
        return;
    // Twelve turns of 30 degrees leave a net -90, so this turns the text upright again.
    painter.rotate(90);
    painter.setPen(Qt::white);
    QFont font = doverlay::labelFont(40);
    font.setItalic(false);
    // A longer text shrinks to fit inside the ring of strokes.
    const double width = QFontMetricsF(font).horizontalAdvance(m_text);
    if (width > kTextWidth)
        font.setPointSizeF(std::max(1.0, font.pointSizeF() * kTextWidth / width));
    painter.setFont(font);
    // TextDontClip lets the text spill out of the 30-unit box while staying centred on the origin.
    painter.drawText(QRectF(-15, -15, 30, 30), Qt::AlignCenter | Qt::TextDontClip, m_text);
}
