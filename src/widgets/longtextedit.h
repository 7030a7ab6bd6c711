// Edits of a text from outside (a gobject's name, type or description) that
// give it back exactly as given unless the user changed it: a line edit cuts
// at its bound of 32,767 characters, a text edit turns CRLF into LF. A text
// too long to lay out (megabytes took seconds and hundreds of MiB) is shown
// by its beginning and length, read-only, and kept whole.
#pragma once

#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTextEdit>

class LongLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit LongLineEdit(QWidget *parent = nullptr);

    void setWholeText(const QString &text);
    // The text given while what the edit shows is as it was, else what it
    // shows now.
    QString wholeText() const;
    bool isTouched() const { return text() != m_shown; }

private:
    QString m_whole;
    QString m_shown;
};

class LongTextEdit : public QTextEdit
{
    Q_OBJECT

public:
    explicit LongTextEdit(QWidget *parent = nullptr);

    // Plain text, never markup.
    void setWholeText(const QString &text);
    QString wholeText() const;
    bool isTouched() const;

private:
    QString m_whole;
    QString m_shown;
};

// Edits a view's cell in a LongLineEdit, from its WholeTextRole where the
// cell shows a beginning only, else from its edit role; an edit left
// untouched writes nothing back, a changed one its text to the edit role
// (the cell then shows it itself).
class LongTextDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int WholeTextRole = Qt::UserRole + 64;

    explicit LongTextDelegate(QObject *parent = nullptr);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
};
