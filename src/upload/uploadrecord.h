// What each upload stored on a server and what became of it, per server and
// user, so that uploading the same files again never sends or signals one
// twice without asking: a file the database was told of, a file that went
// out whole and got no answer, files the server took while the database
// never heard of them, and files named in a database signal that got no
// answer. Each file is remembered by its path, size, last change and SHA-1
// digest; it counts as the same while its size and digest are (its last
// change where either side has no digest), as rsync compares what it knows.
//
// The record is a file of its own beside the user's settings
// ("Quillary-uploads.json"), so no other setting rewrites it. It holds at
// most kMaxFiles files over all servers: a save that would hold more forgets
// the oldest and says how many. A save merges this record's changes into the
// file as it is then, under a lock on a file beside it, so two notebooks
// uploading at once keep what both remembered. A record that cannot be read
// (damaged, too large, of a newer version, not a file, a link to nothing,
// not the user's to read) is never written over: the save says why instead.
// The file is the user's alone (mode 0600): it names servers, users and
// image paths.
//
// What earlier versions kept in the settings group "UnconfirmedUploads" is
// moved into the file the first time a record is loaded, and the group goes
// only once the file holds it.
//
// GUI thread only; Linux.
#pragma once

#include "networkconfig.h"
#include "uploadrecordfile.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class UploadRecord {
public:
    enum What {
        FileUnknown = 1,   // sent whole, no answer: the server may hold it
        NotSignalled = 2,  // on the server, not in the database
        SignalUnknown = 3, // on the server; the signal naming it got no answer
        Signalled = 4      // on the server, and the database was told of it
    };
    static constexpr qsizetype kMaxFiles = 100000;

    // The record of the server and user of these settings, loaded from file.
    explicit UploadRecord(const NetworkConfig &config, const QString &file = defaultFile());
    // "Quillary-uploads.json" in the folder of the user's settings file.
    static QString defaultFile();

    // What is remembered of the file as it is now, whose content has the
    // given digest (empty where it is not known); 0 for nothing, and for a
    // file changed since it was remembered.
    int what(const QString &path, const QByteArray &digest = {}) const;
    // The record holds something of the path, whatever its file holds now.
    bool holds(const QString &path) const { return itemAt(path).has_value(); }
    // Whether the file's digest decides what(): the record holds a digest
    // of the path at the size the file has now.
    bool comparesDigest(const QString &path) const;
    // Changes nothing where the record already says so of the file as it
    // is. The digest (hex SHA-1, empty where not known) is the content's.
    void remember(const QString &path, What what, const QByteArray &digest = {});
    // Changes nothing where the record holds nothing of the path.
    void forget(const QString &path);
    // The paths remembered, oldest first.
    QStringList paths() const;
    qsizetype size() const;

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
        qint64 at = 0;     // when remembered, ms since the epoch
        QByteArray digest; // hex SHA-1 of the content; empty where not known
    };
    static Item itemOf(const QString &path, int what, const QByteArray &digest = {});
    // The entry is of the file as it is now, whose content has digest.
    static bool sameFile(const Item &kept, const Item &now);
    static QByteArray entryText(const QString &path, const Item &item);
    // The record's entry as the program can take it: false for one it
    // cannot read (no path, an unknown kind, numbers that are not whole or
    // out of range, a digest that is not one), which it leaves out rather
    // than guess at.
    static bool fromText(QByteArrayView text, QString *path, Item *item);
    // What the record holds of the path: changed since the last load or
    // save, kept from the settings, or in the file (the first entry of the
    // path, where the program can read it).
    std::optional<Item> itemAt(const QString &path) const;
    // This account's files in the text, by path.
    void index();
    const QList<UploadRecordFile::Entry> *mine() const;
    // Under the lock: reads the file, lets merge change it, keeps the newest
    // kMaxFiles and writes it; with takeMine, this account's files are then
    // what the file holds of it.
    bool writeMerged(const std::function<void(UploadRecordFile &text)> &merge, bool takeMine);
    // Moves the settings group of earlier versions into the file; what it
    // held for this account when the file cannot take it.
    QList<std::pair<QString, Item>> moveFromSettings();

    QString m_file;
    QString m_account; // the server and user
    // The file as last read or written; not read whole: an entry is read
    // when its path is looked up, which keeps a fresh process's load of a
    // full record to the file's text and an index.
    UploadRecordFile m_text;
    // The file m_text was read from or written to, as it was then.
    UploadRecordFile::Identity m_readAs;
    // This account's first entry of each path, by the path in UTF-8 (the
    // text's own bytes where it needs no escapes).
    QHash<QByteArrayView, qsizetype> m_index;
    QHash<QString, Item> m_unmoved;       // what the settings held that the file could not take
    // Since the last load or save: a new item, or nothing for a forgotten path.
    QHash<QString, std::optional<Item>> m_changes;
    QString m_error;
    QString m_unreadable;
    qsizetype m_forgotten = 0;
    int m_lockWaitMs = 10000;
};
