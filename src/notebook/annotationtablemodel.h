// The annotation table as rows and columns for its window: each cell's
// text as the window shows it (AnnotationTable::windowBeginning, and for a
// cut cell its length apart), and what a copy gives of it. It lays nothing
// out; a cell's text is made when a view asks for it.
#pragma once

#include "annotationtable.h"

#include <QAbstractTableModel>

class AnnotationTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role {
        // The cell's own text for a copy (AnnotationTable::copiedText).
        CopiedTextRole = Qt::UserRole + 1,
        // For a cut cell, the length that follows its beginning
        // (AnnotationTable::moreText); a null text for one shown whole.
        MoreTextRole,
    };

    explicit AnnotationTableModel(QObject *parent = nullptr);

    void setTable(const AnnotationTable &table);
    const AnnotationTable &table() const { return m_table; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    AnnotationTable m_table;
};
