// The lock that lets one process at a time write a file over in place and
// nobody read it whole meanwhile (flock: exclusive for the one who writes,
// shared for a reader), how long anyone waits for it, and who holds it.
//
// The waits share one patience: a few seconds in all, measured by the
// monotonic clock (a loaded machine stretches no wait), renewed each time
// the program's event loop waits for more to do (the user, a timer, the
// network). A save holds the lock only for the moments its write takes;
// one that holds it longer is stopped or stuck, or the holder is no save at
// all (anyone who may read a file may lock it), so the files one command
// reads or saves after another do not each wait for it again.
//
// A wait in the main thread keeps the program's windows alive: it runs the
// event loop (no sockets, so no peer starts another command meanwhile) and
// tells the wait notice, which shows the user what is waited for, keeps
// other input away and may stop the wait. Without a notice, user input (an
// input method's text too) waits until the wait is over. Other threads
// sleep between their tries.
//
// A lock the file system cannot give is no lock: one that keeps none (a
// FUSE mount, NFS without its lock service), and one that refuses it on
// this descriptor (NFS keeps flock as a lock of bytes, which it gives
// exclusively only on a descriptor open for writing, shared only on one
// open for reading). Such a refusal never reads as "another holds it".
//
// Any thread; Linux only.
#pragma once

#include <QString>

#include <functional>

namespace filewrite::filelock {

// How long the waits between two moments the program waits for more to
// do may take in all.
inline constexpr int kPatienceMs = 5000;

// Takes the lock on the open file fd, exclusive or shared, waiting while
// another holds it for what is left of the patience; 0, EWOULDBLOCK while
// another still holds it, or ECANCELED when the user stopped the wait
// (the waits after it, until the program next waits for more to do, then
// do not wait).
int lockFile(int fd, bool shared = false);

// The exclusive lock without waiting, for a file open for writing; false
// only while another holds it.
bool tryLockFile(int fd);

// Whether another holds the exclusive lock of the file fd (open for
// reading), as a save holds its copy.
bool heldExclusively(int fd);

// Who holds a lock on the file fd that keeps the lock asked for (a shared
// one, or any lock) from it, where this machine can tell: the process, its
// name and its user ("process 4242 (\"flock\") of user carol"), its name's
// control characters written out ("\n"), never obeyed. Empty where it
// cannot: a holder on another machine or in another container, and the
// process that took the lock when it no longer has the file open (it
// passed the lock on and went, as "flock 9" does, and its number may be
// another process's by now). It reads /proc alone and calls on no file
// system the holder has files open on, so a share that does not answer
// (a stalled FUSE or NFS mount) does not hold it up.
QString holderOf(int fd, bool shared);

// What the user sees of a wait in the main thread: shown when it starts,
// with the file and its holder (as holderOf says; empty where unknown),
// hidden when it ends. Calling stop ends the wait at once, as if the
// patience were spent. Shown and hidden in the main thread.
class WaitNotice {
public:
    virtual ~WaitNotice() = default;
    virtual void show(const QString &file, const QString &holder, const std::function<void()> &stop) = 0;
    virtual void hide() = 0;
};

// The notice of the main thread's waits; none (nullptr) by default. Not
// owned; set and cleared in the main thread.
void setWaitNotice(WaitNotice *notice);
WaitNotice *waitNotice();

// A process name as a sentence may show it: each control or format
// character (a line break, an escape, a direction mark) written out as
// "\n", "\t", "\r" or "\xHH" / "\uHHHH", so that it cannot break or turn
// the text around it.
QString shownName(const QString &name);

} // namespace filewrite::filelock
