// The controls panel: page stepping and its title, channel visibility with the
// remembered channels, the scale titles, the signals of the zoom buttons, the
// enhancement combo and the overview, the modifier boxes and a look at the panel.
#include "d_group_box.h"
#include "subAreaLabel.h"
#include "testsupport.h"
#include "wvcontrolswidget.h"
#include "wvimagemanager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

class TestWVControlsWidget : public QObject {
    Q_OBJECT
private slots:
    void pageButtonsAndTitle();
    void pageSliderAndNewPageCount();
    void channelVisibility();
    void scaleTitles_data();
    void scaleTitles();
    void zoomEnhancementAndOverviewSignals();
    void extraColourRows();
    void modifierBoxesAndMetadata();
    void readableAtDefaultWidth_data();
    void readableAtDefaultWidth();
    void screenshot();
};

namespace {

// Five names for the colour combos; index 0, "Hide", is the entry the tests expect a row to show
// when it shows no channel.
const QStringList kChannels = {QStringLiteral("Hide"), QStringLiteral("DAPI"), QStringLiteral("GFP"),
                               QStringLiteral("Cy5"), QStringLiteral("Brightfield")};

// Finds a descendant of type T by object name; qFatal stops the whole run when it is missing, so a
// renamed widget fails loudly instead of handing a null pointer to the test.
template <typename T>
T *child(const QWidget &w, const char *name)
{
    T *c = w.findChild<T *>(QString::fromLatin1(name));
    if (!c)
        qFatal("no child %s", name);
    return c;
}

QString groupTitle(const WVControlsWidget &w, const char *name)
{
    return child<DGroupBox>(w, name)->title();
}

// Clicks through QTest rather than calling a slot, so the button's own clicked path is what gets
// exercised.
void click(const WVControlsWidget &w, const char *button)
{
    QTest::mouseClick(child<QPushButton>(w, button), Qt::LeftButton);
}

// Turns each argument of the spy's last emission into one int, giving the six-entry lists the
// channel tests compare.
QList<int> lastChannels(const QSignalSpy &spy)
{
    QList<int> out;
    for (const QVariant &v : spy.last())
        out.append(v.toInt());
    return out;
}

// Channels, enhancements and modifier boxes as the viewer gives them.
void fillAsTheViewerDoes(WVControlsWidget &w, WVImageManager &manager)
{
    // Red shows DAPI (1), green GFP (2) and blue Cy5 (3), as in channelVisibility.
    w.setChannelNames(kChannels, 1, 2, 3);
    w.setEnhancementNames(manager.generatorNames(), 0);
    const auto &modifiers = manager.modifiers();
    // modifierBoxesAndMetadata expects the boxes in the manager's order, so adding from the last
    // means each new box lands ahead of the ones already added.
    for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
        w.addModifierBox(*it);
}

// What of the panel a user could not read: a group squeezed below what its
// contents need, a control cut by its group or by the panel's right edge, a
// text wider than its control.
QStringList unreadable(const WVControlsWidget &w)
{
    QStringList faults;
    // The right-edge check measures against the scroll area's viewport, the part the user actually
    // sees, not the full scrolled content.
    const auto *viewport = w.findChild<QScrollArea *>()->viewport();
    const auto groups = w.findChild<QFrame *>(QStringLiteral("baseFrame"))->findChildren<DGroupBox *>();
    for (const DGroupBox *group : groups) {
        // A hidden or shrunk group shows none of its contents, so nothing in it can be unreadable.
        if (!group->isVisible() || group->isShrunk())
            continue;
        const QString name = group->title();
        // The group's minimum size hint is taken as the space its title and contents need.
        const QSize needs = group->minimumSizeHint();
        if (group->width() < needs.width())
            faults << QStringLiteral("%1: title cut, %2 wide, needs %3").arg(name).arg(group->width()).arg(needs.width());
        // Height is judged only for groups with a layout.
        if (group->layout() && group->height() < needs.height())
            faults << QStringLiteral("%1: %2 high, needs %3").arg(name).arg(group->height()).arg(needs.height());
        for (const QWidget *control : group->findChildren<QWidget *>()) {
            // Skipped: hidden controls, the group's title buttons, scroll bars, controls whose
            // parent is hidden, and direct children of a scroll area such as its viewport, which
            // the scroll area sizes itself.
            if (!control->isVisible() || qobject_cast<const DWidgetTitleButton *>(control)
                || control->inherits("QScrollBar") || !control->parentWidget()->isVisible()
                || qobject_cast<const QAbstractScrollArea *>(control->parentWidget()))
                continue;
            const QString what = name + QLatin1String(": ") + control->metaObject()->className() + QLatin1Char(' ')
                                 + control->objectName();
            // The control's rectangle in group coordinates; any part outside the group's rect is
            // clipped on screen.
            const QRect inGroup(control->mapTo(group, QPoint(0, 0)), control->size());
            if (!group->rect().contains(inGroup))
                faults << what + QStringLiteral(" cut by its group");
            const QRect inView(control->mapTo(viewport, QPoint(0, 0)), control->size());
            // right() is x + width − 1, so with a 240-pixel viewport a control at x 200 and 40
            // wide ends at 239 and passes, while 41 wide ends at 240 and is flagged.
            if (inView.right() >= viewport->width())
                faults << what + QStringLiteral(" cut at the right");
            if (control->height() < control->minimumSizeHint().height())
                faults << what + QStringLiteral(" squeezed");
            // Rich-text labels are skipped: their markup, such as the "more..." link, is not the
            // width they draw.
            if (const auto *label = qobject_cast<const QLabel *>(control); label && label->textFormat() != Qt::RichText
                && label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
                faults << what + QStringLiteral(" \"%1\" cut").arg(label->text());
            if (const auto *tree = qobject_cast<const QTreeWidget *>(control)) {
                for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                    const QString text = tree->topLevelItem(i)->text(0);
                    // A top-level item needs its text width plus the tree's indentation within
                    // column 0.
                    if (tree->fontMetrics().horizontalAdvance(text) + tree->indentation() > tree->columnWidth(0))
                        faults << what + QStringLiteral(" \"%1\" cut").arg(text);
                }
            }
            // A button is flagged when its text plus 8 pixels exceeds its width, e.g. 60 pixels of
            // text on a 67-pixel button.
            if (const auto *button = qobject_cast<const QPushButton *>(control);
                button && button->fontMetrics().horizontalAdvance(button->text()) + 8 > button->width())
                faults << what + QStringLiteral(" \"%1\" cut").arg(button->text());
        }
    }
    return faults;
}

} // namespace

void TestWVControlsWidget::pageButtonsAndTitle()
{
    WVControlsWidget w;
    // The spy exists before setNumPages, so any emission from setting the count would be counted.
    QSignalSpy pages(&w, &WVControlsWidget::pageChanged);

    // With one page all three step buttons are disabled; the title counts pages from 1.
    w.setNumPages(1);
    QCOMPARE(groupTitle(w, "pagesGroup"), QStringLiteral("Page 1/1"));
    for (const char *name : {"pageZeroBtn", "pageMinsBtn", "pagePlusBtn"})
        QVERIFY2(!child<QPushButton>(w, name)->isEnabled(), name);

    w.setNumPages(5);
    QCOMPARE(groupTitle(w, "pagesGroup"), QStringLiteral("Page 1/5"));
    for (const char *name : {"pageZeroBtn", "pageMinsBtn", "pagePlusBtn"})
        QVERIFY2(child<QPushButton>(w, name)->isEnabled(), name);

    // At the first page only ">" asks for another page; asking changes nothing yet.
    click(w, "pageMinsBtn");
    // At page 0 neither "<" nor "first" has anywhere to go, so nothing is emitted.
    click(w, "pageZeroBtn");
    QCOMPARE(pages.count(), 0);
    click(w, "pagePlusBtn");
    QCOMPARE(pages.count(), 1);
    QCOMPARE(pages.last().at(0).toInt(), 1);
    // The widget only asks: its current page stays 0 until the window reports back through
    // onPageChanged.
    QCOMPARE(w.currentPage(), 0);

    // The window shows page 3 of 5.
    w.onPageChanged(2);
    // A page reported by the window is not echoed back as a new request.
    QCOMPARE(pages.count(), 1);
    QCOMPARE(groupTitle(w, "pagesGroup"), QStringLiteral("Page 3/5"));
    QCOMPARE(child<QSlider>(w, "horizontalSlider")->value(), 2);
    click(w, "pageMinsBtn");
    // Clicks do not move the current page, so each step is relative to page 2: "<" asks for 1,
    // "first" for 0, ">" for 3.
    QCOMPARE(pages.last().at(0).toInt(), 1);
    click(w, "pageZeroBtn");
    QCOMPARE(pages.last().at(0).toInt(), 0);
    click(w, "pagePlusBtn");
    QCOMPARE(pages.last().at(0).toInt(), 3);

    // No step past the last page.
    w.onPageChanged(4);
    const int before = pages.count();
    click(w, "pagePlusBtn");
    // At index 4 of 5 pages ">" emits nothing.
    QCOMPARE(pages.count(), before);
}

void TestWVControlsWidget::pageSliderAndNewPageCount()
{
    WVControlsWidget w;
    w.setNumPages(5);
    QSignalSpy pages(&w, &WVControlsWidget::pageChanged);
    auto *slider = child<QSlider>(w, "horizontalSlider");
    // The slider runs over page indexes, 0 to count − 1.
    QCOMPARE(slider->maximum(), 4);
    slider->setValue(4);
    QCOMPARE(pages.count(), 1);
    QCOMPARE(pages.last().at(0).toInt(), 4);
    w.onPageChanged(4);
    // The window confirming page 4 while the slider already shows it adds no request.
    QCOMPARE(pages.count(), 1);

    // The graphics layer drives the slot with pages beyond the end too.
    w.onSliderValueChanged(9);
    // A value past the last page is reported as the last index, 4.
    QCOMPARE(pages.last().at(0).toInt(), 4);
    w.onSliderValueChanged(4);
    // A direct 4 after that adds no second request.
    QCOMPARE(pages.count(), 2);

    // A new image with fewer pages starts at its first page and asks for none.
    w.setNumPages(2);
    // Changing the page count resets the page, the slider and the title without emitting
    // pageChanged.
    QCOMPARE(pages.count(), 2);
    QCOMPARE(w.currentPage(), 0);
    QCOMPARE(slider->value(), 0);
    QCOMPARE(slider->maximum(), 1);
    QCOMPARE(groupTitle(w, "pagesGroup"), QStringLiteral("Page 1/2"));
}

void TestWVControlsWidget::channelVisibility()
{
    WVControlsWidget w;
    w.setChannelNames(kChannels, 1, 2, 3);
    // One combo entry per name, "Hide" included.
    QCOMPARE(w.colourCombo(WVControlsWidget::Red)->count(), kChannels.size());
    QCOMPARE(w.colourCombo(WVControlsWidget::Blue)->currentText(), QStringLiteral("Cy5"));
    // Rows beyond the three given start at index 0.
    QCOMPARE(w.colourCombo(WVControlsWidget::Cyan)->currentIndex(), 0);
    QSignalSpy channels(&w, &WVControlsWidget::channelsChanged);

    // Off: the row shows no channel, reported once.
    w.colourCheck(WVControlsWidget::Red)->setChecked(false);
    QCOMPARE(channels.count(), 1);
    // The first three entries are red, green and blue; red now reports 0 and its combo shows
    // "Hide".
    QCOMPARE(lastChannels(channels), (QList<int>{0, 2, 3, 0, 0, 0}));
    QCOMPARE(w.colourCombo(WVControlsWidget::Red)->currentIndex(), 0);

    // On again: the remembered channel comes back.
    w.colourCheck(WVControlsWidget::Red)->setChecked(true);
    QCOMPARE(channels.count(), 2);
    QCOMPARE(lastChannels(channels), (QList<int>{1, 2, 3, 0, 0, 0}));

    // A row already showing no channel changes nothing and reports nothing.
    w.colourCheck(WVControlsWidget::Yellow)->setChecked(false);
    QCOMPARE(channels.count(), 2);

    // Picking a channel in a combo reports the six current indexes.
    QComboBox *green = w.colourCombo(WVControlsWidget::Green);
    green->setCurrentIndex(4);
    // setCurrentIndex does not emit activated, which QComboBox sends only for user picks, so the
    // test emits it to stand for one.
    emit green->activated(4);
    QCOMPARE(lastChannels(channels), (QList<int>{1, 4, 3, 0, 0, 0}));
    // ... and that channel is the one remembered when the row goes off and on.
    w.colourCheck(WVControlsWidget::Green)->setChecked(false);
    QCOMPARE(lastChannels(channels), (QList<int>{1, 0, 3, 0, 0, 0}));
    w.colourCheck(WVControlsWidget::Green)->setChecked(true);
    QCOMPARE(lastChannels(channels), (QList<int>{1, 4, 3, 0, 0, 0}));

    // New names (the next image) reset the rows and the remembered
    // channels, and every switch shows its row on, red's too, quietly.
    w.colourCheck(WVControlsWidget::Red)->setChecked(false);
    // The count is saved before the new names so that any emission they caused would show.
    const int reported = int(channels.count());
    w.setChannelNames(kChannels.mid(0, 2), 1, 0, 0);
    QCOMPARE(w.colourCombo(WVControlsWidget::Green)->currentIndex(), 0);
    // Two names with red 1, green 0 and blue 0: green shows "Hide" and red shows "DAPI".
    QCOMPARE(w.colourCombo(WVControlsWidget::Red)->currentIndex(), 1);
    for (WVControlsWidget::Colour c : {WVControlsWidget::Red, WVControlsWidget::Yellow, WVControlsWidget::Green})
        QVERIFY(w.colourCheck(c)->isChecked());
    // Resetting the rows and re-checking the switches emits no channelsChanged.
    QCOMPARE(channels.count(), reported);
    // Red off again hides the channel it shows now.
    w.colourCheck(WVControlsWidget::Red)->setChecked(false);
    // Red, re-checked quietly by the reset, reports 0 when switched off, and every other row
    // already shows 0.
    QCOMPARE(lastChannels(channels), (QList<int>{0, 0, 0, 0, 0, 0}));
}

void TestWVControlsWidget::scaleTitles_data()
{
    // Scales below 1 are titled [1:n] with n = 1/scale rounded, e.g. 0.3 gives 3.33 and so [1:3];
    // scales of 1 and above are titled [scale:1].
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("title");
    QTest::newRow("quarter") << 0.25 << QStringLiteral("Scale: [1:4]");
    QTest::newRow("third rounds") << 0.3 << QStringLiteral("Scale: [1:3]");
    QTest::newRow("one") << 1.0 << QStringLiteral("Scale: [1:1]");
    QTest::newRow("double") << 2.0 << QStringLiteral("Scale: [2:1]");
    QTest::newRow("eight") << 8.0 << QStringLiteral("Scale: [8:1]");
}

void TestWVControlsWidget::scaleTitles()
{
    QFETCH(double, scale);
    QFETCH(QString, title);
    WVControlsWidget w;
    QPixmap thumb(200, 100);
    thumb.fill(Qt::darkGray);
    w.setThumbnail(thumb, 2000, 1000);
    // The thumbnail is a tenth of the 2000×1000 image, so the visible area at (100, 200) sized
    // 300×400 becomes (10, 20) sized 30×40 in the overview.
    w.onViewChanged(scale, 100, 200, 300, 400);
    QCOMPARE(groupTitle(w, "scaleGroup"), title);
    // The overview's rectangle follows the visible area in image pixels.
    DSubAreaLabel *label = w.thumbLabel();
    // The label is rendered once before its rectangle and pixmap offset are read.
    label->grab();
    QCOMPARE(label->areaRect(), QRectF(label->pixmapOffset() + QPointF(10, 20), QSizeF(30, 40)));
}

void TestWVControlsWidget::zoomEnhancementAndOverviewSignals()
{
    WVControlsWidget w;
    QSignalSpy zoom(&w, &WVControlsWidget::zoomChanged);
    click(w, "zoomOutBtn");
    click(w, "zoomInBtn");
    click(w, "zoom11Btn");
    QCOMPARE(zoom.count(), 3);
    // Zoom out sends −1, zoom in 1, and one-to-one 0.
    QCOMPARE(zoom.at(0).at(0).toInt(), -1);
    QCOMPARE(zoom.at(1).at(0).toInt(), 1);
    QCOMPARE(zoom.at(2).at(0).toInt(), 0);

    w.setEnhancementNames({QStringLiteral("Full range"), QStringLiteral("Data range")}, 1);
    auto *combo = child<QComboBox>(w, "enhanceCombo");
    QCOMPARE(combo->currentIndex(), 1);
    // The spy starts after setEnhancementNames, so the initial selection of index 1 is not
    // counted.
    QSignalSpy enhancement(&w, &WVControlsWidget::enhancementChanged);
    combo->setCurrentIndex(0);
    QCOMPARE(enhancement.count(), 0); // only the user's pick is reported
    emit combo->activated(0);
    QCOMPARE(enhancement.count(), 1);
    QCOMPARE(enhancement.last().at(0).toInt(), 0);

    QSignalSpy moved(&w, &WVControlsWidget::visCenterChanged);
    QSignalSpy selected(&w, &WVControlsWidget::visCenterSelected);
    // The overview's drag and pick signals are passed on as visCenterChanged and visCenterSelected
    // with the same points.
    emit w.thumbLabel()->areaPositionChanged(QPointF(12, 34));
    emit w.thumbLabel()->areaPositionSelected(QPointF(56, 78));
    QCOMPARE(moved.count(), 1);
    QCOMPARE(moved.last().at(0).toPointF(), QPointF(12, 34));
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.last().at(0).toPointF(), QPointF(56, 78));
}

void TestWVControlsWidget::extraColourRows()
{
    WVControlsWidget w;
    w.show();
    // isVisible is false for children of a window never shown, so the visibility checks need the
    // panel on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *more = child<QLabel>(w, "moreChannelsLabel");
    auto *extra = child<QWidget>(w, "exChannelsWidget");
    auto *channels = child<DGroupBox>(w, "chanGroup");
    QVERIFY(!extra->isVisible());
    QCOMPARE(more->text(), QStringLiteral("<a href=\"#\">more...</a>"));
    // At least the heights the form was made with, more where the rows need it.
    const int threeRows = channels->minimumHeight();
    QVERIFY(threeRows >= 110);

    // The link toggles the extra rows; its text swaps between "more..." and "less...".
    emit more->linkActivated(QStringLiteral("#"));
    QVERIFY(extra->isVisible());
    QCOMPARE(more->text(), QStringLiteral("<a href=\"#\">less...</a>"));
    QVERIFY(channels->minimumHeight() >= 180);
    // With the extra rows open, the group's minimum height also covers what its contents need.
    QVERIFY(channels->minimumHeight() >= channels->minimumSizeHint().height());

    emit more->linkActivated(QStringLiteral("#"));
    QVERIFY(!extra->isVisible());
    QCOMPARE(more->text(), QStringLiteral("<a href=\"#\">more...</a>"));
    // Closing the rows restores exactly the earlier minimum height.
    QCOMPARE(channels->minimumHeight(), threeRows);
}

void TestWVControlsWidget::modifierBoxesAndMetadata()
{
    WVImageManager manager;
    WVControlsWidget w;
    const auto &modifiers = manager.modifiers();
    for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
        w.addModifierBox(*it);

    // The boxes follow the enhancement groups, in the manager's order.
    auto *layout = child<QVBoxLayout>(w, "mainLayout");
    // Layout slot 2 holds the enhancement parameters; with N modifiers the boxes take slots 3 to 2
    // + N and the scale group follows at 3 + N.
    QCOMPARE(layout->itemAt(2)->widget()->objectName(), QStringLiteral("enhanceParamsGroup"));
    for (int i = 0; i < modifiers.size(); ++i) {
        auto *box = qobject_cast<DGroupBox *>(layout->itemAt(3 + i)->widget());
        QVERIFY(box);
        QCOMPARE(box->title(), modifiers[i]->name);
        QVERIFY(box->isCheckable());
        QCOMPARE(box->isChecked(), modifiers[i]->enabled);
        // Only modifiers with a parameter widget get one placed inside their box.
        if (QWidget *params = modifiers[i]->controlsWidget()) {
            QCOMPARE(params->parentWidget(), box);
            // Closed while the modifier is off; it opens with the check box.
            QCOMPARE(box->isShrunk(), !modifiers[i]->enabled);
        }
        box->setChecked(!box->isChecked());
        // Toggling a box writes straight through to its modifier's enabled flag.
        QCOMPARE(modifiers[i]->enabled, box->isChecked());
    }
    QCOMPARE(layout->itemAt(3 + modifiers.size())->widget()->objectName(), QStringLiteral("scaleGroup"));

    w.setMetadata({{QStringLiteral("width"), 640}, {QStringLiteral("channels"), 3},
                   {QStringLiteral("pixel type"), QStringLiteral("uint16")}});
    auto *tree = child<QTreeWidget>(w, "metaEdit");
    QCOMPARE(tree->topLevelItemCount(), 3);
    // The tree lists the keys sorted, "channels", "pixel type", "width", with each value shown as
    // text.
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("channels"));
    QCOMPARE(tree->topLevelItem(0)->text(1), QStringLiteral("3"));
    QCOMPARE(tree->topLevelItem(2)->text(0), QStringLiteral("width"));
    // An empty map clears the tree.
    w.setMetadata({});
    QCOMPARE(tree->topLevelItemCount(), 0);
}

void TestWVControlsWidget::readableAtDefaultWidth_data()
{
    QTest::addColumn<bool>("moreChannels");
    // Each title is matched against the group boxes' titles, and every matching box is checked.
    QTest::addColumn<QStringList>("opened"); // modifier boxes switched on
    QTest::newRow("as built") << false << QStringList();
    QTest::newRow("more channels") << true << QStringList();
    QTest::newRow("brightness/contrast") << false << QStringList{"Brightness/Contrast"};
    QTest::newRow("both") << true << QStringList{"Brightness/Contrast"};
    QTest::newRow("everything") << true
                                << QStringList{"Negative", "Brightness/Contrast", "Levels (Histogram adjustment)"};
}

void TestWVControlsWidget::readableAtDefaultWidth()
{
    QFETCH(bool, moreChannels);
    QFETCH(QStringList, opened);
    WVImageManager manager;
    WVControlsWidget w;
    fillAsTheViewerDoes(w, manager);
    w.setNumPages(12);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.setMetadata({{QStringLiteral("display_channel_green"), 0}, {QStringLiteral("image_num_x"), 1600},
                   {QStringLiteral("pixel_resolution_unit_x"), QStringLiteral("micron")}});
    // As it opens: the narrowest width at which its titles and controls fit.
    QCOMPARE(w.width(), w.minimumWidth());
    if (moreChannels)
        emit child<QLabel>(w, "moreChannelsLabel")->linkActivated(QStringLiteral("#"));
    for (DGroupBox *box : w.findChildren<DGroupBox *>()) {
        if (opened.contains(box->title()))
            box->setChecked(true);
    }
    // Gives the layouts time to settle after the rows open and the boxes check.
    QTest::qWait(50);
    // The data tag becomes part of a file name, so '/' as in "Brightness/Contrast" is replaced so
    // it is not read as a directory.
    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char('/'), QLatin1Char('-'));
    // The rendering is saved for each row before the checks, whether or not they pass.
    QVERIFY(w.grab().save(testsupport::outPath(QStringLiteral("controls-%1.png").arg(name))));
    const QStringList faults = unreadable(w);
    // Every fault found goes into the failure message, joined by "; ".
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

void TestWVControlsWidget::screenshot()
{
    WVImageManager manager;
    WVControlsWidget w;
    fillAsTheViewerDoes(w, manager);
    QPixmap thumb(200, 150);
    thumb.fill(Qt::black);
    {
        QPainter p(&thumb);
        QRadialGradient g(QPointF(100, 75), 90);
        g.setColorAt(0, Qt::green);
        g.setColorAt(1, Qt::black);
        p.fillRect(thumb.rect(), g);
    }
    w.setThumbnail(thumb, 1600, 1200);
    w.setNumPages(12);
    // Page index 4 of 12, shown as page 5/12.
    w.onPageChanged(4);
    w.setMetadata({{QStringLiteral("Width"), 1600}, {QStringLiteral("Height"), 1200},
                   {QStringLiteral("Channels"), 4}, {QStringLiteral("Pixel size"), QStringLiteral("0.32 um")}});
    // A fixed 260×900 size makes each saved picture the same size.
    w.resize(260, 900);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The view change comes after the window is exposed, so the overview rectangle is set on the
    // laid-out label.
    w.onViewChanged(0.5, 400, 300, 600, 400);
    const QString path = testsupport::outPath(QStringLiteral("controls.png"));
    QVERIFY(w.grab().save(path));
    qInfo("screenshot: %s", qPrintable(path));
}

QTEST_MAIN(TestWVControlsWidget)
#include "tst_wvcontrolswidget.moc"
