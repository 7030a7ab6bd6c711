// Helpers of the graphics item tests: a layer whose show-on-all-pages flag
// the test sets, a view factory that puts the items of a model into a
// scene, and painting an item alone into a picture.
#pragma once

#include "gobjectlayer.h"
#include "vxgraphicsiteminfo.h"
#include "treemodel.h"

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

struct RecordingLayer : QObject, GobjectLayer {
    bool allPages = false;

    bool projectGraphicsToAllPages() const override { return allPages; }
};

// Gives every graphical node of a model its item, in the scene.
struct SceneFactory : GobjectViewFactory {
    QGraphicsScene scene;
    GobjectLayer *layer = nullptr;
    std::unique_ptr<GobjectView> createView(TreeItem &node) override
    {
        std::unique_ptr<VXGraphicsItemInfo> item = createGobjectItem(node);
        if (item) {
            item->setLayer(layer);
            scene.addItem(item->graphicsItem());
        }
        return item;
    }
};

inline QGraphicsItem *itemOf(const TreeItem *node)
{
    auto *info = node ? dynamic_cast<VXGraphicsItemInfo *>(node->view()) : nullptr;
    return info ? info->graphicsItem() : nullptr;
}

// A gobject of the kind, placed: shapes around (20, 20), polylines through
// two vertices, points and labels at (20, 20).
inline Gobject placedGobject(GobjectKind kind)
{
    Gobject g(kind);
    if (gobjectkind::isRound(kind))
        g.setEllipse({20, 20}, 10, 10);
    else if (gobjectkind::isBox(kind))
        g.setCorners({10, 10}, {30, 30});
    else if (gobjectkind::isPolyline(kind))
        g.vertices = {{10, 10, -1}, {30, 30, -1}};
    else if (g.isGraphical())
        g.setPosition({20, 20});
    return g;
}

// A placed gobject of the kind under the parent, unchecked (its item hidden)
// as every row made by addRow; with a factory it gets its item.
inline TreeItem *addGobject(TreeModel &model, const QModelIndex &parent, const QString &type, const QString &name)
{
    Gobject g = placedGobject(gobjectkind::fromName(type));
    g.name = name;
    return model.addRow(parent, g);
}

inline TreeItem *addGroup(TreeModel &model, const QModelIndex &parent, const QString &name)
{
    Gobject g;
    g.setGroupType(QStringLiteral("group"));
    g.name = name;
    return model.addRow(parent, g);
}

// The item painted alone, its position at the picture's centre; the number
// of pixels that are not white.
inline int paintedPixels(QGraphicsItem *item, QImage *picture = nullptr)
{
    QImage image(200, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.translate(100, 100);
        QStyleOptionGraphicsItem option;
        item->paint(&painter, &option, nullptr);
    }
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) != qRgb(255, 255, 255);
    if (picture)
        *picture = image;
    return count;
}

inline bool hasColour(const QImage &image, QRgb colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour)
                return true;
    return false;
}
