// The overview label: scale and offset of the thumbnail, the visible-area
// rectangles, the overlay at thumbnail scale and the drag, click and key signals.
#include "recordinglayer.h"
#include "subAreaLabel.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTest>

class TestSubAreaLabel : public QObject {
    Q_OBJECT
private slots:
    void scaleOffsetAndRectangles();
    void emptyVisibleAreaDrawsOnlyThePixmap();
    void clickDragAndKeys();
};

namespace {

// A 2000 x 1000 image as a 200 x 100 pixmap in a 220 x 140 label.
struct Fixture {
    Fixture()
    {
        QPixmap thumb(200, 100);
        thumb.fill(Qt::darkGreen);
        label.setAlignment(Qt::AlignCenter);
        label.setPixmap(thumb);
        label.setFixedSize(220, 140);
        layer.imageSize = QSizeF(2000, 1000);
        layer.drawCross = true;
        label.setGraphicsLayer(&layer);
        label.show();
        if (!QTest::qWaitForWindowExposed(&label))
            qFatal("label not exposed");
        label.setImage({2000, 1000}, QRectF());
    }

    void mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button)
    {
        QMouseEvent e(type, pos, label.mapToGlobal(pos), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
        QCoreApplication::sendEvent(&label, &e);
    }

    DSubAreaLabel label;
    RecordingLayer layer;
};

} // namespace

void TestSubAreaLabel::scaleOffsetAndRectangles()
{
    Fixture f;
    QCOMPARE(f.label.scale(), 0.1);
    QCOMPARE(f.label.pixmapOffset(), QPointF(10, 20));
    f.label.setVisibleArea({0, 0, 500, 250});
    QCOMPARE(f.label.areaRect(), QRectF(10, 20, 50, 25));
    const QImage shot = f.label.grab().toImage();
    shot.save(testsupport::outPath(QStringLiteral("overview.png")));
    // The wide red line shows inside the yellow one drawn a pixel further out.
    QCOMPARE(QColor(shot.pixel(35, 21)), QColor(Qt::red));
    QCOMPARE(QColor(shot.pixel(58, 32)), QColor(Qt::red));
    QCOMPARE(QColor(shot.pixel(35, 44)), QColor(Qt::red));
    QCOMPARE(QColor(shot.pixel(35, 18)), QColor(Qt::yellow));
    QCOMPARE(QColor(shot.pixel(61, 32)), QColor(Qt::yellow));
    QCOMPARE(QColor(shot.pixel(150, 60)), QColor(Qt::darkGreen));
    QCOMPARE(QColor(shot.pixel(5, 5)), f.label.palette().color(QPalette::Window));
    // The layer is drawn over the whole image at thumbnail scale, asked for everything.
    QCOMPARE(f.layer.lastRegion, QRegion());
    QCOMPARE(f.layer.lastTransform.map(QPointF(2000, 1000)), QPointF(210, 120));
    QCOMPARE(QColor(shot.pixel(160, 95)), QColor(Qt::blue)); // on the diagonal (1500, 750)
}

void TestSubAreaLabel::emptyVisibleAreaDrawsOnlyThePixmap()
{
    Fixture f;
    f.label.setVisibleArea({100, 100, 0, 300});
    const QImage shot = f.label.grab().toImage();
    QCOMPARE(f.layer.paints, 0);
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixel(x, y);
            QVERIFY2(c != QColor(Qt::red) && c != QColor(Qt::yellow) && c != QColor(Qt::blue),
                     qPrintable(QStringLiteral("overlay at %1, %2").arg(x).arg(y)));
        }

    // Switched off, a real area draws nothing over the pixmap either.
    f.label.setVisibleArea({0, 0, 500, 250});
    const int painted = f.layer.paints;
    f.label.setOverlayEnabled(false);
    QCOMPARE(QColor(f.label.grab().toImage().pixel(35, 20)), QColor(Qt::darkGreen));
    QCOMPARE(f.layer.paints, painted);
}

void TestSubAreaLabel::clickDragAndKeys()
{
    Fixture f;
    f.label.setVisibleArea({0, 0, 500, 250});
    QSignalSpy changed(&f.label, &DSubAreaLabel::areaPositionChanged);
    QSignalSpy selected(&f.label, &DSubAreaLabel::areaPositionSelected);
    QSignalSpy cursor(&f.label, &DSubAreaLabel::cursorPositionChanged);
    QSignalSpy tool(&f.label, &DSubAreaLabel::toolButtonPressed);

    f.mouse(QEvent::MouseButtonPress, {60, 70}, Qt::RightButton);
    f.mouse(QEvent::MouseButtonRelease, {60, 70}, Qt::RightButton);
    QCOMPARE(tool.size(), 1);
    QCOMPARE(tool[0][0].toPointF(), QPointF(500, 500));
    QCOMPARE(tool[0][1].value<Qt::MouseButton>(), Qt::RightButton);
    QCOMPARE(changed.size() + selected.size(), 0);

    f.mouse(QEvent::MouseButtonPress, {35, 32}, Qt::LeftButton);
    f.mouse(QEvent::MouseMove, {45, 42}, Qt::LeftButton);
    f.mouse(QEvent::MouseMove, {55, 52}, Qt::LeftButton);
    // The dotted drag outline follows the mouse while the red one stays.
    const QImage during = f.label.grab().toImage();
    during.save(testsupport::outPath(QStringLiteral("overview-drag.png")));
    QCOMPARE(QColor(during.pixel(55, 52 + 12)), QColor(Qt::yellow));
    f.mouse(QEvent::MouseButtonRelease, {60, 70}, Qt::LeftButton);
    QCOMPARE(tool.size(), 1);
    QCOMPARE(changed.size(), 3);
    QCOMPARE(changed[0][0].toPointF(), QPointF(350, 220));
    QCOMPARE(changed[1][0].toPointF(), QPointF(450, 320));
    QCOMPARE(changed[2][0].toPointF(), QPointF(500, 500));
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected[0][0].toPointF(), QPointF(500, 500));
    QCOMPARE(cursor.size(), 2);

    // Keys move the centre by a tenth of the visible area.
    selected.clear();
    QTest::keyClick(&f.label, Qt::Key_Right);
    QTest::keyClick(&f.label, Qt::Key_Up);
    QTest::keyClick(&f.label, Qt::Key_A);
    QCOMPARE(selected.size(), 2);
    QCOMPARE(selected[0][0].toPointF(), QPointF(300, 125));
    QCOMPARE(selected[1][0].toPointF(), QPointF(250, 100));
}

QTEST_MAIN(TestSubAreaLabel)
#include "tst_subarealabel.moc"
