// What a window lays out of its texts, as the tests of long texts read it: a
// window that shows a long text by its beginning lays out a few hundred
// characters of it, one that lays it out whole lays out all of it, however
// fast or slow the machine.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QWidget>

namespace testsupport {

// The longest text laid out, and where.
struct LaidOutText {
    qsizetype length = 0;
    QString where;

    void take(qsizetype n, const QString &what)
    {
        if (n > length) {
            length = n;
            where = what;
        }
    }
    QString said() const { return QStringLiteral("%1 characters in %2").arg(length).arg(where); }
};

// Of a document, the blocks laid out so far: a plain text edit lays out the
// blocks it shows, a text edit all of its own.
inline qsizetype laidOutCharacters(const QTextDocument *document)
{
    qsizetype characters = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.layout() && block.layout()->lineCount() > 0)
            characters += block.length();
    }
    return characters;
}

// The rows of a view's model, each cell's text and tool tip; a few thousand
// rows are enough to find a long one.
inline void takeModel(LaidOutText &longest, const QAbstractItemModel *model, const QModelIndex &parent,
                      const QString &where, int &budget)
{
    for (int row = 0; row < model->rowCount(parent) && budget > 0; ++row) {
        for (int column = 0; column < model->columnCount(parent); ++column, --budget) {
            const QModelIndex index = model->index(row, column, parent);
            longest.take(index.data(Qt::DisplayRole).toString().size(), where + QStringLiteral(", a row's text"));
            longest.take(index.data(Qt::ToolTipRole).toString().size(), where + QStringLiteral(", a row's tool tip"));
        }
        const QModelIndex first = model->index(row, 0, parent);
        if (model->hasChildren(first))
            takeModel(longest, model, first, where, budget);
    }
}

inline void takeWidget(LaidOutText &longest, const QWidget *widget)
{
    const QString where = QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + widget->objectName();
    longest.take(widget->toolTip().size(), where + QStringLiteral(", tool tip"));
    longest.take(widget->windowTitle().size(), where + QStringLiteral(", title"));
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        longest.take(label->text().size(), where);
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        longest.take(button->text().size(), where);
    if (const auto *line = qobject_cast<const QLineEdit *>(widget)) {
        longest.take(line->text().size(), where);
        longest.take(line->placeholderText().size(), where + QStringLiteral(", placeholder"));
    }
    if (const auto *combo = qobject_cast<const QComboBox *>(widget)) {
        for (int i = 0; i < combo->count(); ++i)
            longest.take(combo->itemText(i).size(), where + QStringLiteral(", entry %1").arg(i));
    }
    if (const auto *group = qobject_cast<const QGroupBox *>(widget))
        longest.take(group->title().size(), where + QStringLiteral(", title"));
    if (const auto *tabs = qobject_cast<const QTabBar *>(widget)) {
        for (int i = 0; i < tabs->count(); ++i)
            longest.take(tabs->tabText(i).size(), where + QStringLiteral(", tab %1").arg(i));
    }
    if (const auto *edit = qobject_cast<const QTextEdit *>(widget))
        longest.take(edit->document()->characterCount(), where);
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget))
        longest.take(laidOutCharacters(plain->document()), where + QStringLiteral(", lines laid out"));
    if (const auto *view = qobject_cast<const QAbstractItemView *>(widget); view && view->model()) {
        int budget = 20000;
        takeModel(longest, view->model(), view->rootIndex(), where, budget);
    }
    if (const auto *graphics = qobject_cast<const QGraphicsView *>(widget); graphics && graphics->scene()) {
        const auto items = graphics->scene()->items();
        for (const QGraphicsItem *item : items) {
            if (const auto *simple = dynamic_cast<const QGraphicsSimpleTextItem *>(item))
                longest.take(simple->text().size(), where + QStringLiteral(", a text item"));
            else if (const auto *text = dynamic_cast<const QGraphicsTextItem *>(item))
                longest.take(text->document()->characterCount(), where + QStringLiteral(", a text item"));
            longest.take(item->toolTip().size(), where + QStringLiteral(", an item's tool tip"));
        }
    }
}

// The longest text a window and the widgets in it hold to show (labels,
// buttons, line edits and the spin boxes' within, combo box entries, tabs,
// titles, tool tips, the rows of item views, the text items of scenes) or
// have laid out of a document.
inline LaidOutText longestLaidOut(const QWidget *window)
{
    LaidOutText longest;
    takeWidget(longest, window);
    const auto widgets = window->findChildren<QWidget *>();
    for (const QWidget *widget : widgets)
        takeWidget(longest, widget);
    return longest;
}

// More than any window lays out of a text it shows by its beginning (a
// metadata bar's few hundred lines included), far less than the texts of a
// megabyte and more the tests give it.
inline constexpr qsizetype kLaidOutAtMost = 50000;

} // namespace testsupport
