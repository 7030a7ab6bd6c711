// The viewer window with its annotations, driven as a user drives it: the
// mouse on the image view's canvas, the tools panel, the annotation buttons.
// Gobjects keep their pages when the same image is shown again; the status
// line shows a shape as it ended up; the overview follows the display
// tables; a projection after a rotation is laid out anew; an annotation the
// reader refuses is never handed back, a hundred thousand tags of one
// name come back whole, and so do tens of thousands of point annotations.
#include "annotatorcontrolswidget.h"
#include "apptestsupport.h"
#include "glabel.h"
#include "gview.h"
#include "laidouttexts.h"
#include "notifywidget.h"
#include "overlaybars.h"
#include "scalebar.h"
#include "showntext.h"
#include "annotationbuttons.h"
#include "tileviewer.h"
#include "viewerstatusbar.h"
#include "treemodel.h"
#include "treeview.h"
#include "vieweractions.h"
#include "wvcontrolswidget.h"
#include "subAreaLabel.h"

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// A z stack of 5 pages, 160 x 120, 8-bit, written by tifffile.
QString makeStack()
{
    static const QString path = [] {
        const QString out = testsupport::outPath(QStringLiteral("five-pages.ome.tif"));
        const auto r = testsupport::runTool(
            testsupport::python(),
            {testsupport::dataPath(QStringLiteral("tiff/make_ome.py")), QStringLiteral("write"), out,
             out + QStringLiteral(".planes"),
             QStringLiteral(R"({"axes": "ZYX", "sizes": {"Z": 5, "Y": 120, "X": 160}, "dtype": "uint8"})")});
        if (!r.ok)
            qWarning("make_ome.py failed: %s", r.err.constData());
        return r.ok ? out : QString();
    }();
    return path;
}

QString templatesFile()
{
    return QStringLiteral(QUILLARY_TEST_DATA "/../../cix/gobject_templates.tmpl");
}

struct Viewer {
    Viewer()
    {
        QFile::remove(QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Varnholt"),
                                QStringLiteral("Vistrel4VX"))
                          .fileName());
        window.resize(1100, 800);
        QObject::connect(&window, &TileViewer::dataUpdated, [this](const QString &xml) { handedBack << xml; });
    }

    // Shown as the notebook's graphics field shows an image.
    bool open(const QString &file, const QString &annotation)
    {
        if (!window.showImage(file))
            return false;
        window.graphicsLayer()->loadTemplates(templatesFile());
        window.setEnvironment(QStringLiteral("general"));
        window.setAnnotation(annotation);
        window.changeZoom(0, true);
        return !window.imageManager().isEmpty();
    }

    // Chooses a tool or template in the tools panel.
    void choose(const QString &type, const QString &name = QString())
    {
        AnnotatorControlsWidget *panel = window.annotatorPanel();
        for (int row = 0; row < panel->toolTypes().size(); ++row)
            if (panel->toolTypes().at(row) == type && panel->toolNames().at(row) == name)
                panel->toolTable()->setCurrentIndex(panel->toolTable()->model()->index(row, 0));
    }

    // The canvas point that shows an image point.
    QPoint at(QPointF image)
    {
        const QPointF scroll = window.imageView()->scrollPosition();
        return (image * window.imageManager().scale() - QPointF(std::round(scroll.x()), std::round(scroll.y())))
                   .toPoint() +
               window.imageView()->centringOffset();
    }
    QWidget *canvas() const { return window.imageView()->canvas(); }
    void click(QPointF p) { QTest::mouseClick(canvas(), Qt::LeftButton, Qt::NoModifier, at(p)); }
    void drag(QPointF from, const QList<QPointF> &through)
    {
        QTest::mousePress(canvas(), Qt::LeftButton, Qt::NoModifier, at(from));
        for (const QPointF &p : through)
            QTest::mouseMove(canvas(), at(p));
        QTest::mouseRelease(canvas(), Qt::LeftButton, Qt::NoModifier, at(through.last()));
    }
    // A page chosen in the controls panel.
    void page(int p) { window.controlsPanel()->onSliderValueChanged(p); }
    QPushButton *button(const QString &text) const
    {
        for (QPushButton *b : window.findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    TileViewer window;
    QStringList handedBack;
};

// Presses the button of the next message box.
void answer(QMessageBox::StandardButton button)
{
    QTimer::singleShot(0, [button] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->button(button)->click();
    });
}

QString qom(const QString &body)
{
    return QStringLiteral("<!DOCTYPE qom>\n<qom>\n") + body + QStringLiteral("</qom>\n");
}

} // namespace

class TestTileViewerAnnotations : public QObject {
    Q_OBJECT
private slots:
    void pagesSurviveShowingTheImageAgain();
    void statusShowsTheFinishedShape();
    void overviewFollowsTheDisplayTables();
    void projectionAfterRotationIsLaidOutAnew();
    void refusedAnnotationIsNeverHandedBack_data();
    void refusedAnnotationIsNeverHandedBack();
    void refusedNoticeHidesNoControl();
    void repeatedTagsComeBackWhole();
    void nothingOfOneImageStaysOverTheNext();
    void namesReadableAndChosenGobjectShown();
    void manyPointsComeBackByteForByte();
    void longLabelDrawnByItsBeginning();
};

// Points on pages 2 and 3 of a 5-page stack, saved; the same image shown
// again in the same run (File > Reload, or the next opening) and saved
// again: the same text, every vertex with its page.
void TestTileViewerAnnotations::pagesSurviveShowingTheImageAgain()
{
    const QString stack = makeStack();
    QVERIFY2(!stack.isEmpty(), "tifffile is needed (python3-tifffile)");
    Viewer v;
    QVERIFY(v.open(stack, QString()));
    QCOMPARE(v.window.imageManager().pageCount(), 5);
    v.choose(QStringLiteral("point"), QStringLiteral("Marker"));
    v.page(1);
    v.click({40, 30});
    v.page(2);
    v.click({80, 60});
    v.choose(QStringLiteral("rectangle"), QStringLiteral("Field"));
    v.drag({100, 20}, {{120, 40}, {140, 50}});
    v.button(QStringLiteral("&Save"))->click();
    QCOMPARE(v.handedBack.size(), 1);
    const QString first = v.handedBack.last();
    QVERIFY2(first.contains(QStringLiteral("x=\"40\" y=\"30\" z=\"1\" p=\"1\"")), qPrintable(first));
    QVERIFY(first.contains(QStringLiteral("x=\"80\" y=\"60\" z=\"2\" p=\"2\"")));
    // A rectangle drawn on a page keeps that page too.
    QVERIFY(first.contains(QStringLiteral("x=\"140\" y=\"50\" z=\"2\" p=\"2\"")));

    // Read again, the drawings are what the form holds: written as they
    // came, and nothing to hand back.
    for (int round = 0; round < 2; ++round) {
        QVERIFY(v.open(stack, first));
        QCOMPARE(v.window.graphicsLayer()->gobjectModel()->rowCount(), 3);
        QCOMPARE(v.window.graphicsLayer()->gobjectModel()->pageAxis(), (PageAxis{true, false}));
        QCOMPARE(v.window.annotationXml(), first);
        QVERIFY(!v.window.drawingsChanged());
        v.button(QStringLiteral("&Save"))->click();
        QCOMPARE(v.handedBack.size(), 1);
    }
}

// The status line after a drawing shows the final shape, a polyline with
// its whole length, not what the last move before the release measured.
void TestTileViewerAnnotations::statusShowsTheFinishedShape()
{
    Viewer v;
    QVERIFY(v.open(makeStack(), QString()));
    v.window.setPixelResolution({0.5, 0.5, 0});
    v.choose(QStringLiteral("rectangle"), QStringLiteral("Field"));
    v.drag({10, 10}, {{40, 30}, {80, 60}, {150, 110}});
    QVERIFY2(v.window.statusLine()->cursorLabel()->text().startsWith(
                 QStringLiteral("Width: 140.00px 70.0000um  Height: 100.00px 50.0000um")),
             qPrintable(v.window.statusLine()->cursorLabel()->text()));
    v.choose(QStringLiteral("polyline"), QStringLiteral("Path"));
    v.click({10, 10});
    v.click({40, 50});
    // A double click: its first click, then the double-click event.
    v.click({40, 90});
    QTest::mouseDClick(v.canvas(), Qt::LeftButton, Qt::NoModifier, v.at({40, 90}));
    QCOMPARE(v.window.statusLine()->cursorLabel()->text(), QStringLiteral("Vertices: 3  Length: 90.0000px 45.0000um"));
}

void TestTileViewerAnnotations::overviewFollowsTheDisplayTables()
{
    Viewer v;
    QVERIFY(v.open(makeStack(), QString()));
    const QLabel *thumb = v.window.controlsPanel()->thumbLabel();
    const QImage before = thumb->pixmap().toImage();
    QVERIFY(!before.isNull());
    v.window.imageManager().negativeModifier().setEnabled(true);
    const QImage after = thumb->pixmap().toImage();
    const QPoint middle(before.width() / 2, before.height() / 2);
    QVERIFY(std::abs(qGray(after.pixel(middle)) - (255 - qGray(before.pixel(middle)))) <= 2);
}

// Rotated, then projected: the projection has the file's layout, and the
// view is laid out for it (no stale rows, every part reachable).
void TestTileViewerAnnotations::projectionAfterRotationIsLaidOutAnew()
{
    Viewer v;
    QVERIFY(v.open(makeStack(), QString()));
    v.window.onRotate(90);
    QCOMPARE(v.window.imageManager().displayWidth(), 120);
    v.window.projectPlanes(true);
    QCOMPARE(v.window.imageManager().displayWidth(), 160);
    // What the view shows (and exports) is the whole projection.
    const QImage shown = v.window.viewerActions()->renderDisplayImage();
    QCOMPARE(shown.size(), QSize(160, 120));
}

void TestTileViewerAnnotations::refusedAnnotationIsNeverHandedBack_data()
{
    QTest::addColumn<QString>("annotation");
    QTest::addColumn<QString>("reason");
    QTest::newRow("nested deeper than 128") << QStringLiteral("<qom>") + QStringLiteral("<gobject type='g'>").repeated(131) +
                                                    QStringLiteral("</gobject>").repeated(131) + QStringLiteral("</qom>")
                                             << QStringLiteral("deeper than 128");
    // Text has no encoding: the declaration and the internal subset change
    // nothing of what is counted.
    QTest::newRow("declared UTF-16, internal subset, nested deeper than 128")
        << QStringLiteral(R"(<?xml version="1.0" encoding="UTF-16"?><!DOCTYPE qom []><qom>)") +
               QStringLiteral("<gobject type='g'>").repeated(60000) + QStringLiteral("</gobject>").repeated(60000) +
               QStringLiteral("</qom>")
        << QStringLiteral("deeper than 128");
    QTest::newRow("a polygon of 200,001 vertices")
        << QStringLiteral("<qom><gobject type='polygon'>") + QStringLiteral("<vertex index='0' x='1' y='1'/>").repeated(200001) +
               QStringLiteral("</gobject></qom>")
        << QStringLiteral("more than 200000 vertices");
    QTest::newRow("not XML") << QStringLiteral("<qom><gobject") << QStringLiteral("line 1");
}

// An annotation that cannot be read is reported, and no button hands back
// the empty tree that would replace it; Prev and Next still move on. Only
// after the user discards it do the buttons write again.
void TestTileViewerAnnotations::refusedAnnotationIsNeverHandedBack()
{
    QFETCH(QString, annotation);
    QFETCH(QString, reason);
    Viewer v;
    QVERIFY(v.open(makeStack(), annotation));
    QVERIFY(v.window.isAnnotationRefused());
    QStringList shown;
    for (const DNotificationWidget *popup : v.window.findChildren<DNotificationWidget *>())
        shown << popup->text();
    QVERIFY2(shown.join(u'|').contains(reason), qPrintable(shown.join(u'|')));
    QVERIFY(!v.window.annotatorPanel()->isEnabled());
    QVERIFY(!v.button(QStringLiteral("&Save"))->isEnabled());
    QSignalSpy next(&v.window, &TileViewer::loadNextRequest), prev(&v.window, &TileViewer::loadPrevRequest);
    v.window.annotationButtons()->save();
    v.window.annotationButtons()->apply();
    v.button(QStringLiteral("&Next"))->click();
    v.button(QStringLiteral("&Prev"))->click();
    v.window.annotationButtons()->ok();
    QVERIFY(v.handedBack.isEmpty());
    QCOMPARE(next.count(), 1);
    QCOMPARE(prev.count(), 1);

    // Discarded on purpose: the buttons write what is drawn from now on.
    QVERIFY(v.open(makeStack(), annotation));
    QPushButton *discard = v.button(QStringLiteral("Discard unreadable annotations"));
    QVERIFY(discard && discard->isVisible());
    answer(QMessageBox::Cancel);
    discard->click();
    QVERIFY(v.window.isAnnotationRefused());
    answer(QMessageBox::Discard);
    discard->click();
    QVERIFY(!v.window.isAnnotationRefused());
    QVERIFY(v.window.annotatorPanel()->isEnabled() && !discard->isVisible());
    v.button(QStringLiteral("&Save"))->click();
    QCOMPARE(v.handedBack, QStringList{QStringLiteral("<!DOCTYPE qom>\n<qom/>\n")});
    // The next readable annotation frees the buttons as well.
    QVERIFY(v.open(makeStack(), annotation));
    QVERIFY(v.open(makeStack(), qom(QString())));
    QVERIFY(!v.window.isAnnotationRefused());
}

// The notice about an unreadable annotation stays up for a long time: it
// lies over the image, not over the buttons, sliders or the tools panel.
void TestTileViewerAnnotations::refusedNoticeHidesNoControl()
{
    Viewer v;
    QVERIFY(v.open(makeStack(), QStringLiteral("<qom><gobject")));
    QVERIFY(QTest::qWaitForWindowExposed(&v.window));
    QVERIFY(v.window.isAnnotationRefused());
    const QList<DNotificationWidget *> popups = v.window.findChildren<DNotificationWidget *>();
    QCOMPARE(popups.size(), 1);
    DNotificationWidget *notice = popups.first();
    QVERIFY(notice->isVisible());
    const QRect noticeArea(notice->mapToGlobal(QPoint(0, 0)), notice->size());
    QVERIFY(noticeArea.intersects(QRect(v.canvas()->mapToGlobal(QPoint(0, 0)), v.canvas()->size())));
    v.window.grab().save(testsupport::outPath(QStringLiteral("refused-notice.png")));
    int controls = 0;
    for (QWidget *w : v.window.findChildren<QWidget *>()) {
        const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QAbstractSlider *>(w) ||
                             qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractSpinBox *>(w) ||
                             qobject_cast<QLineEdit *>(w) || qobject_cast<QAbstractItemView *>(w);
        if (!control || !w->isVisible() || notice->isAncestorOf(w))
            continue;
        ++controls;
        const QRect area(w->mapToGlobal(QPoint(0, 0)), w->size());
        QVERIFY2(!noticeArea.intersects(area),
                 qPrintable(QStringLiteral("%1 \"%2\"").arg(w->metaObject()->className(), w->objectName())));
    }
    QVERIFY(controls > 10);
}

// An ellipse drawn on one image leaves its measurement in the status line,
// an unreadable annotation of the next a notice over the image, above the
// scale bar; none of it stays when another image is shown.
void TestTileViewerAnnotations::nothingOfOneImageStaysOverTheNext()
{
    const QString stack = makeStack();
    QVERIFY(!stack.isEmpty());
    const QString other = QDir::cleanPath(QStringLiteral(QUILLARY_TEST_DATA "/../../samples/cells-membrane.png"));
    Viewer v;
    v.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v.window));
    QLabel *cursor = v.window.statusLine()->cursorLabel();
    QLabel *info = v.window.statusLine()->infoLabel();
    QVERIFY(v.open(stack, QString()));
    v.window.setPixelResolution({0.5, 0.5, 0});
    v.choose(QStringLiteral("ellipse"), QStringLiteral("Cell"));
    v.drag({80, 60}, {{100, 70}, {120, 80}});
    QVERIFY2(cursor->text().startsWith(QStringLiteral("Major axis")), qPrintable(cursor->text()));

    QVERIFY(v.open(other, QStringLiteral("<qom><gobject")));
    v.window.setPixelResolution({0.5, 0.5, 0});
    QCOMPARE(cursor->text(), QStringLiteral("[0x0]"));
    QCOMPARE(info->text(), v.window.imageManager().infoText());
    QCOMPARE(v.window.windowTitle(), other);
    const QList<DNotificationWidget *> notices = v.window.findChildren<DNotificationWidget *>();
    QCOMPARE(notices.size(), 1);
    QVERIFY(notices.first()->text().contains(QStringLiteral("cannot be read")));
    // The scale bar lies under the notice, not over its words.
    const QWidget *bar = v.window.overlayBars()->scaleBar();
    QVERIFY(bar->isVisible());
    QVERIFY(notices.first()->geometry().intersects(bar->geometry()));
    QWidget *top = v.window.childAt(bar->geometry().center());
    QVERIFY2(top && (top == notices.first() || notices.first()->isAncestorOf(top)),
             top ? top->metaObject()->className() : "nothing");
    v.window.grab().save(testsupport::outPath(QStringLiteral("notice-over-scale-bar.png")));

    QVERIFY(v.open(stack, qom(QString())));
    QVERIFY(v.window.findChildren<DNotificationWidget *>().isEmpty());
    QVERIFY(!v.window.isAnnotationRefused());
    QCOMPARE(cursor->text(), QStringLiteral("[0x0]"));
    QCOMPARE(v.window.graphicsLayer()->gobjectModel()->rowCount(), 0);
    v.window.grab().save(testsupport::outPath(QStringLiteral("viewer-after-changing-image.png")));
}

// Gobjects read on pages 4 and 2 of a stack shown at page 1: the tree's
// names can be read, and choosing one in the tree shows its page.
void TestTileViewerAnnotations::namesReadableAndChosenGobjectShown()
{
    const QString stack = makeStack();
    QVERIFY(!stack.isEmpty());
    Viewer v;
    v.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v.window));
    QVERIFY(v.open(stack, qom(QStringLiteral(
                              "<gobject type=\"point\" name=\"nucleus of the left cell\"><vertex x=\"40\" y=\"30\" z=\"3\" p=\"3\"/></gobject>\n"
                              "<gobject type=\"ellipse\" name=\"membrane outline\"><vertex index=\"0\" x=\"80\" y=\"60\" z=\"1\" p=\"1\"/>"
                              "<vertex index=\"1\" x=\"100\" y=\"60\" z=\"1\" p=\"1\"/><vertex index=\"2\" x=\"80\" y=\"75\" z=\"1\" p=\"1\"/></gobject>\n"))));
    QCOMPARE(v.window.currentPage(), 0);
    TreeView *tree = v.window.annotatorPanel()->gobjectTree();
    QTRY_VERIFY(tree->columnWidth(0) > 0);
    QCoreApplication::processEvents();
    const QAbstractItemModel *model = tree->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString name = model->index(row, 0).data(TreeModel::NumberedNameRole).toString();
        QVERIFY2(name.contains(row == 0 ? QStringLiteral("nucleus") : QStringLiteral("membrane")), qPrintable(name));
        QVERIFY2(tree->columnWidth(0) >= tree->fontMetrics().horizontalAdvance(name),
                 qPrintable(QStringLiteral("%1 < %2").arg(tree->columnWidth(0)).arg(name)));
    }
    v.window.grab().save(testsupport::outPath(QStringLiteral("gobject-names.png")));

    const QRect first = tree->visualRect(model->index(0, 0));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
    QTRY_COMPARE(v.window.currentPage(), 3);
    QCOMPARE(v.window.graphicsLayer()->currentPage(), 3);
    QCOMPARE(v.window.controlsPanel()->currentPage(), 3);
    const QRect second = tree->visualRect(model->index(1, 0));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
    QTRY_COMPARE(v.window.currentPage(), 1);
    // Both chosen (the first added with Ctrl): the page of the one clicked.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier, first.center());
    QTRY_COMPARE(v.window.currentPage(), 3);
    v.window.grab().save(testsupport::outPath(QStringLiteral("gobject-chosen.png")));
}

void TestTileViewerAnnotations::repeatedTagsComeBackWhole()
{
    QString tags;
    for (int i = 0; i < 100000; ++i)
        tags += QStringLiteral("        <tag name=\"cell\" value=\"%1\"/>\n").arg(i);
    const QString annotation = qom(QStringLiteral("    <gobject name=\"p\" type=\"point\">\n") + tags +
                                   QStringLiteral("        <tag name=\"color\" value=\"#ff0000\"/>\n"
                                                  "        <vertex x=\"5\" y=\"6\"/>\n"
                                                  "        <tag name=\"shape\" value=\"0\"/>\n"
                                                  "        <tag name=\"line_width\" value=\"3\"/>\n"
                                                  "    </gobject>\n"));
    Viewer v;
    QVERIFY(v.open(makeStack(), annotation));
    QVERIFY(!v.window.isAnnotationRefused());
    const QString written = v.window.annotationXml();
    QCOMPARE(written.count(QStringLiteral("<tag name=\"cell\"")), 100000);
    QCOMPARE(written, annotation);
}

// Thirty thousand point annotations, each its own gobject on one of the five
// pages, as the viewer writes them: all listed and selected in the tree,
// those of the page shown drawn, and the text handed back as it came, also
// after paging through the stack.
void TestTileViewerAnnotations::manyPointsComeBackByteForByte()
{
    constexpr int kPoints = 30000;
    QList<Gobject> points;
    for (int i = 0; i < kPoints; ++i) {
        Gobject g(GobjectKind::Point);
        g.name = QStringLiteral("p%1").arg(i);
        g.colour = QColor::fromHsv(i % 360, 255, 255);
        g.setPosition(QPointF(5 + (i * 7) % 150 + (i % 10) / 10.0, 5 + (i / 150) % 110));
        g.page = i % 5;
        points.append(g);
    }
    const QString annotation = gobjectxml::write(points, PageAxis{true, false});
    const QString stack = makeStack();
    QVERIFY2(!stack.isEmpty(), "tifffile is needed (python3-tifffile)");
    Viewer v;
    v.window.show();
    QVERIFY(v.open(stack, annotation));
    QVERIFY(!v.window.isAnnotationRefused());
    const TreeModel *model = v.window.graphicsLayer()->gobjectModel();
    QCOMPARE(model->rowCount(), kPoints);
    QCOMPARE(model->selectedItems().size(), kPoints);

    // The layer over a blank canvas: the points of page 0 only.
    auto drawnAt = [&v](int page) {
        v.page(page);
        QImage canvas(160, 120, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        v.window.graphicsLayer()->paint(&painter, QRegion());
        painter.end();
        return canvas;
    };
    const QImage first = drawnAt(0), fourth = drawnAt(3);
    QVERIFY(first != fourth);
    QVERIFY(qAlpha(first.pixel(5, 5)) > 0);

    // Paged through, not edited: nothing to hand back, and written as it came.
    QVERIFY(!v.window.drawingsChanged());
    v.button(QStringLiteral("&Save"))->click();
    QVERIFY(v.handedBack.isEmpty());
    const QString written = v.window.annotationXml();
    QCOMPARE(written.size(), annotation.size());
    QVERIFY(written == annotation);
}

// A label whose text is a megabyte, as a crafted sidecar may hold it: the
// viewer opens and paints laying out only the text's beginning and length,
// and the annotation is handed back whole. Drawn whole, the text held the
// viewer for seconds.
void TestTileViewerAnnotations::longLabelDrawnByItsBeginning()
{
    QString text;
    while (text.size() < 1000000)
        text += QStringLiteral("the long label says more ");
    Gobject label(GobjectKind::Label);
    label.setPosition(QPointF(40, 30));
    label.setDescription(text);
    const QString annotation = gobjectxml::write({label}, PageAxis{true, false});
    const QString stack = makeStack();
    QVERIFY2(!stack.isEmpty(), "tifffile is needed (python3-tifffile)");
    Viewer v;
    v.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v.window));
    QVERIFY(v.open(stack, annotation));
    const QPixmap painted = v.window.grab();
    const testsupport::LaidOutText laid = testsupport::longestLaidOut(&v.window);
    QVERIFY2(laid.length < testsupport::kLaidOutAtMost, qPrintable(laid.said()));
    QVERIFY(painted.save(testsupport::outPath(QStringLiteral("long-label.png"))));

    const TreeModel *model = v.window.graphicsLayer()->gobjectModel();
    QCOMPARE(model->rowCount(), 1);
    const auto *drawn = dynamic_cast<const gLabel *>(gView::itemOf(model->itemFromIndex(model->index(0, 0))));
    QVERIFY(drawn);
    QCOMPARE(drawn->text(), safeinput::shownText(text));
    // Nothing was drawn, so nothing goes back; what would go is the whole text.
    QVERIFY(!v.window.drawingsChanged());
    QCOMPARE(v.window.annotationXml(), annotation);
}

QUILLARY_APP_TEST_MAIN(TestTileViewerAnnotations)
#include "tst_tileviewer_annotations.moc"
