// The notebook's user settings: INI format, user scope, organisation
// "Varnholt", application "Quillary". Every access opens its own object, so
// what one part writes is on disk before the next part reads.
#pragma once

#include <QSettings>

inline constexpr char kOrganisation[] = "Varnholt";
inline constexpr char kApplication[] = "Quillary";
inline constexpr char kDefaultsFile[] = "Quillary.ini";

class UserSettings : public QSettings {
public:
    UserSettings()
        : QSettings(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(kOrganisation),
                    QString::fromLatin1(kApplication))
    {
    }
};
