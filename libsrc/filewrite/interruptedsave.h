// Reading a file that a save may be writing, or may have left half-written.
// Writing a file over in place (AtomicSaveFile's road where a new file could
// not keep who may use it) cannot be one step: the whole new content waits
// beside the file, under AtomicSaveFile::keptCopyPath(), with a record of
// that save, until the file holds it, and the save holds an exclusive lock
// on the file meanwhile. A reader takes the shared lock (lockForReading()),
// so it never reads the file half-written by a save that runs; a copy it
// then finds is of a save that stopped. settleInterruptedSave() answers
// whether the file is what that very save left half-written, by the copy's
// record: each block of the file as it stands the old or the new content's,
// and the copy of a user who could have written the file (who may write it
// now, or whose copy took its name before the file was last written, as a
// save's does). Then the whole new content is the copy's: the reader gets
// it, and the file is mended from it where the copy was kept for this very
// file (not one it was copied from), its owner may still write it and the
// reader may. A file equal to either whole is read as it stands, its unused
// copy removed where the reader may; any other copy (of another user's, of
// an earlier file of that name, of a file changed since, of no save of this
// program's) is left as it is, and so is the file.
//
// The file is opened for writing only where it is mended: the exclusive
// lock the mending holds is taken on that descriptor, the only one NFS
// gives it on.
//
// One thread at a time; Linux only.
#pragma once

#include <QByteArray>
#include <QString>

namespace filewrite {

// Takes the shared lock on the open file fd that a reader of it holds while
// it reads it whole, waiting a few seconds at most for a save that writes it
// over (filelock.h: the waits of one command share them); 0, EWOULDBLOCK
// while one still holds it, or ECANCELED when the user stopped the wait.
int lockForReading(int fd);
// Who holds the lock that kept lockForReading() from fd, where this machine
// can tell ("process 4242 (\"flock\") of user carol"); empty where not.
QString readingLockHolder(int fd);

struct InterruptedSave {
    enum class State {
        // No copy, or the copy of a save that left the file whole (old or
        // new), removed where the reader may: the file reads as it stands.
        None,
        // The save was cut short: the file holds its whole new content again.
        Mended,
        // The save was cut short and the file was not mended (reason says
        // why: the reader may not, the copy was kept for the file this one
        // was copied from, its owner may no longer write it, or another
        // program holds the lock): bytes are the copy's whole new content,
        // and the copy stays.
        FromCopy,
        // The copy is not of a save of this file that stopped half-way
        // (reason says why): the file reads as it stands, the copy stays.
        Ignored,
        // The lock the reading held could not be had back after the file
        // was mended: the file is not read.
        Busy
    };
    State state = State::None;
    // The whole new content (FromCopy).
    QByteArray bytes;
    QString copy;
    QString reason;
};

// Looks beside the regular file at path, open as fd under lockForReading(),
// for the copy of a save cut short and settles it as above. To mend the
// file, the shared lock gives way to the exclusive one on a descriptor open
// for writing, which then takes fd's place (reading fd goes on under it);
// where that lock stays taken, the file is read from the copy unmended.
// Where mayWrite is false nothing is written or removed (a mix is read from
// the copy). A copy of a save of more than maxBytes (its length or its
// record saying so) is none, and nothing of that length is read.
InterruptedSave settleInterruptedSave(const QString &path, int fd, qint64 maxBytes, bool mayWrite = true);

} // namespace filewrite
