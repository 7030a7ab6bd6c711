// A share that stops answering and answers again, for a test: the folder's
// calls fail (EIO, ENOTCONN) through sharefault.c, interposed in a child
// that runs the test's functions again (QUILLARY_SHARE_FAULT_SHIM), or the
// FUSE file system over the folder loses its process and is mounted again
// (fuseshare.h).
#pragma once

#include "fuseshare.h"
#include "preloadrun.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>

namespace testsupport {

class InterposedShare {
public:
    // The control file of this run's child; empty outside one.
    static QString control() { return qEnvironmentVariable("QUILLARY_SHARE_FAULT"); }
    static bool interposed() { return !control().isEmpty(); }
    // Runs the functions in a child in which the folders named later fail.
    static PreloadedRun runInChild(const QStringList &functions)
    {
        const QString control = outPath(QStringLiteral("share-fault-control"));
        QFile::remove(control);
        return runPreloaded(functions, QStringLiteral(QUILLARY_SHARE_FAULT_SHIM),
                            {{QStringLiteral("QUILLARY_SHARE_FAULT"), control}});
    }
    // From now on every call naming a path in folder fails with error ("EIO"
    // or "ENOTCONN"), until answer().
    static bool fail(const QString &folder, const char *error)
    {
        QFile file(control());
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
               && file.write(QByteArray(error) + ' ' + QFile::encodeName(QDir(folder).absolutePath()) + '\n') > 0;
    }
    static bool answer() { return QFile::remove(control()) || !QFile::exists(control()); }
};

} // namespace testsupport
