/*
 * Checks the notification popup: where it sits on a parent or on the screen, the colour and icon
 * each message kind gets, that its timer or close button deletes it rather than hiding it, that
 * long text wraps inside it, and how its close picture is drawn. The tests find a popup's parts by
 * searching its children. A popup is found only when its parent holds exactly one. Popups given a
 * parent are destroyed with the stack-built parent at the end of each test; the parentless ones
 * are deleted by their own timer or explicitly.
 */
#include "dpicturebutton.h"
#include "notifywidget.h"

#include "apptestsupport.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>

namespace {

// Returns the first child label whose text begins with a font tag, which is how the message is
// wrapped; a label without such text, like the icon label in kinds(), is passed over. Null when
// nothing matches.
QLabel *messageLabel(QWidget *popup)
{
    const auto labels = popup->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (label->text().startsWith(QLatin1String("<font")))
            return label;
    }
    return nullptr;
}

// Null unless exactly one popup is found among all descendants, so a second popup makes the
// QVERIFY that follows fail just as a missing one would.
DNotificationWidget *onlyPopup(QWidget *parent)
{
    const auto popups = parent->findChildren<DNotificationWidget *>();
    return popups.size() == 1 ? popups.first() : nullptr;
}

} // namespace

class TestNotifyWidget : public QObject {
    Q_OBJECT
private slots:
    void warningOnParentThenGone();
    void kinds_data();
    void kinds();
    void staticFunctionsPickTheirKind_data();
    void staticFunctionsPickTheirKind();
    void withoutParentAtBottomRight();
    void longTextStaysReadable_data();
    void longTextStaysReadable();
    void closeButtonClosesAtOnce();
    void closePicture();
};

void TestNotifyWidget::warningOnParentThenGone()
{
    QWidget parent;
    parent.resize(500, 400);
    parent.show();
    DNotificationWidget::showWarning(QStringLiteral("Disk full"), 200, &parent);
    QPointer<DNotificationWidget> popup = onlyPopup(&parent);
    QVERIFY(popup);
    QVERIFY(!popup->isWindow());
    QVERIFY(popup->isVisible());
    // A bar the full width of the parent and 80 high, laid against its bottom: 400 - 80 = 320.
    QCOMPARE(popup->geometry(), QRect(0, 320, 500, 80));
    QLabel *label = messageLabel(popup);
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("<font color='#FF8000'>Disk full</font>"));
    QCOMPARE(label->font().pointSize(), 14);
    QCOMPARE(label->geometry(), QRect(0, 0, 500, 80));
    QCOMPARE(label->palette().color(QPalette::Window), QColor(255, 255, 225));
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(255, 204, 102));

    const auto button = popup->findChild<DPictureButton *>();
    QVERIFY(button);
    // The close button is pinned near the right end and centred vertically: x = 500 - 40 - 20 =
    // 440, y = (80 - 40) / 2 = 20.
    QCOMPARE(button->geometry(), QRect(440, 20, 40, 40));

    // Closed by its timer and deleted, not just hidden.
    QVERIFY(QTest::qWaitFor([&] { return popup.isNull(); }, 5000));
}

void TestNotifyWidget::kinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<bool>("hasIcon");
    QTest::newRow("information") << int(QMessageBox::Information) << "#666666" << true;
    QTest::newRow("warning") << int(QMessageBox::Warning) << "#FF8000" << true;
    QTest::newRow("critical") << int(QMessageBox::Critical) << "#FF0000" << true;
    QTest::newRow("question") << int(QMessageBox::Question) << "#666666" << true;
    QTest::newRow("no icon") << int(QMessageBox::NoIcon) << "#666666" << false;
}

void TestNotifyWidget::kinds()
{
    QFETCH(int, kind);
    QFETCH(QString, colour);
    QFETCH(bool, hasIcon);
    QWidget parent;
    parent.resize(600, 300);
    // Neither the popup nor the parent is shown; colour, icon and layout are already fixed once
    // the constructor returns.
    auto *popup = new DNotificationWidget(QStringLiteral("a<br />b"), QMessageBox::Icon(kind), &parent);
    QCOMPARE(messageLabel(popup)->text(), QStringLiteral("<font color='%1'>a<br />b</font>").arg(colour));
    QLabel *icon = nullptr;
    // The icon is taken to be whichever child label is not the message label.
    for (QLabel *label : popup->findChildren<QLabel *>()) {
        if (label != messageLabel(popup))
            icon = label;
    }
    QVERIFY(icon);
    QCOMPARE(!icon->pixmap().isNull(), hasIcon);
    // The icon label is twice the pixmap's width and the bar's full height; with no icon the
    // pixmap is null, its width 0, so the expected rect is (0, 0, 0, 80).
    QCOMPARE(icon->geometry(), QRect(0, 0, 2 * icon->pixmap().width(), 80));
}

void TestNotifyWidget::staticFunctionsPickTheirKind_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("colour");
    QTest::newRow("showInformation") << 0 << "#666666";
    QTest::newRow("showWarning") << 1 << "#FF8000";
    QTest::newRow("showCritical") << 2 << "#FF0000";
}

void TestNotifyWidget::staticFunctionsPickTheirKind()
{
    QFETCH(int, which);
    QFETCH(QString, colour);
    QWidget parent;
    parent.resize(300, 200);
    const QString text = QStringLiteral("note");
    // The data column picks the function: 0 information, 1 warning, 2 critical. The long duration
    // keeps the popup alive while it is checked.
    if (which == 0)
        DNotificationWidget::showInformation(text, 60000, &parent);
    else if (which == 1)
        DNotificationWidget::showWarning(text, 60000, &parent);
    else
        DNotificationWidget::showCritical(text, 60000, &parent);
    DNotificationWidget *popup = onlyPopup(&parent);
    QVERIFY(popup);
    // This attribute is what makes a close delete the popup rather than hide it.
    QVERIFY(popup->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(messageLabel(popup)->text().contains(colour));
}

void TestNotifyWidget::withoutParentAtBottomRight()
{
    // The exact geometry below holds only on the expected test screen, so a different screen fails
    // here first.
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), testsupport::testScreen());
    QPointer<DNotificationWidget> popup = new DNotificationWidget(QStringLiteral("hello"), QMessageBox::Information);
    QVERIFY(popup->isWindow());
    QVERIFY(popup->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(popup->windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(popup->geometry(), QRect(640, 944, 640, 80));
    popup->showFor(10);
    QVERIFY(QTest::qWaitFor([&] { return popup.isNull(); }, 5000));

    // The bottom-right corner of the area also when the area does not start at x = 0.
    QCOMPARE(DNotificationWidget::topLevelGeometry(QRect(1920, 0, 1280, 1000)), QRect(2560, 920, 640, 80));
}

void TestNotifyWidget::longTextStaysReadable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("withParent");
    // A path with no spaces, so it can only break where the popup allows a break inside a word.
    const QString path = QStringLiteral("/home/lab/2026-12-15_confocal_series/stack_of_the_day/") + QStringLiteral("cell_12_dapi_phalloidin_tubulin_overnight_fixation_z_stack_of_forty_planes")
                         + QStringLiteral(".ome.tif.qix");
    const QString words = QStringLiteral("The sidecar cannot be written because something other than a regular file "
                                         "is in its place; nothing was changed and the old file is kept as it was.");
    QTest::newRow("words") << words << true;
    QTest::newRow("one long path") << QStringLiteral("Cannot save %1: a symbolic link is in the way.").arg(path) << true;
    QTest::newRow("lines") << QStringLiteral("first<br />second<br />third<br />fourth") << true;
    QTest::newRow("path on the screen") << path << false;
    // A folder name of 200 characters without a space or separator, and one
    // with escaped characters in it, which stay whole.
    QString folder = QStringLiteral("20261215ConfocalSeriesOfTheDay");
    // Appends numbered parts until the name reaches 200 characters, then cuts it to exactly 200.
    while (folder.size() < 200)
        folder += QStringLiteral("Plane%1").arg(folder.size());
    folder.truncate(200);
    QTest::newRow("a folder name without spaces")
        << QStringLiteral("Cannot save into %1: it is read-only.").arg(folder) << true;
    QTest::newRow("escaped characters in a long name")
        << QStringLiteral("Cannot open %1.").arg((QStringLiteral("R&D<\u00e9>") + folder).toHtmlEscaped()) << true;
}

// Every word of a long reason is shown: wrapped between the icon and the close
// button, the bar growing upwards, and all of it within the window.
void TestNotifyWidget::longTextStaysReadable()
{
    QFETCH(QString, text);
    QFETCH(bool, withParent);
    QWidget parent;
    parent.resize(500, 400);
    parent.show();
    QPointer<DNotificationWidget> popup = new DNotificationWidget(text, QMessageBox::Warning, withParent ? &parent : nullptr);
    // Without a parent the popup is placed within the primary screen's available area.
    const QRect area = withParent ? parent.rect() : QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY2(area.contains(popup->geometry()), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(popup->x()).arg(popup->y())
                                                              .arg(popup->width()).arg(popup->height())));
    // The bar grows upwards: however tall it becomes, its bottom stays on the area's bottom.
    QCOMPARE(popup->geometry().bottom(), area.bottom());
    QLabel *label = messageLabel(popup);
    QVERIFY(label);
    QCOMPARE(label->geometry(), popup->rect());

    // Laid out as the label lays it out (breaking lines only where a word
    // may break): no line wider than the room between icon and button, no
    // line below the bar.
    const QRect room = label->contentsRect();
    // Lays out the label's own HTML again with its font, no document margin and the width of its
    // contents rect, approximating the label's layout so the lines can be measured.
    QTextDocument document;
    QTextOption wrapping = document.defaultTextOption();
    wrapping.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(wrapping);
    document.setDefaultFont(label->font());
    document.setDocumentMargin(0);
    document.setHtml(label->text());
    document.setTextWidth(room.width());
    // Laying out happens when the size is asked for; only then are there lines.
    const QSizeF laidOut = document.size();
    QVERIFY(document.begin().layout()->lineCount() > 0);
    // Each line of every block must fit the room's width; on failure the message is that line's
    // text.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *lines = block.layout();
        for (int i = 0; i < lines->lineCount(); ++i)
            QVERIFY2(lines->lineAt(i).naturalTextWidth() <= room.width(),
                     qPrintable(block.text().mid(lines->lineAt(i).textStart(), lines->lineAt(i).textLength())));
    }
    // The whole laid-out text must fit the label's height; the message also gives the label's
    // height for its width.
    QVERIFY2(laidOut.height() <= room.height(), qPrintable(QStringLiteral("%1 > %2 (hfw %3)").arg(laidOut.height()).arg(room.height()).arg(label->heightForWidth(label->width()))));
    QVERIFY(label->wordWrap());
    // Every character is shown, references whole: only the breaks are added.
    QCOMPARE(document.toPlainText().remove(QChar(0x200B)), QTextDocumentFragment::fromHtml(text).toPlainText());
    // The message itself is kept as given, for whoever reads it back.
    QCOMPARE(popup->text(), QStringLiteral("<font color='%1'>%2</font>").arg(DNotificationWidget::colourOf(QMessageBox::Warning), text));
    QCOMPARE(label->accessibleName(), QTextDocumentFragment::fromHtml(text).toPlainText());
    // Saves a picture of the popup named after the data row, with spaces turned into dashes for
    // the file name.
    popup->grab().save(testsupport::outPath(QStringLiteral("long-text-%1.png").arg(QTest::currentDataTag()).replace(u' ', u'-')));
    // Deleted here since the parentless popup has no parent to take it and no timer was started.
    delete popup;
}

void TestNotifyWidget::closeButtonClosesAtOnce()
{
    QWidget parent;
    parent.resize(400, 300);
    parent.show();
    // The ten-minute duration makes sure only the click can close it within the five-second wait.
    DNotificationWidget::showInformation(QStringLiteral("click me"), 600000, &parent);
    QPointer<DNotificationWidget> popup = onlyPopup(&parent);
    QVERIFY(popup);
    QTest::mouseClick(popup->findChild<DPictureButton *>(), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return popup.isNull(); }, 5000));
}

void TestNotifyWidget::closePicture()
{
    const QPicture picture = createClosePicture(40, 40);
    QVERIFY(!picture.isNull());
    // The circle and cross stay inside the button.
    QVERIFY(QRect(0, 0, 40, 40).contains(picture.boundingRect()));

    // A transparent image, so a pixel's alpha tells whether the picture drew on it.
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.drawPicture(0, 0, picture);
    painter.end();
    // The centre is on the cross, the corners are outside the circle.
    QVERIFY(qAlpha(image.pixel(20, 20)) > 0);
    QCOMPARE(qAlpha(image.pixel(1, 1)), 0);
    // The cross at the centre is drawn in the same colour the warning label used for its text;
    // alpha is masked off before comparing.
    QCOMPARE(QColor(image.pixel(20, 20)).rgb() & 0xffffff, QColor(255, 204, 102).rgb() & 0xffffff);
}

QUILLARY_APP_TEST_MAIN(TestNotifyWidget)
#include "tst_notifywidget.moc"
