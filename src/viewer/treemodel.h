// The gobject tree behind the annotation layer, the tools panel and the
// statistics: three columns ("Name", "Type", "Description"), check states
// for visibility, and the gobject XML ("qom") read and written from it.
//
// The model owns its nodes, and each node its graphics item: removing a row
// or clearing the model deletes them (a deleted item leaves its scene). A
// scene that is destroyed first deletes its items itself; the nodes then
// forget them.
#pragma once

#include "gobjectxml.h"
#include "treeitem.h"

#include <QAbstractItemModel>
#include <QDomDocument>
#include <QDomElement>
#include <QPointF>
#include <QStyledItemDelegate>

#include <memory>

class GobjectLayer;
class QGraphicsItem;

// Shows column 0 of a gobject tree with its row numbers.
class GobjectNameDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit GobjectNameDelegate(QObject *parent = nullptr);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

class TreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // Column 0's text with the row number: "[1] " and the name for the
    // first row below every parent.
    static constexpr int NumberedNameRole = Qt::UserRole + 1;

    explicit TreeModel(QObject *parent = nullptr);
    ~TreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The index's node; the root for an invalid index.
    TreeItem *itemFromIndex(const QModelIndex &index) const;
    QModelIndex indexOfNode(const TreeItem *node) const;
    // A new node under the parent (the root for an invalid index) holding
    // the item, which it takes over.
    TreeItem *addRow(const QModelIndex &parent, QGraphicsItem *item);
    // Removes the row and deletes its node, the nodes below it and their items.
    void removeRow(int row, const QModelIndex &parent);
    void clear();

    static std::unique_ptr<QGraphicsItem> createGraphicsItem(const QString &type);

    void setLayer(GobjectLayer *layer) { m_layer = layer; }
    GobjectLayer *layer() const { return m_layer; }
    void setPageAxis(bool pagesInZ, bool pagesInT);
    QPair<bool, bool> pageAxis() const { return {m_pagesInZ, m_pagesInT}; }
    int currentPage() const { return m_currentPage; }
    void setScale(double scale);

    QModelIndexList selectedIndexes(const QModelIndex &parent = QModelIndex()) const;
    QList<TreeItem *> selectedItems() const;
    QModelIndex indexOfItem(const QGraphicsItem *item, const QModelIndex &parent = QModelIndex()) const;

    // The gobject XML of the whole model.
    QString toXml() const;
    // Reads a document of the kind ("gobject", "statistics", and for the
    // templates file "complex_gobjects" or "edit_schema") into the model,
    // which the caller clears first. False, with `errorString`, when the text
    // is no XML or goes beyond the reader's limits; the model is then left
    // as it was.
    bool fromXml(const QString &text, const QString &kind);
    QString errorString() const { return m_error; }

    void writeGobject(const TreeItem *node, QDomElement &element, QDomDocument &document) const;
    static void writeTag(QDomDocument &document, QDomElement &element, const QString &name, const QVariant &value);
    void writeVertex(QDomDocument &document, QDomElement &element, const QPointF &point, int page, int index) const;
    static QString colorToString(const QColor &colour);
    static QColor colorFromString(const QString &text);
    static GobjectTagList readTags(const QDomElement &element);
    static QList<GobjectVertex> readVertices(const QDomElement &element);
    void vertexPosition(const GobjectVertex &vertex, float &x, float &y, int &page) const;
    // Reads the element and its following "gobject" siblings as new rows
    // below the parent.
    void readGobject(const QDomElement &element, const QModelIndex &parent, bool withLayer);

    // Templates file: the element and its following "gobject_tmpl" (or
    // "environment") siblings as new rows below the parent, nested
    // templates as their children.
    void readTemplate(const QDomElement &element, int row, const QModelIndex &parent);
    void readEnvironment(const QDomElement &element, int row, const QModelIndex &parent);
    // A new gobject (and its children) made from a template node, appended
    // below the parent. The first graphical node made while announce is set
    // takes the flag and is announced through itemAdded; returns the flag.
    bool addFromTemplate(const TreeItem *source, bool announce, int row, const QModelIndex &parent);
    // The colour of a gobject without template colour: n counts the
    // top-level rows with the new gobject (from 1).
    static QColor defaultColor(int n);

public slots:
    void onPageChanged(int page);

signals:
    void itemAdded(const QModelIndex &index);

private:
    std::unique_ptr<TreeItem> readNode(const QDomElement &element, bool withLayer);
    void insertNodes(const QModelIndex &parent, std::vector<std::unique_ptr<TreeItem>> nodes);
    // Tells the views that the check states of the index and of every row
    // below it may have changed.
    void emitChecksChanged(const QModelIndex &index);

    std::unique_ptr<TreeItem> m_root;
    GobjectLayer *m_layer = nullptr;
    bool m_pagesInZ = false;
    bool m_pagesInT = false;
    int m_currentPage = 0;
    QString m_error;
};
