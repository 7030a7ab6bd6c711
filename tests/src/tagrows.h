// The long texts of a tag tree (the notebook's tag view, the viewer's
// metadata panel) as a user meets them: the row whose name or value the tree
// shows by its beginning, the whole text a double click opens and a copy
// gives.
#pragma once

#include "tagvalueview.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTreeWidget>

#include <functional>

namespace tagrows {

// The first row whose cell in the column shows only the beginning of a text
// the test accepts; null when there is none.
inline QTreeWidgetItem *cutRow(const QTreeWidget *tree, int column, const std::function<bool(const QString &)> &accepts)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QString whole = tagvalue::wholeValue(tree->topLevelItem(i), column);
        if (!whole.isNull() && accepts(whole))
            return tree->topLevelItem(i);
    }
    return nullptr;
}

// What a copy (Ctrl+C) of the row's cell puts on the clipboard.
inline QString copied(QTreeWidget *tree, QTreeWidgetItem *row, int column)
{
    QGuiApplication::clipboard()->clear();
    tree->setCurrentItem(row, column);
    QTest::keySequence(tree, QKeySequence::Copy);
    return QGuiApplication::clipboard()->text();
}

// A click and then a double click on the row's cell, as a user makes them;
// the dialog that shows the whole text, once it is on the screen, or null.
inline TagValueDialog *openWhole(QWidget *window, QTreeWidget *tree, QTreeWidgetItem *row, int column)
{
    tree->scrollToItem(row);
    const QRect cell = tree->visualRect(tree->indexFromItem(row, column));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, cell.center());
    auto *dialog = window->findChild<TagValueDialog *>();
    return dialog && QTest::qWaitForWindowExposed(dialog) ? dialog : nullptr;
}

} // namespace tagrows
