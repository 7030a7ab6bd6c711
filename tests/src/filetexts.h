// Files whose texts today's tools write, for the notebook's and the viewer's
// tests: an OME-TIFF in the current schema from tifffile, with channel
// names (one of them UTF-8) and an acquisition date; and TIFFs from
// ImageMagick whose description holds a "µm" in Latin-1, as older writers
// put it, or in UTF-8.
#pragma once

#include "testsupport.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTreeWidget>

namespace filetexts {

inline const QStringList &channelNames()
{
    static const QStringList names{QStringLiteral("DAPI"), QStringLiteral("GFP-\u03B1"), QStringLiteral("Cy5")};
    return names;
}

// The acquisition date the OME-TIFF states.
inline QDateTime acquired()
{
    return QDateTime(QDate(2021, 3, 4), QTime(10, 15, 0));
}

// Three 16-bit channels of 120 x 160, 0.25 um pixels.
inline testsupport::ToolResult writeNamedOmeTiff(const QString &path)
{
    const QJsonObject options{
        {"axes", "CYX"},
        {"sizes", QJsonObject{{"C", 3}, {"Y", 120}, {"X", 160}}},
        {"metadata", QJsonObject{{"PhysicalSizeX", 0.25},
                                 {"PhysicalSizeY", 0.25},
                                 {"AcquisitionDate", acquired().toString(Qt::ISODate)},
                                 {"Channel", QJsonObject{{"Name", QJsonArray::fromStringList(channelNames())}}}}}};
    return testsupport::runTool(testsupport::python(),
                                {testsupport::dataPath(QStringLiteral("tiff/make_ome.py")), QStringLiteral("write"),
                                 path, path + QStringLiteral(".planes"),
                                 QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Compact))});
}

// The description as ImageMagick stores it, and as a reader shows it.
inline QString micrometreDescription()
{
    return QStringLiteral("Pixel size 0.25 \u00B5m");
}

// A 64 x 32 grey gradient whose ImageDescription is micrometreDescription() in
// the encoding given to Python ("latin-1": the byte 0xB5, as older writers
// put it; "utf-8": C2 B5, as current ones do); tifffile must read it back
// as that text.
inline testsupport::ToolResult writeDescriptionTiff(const QString &path, const QString &encoding)
{
    return testsupport::runPython(QStringLiteral(R"(
import subprocess, sys, tifffile
text = sys.argv[2].encode(sys.argv[3])
subprocess.run(['convert', '-size', '64x32', 'gradient:', '-depth', '8', '-set', 'comment', text, sys.argv[1]],
               check=True)
seen = tifffile.TiffFile(sys.argv[1]).pages[0].tags['ImageDescription'].value
if seen != sys.argv[2]:
    sys.exit('tifffile reads the description as %r' % seen)
)"),
                                  {path, micrometreDescription(), encoding});
}

inline testsupport::ToolResult writeLatin1DescriptionTiff(const QString &path)
{
    return writeDescriptionTiff(path, QStringLiteral("latin-1"));
}

// A 64 x 32 grey TIFF from tifffile whose ImageDescription is `lines` lines
// as a large OME-XML description has them; the description goes to
// path + ".txt" as well, as tifffile reads it back.
inline testsupport::ToolResult writeLongDescriptionTiff(const QString &path, int lines)
{
    return testsupport::runPython(QStringLiteral(R"(
import sys, numpy, tifffile
path, lines = sys.argv[1], int(sys.argv[2])
text = '<?xml version="1.0"?>\n' + ''.join('<Plane TheZ="%d" TheC="0" TheT="0" DeltaT="%d.5"/>\n' % (i, i)
                                          for i in range(lines)) + '</OME>'
tifffile.imwrite(path, numpy.arange(2048, dtype=numpy.uint8).reshape(32, 64), description=text, metadata=None)
seen = tifffile.TiffFile(path).pages[0].tags['ImageDescription'].value
if seen != text:
    sys.exit('tifffile reads another description back')
open(path + '.txt', 'w', newline='').write(text)
)"),
                                  {path, QString::number(lines)});
}

// A 64 x 32 grey TIFF from tifffile as QCapture Pro writes them (its two
// private tags and its name as the software), whose description is one
// "key: value" line with a key of `length` characters; the key goes to
// path + ".key" as tifffile reads it back.
inline testsupport::ToolResult writeLongKeyTiff(const QString &path, int length)
{
    return testsupport::runPython(QStringLiteral(R"(
import sys, numpy, tifffile
path, length = sys.argv[1], int(sys.argv[2])
key = ('Stage notes ' + 'x' * length)[:length]
text = key + ': 2.5 ms'
tifffile.imwrite(path, numpy.arange(2048, dtype=numpy.uint8).reshape(32, 64), description=text, metadata=None,
                 software='QCapture Pro', extratags=[(50288, 'I', 1, 1, True), (50296, 'I', 1, 1, True)])
page = tifffile.TiffFile(path).pages[0]
if page.tags['ImageDescription'].value != text or page.tags['Software'].value != 'QCapture Pro':
    sys.exit('tifffile reads another description or software back')
open(path + '.key', 'w', newline='').write(key)
)"),
                                  {path, QString::number(length)});
}

// The value a window's tag tree (the notebook's tag view, the viewer's
// metadata) shows for a key; "<absent>" when it has none.
inline QString shownValue(const QWidget &window, const QString &treeName, const QString &key)
{
    const auto *tree = window.findChild<QTreeWidget *>(treeName);
    const QList<QTreeWidgetItem *> rows = tree ? tree->findItems(key, Qt::MatchExactly, 0) : QList<QTreeWidgetItem *>();
    return rows.isEmpty() ? QStringLiteral("<absent>") : rows.first()->text(1);
}

} // namespace filetexts
