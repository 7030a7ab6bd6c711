// Keys shared by the program's plain windows (those that are not dialogs).
#pragma once

class QWidget;

// Esc and Ctrl+W close the window, as Esc closes a dialog.
void addCloseKeys(QWidget *window);
