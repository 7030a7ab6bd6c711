#include "longtextedit.h"

#include "showntext.h"
#include "tagvalueview.h"

#include <QCoreApplication>
#include <QTextDocument>

#include <algorithm>

namespace {

bool isDocumentBreak(QChar c)
{
    return safeinput::endsLine(c) && c != QChar(QChar::LineSeparator);
}

// "\r\n" at i.
bool crlfAt(const QString &text, qsizetype i)
{
    return i >= 0 && i + 1 < text.size() && text.at(i) == u'\r' && text.at(i + 1) == u'\n';
}

QWidget *openWholeText(QWidget *edit, const QString &title, const QString &text)
{
    const QString name = title.isEmpty() ? QCoreApplication::translate("LongTextEdit", "Text") : title;
    auto *dialog = new TagValueDialog(safeinput::shownText(name), text, edit);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

} // namespace

QString asDocumentHolds(const QString &text)
{
    QString held;
    held.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (crlfAt(text, i))
            ++i;
        held += isDocumentBreak(c) ? QChar(QChar::ParagraphSeparator) : c;
    }
    return held;
}

QString textWithEdit(const QString &given, const QString &shown, const QString &now, const QString &lineBreak)
{
    const qsizetype most = std::min(shown.size(), now.size());
    qsizetype prefix = 0;
    while (prefix < most && shown.at(prefix) == now.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < most - prefix && shown.at(shown.size() - 1 - suffix) == now.at(now.size() - 1 - suffix))
        ++suffix;
    // Each character shown is one of the given text's, or its "\r\n".
    qsizetype start = 0;
    for (qsizetype i = 0; i < prefix; ++i)
        start += crlfAt(given, start) ? 2 : 1;
    qsizetype end = given.size();
    for (qsizetype i = 0; i < suffix; ++i)
        end -= crlfAt(given, end - 2) ? 2 : 1;
    QString typed = now.mid(prefix, now.size() - prefix - suffix);
    typed.replace(QChar(QChar::ParagraphSeparator), lineBreak);
    return given.left(start) + typed + given.mid(end);
}

LongLineEdit::LongLineEdit(QWidget *parent) : QLineEdit(parent), m_limit(int(safeinput::kLongestEditedLine))
{
    setMaxLength(m_limit);
}

void LongLineEdit::setLimit(int length)
{
    m_limit = length > 0 ? std::min(length, int(safeinput::kLongestEditedLine)) : int(safeinput::kLongestEditedLine);
    setMaxLength(int(std::max<qsizetype>(m_limit, text().size())));
}

void LongLineEdit::setEditable(bool editable)
{
    m_editable = editable;
    setReadOnly(m_tooLong || !m_editable);
}

void LongLineEdit::setWholeText(const QString &text)
{
    m_whole = text;
    m_tooLong = text.size() > safeinput::kLongestEditedLine;
    const QString shown = m_tooLong ? safeinput::tooLongToEdit(text) : text;
    // A text given longer than the limit is shown whole; typing cannot make
    // it longer still.
    setMaxLength(int(std::max<qsizetype>(m_limit, shown.size())));
    setText(shown);
    m_shown = this->text();
    setReadOnly(m_tooLong || !m_editable);
    setCursorPosition(0);
}

QString LongLineEdit::wholeText() const
{
    return isTouched() ? text() : m_whole;
}

QWidget *LongLineEdit::showWholeText()
{
    return m_tooLong ? openWholeText(this, m_title, m_whole) : nullptr;
}

void LongLineEdit::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!showWholeText())
        QLineEdit::mouseDoubleClickEvent(event);
}

LongTextEdit::LongTextEdit(QWidget *parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
}

void LongTextEdit::setEditable(bool editable)
{
    m_editable = editable;
    setReadOnly(m_tooLong || !m_editable);
}

void LongTextEdit::setWholeText(const QString &text)
{
    m_whole = text;
    m_tooLong = text.size() > safeinput::kLongestEdited || safeinput::longestParagraph(text) > safeinput::kLongestEditedLine;
    const QString shown = m_tooLong ? safeinput::tooLongToEdit(text) : text;
    // Chosen before the text goes in, so it is laid out once, the fast way.
    setWordWrapMode(safeinput::hasLongWord(shown) ? QTextOption::WrapAnywhere : QTextOption::WordWrap);
    setPlainText(shown);
    m_shown = document()->toRawText();
    // Were a character taken otherwise than the edit is known to, what the
    // user leaves alone could no longer be told from what was given.
    m_mapped = !m_tooLong && m_shown == asDocumentHolds(text);
    setReadOnly(m_tooLong || !m_editable);
}

bool LongTextEdit::isTouched() const
{
    return document()->toRawText() != m_shown;
}

QString LongTextEdit::wholeText() const
{
    const QString now = document()->toRawText();
    if (now == m_shown)
        return m_whole;
    const QString lineBreak = m_whole.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    if (m_mapped)
        return textWithEdit(m_whole, m_shown, now, lineBreak);
    QString text = now;
    text.replace(QChar(QChar::ParagraphSeparator), lineBreak);
    return text;
}

QWidget *LongTextEdit::showWholeText()
{
    return m_tooLong ? openWholeText(this, m_title, m_whole) : nullptr;
}

void LongTextEdit::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!showWholeText())
        QTextEdit::mouseDoubleClickEvent(event);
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
