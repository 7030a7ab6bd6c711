/*
 * Gives a window Escape and Ctrl+W shortcuts, each owned by the window and connected to its
 * close().
 */
#include "dwindowkeys.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

void addCloseKeys(QWidget *window)
{
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto *shortcut = new QShortcut(keys, window);
        QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
}
