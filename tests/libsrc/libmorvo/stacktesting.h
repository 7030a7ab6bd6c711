// Small stacks built in memory, multi-page fixtures made with tifffile, and
// a recorder of progress calls.
#pragma once

#include "dimagestack.h"
#include "imagetesting.h"
#include "testsupport.h"

#include <QString>
#include <QStringList>

#include <initializer_list>

namespace stacktesting {

// w x h, every sample of every channel `value`.
inline DImage filled(unsigned w, unsigned h, double value, imagetesting::ElementType t = {}, unsigned channels = 1)
{
    DImage image(w, h, t.depth, channels);
    image.info()->pixelType = t.type;
    for (unsigned c = 0; c < channels; ++c)
        for (uint64_t i = 0; i < image.pixelCount(); ++i)
            imagetesting::setSample(image, c, i, value);
    return image;
}

inline DImageStack stackOf(std::initializer_list<DImage> images)
{
    DImageStack stack;
    for (const DImage &image : images)
        stack.append(image);
    return stack;
}

// Sample (page, c, x, y) of the fixtures below.
inline double fixtureValue(int page, unsigned c, unsigned x, unsigned y)
{
    return page * 1000 + c * 100 + y * 10 + x;
}

// A file of `pages` 16-bit pages of w x h with `channels` separate planes,
// written page by page by tifffile, holding fixtureValue.
inline testsupport::ToolResult writeFixture(const QString &path, int pages, unsigned channels, unsigned w,
                                            unsigned h)
{
    return testsupport::runPython(
        "import sys, numpy, tifffile\n"
        "path, pages, channels, w, h = sys.argv[1], *map(int, sys.argv[2:])\n"
        "y, x = numpy.mgrid[0:h, 0:w]\n"
        "with tifffile.TiffWriter(path) as tw:\n"
        "    for p in range(pages):\n"
        "        data = numpy.stack([p * 1000 + c * 100 + y * 10 + x for c in range(channels)]).astype(numpy.uint16)\n"
        "        if channels == 1:\n"
        "            tw.write(data[0], photometric='minisblack')\n"
        "        else:\n"
        "            tw.write(data, photometric='minisblack', planarconfig='separate')\n",
        {path, QString::number(pages), QString::number(channels), QString::number(w), QString::number(h)});
}

// "done/total text" per call.
struct ProgressLog {
    QStringList calls;
    DStackProgressProc recorder()
    {
        return [this](int done, int total, const char *text) {
            calls << QStringLiteral("%1/%2 %3").arg(done).arg(total).arg(QString::fromUtf8(text));
        };
    }
};

} // namespace stacktesting
