// Reading a file that a save may have left half-written. Writing a file
// over in place (AtomicSaveFile's road where a new file could not keep who
// may use it) cannot be one step: the whole new content waits beside the
// file, under AtomicSaveFile::keptCopyPath(), until the file holds it. A
// copy found there whose save is gone (its lock free) means that save was
// cut short, and the file may hold a mix of the old and the new content.
// settleInterruptedSave() finishes that save before the file is read: what
// the file holds is kept aside under a name of its own (never lost), the
// copy's content is written over it (under the same lock, so a kill on the
// way leaves the copy for the next reading), and the copy goes. Where the
// file cannot be mended, its content is read from the copy, which stays.
//
// One thread at a time; Linux only.
#pragma once

#include <QByteArray>
#include <QString>

namespace filewrite {

struct InterruptedSave {
    enum class State {
        // No save was cut short here (or only its copy was left, the file
        // already whole): the file reads as it stands.
        None,
        // One was: the file holds the copy's content again, and what it held
        // before is in keptAside.
        Mended,
        // A save writes the file right now (reason empty), or one was cut
        // short and the file could not be mended (reason says why): bytes
        // are the copy's whole content, which stays.
        FromCopy,
        // One was cut short and its copy cannot be read (reason says why):
        // neither the file nor the copy can be read whole.
        Unreadable
    };
    State state = State::None;
    // The whole content (Mended, FromCopy).
    QByteArray bytes;
    QString copy;
    QString keptAside;
    QString reason;
};

// Looks beside the regular file at path for the copy of a save cut short
// and settles it as above. A copy of more than maxBytes is not read
// (Unreadable).
InterruptedSave settleInterruptedSave(const QString &path, qint64 maxBytes);

// Where what a mended file held is kept: its name followed by ".interrupted"
// (then "-2", "-3", ... where that is taken).
QString keptAsidePath(const QString &path, int attempt = 1);

} // namespace filewrite
