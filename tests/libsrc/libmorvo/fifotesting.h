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

// Runs `read`, which meets the pipe at `fifo`, on a thread of its own and
// waits `seconds` for it. False when it was still waiting then: a writer
// opens the pipe and leaves it, which ends the wait (the open returns and
// a read finds the end), so the test fails instead of hanging.
inline bool returnsWithoutWaiting(const QString &fifo, const std::function<void()> &read, int seconds = 10)
{
    std::future<void> done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) {
        done.get();
        return true;
    }
    const QByteArray name = QFile::encodeName(fifo);
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    done.get();
    return false;
}

} // namespace fifotesting
