// BioRad PIC reading. Every well-formed fixture of microscopy_fixtures.py
// is confirmed by netpbm's bioradtopgm (size, depth, image count and every
// image's pixels); it knows nothing of notes, so the date, axes and note
// tags are checked against the texts the fixtures were built with.
#include "codectest.h"
#include "formats/pic/pic_codec.h"
#include "microscopytesting.h"

#include <QTest>

using microscopytesting::fixture;
using microscopytesting::OpenedFile;

namespace {

// bioradtopgm's account of image `image`; without an image number it
// reads the first and tells the number of images.
struct NetpbmImage {
    // Width, height and bits stay 0 when the tool fails, so a caller must check the error before
    // using the result.
    int width = 0;
    int height = 0;
    int bits = 0;
    // Stays 1 when the tool's log has no "Input contains " line.
    int images = 1;
    QVector<int> samples;
};

// Runs bioradtopgm on the file and rebuilds its answer from both streams: the depth and the image
// count come from the log on stderr, and the samples come from the PGM on stdout. A negative
// `image` passes only the path. Otherwise the image number goes in as "-N" ahead of the path, so
// image 3 is passed as "-3".
NetpbmImage readWithBioradtopgm(const QString &path, int image, QByteArray *error)
{
    NetpbmImage r;
    const QStringList args = image < 0 ? QStringList{path} : QStringList{QStringLiteral("-%1").arg(image), path};
    const testsupport::ToolResult t = testsupport::runTool(QStringLiteral("bioradtopgm"), args);
    if (!t.ok) {
        *error = t.err;
        return r;
    }
    // bioradtopgm writes its description of the header to stderr, not stdout.
    const QString log = QString::fromLatin1(t.err);
    r.bits = log.contains(QLatin1String("Word image (16 bits)")) ? 16 : 8;
    // "Input contains " is 15 characters long, so `mid(at + 15)` starts at the count. Its first
    // space-separated word is the number, so "Input contains 4 ..." gives 4.
    const qsizetype at = log.indexOf(QLatin1String("Input contains "));
    if (at >= 0)
        r.images = log.mid(at + 15).section(QLatin1Char(' '), 0, 0).toInt();
    const codectest::Pnm pnm = codectest::parsePnm(t.out);
    r.width = pnm.width;
    r.height = pnm.height;
    const QByteArray &px = pnm.pixels;
    // Each sample takes 1 byte at 8 bits and 2 bytes at 16 bits. The loop stops before a trailing
    // odd byte, and the bytes 0x01 0x02 give 258.
    const int step = r.bits / 8;
    for (qsizetype i = 0; i + step <= px.size(); i += step)
        r.samples << (step == 1 ? uchar(px[i]) : (uchar(px[i]) << 8 | uchar(px[i + 1]))); // 16-bit PGM is big-endian
    return r;
}

// Lists one channel's samples in row order so they can be compared with bioradtopgm's list. 16-bit
// pages are read as words and pages of any other depth as bytes.
QVector<int> planeSamples(const codectest::Planes &planes, unsigned channel)
{
    const RasterInfo &info = planes.info();
    QVector<int> v;
    // The pixel count is formed in 64 bits, so width times height cannot wrap before the loop.
    const uint64_t n = uint64_t(info.width) * info.height;
    for (uint64_t i = 0; i < n; ++i)
        v << (info.depth == 16 ? planes.words(channel)[i] : planes.bytes(channel)[i]);
    return v;
}

} // namespace

class TestPic : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void validate();
    void agreesWithBioradtopgm_data();
    void agreesWithBioradtopgm();
    void notesBecomeTags_data();
    void notesBecomeTags();
    void rawNoteItems();
    void progressOncePerRead();
    void malformedFilesFail_data();
    void malformedFilesFail();
};

void TestPic::initTestCase()
{
    QUILLARY_REQUIRE_TOOL(microscopytesting::makeFixtures("pic"));
}

void TestPic::validate()
{
    // The PIC identifier sits in the last two bytes of this 56-byte block. It is accepted with
    // every other byte zero, rejected when the block is one byte short of holding it, and rejected
    // when its second byte differs.
    QByteArray magic(56, '\0');
    magic[54] = 0x39;
    magic[55] = 0x30;
    const CodecDescriptor *codec = bioradGetCodecDescriptor();
    QCOMPARE(codectest::validateBytes(codec, magic), 0);
    QCOMPARE(codectest::validateBytes(codec, magic.left(55)), -1);
    magic[55] = 0x31;
    QCOMPARE(codectest::validateBytes(codec, magic), -1);

    // A 24-bit BMP file whose first pixel is the identifier stays a BMP file.
    codectest::Planes rgb;
    // The page is 4x2 RGB at 8 bits. Index 4 is the first pixel of the second row, and a bottom-up
    // BMP stores that pixel first, blue then green, right after its 54-byte header. This puts the
    // identifier bytes at the offsets the PIC check reads.
    QCOMPARE(allocRasterPlanes(&rgb.p, 4, 2, 3, 8), 0);
    rgb.bytes(1)[4] = 0x30; // bottom-left green and blue: file bytes 54 and 55
    rgb.bytes(2)[4] = 0x39;
    DCodecRegistry registry;
    const QString path = fixture("identifier-as-pixel.bmp");
    QCOMPARE(registry.writeImage(path.toStdString(), &rgb.p, "BMP", std::string()), 0);
    // This confirms that the written BMP really carries the identifier at bytes 54 and 55.
    QCOMPARE(codectest::readBytes(path).mid(54, 2), QByteArray("90"));
    codectest::Planes back;
    // Loading through the registry must still choose a codec that returns the BMP's own pixels,
    // with blue at that pixel unchanged.
    QCOMPARE(registry.loadImage(path.toStdString(), &back.p), 0);
    QCOMPARE(back.bytes(2)[4], uint8_t(0x39));
}

void TestPic::agreesWithBioradtopgm_data()
{
    // `images` is bioradtopgm's image count and `pages` is the codec's page count. When there is
    // one page, the images are the channels of an RGB page. Otherwise each image is one page of a
    // Z stack with a fourth dimension.
    QTest::addColumn<QString>("file");
    QTest::addColumn<unsigned>("images");
    QTest::addColumn<unsigned>("pages");
    QTest::addColumn<unsigned>("channels");
    QTest::addColumn<unsigned>("imageMode");
    QTest::addColumn<unsigned>("dimCount");

    QTest::newRow("one grey image") << "grey8.pic" << 1u << 1u << 1u << unsigned(RasterModeGrey) << 3u;
    QTest::newRow("three images as RGB") << "rgb3.pic" << 3u << 1u << 3u << unsigned(RasterModeRgb) << 3u;
    QTest::newRow("two images as RGB, blue zero") << "rgb2.pic" << 2u << 1u << 3u << unsigned(RasterModeRgb) << 3u;
    QTest::newRow("four images as a Z stack") << "stack8-four.pic" << 4u << 4u << 1u << unsigned(RasterModeGrey) << 4u;
    QTest::newRow("ten 16-bit images as a Z stack") << "stack16.pic" << 10u << 10u << 1u << unsigned(RasterModeGrey) << 4u;
}

void TestPic::agreesWithBioradtopgm()
{
    QFETCH(QString, file);
    QFETCH(unsigned, images);
    QFETCH(unsigned, pages);
    QFETCH(unsigned, channels);
    QFETCH(unsigned, imageMode);
    QFETCH(unsigned, dimCount);

    OpenedFile f(fixture(file));
    QVERIFY2(f.opened == 0, qPrintable(f.errorText()));
    QCOMPARE(f.registry.sessionFormatName(), std::string("BIORAD-PIC"));
    QCOMPARE(f.registry.sessionPageCount(), pages);

    QByteArray error;
    const NetpbmImage head = readWithBioradtopgm(fixture(file), -1, &error);
    QVERIFY2(!error.size(), error.constData());
    QCOMPARE(unsigned(head.images), images);

    // With a single page, image n is channel n of page 0; otherwise it is channel 0 of page n. So
    // image 2 of rgb3.pic is page 0, channel 2, and image 9 of stack16.pic is page 9, channel 0.
    for (unsigned image = 0; image < images; ++image) {
        const unsigned page = pages == 1 ? 0 : image;
        const unsigned channel = pages == 1 ? image : 0;
        codectest::Planes planes;
        QVERIFY2(f.registry.readPage(&planes.p, page) == 0, qPrintable(f.errorText()));
        const RasterInfo &info = planes.info();
        QCOMPARE(info.channels, channels);
        QCOMPARE(unsigned(info.imageMode), imageMode);
        QCOMPARE(info.dimCount, dimCount);
        QCOMPARE(info.zSize, pages);
        if (dimCount == 4)
            QCOMPARE(unsigned(info.dims[3].axis), unsigned(RasterAxisZ));

        const NetpbmImage theirs = readWithBioradtopgm(fixture(file), int(image), &error);
        QVERIFY2(!error.size(), error.constData());
        QCOMPARE(int(info.width), theirs.width);
        QCOMPARE(int(info.height), theirs.height);
        QCOMPARE(int(info.depth), theirs.bits);
        QCOMPARE(planeSamples(planes, channel), theirs.samples);
        // A two-image file fills red and green only. At its last image the test also checks that
        // the blue channel holds nothing but zeros.
        if (image == images - 1 && images == 2)
            QCOMPARE(planeSamples(planes, 2), QVector<int>(int(info.width * info.height), 0));
    }
}

void TestPic::notesBecomeTags_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    // The date comes from the "Live" line of a type-1 note, which rgb3.pic's raw/Note01 row below
    // shows. A missing or unusable line leaves an empty tag.
    QTest::newRow("date") << "rgb3.pic" << "date_time" << "2002-07-26 13:52:54";
    // A single-digit day in the note gets a leading zero in the tag, so "Dec 1" gives "12-01".
    QTest::newRow("single-digit day") << "rgb2.pic" << "date_time" << "2003-12-01 09:05:07";
    QTest::newRow("no Live line, no date") << "stack8-four.pic" << "date_time" << "";
    QTest::newRow("overlong words, no date") << "long-words.pic" << "date_time" << "";
    // The step of an AXIS line, 2.500000e-01 in rgb3.pic's type-20 note, becomes the resolution,
    // printed with six decimals.
    QTest::newRow("x from AXIS_2") << "rgb3.pic" << "pixel_resolution_x" << "0.250000";
    QTest::newRow("y from AXIS_3") << "rgb3.pic" << "pixel_resolution_y" << "0.300000";
    QTest::newRow("z from AXIS_4") << "rgb3.pic" << "pixel_resolution_z" << "1.500000";
    // stack16.pic has only AXIS_2. The missing y takes x's step, and the missing z then takes y's,
    // so both become 0.25.
    QTest::newRow("y takes x without AXIS_3") << "stack16.pic" << "pixel_resolution_y" << "0.250000";
    QTest::newRow("z takes y without AXIS_4") << "stack16.pic" << "pixel_resolution_z" << "0.250000";
    QTest::newRow("no axes") << "stack8-four.pic" << "pixel_resolution_x" << "0.000000";
    QTest::newRow("unit") << "rgb3.pic" << "pixel_resolution_unit_z" << "microns";
    QTest::newRow("type-1 note") << "rgb3.pic" << "raw/Note01"
                                 << "Live Fri Jul 26 13:52:54 2002  BIORAD (tm) MRC-1024 confocal\n";
    // Several type-1 notes join into one raw text with a newline after each.
    QTest::newRow("two type-1 notes") << "rgb2.pic" << "raw/Note01" << "Live Mon Dec 1 09:05:07 2003 one\nsecond line\n";
    QTest::newRow("type-20 notes") << "rgb3.pic" << "raw/Note20"
                                   << "AXIS_2 001 0.000000e+00 2.500000e-01 microns\n"
                                      "AXIS_3 001 0.000000e+00 3.000000e-01 microns\n"
                                      "AXIS_4 001 0.000000e+00 1.500000e+00 microns\n"
                                      "LENS_MAGNIFICATION = 60\n";
    QTest::newRow("type-21 note") << "rgb3.pic" << "raw/Note21" << "Scan rate 166 lines/s\n";
    QTest::newRow("empty note skipped") << "stack8-four.pic" << "raw/Note21" << "";
    // Key and value split at '=' with no trimming, so the key keeps its trailing space and the
    // value its leading one.
    QTest::newRow("type-20 key lines") << "rgb3.pic" << "custom/LENS_MAGNIFICATION " << " 60";
    // An axis step that is not a number leaves the resolution at zero, as a file with no axes
    // does.
    QTest::newRow("axis step not a number") << "nan-axis.pic" << "pixel_resolution_x" << "0.000000";
    // Notes read before a record cut short by the end of the file still give their tags.
    QTest::newRow("notes end at a short record") << "short-note.pic" << "pixel_resolution_x" << "0.500000";
}

void TestPic::notesBecomeTags()
{
    QFETCH(QString, file);
    QFETCH(QString, key);
    QFETCH(QString, value);

    microscopytesting::compareTag(file, key, value);
}

void TestPic::rawNoteItems()
{
    OpenedFile f(fixture("stack16.pic"));
    QVERIFY2(f.opened == 0, qPrintable(f.errorText()));
    // Asking for a group the file does not have gives an empty list, not a null one.
    const CodecTagList *none = f.registry.sessionReadMetadata(0, TagGroupStkText, -1, -1);
    QVERIFY(none && none->count == 0);
    const CodecTagList *notes = f.registry.sessionReadMetadata(0, TagGroupBioRadNote, -1, -1);
    QVERIFY(notes);
    // stack16.pic has a single note. Its item carries the note type as id, and its data is the
    // note's text without a terminator, with count as the byte length.
    QCOMPARE(notes->count, 1u);
    const CodecTagItem &item = notes->items[0];
    QCOMPARE(item.group, int(TagGroupBioRadNote));
    QCOMPARE(item.id, 20);
    QCOMPARE(QByteArray(static_cast<const char *>(item.data), int(item.count)),
             QByteArray("AXIS_2 001 0.0 0.25 microns\n"));

    // The pixel size reaches the page description as micrometres.
    QCOMPARE(f.registry.pageDescription(0).resUnit, unsigned(RasterResMicrometre));
    // stack16.pic has no AXIS_3, so the y size is the x step, 0.25.
    QCOMPARE(f.registry.pixelSizeY(), 0.25);
}

void TestPic::progressOncePerRead()
{
    OpenedFile f(fixture("stack16.pic"));
    codectest::Planes planes;
    // Reading the last of 10 pages reports progress exactly once, counting from 0.
    QCOMPARE(f.registry.readPage(&planes.p, 9), 0);
    QCOMPARE(f.progress, QStringList{"0/10 Reading BIORAD"});
}

void TestPic::malformedFilesFail_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("error");

    // The claimed size is the header plus width × height × images × bytes per sample. For the 3
    // images of 5x4 at 8 bits that is 76 + 60 = 136 bytes, against 96 in the file.
    QTest::newRow("short header") << "short-header.pic" << 0 << "truncated BioRad PIC header";
    QTest::newRow("images past the end")
        << "images-past-end.pic" << 0 << "header claims 3 images of 5x4 at 8 bits (136 bytes) from a 96-byte file";
    // 65535³ plus the 76-byte header is 281462092005451. The product is reported whole, without
    // wrapping.
    QTest::newRow("65535 images of 65535x65535")
        << "huge-size.pic" << 0
        << "header claims 65535 images of 65535x65535 at 8 bits (281462092005451 bytes) from a 76-byte file";
    QTest::newRow("zero width") << "no-pixels.pic" << 0 << "BioRad PIC header without pixels (0x4, 1 images)";
    // Page indices start at 0, but the message counts from 1, so asking for index 10 names "page
    // 11".
    QTest::newRow("page past the stack") << "stack16.pic" << 10 << "page 11 does not exist; the file has 10";
    QTest::newRow("page past the RGB page") << "rgb3.pic" << 1 << "page 2 does not exist; the file has 1";
}

void TestPic::malformedFilesFail()
{
    QFETCH(QString, file);
    QFETCH(int, page);
    QFETCH(QString, error);

    microscopytesting::expectFailure(file, "BIORAD-PIC", page, error);
}

QTEST_GUILESS_MAIN(TestPic)
#include "tst_pic.moc"
