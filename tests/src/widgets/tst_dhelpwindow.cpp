/*
 * Tests openHelpPage and DHelpWindow. When the desktop cannot open a local page, help opens in one
 * DHelpWindow child of the parent, titled after the page, inside the screen, with every picture
 * loaded and drawn. Links and later requests reuse that window, and a missing page opens nothing.
 * A "file" URL handler takes the page instead, and Esc or Ctrl+W closes the window. The helpers
 * find the single help window and measure the share of non-white pixels in parts of pictures and
 * screen grabs.
 */
#include "dhelpwindow.h"

#include "apptestsupport.h"

#include <QDesktopServices>
#include <QAbstractTextDocumentLayout>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>

namespace {

QString helpPage(const char *name)
{
    // Joins the test pages' directory and the file name with '/'.
    return testsupport::helpPagesSource() + QLatin1Char('/') + QLatin1String(name);
}

DHelpWindow *onlyHelpWindow(const QWidget &parent)
{
    const auto windows = parent.findChildren<DHelpWindow *>();
    // Returns null for zero windows and also for more than one, so a test that finds a window also
    // proves there is no second one.
    return windows.size() == 1 ? windows.first() : nullptr;
}

// Share of the pixels in a part of the picture that are not white.
double inkIn(const QImage &image, const QRect &rect)
{
    // Clipping keeps the scan inside the picture; an empty overlap returns 0 rather than dividing
    // by zero.
    const QRect area = rect.intersected(image.rect());
    if (area.isEmpty())
        return 0;
    qint64 ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ink += image.pixel(x, y) != qRgb(255, 255, 255);
    // The area is multiplied in qint64 so that large rectangles cannot overflow int; the result
    // lies between 0 and 1.
    return double(ink) / (qint64(area.width()) * area.height());
}

// The names of the pictures the page shows. Each is scrolled to the top of
// the browser and must be drawn where its block lies; *missing counts those
// the browser could not load or did not draw.
QStringList pictures(QTextBrowser *browser, int *missing)
{
    QStringList names;
    *missing = 0;
    QTextDocument *document = browser->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QString name = format.toImageFormat().name();
            names << name;
            const QVariant picture = document->resource(QTextDocument::ImageResource, QUrl(name));
            // A resource may be held as a QImage or as raw file bytes, which fromData decodes.
            QImage image = picture.value<QImage>();
            if (image.isNull())
                image = QImage::fromData(picture.toByteArray());
            if (image.isNull()) {
                ++*missing;
                continue;
            }
            // The top of the picture as the page sizes it, against the same
            // rows of the browser across its width.
            const QRectF where = document->documentLayout()->blockBoundingRect(block);
            // This asks for the block at the top, but near the end of the page the bar may stop
            // short, so onScreen uses the bar's actual value.
            browser->verticalScrollBar()->setValue(int(where.top()));
            const QImage shown = browser->viewport()->grab().toImage();
            // The width set in the page's image format wins; otherwise the picture's own width is
            // used.
            const double width = format.toImageFormat().width() > 0 ? format.toImageFormat().width() : image.width();
            // At most 300 rows are compared, which keeps the pixel loops short on tall pictures.
            const int rows = std::min(int(where.height()), 300);
            const QRect onScreen(0, int(where.top()) - browser->verticalScrollBar()->value(),
                                 browser->viewport()->width(), rows);
            // This is the ink share of the picture rows that map onto those screen rows, scaled by
            // the part of the viewport width the picture covers. For example, a picture with ink
            // share 0.5 drawn 400 wide in an 800-wide viewport expects 0.25.
            const double expected = inkIn(image, QRect(0, 0, image.width(), int(rows * image.width() / width)))
                                    * width / browser->viewport()->width();
            // A drawn share below half the expected one counts as not drawn.
            if (inkIn(shown, onScreen) < expected / 2) {
                qWarning("%s: not drawn where its block lies", qPrintable(name));
                ++*missing;
            }
        }
    }
    return names;
}

} // namespace

class TestDHelpWindow : public QObject {
    Q_OBJECT
public slots:
    // Stands in for a desktop that opens local pages.
    void openUrl(const QUrl &url) { m_opened << url; }

private slots:
    void pagesWithTheirPictures_data();
    void pagesWithTheirPictures();
    void oneWindowFollowsLinksAndRequests();
    void missingPageOpensNothing();
    void desktopThatOpensThePage();
    void closeKeys_data();
    void closeKeys();

private:
    // URLs passed to openUrl while it is the "file" handler.
    QList<QUrl> m_opened;
};

// The offscreen platform, like a desktop without a browser or launcher,
// cannot open a local page (QDesktopServices::openUrl fails).
void TestDHelpWindow::pagesWithTheirPictures_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("pictures");
    // Each row gives the page, the window title it must produce and the number of pictures it
    // holds.
    QTest::newRow("notebook") << helpPage("quillary.html") << "Quillary help" << 4;
    QTest::newRow("viewer") << helpPage("graphical_annotations.html")
                            << "Vistrel help: the image viewer and graphical annotations" << 3;
    QTest::newRow("patterns") << helpPage("quillary_regexp.html") << "Quillary: reading fields from file names" << 1;
}

void TestDHelpWindow::pagesWithTheirPictures()
{
    QFETCH(QString, page);
    QFETCH(QString, title);
    QFETCH(int, pictures);
    // This precondition makes openHelpPage fall back to its own window.
    QVERIFY(!QDesktopServices::openUrl(QUrl::fromLocalFile(page)));
    QWidget parent;
    parent.show();
    QVERIFY(openHelpPage(page, &parent));
    DHelpWindow *window = onlyHelpWindow(parent);
    QVERIFY(window);
    QVERIFY(window->isWindow());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->windowTitle(), title);
    // The whole frame, not only the client area, must fit on the test screen.
    QVERIFY(testsupport::testScreen().contains(window->frameGeometry()));
    int missing = 0;
    const QStringList names = ::pictures(window->browser(), &missing);
    QCOMPARE(names.size(), pictures);
    QCOMPARE(missing, 0);
    QVERIFY(window->grab().save(testsupport::outPath(QFileInfo(page).baseName() + QStringLiteral(".png"))));
}

void TestDHelpWindow::oneWindowFollowsLinksAndRequests()
{
    QWidget parent;
    parent.show();
    QVERIFY(openHelpPage(helpPage("quillary.html"), &parent));
    DHelpWindow *window = onlyHelpWindow(parent);
    QVERIFY(window);
    // A link between the pages, as a click on it follows it.
    window->browser()->setSource(QUrl(QStringLiteral("quillary_regexp.html")));
    QCOMPARE(window->windowTitle(), QStringLiteral("Quillary: reading fields from file names"));
    window->browser()->backward();
    QCOMPARE(window->windowTitle(), QStringLiteral("Quillary help"));
    // Help asked for again shows its page in the same window.
    QVERIFY(openHelpPage(helpPage("graphical_annotations.html"), &parent));
    QCOMPARE(onlyHelpWindow(parent), window);
    // The source becomes the absolute local-file URL of the page.
    QCOMPARE(window->browser()->source(),
             QUrl::fromLocalFile(QFileInfo(helpPage("graphical_annotations.html")).absoluteFilePath()));
}

void TestDHelpWindow::missingPageOpensNothing()
{
    QWidget parent;
    // No window is made even though the parent was never shown.
    QVERIFY(!openHelpPage(testsupport::outPath(QStringLiteral("no-such-page.html")), &parent));
    QVERIFY(!onlyHelpWindow(parent));
}

void TestDHelpWindow::desktopThatOpensThePage()
{
    // The handler is named by its slot, so openUrl must stay a slot.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    QWidget parent;
    const bool opened = openHelpPage(helpPage("quillary.html"), &parent);
    // Unset before any check, so that a failing QVERIFY cannot leave the handler in place for
    // later tests.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QVERIFY(opened);
    QCOMPARE(m_opened.size(), 1);
    QCOMPARE(QFileInfo(m_opened.first().toLocalFile()), QFileInfo(helpPage("quillary.html")));
    // When the desktop takes the page, no help window is made.
    QVERIFY(!onlyHelpWindow(parent));
}

void TestDHelpWindow::closeKeys_data()
{
    QTest::addColumn<QKeyCombination>("key");
    QTest::newRow("Esc") << QKeyCombination(Qt::Key_Escape);
    QTest::newRow("Ctrl+W") << QKeyCombination(Qt::ControlModifier, Qt::Key_W);
}

void TestDHelpWindow::closeKeys()
{
    QFETCH(QKeyCombination, key);
    QWidget parent;
    parent.show();
    QVERIFY(openHelpPage(helpPage("quillary.html"), &parent));
    // The QPointer clears when the window is destroyed, so the wait below only ends if closing
    // deletes the window, not if it merely hides it.
    QPointer<DHelpWindow> window = onlyHelpWindow(parent);
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    // The key goes to the browser, so the close shortcut must work while the page has focus.
    window->browser()->setFocus();
    QTest::keyClick(window->browser(), key.key(), key.keyboardModifiers());
    QVERIFY(QTest::qWaitFor([&] { return window.isNull(); }));
}

QUILLARY_APP_TEST_MAIN(TestDHelpWindow)
#include "tst_dhelpwindow.moc"
