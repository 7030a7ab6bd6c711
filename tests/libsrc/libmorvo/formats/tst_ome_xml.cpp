// The OME-XML writer: documents Python's XML parser accepts, Base64 planes
// that decode to the pixels, sizes and types as the pages state them.
#include "dcodecregistry.h"
#include "formats/ome/ome_codec.h"
#include "tiff_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Parses a document with xml.etree and prints the Pixels and Image
// attributes, the creation date and every BinData decoded, as hex.
const char kParse[] = R"(
import base64, json, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
found = {"bins": []}
for e in root.iter():
    tag = e.tag.split("}")[-1]
    if tag in ("Image", "Pixels"):
        found[tag] = e.attrib
    elif tag == "CreationDate":
        found["date"] = e.text
    elif tag == "BinData":
        found["bins"].append(base64.b64decode(e.text or "").hex())
print(json.dumps(found))
)";

// Runs the script above; if Python fails, the test is marked failed and an empty object is
// returned, so later lookups compare against empty values.
QJsonObject parse(const QString &path)
{
    const testsupport::ToolResult r = testsupport::runPython(kParse, {path});
    if (!r.ok) {
        QTest::qFail(r.err.constData(), __FILE__, __LINE__);
        return {};
    }
    return QJsonDocument::fromJson(r.out).object();
}

// Fills each byte with (i x 11 + c x 37 + seed x 5 + 1) mod 256, so every channel and every page
// holds different bytes; for example byte 0 of channel 1 with seed 1 is 43. The caller frees the
// planes.
RasterPlanes makePage(unsigned w, unsigned h, unsigned channels, unsigned depth, RasterPixelType type, unsigned seed)
{
    RasterPlanes p;
    allocRasterPlanes(&p, w, h, channels, depth);
    p.info.pixelType = type;
    for (unsigned c = 0; c < channels; ++c) {
        auto *b = static_cast<uint8_t *>(p.planes[c]);
        for (uint64_t i = 0; i < rasterPlaneBytes(p.info); ++i)
            b[i] = static_cast<uint8_t>(i * 11 + c * 37 + seed * 5 + 1);
    }
    return p;
}

// Writes pages through the registry's write session as the format "OME".
int writeOme(const QString &path, QList<RasterPlanes> &pages, QStringList *errors = nullptr)
{
    // Each call uses a fresh registry; its error callback appends to `errors` only when a list is
    // given.
    DCodecRegistry registry;
    registry.error = [errors](int, const char *text) {
        if (errors)
            *errors << QString::fromUtf8(text);
        return 0;
    };
    // If the write session cannot start, no page is written and the call returns 1.
    if (registry.sessionStartWrite(path.toStdString(), "OME") != 0)
        return 1;
    int r = 0;
    // Results are ORed, so one refused page makes the call fail while the pages after it are still
    // offered; otherPagesRefused depends on this.
    for (int i = 0; i < pages.size(); ++i)
        r |= registry.sessionWritePage(&pages[i], unsigned(i));
    // The session is closed even when no page was written, which closedWithoutPages relies on.
    registry.sessionClose();
    return r;
}

} // namespace

class TestOmeXml : public QObject {
    Q_OBJECT

private slots:
    void base64_data();
    void base64();
    void pagesDecodeToPixels_data();
    void pagesDecodeToPixels();
    void sizesFollowThePlanes_data();
    void sizesFollowThePlanes();
    void otherPagesRefused();
    void closedWithoutPages();
    void neverReadsFiles();
};

void TestOmeXml::base64_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // Empty input gives empty text; one or two leftover bytes are padded with "==" or "=".
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("one byte") << QByteArray("f") << "Zg==";
    QTest::newRow("two bytes") << QByteArray("fo") << "Zm8=";
    QTest::newRow("three bytes") << QByteArray("foo") << "Zm9v";
    QTest::newRow("six bytes") << QByteArray("foobar") << "Zm9vYmFy";
    // Bytes with the high bit set, and a zero byte, must map to the right characters as well.
    QTest::newRow("high bits") << QByteArray("\xff\xfe\x00\x80", 4) << "//4AgA==";
}

void TestOmeXml::base64()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(omeBase64(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                              uint64_t(bytes.size()))),
             text);
}

void TestOmeXml::pagesDecodeToPixels_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("resUnit");
    QTest::addColumn<QString>("pixelType");
    QTest::addColumn<QString>("pixelSize");
    QTest::newRow("u8 in micrometres") << 8 << int(RasterPixelUnsigned) << int(RasterResMicrometre) << "Uint8"
                                       << "0.500000";
    // A resolution of 0.5 nm is expected as a pixel size of 0.0005, which is the size in
    // micrometres.
    QTest::newRow("i16 in nanometres") << 16 << int(RasterPixelSigned) << int(RasterResNanometre) << "int16"
                                       << "0.000500";
    QTest::newRow("f32 without a size") << 32 << int(RasterPixelFloat) << int(RasterResUnset) << "float" << "";
    // Samples of 12 bits are widened to Uint16 and samples of 4 bits to Uint8; an inch or unset
    // unit gives no pixel size.
    QTest::newRow("12 bits as 16") << 12 << int(RasterPixelUnsigned) << int(RasterResInch) << "Uint16" << "";
    QTest::newRow("4 bits as bytes") << 4 << int(RasterPixelUnsigned) << int(RasterResUnset) << "Uint8" << "";
}

// Two pages of three channels: six BinData elements in one Pixels
// element, with page 0's sizes; packed samples widened to their type.
void TestOmeXml::pagesDecodeToPixels()
{
    QFETCH(int, depth);
    QFETCH(int, type);
    QFETCH(int, resUnit);
    QFETCH(QString, pixelType);
    QFETCH(QString, pixelSize);
    QList<RasterPlanes> pages;
    for (unsigned i = 0; i < 2; ++i) {
        pages << makePage(5, 3, 3, unsigned(depth), RasterPixelType(type), i);
        pages.last().info.resUnit = unsigned(resUnit);
        pages.last().info.xRes = pages.last().info.yRes = 0.5;
        // Each page states a Z size of 2, and two pages are written, so both Z planes are filled.
        pages.last().info.zSize = 2;
    }
    // The name holds &, < and >, so Image Name can equal the path only if the writer escapes these
    // characters for XML.
    const QString path =
        testsupport::outPath(QString("a & <b> %1.ome").arg(QTest::currentDataTag()).replace(' ', '-'));
    QStringList errors;
    QCOMPARE(writeOme(path, pages, &errors), 0);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join("; ")));

    const QJsonObject found = parse(path);
    const QJsonObject pixels = found["Pixels"].toObject();
    QCOMPARE(pixels["PixelType"].toString(), pixelType);
    QCOMPARE(pixels["SizeX"].toString(), QString("5"));
    QCOMPARE(pixels["SizeC"].toString(), QString("3"));
    QCOMPARE(pixels["SizeZ"].toString(), QString("2"));
    QCOMPARE(pixels["SizeT"].toString(), QString("1"));
    const QJsonObject image = found["Image"].toObject();
    QCOMPARE(image["Name"].toString(), path);
    QCOMPARE(image["PixelSizeX"].toString(), pixelSize);
    // The date has to be a real timestamp of 19 characters (YYYY-MM-DDTHH:MM:SS) and not the fixed
    // placeholder.
    QVERIFY2(found["date"].toString() != "1111-11-11T11:11:11" && found["date"].toString().size() == 19,
             qPrintable(found["date"].toString()));

    const QJsonArray bins = found["bins"].toArray();
    // Two pages of three channels give six elements in page order: element i is channel i % 3 of
    // page i / 3.
    QCOMPARE(bins.size(), 6);
    for (int i = 0; i < 6; ++i) {
        RasterPlanes &page = pages[i / 3];
        const unsigned c = unsigned(i % 3);
        QByteArray expected;
        const auto *bytes = static_cast<const uint8_t *>(page.planes[c]);
        if (depth % 8 == 0) {
            expected = QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(rasterPlaneBytes(page.info)));
        } else {
            // Packed samples, most significant bits first, row by row.
            const uint64_t line = rasterLineBytes(page.info);
            for (unsigned y = 0; y < 3; ++y)
                for (unsigned x = 0; x < 5; ++x) {
                    unsigned v = 0;
                    // Gathers bits x x depth up to (x + 1) x depth - 1, most significant first; at
                    // 4 bits, x = 1 is the low nibble of the row's first byte.
                    for (unsigned b = x * unsigned(depth); b < (x + 1) * unsigned(depth); ++b)
                        v = (v << 1) | ((bytes[y * line + b / 8] >> (7 - b % 8)) & 1u);
                    if (depth == 12) {
                        // A 12-bit sample is expected as a 16-bit value in the host's byte order.
                        const uint16_t w = uint16_t(v);
                        expected += QByteArray(reinterpret_cast<const char *>(&w), 2);
                    } else {
                        expected += char(v);
                    }
                }
        }
        QCOMPARE(bins[i].toString(), QString::fromLatin1(expected.toHex()));
    }
    for (RasterPlanes &p : pages)
        freeRasterPlanes(&p);
}

void TestOmeXml::sizesFollowThePlanes_data()
{
    QTest::addColumn<int>("firstZ");
    QTest::addColumn<int>("firstT");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("z");
    QTest::addColumn<QString>("t");
    // The first page states Z 1 but four pages are written, so the writer reports SizeZ 4.
    QTest::newRow("first page says one plane, four written") << 1 << 1 << 4 << "4" << "1";
    // More pages than the stated T of 3 are written, so they are counted along T.
    QTest::newRow("time series, more written") << 1 << 3 << 5 << "1" << "5";
    QTest::newRow("z and t filled") << 2 << 2 << 4 << "2" << "2";
    // The stated Z of 3 is cut down to the 2 pages actually written.
    QTest::newRow("z stack, fewer written") << 3 << 1 << 2 << "2" << "1";
    // A stated size of 0 is reported as 1.
    QTest::newRow("a size of 0") << 0 << 1 << 1 << "1" << "1";
}

// The sizes the document states hold exactly the planes it carries.
void TestOmeXml::sizesFollowThePlanes()
{
    QFETCH(int, firstZ);
    QFETCH(int, firstT);
    QFETCH(int, pages);
    QFETCH(QString, z);
    QFETCH(QString, t);
    QList<RasterPlanes> written;
    for (int i = 0; i < pages; ++i) {
        written << makePage(3, 2, 2, 8, RasterPixelUnsigned, unsigned(i));
        written.last().info.zSize = i == 0 ? unsigned(firstZ) : 1;
        written.last().info.tSize = i == 0 ? unsigned(firstT) : 1;
    }
    const QString path = testsupport::outPath(QStringLiteral("sizes.ome"));
    QStringList errors;
    QCOMPARE(writeOme(path, written, &errors), 0);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join("; ")));
    const QJsonObject found = parse(path);
    const QJsonObject pixels = found["Pixels"].toObject();
    QCOMPARE(pixels["SizeZ"].toString(), z);
    QCOMPARE(pixels["SizeT"].toString(), t);
    QCOMPARE(pixels["SizeC"].toString(), QString("2"));
    // One BinData element for each Z and T position in each of the 2 channels.
    QCOMPARE(found["bins"].toArray().size(), z.toInt() * t.toInt() * 2);
    for (RasterPlanes &p : written)
        freeRasterPlanes(&p);
}

// One Pixels element holds planes of one size and type.
void TestOmeXml::otherPagesRefused()
{
    // Page index 1 has three channels and index 2 has 16 bits, so both differ from page 0; index 3
    // matches page 0 and is kept.
    QList<RasterPlanes> pages{makePage(3, 2, 2, 8, RasterPixelUnsigned, 0), makePage(3, 2, 3, 8, RasterPixelUnsigned, 1),
                              makePage(3, 2, 2, 16, RasterPixelUnsigned, 2), makePage(3, 2, 2, 8, RasterPixelUnsigned, 3)};
    const QString path = testsupport::outPath(QStringLiteral("mixed.ome"));
    QStringList errors;
    QVERIFY(writeOme(path, pages, &errors) != 0);
    // The messages count pages from 1: "page 2" and "page 3" are the refused indexes 1 and 2.
    QCOMPARE(errors.size(), 2);
    QVERIFY2(errors[0].contains("page 2 differs from the first page"), qPrintable(errors[0]));
    QVERIFY2(errors[1].contains("page 3 differs"), qPrintable(errors[1]));
    const QJsonObject found = parse(path);
    // Pages 0 and 3 are kept, each with two channels, which gives Z 2 and four BinData elements.
    QCOMPARE(found["Pixels"].toObject()["SizeZ"].toString(), QString("2"));
    QCOMPARE(found["bins"].toArray().size(), 4);
    for (RasterPlanes &p : pages)
        freeRasterPlanes(&p);
}

void TestOmeXml::closedWithoutPages()
{
    const QString path = testsupport::outPath("empty.ome");
    QList<RasterPlanes> none;
    QCOMPARE(writeOme(path, none), 0);
    const QJsonObject found = parse(path);
    // Closing without pages still produces a document that parses, but it has no Pixels element.
    QVERIFY(!found.contains("Pixels"));
    QCOMPARE(found["bins"].toArray().size(), 0);
}

void TestOmeXml::neverReadsFiles()
{
    QList<RasterPlanes> pages{makePage(2, 1, 1, 8, RasterPixelUnsigned, 0)};
    const QString path = testsupport::outPath("two-pixels.ome");
    QCOMPARE(writeOme(path, pages), 0);
    freeRasterPlanes(&pages[0]);
    // Two bytes: four characters, the last a pad.
    QVERIFY(tifftest::readFile(path).contains(">AQw=</Bin:BinData>"));
    DCodecRegistry registry;
    // Reading is refused whether the format is left empty or named as "OME".
    QVERIFY(registry.sessionStartRead(path.toStdString(), std::string()) != 0);
    QVERIFY(registry.sessionStartRead(path.toStdString(), "OME") != 0);
}

QTEST_APPLESS_MAIN(TestOmeXml)
#include "tst_ome_xml.moc"
