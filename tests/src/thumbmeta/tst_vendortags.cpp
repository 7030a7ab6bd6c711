// The notebook's tag view of the microscopy vendors' TIFF variants: what a
// user sees beside the thumbnail of an STK, LSM, Fluoview or PSIA file. The
// fixtures come from tests/data/tiff/make_vendor.py (held against tifffile
// and gwyddion in tst_tiff_vendor).
#include "qimagethumbmeta.h"

#include "apptestsupport.h"

using namespace testsupport;

// A data-driven Qt test: each row added in tagViewShowsVendorTags_data is one run of
// tagViewShowsVendorTags, with that row's values fetched by column name.
class TestVendorTags : public QObject {
    Q_OBJECT

private slots:
    void tagViewShowsVendorTags_data();
    void tagViewShowsVendorTags();
};

void TestVendorTags::tagViewShowsVendorTags_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("lines");
    // Each row pairs a fixture kind, passed to make_vendor.py, with lines that must appear in the
    // tag HTML, each written as a tag name followed by its value in bold.
    QTest::newRow("STK") << "stk"
                         << QStringList{"format: <b>STK</b>", "image_num_p: <b>4</b>", "image_num_t: <b>4</b>",
                                        "label: <b>stack one</b>", "pixel_resolution_x: <b>0.100000</b>",
                                        "date_time_planes/1: <b>2008-11-01 14:06:11</b>",
                                        "custom/AcquiredFrom: <b>Photometrics</b>",
                                        "stage_position_x_planes/3: <b>10.300000</b>"};
    QTest::newRow("LSM") << "lsm"
                         << QStringList{"format: <b>LSM</b>", "image_num_p: <b>3</b>", "image_num_c: <b>2</b>",
                                        "objective: <b>Plan-Apochromat 63x/1.40 Oil</b>",
                                        "custom/Recording/Tracks/Track2/Name: <b>Track B</b>",
                                        "custom/Recording/Tracks/Track2/Detection channels/Detection channel2/"
                                        "Detector Gain: <b>712.500000</b>",
                                        "pixel_resolution_y: <b>0.250000</b>"};
    QTest::newRow("Fluoview") << "fluoview"
                              << QStringList{"format: <b>FLUOVIEW</b>", "image_num_p: <b>3</b>",
                                             "channel_0_name: <b>FITC</b>", "channel_1_name: <b>TRITC</b>",
                                             "display_channel_green: <b>1</b>", "objective: <b>UPLAPO 60x</b>",
                                             "date_time: <b>2008-10-31 14:05:09</b>",
                                             "pixel_resolution_unit_z: <b>microns</b>"};
    // The PSIA row checks image_num_x and image_num_y, not the plane count that the other rows
    // check.
    QTest::newRow("PSIA") << "psia"
                          << QStringList{"format: <b>PSIA</b>", "image_num_x: <b>8</b>", "image_num_y: <b>5</b>",
                                         "custom/Source: <b>Topography</b>", "custom/Head Mode: <b>AFM</b>",
                                         "custom/Scan Rate: <b>0.80 (Hz)</b>",
                                         "custom/Comments: <b>scanned on a Tuesday</b>"};
}

// Builds the fixture for the row's kind into the output directory, loads it, and requires a
// thumbnail before checking the tags.
void TestVendorTags::tagViewShowsVendorTags()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, lines);
    const QString path = outPath(kind + ".tif");
    QUILLARY_REQUIRE_TOOL(runTool(python(), {dataPath("tiff/make_vendor.py"), "make", kind, path}));
    QImageThumbMeta meta;
    QVERIFY(meta.load(path));
    // On failure, the message is the loader's errorText, so a broken fixture shows why it has no
    // thumbnail.
    QVERIFY2(!meta.hasNoThumbnail(), qPrintable(meta.errorText()));
    meta.thumbnail().save(outPath(kind + "-thumbnail.png")); // to look at
    // The checks are substring matches: order, extra tags and surrounding text do not matter.
    const QString html = meta.tagsAsHtml();
    // On a miss, the message prints the expected line, a separator and the whole HTML, so the
    // nearest actual line can be found.
    for (const QString &line : lines)
        QVERIFY2(html.contains(line), qPrintable(line + "\n---\n" + html));
}

QUILLARY_APP_TEST_MAIN(TestVendorTags)
#include "tst_vendortags.moc"
