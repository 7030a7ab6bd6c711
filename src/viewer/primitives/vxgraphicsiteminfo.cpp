#include "vxgraphicsiteminfo.h"

#include "gobjectlayer.h"
#include "treeitem.h"

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QPainter>

#include <cmath>
#include <limits>

namespace {

const char *const kStyleNames[] = {"solid", "dashed", "dotted", "dash-dotted", "dash-dot-dotted"};

} // namespace

VXGraphicsItemInfo::~VXGraphicsItemInfo()
{
    // The scene may delete an item before its node does: the node must not
    // delete it a second time.
    if (m_treeItem)
        m_treeItem->forgetItem();
}

void VXGraphicsItemInfo::setCurrentPage(int page)
{
    m_currentPage = page;
}

void VXGraphicsItemInfo::setItem(TreeItem *item)
{
    m_treeItem = item;
}

void VXGraphicsItemInfo::setPage(int page)
{
    if (page != -2)
        m_page = page;
}

int VXGraphicsItemInfo::page() const
{
    return m_page;
}

void VXGraphicsItemInfo::setLineWidth(int width)
{
    if (double(width) != m_lineWidth)
        geometryWillChange();
    m_lineWidth = width;
}

int VXGraphicsItemInfo::lineWidth() const
{
    return static_cast<int>(truncPx(m_lineWidth));
}

int VXGraphicsItemInfo::lineStyleCodeOf(const QString &name)
{
    for (int i = 0; i < 5; ++i)
        if (name == QLatin1String(kStyleNames[i]))
            return i + 1;
    return 0;
}

void VXGraphicsItemInfo::setLineStyle(const QString &style)
{
    if (const int code = lineStyleCodeOf(style))
        m_lineStyle = code;
}

QString VXGraphicsItemInfo::lineStyle() const
{
    if (m_lineStyle >= 1 && m_lineStyle <= 5)
        return QLatin1String(kStyleNames[m_lineStyle - 1]);
    return QStringLiteral("no style");
}

void VXGraphicsItemInfo::drawSelection(QPainter *painter, const QRectF &rect)
{
    // Red and yellow dashes alternate, so the frame shows on any image.
    QPen red(Qt::red, 0);
    red.setDashPattern({2, 6});
    painter->setPen(red);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(rect);
    QPen yellow(Qt::yellow, 0);
    yellow.setDashPattern({0, 4, 2, 2});
    painter->setPen(yellow);
    painter->drawRect(rect);
}

void VXGraphicsItemInfo::setScale(double scale)
{
    // A zoom of zero or less would make every line infinitely wide.
    if (scale == m_scale || !(scale > 0) || !std::isfinite(scale))
        return;
    geometryWillChange();
    m_scale = scale;
}

QString VXGraphicsItemInfo::measurementText(const double &, const double &) const
{
    return QString();
}

bool VXGraphicsItemInfo::isPaintedOnPage(const QGraphicsItem *self) const
{
    if (!self->isVisible())
        return false;
    if (m_page == m_currentPage || m_page == -1)
        return true;
    const GobjectLayer *layer = shownBy(self);
    return layer && layer->projectGraphicsToAllPages();
}

bool VXGraphicsItemInfo::validityPen(const QPen &base, QPen *pen) const
{
    if (!m_treeItem || !m_treeItem->hasTag(QStringLiteral("validity")))
        return false;
    const QString value = m_treeItem->tagValue(QStringLiteral("validity"));
    QColor colour;
    if (value == QLatin1String("correct"))
        colour = QColor(0, 128, 0);
    else if (value == QLatin1String("incorrect"))
        colour = QColor(255, 0, 0);
    else
        return false;
    *pen = base;
    pen->setColor(colour);
    pen->setWidthF(2.0 / m_scale);
    pen->setStyle(Qt::DotLine);
    return true;
}

GobjectLayer *VXGraphicsItemInfo::shownBy(const QGraphicsItem *self) const
{
    if (self->scene())
        if (auto *layer = dynamic_cast<GobjectLayer *>(self->scene()->parent()))
            return layer;
    return m_layer;
}

VXGraphicsItemInfo *itemInfo(QGraphicsItem *item)
{
    return dynamic_cast<VXGraphicsItemInfo *>(item);
}

const VXGraphicsItemInfo *itemInfo(const QGraphicsItem *item)
{
    return dynamic_cast<const VXGraphicsItemInfo *>(item);
}

qint64 truncPx(double value)
{
    constexpr double limit = 9.2e18;
    if (std::isnan(value))
        return 0;
    if (value >= limit)
        return static_cast<qint64>(limit);
    if (value <= -limit)
        return -static_cast<qint64>(limit);
    return static_cast<qint64>(value);
}
