/*
 * Edits that keep a given text whole while the user sees and edits a possibly shortened copy.
 * setWholeText stores the given text and checks it against the safeinput limits. A text past them
 * is shown shortened and read-only, and a double-click opens it whole in a dialog. wholeText hands
 * back the given text untouched unless the shown one was changed. LongTextEdit then splices only
 * the changed span back in through textWithEdit. LongLineEdit refuses pasted, dropped, typed or
 * composed text that maxLength would cut, and says why. LongTextDelegate edits item-view cells
 * with a LongLineEdit, round-tripping the whole text through WholeTextRole.
 */
#include "longtextedit.h"

#include "showntext.h"
#include "tagvalueview.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaMethod>
#include <QMimeData>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>

namespace {

bool isDocumentBreak(QChar c)
{
    // Among the characters safeinput::endsLine counts, U+2028 is the one asDocumentHolds keeps as
    // itself rather than turning into a paragraph separator.
    return safeinput::endsLine(c) && c != QChar(QChar::LineSeparator);
}

// "\r\n" at i.
bool crlfAt(const QString &text, qsizetype i)
{
    // The i >= 0 test lets textWithEdit ask at end - 2 when end is 1 or 0.
    return i >= 0 && i + 1 < text.size() && text.at(i) == u'\r' && text.at(i + 1) == u'\n';
}

// The dialog is owned by the edit and deleted when closed. An empty title shows as "Text". It is
// returned so callers know a dialog opened.
QWidget *openWholeText(QWidget *edit, const QString &title, const QString &text)
{
    const QString name = title.isEmpty() ? QCoreApplication::translate("LongTextEdit", "Text") : title;
    auto *dialog = new TagValueDialog(safeinput::shownText(name), text, edit);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

} // namespace

// Predicts the raw text a document holds for text: each break becomes U+2029, and a "\r\n" yields
// one character, taken from its '\r'. For example, "a\r\nb" gives 3 characters. setWholeText
// compares this with the document's actual text.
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
    // Bounded by most - prefix, so the suffix never overlaps the prefix. For "aa" → "aaa" the
    // prefix is 2, the suffix 0, and the typed text is "a".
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
    // A length of zero or less resets to kLongestEditedLine, and a larger one is clamped to it.
    // maxLength never drops below the current text, because QLineEdit would cut the text to fit.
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
    // A text longer than kLongestEditedLine is shown through tooLongToEdit and stays read-only
    // whatever setEditable says.
    m_tooLong = text.size() > safeinput::kLongestEditedLine;
    const QString shown = m_tooLong ? safeinput::tooLongToEdit(text) : text;
    // A text given longer than the limit is shown whole; typing cannot make
    // it longer still.
    setMaxLength(int(std::max<qsizetype>(m_limit, shown.size())));
    setText(shown);
    // What the edit holds right after loading, kept as the base that later text is compared with.
    m_shown = this->text();
    setReadOnly(m_tooLong || !m_editable);
    // Shows the text from its start rather than scrolled to its end.
    setCursorPosition(0);
}

QString LongLineEdit::wholeText() const
{
    // An untouched edit returns the given text exactly, even when what is shown was shortened.
    return isTouched() ? text() : m_whole;
}

QWidget *LongLineEdit::showWholeText()
{
    // Null when nothing was shortened, so a double-click falls back to ordinary word selection.
    return m_tooLong ? openWholeText(this, m_title, m_whole) : nullptr;
}

void LongLineEdit::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!showWholeText())
        QLineEdit::mouseDoubleClickEvent(event);
}

bool LongLineEdit::takesWhole(const QString &text) const
{
    // The length after the selection is replaced by text. Example: 95 characters with 5 selected,
    // maxLength 100 and 10 pasted gives 95 - 5 + 10 = 100, which is taken.
    return this->text().size() - selectedText().size() + text.size() <= maxLength();
}

void LongLineEdit::refuse(qsizetype length, Road road)
{
    QString reason;
    switch (road) {
    case Road::Pasted:
        reason = tr("The %L1 characters pasted were not taken: this field holds at most %L2, and they would have "
                    "been cut. The field is as it was.")
                     .arg(length)
                     .arg(maxLength());
        break;
    case Road::Dropped:
        reason = tr("The %L1 characters dropped were not taken: this field holds at most %L2, and they would have "
                    "been cut. The field is as it was.")
                     .arg(length)
                     .arg(maxLength());
        break;
    case Road::Typed:
        reason = tr("This field holds at most %L1 characters: what was typed past them was not taken.").arg(maxLength());
        break;
    }
    // Said where the user looks: by the owner (a form's note under its
    // field), else at the edit.
    if (isSignalConnected(QMetaMethod::fromSignal(&LongLineEdit::inputRefused)))
        emit inputRefused(reason);
    else
        QToolTip::showText(mapToGlobal(QPoint(0, height())), reason, this);
}

bool LongLineEdit::pasteWhole(QClipboard::Mode mode)
{
    if (isReadOnly())
        return false;
    const QString pasted = QGuiApplication::clipboard()->text(mode);
    if (!takesWhole(pasted)) {
        refuse(pasted.size(), Road::Pasted);
        return false;
    }
    // Clipboard mode uses QLineEdit's paste. Any other mode, such as the selection, inserts the
    // text at the cursor.
    if (mode == QClipboard::Clipboard)
        paste();
    else
        insert(pasted);
    return true;
}

void LongLineEdit::keyPressEvent(QKeyEvent *event)
{
    // Caught before QLineEdit, which would take a clipboard text cut to maxLength.
    if (event == QKeySequence::Paste && !isReadOnly()) {
        pasteWhole(QClipboard::Clipboard);
        event->accept();
        return;
    }
    // A key at the edit's length is not taken: the user is told so.
    const QString typed = event->text();
    // Only printable text without Ctrl or Meta counts as typing. Other keys and shortcuts go to
    // QLineEdit unchecked.
    if (!isReadOnly() && !typed.isEmpty() && typed.front().isPrint() &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) && !takesWhole(typed)) {
        refuse(typed.size(), Road::Typed);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

bool LongLineEdit::refusesBeside(const QString &added, Road road)
{
    // Nothing selected is subtracted, since a middle-click or a drop adds beside the text rather
    // than replacing it.
    if (isReadOnly() || text().size() + added.size() <= maxLength())
        return false;
    refuse(added.size(), road);
    return true;
}

void LongLineEdit::mouseReleaseEvent(QMouseEvent *event)
{
    // The middle button pastes the selection where the system has one; the
    // edit's own selection is let go first.
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Where the system has no selection, the middle button is left to QLineEdit.
    if (event->button() == Qt::MiddleButton && clipboard->supportsSelection() &&
        refusesBeside(clipboard->text(QClipboard::Selection), Road::Pasted)) {
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void LongLineEdit::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    if (!menu)
        return;
    // The menu is popped up without waiting, so it deletes itself on close.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The menu's Paste takes the text whole or says why not.
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        // Paste is found by its object name or by its text before the tab that carries the
        // shortcut.
        const bool paste = action->objectName() == QLatin1String("edit-paste") ||
                           action->text().section(u'\t', 0, 0) == QLineEdit::tr("&Paste");
        if (!paste)
            continue;
        // Drops QLineEdit's own connection, so only pasteWhole runs on this action.
        disconnect(action, &QAction::triggered, this, nullptr);
        connect(action, &QAction::triggered, this, [this] { pasteWhole(QClipboard::Clipboard); });
    }
    menu->popup(event->globalPos());
}

void LongLineEdit::dropEvent(QDropEvent *event)
{
    // Text moved within the edit takes its own place: it never grows.
    if (event->source() != this && event->mimeData()->hasText() &&
        refusesBeside(event->mimeData()->text(), Road::Dropped)) {
        event->ignore();
        return;
    }
    QLineEdit::dropEvent(event);
}

void LongLineEdit::inputMethodEvent(QInputMethodEvent *event)
{
    const QString composed = event->commitString();
    // Only committed text is checked; text still being composed passes.
    if (!isReadOnly() && !composed.isEmpty() && !takesWhole(composed)) {
        refuse(composed.size(), Road::Typed);
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
}

LongTextEdit::LongTextEdit(QWidget *parent) : QTextEdit(parent)
{
    // Pasted or dropped rich text comes in as plain text.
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
    // Too long when the whole text passes kLongestEdited or any one paragraph passes
    // kLongestEditedLine.
    m_tooLong = text.size() > safeinput::kLongestEdited || safeinput::longestParagraph(text) > safeinput::kLongestEditedLine;
    const QString shown = m_tooLong ? safeinput::tooLongToEdit(text) : text;
    // Chosen before the text goes in, so it is laid out once, the fast way.
    setWordWrapMode(safeinput::hasLongWord(shown) ? QTextOption::WrapAnywhere : QTextOption::WordWrap);
    setPlainText(shown);
    // The raw text keeps paragraph breaks as U+2029, the form that asDocumentHolds and
    // textWithEdit work with.
    m_shown = document()->toRawText();
    // Were a character taken otherwise than the edit is known to, what the
    // user leaves alone could no longer be told from what was given.
    m_mapped = !m_tooLong && m_shown == asDocumentHolds(text);
    setReadOnly(m_tooLong || !m_editable);
}

bool LongTextEdit::isTouched() const
{
    // Any difference from the text as loaded counts, including an edit that was undone by hand.
    return document()->toRawText() != m_shown;
}

QString LongTextEdit::wholeText() const
{
    const QString now = document()->toRawText();
    if (now == m_shown)
        return m_whole;
    // A given text with any "\r\n" gets "\r\n" for new breaks; any other gets "\n".
    const QString lineBreak = m_whole.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    if (m_mapped)
        return textWithEdit(m_whole, m_shown, now, lineBreak);
    // Without the mapping, the whole document is written back, so every break, untouched ones too,
    // becomes lineBreak.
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

// Every cell gets a frameless LongLineEdit, whatever the index or style option.
QWidget *LongTextDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *edit = new LongLineEdit(parent);
    edit->setFrame(false);
    return edit;
}

void LongTextDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *edit = qobject_cast<LongLineEdit *>(editor)) {
        // A model may keep the whole text in WholeTextRole apart from what EditRole gives. Without
        // it, EditRole is edited.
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
    // An untouched editor writes nothing, so a shortened display never replaces the model's text.
    if (!edit->isTouched())
        return;
    model->setData(index, edit->wholeText(), Qt::EditRole);
    // Cleared after writing, so the next edit falls back to the new EditRole text.
    model->setData(index, QVariant(), WholeTextRole);
}
