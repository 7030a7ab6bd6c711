/*
 * Tests DHistogramWidget, which turns pairs of input and output histograms into polylines and
 * pens. Each curve has one point per pixel column between 10-pixel side margins, so a widget of
 * width w gives w − 20 points, with one pixel of margin at the top and bottom. Heights follow a
 * linear or log scale, with optional cubic interpolation. The tests also cover all-zero and empty
 * bins, a widget too narrow to draw, channel pens and fill, and the context-menu actions for the
 * options. gaussianBins and histogramOf build the 256-bin inputs.
 */
#include "d_histogram_widget.h"

#include "dchannelluts.h"
#include "dlevelhistogram.h"

#include "widgetpictures.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

std::vector<uint32_t> gaussianBins(double centre, double sigma, double peak, double floor = 0)
{
    std::vector<uint32_t> bins(256);
    for (size_t i = 0; i < bins.size(); ++i) {
        const double d = (double(i) - centre) / sigma;
        // Each bin gets floor + peak·exp(−d²/2), truncated toward zero; for example, centre 100,
        // sigma 20 and peak 50 give bin 100 = 50 and bin 120 = 30.
        bins[i] = uint32_t(floor + peak * std::exp(-0.5 * d * d));
    }
    return bins;
}

// Wraps raw bins in a DLevelHistogram for setHistogram and setHistograms.
DLevelHistogram histogramOf(const std::vector<uint32_t> &bins)
{
    DLevelHistogram h(8);
    h.bins = bins;
    return h;
}

} // namespace

class TestDHistogramWidget : public QObject {
    Q_OBJECT
private slots:
    void pointHeights_data();
    void pointHeights();
    void allZeroLiesOnBaseLine_data();
    void allZeroLiesOnBaseLine();
    void tooNarrowDrawsOnlyBaseLine();
    void channelPensAndFill();
    void optionsFollowActions();
    void pictures();
};

void TestDHistogramWidget::pointHeights_data()
{
    QTest::addColumn<bool>("log");
    QTest::addColumn<uint32_t>("value");
    QTest::addColumn<int>("y");
    // 100 high, margin 1: the maximum at y = 1, zero at y = 99.
    QTest::newRow("linear max") << false << 1000u << 1;
    // Linear scale: y = int(100 − (98·500/1000 + 1)) = 50.
    QTest::newRow("linear half") << false << 500u << 50;
    QTest::newRow("linear zero") << false << 0u << 99;
    QTest::newRow("log max") << true << 1000u << 1;
    // int(100 ln 2) = 69 of 239: y = int(100 - (98 * 69 / 239 + 1)).
    QTest::newRow("log tenth") << true << 100u << 70;
    QTest::newRow("log zero") << true << 0u << 99;
}

void TestDHistogramWidget::pointHeights()
{
    QFETCH(bool, log);
    QFETCH(uint32_t, value);
    QFETCH(int, y);
    DHistogramWidget widget;
    widget.resize(276, 100);
    widget.setBcInterpolation(false);
    widget.setLogScale(log);
    std::vector<uint32_t> bins(256, 0);
    bins[0] = 1000;
    bins[128] = value;
    // The same histogram goes in as both input and output, giving two polylines.
    widget.setHistogram(histogramOf(bins), histogramOf(bins));

    QCOMPARE(widget.polylines().size(), size_t(2));
    const std::vector<QPoint> &curve = widget.polylines()[0];
    QCOMPARE(curve.size(), size_t(256));
    // Bin 0 holds the maximum, so it reaches the top margin at x = 10.
    QCOMPARE(curve.front(), QPoint(10, 1));
    QCOMPARE(curve.back().x(), 265);
    // A 276-wide widget leaves 256 columns for 256 bins, so bin 128 falls at x = 10 + 128.
    QCOMPARE(curve[128], QPoint(138, y));
}

void TestDHistogramWidget::allZeroLiesOnBaseLine_data()
{
    QTest::addColumn<bool>("log");
    QTest::addColumn<bool>("cubic");
    QTest::addColumn<int>("bins");
    QTest::newRow("linear nearest") << false << false << 256;
    QTest::newRow("log nearest") << true << false << 256;
    QTest::newRow("log cubic") << true << true << 256;
    // The last row passes no bins at all, not even zeros.
    QTest::newRow("no bins") << true << true << 0;
}

void TestDHistogramWidget::allZeroLiesOnBaseLine()
{
    QFETCH(bool, log);
    QFETCH(bool, cubic);
    QFETCH(int, bins);
    DHistogramWidget widget;
    widget.resize(200, 80);
    widget.setLogScale(log);
    widget.setBcInterpolation(cubic);
    const std::vector<uint32_t> zeros(size_t(bins), 0);
    widget.setBins(zeros, gaussianBins(100, 20, 50));
    const std::vector<QPoint> &curve = widget.polylines()[0];
    // 200 − 20 = 180 points, even when there are no bins.
    QCOMPARE(curve.size(), size_t(180));
    for (const QPoint &p : curve)
        QCOMPARE(p.y(), 79);
    // The other curve keeps its own scale.
    const std::vector<QPoint> &other = widget.polylines()[1];
    // The other curve's peak reaches y = 1, so each curve is scaled by its own maximum, not a
    // shared one.
    QCOMPARE(std::min_element(other.begin(), other.end(), [](QPoint a, QPoint b) { return a.y() < b.y(); })->y(), 1);
    QVERIFY(!widget.grab().isNull());
}

void TestDHistogramWidget::tooNarrowDrawsOnlyBaseLine()
{
    DHistogramWidget widget;
    // A 20-wide widget leaves no columns between the margins, so both polylines are empty but
    // still present.
    widget.resize(20, 60);
    widget.show();
    widget.setBins(gaussianBins(128, 30, 900), gaussianBins(128, 30, 900));
    QCOMPARE(widget.polylines().size(), size_t(2));
    QVERIFY(widget.polylines()[0].empty());
    QVERIFY(widget.polylines()[1].empty());
    // Widening brings the curves back from the stored counts.
    widget.resize(120, 60);
    // Resizing recomputes the curves: 120 − 20 = 100 points.
    QCOMPARE(widget.polylines()[0].size(), size_t(100));
}

void TestDHistogramWidget::channelPensAndFill()
{
    QWidget window;
    window.resize(300, 110);
    DHistogramWidget widget(&window);
    widget.setGeometry(0, 0, 300, 110);
    window.show();
    DChannelHistograms in;
    DChannelHistograms out;
    for (int c = 0; c < 3; ++c) {
        in.push_back(histogramOf(gaussianBins(60 + 60 * c, 15, 1000)));
        out.push_back(histogramOf(gaussianBins(80 + 60 * c, 15, 1000)));
    }
    widget.setHistograms(in, out);
    // Six pens: the three input channels in red, green and blue at width 2, then the three outputs
    // in the Highlight colour at width 1.
    QCOMPARE(widget.pens().size(), size_t(6));
    const QColor rgb[3] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
    for (int c = 0; c < 3; ++c) {
        QCOMPARE(widget.pens()[size_t(c)].color(), rgb[c]);
        QCOMPARE(widget.pens()[size_t(c)].width(), 2);
        QCOMPARE(widget.pens()[size_t(3 + c)].color(), widget.palette().color(QPalette::Highlight));
        QCOMPARE(widget.pens()[size_t(3 + c)].width(), 1);
    }
    // Six curves: nothing filled below a peak.
    const QPoint below(10 + 60, 100);
    QImage image = widget.grab().toImage();
    // The Window colour there shows that no area is filled when several channels are drawn.
    QCOMPARE(image.pixel(below), widget.palette().color(QPalette::Window).rgb());

    // One channel in, one out: the input curve's area takes the mid colour.
    widget.setHistogram(in[0], out[0]);
    // With a single pair, the input pen uses the Text colour instead of a channel colour.
    QCOMPARE(widget.pens()[0].color(), widget.palette().color(QPalette::Text));
    image = widget.grab().toImage();
    QCOMPARE(image.pixel(below), widget.palette().color(QPalette::Mid).rgb());
}

void TestDHistogramWidget::optionsFollowActions()
{
    DHistogramWidget widget;
    widget.resize(276, 100);
    // Both options start on, and their actions start checked.
    QVERIFY(widget.logScale());
    QVERIFY(widget.bcInterpolation());
    QAction *log = nullptr;
    QAction *cubic = nullptr;
    // The actions are found by their visible texts.
    for (QAction *action : widget.findChildren<QAction *>()) {
        if (action->text() == QLatin1String("Log scale"))
            log = action;
        else if (action->text() == QLatin1String("Cubic Interpolation"))
            cubic = action;
    }
    QVERIFY(log && cubic);
    QVERIFY(log->isChecked() && cubic->isChecked());

    std::vector<uint32_t> bins(256, 0);
    bins[0] = 1000;
    bins[128] = 100;
    widget.setBins(bins, bins);
    widget.setBcInterpolation(false);
    // The setter keeps the action's check state in step.
    QVERIFY(!cubic->isChecked());
    // Log scale is still on, so bin 128 (100 of 1000) gives the same 70 as the "log tenth" row.
    QCOMPARE(widget.polylines()[0][128].y(), 70);
    log->trigger();
    QVERIFY(!widget.logScale());
    QVERIFY(!log->isChecked());
    // Linear now: int(100 − 10.8) = 89.
    QCOMPARE(widget.polylines()[0][128].y(), int(100 - (98 * 0.1 + 1)));

    // The context menu offers both, in this order.
    QStringList seen;
    // The context menu runs its own event loop inside sendEvent, so this timer must be queued
    // first. It fires inside that loop, records the actions and closes the menu so that sendEvent
    // returns.
    QTimer::singleShot(0, [&] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            for (QAction *action : menu->actions())
                seen << action->text() + (action->isChecked() ? QStringLiteral(" on") : QStringLiteral(" off"));
            menu->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), widget.mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(&widget, &event);
    QCOMPARE(seen, QStringList({"Log scale off", "Cubic Interpolation off"}));
}

void TestDHistogramWidget::pictures()
{
    // As in the viewer's levels panel: one channel with its mapped output,
    // then all three channels of a colour image.
    QWidget panel;
    panel.resize(300, 250);
    auto *layout = new QVBoxLayout(&panel);
    auto *single = new DHistogramWidget(&panel);
    auto *all = new DHistogramWidget(&panel);
    single->setMinimumHeight(100);
    all->setMinimumHeight(100);
    layout->addWidget(single);
    layout->addWidget(all);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));

    // A dark peak over a floor of 20, plus a smaller bright hump.
    std::vector<uint32_t> in = gaussianBins(40, 12, 5000, 20);
    const std::vector<uint32_t> bright = gaussianBins(180, 25, 800);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] += bright[i];
    std::vector<uint32_t> out(256, 0);
    for (size_t i = 0; i < in.size(); ++i)
        out[std::min<size_t>(255, i * 2)] += in[i];
    single->setBins(in, out);

    DChannelHistograms rgbIn;
    DChannelHistograms rgbOut;
    for (int c = 0; c < 3; ++c) {
        rgbIn.push_back(histogramOf(gaussianBins(50 + 55 * c, 18, 2000, 5)));
        rgbOut.push_back(histogramOf(gaussianBins(70 + 60 * c, 22, 1700, 5)));
    }
    all->setHistograms(rgbIn, rgbOut);
    testsupport::savePicture(&panel, QStringLiteral("histograms_log.png"));
    // The log-scale picture is saved first, then both widgets switch to linear for the second
    // picture.
    single->setLogScale(false);
    all->setLogScale(false);
    testsupport::savePicture(&panel, QStringLiteral("histograms_linear.png"));
}

QUILLARY_APP_TEST_MAIN(TestDHistogramWidget)
#include "tst_dhistogramwidget.moc"
