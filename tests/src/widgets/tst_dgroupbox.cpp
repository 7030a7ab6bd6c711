/*
 * Tests of DGroupBox folding. setShrunk pins the box to a height of 20 and restores the minimum
 * its owner set, and a checkable box folds when unchecked. A title button at the right end of the
 * title row toggles the fold. Each fold request emits resizedMinimum so that owners can re-lay
 * out. The last test saves a picture of a panel of such boxes.
 */
#include "d_group_box.h"

#include "widgetpictures.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

class TestDGroupBox : public QObject {
    Q_OBJECT
private slots:
    void collapseKeepsOwnersMinimum();
    void checkBoxFoldsAndOpens();
    void collapsingTwiceForgetsMinimum();
    void titleButtonAtRightEnd_data();
    void titleButtonAtRightEnd();
    void titleButtonToggles();
    void picture();
};

// The 130 is set after construction, so it must be kept while folded and restored on unfold, while
// the maximum moves from 20 back to 1000000. The spy sees three emissions: fold, unfold and the
// repeated unfold.
void TestDGroupBox::collapseKeepsOwnersMinimum()
{
    DGroupBox box;
    QSignalSpy resized(&box, &DGroupBox::resizedMinimum);
    QVERIFY(!box.isShrunk());
    QCOMPARE(box.minimumHeight(), 20);
    box.setMinimumHeight(130);

    box.setShrunk(true);
    QVERIFY(box.isShrunk());
    QCOMPARE(box.minimumHeight(), 20);
    QCOMPARE(box.maximumHeight(), 20);
    box.setShrunk(false);
    QCOMPARE(box.minimumHeight(), 130);
    QCOMPARE(box.maximumHeight(), 1000000);
    // Also a call that changes nothing reports, so owners always re-lay out.
    box.setShrunk(false);
    QCOMPARE(resized.count(), 3);
}

void TestDGroupBox::checkBoxFoldsAndOpens()
{
    DGroupBox box;
    box.setCheckable(true);
    box.setChecked(true);
    box.setMinimumHeight(90);
    // The spy is made after the setup calls, so only the changes made in this test are counted.
    QSignalSpy resized(&box, &DGroupBox::resizedMinimum);

    // Checking an already checked box does not toggle it, so nothing folds and no signal is sent.
    box.setChecked(true);
    QVERIFY(!box.isShrunk());
    QCOMPARE(resized.count(), 0);
    box.setChecked(false);
    QVERIFY(box.isShrunk());
    QCOMPARE(box.maximumHeight(), 20);
    box.setChecked(true);
    QVERIFY(!box.isShrunk());
    QCOMPARE(box.minimumHeight(), 90);
    // Two emissions, one for the uncheck and one for the recheck.
    QCOMPARE(resized.count(), 2);
}

// A second fold while already folded stores the folded minimum of 20 as the one to restore, so
// unfolding gives 20, not 130.
void TestDGroupBox::collapsingTwiceForgetsMinimum()
{
    DGroupBox box;
    box.setMinimumHeight(130);
    box.setShrunk(true);
    box.setShrunk(true);
    box.setShrunk(false);
    QCOMPARE(box.minimumHeight(), 20);
}

void TestDGroupBox::titleButtonAtRightEnd_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("300") << 300;
    QTest::newRow("180") << 180;
}

void TestDGroupBox::titleButtonAtRightEnd()
{
    QFETCH(int, width);
    DGroupBox box;
    box.setTitle(QStringLiteral("Levels"));
    box.resize(width, 120);
    box.show();
    DWidgetTitleButton *button = box.titleButton();
    // The style's small icon (16) plus 2 on each side.
    const int icon = box.style()->pixelMetric(QStyle::PM_SmallIconSize);
    QCOMPARE(button->size(), QSize(icon + 4, icon + 4));
    // The button sits 10 pixels in from the right edge, on the top row; for example, a width of
    // 300 with a 20-pixel button gives x = 270.
    QCOMPARE(button->pos(), QPoint(width - button->width() - 10, 0));
    QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    // Resizing moves the button along with the edge: 350 − 20 − 10 = 320.
    box.resize(width + 50, 120);
    QCOMPARE(button->x(), width + 50 - button->width() - 10);
}

void TestDGroupBox::titleButtonToggles()
{
    DGroupBox box;
    box.resize(200, 100);
    box.show();
    // Each click on the title button flips the fold state.
    QTest::mouseClick(box.titleButton(), Qt::LeftButton);
    QVERIFY(box.isShrunk());
    QTest::mouseClick(box.titleButton(), Qt::LeftButton);
    QVERIFY(!box.isShrunk());
}

void TestDGroupBox::picture()
{
    // A controls panel as the viewer builds it: checkable boxes whose
    // content follows the check box, one folded.
    QWidget panel;
    panel.resize(260, 240);
    auto *layout = new QVBoxLayout(&panel);
    layout->setSpacing(2);
    layout->setContentsMargins(2, 2, 2, 2);
    const char *titles[] = {"Channels", "Live enhancement", "Gamma"};
    for (const char *title : titles) {
        auto *box = new DGroupBox(&panel);
        box->setTitle(QString::fromLatin1(title));
        box->setCheckable(true);
        auto *content = new QWidget(box);
        auto *inner = new QVBoxLayout(box);
        inner->setContentsMargins(2, 2, 2, 2);
        inner->addWidget(content);
        auto *contentLayout = new QVBoxLayout(content);
        contentLayout->setContentsMargins(0, 0, 0, 0);
        contentLayout->addWidget(new QCheckBox(QStringLiteral("Use dynamic enhancement"), content));
        contentLayout->addWidget(new QSlider(Qt::Horizontal, content));
        // The content's enabled state follows the check box, as in the viewer.
        connect(box, &QGroupBox::toggled, content, &QWidget::setEnabled);
        // The minimum is the content's hint plus 20, so unfolding gives the content its room back.
        box->setMinimumHeight(content->minimumSizeHint().height() + 20);
        layout->addWidget(box);
        // Gamma is unchecked only after it is in the layout, so it appears folded.
        if (QLatin1String(title) == QLatin1String("Gamma"))
            box->setChecked(false);
    }
    layout->addStretch();
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    testsupport::savePicture(&panel, QStringLiteral("groupboxes.png"));
}

QUILLARY_APP_TEST_MAIN(TestDGroupBox)
#include "tst_dgroupbox.moc"
