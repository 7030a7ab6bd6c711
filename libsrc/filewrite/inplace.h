// Writing a file over in place, and what the save that does it and the
// mending of a file such a save left half-written share: the names of the
// files kept beside it, the record of the save its copy carries, the
// reservation of room, and the order of the writes (the lock that lets one
// at a time write it is filelock.h's). Within filewrite only.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

namespace filewrite::inplace {

// The name beside target: prefix, the target's name, suffix, in the
// target's folder. A name the folder would not take is cut at a character
// and told apart by a digest of the whole.
QByteArray besideName(const QByteArray &target, const char *prefix, const char *suffix);
// Where a write-over in place keeps the whole content it writes until it
// is done: ".NAME.quillary-new" beside the file.
QByteArray keptCopyPath(const QByteArray &target);

QByteArray folderOf(const QByteArray &path);
// Syncs the folder, so the names made or changed in it survive a power
// cut; 0, or the error of the sync itself (a folder that cannot be opened
// for it, or a file system that syncs no folders, counts as synced).
int syncFolder(const QByteArray &folder);

// Gives the file fd the extended attributes (the access control list among
// them) of the file at path, and takes from it an access control list the
// folder's default gave it that the old file did not have.
bool copyAttributes(const QByteArray &path, int fd);
// A file made beside the one at path, holding its content, may be read by
// whoever may read that file where it can have the file's group, mode and
// access control list; otherwise it is the user's alone.
void shareLike(const QByteArray &path, const struct stat &file, int fd);

// Copies the bytes [begin, end) of from to the same place in out; 0, or the
// system's error.
int copyRange(int from, int out, off_t begin, off_t end);

// Closes a descriptor when it goes.
struct Descriptor {
    explicit Descriptor(int fd)
        : fd(fd)
    {
    }
    ~Descriptor();
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int fd;
};

struct Outcome {
    // 0 when done; otherwise the system's error.
    int error = 0;
    // Whether any of the old content was lost on the way.
    bool touched = false;
};
// Writes the size bytes of from over the file out (now oldSize bytes long)
// in place and syncs it. A longer content is given its room first (reserved
// where the file system can, else the free space is checked), and the part
// beyond the old end goes first: a disk that fills up fails it before an old
// byte is gone, and the old length is then put back.
Outcome writeInPlace(int from, off_t size, int out, off_t oldSize);

// What the copy of a write-over carries after the new content, so that a
// reader can tell whether the file beside it is what that very save left
// half-written: the file it wrote (device, inode), its old and new lengths,
// a digest of the new content and one of each block of the old.
inline constexpr off_t kBlockBytes = 4096;
struct SaveRecord {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 oldSize = 0;
    qint64 newSize = 0;
    QByteArray newDigest;
    // The digest of the old bytes after the new end, to the end of its
    // block (none where the new content is not shorter).
    QByteArray oldAfterNewEnd;
    // The digests of the old content's blocks of kBlockBytes, in order.
    QByteArray oldBlocks;
};
QByteArray digestOf(const char *data, qsizetype size);
// The digest of the bytes [0, size) of fd, or of each block of them, in
// order; 0, or the system's error.
int digestRange(int fd, off_t size, QByteArray *digest);
int digestBlocks(int fd, off_t size, QByteArray *digests);
// The digest of the bytes of fd (size bytes long) from end to the end of
// its block.
int digestAfterEnd(int fd, off_t end, off_t size, QByteArray *digest);
// Appends record to the copy fd, whose new content is record.newSize bytes
// long; 0, or the system's error.
int appendRecord(int fd, const SaveRecord &record);
// The record at the end of the copy fd of size bytes, of a save of at most
// maxBytes each way; false when it carries none (it is no copy of a
// write-over, or of one larger than that). A copy whose length or record
// claims more is refused before anything of that length is read.
bool readRecord(int fd, off_t size, qint64 maxBytes, SaveRecord *record);

// How the file fd of size bytes stands to the save the copy (with its
// record) was kept for.
enum class Standing {
    // Its whole new content, or its whole old one.
    WholeNew,
    WholeOld,
    // Each block holds that save's old or new bytes: the save stopped half-way.
    Mix,
    // Anything else: it was changed since.
    Other
};
Standing standingOf(int fd, off_t size, int copy, const SaveRecord &record);

// Removes the copy a write-over kept beside target, when no save holds it:
// a save that gave the target its whole content makes it stale.
void removeStaleCopy(const QByteArray &target);

} // namespace filewrite::inplace
