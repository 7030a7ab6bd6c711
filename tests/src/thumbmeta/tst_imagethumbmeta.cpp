/*
 * Tests QImageThumbMeta, which loads an image file into a thumbnail scaled so its longest side is
 * 200 pixels and a set of text tags, shows those tags as HTML, fills autofill form values from
 * them and parses file names into tags and dates. initTestCase must run first: it writes the
 * fixture images into one output folder with Python scripts and ImageMagick's convert, and the
 * loading tests read those files by name through image(). Some tests write more files into that
 * folder themselves. The reduced-JPEG and pixel-size tests also drive DTaggedCodecRegistry by hand
 * and pass it to readTags, so their results can be compared with what load gives.
 */
#include "codec_support.h"
#include "dimage.h"
#include "dtaggedcodecregistry.h"
#include "formvalues.h"
#include "dimagestack.h"
#include "qimagethumbmeta.h"

#include "filetexts.h"
#include "apptestsupport.h"
#include "formfixtures.h"
#include "libsrc/libmorvo/formats/tiff_builder.h"

#include <QBuffer>
#include <QFile>

#include <cmath>
#include <QDateTimeEdit>
#include <QDomDocument>
#include <QTextDocument>
#include <QLineEdit>
#include <QSpinBox>

using namespace testsupport;

namespace {

// Fixtures made by tifffile and numpy: gradients that run from dark on the
// left to bright on the right, so a thumbnail shows whether its samples
// were mapped over their range.
const char *const kMakeImages = R"(
import sys, numpy as np, tifffile
out = sys.argv[1]
def ramp(w, h, top):
    return np.tile(np.linspace(0, top, w), (h, 1))
tifffile.imwrite(out + '/grey16.tif', ramp(300, 150, 4000).astype(np.uint16))
tifffile.imwrite(out + '/rgb8.tif', np.dstack([ramp(160, 90, 255)] * 3).astype(np.uint8), photometric='rgb')
tifffile.imwrite(out + '/two16.tif', np.stack([ramp(160, 100, 60000), ramp(160, 100, 60000)]).astype(np.uint16),
                 photometric='minisblack', planarconfig='separate')
tifffile.imwrite(out + '/float32.tif', ramp(64, 64, 0.5).astype(np.float32))
tifffile.imwrite(out + '/micrometre.tif', ramp(64, 32, 255).astype(np.uint8),
                 resolution=(1e4 / 0.25, 1e4 / 0.5), resolutionunit='CENTIMETER')
tifffile.imwrite(out + '/large.tif', ramp(9000, 8000, 255).astype(np.uint8), compression='zlib',
                 rowsperstrip=256)
)";

// A grey PNG written by hand: "ramp" holds a left-to-right gradient,
// "claim" only a few bytes of image data whatever size its header claims.
// A comment, when given, goes in a text chunk before the image data.
const char *const kMakePng = R"(
import sys, struct, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
path, w, h, kind = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
if kind == 'ramp':
    pixels = zlib.compress((b'\0' + bytes(x * 255 // (w - 1) for x in range(w))) * h, 1)
else:
    pixels = zlib.compress(b'\0' * 64)
data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0))
if len(sys.argv) > 5:
    data += chunk(b'tEXt', b'Comment\0' + sys.argv[5].encode('latin-1'))
data += chunk(b'IDAT', pixels) + chunk(b'IEND', b'')
open(path, 'wb').write(data)
)";

// Passes arguments in the order kMakePng reads them from sys.argv: path, width, height, kind, then
// the comment. An empty comment is left off, so the script sees only five arguments and writes no
// text chunk. The ToolResult is returned so callers can hand it to QUILLARY_REQUIRE_TOOL.
ToolResult makePng(const QString &path, int width, int height, const char *kind, const QString &comment = {})
{
    QStringList args{path, QString::number(width), QString::number(height), QString::fromLatin1(kind)};
    if (!comment.isEmpty())
        args << comment;
    return runPython(QString::fromLatin1(kMakePng), args);
}

// Every fixture lives in this one folder under the test output path, and initTestCase creates it
// before anything is written there.
QString imagesFolder()
{
    return outPath(QStringLiteral("images"));
}

QString image(const QString &name)
{
    return imagesFolder() + QLatin1Char('/') + name;
}

// Red, green and blue of a thumbnail pixel.
QList<int> rgbAt(const QPixmap &pixmap, int x, int y)
{
    // QColor splits the pixel into 0..255 components, the same scale as the expected colours in
    // thumbnails_data.
    const QColor c = pixmap.toImage().pixelColor(x, y);
    return {c.red(), c.green(), c.blue()};
}

QByteArray autofillTemplate()
{
    // Each widget's autofill attribute names the tag it is filled from, and the text of its value
    // element is the field's starting value. imageTags sets no tag named no_such_tag, so Missing
    // keeps "kept". Empty is filled from a tag that holds an empty text. Plain has no autofill
    // attribute. Format is read-only, which autofillOnlyFresh relies on.
    return R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="autofill" version="1.0" description="test"/>
  <widget><label>Name</label><tag_name>name</tag_name><value autofill="file_name"/>
    <type formelement="lineedit"/></widget>
  <widget><label>Format</label><tag_name>format</tag_name><value autofill="format">none</value>
    <type formelement="lineedit"><type_conf><accessibility readonly="true"/></type_conf></type></widget>
  <widget><label>Channels</label><tag_name>channels</tag_name><value autofill="image_num_c">0</value>
    <type formelement="spinbox"/></widget>
  <widget><label>Pixel</label><tag_name>pixel</tag_name><value autofill="pixel_resolution_x">1</value>
    <type formelement="doublespinbox"><type_conf><decimals>4</decimals></type_conf></type></widget>
  <widget><label>Taken</label><tag_name>taken</tag_name><value autofill="date_time"/>
    <type formelement="datetimeedit"/></widget>
  <widget><label>Day</label><tag_name>day</tag_name><value autofill="date_time"/>
    <type formelement="dateedit"/></widget>
  <widget><label>Missing</label><tag_name>missing</tag_name><value autofill="no_such_tag">kept</value>
    <type formelement="lineedit"/></widget>
  <widget><label>Empty</label><tag_name>empty</tag_name><value autofill="empty_text">full</value>
    <type formelement="lineedit"/></widget>
  <widget><label>Plain</label><tag_name>plain</tag_name><value>plain</value>
    <type formelement="lineedit"/></widget>
</xdma>
)";
}

// One image's values of the autofill template: no form, no window.
struct Form {
    // built keeps the result of parsing the template; autofillEveryField checks it, so a broken
    // template fails there and not as wrong field values.
    Form()
    {
        QDomDocument document;
        built = document.setContent(autofillTemplate());
        values = FormValues(FormSchema::fromTemplate(document.documentElement()));
    }
    // Each helper below maps a tag_name of the template to its field index through this lookup
    // before it touches FormValues.
    int index(const char *tag) const { return values.indexOfTag(QString::fromLatin1(tag)); }
    QVariant value(const char *tag) const { return values.text(index(tag)); }
    bool isFresh(const char *tag) const { return values.isFresh(index(tag)); }
    void setValue(const char *tag, const QVariant &value) { values.setValue(index(tag), value); }

    FormValues values;
    bool built = false;
};

// Tags shaped like the ones load gives, with every value a text as tagsOfTheFile requires. Each
// tag feeds one autofill widget of the template.
QImageThumbMeta imageTags()
{
    QImageThumbMeta meta;
    meta.setTag(QStringLiteral("file_name"), QStringLiteral("cells_01.tif"));
    meta.setTag(QStringLiteral("format"), QStringLiteral("TIFF"));
    meta.setTag(QStringLiteral("image_num_c"), QStringLiteral("3"));
    // A text with six decimals; the doublespinbox field reads it back as 0.25.
    meta.setTag(QStringLiteral("pixel_resolution_x"), QStringLiteral("0.250000"));
    // As the image library writes it: a text, which a date field converts.
    meta.setTag(QStringLiteral("date_time"), QStringLiteral("2011-04-05 06:07:08"));
    // Empty but not null: autofillEveryField shows that this still replaces the field's starting
    // value, unlike a tag that is absent.
    meta.setTag(QStringLiteral("empty_text"), QStringLiteral(""));
    return meta;
}

} // namespace

// Each private slot is a Qt Test case. A slot ending in _data supplies the rows for the slot of
// the same name without that suffix.
class TestImageThumbMeta : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void thumbnails_data();
    void thumbnails();
    void largePagesUseThePreview_data();
    void largePagesUseThePreview();
    void claimedSizes_data();
    void claimedSizes();
    void unreadableFiles();
    void nonAsciiName();

    void tagsOfTheFile();
    void reducedJpegLikeTheWholePage();
    void micrometreTiffTags();
    void micrometrePixelSizesShown();
    void libraryTiffPixelSizesShown();
    void textsAsTheFilesWroteThem();
    void heapKeepsTwoLineFeeds();
    void tagDefaults();
    void html();

    void autofillEveryField();
    void autofillAgainChangesNothing();
    void autofillOnlyFresh();

    void fileNameDates_data();
    void fileNameDates();
    void fileNameCaptures();

    void fileFilters();
};

// Builds the fixtures once before any case runs. tifffile and numpy write the TIFF ramps, convert
// writes the PNG, JPEG, BMP and palette and bilevel TIFFs, and kMakePng writes the large PNG.
void TestImageThumbMeta::initTestCase()
{
    QDir().mkpath(imagesFolder());
    QUILLARY_REQUIRE_TOOL(runPython(QString::fromLatin1(kMakeImages), {imagesFolder()}));
    // These sizes set the thumbnail sizes that thumbnails_data expects. tall.jpg is 160x90 turned
    // to 90x160, and square.bmp is 201x201, one pixel over the limit. photo.jpg is 1900x1200 with
    // seeded noise, for the reduced-JPEG comparison.
    const QList<QStringList> magick = {
        {"-size", "120x80", "gradient:black-white", "-rotate", "0", image("rgb.png")},
        {"-size", "50x50", "gradient:black-white", "-depth", "16", "-colorspace", "gray", image("grey16.png")},
        {"-size", "160x90", "gradient:black-white", "-rotate", "90", image("tall.jpg")},
        {"-size", "201x201", "xc:red", "-type", "truecolor", "BMP3:" + image("square.bmp")},
        {"-size", "64x32", "xc:red", "-type", "palette", "BMP3:" + image("palette.bmp")},
        {"-size", "64x32", "xc:blue", "-type", "palette", "-colors", "2", "TIFF:" + image("palette.tif")},
        {"-size", "64x32", "pattern:checkerboard", "-monochrome", "-type", "bilevel", image("bilevel.tif")},
        {"-seed", "5", "-size", "1900x1200", "gradient:orange-navy", "-attenuate", "0.3", "+noise", "Gaussian",
         "-quality", "92", image("photo.jpg")},
    };
    for (const QStringList &args : magick)
        QUILLARY_REQUIRE_TOOL(runTool(QStringLiteral("convert"), args));
    // 8000 wide and 9000 high, the reverse of large.tif, so largePagesUseThePreview checks both a
    // tall and a wide page. At one byte per pixel this page holds 72 million samples.
    QUILLARY_REQUIRE_TOOL(makePng(image("large.png"), 8000, 9000, "ramp"));
}

void TestImageThumbMeta::thumbnails_data()
{
    // Expected sizes scale the longest side to 200 and round the other side half up. grey16.tif is
    // 300x150, so 200x100. rgb8.tif is 160x90, so 90*200/160 = 112.5 becomes 113. rgb.png is
    // 120x80, so 133.3 becomes 133.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    // A pixel on the left and one on the right of the middle row; -1 for
    // "any".
    QTest::addColumn<QList<int>>("left");
    QTest::addColumn<QList<int>>("right");

    QTest::newRow("16-bit grey TIFF, wide") << "grey16.tif" << QSize(200, 100) << QList<int>{0, 0, 0}
                                             << QList<int>{255, 255, 255};
    QTest::newRow("8-bit RGB TIFF") << "rgb8.tif" << QSize(200, 113) << QList<int>{0, 0, 0}
                                    << QList<int>{255, 255, 255};
    // Both planes are ramps up to 60000. The right edge is expected at full red and green with
    // zero blue, so two channels are expected to show on red and green only.
    QTest::newRow("two channels: no blue") << "two16.tif" << QSize(200, 125) << QList<int>{0, 0, 0}
                                           << QList<int>{255, 255, 0};
    // The ramp only reaches 0.5, yet the right edge is expected at 255. Float samples must
    // therefore be stretched over their own range and not read as 0..1.
    QTest::newRow("floating point") << "float32.tif" << QSize(200, 200) << QList<int>{0, 0, 0}
                                    << QList<int>{255, 255, 255};
    // The 64x32 checkerboard is enlarged to 200x100. No colour is fixed for this row; the check at
    // the end only requires that the picture is not blank.
    QTest::newRow("1-bit TIFF, enlarged") << "bilevel.tif" << QSize(200, 100) << QList<int>{-1, -1, -1}
                                          << QList<int>{-1, -1, -1};
    QTest::newRow("PNG, enlarged") << "rgb.png" << QSize(200, 133) << QList<int>{-1, -1, -1}
                                   << QList<int>{-1, -1, -1};
    QTest::newRow("16-bit PNG, square") << "grey16.png" << QSize(200, 200) << QList<int>{-1, -1, -1}
                                        << QList<int>{-1, -1, -1};
    QTest::newRow("JPEG, tall: height 200, width halves up") << "tall.jpg" << QSize(113, 200)
                                                             << QList<int>{-1, -1, -1} << QList<int>{-1, -1, -1};
    // The samples of these are colour-table indexes.
    QTest::newRow("palette BMP") << "palette.bmp" << QSize(200, 100) << QList<int>{255, 0, 0}
                                 << QList<int>{255, 0, 0};
    // All blue with a two-colour table, so both edges must show the table's blue and not a grey
    // built from the index value.
    QTest::newRow("palette TIFF") << "palette.tif" << QSize(200, 100) << QList<int>{0, 0, 255}
                                  << QList<int>{0, 0, 255};
    // 201x201 must shrink to 200x200, which shows that a page one pixel over the limit is reduced
    // and not passed through as it is.
    QTest::newRow("BMP, just too large") << "square.bmp" << QSize(200, 200) << QList<int>{255, 0, 0}
                                         << QList<int>{255, 0, 0};
}

void TestImageThumbMeta::thumbnails()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(QList<int>, left);
    QFETCH(QList<int>, right);

    // A fresh object has no thumbnail, so a thumbnail present afterwards can only come from load.
    QImageThumbMeta meta;
    QVERIFY(meta.hasNoThumbnail());
    // A true result from load does not by itself mean a thumbnail was made (claimedSizes shows
    // this), so the flag and the empty error text are checked as well.
    QVERIFY2(meta.load(image(file)), qPrintable(meta.errorText()));
    QVERIFY2(!meta.hasNoThumbnail(), qPrintable(meta.errorText()));
    QVERIFY(meta.errorText().isEmpty());
    QCOMPARE(meta.thumbnail().size(), size);
    // Samples the middle row at the outermost columns, where the ramps are at their darkest and
    // brightest. Each channel may be off by up to 8 to allow for scaling and rounding.
    const int y = size.height() / 2;
    const QList<int> seenLeft = rgbAt(meta.thumbnail(), 0, y);
    const QList<int> seenRight = rgbAt(meta.thumbnail(), size.width() - 1, y);
    for (int c = 0; c < 3; ++c) {
        if (left[c] >= 0)
            QVERIFY2(qAbs(seenLeft[c] - left[c]) <= 8,
                     qPrintable(QStringLiteral("left channel %1: %2").arg(c).arg(seenLeft[c])));
        if (right[c] >= 0)
            QVERIFY2(qAbs(seenRight[c] - right[c]) <= 8,
                     qPrintable(QStringLiteral("right channel %1: %2").arg(c).arg(seenRight[c])));
    }
    // Not a blank picture.
    if (left[0] < 0)
        QVERIFY(meta.thumbnail().toImage() != QImage(size, meta.thumbnail().toImage().format()));
}

void TestImageThumbMeta::largePagesUseThePreview_data()
{
    // 9000x8000 scales to 200 x 177.8, which rounds to 178. large.png is the same page turned on
    // its side, so it gives 178x200.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");

    // The TIFF codec shrinks the page itself; PNG has no preview of its own.
    QTest::newRow("TIFF") << "large.tif" << QSize(200, 178) << "9000" << "8000";
    QTest::newRow("PNG") << "large.png" << QSize(178, 200) << "8000" << "9000";
}

void TestImageThumbMeta::largePagesUseThePreview()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(QString, width);
    QFETCH(QString, height);

    QImageThumbMeta meta;
    QVERIFY2(meta.load(image(file)), qPrintable(meta.errorText()));
    QVERIFY2(!meta.hasNoThumbnail(), qPrintable(meta.errorText()));
    QCOMPARE(meta.thumbnail().size(), size);
    // The tags describe the page, not its reduced copy.
    QCOMPARE(meta.tag("image_num_x").toString(), width);
    QCOMPARE(meta.tag("image_num_y").toString(), height);
    const QImage thumb = meta.thumbnail().toImage();
    // The top-left and bottom-right pixels must differ in grey, which a blank or single-colour
    // thumbnail would not give, because both pages are left-to-right ramps.
    QVERIFY(qGray(thumb.pixel(0, 0)) != qGray(thumb.pixel(thumb.width() - 1, thumb.height() - 1)));

    // loadTags gives the same width tag but makes no thumbnail.
    QImageThumbMeta tagsOnly;
    QVERIFY(tagsOnly.loadTags(image(file)));
    QCOMPARE(tagsOnly.tag("image_num_x").toString(), width);
    QVERIFY(tagsOnly.hasNoThumbnail());
}

void TestImageThumbMeta::claimedSizes_data()
{
    // Each message quotes the page's claimed size. 1000000 x 1000000 with three 16-bit samples is
    // 6e12 bytes. One 8-bit sample is 1e12 bytes. 30000 x 30000 grey bytes is 900 million bytes.
    // Every one of these files is only a few hundred bytes long.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("width");

    // Built below: a TIFF whose one compressed strip claims a page of
    // terabytes, and PNG headers that claim more than their data can hold.
    QTest::newRow("TIFF of terabytes") << "huge-page.tif" << "1000000 x 1000000 pixels and 3 samples" << "1000000";
    QTest::newRow("PNG of terabytes") << "huge-page.png" << "1000000 x 1000000 pixels and 1 samples" << "1000000";
    QTest::newRow("PNG of gigabytes from 100 bytes") << "large-claim.png" << "30000 x 30000 pixels" << "30000";
}

void TestImageThumbMeta::claimedSizes()
{
    QFETCH(QString, file);
    QFETCH(QString, message);
    QFETCH(QString, width);

    // The TIFF is assembled tag by tag with TiffBuilder. The PNGs come from kMakePng's "claim"
    // kind, which stores 64 compressed zero bytes whatever size its header states.
    if (file == QLatin1String("huge-page.tif")) {
        tifftest::TiffBuilder tiff;
        // qCompress puts a four-byte length in front of the zlib stream, and mid(4) drops it,
        // leaving only the stream for the strip.
        const QByteArray deflated = qCompress(QByteArray(64, '\0')).mid(4);
        const uint32_t strip = tiff.blob(deflated);
        // Baseline TIFF tags in directory 0: width and height of 1000000, three 16-bit samples,
        // deflate compression, RGB, and one strip of 1000000 rows whose offset and byte count
        // point at the small blob.
        tiff.longs(0, 256, {1000000});
        tiff.longs(0, 257, {1000000});
        tiff.shorts(0, 258, {16, 16, 16});
        tiff.shorts(0, 259, {8});
        tiff.shorts(0, 262, {2});
        tiff.longs(0, 273, {strip});
        tiff.shorts(0, 277, {3});
        tiff.longs(0, 278, {1000000});
        tiff.longs(0, 279, {uint32_t(deflated.size())});
        QVERIFY(writeFile(image(file), tiff.finish()));
    } else {
        const QString side = file == QLatin1String("huge-page.png") ? QStringLiteral("1000000") : width;
        QUILLARY_REQUIRE_TOOL(makePng(image(file), side.toInt(), side.toInt(), "claim"));
    }

    // load still returns true: the tags are read and only the thumbnail is refused. The error
    // quotes the path and the claimed size, while image_num_x and file_name still describe the
    // file.
    QImageThumbMeta meta;
    QVERIFY(meta.load(image(file)));
    QVERIFY(meta.hasNoThumbnail());
    QVERIFY2(meta.errorText().contains(message), qPrintable(meta.errorText()));
    QVERIFY2(meta.errorText().startsWith('"' + image(file) + '"'), qPrintable(meta.errorText()));
    QCOMPARE(meta.tag("image_num_x").toString(), width);
    QCOMPARE(meta.tag("file_name").toString(), file);
}

void TestImageThumbMeta::unreadableFiles()
{
    // Starts from a good load, so the steps below can show what a failed load keeps.
    QImageThumbMeta meta;
    QVERIFY(meta.load(image("grey16.tif")));
    QVERIFY(!meta.hasNoThumbnail());

    // Not an image: the tags stay, the thumbnail too.
    QVERIFY(writeFile(image("notes.tif"), "no image here\n"));
    // For a file that is not an image, load returns false and leaves grey16.tif's tags and
    // thumbnail in place.
    QVERIFY(!meta.load(image("notes.tif")));
    QVERIFY(meta.errorText().contains(QLatin1String("notes.tif")));
    QCOMPARE(meta.tag("file_name").toString(), QStringLiteral("grey16.tif"));
    QVERIFY(!meta.hasNoThumbnail());
    // loadTags drops the thumbnail first.
    QVERIFY(!meta.loadTags(image("missing.tif")));
    QVERIFY(meta.hasNoThumbnail());
    QCOMPARE(meta.tag("file_name").toString(), QStringLiteral("grey16.tif"));

    // A file cut short: it opens, its page does not read.
    QFile whole(image("rgb.png"));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    // Half of rgb.png still holds its header, so load succeeds and reads the width 120. The page
    // itself does not decode, so no thumbnail is made and the error starts with the quoted path.
    QVERIFY(writeFile(image("cut.png"), bytes.left(bytes.size() / 2)));
    QVERIFY(meta.load(image("cut.png")));
    QVERIFY(meta.hasNoThumbnail());
    QVERIFY2(meta.errorText().startsWith('"' + image("cut.png") + '"'), qPrintable(meta.errorText()));
    QCOMPARE(meta.tag("file_name").toString(), QStringLiteral("cut.png"));
    QCOMPARE(meta.tag("image_num_x").toString(), QStringLiteral("120"));
}

void TestImageThumbMeta::nonAsciiName()
{
    // Umlauts, a micro sign and a CJK character must reach the codec and the file_name tag
    // unchanged. The old copy is removed first because QFile::copy does not overwrite an existing
    // file.
    const QString name = QStringLiteral("Zellkern_\u00e4\u00f6\u00fc_\u00b5m_\u6838.png");
    QFile::remove(image(name));
    QVERIFY(QFile::copy(image("rgb.png"), image(name)));
    QImageThumbMeta meta;
    QVERIFY2(meta.load(image(name)), qPrintable(meta.errorText()));
    QCOMPARE(meta.thumbnail().size(), QSize(200, 133));
    QCOMPARE(meta.tag("file_name").toString(), name);
}

void TestImageThumbMeta::tagsOfTheFile()
{
    QImageThumbMeta meta;
    // A tag set before load must be gone afterwards, so load replaces the whole tag set and does
    // not merge into it.
    meta.setTag(QStringLiteral("left over"), 1);
    QVERIFY(meta.load(image("rgb8.tif")));
    QVERIFY(!meta.tags().contains(QStringLiteral("left over")));
    QCOMPARE(meta.tag("file_name").toString(), QStringLiteral("rgb8.tif"));
    // file_path holds the absolute folder, not the path of the file.
    QCOMPARE(meta.tag("file_path").toString(), QFileInfo(imagesFolder()).absoluteFilePath());
    QCOMPARE(meta.tag("format").toString(), QStringLiteral("TIFF"));
    QCOMPARE(meta.tag("image_num_x").toString(), QStringLiteral("160"));
    QCOMPARE(meta.tag("image_num_y").toString(), QStringLiteral("90"));
    QCOMPARE(meta.tag("image_num_c").toString(), QStringLiteral("3"));
    QCOMPARE(meta.tag("image_pixel_depth").toString(), QStringLiteral("8"));
    // The RGB TIFF's blue is shown from channel index 2.
    QCOMPARE(meta.tag("display_channel_blue").toString(), QStringLiteral("2"));
    QVERIFY(meta.tags().contains(QStringLiteral("heap")));
    // Every value from the library is a text.
    for (auto it = meta.tags().cbegin(); it != meta.tags().cend(); ++it)
        QCOMPARE(it.value().typeId(), QMetaType::QString);
}

// A JPEG is decoded at a fraction of its size for the thumbnail: the tags
// are still those of the whole page, and the thumbnail is the one the whole
// page gives but for the decoder's rounding.
void TestImageThumbMeta::reducedJpegLikeTheWholePage()
{
    QImageThumbMeta meta;
    QVERIFY2(meta.load(image("photo.jpg")), qPrintable(meta.errorText()));
    // 1900x1200 scaled to a width of 200 gives 126.3, which becomes 126.
    QCOMPARE(meta.thumbnail().size(), QSize(200, 126));

    DTaggedCodecRegistry registry;
    // Reads the whole page by hand with startReading, readPage for page 0, refreshTags and then
    // readTags. Each registry call must return 0.
    QCOMPARE(registry.startReading(QFile::encodeName(image("photo.jpg")).constData()), 0);
    DImage page;
    QCOMPARE(registry.readPage(page.planes(), 0), 0);
    registry.refreshTags(0);
    QImageThumbMeta whole;
    whole.readTags(image("photo.jpg"), registry);
    // The tags from the reduced decode must equal those of the full page, including image_num_x of
    // 1900.
    QCOMPARE(meta.tags(), whole.tags());
    QCOMPARE(meta.tag("image_num_x").toString(), QStringLiteral("1900"));

    // Builds the reference thumbnail from the full page: converted to 8 bits, channels put in
    // display order, then resampled bilinearly into a 200 by 200 box. The size check below
    // confirms that it comes out at 200x126 like the thumbnail.
    DImage bytes = page.ensureDepth(8);
    QVERIFY(bytes.remapChannels(registry.displayChannels()));
    const QImage expected = bytes.resample(200, 200, DResizeMethod::Bilinear, true).toQImage();
    const QImage seen = meta.thumbnail().toImage();
    QCOMPARE(seen.size(), expected.size());
    double squares = 0;
    for (int y = 0; y < seen.height(); ++y)
        for (int x = 0; x < seen.width(); ++x)
            for (int shift : {0, 8, 16}) {
                const int d = int((seen.pixel(x, y) >> shift) & 0xFF) - int((expected.pixel(x, y) >> shift) & 0xFF);
                squares += d * d;
            }
    // PSNR is taken over 3 x 200 x 126 = 75600 samples. Using at least 1 for the squared sum keeps
    // identical images from dividing by zero. 40 dB allows a mean squared error of up to 65025 /
    // 10000, about 6.5 per sample.
    const double psnr = 10 * std::log10(255.0 * 255.0 * 3 * seen.width() * seen.height() / std::max(squares, 1.0));
    QVERIFY2(psnr >= 40, qPrintable(QStringLiteral("PSNR %1 dB").arg(psnr)));
}

// TIFF keeps resolutions per centimetre or inch; the registry turns only
// sizes given in millimetres, micrometres or nanometres into pixel sizes,
// and the TIFF reader does not convert centimetres yet. What the tag view
// shows of such a file is what the codec reports.
void TestImageThumbMeta::micrometreTiffTags()
{
    QImageThumbMeta meta;
    QVERIFY(meta.load(image("micrometre.tif")));
    const QString html = meta.tagsAsHtml();
    // tagsAsHtml writes each tag as its name, a colon and the value in bold, and these checks
    // match that exact shape.
    QVERIFY2(html.contains(QLatin1String("image_num_x: <b>64</b>")), qPrintable(html));
    QVERIFY(html.contains(QLatin1String("image_num_y: <b>32</b>")));
    QVERIFY(html.contains(QLatin1String("format: <b>TIFF</b>")));
    QVERIFY(html.contains(QLatin1String("file_name: <b>micrometre.tif</b>")));
}

// A page whose resolution the library has in micrometres (here a RAW file
// with its layout given) shows its pixel sizes with their units.
void TestImageThumbMeta::micrometrePixelSizesShown()
{
    // 64 * 32 = 2048 bytes of one value: a single 8-bit grey page. Its size, depth, channel count
    // and micrometre resolution are set on the DImage before readPage, which is how this RAW read
    // gets its layout.
    QVERIFY(writeFile(image("page.raw"), QByteArray(64 * 32, '\x40')));
    DTaggedCodecRegistry registry;
    QVERIFY(registry.sessionStartReadRaw(QFile::encodeName(image("page.raw")).toStdString(), 0, false) == 0);
    DImage page(64, 32, 8, 1);
    page.info()->resUnit = RasterResMicrometre;
    page.info()->xRes = 0.25;
    page.info()->yRes = 0.5;
    QCOMPARE(registry.readPage(page.planes(), 0), 0);
    registry.refreshTags(0);

    QImageThumbMeta meta;
    meta.readTags(image("page.raw"), registry);
    const QString html = meta.tagsAsHtml();
    // 0.25 and 0.5 come out with six decimals and their unit as microns. No z resolution was set,
    // so no z tag may appear.
    QVERIFY2(html.contains(QLatin1String("pixel_resolution_x: <b>0.250000</b>")), qPrintable(html));
    QVERIFY(html.contains(QLatin1String("pixel_resolution_y: <b>0.500000</b>")));
    QVERIFY(html.contains(QLatin1String("pixel_resolution_unit_x: <b>microns</b>")));
    QVERIFY(html.contains(QLatin1String("pixel_resolution_unit_y: <b>microns</b>")));
    QVERIFY(!html.contains(QLatin1String("pixel_resolution_z")));
}

// A TIFF the library wrote with micrometre pixel sizes carries them in the
// file, and the tag view shows them.
void TestImageThumbMeta::libraryTiffPixelSizesShown()
{
    // A 40x20 16-bit one-channel page that DImageStack writes with 0.325 micron pixels. Reading it
    // back must show that size with six decimals and its unit.
    DImageStack stack;
    stack.append(DImage(40, 20, 16, 1));
    stack.metadata().setTag("pixel_resolution_x", 0.325);
    stack.metadata().setTag("pixel_resolution_y", 0.325);
    stack.metadata().setTag("pixel_resolution_unit_x", "microns");
    stack.metadata().setTag("pixel_resolution_unit_y", "microns");
    QVERIFY(stack.toFile(QFile::encodeName(image("stack-um.tif")).toStdString(), "TIFF"));

    QImageThumbMeta meta;
    QVERIFY(meta.load(image("stack-um.tif")));
    const QString html = meta.tagsAsHtml();
    QVERIFY2(html.contains(QLatin1String("pixel_resolution_x: <b>0.325000</b>")), qPrintable(html));
    QVERIFY(html.contains(QLatin1String("pixel_resolution_unit_x: <b>microns</b>")));
}

// Today's files: tifffile's OME-TIFF names its channels (one in UTF-8) and
// dates its acquisition, ImageMagick's TIFF holds a Latin-1 "µm". The tags
// and the form show the texts as the files wrote them, and the date field
// the file's time.
void TestImageThumbMeta::textsAsTheFilesWroteThem()
{
    QUILLARY_REQUIRE_TOOL(filetexts::writeNamedOmeTiff(image("named.ome.tif")));
    QUILLARY_REQUIRE_TOOL(filetexts::writeLatin1DescriptionTiff(image("latin1.tif")));
    QImageThumbMeta named;
    QVERIFY2(named.load(image("named.ome.tif")), qPrintable(named.errorText()));
    const QString html = named.tagsAsHtml();
    // Each of the three channel names must match both as a tag and inside the HTML, so no step
    // between the file and the page may re-encode it.
    for (int c = 0; c < 3; ++c) {
        const QString key = QStringLiteral("channel_%1_name").arg(c);
        QCOMPARE(named.tag(key).toString(), filetexts::channelNames()[c]);
        QVERIFY2(html.contains(key + ": <b>" + filetexts::channelNames()[c] + "</b>"), qPrintable(html));
    }
    Form form;
    // With onlyFresh false, autofill fills the Taken date-time field from the file's acquisition
    // time.
    QVERIFY(named.autofill(form.values, false));
    QCOMPARE(form.value("taken").toDateTime(), filetexts::acquired());

    QImageThumbMeta latin1;
    QVERIFY2(latin1.load(image("latin1.tif")), qPrintable(latin1.errorText()));
    // The image description keeps its Latin-1 micro sign as readable text, both in the tag and in
    // the HTML.
    QCOMPARE(latin1.tag("custom/Image Description").toString(), filetexts::micrometreDescription());
    QVERIFY(latin1.tagsAsHtml().contains(filetexts::micrometreDescription()));
}

void TestImageThumbMeta::heapKeepsTwoLineFeeds()
{
    // The comment has five line feeds between "first" and "second". The heap reduces any run of
    // line feeds to two, so the text keeps single blank lines and never three line feeds in a row.
    QUILLARY_REQUIRE_TOOL(makePng(image("comment.png"), 4, 4, "ramp", "first\n\n\n\n\nsecond\n\nthird"));
    QImageThumbMeta meta;
    QVERIFY(meta.load(image("comment.png")));
    const QString heap = meta.tag("heap").toString();
    QVERIFY2(heap.contains(QLatin1String("first\n\nsecond\n\nthird")), qPrintable(heap));
    QVERIFY(!heap.contains(QLatin1String("\n\n\n")));
    // The heap is shown under its own heading, inside a pre block.
    QVERIFY(meta.tagsAsHtml().contains(QLatin1String("<h3>heap</h3><pre>")));
}

void TestImageThumbMeta::tagDefaults()
{
    QImageThumbMeta meta;
    meta.setTag(QStringLiteral("null"), QVariant());
    meta.setTag(QStringLiteral("null text"), QString());
    meta.setTag(QStringLiteral("empty"), QStringLiteral(""));
    // With a default given, tag returns that default for a missing tag, a null QVariant and a null
    // QString. An empty non-null text counts as a value and is returned as it is.
    QVERIFY(!meta.tag("missing").isValid());
    const QVariant zero(QStringLiteral("0.0"));
    QCOMPARE(meta.tag("missing", zero), zero);
    QCOMPARE(meta.tag("null", zero), zero);
    QCOMPARE(meta.tag("null text", zero), zero);
    QCOMPARE(meta.tag("empty", zero), QVariant(QStringLiteral("")));
}

// The tags as a reader of the page sees them: a line each, sorted by name
// as characters compare, values as the tags hold them, and the metadata
// text last under its own heading, only when there is one.
void TestImageThumbMeta::html()
{
    QImageThumbMeta meta;
    // Renders the HTML and reads it back as plain lines, so the checks see what a reader sees and
    // not the markup. Line separators from the pre block become line feeds before the split.
    const auto shown = [&meta] {
        QTextDocument page;
        page.setHtml(meta.tagsAsHtml());
        return page.toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n')).split(QLatin1Char('\n'));
    };
    // The value <i>2</i> renders as 2, so values go into the HTML as markup. "B" sorts before "a"
    // because upper-case letters have lower character codes.
    meta.setTag(QStringLiteral("b"), QStringLiteral("<i>2</i>"));
    meta.setTag(QStringLiteral("B"), 3);
    meta.setTag(QStringLiteral("a"), QStringLiteral("1"));
    QCOMPARE(shown(), (QStringList{"B: 3", "a: 1", "b: 2"}));
    // A null heap adds neither a heading nor text.
    meta.setTag(QStringLiteral("heap"), QString());
    QCOMPARE(shown(), (QStringList{"B: 3", "a: 1", "b: 2"}));
    meta.setTag(QStringLiteral("heap"), QStringLiteral("first\n\nsecond"));
    QCOMPARE(shown(), (QStringList{"B: 3", "a: 1", "b: 2", "heap", "first", "", "second"}));
}

void TestImageThumbMeta::autofillEveryField()
{
    Form form;
    QVERIFY(form.built);
    QImageThumbMeta meta = imageTags();
    // Returns true because fields change.
    QVERIFY(meta.autofill(form.values, false));
    QCOMPARE(form.value("name").toString(), QStringLiteral("cells_01.tif"));
    QCOMPARE(form.value("format").toString(), QStringLiteral("TIFF"));
    QCOMPARE(form.value("channels").toInt(), 3);
    QCOMPARE(form.value("pixel").toDouble(), 0.25);
    // The date text 2011-04-05 06:07:08 is converted for both the date-time field and the
    // date-only field.
    QCOMPARE(form.value("taken").toDateTime(), QDateTime(QDate(2011, 4, 5), QTime(6, 7, 8)));
    QCOMPARE(form.value("day").toDate(), QDate(2011, 4, 5));
    QCOMPARE(form.value("missing").toString(), QStringLiteral("kept"));
    QVERIFY(form.isFresh("missing"));
    // An empty text that is not null is a value.
    QCOMPARE(form.value("empty").toString(), QString());
    // The empty-text tag replaces "full" with an empty value and clears the fresh flag, while the
    // missing tag left "kept" fresh.
    QVERIFY(!form.isFresh("empty"));
    QCOMPARE(form.value("plain").toString(), QStringLiteral("plain"));
    QVERIFY(form.isFresh("plain"));
}

void TestImageThumbMeta::autofillAgainChangesNothing()
{
    Form form;
    QImageThumbMeta meta = imageTags();
    QVERIFY(meta.autofill(form.values, false));
    // A sidecar load leaves the fields holding values of their own.
    for (int i = 0; i < form.values.size(); ++i)
        form.values.setFresh(i, true);
    // The same tags go into fields that already hold those values. autofill reports no change, yet
    // it clears the fresh flag of each field it has a tag for, as the loop below checks.
    QVERIFY(!meta.autofill(form.values, true));
    for (const char *tag : {"name", "format", "channels", "pixel", "taken", "day", "empty"})
        QVERIFY2(!form.isFresh(tag), tag);

    // A date-time value, as the file-name parsing leaves it, compares too.
    meta.setTag(QStringLiteral("date_time"), QDateTime(QDate(2011, 4, 5), QTime(6, 7, 8)));
    // A QDateTime equal to the converted text counts as the same value, so nothing changes. One
    // day later is a change, and the date field follows it.
    QVERIFY(!meta.autofill(form.values, false));
    meta.setTag(QStringLiteral("date_time"), QDateTime(QDate(2011, 4, 6), QTime(6, 7, 8)));
    QVERIFY(meta.autofill(form.values, false));
    QCOMPARE(form.value("day").toDate(), QDate(2011, 4, 6));
}

void TestImageThumbMeta::autofillOnlyFresh()
{
    Form form;
    // The user typed a name and a format would not be typed (read-only).
    form.setValue("name", QStringLiteral("typed"));
    form.setValue("format", QStringLiteral("old"));
    QImageThumbMeta meta = imageTags();
    QVERIFY(meta.autofill(form.values, true));
    QCOMPARE(form.value("name").toString(), QStringLiteral("typed"));
    QCOMPARE(form.value("format").toString(), QStringLiteral("TIFF"));
    QCOMPARE(form.value("channels").toInt(), 3);

    // Without onlyFresh every field with a tag is overwritten.
    QVERIFY(meta.autofill(form.values, false));
    QCOMPARE(form.value("name").toString(), QStringLiteral("cells_01.tif"));
}

void TestImageThumbMeta::fileNameDates_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QVariant>("embedded");
    QTest::addColumn<QDateTime>("fromName");
    QTest::addColumn<QDateTime>("merged");

    // month is matched as \w+, so both numbers and month names fit the pattern.
    const QString ymd = QStringLiteral(R"((?P<year>\d+)-(?P<month>\w+)-(?P<day>\d+))");
    const QString hms = QStringLiteral(R"((?P<hour>\d+)h(?P<minute>\d+)m(?P<second>\d+)s)");
    const QVariant embedded(QStringLiteral("2011-04-05 06:07:08"));
    const QTime t(6, 7, 8);
    auto at = [](int year, int month, int day, QTime time = QTime(0, 0)) {
        return QDateTime(QDate(year, month, day), time);
    };
    // One- and two-digit years are placed in a century: 9 becomes 2009, 49 becomes 2049 and 50
    // becomes 1950. Three digits stay as written. A five-digit year is dropped, which leaves 1900
    // in the date from the name and the embedded 2011 in the merged date.
    QTest::newRow("one-digit year") << "9-05-03.tif" << ymd << embedded << at(2009, 5, 3) << at(2009, 5, 3, t);
    QTest::newRow("two digits below 50") << "49-05-03.tif" << ymd << embedded << at(2049, 5, 3) << at(2049, 5, 3, t);
    QTest::newRow("two digits from 50") << "50-05-03.tif" << ymd << embedded << at(1950, 5, 3) << at(1950, 5, 3, t);
    QTest::newRow("three digits") << "812-05-03.tif" << ymd << embedded << at(812, 5, 3) << at(812, 5, 3, t);
    QTest::newRow("five-digit year ignored") << "12345-05-03.tif" << ymd << embedded << at(1900, 5, 3)
                                             << at(2011, 5, 3, t);
    QTest::newRow("month name of three letters") << "2012-May-03.tif" << ymd << embedded << at(2012, 5, 3)
                                                 << at(2012, 5, 3, t);
    QTest::newRow("month name in full") << "2012-March-03.tif" << ymd << embedded << at(2012, 3, 3)
                                        << at(2012, 3, 3, t);
    // An unknown month name gives no date from the name and leaves the embedded date as it was.
    QTest::newRow("no such month") << "2012-Foo-03.tif" << ymd << embedded << QDateTime() << at(2011, 4, 5, t);
    // With no date parts, the date from the name falls on 1900-01-01. The merge takes only the
    // fields the pattern names, so 3 PM gives hour 15 while minutes and seconds 07:08 come from
    // the embedded date.
    QTest::newRow("time of day only") << "cell_14h15m16s.tif" << hms << embedded << at(1900, 1, 1, QTime(14, 15, 16))
                                      << at(2011, 4, 5, QTime(14, 15, 16));
    QTest::newRow("afternoon") << "cell_3_PM.tif" << R"((?P<hour>\d+)_(?P<ap>[AaPp][Mm]))" << embedded
                               << at(1900, 1, 1, QTime(15, 0)) << at(2011, 4, 5, QTime(15, 7, 8));
    // With no embedded value, the merged date equals the date from the name and date_time_embedded
    // stays invalid.
    QTest::newRow("nothing embedded") << "2012-05-03.tif" << ymd << QVariant() << at(2012, 5, 3) << at(2012, 5, 3);
    // The embedded date is 2012-02-29 and the name gives year 2013 and day 28. Changing the year
    // alone would need 2013-02-29, which does not exist; applied together they give 2013-02-28.
    // The name alone has no month, so it gives January 28.
    QTest::newRow("a leap day moved by its year and day together")
        << "2013-28.tif" << R"((?P<year>\d+)-(?P<day>\d+))" << QVariant(QStringLiteral("2012-02-29T10:00:00"))
        << at(2013, 1, 28) << at(2013, 2, 28, QTime(10, 0));
}

void TestImageThumbMeta::fileNameDates()
{
    QFETCH(QString, fileName);
    QFETCH(QString, pattern);
    QFETCH(QVariant, embedded);
    QFETCH(QDateTime, fromName);
    QFETCH(QDateTime, merged);

    QImageThumbMeta meta;
    meta.setTag(QStringLiteral("file_name"), fileName);
    if (embedded.isValid())
        meta.setTag(QStringLiteral("date_time"), embedded);
    // parseFileName writes three tags: date_time_filename from the name alone, date_time merged
    // over the embedded value, and date_time_embedded holding the value date_time had before.
    meta.parseFileName(QStringLiteral("file_name"), pattern);
    QCOMPARE(meta.tag("date_time_filename").toDateTime(), fromName);
    QCOMPARE(meta.tag("date_time").toDateTime(), merged);
    QCOMPARE(meta.tag("date_time_embedded").toDateTime(), embedded.toDateTime());
}

void TestImageThumbMeta::fileNameCaptures()
{
    QImageThumbMeta meta;
    meta.setTag(QStringLiteral("file_name"), QStringLiteral("mouse7_liver_09.tif"));
    meta.setTag(QStringLiteral("date_time"), QStringLiteral("2011-04-05 06:07:08"));
    // No date names: the captures become tags, the date stays a text.
    meta.parseFileName(QStringLiteral("file_name"), QStringLiteral(R"((?P<animal>[a-z]+\d)_(?P<organ>[a-z]+))"));
    QCOMPARE(meta.tag("animal").toString(), QStringLiteral("mouse7"));
    QCOMPARE(meta.tag("organ").toString(), QStringLiteral("liver"));
    QCOMPARE(meta.tag("date_time"), QVariant(QStringLiteral("2011-04-05 06:07:08")));
    QVERIFY(!meta.tags().contains(QStringLiteral("date_time_filename")));

    // A two-digit year tag keeps its two digits.
    meta.parseFileName(QStringLiteral("file_name"), QStringLiteral(R"(_(?P<year>\d\d)\.)"));
    QCOMPARE(meta.tag("year").toString(), QStringLiteral("09"));
    QCOMPARE(meta.tag("date_time").toDateTime(), QDateTime(QDate(2009, 4, 5), QTime(6, 7, 8)));

    // A name in another script than English: its letters are word characters.
    QImageThumbMeta german;
    german.setTag(QStringLiteral("file_name"), QString::fromUtf8("Färbung-dapi.tif"));
    // \w must match non-ASCII letters such as ä, or "Färbung" would split at the umlaut.
    german.parseFileName(QStringLiteral("file_name"), QStringLiteral(R"((?P<sample>\w+)-(?P<stain>\w+))"));
    QCOMPARE(german.tag("sample").toString(), QString::fromUtf8("Färbung"));
    QCOMPARE(german.tag("stain").toString(), QStringLiteral("dapi"));

    // No pattern, no text, no match, a broken pattern: nothing changes.
    const QHash<QString, QVariant> before = meta.tags();
    meta.parseFileName(QStringLiteral("file_name"), QString());
    meta.parseFileName(QStringLiteral("no_such_tag"), QStringLiteral("(?P<year>.*)"));
    meta.parseFileName(QStringLiteral("file_name"), QStringLiteral(R"((?P<year>\d{4}))"));
    meta.parseFileName(QStringLiteral("file_name"), QStringLiteral("(?P<year>"));
    QCOMPARE(meta.tags(), before);
}

void TestImageThumbMeta::fileFilters()
{
    // One filter per extension of every format entry, codec by codec.
    QStringList expected;
    // Filters follow registry order, codec by codec and format entry by entry, with each extension
    // of a '|'-separated list as its own *.ext. imageFileFilters must give exactly this list,
    // order included, and the common formats must be in it.
    const DCodecRegistry registry;
    for (int c = 0; c < registry.codecCount(); ++c) {
        const CodecFormatList &formats = registry.descriptorAt(c)->formats;
        for (unsigned e = 0; e < formats.count; ++e) {
            const QStringList extensions = QString::fromLatin1(formats.entries[e].extensions).split('|');
            for (const QString &extension : extensions)
                expected << QStringLiteral("*.") + extension;
        }
    }
    QCOMPARE(imageFileFilters(), expected);
    for (const char *filter : {"*.tif", "*.png", "*.jpg", "*.bmp"})
        QVERIFY2(expected.contains(QLatin1String(filter)), filter);
}

QUILLARY_APP_TEST_MAIN(TestImageThumbMeta)
#include "tst_imagethumbmeta.moc"
