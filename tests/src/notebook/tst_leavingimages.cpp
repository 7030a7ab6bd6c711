// Leaving an image writes its sidecar only on the user's word. A sidecar
// another program (or an older template) wrote may lack a field the
// template fills in from the image: opening it fills that field in, which is
// the program's doing, so leaving the image by any road asks nothing and the
// file keeps its bytes and its inode. The viewer's close box leaves no image
// and asks nothing of it. What the user typed is asked about, over the
// window the user is in, and the question answers to its keys.
#include "questionbox.h"

#include "graphicsfieldfixture.h"

#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <sys/stat.h>

using namespace testsupport;
using namespace graphicsfield;

namespace {

// A sidecar as another program lays it out: single quotes, no document
// type, its own indentation; with the file name or without it (as an
// older template, which had no such field, left it).
QByteArray sidecarElsewhere(const QString &fileName)
{
    QByteArray text = "<?xml version='1.0' encoding='UTF-8'?>\n<xdma_data>\n"
                      "  <config filename='regions.cix' version='1.0' type='regions'/>\n";
    if (!fileName.isEmpty())
        text += "  <item type='lineedit'><name>FileName</name><value><![CDATA[" + fileName.toUtf8() +
                "]]></value></item>\n";
    text += "  <item type='graphics'><name>annotations</name><value><![CDATA[" + kReadPoint.toUtf8() +
            "]]></value></item>\n</xdma_data>\n";
    return text;
}

ino_t inodeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// What a question box said (title, newline, text) and the window it was
// shown over; answered by a key (Alt and the letter) or a button's text.
struct Asked {
    QStringList texts;
    QList<QWidget *> over;
};

// While it lives, answers every message box: by the button whose text
// (marks aside) is answer, or, where answer is one letter, by Alt and it.
// A picture of the screen with the first box goes to picture, when named.
class Answerer
{
public:
    Answerer(QString answer, Asked *asked, QString picture = {})
        : m_answer(std::move(answer))
        , m_asked(asked)
        , m_picture(std::move(picture))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { reply(); });
        m_timer.start();
    }

private:
    void reply()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (!m_answered.contains(box)) {
            if (m_answered.isEmpty() && !m_picture.isEmpty())
                box->screen()->grabWindow(0).save(m_picture);
            m_answered << box;
            m_asked->texts << box->windowTitle() + QLatin1Char('\n') + box->text();
            m_asked->over << (box->parentWidget() ? box->parentWidget()->window() : nullptr);
        }
        if (m_answer.size() == 1) {
            // As a user's key press reaches the window it is typed in, the
            // active one; tried again until the box goes.
            box->activateWindow();
            if (box->windowHandle() && box->windowHandle()->isActive())
                QTest::keyClick(box->windowHandle(), m_answer.at(0).toLatin1(), Qt::AltModifier);
            return;
        }
        for (QAbstractButton *button : box->buttons())
            if (withoutMnemonic(button->text()) == m_answer)
                button->click();
    }

    QString m_answer;
    Asked *m_asked;
    QString m_picture;
    QList<QPointer<QMessageBox>> m_answered;
    QTimer m_timer;
};

} // namespace

class TestLeavingImages : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(installTemplates()); }
    void cleanup()
    {
        closePopups();
        m_window.reset();
    }
    void leavingWritesNothingUnasked_data();
    void leavingWritesNothingUnasked();
    void unsavedQuestionAnswersToKeys_data();
    void unsavedQuestionAnswersToKeys();

private:
    QString image(const char *name) const { return m_folder + QLatin1Char('/') + QLatin1String(name); }
    // a.tif, b.tif and c.tif; a's sidecar complete, b's as given, c without.
    void makeFolder(const QByteArray &bSidecar);
    // The window on the folder showing the image, by a click in the tree.
    void showImage(const char *name);
    TileViewer *openViewer();

    QString m_folder;
    std::unique_ptr<MainWindow> m_window;
};

void TestLeavingImages::makeFolder(const QByteArray &bSidecar)
{
    clearUserSettings();
    m_folder = outPath(QStringLiteral("images-%1-%2")
                           .arg(QString::fromLatin1(QTest::currentTestFunction()),
                                QString::fromLatin1(QTest::currentDataTag()))
                           .remove(u',')
                           .remove(u'\'')
                           .replace(u' ', u'-'));
    QDir(m_folder).removeRecursively();
    QUILLARY_REQUIRE_TOOL(makeImageFolder(m_folder, {"a.tif", "b.tif", "c.tif"}));
    QVERIFY(writeFile(image("a.tif") + QStringLiteral(".qix"), sidecarElsewhere(QStringLiteral("a.tif"))));
    QVERIFY(writeFile(image("b.tif") + QStringLiteral(".qix"), bSidecar));
    QDir::setCurrent(m_folder);
    m_window = std::make_unique<MainWindow>();
    m_window->resize(1100, 700);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY(m_window->loadTemplateFile(templatesFolder() + QStringLiteral("/regions.cix")));
    QVERIFY(waitForListing(fileTree(*m_window), {"a.tif", "b.tif", "c.tif"}));
}

void TestLeavingImages::showImage(const char *name)
{
    clickRow(fileTree(*m_window), image(name));
    QCOMPARE(m_window->shownFile(), image(name));
}

TileViewer *TestLeavingImages::openViewer()
{
    auto *graphics = qobject_cast<QVXGrphAnnotation *>(fieldWidget(*m_window, "annotations"));
    if (!graphics)
        return nullptr;
    QTest::mouseClick(buttonWithText(graphics, QStringLiteral("&Graphical Annotation")), Qt::LeftButton);
    return graphics->viewer() && graphics->viewer()->isVisible() ? graphics->viewer() : nullptr;
}

void TestLeavingImages::leavingWritesNothingUnasked_data()
{
    QTest::addColumn<bool>("lacking");
    QTest::addColumn<QString>("arrival");
    QTest::addColumn<QString>("road");
    for (const char *arrival : {"from the tree", "by the viewer's Next"})
        for (const char *road : {"&Next", "&Prev", "close box", "notebook's Next"}) {
            QTest::addRow("complete, %s, %s", arrival, road) << false << arrival << road;
            QTest::addRow("lacking FileName, %s, %s", arrival, road) << true << arrival << road;
        }
}

// Image b's sidecar, written elsewhere, complete or lacking the file name
// the template fills in; b reached from the tree or by the viewer's Next
// from a; then a road that leaves it (the viewer's Next or Prev, the
// notebook's Next) or only closes the viewer. Nothing is asked, nothing
// written.
void TestLeavingImages::leavingWritesNothingUnasked()
{
    QFETCH(bool, lacking);
    QFETCH(QString, arrival);
    QFETCH(QString, road);
    makeFolder(sidecarElsewhere(lacking ? QString() : QStringLiteral("b.tif")));
    if (QTest::currentTestFailed())
        return;
    const QString b = image("b.tif"), sidecar = b + QStringLiteral(".qix");
    MainWindow &window = *m_window;
    const bool viewerRoad = road != QLatin1String("notebook's Next");
    TileViewer *viewer = nullptr;
    if (arrival == QLatin1String("from the tree")) {
        showImage("b.tif");
        if (viewerRoad)
            viewer = openViewer();
    } else {
        showImage("a.tif");
        viewer = openViewer();
        QVERIFY(viewer);
        Asked onTheWay;
        {
            Answerer refuse(QStringLiteral("Cancel"), &onTheWay);
            buttonWithText(viewer, QStringLiteral("&Next"))->click();
            QTest::qWait(20);
        }
        QVERIFY2(onTheWay.texts.isEmpty(), qPrintable(onTheWay.texts.join(u'|')));
        QCOMPARE(window.shownFile(), b);
        QCOMPARE(viewer->fileName(), b);
    }
    QVERIFY(!viewerRoad || viewer);
    // Opened unchanged: autofill filled in only what the file lacks, and
    // that is no work of the user's.
    QCOMPARE(window.form()->values().valueOfTag(QStringLiteral("FileName")), QStringLiteral("b.tif"));
    QVERIFY(!window.isFormChanged());
    const QByteArray bytes = readBytes(sidecar);
    const ino_t inode = inodeOf(sidecar);
    QVERIFY(inode != 0);

    Asked asked;
    {
        Answerer answerer(QStringLiteral("Cancel"), &asked);
        if (road == QLatin1String("notebook's Next"))
            window.next();
        else
            takeRoad(viewer, road);
        QTest::qWait(30);
    }
    QVERIFY2(asked.texts.isEmpty(), qPrintable(asked.texts.join(u'|')));
    QCOMPARE(readBytes(sidecar), bytes);
    QCOMPARE(inodeOf(sidecar), inode);
    const bool leaves = road != QLatin1String("close box");
    const char *next = road == QLatin1String("&Prev") ? "a.tif" : "c.tif";
    QCOMPARE(window.shownFile(), leaves ? image(next) : b);
    if (viewer && leaves) {
        QVERIFY(viewer->isVisible());
        QCOMPARE(viewer->fileName(), window.shownFile());
    }
    if (viewer && viewer->isVisible())
        buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
}

void TestLeavingImages::unsavedQuestionAnswersToKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("written");
    QTest::newRow("Alt+S saves") << "S" << "c.tif" << true;
    QTest::newRow("Alt+D discards") << "D" << "c.tif" << false;
    QTest::newRow("Alt+C cancels") << "C" << "b.tif" << false;
}

// A character typed into the form, then the viewer's Next: the question
// over the viewer, answered by its keys alone.
void TestLeavingImages::unsavedQuestionAnswersToKeys()
{
    QFETCH(QString, key);
    QFETCH(QString, shown);
    QFETCH(bool, written);
    makeFolder(sidecarElsewhere(QString()));
    if (QTest::currentTestFailed())
        return;
    showImage("b.tif");
    QWidget *name = fieldWidget(*m_window, "FileName");
    name->setFocus();
    QTest::keyClick(name, 'X');
    QVERIFY(m_window->isFormChanged());
    TileViewer *viewer = openViewer();
    QVERIFY(viewer);
    const QString sidecar = image("b.tif") + QStringLiteral(".qix");
    const QByteArray bytes = readBytes(sidecar);
    Asked asked;
    {
        Answerer answerer(key, &asked);
        buttonWithText(viewer, QStringLiteral("&Next"))->click();
        QTest::qWait(30);
    }
    QCOMPARE(asked.texts.size(), 1);
    QCOMPARE(m_window->shownFile(), image(shown.toLatin1().constData()));
    QCOMPARE(readBytes(sidecar) != bytes, written);
    buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
}

QUILLARY_APP_TEST_MAIN(TestLeavingImages)
#include "tst_leavingimages.moc"
