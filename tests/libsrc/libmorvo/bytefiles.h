// Whole files as byte arrays, for tests that build or inspect files byte
// by byte.
#pragma once

#include "testsupport.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes the bytes to a file of this name in the test's scratch folder and
// returns its path (empty when that failed).
inline QString writeScratchFile(const QString &name, const QByteArray &bytes)
{
    const QString path = testsupport::outPath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

inline QByteArray readWholeFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
