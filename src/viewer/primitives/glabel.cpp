#include "glabel.h"

#include "showntext.h"

#include <QPainter>
#include <QPen>
#include <QStyleOptionGraphicsItem>

#include <algorithm>

gLabel::gLabel(TreeItem &node) : VXGraphicsItemInfo(node)
{
    setFlag(ItemIsSelectable);
    syncFromModel();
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

void gLabel::syncFromModel()
{
    const Gobject &g = gobject();
    const QColor colour = g.effectiveColour();
    if (brush().color() != colour || brush().style() == Qt::NoBrush)
        setBrush(QBrush(colour));
    // A cosmetic one-pixel outline in the contrasting colour.
    const QPen outline(QBrush(outlineColor(colour)), 0, Qt::SolidLine);
    if (pen() != outline)
        setPen(outline);
    // What the user wrote, drawn as long texts from outside are shown: a
    // megabyte laid out on the canvas held the viewer for seconds.
    if (const QString shown = safeinput::shownText(g.description()); text() != shown)
        setText(shown);
    // The gobject keeps any size it was given; the item draws a sane one.
    const int size = std::clamp(g.fontSize, 1, 1000);
    if (font().pointSize() != size) {
        QFont f = font();
        f.setPointSize(size);
        setFont(f);
    }
    setPos(g.position());
}

void gLabel::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    if (!isPaintedOnPage() || !gobject().isPlaced())
        return;
    QStyleOptionGraphicsItem plain(*option);
    plain.state &= ~QStyle::State_Selected;
    QGraphicsSimpleTextItem::paint(painter, &plain, widget);
    if (isSelected()) {
        const double m = 1.6 / m_scale;
        drawSelection(painter, boundingRect().adjusted(-m, -m, m, m));
    }
}
