// The program's questions answered as a user answers them: by what a button
// does (its role), whatever its text and keyboard accelerator mark say.
#pragma once

#include <QAbstractButton>
#include <QMessageBox>

namespace bench {

// Presses the button of `role` on `box`; false when it has none.
inline bool pressRole(QMessageBox &box, QMessageBox::ButtonRole role)
{
    for (QAbstractButton *button : box.buttons()) {
        if (box.buttonRole(button) == role) {
            button->click();
            return true;
        }
    }
    return false;
}

} // namespace bench
