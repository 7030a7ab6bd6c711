/*
 * Qt Test suite for the codec registry: which codecs are registered and their format entries, the
 * look-ups and filter or listing strings built from them, magic-based detection, one-shot load and
 * write calls with their error reports, and the open and close life of read and write sessions.
 * The tables kCodecs and kEntries hold the expected state, and helpers derive each expected answer
 * from them so registry output is compared with table-built text. Two local codec descriptors are
 * registered on top of the built-in set to probe order, cleanup and the registry's default
 * answers. initTestCase writes an 11x6 RGB BMP that later tests reload and compare against, so it
 * must run first.
 */
#include "bytefiles.h"
#include "codec_slots.h"
#include "codec_support.h"
#include "dcodecregistry.h"
#include "dstring.h"
#include "fifotesting.h"
#include "rastertesting.h"
#include "recordingregistry.h"
#include "testsupport.h"

#include <QFile>
#include <QTest>
#include <algorithm>
#include <cstring>

using rastertesting::OwnedPlanes;

namespace {

// What the registry must hold, in registration order. A codec joining the
// registry adds its row to kCodecs and its entries to kEntries, in place.
struct ExpectedCodec {
    const char *name;
    const char *version;
    const char *description;
    // Count of leading file bytes the codec asks for; registrationOrder checks that the registry's
    // magic buffer equals the largest of these.
    unsigned magicSize;
};

// Row order must match registration order: registrationOrder compares by index and
// expectedCodecIndex returns a table position that tests use as a registry index.
const ExpectedCodec kCodecs[] = {
    {"KELVO JPEG CODEC", "1.0.0", "JPEG-JFIF Compliant CODEC", 3},
    {"KELVO TIFF CODEC", "1.1.0", "Tagged Image File Format CODEC", 4},
    {"KELVO BIORAD PIC CODEC", "1.0.0", "BIORAD PIC CODEC", 56},
    {"KELVO BMP CODEC", "1.0.0", "BMP CODEC", 2},
    {"KELVO PNG CODEC", "1.0.0", "PNG CODEC", 8},
    {"NANOSCOPE CODEC", "1.0.1", "NANOSCOPE CODEC", 12},
    {"IBW CODEC", "1.0.0", "IBW CODEC", 12},
    {"OME CODEC", "1.0.0", "OME CODEC", 12},
    {"KELVO RAW CODEC", "1.0.0", "RAW CODEC", 2},
    {"Olympus Image Binary CODEC", "1.0.5", "Olympus Image Binary CODEC", 8},
    {"FFMPEG CODEC", "1.0.4", "FFMPEG CODEC", 20},
};

// One row per format entry, grouped by codec in kCodecs order and in entry order within a codec,
// because registrationOrder walks all codecs' entries with a single running counter.
struct ExpectedEntry {
    const char *codec;
    const char *shortName;
    const char *longName;
    const char *extensions;
    // Space-led marks compared in registrationOrder with the flags: R canRead, W canWrite, RM
    // canReadMetadata, WM canWriteMetadata, WMP canWriteMultiPage.
    const char *features; // as the HTML listing shows them
};

// Row order also fixes the expected filter, extension and HTML strings, which listings
// concatenates in this order.
const ExpectedEntry kEntries[] = {
    {"KELVO JPEG CODEC", "JPEG", "JPEG File Interchange Format", "jpg|jpeg|jpe|jif|jfif", " R W RM"},
    {"KELVO TIFF CODEC", "TIFF", "Tagged Image File Format", "tif|tiff|fax|geotiff", " R W RM WM WMP"},
    {"KELVO TIFF CODEC", "STK", "Metamorph Stack File Format", "stk", " R RM"},
    {"KELVO TIFF CODEC", "PSIA", "AFM PSIA TIFF File Format", "tif|tiff", " R RM"},
    {"KELVO TIFF CODEC", "FLUOVIEW", "Fluoview TIFF File Format", "tif|tiff", " R RM"},
    {"KELVO TIFF CODEC", "LSM", "Carl Zeiss LSM5 File Format", "lsm", " R RM"},
    {"KELVO TIFF CODEC", "OME-TIFF", "Open Microscopy TIFF", "ome.tif|ome.tiff", " R W RM WM WMP"},
    {"KELVO TIFF CODEC", "BigTIFF", "Tagged Image File Format (64bit)", "btf|tif|tiff|geotiff", " R W RM WM WMP"},
    {"KELVO TIFF CODEC", "OME-BigTIFF", "Open Microscopy BigTIFF", "ome.btf|ome.tif|ome.tiff", " R W RM WM WMP"},
    {"KELVO BIORAD PIC CODEC", "BIORAD-PIC", "BioRad PIC file", "pic", " R RM"},
    {"KELVO BMP CODEC", "BMP", "Windows Bitmap", "bmp", " R W"},
    {"KELVO PNG CODEC", "PNG", "Portable Network Graphics", "png", " R W RM WM"},
    {"NANOSCOPE CODEC", "NANOSCOPE", "NanoScope II/III file", "nan", " R RM"},
    {"IBW CODEC", "IBW", "Igor binary file format v5", "ibw", " R RM"},
    {"OME CODEC", "OME", "Open Microscopy Environment XML", "ome", " W WM WMP"},
    {"KELVO RAW CODEC", "RAW", "RAW image pixels", "raw", " R W WMP"},
    {"Olympus Image Binary CODEC", "OIB", "Olympus Image Binary", "oib", " R RM"},
    {"FFMPEG CODEC", "MPEG", "MPEG I", "mpg|mpeg|m1v", " R W WMP"},
    {"FFMPEG CODEC", "MPEG2", "MPEG 2", "mpg|mpeg|m2v|m2t", " R W WMP"},
    {"FFMPEG CODEC", "MPEG4", "MPEG 4", "m4v", " R W WMP"},
    {"FFMPEG CODEC", "MJPEG", "Motion JPEG", "mjpeg|mjp|mjpg", " R W WMP"},
    {"FFMPEG CODEC", "MJPEG2000", "Motion JPEG-2000", "mj2|mjp2", " R"},
    {"FFMPEG CODEC", "AVI", "Microsoft Windows AVI", "avi", " R W WMP"},
    {"FFMPEG CODEC", "WMV", "Microsoft Windows Media Video", "wmv|asf", " R W WMP"},
    {"FFMPEG CODEC", "QuickTime", "Apple QuickTime", "mov", " R W WMP"},
    {"FFMPEG CODEC", "Flash", "Adobe Flash", "swf", " W WMP"},
    {"FFMPEG CODEC", "OGG", "OGG Theora Video Format", "ogg|ogv", " R"},
    {"FFMPEG CODEC", "Matroska", "Matroska Multimedia Container", "mkv", " R W WMP"},
    {"FFMPEG CODEC", "DV", "Digital Video", "dv", " R"},
    {"FFMPEG CODEC", "FLV", "Adobe Flash Video", "flv", " W WMP"},
};

// Returns the table position, which equals the registry index by the ordering rule, or -1 for an
// unknown name.
int expectedCodecIndex(const char *name)
{
    for (size_t i = 0; i < std::size(kCodecs); ++i)
        if (std::string(kCodecs[i].name) == name)
            return int(i);
    return -1;
}

// Where findFormat must point for a name: the last codec holding it, at its
// first entry of that name.
std::pair<int, int> expectedLocation(const QString &name)
{
    // Left at {-1, -1} when no codec holds the name, matching findFormat's answer for unknown
    // names.
    std::pair<int, int> found{-1, -1};
    // The outer loop never stops early, so if two codecs shared a short name the later one would
    // overwrite the result; with these rows every short name is unique.
    for (int c = 0; c < int(std::size(kCodecs)); ++c) {
        // e counts only the entries of codec c, so it is the index within that codec's format
        // list; for example STK, the second TIFF row, gives {1, 1}.
        int e = 0;
        for (const ExpectedEntry &x : kEntries) {
            if (std::string(x.codec) != kCodecs[c].name)
                continue;
            // Case-insensitive, so "bmp" and "BMP" resolve to the same place, as lookUps checks
            // with both cases.
            if (name.compare(QLatin1String(x.shortName), Qt::CaseInsensitive) == 0) {
                found = {c, e};
                break;
            }
            ++e;
        }
    }
    return found;
}

bool hasFeature(const ExpectedEntry &e, const std::string &mark)
{
    // Padding with a trailing space and searching " mark " keeps "R" from matching inside "RM" and
    // "W" inside "WM" or "WMP"; for " R RM", " W " is not found but " RM " is.
    return (std::string(e.features) + " ").find(" " + mark + " ") != std::string::npos;
}

std::string filterEntry(const ExpectedEntry &e)
{
    // One filter group ending in the ";;" separator; each bar becomes " *.", so "tif|tiff" gives
    // "(*.tif *.tiff);;".
    return std::string(e.longName) + " (*." + DString(e.extensions).replaceAll("|", " *.") + ");;";
}

// ---- a stand-in codec that accepts every file and counts its calls -------

namespace fake {
// Call counters shared by every test in the process; a test calls fake::reset after registering
// and before the action it measures.
int opens = 0;
int closes = 0;
int releases = 0;
// Last magic bytes handed to validate, kept so shortFileIsOfferedWithZeros can check the zero
// padding.
QByteArray seen;

// Returns 0, which the registry takes as a match (bare::validate returns 0 on match, -1
// otherwise), so this codec accepts any magic.
int validate(const uint8_t *magic, unsigned count)
{
    seen = QByteArray(reinterpret_cast<const char *>(magic), int(count));
    return 0;
}
void release(CodecSession *)
{
    ++releases;
}
int open(CodecSession *, int)
{
    ++opens;
    // Returns failure without recording an error, so any message must come from the registry, as
    // silentCodecFailureStillReported expects.
    return 1; // fails without a word
}
void close(CodecSession *)
{
    ++closes;
}
// Single entry; failedOpenIsReleasedOnClose expects writing FAKE to be refused before the codec is
// called.
const CodecFormatEntry entries[] = {{"FAKE", "Fake format", "fake", 1, 0, 0, 0, 0, {}}};
// magicSize 64 exceeds every built-in size, so registering this descriptor widens the registry's
// magic buffer to 64.
const CodecDescriptor descriptor{
    .version = "0",
    .name = "FAKE CODEC",
    .description = "FAKE",
    .magicSize = 64,
    .formats = {1, 1, entries},
    .validate = validate,
    .release = release,
    .open = open,
    .close = close,
};

// Clears the counters and the seen bytes; nothing else resets them between tests.
void reset()
{
    opens = closes = releases = 0;
    seen.clear();
}
} // namespace fake

// ---- a codec that fills only what it supports: the registry answers for
// every empty slot -----------------------------------------------------------

namespace bare {
int validate(const uint8_t *magic, unsigned count)
{
    // The count check comes first, so memcmp never reads past a magic shorter than four bytes.
    return count >= 4 && std::memcmp(magic, "BARE", 4) == 0 ? 0 : -1;
}
int open(CodecSession *s, int mode)
{
    // Opens through the shared stream helper; emptySlotsAreAnsweredByTheRegistry then sees
    // session().stream set.
    return codecOpenStream(s, mode);
}
const CodecFormatEntry entries[] = {{"BARE", "Bare format", "bare", 1, 1, 0, 0, 0, {}}};
// Only name, magicSize, formats, validate and open are set; the designated initializer leaves
// every other slot value-initialised, so the registry must answer for page reading, closing,
// metadata, preview and writing itself.
const CodecDescriptor descriptor{
    .name = "BARE CODEC",
    .magicSize = 4,
    .formats = {1, 1, entries},
    .validate = validate,
    .open = open,
};
// Formats only: never recognised, never opened.
const CodecFormatEntry listedEntries[] = {{"LISTED", "Listed format", "lst", 1, 0, 0, 0, 0, {}}};
// No magicSize, validate or open, so detection never asks it and a named read fails with its codec
// name in the message.
const CodecDescriptor listed{.name = "LISTED CODEC", .formats = {1, 1, listedEntries}};
} // namespace bare

// Registers both bare descriptors in the constructor after the inherited set, and exposes the
// inherited m_session so tests can check whether a stream is held.
struct BareRegistry : RecordingRegistry {
    BareRegistry()
    {
        registerCodec(&bare::descriptor);
        registerCodec(&bare::listed);
    }
    const CodecSession &session() const { return m_session; }
};



} // namespace

// QTest runs the private slots in declaration order after initTestCase; slots ending in _data
// supply rows for the slot of the same name.
class TestCodecRegistry : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void registrationOrder();
    void lookUps();
    void listings();
    void printedListings();
    void detection();
    void shortFileIsOfferedWithZeros();
    void rawAndVideoNeverDetected();
    void oneShotFailuresAreReported_data();
    void oneShotFailuresAreReported();
    void silentCodecFailureStillReported();
    void failedWriteLeavesNoFile();
    void memoryLoadEqualsFileLoad_data();
    void memoryLoadEqualsFileLoad();
    void memoryWriteEqualsFileWrite();
    void freshRegistrySession();
    void readSession();
    void writeSession();
    void failedOpenIsReleasedOnClose();
    void emptySlotsAreAnsweredByTheRegistry();
    void preview_data();
    void preview();

private:
    // Path of the BMP written in initTestCase, read back by detection, load, preview and session
    // tests.
    QString m_rgbFile;
    // 11x6 pixel, three-plane, 8-bit pattern; the reference raster that reads are compared with.
    OwnedPlanes m_rgb;
};

void TestCodecRegistry::initTestCase()
{
    // 11 wide, 6 high, 3 planes, 8 bits; preview copies 66 bytes per plane, which is 11 x 6.
    rastertesting::fillPattern(m_rgb.p, 11, 6, 3, 8);
    m_rgbFile = testsupport::outPath("rgb.bmp");
    RecordingRegistry r;
    // The written file is the byte-for-byte reference for memoryWriteEqualsFileWrite and
    // writeSession.
    QCOMPARE(r.writeImage(m_rgbFile.toStdString(), m_rgb.get(), "BMP", std::string()), 0);
}

void TestCodecRegistry::registrationOrder()
{
    // A plain DCodecRegistry holds only the built-in codecs, so its count must equal the table's
    // rows.
    DCodecRegistry r;
    QCOMPARE(r.codecCount(), int(std::size(kCodecs)));
    unsigned largestMagic = 0;
    size_t entry = 0;
    for (int i = 0; i < r.codecCount(); ++i) {
        const CodecDescriptor *d = r.descriptorAt(i);
        QVERIFY(d);
        QCOMPARE(d->name, kCodecs[i].name);
        QCOMPARE(d->version, kCodecs[i].version);
        QCOMPARE(d->description, kCodecs[i].description);
        QCOMPARE(d->magicSize, kCodecs[i].magicSize);
        QCOMPARE(d->formats.version, 1u);
        largestMagic = std::max(largestMagic, d->magicSize);
        for (unsigned e = 0; e < d->formats.count; ++e, ++entry) {
            // Checked before indexing, so a registry with more entries than the table fails
            // instead of reading past kEntries.
            QVERIFY(entry < std::size(kEntries));
            const ExpectedEntry &x = kEntries[entry];
            const CodecFormatEntry &got = d->formats.entries[e];
            QCOMPARE(d->name, x.codec);
            QCOMPARE(got.shortName, x.shortName);
            QCOMPARE(got.longName, x.longName);
            QCOMPARE(got.extensions, x.extensions);
            QCOMPARE(got.canRead != 0, hasFeature(x, "R"));
            QCOMPARE(got.canWrite != 0, hasFeature(x, "W"));
            QCOMPARE(got.canReadMetadata != 0, hasFeature(x, "RM"));
            QCOMPARE(got.canWriteMetadata != 0, hasFeature(x, "WM"));
            QCOMPARE(got.canWriteMultiPage != 0, hasFeature(x, "WMP"));
        }
    }
    // The counter must reach exactly the table size, which catches a registry with fewer entries
    // than expected.
    QCOMPARE(entry, std::size(kEntries));
    // The buffer is sized for the widest codec; with these rows that is 56, from the PIC codec.
    QCOMPARE(r.magicBufferSize(), largestMagic);
    // Indexes outside 0..codecCount-1 return null rather than a descriptor.
    QVERIFY(!r.descriptorAt(-1));
    QVERIFY(!r.descriptorAt(r.codecCount()));
    // The video codec answers for no still image, so it stays last.
    QCOMPARE(r.descriptorAt(r.codecCount() - 1)->name, "FFMPEG CODEC");

    // A codec registered later goes last and widens the magic buffer.
    r.registerCodec(&fake::descriptor);
    QCOMPARE(r.codecCount(), int(std::size(kCodecs)) + 1);
    // Registering the 64-byte codec makes the buffer max(64, 56) = 64.
    QCOMPARE(r.magicBufferSize(), std::max(64u, largestMagic));
}

void TestCodecRegistry::lookUps()
{
    DCodecRegistry r;
    for (const ExpectedEntry &x : kEntries) {
        // Expected codec and entry indexes from the tables, checked against findFormat for both
        // letter cases of the name.
        const auto [codec, entry] = expectedLocation(x.shortName);
        for (const QString &name : {QString(x.shortName).toLower(), QString(x.shortName).toUpper()}) {
            // -2 differs from both a valid index and the -1 miss value, so a findFormat that left
            // its outputs untouched would fail.
            int gotCodec = -2, gotEntry = -2;
            r.findFormat(name.toStdString(), &gotCodec, &gotEntry);
            QCOMPARE(gotCodec, codec);
            QCOMPARE(gotEntry, entry);
        }
        const std::string name = x.shortName;
        QVERIFY(r.hasFormat(name));
        QCOMPARE(r.canRead(name), hasFeature(x, "R"));
        QCOMPARE(r.canWrite(name), hasFeature(x, "W"));
        QCOMPARE(r.canWriteMultiPage(name), hasFeature(x, "WMP"));
        QCOMPARE(r.extensionsOf(name), std::string(x.extensions));
        // Text before the first bar: "mpg|mpeg|m1v" gives "mpg"; with no bar find returns npos and
        // substr keeps the whole string.
        QCOMPARE(r.firstExtensionOf(name), std::string(x.extensions).substr(0, std::string(x.extensions).find('|')));
        // Same text as filterEntry without the ";;" separator.
        QCOMPARE(r.filterForFormat(name),
                 std::string(x.longName) + " (*." + DString(x.extensions).replaceAll("|", " *.") + ")");
    }
    // Starting at 0 shows that a miss overwrites both outputs with -1.
    int codec = 0, entry = 0;
    r.findFormat("no such format", &codec, &entry);
    QCOMPARE(codec, -1);
    QCOMPARE(entry, -1);
    QVERIFY(!r.findFormatEntry("nope"));
    QVERIFY(!r.hasFormat("nope"));
    QVERIFY(!r.canRead("nope") && !r.canWrite("nope") && !r.canWriteMultiPage("nope"));
    QVERIFY(r.filterForFormat("nope").empty());
    QVERIFY(r.extensionsOf("nope").empty());
    QVERIFY(r.firstExtensionOf("nope").empty());

    QCOMPARE(r.filterForFormat("bmp"), std::string("Windows Bitmap (*.bmp)"));
    QCOMPARE(r.filterForFormat("MPEG2"), std::string("MPEG 2 (*.mpg *.mpeg *.m2v *.m2t)"));
    QCOMPARE(r.firstExtensionOf("mjpeg"), std::string("mjpeg"));
    // Bit depths: BMP writes up to 8 bits, RAW has no limit, DV cannot write.
    QVERIFY(r.canWriteBitDepth("BMP", 8));
    QVERIFY(!r.canWriteBitDepth("BMP", 16));
    QVERIFY(r.canWriteBitDepth("RAW", 64));
    QVERIFY(!r.canWriteBitDepth("DV", 8));
    QVERIFY(!r.canWriteBitDepth("nope", 8));
}

void TestCodecRegistry::listings()
{
    DCodecRegistry r;
    std::string extensions, all, reading, writing, multiPage, html;
    std::vector<std::string> readNames, writeNames, multiNames;
    for (const ExpectedEntry &e : kEntries) {
        // Every extension list is followed by a bar, so the expected allExtensions string ends
        // with '|', checked below.
        extensions += std::string(e.extensions) + "|";
        all += filterEntry(e);
        if (hasFeature(e, "R")) {
            reading += filterEntry(e);
            readNames.push_back(e.shortName);
        }
        if (hasFeature(e, "W")) {
            writing += filterEntry(e);
            writeNames.push_back(e.shortName);
        }
        if (hasFeature(e, "WMP")) {
            multiPage += filterEntry(e);
            multiNames.push_back(e.shortName);
        }
        html += std::string("  <tr><td>") + e.shortName + "</td><td>" + e.longName + "</td><td>" + e.features +
                "</td><td>" + e.extensions + "</td></tr>\n";
    }
    QCOMPARE(r.allExtensions(), extensions);
    QCOMPARE(r.filterForAllFormats(), all);
    // The "All images" group uses every entry's extensions, write-only formats included; because
    // the list ends with a bar, replaceAll leaves a trailing " *." before ")".
    QCOMPARE(r.filterForReading(),
             "All images (*." + DString(extensions).replaceAll("|", " *.") + ");;" + reading + "All files (*.*)");
    QCOMPARE(r.filterForWriting(), writing);
    QCOMPARE(r.filterForMultiPageWriting(), multiPage);
    // Each row shows the features text exactly as stored, with its leading space.
    QCOMPARE(r.formatsHtml(), "<table>\n  <tr><th>Codec</th><th>Name</th><th>Features</th><th>Extensions</th></tr>\n" +
                                  html + "</table>\n");
    // Short names come back in registration order, filtered by the flag.
    QVERIFY(r.formatNamesByFlag(CodecFormatFlag::Read) == readNames);
    QVERIFY(r.formatNamesByFlag(CodecFormatFlag::Write) == writeNames);
    QVERIFY(r.formatNamesByFlag(CodecFormatFlag::WriteMultiPage) == multiNames);

    // Fixed texts, whatever else is registered.
    QVERIFY(r.allExtensions().back() == '|');
    QVERIFY(r.filterForReading().find(" *.);;") != std::string::npos); // the trailing bar
    QVERIFY(r.formatsHtml().find("  <tr><td>BMP</td><td>Windows Bitmap</td><td> R W</td><td>bmp</td></tr>\n") !=
            std::string::npos);
    // Only the bars are rewritten, with no "*." added in front: "a|b|" becomes "a *.b *.".
    QCOMPARE(DCodecRegistry::barsToFilterPattern("a|b|"), std::string("a *.b *."));
}

void TestCodecRegistry::printedListings()
{
    DCodecRegistry r;
    const int bmp = expectedCodecIndex("KELVO BMP CODEC");
    const std::string text = r.formatsText();
    // One block per codec: "Format <index>: <name> ver: <version>", then one line per entry with
    // its index within the codec, marks in brackets and extensions in angle brackets, then a blank
    // line.
    QVERIFY(text.find(DString::fromFormat("Format %d: KELVO BMP CODEC ver: 1.0.0\n  0: BMP [R W ] <bmp>\n\n", bmp)) !=
            std::string::npos);
    // MJPEG2000 is the fifth video entry (MPEG, MPEG2, MPEG4, MJPEG before it), hence index 4.
    QVERIFY(text.find("  4: MJPEG2000 [R ] <mj2|mjp2>\n") != std::string::npos);
    const std::string xml = r.formatsXml();
    QVERIFY(xml.find(DString::fromFormat("<format index=\"%d\" name=\"KELVO BMP CODEC\" version=\"1.0.0\" >\n"
                                         "  <codec index=\"0\" name=\"BMP\" >\n"
                                         "    <tag name=\"support\" value=\"reading\" />\n"
                                         "    <tag name=\"support\" value=\"writing\" />\n"
                                         "    <tag name=\"extensions\" value=\"bmp\" />\n"
                                         "  </codec>\n"
                                         "</format>\n",
                                         bmp)) != std::string::npos);
    QVERIFY(xml.find("    <tag name=\"support\" value=\"writing multiple pages\" />\n") != std::string::npos);
    // Exactly one bracket pair per entry, so the count of '[' equals the 30 table rows.
    QCOMPARE(std::count(text.begin(), text.end(), '['), std::ptrdiff_t(std::size(kEntries)));
}

void TestCodecRegistry::detection()
{
    RecordingRegistry r;
    // The magic must be read first; detectFormat works on the bytes held from the last
    // readMagicFromFile.
    QCOMPARE(r.readMagicFromFile(m_rgbFile.toStdString()), 0);
    QCOMPARE(r.detectFormat(), expectedCodecIndex("KELVO BMP CODEC"));
    QVERIFY(r.readMagicFromFile(testsupport::outPath("missing").toStdString()) != 0);

    // The first codec in registration order wins: a codec that accepts
    // everything, registered last, never takes a BMP file.
    fake::reset();
    r.registerCodec(&fake::descriptor);
    QCOMPARE(r.readMagicFromFile(m_rgbFile.toStdString()), 0);
    QCOMPARE(r.detectFormat(), expectedCodecIndex("KELVO BMP CODEC"));
    // "QQQ" matches no built-in codec, so only the accept-all codec, registered last, claims it.
    QCOMPARE(r.readMagicFromFile(writeScratchFile("q.bin", "QQQ").toStdString()), 0);
    QCOMPARE(r.detectFormat(), r.codecCount() - 1);
}

void TestCodecRegistry::shortFileIsOfferedWithZeros()
{
    DCodecRegistry r;
    r.registerCodec(&fake::descriptor);
    fake::reset();
    // Fills the whole 64-byte buffer with 'x' first, so leftovers from a longer read would show in
    // the next check.
    QCOMPARE(r.readMagicFromFile(writeScratchFile("first.bin", QByteArray(80, 'x')).toStdString()), 0);
    QCOMPARE(r.readMagicFromFile(writeScratchFile("short.bin", "QQQ").toStdString()), 0);
    QCOMPARE(r.detectFormat(), r.codecCount() - 1);
    QCOMPARE(fake::seen.size(), int(r.magicBufferSize()));
    // A 3-byte file gives "QQQ" followed by 64 - 3 = 61 zero bytes, proving the remainder is
    // cleared rather than kept from the earlier read.
    QCOMPARE(fake::seen, QByteArray("QQQ") + QByteArray(int(r.magicBufferSize()) - 3, '\0'));
}

void TestCodecRegistry::rawAndVideoNeverDetected()
{
    RecordingRegistry r;
    // 200 identical bytes that no registered codec accepts, whatever the extension.
    const QString path = writeScratchFile("pixels.raw", QByteArray(200, 'r'));
    QCOMPARE(r.readMagicFromFile(path.toStdString()), 0);
    QCOMPARE(r.detectFormat(), -1);
    OwnedPlanes planes;
    QVERIFY(r.loadImage(path.toStdString(), planes.get()) != 0);
    // Loading without a format name depends on detection, so the failure names the path and says
    // detection failed.
    QCOMPARE(r.lastError(), '"' + path + "\": cannot detect format");
}

void TestCodecRegistry::oneShotFailuresAreReported_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("error");
    // Each row gives the operation to run, the format name if any, and a substring the single
    // recorded error must contain.
    QTest::newRow("load missing file") << "load"
                                       << "" << "cannot open for reading";
    QTest::newRow("preview missing file") << "preview"
                                          << "" << "cannot open for reading";
    // Refused at once: opening a pipe would wait for a writer.
    QTest::newRow("load a named pipe") << "load pipe"
                                       << "" << "cannot open for reading: it is a named pipe, not a regular file";
    QTest::newRow("load a folder") << "load folder"
                                   << "" << "cannot open for reading: it is a folder, not a regular file";
    QTest::newRow("write unknown format") << "write"
                                          << "NOPE" << "unknown format \"NOPE\"";
    // Only "for writing" is required here, so the exact wording of the video codec's refusal is
    // not fixed.
    QTest::newRow("write video to a folder") << "write folder"
                                             << "avi" << "for writing";
    QTest::newRow("write to a folder") << "write folder"
                                       << "BMP" << "cannot open for writing";
    QTest::newRow("memory unknown format") << "memory"
                                           << "nope" << "unknown format";
}

void TestCodecRegistry::oneShotFailuresAreReported()
{
    QFETCH(QString, operation);
    QFETCH(QString, format);
    QFETCH(QString, error);
    RecordingRegistry r;
    OwnedPlanes planes;
    const std::string missing = testsupport::outPath("does-not-exist.bmp").toStdString();
    int result = 0;
    if (operation == "load")
        result = r.loadImage(missing, planes.get());
    else if (operation == "load folder")
        result = r.loadImage(testsupport::outDir().toStdString(), planes.get());
    else if (operation == "load pipe") {
        const QString pipe = testsupport::outPath("pipe.tif");
        QVERIFY(fifotesting::makeFifo(pipe));
        // returnsWithoutWaiting fails the test if the load blocks, which an open on a FIFO with no
        // writer would do.
        QVERIFY(fifotesting::returnsWithoutWaiting(pipe, [&] { result = r.loadImage(pipe.toStdString(), planes.get()); }));
    }
    else if (operation == "preview")
        result = r.loadPreview(missing, planes.get(), 4, 4);
    else if (operation == "write")
        result = r.writeImage(testsupport::outPath("out.x").toStdString(), m_rgb.get(), format.toStdString(), 90);
    else if (operation == "write folder")
        result = r.writeImage(testsupport::outDir().toStdString(), m_rgb.get(), format.toStdString(), 90);
    else
        result = r.writeImageToMemory(m_rgb.get(), format.toStdString()).empty() ? 1 : 0;
    QVERIFY(result != 0);
    // Each failing call records exactly one error, whichever layer refused it.
    QCOMPARE(r.errors.size(), 1);
    QVERIFY2(r.errors[0].contains(error), qPrintable(r.errors[0]));
}

void TestCodecRegistry::silentCodecFailureStillReported()
{
    RecordingRegistry r;
    r.registerCodec(&fake::descriptor);
    fake::reset();
    const QString path = writeScratchFile("silent.fake", "QQQ");
    OwnedPlanes planes;
    // Detection picks the accept-all codec, whose open fails silently.
    QVERIFY(r.loadImage(path.toStdString(), planes.get()) != 0);
    QCOMPARE(fake::opens, 1);
    // The registry supplies its own message, quoting the path, when the codec returns failure
    // without one.
    QCOMPARE(r.errors, QStringList{'"' + path + "\": cannot open the file for reading"});
    // The one-shot load still lets the codec clean up.
    QCOMPARE(fake::closes, 1);
    QCOMPARE(fake::releases, 1);
}

void TestCodecRegistry::failedWriteLeavesNoFile()
{
    RecordingRegistry r;
    OwnedPlanes twoChannels;
    // Two 16-bit planes; lookUps shows BMP writes only up to 8 bits, so the write is refused.
    rastertesting::fillPattern(twoChannels.p, 4, 4, 2, 16);
    const QString path = testsupport::outPath("refused.bmp");
    QVERIFY(r.writeImage(path.toStdString(), twoChannels.get(), "BMP", 100) != 0);
    QCOMPARE(r.errors.size(), 1);
    // The refused write must leave no partial file behind.
    QVERIFY(!QFile::exists(path));
}

void TestCodecRegistry::memoryLoadEqualsFileLoad_data()
{
    QTest::addColumn<QString>("path");
    // An empty path stands for the test's own BMP; other rows read sample images from fixed system
    // paths and fail with that path if it cannot be read.
    QTest::newRow("our RGB") << QString();
    QTest::newRow("Go palette file") << "/usr/share/gocode/src/golang.org/x/image/testdata/colormap.bmp";
    QTest::newRow("Go TIFF") << "/usr/share/gocode/src/golang.org/x/image/testdata/video-001-strip-64.tiff";
    QTest::newRow("Go JPEG") << "/usr/share/go-1.19/src/image/testdata/video-001.jpeg";
    QTest::newRow("Go PNG") << "/usr/share/go-1.19/src/image/testdata/video-001.png";
}

void TestCodecRegistry::memoryLoadEqualsFileLoad()
{
    QFETCH(QString, path);
    if (path.isEmpty())
        path = m_rgbFile;
    const QByteArray bytes = readWholeFile(path);
    QVERIFY2(!bytes.isEmpty(), qPrintable(path));
    RecordingRegistry r;
    OwnedPlanes fromFile, fromMemory;
    QCOMPARE(r.loadImage(path.toStdString(), fromFile.get()), 0);
    QCOMPARE(r.loadImageFromMemory(reinterpret_cast<const uint8_t *>(bytes.constData()), bytes.size(),
                                   fromMemory.get()),
             0);
    QVERIFY(r.errors.isEmpty());
    // Pixels, palette size, palette contents and image mode must all match between the two load
    // paths.
    QCOMPARE(rastertesting::differences(fromFile.p, fromMemory.p), QString());
    QCOMPARE(fromMemory->info.lutCount, fromFile->info.lutCount);
    QVERIFY(fromMemory->info.lut == fromFile->info.lut);
    QCOMPARE(fromMemory->info.imageMode, fromFile->info.imageMode);

    // A null buffer and a zero size are both refused, each recording one error, so the total
    // becomes 2.
    QVERIFY(r.loadImageFromMemory(nullptr, 10, fromMemory.get()) != 0);
    QVERIFY(r.loadImageFromMemory(reinterpret_cast<const uint8_t *>(bytes.constData()), 0, fromMemory.get()) != 0);
    QCOMPARE(r.errors.size(), 2);
}

void TestCodecRegistry::memoryWriteEqualsFileWrite()
{
    RecordingRegistry r;
    // Lower-case "bmp" is accepted, and the bytes must equal the file initTestCase wrote from the
    // same raster.
    const std::vector<uint8_t> bytes = r.writeImageToMemory(m_rgb.get(), "bmp");
    const QByteArray file = readWholeFile(m_rgbFile);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())), file);
    QVERIFY(r.errors.isEmpty());
    // Null planes give an empty vector and exactly one error.
    QVERIFY(r.writeImageToMemory(nullptr, "BMP").empty());
    QCOMPARE(r.errors.size(), 1);
}

void TestCodecRegistry::freshRegistrySession()
{
    RecordingRegistry r;
    OwnedPlanes planes;
    // Before any start, every query answers a neutral value and page, write and preview calls
    // return 1 without recording errors.
    QVERIFY(!r.sessionIsOpen());
    QCOMPARE(r.sessionPageCount(), 0u);
    QVERIFY(r.sessionMetadataText().empty());
    QCOMPARE(r.sessionReadPage(planes.get(), 0), 1);
    QCOMPARE(r.sessionWritePage(m_rgb.get(), 0), 1);
    QVERIFY(r.sessionReadMetadata(0, -1, -1, -1) == nullptr);
    QCOMPARE(r.sessionPreview(planes.get(), 4, 4), 1);
    QCOMPARE(r.sessionCodecIndex(), -1);
    QCOMPARE(r.sessionSubFormat(), -1);
    QCOMPARE(r.sessionCurrentPage(), 0u);
    QVERIFY(r.sessionCodecName().empty());
    QVERIFY(r.sessionFormatName().empty());
    QVERIFY(!r.isSessionCodec("KELVO BMP CODEC"));
    QVERIFY(!r.isSessionFormat("BMP"));
    r.sessionClose();
    QVERIFY(r.errors.isEmpty());
}

void TestCodecRegistry::readSession()
{
    RecordingRegistry r;
    // "" lets the registry detect the format; "bmp" names it case-insensitively; both must pick
    // the same codec and entry, and the second start replaces the first session.
    for (const std::string format : {"", "bmp"}) {
        QCOMPARE(r.sessionStartRead(m_rgbFile.toStdString(), format), 0);
        QVERIFY(r.sessionIsOpen());
        QCOMPARE(r.sessionCodecIndex(), expectedCodecIndex("KELVO BMP CODEC"));
        QCOMPARE(r.sessionSubFormat(), 0);
        QCOMPARE(r.sessionCodecName(), std::string("KELVO BMP CODEC"));
        QVERIFY(r.isSessionFormat("BMP"));
        QVERIFY(!r.isSessionFormat("bmp")); // exact, unlike the look-ups
        QCOMPARE(r.sessionPageCount(), 1u);
        // A session with no stored tags still returns a list, with count 0.
        QCOMPARE(r.sessionReadMetadata(0, -1, -1, -1)->count, 0u);
        OwnedPlanes planes;
        QCOMPARE(r.sessionReadPage(planes.get(), 0), 0);
        QCOMPARE(rastertesting::differences(planes.p, m_rgb.p), QString());
    }
    // Starting another session closes the first.
    QCOMPARE(r.sessionStartRead(m_rgbFile.toStdString(), "RAW"), 0);
    QCOMPARE(r.sessionCodecName(), std::string("KELVO RAW CODEC"));
    // A failed start leaves no session open, even though one was open before.
    QVERIFY(r.sessionStartRead(testsupport::outPath("nothing.bmp").toStdString(), "BMP") != 0);
    QVERIFY(!r.sessionIsOpen());
    QVERIFY(r.sessionStartRead(m_rgbFile.toStdString(), "NOPE") != 0);
    // The RAW start recorded nothing; the missing file and the unknown name add one error each.
    QCOMPARE(r.errors.size(), 2);
    QVERIFY(r.errors[0].contains("cannot open for reading"));
    QVERIFY(r.errors[1].contains("unknown format \"NOPE\""));
}

void TestCodecRegistry::writeSession()
{
    RecordingRegistry r;
    const QString path = testsupport::outPath("session.bmp");
    QCOMPARE(r.sessionStartWrite(path.toStdString(), "BMP"), 0);
    QCOMPARE(r.sessionWritePage(m_rgb.get(), 0), 0);
    // Writing page 0 leaves the current page at 0.
    QCOMPARE(r.sessionCurrentPage(), 0u);
    r.sessionClose();
    // The file is compared only after sessionClose, and must match the one-shot write byte for
    // byte.
    QCOMPARE(readWholeFile(path), readWholeFile(m_rgbFile));
    // Reading and writing are told apart: a read session writes nothing.
    QCOMPARE(r.sessionStartRead(path.toStdString()), 0);
    QVERIFY(r.sessionWritePage(m_rgb.get(), 0) != 0);
    QVERIFY(r.sessionStartWrite(path.toStdString(), "NOPE") != 0);
    QVERIFY(!r.sessionIsOpen());
    // The write into a read session and the unknown format name each record one error.
    QCOMPARE(r.errors.size(), 2);
    QVERIFY(r.errors[1].contains("unknown format"));
}

void TestCodecRegistry::failedOpenIsReleasedOnClose()
{
    RecordingRegistry r;
    r.registerCodec(&fake::descriptor);
    fake::reset();
    QVERIFY(r.sessionStartRead(writeScratchFile("x.fake", "QQQ").toStdString()) != 0);
    QVERIFY(!r.sessionIsOpen());
    // Detection picks the accept-all codec, whose open fails, so no session is open afterwards.
    QCOMPARE(fake::opens, 1);
    // The failed open may have left something: each close lets the codec
    // release it, and a second close is harmless.
    r.sessionClose();
    r.sessionClose();
    // Each explicit close calls the codec's close and release once, even with no session open: two
    // closes give 2 and 2.
    QCOMPARE(fake::closes, 2);
    QCOMPARE(fake::releases, 2);
    QVERIFY(!r.sessionIsOpen());
    // Starting again after a failed start releases its leftovers first.
    QVERIFY(r.sessionStartRead(writeScratchFile("y.fake", "QQQ").toStdString()) != 0);
    QCOMPARE(fake::opens, 2);
    QVERIFY(r.sessionStartRead(m_rgbFile.toStdString()) == 0);
    // The two later starts together bring close and release from 2 to 4.
    QCOMPARE(fake::closes, 4);
    QCOMPARE(fake::releases, 4);
    // A format without a writer is refused before its codec is asked.
    fake::reset();
    QVERIFY(r.sessionStartWrite(testsupport::outPath("x.fake").toStdString(), "FAKE") != 0);
    QVERIFY(r.lastError().contains("cannot be written"));
    r.sessionClose();
    // Refusal and the following close touch none of the codec's callbacks.
    QCOMPARE(fake::opens + fake::closes + fake::releases, 0);
}

void TestCodecRegistry::emptySlotsAreAnsweredByTheRegistry()
{
    BareRegistry r;
    const QString path = writeScratchFile("x.bare", "BARE and some bytes");
    const std::string name = path.toStdString();
    const QString quoted = '"' + path + "\": ";
    OwnedPlanes planes;

    // No readPage: the load fails and says why; no close: the stream is
    // still closed.
    QVERIFY(r.loadImage(name, planes.get()) != 0);
    // The message quotes the path and names the codec, since the codec fills no page reader.
    QCOMPARE(r.errors, QStringList{quoted + "BARE CODEC: reading pages is not supported"});

    QCOMPARE(r.sessionStartRead(name), 0);
    QCOMPARE(r.sessionCodecName(), std::string("BARE CODEC"));
    // The stream was opened by codecOpenStream inside bare::open.
    QVERIFY(r.session().stream);
    QCOMPARE(r.sessionPageCount(), 0u);
    const CodecTagList *tags = r.sessionReadMetadata(0, -1, -1, -1);
    // With no metadata slot the registry returns an empty tag list, not null.
    QVERIFY(tags && tags->count == 0);
    QVERIFY(r.sessionMetadataText().empty());
    QVERIFY(r.sessionPreview(planes.get(), 4, 4) != 0);
    r.sessionClose();
    // The registry drops the stream on close although the codec has no close slot; the second
    // close must not fail.
    QVERIFY(!r.session().stream);
    r.sessionClose();

    // No writePage: the format is refused before any file is made.
    r.errors.clear();
    rastertesting::fillPattern(planes.p, 2, 2, 1, 8);
    const QString out = testsupport::outPath("refused.bare");
    // Removes any earlier output so the existence check cannot pass or fail on a stale file.
    QFile::remove(out);
    QVERIFY(r.writeImage(out.toStdString(), planes.get(), "BARE", 100) != 0);
    QVERIFY(!QFile::exists(out));
    QVERIFY2(r.lastError().contains("cannot be written"), qPrintable(r.lastError()));

    // No validate and no open: never detected, and a named read says why.
    r.errors.clear();
    // 64 zero bytes: bare::validate rejects them, the listed codec has no validate to ask, and no
    // built-in codec accepts them, so detection returns -1.
    QCOMPARE(r.readMagicFromFile(writeScratchFile("x.lst", QByteArray(64, 0)).toStdString()), 0);
    QCOMPARE(r.detectFormat(), -1);
    QVERIFY(r.sessionStartRead(name, "LISTED") != 0);
    QCOMPARE(r.errors, QStringList{quoted + "LISTED CODEC: reading is not supported"});
    r.sessionClose();
}

void TestCodecRegistry::preview_data()
{
    // Empty region means the whole page; zero preview size means no resizing.
    QTest::addColumn<QList<unsigned>>("region"); // x, y, width, height; empty for none
    QTest::addColumn<unsigned>("previewWidth");
    QTest::addColumn<unsigned>("previewHeight");
    QTest::addColumn<QList<unsigned>>("expected"); // x, y, width, height of the page before resizing
    QTest::newRow("whole page") << QList<unsigned>{} << 0u << 0u << QList<unsigned>{0, 0, 11, 6};
    QTest::newRow("full region keeps every pixel") << QList<unsigned>{0, 0, 11, 6} << 0u << 0u
                                                   << QList<unsigned>{0, 0, 11, 6};
    QTest::newRow("inner region") << QList<unsigned>{2, 1, 3, 4} << 0u << 0u << QList<unsigned>{2, 1, 3, 4};
    // Clipped to the page: an 11x6 page starting at x 9, y 4 leaves 2 columns and 2 rows.
    QTest::newRow("region past the edge") << QList<unsigned>{9, 4, 50, 50} << 0u << 0u
                                          << QList<unsigned>{9, 4, 2, 2};
    // A start beyond the page is pulled back to the last column 10 and row 5, giving a 1x1 region.
    QTest::newRow("start past the edge") << QList<unsigned>{40, 40, 5, 5} << 0u << 0u
                                         << QList<unsigned>{10, 5, 1, 1};
    QTest::newRow("resized") << QList<unsigned>{} << 5u << 3u << QList<unsigned>{0, 0, 11, 6};
}

void TestCodecRegistry::preview()
{
    QFETCH(QList<unsigned>, region);
    QFETCH(unsigned, previewWidth);
    QFETCH(unsigned, previewHeight);
    QFETCH(QList<unsigned>, expected);
    OwnedPlanes want;
    // Builds the expected raster from the reference: copy each 66-byte plane, crop to the expected
    // region, then nearest-neighbour resize when a preview size is given.
    allocRasterPlanes(want.get(), 11, 6, 3, 8);
    for (unsigned c = 0; c < 3; ++c)
        std::memcpy(want->planes[c], m_rgb->planes[c], 66);
    QCOMPARE(cropPlanes(want.get(), expected[0], expected[1], expected[2], expected[3]), 0);
    if (previewWidth)
        QCOMPARE(resizePlanesNearest(want.get(), previewWidth, previewHeight), 0);

    RecordingRegistry r;
    OwnedPlanes oneShot, session;
    const std::string file = m_rgbFile.toStdString();
    if (region.isEmpty()) {
        QCOMPARE(r.loadPreview(file, oneShot.get(), previewWidth, previewHeight), 0);
        // Session previews work on an open read session, which must stay open afterwards.
        QCOMPARE(r.sessionStartRead(file), 0);
        QCOMPARE(r.sessionPreview(session.get(), previewWidth, previewHeight), 0);
    } else {
        QCOMPARE(r.loadPreview(file, oneShot.get(), region[0], region[1], region[2], region[3], previewWidth,
                               previewHeight),
                 0);
        QCOMPARE(r.sessionStartRead(file), 0);
        QCOMPARE(r.sessionPreview(session.get(), region[0], region[1], region[2], region[3], previewWidth,
                                  previewHeight),
                 0);
    }
    QVERIFY(r.sessionIsOpen());
    // The one-shot and session paths must give the same pixels as the expected raster, with no
    // errors recorded.
    QCOMPARE(rastertesting::differences(oneShot.p, want.p), QString());
    QCOMPARE(rastertesting::differences(session.p, want.p), QString());
    QVERIFY(r.errors.isEmpty());
}

QTEST_APPLESS_MAIN(TestCodecRegistry)
#include "tst_dcodecregistry.moc"
