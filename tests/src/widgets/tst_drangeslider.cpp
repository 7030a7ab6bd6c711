/*
 * Tests DRangeSlider, a two-handle slider whose handles mark a sub-range of [min, max]. At 220
 * pixels wide the track runs from x 10 to 210, so a value v sits at 10 + 200 × (v − min) / (max −
 * min). Drags are built from raw mouse events; the slots cover the pixel-to-value mapping, signal
 * order, clamping and ordering of handles, which handle a press takes, out-of-range, empty and
 * non-numeric values, and label text.
 */
#include "d_range_slider.h"

#include "widgetpictures.h"

#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Press at from, move by each step in turn, release where it ended.
void drag(QWidget *w, QPoint from, std::initializer_list<int> steps)
{
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    QPoint at = from;
    for (int dx : steps) {
        at += QPoint(dx, 0);
        // Each move is sent with the left button among the held buttons, so the slider sees a
        // drag; each step adds to the position of the last.
        QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(w, &move);
    }
    QTest::mouseRelease(w, Qt::LeftButton, {}, at);
}

// Shown at 220 by 30, which puts the track at y 7 with its ends at 10 and 210.
struct Slider {
    Slider(double min, double max)
    {
        slider.resize(220, 30);
        slider.show();
        slider.setRange(min, max);
    }
    DRangeSlider slider;
};

} // namespace

class TestDRangeSlider : public QObject {
    Q_OBJECT
private slots:
    void dragLowerHandle();
    void handlesStayInOrderAndOnTrack_data();
    void handlesStayInOrderAndOnTrack();
    void pressPicksNearerHandle_data();
    void pressPicksNearerHandle();
    void outsideValuesComeBackOnDrag();
    void stillDragEmitsNothing();
    void emptyRange();
    void labels_data();
    void labels();
    void picture();
};

void TestDRangeSlider::dragLowerHandle()
{
    Slider s(0, 255);
    DRangeSlider &slider = s.slider;
    QCOMPARE(slider.trackY(), 7);
    QCOMPARE(slider.lowerHandleX(), 10);
    QCOMPARE(slider.upperHandleX(), 210);
    QStringList order;
    connect(&slider, &DRangeSlider::valuesChanged, [&] { order << "values"; });
    connect(&slider, &DRangeSlider::rangeChanged, [&](double lo, double hi) {
        order << QStringLiteral("range %1 %2").arg(lo).arg(hi);
    });
    connect(&slider, &DRangeSlider::sliderChanged, [&](const DRangeSlider *who) {
        QCOMPARE(who, &slider);
        order << "slider";
    });
    // A 100-pixel drag from the lower handle gives 100 / 200 × 255 = 127.5, shown rounded as 128.
    drag(&slider, QPoint(10, 7), {100});
    QCOMPARE(slider.lowerHandleX(), 110);
    QCOMPARE(slider.subMin(), 127.5);
    QCOMPARE(slider.subMax(), 255.0);
    QCOMPARE(slider.lowerLabel(), QStringLiteral("128"));
    // The signals come in this order: values, then range with the new bounds, then the slider
    // itself.
    QCOMPARE(order, QStringList({"values", "range 127.5 255", "slider"}));
}

// On 0..200 a pixel is one value, value = x − 10. A press at 12 takes the lower handle, at 205 the
// upper; the lower stops one pixel before the upper (209), the upper one after the lower (11), and
// both stay within 10..210.
void TestDRangeSlider::handlesStayInOrderAndOnTrack_data()
{
    QTest::addColumn<int>("pressX");
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("lowerX");
    QTest::addColumn<int>("upperX");
    QTest::newRow("lower past upper") << 12 << 400 << 209 << 210;
    QTest::newRow("lower before track") << 12 << -50 << 10 << 210;
    QTest::newRow("upper beyond track") << 205 << 100 << 10 << 210;
    QTest::newRow("upper past lower") << 205 << -400 << 10 << 11;
}

void TestDRangeSlider::handlesStayInOrderAndOnTrack()
{
    QFETCH(int, pressX);
    QFETCH(int, dx);
    QFETCH(int, lowerX);
    QFETCH(int, upperX);
    Slider s(0, 200);
    drag(&s.slider, QPoint(pressX, 5), {dx});
    QCOMPARE(s.slider.lowerHandleX(), lowerX);
    QCOMPARE(s.slider.upperHandleX(), upperX);
    QCOMPARE(s.slider.subMin(), double(lowerX - 10));
    QCOMPARE(s.slider.subMax(), double(upperX - 10));
}

void TestDRangeSlider::pressPicksNearerHandle_data()
{
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<int>("lowerX");
    QTest::addColumn<int>("upperX");
    // Handles at 60 and 160 after setSub(50, 150) on a 0..200 range.
    QTest::newRow("near lower") << QPoint(70, 7) << 80 << 160;
    QTest::newRow("near upper") << QPoint(120, 7) << 60 << 180;
    // 110 is 50 from both handles, and the tie goes to the lower.
    QTest::newRow("tie picks lower") << QPoint(110, 7) << 80 << 160;
    // A press 7 above the track still drags; below it, 5 pixels still drags and 6 moves nothing.
    QTest::newRow("above the track") << QPoint(150, 0) << 60 << 180;
    QTest::newRow("5 below the track") << QPoint(150, 12) << 60 << 180;
    QTest::newRow("6 below the track") << QPoint(150, 13) << 60 << 160;
}

void TestDRangeSlider::pressPicksNearerHandle()
{
    QFETCH(QPoint, press);
    QFETCH(int, lowerX);
    QFETCH(int, upperX);
    Slider s(0, 200);
    s.slider.setSub(50, 150);
    drag(&s.slider, press, {20});
    QCOMPARE(s.slider.lowerHandleX(), lowerX);
    QCOMPARE(s.slider.upperHandleX(), upperX);
}

void TestDRangeSlider::outsideValuesComeBackOnDrag()
{
    Slider s(0, 100);
    s.slider.setSub(-50, 150);
    // Not clamped when set from outside.
    QCOMPARE(s.slider.subMin(), -50.0);
    // −50 and 150 map to −90 and 310, off the widget.
    QCOMPARE(s.slider.lowerHandleX(), -90);
    QCOMPARE(s.slider.upperHandleX(), 310);
    // The press takes the lower handle, the 5-pixel drag would put it at −85, and the track's
    // start 10 holds it, which is value 0.
    drag(&s.slider, QPoint(0, 7), {5});
    QCOMPARE(s.slider.lowerHandleX(), 10);
    QCOMPARE(s.slider.subMin(), 0.0);
}

void TestDRangeSlider::stillDragEmitsNothing()
{
    Slider s(0, 255);
    QSignalSpy values(&s.slider, &DRangeSlider::valuesChanged);
    // Zero-length moves change no value and so emit nothing.
    drag(&s.slider, QPoint(10, 7), {0, 0});
    // Setting values from outside is not reported back either.
    s.slider.setSub(3, 4);
    s.slider.setRange(0, 10);
    QCOMPARE(values.count(), 0);
}

void TestDRangeSlider::emptyRange()
{
    // A constant image gives a range of one value: no division by its zero
    // width, the handles at the track's ends, and drags keep the value.
    Slider s(7, 7);
    QCOMPARE(s.slider.lowerHandleX(), 10);
    QCOMPARE(s.slider.upperHandleX(), 210);
    drag(&s.slider, QPoint(10, 7), {50});
    QCOMPARE(s.slider.subMin(), 7.0);
    QCOMPARE(s.slider.subMax(), 7.0);
    QCOMPARE(s.slider.lowerLabel(), QStringLiteral("7"));

    // The owner's way: fields written directly, then the positions.
    s.slider.rangeMin = 0;
    s.slider.rangeMax = 0;
    s.slider.lowerValue = s.slider.upperValue = 0;
    // updatePositions recomputes the handles from the fields written directly; the zero-width
    // range puts them at the track's ends.
    s.slider.updatePositions();
    QCOMPARE(s.slider.lowerHandleX(), 10);
    QCOMPARE(s.slider.upperHandleX(), 210);
    QVERIFY(!s.slider.grab().isNull());
    // Values that are not numbers, or far off, do not break the positions.
    s.slider.setRange(0, 100);
    // NaN puts the lower handle at the track's start, and 1e300 leaves the upper held at 1 << 24.
    s.slider.setSub(qQNaN(), 1e300);
    QCOMPARE(s.slider.lowerHandleX(), 10);
    QCOMPARE(s.slider.upperHandleX(), 1 << 24);

    // Handles on each other: dragging right moves the upper one out.
    s.slider.setRange(0, 200);
    s.slider.setSub(100, 100);
    // Both handles sit at 110 and the press ties, yet the rightward drag moves the upper handle to
    // 140 while the lower stays.
    drag(&s.slider, QPoint(110, 7), {30});
    QCOMPARE(s.slider.lowerHandleX(), 110);
    QCOMPARE(s.slider.upperHandleX(), 140);
}

// Integer labels round to the nearest whole number (0.4 → 0, 254.6 → 255); otherwise two decimals
// are shown (0.124 → 0.12, 1/3 → 0.33).
void TestDRangeSlider::labels_data()
{
    QTest::addColumn<bool>("integer");
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("upper");
    QTest::newRow("integer") << true << 0.4 << 254.6 << "0" << "255";
    QTest::newRow("two decimals") << false << 0.124 << 1.0 / 3 << "0.12" << "0.33";
}

void TestDRangeSlider::labels()
{
    QFETCH(bool, integer);
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(QString, lower);
    QFETCH(QString, upper);
    Slider s(0, 255);
    s.slider.integerLabels = integer;
    s.slider.setSub(lo, hi);
    QCOMPARE(s.slider.lowerLabel(), lower);
    QCOMPARE(s.slider.upperLabel(), upper);
}

void TestDRangeSlider::picture()
{
    // As in the levels panel: a 30-pixel high slider under a caption.
    QWidget panel;
    panel.resize(260, 130);
    auto *layout = new QVBoxLayout(&panel);
    // Three states: the full range, a narrowed integer range, and a range to 65535 with decimal
    // labels.
    const struct {
        double min, max, lo, hi;
        bool integer;
    } states[] = {{0, 255, 0, 255, true}, {0, 255, 37, 201, true}, {0, 65535, 1200.5, 65535, false}};
    for (const auto &state : states) {
        auto *slider = new DRangeSlider(&panel);
        slider->setFixedHeight(30);
        slider->integerLabels = state.integer;
        slider->setRange(state.min, state.max);
        slider->setSub(state.lo, state.hi);
        layout->addWidget(slider);
    }
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    testsupport::savePicture(&panel, QStringLiteral("rangesliders.png"));
}

QUILLARY_APP_TEST_MAIN(TestDRangeSlider)
#include "tst_drangeslider.moc"
