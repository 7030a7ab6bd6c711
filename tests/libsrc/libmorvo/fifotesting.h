// Reading roads that meet a named pipe: a reader must refuse it at once,
// never wait in open() for a writer that does not come.
#pragma once

#include "testsupport.h"

#include <QFile>
#include <QString>

#include <chrono>
#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fifotesting {

inline bool makeFifo(const QString &path)
{
    QFile::remove(path);
    return testsupport::makeSpecialFile(path, true);
}

// Runs `read`, which meets the pipe at `fifo`, on a thread of its own, and
// says whether it returned without opening the pipe, which is where a reader
// waits for a writer. Whether a reader has the pipe open is what a writer's
// open without waiting tells (it fails while none has): one that did is let
// go by that writer, which closes at once, so the test fails instead of
// hanging, however long the read takes. A path that is no pipe (a link the
// read must refuse) is only read.
inline bool returnsWithoutWaiting(const QString &fifo, const std::function<void()> &read)
{
    const QByteArray name = QFile::encodeName(fifo);
    struct stat info {};
    const bool isPipe = ::lstat(name.constData(), &info) == 0 && S_ISFIFO(info.st_mode);
    std::future<void> done = std::async(std::launch::async, read);
    bool opened = false;
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        const int writer = isPipe ? ::open(name.constData(), O_WRONLY | O_NONBLOCK) : -1;
        if (writer >= 0) {
            opened = true;
            ::close(writer);
        }
    }
    done.get();
    return !opened;
}

} // namespace fifotesting
