// The viewer shows the texts of today's files as they were written: the
// channel names of tifffile's OME-TIFF (one in UTF-8) in the channel list,
// also after the channels are put in other colours, and in the metadata;
// the "µm" of ImageMagick's TIFF descriptions, in Latin-1 and in UTF-8, in
// the metadata.
#include "apptestsupport.h"
#include "filetexts.h"
#include "laidouttexts.h"
#include "dconfig.h"
#include "overlaybars.h"
#include "scalebar.h"
#include "tagrows.h"
#include "tileviewer.h"
#include "wvcontrolswidget.h"

#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QTextDocument>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>

namespace {

QComboBox *combo(WVControlsWidget *panel, const char *colour)
{
    return panel->findChild<QComboBox *>(QLatin1String(colour) + QLatin1String("Combo"));
}

QString rowText(WVControlsWidget *panel, const char *colour)
{
    const auto *label = panel->findChild<QLabel *>(QLatin1String(colour) + QLatin1String("Label"));
    return (label ? label->text() : QStringLiteral("?")) + QLatin1Char(' ') + combo(panel, colour)->currentText();
}


// The value the panel's metadata shows for a key.
QString metadataRow(WVControlsWidget *panel, const QString &key)
{
    return filetexts::shownValue(*panel, QStringLiteral("metaEdit"), key);
}

} // namespace

class TestTileViewerTexts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup() { viewer.reset(); }
    void channelNamesInTheList();
    void metadataTextsAsWritten();
    void longDescriptionBounded();
    void longKeyBounded();

private:
    // Opens the file in the shown viewer and paints it.
    bool openShown(const QString &path);

    std::unique_ptr<TileViewer> viewer;
    QString named;
    QString latin1;
    QString utf8;
};

void TestTileViewerTexts::initTestCase()
{
    named = testsupport::outPath(QStringLiteral("named.ome.tif"));
    latin1 = testsupport::outPath(QStringLiteral("latin1.tif"));
    QUILLARY_REQUIRE_TOOL(filetexts::writeNamedOmeTiff(named));
    QUILLARY_REQUIRE_TOOL(filetexts::writeLatin1DescriptionTiff(latin1));
    utf8 = testsupport::outPath(QStringLiteral("utf8.tif"));
    QUILLARY_REQUIRE_TOOL(filetexts::writeDescriptionTiff(utf8, QStringLiteral("utf-8")));
}

void TestTileViewerTexts::init()
{
    QFile::remove(QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Varnholt"),
                            QStringLiteral("Vistrel4VX"))
                      .fileName());
    viewer = std::make_unique<TileViewer>();
    viewer->resize(1100, 800);
}

bool TestTileViewerTexts::openShown(const QString &path)
{
    viewer->settings()->setValue(QStringLiteral("ShowMetadataBar"), true);
    if (!viewer->showImage(path))
        return false;
    viewer->show();
    if (!QTest::qWaitForWindowExposed(viewer.get()))
        return false;
    return !viewer->grab().isNull();
}

// The list reads the names the file gives, and each colour's row keeps
// reading the name of the channel put in it.
void TestTileViewerTexts::channelNamesInTheList()
{
    QVERIFY(viewer->showImage(named));
    const QStringList names = QStringList{QStringLiteral("Hide")} + filetexts::channelNames();
    QCOMPARE(viewer->imageManager().channelNames(), names);
    WVControlsWidget *panel = viewer->controlsPanel();
    for (const char *colour : {"red", "green", "blue", "yellow"}) {
        QStringList items;
        for (int i = 0; i < combo(panel, colour)->count(); ++i)
            items << combo(panel, colour)->itemText(i);
        QCOMPARE(items, names);
    }
    QCOMPARE(rowText(panel, "red"), QStringLiteral("Red: DAPI"));
    QCOMPARE(rowText(panel, "green"), QStringLiteral("Green: GFP-\u03B1"));
    QCOMPARE(rowText(panel, "blue"), QStringLiteral("Blue: Cy5"));
    viewer->show();
    QVERIFY(QTest::qWaitForWindowExposed(viewer.get()));
    QVERIFY(viewer->grab().save(testsupport::outPath(QStringLiteral("viewer-channel-names.png"))));

    // Cy5 in red, DAPI in blue, as the user picks them in the list.
    combo(panel, "red")->setCurrentIndex(3);
    emit combo(panel, "red")->activated(3);
    combo(panel, "blue")->setCurrentIndex(1);
    emit combo(panel, "blue")->activated(1);
    QCOMPARE(viewer->imageManager().displayChannel(0), 3);
    QCOMPARE(viewer->imageManager().displayChannel(2), 1);
    QCOMPARE(rowText(panel, "red"), QStringLiteral("Red: Cy5"));
    QCOMPARE(rowText(panel, "blue"), QStringLiteral("Blue: DAPI"));
    QVERIFY(viewer->grab().save(testsupport::outPath(QStringLiteral("viewer-channels-remapped.png"))));
    QVERIFY(panel->grab().save(testsupport::outPath(QStringLiteral("controls-channels-remapped.png"))));
}

// The UTF-8 name and the descriptions in Latin-1 and UTF-8 show as written
// in the panel's metadata and in the metadata bar.
void TestTileViewerTexts::metadataTextsAsWritten()
{
    viewer->settings()->setValue(QStringLiteral("ShowMetadataBar"), true);
    QVERIFY(viewer->showImage(named));
    QCOMPARE(metadataRow(viewer->controlsPanel(), QStringLiteral("channel_1_name")), filetexts::channelNames()[1]);
    QVERIFY(viewer->imageManager().metadataHtml().contains(QStringLiteral("GFP-\u03B1")));

    QVERIFY(viewer->showImage(utf8));
    QCOMPARE(metadataRow(viewer->controlsPanel(), QStringLiteral("custom/Image Description")),
             filetexts::micrometreDescription());
    QVERIFY(viewer->imageManager().metadataHtml().contains(filetexts::micrometreDescription()));

    QVERIFY(viewer->showImage(latin1));
    QCOMPARE(metadataRow(viewer->controlsPanel(), QStringLiteral("custom/Image Description")),
             filetexts::micrometreDescription());
    QVERIFY(viewer->imageManager().metadataHtml().contains(filetexts::micrometreDescription()));
    QCOMPARE(viewer->imageManager().metadataValue(QStringLiteral("custom/Image Description")).toString(),
             filetexts::micrometreDescription());
    viewer->show();
    QVERIFY(QTest::qWaitForWindowExposed(viewer.get()));
    viewer->overlayBars()->refreshMetadataBar();
    QVERIFY(viewer->grab().save(testsupport::outPath(QStringLiteral("viewer-latin1-description.png"))));
    // The panel's metadata, wide enough to read the whole value.
    auto *tree = viewer->controlsPanel()->findChild<QTreeWidget *>(QStringLiteral("metaEdit"));
    tree->resize(520, 160);
    tree->resizeColumnToContents(0);
    tree->resizeColumnToContents(1);
    QVERIFY(tree->grab().save(testsupport::outPath(QStringLiteral("viewer-metadata-latin1.png"))));
}

// A description of 20,000 lines (as a large OME-XML has): the panel's row
// shows its beginning and its length, and a double click shows the whole in
// a view that lays out only the lines it shows. Laid out whole, a 13 MB
// one held the window for minutes.
void TestTileViewerTexts::longDescriptionBounded()
{
    const QString path = testsupport::outPath(QStringLiteral("long-description.tif"));
    QUILLARY_REQUIRE_TOOL(filetexts::writeLongDescriptionTiff(path, 20000));
    const QString description = QString::fromUtf8(testsupport::fileBytes(path + QStringLiteral(".txt")));
    QVERIFY(openShown(path));
    const testsupport::LaidOutText laid = testsupport::longestLaidOut(viewer.get());
    QVERIFY2(laid.length < testsupport::kLaidOutAtMost, qPrintable(laid.said()));
    auto *tree = viewer->controlsPanel()->findChild<QTreeWidget *>(QStringLiteral("metaEdit"));
    const QList<QTreeWidgetItem *> rows =
        tree->findItems(QStringLiteral("custom/Image Description"), Qt::MatchExactly, 0);
    QCOMPARE(rows.size(), 1);
    QTreeWidgetItem *row = rows.first();
    const QString length = QLocale().toString(description.size()) + QStringLiteral(" characters");
    QCOMPARE(row->text(1), QStringLiteral("<?xml version=\"1.0\"?>… (") + length + QLatin1Char(')'));
    QVERIFY(row->toolTip(1).startsWith(length));
    QCOMPARE(tagvalue::wholeValue(row, 1), description);
    // The metadata bar lays out its text whole: it holds the beginning too.
    QVERIFY(viewer->imageManager().metadataHtml().size() < 20000);

    tree->scrollToItem(row);
    QVERIFY(viewer->controlsPanel()->grab().save(testsupport::outPath(QStringLiteral("viewer-metadata-long-value.png"))));
    // Wide enough to read the row: one line high, its beginning and length.
    tree->resize(560, 160);
    tree->resizeColumnToContents(0);
    tree->resizeColumnToContents(1);
    QVERIFY(tree->visualItemRect(row).height() < 3 * tree->fontMetrics().height());
    QVERIFY(tree->grab().save(testsupport::outPath(QStringLiteral("viewer-metadata-long-row.png"))));
    TagValueDialog *dialog = tagrows::openWhole(viewer.get(), tree, row, 1);
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("custom/Image Description"));
    QCOMPARE(dialog->text()->document()->blockCount(), 20002);
    QCOMPARE(dialog->text()->valueBetween(0, int(description.size())), description);
    QVERIFY(dialog->grab().save(testsupport::outPath(QStringLiteral("viewer-metadata-whole-value.png"))));
    const testsupport::LaidOutText shown = testsupport::longestLaidOut(dialog);
    QVERIFY2(shown.length < testsupport::kLaidOutAtMost, qPrintable(shown.said()));
    dialog->close();
}

// A "key: value" line whose key is a megabyte (QCapture, STK, PIC, IBW and
// NanoScope metadata are read as such lines): a key is a text like a value.
// The file opens laying out the key's beginning, the row shows that and its
// length, the metadata bar its beginning, and a double click on the name
// shows the whole key. Laid out whole, a key of 13 MB held the viewer for
// minutes.
void TestTileViewerTexts::longKeyBounded()
{
    const QString path = testsupport::outPath(QStringLiteral("long-key.tif"));
    QUILLARY_REQUIRE_TOOL(filetexts::writeLongKeyTiff(path, 1000000));
    const QString key = QStringLiteral("custom/") + QString::fromUtf8(testsupport::fileBytes(path + QStringLiteral(".key")));
    QVERIFY(openShown(path));
    const testsupport::LaidOutText laid = testsupport::longestLaidOut(viewer.get());
    QVERIFY2(laid.length < testsupport::kLaidOutAtMost, qPrintable(laid.said()));

    auto *tree = viewer->controlsPanel()->findChild<QTreeWidget *>(QStringLiteral("metaEdit"));
    QTreeWidgetItem *row = tagrows::cutRow(tree, 0, [&](const QString &name) { return name == key; });
    QVERIFY(row);
    const QString length = QLocale().toString(key.size()) + QStringLiteral(" characters");
    QCOMPARE(row->text(0), key.left(100) + QStringLiteral("… (") + length + QLatin1Char(')'));
    QCOMPARE(row->text(1), QStringLiteral(" 2.5 ms"));
    QVERIFY(row->toolTip(0).startsWith(length));
    QVERIFY(tagvalue::wholeValue(row, 1).isNull());
    QCOMPARE(tagrows::copied(tree, row, 0), key);
    QCOMPARE(tagrows::copied(tree, row, 1), QStringLiteral(" 2.5 ms"));
    QVERIFY(viewer->imageManager().metadataHtml().size() < 20000);
    QVERIFY(viewer->imageManager().metadataHtml().contains(key.left(100).toHtmlEscaped() + QStringLiteral("… (") + length));
    // The name column fits the row's text, not the key.
    QVERIFY(tree->columnWidth(0) < 2000);
    tree->scrollToItem(row);
    QVERIFY(viewer->grab().save(testsupport::outPath(QStringLiteral("viewer-metadata-long-key.png"))));

    TagValueDialog *dialog = tagrows::openWhole(viewer.get(), tree, row, 0);
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Name"));
    QCOMPARE(dialog->text()->valueBetween(0, int(key.size()) + 1000), key);
    QVERIFY(dialog->grab().save(testsupport::outPath(QStringLiteral("viewer-metadata-whole-key.png"))));
    dialog->close();
}

QUILLARY_APP_TEST_MAIN(TestTileViewerTexts)
#include "tst_tileviewer_texts.moc"
