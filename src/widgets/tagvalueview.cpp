/*
 * Cells of a tag tree show a bounded beginning of their text through safeinput::shownText, and a
 * cut cell keeps its whole text under a private role, with a tooltip giving its length.
 * offerWholeTexts hooks a tree so that Ctrl+C copies the current cell's whole text and activating
 * a row opens that text in a TagValueDialog. TagValueText breaks the value into lines of at most
 * kLineCharacters and records where each shown line starts in the value, so that a selection maps
 * back to the value's own characters.
 */
#include "tagvalueview.h"

#include "showntext.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QTextBlock>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using safeinput::cutAt;
using safeinput::endsLine;

// The role sits past Qt::UserRole so that it stays apart from the cell's shown text, and having it
// at all marks the cell as cut.
constexpr int WholeValueRole = Qt::UserRole + 1;

} // namespace

namespace tagvalue {

void setValue(QTreeWidgetItem *row, int column, const QString &value)
{
    row->setText(column, safeinput::shownText(value));
    // A value shown whole stores nothing, so wholeValue gives a null string for its cell and the
    // tooltip is left as it was.
    if (!safeinput::isCut(value))
        return;
    row->setData(column, WholeValueRole, value);
    row->setToolTip(column, QCoreApplication::translate("TagValue", "%L1 characters: double-click to see them all")
                                .arg(value.size()));
}

QTreeWidgetItem *tagRow(const QString &name, const QString &value)
{
    auto *row = new QTreeWidgetItem;
    setValue(row, kNameColumn, name);
    setValue(row, kValueColumn, value);
    return row;
}

QString wholeValue(const QTreeWidgetItem *row, int column)
{
    // A null row, or a cell without the role, gives a null string; callers test isNull to tell a
    // cut cell from one shown whole.
    const QVariant whole = row ? row->data(column, WholeValueRole) : QVariant();
    return whole.isValid() ? whole.toString() : QString();
}

namespace {

// Copies the whole text of the current cell of the tree it watches.
class WholeCopy : public QObject
{
public:
    explicit WholeCopy(QTreeWidget *view) : QObject(view), m_view(view) {}

    bool eventFilter(QObject *, QEvent *event) override
    {
        // Every other event goes on to the tree, while returning true for a copy keeps the tree's
        // own copy from overwriting the clipboard.
        if (event->type() != QEvent::KeyPress || !static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy))
            return false;
        const QTreeWidgetItem *row = m_view->currentItem();
        if (!row)
            return false;
        const QString whole = wholeValue(row, m_view->currentColumn());
        QGuiApplication::clipboard()->setText(whole.isNull() ? row->text(m_view->currentColumn()) : whole);
        return true;
    }

private:
    QTreeWidget *m_view;
};

} // namespace

void offerWholeTexts(QTreeWidget *view)
{
    view->installEventFilter(new WholeCopy(view));
    QObject::connect(view, &QTreeWidget::itemActivated, view, [view](QTreeWidgetItem *row, int column) {
        // A cell that is not cut falls back to the value column, then to the name column, and the
        // isNull check below returns when neither is cut.
        if (wholeValue(row, column).isNull())
            column = wholeValue(row, kValueColumn).isNull() ? kNameColumn : kValueColumn;
        const QString value = wholeValue(row, column);
        if (value.isNull())
            return;
        // A value is titled by its tag's name; a name by its column's.
        const QString title = column == kNameColumn ? view->headerItem()->text(kNameColumn) : row->text(kNameColumn);
        auto *dialog = new TagValueDialog(title, value, view);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
    });
}

} // namespace tagvalue

TagValueText::TagValueText(const QString &value, QWidget *parent) : QPlainTextEdit(parent), m_value(value)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    // The value's lines, the long ones in pieces. A line of the view ends
    // where the value's line ends (that character is not shown) or where a
    // piece ends (nothing is left out).
    QString shown;
    // This reserves room for the value plus one inserted '\n' per piece.
    shown.reserve(value.size() + value.size() / kLineCharacters + 1);
    qsizetype start = 0;
    m_lineStarts.push_back(0);
    for (;;) {
        const qsizetype limit = std::min(value.size(), start + kLineCharacters);
        qsizetype end = start;
        while (end < limit && !endsLine(value.at(end)))
            ++end;
        if (end == value.size()) {
            shown += QStringView(value).mid(start);
            break;
        }
        // "\r\n" ends one line.
        qsizetype next = end + (value.at(end) == u'\r' && end + 1 < value.size() && value.at(end + 1) == u'\n' ? 2 : 1);
        if (!endsLine(value.at(end)))
            next = end = cutAt(value, end);
        shown += QStringView(value).mid(start, end - start);
        shown += QLatin1Char('\n');
        m_lineStarts.push_back(next);
        start = next;
    }
    setPlainText(shown);
}

QString TagValueText::valueBetween(int from, int to) const
{
    const auto place = [this](int position) {
        const QTextBlock block = document()->findBlock(position);
        const qsizetype line = std::clamp<qsizetype>(block.blockNumber(), 0, qsizetype(m_lineStarts.size()) - 1);
        // For "ab\r\ncd", position 4 lies in block 1 (which starts at 3), so it maps to 4 + 1 = 5,
        // the 'd'; the min keeps the result within the value.
        return std::min(m_value.size(), m_lineStarts[size_t(line)] + (position - block.position()));
    };
    const qsizetype a = place(std::min(from, to)), b = place(std::max(from, to));
    // Because the shown '\n' at position 2 maps to 2 and position 3 maps to 4, selecting that '\n'
    // yields "\r\n".
    return m_value.mid(a, b - a);
}

QMimeData *TagValueText::createMimeDataFromSelection() const
{
    auto *data = new QMimeData;
    const QTextCursor cursor = textCursor();
    data->setText(valueBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

TagValueDialog::TagValueDialog(const QString &name, const QString &value, QWidget *parent)
    : QDialog(parent), m_text(new TagValueText(value, this))
{
    setWindowTitle(name);
    auto *layout = new QVBoxLayout(this);
    auto *length = new QLabel(tr("%1: %L2 characters").arg(name).arg(value.size()), this);
    // Plain text keeps a name that looks like markup from being rendered as rich text.
    length->setTextFormat(Qt::PlainText);
    layout->addWidget(length);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(m_text);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(720, 480);
}
