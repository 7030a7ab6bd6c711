// Drives the TIFF codec through its descriptor the way the registry does,
// and makes fixtures with tifffile (tests/data/tiff/make_tiff.py).
#pragma once

#include "codec_slots.h"
#include "codec_support.h"
#include "formats/tiff/tiff_codec.h"
#include "testsupport.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTest>

namespace tifftest {

// One codec session: acquire, open, pages, close and release.
class Run {
public:
    Run()
    {
        codecSlotAcquire(d, &session);
        session.error = [this](int code, const char *text) {
            (code == 0 ? notices : errors) << QString::fromUtf8(text);
            return 0;
        };
    }
    ~Run()
    {
        close();
        freeRasterPlanes(&planes);
    }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    int openRead(const QString &path)
    {
        name = path.toLocal8Bit();
        session.fileName = name.constData();
        session.ioMode = CodecModeRead;
        return codecSlotOpen(d, &session, CodecModeRead);
    }
    int openWrite(const QString &path, int subFormat = TiffFormatTiff, const QByteArray &writeOptions = {})
    {
        name = path.toLocal8Bit();
        options = writeOptions;
        session.fileName = name.constData();
        session.subFormat = subFormat;
        session.ioMode = CodecModeWrite;
        session.options = options.isNull() ? nullptr : options.constData();
        return codecSlotOpen(d, &session, CodecModeWrite);
    }
    unsigned pageCount() { return codecSlotPageCount(d, &session); }
    int readPage(unsigned page)
    {
        session.page = page;
        session.target = &planes;
        const int r = codecSlotReadPage(d, &session, page);
        session.target = nullptr;
        return r;
    }
    int readPreview(unsigned width, unsigned height)
    {
        session.target = &planes;
        const int r = d->readPreview(&session, width, height);
        session.target = nullptr;
        return r;
    }
    int writePage(RasterPlanes *page, unsigned index)
    {
        session.page = index;
        session.target = page;
        const int r = codecSlotWritePage(d, &session);
        session.target = nullptr;
        return r;
    }
    void close()
    {
        codecSlotClose(d, &session);
        codecSlotRelease(d, &session);
    }

    // Channel c of the last page read, as bytes.
    QByteArray plane(unsigned c) const
    {
        if (c >= planes.info.channels || !planes.planes[c])
            return {};
        return QByteArray(static_cast<const char *>(planes.planes[c]),
                          static_cast<qsizetype>(rasterPlaneBytes(planes.info)));
    }
    QByteArray allPlanes() const
    {
        QByteArray all;
        for (unsigned c = 0; c < planes.info.channels; ++c)
            all += plane(c);
        return all;
    }

    const CodecDescriptor *d = tiffGetCodecDescriptor();
    CodecSession session;
    RasterPlanes planes;
    QStringList errors;
    QStringList notices; // what a read that succeeds notes (a plane shown blank)
    QByteArray name;
    QByteArray options;
};

// The planes of a page one after the other, as the fixtures hold them.
inline QByteArray planesOf(const RasterPlanes &p)
{
    QByteArray all;
    for (unsigned c = 0; c < p.info.channels; ++c)
        all += QByteArray(static_cast<const char *>(p.planes[c]), qsizetype(rasterPlaneBytes(p.info)));
    return all;
}

inline QString script()
{
    return testsupport::dataPath(QStringLiteral("tiff/make_tiff.py"));
}

// Makes `name`.tif of a tifffile kind and returns the planes a reader must
// give for it; empty (with the test failed) when the tool failed.
inline QByteArray makeFixture(const QString &kind, const QString &name, const QString &optionsJson = {})
{
    QStringList args{script(), kind, testsupport::outPath(name + ".tif"), testsupport::outPath(name + ".planes")};
    if (!optionsJson.isEmpty())
        args << optionsJson;
    const testsupport::ToolResult r = testsupport::runTool(testsupport::python(), args);
    if (!r.ok) {
        QTest::qFail(r.err.constData(), __FILE__, __LINE__);
        return {};
    }
    QFile f(testsupport::outPath(name + ".planes"));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The planes tifffile reads from a file, in the same layout.
inline QByteArray tifffilePlanes(const QString &path)
{
    const QString out = path + ".tifffile";
    const testsupport::ToolResult r = testsupport::runTool(testsupport::python(), {script(), "planes", path, out});
    if (!r.ok) {
        QTest::qFail(r.err.constData(), __FILE__, __LINE__);
        return {};
    }
    QFile f(out);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

// Every page of a file read through the codec, planes one after the other.
inline QByteArray readAllPages(const QString &path, RasterInfo *firstInfo = nullptr)
{
    Run run;
    if (run.openRead(path) != 0) {
        QTest::qFail(qPrintable("cannot open " + path + ": " + run.errors.join("; ")), __FILE__, __LINE__);
        return {};
    }
    QByteArray all;
    for (unsigned p = 0; p < run.pageCount(); ++p) {
        if (run.readPage(p) != 0) {
            QTest::qFail(qPrintable("cannot read " + path + ": " + run.errors.join("; ")), __FILE__, __LINE__);
            return {};
        }
        if (p == 0 && firstInfo)
            *firstInfo = run.planes.info;
        all += run.allPlanes();
    }
    return all;
}

} // namespace tifftest
