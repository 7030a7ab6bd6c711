// The lock that lets one process at a time write a file over in place and
// nobody read it whole meanwhile (flock: exclusive for the one who writes,
// shared for a reader), how long anyone waits for it, and who holds it.
//
// The waits share one patience: a few seconds in all, renewed each time the
// program's event loop waits for more to do (the user, a timer, the
// network). A save holds the lock only for the moments its write takes;
// one that holds it longer is stopped or stuck, or the holder is no save at
// all (anyone who may read a file may lock it), so the files one command
// reads or saves after another do not each wait for it again.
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

namespace filewrite::filelock {

// How long the waits between two moments the program waits for more to
// do may take in all.
inline constexpr int kPatienceMs = 5000;

// Takes the lock on the open file fd, exclusive or shared, waiting while
// another holds it for what is left of the patience; 0, or EWOULDBLOCK
// while another still holds it.
int lockFile(int fd, bool shared = false);

// The exclusive lock without waiting, for a file open for writing; false
// only while another holds it.
bool tryLockFile(int fd);

// Whether another holds the exclusive lock of the file fd (open for
// reading), as a save holds its copy.
bool heldExclusively(int fd);

// Who holds a lock on the file fd that keeps the lock asked for (a shared
// one, or any lock) from it, where this machine can tell: the process, its
// name and its user ("process 4242 (\"flock\") of user carol"); empty where
// it cannot (a holder on another machine, in another container, or gone).
QString holderOf(int fd, bool shared);

} // namespace filewrite::filelock
