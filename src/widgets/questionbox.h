// The window's two-way questions: one button goes ahead, the other (the
// default, and what Escape presses) does not.
#pragma once

#include <QMessageBox>
#include <QPushButton>

// Adds the two buttons to a prepared box and runs it; true when the user
// went ahead.
inline bool askToProceed(QMessageBox &box, const QString &proceed, const QString &refrain)
{
    QPushButton *go = box.addButton(proceed, QMessageBox::AcceptRole);
    QPushButton *stop = box.addButton(refrain, QMessageBox::RejectRole);
    box.setDefaultButton(stop);
    box.setEscapeButton(stop);
    box.exec();
    return box.clickedButton() == go;
}
