// The gobject property dialog: the widgets filled from the working values,
// the values written back after OK and left alone on Cancel, the colour
// list with its custom colour, the page box, the tag table and the layouts
// for each kind of selection.
#include "gconfigdialog.h"
#include "showntext.h"
#include "tagvalueview.h"
#include "treeitem.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <functional>

namespace {

// Every working value the dialog edits.
struct Values {
    // These defaults are what fillsTheFieldsAndCancelKeepsValues expects to see: colour 255,165,0
    // as "orange", page 1 as the entry "2", vertexShape 1 as "circle" and pointShape 2 as
    // "triangle".
    QString name = QStringLiteral("cell 1");
    QString description = QStringLiteral("round");
    QColor colour = QColor(255, 165, 0);
    int lineWidth = 3;
    int page = 1;
    QString lineStyle = QStringLiteral("dashed");
    bool addRemovePoint = false;
    bool showPrevPoints = true;
    int pagesToSkip = 2;
    int vertexShape = 1;
    int pointShape = 2;
    QString type = QStringLiteral("cell");

    // Passes the address of every field, in the order gConfigDialog::edit takes them, plus the
    // optional tree item whose tags fill the table; it returns what edit returns, true after OK in
    // these tests.
    bool edit(gConfigDialog &d, TreeItem *item = nullptr)
    {
        return d.edit(&name, &description, &colour, &lineWidth, &page, &lineStyle, &addRemovePoint, &showPrevPoints,
                      &pagesToSkip, &vertexShape, &pointShape, &type, item);
    }
    // The defaulted comparison lets a test check in one step that Cancel left every field as it
    // was.
    bool operator==(const Values &) const = default;
};

// Looks a child up by its object name; qFatal stops the run at once, so a missing widget is never
// used through a null pointer.
template <class W>
W *widget(const QDialog &d, const char *name)
{
    W *w = d.findChild<W *>(QLatin1String(name));
    if (!w)
        qFatal("no widget %s in the dialog", name);
    return w;
}

void press(const QDialog &d, QDialogButtonBox::StandardButton which)
{
    widget<QDialogButtonBox>(d, "buttons")->button(which)->click();
}

// Runs `act` on the dialog once its event loop is running; `act` ends with
// OK or Cancel. Returns what the edit call returned.
bool whileOpen(gConfigDialog &d, const std::function<void()> &act, const std::function<bool()> &edit)
{
    // The zero-delay timer fires only once the event loop that edit runs is going, so act sees a
    // visible dialog. Because d is the context object, the call is dropped if the dialog is
    // destroyed first, and act is copied into the lambda.
    QTimer::singleShot(0, &d, [&d, act] {
        QVERIFY(d.isVisible());
        act();
        // A failed check in `act` returns early: close the dialog anyway.
        if (d.isVisible())
            d.reject();
    });
    // edit is called only after the timer is queued, so the timer fires inside the dialog's own
    // loop.
    return edit();
}

// Answers the next colour chooser with `colour`, or cancels it for an
// invalid colour; records the colour it started with.
void answerColourChooser(const QColor &colour, QColor *startColour)
{
    // qApp is the context because the chooser does not exist yet. The timer must be queued before
    // the signal that opens the chooser, so that it fires inside the chooser's modal loop.
    QTimer::singleShot(0, qApp, [colour, startColour] {
        auto *chooser = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
        // A failed QVERIFY inside this lambda only returns from the lambda.
        QVERIFY2(chooser, "no colour chooser is open");
        *startColour = chooser->currentColor();
        if (colour.isValid()) {
            chooser->setCurrentColor(colour);
            chooser->accept();
        } else {
            chooser->reject();
        }
    });
}

QColor swatchColour(const QComboBox *box, int index)
{
    // The centre pixel of the entry's 16 by 16 icon gives the colour swatch shown for that entry.
    return box->itemIcon(index).pixmap(16, 16).toImage().pixelColor(8, 8);
}

using Tags = QList<GobjectTag>;

// The node stays owned by the caller, and the dialog receives only a raw pointer. Its tags are set
// through editGobject and read back through gobject.
std::unique_ptr<TreeItem> taggedNode(const Tags &tags)
{
    auto node = std::make_unique<TreeItem>();
    node->editGobject().tags = tags;
    return node;
}

// Each row is written as "name=value"; a missing cell reads as empty, so a blank row shows as "=".
QStringList tableRows(const QTableWidget *table)
{
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem *name = table->item(r, 0);
        const QTableWidgetItem *value = table->item(r, 1);
        rows.append((name ? name->text() : QString()) + QLatin1Char('=') + (value ? value->text() : QString()));
    }
    return rows;
}

} // namespace

class TestGConfigDialog : public QObject
{
    Q_OBJECT

private slots:
    void colourList()
    {
        // The colour names, the colour values and the combo entries all number 11; the last entry
        // is "custom", and its swatch starts grey.
        QCOMPARE(gConfigDialog::colourNames().size(), 11);
        QCOMPARE(gConfigDialog::namedColours().size(), 11);
        gConfigDialog d;
        auto *box = widget<QComboBox>(d, "colour");
        QCOMPARE(box->count(), 11);
        QCOMPARE(box->itemText(3), QStringLiteral("greenyellow"));
        QCOMPARE(box->itemText(10), QStringLiteral("custom"));
        QCOMPARE(swatchColour(box, 7), QColor(22, 23, 142));
        QCOMPARE(swatchColour(box, 10), QColor(160, 160, 164));
        QCOMPARE(box->maxVisibleItems(), 15);
        QCOMPARE(d.windowTitle(), QStringLiteral("Configuration"));
        QVERIFY(d.isModal());
    }

    // The widgets show the values; Cancel then writes nothing, even after
    // every field was changed.
    void fillsTheFieldsAndCancelKeepsValues()
    {
        gConfigDialog d;
        // Three pages give the page entries "All", "1", "2" and "3"; the polyline kind shows the
        // polyline group.
        d.setPageCount(3);
        d.setKind(gConfigDialog::KindPolyline);
        Values v;
        const Values before = v;
        // The one tag a=1 must survive Cancel, even though its value cell is changed to 2 below.
        auto node = taggedNode({{QStringLiteral("a"), QStringLiteral("1")}});
        const bool accepted = whileOpen(d, [&] {
            QCOMPARE(widget<QLineEdit>(d, "name")->text(), v.name);
            QCOMPARE(widget<QTextEdit>(d, "description")->toPlainText(), v.description);
            QCOMPARE(widget<QComboBox>(d, "colour")->currentText(), QStringLiteral("orange"));
            QCOMPARE(widget<QSpinBox>(d, "lineWidth")->value(), 3);
            QCOMPARE(widget<QComboBox>(d, "page")->currentText(), QStringLiteral("2"));
            QCOMPARE(widget<QComboBox>(d, "lineStyle")->currentText(), QStringLiteral("dashed"));
            QVERIFY(!widget<QCheckBox>(d, "addRemovePoint")->isChecked());
            QVERIFY(widget<QCheckBox>(d, "showPrevPoints")->isChecked());
            QCOMPARE(widget<QComboBox>(d, "vertexShape")->currentText(), QStringLiteral("circle"));
            QCOMPARE(widget<QSpinBox>(d, "pagesToSkip")->value(), 2);
            QCOMPARE(widget<QComboBox>(d, "pointShape")->currentText(), QStringLiteral("triangle"));
            QCOMPARE(widget<QLineEdit>(d, "type")->text(), QStringLiteral("cell"));

            // Every kind of widget is changed before Cancel, so any value written straight through
            // while editing would show in the comparison with before.
            widget<QLineEdit>(d, "name")->setText(QStringLiteral("changed"));
            widget<QComboBox>(d, "colour")->setCurrentIndex(0);
            widget<QSpinBox>(d, "lineWidth")->setValue(9);
            widget<QComboBox>(d, "page")->setCurrentIndex(0);
            widget<QCheckBox>(d, "addRemovePoint")->setChecked(true);
            widget<QTableWidget>(d, "tags")->item(0, 1)->setText(QStringLiteral("2"));
            press(d, QDialogButtonBox::Cancel);
        }, [&] { return v.edit(d, node.get()); });
        QVERIFY(!accepted);
        QVERIFY(v == before);
        QCOMPARE(node->gobject().tags, (Tags{{QStringLiteral("a"), QStringLiteral("1")}}));
    }

    void okWritesTheEditedValues()
    {
        gConfigDialog d;
        d.setPageCount(3);
        d.setKind(gConfigDialog::KindPolyline);
        Values v;
        const bool accepted = whileOpen(d, [&] {
            widget<QLineEdit>(d, "name")->setText(QStringLiteral("nucleus"));
            widget<QTextEdit>(d, "description")->setPlainText(QStringLiteral("two\nlines"));
            // Entry 6 writes blue. Page entry 3 writes page 2, one less, because entry 0 is "All".
            // Line style entry 4 writes "dash-dot-dotted". The two shape boxes write their entry
            // index as the value.
            widget<QComboBox>(d, "colour")->setCurrentIndex(6);
            widget<QSpinBox>(d, "lineWidth")->setValue(12);
            widget<QComboBox>(d, "page")->setCurrentIndex(3);
            widget<QComboBox>(d, "lineStyle")->setCurrentIndex(4);
            widget<QCheckBox>(d, "addRemovePoint")->setChecked(true);
            widget<QCheckBox>(d, "showPrevPoints")->setChecked(false);
            widget<QSpinBox>(d, "pagesToSkip")->setValue(7);
            widget<QComboBox>(d, "vertexShape")->setCurrentIndex(3);
            widget<QComboBox>(d, "pointShape")->setCurrentIndex(0);
            widget<QLineEdit>(d, "type")->setText(QStringLiteral("pair"));
            press(d, QDialogButtonBox::Ok);
        }, [&] { return v.edit(d); });
        QVERIFY(accepted);
        QCOMPARE(v.name, QStringLiteral("nucleus"));
        QCOMPARE(v.description, QStringLiteral("two\nlines"));
        QCOMPARE(v.colour, QColor(0, 0, 255));
        QCOMPARE(v.lineWidth, 12);
        QCOMPARE(v.page, 2);
        QCOMPARE(v.lineStyle, QStringLiteral("dash-dot-dotted"));
        QVERIFY(v.addRemovePoint);
        QVERIFY(!v.showPrevPoints);
        QCOMPARE(v.pagesToSkip, 7);
        QCOMPARE(v.vertexShape, 3);
        QCOMPARE(v.pointShape, 0);
        QCOMPARE(v.type, QStringLiteral("pair"));
    }

    // Only the first five values given: the other widgets keep their
    // defaults and nothing else is touched.
    void withoutOptionalValues()
    {
        // With only five pointers passed, the optional widgets show their own defaults. Page -1
        // shows as "All", and entry 1 writes page 0. Colour and width come back unchanged.
        gConfigDialog d;
        d.setPageCount(1);
        QString name = QStringLiteral("n"), description;
        QColor colour(0, 0, 0);
        int width = 2, page = -1;
        const bool accepted = whileOpen(d, [&] {
            QCOMPARE(widget<QComboBox>(d, "lineStyle")->currentText(), QStringLiteral("solid"));
            QCOMPARE(widget<QComboBox>(d, "vertexShape")->currentText(), QStringLiteral("rectangle"));
            QCOMPARE(widget<QSpinBox>(d, "pagesToSkip")->value(), 1);
            QCOMPARE(widget<QComboBox>(d, "pointShape")->currentText(), QStringLiteral("circle"));
            QCOMPARE(widget<QComboBox>(d, "page")->currentText(), QStringLiteral("All"));
            QCOMPARE(widget<QTableWidget>(d, "tags")->rowCount(), 0);
            widget<QComboBox>(d, "page")->setCurrentIndex(1);
            press(d, QDialogButtonBox::Ok);
        }, [&] { return d.edit(&name, &description, &colour, &width, &page); });
        QVERIFY(accepted);
        QCOMPARE(page, 0);
        QCOMPARE(colour, QColor(0, 0, 0));
        QCOMPARE(width, 2);
    }

    void colours_data()
    {
        QTest::addColumn<QColor>("given");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("choose");
        QTest::addColumn<QColor>("written");
        // The given colour is matched to a named entry by its RGB, so an HSV value or a colour
        // parsed from "#ffffff" still selects its name. An unmatched colour selects "custom". Even
        // a colour equal to custom's initial grey shows as "custom". Picking entry 5 from custom
        // writes 0,191,255.
        QTest::newRow("custom kept") << QColor(12, 34, 56) << "custom" << -1 << QColor(12, 34, 56);
        QTest::newRow("named") << QColor(0, 80, 0) << "green" << -1 << QColor(0, 80, 0);
        QTest::newRow("named as text") << QColor(QStringLiteral("#ffffff")) << "white" << -1 << QColor(Qt::white);
        QTest::newRow("HSV value of a named one") << QColor(255, 0, 0).toHsv() << "red" << -1 << QColor(255, 0, 0);
        QTest::newRow("initial custom") << QColor(160, 160, 164) << "custom" << -1 << QColor(160, 160, 164);
        QTest::newRow("custom to named") << QColor(12, 34, 56) << "custom" << 5 << QColor(0, 191, 255);
    }
    void colours()
    {
        QFETCH(QColor, given);
        QFETCH(QString, shown);
        QFETCH(int, choose);
        QFETCH(QColor, written);
        gConfigDialog d;
        Values v;
        v.colour = given;
        const bool accepted = whileOpen(d, [&] {
            auto *box = widget<QComboBox>(d, "colour");
            QCOMPARE(box->currentText(), shown);
            // The current entry's swatch shows the given colour, so a custom colour recolours the
            // custom swatch.
            QCOMPARE(swatchColour(box, box->currentIndex()).rgb(), given.rgb());
            if (choose >= 0)
                box->setCurrentIndex(choose);
            press(d, QDialogButtonBox::Ok);
        }, [&] { return v.edit(d); });
        QVERIFY(accepted);
        // The comparison is by rgba because QColor's == also compares the colour spec, which would
        // fail the HSV row.
        QCOMPARE(v.colour.rgba(), written.rgba());
    }

    // "custom" chosen in the box opens the colour chooser on white;
    // cancelling it keeps the custom colour, a picked colour replaces it.
    void customColourChooser()
    {
        gConfigDialog d;
        Values v;
        v.colour = QColor(12, 34, 56);
        QColor start;
        const bool accepted = whileOpen(d, [&] {
            auto *box = widget<QComboBox>(d, "colour");
            // The answer is queued before the signal. An invalid QColor makes the chooser cancel.
            answerColourChooser(QColor(), &start);
            // Emitting activated(10) stands for the user choosing "custom". The chooser opens and
            // closes within the emit, since start is checked right after it.
            emit box->activated(10);
            QCOMPARE(start, QColor(Qt::white));
            // After Cancel, the custom swatch still shows the colour given to the dialog.
            QCOMPARE(swatchColour(box, 10), QColor(12, 34, 56));

            start = QColor();
            answerColourChooser(QColor(200, 100, 50), &start);
            emit box->activated(10);
            QCOMPARE(start, QColor(Qt::white));
            QCOMPARE(swatchColour(box, 10), QColor(200, 100, 50));

            // Other entries ask nothing.
            emit box->activated(2);
            // The dialog is still the active modal widget, so no chooser opened.
            QCOMPARE(QApplication::activeModalWidget(), &d);
            press(d, QDialogButtonBox::Ok);
        }, [&] { return v.edit(d); });
        QVERIFY(accepted);
        QCOMPARE(v.colour, QColor(200, 100, 50));
    }

    void pages_data()
    {
        QTest::addColumn<int>("pageCount");
        QTest::addColumn<int>("page");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("choose");
        QTest::addColumn<int>("written");
        const QStringList three = {"All", "1", "2", "3"};
        // Page p shows as entry p + 1 and -1 shows as "All". -2 shows nothing, disables the box
        // and is written back as -2. No pages give no entries and leave page 0. Page 7, past three
        // pages, shows nothing but stays enabled and is kept unless an entry is chosen, where
        // entry 1 writes 0.
        QTest::newRow("second page") << 3 << 1 << three << "2" << true << -1 << 1;
        QTest::newRow("to all pages") << 3 << 1 << three << "2" << true << 0 << -1;
        QTest::newRow("all to third") << 3 << -1 << three << "All" << true << 3 << 2;
        QTest::newRow("different pages") << 3 << -2 << three << "" << false << -1 << -2;
        QTest::newRow("no pages") << 0 << 0 << QStringList() << "" << true << -1 << 0;
        QTest::newRow("page beyond the image") << 3 << 7 << three << "" << true << -1 << 7;
        QTest::newRow("page beyond, then chosen") << 3 << 7 << three << "" << true << 1 << 0;
    }
    void pages()
    {
        QFETCH(int, pageCount);
        QFETCH(int, page);
        QFETCH(QStringList, entries);
        QFETCH(QString, shown);
        QFETCH(bool, enabled);
        QFETCH(int, choose);
        QFETCH(int, written);
        gConfigDialog d;
        d.setPageCount(pageCount);
        Values v;
        v.page = page;
        const bool accepted = whileOpen(d, [&] {
            auto *box = widget<QComboBox>(d, "page");
            QStringList texts;
            for (int i = 0; i < box->count(); ++i)
                texts.append(box->itemText(i));
            QCOMPARE(texts, entries);
            QCOMPARE(box->currentText(), shown);
            QCOMPARE(box->isEnabled(), enabled);
            if (choose >= 0)
                box->setCurrentIndex(choose);
            press(d, QDialogButtonBox::Ok);
        }, [&] { return v.edit(d); });
        QVERIFY(accepted);
        QCOMPARE(v.page, written);
    }

    // The table lists the tags in their order, a name given twice twice;
    // the description, edited in its own field, keeps its place.
    void tags_data()
    {
        QTest::addColumn<Tags>("given");
        QTest::addColumn<QStringList>("rows");
        // Cells to write as "row,column,text".
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<Tags>("written");
        const Tags ax = {{"a", "1"}, {"description", "x"}};
        // "=" rows are blank. Clearing a value drops its tag, a name without a value adds nothing,
        // and a name already present is added again rather than merged.
        QTest::newRow("untouched") << ax << QStringList{"a=1", "=", "="} << QStringList() << ax;
        QTest::newRow("value cleared, new tag") << ax << QStringList{"a=1", "=", "="}
                                                << QStringList{"0,1,", "1,0,b", "1,1,2"}
                                                << Tags{{"b", "2"}, {"description", "x"}};
        QTest::newRow("name without value") << ax << QStringList{"a=1", "=", "="} << QStringList{"2,0,c"} << ax;
        QTest::newRow("a name again is kept") << ax << QStringList{"a=1", "=", "="} << QStringList{"2,0,a", "2,1,3"}
                                              << Tags{{"a", "1"}, {"description", "x"}, {"a", "3"}};
        QTest::newRow("in their order") << Tags{{"z", "1"}, {"m", "2"}, {"validity", "correct"}}
                                        << QStringList{"z=1", "m=2", "validity=correct", "="} << QStringList()
                                        << Tags{{"z", "1"}, {"m", "2"}, {"validity", "correct"}};
        QTest::newRow("one name twice") << Tags{{"cell", "1"}, {"cell", "2"}} << QStringList{"cell=1", "cell=2", "="}
                                        << QStringList() << Tags{{"cell", "1"}, {"cell", "2"}};
        QTest::newRow("no tags") << Tags() << QStringList() << QStringList() << Tags();
    }
    void tags()
    {
        QFETCH(Tags, given);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, edits);
        QFETCH(Tags, written);
        gConfigDialog d;
        auto node = taggedNode(given);
        Values v;
        const bool accepted = whileOpen(d, [&] {
            auto *table = widget<QTableWidget>(d, "tags");
            QCOMPARE(tableRows(table), rows);
            // "0,1," splits into three parts with an empty last one, because split keeps empty
            // parts by default, so it writes an empty value; texts in these rows therefore cannot
            // contain commas.
            for (const QString &edit : edits) {
                const QStringList cell = edit.split(QLatin1Char(','));
                // setItem replaces the cell, and the table takes ownership of the new item.
                table->setItem(cell[0].toInt(), cell[1].toInt(), new QTableWidgetItem(cell[2]));
            }
            press(d, QDialogButtonBox::Ok);
        }, [&] { return v.edit(d, node.get()); });
        QVERIFY(accepted);
        QCOMPARE(node->gobject().tags, written);
    }

    // Several gobjects: no tree item, an empty table, and the tags of the
    // gobjects are not the dialog's to touch.
    void noTreeItemNoTags()
    {
        // No tree item is passed, so the table opens empty and OK has no tags to write.
        gConfigDialog d;
        Values v;
        const bool accepted = whileOpen(d, [&] {
            QCOMPARE(widget<QTableWidget>(d, "tags")->rowCount(), 0);
            press(d, QDialogButtonBox::Ok);
        }, [&] { return v.edit(d); });
        QVERIFY(accepted);
    }

    void kinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("widthLabel");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<bool>("lineStyle");
        QTest::addColumn<bool>("polyline");
        QTest::addColumn<bool>("point");
        QTest::addColumn<bool>("type");
        // The kinds are given as the numbers 0 to 4, named by the rows. Only the label uses the
        // font size caption and the minimum 5; every kind has a maximum of 500.
        QTest::newRow("other") << 0 << "- Line width :" << 1 << true << false << false << false;
        QTest::newRow("label") << 1 << "- Font size :" << 5 << false << false << false << false;
        QTest::newRow("polyline") << 2 << "- Line width :" << 1 << true << true << false << false;
        QTest::newRow("point") << 3 << "- Line width :" << 1 << false << false << true << false;
        QTest::newRow("group") << 4 << "- Line width :" << 1 << true << false << false << true;
    }
    void kinds()
    {
        QFETCH(int, kind);
        QFETCH(QString, widthLabel);
        QFETCH(int, minimum);
        QFETCH(bool, lineStyle);
        QFETCH(bool, polyline);
        QFETCH(bool, point);
        QFETCH(bool, type);
        gConfigDialog d;
        // Both group boxes start hidden, before any kind is set.
        QVERIFY(widget<QGroupBox>(d, "polylineBox")->isHidden());
        QVERIFY(widget<QGroupBox>(d, "pointBox")->isHidden());
        d.setKind(kind);
        auto *width = widget<QSpinBox>(d, "lineWidth");
        const auto labels = d.findChildren<QLabel *>();
        // The caption must match exactly, including the leading "- " and the trailing " :".
        QVERIFY(std::any_of(labels.begin(), labels.end(), [&](QLabel *l) { return l->text() == widthLabel; }));
        QCOMPARE(width->minimum(), minimum);
        QCOMPARE(width->maximum(), 500);
        QCOMPARE(!widget<QComboBox>(d, "lineStyle")->isHidden(), lineStyle);
        QCOMPARE(!widget<QGroupBox>(d, "polylineBox")->isHidden(), polyline);
        QCOMPARE(!widget<QGroupBox>(d, "pointBox")->isHidden(), point);
        QCOMPARE(!widget<QLineEdit>(d, "type")->isHidden(), type);

        // A label's font size below 5 comes back as 5.
        Values v;
        v.lineWidth = 2;
        QVERIFY(whileOpen(d, [&] { press(d, QDialogButtonBox::Ok); }, [&] { return v.edit(d); }));
        // 2 comes back as max(2, minimum): 5 for the label, 2 for every other kind.
        QCOMPARE(v.lineWidth, std::max(2, minimum));
    }

    void longTextsBoundedAndKeptWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("tag");
        // big is "label " followed by 2 << 20 = 2,097,152 x characters.
        const QString big = QStringLiteral("label ") + QString(2 << 20, QLatin1Char('x'));
        QTest::newRow("a name of 40,000 characters") << QString(40000, QLatin1Char('n')) << "round" << "1";
        QTest::newRow("line breaks as they came") << "a\r\nb" << "first\r\nsecond\rthird" << "x\r\ny";
        QTest::newRow("a label of 2 MiB") << "n" << big << "1";
        QTest::newRow("a name and a tag of 2 MiB") << big << "round" << big;
    }
    // Texts too long to lay out (a line past 32,767 characters, as an edit
    // lays out a whole line at every key, or a text past 1 MiB) show their
    // beginning, read-only; OK without a change gives every text back as it
    // came, where a line edit cut a name at 32,767 characters and the
    // description lost its CRs. A 10 MB label took 13 s and 472 MB to open.
    void longTextsBoundedAndKeptWhole()
    {
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, tag);
        // The name counts as long past kLongestEditedLine. The description counts as long past
        // kLongestEdited in total, or when any of its paragraphs is past kLongestEditedLine.
        const bool longName = name.size() > safeinput::kLongestEditedLine;
        const bool longDescription = description.size() > safeinput::kLongestEdited ||
                                     safeinput::longestParagraph(description) > safeinput::kLongestEditedLine;
        gConfigDialog d;
        Values v;
        v.name = name;
        v.description = description;
        auto node = taggedNode({{QStringLiteral("note"), tag}});
        const bool accepted = whileOpen(d, [&] {
            auto *nameEdit = widget<QLineEdit>(d, "name");
            auto *descriptionEdit = widget<QTextEdit>(d, "description");
            auto *tags = widget<QTableWidget>(d, "tags");
            QCOMPARE(nameEdit->isReadOnly(), longName);
            QCOMPARE(descriptionEdit->isReadOnly(), longDescription);
            // A long text is shown cut to under 1000 characters. The tag cell stays under that for
            // every row, and the 2 MiB tag included.
            QVERIFY(nameEdit->text().size() < 1000 || !longName);
            QVERIFY(descriptionEdit->document()->characterCount() < 1000 || !longDescription);
            QVERIFY(tags->item(0, 1)->text().size() < 1000);
            if (longDescription)
                QVERIFY2(descriptionEdit->toPlainText().startsWith(QStringLiteral("label xxx")),
                         qPrintable(descriptionEdit->toPlainText()));
            press(d, QDialogButtonBox::Ok);
        }, [&] { return v.edit(d, node.get()); });
        QVERIFY(accepted);
        // OK without edits gives back every text whole, with CR LF and bare CR unchanged.
        QCOMPARE(v.name, name);
        QCOMPARE(v.description, description);
        QCOMPARE(node->gobject().tags, (Tags{{QStringLiteral("note"), tag}}));
    }

    // What the user types is what comes back: a name pasted is held to the
    // 32,767 characters a line edit lays out at every key, as shown.
    void typedTextsComeBackWhole()
    {
        gConfigDialog d;
        Values v;
        const QString name(40000, QLatin1Char('m'));
        QString shown;
        const bool accepted = whileOpen(d, [&] {
            // setText with 40,000 characters is held by the line edit to kLongestEditedLine, and
            // that shown text is what OK writes.
            widget<QLineEdit>(d, "name")->setText(name);
            shown = widget<QLineEdit>(d, "name")->text();
            // End then the typed text appends to "round".
            QTest::keyClick(widget<QTextEdit>(d, "description"), Qt::Key_End);
            QTest::keyClicks(widget<QTextEdit>(d, "description"), QStringLiteral(" and oval"));
            press(d, QDialogButtonBox::Ok);
        }, [&] { return v.edit(d); });
        QVERIFY(accepted);
        QCOMPARE(shown.size(), safeinput::kLongestEditedLine);
        QCOMPARE(v.name, shown);
        QCOMPARE(v.description, QStringLiteral("round and oval"));
    }

    void descriptionKeepsWhatWasNotTyped_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QTestEventList>("typed");
        QTest::addColumn<QString>("expected");
        // The pasted text holds no-break spaces and a micro sign, which the plain text of a text
        // edit would not keep as they are.
        const QString pasted = QString::fromUtf16(u"5\u00a0\u00b5m wide,\u00a0round");
        QTestEventList none;
        QTestEventList atEnd;
        // Ctrl+End and Ctrl+Home move to the end and start of the whole text. joinLines goes to
        // the end, steps back before the last character and deletes the line break in front of it.
        // With "a\r\nb", that removes CR LF as one unit.
        atEnd.addKeyClick(Qt::Key_End, Qt::ControlModifier);
        atEnd.addKeyClick('!');
        QTestEventList atStart;
        atStart.addKeyClick(Qt::Key_Home, Qt::ControlModifier);
        atStart.addKeyClick('x');
        QTestEventList enter;
        enter.addKeyClick(Qt::Key_End, Qt::ControlModifier);
        enter.addKeyClick(Qt::Key_Return);
        enter.addKeyClick('z');
        QTestEventList joinLines;
        joinLines.addKeyClick(Qt::Key_End, Qt::ControlModifier);
        joinLines.addKeyClick(Qt::Key_Left);
        joinLines.addKeyClick(Qt::Key_Backspace);
        QTest::newRow("no-break spaces, untouched") << pasted << none << pasted;
        QTest::newRow("no-break spaces, one character typed") << pasted << atEnd << pasted + u'!';
        QTest::newRow("line separator, one character typed")
            << QString::fromUtf16(u"one\u2028two") << atEnd << QString::fromUtf16(u"one\u2028two!");
        QTest::newRow("CR LF, untouched") << "first\r\nsecond\r\n" << none << "first\r\nsecond\r\n";
        QTest::newRow("CR LF, one character typed") << "first\r\nsecond\r\n" << atStart << "xfirst\r\nsecond\r\n";
        // A Return typed into text that uses CR LF comes back as CR LF too.
        QTest::newRow("CR LF, a line break typed is one") << "first\r\nsecond" << enter << "first\r\nsecond\r\nz";
        QTest::newRow("CR alone, one character typed") << "a\rb\nc" << atEnd << "a\rb\nc!";
        QTest::newRow("CR LF taken out whole") << "a\r\nb" << joinLines << "ab";
    }
    // A description pasted from a word processor or a page keeps its
    // no-break spaces, line separators and CRs where the user typed
    // nothing: the text edit's plain text turned them into spaces and LFs,
    // the whole text's with one character typed.
    void descriptionKeepsWhatWasNotTyped()
    {
        QFETCH(QString, description);
        QFETCH(QTestEventList, typed);
        QFETCH(QString, expected);
        gConfigDialog d;
        Values v;
        v.description = description;
        const bool accepted = whileOpen(d, [&] {
            // simulate sends the listed key events to the text edit in order, before OK is
            // pressed.
            typed.simulate(widget<QTextEdit>(d, "description"));
            press(d, QDialogButtonBox::Ok);
        }, [&] { return v.edit(d); });
        QVERIFY(accepted);
        QCOMPARE(v.description, expected);
    }

    // A name too long to edit opens whole on a double-click, in a view that
    // lays out only the lines it shows.
    void longNameShownWholeOnRequest()
    {
        gConfigDialog d;
        Values v;
        // The name is 5 + 1,000,000 characters, far past the length a line edit lays out, so the
        // name field opens read-only.
        v.name = QStringLiteral("cell ") + QString(1000000, QLatin1Char('n'));
        QString seen;
        int laidOut = 0;
        const bool accepted = whileOpen(d, [&] {
            auto *name = widget<QLineEdit>(d, "name");
            // The double-click opens a TagValueDialog as a child of the dialog, which findChild
            // then finds.
            QTest::mouseDClick(name, Qt::LeftButton);
            auto *whole = d.findChild<TagValueDialog *>();
            QVERIFY(whole);
            seen = whole->text()->valueBetween(0, int(whole->text()->document()->characterCount()));
            // QTextBlock::length counts the block's separator, hence the + 1 in the check below.
            for (QTextBlock block = whole->text()->document()->begin(); block.isValid(); block = block.next())
                laidOut = std::max(laidOut, block.length());
            whole->close();
            press(d, QDialogButtonBox::Ok);
        }, [&] { return v.edit(d); });
        QVERIFY(accepted);
        QCOMPARE(seen, v.name);
        // No laid-out block is longer than kLineCharacters, so the million-character line is split
        // into shown lines while valueBetween still returns it whole.
        QVERIFY(laidOut <= TagValueText::kLineCharacters + 1);
    }

    void screenshot()
    {
        gConfigDialog d;
        d.setPageCount(5);
        d.setKind(gConfigDialog::KindPolyline);
        Values v;
        v.colour = QColor(12, 34, 56);
        auto node = taggedNode({{"validity", "correct"}, {"cells", "14"}, {"description", "round"}});
        // mkpath creates the output directory if needed; both dialogs close with Cancel, and what
        // whileOpen returns is not checked.
        QDir().mkpath(QStringLiteral(QUILLARY_TEST_OUT));
        whileOpen(d, [&] {
            QVERIFY(d.grab().save(QStringLiteral(QUILLARY_TEST_OUT "/gconfigdialog.png")));
            press(d, QDialogButtonBox::Cancel);
        }, [&] { return v.edit(d, node.get()); });

        // A label of 2 MiB, shown by its beginning.
        gConfigDialog label;
        label.setKind(gConfigDialog::KindLabel);
        // Each repeat is 17 characters, so 131,072 of them plus "Findings: " make 2,228,234
        // characters, more than 2 MiB.
        v.description = QStringLiteral("Findings: ") + QStringLiteral("nucleus enlarged ").repeated(1 << 17);
        whileOpen(label, [&] {
            QVERIFY(label.grab().save(QStringLiteral(QUILLARY_TEST_OUT "/gconfigdialog-long-label.png")));
            press(label, QDialogButtonBox::Cancel);
        }, [&] { return v.edit(label); });
    }
};

// QTEST_MAIN creates the QApplication that the dialogs, the timers and the colour chooser all
// need, and then runs every private slot.
QTEST_MAIN(TestGConfigDialog)
#include "tst_gconfigdialog.moc"
