// What is known of one sidecar file, as it stood when it was last read or
// written: its path, whether it was read, was absent or could not be read
// (and why), a digest of what reading it gave or what was written into it,
// and the folder it lies in with the image beside it. The form keeps one for
// the sidecar of the image it shows; a command that reads another image's
// sidecar gets one of its own. Only reading that path and writing it make a
// record (QTorXmlData::load and QTorXmlData::save); a save compares the file
// as it stands with the record before it writes over it.
//
// Plain data, GUI thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Whether the values hold what the image's sidecar holds: there was none,
// it was read, or one is there that could not be read, whose content the
// values then do not hold.
enum class SidecarRead : quint8 { None, Read, Unread };

struct SidecarRecord {
    // Which file system object a folder was: its device and inode.
    struct Folder {
        bool known = false;
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Folder &other) const
        {
            return known == other.known && device == other.device && inode == other.inode;
        }
    };
    // What an image file was, as a folder mounted again still shows it: its
    // size and when it was last modified.
    struct Image {
        bool known = false;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        bool operator==(const Image &other) const
        {
            return known == other.known && size == other.size && modifiedNs == other.modifiedNs;
        }
    };

    // The sidecar's path; empty where no sidecar was looked for.
    QString path;
    SidecarRead state = SidecarRead::None;
    // Why it was not read (Unread).
    QString reason;
    // Of the bytes reading gave, or that a save wrote (Read).
    QByteArray digest;
    Folder folder;
    Image image;

    // The record of path as it stands now, without reading it: its folder
    // and image, and state None.
    static SidecarRecord lookedAt(const QString &sidecarPath);
    // The digest records keep of a sidecar's bytes.
    static QByteArray digestOf(const QByteArray &bytes);

    // Whether sidecarPath names the file this record is of: the same path,
    // or the same name in the same folder reached another way.
    bool describes(const QString &sidecarPath) const;
    // Why a save that would create the sidecar now must not: its folder is
    // no longer the one it was read from (a share unmounted leaves the bare
    // mount point, which holds no sidecar either) and no image like the one
    // recorded is there (a share mounted again shows its image as it was).
    // Empty when the folder is the one, or was not known.
    QString placeChangedReason() const;
};
