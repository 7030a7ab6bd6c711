#include "filebudget.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace filebudget {

namespace {

// With no limit, as many as a process is ever likely to hold.
constexpr size_t kUnlimited = size_t(1) << 20;
// Without /proc, descriptors are looked for one by one up to this number.
constexpr size_t kProbedAtMost = 65536;

size_t limit()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kUnlimited)
        return kUnlimited;
    return size_t(limit.rlim_cur);
}

} // namespace

size_t openDescriptors()
{
    const size_t most = limit();
    // Linux (from 6.2) gives the count as the folder's size: no listing,
    // which costs more than opening a file, and no descriptor to list with.
    struct stat folder {};
    if (::stat("/proc/self/fd", &folder) == 0 && folder.st_size > 0)
        return size_t(folder.st_size);
    if (DIR *fds = ::opendir("/proc/self/fd")) {
        size_t count = 0;
        while (const dirent *entry = ::readdir(fds))
            count += entry->d_name[0] != '.';
        ::closedir(fds);
        // Less the one the listing itself held.
        return count > 0 ? count - 1 : 0;
    }
    if (errno == EMFILE || errno == ENFILE)
        return most;
    size_t count = 0;
    for (size_t fd = 0; fd < std::min(most, kProbedAtMost); ++fd)
        count += ::fcntl(int(fd), F_GETFD) != -1;
    return count;
}

bool mayHold(size_t more)
{
    return openDescriptors() + more <= limit() / 2;
}

size_t overShare()
{
    const size_t open = openDescriptors(), share = limit() / 2;
    return open > share ? open - share : 0;
}

} // namespace filebudget
