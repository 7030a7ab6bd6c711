// One node of the gobject tree: a gobject of one of the eleven kinds with
// its graphics item, or a group (an image row of the statistics, a
// template, an edit schema, a node of any other type). Settings given to a
// node pass down to every node below it.
#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QStandardItem>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

class QGraphicsItem;

class TreeItem : public QStandardItem
{
public:
    TreeItem(const QList<QVariant> &columnValues, TreeItem *parent);
    ~TreeItem() override;

    // Structure. A node owns its children and its graphics item.
    TreeItem *parent() const { return m_parent; }
    TreeItem *child(int row) const;
    int childCount() const { return int(m_children.size()); }
    int columnCount() const { return int(m_columnValues.size()); }
    // The place among the parent's children; 0 without parent, -1 when the
    // parent does not list the node.
    int row() const;
    TreeItem *appendChild(std::unique_ptr<TreeItem> node);
    // Takes the node out of the children; the caller gets it (null when it
    // is no child of this node).
    std::unique_ptr<TreeItem> removeChild(TreeItem *node);

    // Column values; the column stands for QStandardItem's role.
    QVariant data(int column) const override;
    void setData(const QVariant &value, int column) override;

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    // QStandardItem::type() stays the item class number.
    QString gobjectType() const { return m_type; }
    void setGobjectType(const QString &type) { m_type = type; }
    // The type as the XML writes it: the polyline kinds fold into
    // "polyline" and "polygon".
    QString foldedType() const;
    bool isGraphical() const;
    static bool isGraphicalType(const QString &type);
    static QString foldType(const QString &type);

    // The graphics item; the node deletes it with itself.
    QGraphicsItem *item() const { return m_item.get(); }
    void setItem(QGraphicsItem *item);
    // Called by an item that is being deleted elsewhere (by its scene).
    void forgetItem();
    // Hands the node to its item (not recursive).
    void linkItem();

    const QHash<QString, QString> &tags() const { return m_tags; }
    bool hasTag(const QString &name) const { return m_tags.contains(name); }
    QString tagValue(const QString &name) const { return m_tags.value(name); }
    void setTag(const QString &name, const QString &value) { m_tags.insert(name, value); }
    void setTags(const QHash<QString, QString> &tags) { m_tags = tags; }
    QString description() const { return tagValue(QStringLiteral("description")); }
    void setDescription(const QString &text) { setTag(QStringLiteral("description"), text); }

    bool isVisible() const { return m_visible; }

    // Recursive setters: the node's item, then every child.
    void setVisible(bool visible);
    void setSelected(bool selected);
    void setColor(const QColor &colour);
    void setLineWidth(int width);
    void setLineStyle(const QString &style);
    void setCurrentPage(int page);
    void setPage(int page);
    void setScale(double scale);
    void setResolutions(double xy, double z, double t);
    void setImageInfo(const QString &name, int width, int height);

    // Getters that look through groups to their first child.
    QColor color() const;
    int lineWidth() const;
    QString lineStyle() const;
    int page() const;
    bool isSelected() const;

    // Pre-order collections over the subtree.
    void graphicsItems(QList<QGraphicsItem *> &items) const;
    void collectSelected(QList<TreeItem *> &nodes);

    // Template and edit-schema settings, and the polyline settings.
    QColor templateColor() const { return m_colour; }
    void setTemplateColor(const QColor &colour) { m_colour = colour; }
    int templateLineWidth() const { return m_lineWidth; }
    void setTemplateLineWidth(int width) { m_lineWidth = width; }
    int fontSize() const { return m_fontSize; }
    void setFontSize(int size) { m_fontSize = size; }
    bool pageAxisT() const { return m_pageAxisT; }
    bool pageAxisZ() const { return m_pageAxisZ; }
    void setPageAxis(bool z, bool t) { m_pageAxisZ = z, m_pageAxisT = t; }
    bool pageCreatedAll() const { return m_pageCreatedAll; }
    bool pageCreatedCurrent() const { return m_pageCreatedCurrent; }
    void setPageCreated(bool all, bool current) { m_pageCreatedAll = all, m_pageCreatedCurrent = current; }
    bool autoPageAdvance() const { return m_autoPageAdvance; }
    void setAutoPageAdvance(bool advance) { m_autoPageAdvance = advance; }
    int pagesToSkip() const { return m_pagesToSkip; }
    void setPagesToSkip(int pages) { m_pagesToSkip = pages; }
    bool showPrevPoints() const { return m_showPrevPoints; }
    void setShowPrevPoints(bool show) { m_showPrevPoints = show; }
    QString vertexShape() const { return m_vertexShape; }
    void setVertexShape(const QString &shape) { m_vertexShape = shape; }

    // Statistics: the image's pixel sizes, name and size.
    double resolutionXY() const { return m_resolutionXY; }
    double resolutionZ() const { return m_resolutionZ; }
    double resolutionT() const { return m_resolutionT; }
    QString imageName() const { return m_imageName; }
    int imageWidth() const { return m_imageWidth; }
    int imageHeight() const { return m_imageHeight; }

private:
    template <class F>
    void forSubtree(F &&f);

    QString m_name;
    QString m_type;
    // Owned; released when the item's scene deletes it first.
    std::unique_ptr<QGraphicsItem> m_item;
    QHash<QString, QString> m_tags;
    QColor m_colour;
    int m_lineWidth = 1;
    int m_fontSize = 20;
    bool m_pageAxisT = false;
    bool m_pageAxisZ = false;
    bool m_pageCreatedAll = false;
    bool m_pageCreatedCurrent = true;
    bool m_autoPageAdvance = false;
    int m_pagesToSkip = 0;
    bool m_showPrevPoints = false;
    QString m_vertexShape = QStringLiteral("rectangle");
    double m_resolutionXY = 0;
    double m_resolutionZ = 0;
    double m_resolutionT = 0;
    QString m_imageName;
    int m_imageWidth = 0;
    int m_imageHeight = 0;
    std::vector<std::unique_ptr<TreeItem>> m_children;
    QList<QVariant> m_columnValues;
    TreeItem *m_parent;
    bool m_visible = false;
};
