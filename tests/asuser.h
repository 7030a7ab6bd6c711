// Running a piece of a test as another user than root, for the rules of
// file permissions that root passes by: a forked child gives root up and
// answers through a pipe.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// What work answers when run by a forked child that gave root up for the
// user uid of group gid: as root every file may be written, so a refusal
// would never be seen. The answer comes back through a pipe.
inline QString asUser(uid_t uid, gid_t gid, const std::function<QString()> &work)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return QStringLiteral("(no pipe)");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        const QByteArray answer = work().toUtf8();
        const bool told = ::write(channel[1], answer.constData(), size_t(answer.size())) == answer.size();
        ::_exit(told ? 0 : 3);
    }
    ::close(channel[1]);
    QByteArray answer;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, qsizetype(n));
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("(the child did not finish: %1)").arg(status);
    return QString::fromUtf8(answer);
}

} // namespace testsupport
