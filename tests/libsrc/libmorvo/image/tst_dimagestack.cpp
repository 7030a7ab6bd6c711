// The stack's position and busy state, loading multi-page files (channel and
// size options, aborts, damaged pages) and writing them back with their tags.
#include "dimagestack.h"
#include "stacktesting.h"

#include <QFileInfo>
#include <QTest>

using imagetesting::sample;
using namespace stacktesting;
using testsupport::outPath;

class TestDImageStack : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void positions();
    void busyWhileLoading();
    void fromFile_data();
    void fromFile();
    void fromFileMissing();
    void abortLoad_data();
    void abortLoad();
    void damagedPageEndsLoad_data();
    void damagedPageEndsLoad();
    void writeAndReadBack_data();
    void writeAndReadBack();
    void channelAndFitKeepTagsTrue();
    void writeRefusals();
    void foreignDescriptions();

private:
    // Path of the three-page, three-channel, 400 x 200 fixture that initTestCase writes once for
    // every test here.
    QString m_fixture;
};

void TestDImageStack::initTestCase()
{
    m_fixture = outPath("three-pages.tif");
    // Every test that loads m_fixture depends on this write having worked.
    QUILLARY_REQUIRE_TOOL(writeFixture(m_fixture, 3, 3, 400, 200));
}

void TestDImageStack::positions()
{
    DImageStack empty;
    QVERIFY(empty.isEmpty());
    // On an empty stack, positionLast still succeeds and sets the position to -1. positionFirst
    // then sets 0.
    QVERIFY(empty.positionLast());
    QCOMPARE(empty.position(), -1);
    QVERIFY(empty.imageCurrent().isEmpty());
    QVERIFY(empty.positionFirst());
    QCOMPARE(empty.position(), 0);
    QCOMPARE(empty.pixelType(), 1);

    // Three 2 x 2 images filled with 1, 2 and 3, so one sample tells which image is current.
    DImageStack stack = stackOf({filled(2, 2, 1), filled(2, 2, 2), filled(2, 2, 3)});
    QVERIFY(!stack.isEmpty());
    // A move past either end fails and leaves the position as it was. After two good positionNext
    // calls, the third fails and the position stays at 2.
    QVERIFY(!stack.positionPrev());
    QVERIFY(stack.positionNext());
    QVERIFY(stack.positionNext());
    QVERIFY(!stack.positionNext());
    QCOMPARE(stack.position(), 2);
    QCOMPARE(sample(stack.imageCurrent(), 0, 0), 3.0);
    QVERIFY(stack.positionPrev());
    QCOMPARE(sample(stack.imageCurrent(), 0, 0), 2.0);
    // positionSet rejects any index outside 0..count-1.
    QVERIFY(!stack.positionSet(3));
    QVERIFY(!stack.positionSet(-1));
    QVERIFY(stack.positionSet(0));
    // An index out of range gives an empty image rather than an error.
    QVERIFY(stack.imageAt(3).isEmpty());
    QVERIFY(stack.imageAt(-1).isEmpty());

    // Whatever a caller does to the empty image it was given, the next
    // caller still gets an empty one.
    stack.imageAt(7).create(3, 3, 1, 8);
    QVERIFY(stack.imageAt(7).isEmpty());

    // The position is not adjusted when images go.
    QVERIFY(stack.positionLast());
    stack.clear();
    QCOMPARE(stack.position(), 2);
    // At the stale position 2, imageCurrent gives an empty image instead of failing.
    QVERIFY(stack.imageCurrent().isEmpty());
    QVERIFY(stack.isEmpty());
}

void TestDImageStack::busyWhileLoading()
{
    DImageStack stack;
    ProgressLog log;
    bool checked = false;
    DImageStack copy;
    // This runs once per page during fromFile. At the second call one page is loaded and the stack
    // is busy.
    stack.progress = [&](int done, int total, const char *text) {
        log.recorder()(done, total, text);
        if (done != 2)
            return;
        checked = true;
        QVERIFY(stack.isBusy());
        // While busy, the stack reports itself empty and refuses every position change.
        QVERIFY(stack.isEmpty());
        QVERIFY(stack.imageAt(0).isEmpty());
        QVERIFY(!stack.positionFirst());
        QVERIFY(!stack.positionLast());
        QVERIFY(!stack.positionSet(0));
        // A copy made now must not stay busy for ever.
        copy = stack;
    };
    QVERIFY(stack.fromFile(m_fixture.toStdString()));
    QVERIFY(checked);
    // One call per page, counted from 1, with the page count as the total.
    QCOMPARE(log.calls, QStringList({"1/3 Loading stack", "2/3 Loading stack", "3/3 Loading stack"}));
    QVERIFY(!stack.isBusy());
    QVERIFY(!copy.isBusy());
    // The copy holds the one page loaded before the second call, and it is not busy once the load
    // ends.
    QCOMPARE(copy.count(), 1);
    QCOMPARE(copy.imageAt(0).width(), 400u);
}

void TestDImageStack::fromFile_data()
{
    QTest::addColumn<unsigned>("maxWidth");
    QTest::addColumn<unsigned>("maxHeight");
    QTest::addColumn<int>("channel");
    QTest::addColumn<unsigned>("width");
    QTest::addColumn<unsigned>("height");
    QTest::addColumn<unsigned>("channels");
    // Limits of 0 x 0 with channel -1 mean every page at full size with all its channels.
    QTest::newRow("every page as it is") << 0u << 0u << -1 << 400u << 200u << 3u;
    QTest::newRow("within the limits") << 400u << 200u << -1 << 400u << 200u << 3u;
    QTest::newRow("channel 1") << 0u << 0u << 1 << 400u << 200u << 1u;
    // Fitting 400 x 200 into 100 x 100 keeps the 2:1 aspect. The width limit gives a factor of
    // 0.25, so the result is 100 x 50.
    QTest::newRow("fitted into 100 x 100") << 100u << 100u << -1 << 100u << 50u << 3u;
    QTest::newRow("channel 2 fitted") << 100u << 100u << 2 << 100u << 50u << 1u;
    // A zero limit is no limit on that side.
    QTest::newRow("height limit only") << 0u << 50u << -1 << 100u << 50u << 3u;
    // A limit larger than the page does not enlarge it.
    QTest::newRow("width limit only, not reached") << 500u << 0u << -1 << 400u << 200u << 3u;
}

void TestDImageStack::fromFile()
{
    QFETCH(unsigned, maxWidth);
    QFETCH(unsigned, maxHeight);
    QFETCH(int, channel);
    QFETCH(unsigned, width);
    QFETCH(unsigned, height);
    QFETCH(unsigned, channels);

    // The constructor loads at once, with the same options that fromFile takes.
    DImageStack stack(m_fixture.toStdString(), maxWidth, maxHeight, channel);
    QCOMPARE(stack.count(), 3);
    QCOMPARE(stack.position(), 0);
    // Tags such as the format and page count sit in the stack's metadata. image_num_c counts the
    // channels kept, which is 1 when a channel is chosen.
    QCOMPARE(stack.metadata().getTag("format"), DString("TIFF"));
    QCOMPARE(stack.metadata().getTagInt("image_num_p"), 3);
    QCOMPARE(stack.metadata().getTagInt("image_num_c"), int(channels));
    for (int page = 0; page < 3; ++page) {
        const DImage &image = stack.imageAt(page);
        QCOMPARE(image.width(), width);
        QCOMPARE(image.height(), height);
        QCOMPARE(image.samples(), channels);
        QCOMPARE(image.depth(), 16u);
        QVERIFY(image.metadata().empty()); // the tags live in the stack
        if (width != 400)
            continue;
        for (unsigned c = 0; c < channels; ++c) {
            // With one channel chosen, the image's channel 0 holds that file channel.
            const unsigned fileChannel = channel >= 0 ? unsigned(channel) : c;
            // Checks corners and inner points of each channel. Only full-size pages can be
            // compared with fixtureValue.
            for (unsigned y : {0u, 7u, 199u})
                for (unsigned x : {0u, 33u, 399u})
                    QCOMPARE(sample(image, c, uint64_t(y) * width + x), fixtureValue(page, fileChannel, x, y));
        }
    }
    if (width != 400) {
        // Fitted with the bicubic filter: the smooth ramp stays a ramp.
        const DImage &image = stack.imageAt(1);
        // Values must rise along the first row and then down the last column.
        QVERIFY(sample(image, 0, 0) < sample(image, 0, width - 1));
        QVERIFY(sample(image, 0, width - 1) < sample(image, 0, uint64_t(height - 1) * width + width - 1));
    }
}

void TestDImageStack::fromFileMissing()
{
    DImageStack stack = stackOf({filled(2, 2, 1)});
    stack.metadata().setTag("stale", "yes");
    QStringList errors;
    stack.error = [&](int, const char *text) {
        errors << QString::fromUtf8(text);
        return 0;
    };
    // A failed load also drops the earlier images and tags, including the stale tag set above.
    QVERIFY(!stack.fromFile(outPath("no-such-file.tif").toStdString()));
    QCOMPARE(stack.count(), 0);
    QVERIFY(stack.metadata().empty());
    QVERIFY(!stack.isBusy());
    QVERIFY(!errors.isEmpty());
}

void TestDImageStack::abortLoad_data()
{
    QTest::addColumn<int>("abortAtCall");
    QTest::addColumn<int>("images");
    // abortTest is asked before each page. A yes at the first call loads nothing, and a yes at the
    // fifth call leaves four pages.
    QTest::newRow("at once") << 1 << 0;
    QTest::newRow("before page 5") << 5 << 4;
}

void TestDImageStack::abortLoad()
{
    QFETCH(int, abortAtCall);
    QFETCH(int, images);
    const QString path = outPath("forty-pages.tif");
    // The forty-page file is written once and shared by both rows.
    if (!QFile::exists(path))
        QUILLARY_REQUIRE_TOOL(writeFixture(path, 40, 1, 64, 48));

    DImageStack stack;
    int calls = 0;
    // Returns 1 from the abortAtCall'th call on. calls must then equal abortAtCall, so the loader
    // stops asking after the first yes.
    stack.abortTest = [&] { return ++calls >= abortAtCall ? 1 : 0; };
    QStringList errors;
    stack.error = [&](int, const char *text) {
        errors << QString::fromUtf8(text);
        return 0;
    };
    // The file opened, so the answer is true; the abort is reported apart.
    QVERIFY(stack.fromFile(path.toStdString()));
    QCOMPARE(stack.count(), images);
    QCOMPARE(calls, abortAtCall);
    QVERIFY(stack.wasAborted());
    // The abort reaches the error callback once, with this text.
    QCOMPARE(errors, QStringList({"Loading stack stopped at the caller's request"}));
    QVERIFY(!stack.isBusy());

    // Without an abort test the whole file loads, and the aborted flag is reset.
    stack.abortTest = nullptr;
    QVERIFY(stack.fromFile(path.toStdString()));
    QCOMPARE(stack.count(), 40);
    QVERIFY(!stack.wasAborted());
}

void TestDImageStack::damagedPageEndsLoad_data()
{
    QTest::addColumn<int>("damaged"); // the page whose strip is lost
    QTest::addColumn<int>("images");  // read before it
    QTest::newRow("page 3") << 2 << 2;
    // Nothing read is no stack: the load fails with the reason.
    QTest::newRow("the first page") << 0 << 0;
}

void TestDImageStack::damagedPageEndsLoad()
{
    QFETCH(int, damaged);
    QFETCH(int, images);
    // The page's only strip has no place in the file: it would be read from
    // the header. (Data past the end of the file is blank: tst_tiff_cut.)
    const QString path = outPath(QString("damaged-page-%1.tif").arg(damaged + 1));
    // Writes four 8 x 8 pages filled with 1 to 4, then overwrites the chosen page's strip offset
    // with 0.
    QUILLARY_REQUIRE_TOOL(testsupport::runPython(
        "import sys, struct, numpy, tifffile\n"
        "with tifffile.TiffWriter(sys.argv[1]) as tw:\n"
        "    for i in range(4):\n"
        "        tw.write(numpy.full((8, 8), i + 1, numpy.uint8))\n"
        "with tifffile.TiffFile(sys.argv[1]) as t:\n"
        "    at = t.pages[int(sys.argv[2])].tags['StripOffsets'].valueoffset\n"
        "with open(sys.argv[1], 'r+b') as f:\n"
        "    f.seek(at)\n"
        "    f.write(struct.pack('<I', 0))\n",
        {path, QString::number(damaged)}));

    DImageStack stack;
    QStringList errors;
    stack.error = [&](int, const char *text) {
        errors << QString::fromUtf8(text);
        return 0;
    };
    // fromFile returns true only when at least one page was read.
    QCOMPARE(stack.fromFile(path.toStdString()), images > 0);
    QCOMPARE(stack.count(), images);
    if (images > 0)
        QCOMPARE(sample(stack.imageAt(images - 1), 0, 63), double(images));
    else
        QVERIFY(stack.metadata().empty());
    QVERIFY(!stack.wasAborted());
    QVERIFY(!stack.isBusy());
    // The first error must name the file; if it does not, the joined errors are shown.
    QVERIFY2(!errors.isEmpty() && errors.first().contains(QFileInfo(path).fileName()), qPrintable(errors.join('\n')));
}

void TestDImageStack::writeAndReadBack_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<imagetesting::ElementType>("type");
    QTest::newRow("TIFF 16-bit") << "TIFF" << imagetesting::ElementType{16, RasterPixelUnsigned};
    QTest::newRow("TIFF float") << "TIFF" << imagetesting::ElementType{32, RasterPixelFloat};
    QTest::newRow("BigTIFF 8-bit") << "BigTIFF" << imagetesting::ElementType{8, RasterPixelUnsigned};
}

void TestDImageStack::writeAndReadBack()
{
    QFETCH(QString, format);
    QFETCH(imagetesting::ElementType, type);
    const unsigned w = 9, h = 5, channels = 3;
    DImageStack stack;
    for (int page = 0; page < 4; ++page) {
        DImage image(w, h, type.depth, channels);
        image.info()->pixelType = type.type;
        // Values stay below 200, so they fit every depth tested, and they differ by page, channel
        // and position. Page 1, channel 2, index 4 gives (37 + 22 + 4) % 200 = 63.
        for (unsigned c = 0; c < channels; ++c)
            for (unsigned i = 0; i < w * h; ++i)
                imagetesting::setSample(image, c, i, (page * 37 + c * 11 + i) % 200);
        stack.append(image);
    }
    DMetadataMap &tags = stack.metadata();
    tags.setTag("pixel_resolution_x", 0.5);
    tags.setTag("pixel_resolution_y", 0.25);
    tags.setTag("pixel_resolution_z", 2.0);
    for (const char *axis : {"x", "y", "z"})
        tags.setTag(DString("pixel_resolution_unit_") + axis, "microns");
    tags.setTag("channel_0_name", "DAPI");
    tags.setTag("channel_1_name", "GFP = green");
    tags.setTag("channel_2_name", "Texas Red");
    // The writer does not carry this tag, and the read-back checks that it is missing.
    tags.setTag("objective", "not carried");

    ProgressLog log;
    stack.progress = log.recorder();
    const QString path = outPath("written-" + format + "-" + QString::number(type.depth) + ".tif");
    QVERIFY(stack.toFile(path.toStdString(), format.toStdString()));
    // One progress call per page written.
    QCOMPARE(log.calls, QStringList({"1/4 Writing stack", "2/4 Writing stack", "3/4 Writing stack",
                                     "4/4 Writing stack"}));
    QVERIFY(!stack.isBusy());

    DImageStack back(path.toStdString());
    QCOMPARE(back.count(), 4);
    for (int page = 0; page < 4; ++page) {
        QCOMPARE(back.imageAt(page).depth(), type.depth);
        // Depth and pixel type survive the round trip, float included.
        QCOMPARE(back.imageAt(page).pixelType(), type.type);
        for (unsigned c = 0; c < channels; ++c)
            QCOMPARE(imagetesting::samplesOf(back.imageAt(page), c), imagetesting::samplesOf(stack.imageAt(page), c));
    }
    for (const char *key : {"pixel_resolution_x", "pixel_resolution_y", "pixel_resolution_z",
                            "pixel_resolution_unit_x", "pixel_resolution_unit_z", "channel_0_name", "channel_1_name",
                            "channel_2_name"})
        QCOMPARE(back.metadata().getTag(key), tags.getTag(key));
    QVERIFY(!back.metadata().hasKey("objective"));

    // Other readers see the pixel sizes as the file's resolution.
    const testsupport::ToolResult r = testsupport::runPython(
        "import sys, tifffile\n"
        "t = tifffile.TiffFile(sys.argv[1])\n"
        "p = t.pages[0].tags\n"
        "print(len(t.pages), p['ResolutionUnit'].value, p['XResolution'].value, p['YResolution'].value)\n",
        {path});
    QUILLARY_REQUIRE_TOOL(r);
    // ResolutionUnit 3 is the TIFF centimetre unit. A pixel of 0.5 micrometres gives 10000 / 0.5 =
    // 20000 pixels per centimetre, and 0.25 gives 40000.
    QCOMPARE(r.out.trimmed(), QByteArray("4 3 (20000, 1) (40000, 1)"));
}

void TestDImageStack::channelAndFitKeepTagsTrue()
{
    DImageStack stack = stackOf({filled(40, 20, 1), filled(40, 20, 2)});
    // remapChannels({0, 0, 0}) gives each page three channels, so a channel 2 exists to pick
    // below.
    for (DImage *image : {&stack.imageAt(0), &stack.imageAt(1)})
        image->remapChannels({0, 0, 0});
    stack.metadata().setTag("pixel_resolution_x", 0.5);
    stack.metadata().setTag("pixel_resolution_y", 0.5);
    // Each channel gets its own name, so the test can see which name follows the kept channel.
    stack.metadata().setTag("channel_0_name", "red");
    stack.metadata().setTag("channel_1_name", "green");
    stack.metadata().setTag("channel_2_name", "blue");
    const std::string path = outPath("three-named-channels.tif").toStdString();
    QVERIFY(stack.toFile(path, "TIFF"));

    // One channel kept: its name is channel 0's, and no other is named.
    DImageStack blue(path, 0, 0, 2);
    QCOMPARE(blue.imageAt(0).samples(), 1u);
    QCOMPARE(blue.metadata().getTag("channel_0_name"), DString("blue"));
    QVERIFY(!blue.metadata().hasKey("channel_1_name"));
    QVERIFY(!blue.metadata().hasKey("channel_2_name"));
    // display_channel_green is present and set to 0; a missing tag would give the -5 default.
    QCOMPARE(blue.metadata().getTagInt("display_channel_green", -5), 0);

    // Fitted to half the size, the pixels are twice as large.
    DImageStack half(path, 20, 20, -1);
    // Fitting 40 x 20 into 20 x 20 is a factor of 0.5, giving 20 x 10 and doubling the pixel size
    // from 0.5 to 1.0.
    QCOMPARE(half.imageAt(0).width(), 20u);
    QCOMPARE(half.metadata().getTagDouble("pixel_resolution_x"), 1.0);
    QCOMPARE(half.metadata().getTagDouble("pixel_resolution_y"), 1.0);
}

void TestDImageStack::writeRefusals()
{
    DImageStack stack = stackOf({filled(4, 4, 1), filled(4, 4, 2)});
    int errors = 0;
    stack.error = [&](int, const char *) { return ++errors; };
    // A multi-page BMP is refused through the error callback, and no file is created.
    QVERIFY(!stack.toFile(outPath("two.bmp").toStdString(), "BMP"));
    QVERIFY(!stack.isBusy());
    QVERIFY(!QFile::exists(outPath("two.bmp")));
    QVERIFY(errors > 0);
    // After the refused write the stack is still usable: positionLast succeeds.
    QVERIFY(stack.positionLast());

    // A page that cannot be written is a failed write, not a success.
    stack.append(DImage());
    errors = 0;
    QVERIFY(!stack.toFile(outPath("with-empty-page.tif").toStdString(), "TIFF"));
    QVERIFY(errors > 0);

    // An abort is the caller's own doing: the pages before it are written.
    DImageStack three = stackOf({filled(4, 4, 1), filled(4, 4, 2), filled(4, 4, 3)});
    int calls = 0;
    // A yes at the third call stops before page 3, so pages 1 and 2 are in the file and toFile
    // still returns true.
    three.abortTest = [&] { return ++calls == 3; };
    const std::string path = outPath("aborted-write.tif").toStdString();
    QVERIFY(three.toFile(path, "TIFF"));
    QVERIFY(three.wasAborted());
    // Reading the file back gives the two written pages.
    QCOMPARE(DImageStack(path).count(), 2);
}

void TestDImageStack::foreignDescriptions()
{
    // Only descriptions this library wrote give tags, and only the tags it
    // carries that way.
    const QString path = outPath("descriptions.tif");
    // Writes five one-page files whose descriptions differ only in the marker line or its absence.
    QUILLARY_REQUIRE_TOOL(testsupport::runPython(
        "import sys, numpy, tifffile\n"
        "for name, text in (('plain', 'pixel_resolution_x=5'),\n"
        "                   ('ours', 'morvo_tags=1\\nformat=JPEG\\npixel_resolution_x=3.5\\nchannel_x_name=no'),\n"
        "                   ('crlf', 'morvo_tags=1\\r\\npixel_resolution_x=2.5'),\n"
        "                   ('longer', 'morvo_tags=10\\npixel_resolution_x=5'),\n"
        "                   ('shorter', 'morvo_tags=\\npixel_resolution_x=5')):\n"
        "    tifffile.imwrite(sys.argv[1] + '.' + name + '.tif', numpy.zeros((4, 4), numpy.uint8), description=text)\n",
        {path}));
    // With no marker, or with morvo_tags=10 or an empty value in place of morvo_tags=1, no tags
    // are taken from the description.
    for (const char *name : {".plain.tif", ".longer.tif", ".shorter.tif"}) {
        const DImageStack foreign((path + name).toStdString());
        QCOMPARE(foreign.count(), 1);
        QVERIFY2(!foreign.metadata().hasKey("pixel_resolution_x"), name);
    }
    // The marker's line may end as a Windows line does.
    QCOMPARE(DImageStack((path + ".crlf.tif").toStdString()).metadata().getTag("pixel_resolution_x"), DString("2.5"));
    const DImageStack ours((path + ".ours.tif").toStdString());
    QCOMPARE(ours.metadata().getTag("pixel_resolution_x"), DString("3.5"));
    // The file's own format overrides format=JPEG in the description.
    QCOMPARE(ours.metadata().getTag("format"), DString("TIFF"));
    // channel_x_name is not among the tags carried this way.
    QVERIFY(!ours.metadata().hasKey("channel_x_name"));
}

QTEST_GUILESS_MAIN(TestDImageStack)
#include "tst_dimagestack.moc"
