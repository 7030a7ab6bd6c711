// flock(2) for a test's own run (LD_PRELOAD): with QUILLARY_FLOCK_NFS set,
// as the Linux NFS client gives it, which keeps flock as a lock of bytes: an
// exclusive lock is refused (EBADF) on a descriptor not open for writing,
// a shared one on a descriptor not open for reading. With
// QUILLARY_FLOCK_LOG naming a file, each call is added to it as a line:
// the program, the descriptor's file, the operation ("EX", "SH", "UN", "NB"
// added when it does not wait) and what it gave ("0", or the error's name).
// With QUILLARY_FLOCK_DELAY_MS set, each call that does not wait first
// sleeps that long, as on a loaded machine or a slow lock service.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

static void logCall(int fd, int operation, int result, int error)
{
    const char *log = getenv("QUILLARY_FLOCK_LOG");
    if (!log || !*log)
        return;
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    path[length < 0 ? 0 : length] = '\0';
    const char *kind = (operation & LOCK_UN) ? "UN" : (operation & LOCK_EX) ? "EX" : "SH";
    char line[4400];
    const int size = snprintf(line, sizeof line, "%s\t%s\t%s%s\t%s\n", program_invocation_short_name, path, kind,
                              (operation & LOCK_NB) ? "NB" : "", result == 0 ? "0" : strerrorname_np(error));
    const int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0)
        return;
    if (write(out, line, (size_t)size) != size) {
        // A line that could not be added is missing from the log, which
        // the test then reads short.
    }
    close(out);
}

int flock(int fd, int operation)
{
    static int (*real)(int, int);
    if (!real)
        real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    const char *delay = getenv("QUILLARY_FLOCK_DELAY_MS");
    if (delay && (operation & LOCK_NB)) {
        const long ms = atol(delay);
        const struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&pause, NULL);
    }
    const int mode = fcntl(fd, F_GETFL);
    const int access = mode < 0 ? -1 : (mode & O_ACCMODE);
    int result;
    int error = 0;
    if (getenv("QUILLARY_FLOCK_NFS")
        && (((operation & LOCK_EX) && access == O_RDONLY) || ((operation & LOCK_SH) && access == O_WRONLY))) {
        result = -1;
        error = EBADF;
    } else {
        result = real(fd, operation);
        error = result == 0 ? 0 : errno;
    }
    logCall(fd, operation, result, error);
    errno = error;
    return result;
}
