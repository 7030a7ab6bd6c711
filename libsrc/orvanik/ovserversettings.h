// The server account the two server dialogs share: the user settings of
// organisation "Varnholt", application "Orvanik". The password lives in the
// desktop's keyring; a plain "passwd" left in the settings file by an older
// version is still read, and removed once the keyring holds the password.
#pragma once

#include <QString>

struct OVServerSettings {
    QString url;
    QString user;
    QString password;

    static OVServerSettings load();
    // Writes url and user; the password only to the keyring. False when the
    // keyring could not take it: it is then kept for this session only.
    bool save() const;

    static bool autoLoad();
    static void setAutoLoad(bool on);
    // The largest image file a download takes: "MaxDownloadMiB", 8192 when
    // unset or not a positive number.
    static qint64 maxDownloadBytes();
    // The keyring's service and key of the password.
    static QString keyringService();
    static QString keyringKey();
};
