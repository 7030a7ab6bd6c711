// A microscopist's day, end to end through the real windows and against real
// local peers: a folder of an OME-TIFF z-stack with three channels, an LSM,
// an STK, a PNG and a short video; the folder chosen, the form filled from a
// template by autofill and file-name parsing; the viewer opened from the
// graphics field, its pages and channels stepped, one gobject of each kind
// drawn and saved into the sidecar; two more images saved in a batch; the
// statistics and the annotation table of the three; the folder uploaded over
// HTTP, then FTP, each run signalling the database; and a "vistrel://" link
// to an image of the server, which the viewer of the form does not open.
// Every step is checked on disk or on a server.
#include "annotatorcontrolswidget.h"
#include "dconfig.h"
#include "gview.h"
#include "qgobjstatistics.h"
#include "qtorprinter.h"
#include "qtorupload.h"
#include "serversession.h"
#include "quserdialog.h"
#include "qvxgrphannotation.h"
#include "tileviewer.h"
#include "treeitem.h"
#include "treemodel.h"
#include "treeview.h"
#include "vxfileparsingdialog.h"
#include "vxuploaddialog.h"
#include "wvcontrolswidget.h"

#include "ftptestserver.h"
#include "libsrc/orvanik/orvaniktesting.h"
#include "memorycredentialstore.h"
#include "notebooktestsupport.h"
#include "uploadtestserver.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDomDocument>
#include <QLineEdit>
#include <QMenuBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextBrowser>
#include <QToolButton>

#include <algorithm>
#include <cmath>

using namespace testsupport;

namespace {

// The form of the day. Width and pages are filled from the image's size and page count, the well
// from the file-name pattern, and the pixel size from the image. Only the regions field is marked
// autoclear. The spin boxes' maxvalue of 100000 raises their limit above QSpinBox's own default of
// 99, so a width of 256 fits. The well defaults to "none" when the pattern finds nothing.
QByteArray dayTemplate()
{
    return R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="lab_day" version="1.0" description="A day in the lab"/>
  <widget><label>Name</label><tag_name>FileName</tag_name><value autofill="file_name"/><type formelement="lineedit"/></widget>
  <widget><label>Width</label><tag_name>width</tag_name><value autofill="image_num_x">0</value>
    <type formelement="spinbox"><type_conf><maxvalue>100000</maxvalue></type_conf></type></widget>
  <widget><label>Pages</label><tag_name>pages</tag_name><value autofill="image_num_p">0</value>
    <type formelement="spinbox"><type_conf><maxvalue>100000</maxvalue></type_conf></type></widget>
  <widget><label>Well</label><tag_name>well</tag_name><value autofill="well">none</value><type formelement="lineedit"/></widget>
  <widget><label>Pixel size</label><tag_name>pixel_resolution_x_y</tag_name><value autofill="pixel_resolution_x"/>
    <type formelement="lineedit"/></widget>
  <widget><label>Notes</label><tag_name>notes</tag_name><value/><type formelement="lineedit"/></widget>
  <widget><label>Regions</label><tag_name>annotations</tag_name>
    <value autoclear="true"><![CDATA[<qom environment="general"/>]]></value><type formelement="graphics"/></widget>
</xdma>
)";
}

// The day's images: name, and the well the file-name pattern finds in it.
const QStringList kImages{"day_A01.ome.tif", "day_A02.lsm", "day_A03.stk", "day_A04.png", "day_A05.avi"};

// The template of each kind in the shipped gobject templates, in drawing
// order, with image points inside the 256 x 192 z-stack.
struct Stroke {
    // kind is a gobject kind name, tool is a row name in the viewer's annotator panel, and points
    // are image coordinates.
    const char *kind;
    const char *tool;
    QList<QPointF> points;
};
// Eleven strokes, one per kind. Polygon and polyline take several clicks, the freehand kinds take
// a drag through all their points, and the rest are a single click each.
const QList<Stroke> kStrokes{
    {"polygon", "Region", {{64, 40}, {120, 40}, {120, 88}, {64, 88}}},
    {"polyline", "Path", {{140, 40}, {180, 60}, {200, 100}}},
    {"line", "Distance", {{68, 100}, {128, 140}}},
    {"freehand line", "Free path", {{140, 120}, {144, 124}, {152, 128}, {160, 140}, {172, 144}}},
    {"freehand shape", "Free region", {{200, 120}, {220, 120}, {228, 140}, {212, 156}, {196, 140}}},
    {"ellipse", "Cell", {{80, 160}}},
    {"circle", "Nucleus", {{100, 160}}},
    {"rectangle", "Field", {{120, 160}}},
    {"square", "Tile", {{140, 160}}},
    {"point", "Marker", {{160, 160}}},
    {"label", "Note", {{180, 160}}},
};

QString readText(const QString &path)
{
    // The "<no file>" marker is returned instead of empty text, so a failed compare shows that the
    // file was missing.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<no file>");
}

QByteArray sha1Of(const QString &path)
{
    QFile file(path);
    // Hex text, so it compares directly with the sha1 string the upload server logs.
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex()
                                          : QByteArray("<no file>");
}

// The value a sidecar keeps for a field.
QString stored(const QString &image, const char *tag)
{
    // This sidecar is read as the root's <item> children, each with a <name> and a <value>; the
    // first item whose name matches wins.
    QFile file(image + QStringLiteral(".qix"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<no sidecar>");
    QDomDocument document;
    // The parse result is not checked; a file that fails to parse gives a null root, so the loop
    // finds nothing and "<no field>" comes back.
    document.setContent(file.readAll());
    for (QDomElement item = document.documentElement().firstChildElement(QStringLiteral("item")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("item")))
        if (item.firstChildElement(QStringLiteral("name")).text() == QLatin1String(tag))
            return item.firstChildElement(QStringLiteral("value")).text();
    // The two markers tell a missing sidecar from a missing field, and both from an empty value.
    return QStringLiteral("<no field>");
}

// The gobject types of a gobject document, in document order.
QStringList gobjectTypes(const QString &xml)
{
    // Only direct gobject children of the root count. Empty or unparsable text gives an empty
    // list, which the batch step expects for images that have no drawings.
    QDomDocument document;
    document.setContent(xml);
    QStringList types;
    for (QDomElement g = document.documentElement().firstChildElement(QStringLiteral("gobject")); !g.isNull();
         g = g.nextSiblingElement(QStringLiteral("gobject")))
        types << g.attribute(QStringLiteral("type"));
    return types;
}

// The records of a CSV text, each as its raw text (quoted line breaks kept).
QStringList csvRecords(const QString &text)
{
    QStringList records;
    QString record;
    // Every quote flips the state, so a doubled quote inside a quoted field flips it twice and
    // leaves it unchanged. Quote characters stay in the record.
    bool quoted = false;
    for (const QChar c : text) {
        if (c == u'"')
            quoted = !quoted;
        // A line break ends a record only outside quotes. For example, a,"x⏎y"⏎b gives the two
        // records a,"x⏎y" and b.
        if (c == u'\n' && !quoted) {
            records << record;
            record.clear();
        } else {
            record += c;
        }
    }
    // A last record without a trailing newline is still kept, while a final newline adds no empty
    // record.
    if (!record.isEmpty())
        records << record;
    return records;
}

template <typename T>
T *topLevel()
{
    // Only visible widgets match, so a window closed in an earlier step is not returned again.
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets)
        if (auto *found = qobject_cast<T *>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

// Mouse input on the viewer's canvas at image points, as a hand gives it.
struct Hand {
    TileViewer *viewer;

    QPointF at(QPointF image) const
    {
        // Maps an image point to a canvas pixel: it scales by the image manager's scale, subtracts
        // the scroll position rounded to whole pixels, and adds the centring offset. With scale 1,
        // scroll (0, 0) and offset (10, 5), image point (64, 40) lands at (74, 45).
        DScrollImageView *view = viewer->imageView();
        const QPointF scroll = view->scrollPosition();
        return image * viewer->imageManager().scale() - QPointF(std::round(scroll.x()), std::round(scroll.y())) +
               QPointF(view->centringOffset());
    }
    void send(QEvent::Type type, QPointF image, Qt::MouseButton button, Qt::MouseButtons buttons) const
    {
        QWidget *canvas = viewer->imageView()->canvas();
        const QPointF p = at(image);
        // The position is local to the canvas, and its global twin comes from mapToGlobal.
        QMouseEvent e(type, p, canvas->mapToGlobal(p), button, buttons, Qt::NoModifier);
        // sendEvent delivers the event synchronously, straight to the canvas, without the window
        // system.
        QCoreApplication::sendEvent(canvas, &e);
    }
    void press(QPointF p) const { send(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
    // A release holds no buttons any more, while a move carries whatever buttons are still held.
    void release(QPointF p) const { send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
    void move(QPointF p, Qt::MouseButtons buttons) const { send(QEvent::MouseMove, p, Qt::NoButton, buttons); }
    void click(QPointF p) const
    {
        // The hover move with no button comes first, so the canvas sees the pointer at the point
        // before the press.
        move(p, Qt::NoButton);
        press(p);
        release(p);
    }
    void draw(const Stroke &stroke) const
    {
        const QString kind = QString::fromLatin1(stroke.kind);
        const QList<QPointF> &points = stroke.points;
        // Freehand: a single drag, pressed at the first point, moved through the rest with the
        // button held, and released at the last.
        if (kind.startsWith(QLatin1String("freehand"))) {
            press(points.first());
            for (int i = 1; i < points.size(); ++i)
                move(points[i], Qt::LeftButton);
            release(points.last());
        } else if (kind == QLatin1String("polygon") || kind == QLatin1String("polyline")) {
            for (const QPointF &p : points)
                click(p);
            // The double-click at the last vertex ends the polygon or polyline after each vertex
            // has been clicked.
            send(QEvent::MouseButtonDblClick, points.last(), Qt::LeftButton, Qt::LeftButton);
            release(points.last());
        } else {
            // Every other kind here has one point, placed with one click.
            for (const QPointF &p : points)
                click(p);
        }
    }
};

void chooseTool(TileViewer *viewer, const char *tool)
{
    AnnotatorControlsWidget *panel = viewer->annotatorPanel();
    // A tool name missing from the panel fails with the list of names it does offer.
    const qsizetype row = panel->toolNames().indexOf(QString::fromLatin1(tool));
    QVERIFY2(row >= 0, qPrintable(panel->toolNames().join(u',')));
    // Making the row current in the tool table is what picks the tool.
    panel->toolTable()->setCurrentIndex(panel->toolTable()->model()->index(int(row), 0));
}

} // namespace

// The whole day is a single slot that runs the steps in order on one window, since each step needs
// what the one before left behind: the template, the parsing pattern, the saved sidecars and the
// login.
class TestLabDay : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void day();

private:
    void makeFolder();
    void chooseFolderAndTemplate(MainWindow &window);
    void fillAndAnnotate(MainWindow &window);
    void batchSave(MainWindow &window);
    void statisticsAndTable(MainWindow &window);
    void uploadOverHttp(MainWindow &window);
    void uploadOverFtp(MainWindow &window);
    void linkStaysOutOfTheFormViewer(MainWindow &window);

    // The absolute path of image i of kImages in the day's folder.
    QString image(int i) const { return m_folder + QLatin1Char('/') + kImages.at(i); }
    void select(MainWindow &window, const QList<int> &images);

    QString m_folder;
    QString m_reports;
    // Both servers start in initTestCase and are shared by the steps: the HTTP one takes the
    // uploads and every signal, the FTP one the FTP files.
    UploadTestServer m_http;
    FtpTestServer m_ftp;
};

void TestLabDay::initTestCase()
{
    installMemoryStore();
    clearUserSettings();
    // The templates folder is emptied before the one template is written, so the Template menu
    // offers labday.cix among a known set.
    QDir(templatesFolder()).removeRecursively();
    QVERIFY(writeFile(templatesFolder() + QStringLiteral("/labday.cix"), dayTemplate()));
    // Gobject templates are installed so the panel offers the tool names that kStrokes uses.
    QVERIFY(installGobjectTemplates());
    makeFolder();
    m_reports = outPath(QStringLiteral("reports"));
    QDir().mkpath(m_reports);
    // The working folder is moved to the output folder, so anything written to a relative path
    // stays inside it.
    QDir::setCurrent(outDir());
    QVERIFY(m_http.start());
    QVERIFY(m_ftp.start());
}

void TestLabDay::cleanupTestCase()
{
    closePopups();
    QDir(templatesFolder()).removeRecursively();
}

void TestLabDay::makeFolder()
{
    // Five images of five formats, indexed as in kImages.
    m_folder = outPath(QStringLiteral("day"));
    QDir().mkpath(m_folder);
    // A z-stack of 4 planes in 3 channels, 0.5 micrometre pixels.
    QUILLARY_REQUIRE_TOOL(runPython(QStringLiteral(R"(
import sys, numpy as np, tifffile
z, c, y, x = np.mgrid[0:4, 0:3, 0:192, 0:256]
data = ((x * 120 + y * 80) * (c + 1) // 3 + z * 2000).astype(np.uint16)
tifffile.imwrite(sys.argv[1], data, ome=True, photometric='minisblack',
                 metadata={'axes': 'ZCYX', 'PhysicalSizeX': 0.5, 'PhysicalSizeY': 0.5, 'PhysicalSizeZ': 2.0,
                           'Channel': {'Name': ['DAPI', 'GFP', 'RFP']}})
)"),
                                    {image(0)}));
    // The LSM and STK files come from the test data's helper script.
    for (const auto &[index, kind] : {std::pair{1, "lsm"}, std::pair{2, "stk"}})
        QUILLARY_REQUIRE_TOOL(runTool(python(), {dataPath(QStringLiteral("tiff/make_vendor.py")), QStringLiteral("make"),
                                                 QString::fromLatin1(kind), image(index)}));
    // A 120 by 80 PNG gradient.
    QUILLARY_REQUIRE_TOOL(runTool(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("120x80"),
                                                             QStringLiteral("gradient:white-navy"), image(3)}));
    // One second at 5 frames per second of a 64 by 48 test pattern, coded as MPEG-4.
    QUILLARY_REQUIRE_TOOL(runTool(QStringLiteral("ffmpeg"),
                                  {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1",
                                   "-c:v", "mpeg4", image(4)}));
}

void TestLabDay::select(MainWindow &window, const QList<int> &images)
{
    QTreeView *tree = fileTree(window);
    // The first image becomes the tree's current entry, which opens it in the form; the others are
    // only added to the selection, as whole rows.
    tree->setCurrentIndex(indexOf(tree, image(images.first())));
    for (int i : images.mid(1))
        tree->selectionModel()->select(indexOf(tree, image(i)), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCOMPARE(window.selectedFileCount(), images.size());
}

// The Template menu, the folder button, the parsing dialog and its switch.
void TestLabDay::chooseFolderAndTemplate(MainWindow &window)
{
    QMenu *templates = nullptr;
    for (QAction *action : window.menuBar()->actions())
        if (action->text() == QLatin1String("&Template"))
            templates = action->menu();
    QVERIFY(templates);
    QAction *entry = nullptr;
    for (QAction *action : templates->actions())
        if (action->text() == QLatin1String("labday.cix"))
            entry = action;
    QVERIFY2(entry, qPrintable(menuEntries(templates).join(u',')));
    // Triggering the entry loads the template, which the graphics field it declares then proves.
    entry->trigger();
    QVERIFY(fieldWidget(window, "annotations"));

    // The answer is queued before the click, because the folder dialog is modal.
    answerNextFileDialog(m_folder);
    QTest::mouseClick(buttonWithText(&window, QStringLiteral("&Choose Directory")), Qt::LeftButton);
    QCOMPARE(window.currentFolder(), m_folder);
    QStringList sorted = kImages;
    // kImages is already in sorted order, so it serves as the listing to wait for.
    QVERIFY(waitForListing(fileTree(window), sorted));
    QCOMPARE(userValue(QStringLiteral("Configs/Last Current Working Directory")).toString(), m_folder);

    // The simple pattern is entered and turned into a regular expression with a named group: for
    // "day_A01.ome.tif", \w+ takes "A01" and stops at the dot.
    onNextModal<QVXFileNameParsingDialog>([](QVXFileNameParsingDialog *dialog) {
        dialog->findChild<QLineEdit *>(QStringLiteral("simpleEdit"))->setText(QStringLiteral("day_%well%"));
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    actionWithText(&window, QStringLiteral("Configure file name parsing"))->trigger();
    QCOMPARE(window.fileNameParsingPattern(), QStringLiteral("day_(?P<well>\\w+)"));
    QAction *parsing = actionWithText(&window, QStringLiteral("File name parsing"));
    // Triggering toggles the action, so it is triggered only when parsing is off.
    if (!parsing->isChecked())
        parsing->trigger();
    QVERIFY(parsing->isChecked());
}

void TestLabDay::fillAndAnnotate(MainWindow &window)
{
    // Clicking the row opens the z-stack. Autofill then gives width 256, 4 pages (the Z planes)
    // and pixel size 0.5, and the pattern gives the well.
    clickRow(fileTree(window), image(0));
    QCOMPARE(window.shownFile(), image(0));
    QCOMPARE(qobject_cast<QLineEdit *>(fieldWidget(window, "FileName"))->text(), kImages.at(0));
    QCOMPARE(qobject_cast<QSpinBox *>(fieldWidget(window, "width"))->value(), 256);
    QCOMPARE(qobject_cast<QSpinBox *>(fieldWidget(window, "pages"))->value(), 4);
    QCOMPARE(qobject_cast<QLineEdit *>(fieldWidget(window, "well"))->text(), QStringLiteral("A01"));
    QCOMPARE(qobject_cast<QLineEdit *>(fieldWidget(window, "pixel_resolution_x_y"))->text().toDouble(), 0.5);
    // Typed key by key, so the form records the change as it would from a user.
    QTest::keyClicks(fieldWidget(window, "notes"), QStringLiteral("mitosis in A01"));

    auto *field = qobject_cast<QVXGrphAnnotation *>(fieldWidget(window, "annotations"));
    QVERIFY(field);
    QTest::mouseClick(buttonWithText(field, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
    TileViewer *viewer = field->viewer();
    QVERIFY(viewer && viewer->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    QCOMPARE(viewer->fileName(), image(0));
    // The first two sizes are x and y.
    QCOMPARE(viewer->imageManager().pixelSizes.mid(0, 2), (QVector<double>{0.5, 0.5}));
    QCOMPARE(viewer->imageManager().pageCount(), 4);
    // "Hide" and the three channels (the 2016 schema's Channel names are not
    // read: the OME reader knows only LogicalChannel elements).
    QCOMPARE(viewer->imageManager().channelNames().size(), 4);

    // Pages: two down, one up, by the keys.
    QTest::keyClick(viewer, Qt::Key_PageDown);
    QTest::keyClick(viewer, Qt::Key_PageDown);
    // Pages count from 0, so two steps down from page 0 reach page 2.
    QCOMPARE(viewer->currentPage(), 2);
    QTest::keyClick(viewer, Qt::Key_PageUp);
    QCOMPARE(viewer->currentPage(), 1);
    // Channels: red shows the third channel, chosen in the controls panel.
    auto *red = viewer->controlsPanel()->findChild<QComboBox *>(QStringLiteral("redCombo"));
    QVERIFY(red && red->isEnabled());
    QVERIFY2(red->count() >= 3, qPrintable(QString::number(red->count())));
    // Entry 0 of channelNames is "Hide", so index 3 is the third channel; its row in the combo box
    // is looked up by name.
    const int third = red->findText(viewer->imageManager().channelNames().at(3));
    QVERIFY(third >= 0);
    // Down the list by the keyboard, as a user steps through it.
    red->setFocus();
    // One Down key per row, from the current row to the target.
    for (int i = red->currentIndex(); i < third; ++i)
        QTest::keyClick(red, Qt::Key_Down);
    QCOMPARE(red->currentIndex(), third);
    // Red is display slot 0, and it is expected to hold the same index as the combo's row.
    QCOMPARE(viewer->imageManager().displayChannel(0), third);
    QTest::keyClick(viewer, Qt::Key_PageUp);
    // Back to page 0 before drawing.
    QCOMPARE(viewer->currentPage(), 0);

    // One gobject of each kind, by the mouse at full resolution.
    viewer->changeZoom(0, true);
    const Hand hand{viewer};
    QStringList expected;
    for (const Stroke &stroke : kStrokes) {
        chooseTool(viewer, stroke.tool);
        // Before every stroke, the canvas must be in the input mode the chosen tool sets.
        QCOMPARE(viewer->imageView()->inputMode(), 1);
        hand.draw(stroke);
        // The expected type is the kind as gobjectkind folds it, which is the form the document
        // records.
        expected << gobjectkind::folded(gobjectkind::fromName(QString::fromLatin1(stroke.kind)));
    }
    QCOMPARE(gobjectTypes(viewer->annotationXml()), expected);
    // A short wait lets the canvas repaint before the grab.
    QTest::qWait(50);
    QVERIFY(viewer->grab().save(outPath(QStringLiteral("labday-viewer.png"))));

    // Handed back and saved at once.
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Save")), Qt::LeftButton);
    QCOMPARE(gobjectTypes(field->annotation()), expected);
    QCOMPARE(gobjectTypes(stored(image(0), "annotations")), expected);
    QCOMPARE(stored(image(0), "notes"), QStringLiteral("mitosis in A01"));
    QCOMPARE(stored(image(0), "well"), QStringLiteral("A01"));
    QVERIFY(!window.isFormChanged());
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&OK")), Qt::LeftButton);
    // OK closes the viewer, and later steps expect it closed.
    QVERIFY(!viewer->isVisible());
}

void TestLabDay::batchSave(MainWindow &window)
{
    // Image 1 is current and shown, and image 2 is also selected.
    select(window, {1, 2});
    QCOMPARE(window.shownFile(), image(1));
    auto *notes = qobject_cast<QLineEdit *>(fieldWidget(window, "notes"));
    notes->setText(QStringLiteral("batch of the afternoon"));
    const FormFieldList *fields = window.form()->fields();
    // Only notes is ticked, so the batch writes that field into both sidecars, while each image
    // keeps its own name, well and page count.
    fields->at(fields->indexOfTag(QStringLiteral("notes"))).checkBox->setChecked(true);
    // Answered before the click, because the batch asks first.
    answerNextMessageBox(QStringLiteral("Save"));
    QTest::mouseClick(buttonWithText(&window, QStringLiteral("Batch Save")), Qt::LeftButton);
    for (int i : {1, 2}) {
        QCOMPARE(stored(image(i), "notes"), QStringLiteral("batch of the afternoon"));
        QCOMPARE(stored(image(i), "FileName"), kImages.at(i));
        // The well comes from each file's own name: image 1 gives A02 and image 2 gives A03.
        QCOMPARE(stored(image(i), "well"), QStringLiteral("A0%1").arg(i + 1));
    }
    // Gobjects belong to their image: the graphics field is cleared before
    // every sidecar load, so none of the first image's reach these two.
    for (int i : {1, 2})
        QCOMPARE(gobjectTypes(stored(image(i), "annotations")), QStringList());
    QCOMPARE(stored(image(1), "pages"), QStringLiteral("3"));
    QCOMPARE(stored(image(2), "pages"), QStringLiteral("4"));
    // The first image's sidecar is its own still.
    QCOMPARE(stored(image(0), "notes"), QStringLiteral("mitosis in A01"));
    // Unticked again, so later steps see no ticked field.
    fields->at(fields->indexOfTag(QStringLiteral("notes"))).checkBox->setChecked(false);
}

void TestLabDay::statisticsAndTable(MainWindow &window)
{
    select(window, {0, 1, 2});
    QTest::mouseClick(buttonWithText(&window, QStringLiteral("&Statistics")), Qt::LeftButton);
    auto *statistics = topLevel<QGobjStatistics>();
    QVERIFY(statistics);
    // One image holds gobjects: one image row with every kind below it.
    QCOMPARE(statistics->model()->rowCount(), 1);
    const QString report = statistics->browser()->toPlainText();
    // Each kind is matched without its first letter, so the check holds whether the report
    // capitalises it or not.
    for (const char *word : {"day_A01.ome.tif", "olygon", "ectangle", "llipse", "ircle"})
        QVERIFY2(report.contains(QLatin1String(word)), qPrintable(QString::fromLatin1(word) + "\n" + report));
    statistics->close();

    QTest::mouseClick(buttonWithText(&window, QStringLiteral("&Printable Annotations")), Qt::LeftButton);
    auto *table = topLevel<QKelPrinterPreviewWidget>();
    if (!table)
        table = window.findChild<QKelPrinterPreviewWidget *>();
    QVERIFY(table);
    for (const char *name : {"saveHtmlButton", "saveCsvButton"}) {
        const bool html = QLatin1String(name) == QLatin1String("saveHtmlButton");
        // Each save button opens a file dialog, so its path is queued before that button is
        // clicked.
        answerNextFileDialog(m_reports + (html ? QStringLiteral("/annotations.html") : QStringLiteral("/annotations.csv")));
        QTest::mouseClick(table->findChild<QToolButton *>(QLatin1String(name)), Qt::LeftButton);
    }
    const QString html = readText(m_reports + QStringLiteral("/annotations.html"));
    const QStringList csv = csvRecords(readText(m_reports + QStringLiteral("/annotations.csv")));
    // A header and one record for each of the three images.
    QCOMPARE(csv.size(), 4);
    for (int i : {0, 1, 2}) {
        QVERIFY2(html.contains(kImages.at(i)), qPrintable(html));
        // Record i + 1 belongs to image i, after the header, and carries its name and well.
        QVERIFY2(csv.at(i + 1).contains(kImages.at(i)) && csv.at(i + 1).contains(QStringLiteral("A0%1").arg(i + 1)),
                 qPrintable(csv.join(u'\n')));
    }
    QVERIFY(csv.at(1).contains(QStringLiteral("mitosis in A01")));
    QVERIFY(csv.at(2).contains(QStringLiteral("batch of the afternoon")));
    table->close();
}

// The login dialog of the Options menu takes the server's address and accounts.
static void enterLogin(MainWindow &window, const QString &host, const QString &signaling)
{
    // host and signaling are copied into the lambda, since it runs later, when the dialog opens.
    onNextModal<QUserDialog>([host, signaling](QUserDialog *dialog) {
        const auto set = [dialog](const char *name, const QString &text) {
            dialog->findChild<QLineEdit *>(QLatin1String(name))->setText(text);
        };
        set("serverName", host);
        set("userName", QStringLiteral("user1"));
        set("password", QStringLiteral("pässwort"));
        set("transferPath", QStringLiteral("/transfer"));
        set("signalingPath", signaling);
        set("ftpUserName", QStringLiteral("u"));
        set("ftpPassword", QStringLiteral("secret"));
        buttonWithText(dialog, QStringLiteral("OK"))->click();
    });
    actionWithText(&window, QStringLiteral("Database Login Configuration"))->trigger();
    // The window's server settings must show the host that was entered.
    QCOMPARE(window.serverSettings().hostName, host);
}

void TestLabDay::uploadOverHttp(MainWindow &window)
{
    // Login to the local HTTP server, with the signal on a path relative to it.
    enterLogin(window, QStringLiteral("http://127.0.0.1:%1").arg(m_http.port), QStringLiteral("/signal"));
    select(window, {0, 1, 2, 3, 4});
    // The window asks before the account goes out unencrypted.
    QString asked;
    // Yes is queued for the question about sending unencrypted, and its text is captured to check
    // below.
    answerNextMessageBox(QStringLiteral("&Yes"), &asked);
    actionWithText(&window, QStringLiteral("&Upload"))->trigger();
    // The signal entry in the log comes after the files, so its arrival means the upload ran
    // through.
    QTRY_VERIFY_WITH_TIMEOUT(m_http.kinds().contains(QStringLiteral("signal")), 30000);
    QVERIFY2(asked.contains(QStringLiteral("not encrypted")), qPrintable(asked));
    // Five images and the three sidecars, each byte for byte.
    QStringList arrived;
    for (const QJsonObject &entry : m_http.log())
        if (entry.value(QLatin1String("kind")).toString() == QLatin1String("file")) {
            const QString name = entry.value(QLatin1String("filename")).toString();
            arrived << name;
            // Each logged file's hash must match the file on disk.
            QCOMPARE(entry.value(QLatin1String("sha1")).toString().toLatin1(), sha1Of(m_folder + '/' + name));
        }
    arrived.sort();
    // The five images plus the sidecars of images 0, 1 and 2, the only ones saved so far: eight
    // files.
    QStringList expected = kImages;
    for (int i : {0, 1, 2})
        expected << kImages.at(i) + QStringLiteral(".qix");
    expected.sort();
    QCOMPARE(arrived, expected);
    // The last log entry is the signal, whose body names each image percent-encoded.
    const QString body = m_http.log().last().value(QLatin1String("body")).toString();
    for (const QString &name : kImages)
        QVERIFY2(body.contains(QString::fromLatin1(QUrl::toPercentEncoding(name))), qPrintable(body));
    auto *dialog = window.findChild<QVXUploadDialog *>();
    QVERIFY(dialog);
    // Every file ends "Done" once the database has answered the signal.
    const auto statuses = [dialog] {
        QStringList texts;
        for (int row = 0; row < dialog->filesTable->rowCount(); ++row)
            texts << dialog->filesTable->item(row, 2)->text();
        return texts;
    };
    QTRY_COMPARE_WITH_TIMEOUT(statuses(), QStringList(expected.size(), QStringLiteral("Done")), 20000);
    QCOMPARE(dialog->button->text(), QStringLiteral("Close"));
    QVERIFY(dialog->grab().save(outPath(QStringLiteral("labday-upload.png"))));
    dialog->button->click();
}

// The window's upload always goes to port 21 over FTP (FtpSettings::
// fromConfig leaves the address's port out, and only QTorUpload::
// setFtpPort changes it), so the test server on its own port is reached by
// the same pipeline with the window's settings and the same files.
void TestLabDay::uploadOverFtp(MainWindow &window)
{
    // The signal goes to an absolute HTTP address, since the FTP host has no HTTP server of its
    // own.
    enterLogin(window, QStringLiteral("ftp://127.0.0.1"), QStringLiteral("http://127.0.0.1:%1/signal").arg(m_http.port));
    QVXUploadList list;
    // The list is built by hand: each image, with its hash asked for, plus its sidecar where one
    // exists, both in group i. That gives 5 + 3 = 8 entries.
    for (int i = 0; i < kImages.size(); ++i) {
        QVERIFY(uploadListAddFile(list, image(i)));
        list.last().needsHash = true;
        list.last().group = i;
        if (uploadListAddFile(list, image(i) + QStringLiteral(".qix")))
            list.last().group = i;
    }
    QCOMPARE(list.size(), 8);
    QTorUpload upload(&window);
    // No dialog exists before upload runs.
    QCOMPARE(upload.dialog(), nullptr);
    upload.setConfig(window.serverSettings());
    upload.setFtpPort(m_ftp.port);
    // The signal's plain HTTP is asked about first, then the FTP server's.
    QStringList asked;
    ServerSession session;
    // The comma operator records the origins and then answers yes.
    session.questions().plainHttp = [&](const QStringList &origins) { return asked << origins, true; };
    upload.setSession(&session);
    UploadQuestions questions;
    questions.plainFtp = [&](const QString &host) { return asked << host, true; };
    upload.setQuestions(questions);
    // The HTTP step already sent one signal, so the wait counts from the number seen before.
    const qsizetype signalsBefore = m_http.kinds().count(QStringLiteral("signal"));
    upload.upload(list);
    QTRY_VERIFY_WITH_TIMEOUT(m_http.kinds().count(QStringLiteral("signal")) == signalsBefore + 1, 30000);
    // The question about the signal's plain HTTP comes first, then the one about the FTP host.
    QCOMPARE(asked, (QStringList{QStringLiteral("http://127.0.0.1:%1").arg(m_http.port), QStringLiteral("127.0.0.1")}));
    for (const QVXUploadEntry &entry : list)
        QCOMPARE(sha1Of(m_ftp.root() + QStringLiteral("/transfer/user1/") + entry.fileName()), sha1Of(entry.path));
    const QString body = m_http.log().last().value(QLatin1String("body")).toString();
    for (const QString &name : kImages)
        QVERIFY2(body.contains(QString::fromLatin1(QUrl::toPercentEncoding(name))), qPrintable(body));
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(upload.uploadList().cbegin(), upload.uploadList().cend(),
                                         [](const QVXUploadEntry &e) { return e.status == QVXUploadEntry::Done; }),
                             20000);
    // The dialog appears during the upload and offers Close once all entries are done.
    QCOMPARE(upload.dialog()->button->text(), QStringLiteral("Close"));
}

// A link to an image of the database server, given to the viewer opened
// from the form: what is drawn there goes to the form image's sidecar, so
// the link is refused before anything is fetched, with a notice, and the
// form image and its gobjects stay.
void TestLabDay::linkStaysOutOfTheFormViewer(MainWindow &window)
{
    orvaniktesting::Server server;
    // The server hands out the day's PNG as its image 1.
    const QString served = outPath(QStringLiteral("served/cells.png"));
    // QFile::copy does not overwrite an existing file, so the old copy is removed first.
    QVERIFY(QFile::remove(served) && QFile::copy(image(3), served));
    const QString downloads = outPath(QStringLiteral("downloads"));
    QDir(downloads).removeRecursively();
    QDir().mkpath(downloads);
    clickRow(fileTree(window), image(0));
    auto *field = qobject_cast<QVXGrphAnnotation *>(fieldWidget(window, "annotations"));
    QTest::mouseClick(buttonWithText(field, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
    TileViewer *viewer = field->viewer();
    QVERIFY(viewer->isVisible());
    // The download folder is set to an empty folder, so any fetch would leave a file there to
    // catch.
    viewer->settings()->setPath(QStringLiteral("DownloadPath"), downloads);
    // The gobjects are recorded before the link is tried, to compare afterwards.
    const QString gobjects = viewer->annotationXml();
    // Popups are closed first, so the only notice left afterwards is the one the link raises.
    closePopups();
    const QString link = QStringLiteral("vistrel://open?user=alice&pass=secret&url=")
                         + QString::fromLatin1(QUrl::toPercentEncoding(server.url(QStringLiteral("/ds/images/1")).toString()));
    viewer->loadImage(link, -1);
    QCOMPARE(viewer->fileName(), image(0));
    QCOMPARE(viewer->annotationXml(), gobjects);
    QCOMPARE(QDir(downloads).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    const QString notices = popupTexts(viewer).join(u'\n');
    QVERIFY2(notices.contains(QStringLiteral("link is not opened here")), qPrintable(notices));
    // The notice must not repeat the password carried in the link.
    QVERIFY2(!notices.contains(QStringLiteral("secret")), qPrintable(notices));
    QVERIFY(viewer->grab().save(outPath(QStringLiteral("labday-link-refused.png"))));
    // Cancel closes the viewer without handing anything to the form.
    QTest::mouseClick(buttonWithText(viewer, QStringLiteral("&Cancel")), Qt::LeftButton);
    QVERIFY(!viewer->isVisible());
}

void TestLabDay::day()
{
    MainWindow window;
    window.resize(1100, 760);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    chooseFolderAndTemplate(window);
    // A failed QVERIFY in a helper returns only from that helper, so the slot checks after each
    // step and stops, since later steps need the earlier ones' state.
    if (QTest::currentTestFailed())
        return;
    fillAndAnnotate(window);
    if (QTest::currentTestFailed())
        return;
    // The remaining steps run in order through member pointers, each followed by the same check.
    for (void (TestLabDay::*step)(MainWindow &) :
         {&TestLabDay::batchSave, &TestLabDay::statisticsAndTable, &TestLabDay::uploadOverHttp,
          &TestLabDay::uploadOverFtp, &TestLabDay::linkStaysOutOfTheFormViewer}) {
        (this->*step)(window);
        if (QTest::currentTestFailed())
            return;
    }
    // Popups are closed before the final grab of the window.
    closePopups();
    QVERIFY(window.grab().save(outPath(QStringLiteral("labday-end.png"))));
}

QUILLARY_APP_TEST_MAIN(TestLabDay)
#include "tst_labday.moc"
