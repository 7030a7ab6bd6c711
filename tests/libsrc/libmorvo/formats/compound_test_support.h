// Compound documents for the tests: made from a folder tree (folders become
// storages, files streams) by libgsf's tools or by the library's own writer,
// checked with olefile, and patched in place where a test needs a damaged one.
#pragma once

#include "formats/ole/compound_file.h"
#include "testsupport.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QVector>
#include <QStandardPaths>

namespace compoundtest {

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// `gsf createole` over every entry of `tree`.
inline testsupport::ToolResult createOle(const QString &tree, const QString &out)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gsf")).isEmpty())
        return {false, {}, "missing tool: gsf (Debian package libgsf-bin)"};
    QFile::remove(out);
    return testsupport::runTool(QStringLiteral("sh"),
                                {QStringLiteral("-c"), QStringLiteral("cd \"$1\" && exec gsf createole \"$2\" *"),
                                 QStringLiteral("sh"), tree, out});
}

// The library's own writer over every file of `tree`.
inline testsupport::ToolResult writeOle(const QString &tree, const QString &out)
{
    std::vector<std::pair<std::string, std::string>> streams;
    QDirIterator it(tree, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        streams.emplace_back(QDir(tree).relativeFilePath(path).toStdString(), readFile(path).toStdString());
    }
    QFile::remove(out);
    std::string error;
    if (!writeCompoundFile(out.toStdString(), streams, &error))
        return {false, {}, QByteArray::fromStdString(error)};
    return {true, {}, {}};
}

// Every stream of a document as olefile reads it: path -> contents, or
// the MD5 of the contents when `digests`.
inline QMap<QString, QByteArray> olefileStreams(const QString &file, QByteArray *error, bool digests = false)
{
    const auto r = testsupport::runPython(QStringLiteral(R"(
import sys, hashlib, olefile
o = olefile.OleFileIO(sys.argv[1])
for p in o.listdir(streams=True, storages=False):
    d = o.openstream(p).read()
    if sys.argv[2] == '1':
        d = hashlib.md5(d).digest()
    sys.stdout.write('/'.join(p) + '\t' + d.hex() + '\n')
)"),
                                          {file, digests ? QStringLiteral("1") : QStringLiteral("0")});
    QMap<QString, QByteArray> streams;
    if (!r.ok) {
        *error = r.err;
        return streams;
    }
    for (const QByteArray &line : r.out.split('\n')) {
        const int tab = line.indexOf('\t');
        if (tab > 0)
            streams.insert(QString::fromUtf8(line.left(tab)), QByteArray::fromHex(line.mid(tab + 1)));
    }
    return streams;
}

// The files of a tree as stream paths ("Storage/Stream") -> contents.
inline QMap<QString, QByteArray> treeFiles(const QString &tree)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(tree, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(tree).relativeFilePath(path), readFile(path));
    }
    return files;
}

inline uint32_t le32(const QByteArray &b, qsizetype at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

inline void put32(QByteArray &b, qsizetype at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}

inline void put16(QByteArray &b, qsizetype at, uint16_t v)
{
    b[at] = char(v);
    b[at + 1] = char(v >> 8);
}

// Offsets inside a document of 512-byte sectors.
inline qsizetype sectorOffset(uint32_t sector)
{
    return qsizetype(sector + 1) * 512;
}

// The byte of FAT entry `index` (the first 109 FAT sectors only).
inline qsizetype fatEntryOffset(const QByteArray &doc, uint32_t index)
{
    const uint32_t fatSector = le32(doc, 0x4C + 4 * (index / 128));
    return sectorOffset(fatSector) + 4 * (index % 128);
}

// The FAT chain from `start`, at most `limit` long.
inline QVector<uint32_t> fatChain(const QByteArray &doc, uint32_t start, int limit = 1000)
{
    QVector<uint32_t> chain;
    for (uint32_t s = start; s < 0xFFFFFFFA && chain.size() < limit; s = le32(doc, fatEntryOffset(doc, s)))
        chain.append(s);
    return chain;
}

// The byte of directory entry `index`.
inline qsizetype dirEntryOffset(const QByteArray &doc, uint32_t index)
{
    const QVector<uint32_t> chain = fatChain(doc, le32(doc, 0x30), int(index / 4) + 1);
    return sectorOffset(chain.value(int(index / 4))) + 128 * (index % 4);
}

// The number of the directory entry named `name` (ASCII), or -1.
inline int dirEntryNamed(const QByteArray &doc, const QString &name)
{
    const QByteArray utf16(reinterpret_cast<const char *>(name.utf16()), name.size() * 2);
    const int entries = int(fatChain(doc, le32(doc, 0x30)).size()) * 4;
    for (int i = 0; i < entries; ++i) {
        const qsizetype at = dirEntryOffset(doc, uint32_t(i));
        if (doc.mid(at, utf16.size()) == utf16 && doc[at + utf16.size()] == 0)
            return i;
    }
    return -1;
}

} // namespace compoundtest
