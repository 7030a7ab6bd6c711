/*
 * Tests DProgressCircle, a circle of kSegments strokes lit according to a percentage, with a line
 * of text. The slots check how a percentage maps to lit strokes, placement centred over a widget
 * and the reset that comes with it, that changes lighting no new stroke cause no repaint, and save
 * pictures of several states.
 */
#include "d_progress_circle.h"

#include "widgetpictures.h"

#include <QLabel>

namespace {

// Counts the circle's paint events.
class CountingCircle : public DProgressCircle {
public:
    using DProgressCircle::DProgressCircle;
    // Raised in paintEvent, so a test can tell whether a change caused a repaint.
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        ++paints;
        DProgressCircle::paintEvent(event);
    }
};

} // namespace

class TestDProgressCircle : public QObject {
    Q_OBJECT
private slots:
    void litStrokes_data();
    void litStrokes();
    void centredOverWidget_data();
    void centredOverWidget();
    void textAloneDoesNotRepaint();
    void pictures();
};

// The rows agree with round(percent × 12 / 100) held to 0..12: 4 gives 0.48 → 0, 5 gives 0.6 → 1,
// 95 gives 11.4 → 11, 96 gives 11.52 → 12.
void TestDProgressCircle::litStrokes_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("lit");
    QTest::newRow("negative") << -20 << 0;
    QTest::newRow("4 rounds down") << 4 << 0;
    QTest::newRow("5 rounds up") << 5 << 1;
    QTest::newRow("half") << 50 << 6;
    QTest::newRow("95") << 95 << 11;
    QTest::newRow("96") << 96 << 12;
    QTest::newRow("100") << 100 << 12;
    QTest::newRow("above") << 250 << 12;
}

void TestDProgressCircle::litStrokes()
{
    QFETCH(int, percent);
    QFETCH(int, lit);
    DProgressCircle circle;
    QVERIFY(circle.isHidden());
    // Setting 75 first shows that a lower percentage turns strokes off again, not only on.
    circle.setProgress(75, QStringLiteral("x"));
    circle.setProgress(percent, QStringLiteral("busy"));
    QCOMPARE(circle.litCount(), lit);
    QCOMPARE(circle.text(), QStringLiteral("busy"));
    for (int i = 0; i < DProgressCircle::kSegments; ++i)
        QCOMPARE(circle.segmentLevels()[size_t(i)], i < lit ? DProgressCircle::kLit : DProgressCircle::kUnlit);
}

// The rows fit a square side of min(width, height) / 5 truncated, centred and moved by the offset:
// 600x400 gives 80 at (260, 160); 333x999 gives 66.6 → 66 at (133.5, 466.5) → (133, 466).
void TestDProgressCircle::centredOverWidget_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("600x400") << QSize(600, 400) << QPoint() << QRect(260, 160, 80, 80);
    QTest::newRow("offset") << QSize(600, 400) << QPoint(5, -7) << QRect(265, 153, 80, 80);
    QTest::newRow("odd") << QSize(333, 999) << QPoint() << QRect(133, 466, 66, 66);
}

void TestDProgressCircle::centredOverWidget()
{
    QFETCH(QSize, size);
    QFETCH(QPoint, offset);
    QFETCH(QRect, geometry);
    QWidget window;
    window.resize(size);
    DProgressCircle circle(&window);
    circle.setProgress(80, QStringLiteral("old"));
    window.show();
    circle.showCentered(&window, offset);
    QCOMPARE(circle.geometry(), geometry);
    QVERIFY(circle.isVisible());
    // showCentered clears the 80% and the text set before it.
    QCOMPARE(circle.litCount(), 0);
    QVERIFY(circle.text().isEmpty());
}

// With 12 strokes, 50% and 52% both light 6 (6.24 rounds down), so the second setProgress and
// setText must not repaint, while 60% lights 7 and must.
void TestDProgressCircle::textAloneDoesNotRepaint()
{
    QWidget window;
    window.resize(400, 400);
    CountingCircle circle(&window);
    window.show();
    circle.showCentered(&window, QPoint());
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    circle.setProgress(50, QStringLiteral("a"));
    QTRY_VERIFY(circle.paints > 0);
    // The pause lets paints already queued arrive before the count is taken.
    QTest::qWait(50);
    const int paints = circle.paints;
    circle.setProgress(52, QStringLiteral("b"));
    circle.setText(QStringLiteral("c"));
    QTest::qWait(50);
    QCOMPARE(circle.paints, paints);
    circle.setProgress(60);
    QTRY_VERIFY(circle.paints > paints);
}

void TestDProgressCircle::pictures()
{
    // Over an image view, as the viewer shows it during a long operation.
    QWidget window;
    window.resize(800, 300);
    const struct {
        int percent;
        const char *text;
    } states[] = {{0, ""}, {42, ""}, {67, "67%"}, {100, "Done"}};
    int x = 0;
    for (const auto &state : states) {
        QLabel *view = testsupport::imageView(&window, QRect(x, 0, 200, 300));
        auto *circle = new DProgressCircle(&window);
        // The view's position is passed as the offset to move the centred circle onto that view
        // within the window.
        circle->showCentered(view, view->pos());
        circle->setProgress(state.percent, QString::fromLatin1(state.text));
        x += 200;
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    testsupport::savePicture(&window, QStringLiteral("progresscircles.png"));

    // A large one, to see the strokes' ends and the text.
    QWidget big;
    big.resize(600, 600);
    testsupport::imageView(&big, QRect(0, 0, 600, 600));
    auto *circle = new DProgressCircle(&big);
    circle->showCentered(&big, QPoint());
    circle->setProgress(33, QStringLiteral("33%"));
    big.show();
    QVERIFY(QTest::qWaitForWindowExposed(&big));
    // Grabbing only the circle's rectangle gives a close picture of one circle.
    QVERIFY(big.grab(circle->geometry()).save(testsupport::outPath(QStringLiteral("progresscircle_large.png"))));
    circle->setProgress(90, QStringLiteral("Processing..."));
    QVERIFY(big.grab(circle->geometry()).save(testsupport::outPath(QStringLiteral("progresscircle_long.png"))));
}

QUILLARY_APP_TEST_MAIN(TestDProgressCircle)
#include "tst_dprogresscircle.moc"
