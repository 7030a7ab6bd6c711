// A share that stops answering, for a test's own run (LD_PRELOAD): while the
// file named by QUILLARY_SHARE_FAULT holds a line "<error> <folder>" (EIO or
// ENOTCONN, and an absolute folder), every call that names a path in that
// folder (or the folder itself) fails with that error, as calls into an
// sshfs that reconnects, a soft NFS mount or an SMB share that dropped do.
// Without the file, or with it empty, every call goes through. Descriptors
// opened before keep working. The file is read with bare system calls, so
// that reading it never comes back here.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// The error and folder of the fault now in force; 0 when none is.
static int faultNow(char *folder, size_t size)
{
    const char *control = getenv("QUILLARY_SHARE_FAULT");
    if (!control || !*control)
        return 0;
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, control, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char line[4200];
    const ssize_t got = syscall(SYS_read, fd, line, sizeof line - 1);
    syscall(SYS_close, fd);
    if (got <= 0)
        return 0;
    line[got] = '\0';
    char *end = strchr(line, '\n');
    if (end)
        *end = '\0';
    char *space = strchr(line, ' ');
    if (!space || strlen(space + 1) + 1 > size)
        return 0;
    *space = '\0';
    strcpy(folder, space + 1);
    if (strcmp(line, "EIO") == 0)
        return EIO;
    if (strcmp(line, "ENOTCONN") == 0)
        return ENOTCONN;
    return 0;
}

// The error a call naming path (relative to dirfd) meets now; 0 for none.
static int faultFor(int dirfd, const char *path)
{
    char folder[4096];
    const int error = path ? faultNow(folder, sizeof folder) : 0;
    if (error == 0)
        return 0;
    char full[8192];
    if (path[0] == '/') {
        snprintf(full, sizeof full, "%s", path);
    } else {
        char base[4096];
        ssize_t length;
        if (dirfd == AT_FDCWD) {
            length = syscall(SYS_getcwd, base, sizeof base);
            length = length > 0 ? (ssize_t)strlen(base) : -1;
        } else {
            char link[64];
            snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
            length = syscall(SYS_readlinkat, AT_FDCWD, link, base, sizeof base - 1);
        }
        if (length < 0)
            return 0;
        base[length] = '\0';
        snprintf(full, sizeof full, "%s/%s", base, path);
    }
    const size_t n = strlen(folder);
    return strncmp(full, folder, n) == 0 && (full[n] == '\0' || full[n] == '/') ? error : 0;
}

#define REAL(name, type) \
    static __typeof__(type) real; \
    if (!real) \
        real = (__typeof__(type))dlsym(RTLD_NEXT, name)

#define FAIL_WITH(dirfd, path, failed) \
    do { \
        const int fault = faultFor(dirfd, path); \
        if (fault != 0) { \
            errno = fault; \
            return failed; \
        } \
    } while (0)
#define FAIL_IF(dirfd, path) FAIL_WITH(dirfd, path, -1)

// A call that names one path, relative to dirfd, passed on unless it fails
// (giving failed).
#define PATH_CALL_FAILING(name, type, failed, parameters, dirfd, path, arguments) \
    type name parameters \
    { \
        REAL(#name, type(*) parameters); \
        FAIL_WITH(dirfd, path, failed); \
        return real arguments; \
    }
#define PATH_CALL(name, type, parameters, dirfd, path, arguments) \
    PATH_CALL_FAILING(name, type, -1, parameters, dirfd, path, arguments)

PATH_CALL(stat, int, (const char *path, struct stat *st), AT_FDCWD, path, (path, st))
PATH_CALL(stat64, int, (const char *path, struct stat64 *st), AT_FDCWD, path, (path, st))
PATH_CALL(lstat, int, (const char *path, struct stat *st), AT_FDCWD, path, (path, st))
PATH_CALL(lstat64, int, (const char *path, struct stat64 *st), AT_FDCWD, path, (path, st))
PATH_CALL(access, int, (const char *path, int mode), AT_FDCWD, path, (path, mode))
PATH_CALL(faccessat, int, (int dirfd, const char *path, int mode, int flags), dirfd, path, (dirfd, path, mode, flags))
PATH_CALL(__open_2, int, (const char *path, int flags), AT_FDCWD, path, (path, flags))
PATH_CALL(__open64_2, int, (const char *path, int flags), AT_FDCWD, path, (path, flags))
PATH_CALL(readlink, ssize_t, (const char *path, char *buffer, size_t size), AT_FDCWD, path, (path, buffer, size))
PATH_CALL(unlink, int, (const char *path), AT_FDCWD, path, (path))
PATH_CALL(unlinkat, int, (int dirfd, const char *path, int flags), dirfd, path, (dirfd, path, flags))
PATH_CALL_FAILING(opendir, DIR *, NULL, (const char *path), AT_FDCWD, path, (path))
PATH_CALL_FAILING(realpath, char *, NULL, (const char *path, char *resolved), AT_FDCWD, path, (path, resolved))

// The same, where AT_EMPTY_PATH with an empty path names dirfd's own file.
#define AT_CALL(name, type, parameters, arguments) \
    type name parameters \
    { \
        REAL(#name, type(*) parameters); \
        if (!(flags & AT_EMPTY_PATH) || (path && *path)) \
            FAIL_IF(dirfd, path); \
        return real arguments; \
    }

AT_CALL(fstatat, int, (int dirfd, const char *path, struct stat *st, int flags), (dirfd, path, st, flags))
AT_CALL(fstatat64, int, (int dirfd, const char *path, struct stat64 *st, int flags), (dirfd, path, st, flags))
AT_CALL(statx, int, (int dirfd, const char *path, int flags, unsigned int mask, struct statx *st),
        (dirfd, path, flags, mask, st))

static mode_t modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(arguments, int) : 0;
}

// open and its kin, relative to dirfd where atName names the real one (else
// to the current folder, by the real name).
static int openPath(const char *name, const char *atName, int dirfd, const char *path, int flags,
                    va_list arguments)
{
    const mode_t mode = modeOf(flags, arguments);
    FAIL_IF(atName ? dirfd : AT_FDCWD, path);
    if (atName) {
        int (*const real)(int, const char *, int, ...) = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, atName);
        return real(dirfd, path, flags, mode);
    }
    int (*const real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, name);
    return real(path, flags, mode);
}

#define OPEN_CALL(name) \
    int name(const char *path, int flags, ...) \
    { \
        va_list arguments; \
        va_start(arguments, flags); \
        const int fd = openPath(#name, NULL, AT_FDCWD, path, flags, arguments); \
        va_end(arguments); \
        return fd; \
    }
#define OPENAT_CALL(name) \
    int name(int dirfd, const char *path, int flags, ...) \
    { \
        va_list arguments; \
        va_start(arguments, flags); \
        const int fd = openPath(NULL, #name, dirfd, path, flags, arguments); \
        va_end(arguments); \
        return fd; \
    }

OPEN_CALL(open)
OPEN_CALL(open64)
OPENAT_CALL(openat)
OPENAT_CALL(openat64)

int rename(const char *from, const char *to)
{
    REAL("rename", int (*)(const char *, const char *));
    FAIL_IF(AT_FDCWD, from);
    FAIL_IF(AT_FDCWD, to);
    return real(from, to);
}

int renameat(int fromfd, const char *from, int tofd, const char *to)
{
    REAL("renameat", int (*)(int, const char *, int, const char *));
    FAIL_IF(fromfd, from);
    FAIL_IF(tofd, to);
    return real(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char *from, int tofd, const char *to, unsigned int flags)
{
    REAL("renameat2", int (*)(int, const char *, int, const char *, unsigned int));
    FAIL_IF(fromfd, from);
    FAIL_IF(tofd, to);
    return real(fromfd, from, tofd, to, flags);
}

int linkat(int fromfd, const char *from, int tofd, const char *to, int flags)
{
    REAL("linkat", int (*)(int, const char *, int, const char *, int));
    if (!(flags & AT_EMPTY_PATH))
        FAIL_IF(fromfd, from);
    FAIL_IF(tofd, to);
    return real(fromfd, from, tofd, to, flags);
}

