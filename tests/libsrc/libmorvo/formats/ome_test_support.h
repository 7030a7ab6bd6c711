// OME-TIFF fixtures and checks through tifffile (tests/data/tiff/make_ome.py).
#pragma once

#include "dimagestack.h"
#include "tiff_test_support.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace ometest {

inline QString script()
{
    return testsupport::dataPath(QStringLiteral("tiff/make_ome.py"));
}

// Writes `name`.tif with tifffile and returns the planes our reader must
// give, pages z fastest, each page's channels in order.
inline QByteArray writeWithTifffile(const QString &name, const QString &optionsJson)
{
    const QString tif = testsupport::outPath(name + ".tif"), planes = testsupport::outPath(name + ".planes");
    const testsupport::ToolResult r =
        testsupport::runTool(testsupport::python(), {script(), "write", tif, planes, optionsJson});
    if (!r.ok) {
        QTest::qFail(r.err.constData(), __FILE__, __LINE__);
        return {};
    }
    return tifftest::readFile(planes);
}

// What tifffile reads from an OME-TIFF file: its findings, and the planes
// in the same layout in `planes`.
inline QJsonObject readWithTifffile(const QString &path, QByteArray *planes)
{
    const QString out = path + ".tifffile";
    const testsupport::ToolResult r = testsupport::runTool(testsupport::python(), {script(), "read", path, out});
    if (!r.ok) {
        QTest::qFail(r.err.constData(), __FILE__, __LINE__);
        return {};
    }
    if (planes)
        *planes = tifftest::readFile(out);
    return QJsonDocument::fromJson(r.out).object();
}

// A stack load of the whole file (DImageStack::fromFile, each worker
// opening the file): whether it loaded, its pages' planes one after the
// other, and what it reported as notices (code 0) and as failures.
struct StackLoad {
    bool loaded = false;
    int pages = 0;
    QByteArray planes;
    QStringList notices, failures;
};
inline StackLoad loadStack(const QString &path)
{
    StackLoad load;
    DImageStack images;
    images.error = [&load](int code, const char *text) {
        (code == 0 ? load.notices : load.failures) << QString::fromUtf8(text);
        return 0;
    };
    load.loaded = images.fromFile(path.toStdString());
    load.pages = images.count();
    for (int p = 0; p < images.count(); ++p)
        load.planes += tifftest::planesOf(*images.imageAt(p).planes());
    return load;
}

} // namespace ometest
