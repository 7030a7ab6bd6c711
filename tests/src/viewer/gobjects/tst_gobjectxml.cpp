// The gobject XML on the gobject model alone: random trees written and read
// back give the same text, byte for byte; what a document says reads back
// as it was written (negative coordinates, repeated tags, unknown kinds
// included); the value and page attributes, type folding, the statistics
// rows, the view factory; vertices without indexes; what a strict reading
// refuses rather than write back without it, and what it keeps; and
// damaged documents from sidecars or servers.
#include "treemodel.h"

#include <QDomDocument>
#include <QLocale>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include "testsupport.h"

namespace {

// The eleven graphical kinds randomGobject can produce. Groups are made separately in randomTree
// through setGroupType.
const QList<GobjectKind> kKinds = {GobjectKind::Ellipse,      GobjectKind::Circle,  GobjectKind::Rectangle,
                                   GobjectKind::Square,       GobjectKind::Polyline, GobjectKind::Polygon,
                                   GobjectKind::FreehandLine, GobjectKind::FreehandShape, GobjectKind::Line,
                                   GobjectKind::Label,        GobjectKind::Point};

// Coordinates on a quarter-pixel grid, some left of or above the image.
double coordinate(QRandomGenerator &random)
{
    // bounded(8000) gives 0 to 7999, which becomes -100 to 1899.75 in steps of 0.25. Quarters are
    // exact in binary, so coordinates compare bit for bit after a round trip.
    return double(random.bounded(8000)) / 4 - 100;
}

QString randomText(QRandomGenerator &random, int maxLength)
{
    // The alphabet mixes XML-special characters (&, <, >, both quotes), non-ASCII letters, an
    // arrow, tab, LF and CR. Written text must escape and keep all of them for the byte-for-byte
    // comparison to hold.
    static const QString alphabet = QStringLiteral("abcXYZ 019 &<>\"'éµ→.-_[]\t\n\r");
    QString text;
    // The length runs from 0 to maxLength inclusive, so an empty string is one of the outcomes.
    const int length = int(random.bounded(maxLength + 1));
    for (int i = 0; i < length; ++i)
        text += alphabet.at(int(random.bounded(int(alphabet.size()))));
    return text;
}

Gobject randomGobject(GobjectKind kind, QRandomGenerator &random)
{
    Gobject g(kind);
    // The page runs from -1 to 2; -1 is the all-pages value the readers give a vertex without a
    // page.
    g.page = int(random.bounded(4)) - 1;
    const QPointF at(coordinate(random), coordinate(random));
    switch (kind) {
    case GobjectKind::Ellipse:
    case GobjectKind::Circle:
        // The radii are coordinate/8 + 20, between 7.5 and about 257.5, so each is positive.
        g.setEllipse(at, coordinate(random) / 8 + 20, coordinate(random) / 8 + 20);
        break;
    case GobjectKind::Rectangle:
    case GobjectKind::Square:
        // The second corner is drawn independently of the first and may lie left of or above it.
        g.setCorners(at, QPointF(coordinate(random), coordinate(random)));
        break;
    case GobjectKind::Label:
    case GobjectKind::Point:
        // Now and then one not placed yet.
        if (random.bounded(5))
            g.setPosition(at);
        break;
    default:
        // Polylines, polygons, freehand kinds and lines get 0 to 5 vertices, each with its own
        // page from -1 to 2.
        for (int v = int(random.bounded(6)); v > 0; --v)
            g.vertices.append({coordinate(random), coordinate(random), int(random.bounded(4)) - 1});
        break;
    }
    // Only the low 24 bits are kept, so the colour is a random RGB with full alpha.
    g.colour = QColor::fromRgb(random.generate() & 0xffffff);
    g.lineWidth = 1 + int(random.bounded(5));
    g.lineStyle = 1 + int(random.bounded(5));
    g.fontSize = 8 + int(random.bounded(20));
    g.pointShape = int(random.bounded(3));
    g.vertexShape = int(random.bounded(4));
    // The node settings and page_created flags are only set on kinds whose traits have them, so
    // every value set here is one the writer has a place for.
    if (g.traits().nodeSettings) {
        g.autoPageAdvance = random.bounded(2);
        g.showPrevPoints = random.bounded(2);
        g.pagesToSkip = int(random.bounded(3));
    }
    if (g.traits().pageCreated) {
        g.pageCreatedAll = random.bounded(2);
        // Exactly one of the two page_created flags is set, never both.
        g.pageCreatedCurrent = !g.pageCreatedAll;
    }
    return g;
}

// A random tree: groups of other types, gobjects of every kind, names,
// descriptions, validity and free tags with short and long values, some
// of one name several times.
QList<Gobject> randomTree(QRandomGenerator &random, int depth)
{
    QList<Gobject> gobjects;
    // Each level holds 1 to 4 gobjects.
    for (int r = 1 + int(random.bounded(4)); r > 0; --r) {
        // Groups are only made at depths 0 to 2, so a tree has at most four levels, and one in
        // four gobjects above that depth is a group.
        const bool group = depth < 3 && random.bounded(4) == 0;
        Gobject g;
        if (group)
            g.setGroupType(QStringLiteral("group of ") + randomText(random, 6));
        else
            g = randomGobject(kKinds.at(int(random.bounded(int(kKinds.size())))), random);
        // The name is empty one time in three, which exercises the gobject without a name
        // attribute.
        g.name = random.bounded(3) ? randomText(random, 12) : QString();
        if (random.bounded(2))
            g.setDescription(randomText(random, 40));
        if (random.bounded(3) == 0)
            g.setTag(QStringLiteral("validity"), random.bounded(2) ? QStringLiteral("correct") : QStringLiteral("incorrect"));
        // t counts down from 0, 1 or 2 to 0 inclusive, so every gobject gets one to three "note"
        // tags of the same name.
        for (int t = int(random.bounded(3)); t >= 0; --t)
            g.tags.append({QStringLiteral("note"), randomText(random, 50)});
        if (group)
            g.children = randomTree(random, depth + 1);
        gobjects.append(g);
    }
    return gobjects;
}

// Parses the text and returns its first top-level gobject; the result of setContent is not
// checked, so unparseable text simply gives a null element.
QDomElement firstGobject(const QString &xml)
{
    QDomDocument document;
    document.setContent(xml);
    return document.documentElement().firstChildElement(QStringLiteral("gobject"));
}

QString tagValue(const QDomElement &gobject, const QString &name)
{
    // Takes the first tag of that name and returns its value attribute when present, else the text
    // of its value child. The "<absent>" marker tells a missing tag from one with an empty value.
    for (QDomElement t = gobject.firstChildElement(QStringLiteral("tag")); !t.isNull(); t = t.nextSiblingElement(QStringLiteral("tag")))
        if (t.attribute(QStringLiteral("name")) == name)
            return t.hasAttribute(QStringLiteral("value")) ? t.attribute(QStringLiteral("value"))
                                                           : t.firstChildElement(QStringLiteral("value")).text();
    return QStringLiteral("<absent>");
}

// Wraps a body in the DOCTYPE line and qom root that the writer emits.
QString qom(const QString &body)
{
    return QStringLiteral("<!DOCTYPE qom>\n<qom>") + body + QStringLiteral("</qom>");
}

QList<Gobject> readOk(const QString &xml, PageAxis axis = {}, gobjectxml::Reading reading = gobjectxml::Reading::Strict)
{
    gobjectxml::Document read;
    QString error;
    // A refusal is only logged here. The caller then fails on the gobjects it checks, and the log
    // gives the reason.
    if (!gobjectxml::read(xml, axis, reading, &read, &error))
        qWarning("refused: %s", qPrintable(error));
    return read.gobjects;
}

QList<Gobject> readLeniently(const QString &xml, PageAxis axis = {})
{
    return readOk(xml, axis, gobjectxml::Reading::Lenient);
}

// The reason a reading refuses the text; empty when it reads it.
QString refusal(const QString &xml, PageAxis axis, gobjectxml::Reading reading)
{
    gobjectxml::Document read;
    QString error;
    return gobjectxml::read(xml, axis, reading, &read, &error) ? QString() : error;
}

// Drops each vertex's page, so only positions are compared.
QList<QPointF> points(const Gobject &g)
{
    QList<QPointF> p;
    for (const GobjectPoint &v : g.vertices)
        p.append(QPointF(v.x, v.y));
    return p;
}

Gobject placedPoint()
{
    Gobject g(GobjectKind::Point);
    g.setPosition({5, 6});
    return g;
}

// A view that records what the tree tells it; no window.
struct RecordingView : GobjectView {
    // Each view raises the shared counter when it is made and lowers it when destroyed, so the
    // factory's alive count is the number of views still existing.
    explicit RecordingView(int *alive) : alive(alive) { ++*alive; }
    ~RecordingView() override { --*alive; }
    void gobjectChanged() override { ++changes; }
    void setShown(bool s) override { shown = s; }
    bool isViewSelected() const override { return selected; }
    void setViewSelected(bool s) override { selected = s; }
    void setViewCurrentPage(int) override {}
    void setViewScale(double) override {}
    void detachNode() override {}
    int *alive;
    int changes = 0;
    bool shown = false, selected = false;
};

struct RecordingFactory : GobjectViewFactory {
    // Each view gets a pointer to this factory's counter.
    std::unique_ptr<GobjectView> createView(TreeItem &) override { return std::make_unique<RecordingView>(&alive); }
    int alive = 0;
};

} // namespace

class TestGobjectXml : public QObject
{
    Q_OBJECT

private slots:
    void randomTreesAreAFixedPoint_data();
    void randomTreesAreAFixedPoint();
    void readsBackAsWritten_data();
    void readsBackAsWritten();
    void repeatedTagsSurvive();
    void documentShape();
    void valueLengthRule_data();
    void valueLengthRule();
    void pageAttributes_data();
    void pageAttributes();
    void readingPagesByAxis();
    void indexlessVertices_data();
    void indexlessVertices();
    void foldingPrecedence_data();
    void foldingPrecedence();
    void freehandShapeWritesNoNodeSettings();
    void groupsAndUnknownKinds();
    void shapesFromVertices();
    void labelsAndPoints();
    void pointStyleAsStated_data();
    void pointStyleAsStated();
    void documentOfBarePointsGrowsByAPoint_data();
    void documentOfBarePointsGrowsByAPoint();
    void longTextsShownByTheirBeginning();
    void layoutAsRead_data();
    void layoutAsRead();
    void deepMarginsGrowBounded();
    void statisticsRows();
    void viewsFollowTheRows();
    void strictReadingRefuses_data();
    void strictReadingRefuses();
    void strictReadingKeeps();
    void damagedDocuments_data();
    void damagedDocuments();
    void absurdValuesDoNotCrash();
    void longTextsReadWhole_data();
    void longTextsReadWhole();
};

void TestGobjectXml::randomTreesAreAFixedPoint_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("pagesInZ");
    QTest::addColumn<bool>("pagesInT");
    // 24 seeds. seed % 3 picks the axis: 1 gives z, 2 gives t, and 0 gives none; no row has both.
    for (quint32 seed = 1; seed <= 24; ++seed)
        QTest::addRow("seed %u", seed) << seed << bool(seed % 3 == 1) << bool(seed % 3 == 2);
}

void TestGobjectXml::randomTreesAreAFixedPoint()
{
    QFETCH(quint32, seed);
    QFETCH(bool, pagesInZ);
    QFETCH(bool, pagesInT);
    QRandomGenerator random(seed);
    const PageAxis axis{pagesInZ, pagesInT};
    const QList<Gobject> tree = randomTree(random, 0);
    const QString written = gobjectxml::write(tree, axis);
    // Kept as seeds for the reader's fuzzing, whose first byte picks the
    // page axis there: a tab for z, a line feed for t.
    QFile seedFile(testsupport::outPath(QStringLiteral("random-tree-%1.qom").arg(seed)));
    QVERIFY(seedFile.open(QIODevice::WriteOnly));
    // The marker byte is a tab for z or a line feed for t, and for no axis nothing is written
    // before the document.
    seedFile.write(QByteArray(pagesInZ ? "\t" : pagesInT ? "\n" : "") + written.toUtf8());
    seedFile.close();

    TreeModel back;
    back.setPageAxis(pagesInZ, pagesInT);
    // The model reads with the same axis the writer used, or page attributes would be refused or
    // lost.
    QVERIFY2(back.fromXml(written, TreeModel::Document::Gobjects), qPrintable(back.errorString()));
    const QString again = back.toXml();
    // On a mismatch the lines are compared first, so the failure names the first line that
    // differs. The QCOMPARE after it still catches texts that differ only in how many lines they
    // have.
    if (again != written) {
        const QStringList a = written.split('\n'), b = again.split('\n');
        for (int i = 0; i < std::min(a.size(), b.size()); ++i)
            QVERIFY2(a[i] == b[i], qPrintable(QStringLiteral("line %1:\n%2\n%3").arg(i + 1).arg(a[i], b[i])));
    }
    QCOMPARE(again, written);
    QCOMPARE(back.rowCount(), tree.size());
    // The geometry is what was written, to the last bit.
    const QList<Gobject> read = back.gobjects();
    // Geometry is compared for top-level graphical gobjects only; the text comparison above
    // already covers nested ones.
    for (int i = 0; i < tree.size(); ++i)
        if (tree[i].isGraphical())
            QCOMPARE(points(read[i]), points(tree[i]));
    // Every gobject read back is visible.
    QCOMPARE(back.data(back.index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
}

// Shapes moved partly off the left or top edge and every kind as a user
// leaves it: read back exactly, negative coordinates included.
void TestGobjectXml::readsBackAsWritten_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<QPointF>>("vertices");
    QTest::newRow("rectangle off the left edge") << int(GobjectKind::Rectangle) << QList<QPointF>{{-23, 40}, {22, 188}};
    QTest::newRow("rectangle drawn leftwards") << int(GobjectKind::Rectangle) << QList<QPointF>{{60, 185}, {20, 150}};
    QTest::newRow("square off the top") << int(GobjectKind::Square) << QList<QPointF>{{10, -5}, {30, 15}};
    QTest::newRow("ellipse off the corner") << int(GobjectKind::Ellipse) << QList<QPointF>{{-3, -4}, {9, -4}, {-3, 3.25}};
    QTest::newRow("circle off the left") << int(GobjectKind::Circle) << QList<QPointF>{{2.5, 50}, {12.75, 50}};
    QTest::newRow("polygon crossing the edge") << int(GobjectKind::Polygon) << QList<QPointF>{{-10, 5}, {30, 5}, {10, -7.5}};
    QTest::newRow("point left of the image") << int(GobjectKind::Point) << QList<QPointF>{{-0.25, 7}};
    QTest::newRow("label above the image") << int(GobjectKind::Label) << QList<QPointF>{{4, -30}};
}

void TestGobjectXml::readsBackAsWritten()
{
    QFETCH(int, kind);
    QFETCH(QList<QPointF>, vertices);
    Gobject g{GobjectKind(kind)};
    // Page 2 is set on the gobject and on every vertex. It is written with the z axis, so the page
    // travels as z and p attributes and reads back as commonPage 2.
    g.page = 2;
    for (const QPointF &p : vertices)
        g.vertices.append({p.x(), p.y(), 2});
    const PageAxis axis{true, false};
    const QString written = gobjectxml::write({g}, axis);
    const QList<Gobject> read = readOk(written, axis);
    QCOMPARE(read.size(), 1);
    // Vertices come back in the given order and values: "rectangle drawn leftwards" stays
    // (60,185),(20,150) and is not normalised.
    QCOMPARE(points(read.first()), vertices);
    QCOMPARE(read.first().commonPage(), 2);
    // Writing what was read gives the first text again.
    QCOMPARE(gobjectxml::write(read, axis), written);
}

// A hundred thousand tags of one name: every one is kept, in order.
void TestGobjectXml::repeatedTagsSurvive()
{
    Gobject g(GobjectKind::Point);
    g.setPosition({5, 5});
    for (int i = 0; i < 100000; ++i)
        g.tags.append({QStringLiteral("cell"), QString::number(i)});
    const QString written = gobjectxml::write({g}, {});
    const QList<Gobject> read = readOk(written);
    QCOMPARE(read.size(), 1);
    QCOMPARE(read.first().tags.size(), 100000);
    // The last tag and one in the middle are checked, which shows both the count and the order
    // were kept.
    QCOMPARE(read.first().tags.last(), (GobjectTag{QStringLiteral("cell"), QStringLiteral("99999")}));
    QCOMPARE(read.first().tags.at(500).value, QStringLiteral("500"));
    QCOMPARE(gobjectxml::write(read, {}), written);
}

void TestGobjectXml::documentShape()
{
    TreeModel model;
    Gobject point(GobjectKind::Point);
    point.setPosition({1, 2});
    point.lineWidth = 2;
    model.addRow({}, point);
    Gobject group;
    group.setGroupType(QStringLiteral("group"));
    model.addRow({}, group);
    const QString xml = model.toXml();
    // The DOCTYPE is followed by the root on its own line, and nested elements are indented four
    // spaces per level.
    QVERIFY2(xml.startsWith(QStringLiteral("<!DOCTYPE qom>\n<qom>\n    <gobject type=\"point\">\n        <vertex ")),
             qPrintable(xml));
    // A group with no tags or children is written as a self-closing element.
    QVERIFY(xml.contains(QStringLiteral("\n    <gobject type=\"group\"/>\n")));
    QVERIFY(xml.endsWith(QStringLiteral("</qom>\n")));
    const QDomElement p = firstGobject(xml);
    // An empty name is not written as an attribute.
    QVERIFY(!p.hasAttribute(QStringLiteral("name")));
    // A point's style as it differs from a point read without any.
    QCOMPARE(tagValue(p, QStringLiteral("color")), QStringLiteral("<absent>"));
    QCOMPARE(tagValue(p, QStringLiteral("shape")), QStringLiteral("<absent>"));
    // Of colour, shape and line width only the width was changed from a bare point's style, so
    // only it is written.
    QCOMPARE(tagValue(p, QStringLiteral("line_width")), QStringLiteral("2"));
    // A point's single vertex has no index attribute, while the circle in pageAttributes gets
    // index 0.
    QCOMPARE(p.firstChildElement(QStringLiteral("vertex")).hasAttribute(QStringLiteral("index")), false);
    // Two hex digits per channel, case-insensitive: 0a is 10 and 0B is 11, and the non-hex pair zZ
    // gives 0 for blue.
    QCOMPARE(gobjectxml::colorFromString(QStringLiteral("#0a0BzZ")), QColor(10, 11, 0));
    // Written as lowercase, zero-padded hex.
    QCOMPARE(gobjectxml::colorToString(QColor(1, 171, 255)), QStringLiteral("#01abff"));
    // An empty tree is still a whole document.
    QCOMPARE(TreeModel().toXml(), QStringLiteral("<!DOCTYPE qom>\n<qom/>\n"));
}

void TestGobjectXml::valueLengthRule_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("attribute");
    // Values of at most 25 go into a value attribute, and longer ones into a value child element.
    // A negative length in a row means a value measured in UTF-16 units.
    QTest::newRow("25 characters") << 25 << true;
    QTest::newRow("26 characters") << 26 << false;
    QTest::newRow("25 UTF-16 units, 24 characters") << -25 << true;
    QTest::newRow("empty is not written") << 0 << false;
}

void TestGobjectXml::valueLengthRule()
{
    QFETCH(int, length);
    QFETCH(bool, attribute);
    // A negative length: one character outside the BMP (two units) in it.
    const QString value = length < 0 ? QString(-length - 2, QLatin1Char('x')) + QString::fromUcs4(U"\U0001F52C")
                                     : QString(length, QLatin1Char('v'));
    Gobject group;
    group.setGroupType(QStringLiteral("group"));
    // setTag with an empty value leads to no tag element at all, which the empty row checks.
    group.setTag(QStringLiteral("remark"), value);
    const QString xml = gobjectxml::write({group}, {});
    const QDomElement tag = firstGobject(xml).firstChildElement(QStringLiteral("tag"));
    if (value.isEmpty()) {
        QVERIFY(tag.isNull());
        return;
    }
    QCOMPARE(tag.hasAttribute(QStringLiteral("value")), attribute);
    // Exactly one of the two forms is present for a non-empty value, and either reads back to the
    // same value.
    QCOMPARE(tag.firstChildElement(QStringLiteral("value")).isNull(), attribute);
    QCOMPARE(readOk(xml).first().tagValue(QStringLiteral("remark")), value);
}

void TestGobjectXml::pageAttributes_data()
{
    QTest::addColumn<bool>("z");
    QTest::addColumn<bool>("t");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("attributes");
    // With one axis a vertex carries p and that axis, both equal to the page. With both axes, no
    // axis, or page -1 it carries no page attribute at all.
    QTest::newRow("z, page 3") << true << false << 3 << "p=3 z=3";
    QTest::newRow("t, page 3") << false << true << 3 << "p=3 t=3";
    QTest::newRow("both axes") << true << true << 3 << "";
    QTest::newRow("no axis") << false << false << 3 << "";
    QTest::newRow("z, all pages") << true << false << -1 << "";
}

void TestGobjectXml::pageAttributes()
{
    QFETCH(bool, z);
    QFETCH(bool, t);
    QFETCH(int, page);
    QFETCH(QString, attributes);
    Gobject circle(GobjectKind::Circle);
    circle.page = page;
    circle.setEllipse({7.5, 9}, 2, 2);
    const QDomElement vertex = firstGobject(gobjectxml::write({circle}, {z, t})).firstChildElement(QStringLiteral("vertex"));
    QStringList found;
    // The names are checked in the fixed order p, t, z, c, so the expected string lists p first
    // whatever order the writer used.
    for (const char *name : {"p", "t", "z", "c"})
        if (vertex.hasAttribute(QLatin1String(name)))
            found << QStringLiteral("%1=%2").arg(QLatin1String(name), vertex.attribute(QLatin1String(name)));
    QCOMPARE(found.join(' '), attributes);
    // 7.5 is written without trailing zeros, and the circle's first vertex gets index 0.
    QCOMPARE(vertex.attribute(QStringLiteral("x")), QStringLiteral("7.5"));
    QCOMPARE(vertex.attribute(QStringLiteral("index")), QStringLiteral("0"));
}

void TestGobjectXml::readingPagesByAxis()
{
    // As the image server's document is shown: pages in z only, so "t", "c"
    // and "p" are passed over; a vertex without z is on all pages; a page
    // that is no whole number is cut to one.
    const QString xml = qom(QStringLiteral(
        "<gobject type='polyline'>"
        "<vertex index='0' x='1' y='1' z='2' t='5' p='7' c='1'/>"
        "<vertex index='1' x='2' y='2' t='6'/>"
        "<vertex index='2' x='-3' y='3' z='9'/>"
        "<vertex index='3' x='0' y='4' z='4.9'/>"
        "</gobject>"));
    const Gobject byZ = readLeniently(xml, {true, false}).first();
    QCOMPARE(byZ.vertices.size(), 4);
    QCOMPARE(byZ.vertices[0].page, 2);
    // Vertex 1 has no z, so with the z axis it is on all pages (-1) even though it has a t.
    QCOMPARE(byZ.vertices[1].page, -1);
    QCOMPARE(byZ.vertices[2], (GobjectPoint{-3, 3, 9}));
    // z 4.9 becomes page 4, cut down rather than rounded.
    QCOMPARE(byZ.vertices[3], (GobjectPoint{0, 4, 4}));

    const Gobject byT = readLeniently(xml, {false, true}).first();
    // With the t axis the same text gives pages 5 and 6 from t, and vertex 2, which has only z, is
    // on all pages.
    QCOMPARE(byT.vertices[0].page, 5);
    QCOMPARE(byT.vertices[1].page, 6);
    QCOMPARE(byT.vertices[2].page, -1);

    // Read strictly, a page the axis keeps, with its "p" or without.
    const QList<Gobject> kept = readOk(qom(QStringLiteral("<gobject type='point'><vertex x='1' y='2' z='3' p='3'/></gobject>"
                                                          "<gobject type='point'><vertex x='1' y='2' z='-1'/></gobject>")),
                                       {true, false});
    QCOMPARE(kept.size(), 2);
    // Read strictly, a p equal to z is accepted, and z -1 is read as all pages.
    QCOMPARE(kept[0].page, 3);
    QCOMPARE(kept[1].page, -1);
}

// A document whose vertices carry no index keeps them where it says, in
// document order, whichever way it is read; written back, they are numbered.
void TestGobjectXml::indexlessVertices_data()
{
    QTest::addColumn<QString>("gobject");
    QTest::addColumn<QList<QPointF>>("vertices");
    QTest::newRow("triangle") << "<gobject type='polygon'><vertex x='1' y='2'/><vertex x='30' y='2'/><vertex x='10' y='40'/></gobject>"
                              << QList<QPointF>{{1, 2}, {30, 2}, {10, 40}};
    QTest::newRow("polyline") << "<gobject type='polyline'><vertex x='5.5' y='-2'/><vertex x='0' y='0'/></gobject>"
                              << QList<QPointF>{{5.5, -2}, {0, 0}};
    QTest::newRow("rectangle") << "<gobject type='rectangle'><vertex x='10' y='10'/><vertex x='4' y='18'/></gobject>"
                               << QList<QPointF>{{10, 10}, {4, 18}};
    QTest::newRow("ellipse") << "<gobject type='ellipse'><vertex x='5' y='5'/><vertex x='9' y='5'/><vertex x='5' y='8'/></gobject>"
                             << QList<QPointF>{{5, 5}, {9, 5}, {5, 8}};
    QTest::newRow("point") << "<gobject type='point'><vertex x='7' y='9'/></gobject>" << QList<QPointF>{{7, 9}};
}

void TestGobjectXml::indexlessVertices()
{
    QFETCH(QString, gobject);
    QFETCH(QList<QPointF>, vertices);
    // The same text is read both ways. Each result is written and read again strictly, and must
    // keep the vertices in document order.
    for (const auto reading : {gobjectxml::Reading::Strict, gobjectxml::Reading::Lenient}) {
        const QList<Gobject> read = readOk(qom(gobject), {}, reading);
        QCOMPARE(read.size(), 1);
        QCOMPARE(points(read.first()), vertices);
        const QString written = gobjectxml::write(read, {});
        QCOMPARE(points(readOk(written).first()), vertices);
    }

    // As large as a gobject may be: every vertex where it was.
    QString large = QStringLiteral("<qom><gobject type='polyline'>");
    // kMaxVertices vertices at (i % 977, i / 977), which is a different position for each i. The
    // checked indexes include 977, where x wraps to 0, and the last vertex.
    for (int i = 0; i < gobjectxml::kMaxVertices; ++i)
        large += QStringLiteral("<vertex x='%1' y='%2'/>").arg(i % 977).arg(i / 977);
    large += QStringLiteral("</gobject></qom>");
    const Gobject g = readOk(large).first();
    QCOMPARE(g.vertices.size(), gobjectxml::kMaxVertices);
    for (const int i : {1, 977, 100000, gobjectxml::kMaxVertices - 1})
        QCOMPARE(QPointF(g.vertices[i].x, g.vertices[i].y), QPointF(i % 977, i / 977));
}

void TestGobjectXml::foldingPrecedence_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("freehand");
    QTest::addColumn<QString>("simpleline");
    QTest::addColumn<QString>("kind");
    QTest::newRow("polyline") << "polyline" << "false" << "false" << "polyline";
    // With both flags true, freehand wins and the polyline becomes a freehand line, not a line.
    QTest::newRow("freehand wins") << "polyline" << "true" << "true" << "freehand line";
    // Per these rows, "0" and "False" read as false while "TRUE" and "yes" read as true;
    // simpleline only matters for a polyline.
    QTest::newRow("line") << "polyline" << "0" << "TRUE" << "line";
    QTest::newRow("polygon ignores simpleline") << "polygon" << "" << "true" << "polygon";
    QTest::newRow("freehand shape") << "polygon" << "yes" << "false" << "freehand shape";
    QTest::newRow("false in any case") << "polygon" << "False" << "" << "polygon";
}

void TestGobjectXml::foldingPrecedence()
{
    QFETCH(QString, type);
    QFETCH(QString, freehand);
    QFETCH(QString, simpleline);
    QFETCH(QString, kind);
    const QString xml = qom(QStringLiteral("<gobject type='%1'><tag name='freehand' value='%2'/>"
                                           "<tag name='simpleline' value='%3'/>"
                                           "<vertex index='0' x='1' y='2'/><vertex index='1' x='3' y='4'/></gobject>")
                                .arg(type, freehand, simpleline));
    // Leniently: a polygon said to be a simple line is refused when read
    // strictly, since the writer would say otherwise.
    const Gobject g = readLeniently(xml).first();
    QCOMPARE(g.type(), kind);
    // The freehand tag is taken up into the kind and is not kept as a free tag.
    QVERIFY(!g.hasTag(QStringLiteral("freehand")));
    // Written back folded, with the flags that the folding drops.
    const QDomElement written = firstGobject(gobjectxml::write({g}, {}));
    // Written back, the type is the unfolded one, with both flags spelled out as "true" or "false"
    // from the kind.
    QCOMPARE(written.attribute(QStringLiteral("type")), type);
    QCOMPARE(tagValue(written, QStringLiteral("freehand")), QString::fromLatin1(kind.startsWith(QLatin1String("freehand")) ? "true" : "false"));
    QCOMPARE(tagValue(written, QStringLiteral("simpleline")), QString::fromLatin1(kind == QLatin1String("line") ? "true" : "false"));
}

void TestGobjectXml::freehandShapeWritesNoNodeSettings()
{
    Gobject shape(GobjectKind::FreehandShape);
    // pagesToSkip is set to 3, yet a freehand shape writes none of the node settings listed below.
    shape.pagesToSkip = 3;
    shape.vertices = {{1, 1, -1}};
    const QDomElement e = firstGobject(gobjectxml::write({shape}, {}));
    QCOMPARE(e.attribute(QStringLiteral("type")), QStringLiteral("polygon"));
    QCOMPARE(tagValue(e, QStringLiteral("freehand")), QStringLiteral("true"));
    for (const char *absent : {"page_created", "auto_page_advance", "show_prev_points", "vertex_shape", "pages_to_skip"})
        QCOMPARE(tagValue(e, QLatin1String(absent)), QStringLiteral("<absent>"));
    const Gobject read = readOk(gobjectxml::write({shape}, {})).first();
    QCOMPARE(read.kind(), GobjectKind::FreehandShape);
    // Read back with no page_created tag, it is created on the current page.
    QVERIFY(read.pageCreatedCurrent && !read.pageCreatedAll);

    // page_created "all" and the polyline settings on a polygon.
    const Gobject p = readOk(qom(QStringLiteral("<gobject type='polygon'><tag name='page_created' value='all'/>"
                                                "<tag name='pages_to_skip' value='2'/><tag name='vertex_shape' value='circle'/>"
                                                "<tag name='show_prev_points' value='false'/>"
                                                "<tag name='auto_page_advance' value='true'/></gobject>")))
                          .first();
    QVERIFY(p.pageCreatedAll && !p.pageCreatedCurrent);
    QCOMPARE(p.pagesToSkip, 2);
    // vertex_shape "circle" reads as shape 1.
    QCOMPARE(p.vertexShape, 1);
    QVERIFY(!p.showPrevPoints && p.autoPageAdvance);
    // The polygon read from those tags writes pages_to_skip back, unlike the freehand shape above.
    QCOMPARE(tagValue(firstGobject(gobjectxml::write({p}, {})), QStringLiteral("pages_to_skip")), QStringLiteral("2"));
}

void TestGobjectXml::groupsAndUnknownKinds()
{
    const QString xml = qom(QStringLiteral(
        "<gobject name='cells' type='nucleus'><tag name='validity' value='correct'/>"
        "<gobject type='point'><vertex x='3' y='4'/></gobject><other/><gobject type='unknown'/>"
        "<gobject type='freehand line'><vertex index='0' x='1' y='1'/><tag name='freehand' value='true'/></gobject>"
        "</gobject><gobject/>"));
    // As the image server's document, whose other element and vertices of
    // groups are passed over (a sidecar's is refused for them).
    TreeModel model;
    QSignalSpy added(&model, &TreeModel::itemAdded);
    // The sidecar reading refuses the text, and the server reading of the same text succeeds.
    QVERIFY(!model.fromXml(xml, TreeModel::Document::Gobjects));
    QVERIFY(model.fromXml(xml, TreeModel::Document::ServerGobjects));
    // One announcement in all, with an invalid index: the refused read announced nothing, and the
    // accepted read announced once for the whole read.
    QCOMPARE(added.count(), 1);
    QVERIFY(!added.at(0).at(0).value<QModelIndex>().isValid());
    QCOMPARE(model.rowCount(), 2);
    TreeItem *group = model.itemFromIndex(model.index(0, 0));
    QVERIFY(!group->gobject().isGraphical());
    // Three children: point, unknown and freehand line. The other element is not a child.
    QCOMPARE(group->childCount(), 3);
    QCOMPARE(group->gobject().tagValue(QStringLiteral("validity")), QStringLiteral("correct"));
    QVERIFY(group->isVisible());
    // Written unfolded, "freehand line" is no gobject of the file: a group
    // of that type, written back as it came.
    TreeItem *unfolded = group->child(2);
    QCOMPARE(unfolded->gobject().type(), QStringLiteral("freehand line"));
    QVERIFY(!unfolded->gobject().isGraphical());
    // A gobject element with no type attribute gives an empty type.
    QCOMPARE(model.itemFromIndex(model.index(1, 0))->gobject().type(), QString());

    const QDomElement written = firstGobject(model.toXml());
    QCOMPARE(written.attribute(QStringLiteral("type")), QStringLiteral("nucleus"));
    QCOMPARE(tagValue(written, QStringLiteral("validity")), QStringLiteral("correct"));
    // elementsByTagName counts every descendant gobject: the three children.
    QCOMPARE(written.elementsByTagName(QStringLiteral("gobject")).size(), 3);
    const QDomElement last = written.lastChildElement(QStringLiteral("gobject"));
    QCOMPARE(last.attribute(QStringLiteral("type")), QStringLiteral("freehand line"));
    // Its flag is no setting of a group: it stays a tag of its own. The
    // vertex, which a group does not keep, is gone.
    QCOMPARE(tagValue(last, QStringLiteral("freehand")), QStringLiteral("true"));
    QVERIFY(last.firstChildElement(QStringLiteral("vertex")).isNull());

    // A text without gobjects still announces the read.
    QVERIFY(model.fromXml(qom(QString()), TreeModel::Document::Gobjects));
    // The empty document raises the count from 1 to 2.
    QCOMPARE(added.count(), 2);
    QVERIFY(model.fromXml(xml, TreeModel::Document::EditSchemas));
    // Reading the same text as an edit schema also succeeds, and two rows are left.
    QCOMPARE(model.rowCount(), 2);
}

void TestGobjectXml::shapesFromVertices()
{
    // Vertices are given out of index order, and the reader places them by index, so index 0 at
    // (-4,20) is the centre.
    const QList<Gobject> read = readOk(qom(QStringLiteral(
        "<gobject type='ellipse'><vertex index='2' x='-4' y='26'/><vertex index='0' x='-4' y='20'/>"
        "<vertex index='1' x='-12' y='20'/><tag name='line_width' value='3'/><tag name='line_style' value='dotted'/>"
        "<tag name='color' value='#102030'/></gobject>"
        "<gobject type='circle'><vertex index='0' x='10' y='10'/><vertex index='1' x='13' y='14'/></gobject>"
        "<gobject type='rectangle'><vertex index='0' x='10' y='10'/><vertex index='1' x='4' y='18'/></gobject>"
        "<gobject type='ellipse'/>")));
    QCOMPARE(read.size(), 4);
    // Vertex 1 lies left of the centre: the larger x (vertex 2's) makes the width.
    const Gobject &ellipse = read[0];
    QCOMPARE(ellipse.centre(), QPointF(-4, 20));
    QCOMPARE(ellipse.semiAxisX(), 0.0);
    QCOMPARE(ellipse.semiAxisY(), 6.0);
    QCOMPARE(ellipse.lineWidth, 3);
    // line_style "dotted" reads as style 3.
    QCOMPARE(ellipse.lineStyle, 3);
    QCOMPARE(ellipse.colour, QColor(0x10, 0x20, 0x30));
    // Centre (10,10) through (13,14) is radius 5, because 3² + 4² = 25. The box is therefore (5,5)
    // with size 10 by 10.
    QCOMPARE(read[1].shapeRect(), QRectF(5, 5, 10, 10));
    // Corners (10,10) and (4,18) give the normalised box (4,10) of size 6 by 8, while the vertices
    // stay as written.
    QCOMPARE(read[2].shapeRect(), QRectF(4, 10, 6, 8));
    QCOMPARE(points(read[2]), (QList<QPointF>{{10, 10}, {4, 18}}));
    // An ellipse without vertices is one not placed yet, and stays so.
    QVERIFY(!read[3].isPlaced());
    QCOMPARE(readOk(gobjectxml::write(read, {})).size(), 4);
    QVERIFY(!readOk(gobjectxml::write(read, {}))[3].isPlaced());

    // An ellipse whose axis went through zero is written as it is drawn.
    Gobject flipped(GobjectKind::Ellipse);
    // An x semi-axis of -10 about (5,6) spans x from -5 to 15; the rectangle is normalised to
    // width 20 and height 24.
    flipped.setEllipse({5, 6}, -10, 12);
    QCOMPARE(readOk(gobjectxml::write({flipped}, {})).first().shapeRect(), QRectF(-5, -6, 20, 24));
}

void TestGobjectXml::labelsAndPoints()
{
    // Read with the t axis, so t='2' gives page 2. The description longer than 25 characters comes
    // from a value element.
    const QList<Gobject> read = readOk(qom(QStringLiteral(
        "<gobject type='label'><tag name='description'><value>a note longer than twenty-five</value></tag>"
        "<vertex x='40' y='50' t='2'/><tag name='font_size' value='14'/><tag name='color' value='#ff0000'/></gobject>"
        "<gobject type='label'/>"
        "<gobject type='point'><tag name='shape' value='2'/><tag name='line_width' value='4'/></gobject>")),
                                       {false, true});
    const Gobject &label = read[0];
    QCOMPARE(label.description(), QStringLiteral("a note longer than twenty-five"));
    QCOMPARE(label.position(), QPointF(40, 50));
    QCOMPARE(label.page, 2);
    QCOMPARE(label.fontSize, 14);
    QCOMPARE(label.colour, QColor(255, 0, 0));
    // Without a vertex a label is not placed, on all pages.
    QVERIFY(!read[1].isPlaced());
    QCOMPARE(read[1].page, -1);
    // shape "2" and line_width "4" become the point's style fields, not free tags.
    QCOMPARE(read[2].pointShape, 2);
    QCOMPARE(read[2].lineWidth, 4);

    const QDomElement written = firstGobject(gobjectxml::write(read, {false, true}));
    QCOMPARE(tagValue(written, QStringLiteral("color")), QStringLiteral("#ff0000"));
    QCOMPARE(tagValue(written, QStringLiteral("font_size")), QStringLiteral("14"));
    // Written back with the same axis, the page appears again as t.
    QCOMPARE(written.firstChildElement(QStringLiteral("vertex")).attribute(QStringLiteral("t")), QStringLiteral("2"));
}

// A point writes back the style its document stated, and of the rest what
// differs from a point read without it (yellow circle of line width 1):
// documents written before read and write back the same.
void TestGobjectXml::pointStyleAsStated_data()
{
    QTest::addColumn<QString>("tags");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QStringList>("written");
    // All three tags equal the style a bare point already has.
    const QString all = QStringLiteral("<tag name='color' value='#ffff00'/><tag name='shape' value='0'/>"
                                       "<tag name='line_width' value='1'/>");
    QTest::newRow("bare") << QString() << QString() << QStringList();
    QTest::newRow("all three as written before") << all << QString()
                                                  << QStringList{"color=#ffff00", "shape=0", "line_width=1"};
    QTest::newRow("colour only") << "<tag name='color' value='#ffff00'/>" << QString() << QStringList{"color=#ffff00"};
    QTest::newRow("shape and width") << "<tag name='shape' value='2'/><tag name='line_width' value='4'/>" << QString()
                                     << QStringList{"shape=2", "line_width=4"};
    QTest::newRow("bare, coloured red") << QString() << "red" << QStringList{"color=#ff0000"};
    QTest::newRow("bare, made 3 wide") << QString() << "width 3" << QStringList{"line_width=3"};
    QTest::newRow("bare, made a triangle") << QString() << "triangle" << QStringList{"shape=2"};
    // Giving a bare point its own default style writes nothing. A point that stated the three tags
    // keeps writing all three even after the same edit, as the next row shows.
    QTest::newRow("bare, given its own style") << QString() << "yellow, width 1" << QStringList();
    QTest::newRow("stated, given the plain style") << all << "yellow, width 1"
                                                   << QStringList{"color=#ffff00", "shape=0", "line_width=1"};
}

void TestGobjectXml::pointStyleAsStated()
{
    QFETCH(QString, tags);
    QFETCH(QString, edit);
    QFETCH(QStringList, written);
    const QString xml = qom(QStringLiteral("<gobject type='point'><vertex x='3' y='4'/>%1</gobject>").arg(tags));
    TreeModel model;
    QVERIFY(model.fromXml(xml, TreeModel::Document::Gobjects));
    TreeItem *point = model.itemFromIndex(model.index(0, 0));
    // The edit column picks the change. The last branch, for any other non-empty text, sets yellow
    // with width 1.
    if (edit == QLatin1String("red"))
        point->setColor(Qt::red);
    else if (edit == QLatin1String("width 3"))
        point->setLineWidth(3);
    else if (edit == QLatin1String("triangle"))
        point->editGobject().pointShape = 2;
    else if (!edit.isEmpty())
        point->setColor(QColor(255, 255, 0)), point->setLineWidth(1);
    const QString out = model.toXml();
    const QDomElement p = firstGobject(out);
    QStringList found;
    for (QDomElement t = p.firstChildElement(QStringLiteral("tag")); !t.isNull();
         t = t.nextSiblingElement(QStringLiteral("tag")))
        found << t.attribute(QStringLiteral("name")) + '=' + t.attribute(QStringLiteral("value"));
    QCOMPARE(found, written);
    // What is written reads back strictly, to the same point and text.
    TreeModel again;
    QVERIFY(again.fromXml(out, TreeModel::Document::Gobjects));
    const Gobject &back = again.itemFromIndex(again.index(0, 0))->gobject();
    QCOMPARE(back.effectiveColour(), point->gobject().effectiveColour());
    QCOMPARE(back.lineWidth, point->gobject().lineWidth);
    QCOMPARE(back.pointShape, point->gobject().pointShape);
    // The reread model writes out exactly the text it was read from.
    QCOMPARE(again.toXml(), out);
}

// Bare points read and written back with one point more: the text grows
// by that point, in the separators it had, and reads back strictly.
void TestGobjectXml::documentOfBarePointsGrowsByAPoint_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<QString>("separator");
    // A million (58 MB one a line; written indented, 76 MB, beyond what the
    // viewer hands back) is the release bench's row.
    QTest::newRow("4,000 without blanks") << 4000 << QString();
    QTest::newRow("4,000 one a line") << 4000 << QStringLiteral("\n");
}

void TestGobjectXml::documentOfBarePointsGrowsByAPoint()
{
    QFETCH(int, points);
    QFETCH(QString, separator);
    QString bare = QStringLiteral("<!DOCTYPE qom>\n<qom>") + separator;
    // About 60 characters per point are reserved, so building 4,000 points does not reallocate
    // repeatedly.
    bare.reserve(qsizetype(points) * 60);
    for (int i = 0; i < points; ++i)
        bare += QStringLiteral("<gobject type=\"point\"><vertex x=\"%1\" y=\"%2\"/></gobject>").arg(i % 4096).arg(i / 4096) +
                separator;
    bare += QStringLiteral("</qom>\n");
    TreeModel model;
    QVERIFY2(model.fromXml(bare, TreeModel::Document::Gobjects), qPrintable(model.errorString()));
    // An unchanged model writes back exactly its input, separators included.
    QCOMPARE(model.toXml(), bare);
    Gobject added(GobjectKind::Point);
    added.colour = Qt::red;
    added.setPosition({7, 8});
    model.appendGobjects({}, {added});
    const QString saved = model.toXml();
    const qint64 grown = gobjectxml::utf8Size(saved) - gobjectxml::utf8Size(bare);
    // The added red point must grow the UTF-8 size by more than 0 and less than 100 bytes.
    QVERIFY2(grown > 0 && grown < 100, qPrintable(QString::number(grown)));
    QVERIFY(gobjectxml::utf8Size(saved) <= gobjectxml::kMaxDocumentBytes);
    TreeModel again;
    QVERIFY2(again.fromXml(saved, TreeModel::Document::Gobjects), qPrintable(again.errorString()));
    QCOMPARE(again.rowCount(), points + 1);
}

// A name, type or description of the sidecar of 100,000 characters: the
// tree shows its beginning and length, an editor starts from the whole, and
// the document keeps it.
void TestGobjectXml::longTextsShownByTheirBeginning()
{
    const QString name = QStringLiteral("cell ") + QString(100000, QLatin1Char('c'));
    // The first 100 characters, then an ellipsis and the full length in the current locale: 100005
    // here, the 5 of "cell " plus 100000.
    const QString shown =
        name.left(100) + QStringLiteral("… (%1 characters)").arg(QLocale().toString(name.size()));
    TreeModel model;
    QVERIFY(model.fromXml(qom(QStringLiteral("<gobject name='%1' type='%1'><tag name='description' value='%1'/></gobject>")
                                  .arg(name)),
                          TreeModel::Document::Gobjects));
    // The same text fills the first three columns; the display role shortens it and the edit role
    // keeps it whole.
    for (int column = 0; column < 3; ++column) {
        QCOMPARE(model.index(0, column).data().toString(), shown);
        QCOMPARE(model.index(0, column).data(Qt::EditRole).toString(), name);
    }
    // The numbered name puts "[1] " before the shortened text, counting rows from one.
    QCOMPARE(model.index(0, 0).data(TreeModel::NumberedNameRole).toString(), QStringLiteral("[1] ") + shown);
    QCOMPARE(model.gobjects().first().name, name);
}

// A document is written back in its own layout: one element a line,
// indented, as this program writes it, or without blanks between its
// elements; a new one, or one without gobjects, indented.
void TestGobjectXml::layoutAsRead_data()
{
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("written");
    // What stands between two gobjects of the root.
    QTest::addColumn<QString>("between");
    const QString indented = QStringLiteral("<!DOCTYPE qom>\n<qom>\n    <gobject name=\"a\" type=\"cell\">\n"
                                            "        <tag name=\"note\">\n            <value>a note of more than twenty-five</value>\n"
                                            "        </tag>\n        <gobject type=\"point\">\n"
                                            "            <vertex x=\"1\" y=\"2\"/>\n        </gobject>\n    </gobject>\n</qom>\n");
    // The indented layout is four spaces per level, and what separates two root gobjects is a
    // newline and four spaces.
    QTest::newRow("indented") << indented << indented << QStringLiteral("\n    ");
    const QString compact = QStringLiteral("<!DOCTYPE qom>\n<qom><gobject name=\"a\" type=\"cell\"><tag name=\"note\">"
                                           "<value>a note of more than twenty-five</value></tag><gobject type=\"point\">"
                                           "<vertex x=\"1\" y=\"2\"/></gobject></gobject></qom>\n");
    QTest::newRow("compact") << compact << compact << QString();
    QString lastLine = compact;
    lastLine.replace(QStringLiteral("</gobject></qom>"), QStringLiteral("</gobject>\n</qom>"));
    // A line break only before the closing root still counts as compact and is written without it.
    QTest::newRow("compact, a line break before the end") << lastLine << compact << QString();
    QString lines = compact;
    lines.replace(QStringLiteral("<qom>"), QStringLiteral("<qom>\n")).replace(QStringLiteral("</qom>"), QStringLiteral("\n</qom>"));
    // One gobject per line with no margin: the separator is a bare newline.
    QTest::newRow("a gobject a line") << lines << lines << QStringLiteral("\n");
    // Without children a gobject shows its margin only before it.
    const QString margins = QStringLiteral("<!DOCTYPE qom>\n<qom>\n    <gobject type=\"a\"/>\n</qom>\n");
    QTest::newRow("indented, without children") << margins << margins << QStringLiteral("\n    ");
    // A root with no gobjects and with attributes gets the DOCTYPE line, double quotes and a
    // trailing newline.
    QTest::newRow("no gobjects") << QStringLiteral("<qom environment='general'/>")
                                 << QStringLiteral("<!DOCTYPE qom>\n<qom environment=\"general\"/>\n") << QString();
    // A margin is kept whatever blanks it is, also for a gobject a line.
    const QString cell = QStringLiteral("<gobject name=\"a\" type=\"cell\"><tag name=\"note\"><value>a note of more than "
                                        "twenty-five</value></tag><gobject type=\"point\"><vertex x=\"1\" y=\"2\"/>"
                                        "</gobject></gobject>");
    const QString point = QStringLiteral("<gobject type=\"point\"><vertex x=\"3\" y=\"4\"/></gobject>");
    const auto document = [](const QString &body) { return QStringLiteral("<!DOCTYPE qom>\n<qom>\n") + body + QStringLiteral("</qom>\n"); };
    const QString tabbed = document(QLatin1Char('\t') + cell + QStringLiteral("\n\t") + point + QLatin1Char('\n'));
    QTest::newRow("tab margin") << tabbed << tabbed << QStringLiteral("\n\t");
    const QString twoBlanks = document(QStringLiteral("  ") + cell + QStringLiteral("\n  ") + point + QLatin1Char('\n'));
    QTest::newRow("two blanks of margin") << twoBlanks << twoBlanks << QStringLiteral("\n  ");
    const QString tabs = QString(indented).replace(QStringLiteral("    "), QStringLiteral("\t"));
    QTest::newRow("indented by tabs") << tabs << tabs << QStringLiteral("\n\t");
    // A document of mixed layouts is written in the layout of most of it.
    const QString pointIndented = QStringLiteral("    <gobject type=\"point\">\n        <vertex x=\"3\" y=\"4\"/>\n    </gobject>\n");
    // One indented point against three one-line cells: the point is rewritten on one line, keeping
    // the four-space margin.
    QTest::newRow("mixed, most of it a gobject a line")
        << document(pointIndented + (QStringLiteral("    ") + cell + QLatin1Char('\n')).repeated(3))
        << document((QStringLiteral("    ") + point + QLatin1Char('\n')) + (QStringLiteral("    ") + cell + QLatin1Char('\n')).repeated(3))
        << QStringLiteral("\n    ");
    QString mostlyIndented = indented;
    mostlyIndented.replace(QStringLiteral("</gobject>\n</qom>"), QStringLiteral("</gobject>\n    ") + point + QStringLiteral("\n</qom>"));
    QString mostlyIndentedWritten = indented;
    mostlyIndentedWritten.replace(QStringLiteral("</gobject>\n</qom>"), QStringLiteral("</gobject>\n") + pointIndented + QStringLiteral("</qom>"));
    // Two indented gobjects against one on a line: the one-line point is written indented.
    QTest::newRow("mixed, most of it indented") << mostlyIndented << mostlyIndentedWritten << QStringLiteral("\n    ");
    QString crlf = indented;
    crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // CR LF line ends are kept, so the separator is CR LF plus the margin.
    QTest::newRow("lines ending in CR LF") << crlf << crlf << QStringLiteral("\r\n    ");
    // A margin of more blanks than a layout has is not repeated.
    QTest::newRow("a margin of a megabyte")
        << document(QString(1 << 20, QLatin1Char(' ')) + cell + QLatin1Char('\n'))
        << document(cell + QLatin1Char('\n')) << QStringLiteral("\n");
}

void TestGobjectXml::layoutAsRead()
{
    QFETCH(QString, read);
    QFETCH(QString, written);
    QFETCH(QString, between);
    TreeModel model;
    QVERIFY(model.fromXml(read, TreeModel::Document::Gobjects));
    QCOMPARE(model.toXml(), written);
    // Drawn on, it keeps the layout; cleared, it is a new document.
    if (model.rowCount() > 0) {
        // A newly drawn point must follow the last gobject with the same separator, whether that
        // gobject ends with a closing tag or self-closes.
        model.appendGobjects({}, {placedPoint()});
        const QString drawn = model.toXml();
        QVERIFY2(drawn.contains(QStringLiteral("</gobject>") + between + QStringLiteral("<gobject")) ||
                     drawn.contains(QStringLiteral("/>") + between + QStringLiteral("<gobject")),
                 qPrintable(drawn));
    }
    // After clear, the old layout is forgotten and the next write uses the default indentation.
    model.clear();
    model.appendGobjects({}, {placedPoint()});
    QVERIFY(model.toXml().startsWith(QStringLiteral("<!DOCTYPE qom>\n<qom>\n    <gobject")));
}

// A margin of 64 tabs before 120 nested groups: repeated per level, the
// document written back grew from 195 KB to 75 MB and was refused. Deep
// levels share the longest margin a line takes; the top level keeps its own.
void TestGobjectXml::deepMarginsGrowBounded()
{
    const QString margin(64, QLatin1Char('\t'));
    constexpr int depth = 120;
    QString read = QStringLiteral("<!DOCTYPE qom>\n<qom>");
    // Each of the 120 nested groups sits on its own line behind the same 64-tab margin.
    for (int level = 0; level < depth; ++level)
        read += QLatin1Char('\n') + margin + QStringLiteral("<gobject type=\"group\">");
    read += QLatin1Char('\n') + margin + QStringLiteral("<gobject type=\"point\"><vertex x=\"1\" y=\"2\"/></gobject>");
    for (int level = 0; level < depth; ++level)
        read += QLatin1Char('\n') + margin + QStringLiteral("</gobject>");
    read += QStringLiteral("\n</qom>\n");
    TreeModel model;
    QVERIFY(model.fromXml(read, TreeModel::Document::Gobjects));
    const QString written = model.toXml();
    // The written text may exceed the input by less than 19,200 characters (2 × 120 × 80).
    QVERIFY2(written.size() < read.size() + 2 * depth * 80, qPrintable(QString::number(written.size())));
    // The top level keeps its 64 tabs, and the level below gets the same 64, not 128.
    QVERIFY(written.contains(QStringLiteral("<qom>\n") + margin + QStringLiteral("<gobject type=\"group\">\n") + margin +
                             QStringLiteral("<gobject")));
    TreeModel again;
    QVERIFY(again.fromXml(written, TreeModel::Document::Gobjects));
    // The shortened margins read back and write out to the same text.
    QCOMPARE(again.toXml(), written);
}

void TestGobjectXml::statisticsRows()
{
    TreeModel model;
    const QString one =
        qom(QStringLiteral("<gobject type='circle'><vertex index='0' x='1' y='1'/><vertex index='1' x='3' y='1'/></gobject>"));
    // Each Statistics read adds one row, the empty document included, so these four reads make
    // rows img00 to img03, of which the test checks three.
    QVERIFY(model.fromXml(one, TreeModel::Document::Statistics));
    QVERIFY(model.fromXml(qom(QString()), TreeModel::Document::Statistics));
    QVERIFY(model.fromXml(one, TreeModel::Document::Statistics));
    QVERIFY(model.fromXml(qom(QStringLiteral("<gobject type='a'/><gobject type='b'/>")), TreeModel::Document::Statistics));
    QCOMPARE(model.rowCount(), 3);
    for (int r = 0; r < 3; ++r) {
        const TreeItem *image = model.itemFromIndex(model.index(r, 0));
        // The name is the row number zero-padded to two digits, and the type repeats it.
        QCOMPARE(image->gobject().name, QStringLiteral("img%1").arg(r, 2, 10, QLatin1Char('0')));
        QCOMPARE(image->gobject().type(), image->gobject().name);
        QVERIFY(!image->isVisible());
    }
    // Row 2's image row holds the two gobjects of that read as children.
    QCOMPARE(model.rowCount(model.index(2, 0)), 2);
}

// A model with a factory gives every graphical node a view, and removing a
// row or clearing the model deletes the views of the nodes going.
void TestGobjectXml::viewsFollowTheRows()
{
    RecordingFactory factory;
    TreeModel model;
    model.setViewFactory(&factory);
    QVERIFY(model.fromXml(qom(QStringLiteral("<gobject type='g'><gobject type='square'/><gobject type='polyline'><tag name='simpleline' value='true'/></gobject></gobject>"
                                             "<gobject type='label'/>")),
                          TreeModel::Document::Gobjects));
    // Three views, for the square, the polyline read as a line and the label; the group "g" gets
    // none.
    QCOMPARE(factory.alive, 3);
    auto *square = static_cast<RecordingView *>(model.itemFromIndex(model.index(0, 0, model.index(0, 0)))->view());
    QVERIFY(square->shown);
    // The colour is set on the group and reaches its square child's view as a change.
    model.itemFromIndex(model.index(0, 0))->setColor(Qt::red);
    QVERIFY(square->changes > 0);
    model.removeRow(0, QModelIndex());
    // Removing the group destroys its two children's views, leaving the label's.
    QCOMPARE(factory.alive, 1);
    model.clear();
    QCOMPARE(factory.alive, 0);
}

// What a sidecar's document says beyond what the gobjects hold as it
// stands refuses it when read strictly (so the viewer keeps it as it is);
// the same document from the image server is shown without it. Made-up
// coordinates are refused either way.
void TestGobjectXml::strictReadingRefuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("axis"); // 0 none, 1 z, 2 t
    QTest::addColumn<QString>("error");
    // shown is whether a lenient reading, and the server's model, accept the text.
    QTest::addColumn<bool>("shown");
    const auto in = [](const char *body) { return qom(QString::fromUtf8(body)); };
    const QString point = QStringLiteral("<gobject type='point'><vertex x='1' y='2' %1/></gobject>");

    QTest::newRow("an HTML page") << "<html><body><p>Notes</p></body></html>" << 0 << "the document element is <html>" << true;
    QTest::newRow("a polygon as the document")
        << "<gobject type='polygon'><vertex x='1' y='2'/><vertex x='3' y='4'/><vertex x='1' y='5'/></gobject>" << 0
        << "the document element is <gobject>" << true;
    QTest::newRow("vertices of an unknown kind") << in("<gobject name='s1' type='spline'><vertex x='1' y='2'/></gobject>")
                                                 << 0 << "the spline \"s1\" has vertices" << true;
    QTest::newRow("a group's own vertices")
        << in("<gobject type='cells'><vertex x='1' y='2'/><gobject type='point'><vertex x='3' y='4'/></gobject></gobject>")
        << 0 << "a cells has vertices" << true;
    QTest::newRow("a nested tag") << in("<gobject type='point'><tag name='a' value='1'><tag name='b' value='2'/></tag></gobject>")
                                  << 0 << "the element <tag> inside <tag>" << true;
    QTest::newRow("an unknown element") << in("<gobject type='point'><note>seen twice</note></gobject>") << 0
                                        << "the element <note> inside <gobject>" << true;
    // The message is shown: a name of the document in it shows its beginning.
    const QString longName = QStringLiteral("note") + QString(100000, QLatin1Char('n'));
    QTest::newRow("a tag of two values, of a long name")
        << qom(QStringLiteral("<gobject type='g'><tag name='%1'><value>a</value><value>b</value></tag></gobject>").arg(longName))
        << 0 << QStringLiteral("a second value of the tag \"%1… (%2 characters)\"").arg(longName.left(100), QLocale().toString(100004))
        << true;
    QTest::newRow("an unknown attribute") << in("<gobject type='point' uri='http://db/7'/>") << 0
                                          << "the attribute \"uri\" of a gobject" << true;
    QTest::newRow("an unknown attribute of a tag") << in("<gobject type='g'><tag name='n' value='1' type='number'/></gobject>")
                                                   << 0 << "the attribute \"type\" of a tag" << true;
    QTest::newRow("a tag of two values")
        << in("<gobject type='g'><tag name='stain'><value>DAPI</value><value>GFP</value></tag></gobject>") << 0
        << "a second value of the tag \"stain\"" << true;
    QTest::newRow("a value twice, attribute and element")
        << in("<gobject type='g'><tag name='stain' value='DAPI'><value>GFP</value></tag></gobject>") << 0
        << "a second value of the tag \"stain\"" << true;
    QTest::newRow("markup in a value")
        << in("<gobject type='g'><tag name='note'><value>a <b>bold</b> note</value></tag></gobject>") << 0
        << "the element <b> inside a tag's value" << true;
    QTest::newRow("a comment") << in("<!-- checked by A. --><gobject type='g'/>") << 0 << "a comment" << true;
    QTest::newRow("a processing instruction") << in("<?render fast?><gobject type='g'/>") << 0 << "a processing instruction"
                                              << true;
    QTest::newRow("text between elements") << in("<gobject type='g'>stray words</gobject>") << 0
                                           << "text outside a tag's value" << true;
    QTest::newRow("a tag without a value") << in("<gobject type='g'><tag name='checked'/></gobject>") << 0
                                           << "the tag \"checked\" without a value" << true;
    QTest::newRow("a tag of an empty value") << in("<gobject type='g'><tag name='checked' value=''/></gobject>") << 0
                                             << "the tag \"checked\" without a value" << true;
    QTest::newRow("a tag without a name") << in("<gobject type='g'><tag value='x'/></gobject>") << 0
                                          << "a tag without a name" << true;
    QTest::newRow("t where pages are z") << qom(point.arg("t='3'")) << 1 << "the vertex attribute \"t\" (this image's pages are z planes)"
                                         << true;
    QTest::newRow("z where the image has no pages") << qom(point.arg("z='3' p='3'")) << 0
                                                    << "the vertex attribute \"z\" (this image has no pages" << true;
    QTest::newRow("a channel") << qom(point.arg("c='1'")) << 1 << "the vertex attribute \"c\"" << true;
    QTest::newRow("p apart from z") << qom(point.arg("z='3' p='4'")) << 1 << "differs from the page 3" << true;
    QTest::newRow("p without z") << qom(point.arg("p='4'")) << 1 << "\"p\" without \"z\"" << true;
    QTest::newRow("a page that is no whole number") << qom(point.arg("z='2.5'")) << 1 << "the vertex page \"2.5\" is no page"
                                                    << true;
    QTest::newRow("a shape's vertices on two pages")
        << in("<gobject type='rectangle'><vertex index='0' x='1' y='1' t='1'/><vertex index='1' x='5' y='5' t='2'/></gobject>")
        << 2 << "lie on different pages" << true;
    QTest::newRow("an ellipse of four vertices")
        << in("<gobject type='ellipse'><vertex x='0' y='0'/><vertex x='2' y='0'/><vertex x='0' y='1'/><vertex x='9' y='9'/></gobject>")
        << 0 << "an ellipse has 4 vertices, and keeps 3" << true;
    QTest::newRow("a point of two vertices") << in("<gobject type='point'><vertex x='0' y='0'/><vertex x='2' y='0'/></gobject>")
                                             << 0 << "has 2 vertices, and keeps 1" << true;
    QTest::newRow("indexes with a gap")
        << in("<gobject type='polygon'><vertex index='0' x='0' y='0'/><vertex index='1' x='4' y='0'/><vertex index='3' x='0' y='4'/></gobject>")
        << 0 << "are not numbered 0 to 2, each once" << true;
    QTest::newRow("an index twice")
        << in("<gobject type='polyline'><vertex index='0' x='0' y='0'/><vertex index='0' x='4' y='0'/></gobject>") << 0
        << "are not numbered 0 to 1" << true;
    QTest::newRow("indexes on some vertices only")
        << in("<gobject type='polyline'><vertex index='0' x='0' y='0'/><vertex x='4' y='0'/></gobject>") << 0
        << "are not numbered 0 to 1" << true;
    QTest::newRow("a negative index") << in("<gobject type='point'><vertex index='-1' x='0' y='0'/></gobject>") << 0
                                      << "the vertex index \"-1\" is no number of 0 or more" << true;
    QTest::newRow("a polygon said to be a simple line")
        << in("<gobject type='polygon'><tag name='simpleline' value='true'/></gobject>") << 0
        << "the tag \"simpleline\" of a polygon says \"true\", which would be written back as \"false\"" << true;
    QTest::newRow("a line style of no name this program knows")
        << in("<gobject type='rectangle'><tag name='line_style' value='wavy'/></gobject>") << 0
        << "says \"wavy\", which would be written back as \"solid\"" << true;
    QTest::newRow("a colour by its name") << in("<gobject name='c' type='circle'><tag name='color' value='red'/></gobject>") << 0
                                          << "the tag \"color\" of the circle \"c\" says \"red\"" << true;
    QTest::newRow("a colour of other characters")
        << in("<gobject type='point'><tag name='color' value='#ff00a٩'/></gobject>") << 0
        << "the tag \"color\" of a point says" << true;
    QTest::newRow("pages to skip of none")
        << in("<gobject type='polyline'><tag name='pages_to_skip' value='0'/></gobject>") << 0
        << "says \"0\", which would be written back not at all" << true;
    QTest::newRow("a point shape beyond the three") << in("<gobject type='point'><tag name='shape' value='7'/></gobject>") << 0
                                                    << "says \"7\", which would be written back as \"0\"" << true;
    QTest::newRow("a line width that is no number")
        << in("<gobject type='polygon'><tag name='line_width' value='thin'/></gobject>") << 0 << "says \"thin\"" << true;
    // What would come back in another spelling, or make another kind.
    QTest::newRow("a flag of another word")
        << in("<gobject type='polyline'><tag name='freehand' value='keep-me'/><vertex x='0' y='0'/><vertex x='4' y='0'/>"
              "</gobject>")
        << 0 << "the tag \"freehand\" of a polyline says \"keep-me\", which would be written back as \"true\"" << true;
    QTest::newRow("a flag in capitals") << in("<gobject type='polygon'><tag name='freehand' value='TRUE'/></gobject>") << 0
                                        << "says \"TRUE\", which would be written back as \"true\"" << true;
    QTest::newRow("a colour in capitals") << in("<gobject type='circle'><tag name='color' value='#FF00aa'/></gobject>")
                                          << 0 << "says \"#FF00aa\", which would be written back as \"#ff00aa\"" << true;
    QTest::newRow("a line width with a leading zero")
        << in("<gobject type='polygon'><tag name='line_width' value='03'/></gobject>") << 0
        << "says \"03\", which would be written back as \"3\"" << true;
    QTest::newRow("a document of a namespace")
        << "<q:qom xmlns:q='urn:lab:qom'><q:gobject type='point'><q:vertex x='1' y='2'/></q:gobject></q:qom>" << 0
        << "the element <q:qom>, of the namespace \"q\"" << true;
    QTest::newRow("a gobject of a namespace")
        << "<qom xmlns:q='urn:lab:qom'><q:gobject type='point'><vertex x='1' y='2'/></q:gobject></qom>" << 0
        << "the element <q:gobject>, of the namespace \"q\"" << true;

    // Never a made-up coordinate, however the document is read.
    QTest::newRow("a vertex without y") << in("<gobject type='polygon'><vertex x='1'/></gobject>") << 0
                                        << "a vertex of a polygon has no y" << false;
    QTest::newRow("a coordinate that is no number") << in("<gobject type='point'><vertex x='left' y='1'/></gobject>") << 0
                                                    << "the vertex x \"left\" of a point is no number" << false;
    QTest::newRow("a coordinate beyond single precision") << in("<gobject type='point'><vertex x='1e39' y='1'/></gobject>")
                                                          << 0 << "is no number" << false;
    QTest::newRow("nan") << in("<gobject type='point'><vertex x='1' y='nan'/></gobject>") << 0 << "is no number" << false;
    QTest::newRow("an ellipse of two vertices")
        << in("<gobject name='e' type='ellipse'><vertex x='0' y='0'/><vertex x='2' y='0'/></gobject>") << 0
        << "the ellipse \"e\" has 2 of the 3 vertices it needs" << false;

    // What follows the document element is judged as when the text comes
    // whole, also where the reader's first part of 64 K ends with it.
    const auto after = [](qsizetype documentLength, const QString &tail) {
        QString text = QStringLiteral("<!DOCTYPE qom>\n<qom><gobject type='point'><vertex x='1' y='2'/></gobject>");
        text += QString(documentLength - text.size() - 6, QLatin1Char(' '));
        return text + QStringLiteral("</qom>") + tail;
    };
    // 200 tests a short text. 65536 puts the end of the root exactly at the end of the reader's
    // first 64 K part.
    for (const qsizetype length : {qsizetype(200), qsizetype(1) << 16}) {
        QTest::addRow("a comment after a document of %lld characters", qlonglong(length))
            << after(length, QStringLiteral("<!-- kept? -->")) << 0 << "a comment, which this program does not keep"
            << true;
        QTest::addRow("text after a document of %lld characters", qlonglong(length))
            << after(length, QStringLiteral("<gobject type='point'/>")) << 0 << "Extra content at end of document"
            << false;
    }
}

void TestGobjectXml::strictReadingRefuses()
{
    QFETCH(QString, text);
    QFETCH(int, axis);
    QFETCH(QString, error);
    QFETCH(bool, shown);
    // The axis column maps 1 to z and 2 to t, and 0 leaves both off.
    const PageAxis pages{axis == 1, axis == 2};
    const QString strict = refusal(text, pages, gobjectxml::Reading::Strict);
    QVERIFY2(strict.contains(error), qPrintable(strict));
    // Every strict refusal starts with the "gobject XML, line" prefix, so the position comes
    // before the fault.
    QVERIFY2(strict.startsWith(QLatin1String("gobject XML, line ")), qPrintable(strict));
    const QString lenient = refusal(text, pages, gobjectxml::Reading::Lenient);
    // A lenient reading accepts exactly the texts marked shown. Where it refuses, it names the
    // same fault.
    QVERIFY2(lenient.isEmpty() == shown, qPrintable(lenient));
    if (!shown)
        QVERIFY2(lenient.contains(error), qPrintable(lenient));

    // The model refuses it the same way, for the viewer and the statistics,
    // and shows it as the server's when it can.
    for (const TreeModel::Document kind : {TreeModel::Document::Gobjects, TreeModel::Document::Statistics}) {
        TreeModel model;
        model.setPageAxis(pages.z, pages.t);
        // A refused read of either kind leaves no rows and keeps the strict message as the error.
        QVERIFY(!model.fromXml(text, kind));
        QCOMPARE(model.errorString(), strict);
        QCOMPARE(model.rowCount(), 0);
    }
    TreeModel shownModel;
    shownModel.setPageAxis(pages.z, pages.t);
    // The server's model accepts exactly what the lenient reading accepts.
    QCOMPARE(shownModel.fromXml(text, TreeModel::Document::ServerGobjects), shown);
}

// What a strict reading keeps: the document element's attributes (a
// namespace declared there, used by nothing, among them), a tag named like
// another kind's setting, a setting given twice (the last one sets it, the
// first stays a tag of its own), entities the document declares. All of it
// reads back the same from what is written, which writes out the same again.
void TestGobjectXml::strictReadingKeeps()
{
    const QString text = QStringLiteral(
        "<?xml version='1.0'?><!DOCTYPE qom [<!ENTITY lab 'Lab 3'>]>\n"
        "<qom environment='general' xmlns:x='urn:x'>"
        "<gobject name='&lab;' type='label'><tag name='line_width' value='4'/><vertex x='1' y='2'/>"
        "<tag name='color' value='#ff00aa'/></gobject>"
        "<gobject type='polygon'><tag name='line_width' value='1'/><tag name='line_width' value='3'/>"
        "<tag name='freehand' value='true'/><vertex x='0' y='0'/><vertex x='4' y='0'/><vertex x='0' y='3'/></gobject>"
        "<gobject type='freehand line'><tag name='color' value='#000000'/></gobject>"
        "</qom>");
    TreeModel model;
    QVERIFY2(model.fromXml(text, TreeModel::Document::Gobjects), qPrintable(model.errorString()));
    const QList<Gobject> read = model.gobjects();
    QCOMPARE(read.size(), 3);
    // The entity the internal subset declares is expanded in the name.
    QCOMPARE(read[0].name, QStringLiteral("Lab 3"));
    // A label has no line width setting, so line_width stays a free tag, while its colour is taken
    // as a setting.
    QCOMPARE(read[0].tagValue(QStringLiteral("line_width")), QStringLiteral("4"));
    QCOMPARE(read[0].colour, QColor(255, 0, 170));
    QCOMPARE(read[1].kind(), GobjectKind::FreehandShape);
    // The second line_width sets 3, and the first stays behind as a free tag of value 1.
    QCOMPARE(read[1].lineWidth, 3);
    QCOMPARE(read[1].tags, (QList<GobjectTag>{{QStringLiteral("line_width"), QStringLiteral("1")}}));
    // "freehand line" written as a type is a kind of its own, so its colour stays a free tag.
    QCOMPARE(read[2].type(), QStringLiteral("freehand line"));
    QCOMPARE(read[2].tagValue(QStringLiteral("color")), QStringLiteral("#000000"));

    // In the document's own layout, without blanks between the elements.
    const QString written = model.toXml();
    // Written without the XML declaration or internal subset: the entity comes out expanded, and
    // root attributes keep their order in double quotes.
    QVERIFY2(written.startsWith(
                 QStringLiteral("<!DOCTYPE qom>\n<qom environment=\"general\" xmlns:x=\"urn:x\"><gobject name=\"Lab 3\"")),
             qPrintable(written));
    TreeModel back;
    QVERIFY2(back.fromXml(written, TreeModel::Document::Gobjects), qPrintable(back.errorString()));
    QCOMPARE(back.gobjects().size(), 3);
    QCOMPARE(back.gobjects()[1].tags, read[1].tags);
    QCOMPARE(back.gobjects()[1].lineWidth, 3);
    QCOMPARE(back.toXml(), written);

    // A template's default, as a reset form holds it, and an empty model.
    model.clear();
    QVERIFY(model.fromXml(QStringLiteral("<qom environment=\"general\"/>"), TreeModel::Document::Gobjects));
    // Root attributes alone survive a round trip; after clear they are gone.
    QCOMPARE(model.toXml(), QStringLiteral("<!DOCTYPE qom>\n<qom environment=\"general\"/>\n"));
    model.clear();
    QCOMPARE(model.toXml(), QStringLiteral("<!DOCTYPE qom>\n<qom/>\n"));
}

void TestGobjectXml::damagedDocuments_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("not XML") << QStringLiteral("<qom><gobject type='point'>") << QStringLiteral("line 1");
    QTest::newRow("empty") << QString() << QStringLiteral("gobject XML");
    QTest::newRow("deep nesting")
        << QStringLiteral("<qom>") + QStringLiteral("<gobject type='g'>").repeated(130) +
               QStringLiteral("</gobject>").repeated(130) + QStringLiteral("</qom>")
        << QStringLiteral("nests deeper than 128");
    // 200,001 vertices in one gobject, one past the limit.
    QTest::newRow("absurd vertex count")
        << QStringLiteral("<qom><gobject type='polyline'>") + QStringLiteral("<vertex x='1' y='2'/>").repeated(200001) +
               QStringLiteral("</gobject></qom>")
        << QStringLiteral("more than 200000 vertices");
    // 11 gobjects of 190,000 vertices each, about 2.09 million elements, over the element limit
    // while each gobject stays under the vertex limit.
    QTest::newRow("absurd element count")
        << QStringLiteral("<qom>") +
               (QStringLiteral("<gobject type='polyline'>") + QStringLiteral("<vertex x='1' y='2'/>").repeated(190000) +
                QStringLiteral("</gobject>"))
                   .repeated(11) +
               QStringLiteral("</qom>")
        << QStringLiteral("more than 2000000 elements");
    // What the viewer would not hand back, it does not read either.
    QTest::newRow("larger than a sidecar holds")
        << QStringLiteral("<qom>") + QString(int(gobjectxml::kMaxDocumentBytes), QLatin1Char(' ')) + QStringLiteral("</qom>")
        << QStringLiteral("larger than the 60 MiB");
}

void TestGobjectXml::damagedDocuments()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    TreeModel model;
    // One row named "kept" is added before the failed reads, and it must survive them.
    model.addRow({})->editGobject().name = QStringLiteral("kept");
    QSignalSpy added(&model, &TreeModel::itemAdded);
    QSignalSpy inserted(&model, &TreeModel::rowsInserted);
    for (const TreeModel::Document kind : {TreeModel::Document::Gobjects, TreeModel::Document::Statistics}) {
        QVERIFY(!model.fromXml(text, kind));
        QVERIFY2(model.errorString().contains(error), qPrintable(model.errorString()));
    }
    // A refused read emits neither announcement nor row insertion.
    QCOMPARE(added.count(), 0);
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(model.rowCount(), 1);
    // Nested just within the limit still reads.
    const int depth = 127;
    // 127 nested groups inside the root: within the nesting limit, unlike the 130 above.
    const QString deep = QStringLiteral("<qom>") + QStringLiteral("<gobject type='g'>").repeated(depth) +
                         QStringLiteral("</gobject>").repeated(depth) + QStringLiteral("</qom>");
    QVERIFY2(model.fromXml(deep, TreeModel::Document::Gobjects), qPrintable(model.errorString()));
    QCOMPARE(model.toXml().count(QStringLiteral("<gobject")), depth + 1);
}

// Absurd values a lenient reading lets through: the numbers it takes as
// best it can, which write out and read back strictly to the same text.
void TestGobjectXml::absurdValuesDoNotCrash()
{
    const QString xml = qom(QStringLiteral(
        "<gobject type='polyline'><vertex index='0' x='3.4028235e38' y='-0' z='1e30'/><vertex index='-7' x='1' y='1' z='-1e30'/>"
        "<vertex index='99999999999' x='3' y='3' z='nan'/><tag name='line_width' value='99999999999'/>"
        "<tag name='pages_to_skip' value='-5'/><tag/><tag name='x'/></gobject>"
        "<gobject type='ellipse'><vertex index='0' x='3e38' y='3e38'/><vertex index='1' x='-3e38' y='1'/><vertex index='2' x='0' y='0'/></gobject>"
        "<gobject type='circle'><vertex index='0' x='0' y='0'/><vertex index='1' x='3.4e38' y='3.4e38'/></gobject>"
        "<gobject type='label'><tag name='font_size' value='-3'/><tag name='color' value='#'/></gobject>"
        "<gobject type='point'><tag name='shape' value='2147483648'/></gobject>"));
    const PageAxis axis{true, false};
    const QList<Gobject> read = readLeniently(xml, axis);
    QCOMPARE(read.size(), 5);
    // The tag named "x" has no value and is not kept.
    QVERIFY(!read[0].hasTag(QStringLiteral("x")));
    // Written and read again strictly, and then to the same text.
    const QString written = gobjectxml::write(read, axis);
    // What the lenient reading let through must read back strictly, and write out to the same
    // text.
    const QList<Gobject> back = readOk(written, axis);
    QCOMPARE(back.size(), 5);
    QCOMPARE(gobjectxml::write(back, axis), written);
    // The huge page numbers were no pages; the point kept a shape it knows.
    QCOMPARE(read[0].vertices[0].page, -1);
    QCOMPARE(read[0].vertices[1].page, -1);
    // The shape 2147483648, past the int range, reads back strictly as shape 0.
    QCOMPARE(back[4].pointShape, 0);
}

// Long texts read as short ones: a character made of two UTF-16 halves
// wherever it falls, a declaration naming another encoding left aside (the
// text is characters already), and a fault far down said at its line.
void TestGobjectXml::longTextsReadWhole_data()
{
    QTest::addColumn<int>("at");
    // Offsets on both sides of 65536, at 131071 and past 200000, so the pair's high half falls at
    // and around part boundaries of 64 K.
    for (const int at : {65534, 65535, 65536, 131071, 200001})
        QTest::addRow("a pair of halves at %d", at) << at;
}

void TestGobjectXml::longTextsReadWhole()
{
    QFETCH(int, at);
    const QString head = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<qom>");
    const QString open = QStringLiteral("<gobject type=\"point\"><tag name=\"note\" value=\"");
    // The é's fill the text so that the high half of the pair sits exactly at index at, which the
    // check below confirms.
    const QString value = QString(at - head.size() - open.size(), QChar(u'\u00e9')) + QString::fromUtf8("\U0001F600") +
                          QStringLiteral("\u00b5");
    const QString xml = head + open + value + QStringLiteral("\"/><vertex x=\"1\" y=\"2\"/></gobject></qom>");
    QCOMPARE(xml.at(at), QChar(0xd83d));
    const QList<Gobject> read = readOk(xml);
    QCOMPARE(read.size(), 1);
    // The whole value, pair included, is read although the declaration names ISO-8859-1.
    QCOMPARE(read.first().tagValue(QStringLiteral("note")), value);

    QString lines;
    // One gobject per line, at/40 lines in all, after the line holding the root.
    for (int i = 0; i < at / 40; ++i)
        lines += QStringLiteral("<gobject type=\"point\"/>\n");
    const QString damaged = QStringLiteral("<qom>\n") + lines + QStringLiteral("<gobject type=\"point\"></qom>");
    const QString error = refusal(damaged, {}, gobjectxml::Reading::Lenient);
    // The unclosed gobject sits on line at/40 + 2, and the message must name that line.
    QVERIFY2(error.startsWith(QStringLiteral("gobject XML, line %1,").arg(at / 40 + 2)), qPrintable(error));
}

QTEST_MAIN(TestGobjectXml)
#include "tst_gobjectxml.moc"
