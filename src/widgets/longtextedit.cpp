#include "longtextedit.h"

#include "showntext.h"

LongLineEdit::LongLineEdit(QWidget *parent) : QLineEdit(parent)
{
    setMaxLength(int(safeinput::kLongestEdited));
}

void LongLineEdit::setWholeText(const QString &text)
{
    m_whole = text;
    const bool tooLong = text.size() > safeinput::kLongestEdited;
    setText(tooLong ? safeinput::tooLongToEdit(text) : text);
    m_shown = this->text();
    setReadOnly(tooLong);
    setCursorPosition(0);
}

QString LongLineEdit::wholeText() const
{
    return isTouched() ? text() : m_whole;
}

LongTextEdit::LongTextEdit(QWidget *parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
}

void LongTextEdit::setWholeText(const QString &text)
{
    m_whole = text;
    const bool tooLong = text.size() > safeinput::kLongestEdited;
    const QString shown = tooLong ? safeinput::tooLongToEdit(text) : text;
    // Chosen before the text goes in, so it is laid out once, the fast way.
    setWordWrapMode(safeinput::hasLongWord(shown) ? QTextOption::WrapAnywhere : QTextOption::WordWrap);
    setPlainText(shown);
    // As the document gives it back: CR LF comes back as LF.
    m_shown = toPlainText();
    setReadOnly(tooLong);
}

bool LongTextEdit::isTouched() const
{
    return toPlainText() != m_shown;
}

QString LongTextEdit::wholeText() const
{
    return isTouched() ? toPlainText() : m_whole;
}

LongTextDelegate::LongTextDelegate(QObject *parent) : QStyledItemDelegate(parent)
{
}

QWidget *LongTextDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *edit = new LongLineEdit(parent);
    edit->setFrame(false);
    return edit;
}

void LongTextDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *edit = qobject_cast<LongLineEdit *>(editor)) {
        const QVariant whole = index.data(WholeTextRole);
        edit->setWholeText(whole.isValid() ? whole.toString() : index.data(Qt::EditRole).toString());
    } else {
        QStyledItemDelegate::setEditorData(editor, index);
    }
}

void LongTextDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    const auto *edit = qobject_cast<const LongLineEdit *>(editor);
    if (!edit) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    if (!edit->isTouched())
        return;
    model->setData(index, edit->wholeText(), Qt::EditRole);
    model->setData(index, QVariant(), WholeTextRole);
}
