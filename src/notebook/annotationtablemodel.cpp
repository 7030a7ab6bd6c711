/*
 * Presents an AnnotationTable to Qt views as a flat table: row and column counts come from its
 * rows and headers, and each cell's text is built per role when a view asks, from the copy that
 * setTable replaces as a whole.
 */
#include "annotationtablemodel.h"

AnnotationTableModel::AnnotationTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void AnnotationTableModel::setTable(const AnnotationTable &table)
{
    // The reset around the swap makes attached views drop their indexes and counts before the new
    // table is read.
    beginResetModel();
    m_table = table;
    endResetModel();
}

int AnnotationTableModel::rowCount(const QModelIndex &parent) const
{
    // Flat table: an index with a valid parent has no children.
    return parent.isValid() ? 0 : int(m_table.rows.size());
}

int AnnotationTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_table.headers.size());
}

QVariant AnnotationTableModel::data(const QModelIndex &index, int role) const
{
    // Past this check, row lies within rows and column within headers, but a row may still hold
    // fewer fields.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = index.row();
    const int column = index.column();
    // A short row (no such field then) shows an empty cell.
    if (column >= m_table.rows.at(row).size())
        return role == Qt::DisplayRole || role == CopiedTextRole ? QVariant(QString()) : QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return m_table.windowBeginning(row, column);
    case CopiedTextRole:
        return m_table.copiedText(row, column);
    case MoreTextRole:
        // A null QVariant marks a cell shown whole; otherwise the length text is built from the
        // field's full size.
        return m_table.isShownWhole(row, column) ? QVariant()
                                                 : QVariant(AnnotationTable::moreText(m_table.rows.at(row).at(column).size()));
    default:
        return {};
    }
}

QVariant AnnotationTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // A label too long for the header row reads whole in its tooltip,
    // wrapped (as rich text) and bounded as a title is.
    if (role == Qt::ToolTipRole && orientation == Qt::Horizontal && section >= 0 && section < m_table.headers.size())
        return QStringLiteral("<p>%1</p>").arg(m_table.windowHeader(section).toHtmlEscaped());
    if (role != Qt::DisplayRole)
        return {};
    // Rows are numbered from 1, so section 0 reads 1.
    if (orientation == Qt::Vertical)
        return section + 1;
    return section >= 0 && section < m_table.headers.size() ? QVariant(m_table.windowHeader(section)) : QVariant();
}
