// Runs a test program again inside a private D-Bus session with an unlocked
// gnome-keyring whose files live in the build folder, so tests reach a real
// keyring without touching the user's.
#pragma once

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace testsupport {

// Returns only inside the session (true) or when it cannot be started
// (false, with the reason on stderr); otherwise this process is replaced.
inline bool enterKeyringSession(int argc, char *argv[], const QByteArray &home)
{
    if (!qEnvironmentVariableIsEmpty("QUILLARY_KEYRING_SESSION"))
        return true;
    for (const char *tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            fprintf(stderr, "missing tool: %s (install dbus, gnome-keyring and libsecret-tools)\n", tool);
            return false;
        }
    }
    QDir(QString::fromLocal8Bit(home)).removeRecursively();
    QDir().mkpath(QString::fromLocal8Bit(home));
    QFile::setPermissions(QString::fromLocal8Bit(home), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("QUILLARY_KEYRING_SESSION", "1");
    qputenv("HOME", home);
    qputenv("XDG_DATA_HOME", home + "/data");
    qputenv("XDG_RUNTIME_DIR", home);
    const char *script = "echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
                         "&& exec \"$0\" \"$@\"";
    std::vector<char *> args{const_cast<char *>("dbus-run-session"), const_cast<char *>("--"),
                             const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(script)};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("dbus-run-session", args.data());
    perror("dbus-run-session");
    return false;
}

} // namespace testsupport
