// Loading and navigation in the viewer window: the bundled samples and a
// T x Z x C OME-TIFF stack written by tifffile, page stepping by keys,
// sliders and the panel's buttons (never past either end), the channel
// switches, the scale titles, the cursor read-out and files that come by
// drop, by another instance or not at all. Links: tst_vistreldownload.
#include "apptestsupport.h"
#include "d_group_box.h"
#include "dconfig.h"
#include "linkpeer.h"
#include "gview.h"
#include "notifywidget.h"
#include "scalebar.h"
#include "operationprogress.h"
#include "pagesliders.h"
#include "overlaybars.h"
#include "tileviewer.h"
#include "viewerstatusbar.h"
#include "treeitem.h"
#include "treemodel.h"
#include "wvcontrolswidget.h"

#include "dimagestack.h"

#include <QCheckBox>
#include <QProcess>
#include <QSettings>
#include <QComboBox>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTextStream>

#include <sys/resource.h>
#include <unistd.h>

namespace {

QString sample(const QString &name)
{
    return QDir::cleanPath(QStringLiteral(QUILLARY_TEST_DATA "/../../samples/") + name);
}

// 2 time points x 3 depth planes x 3 channels of 16-bit samples, 0.5 um pixels.
QString makeStack()
{
    static const QString path = [] {
        const QString out = testsupport::outPath(QStringLiteral("stack.ome.tif"));
        const auto r = testsupport::runTool(
            testsupport::python(),
            {testsupport::dataPath(QStringLiteral("tiff/make_ome.py")), QStringLiteral("write"), out,
             out + QStringLiteral(".planes"),
             QStringLiteral(R"({"axes": "TZCYX", "sizes": {"T": 2, "Z": 3, "C": 3, "Y": 120, "X": 160},
                 "dtype": "uint16", "metadata": {"PhysicalSizeX": 0.5, "PhysicalSizeY": 0.5}})")});
        if (!r.ok)
            qWarning("make_ome.py failed: %s", r.err.constData());
        return r.ok ? out : QString();
    }();
    return path;
}

QPushButton *button(QWidget *parent, const char *name)
{
    return parent->findChild<QPushButton *>(QLatin1String(name));
}

int notificationCount(TileViewer &viewer)
{
    return static_cast<int>(viewer.findChildren<DNotificationWidget *>().size());
}

QStringList notificationTexts(TileViewer &viewer)
{
    QStringList texts;
    for (const DNotificationWidget *popup : viewer.findChildren<DNotificationWidget *>())
        texts << popup->text();
    return texts;
}

void closePopups(TileViewer &viewer)
{
    qDeleteAll(viewer.findChildren<DNotificationWidget *>());
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

constexpr int kFrameBytes = 64 * 48 * 3;

// The frames ffmpeg decodes from a 64 x 48 video, each once, as RGB24 one
// after another.
QByteArray ffmpegFrames(const QString &path)
{
    const auto r = testsupport::runTool(QStringLiteral("ffmpeg"),
                                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                         QStringLiteral("-fps_mode"), QStringLiteral("passthrough"), QStringLiteral("-f"),
                                         QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),
                                         QStringLiteral("-")});
    return r.ok ? r.out : QByteArray();
}

// A 64 x 48 video of ffmpeg's test pattern at 25 frames a second, encoded
// as asked, then damaged: "cut" keeps a transport stream from its first
// programme table at or after the 188-byte packet cutAt, as dd cuts it;
// "index" gives an MP4's last five of 30 frames 16 bytes each in its
// index, where the file holds no whole picture. Empty when ffmpeg fails.
QString makeDamagedVideo(const QString &name, const QStringList &encoding, const QString &damage, int cutAt)
{
    const QString whole = testsupport::outPath(QStringLiteral("whole-") + name);
    const auto made = testsupport::runTool(
        QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25"} +
                                      encoding + QStringList{whole});
    if (!made.ok) {
        qWarning("ffmpeg failed: %s", made.err.constData());
        return {};
    }
    QByteArray bytes = readAll(whole);
    if (damage == QLatin1String("cut")) {
        qsizetype at = qsizetype(cutAt) * 188;
        while (at + 188 <= bytes.size() && !(bytes[at] == 0x47 && (bytes[at + 1] & 0x5F) == 0x40 && bytes[at + 2] == 0))
            at += 188;
        bytes = bytes.mid(at);
    } else {
        // stsz: box size, type, version and flags, sample size, count, then one size per frame.
        const qsizetype box = bytes.indexOf("stsz") - 4;
        if (box <= 0)
            return {};
        const char sixteen[4] = {0, 0, 0, 16};
        for (int frame = 25; frame < 30; ++frame)
            bytes.replace(box + 20 + frame * 4, 4, sixteen, 4);
    }
    const QString path = testsupport::outPath(name);
    return writeAll(path, bytes) ? path : QString();
}

// The shown page's pixels as RGB24, as ffmpeg gives a frame.
QByteArray shownRgb(TileViewer &viewer)
{
    const DImage &image = viewer.imageManager().pyramid.imageAt(0);
    if (image.samples() != 3 || image.depth() != 8)
        return {};
    QByteArray rgb;
    for (unsigned y = 0; y < image.height(); ++y)
        for (unsigned x = 0; x < image.width(); ++x)
            for (unsigned c = 0; c < 3; ++c)
                rgb += static_cast<const char *>(image.channelPlane(c))[y * image.bytesPerLine() + x];
    return rgb;
}

// A set of 160 x 120 planes split by channel into `files` files, c00.ome.tif
// on, each holding its channel's `timePoints` planes, written by compose in
// `folder` (with the planes written, first image, in written.planes).
bool composeChannelSplitSet(const QString &folder, int files, int timePoints)
{
    QStringList entries;
    for (int c = 0; c < files; ++c) {
        QStringList planes;
        for (int t = 0; t < timePoints; ++t)
            planes << QStringLiteral("[0, 0, %1, %2]").arg(c).arg(t);
        entries << QStringLiteral(R"({"name": "c%1.ome.tif", "planes": [%2]})")
                       .arg(c, 2, 10, QLatin1Char('0'))
                       .arg(planes.join(QStringLiteral(", ")));
    }
    const QString set = QStringLiteral(R"({"images": [{"sizes": {"C": %1, "T": %2}, "order": "XYZTC"}],
        "files": [%3], "height": 120, "width": 160})")
                            .arg(files)
                            .arg(timePoints)
                            .arg(entries.join(QStringLiteral(", ")));
    const auto r = testsupport::runTool(testsupport::python(),
                                        {testsupport::dataPath(QStringLiteral("tiff/make_ome.py")),
                                         QStringLiteral("compose"), folder, folder + QStringLiteral("/written.planes"), set});
    if (!r.ok)
        qWarning("make_ome.py failed: %s", r.err.constData());
    return r.ok;
}

// The channels of a page one after the other, as written.planes holds them.
QByteArray pagePlanes(const DImage &image)
{
    QByteArray all;
    for (unsigned c = 0; c < image.samples(); ++c)
        all += QByteArray(static_cast<const char *>(image.channelPlane(c)),
                          qsizetype(image.bytesPerLine()) * qsizetype(image.height()));
    return all;
}

constexpr char kTwoWindowsChild[] = "--two-windows-under-a-limit";
constexpr int kChildPages = 3;

// This program again, as the child of twoSetsUnderALowFileLimit: with the
// open-file limit its parent set, opens two windows, one on each set's
// first file, and steps both through every page by turns, loading each
// set as a stack between the steps (the stack loader's workers draw from
// the same descriptors); then opens a third window. Says on its output, a
// line for each page, stack and the third window, whether it was right or
// refused and why; any other end is the fault the test looks for.
int twoWindowsChild(int argc, char *argv[])
{
    // The parent's settings and screen come with its environment; its
    // output folder is left as it is.
    QApplication app(argc, argv);
    const QStringList folders{QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])};
    std::vector<std::unique_ptr<TileViewer>> windows(2);
    QList<QByteArray> written;
    for (const QString &folder : folders)
        written << readAll(folder + QStringLiteral("/written.planes"));
    QTextStream out(stdout);
    const auto judge = [&out](const QString &what, bool read, const QByteArray &page, const QByteArray &expected,
                              const QString &reason) {
        out << what << (read ? (page == expected ? QStringLiteral(": right") : QStringLiteral(": WRONG"))
                             : QStringLiteral(": refused: ") + reason)
            << Qt::endl;
    };
    for (int page = 0;; ++page) {
        bool any = false;
        for (int w = 0; w < 2; ++w) {
            const QString first = folders[w] + QStringLiteral("/c00.ome.tif");
            if (page >= kChildPages)
                continue;
            // The second window opens once the first has read its set.
            if (page == 0) {
                windows[size_t(w)] = std::make_unique<TileViewer>();
                windows[size_t(w)]->resize(700, 500);
            }
            TileViewer &viewer = *windows[size_t(w)];
            if (page == 0)
                viewer.showImage(first);
            else
                viewer.loadImage(first, page);
            any = true;
            QCoreApplication::processEvents();
            const qsizetype bytes = written[w].size() / kChildPages;
            const bool read = viewer.currentPage() == page && viewer.fileName() == first;
            judge(QStringLiteral("window %1 page %2").arg(w).arg(page), read,
                  pagePlanes(viewer.imageManager().pyramid.imageAt(0)), written[w].mid(page * bytes, bytes),
                  viewer.imageManager().loadError());
            DImageStack stack;
            QStringList reasons;
            stack.error = [&reasons](int code, const char *text) {
                if (code != 0)
                    reasons << QString::fromUtf8(text);
                return 0;
            };
            QByteArray all;
            const bool loaded = stack.fromFile(QFile::encodeName(first).toStdString());
            for (int i = 0; i < stack.count(); ++i)
                all += pagePlanes(stack.imageAt(i));
            judge(QStringLiteral("stack %1 after page %2").arg(w).arg(page), loaded, all, written[w],
                  reasons.join(QStringLiteral("; ")));
        }
        if (!any)
            break;
    }
    // A third window, once both sets were read: its render threads need
    // descriptors of their own.
    TileViewer third;
    third.resize(700, 500);
    const QString first = folders[0] + QStringLiteral("/c00.ome.tif");
    third.showImage(first);
    QCoreApplication::processEvents();
    judge(QStringLiteral("third window"), third.fileName() == first,
          pagePlanes(third.imageManager().pyramid.imageAt(0)), written[0].left(written[0].size() / kChildPages),
          third.imageManager().loadError());
    return 0;
}

} // namespace

class TestTileViewerLoading : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { viewer.reset(); }
    void samplesOpen_data();
    void samplesOpen();
    void unreadableFileKeepsEmptyWindow();
    void stackSlidersAndPages();
    void stepsStayInsideTheFile();
    void pageLoadTellsThePeer();
    void panelButtonsAndChannels();
    void scaleTitlesFollowZoom();
    void cursorReadout_data();
    void cursorReadout();
    void scaleBarFollowsPixelSize();
    void videoPastItsFrames_data();
    void videoPastItsFrames();
    void videoPastItsPackets();
    void dropAndOtherInstance();
    void omeDescriptionSetAside();
    void omeSetWithFilesMissing();
    void omeSetWithAMemberCutShort_data();
    void omeSetWithAMemberCutShort();
    void twoSetsUnderALowFileLimit();
    void filesCutShortSayOneSentence_data();
    void filesCutShortSayOneSentence();
    void screenshots_data();
    void screenshots();

private:
    std::unique_ptr<TileViewer> viewer;
};

void TestTileViewerLoading::init()
{
    QFile::remove(QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Varnholt"),
                            QStringLiteral("Vistrel4VX"))
                      .fileName());
    viewer = std::make_unique<TileViewer>();
    viewer->resize(1100, 800);
}

void TestTileViewerLoading::samplesOpen_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("tiff") << "nuclei-dapi.tif";
    QTest::newRow("jpeg") << "he-section.jpg";
    QTest::newRow("png") << "cells-membrane.png";
    QTest::newRow("bmp") << "beads.bmp";
}

void TestTileViewerLoading::samplesOpen()
{
    QFETCH(QString, file);
    const QString path = sample(file);
    QVERIFY2(QFile::exists(path), qPrintable(path));
    QVERIFY(viewer->showImage(path));
    QVERIFY(viewer->isVisible());
    QCOMPARE(viewer->windowTitle(), path);
    QCOMPARE(viewer->fileName(), path);
    QCOMPARE(viewer->currentPage(), 0);
    QVERIFY(!viewer->statusLine()->infoLabel()->text().isEmpty());
    QVERIFY(!viewer->imageManager().isEmpty());
    QVERIFY(viewer->pageSliders()->time()->isHidden());
    QVERIFY(viewer->pageSliders()->depth()->isHidden());
    QVERIFY(viewer->statusLine()->operationLabel()->text().startsWith(QStringLiteral("Done in ")));
    QVERIFY(!viewer->progress()->isRunning());
    // The image is fitted into the view.
    const QRect canvas = viewer->imageView()->canvasRect();
    QVERIFY(viewer->imageManager().displayWidth() <= canvas.width());
    QVERIFY(viewer->imageManager().displayHeight() <= canvas.height());
    QVERIFY(viewer->imageManager().displayWidth() * 2 > canvas.width()
            || viewer->imageManager().displayHeight() * 2 > canvas.height()
            || viewer->imageManager().zoomLevel == 0);
    QCOMPARE(viewer->settings()->getPath(QStringLiteral("ImagePath")), path);
}

void TestTileViewerLoading::unreadableFileKeepsEmptyWindow()
{
    const QString bad = testsupport::outPath(QStringLiteral("not-an-image.tif"));
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("II*\0garbage", 11);
    f.close();
    const int before = notificationCount(*viewer);
    QVERIFY(viewer->showImage(bad));
    QVERIFY(viewer->isVisible());
    QCOMPARE(viewer->windowTitle(), QStringLiteral("Vistrel"));
    QVERIFY(viewer->fileName().isEmpty());
    QCOMPARE(notificationCount(*viewer), before + 1);
    QVERIFY(!viewer->progress()->isRunning());
    // An empty name (no current file in the notebook) loads nothing and says nothing.
    // The notice about the file goes with it.
    QVERIFY(viewer->showImage(QString()));
    QCOMPARE(notificationCount(*viewer), before);
}

void TestTileViewerLoading::stackSlidersAndPages()
{
    const QString stack = makeStack();
    QVERIFY(!stack.isEmpty());
    viewer->showImage(stack);
    QCOMPARE(viewer->imageManager().pageCount(), 6);
    QVERIFY(!viewer->pageSliders()->time()->isHidden());
    QVERIFY(!viewer->pageSliders()->depth()->isHidden());
    QCOMPARE(viewer->pageSliders()->time()->maximum(), 1);
    QCOMPARE(viewer->pageSliders()->depth()->maximum(), 2);
    const int zoom = viewer->imageManager().zoomLevel;
    viewer->changeZoom(1);
    const int zoomed = viewer->imageManager().zoomLevel;
    QVERIFY(zoomed != zoom);
    // T slider to 1: page 1 x 3 + z.
    viewer->pageSliders()->time()->setValue(1);
    QCOMPARE(viewer->currentPage(), 3);
    viewer->pageSliders()->depth()->setValue(2);
    QCOMPARE(viewer->currentPage(), 5);
    // A page of the same file keeps the zoom.
    QCOMPARE(viewer->imageManager().zoomLevel, zoomed);
    viewer->loadImage(stack, 4);
    QCOMPARE(viewer->pageSliders()->depth()->value(), 1);
    QCOMPARE(viewer->pageSliders()->time()->value(), 1);
    auto *pages = viewer->controlsPanel()->findChild<DGroupBox *>(QStringLiteral("pagesGroup"));
    QVERIFY(pages);
    QCOMPARE(pages->title(), QStringLiteral("Page 5/6"));
}

void TestTileViewerLoading::stepsStayInsideTheFile()
{
    const QString stack = makeStack();
    QVERIFY(!stack.isEmpty());
    viewer->showImage(stack);
    const int before = notificationCount(*viewer);
    QTest::keyClick(viewer.get(), Qt::Key_Space);
    QCOMPARE(viewer->currentPage(), 1);
    QTest::keyClick(viewer.get(), Qt::Key_PageUp);
    QCOMPARE(viewer->currentPage(), 0);
    // Before the first page: refused, nothing reopened.
    viewer->imageManager().setDisplayChannel(1, 0);
    QTest::keyClick(viewer.get(), Qt::Key_PageUp);
    QCOMPARE(viewer->currentPage(), 0);
    QCOMPARE(viewer->imageManager().displayChannel(1), 0);
    viewer->loadImage(stack, 5);
    QTest::keyClick(viewer.get(), Qt::Key_PageDown);
    QCOMPARE(viewer->currentPage(), 5);
    QTest::keyClick(viewer.get(), Qt::Key_Space);
    QCOMPARE(viewer->currentPage(), 5);
    viewer->onPageChanged(6);
    QCOMPARE(viewer->currentPage(), 5);
    QCOMPARE(notificationCount(*viewer), before);
}

void TestTileViewerLoading::pageLoadTellsThePeer()
{
    const QString stack = makeStack();
    QVERIFY(!stack.isEmpty());
    viewertest::LinkPeer peer;
    QVERIFY(peer.connectTo(*viewer));
    viewer->showImage(stack);
    // A new file: the whole image state, then its page and thumbnail.
    const QStringList opened = peer.received(QString());
    QVERIFY2(opened.contains(QStringLiteral("CHANNELS_LIST")), qPrintable(opened.join(u',')));
    QVERIFY(opened.indexOf(QStringLiteral("NUM_PAGES_CHANGED")) < opened.indexOf(QStringLiteral("PAGE_CHANGED")));
    QVERIFY(opened.contains(QStringLiteral("PHYS_PIXEL_SIZE_X")));
    peer.forget();
    const int zoom = viewer->imageManager().zoomLevel;
    viewer->loadImage(stack, 3);
    // Another page of it: page, thumbnail and view only; zoom and lists stay.
    const QStringList paged = peer.received(QString());
    QVERIFY(!paged.contains(QStringLiteral("CHANNELS_LIST")));
    QVERIFY(paged.indexOf(QStringLiteral("PAGE_CHANGED")) < paged.indexOf(QStringLiteral("THUMBNAIL_CHANGED")));
    QCOMPARE(peer.payloads.at(peer.names.indexOf(QStringLiteral("PAGE_CHANGED"))).toInt(), 3);
    QCOMPARE(viewer->imageManager().zoomLevel, zoom);
}

void TestTileViewerLoading::panelButtonsAndChannels()
{
    const QString stack = makeStack();
    QVERIFY(!stack.isEmpty());
    viewer->showImage(stack);
    WVControlsWidget *panel = viewer->controlsPanel();
    QTest::mouseClick(button(panel, "pagePlusBtn"), Qt::LeftButton);
    QCOMPARE(viewer->currentPage(), 1);
    QTest::mouseClick(button(panel, "pagePlusBtn"), Qt::LeftButton);
    QCOMPARE(viewer->currentPage(), 2);
    QTest::mouseClick(button(panel, "pageMinsBtn"), Qt::LeftButton);
    QCOMPARE(viewer->currentPage(), 1);
    QTest::mouseClick(button(panel, "pageZeroBtn"), Qt::LeftButton);
    QCOMPARE(viewer->currentPage(), 0);

    // The red row's switch hides and restores the red channel.
    const int red = viewer->imageManager().displayChannel(0);
    QVERIFY(red > 0);
    const auto boxes = panel->findChildren<QCheckBox *>();
    QCheckBox *redBox = nullptr;
    for (QCheckBox *box : boxes)
        if (box->toolTip() == QStringLiteral("Trigger visibility of the Red channel"))
            redBox = box;
    QVERIFY(redBox);
    redBox->setChecked(false);
    QCOMPARE(viewer->imageManager().displayChannel(0), 0);
    redBox->setChecked(true);
    QCOMPARE(viewer->imageManager().displayChannel(0), red);
}

void TestTileViewerLoading::scaleTitlesFollowZoom()
{
    viewer->showImage(sample(QStringLiteral("he-section.jpg")));
    auto *scale = viewer->controlsPanel()->findChild<DGroupBox *>(QStringLiteral("scaleGroup"));
    QVERIFY(scale);
    QTest::mouseClick(button(viewer->controlsPanel(), "zoom11Btn"), Qt::LeftButton);
    QCOMPARE(viewer->imageManager().zoomLevel, 0);
    QCOMPARE(scale->title(), QStringLiteral("Scale: [1:1]"));
    QTest::mouseClick(button(viewer->controlsPanel(), "zoomInBtn"), Qt::LeftButton);
    QCOMPARE(scale->title(), QStringLiteral("Scale: [2:1]"));
    QTest::mouseClick(button(viewer->controlsPanel(), "zoomOutBtn"), Qt::LeftButton);
    QTest::mouseClick(button(viewer->controlsPanel(), "zoomOutBtn"), Qt::LeftButton);
    QCOMPARE(scale->title(), QStringLiteral("Scale: [1:2]"));
}

void TestTileViewerLoading::cursorReadout_data()
{
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<double>("pixelSize");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no size") << 0 << QPoint(12, 34) << 0.0 << "[12x34]";
    QTest::newRow("half micrometre") << 0 << QPoint(12, 34) << 0.5 << "[12x34]px [6.0000x17.0000]um";
    // Zoomed in, every screen pixel of a magnified pixel names that pixel,
    // the right and lower halves too.
    QTest::newRow("2:1, upper left half") << 1 << QPoint(274, 210) << 0.0 << "[137x105]";
    QTest::newRow("2:1, lower right half") << 1 << QPoint(275, 211) << 0.0 << "[137x105]";
    QTest::newRow("8:1, last of the pixel") << 3 << QPoint(103, 7) << 0.5 << "[12x0]px [6.0000x0.0000]um";
}

void TestTileViewerLoading::cursorReadout()
{
    QFETCH(int, zoom);
    QFETCH(QPoint, cursor);
    QFETCH(double, pixelSize);
    QFETCH(QString, expected);
    viewer->showImage(sample(QStringLiteral("he-section.jpg")));
    viewer->changeZoom(zoom, true);
    viewer->setPixelResolution({pixelSize, pixelSize, 0});
    viewer->onVisCursorMoved(cursor);
    QCOMPARE(viewer->statusLine()->cursorLabel()->text(), expected);
}

void TestTileViewerLoading::scaleBarFollowsPixelSize()
{
    viewer->showImage(sample(QStringLiteral("he-section.jpg")));
    viewer->setPixelResolution({0.0, 0.0, 0.0});
    QVERIFY(viewer->overlayBars()->scaleBar()->isHidden());
    viewer->setPixelResolution({0.25, 0.25, 1.0});
    QVERIFY(viewer->overlayBars()->scaleBar()->isVisible());
    QCOMPARE(viewer->overlayBars()->scaleBar()->units(), QStringLiteral("um"));
    QCOMPARE(viewer->overlayBars()->scaleBar()->pixelSize(), viewer->imageManager().pixelSizeX(0));
    viewer->settings()->setValue(QStringLiteral("ShowScaleBar"), false);
    viewer->overlayBars()->updateScaleBar();
    QVERIFY(viewer->overlayBars()->scaleBar()->isHidden());
}

// Videos that count more frames than decode: an MPEG-2 transport stream
// cut (as dd cuts it, at a programme table) in the middle of its first group
// of pictures, whose packets before the next key frame count but cannot
// decode; and an MP4 whose index gives its last five frames 16 bytes each,
// where the file holds no whole picture. Going to the last
// page counted shows the reader's reason, and the page count, the panel's
// pages and the time slider become the frames that decode, as ffmpeg
// decodes them; those pages still show, and steps stay among them.
void TestTileViewerLoading::videoPastItsFrames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("encoding");
    QTest::addColumn<QString>("damage");
    QTest::newRow("MPEG-2 transport stream cut mid-GOP")
        << "mid-gop.ts" << QStringList{"-t", "2.4", "-c:v", "mpeg2video", "-g", "30"} << "cut";
    QTest::newRow("MP4 whose index lists frames the file lacks")
        << "lying.mp4" << QStringList{"-t", "1.2", "-c:v", "mjpeg", "-q:v", "3"} << "index";
}

void TestTileViewerLoading::videoPastItsFrames()
{
    QFETCH(QString, name);
    QFETCH(QStringList, encoding);
    QFETCH(QString, damage);
    const QString path = makeDamagedVideo(name, encoding, damage, 40);
    QVERIFY(!path.isEmpty());
    const int frames = int(ffmpegFrames(path).size() / kFrameBytes);
    QVERIFY(frames > 1);

    viewer->showImage(path);
    const int counted = viewer->imageManager().pageCount();
    QVERIFY2(counted > frames, qPrintable(QStringLiteral("%1 counted, %2 decode; %3")
                                              .arg(counted)
                                              .arg(frames)
                                              .arg(notificationTexts(*viewer).join(u'|'))));
    QCOMPARE(viewer->pageSliders()->time()->maximum(), counted - 1);
    viewer->loadImage(path, 3);
    QCOMPARE(viewer->currentPage(), 3);
    closePopups(*viewer);

    viewer->controlsPanel()->onSliderValueChanged(counted - 1);
    QCOMPARE(viewer->currentPage(), 3);
    QCOMPARE(viewer->graphicsLayer()->currentPage(), 3);
    const QString notices = notificationTexts(*viewer).join(u'|');
    QVERIFY2(notices.contains(QStringLiteral("page %1 does not exist: only %2 of the video's frames decode")
                                  .arg(counted)
                                  .arg(frames)),
             qPrintable(notices));
    QVERIFY2(notices.contains(path), qPrintable(notices));
    viewer->grab().save(testsupport::outPath(QStringLiteral("video-notice-%1.png").arg(name)));
    QCOMPARE(viewer->imageManager().pageCount(), frames);
    QCOMPARE(viewer->pageSliders()->time()->maximum(), frames - 1);
    QCOMPARE(viewer->pageSliders()->time()->value(), 3);
    auto *pages = viewer->controlsPanel()->findChild<DGroupBox *>(QStringLiteral("pagesGroup"));
    QVERIFY(pages);
    QCOMPARE(pages->title(), QStringLiteral("Page 4/%1").arg(frames));

    // The last frame that decodes shows; no step goes past it.
    closePopups(*viewer);
    viewer->controlsPanel()->onSliderValueChanged(frames - 1);
    QCOMPARE(viewer->currentPage(), frames - 1);
    QTest::keyClick(viewer.get(), Qt::Key_Space);
    viewer->pageSliders()->time()->setValue(frames);
    QCOMPARE(viewer->currentPage(), frames - 1);
    QCOMPARE(notificationCount(*viewer), 0);
}

// A video whose frames outnumber its packets: MPEG-4 with B-frames in a
// transport stream cut (at a programme table) in the middle of a group of
// pictures, where the decoder gives one frame more than the packets count
// (ffmpeg warns "low_delay flag set incorrectly"). Reading the last page
// counted finds the frame after it: the page count, the panel's pages, the
// time slider and the link peer follow the count up, page by page, until
// the last frame ffmpeg decodes shows; no step goes past it.
void TestTileViewerLoading::videoPastItsPackets()
{
    const QString path = makeDamagedVideo(QStringLiteral("mid-gop-mpeg4.ts"),
                                          {"-t", "2.4", "-c:v", "mpeg4", "-bf", "2", "-g", "30"}, QStringLiteral("cut"), 86);
    QVERIFY(!path.isEmpty());
    const QByteArray reference = ffmpegFrames(path);
    const int frames = int(reference.size() / kFrameBytes);
    QVERIFY(frames > 1);
    viewertest::LinkPeer peer;
    QVERIFY(peer.connectTo(*viewer));
    viewer->show();

    QVERIFY(viewer->showImage(path));
    const int counted = viewer->imageManager().pageCount();
    QVERIFY2(counted > 1 && counted < frames, qPrintable(QStringLiteral("%1 counted, %2 decode").arg(counted).arg(frames)));
    QSlider *time = viewer->pageSliders()->time();
    QCOMPARE(time->maximum(), counted - 1);
    auto *pages = viewer->controlsPanel()->findChild<DGroupBox *>(QStringLiteral("pagesGroup"));
    QVERIFY(pages);
    auto *panelSlider = pages->findChild<QSlider *>(QStringLiteral("horizontalSlider"));
    QVERIFY(panelSlider);
    peer.forget();
    closePopups(*viewer);

    // The time slider to the last page counted: one more page is there.
    time->setValue(counted - 1);
    QCOMPARE(viewer->currentPage(), counted - 1);
    QCOMPARE(viewer->imageManager().pageCount(), counted + 1);
    QCOMPARE(time->maximum(), counted);
    QCOMPARE(time->value(), counted - 1);
    QCOMPARE(panelSlider->maximum(), counted);
    QCOMPARE(panelSlider->value(), counted - 1);
    QCOMPARE(pages->title(), QStringLiteral("Page %1/%2").arg(counted).arg(counted + 1));
    const QStringList sent = peer.received(QString());
    QVERIFY2(sent.contains(QStringLiteral("NUM_PAGES_CHANGED")), qPrintable(sent.join(u',')));
    QVERIFY(sent.indexOf(QStringLiteral("NUM_PAGES_CHANGED")) < sent.indexOf(QStringLiteral("PAGE_CHANGED")));
    QCOMPARE(peer.payloads.at(peer.names.indexOf(QStringLiteral("NUM_PAGES_CHANGED"))).toInt(), counted + 1);
    QCOMPARE(shownRgb(*viewer), reference.mid(qsizetype(counted - 1) * kFrameBytes, kFrameBytes));

    // On to the end by the time slider, as far as it goes.
    for (int step = 0; step < frames && time->value() < time->maximum(); ++step)
        time->setValue(time->maximum());
    QCOMPARE(viewer->currentPage(), frames - 1);
    QCOMPARE(viewer->imageManager().pageCount(), frames);
    QCOMPARE(time->maximum(), frames - 1);
    QCOMPARE(panelSlider->maximum(), frames - 1);
    QCOMPARE(pages->title(), QStringLiteral("Page %1/%1").arg(frames));
    QCOMPARE(shownRgb(*viewer), reference.right(kFrameBytes));
    viewer->grab().save(testsupport::outPath(QStringLiteral("video-grown.png")));
    QTest::keyClick(viewer.get(), Qt::Key_Space);
    QCOMPARE(viewer->currentPage(), frames - 1);
    QCOMPARE(viewer->imageManager().pageCount(), frames);
    QVERIFY2(notificationCount(*viewer) == 0, qPrintable(notificationTexts(*viewer).join(u'|')));

    // Back to the start: the count stays that of the frames.
    QTest::mouseClick(button(viewer->controlsPanel(), "pageZeroBtn"), Qt::LeftButton);
    QCOMPARE(viewer->currentPage(), 0);
    QCOMPARE(viewer->imageManager().pageCount(), frames);
    QCOMPARE(time->maximum(), frames - 1);
    QCOMPARE(shownRgb(*viewer), reference.left(kFrameBytes));
}

void TestTileViewerLoading::dropAndOtherInstance()
{
    viewer->show();
    auto *data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(sample(QStringLiteral("beads.bmp"))),
                   QUrl::fromLocalFile(sample(QStringLiteral("he-section.jpg")))});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window's handler: offscreen there is no drag manager.
    static_cast<QObject *>(viewer.get())->event(&drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(viewer->fileName(), sample(QStringLiteral("beads.bmp")));
    delete data;

    viewer->onOtherInstanceMessage(QStringLiteral("-FILE ") + sample(QStringLiteral("he-section.jpg")));
    QCOMPARE(viewer->fileName(), sample(QStringLiteral("he-section.jpg")));
    viewer->onOtherInstanceMessage(QStringLiteral("-file "));
    viewer->onOtherInstanceMessage(QStringLiteral("open ") + sample(QStringLiteral("beads.bmp")));
    QCOMPARE(viewer->fileName(), sample(QStringLiteral("he-section.jpg")));
}

// A file whose OME description is not well-formed opens as the plain
// stack it is, with a notice of why; a well-formed one opens without.
void TestTileViewerLoading::omeDescriptionSetAside()
{
    const QString out = testsupport::outPath(QStringLiteral("ampersand.ome.tif"));
    const QString options = QStringLiteral(R"({"axes": "ZCYX", "sizes": {"Z": 2, "C": 3, "Y": 120, "X": 160},
        "metadata": {"Channel": {"Name": ["DAPI", "GFP", "Cy5"]}},
        "replace": [["Name=\"GFP\"", "Name=\"GFP & co\""]]})");
    const testsupport::ToolResult made = testsupport::runTool(
        testsupport::python(), {testsupport::dataPath(QStringLiteral("tiff/make_ome.py")), QStringLiteral("write"),
                                out, out + QStringLiteral(".planes"), options});
    QUILLARY_REQUIRE_TOOL(made);
    closePopups(*viewer);
    QVERIFY(viewer->showImage(out));
    QCOMPARE(viewer->imageManager().pageCount(), 6);
    const QString notices = notificationTexts(*viewer).join(u'|');
    QVERIFY2(notices.contains(QStringLiteral("OME-XML not read: an unknown entity or a bad character reference at "
                                             "line 1, column ")),
             qPrintable(notices));
    QVERIFY(viewer->grab().save(testsupport::outPath(QStringLiteral("viewer-ome-set-aside.png"))));

    closePopups(*viewer);
    QVERIFY(viewer->showImage(makeStack()));
    QCOMPARE(notificationCount(*viewer), 0);
}

// A set split by channel into 12 files, 8 of them missing, opens: the
// channels at hand show, the others are blank, and one notice of one
// sentence says which files and why, once for the set: not again on the
// next page.
void TestTileViewerLoading::omeSetWithFilesMissing()
{
    const QString folder = testsupport::freshFolder(QStringLiteral("set-missing-channels"));
    QStringList files;
    for (int c = 0; c < 12; ++c)
        files << QStringLiteral(R"({"name": "c%1.ome.tif", "planes": [[0, 0, %2, 0], [0, 1, %2, 0]]})")
                     .arg(c, 2, 10, QLatin1Char('0'))
                     .arg(c);
    const QString set = QStringLiteral(R"({"images": [{"sizes": {"Z": 2, "C": 12}, "order": "XYZTC"}],
        "files": [%1], "height": 120, "width": 160})")
                            .arg(files.join(QStringLiteral(", ")));
    QUILLARY_REQUIRE_TOOL(testsupport::runTool(
        testsupport::python(), {testsupport::dataPath(QStringLiteral("tiff/make_ome.py")), QStringLiteral("compose"),
                                folder, folder + QStringLiteral("/written.planes"), set}));
    for (int c = 4; c < 12; ++c)
        QVERIFY(QFile::remove(folder + QStringLiteral("/c%1.ome.tif").arg(c, 2, 10, QLatin1Char('0'))));
    const QString first = folder + QStringLiteral("/c00.ome.tif");
    closePopups(*viewer);
    QVERIFY(viewer->showImage(first));
    QCOMPARE(viewer->imageManager().pageCount(), 2);
    const QStringList notices = notificationTexts(*viewer);
    QCOMPARE(notices.size(), 1);
    QCOMPARE(QTextDocumentFragment::fromHtml(notices[0]).toPlainText(),
             QStringLiteral(R"(The planes of 8 of the set's 12 files are shown blank: "c04.ome.tif", "c05.ome.tif", )"
                            R"("c06.ome.tif" and 5 more are missing)"));
    QVERIFY(viewer->grab().save(testsupport::outPath(QStringLiteral("viewer-ome-set-missing-files.png"))));

    viewer->loadImage(first, 1);
    QCOMPARE(viewer->currentPage(), 1);
    QCOMPARE(notificationTexts(*viewer), notices);
}

// A set split by time whose second file was cut short, opened from the
// first file or from the cut one itself (the last file of a stopped
// acquisition, as a user most often opens it): stepping through every page
// shows the planes that are there, the others blank, and one notice box
// says once which file ends where, not on every step, and no error box.
void TestTileViewerLoading::omeSetWithAMemberCutShort_data()
{
    QTest::addColumn<QString>("cut");    // a Python expression of the bytes kept, over tifffile's `pages`
    QTest::addColumn<QString>("opened");
    QTest::addColumn<int>("whole");      // planes of the cut file that are there
    QTest::addColumn<QString>("notice");
    const QString atThird =
        QStringLiteral(R"("t1.ome.tif" ends after 2 of its 5 planes: the other 3 are shown blank (pages 8 to 10))");
    QTest::newRow("cut at its third directory, opened from the first file")
        << "pages[2].offset" << "t0.ome.tif" << 2 << atThird;
    QTest::newRow("cut at its third directory, opened itself") << "pages[2].offset" << "t1.ome.tif" << 2 << atThird;
    QTest::newRow("cut to 300 bytes")
        << "300" << "t0.ome.tif" << 0
        << QStringLiteral(R"("t1.ome.tif" ends before the first of its 5 planes: all 5 are shown blank (pages 6 )"
                          "to 10)");
}

void TestTileViewerLoading::omeSetWithAMemberCutShort()
{
    QFETCH(QString, cut);
    QFETCH(QString, opened);
    QFETCH(int, whole);
    QFETCH(QString, notice);
    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',');
    const QString folder = testsupport::freshFolder(QStringLiteral("set-member-") + name);
    QStringList first, second;
    for (int t = 0; t < 5; ++t)
        first << QStringLiteral("[0, 0, 0, %1]").arg(t), second << QStringLiteral("[0, 0, 0, %1]").arg(t + 5);
    const QString set = QStringLiteral(R"({"images": [{"sizes": {"T": 10}, "order": "XYZCT"}], "files": [
        {"name": "t0.ome.tif", "planes": [%1]}, {"name": "t1.ome.tif", "planes": [%2]}], "height": 120, "width": 160})")
                            .arg(first.join(QStringLiteral(", ")), second.join(QStringLiteral(", ")));
    QUILLARY_REQUIRE_TOOL(testsupport::runTool(
        testsupport::python(), {testsupport::dataPath(QStringLiteral("tiff/make_ome.py")), QStringLiteral("compose"),
                                folder, folder + QStringLiteral("/written.planes"), set}));
    const QString member = folder + QStringLiteral("/t1.ome.tif");
    const auto kept = testsupport::runPython(QStringLiteral("import sys, tifffile\n"
                                                            "with tifffile.TiffFile(sys.argv[1]) as t:\n"
                                                            "    pages = t.pages\n"
                                                            "    print(%1)\n")
                                                 .arg(cut),
                                             {member});
    QVERIFY2(kept.ok, kept.err.constData());
    QVERIFY(QFile::resize(member, kept.out.trimmed().toLongLong()));
    const QByteArray written = readAll(folder + QStringLiteral("/written.planes"));
    const qsizetype plane = written.size() / 10;

    const QString path = folder + u'/' + opened;
    closePopups(*viewer);
    QVERIFY(viewer->showImage(path));
    QCOMPARE(viewer->imageManager().pageCount(), 10);
    QStringList said;
    for (int page = 0; page < 10; ++page) {
        if (page > 0)
            viewer->loadImage(path, page);
        QCOMPARE(viewer->currentPage(), page);
        QCOMPARE(pagePlanes(viewer->imageManager().pyramid.imageAt(0)),
                 page < 5 + whole ? written.mid(page * plane, plane) : QByteArray(plane, '\0'));
        const QStringList texts = notificationTexts(*viewer);
        for (const QString &text : texts)
            said << QTextDocumentFragment::fromHtml(text).toPlainText();
        // The window as the user sees it when the notice comes.
        if (!texts.isEmpty())
            QVERIFY(viewer->grab().save(testsupport::outPath(QStringLiteral("viewer-ome-set-%1.png").arg(name))));
        closePopups(*viewer);
    }
    QCOMPARE(said, QStringList{notice});
}

// TIFF files cut short (tests/data/tiff/make_cut.py), stepped through
// page by page: one box, once, in the user's pages and channels and
// without libtiff's words, while the pages the file lacks show blank.
void TestTileViewerLoading::filesCutShortSayOneSentence_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cut"); // a Python expression of the bytes kept, over tifffile's `pages`
    QTest::addColumn<int>("pages");
    QTest::addColumn<QList<int>>("blank");
    QTest::addColumn<QString>("notice");
    QTest::newRow("tiff") << "tiff" << "pages[9].dataoffsets[0] + 100" << 10 << QList<int>{9}
                          << "The file ends after 9 of its 10 pages: the other one is shown blank (page 10)";
    QTest::newRow("lsm") << "lsm" << "pages[6].offset" << 5 << QList<int>{3, 4}
                         << "The file ends after 3 of its 5 pages: the other 2 are shown blank (pages 4 to 5)";
    QTest::newRow("fluoview") << "fluoview" << "pages[7].dataoffsets[0] + 100" << 5 << QList<int>()
                              << "The file ends after 7 of its 10 planes: the other 3 are shown blank (channel 2 of "
                                 "pages 3 to 5)";
}

void TestTileViewerLoading::filesCutShortSayOneSentence()
{
    QFETCH(QString, kind);
    QFETCH(QString, cut);
    QFETCH(int, pages);
    QFETCH(QList<int>, blank);
    QFETCH(QString, notice);
    const QString path = testsupport::outPath(QStringLiteral("cut-%1.tif").arg(kind));
    const QString script = testsupport::dataPath(QStringLiteral("tiff/make_cut.py"));
    QUILLARY_REQUIRE_TOOL(testsupport::runTool(testsupport::python(), {script, QStringLiteral("write"), kind, path}));
    QUILLARY_REQUIRE_TOOL(testsupport::runTool(testsupport::python(), {script, QStringLiteral("cut"), path, cut}));

    closePopups(*viewer);
    QVERIFY(viewer->showImage(path));
    QCOMPARE(viewer->imageManager().pageCount(), pages);
    QStringList said;
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            viewer->loadImage(path, page);
        QCOMPARE(viewer->currentPage(), page);
        QVERIFY2(viewer->imageManager().loadError().isEmpty(), qPrintable(viewer->imageManager().loadError()));
        const QByteArray planes = pagePlanes(viewer->imageManager().pyramid.imageAt(0));
        QCOMPARE(planes.count('\0') == planes.size(), blank.contains(page));
        const QStringList texts = notificationTexts(*viewer);
        for (const QString &text : texts)
            said << QTextDocumentFragment::fromHtml(text).toPlainText();
        // The window as the user sees it when the notice comes.
        if (!texts.isEmpty())
            QVERIFY(viewer->grab().save(testsupport::outPath(QStringLiteral("viewer-cut-%1.png").arg(kind))));
        closePopups(*viewer);
    }
    QCOMPARE(said, QStringList{notice});
}

// Two windows on sets of 16 and 32 files split by channel, under an
// open-file limit of 64, stepped through every page by turns with a stack
// load of each set between the steps, in a child process (the limit is
// the process's): the child ends normally, and every page and stack is
// either right or refused with its reason. The files the library keeps
// open for speed come from one budget that leaves the program its share,
// so nothing else in the program (GLib's wake-up pipe of a new render
// thread, a window) runs out of descriptors.
void TestTileViewerLoading::twoSetsUnderALowFileLimit()
{
    const QString sixteen = testsupport::freshFolder(QStringLiteral("set-of-16-files"));
    const QString thirtyTwo = testsupport::freshFolder(QStringLiteral("set-of-32-files"));
    QVERIFY(composeChannelSplitSet(sixteen, 16, kChildPages));
    QVERIFY(composeChannelSplitSet(thirtyTwo, 32, kChildPages));
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QString::fromLatin1(kTwoWindowsChild), sixteen, thirtyTwo});
    // As many render threads and stack workers as on a machine of 8
    // processors, whatever this one has: each render thread takes
    // descriptors of its own (GLib's wake-up pipe).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLARY_THREADS"), QStringLiteral("8"));
    child.setProcessEnvironment(environment);
    child.setChildProcessModifier([] {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 64;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(90);
    });
    child.start();
    QVERIFY(child.waitForFinished(240000));
    const QString said = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString complained = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(QStringLiteral("exit %1, status %2\n%3\n%4")
                            .arg(child.exitCode())
                            .arg(int(child.exitStatus()))
                            .arg(said, complained.right(2000))));
    const QStringList lines = said.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Each page and a stack after it, in each window, and the third window.
    QCOMPARE(lines.size(), 4 * kChildPages + 1);
    for (const QString &line : lines)
        QVERIFY2(line.endsWith(QStringLiteral(": right")) || line.contains(QStringLiteral(": refused: \"")),
                 qPrintable(said));
}

void TestTileViewerLoading::screenshots_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("enhancement");
    QTest::newRow("nuclei") << sample(QStringLiteral("nuclei-dapi.tif")) << -1;
    QTest::newRow("he-section") << sample(QStringLiteral("he-section.jpg")) << -1;
    QTest::newRow("stack") << makeStack() << 3;
}

// Grabs of the window for a person to look at; the test checks that the
// image fills the view and the overlays are placed over it.
void TestTileViewerLoading::screenshots()
{
    QFETCH(QString, file);
    QFETCH(int, enhancement);
    QVERIFY(!file.isEmpty());
    viewer->settings()->setValue(QStringLiteral("ShowMetadataBar"), true);
    viewer->showImage(file);
    viewer->setPixelResolution({0.32, 0.32, 1.0});
    if (enhancement >= 0)
        viewer->onEnhancementChanged(enhancement);
    viewer->overlayBars()->refreshMetadataBar();
    // The annotation tools of the shipped templates, and a few gobjects.
    QVERIFY(viewer->graphicsLayer()->loadTemplates(
        QStringLiteral(QUILLARY_TEST_DATA "/../../cix/gobject_templates.tmpl")));
    viewer->setEnvironment(QStringLiteral("general"));
    viewer->setAnnotation(QStringLiteral(R"(<qom>
<gobject name="nucleus" type="ellipse"><tag name="color" value="#ffff00"/><tag name="line_width" value="2"/>
  <vertex index="0" x="80" y="60"/><vertex index="1" x="100" y="60"/><vertex index="2" x="80" y="75"/></gobject>
<gobject name="field" type="rectangle"><tag name="color" value="#00ff00"/><tag name="line_width" value="2"/>
  <vertex index="0" x="20" y="20"/><vertex index="1" x="60" y="50"/></gobject>
<gobject name="path" type="polyline"><tag name="color" value="#ff00ff"/><tag name="line_width" value="2"/>
  <vertex index="0" x="30" y="100"/><vertex index="1" x="70" y="90"/><vertex index="2" x="110" y="110"/></gobject>
</qom>)"));
    QCOMPARE(viewer->graphicsLayer()->gobjectModel()->rowCount(), 3);
    QTest::qWait(50);
    QVERIFY(viewer->overlayBars()->scaleBar()->isVisible());
    const QRect canvas(viewer->imageView()->canvas()->mapTo(viewer.get(), QPoint()),
                       viewer->imageView()->canvas()->size());
    QVERIFY(canvas.contains(viewer->overlayBars()->scaleBar()->geometry()));
    const QImage shot = viewer->grab().toImage();
    QVERIFY(shot.save(testsupport::outPath(QStringLiteral("viewer-%1.png").arg(QTest::currentDataTag()))));
}

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], kTwoWindowsChild) == 0)
        return twoWindowsChild(argc, argv);
    QUILLARY_RUN_APP_TEST(TestTileViewerLoading)
}
#include "tst_tileviewer_loading.moc"
