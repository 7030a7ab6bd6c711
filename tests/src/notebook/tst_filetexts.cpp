// The notebook on today's files, as a user browses them: tifffile's OME-TIFF
// with named channels (one in UTF-8) and an acquisition date, then
// ImageMagick's TIFF with a Latin-1 "µm" in its description. The tag view
// and the form show the texts as the files wrote them, and the date field
// the file's time.
#include "filetexts.h"
#include "mainwindow.h"
#include "notebooktestsupport.h"

#include <QDateTimeEdit>
#include <QLineEdit>

using namespace testsupport;

namespace {

// Builds a template of four fields, each filled by an autofill key: file_name, date_time,
// channel_1_name and the custom Image Description tag, which are the values this test reads.
QByteArray textsTemplate()
{
    return R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="texts" version="1.0" description="test"/>
  <widget><label>Name</label><tag_name>FileName</tag_name><value autofill="file_name"/>
    <type formelement="lineedit"/></widget>
  <widget><label>Taken</label><tag_name>taken</tag_name><value autofill="date_time"/>
    <type formelement="datetimeedit"/></widget>
  <widget><label>Second channel</label><tag_name>channel</tag_name><value autofill="channel_1_name"/>
    <type formelement="lineedit"/></widget>
  <widget><label>Description</label><tag_name>description</tag_name>
    <value autofill="custom/Image Description"/><type formelement="lineedit"/></widget>
</xdma>
)";
}

// The value the tag view shows for a key.
QString tagRow(const QWidget &window, const QString &key)
{
    // Reads the value shown for key in the window's metadataTextEdit view.
    return filetexts::shownValue(window, QStringLiteral("metadataTextEdit"), key);
}

} // namespace

// One test browses two generated files held in m_images, with the user settings cleared first.
class TestFileTexts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { clearUserSettings(); }
    void cleanup() { closePopups(); }
    void browseTodaysFiles();

private:
    QString m_images;
};

void TestFileTexts::initTestCase()
{
    // The template is written under templatesFolder() so the window can load it by path.
    QVERIFY(writeFile(templatesFolder() + QStringLiteral("/texts.cix"), textsTemplate()));
    m_images = outPath(QStringLiteral("images"));
    QDir().mkpath(m_images);
    QUILLARY_REQUIRE_TOOL(filetexts::writeNamedOmeTiff(m_images + QStringLiteral("/named.ome.tif")));
    QUILLARY_REQUIRE_TOOL(filetexts::writeLatin1DescriptionTiff(m_images + QStringLiteral("/latin1.tif")));
    // Removing this file beside the OME-TIFF keeps the listing to exactly the two images that are
    // awaited.
    QFile::remove(m_images + QStringLiteral("/named.ome.tif.planes"));
}

void TestFileTexts::browseTodaysFiles()
{
    // The window lists the process's current folder, so it is set before the window is built.
    QDir::setCurrent(m_images);
    MainWindow window;
    window.resize(1100, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/texts.cix"), true));
    QTreeView *tree = fileTree(window);
    QVERIFY(waitForListing(tree, {"latin1.tif", "named.ome.tif"}));

    clickRow(tree, m_images + QStringLiteral("/named.ome.tif"));
    QCOMPARE(window.shownFile(), m_images + QStringLiteral("/named.ome.tif"));
    // Channels 0 to 2 each appear in the tag view under their channel_N_name key, with the names
    // as written.
    for (int c = 0; c < 3; ++c)
        QCOMPARE(tagRow(window, QStringLiteral("channel_%1_name").arg(c)), filetexts::channelNames()[c]);
    QCOMPARE(qobject_cast<QDateTimeEdit *>(fieldWidget(window, "taken"))->dateTime(), filetexts::acquired());
    // The "channel" field takes channel_1_name, so it must hold the second of the names.
    QCOMPARE(qobject_cast<QLineEdit *>(fieldWidget(window, "channel"))->text(), filetexts::channelNames()[1]);
    QVERIFY(window.grab().save(outPath(QStringLiteral("notebook-named-channels.png"))));

    clickRow(tree, m_images + QStringLiteral("/latin1.tif"));
    QCOMPARE(window.shownFile(), m_images + QStringLiteral("/latin1.tif"));
    // The Latin-1 description must read the same in the tag view and in the Description field.
    QCOMPARE(tagRow(window, QStringLiteral("custom/Image Description")), filetexts::micrometreDescription());
    QCOMPARE(qobject_cast<QLineEdit *>(fieldWidget(window, "description"))->text(), filetexts::micrometreDescription());
    QVERIFY(window.grab().save(outPath(QStringLiteral("notebook-latin1-description.png"))));
}

QUILLARY_APP_TEST_MAIN(TestFileTexts)
#include "tst_filetexts.moc"
