/*
 * Tests DMetaDataBar and its base DBarWidget, plus the shared top-level look of DProgressCircle.
 * setMetadata turns the viewer's HTML-like metadata into plain text by handling a few tags.
 * placeInView sizes and places a bar against a view widget, and for metadata picks a text point
 * size. Any mouse button drags a bar. Top-level bars are frameless, translucent and masked, while
 * children are not. A picture of realistic metadata is saved.
 */
#include "d_bar_widget.h"
#include "d_progress_circle.h"

#include "widgetpictures.h"

#include <QMouseEvent>

class TestDMetaDataBar : public QObject {
    Q_OBJECT
private slots:
    void plainLines_data();
    void plainLines();
    void emptiness();
    void placement_data();
    void placement();
    void dragFollowsMouse();
    void tagTextsStayPlain();
    void topLevelOverlays();
    void pictures();
};

void TestDMetaDataBar::plainLines_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    // From the rows: every lower-case br form becomes a newline, a heading opens with two newlines
    // and closes with one, and </p> gives a newline. Bold and pre tags vanish, a tag with
    // attributes stays but its closing tag goes, and an upper-case BR is removed without a
    // newline. Entities and bare < or > in text are left as they are.
    QTest::newRow("line breaks") << "Name: a.tif<br>Size: 512<br/>" << "Name: a.tif\nSize: 512\n";
    QTest::newRow("heading and paragraph") << "<h1>Title</h1><p>x</p>" << "\n\nTitle\nx\n";
    QTest::newRow("spaced tags") << "a< br >b<br />c</ p >" << "a\nb\nc\n";
    QTest::newRow("bold pair") << "pixel: <b>0.5</b> um" << "pixel: 0.5 um";
    QTest::newRow("attributes stay") << "<font color=red>x</font>" << "<font color=red>x";
    QTest::newRow("upper-case BR") << "a<BR>b" << "ab";
    // As the viewer builds it: sorted keys, a custom part and a heap dump.
    QTest::newRow("viewer metadata")
        << "width: <b>512</b><br />zoom: <b>2 < 3 & 4 > 1</b><h3>Custom</h3>custom/x: <b>1</b><br>"
           "<h3>heap</h3><pre>line1\nline2</pre>"
        << "width: 512\nzoom: 2 < 3 & 4 > 1\n\nCustom\ncustom/x: 1\n\n\nheap\nline1\nline2";
}

void TestDMetaDataBar::plainLines()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    DMetaDataBar bar;
    bar.setMetadata(html);
    QCOMPARE(bar.text(), text);
}

void TestDMetaDataBar::emptiness()
{
    DBarWidget base;
    QVERIFY(base.isEmpty());
    DMetaDataBar bar;
    QVERIFY(bar.isEmpty());
    bar.setMetadata(QStringLiteral("x"));
    QVERIFY(!bar.isEmpty());
    // Seen through the base class as the viewer holds it.
    const DBarWidget &asBase = bar;
    // The base reference gives the derived answer, so the check goes through the derived class.
    QVERIFY(!asBase.isEmpty());
    // With no argument the text is cleared, and the bar is empty again.
    bar.setMetadata();
    QVERIFY(bar.isEmpty());
}

void TestDMetaDataBar::placement_data()
{
    QTest::addColumn<bool>("metadata");
    QTest::addColumn<QRect>("view");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("pointSize");
    // In every row the right edge sits 40 pixels inside the view's right edge, e.g. 710 + 250 =
    // 1000 − 40. Metadata bars sit 40 below the view's top and the base bar 40 above its bottom;
    // the offset shifts the whole rectangle.
    QTest::newRow("metadata 1000x800") << true << QRect(0, 20, 1000, 800) << QPoint() << QRect(710, 60, 250, 560)
                                       << 11;
    QTest::newRow("metadata offset") << true << QRect(0, 20, 1000, 800) << QPoint(5, 6)
                                     << QRect(715, 66, 250, 560) << 11;
    QTest::newRow("metadata small") << true << QRect(0, 0, 123, 99) << QPoint() << QRect(53, 40, 30, 69) << 1;
    QTest::newRow("base 800x600") << false << QRect(0, 0, 800, 600) << QPoint() << QRect(640, 500, 120, 60) << 0;
}

void TestDMetaDataBar::placement()
{
    QFETCH(bool, metadata);
    QFETCH(QRect, view);
    QFETCH(QPoint, offset);
    QFETCH(QRect, geometry);
    QFETCH(int, pointSize);
    QWidget window;
    // The window is tall enough to hold the view below its y offset.
    window.resize(view.size() + QSize(0, view.y()));
    QWidget viewWidget(&window);
    viewWidget.setGeometry(view);
    std::unique_ptr<DBarWidget> bar;
    if (metadata)
        bar = std::make_unique<DMetaDataBar>(&window);
    else
        bar = std::make_unique<DBarWidget>(&window);
    window.show();
    QVERIFY(bar->isHidden());
    // Moving first ensures the checked geometry comes from placeInView and not from an earlier
    // position.
    bar->move(3, 3);
    bar->placeInView(&viewWidget, offset);
    QCOMPARE(bar->geometry(), geometry);
    // placeInView also shows the hidden bar.
    QVERIFY(bar->isVisible());
    if (metadata)
        QCOMPARE(static_cast<DMetaDataBar *>(bar.get())->textPointSize(), pointSize);
}

void TestDMetaDataBar::dragFollowsMouse()
{
    QWidget window;
    window.resize(400, 300);
    DMetaDataBar bar(&window);
    bar.setGeometry(100, 50, 100, 200);
    window.show();
    // Any button drags.
    QTest::mousePress(&bar, Qt::RightButton, {}, QPoint(10, 10));
    // The move carries the held right button, as a real drag would.
    QMouseEvent move(QEvent::MouseMove, QPointF(30, 25), bar.mapToGlobal(QPointF(30, 25)), Qt::NoButton,
                     Qt::RightButton, {});
    QCoreApplication::sendEvent(&bar, &move);
    // Pressing at (10, 10) and moving to (30, 25) shifts the bar by (20, 15) from (100, 50).
    QCOMPARE(bar.pos(), QPoint(120, 65));
    QTest::mouseRelease(&bar, Qt::RightButton, {}, QPoint(30, 25));
    QMouseEvent after(QEvent::MouseMove, QPointF(80, 80), bar.mapToGlobal(QPointF(80, 80)), Qt::NoButton,
                      Qt::NoButton, {});
    QCoreApplication::sendEvent(&bar, &after);
    // After release, moves no longer drag the bar.
    QCOMPARE(bar.pos(), QPoint(120, 65));
}

void TestDMetaDataBar::tagTextsStayPlain()
{
    // A tag value that looks like markup: were it read as rich text, the
    // word would be large and red and the tag itself invisible.
    QWidget window;
    window.resize(400, 300);
    QPalette dark = window.palette();
    dark.setColor(QPalette::Window, Qt::black);
    window.setPalette(dark);
    window.setAutoFillBackground(true);
    DMetaDataBar bar(&window);
    bar.setGeometry(0, 0, 400, 300);
    bar.show();
    bar.setMetadata(QStringLiteral("Description: <font color=\"#ff0000\" size=7>&amp;RED</font>"));
    // The markup is kept literally, with only </font> removed and &amp; not decoded.
    QCOMPARE(bar.text(), QStringLiteral("Description: <font color=\"#ff0000\" size=7>&amp;RED"));
    window.show();
    const QImage image = window.grab().toImage();
    int red = 0;
    int light = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Strongly red pixels would mean the font tag took effect.
            red += c.red() > 150 && c.green() < 80;
            light += c.lightness() > 150;
        }
    }
    QCOMPARE(red, 0);
    // Light pixels on the black background show that the text was drawn at all.
    QVERIFY(light > 100);
    image.save(testsupport::outPath(QStringLiteral("metadatabar_markup.png")));
}

void TestDMetaDataBar::topLevelOverlays()
{
    DMetaDataBar bar;
    DBarWidget base;
    DProgressCircle circle;
    // All three overlays share the top-level look: frameless, hidden at first, 0.7 opacity and a
    // Dark background role.
    for (QWidget *w : std::initializer_list<QWidget *>{&bar, &base, &circle}) {
        QVERIFY(w->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(w->isHidden());
        QVERIFY(qAbs(w->windowOpacity() - 0.7) < 0.01);
        QCOMPARE(w->backgroundRole(), QPalette::Dark);
        QCOMPARE(w->palette().color(QPalette::Disabled, QPalette::Dark), QColor(Qt::black));
        w->resize(200, 100);
        w->show();
        // After showing, the mask leaves out the corner pixel but keeps the centre.
        QVERIFY(!w->mask().contains(QPoint(0, 0)));
        QVERIFY(w->mask().contains(QPoint(100, 50)));
        QVERIFY(!w->grab().isNull());
    }
    QCOMPARE(circle.windowTitle(), QStringLiteral("Progress"));

    // Children carry no mask and keep the parent's palette role.
    QWidget parent;
    DMetaDataBar child(&parent);
    child.resize(200, 100);
    // A child gets no mask and keeps full opacity.
    QVERIFY(child.mask().isEmpty());
    QCOMPARE(child.windowOpacity(), 1.0);
}

void TestDMetaDataBar::pictures()
{
    QWidget window;
    window.resize(1000, 700);
    QLabel *view = testsupport::imageView(&window, QRect(0, 20, 1000, 680));
    DMetaDataBar bar(&window);
    // The metadata includes a long file name and a custom value with & and <, as the viewer might
    // pass them.
    bar.setMetadata(QStringLiteral(
        "channels: <b>2</b><br />date_time: <b>2024-03-11 14:02:55</b><br />depth: <b>16</b><br />"
        "file_name: <b>cells_0042_long_name_from_the_acquisition_software.tif</b><br />"
        "height: <b>1024</b><br />pixel_resolution_x: <b>0.3225</b><br />width: <b>1344</b>"
        "<h3>Custom</h3>custom/objective: <b>60x/1.4 Oil</b><br>custom/operator: <b>R&D <lab></b><br>"));
    bar.placeInView(view, QPoint());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    testsupport::savePicture(&window, QStringLiteral("metadatabar.png"));
}

QUILLARY_APP_TEST_MAIN(TestDMetaDataBar)
#include "tst_dmetadatabar.moc"
