// Painting the annotation layer over the image: the items of the visible
// area from the highest z to the lowest, through a picture of the items
// that are not being changed, and the rubber band.
#include "gview.h"
#include "gview_pointmark.h"

#include "gpoint.h"
#include "treemodel.h"
#include "wvimagemanager.h"

#include <QGraphicsItem>
#include <QPainter>
#include <QPaintDevice>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

QGraphicsItem *gView::activeItem() const
{
    return itemOf(m_tool->active());
}

void gView::noteActiveArea()
{
    const QGraphicsItem *active = activeItem();
    if (std::exchange(m_activeAreaItem, active) != active)
        m_activeArea = QRectF();
    if (!active)
        return;
    // Room for the scene's own rounding of the rectangles it reports, and
    // for what the item paints beyond its bounds.
    const QRectF area = paintedArea(active).adjusted(-2, -2, 2, 2);
    m_activeArea |= area;
    for (PaintCache &cache : m_paintCaches)
        if (cache.excluded == active)
            cache.excludedArea |= area;
}

void gView::invalidatePaintCache()
{
    for (PaintCache &cache : m_paintCaches) {
        cache.valid = false;
        cache.stale.clear();
    }
    m_activeArea = QRectF();
}

void gView::invalidatePaintArea(const QRectF &area)
{
    if (area.isNull())
        return;
    for (PaintCache &cache : m_paintCaches) {
        if (!cache.valid)
            continue;
        if (cache.stale.size() < kMaxStaleAreas) {
            cache.stale.push_back(area);
        } else {
            cache.valid = false;
            cache.stale.clear();
        }
    }
}

bool gView::repaintStale(PaintCache &cache, QGraphicsItem *active)
{
    // Whole device pixels around each area, with room for the smoothing.
    const QRect picture(QPoint(0, 0), cache.picture.deviceIndependentSize().toSize());
    QRegion clip;
    for (const QRectF &area : cache.stale) {
        // Held to the picture before it becomes whole pixels: an area may
        // reach far beyond the range of an int.
        const QRectF on = cache.transform.mapRect(area).adjusted(-2, -2, 2, 2) & QRectF(picture);
        if (!on.isEmpty())
            clip |= on.toAlignedRect() & picture;
    }
    cache.stale.clear();
    if (clip.isEmpty())
        return true;
    qint64 pixels = 0;
    for (const QRect &r : clip)
        pixels += qint64(r.width()) * r.height();
    // Much of the picture: painted whole, it costs no more.
    if (pixels * 4 > qint64(picture.width()) * picture.height())
        return false;
    const QTransform back = cache.transform.inverted();
    std::vector<QRectF> areas;
    for (const QRect &r : clip)
        areas.push_back(back.mapRect(QRectF(r)));
    // Items that paint beyond their bounds into an area are painted too.
    double overshoot = 0;
    for (const QGraphicsItem *item : m_scene.items())
        overshoot = std::max(overshoot, paintOvershoot(item));
    const std::vector<Painted> order = paintOrder(areas, overshoot);
    QPainter painter(&cache.picture);
    painter.setClipRegion(clip);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(clip.boundingRect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setWorldTransform(cache.transform);
    paintGobjects(&painter, order, active);
    return true;
}

gView::PaintCache &gView::paintCacheFor(const QPaintDevice *device)
{
    for (PaintCache &cache : m_paintCaches)
        if (cache.device == device)
            return cache;
    PaintCache &cache = m_paintCaches[m_nextPaintCache];
    m_nextPaintCache = (m_nextPaintCache + 1) % 2;
    cache = PaintCache();
    cache.device = device;
    return cache;
}

std::vector<gView::Painted> gView::paintOrder(const QRectF &area, bool whole)
{
    if (whole)
        return paintOrder(m_scene.items(Qt::DescendingOrder), [](const QRectF &) { return true; });
    return paintOrder(m_scene.items(area, Qt::IntersectsItemBoundingRect, Qt::DescendingOrder),
                      [&area](const QRectF &bounds) { return bounds.intersects(area); });
}

std::vector<gView::Painted> gView::paintOrder(const std::vector<QRectF> &areas, double itemOvershoot)
{
    QList<QGraphicsItem *> items;
    std::unordered_set<const QGraphicsItem *> seen;
    QRectF all;
    const double o = itemOvershoot;
    for (const QRectF &area : areas) {
        all |= area;
        for (QGraphicsItem *item : m_scene.items(area.adjusted(-o, -o, o, o), Qt::IntersectsItemBoundingRect,
                                                 Qt::DescendingOrder))
            if (seen.insert(item).second)
                items.append(item);
    }
    return paintOrder(std::move(items), [&](const QRectF &bounds) {
        return bounds.intersects(all) &&
               std::any_of(areas.begin(), areas.end(), [&bounds](const QRectF &a) { return bounds.intersects(a); });
    });
}

std::vector<gView::Painted> gView::paintOrder(QList<QGraphicsItem *> items,
                                              const std::function<bool(const QRectF &)> &meets)
{
    // The scene would put an item made late for a point mark last among its
    // z: the order the views were made in decides.
    auto higher = [](const QGraphicsItem *a, const QGraphicsItem *b) {
        if (a->zValue() != b->zValue())
            return a->zValue() > b->zValue();
        const VXGraphicsItemInfo *ia = itemInfo(a), *ib = itemInfo(b);
        return ia && ib && ia->sequence() > ib->sequence();
    };
    std::stable_sort(items.begin(), items.end(), higher);
    compactMarks();
    std::vector<Painted> order;
    order.reserve(size_t(items.size()));
    auto item = items.cbegin();
    auto takeItemFirst = [&](const PointMark *mark) {
        if ((*item)->zValue() != 0)
            return (*item)->zValue() > 0;
        const VXGraphicsItemInfo *info = itemInfo(*item);
        return !info || info->sequence() > mark->m_sequence;
    };
    for (auto it = m_marks.rbegin(); it != m_marks.rend(); ++it) {
        PointMark *mark = *it;
        if (!mark || !mark->isDrawn() || !meets(markBounds(*mark)))
            continue;
        while (item != items.cend() && takeItemFirst(mark))
            order.push_back({*item++, nullptr});
        order.push_back({nullptr, mark});
    }
    for (; item != items.cend(); ++item)
        order.push_back({*item, nullptr});
    return order;
}

bool gView::paintMarkPicture(QPainter *painter, const QTransform &base, const PointMark &mark) const
{
    const Gobject &g = mark.m_node->gobject();
    if (g.page != m_currentPage && g.page != -1 && !m_showOnAllPages)
        return true;
    // Where the point falls on the device: the whole pixels move the
    // picture, the fraction is drawn into it.
    // The fraction is held to a sixteenth of a pixel, which the eye cannot
    // tell apart: a small view of the whole page (its points at any
    // fraction) then needs no more pictures than a zoomed one.
    QPointF at = base.map(g.position());
    at = QPointF(std::round(at.x() * 16) / 16, std::round(at.y() * 16) / 16);
    const double x = std::floor(at.x()), y = std::floor(at.y());
    if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e6 || std::abs(y) > 1e6)
        return false;
    int validity = 0;
    if (g.hasTag(QStringLiteral("validity"))) {
        const QString value = g.tagValue(QStringLiteral("validity"));
        validity = value == QLatin1String("correct") ? 1 : value == QLatin1String("incorrect") ? 2 : 3;
    }
    const MarkPictureKey key{g.pointShape, g.effectiveColour().rgba(), g.lineWidth, g.lineStyle, validity,
                             mark.m_selected, m_paintScale, base.m11(), base.m22(), at.x() - x, at.y() - y};
    auto found = m_markPictures.find(key);
    if (found == m_markPictures.end()) {
        // Room for the validity mark's wider pen and the smoothing, in
        // device pixels (as reals: a line width may be any int).
        const double room = (2.0 + double(g.lineWidth)) / m_paintScale;
        const QRectF local = gPoint::markerBounds(g.lineWidth, m_paintScale).adjusted(-room, -room, room, room);
        const QRectF device = QTransform::fromScale(base.m11(), base.m22()).mapRect(local);
        // A wide point is drawn directly: its picture would cost more than
        // drawing it, and a few would fill the memory.
        if (!(device.width() <= kMarkPictureSide && device.height() <= kMarkPictureSide))
            return false;
        const int left = int(std::floor(device.left())) - 2, top = int(std::floor(device.top())) - 2;
        const QSize size(int(std::ceil(device.right())) + 2 - left, int(std::ceil(device.bottom())) + 2 - top);
        const qint64 bytes = qint64(size.width()) * size.height() * 4;
        // Few pictures serve any number of points; gobjects placed off the
        // pixel grid could make many, and are drawn directly once the
        // pictures fill their budget.
        if (m_markPictureBytes + bytes > kMarkPictureBudget)
            return false;
        gPoint &stamp = stampFor(mark);
        MarkPicture picture{QImage(size, QImage::Format_ARGB32_Premultiplied), QPoint(left, top)};
        if (picture.image.isNull()) {
            stamp.detachNode();
            return false;
        }
        picture.image.fill(Qt::transparent);
        m_markPictureBytes += bytes;
        {
            QPainter p(&picture.image);
            p.setRenderHints(painter->renderHints());
            p.setWorldTransform(QTransform(base.m11(), 0, 0, base.m22(), at.x() - x - left, at.y() - y - top));
            const QStyleOptionGraphicsItem option;
            stamp.paint(&p, &option, nullptr);
        }
        stamp.detachNode();
        found = m_markPictures.emplace(key, std::move(picture)).first;
    }
    painter->drawImage(QPoint(int(x), int(y)) + found->second.origin, found->second.image);
    return true;
}

void gView::paintGobjects(QPainter *painter, const std::vector<Painted> &order, const QGraphicsItem *skip) const
{
    // Every item sets its own pen and brush: only the transformation
    // changes between them.
    const QTransform base = painter->worldTransform();
    // A point looks the same wherever it lies on the same fraction of a
    // pixel: drawn once into a picture, it is copied for every other
    // point alike (without rotation, on a device of whole pixels).
    const bool pictures = base.type() <= QTransform::TxScale && base.m11() > 0 && base.m22() > 0 &&
                          painter->device()->devicePixelRatio() == 1;
    // Pictures of another zoom are dropped; within one paint the bytes
    // are held by paintMarkPicture.
    if (m_markPictureBytes > kMarkPictureBudget / 2) {
        m_markPictures.clear();
        m_markPictureBytes = 0;
    }
    const QStyleOptionGraphicsItem option;
    bool identity = false;
    for (const Painted &p : order) {
        QGraphicsItem *item = p.item;
        if (p.mark) {
            if (pictures && !identity) {
                painter->setWorldTransform(QTransform());
                identity = true;
            }
            if (pictures && paintMarkPicture(painter, base, *p.mark))
                continue;
            identity = false;
            item = &stampFor(*p.mark);
        }
        if (item != skip) {
            identity = false;
            painter->setWorldTransform(item->sceneTransform() * base);
            item->paint(painter, &option, nullptr);
        }
        if (p.mark)
            m_stamp->detachNode();
    }
    painter->setWorldTransform(base);
}

void gView::paint(QPainter *painter, const QRegion &region)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const double scale = m_manager ? m_manager->scale() : 1.0;
    if (scale != m_paintScale) {
        m_paintScale = scale;
        m_gobjects->setScale(scale);
    }

    const QRect bounds = region.boundingRect();
    QRectF area;
    if (!region.isEmpty()) {
        area = QRectF(bounds.left(), bounds.top(), bounds.width(), bounds.height());
        if (m_manager)
            area = m_manager->viewToImageRect(area);
        // The conversion holds the far edge inside the last pixel.
        area.adjust(-1, -1, 1, 1);
    }
    QGraphicsItem *active = activeItem();
    const QPaintDevice *device = painter->device();
    const QTransform transform = painter->worldTransform();
    const double ratio = device->devicePixelRatio();
    const QSize size(device->width(), device->height());
    PaintCache &cache = paintCacheFor(device);
    bool whole = !cache.valid || cache.transform != transform || cache.region != bounds ||
                 cache.picture.size() != size * ratio;
    if (!whole && cache.excluded != active) {
        // The item changed last joins the picture, the one changed now leaves it.
        if (!cache.excludedArea.isNull())
            cache.stale.push_back(cache.excludedArea);
        if (active)
            cache.stale.push_back(paintedArea(active));
        cache.excluded = active;
        cache.excludedArea = QRectF();
        noteActiveArea();
    }
    if (!whole && !cache.stale.empty())
        whole = !repaintStale(cache, active);
    if (whole) {
        // Highest z first: a lower item is painted over a higher one.
        const std::vector<Painted> order = paintOrder(area, region.isEmpty());
        if (cache.picture.size() != size * ratio)
            cache.picture = QImage(size * ratio, QImage::Format_ARGB32_Premultiplied);
        cache.picture.setDevicePixelRatio(ratio);
        cache.picture.fill(Qt::transparent);
        QPainter picture(&cache.picture);
        picture.setRenderHint(QPainter::Antialiasing, true);
        picture.setWorldTransform(transform);
        paintGobjects(&picture, order, active);
        cache.transform = transform;
        cache.region = bounds;
        cache.excluded = active;
        cache.excludedArea = QRectF();
        cache.stale.clear();
        cache.valid = true;
        m_activeArea = QRectF();
        noteActiveArea();
    }
    painter->setWorldTransform(QTransform());
    // Only the visible part of the image, where the view paints.
    QRect target(QPoint(0, 0), size);
    if (!region.isEmpty())
        target &= transform.mapRect(area).toAlignedRect();
    const QRectF source(QPointF(target.topLeft()) * ratio, QSizeF(target.size()) * ratio);
    painter->drawImage(QRectF(target), cache.picture, source);
    painter->setWorldTransform(transform);

    // The item being changed goes over the others.
    if (active && (region.isEmpty() || active->sceneBoundingRect().intersects(area)))
        paintGobjects(painter, {Painted{active, nullptr}}, nullptr);

    m_tool->paint(painter);
    painter->restore();
}

void gView::onSceneChanged(const QList<QRectF> &rects)
{
    // Changes of the dragged or drawn item alone keep the picture of the
    // others; any other change is painted anew where the scene says.
    bool confined = activeItem() && !m_activeArea.isEmpty();
    for (const QRectF &rect : rects)
        confined = confined && m_activeArea.contains(rect);
    if (!confined) {
        // The scene reports the items' bounds; some paint beyond them.
        double o = 0;
        for (const QGraphicsItem *item : m_scene.items())
            o = std::max(o, paintOvershoot(item));
        for (const QRectF &rect : rects)
            invalidatePaintArea(rect.adjusted(-o, -o, o, o));
    }
    emit changed(QRegion());
}
