// Reading a file that a save may be writing, or may have left half-written.
// Writing a file over in place (AtomicSaveFile's road where a new file could
// not keep who may use it) cannot be one step: the whole new content waits
// beside the file, under AtomicSaveFile::keptCopyPath(), with a record of
// that save, until the file holds it, and the save holds an exclusive lock
// on the file meanwhile. A reader takes the shared lock (lockForReading()),
// so it never reads the file half-written by a save that runs; a copy it
// then finds is of a save that stopped. settleInterruptedSave() answers
// whether the file is what that very save left half-written, by the copy's
// record, and only then finishes the save: the file holds a mix of the old
// and new blocks of the file that save wrote, and the copy's owner may
// write the file. A file equal to either whole is read as it stands, its
// unused copy removed where the reader may; any other copy (of another
// user's, of an earlier file of that name, of a file changed since, of no
// save of this program's) is left as it is, and so is the file.
//
// One thread at a time; Linux only.
#pragma once

#include <QByteArray>
#include <QString>

namespace filewrite {

// Takes the shared lock on the open file fd that a reader of it holds while
// it reads it whole, waiting a few seconds at most for a save that writes it
// over; 0, or EWOULDBLOCK while one still holds it.
int lockForReading(int fd);

struct InterruptedSave {
    enum class State {
        // No copy, or the copy of a save that left the file whole (old or
        // new), removed where the reader may: the file reads as it stands.
        None,
        // The save was cut short: the file holds its whole new content again.
        Mended,
        // The save was cut short and the file was not mended (reason says
        // why): bytes are the copy's whole new content, and the copy stays.
        FromCopy,
        // The copy is not of a save of this file that stopped half-way
        // (reason says why): the file reads as it stands, the copy stays.
        Ignored,
        // Another program holds the file's lock: it is being written.
        Busy
    };
    State state = State::None;
    // The whole new content (FromCopy).
    QByteArray bytes;
    QString copy;
    QString reason;
};

// Looks beside the regular file at path, open as fd under lockForReading(),
// for the copy of a save cut short and settles it as above. The lock becomes
// the exclusive one while the file is mended or its copy removed; where
// mayWrite is false neither is done (a mix is then read from the copy). A
// copy of more than maxBytes of new content is none.
InterruptedSave settleInterruptedSave(const QString &path, int fd, qint64 maxBytes, bool mayWrite = true);

} // namespace filewrite
