// The annotation statistics, computed from the gobject model without any
// window: measures per kind in pixels and micrometres, kind paths, the
// report's sections and aggregates, and what it does with hostile names,
// huge images, images without pixel sizes and documents it cannot read.
#include "gobjectstatistics.h"

#include <QTest>

namespace {

// Coordinates go through QString::arg(double) with its default format, so whole numbers appear
// without decimals, e.g. x="4".
QString vertex(int index, double x, double y)
{
    return QStringLiteral("<vertex index=\"%1\" x=\"%2\" y=\"%3\"/>").arg(index).arg(x).arg(y);
}

QString gobject(const QString &type, const QString &name, const QList<QPointF> &points, const QString &inner = {})
{
    // The name is HTML-escaped so a name holding & or < still makes a well-formed attribute that
    // reads back unchanged, e.g. bow&tie is written as bow&amp;tie. The type is put in as given.
    QString text = QStringLiteral("<gobject name=\"%1\" type=\"%2\">").arg(name.toHtmlEscaped(), type);
    // Vertex indices follow the list order from 0.
    for (int i = 0; i < points.size(); ++i)
        text += vertex(i, points[i].x(), points[i].y());
    // Any inner text, such as tags or nested gobjects, goes after the vertices and inside this
    // gobject's element.
    return text + inner + QStringLiteral("</gobject>");
}

QString doc(const QString &gobjects)
{
    // With an empty string this gives a document that parses but holds no gobjects, which is how
    // the tests build an image without annotations.
    return QStringLiteral("<qom>") + gobjects + QStringLiteral("</qom>");
}

QString circle(const QString &name, double r)
{
    // The centre is (50, 50) and the second vertex lies r to its right, so the radius is r. With r
    // = 10 this gives a perimeter of 62.83 px and an area of 314.16 px.
    return gobject(QStringLiteral("circle"), name, {{50, 50}, {50 + r, 50}});
}

QString point(const QString &name, double x, double y)
{
    return gobject(QStringLiteral("point"), name, {{x, y}});
}

// A right triangle with legs 4 and 3 and hypotenuse 5. As a closed polygon its perimeter is 12 and
// its area 6; as an open polyline its length is 4 + 5 = 9.
const QList<QPointF> kTriangle = {{0, 0}, {4, 0}, {0, 3}};
// The edges (0,0)-(4,4) and (4,0)-(0,4) cross at (2,2), so this polygon intersects itself.
const QList<QPointF> kBowTie = {{0, 0}, {4, 4}, {4, 0}, {0, 4}};

// One image of 100 by 80 pixels with pages in z.
void addImage(GobjectStatistics &s, const QString &name, const QString &xml, double pixelSize = 0.5)
{
    // At the default pixel size of 0.5, the 100 px width is 50 um and the 8000 px area is 8000 ×
    // 0.25 = 2000 um².
    s.addFile(name, 100, 80, pixelSize, 1.0, 1.0, xml, 5, 1, 5);
}

// Images are named img0.tif, img1.tif and so on in list order, and all share one pixel size.
QString reportOf(const QList<QString> &images, double pixelSize = 0.5)
{
    GobjectStatistics s;
    for (int i = 0; i < images.size(); ++i)
        addImage(s, QStringLiteral("img%1.tif").arg(i), images[i], pixelSize);
    return s.writeReport();
}

QString cell(const char *format, double v)
{
    // The expected cell is formatted with the same printf format the report uses, so it is rounded
    // as the report rounds it, not as a hand-written decimal would be.
    return QString::asprintf(format, v);
}

} // namespace

class TestGobjStatistics : public QObject
{
    Q_OBJECT

private slots:
    void measures_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("cells");
        // This is the template of a value cell. Area cells follow the preceding cell with one
        // extra space, which is why those expectations start with " ".
        const QString px = QStringLiteral("<TD align=center > <b>  %1  </b> ");
        // Circle of radius 10: perimeter 2π·10 = 62.83 px, and × 0.5 = 31.4159 um. Area π·100 =
        // 314.16 px, and × 0.25 = 78.5398 um².
        QTest::newRow("circle of radius 10") << circle(QStringLiteral("c"), 10) << QStringLiteral("circle ")
                                           << QStringList{px.arg("62.83"), px.arg("31.4159"), " " + px.arg("314.16"),
                                                          " " + px.arg("78.5398")};
        // Corners (10,10) and (14,13) give 4 by 3: perimeter 14 px = 7 um, area 12 px = 3 um².
        QTest::newRow("rectangle 4 by 3") << gobject(QStringLiteral("rectangle"), QStringLiteral("r"), {{10, 10}, {14, 13}})
                                          << QStringLiteral("rectangle ")
                                          << QStringList{px.arg("14.00"), px.arg("7.0000"), " " + px.arg("12.00"),
                                                         " " + px.arg("3.0000")};
        // Only the pixel values are checked here: perimeter 12 and area 6.
        QTest::newRow("triangle as polygon") << gobject(QStringLiteral("polygon"), QStringLiteral("t"), kTriangle)
                                             << QStringLiteral("polygon ")
                                             << QStringList{px.arg("12.00"), " " + px.arg("6.00")};
        // An open polyline has a length of 9 px = 4.5 um and a "length (px)" heading, with no area
        // column.
        QTest::newRow("triangle as polyline") << gobject(QStringLiteral("polyline"), QStringLiteral("t"), kTriangle)
                                              << QStringLiteral("polyline ")
                                              << QStringList{px.arg("9.00"), px.arg("4.5000"),
                                                             QStringLiteral("length (px)")};
        // Centre (50,50) with semi-axes 10 and 5, so the area is π·10·5 = 157.08 px.
        QTest::newRow("ellipse 20 by 10")
            << gobject(QStringLiteral("ellipse"), QStringLiteral("e"), {{50, 50}, {60, 50}, {50, 55}})
            << QStringLiteral("ellipse ") << QStringList{" " + px.arg("157.08")};
        // The freehand tag leaves the kind as polyline: the line reports under the polyline
        // section with the same length of 9.
        QTest::newRow("freehand line folds into polyline")
            << gobject(QStringLiteral("polyline"), QStringLiteral("f"), kTriangle,
                       QStringLiteral("<tag name=\"freehand\" value=\"true\"/>"))
            << QStringLiteral("polyline ") << QStringList{px.arg("9.00")};
    }

    void measures()
    {
        QFETCH(QString, xml);
        QFETCH(QString, title);
        QFETCH(QStringList, cells);
        const QString report = reportOf({doc(xml)});
        // A kind's section title is an h2 with a trailing space, followed directly by a paragraph.
        QVERIFY2(report.contains(QStringLiteral("<h2>") + title + QStringLiteral("</h2><p>")), qPrintable(report));
        for (const QString &c : cells)
            QVERIFY2(report.contains(c), qPrintable(c + QStringLiteral("\n") + report));
        QVERIFY(report.contains(QStringLiteral("Image width : <b>  100 px = 50.0000 um  </b> <br />")));
        QVERIFY(report.contains(QStringLiteral("Image area : <b>  8000 px = 2000.0000 um<sup>2</sup> </b> <br />")));
        // One gobject: no statistics block.
        QVERIFY(!report.contains(QStringLiteral("<h3> Statistics </h3>")));
        // The report closes with the image block's horizontal rule and then the document end.
        QVERIFY(report.endsWith(QStringLiteral("</b> <hr /> </b></p></body></html>")));
    }

    void noData()
    {
        GobjectStatistics s;
        // An empty document adds no rows to the model.
        addImage(s, QStringLiteral("a.tif"), doc(QString()));
        QCOMPARE(s.model()->rowCount(), 0);
        const QString report = s.writeReport();
        QVERIFY(report.startsWith(QStringLiteral("<html><head>")));
        // With no rows the report holds only its title and the no-data heading.
        QVERIFY(report.endsWith(QStringLiteral("<h1>Graphical Annotation Statistics</h1>\n"
                                               "<h2> No graphics annotation data found! </h2></body></html>")));
        // A document the reader refuses is named, not taken for one without gobjects.
        addImage(s, QStringLiteral("b<.tif"), QStringLiteral("not xml"));
        // An unreadable document also adds no rows. The report names the file, escaped as
        // b&lt;.tif, together with the reader's position.
        QCOMPARE(s.model()->rowCount(), 0);
        QVERIFY2(s.writeReport().contains(QStringLiteral("<p><i>Graphics not read: b&lt;.tif: gobject XML, line 1")),
                 qPrintable(s.writeReport()));
    }

    void bowTieIsDropped()
    {
        const QString report = reportOf({doc(gobject(QStringLiteral("polygon"), QStringLiteral("tri"), kTriangle) +
                                             gobject(QStringLiteral("polygon"), QStringLiteral("bow"), kBowTie))});
        // The note counts both polygons: one simple and one complex.
        QVERIFY(report.contains(QStringLiteral("<i>Note: Complex polygons are not considered in statistics!</i><br />"
                                               "( <b> 1 </b> simple, <b> 1 </b> complex) <br /><br />")));
        QVERIFY(report.contains(QStringLiteral("> tri")));
        // The complex polygon gets no table row.
        QVERIFY(!report.contains(QStringLiteral("> bow")));
        // Only one simple polygon is left, so there is no statistics block, just as with a single
        // gobject.
        QVERIFY(!report.contains(QStringLiteral("<h3> Statistics </h3>")));
    }

    // A z stack and a time series chosen together: each image reads and
    // reports its points on its own axis, whatever image comes last.
    void zStackAndTimeSeriesTogether()
    {
        // This point has z = 7 and p = 7, and its row shows z 8 and t 1, so plane indices are
        // reported from 1. The point in the series has t = 2, shown as 3.
        const QString onZ = QStringLiteral("<qom><gobject type=\"point\" name=\"pz\">"
                                           "<vertex index=\"0\" x=\"3\" y=\"4\" z=\"7\" p=\"7\"/></gobject></qom>");
        const QString onT = QStringLiteral("<qom><gobject type=\"point\" name=\"pt\">"
                                           "<vertex index=\"0\" x=\"5\" y=\"6\" t=\"2\" p=\"2\"/></gobject></qom>");
        const QString zRow = QStringLiteral("> pz<TD align=center > <b>  3.00  </b> <TD align=center > <b>  4.00  </b> "
                                            "<TD align=center > <b>  8  </b> <TD align=center > <b>  1  </b> ");
        const QString tRow = QStringLiteral("> pt<TD align=center > <b>  5.00  </b> <TD align=center > <b>  6.00  </b> "
                                            "<TD align=center > <b>  1  </b> <TD align=center > <b>  3  </b> ");
        // Both orders are run, so that the image added last cannot decide how the other image
        // reads its pages.
        for (bool stackFirst : {true, false}) {
            GobjectStatistics s;
            // The stack's last three values are 10, 1, 10 and the series' are 1, 8, 8.
            auto stack = [&] { s.addFile(QStringLiteral("stack.tif"), 100, 80, 0.5, 1, 1, onZ, 10, 1, 10); };
            auto series = [&] { s.addFile(QStringLiteral("series.tif"), 100, 80, 0.5, 1, 1, onT, 1, 8, 8); };
            if (stackFirst) {
                stack();
                series();
            } else {
                series();
                stack();
            }
            const QString report = s.writeReport();
            QVERIFY2(report.contains(zRow) && report.contains(tRow), qPrintable(report));
            // Both documents must be read, not reported as unread.
            QVERIFY2(!report.contains(QStringLiteral("Graphics not read")), qPrintable(report));
        }
    }

    // The note on complex polygons names each one and its image.
    void complexPolygonsNamed()
    {
        GobjectStatistics s;
        addImage(s, QStringLiteral("first.tif"), doc(gobject(QStringLiteral("polygon"), QStringLiteral("tri"), kTriangle)));
        // Both the image name with < and the gobject name with & must come out escaped in the
        // note.
        addImage(s, QStringLiteral("second<.tif"), doc(gobject(QStringLiteral("polygon"), QStringLiteral("bow&tie"), kBowTie)));
        const QString report = s.writeReport();
        QVERIFY2(report.contains(QStringLiteral("( <b> 1 </b> simple, <b> 1 </b> complex) <br />")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("Complex polygon <b>bow&amp;tie</b> in <b>second&lt;.tif</b>")),
                 qPrintable(report));
        // Simple polygons are not named in the note.
        QVERIFY(!report.contains(QStringLiteral("Complex polygon <b>tri</b>")));
    }

    // A name of a million characters (the sidecar's to give) shows its
    // beginning and length in the report and in the table.
    void longNamesBounded()
    {
        // The name is 1,000,005 characters long.
        const QString name = QStringLiteral("cell ") + QString(1000000, QLatin1Char('x'));
        GobjectStatistics s;
        addImage(s, QStringLiteral("a.tif"), doc(circle(name, 10)));
        // The shown form is the first 100 characters ("cell " plus 95 x), an ellipsis, and the
        // full length with locale digit grouping (%L1).
        const QString shown = QStringLiteral("cell ") + QString(95, QLatin1Char('x')) +
                              QStringLiteral("… (%L1 characters)").arg(name.size());
        const QString report = s.writeReport();
        QVERIFY(report.contains(QStringLiteral("<TR><TD align=center > ") + shown));
        // The report stays small even though one name is a million characters long.
        QVERIFY(report.size() < 10000);
        QString many;
        // This makes kTextRows + 1 points, one more than the text lays out, so the points go to a
        // table, and the first point carries the long name.
        for (int i = 0; i <= int(GobjectStatistics::kTextRows); ++i)
            many += point(i == 0 ? name : QStringLiteral("p"), 1, 1);
        GobjectStatistics t;
        addImage(t, QStringLiteral("b.tif"), doc(many));
        const GobjectStatReport table = t.report();
        const GobjectStatTableModel &rows = *table.tables.front();
        int nameColumn = 0;
        // The name column is found by its header, so the check does not depend on the column
        // order.
        while (nameColumn < rows.columnCount() && rows.headerData(nameColumn, Qt::Horizontal).toString() != "name")
            ++nameColumn;
        QCOMPARE(rows.index(0, nameColumn).data().toString(), shown);
    }

    void aggregates()
    {
        // For {2, 4} the average is 3. The deviation divides by N: sqrt(((2−3)² + (4−3)²) / 2) =
        // 1, whereas dividing by N−1 would give 1.41.
        const StatAggregate a = aggregateOf({2, 4});
        QCOMPARE(a.max, 4.0);
        QCOMPARE(a.min, 2.0);
        QCOMPARE(a.average, 3.0);
        QCOMPARE(a.deviation, 1.0);

        // Two circles: Total, Avg, Max, Min and the deviation over N.
        const QString report =
            reportOf({doc(circle(QStringLiteral("small"), 10) + circle(QStringLiteral("large"), 20))});
        // The block counts two items in one image.
        QVERIFY(report.contains(QStringLiteral("<h3> Statistics </h3>Total number of item : <b>  2  </b> <br />"
                                               "Total number of image : <b>  1  </b> <br />")));
        // The small circle's area is π·10² and the large one's, with radius 20, is four times
        // that.
        const double small = 314.159265358979, large = 4 * small;
        // The perimeters are 62.83 and 125.66 px, giving Total 188.50, Avg 94.25, Max 125.66, Min
        // 62.83, and a deviation over N of half their difference, 31.42.
        for (const QString &row : {QStringLiteral("Total ") + cell("<TD align=center > <b>  %.2f  </b> ", 2 * 62.8318530718 * 1.5),
                                   QStringLiteral("Avg ") + cell("<TD align=center > <b>  %.2f  </b> ", 1.5 * 62.8318530718),
                                   QStringLiteral("Max ") + cell("<TD align=center > <b>  %.2f  </b> ", 2 * 62.8318530718),
                                   QStringLiteral("Min ") + cell("<TD align=center > <b>  %.2f  </b> ", 62.8318530718),
                                   QStringLiteral("Std deviation ") +
                                       cell("<TD align=center > <b>  %.2f  </b> ", 62.8318530718 / 2)})
            QVERIFY2(report.contains(QStringLiteral("<TR><TD align=center > ") + row), qPrintable(row));
        // The area deviation is likewise half the difference, (1256.64 − 314.16) / 2 = 471.24.
        QVERIFY(report.contains(cell("<TD align=center > <b>  %.2f  </b> ", (large - small) / 2)));
    }

    void pointsPerImage()
    {
        // Only the second and third images hold points: 2 and 4.
        const QString label = gobject(QStringLiteral("label"), QStringLiteral("note"), {{1, 1}},
                                      QStringLiteral("<tag name=\"description\" value=\"hi\"/>"));
        const QString two = point("p", 1, 2) + point("p", 3, 4);
        const QString four = two + point("p", 5, 6) + point("p", 7, 8);
        // Three images, but only the last two hold points.
        const QString report = reportOf({doc(label), doc(two), doc(four)});
        // The label gets a section of its own.
        QVERIFY(report.contains(QStringLiteral("<h2>label </h2>")));
        QVERIFY(report.contains(QStringLiteral("<TD align=center > number ")));
        // The per-image figures are 2 and 4, so Total 6, Avg 3, Max 4, Min 2, deviation 1. Had the
        // label's image counted as 0, the average would be 2, so images without points are left
        // out.
        QVERIFY(report.contains(QStringLiteral("<TR><TD align=center > Total <TD align=center > <b>  6  </b> ")));
        QVERIFY(report.contains(QStringLiteral("<TR><TD align=center > Avg <TD align=center > <b>  3.00  </b> ")));
        QVERIFY(report.contains(QStringLiteral("<TR><TD align=center > Max <TD align=center > <b>  4  </b> ")));
        QVERIFY(report.contains(QStringLiteral("<TR><TD align=center > Min <TD align=center > <b>  2  </b> ")));
        QVERIFY(report.contains(
            QStringLiteral("<TR><TD align=center > Std deviation <TD align=center > <b>  1.00  </b> ")));

        // Many points in one image: no block.
        QVERIFY(!reportOf({doc(four)}).contains(QStringLiteral("<h3> Statistics </h3>")));
    }

    void pointOnAllPages()
    {
        // No page attribute: the point shows on every page; pages are z.
        const QString report = reportOf({doc(point(QStringLiteral("p"), 3, 4))});
        // Without a z attribute the z cell reads "all", and the t cell reads 1.
        QVERIFY2(report.contains(QStringLiteral("<TD align=center > <b>  3.00  </b> <TD align=center > <b>  4.00  </b> "
                                                "<TD align=center > <b>  all  </b> <TD align=center > <b>  1  </b> ")),
                 qPrintable(report));
    }

    void kindPaths()
    {
        // A cell with no vertices holds the inner polygon as a child gobject.
        const QString nested = gobject(QStringLiteral("cell"), QStringLiteral("c"), {},
                                       gobject(QStringLiteral("polygon"), QStringLiteral("inner"), kTriangle));
        GobjectStatistics s;
        addImage(s, QStringLiteral("a.tif"), doc(gobject(QStringLiteral("polygon"), QStringLiteral("top"), kTriangle) + nested));
        // Records are grouped by kind path. The top-level polygon comes first, then the nested
        // one.
        const QList<GobjectStatKind> kinds = s.gatherRecords();
        QCOMPARE(kinds.size(), 2);
        QCOMPARE(kinds[0].path, QStringLiteral(":polygon"));
        // The path is the chain of ancestor types, each introduced by ':'.
        QCOMPARE(kinds[1].path, QStringLiteral(":cell:polygon"));
        QCOMPARE(kinds[1].records.first().gobject->name, QStringLiteral("inner"));
        // In the report the path is written with ">>" between types, escaped as &gt;&gt;.
        QVERIFY(s.writeReport().contains(QStringLiteral("<h2>cell &gt;&gt; polygon </h2>")));
    }

    void imagesKeepTheirOwnValues()
    {
        GobjectStatistics s;
        addImage(s, QStringLiteral("a.tif"), doc(circle(QStringLiteral("c"), 10)), 0.5);
        // No gobject: no row, and the first image keeps its values.
        s.addFile(QStringLiteral("empty.tif"), 7, 7, 9.0, 1, 1, doc(QString()), 1, 1, 1);
        s.addFile(QStringLiteral("b.tif"), 10, 10, 2.0, 1, 1, doc(circle(QStringLiteral("c"), 10)), 1, 1, 1);
        // One row per circle; the empty image adds none.
        QCOMPARE(s.model()->rowCount(), 2);
        const QList<GobjectStatKind> kinds = s.gatherRecords();
        QCOMPARE(kinds.first().records.size(), 2);
        QCOMPARE(kinds.first().records[0].pixelSize, 0.5);
        // b.tif gets index 1 even though it was the third image added, so the empty image takes no
        // index.
        QCOMPARE(kinds.first().records[0].imageIndex, 0);
        QCOMPARE(kinds.first().records[1].pixelSize, 2.0);
        QCOMPARE(kinds.first().records[1].imageIndex, 1);
        const QString report = s.writeReport();
        QVERIFY(report.contains(QStringLiteral("Image name : <b>a.tif</b>")));
        QVERIFY(report.contains(QStringLiteral("Image name : <b>b.tif</b>")));
        // The same 314.16 px area gives 78.5398 um² at a pixel size of 0.5 (× 0.25) and 1256.6371
        // um² at 2 (× 4).
        QVERIFY(report.contains(QStringLiteral("<b>  78.5398  </b>")));   // 314.16 * 0.25
        QVERIFY(report.contains(QStringLiteral("<b>  1256.6371  </b>"))); // 314.16 * 4
    }

    // Names and file names come from outside the program; a huge image's
    // area goes beyond an int; an image without a pixel size says so.
    void faults()
    {
        GobjectStatistics s;
        // A 100000 by 100000 image with pixel size 0, carrying an image name and a gobject name
        // that are both markup.
        s.addFile(QStringLiteral("<i>x&y.tif"), 100000, 100000, 0.0, 0, 0,
                  doc(circle(QStringLiteral("<script>a&b"), 10) + circle(QStringLiteral("two"), 5)), 1, 1, 1);
        const QString report = s.writeReport();
        // The image name appears escaped.
        QVERIFY(report.contains(QStringLiteral("Image name : <b>&lt;i&gt;x&amp;y.tif</b>")));
        QVERIFY(report.contains(QStringLiteral("&lt;script&gt;a&amp;b")));
        QVERIFY(!report.contains(QStringLiteral("<script>")));
        // 100000² = 10,000,000,000 px, more than an int holds (2,147,483,647), and it is printed
        // in full with no micrometre part.
        QVERIFY(report.contains(QStringLiteral("Image area : <b>  10000000000 px  </b>")));
        QVERIFY(report.contains(QStringLiteral("Total image area : <b>  10000000000 px  </b>")));
        QVERIFY(report.contains(QStringLiteral("No pixel size for this image: values in pixels only.")));
        QVERIFY(report.contains(QStringLiteral("Some images have no pixel size: statistics in pixels only.")));
        // With no pixel size, no micrometre column or value appears anywhere.
        QVERIFY(!report.contains(QStringLiteral("(um")));
        QVERIFY(!report.contains(QStringLiteral(" um ")));
    }

    // Rows beyond what the report lays out as text go to a table of their
    // kind, cell for cell; the kinds that fit stay in the text, and every
    // figure of the text is the same as with all rows in it.
    void manyRowsGoToATable()
    {
        // Point i lies at x = i % 100 + 0.25 and y = i / 100 (integer division), so p0 is at
        // (0.25, 0).
        QString a = circle(QStringLiteral("c0"), 10) + circle(QStringLiteral("c1"), 5);
        const int many = int(GobjectStatistics::kTextRows) + 200;
        for (int i = 0; i < many; ++i)
            a += point(QStringLiteral("p%1").arg(i), i % 100 + 0.25, i / 100);
        QString b;
        // The second image holds 5 points at (7, 8) and is added with pixel size 0.
        for (int i = 0; i < 5; ++i)
            b += point(QStringLiteral("q%1").arg(i), 7, 8);
        GobjectStatistics s;
        addImage(s, QStringLiteral("a.tif"), doc(a), 0.5);
        addImage(s, QStringLiteral("b.tif"), doc(b), 0);
        const GobjectStatReport report = s.report();
        const QString &html = report.html;
        // The two circles fit in the text, and neither image's points are written as text rows.
        QVERIFY(html.contains(QStringLiteral("<TR><TD align=center > c1")));
        QVERIFY(!html.contains(QStringLiteral("<TR><TD align=center > p")));
        QVERIFY(!html.contains(QStringLiteral("<TR><TD align=center > q")));
        // Each image's note gives its own row count: many for a.tif and 5 for b.tif.
        QVERIFY2(html.contains(QStringLiteral("Its %1 rows are in the table &quot;point&quot; below.").arg(many)),
                 qPrintable(html.left(3000)));
        QVERIFY(html.contains(QStringLiteral("Its 5 rows are in the table &quot;point&quot; below.")));
        QVERIFY(html.contains(QStringLiteral("Number / image : <b>  %1  </b>").arg(many)));
        // The totals still count every point: many + 5.
        QVERIFY(html.contains(QStringLiteral("Total number of item : <b>  %1  </b>").arg(many + 5)));
        QVERIFY(html.contains(QStringLiteral("<TR><TD align=center > Total <TD align=center > <b>  %1  </b> ").arg(many + 5)));
        // writeReport gives exactly the same text as the html of report().
        QCOMPARE(html, s.writeReport());

        // Only the point kind overflows, so there is one table.
        QCOMPARE(report.tables.size(), size_t(1));
        const GobjectStatTableModel &rows = *report.tables.front();
        QCOMPARE(rows.title(), QStringLiteral("point"));
        // The table holds the rows of both images, in the order the images were added.
        QCOMPARE(rows.rowCount(), many + 5);
        QStringList header, first, last;
        for (int c = 0; c < rows.columnCount(); ++c) {
            header << rows.headerData(c, Qt::Horizontal).toString();
            first << rows.index(0, c).data().toString();
            last << rows.index(many + 4, c).data().toString();
        }
        QCOMPARE(header, (QStringList{"image", "name", "x", "y", "z", "t"}));
        // p0's x of 0.25 prints as "0.25" and its y of 0 as "0.00"; the z cell reads "all" because
        // there is no page attribute.
        QCOMPARE(first, (QStringList{"a.tif", "p0", "0.25", "0.00", "all", "1"}));
        QCOMPARE(last, (QStringList{"b.tif", "q4", "7.00", "8.00", "all", "1"}));
        // The vertical header counts rows from 1, so row many + 4 is labelled many + 5.
        QCOMPARE(rows.headerData(many + 4, Qt::Vertical).toInt(), many + 5);

        // Measured kinds keep their micrometres, where the image has a size.
        GobjectStatistics measured;
        // Enough circles to overflow the text, in an image with a pixel size, so the table carries
        // micrometre columns.
        QString circles;
        for (int i = 0; i < many; ++i)
            circles += circle(QStringLiteral("c%1").arg(i), 10);
        addImage(measured, QStringLiteral("c.tif"), doc(circles), 0.5);
        const GobjectStatReport round = measured.report();
        QCOMPARE(round.tables.size(), size_t(1));
        const GobjectStatTableModel &circleRows = *round.tables.front();
        QStringList row;
        for (int c = 0; c < circleRows.columnCount(); ++c)
            row << circleRows.headerData(c, Qt::Horizontal).toString() + '=' +
                       circleRows.index(7, c).data().toString();
        // Row 7 holds the same values as the radius-10 circle in the text report.
        QCOMPARE(row, (QStringList{"name=c7", "perimeter (px)=62.83", "perimeter (um)=31.4159", "area (px)=314.16",
                                   "area (um²)=78.5398"}));
        // All the circles are equal, so the average perimeter is 62.83.
        QVERIFY(round.html.contains(QStringLiteral("<TR><TD align=center > Avg <TD align=center > <b>  62.83  </b> ")));
    }
};

QTEST_MAIN(TestGobjStatistics)
#include "tst_gobjstatistics.moc"
