#include "treecolumnfitter.h"

#include <QEvent>
#include <QHeaderView>
#include <QTreeView>

TreeColumnFitter::TreeColumnFitter(QTreeView *view, QList<int> columns, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_columns(std::move(columns))
{
    // A section also changes size when the view stretches its last one or
    // the program sets a width: only a resize while the user holds a mouse
    // button on the header (a drag, a double click on an edge) is by hand.
    view->header()->viewport()->installEventFilter(this);
    connect(view->header(), &QHeaderView::sectionResized, this, &TreeColumnFitter::onSectionResized);
}

void TreeColumnFitter::rootChanged()
{
    m_pending = true;
    fit();
}

void TreeColumnFitter::rootLoaded()
{
    if (!m_pending)
        return;
    m_pending = false;
    fit();
}

void TreeColumnFitter::fit()
{
    if (m_byHand || !m_view)
        return;
    for (const int column : std::as_const(m_columns))
        m_view->resizeColumnToContents(column);
}

bool TreeColumnFitter::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        m_dragging = true;
        break;
    case QEvent::MouseButtonRelease:
        m_dragging = false;
        break;
    default:
        break;
    }
    return false;
}

void TreeColumnFitter::onSectionResized()
{
    if (!m_dragging || m_byHand)
        return;
    m_byHand = true;
    m_pending = false;
    emit resizedByHand();
}
