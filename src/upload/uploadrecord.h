// What an upload could not confirm, kept in the user's settings per server
// and user, so that uploading the same files again asks before anything is
// sent: a file that went out whole and got no answer, files the server took
// while the database never heard of them, and files named in a database
// signal that got no answer. A file counts as the same while its path, size
// and last change are.
#pragma once

#include "networkconfig.h"

#include <QList>
#include <QString>
#include <QStringList>

class UploadRecord {
public:
    enum What {
        FileUnknown = 1,  // sent whole, no answer: the server may hold it
        NotSignalled = 2, // on the server, not in the database
        SignalUnknown = 3 // on the server; the signal naming it got no answer
    };

    // The record of the server and user of these settings.
    explicit UploadRecord(const NetworkConfig &config);

    // What is remembered of the file as it is now; 0 for nothing.
    int what(const QString &path) const;
    void remember(const QString &path, What what);
    void forget(const QString &path);
    QStringList paths() const;

    // Loaded and saved whole, each call on its own settings object.
    void load();
    void save() const;

private:
    struct Item {
        QString path;
        qint64 size = -1;
        qint64 changed = -1; // ms since the epoch
        int what = 0;
    };
    static Item itemOf(const QString &path, int what);
    qsizetype indexOf(const QString &path) const;

    QString m_group;
    QList<Item> m_items;
};
