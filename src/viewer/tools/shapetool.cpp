/*
 * Draws a shape by dragging. The press makes a small shape around the point and puts it down. Each
 * left-button drag, and then the release, spans the shape from that origin to the mouse, and the
 * release finishes it. Round kinds are set through setEllipse and box kinds through setCorners.
 */
#include "shapetool.h"

#include <cmath>

namespace {

// A click without a drag makes a shape of this size (image pixels).
constexpr double kClickSize = 5;

} // namespace

void ShapeTool::press(const ToolEvent &e)
{
    if (!m_node || e.button != Qt::LeftButton)
        return;
    m_pressed = true;
    m_origin = e.point;
    emit cursorRequested(SizeAllCursor);
    // h is half of kClickSize, so a click alone gives a round shape of radius 2.5, or corners from
    // origin - (2.5, 2.5) to origin + (2.5, 2.5).
    const double h = kClickSize / 2;
    const QPointF origin = m_origin;
    edit(m_node, [&](Gobject &g) {
        if (gobjectkind::isRound(g.kind()))
            g.setEllipse(origin, h, h);
        else
            g.setCorners(origin - QPointF(h, h), origin + QPointF(h, h));
    });
    putDown();
}

void ShapeTool::move(const ToolEvent &e)
{
    if (!m_pressed || !(e.buttons & Qt::LeftButton))
        return;
    span(e.point);
}

void ShapeTool::release(const ToolEvent &e)
{
    if (!m_pressed)
        return;
    m_pressed = false;
    span(e.point);
    finish();
}

void ShapeTool::span(const QPointF &to)
{
    const QPointF d = to - m_origin;
    // Returning to the press point leaves the click-size shape as it is.
    if (d.isNull())
        return;
    const QPointF origin = m_origin;
    edit(m_node, [&](Gobject &g) {
        switch (g.kind()) {
        case GobjectKind::Ellipse:
            g.setEllipse(origin, d.x(), d.y());
            break;
        case GobjectKind::Circle:
            g.setEllipse(origin, std::hypot(d.x(), d.y()), 0);
            break;
        case GobjectKind::Square: {
            // Example: d = (-3, 7) gives side 7 and the far corner origin + (-7, 7).
            const double side = std::max(std::abs(d.x()), std::abs(d.y()));
            g.setCorners(origin, origin + QPointF(d.x() < 0 ? -side : side, d.y() < 0 ? -side : side));
            break;
        }
        default:
            g.setCorners(origin, to);
            break;
        }
    });
}
