// Helpers for the BioRad PIC, IBW and NanoScope reader tests: the fixtures
// come from microscopy_fixtures.py (built byte by byte with Python struct),
// are read by our library through the tagged registry, the way the
// application opens files, and by an outside reader for comparison.
#pragma once

#include "codectest.h"
#include "dtaggedcodecregistry.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>

#include <memory>

namespace microscopytesting {

inline QString scriptPath(const char *name)
{
    return testsupport::dataPath(QStringLiteral("microscopy/") + QLatin1String(name));
}

// Writes the fixtures of one format into the test's scratch folder.
inline testsupport::ToolResult makeFixtures(const char *format)
{
    return testsupport::runTool(testsupport::python(),
                                {scriptPath("microscopy_fixtures.py"), testsupport::outDir(), QLatin1String(format)});
}

inline QString fixture(const QString &name)
{
    return testsupport::outPath(name);
}

// Runs a Python snippet that prints JSON; null when it failed.
inline QJsonDocument pythonJson(const QString &code, const QStringList &args, QByteArray *error)
{
    const testsupport::ToolResult r = testsupport::runPython(code, args);
    if (!r.ok) {
        *error = r.err;
        return {};
    }
    return QJsonDocument::fromJson(r.out);
}

// A tagged registry with the file open, keeping errors and progress.
struct OpenedFile {
    DTaggedCodecRegistry registry;
    QStringList errors;
    QStringList progress; // "done/total text"
    int opened = 1;

    explicit OpenedFile(const QString &path, const std::string &format = {})
    {
        registry.error = [this](int, const char *text) {
            errors << QString::fromUtf8(text);
            return 0;
        };
        registry.progress = [this](uint64_t done, uint64_t total, const char *text) {
            progress << QStringLiteral("%1/%2 %3").arg(done).arg(total).arg(QString::fromUtf8(text));
        };
        opened = registry.sessionStartRead(path.toStdString(), format);
    }
    QString errorText() const { return errors.join(QStringLiteral(" | ")); }
    DString tag(const char *key)
    {
        registry.refreshTags(registry.sessionCurrentPage());
        return registry.getTag(key);
    }
};

// The data fields gwyddion makes of a file, in channel order (read_gwy.py).
inline QJsonArray readWithGwyddion(const QString &path, QByteArray *error)
{
    const QString gwy = path + QStringLiteral(".gwy");
    const testsupport::ToolResult t =
        testsupport::runTool(QStringLiteral("gwyddion"), {QStringLiteral("--convert-to-gwy=") + gwy, path});
    if (!t.ok) {
        *error = t.err;
        return {};
    }
    return pythonJson(
               QStringLiteral("import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')"),
               {scriptPath("read_gwy.py"), gwy}, error)
        .array();
}

// The body of a tag table test: the fixture's tag `key` holds `value`.
inline void compareTag(const QString &file, const QString &key, const QString &value)
{
    OpenedFile f(fixture(file));
    QVERIFY2(f.opened == 0, qPrintable(f.errorText()));
    QCOMPARE(QString::fromStdString(f.tag(key.toUtf8().constData())), value);
}

// The body of a malformed-file table test: opening the fixture as
// `format`, or else reading `page`, fails with `error` as the first reason.
inline void expectFailure(const QString &file, const std::string &format, int page, const QString &error)
{
    OpenedFile f(fixture(file), format);
    codectest::Planes planes;
    const int r = f.opened != 0 ? f.opened : f.registry.readPage(&planes.p, unsigned(page));
    QVERIFY(r != 0);
    QCOMPARE(f.errors.value(0), '"' + fixture(file) + "\": " + error);
}

} // namespace microscopytesting
