/*
 * Tests DImage: its default state, bitmaps shared between copies and tracked in a list of live
 * bitmaps, and create's line and plane sizes and zero fill. It also covers assignment and tags,
 * clamped channel lookup, colour table limits, and saving and loading through a codec. Copies
 * share one bitmap, and a bitmap leaves the live list only when its last holder goes. Tags belong
 * to each object. Files are written under testsupport's output path and read back from there.
 */
#include "codec_support.h"
#include "dimage.h"
#include "testsupport.h"

#include <QTest>

class TestDImage : public QObject {
    Q_OBJECT
private slots:
    void defaults();
    void sharingAndRelease();
    void create_data();
    void create();
    void createLeavesSharedBitmapAlone();
    void assignmentAndTags();
    void channelPlane();
    void colourTable();
    void fromFileMissing();
    void fromFileAndBack();
    void fromFileBadPage();
};

void TestDImage::defaults()
{
    DImage img;
    QCOMPARE(img.width(), 0u);
    QCOMPARE(img.depth(), 0u);
    QCOMPARE(img.samples(), 0u);
    QCOMPARE(img.pixelType(), RasterPixelUnsigned);
    QVERIFY(img.channelPlane(0) == nullptr);
    QVERIFY(img.isPackedDepth());
    // Even a default image with no pixels holds an entry in the live bitmap list.
    QVERIFY(img.bitmapIndex() >= 0);
    QVERIFY(img.infoText().find("dimensions: X Y C") != std::string::npos);
}

void TestDImage::sharingAndRelease()
{
    // Other images may already be live, so counts are taken relative to this baseline.
    const size_t before = DImage::liveBitmaps().size();
    void *plane = nullptr;
    {
        auto *first = new DImage(4, 4, 8, 1);
        plane = first->channelPlane(0);
        // Copying shares the plane pointer and adds no bitmap to the live list.
        DImage copy(*first);
        QCOMPARE(copy.channelPlane(0), plane);
        QCOMPARE(DImage::liveBitmaps().size(), before + 1);
        delete first;
        QCOMPARE(DImage::liveBitmaps().size(), before + 1); // the copy keeps it alive
        static_cast<uint8_t *>(copy.channelPlane(0))[15] = 9; // still valid memory
    }
    QCOMPARE(DImage::liveBitmaps().size(), before);

    // Creation order is kept when a middle bitmap goes.
    DImage a(1, 1, 8, 1), b(1, 1, 8, 1), c(1, 1, 8, 1);
    // Three one-pixel images are live in creation order. Clearing b removes its entry from the
    // middle, so c moves up by one, and b's new entry goes after c's.
    const int ia = a.bitmapIndex(), ic = c.bitmapIndex();
    b.clear();
    QVERIFY(a.bitmapIndex() == ia);
    QCOMPARE(c.bitmapIndex(), ic - 1); // later entries move up
    QVERIFY(b.bitmapIndex() > c.bitmapIndex());
}

void TestDImage::create_data()
{
    QTest::addColumn<unsigned>("width");
    QTest::addColumn<unsigned>("height");
    QTest::addColumn<unsigned>("channels");
    QTest::addColumn<unsigned>("depth");
    QTest::addColumn<int>("result");
    QTest::addColumn<quint64>("lineBytes");
    QTest::addColumn<quint64>("planeBytes");
    // 4 samples of 2 bytes make an 8-byte line, and 3 lines make a 24-byte plane.
    QTest::newRow("16-bit two channels") << 4u << 3u << 2u << 16u << 0 << quint64(8) << quint64(24);
    // Packed depths round each line up to whole bytes: 5 one-bit samples need 1 byte, and 3
    // twelve-bit samples (36 bits) need 5, so two lines make 10.
    QTest::newRow("1-bit") << 5u << 1u << 1u << 1u << 0 << quint64(1) << quint64(1);
    QTest::newRow("12-bit") << 3u << 2u << 1u << 12u << 0 << quint64(5) << quint64(10);
    // 513 channels exceed the 512 plane slots, and a 0xFFFFFFFF by 0xFFFFFFFF image of 8-byte
    // samples cannot be sized. Both return 1 with no pixels.
    QTest::newRow("too many channels") << 2u << 2u << 513u << 8u << 1 << quint64(0) << quint64(0);
    QTest::newRow("impossible size") << 0xFFFFFFFFu << 0xFFFFFFFFu << 1u << 64u << 1 << quint64(0) << quint64(0);
}

void TestDImage::create()
{
    QFETCH(unsigned, width);
    QFETCH(unsigned, height);
    QFETCH(unsigned, channels);
    QFETCH(unsigned, depth);
    DImage img;
    // The tag set before create shows that create empties the metadata.
    img.metadata().setTag("k", "v");
    // create takes channels before depth, while the constructor takes depth before channels.
    QTEST(img.create(width, height, channels, depth), "result");
    QVERIFY(img.metadata().empty());
    QTEST(quint64(img.bytesPerLine()), "lineBytes");
    QTEST(quint64(img.bytesPerPlane()), "planeBytes");
    QCOMPARE(img.pixelType(), RasterPixelUnsigned);
    // After a failed create, samples() is 0 and there is no plane.
    if (img.samples()) {
        // New images are zero-filled, never leftover memory shown as pixels.
        const auto *p = static_cast<const uint8_t *>(img.channelPlane(channels - 1));
        for (quint64 i = 0; i < img.bytesPerPlane(); ++i)
            QCOMPARE(p[i], uint8_t(0));
    } else {
        QVERIFY(img.channelPlane(0) == nullptr);
    }
}

void TestDImage::createLeavesSharedBitmapAlone()
{
    DImage a(2, 2, 8, 1);
    static_cast<uint8_t *>(a.channelPlane(0))[0] = 42;
    DImage b(a);
    // b shared a's bitmap, so create gives b a new bitmap instead of resizing the shared one. a
    // keeps its pixel value and width.
    b.create(3, 3, 1, 8);
    QCOMPARE(static_cast<uint8_t *>(a.channelPlane(0))[0], uint8_t(42));
    QCOMPARE(a.width(), 2u);
    QVERIFY(a.channelPlane(0) != b.channelPlane(0));
}

void TestDImage::assignmentAndTags()
{
    DImage tagged(2, 2, 8, 1);
    tagged.metadata().setTag("a", "1");
    DImage plain(3, 3, 8, 1);
    DImage target(1, 1, 8, 1);
    target.metadata().setTag("keep", "yes");
    // plain carries no tags, so target keeps its own. Assigning tagged below replaces target's
    // tags entirely.
    target = plain;
    QCOMPARE(target.width(), 3u);
    QCOMPARE(target.metadata().getTag("keep"), DString("yes"));
    target = tagged;
    QVERIFY(!target.metadata().hasKey("keep"));
    QCOMPARE(target.metadata().getTag("a"), DString("1"));

    DImage alone(2, 2, 8, 1);
    void *plane = alone.channelPlane(0);
    DImage &self = alone;
    // Assigning an image to itself keeps its bitmap and size.
    alone = self;
    QCOMPARE(alone.channelPlane(0), plane);
    QCOMPARE(alone.width(), 2u);
}

void TestDImage::channelPlane()
{
    DImage img(2, 2, 8, 3);
    // Indices past the last channel, here 7 and 5000 for three channels, return the last plane.
    QCOMPARE(img.channelPlane(7), img.channelPlane(2));
    QCOMPARE(img.channelPlane(5000), img.channelPlane(2));
    QVERIFY(img.channelPlane(0) != img.channelPlane(1));
}

void TestDImage::colourTable()
{
    DImage img(2, 2, 8, 1);
    // A count of 257 is refused and lutCount stays 0. With a count of 5 only entries 0 to 4 can be
    // set, so entry 5 stays 0.
    img.setColourTableCount(257);
    QCOMPARE(img.info()->lutCount, 0u);
    img.setColourTableCount(5);
    img.setColourTableEntry(5, 0xFF00FF00u);
    QCOMPARE(img.info()->lut[5], 0u);
    img.setColourTableEntry(4, 0xFF00FF00u);
    QCOMPARE(img.info()->lut[4], 0xFF00FF00u);
}

void TestDImage::fromFileMissing()
{
    DImage img;
    // A failed load leaves the image with no size and no tags.
    QVERIFY(!img.fromFile(testsupport::outPath("missing.bmp").toStdString()));
    QCOMPARE(img.width(), 0u);
    QVERIFY(img.metadata().empty());
}

void TestDImage::fromFileAndBack()
{
    DImage img(3, 2, 8, 3);
    auto *r = static_cast<uint8_t *>(img.channelPlane(0));
    auto *b = static_cast<uint8_t *>(img.channelPlane(2));
    r[0] = 255;
    b[5] = 200;
    const std::string path = testsupport::outPath("rgb.bmp").toStdString();
    QVERIFY(img.toFile(path, "BMP"));
    // An unknown format name makes toFile return false.
    QVERIFY(!img.toFile(path + ".x", "NO-SUCH-FORMAT"));

    DImage back(path);
    QCOMPARE(back.width(), 3u);
    QCOMPARE(back.samples(), 3u);
    QCOMPARE(static_cast<uint8_t *>(back.channelPlane(0))[0], uint8_t(255));
    QCOMPARE(static_cast<uint8_t *>(back.channelPlane(2))[5], uint8_t(200));
    // Loading sets tags from the file, such as the format name and the width.
    QCOMPARE(back.metadata().getTag("format"), DString("BMP"));
    QCOMPARE(back.metadata().getTag("image_num_x"), DString("3"));
}

void TestDImage::fromFileBadPage()
{
    DImage img(3, 2, 8, 1);
    const std::string path = testsupport::outPath("grey.bmp").toStdString();
    QVERIFY(img.toFile(path, "BMP"));
    // A page the file does not have is a failed load, not an empty success.
    DImage back;
    QVERIFY(!back.fromFile(path, 5));
    QCOMPARE(back.width(), 0u);
}

QTEST_APPLESS_MAIN(TestDImage)
#include "tst_dimage.moc"
