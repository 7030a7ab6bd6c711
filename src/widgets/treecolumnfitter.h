// Keeps a tree view's columns fitted to what it lists: fitted again for
// every folder (or other root) the owner shows, until the user drags a
// column's edge; from then on the user's widths stand. The owner stores
// isByHand() with the widths and hands it back at the next start. Lives in
// the GUI thread, a child of the view's owner; it does not own the view.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QTreeView;

class TreeColumnFitter : public QObject {
    Q_OBJECT
public:
    // The columns are fitted in the order given (the last one fitted gets
    // its width with the others' already set).
    TreeColumnFitter(QTreeView *view, QList<int> columns, QObject *parent = nullptr);

    bool isByHand() const { return m_byHand; }
    void setByHand(bool byHand) { m_byHand = byHand; }

    // The view shows another root: fits the columns to what is listed now,
    // and again once rootLoaded() says the listing is complete.
    void rootChanged();
    // The view's root is listed (a model that lists in the background).
    void rootLoaded();

signals:
    // The user resized a column: no more fitting.
    void resizedByHand();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fit();
    void onSectionResized();

    QPointer<QTreeView> m_view;
    QList<int> m_columns;
    bool m_byHand = false;
    // A fit waits for the root's listing.
    bool m_pending = false;
    // A mouse button is held on the header: a resize now is the user's.
    bool m_dragging = false;
};
