/*
 * Checks DTaggedCodecRegistry, which reads and writes through registered codecs and builds a
 * page's tag map from the codec's RasterInfo and from what the codec's appendMetadata adds. A
 * small codec defined here, tagd, reads a six-byte header. It keeps global counters and records of
 * how often appendMetadata ran and what tag items writePage received; init clears appendCalls and
 * ownTags before each test. The tests cover tags derived from the page description, codec tags
 * taking precedence over derived ones, tags built once per page, tags on written pages, tags for
 * previews, and a real TIFF made by an outside tool.
 */
#include "codec_support.h"
#include "dtaggedcodecregistry.h"
#include "testsupport.h"

#include <QTest>
#include <cstring>

namespace {

// A codec that accepts files starting "TAGD". Byte 4 is the channel count,
// byte 5 the resolution unit; it can set its own tags and records what a
// write hands it.
namespace tagd {

// Counts appendMetadata calls, so tests can see when tags were built again.
int appendCalls = 0;
// When true, appendMetadata adds its own resolution, channel name and date tags.
bool ownTags = false;
// The number of tag items the last writePage received.
int writtenItems = -1;
// The id of that one item: 0 for a map, anything else for text, and -1 unless there was exactly
// one item.
int writtenId = -1;
DMetadataMap writtenMap;
std::string writtenText;

const CodecFormatEntry kEntries[] = {{"TAGD", "Tag test", "tagd", 1, 1, 1, 1, 1, {}}};

int validate(const uint8_t *m, unsigned n)
{
    // 0 accepts and -1 rejects; fewer than four bytes are always rejected.
    return n >= 4 && std::memcmp(m, "TAGD", 4) == 0 ? 0 : -1;
}
int open(CodecSession *s, int mode) { return codecOpenStream(s, mode); }
// Every file is reported to have two pages.
unsigned pageCount(CodecSession *) { return 2; }

// The page the file describes; a default description when it cannot be read.
RasterInfo info(CodecSession *s, unsigned page)
{
    uint8_t head[6];
    RasterInfo i;
    // Pages past 1 and a short header leave i as constructed; readPage takes a zero width as
    // failure.
    if (page > 1 || codecSeek(s, 0, CodecSeekSet) != 0 || !codecReadExact(s, head, 6))
        return i;
    i.width = 3;
    i.height = 2;
    i.depth = 8;
    // Channels and resolution unit come from the header. The size is fixed at 3 by 2 with 8-bit
    // samples and resolutions 0.2 and 0.3.
    i.channels = head[4];
    i.pages = 2;
    i.resUnit = head[5];
    i.xRes = 0.2;
    i.yRes = 0.3;
    return i;
}

int readPage(CodecSession *s, unsigned page)
{
    const RasterInfo i = info(s, page);
    // Only allocates the target planes; no pixel data is read.
    return i.width ? allocSessionTargetPlanes(s, &i) : 1;
}

int writePage(CodecSession *s)
{
    // Records the tag list the registry hands over, so tests can inspect it.
    writtenItems = static_cast<int>(s->tags.count);
    writtenId = -1;
    if (s->tags.count == 1) {
        writtenId = s->tags.items[0].id;
        if (writtenId == 0)
            writtenMap = *static_cast<DMetadataMap *>(s->tags.items[0].data);
        else
            writtenText = *static_cast<std::string *>(s->tags.items[0].data);
    }
    return 0;
}

int appendMetadata(CodecSession *, DMetadataMap *map)
{
    ++appendCalls;
    if (ownTags) {
        // codecTagsWin expects these values, not the derived ones, in the final tags.
        map->insertTag("pixel_resolution_x", "1.500000");
        map->insertTag("channel_1_name", "GFP");
        map->insertTag("date_time", "2024-05-06 07:08:09");
    }
    return 0;
}

// Designated initializers name only the slots this codec fills.
const CodecDescriptor descriptor{
    .version = "1.0",
    .name = "TAG TEST CODEC",
    .description = "tag test",
    .magicSize = 4,
    .formats = {1, 1, kEntries},
    .validate = validate,
    .open = open,
    .pageCount = pageCount,
    .info = info,
    .readPage = readPage,
    .writePage = writePage,
    .appendMetadata = appendMetadata,
};

} // namespace tagd

class TaggedRegistry : public DTaggedCodecRegistry {
public:
    // Adds the test codec to the registry.
    TaggedRegistry() { registerCodec(&tagd::descriptor); }
};

// Writes the six bytes tagd reads: the magic, the channel count and the resolution unit.
QString tagdFile(const char *name, uint8_t channels, uint8_t unit)
{
    const QString path = testsupport::outPath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    const char bytes[] = {'T', 'A', 'G', 'D', char(channels), char(unit)};
    f.write(bytes, 6);
    return path;
}

// Frees the planes when a test leaves scope, including the early return of a failed QCOMPARE.
struct Planes {
    RasterPlanes p;
    ~Planes() { freeRasterPlanes(&p); }
};

} // namespace

class TestTaggedRegistry : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        tagd::appendCalls = 0;
        tagd::ownTags = false;
    }
    void derivedTags_data();
    void derivedTags();
    void codecTagsWin();
    void refreshOnce();
    void rereadPageKeepsItsTags();
    void writeCarriesTagsOnFirstPage();
    void previewTagsDescribeThePage();
    void realFile();
};

// Unit codes give micrometres per pixel from xRes 0.2: 5 keeps 0.2, 4 multiplies by 1000 to 200, 6
// divides by 1000 to 0.0002, and 3 gives no size. display_channel_blue is 0 with one channel, -1
// with two and 2 with three.
void TestTaggedRegistry::derivedTags_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("unit");
    QTest::addColumn<double>("sizeX");
    QTest::addColumn<QString>("tagX");
    QTest::addColumn<QString>("blue");
    QTest::newRow("micrometre") << 1 << 5 << 0.2 << "0.200000" << "0";
    QTest::newRow("millimetre") << 2 << 4 << 200.0 << "200.000000" << "-1";
    QTest::newRow("nanometre") << 3 << 6 << 0.0002 << "0.000200" << "2";
    QTest::newRow("centimetre") << 3 << 3 << 0.0 << "" << "2";
}

void TestTaggedRegistry::derivedTags()
{
    QFETCH(int, channels);
    QFETCH(int, unit);
    TaggedRegistry r;
    const QString path = tagdFile("derived.tagd", uint8_t(channels), uint8_t(unit));
    QCOMPARE(r.startReading(path.toUtf8().constData()), 0);
    Planes planes;
    QCOMPARE(r.readPage(&planes.p, 0), 0);
    QTEST(r.pixelSizeX(), "sizeX");
    QTEST(QString::fromStdString(r.getTag("pixel_resolution_x")), "tagX");
    // The unit tag is present only when a pixel size was found.
    QCOMPARE(QString::fromStdString(r.getTag("pixel_resolution_unit_x")),
             r.pixelSizeX() > 0 ? QString("microns") : QString());
    QTEST(QString::fromStdString(r.getTag("display_channel_blue")), "blue");
    QCOMPARE(r.getTag("format"), DString("TAGD"));
    QCOMPARE(r.getTag("image_num_x"), DString("3"));
    QCOMPARE(r.getTag("image_num_p"), DString("2"));
    QCOMPARE(r.getTag("image_pixel_depth"), DString("8"));
    // There is one name per channel even though the codec gives none.
    QCOMPARE(r.channelNames().size(), size_t(channels));
    // Without a date tag, dateTime returns kUnknownDateTime and adds no date_time key.
    QCOMPARE(r.dateTime(), DString(DTaggedCodecRegistry::kUnknownDateTime));
    QVERIFY(!r.tags().hasKey("date_time"));
}

void TestTaggedRegistry::codecTagsWin()
{
    tagd::ownTags = true;
    TaggedRegistry r;
    QCOMPARE(r.startReading(tagdFile("own.tagd", 2, 5).toUtf8().constData()), 0);
    Planes planes;
    QCOMPARE(r.readPage(&planes.p, 0), 0);
    // The codec's 1.5 replaces the derived 0.2, while y, which the codec did not set, stays
    // derived at 0.3.
    QCOMPARE(r.pixelSizeX(), 1.5);
    QCOMPARE(r.pixelSizeY(), 0.3);
    QCOMPARE(r.getTag("pixel_resolution_x"), DString("1.500000"));
    // Channel 1 takes the name the codec gave.
    QCOMPARE(r.channelNames().at(1), DString("GFP"));
    QCOMPARE(r.dateTime(), DString("2024-05-06 07:08:09"));
}

void TestTaggedRegistry::refreshOnce()
{
    TaggedRegistry r;
    QCOMPARE(r.startReading(tagdFile("once.tagd", 1, 5).toUtf8().constData()), 0);
    Planes planes;
    // One read followed by three requests for tags calls appendMetadata only once.
    r.readPage(&planes.p, 0);
    r.refreshTags(0);
    r.refreshTags(0);
    r.pixelSizeX();
    QCOMPARE(tagd::appendCalls, 1);
    // Reading another page drops the built tags, so the next request builds them again.
    r.readPage(&planes.p, 1); // another page: tags rebuilt when asked
    r.pixelSizeX();
    QCOMPARE(tagd::appendCalls, 2);
    r.sessionClose();
    // After sessionClose a read fails with 1.
    QCOMPARE(r.readPage(&planes.p, 0), 1);
}

// A page read again from the open handle (the viewer's reload of the same
// file) has its tags again: the read emptied them, so they are not cached.
void TestTaggedRegistry::rereadPageKeepsItsTags()
{
    TaggedRegistry r;
    QCOMPARE(r.startReading(tagdFile("reread.tagd", 1, 5).toUtf8().constData()), 0);
    Planes planes;
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(r.readPage(&planes.p, 0), 0);
        r.refreshTags(0);
        QCOMPARE(r.getTag("image_num_p"), DString("2"));
        QCOMPARE(r.getTag("format"), DString("TAGD"));
        QCOMPARE(r.pixelSizeX(), 0.2);
    }
    // One appendMetadata call per round.
    QCOMPARE(tagd::appendCalls, 2);
}

void TestTaggedRegistry::writeCarriesTagsOnFirstPage()
{
    TaggedRegistry r;
    const std::string out = testsupport::outPath("written.tagd").toStdString();
    // The codec is chosen by the format name given.
    QCOMPARE(r.sessionStartWrite(out, "TAGD"), 0);
    DMetadataMap map;
    map.setTag("a", "1");
    r.setTags(map);
    Planes planes;
    allocRasterPlanes(&planes.p, 2, 2, 1, 8);
    // Page 0 gets one tag item: the map, with id 0.
    QCOMPARE(r.writePage(&planes.p, 0), 0);
    QCOMPARE(tagd::writtenItems, 1);
    QCOMPARE(tagd::writtenId, 0);
    QCOMPARE(tagd::writtenMap.getTag("a"), DString("1"));
    // Once a metadata text is set, page 0 carries it as item id 1 in place of the map.
    r.setMetadataText("<OME/>");
    QCOMPARE(r.writePage(&planes.p, 0), 0);
    QCOMPARE(tagd::writtenId, 1); // the text wins over the map
    QCOMPARE(tagd::writtenText, std::string("<OME/>"));
    // Pages after the first get no tag items.
    QCOMPARE(r.writePage(&planes.p, 1), 0);
    QCOMPARE(tagd::writtenItems, 0);
}

// A reduced read, or a description without pixels, gives the tags of the
// full page.
void TestTaggedRegistry::previewTagsDescribeThePage()
{
    TaggedRegistry r;
    // With nothing open the description has zero width and a preview fails with 1.
    QCOMPARE(r.pageDescription(0).width, 0u); // nothing open
    QCOMPARE(r.readPreview(nullptr, 1, 1), 1);
    QCOMPARE(r.startReading(tagdFile("preview.tagd", 2, 5).toUtf8().constData()), 0);
    const RasterInfo page = r.pageDescription(0);
    QCOMPARE(page.width, 3u);
    QCOMPARE(page.channels, 2u);

    Planes planes;
    // The preview is scaled to 2 by 1, but the tags still describe the 3 by 2 page.
    QCOMPARE(r.readPreview(&planes.p, 2, 1), 0);
    QCOMPARE(planes.p.info.width, 2u);
    QCOMPARE(planes.p.info.height, 1u);
    r.refreshTags(0);
    QCOMPARE(r.getTag("image_num_x"), DString("3"));
    QCOMPARE(r.getTag("image_num_y"), DString("2"));
    QCOMPARE(r.pixelSizeX(), 0.2);
    // The page has two channels, so blue is -1.
    QCOMPARE(r.getTag("display_channel_blue"), DString("-1"));

    QCOMPARE(r.startReading(tagdFile("described.tagd", 3, 4).toUtf8().constData()), 0);
    // setPageDescription gives the page without reading pixels, and the tags follow it: unit 4
    // turns yRes 0.3 into 300.
    r.setPageDescription(r.pageDescription(0));
    r.refreshTags(0);
    QCOMPARE(r.getTag("image_num_c"), DString("3"));
    QCOMPARE(r.getTag("pixel_resolution_y"), DString("300.000000"));
    QCOMPARE(r.getTag("display_channel_blue"), DString("2"));
}

void TestTaggedRegistry::realFile()
{
    // A TIFF with a centimetre resolution: no pixel size unless the codec sets one.
    const QString path = testsupport::outPath("cm.tif");
    // A 5x4 gray TIFF at 1000 pixels per centimetre.
    auto made = testsupport::runTool("convert", {"-size", "5x4", "xc:gray50", "-units", "PixelsPerCentimeter",
                                                 "-density", "1000", "-depth", "8", path});
    QUILLARY_REQUIRE_TOOL(made);
    DTaggedCodecRegistry r;
    QCOMPARE(r.startReading(path.toUtf8().constData()), 0);
    Planes planes;
    QCOMPARE(r.readPage(&planes.p, 0), 0);
    // A centimetre resolution gives no pixel size, as unit 3 does for tagd.
    QCOMPARE(r.pixelSizeX(), 0.0); // tags are gathered when first asked for
    QCOMPARE(r.getTag("format"), DString("TIFF"));
    QCOMPARE(r.getTag("image_num_x"), DString("5"));
    QVERIFY(!r.tags().hasKey("pixel_resolution_x"));
    // A path with no file fails to start reading.
    QVERIFY(r.startReading(testsupport::outPath("none.tif").toUtf8().constData()) != 0);
}

QTEST_APPLESS_MAIN(TestTaggedRegistry)
#include "tst_dtaggedcodecregistry.moc"
