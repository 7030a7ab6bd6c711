// The gobject tree behind the annotation layer and the tools panel, and the
// template and edit-schema trees: three columns ("Name", "Type",
// "Description"), check states for visibility, and the gobject XML ("qom")
// read and written from it. It needs no window: the annotation layer gives
// it a view factory, and then every graphical node added gets a view (what
// draws it).
//
// The model owns its nodes, and each node its view: removing a row or
// clearing the model deletes them (a deleted item leaves its scene). A
// scene that is destroyed first deletes its items itself; the nodes then
// forget them.
//
// `revision` counts the model's edits: every road that changes what the
// gobject XML would hold raises it (rows added, removed or read, the model
// cleared, a name or description set, a gobject changed through its node,
// the page axis changed, which the vertices' pages are written by), and
// nothing else does (a selection, the page shown, the zoom, a check
// state). Whoever hands the gobjects on remembers the count it handed, and
// a later equal count says that nothing changed since, without writing or
// comparing any text.
#pragma once

#include "gobjectxml.h"
#include "treeitem.h"

#include <QAbstractItemModel>

#include <memory>

class QDomElement;

// Makes the view of a graphical node added to the model.
class GobjectViewFactory
{
public:
    virtual ~GobjectViewFactory() = default;
    virtual std::unique_ptr<GobjectView> createView(TreeItem &node) = 0;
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
    // the gobject (its children become child nodes); it gets a view when
    // the model has a factory.
    TreeItem *addRow(const QModelIndex &parent, Gobject gobject = Gobject());
    // Appends the gobjects, visible, below the parent; the first new node.
    TreeItem *appendGobjects(const QModelIndex &parent, QList<Gobject> gobjects);
    // Removes the row and deletes its node, the nodes below it and their views.
    void removeRow(int row, const QModelIndex &parent);
    // Removes the nodes (and what lies below them) and deletes them, in
    // time linear in the rows: the rows of a parent go as one removal per
    // run of neighbouring rows or, scattered over many runs, in one change
    // of the layout.
    void removeNodes(const QList<TreeItem *> &nodes);
    void clear();
    // Every top-level gobject with its children.
    QList<Gobject> gobjects() const;
    // The count of edits so far; it only grows.
    quint64 revision() const { return m_root->revision(); }

    void setViewFactory(GobjectViewFactory *factory) { m_factory = factory; }
    void setPageAxis(bool pagesInZ, bool pagesInT);
    PageAxis pageAxis() const { return m_axis; }
    int currentPage() const { return m_currentPage; }
    void setScale(double scale);

    QModelIndexList selectedIndexes(const QModelIndex &parent = QModelIndex()) const;
    QList<TreeItem *> selectedItems() const;
    QModelIndex indexOfView(const GobjectView *view, const QModelIndex &parent = QModelIndex()) const;

    // The gobject XML of the whole model.
    QString toXml() const;
    // What a text read into the model holds: gobject XML as the viewer
    // shows it and writes it back (Gobjects, read strictly), as the image
    // server sent it, only shown (ServerGobjects, read leniently), or one
    // image's row of the statistics (Statistics, read strictly, as the
    // viewer reads it); the templates file's "complex_gobjects" (Templates)
    // or "edit_schema" (EditSchemas) document.
    enum class Document { Gobjects, ServerGobjects, Statistics, Templates, EditSchemas };
    // Reads a document into the model, which the caller clears first.
    // False, with `errorString`, when the text is no XML, goes beyond the
    // reader's limits or holds what its reading refuses; the model is then
    // left as it was.
    bool fromXml(const QString &text, Document kind);
    QString errorString() const { return m_error; }

    // Templates file: the element and its following "gobject_tmpl" (or
    // "environment") siblings as new rows below the parent, nested
    // templates as their children.
    void readTemplate(const QDomElement &element, int row, const QModelIndex &parent);
    void readEnvironment(const QDomElement &element, int row, const QModelIndex &parent);
    // A new gobject (and its children) made from a template node, appended
    // below the parent. The first graphical node made while announce is set
    // takes the flag and is announced through itemAdded; returns the flag.
    bool addFromTemplate(const TreeItem *source, bool announce, int row, const QModelIndex &parent);
    // The same as the last top-level row; the node announced (the first
    // graphical one made), null when the template makes none.
    TreeItem *addFromTemplate(const TreeItem *source);
    // The colour of a gobject without template colour: n counts the
    // top-level rows with the new gobject (from 1).
    static QColor defaultColor(int n);

public slots:
    void onPageChanged(int page);

signals:
    void itemAdded(const QModelIndex &index);

private:
    std::unique_ptr<TreeItem> makeNode(Gobject gobject);
    void insertNodes(const QModelIndex &parent, std::vector<std::unique_ptr<TreeItem>> nodes);
    void makeViews(TreeItem *node);
    // Tells the views that the check states of the index and of every row
    // below it may have changed.
    void emitChecksChanged(const QModelIndex &index);
    void writeNode(gobjectxml::Writer &writer, const TreeItem *node) const;

    std::unique_ptr<TreeRoot> m_root;
    GobjectViewFactory *m_factory = nullptr;
    PageAxis m_axis;
    // The attributes of the document element read last, and its layout,
    // written back.
    QList<GobjectTag> m_rootAttributes;
    gobjectxml::Layout m_layout = gobjectxml::Layout::Indented;
    int m_currentPage = 0;
    double m_scale = 1.0;
    TreeItem *m_announced = nullptr;
    QString m_error;
};
