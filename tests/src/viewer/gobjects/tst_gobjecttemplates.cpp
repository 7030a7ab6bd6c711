// Gobject templates and edit schemas: the templates file read into the two
// models, and new gobjects made from templates (colours, labels, pages,
// complex templates and which node is announced).
#include "treemodel.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

// The one text both template models read: five templates in the first complex_gobjects block, a
// second block whose template readsTemplates expects to be passed over (five rows, not six), and
// three environments under edit_schema, one of them with no children and no config.
const char *const kTemplates = R"(<?xml version="1.0"?>
<templates>
  <complex_gobjects>
    <gobject_tmpl name="Plain" type="ellipse"><description>no visual</description></gobject_tmpl>
    <gobject_tmpl name="Red box" type="rectangle">
      <config_visual color="#102030" line_width="4"/>
      <config_functional page_created="all"/>
    </gobject_tmpl>
    <gobject_tmpl name="Note" type="label"><config_visual font_size="31"/></gobject_tmpl>
    <gobject_tmpl name="Track" type="freehand line">
      <config_visual vertex_shape="triangle"/>
      <config_functional auto_page_advance="TRUE" show_prev_points="true" pages_to_skip="3" page_created="current"/>
    </gobject_tmpl>
    <gobject_tmpl name="Pair" type="group">
      <description>two cells</description>
      <gobject_tmpl name="A" type="ellipse"/>
      <gobject_tmpl name="B" type="ellipse"><config_visual line_width="2"/></gobject_tmpl>
    </gobject_tmpl>
  </complex_gobjects>
  <complex_gobjects><gobject_tmpl name="ignored" type="point"/></complex_gobjects>
  <edit_schema>
    <environment name="Counting" type="count">
      <description>cells</description>
      <gobject_tmpl name="Plain" type="ellipse"><config_visual color="#ffffff"/></gobject_tmpl>
      <gobject_tmpl name="Pair" type="group"><description>two</description></gobject_tmpl>
      <config_functional default_page_axis="t"/>
    </environment>
    <environment name="Stack" type="z"><config_functional default_page_axis="z"/></environment>
    <environment name="Bare" type="none"/>
  </edit_schema>
</templates>)";

// Holds three models. templates and schemas parse the same text, and the Document argument picks
// which part each keeps; gobjects starts empty and only grows through add.
struct Models {
    TreeModel templates, schemas, gobjects;
    Models()
    {
        templates.fromXml(QString::fromLatin1(kTemplates), TreeModel::Document::Templates);
        schemas.fromXml(QString::fromLatin1(kTemplates), TreeModel::Document::EditSchemas);
    }
    // Looks up a top-level template by row in the templates model; the row numbers follow the
    // gobject_tmpl order of the first complex_gobjects block.
    const TreeItem *tmpl(int row) const { return templates.itemFromIndex(templates.index(row, 0)); }
    TreeItem *gobject(int row, const QModelIndex &parent = QModelIndex()) const
    {
        return gobjects.itemFromIndex(gobjects.index(row, 0, parent));
    }
    // Appends a gobject made from the template at templateRow after every existing top-level row,
    // so in a fresh model the nth call lands at row n-1, which the palette checks rely on.
    void add(int templateRow) { gobjects.addFromTemplate(tmpl(templateRow), true, gobjects.rowCount(), QModelIndex()); }
};

// Reads the colour through the item rather than its gobject. The palette and template colour
// checks compare this value.
QColor penColour(const TreeItem *node)
{
    return node->color();
}

// The path is a string literal joined to the QUILLARY_TEST_DATA macro at compile time. A file that
// cannot be opened gives an empty string, which shippedFileReads turns into a failed check.
QString shippedTemplates()
{
    QFile file(QStringLiteral(QUILLARY_TEST_DATA "/../../cix/gobject_templates.tmpl"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestGobjectTemplates : public QObject
{
    Q_OBJECT

private slots:
    void readsTemplates()
    {
        Models m;
        // Five rows: the template in the second complex_gobjects block adds none.
        QCOMPARE(m.templates.rowCount(), 5);
        const TreeItem *plain = m.tmpl(0);
        QCOMPARE(plain->gobject().name, QStringLiteral("Plain"));
        QCOMPARE(plain->gobject().description(), QStringLiteral("no visual"));
        QVERIFY(!plain->gobject().colour.isValid());
        // Plain has no config_visual, so these are the values a template gets by default: line
        // width 1, font size 20 and the rectangle vertex shape. With no page_created it is created
        // on the current page, not on all pages.
        QCOMPARE(plain->gobject().lineWidth, 1);
        QCOMPARE(plain->gobject().fontSize, 20);
        QCOMPARE(gobjectkind::vertexShapeName(plain->gobject().vertexShape), QStringLiteral("rectangle"));
        QVERIFY(!plain->gobject().pageCreatedAll && plain->gobject().pageCreatedCurrent);
        // Template items are not visible, and the Note template has no view.
        QVERIFY(!plain->isVisible());
        QVERIFY(plain->gobject().hasTag(QStringLiteral("description")));
        QVERIFY(!m.tmpl(2)->view());

        QCOMPARE(m.tmpl(1)->gobject().colour, QColor(0x10, 0x20, 0x30));
        QCOMPARE(m.tmpl(1)->gobject().lineWidth, 4);
        QVERIFY(m.tmpl(1)->gobject().pageCreatedAll && !m.tmpl(1)->gobject().pageCreatedCurrent);
        QCOMPARE(m.tmpl(2)->gobject().fontSize, 31);

        // Only "true" and "false" are taken.
        const TreeItem *track = m.tmpl(3);
        QVERIFY(!track->gobject().autoPageAdvance);
        QVERIFY(track->gobject().showPrevPoints);
        // pages_to_skip is taken as the number 3, while the capitalised "TRUE" before it left
        // autoPageAdvance false.
        QCOMPARE(track->gobject().pagesToSkip, 3);
        QCOMPARE(gobjectkind::vertexShapeName(track->gobject().vertexShape), QStringLiteral("triangle"));

        // Pair's nested gobject_tmpl elements become its children in document order, and B keeps
        // its own config_visual line width.
        const TreeItem *pair = m.tmpl(4);
        QCOMPARE(pair->childCount(), 2);
        QCOMPARE(pair->child(1)->gobject().name, QStringLiteral("B"));
        QCOMPARE(pair->child(1)->gobject().lineWidth, 2);
    }

    void readsEditSchemas()
    {
        Models m;
        // Three environments, Bare among them, although Bare has no children and no
        // config_functional.
        QCOMPARE(m.schemas.rowCount(), 3);
        const TreeItem *counting = m.schemas.itemFromIndex(m.schemas.index(0, 0));
        QCOMPARE(counting->gobject().description(), QStringLiteral("cells"));
        // default_page_axis "t" sets only the t axis. Stack's "z" sets only z, and Bare, with no
        // config_functional, sets neither.
        QVERIFY(counting->pageAxisT() && !counting->pageAxisZ());
        QCOMPARE(counting->childCount(), 2);
        // Listed templates keep only name, type and description.
        QVERIFY(!counting->child(0)->gobject().colour.isValid());
        // The description "two" comes from the environment's own listing, not from the Pair
        // template's "two cells".
        QCOMPARE(counting->child(1)->gobject().description(), QStringLiteral("two"));
        const TreeItem *stack = m.schemas.itemFromIndex(m.schemas.index(1, 0));
        QVERIFY(stack->pageAxisZ() && !stack->pageAxisT());
        const TreeItem *bare = m.schemas.itemFromIndex(m.schemas.index(2, 0));
        QVERIFY(!bare->pageAxisZ() && !bare->pageAxisT());
    }

    void shippedFileReads()
    {
        const QString text = shippedTemplates();
        QVERIFY(!text.isEmpty());
        TreeModel templates, schemas;
        QVERIFY(templates.fromXml(text, TreeModel::Document::Templates));
        QVERIFY(schemas.fromXml(text, TreeModel::Document::EditSchemas));
        // These are lower bounds only, so the test keeps passing as templates or environments are
        // added to the shipped file.
        QVERIFY(templates.rowCount() >= 10);
        QVERIFY(schemas.rowCount() >= 1);
        // Every template an environment lists exists.
        for (int e = 0; e < schemas.rowCount(); ++e) {
            const TreeItem *environment = schemas.itemFromIndex(schemas.index(e, 0));
            for (int t = 0; t < environment->childCount(); ++t) {
                bool found = false;
                for (int r = 0; r < templates.rowCount(); ++r) {
                    const TreeItem *candidate = templates.itemFromIndex(templates.index(r, 0));
                    found = found || (candidate->gobject().name == environment->child(t)->gobject().name &&
                                      candidate->gobject().type() == environment->child(t)->gobject().type());
                }
                QVERIFY2(found, qPrintable(environment->child(t)->gobject().name));
            }
        }
    }

    void paletteCycles()
    {
        Models m;
        // Ten expected colours for ten gobjects. The tenth repeats the first, so the palette has
        // nine entries and starts again at red.
        const QList<QColor> expected = {QColor(255, 0, 0),   QColor(255, 165, 0), QColor(255, 255, 0),
                                        QColor(173, 255, 47), QColor(0, 80, 0),    QColor(0, 191, 255),
                                        QColor(0, 0, 255),   QColor(22, 23, 142), QColor(0, 0, 0),
                                        QColor(255, 0, 0)};
        for (int i = 0; i < expected.size(); ++i)
            m.add(0);
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(penColour(m.gobject(i)), expected[i]);
            // Each palette colour is fully opaque.
            QCOMPARE(penColour(m.gobject(i)).alpha(), 255);
        }
        // A template colour wins over the palette.
        m.add(1);
        // Row 10, because ten palette gobjects come before it. The template's line width 4 also
        // reaches the made item.
        QCOMPARE(penColour(m.gobject(10)), QColor(0x10, 0x20, 0x30));
        QCOMPARE(m.gobject(10)->lineWidth(), 4);
    }

    void labelWithoutDescription()
    {
        Models m;
        m.add(2);
        const TreeItem *label = m.gobject(0);
        // The Note template has no description, so the made label gets the text "empty
        // description"; its font size 31 comes from config_visual.
        QCOMPARE(label->gobject().description(), QStringLiteral("empty description"));
        QCOMPARE(label->gobject().fontSize, 31);
    }

    void pageCreated()
    {
        Models m;
        // The current page is set to 4 before any add, so the templates created on the current
        // page take page 4.
        m.gobjects.onPageChanged(4);
        m.add(1); // "all"
        m.add(3); // "current"
        m.add(0); // absent
        // "all" gives page -1, which the readers use for every page.
        QCOMPARE(m.gobject(0)->page(), -1);
        // A polyline's pages are its vertices', given as they are drawn.
        QVERIFY(m.gobject(1)->gobject().pageCreatedCurrent && !m.gobject(1)->gobject().pageCreatedAll);
        // Template 0 has no page_created and still lands on page 4, as "current" does.
        QCOMPARE(m.gobject(2)->page(), 4);

        QCOMPARE(m.gobject(1)->gobject().kind(), GobjectKind::FreehandLine);
        // The template said "TRUE", which is not "true", so the made gobject's auto page advance
        // stays off as well.
        QVERIFY(!m.gobject(1)->gobject().autoPageAdvance);
    }

    // Every template shipped makes gobjects on the page they are drawn on:
    // none of them promises all pages ("Track" is one position per page).
    void shippedTemplatesKeepThePage()
    {
        TreeModel templates, gobjects;
        QVERIFY(templates.fromXml(shippedTemplates(), TreeModel::Document::Templates));
        gobjects.onPageChanged(4);
        for (int r = 0; r < templates.rowCount(); ++r) {
            const TreeItem *t = templates.itemFromIndex(templates.index(r, 0));
            QVERIFY2(!t->gobject().pageCreatedAll, qPrintable(t->gobject().name));
            // The call with only a template argument returns the made node, checked non-null
            // before its page is read.
            const TreeItem *made = gobjects.addFromTemplate(t);
            QVERIFY(made);
            QCOMPARE(made->gobject().page, 4);
        }
    }

    void complexTemplateAnnouncesFirstEllipse()
    {
        Models m;
        // One gobject is added first, so the group lands at row 1 and its children take the
        // palette's second colour, orange (255, 165, 0).
        m.add(0);
        QSignalSpy added(&m.gobjects, &TreeModel::itemAdded);
        const bool left = m.gobjects.addFromTemplate(m.tmpl(4), true, 1, QModelIndex());
        QVERIFY(!left);
        const QModelIndex group = m.gobjects.index(1, 0);
        QCOMPARE(m.gobjects.rowCount(group), 2);
        // The group node itself is not graphical; only its two ellipses are.
        QVERIFY(!m.gobject(1)->gobject().isGraphical());
        // Children before their parent; only the first ellipse is announced.
        QCOMPARE(added.size(), 3);
        QCOMPARE(added.at(0).at(0).value<QModelIndex>(), m.gobjects.index(0, 0, group));
        // The announcements after the first one carry an invalid index.
        QVERIFY(!added.at(1).at(0).value<QModelIndex>().isValid());
        QVERIFY(!added.at(2).at(0).value<QModelIndex>().isValid());
        // Both take the colour of their top-level gobject's place.
        QCOMPARE(penColour(m.gobject(0, group)), QColor(255, 165, 0));
        QCOMPARE(penColour(m.gobject(1, group)), QColor(255, 165, 0));
        // B keeps its own line width 2 from the template, and it is visible, unlike a template
        // item.
        QCOMPARE(m.gobject(1, group)->lineWidth(), 2);
        QVERIFY(m.gobject(1, group)->isVisible());
    }

    void badFiles()
    {
        TreeModel templates;
        // Text that is not XML fails and leaves no rows behind.
        QVERIFY(!templates.fromXml(QStringLiteral("not xml <"), TreeModel::Document::Templates));
        QCOMPARE(templates.rowCount(), 0);
        // Well-formed text with no complex_gobjects succeeds with zero rows, so an empty result is
        // not an error.
        QVERIFY(templates.fromXml(QStringLiteral("<t><edit_schema/></t>"), TreeModel::Document::Templates));
        QCOMPARE(templates.rowCount(), 0);
    }
};

QTEST_MAIN(TestGobjectTemplates)
#include "tst_gobjecttemplates.moc"
