// What an upload could not confirm, per server and user, so that uploading
// the same files again asks before anything is sent: a file that went out
// whole and got no answer, files the server took while the database never
// heard of them, and files named in a database signal that got no answer. A
// file counts as the same while its path, size and last change are.
//
// The record is a file of its own beside the user's settings
// ("Quillary-uploads.json"), so no other setting rewrites it. It holds at
// most kMaxFiles files over all servers: a save that would hold more forgets
// the oldest and says how many. A save merges this record's changes into the
// file as it is then, under a lock on a file beside it, so two notebooks
// uploading at once keep what both remembered. A record that cannot be read
// (damaged, too large, of a newer version, not a file, not the user's to
// read) is never written over: the save says why instead. The file is the
// user's alone (mode 0600): it names servers, users and image paths.
//
// What earlier versions kept in the settings group "UnconfirmedUploads" is
// moved into the file the first time a record is loaded, and the group goes
// only once the file holds it.
//
// GUI thread only; Linux.
#pragma once

#include "networkconfig.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class UploadRecord {
public:
    enum What {
        FileUnknown = 1,  // sent whole, no answer: the server may hold it
        NotSignalled = 2, // on the server, not in the database
        SignalUnknown = 3 // on the server; the signal naming it got no answer
    };
    static constexpr qsizetype kMaxFiles = 100000;

    // The record of the server and user of these settings, loaded from file.
    explicit UploadRecord(const NetworkConfig &config, const QString &file = defaultFile());
    // "Quillary-uploads.json" in the folder of the user's settings file.
    static QString defaultFile();

    // What is remembered of the file as it is now; 0 for nothing.
    int what(const QString &path) const;
    // Changes nothing where the record already says so of the file as it is.
    void remember(const QString &path, What what);
    // Changes nothing where the record holds nothing of the path.
    void forget(const QString &path);
    // The paths remembered, oldest first.
    QStringList paths() const;
    qsizetype size() const { return m_items.size(); }

    void load();
    // Writes what was remembered and forgotten since the last load or save
    // into the file as it is now; false when it could not (error() says why),
    // the changes then kept for the next save.
    bool save();
    // How many of the oldest files, of any server, were forgotten since the
    // load to stay within kMaxFiles.
    qsizetype forgotten() const { return m_forgotten; }
    // Why the file could not be read or written; empty when it could.
    QString error() const { return m_error; }
    // Why the file could not be read when it was last loaded; empty when it
    // could (or there was none). What earlier uploads left is then not known.
    QString unreadable() const { return m_unreadable; }
    // How long a save waits for another process's save (10 s unless set);
    // after that it merges and writes without the lock.
    void setLockWait(int ms) { m_lockWaitMs = ms; }

private:
    struct Item {
        qint64 size = -1;
        qint64 changed = -1; // ms since the epoch
        int what = 0;
        qint64 at = 0; // when remembered, ms since the epoch
    };
    static Item itemOf(const QString &path, int what);
    static QJsonObject toJson(const QString &path, const Item &item);
    // The record's entry as the program can take it: false for one it
    // cannot read (no path, an unknown kind, numbers that are not whole or
    // out of range), which it leaves out rather than guess at.
    static bool fromJson(const QJsonValue &value, QString *path, Item *item);
    // Takes the file's entries of this account, the first of each path.
    void take(const QJsonArray &items);
    // Under the lock: reads the file, lets merge change its accounts, keeps
    // the newest kMaxFiles and writes it; *mine is then this account's list.
    bool writeMerged(const std::function<void(QJsonObject &accounts)> &merge, QJsonArray *mine = nullptr);
    // Moves the settings group of earlier versions into the file; what it
    // held for this account when the file cannot take it.
    QJsonArray moveFromSettings();

    QString m_file;
    QString m_account; // the server and user
    QHash<QString, Item> m_items;
    // Since the last load or save: a new item, or nothing for a forgotten path.
    QHash<QString, std::optional<Item>> m_changes;
    QString m_error;
    QString m_unreadable;
    qsizetype m_forgotten = 0;
    int m_lockWaitMs = 10000;
};
