// The statistics window: the report in its text browser, laid out and shown.
#include "qgobjstatistics.h"

#include <QDir>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>

namespace {

QString gobject(const QString &type, const QString &name, const QList<QPointF> &points)
{
    QString text = QStringLiteral("<gobject name=\"%1\" type=\"%2\">").arg(name, type);
    for (int i = 0; i < points.size(); ++i)
        text += QStringLiteral("<vertex index=\"%1\" x=\"%2\" y=\"%3\"/>").arg(i).arg(points[i].x()).arg(points[i].y());
    return text + QStringLiteral("</gobject>");
}

QString doc(const QString &gobjects)
{
    return QStringLiteral("<qom>") + gobjects + QStringLiteral("</qom>");
}

} // namespace

class TestGobjStatisticsWindow : public QObject
{
    Q_OBJECT

private slots:
    void window()
    {
        // The first file holds two circles, a polygon and a point, and the second holds two points
        // that share one name; the model check below expects one row for each file added.
        QGobjStatistics s;
        s.addFile(QStringLiteral("cells.tif"), 100, 80, 0.5, 1, 1,
                  doc(gobject(QStringLiteral("circle"), QStringLiteral("Nucleus 1"), {{50, 50}, {60, 50}}) +
                      gobject(QStringLiteral("circle"), QStringLiteral("Nucleus 2"), {{20, 20}, {32, 20}}) +
                      gobject(QStringLiteral("polygon"), QStringLiteral("Region"), {{0, 0}, {4, 0}, {0, 3}}) +
                      gobject(QStringLiteral("point"), QStringLiteral("Marker"), {{20, 30}})),
                  5, 1, 5);
        s.addFile(QStringLiteral("cells2.tif"), 100, 80, 0.5, 1, 1,
                  doc(gobject(QStringLiteral("point"), QStringLiteral("Marker"), {{5, 6}}) +
                      gobject(QStringLiteral("point"), QStringLiteral("Marker"), {{7, 8}})),
                  5, 1, 5);
        QCOMPARE(s.model()->rowCount(), 2);
        // The report is built before any check of the browser's text, and before the window's
        // size, parent and visibility are tested.
        s.buildReport();
        // The window is expected to keep a 400 by 400 minimum size, and its text browser is
        // expected to be a direct child of it.
        QCOMPARE(s.minimumSize(), QSize(400, 400));
        QCOMPARE(s.browser()->parentWidget(), &s);
        s.resize(720, 760);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        QVERIFY(s.browser()->toPlainText().contains(QStringLiteral("Graphical Annotation Statistics")));
        // The output directory comes from the QUILLARY_TEST_OUT macro and is created first, so the
        // screenshot has a directory to go into.
        QDir().mkpath(QStringLiteral(QUILLARY_TEST_OUT));
        QVERIFY(s.grab().save(QStringLiteral(QUILLARY_TEST_OUT "/statistics.png")));
        // Pressing OK is expected to hide the window, and with this little data no tab widget of
        // tables is expected.
        s.okPressed();
        QVERIFY(!s.isVisible());
        QCOMPARE(s.tables(), nullptr);
    }

    // 200,000 points of one image: the report names their table, which
    // lists them all and lays out only the rows it shows.
    void manyPoints()
    {
        // Point i sits at x = i % 1000 + 0.5 and y = i / 1000, so spot 199999 lands at (999.5,
        // 199), inside the 1000 by 200 image added below.
        QString points;
        for (int i = 0; i < 200000; ++i)
            points += gobject(QStringLiteral("point"), QStringLiteral("spot %1").arg(i),
                              {{double(i % 1000) + 0.5, double(i / 1000)}});
        QGobjStatistics s;
        s.addFile(QStringLiteral("spots.tif"), 1000, 200, 0.5, 1, 1, doc(points), 1, 1, 1);
        s.buildReport();
        s.resize(900, 700);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        QVERIFY(s.tables());
        QCOMPARE(s.tables()->count(), 1);
        // The tab's text gives the gobject type and its row count.
        QCOMPARE(s.tables()->tabText(0), QStringLiteral("point (200000 rows)"));
        auto *view = qobject_cast<QTableView *>(s.tables()->widget(0));
        QVERIFY(view);
        QCOMPARE(view->model()->rowCount(), 200000);
        view->scrollToBottom();
        // The last row is read back after the view scrolls to the bottom, so the model serves all
        // 200,000 rows and not only those on screen.
        QCOMPARE(view->model()->index(199999, 0).data().toString(), QStringLiteral("spot 199999"));
        const QString text = s.browser()->toPlainText();
        QVERIFY(text.contains(QStringLiteral("Its 200000 rows are in the table \"point\" below.")));
        // The browser's text stays under 2000 characters because the points go into the table
        // rather than into the report.
        QVERIFY(text.size() < 2000);
        QDir().mkpath(QStringLiteral(QUILLARY_TEST_OUT));
        QVERIFY(s.grab().save(QStringLiteral(QUILLARY_TEST_OUT "/statistics-many-points.png")));
    }
};

QTEST_MAIN(TestGobjStatisticsWindow)
#include "tst_gobjstatisticswindow.moc"
