// The gobject XML: random trees written and read back give the same text,
// the value and page attributes, type folding, groups and unknown kinds,
// the statistics rows, and damaged documents from sidecars or servers.
#include "itemtestsupport.h"
#include "primitives/glabel.h"
#include "primitives/gpoint.h"
#include "primitives/gpolyline.h"
#include "primitives/gshapes.h"
#include "treemodel.h"

#include <QDomDocument>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include "testsupport.h"

namespace {

// The eleven kind names that addRandomRows picks from for rows that are not groups; each is handed
// to TreeModel::createGraphicsItem, and fillGobject branches on several of them by exact text.
const QStringList kKinds = {QStringLiteral("ellipse"),        QStringLiteral("circle"),
                            QStringLiteral("rectangle"),      QStringLiteral("square"),
                            QStringLiteral("polyline"),       QStringLiteral("polygon"),
                            QStringLiteral("freehand line"),  QStringLiteral("freehand shape"),
                            QStringLiteral("line"),           QStringLiteral("label"),
                            QStringLiteral("point")};
// Five line-style names; fillGobject picks one with bounded(5), so the bound there has to match
// the count here.
const QStringList kStyles = {QStringLiteral("solid"), QStringLiteral("dashed"), QStringLiteral("dotted"),
                             QStringLiteral("dash-dotted"), QStringLiteral("dash-dot-dotted")};

// Coordinates on a half-pixel grid survive single precision exactly.
double coordinate(QRandomGenerator &random)
{
    // bounded(8000) gives 0 to 7999, so the result runs from 0 to 3999.5 in steps of 0.5; a draw
    // of 7 gives 3.5.
    return double(random.bounded(8000)) / 2;
}

// Builds a string of 0 to maxLength characters, both ends included, from an alphabet that mixes
// XML markup characters, non-ASCII letters and tab, newline and carriage return, so the writer's
// escaping and whitespace handling are both exercised.
QString randomText(QRandomGenerator &random, int maxLength)
{
    static const QString alphabet = QStringLiteral("abcXYZ 019 &<>\"'éµ→.-_[]\t\n\r");
    QString text;
    // maxLength + 1 makes the bound inclusive: maxLength 6 gives lengths 0 to 6, and an empty
    // string is possible.
    const int length = int(random.bounded(maxLength + 1));
    for (int i = 0; i < length; ++i)
        text += alphabet.at(int(random.bounded(int(alphabet.size()))));
    return text;
}

// Gives a freshly created item geometry, position, page and style according to its dynamic type.
// It also sets the node-level polyline settings for the three kinds that carry them. The order of
// random draws fixes which tree each seed produces, so any reordering changes every seeded test
// case.
void fillGobject(TreeItem *node, const QString &kind, QRandomGenerator &random)
{
    QGraphicsItem *item = node->item();
    VXGraphicsItemInfo *info = itemInfo(item);
    // Drawn for every kind, even polylines that never use it, so the draw sequence stays the same
    // whatever the kind; the range is -1 to 2.
    const int page = int(random.bounded(4)) - 1;
    if (auto *e = dynamic_cast<QGraphicsEllipseItem *>(item)) {
        // A circle takes its height from its width so it stays round; sizes run from 1 to about
        // 501, and a coordinate of 80 gives 80 / 8 + 1 = 11.
        const double w = coordinate(random) / 8 + 1, h = kind == QLatin1String("circle") ? w : coordinate(random) / 8 + 1;
        e->setRect(-w / 2, -h / 2, w, h);
    } else if (auto *r = dynamic_cast<QGraphicsRectItem *>(item)) {
        // Sizes run from -100 to just under 400, so negative widths and heights occur. A
        // coordinate of 0 gives w = -100 and a rect starting at x = 50 with width -100.
        const double w = coordinate(random) / 8 - 100, h = coordinate(random) / 8 - 100;
        r->setRect(-w / 2, -h / 2, w, h);
    } else if (auto *p = dynamic_cast<gPolyline *>(item)) {
        // Zero to five vertices, each with its own page from -1 to 2, so empty polylines are
        // generated too.
        const int n = int(random.bounded(6));
        for (int v = 0; v < n; ++v)
            p->addVertex(coordinate(random), coordinate(random), int(random.bounded(4)) - 1);
    } else if (auto *point = dynamic_cast<gPoint *>(item)) {
        // Point shapes 0 to 2.
        point->setPointShape(int(random.bounded(3)));
    } else if (auto *label = dynamic_cast<gLabel *>(item)) {
        label->setFontSize(8 + int(random.bounded(20)));
        // The mask keeps only the red, green and blue bits of the random number, the same part
        // that colorToString writes as #rrggbb.
        label->setColor(QColor::fromRgb(random.generate() & 0xffffff));
    }
    // The 300 offset keeps positions between 300 and 4299.5.
    item->setPos(coordinate(random) + 300, coordinate(random) + 300);
    // Polylines skip the item page because each of their vertices already carries its own page
    // from addVertex.
    if (!dynamic_cast<gPolyline *>(item))
        info->setPage(page);
    // Labels get no pen or line settings. Every other kind is cast straight to
    // QAbstractGraphicsShapeItem, so each non-label kind that createGraphicsItem returns must be a
    // shape item.
    if (kind != QLatin1String("label")) {
        auto *shape = dynamic_cast<QAbstractGraphicsShapeItem *>(item);
        shape->setPen(QPen(QColor::fromRgb(random.generate() & 0xffffff), 1));
        info->setLineWidth(1 + int(random.bounded(5)));
        info->setLineStyle(kStyles.at(int(random.bounded(5))));
    }
    // Only these three kinds get node settings, and "freehand shape" gets none, in line with what
    // freehandShapeWritesNoNodeSettings expects the writer to emit.
    if (kind == QLatin1String("polyline") || kind == QLatin1String("polygon") || kind == QLatin1String("line")) {
        node->setAutoPageAdvance(random.bounded(2));
        node->setShowPrevPoints(random.bounded(2));
        node->setVertexShape(QStringList{"rectangle", "circle", "triangle", "none"}.at(int(random.bounded(4))));
        node->setPagesToSkip(int(random.bounded(3)));
        // Exactly one of the two page-created flags is set, the same pairing the reader produces
        // for "all" and for the default "current".
        const bool all = random.bounded(2);
        node->setPageCreated(all, !all);
    }
}

// A random tree: groups of other types, gobjects of every kind, names,
// descriptions, validity and free tags with short and long values.
void addRandomRows(TreeModel &model, const QModelIndex &parent, QRandomGenerator &random, int depth)
{
    // One to four rows on each level.
    const int rows = 1 + int(random.bounded(4));
    for (int r = 0; r < rows; ++r) {
        // Groups appear only at depths 0 to 2 and on one draw in four, so the tree has at most
        // four levels.
        const bool group = depth < 3 && random.bounded(4) == 0;
        // A group's type is "group of " plus up to six random characters, which can include XML
        // markup, so arbitrary type text is written and read back. The kind draw happens only for
        // non-groups.
        const QString kind = group ? QStringLiteral("group of ") + randomText(random, 6) : kKinds.at(int(random.bounded(int(kKinds.size()))));
        // release() passes ownership of the new item to the model row.
        TreeItem *node = model.addRow(parent, TreeModel::createGraphicsItem(kind).release());
        node->setGobjectType(kind);
        // The name is empty on one draw in three, which also tests rows without a name.
        node->setName(random.bounded(3) ? randomText(random, 12) : QString());
        if (random.bounded(2))
            node->setDescription(randomText(random, 40));
        // A validity tag on about one row in three, correct or incorrect with equal chance.
        if (random.bounded(3) == 0)
            node->setTag(QStringLiteral("validity"), random.bounded(2) ? QStringLiteral("correct") : QStringLiteral("incorrect"));
        // Every row gets one tag with up to 50 characters. Values over the 25-unit limit from
        // valueLengthRule are written as child elements and shorter ones as attributes, so both
        // forms appear.
        node->setTag(QStringLiteral("note ") + QString::number(r), randomText(random, 50));
        node->linkItem();
        // Rows whose kind gives no item, as groups with random type names may, are left without
        // geometry.
        if (node->item())
            fillGobject(node, kind, random);
        // Recurses under the row just appended, which is the parent's last row.
        if (group)
            addRandomRows(model, model.index(model.rowCount(parent) - 1, 0, parent), random, depth + 1);
    }
}

// The result of setContent is not checked. On text that does not parse, the document stays empty,
// the returned element is null, and the caller's later comparisons fail.
QDomElement firstGobject(const QString &xml)
{
    QDomDocument document;
    document.setContent(xml);
    return document.documentElement().firstChildElement(QStringLiteral("gobject"));
}

// Returns the first tag with the given name, reading the value attribute when present and
// otherwise the text of a value child element. The "<absent>" marker lets tests tell a missing tag
// from an empty value.
QString tagValue(const QDomElement &gobject, const QString &name)
{
    for (QDomElement t = gobject.firstChildElement(QStringLiteral("tag")); !t.isNull(); t = t.nextSiblingElement(QStringLiteral("tag")))
        if (t.attribute(QStringLiteral("name")) == name)
            return t.hasAttribute(QStringLiteral("value")) ? t.attribute(QStringLiteral("value"))
                                                           : t.firstChildElement(QStringLiteral("value")).text();
    return QStringLiteral("<absent>");
}

// Wraps a body in the doctype and root element the reader expects; an empty body gives a document
// with no gobjects.
QString qom(const QString &body)
{
    return QStringLiteral("<!DOCTYPE qom>\n<qom>") + body + QStringLiteral("</qom>");
}

// A layer whose items live in its scene.
struct SceneLayer : RecordingLayer {
    QGraphicsScene scene;
    QGraphicsItem *createItem(const QString &type, bool) override
    {
        QGraphicsItem *item = TreeModel::createGraphicsItem(type).release();
        if (item) {
            itemInfo(item)->setLayer(this);
            scene.addItem(item);
        }
        return item;
    }
};

} // namespace

// Each slot with a _data partner runs once for each row of that table, reading the columns with
// QFETCH.
class TestGobjectXml : public QObject
{
    Q_OBJECT

private slots:
    void randomTreesAreAFixedPoint_data();
    void randomTreesAreAFixedPoint();
    void documentShape();
    void valueLengthRule_data();
    void valueLengthRule();
    void pageAttributes_data();
    void pageAttributes();
    void readingPagesByAxis();
    void foldingPrecedence_data();
    void foldingPrecedence();
    void freehandShapeWritesNoNodeSettings();
    void groupsAndUnknownKinds();
    void shapesFromVertices();
    void labelsAndPoints();
    void statisticsRows();
    void withLayerTheLayerMakesTheItems();
    void damagedDocuments_data();
    void damagedDocuments();
    void absurdValuesDoNotCrash();
};

void TestGobjectXml::randomTreesAreAFixedPoint_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("pagesInZ");
    QTest::addColumn<bool>("pagesInT");
    // Seed 4 gives z only, seed 5 gives t only and seed 6 gives neither, so about a third of the
    // trees use each setting and none uses both axes.
    for (quint32 seed = 1; seed <= 24; ++seed)
        QTest::addRow("seed %u", seed) << seed << bool(seed % 3 == 1) << bool(seed % 3 == 2);
}

// Writes a random tree, reads it into a second model with the same page axis, and writes it again.
// Identical text shows that writing and reading form a fixed point for every kind, tag and
// attribute the generator produces.
void TestGobjectXml::randomTreesAreAFixedPoint()
{
    QFETCH(quint32, seed);
    QFETCH(bool, pagesInZ);
    QFETCH(bool, pagesInT);
    QRandomGenerator random(seed);
    TreeModel model;
    // Vertex page attributes depend on the axis, so the reader must use the same setting as the
    // writer for the text to match.
    model.setPageAxis(pagesInZ, pagesInT);
    addRandomRows(model, {}, random, 0);
    const QString written = model.toXml();
    // Kept as seeds for the reader's fuzzing.
    QFile seedFile(testsupport::outPath(QStringLiteral("random-tree-%1.qom").arg(seed)));
    // QVERIFY returns from the test when the file cannot be opened, so the round trip is skipped
    // in that case.
    QVERIFY(seedFile.open(QIODevice::WriteOnly));
    seedFile.write(written.toUtf8());
    seedFile.close();

    TreeModel back;
    back.setPageAxis(pagesInZ, pagesInT);
    // errorString is printed only when the read fails.
    QVERIFY2(back.fromXml(written, QStringLiteral("gobject")), qPrintable(back.errorString()));
    const QString again = back.toXml();
    // The line-by-line check reports the first differing line with its 1-based number. When one
    // text is a line prefix of the other, no line differs and the full QCOMPARE below catches it.
    if (again != written) {
        const QStringList a = written.split('\n'), b = again.split('\n');
        for (int i = 0; i < std::min(a.size(), b.size()); ++i)
            QVERIFY2(a[i] == b[i], qPrintable(QStringLiteral("line %1:\n%2\n%3").arg(i + 1).arg(a[i], b[i])));
    }
    QCOMPARE(again, written);
    // Only top-level row counts are compared; deeper structure is covered by the text comparison.
    QCOMPARE(back.rowCount(), model.rowCount());
    // Every gobject read back is visible.
    QCOMPARE(back.data(back.index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
}

// Checks the exact layout: the doctype, four-space indentation, a self-closing element for an
// empty group, and the defaults written for a fresh point, which are colour #ffff00, shape 0 and
// line width 2, with no name attribute and a vertex without an index.
void TestGobjectXml::documentShape()
{
    TreeModel model;
    TreeItem *node = model.addRow({}, TreeModel::createGraphicsItem(QStringLiteral("point")).release());
    node->setGobjectType(QStringLiteral("point"));
    model.addRow({}, nullptr)->setGobjectType(QStringLiteral("group"));
    const QString xml = model.toXml();
    QVERIFY(xml.startsWith(QStringLiteral("<!DOCTYPE qom>\n<qom>\n    <gobject type=\"point\">\n        <tag ")));
    QVERIFY(xml.contains(QStringLiteral("\n    <gobject type=\"group\"/>\n")));
    const QDomElement point = firstGobject(xml);
    QVERIFY(!point.hasAttribute(QStringLiteral("name")));
    QCOMPARE(tagValue(point, QStringLiteral("color")), QStringLiteral("#ffff00"));
    QCOMPARE(tagValue(point, QStringLiteral("shape")), QStringLiteral("0"));
    QCOMPARE(tagValue(point, QStringLiteral("line_width")), QStringLiteral("2"));
    QCOMPARE(point.firstChildElement(QStringLiteral("vertex")).hasAttribute(QStringLiteral("index")), false);
    // Hex digits are read in either case: "0a" gives 10 and "0B" gives 11, while the unparsable
    // "zZ" gives 0.
    QCOMPARE(TreeModel::colorFromString(QStringLiteral("#0a0BzZ")), QColor(10, 11, 0));
    // Written lower case with two digits per channel: 1 gives "01", 171 gives "ab" and 255 gives
    // "ff".
    QCOMPARE(TreeModel::colorToString(QColor(1, 171, 255)), QStringLiteral("#01abff"));
}

void TestGobjectXml::valueLengthRule_data()
{
    // A negative length asks for a value of that many UTF-16 units that ends in a character
    // outside the BMP.
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("attribute");
    QTest::newRow("25 characters") << 25 << true;
    QTest::newRow("26 characters") << 26 << false;
    // -25 gives 23 letters plus a two-unit character: 25 units, 24 characters, still written as an
    // attribute.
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
    TreeModel model;
    TreeItem *node = model.addRow({}, nullptr);
    // A group with no item writes no vertex or style tags, so the first tag element is the remark.
    node->setGobjectType(QStringLiteral("group"));
    node->setTag(QStringLiteral("remark"), value);
    const QString xml = model.toXml();
    const QDomElement tag = firstGobject(xml).firstChildElement(QStringLiteral("tag"));
    // An empty value produces no tag element at all.
    if (value.isEmpty()) {
        QVERIFY(tag.isNull());
        return;
    }
    // Exactly one of the two forms, attribute or value child, is present.
    QCOMPARE(tag.hasAttribute(QStringLiteral("value")), attribute);
    QCOMPARE(tag.firstChildElement(QStringLiteral("value")).isNull(), attribute);
    TreeModel back;
    QVERIFY(back.fromXml(xml, QStringLiteral("gobject")));
    // Reading must restore the value exactly, including the surrogate pair and long values stored
    // as child elements.
    QCOMPARE(back.itemFromIndex(back.index(0, 0))->tagValue(QStringLiteral("remark")), value);
}

void TestGobjectXml::pageAttributes_data()
{
    // With exactly one axis, page 3 is written as p plus that axis's attribute. With both axes, no
    // axis, or page -1 (all pages), neither is written, and c is never expected.
    QTest::addColumn<bool>("z");
    QTest::addColumn<bool>("t");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("attributes");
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
    TreeModel model;
    model.setPageAxis(z, t);
    TreeItem *node = model.addRow({}, TreeModel::createGraphicsItem(QStringLiteral("circle")).release());
    node->setGobjectType(QStringLiteral("circle"));
    // Relies on the "circle" kind producing a gCircle.
    static_cast<gCircle *>(node->item())->setRect(-2, -2, 4, 4);
    node->item()->setPos(7.5, 9);
    static_cast<gCircle *>(node->item())->setPage(page);
    const QDomElement vertex = firstGobject(model.toXml()).firstChildElement(QStringLiteral("vertex"));
    QStringList found;
    // The fixed p, t, z, c order makes the joined string independent of the order of attributes in
    // the XML.
    for (const char *name : {"p", "t", "z", "c"})
        if (vertex.hasAttribute(QLatin1String(name)))
            found << QStringLiteral("%1=%2").arg(QLatin1String(name), vertex.attribute(QLatin1String(name)));
    QCOMPARE(found.join(' '), attributes);
    // Vertex 0 carries the item position, so its x is the 7.5 passed to setPos.
    QCOMPARE(vertex.attribute(QStringLiteral("x")), QStringLiteral("7.5"));
    QCOMPARE(vertex.attribute(QStringLiteral("index")), QStringLiteral("0"));
}

void TestGobjectXml::readingPagesByAxis()
{
    // Vertex 0 carries z, t, p and c at once, so each axis setting shows which attribute it reads.
    // Vertex 3 has a fractional z.
    const QString xml = qom(QStringLiteral(
        "<gobject type='polyline'>"
        "<vertex index='0' x='1' y='1' z='2' t='5' p='7' c='1'/>"
        "<vertex index='1' x='2' y='2' t='6'/>"
        "<vertex index='2' x='-3' y='3' z='9'/>"
        "<vertex index='3' x='4' y='4' z='4.9'/>"
        "</gobject>"));
    // With the z axis, vertex 0 gets page 2 from z and ignores t = 5 and p = 7, and vertex 3's z
    // of 4.9 becomes page 4.
    TreeModel model;
    model.setPageAxis(true, false);
    QVERIFY(model.fromXml(xml, QStringLiteral("gobject")));
    const auto *line = static_cast<gPolyline *>(model.itemFromIndex(model.index(0, 0))->item());
    QCOMPARE(line->vertexCount(), 4);
    // z only; a vertex without z is on all pages; a negative x counts as
    // missing: (0, 0), the page running on.
    QCOMPARE(line->vertexAt(0).page, 2);
    QCOMPARE(line->vertexAt(1).page, -1);
    QCOMPARE(line->vertexAt(2).page, -1);
    QCOMPARE(QPointF(line->vertexAt(2).x, line->vertexAt(2).y), QPointF(0, 0));
    QCOMPARE(line->vertexAt(3).page, 4);

    // With the t axis, vertices 0 and 1 take their pages from t as 5 and 6, and vertex 3, which
    // has only z, is on all pages.
    TreeModel byT;
    byT.setPageAxis(false, true);
    QVERIFY(byT.fromXml(xml, QStringLiteral("gobject")));
    const auto *lineT = static_cast<gPolyline *>(byT.itemFromIndex(byT.index(0, 0))->item());
    QCOMPARE(lineT->vertexAt(0).page, 5);
    QCOMPARE(lineT->vertexAt(1).page, 6);
    QCOMPARE(lineT->vertexAt(3).page, -1);

    // Without indexes the polyline family finds no vertex: all at (0, 0).
    TreeModel noIndex;
    QVERIFY(noIndex.fromXml(qom(QStringLiteral("<gobject type='polygon'><vertex x='5' y='5'/><vertex x='6' y='6'/></gobject>")),
                            QStringLiteral("gobject")));
    const auto *polygon = static_cast<gPolyline *>(noIndex.itemFromIndex(noIndex.index(0, 0))->item());
    // Both vertices are still created even though neither finds its position.
    QCOMPARE(polygon->vertexCount(), 2);
    QCOMPARE(QPointF(polygon->vertexAt(1).x, polygon->vertexAt(1).y), QPointF(0, 0));
}

void TestGobjectXml::foldingPrecedence_data()
{
    // The freehand and simpleline tag values decide the kind read from a polyline or polygon
    // element.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("freehand");
    QTest::addColumn<QString>("simpleline");
    QTest::addColumn<QString>("kind");
    QTest::newRow("polyline") << "polyline" << "false" << "false" << "polyline";
    // freehand true beats simpleline true.
    QTest::newRow("freehand wins") << "polyline" << "true" << "true" << "freehand line";
    // "TRUE" counts as true and "0" as false.
    QTest::newRow("line") << "polyline" << "0" << "TRUE" << "line";
    QTest::newRow("polygon ignores simpleline") << "polygon" << "" << "true" << "polygon";
    // "yes" counts as true for freehand.
    QTest::newRow("freehand shape") << "polygon" << "yes" << "false" << "freehand shape";
    QTest::newRow("false in any case") << "polygon" << "False" << "" << "polygon";
}

// Reading folds the two flag tags into the node's kind and the item's kind name. Writing back
// restores the element type and writes both flags explicitly as "true" or "false".
void TestGobjectXml::foldingPrecedence()
{
    QFETCH(QString, type);
    QFETCH(QString, freehand);
    QFETCH(QString, simpleline);
    QFETCH(QString, kind);
    TreeModel model;
    QVERIFY(model.fromXml(qom(QStringLiteral("<gobject type='%1'><tag name='freehand' value='%2'/>"
                                             "<tag name='simpleline' value='%3'/>"
                                             "<vertex index='0' x='1' y='2'/><vertex index='1' x='3' y='4'/></gobject>")
                                  .arg(type, freehand, simpleline)),
                          QStringLiteral("gobject")));
    TreeItem *node = model.itemFromIndex(model.index(0, 0));
    QCOMPARE(node->gobjectType(), kind);
    auto *line = dynamic_cast<gPolyline *>(node->item());
    QVERIFY(line);
    QCOMPARE(line->kindName(), kind);
    // The freehand flag is used up by the folding and not kept as a free tag.
    QVERIFY(!node->hasTag(QStringLiteral("freehand")));
    // Written back folded, with the flags that the folding drops.
    const QDomElement written = firstGobject(model.toXml());
    QCOMPARE(written.attribute(QStringLiteral("type")), type);
    QCOMPARE(tagValue(written, QStringLiteral("freehand")), QString::fromLatin1(kind.startsWith(QLatin1String("freehand")) ? "true" : "false"));
    QCOMPARE(tagValue(written, QStringLiteral("simpleline")), QString::fromLatin1(kind == QLatin1String("line") ? "true" : "false"));
}

// A freehand shape is written as a polygon with freehand true and none of the five node-setting
// tags, even with pages_to_skip set to 3. Reading it back gives the freehand shape kind, with
// page_created defaulting to the current page.
void TestGobjectXml::freehandShapeWritesNoNodeSettings()
{
    TreeModel model;
    TreeItem *node = model.addRow({}, TreeModel::createGraphicsItem(QStringLiteral("freehand shape")).release());
    node->setGobjectType(QStringLiteral("freehand shape"));
    node->setPagesToSkip(3);
    static_cast<gPolyline *>(node->item())->addVertex(1, 1, -1);
    const QDomElement e = firstGobject(model.toXml());
    QCOMPARE(e.attribute(QStringLiteral("type")), QStringLiteral("polygon"));
    QCOMPARE(tagValue(e, QStringLiteral("freehand")), QStringLiteral("true"));
    for (const char *absent : {"page_created", "auto_page_advance", "show_prev_points", "vertex_shape", "pages_to_skip"})
        QCOMPARE(tagValue(e, QLatin1String(absent)), QStringLiteral("<absent>"));

    TreeModel back;
    QVERIFY(back.fromXml(model.toXml(), QStringLiteral("gobject")));
    TreeItem *read = back.itemFromIndex(back.index(0, 0));
    QCOMPARE(read->gobjectType(), QStringLiteral("freehand shape"));
    QVERIFY(read->pageCreatedCurrent() && !read->pageCreatedAll());

    // page_created "all" and the polyline settings on a polygon.
    TreeModel polygon;
    // A plain polygon accepts all the polyline settings. "all" sets only pageCreatedAll, the value
    // "1" counts as true for auto_page_advance, and "circle" becomes vertex shape 1 on the item.
    QVERIFY(polygon.fromXml(qom(QStringLiteral("<gobject type='polygon'><tag name='page_created' value='all'/>"
                                               "<tag name='pages_to_skip' value='2'/><tag name='vertex_shape' value='circle'/>"
                                               "<tag name='show_prev_points' value='false'/>"
                                               "<tag name='auto_page_advance' value='1'/></gobject>")),
                            QStringLiteral("gobject")));
    TreeItem *p = polygon.itemFromIndex(polygon.index(0, 0));
    QVERIFY(p->pageCreatedAll() && !p->pageCreatedCurrent());
    QCOMPARE(p->pagesToSkip(), 2);
    QCOMPARE(p->vertexShape(), QStringLiteral("circle"));
    QVERIFY(!p->showPrevPoints() && p->autoPageAdvance());
    auto *item = static_cast<gPolyline *>(p->item());
    QCOMPARE(item->vertexShape(), 1);
    QVERIFY(!item->showPrevPoints() && item->autoPageAdvance());
    // Unlike a freehand shape, a polygon writes its node settings back.
    QCOMPARE(tagValue(firstGobject(polygon.toXml()), QStringLiteral("pages_to_skip")), QStringLiteral("2"));
}

void TestGobjectXml::groupsAndUnknownKinds()
{
    // The "nucleus" element has a name, a tag and four child elements. Three of them are gobjects,
    // of types point, unknown and a literal "freehand line", and the fourth, <other/>, is not a
    // gobject. A typeless gobject follows at the top level.
    const QString xml = qom(QStringLiteral(
        "<gobject name='cells' type='nucleus'><tag name='validity' value='correct'/>"
        "<gobject type='point'><vertex x='3' y='4'/></gobject><other/><gobject type='unknown'/>"
        "<gobject type='freehand line'><vertex index='0' x='1' y='1'/><tag name='freehand' value='true'/></gobject>"
        "</gobject><gobject/>"));
    TreeModel model;
    QSignalSpy added(&model, &TreeModel::itemAdded);
    QVERIFY(model.fromXml(xml, QStringLiteral("gobject")));
    // One read emits itemAdded once, with an invalid (root) index, rather than once per row.
    QCOMPARE(added.count(), 1);
    QVERIFY(!added.at(0).at(0).value<QModelIndex>().isValid());
    QCOMPARE(model.rowCount(), 2);
    TreeItem *group = model.itemFromIndex(model.index(0, 0));
    // A group type gives no graphics item, yet the row keeps its tags and is visible.
    QCOMPARE(group->item(), nullptr);
    // The non-gobject child element is dropped, leaving three children.
    QCOMPARE(group->childCount(), 3);
    QCOMPARE(group->tagValue(QStringLiteral("validity")), QStringLiteral("correct"));
    QVERIFY(group->isVisible());
    // Written unfolded, "freehand line" is no kind the reader knows.
    TreeItem *unfolded = group->child(2);
    QCOMPARE(unfolded->gobjectType(), QStringLiteral("freehand line"));
    QCOMPARE(unfolded->item(), nullptr);
    // A gobject without a type attribute still becomes a row with an empty type.
    QCOMPARE(model.itemFromIndex(model.index(1, 0))->gobjectType(), QString());

    const QDomElement written = firstGobject(model.toXml());
    QCOMPARE(written.attribute(QStringLiteral("type")), QStringLiteral("nucleus"));
    QCOMPARE(tagValue(written, QStringLiteral("validity")), QStringLiteral("correct"));
    // elementsByTagName counts descendants only, so this is the three children, the unknown type
    // among them.
    QCOMPARE(written.elementsByTagName(QStringLiteral("gobject")).size(), 3);
    const QDomElement last = written.lastChildElement(QStringLiteral("gobject"));
    // The unfolded "freehand line" row has no item, so it is written with type polyline and no
    // vertex or tag children.
    QCOMPARE(last.attribute(QStringLiteral("type")), QStringLiteral("polyline"));
    QVERIFY(last.firstChildElement().isNull());

    // A text without gobjects still announces the read.
    QVERIFY(model.fromXml(qom(QString()), QStringLiteral("gobject")));
    QCOMPARE(added.count(), 2);
    // Read under the "edit_schema" kind, the same text again gives two top-level rows.
    QVERIFY(model.fromXml(xml, QStringLiteral("edit_schema")));
    QCOMPARE(model.rowCount(), 2);
}

void TestGobjectXml::shapesFromVertices()
{
    // The ellipse's vertices arrive out of index order and are placed by index. Its vertex 1 has a
    // negative x, and its style tags are read into the pen.
    const QString xml = qom(QStringLiteral(
        "<gobject type='ellipse'><vertex index='2' x='10' y='26'/><vertex index='0' x='10' y='20'/>"
        "<vertex index='1' x='-2' y='20'/><tag name='line_width' value='3'/><tag name='line_style' value='dotted'/>"
        "<tag name='color' value='#102030'/></gobject>"
        "<gobject type='circle'><vertex index='0' x='10' y='10'/><vertex index='1' x='13' y='14'/></gobject>"
        "<gobject type='rectangle'><vertex index='0' x='10' y='10'/><vertex index='1' x='4' y='18'/></gobject>"));
    TreeModel model;
    QVERIFY(model.fromXml(xml, QStringLiteral("gobject")));
    // Vertex 1 with x = -2 counts as (0, 0): the width comes from x2 = 10.
    auto *ellipse = static_cast<gEllipse *>(model.itemFromIndex(model.index(0, 0))->item());
    QCOMPARE(ellipse->rect(), QRectF(0, -6, 0, 12));
    // Vertex 0, at (10, 20), is the centre and becomes the position. The height is 2 × (26 - 20) =
    // 12, so the rect starts at y = -6.
    QCOMPARE(ellipse->pos(), QPointF(10, 20));
    QCOMPARE(ellipse->lineWidth(), 3);
    QCOMPARE(ellipse->pen().style(), Qt::DotLine);
    QCOMPARE(ellipse->pen().color(), QColor(0x10, 0x20, 0x30));
    auto *circle = static_cast<gCircle *>(model.itemFromIndex(model.index(1, 0))->item());
    // The circle's second vertex is 5 away from its centre ((13-10)² + (14-10)² = 25), which gives
    // a rect of -5 to 5.
    QCOMPARE(circle->rect(), QRectF(-5, -5, 10, 10));
    auto *rect = static_cast<gRect *>(model.itemFromIndex(model.index(2, 0))->item());
    // The rectangle's two corners, (10, 10) and (4, 18), set its position at their midpoint (7,
    // 14). Relative to that point the rect starts at (3, -4) with width 4 - 10 = -6 and height 8,
    // so the negative width is kept.
    QCOMPARE(rect->rect(), QRectF(3, -4, -6, 8));
    QCOMPARE(rect->pos(), QPointF(7, 14));

    // An ellipse dragged through zero width is written as it is drawn.
    ellipse->setRect(5, -6, -10, 12);
    TreeModel back;
    QVERIFY(back.fromXml(model.toXml(), QStringLiteral("gobject")));
    // Read back, the negative-width ellipse comes out as the same area with a positive width of
    // 10.
    QCOMPARE(static_cast<gEllipse *>(back.itemFromIndex(back.index(0, 0))->item())->rect(), QRectF(-5, -6, 10, 12));
}

void TestGobjectXml::labelsAndPoints()
{
    TreeModel model;
    model.setPageAxis(false, true);
    // The label's description is over 25 characters, so it sits in a value child, and the t axis
    // supplies the page. The second label has nothing, and the point has only style tags.
    QVERIFY(model.fromXml(qom(QStringLiteral(
                              "<gobject type='label'><tag name='description'><value>a note longer than twenty-five</value></tag>"
                              "<vertex x='40' y='50' t='2'/><tag name='font_size' value='14'/><tag name='color' value='#ff0000'/></gobject>"
                              "<gobject type='label'/>"
                              "<gobject type='point'><tag name='shape' value='2'/><tag name='line_width' value='4'/></gobject>")),
                          QStringLiteral("gobject")));
    auto *label = static_cast<gLabel *>(model.itemFromIndex(model.index(0, 0))->item());
    QCOMPARE(label->text(), QStringLiteral("a note longer than twenty-five"));
    QCOMPARE(label->pos(), QPointF(40, 50));
    QCOMPARE(label->page(), 2);
    QCOMPARE(label->font().pointSize(), 14);
    // The label colour is applied to the brush, not the pen.
    QCOMPARE(label->brush().color(), QColor(255, 0, 0));
    // The label text and the row's description are the same string.
    QCOMPARE(model.itemFromIndex(model.index(0, 0))->description(), label->text());
    // Without a vertex the label keeps its default place and page.
    auto *bare = static_cast<gLabel *>(model.itemFromIndex(model.index(1, 0))->item());
    QCOMPARE(bare->pos(), QPointF(0, 0));
    QCOMPARE(bare->page(), -1);
    auto *point = static_cast<gPoint *>(model.itemFromIndex(model.index(2, 0))->item());
    // Shape 2 and line width 4 come straight from the tags.
    QCOMPARE(point->pointShape(), 2);
    QCOMPARE(point->lineWidth(), 4);

    const QDomElement written = firstGobject(model.toXml());
    QCOMPARE(tagValue(written, QStringLiteral("color")), QStringLiteral("#ff0000"));
    QCOMPARE(tagValue(written, QStringLiteral("font_size")), QStringLiteral("14"));
    // The label's page is written back as t because the model uses the t axis.
    QCOMPARE(written.firstChildElement(QStringLiteral("vertex")).attribute(QStringLiteral("t")), QStringLiteral("2"));
}

// Each "statistics" read appends one top-level row instead of replacing the rows. An empty
// document still adds a row, so four reads give three rows in this sequence only because the last
// read is checked for its children.
void TestGobjectXml::statisticsRows()
{
    TreeModel model;
    const QString one = qom(QStringLiteral("<gobject type='circle'><vertex index='0' x='1' y='1'/></gobject>"));
    QVERIFY(model.fromXml(one, QStringLiteral("statistics")));
    QVERIFY(model.fromXml(qom(QString()), QStringLiteral("statistics")));
    QVERIFY(model.fromXml(one, QStringLiteral("statistics")));
    QVERIFY(model.fromXml(qom(QStringLiteral("<gobject type='a'/><gobject type='b'/>")), QStringLiteral("statistics")));
    QCOMPARE(model.rowCount(), 3);
    for (int r = 0; r < 3; ++r) {
        const TreeItem *image = model.itemFromIndex(model.index(r, 0));
        // The row number is zero-padded to two digits, so row 2 is named "img02".
        QCOMPARE(image->name(), QStringLiteral("img%1").arg(r, 2, 10, QLatin1Char('0')));
        QCOMPARE(image->gobjectType(), image->name());
        QVERIFY(!image->isVisible());
    }
    // The third row, from the last read, holds the two gobjects of types a and b.
    QCOMPARE(model.rowCount(model.index(2, 0)), 2);
    // Free items in no scene.
    QCOMPARE(model.itemFromIndex(model.index(0, 0, model.index(0, 0)))->item()->scene(), nullptr);
}

// With a layer set, items come from the layer's createItem. The square, the simpleline polyline
// and the label make three scene items, while the group "g" has none.
void TestGobjectXml::withLayerTheLayerMakesTheItems()
{
    SceneLayer layer;
    TreeModel model;
    model.setLayer(&layer);
    QVERIFY(model.fromXml(qom(QStringLiteral("<gobject type='g'><gobject type='square'/><gobject type='polyline'><tag name='simpleline' value='true'/></gobject></gobject>"
                                             "<gobject type='label'/>")),
                          QStringLiteral("gobject")));
    QCOMPARE(layer.scene.items().size(), 3);
    QCOMPARE(itemInfo(layer.scene.items().first())->layer(), &layer);
    // Removing the group deletes its gobjects, which leave the scene.
    model.removeRow(0, QModelIndex());
    // Only the label remains after the group row and its two items are removed.
    QCOMPARE(layer.scene.items().size(), 1);
    model.clear();
    QVERIFY(layer.scene.items().isEmpty());
}

void TestGobjectXml::damagedDocuments_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("not XML") << QStringLiteral("<qom><gobject type='point'>") << QStringLiteral("line 1");
    QTest::newRow("empty") << QString() << QStringLiteral("gobject XML");
    // 100000 nested gobjects are rejected with a message giving the 128 nesting limit.
    QTest::newRow("deep nesting")
        << QStringLiteral("<qom>") + QStringLiteral("<gobject type='g'>").repeated(100000) +
               QStringLiteral("</gobject>").repeated(100000) + QStringLiteral("</qom>")
        << QStringLiteral("nests deeper than 128");
    // One vertex past 200000 is rejected with the count limit in the message.
    QTest::newRow("absurd vertex count")
        << QStringLiteral("<qom><gobject type='polyline'>") + QStringLiteral("<vertex/>").repeated(200001) +
               QStringLiteral("</gobject></qom>")
        << QStringLiteral("more than 200000 vertices");
}

void TestGobjectXml::damagedDocuments()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    TreeModel model;
    model.addRow({}, nullptr)->setName(QStringLiteral("kept"));
    QSignalSpy added(&model, &TreeModel::itemAdded);
    QSignalSpy inserted(&model, &TreeModel::rowsInserted);
    // Both reading kinds must fail on the same text with the same message.
    for (const char *kind : {"gobject", "statistics"}) {
        QVERIFY(!model.fromXml(text, QLatin1String(kind)));
        QVERIFY2(model.errorString().contains(error), qPrintable(model.errorString()));
    }
    // A failed read adds no rows, emits no signal, and leaves the existing "kept" row in place.
    QCOMPARE(added.count(), 0);
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(model.rowCount(), 1);
    // Nested just within the limit still reads.
    const int depth = 126;
    const QString deep = QStringLiteral("<qom>") + QStringLiteral("<gobject type='g'>").repeated(depth) +
                         QStringLiteral("</gobject>").repeated(depth) + QStringLiteral("</qom>");
    QVERIFY2(model.fromXml(deep, QStringLiteral("gobject")), qPrintable(model.errorString()));
    // The written text holds 127 gobject elements, one more than the nesting depth.
    QVERIFY(model.toXml().count(QStringLiteral("<gobject")) == depth + 1);
}

void TestGobjectXml::absurdValuesDoNotCrash()
{
    // Holds out-of-range and non-numeric values, negative and huge indexes, huge and negative tag
    // numbers, a tag without a name, a tag without a value, an empty colour and an out-of-range
    // point shape. Reading must still succeed with five rows.
    const QString xml = qom(QStringLiteral(
        "<gobject type='polyline'><vertex index='0' x='1e40' y='nan' z='1e30'/><vertex index='-7' x='inf' y='-0' z='-1e30'/>"
        "<vertex index='99999999999' x='3' y='3' z='nan'/><tag name='line_width' value='99999999999'/>"
        "<tag name='pages_to_skip' value='-5'/><tag/><tag name='x'/></gobject>"
        "<gobject type='ellipse'><vertex index='0' x='3e38' y='3e38'/><vertex index='1' x='-3e38' y='1'/></gobject>"
        "<gobject type='circle'><vertex index='0' x='0' y='0'/><vertex index='1' x='3.4e38' y='3.4e38'/></gobject>"
        "<gobject type='label'><tag name='font_size' value='-3'/><tag name='color' value='#'/></gobject>"
        "<gobject type='point'><tag name='shape' value='2147483648'/></gobject>"));
    TreeModel model;
    model.setPageAxis(true, false);
    QVERIFY(model.fromXml(xml, QStringLiteral("gobject")));
    QCOMPARE(model.rowCount(), 5);
    auto *line = static_cast<gPolyline *>(model.itemFromIndex(model.index(0, 0))->item());
    // The x of 1e40 on vertex 0 is read as 0.
    QCOMPARE(line->vertexAt(0).x, 0.0);
    // A tag with a name but no value is not kept.
    QVERIFY(!model.itemFromIndex(model.index(0, 0))->hasTag(QStringLiteral("x")));
    // Written and read again without complaint.
    TreeModel back;
    back.setPageAxis(true, false);
    QVERIFY(back.fromXml(model.toXml(), QStringLiteral("gobject")));
    QCOMPARE(back.rowCount(), 5);
    // The huge page numbers were no pages; the point kept a shape it knows.
    QCOMPARE(line->vertexAt(1).page, -1);
    QCOMPARE(static_cast<gPoint *>(back.itemFromIndex(back.index(4, 0))->item())->pointShape(), 0);
}

QTEST_MAIN(TestGobjectXml)
#include "tst_gobjectxml.moc"
