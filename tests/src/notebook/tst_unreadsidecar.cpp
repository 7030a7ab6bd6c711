// A sidecar the notebook could not read when its image was opened (another
// program held its lock past the reader's wait) is not the form's to
// replace, also once the lock is gone and it reads again: Save, Batch Save
// and the viewer's Next with drawings each ask first (Batch Save lists it
// after writing the others), and the file keeps its bytes unless the answer
// is Replace. The lock is held by flock(1) in a child process.
#include "graphicsfieldfixture.h"
#include "lockholder.h"

#include <QStatusBar>

using namespace testsupport;
using namespace graphicsfield;

namespace {

// The sidecar of b, with a value no other image has.
QByteArray bSidecar()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xdma_data>\n<xdma_data>\n"
           "    <config type=\"regions\" version=\"1.0\" filename=\"regions.cix\"/>\n"
           "    <item type=\"lineedit\"><name>FileName</name><value><![CDATA[b.tif]]></value></item>\n"
           "    <item type=\"graphics\"><name>annotations</name><value><![CDATA[" +
           kReadPoint.toUtf8() + "]]></value></item>\n"
           "    <item type=\"textedit\"><name>findings</name><value><![CDATA[B'S OWN FINDINGS]]></value></item>\n"
           "</xdma_data>\n";
}

} // namespace

class TestUnreadSidecar : public QObject, Fixture {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(installTemplates()); }
    void cleanup()
    {
        closePopups();
        m_window.reset();
    }
    void notReplacedUnasked_data();
    void notReplacedUnasked();

private:
    QString image(const char *name) const { return m_folder + QLatin1Char('/') + QLatin1String(name); }

    QString m_folder;
    std::unique_ptr<MainWindow> m_window;
};

void TestUnreadSidecar::notReplacedUnasked_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("answer");
    for (const char *road : {"Save", "Batch Save", "viewer's Next with drawings"})
        for (const char *answer : {"Keep", "Replace"})
            QTest::addRow("%s, %s", road, answer) << QString::fromLatin1(road) << QString::fromLatin1(answer);
}

void TestUnreadSidecar::notReplacedUnasked()
{
    QFETCH(QString, road);
    QFETCH(QString, answer);
    clearUserSettings();
    m_folder = outPath(QStringLiteral("images-%1").arg(QString::fromLatin1(QTest::currentDataTag()))
                           .remove(u',')
                           .remove(u'\'')
                           .replace(u' ', u'-'));
    QDir(m_folder).removeRecursively();
    QUILLARY_REQUIRE_TOOL(makeDrawableImages(m_folder));
    const QString sidecar = image("b.tif") + QStringLiteral(".qix");
    QVERIFY(writeFile(sidecar, bSidecar()));
    QDir::setCurrent(m_folder);
    showFolderWindow(m_window, "regions.cix", {"a.tif", "b.tif", "c.tif"});
    if (QTest::currentTestFailed())
        return;
    MainWindow &window = *m_window;
    clickRow(fileTree(window), image("a.tif"));

    // Opened while another program holds the lock past the reader's wait:
    // the form holds none of b's values.
    {
        const LockHolder lock({{sidecar, false}});
        QVERIFY(lock.held);
        clickRow(fileTree(window), image("b.tif"));
        QCOMPARE(window.shownFile(), image("b.tif"));
        QCOMPARE(window.form()->values().sidecarRead(), SidecarRead::Unread);
        QVERIFY(window.form()->values().unreadReason().contains(QStringLiteral("another program is writing it")));
    }
    closePopups();
    const QByteArray bytes = readBytes(sidecar);
    QCOMPARE(bytes, bSidecar());

    // Every road asks; nothing else may be answered by the watch.
    MessageBoxWatch asked(answer, QStringLiteral("could not be read"));
    asked.picture = outPath(QStringLiteral("unread-question-%1.png").arg(road).replace(u' ', u'-').remove(u'\''));
    TileViewer *viewer = nullptr;
    if (road == QLatin1String("Save")) {
        buttonWithText(&window, QStringLiteral("&Save"))->click();
    } else if (road == QLatin1String("Batch Save")) {
        selectFiles(fileTree(window), {image("a.tif"), image("b.tif")}, image("b.tif"));
        MessageBoxWatch batch(QStringLiteral("Save"), QStringLiteral("Batch save will write"));
        buttonWithText(&window, QStringLiteral("Batch Save"))->click();
        QTest::qWait(20);
        QCOMPARE(batch.seen.size(), 1);
    } else {
        viewer = openViewer(window);
        QVERIFY(viewer);
        // The form holds none of b's drawings: the marker is the only one.
        QVERIFY(chooseTool(viewer, QStringLiteral("point"), QStringLiteral("Marker")));
        QTest::mouseClick(viewer->imageView()->canvas(), Qt::LeftButton, Qt::NoModifier, canvasPoint(viewer, {70, 50}));
        QCOMPARE(gobjectTypes(viewer), QStringList{QStringLiteral("point")});
        // Replaced, the sidecar holds the drawings and the form, as a Save
        // writes them: the move asks nothing more.
        MessageBoxWatch leave(QStringLiteral("Discard"), QStringLiteral("has work that is not saved"));
        buttonWithText(viewer, QStringLiteral("&Next"))->click();
        QTest::qWait(20);
        QCOMPARE(leave.seen.size(), 0);
    }
    QTest::qWait(20);
    QCOMPARE(asked.seen.size(), 1);
    QVERIFY2(asked.seen.constFirst().contains(QStringLiteral("b.tif.qix")), qPrintable(asked.seen.constFirst()));
    QVERIFY2(asked.seen.constFirst().contains(QStringLiteral("another program is writing it right now")),
             qPrintable(asked.seen.constFirst()));

    const bool replaced = answer == QLatin1String("Replace");
    QCOMPARE(readBytes(sidecar) != bytes, replaced);
    if (road == QLatin1String("Batch Save")) {
        // The other image was written, and b named as left as it was.
        QVERIFY(QFile::exists(image("a.tif") + QStringLiteral(".qix")));
        QCOMPARE(window.statusBar()->currentMessage(),
                 replaced ? QStringLiteral("Batch save wrote 2 sidecar files.")
                          : QStringLiteral("Batch save wrote 1 of 2 sidecar files; left as they are, not read: b.tif"));
    }
    if (viewer) {
        QCOMPARE(window.shownFile(), image(replaced ? "c.tif" : "b.tif"));
        if (replaced) {
            QVERIFY(savedAnnotation(sidecar).contains(kMarkerDrawn));
        } else {
            const QString said = popupTexts(viewer).join(u'|');
            QVERIFY2(said.contains(QStringLiteral("b.tif.qix was kept as it is, as you chose.")), qPrintable(said));
            viewer->grab().save(outPath(QStringLiteral("viewer-unread-kept.png")));
        }
        buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
    }
}

QUILLARY_APP_TEST_MAIN(TestUnreadSidecar)
#include "tst_unreadsidecar.moc"
