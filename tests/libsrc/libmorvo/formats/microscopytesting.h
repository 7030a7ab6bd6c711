// Helpers for the BioRad PIC, IBW and NanoScope reader tests: the fixtures
// come from microscopy_fixtures.py (built byte by byte with Python struct),
// are read by our library through the tagged registry, the way the
// application opens files, and by an outside reader for comparison.
#pragma once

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

} // namespace microscopytesting
