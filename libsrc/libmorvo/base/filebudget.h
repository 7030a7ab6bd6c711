// The one budget of open files the image library draws from, for the whole
// process: what it holds open beyond the file a reader reads at the moment.
// That is the files of OME-TIFF sets kept open between reads (every set,
// in every window and stack load) and the sessions of a stack load's
// parallel readers. They make reading faster and are never needed: a
// reader refused them opens the file it needs, reads and closes it.
//
// The rule: the library takes such a descriptor only while the process,
// with it, keeps at least half of its open-file limit (RLIMIT_NOFILE) free.
// That half is the program's own share, for what it opens without asking
// anyone (windows, GLib's wake-up pipes of every thread, sockets, the files
// a reader needs): the library's keeping never makes any of them fail,
// whatever limit the program was started under.
//
// The count is of the descriptors the process holds as it asks (its
// /proc/self/fd), so what the program opened since is counted too. Safe
// from any thread.
#pragma once

#include <cstddef>

namespace filebudget {

// Whether the library may hold `more` descriptors beyond those the process
// holds now (0: whether it may keep those it has just opened).
bool mayHold(size_t more = 0);

// The descriptors the process holds beyond its share, which the library
// should give back where it can (0 when within it).
size_t overShare();

// The descriptors the process holds; the limit when they cannot be
// counted (no descriptor is free to count them with).
size_t openDescriptors();

} // namespace filebudget
