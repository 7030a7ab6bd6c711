// The notebook's user settings: INI format, user scope, organisation
// "Varnholt", application "Quillary". Every access opens its own object, so
// what one part writes is on disk before the next part reads. Every key the
// notebook reads or writes is named here.
#pragma once

#include <QLatin1String>
#include <QSettings>
#include <QString>

inline constexpr char kOrganisation[] = "Varnholt";
inline constexpr char kApplication[] = "Quillary";
inline constexpr char kDefaultsFile[] = "Quillary.ini";

namespace SettingsKey {

// The user's own settings file.
inline constexpr QLatin1String Filtering("Configs/Filtering");
inline constexpr QLatin1String LastConfigFile("Configs/Last Config File");
inline constexpr QLatin1String LastFolder("Configs/Last Current Working Directory");
inline constexpr QLatin1String WindowX("MainWindow/x");
inline constexpr QLatin1String WindowY("MainWindow/y");
inline constexpr QLatin1String WindowWidth("MainWindow/w");
inline constexpr QLatin1String WindowHeight("MainWindow/h");
inline constexpr QLatin1String WindowState("MainWindow/state");
inline constexpr QLatin1String DockWidth("DockWindow/w");
// The user sized the file tree's columns: they are no longer fitted to each folder.
inline constexpr QLatin1String ColumnsByHand("MainWindow/ColumnsByHand");
// The width of the tag view's name column.
inline constexpr QLatin1String TagNameColumn("MainWindow/TagColumn00");
inline constexpr QLatin1String FileNameParsingPattern("FileNameParsingPattern");
inline constexpr QLatin1String FileNameParsing("FileNameParsing");
// What uploads could not confirm, as earlier versions kept it (a group per
// server and user): moved into the upload record's own file (uploadrecord.h).
inline constexpr QLatin1String UnconfirmedUploads("UnconfirmedUploads");

// The settings store (defaults file under the user's file).
inline constexpr QLatin1String UseTagDialect("UseNewQIXXML");
inline constexpr QLatin1String HostName("Network_config/HostName");
inline constexpr QLatin1String FtpUser("ftp/UserName");
inline constexpr QLatin1String TransferPath("Network_config/TransferPath");
inline constexpr QLatin1String HttpUser("http/UserName");
// The server settings; the two passwords are kept in the keyring under these names.
inline constexpr QLatin1String FtpPassword("ftp/UserPassword");
inline constexpr QLatin1String SignalingPath("Network_config/SignalingPath");
inline constexpr QLatin1String HttpPassword("http/UserPassword");
inline constexpr QLatin1String ConfigDocument("Network_config/vx_config");

// The width of a file-tree column: "MainWindow/Column00" and on.
inline QString treeColumn(int column)
{
    return QString::asprintf("MainWindow/Column%02d", column);
}

} // namespace SettingsKey

class UserSettings : public QSettings {
public:
    UserSettings()
        : QSettings(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(kOrganisation),
                    QString::fromLatin1(kApplication))
    {
    }
};
