#include "glabel.h"

#include <QPainter>
#include <QPen>
#include <QStyleOptionGraphicsItem>

gLabel::gLabel()
{
    m_lineWidth = 0.8;
    // A cosmetic one-pixel outline.
    setPen(QPen(QBrush(Qt::black), 0, Qt::SolidLine));
    setFlag(ItemIsMovable);
    setFlag(ItemIsSelectable);
}

QColor gLabel::outlineColor(const QColor &colour)
{
    const int v = colour.value();
    int outline;
    if (v <= 64)
        outline = 255 - v;
    else if (v <= 128)
        outline = 319 - v;
    else if (v < 192)
        outline = 191 - v;
    else
        outline = 255 - v;
    return QColor::fromHsv(colour.hsvHue(), colour.hsvSaturation(), outline, 255);
}

void gLabel::setColor(const QColor &colour)
{
    if (brush().color() == colour && brush().style() != Qt::NoBrush)
        return;
    setBrush(QBrush(colour));
    QPen outline = pen();
    outline.setColor(outlineColor(colour));
    setPen(outline);
}

void gLabel::setFontSize(int pointSize)
{
    QFont f = font();
    f.setPointSize(pointSize);
    setFont(f);
}

void gLabel::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    if (!isPaintedOnPage(this))
        return;
    QStyleOptionGraphicsItem plain(*option);
    plain.state &= ~QStyle::State_Selected;
    QGraphicsSimpleTextItem::paint(painter, &plain, widget);
    if (isSelected() && !m_resize) {
        const double m = 1.6 / m_scale;
        drawSelection(painter, boundingRect().adjusted(-m, -m, m, m));
    }
}
