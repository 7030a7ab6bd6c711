// The notification popups a window shows, as its tests read and close them.
#pragma once

#include "notifywidget.h"

#include <QApplication>
#include <QStringList>

namespace testsupport {

inline QList<DNotificationWidget *> openPopups(const QWidget *window)
{
    if (window)
        return window->findChildren<DNotificationWidget *>();
    QList<DNotificationWidget *> popups;
    const auto widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets) {
        if (auto *popup = qobject_cast<DNotificationWidget *>(widget))
            popups << popup;
    }
    return popups;
}

// The texts of the notification popups open on a window, or anywhere.
inline QStringList popupTexts(const QWidget *window = nullptr)
{
    QStringList texts;
    const auto popups = openPopups(window);
    for (const DNotificationWidget *popup : popups)
        texts << popup->text();
    return texts;
}

inline void closePopups(const QWidget *window = nullptr)
{
    const auto popups = openPopups(window);
    for (DNotificationWidget *popup : popups)
        delete popup;
}

} // namespace testsupport
