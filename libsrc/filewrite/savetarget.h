// What stands at the name a save writes: every road that writes a user's
// file asks here, so a named pipe, a device, a folder or a link is told
// apart the same way everywhere and never replaced by a regular file.
#pragma once

#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

namespace filewrite {

enum class TargetKind { Nothing, RegularFile, SymbolicLink, Folder, NamedPipe, Device, Socket, Other };

// What stands at path, a link at its last name not followed. Nothing when
// nothing is there, or when nothing can be told (creating the file then
// says why).
TargetKind targetKind(const QString &path);
// Looks at path (a link at its last name followed, unless not
// followLinks): 0, with *found filled, when something is there; ENOENT when
// the file system says nothing is; any other error number when it could
// not tell (a share that does not answer: EIO, ENOTCONN; a folder that may
// not be searched). Only ENOENT means absent: a file that could not be
// looked at may be there.
int lookUp(const QString &path, struct stat *found = nullptr, bool followLinks = true);
// Why a look at a file failed with error, as a phrase: "it could not be
// looked at (Input/output error)".
QString lookUpFailure(int error);
// The kind of a file of this mode (from stat or lstat).
TargetKind kindOfMode(mode_t mode);
// "a named pipe", "a device", "a socket", "a folder", "a symbolic link",
// "a special file"; empty for a regular file and for nothing.
QString kindPhrase(TargetKind kind);

} // namespace filewrite
