// The sidecar document in memory, on one image's values without any form,
// window or GUI application: the two dialects' exact text, the value of
// every field kind there and back, dates, the tag dialect's placement of
// values, and what reading does to fresh marks and kept fields.
#include "formfixtures.h"

#include "qtorxmldata_p.h"

#include <QLocale>

#include <functional>

using namespace testsupport;

namespace {

// One row per dialect, for tests that hold in both.
void dialectRows()
{
    // The column name must match the QFETCH(bool, tagDialect) in every test that takes these rows:
    // false picks the item dialect and true the tag dialect, so each such test runs twice.
    QTest::addColumn<bool>("tagDialect");
    QTest::newRow("items") << false;
    QTest::newRow("tags") << true;
}

} // namespace

// QtTest runs each private slot as a test, in declaration order. A slot ending in "_data" fills
// the rows for the slot of the same name without it, initTestCase runs once first, and init runs
// before every test and every row.
class TestSidecar : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void dataFileName_data();
    void dataFileName();
    void dataTypeOfKind_data();
    void dataTypeOfKind();

    void workedExamples_data();
    void workedExamples();
    void freshFormTakesTheClock_data();
    void freshFormTakesTheClock();
    void tagValuePlacement_data();
    void tagValuePlacement();
    void everyKindRoundTrip_data();
    void everyKindRoundTrip();
    void datesRoundTrip_data();
    void datesRoundTrip();
    void storedDatesThatDoNotFit_data();
    void storedDatesThatDoNotFit();
    void comboDataFollowsTheShownEntry();
    void charactersXmlCannotCarry_data();
    void charactersXmlCannotCarry();
    void matchingByTag_data();
    void matchingByTag();
    void keepSelected_data();
    void keepSelected();
    void emptyFormWritesOnlyTheTemplate_data();
    void emptyFormWritesOnlyTheTemplate();
    void eachReaderRefusesTheOtherDialect_data();
    void eachReaderRefusesTheOtherDialect();
    void readerTolerance_data();
    void readerTolerance();
    void whatNoFieldReadsIsWrittenBack_data();
    void whatNoFieldReadsIsWrittenBack();
    void filesReadInPartAreRefused_data();
    void filesReadInPartAreRefused();
    void longSectionsReadAsTheReaderReadsThem_data();
    void longSectionsReadAsTheReaderReadsThem();
    void outlineSeesWhatTheReaderSees_data();
    void outlineSeesWhatTheReaderSees();
    void longSectionsCheckedOnSaveAsOnRead_data();
    void longSectionsCheckedOnSaveAsOnRead();
    void longAnnotationsRoad_data();
    void longAnnotationsRoad();
    void notReadIsNotReplacedOnceItReads_data();
    void notReadIsNotReplacedOnceItReads();
    void madeSinceIsNotReplacedUnasked_data();
    void madeSinceIsNotReplacedUnasked();
    void drawingsAloneChangeOnlyTheAnnotations_data();
    void drawingsAloneChangeOnlyTheAnnotations();
    void changedSinceReadIsNotReplacedUnasked_data();
    void changedSinceReadIsNotReplacedUnasked();
};

// German writes a comma as the decimal separator and a dot between thousands, so a writer that
// followed the default locale would turn 1234567.25 into a different text; the double rows of
// everyKindRoundTrip would then fail their byte and text comparisons.
void TestSidecar::initTestCase()
{
    // Numbers in files never follow the user's locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TestSidecar::init()
{
    // Runs before every row, so whatever a test writes by a relative name lands in the output
    // directory; a failed change of directory stops the row before its body runs.
    QVERIFY(QDir::setCurrent(outDir()));
}

void TestSidecar::dataFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("sidecar");
    // ".qix" is added unless the path already ends in ".qix", whatever its letter case. "/d/aqix"
    // ends in the letters but not in the dot before them, so it still gets the suffix:
    // "/d/aqix.qix".
    QTest::newRow("image") << "/d/a.tif" << "/d/a.tif.qix";
    QTest::newRow("sidecar") << "/d/a.tif.qix" << "/d/a.tif.qix";
    QTest::newRow("sidecar in capitals") << "A.TIF.QIX" << "A.TIF.QIX";
    QTest::newRow("ends in qix without the dot") << "/d/aqix" << "/d/aqix.qix";
    QTest::newRow("no suffix") << "x" << "x.qix";
}

void TestSidecar::dataFileName()
{
    QFETCH(QString, path);
    QFETCH(QString, sidecar);
    QCOMPARE(QTorXmlData::dataFileName(path), sidecar);
}

void TestSidecar::dataTypeOfKind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("type");
    // Ten lowercase kinds map to a type name, and most of them change on the way. Any other text
    // comes back unchanged, and the match is case-sensitive: "LineEdit" is not "lineedit", so it
    // comes back as it was given.
    QTest::newRow("lineedit") << "lineedit" << "string";
    QTest::newRow("spinbox") << "spinbox" << "integer";
    QTest::newRow("doublespinbox") << "doublespinbox" << "double";
    QTest::newRow("combobox") << "combobox" << "enumeration";
    QTest::newRow("textedit") << "textedit" << "text";
    QTest::newRow("datetimeedit") << "datetimeedit" << "datetime";
    QTest::newRow("dateedit") << "dateedit" << "date";
    QTest::newRow("timeedit") << "timeedit" << "time";
    QTest::newRow("files") << "files" << "files";
    QTest::newRow("graphics") << "graphics" << "graphics";
    QTest::newRow("other kind") << "slider" << "slider";
    QTest::newRow("letter case counts") << "LineEdit" << "LineEdit";
}

void TestSidecar::dataTypeOfKind()
{
    QFETCH(QString, kind);
    QFETCH(QString, type);
    QCOMPARE(QTorXmlData::dataTypeOfKind(kind), type);
}

void TestSidecar::workedExamples_data()
{
    QTest::addColumn<bool>("tagDialect");
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QByteArray>("file");
    // Both rows are compared byte for byte with the fixtures' files. Only the tag row carries
    // notes, so in the item row the Notes field stays empty.
    QTest::newRow("item dialect") << false << "" << histologyItemFile();
    QTest::newRow("tag dialect") << true << "Nuclei counted in five fields" << histologyTagFile();
}

void TestSidecar::workedExamples()
{
    QFETCH(bool, tagDialect);
    QFETCH(QString, notes);
    QFETCH(QByteArray, file);
    SidecarForm form(tagDialect);
    QVERIFY(form.built);
    form.fillHistology(notes);
    // The saved bytes and the text the data object holds must both equal the fixture, so the
    // object holds exactly what it wrote.
    QCOMPARE(form.saved(), file);
    QCOMPARE(form.xml.text(), file);

    // Read into a form that holds other values: every field takes the file's.
    FixedClock clock(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)));
    // The clock is pinned to 2001-02-03, while the expected texts hold the file's 2010-03-24, so a
    // date the clock set before the read cannot pass.
    SidecarForm other(tagDialect);
    other.field(QStringLiteral("Sample")).setValue(QStringLiteral("something else"));
    other.field(QStringLiteral("Notes")).setValue(QStringLiteral("old notes"));
    QVERIFY(other.read(file));
    QCOMPARE(other.texts(), form.texts());
    QCOMPARE(other.texts(), (QStringList{"Liver section 3", "12", "DAPI", "2010-03-24", notes}));
    // A field is fresh exactly when its text is empty after the read. In the item row Notes is ""
    // and so fresh, and every other field holds a value and is not.
    for (int i = 0; i < other.values.size(); ++i)
        QCOMPARE(other.values.isFresh(i), other.values.text(i).isEmpty());
    // A form that has read a file saves it back unchanged, so reading loses nothing the writer put
    // in.
    QCOMPARE(other.saved(), file);
}

void TestSidecar::freshFormTakesTheClock_data()
{
    QTest::addColumn<bool>("tagDialect");
    QTest::addColumn<QByteArray>("written");
    // The item dialect splits the date into year, month and day attributes, and the tag dialect
    // writes it as one ISO text in the value attribute.
    QTest::newRow("item dialect") << false << QByteArray(R"(<date year="1999" month="12" day="31"/>)");
    QTest::newRow("tag dialect") << true << QByteArray(R"(<tag type="date" name="Date" value="1999-12-31"/>)");
}

void TestSidecar::freshFormTakesTheClock()
{
    QFETCH(bool, tagDialect);
    QFETCH(QByteArray, written);
    // The test sets no value, so the date in the saved bytes can only come from the clock. The
    // last second of the year leaves no room for a later rounding to reach the next day and still
    // match.
    FixedClock clock(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)));
    SidecarForm form(tagDialect);
    const QByteArray bytes = form.saved();
    QVERIFY2(bytes.contains(written), bytes.constData());
}

void TestSidecar::tagValuePlacement_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("inAttribute");
    QTest::addColumn<QStringList>("children"); // child elements of the field's "tag", in order
    QTest::addColumn<QByteArray>("written");   // a piece of the file

    // The cut lies at twenty: twenty characters stay in the value attribute, and twenty-one move
    // to a "value" child holding one CDATA section. The rows pin both sides of that cut.
    QTest::newRow("20 characters") << "Sample" << "12345678901234567890" << true << QStringList{}
                                   << QByteArray(R"(name="Sample" value="12345678901234567890"/>)");
    QTest::newRow("21 characters") << "Sample" << "123456789012345678901" << false << QStringList{"value"}
                                   << QByteArray("<value><![CDATA[123456789012345678901]]></value>");
    // Each of these characters lies outside the Basic Multilingual Plane and takes two UTF-16 code
    // units. Ten digits and five of them make 15 characters but 20 code units, and the row expects
    // the attribute, so the limit is 20 code units.
    const QString microscopes = QString::fromUtf8("\U0001F52C").repeated(5);
    QTest::newRow("20 code units, 10 of them in pairs")
        << "Sample" << QStringLiteral("1234567890") + microscopes << true << QStringList{}
        << QByteArray("value=\"1234567890");
    // An empty value is still written, as value="", and not left out.
    QTest::newRow("empty") << "Notes" << "" << true << QStringList{} << QByteArray(R"(name="Notes" value=""/>)");
    // A literal line end inside an attribute would be read back as a blank under XML's
    // normalization of attribute values, so it is written as &#10;.
    QTest::newRow("two short lines") << "Notes" << "one\ntwo" << true << QStringList{}
                                     << QByteArray(R"(value="one&#10;two")");
    // Inside a double-quoted attribute, <, >, & and " are written as entities. The apostrophe
    // needs none and stays as it is.
    QTest::newRow("markup in a short text") << "Notes" << "a<b>&\"'" << true << QStringList{}
                                            << QByteArray(R"(value="a&lt;b&gt;&amp;&quot;')");
    // A long text whose combo entry carries data gets two children, "dbvalue" first and then
    // "value", each holding a CDATA section.
    QTest::newRow("long combo text with data") << "Stain" << "a stain with a long name" << false
                                               << QStringList{"dbvalue", "value"}
                                               << QByteArray("<dbvalue><![CDATA[44]]></dbvalue>\n"
                                                             "        <value><![CDATA[a stain with a long name]]>");
}

void TestSidecar::tagValuePlacement()
{
    QFETCH(QString, tag);
    QFETCH(QString, value);
    QFETCH(bool, inAttribute);
    QFETCH(QStringList, children);
    QFETCH(QByteArray, written);
    // A stain of a long name, whose entry carries data.
    QByteArray withEntry = histologyTemplate();
    // Puts an entry after "none" whose value attribute is 44, so the combo row finds an entry
    // whose data can be written.
    withEntry.replace("<item>none</item>", "<item>none</item><item value=\"44\">a stain with a long name</item>");
    SidecarForm form(true, withEntry);
    form.field(tag).setValue(value);
    const QByteArray bytes = form.saved();
    QVERIFY2(bytes.contains(written), bytes.constData());

    // After the check on the bytes, the stored element is checked for where the value went: in the
    // attribute or not, and which child elements it has, by name and in order.
    const QDomElement stored = storedField(bytes, tag);
    QCOMPARE(stored.hasAttribute(QStringLiteral("value")), inAttribute);
    QStringList names;
    for (QDomElement child = stored.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        names << child.tagName();
    QCOMPARE(names, children);

    // The other form's field says "before", so a read that left the field alone could not match
    // the expected value. An empty value must also leave the field fresh.
    SidecarForm other(true, withEntry);
    other.field(tag).setValue(QStringLiteral("before"));
    QVERIFY(other.read(bytes));
    QCOMPARE(other.text(tag), value);
    QCOMPARE(other.fresh(tag), value.isEmpty());
}

void TestSidecar::everyKindRoundTrip_data()
{
    QTest::addColumn<bool>("tagDialect");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text"); // what the form shows after reading back

    // One case for the everyKind template: the tag of the field it sets, the value handed to
    // setValue, and the text the form must show after the bytes are read back.
    struct Row {
        const char *name;
        const char *tag;
        QVariant value;
        QString text;
    };
    // The annotation text holds the sequence "]]>" twice, so a writer that wraps it in a single
    // CDATA section has to split the section to keep the file well-formed.
    const QString gobjects = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qom environment=\"histology\">\n"
        "  <gobject type=\"label\"><text><![CDATA[a]]>b]]></text></gobject>\n</qom>\n");
    // Among the cases are blanks that must not be trimmed, a CDATA end inside a plain text, a
    // double whose four decimals must all survive, and a combo text that no entry has, which is
    // kept as plain text.
    const QList<Row> rows{
        {"line edit", "free", "Liver section 3", "Liver section 3"},
        {"line edit with markup", "free", "a < b & \"c\" 'd'", "a < b & \"c\" 'd'"},
        {"line edit with a CDATA end", "free", "x]]>y", "x]]>y"},
        {"line edit of blanks", "free", "   ", "   "},
        {"line edit emptied", "free", "", ""},
        {"line edit, no Latin-1", "free", QString::fromUtf8("Zellkern \u00b5m \u6838 \U0001F52C"),
         QString::fromUtf8("Zellkern \u00b5m \u6838 \U0001F52C")},
        {"spin box", "bad", 12, "12"},
        {"spin box, negative", "bare", -123456, "-123456"},
        {"double spin box", "pixel", 0.2, "0.2"},
        {"double spin box, four decimals kept", "pixel", 1.2345, "1.2345"},
        {"double spin box, large", "step", 1234567.25, "1234567.25"},
        {"combo box entry", "colour", "red", "red"},
        {"combo box, a text no entry has", "colour", "purple", "purple"},
        {"text edit", "notes", "first line\n  second <b>line</b>\n]]>", "first line\n  second <b>line</b>\n]]>"},
        {"date-time", "when", QDateTime(QDate(2010, 3, 24), QTime(14, 5)), "2010-03-24T14:05:00"},
        {"date", "day", QDate(2010, 3, 24), "2010-03-24"},
        {"time", "clock", QTime(9, 5, 7), "09:05:07"},
        {"files", "more", "first.png;second file.txt", "first.png;second file.txt"},
        {"graphics", "annotations2", gobjects, gobjects},
    };
    // Each case is added once per dialect, with "items, " or "tags, " in front of its name, so the
    // 19 cases make 38 rows.
    for (bool tagDialect : {false, true}) {
        for (const Row &row : rows) {
            QTest::addRow("%s, %s", tagDialect ? "tags" : "items", row.name)
                << tagDialect << QString::fromLatin1(row.tag) << row.value << row.text;
        }
    }
}

void TestSidecar::everyKindRoundTrip()
{
    QFETCH(bool, tagDialect);
    QFETCH(QString, tag);
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    // Both forms are built under this clock, so a value taken from the clock cannot differ between
    // the first save and the re-save compared at the end.
    FixedClock clock;
    SidecarForm form(tagDialect, everyKindTemplate());
    QVERIFY(form.built);
    form.field(tag).setValue(value);
    const QStringList before = form.texts();
    const QByteArray bytes = form.saved();
    // Every row must yield parseable XML, including the markup, "]]>" and non-Latin-1 rows. On
    // failure the bytes are printed.
    QVERIFY2(!parsedRoot(bytes).isNull(), bytes.constData());

    // Into a form whose field holds something else; the others stay as they are.
    SidecarForm other(tagDialect, everyKindTemplate());
    // The field must first hold something other than the value, so the read has to replace it.
    // "when" takes a date-time text instead of "7", since a date-time field may not accept "7".
    other.field(tag).setValue(tag == QLatin1String("when") ? QVariant(QStringLiteral("2000-01-01T00:00:00"))
                                                           : QVariant(QStringLiteral("7")));
    QVERIFY(other.read(bytes));
    QCOMPARE(other.text(tag), text);
    QCOMPARE(other.fresh(tag), text.isEmpty());
    // The other fields started from the same template and the same clock, and the file names them
    // all, so after the read the whole form must match the form that wrote it.
    QCOMPARE(other.texts(), before);
    // And out again, unchanged.
    QCOMPARE(other.saved(), bytes);
}

void TestSidecar::datesRoundTrip_data()
{
    QTest::addColumn<bool>("tagDialect");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("written");
    // The hour 9 and minute 5 have a single digit. The item dialect writes them unpadded ("9",
    // "5"), while the tag dialect pads them in its ISO text ("09:05:00").
    const QDateTime moment(QDate(2010, 3, 24), QTime(9, 5, 0));
    QTest::newRow("items, date-time")
        << false << "when" << QVariant(moment)
        << QByteArray(R"(<datetime year="2010" month="3" day="24" hour="9" minute="5" second="0"/>)");
    QTest::newRow("items, date") << false << "day" << QVariant(moment.date())
                                 << QByteArray(R"(<date year="2010" month="3" day="24"/>)");
    QTest::newRow("items, time") << false << "clock" << QVariant(moment.time())
                                 << QByteArray(R"(<time hour="9" minute="5" second="0"/>)");
    // A date long before any epoch is still written with the year as given.
    QTest::newRow("items, year 1800") << false << "day" << QVariant(QDate(1800, 1, 1))
                                      << QByteArray(R"(<date year="1800" month="1" day="1"/>)");
    QTest::newRow("tags, date-time") << true << "when" << QVariant(moment)
                                     << QByteArray(R"(name="when" value="2010-03-24T09:05:00")");
    QTest::newRow("tags, date") << true << "day" << QVariant(moment.date())
                                << QByteArray(R"(name="day" value="2010-03-24")");
    QTest::newRow("tags, time") << true << "clock" << QVariant(moment.time())
                                << QByteArray(R"(name="clock" value="09:05:00")");
    QTest::newRow("tags, end of the year")
        << true << "when" << QVariant(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)))
        << QByteArray(R"(value="1999-12-31T23:59:59")");
}

void TestSidecar::datesRoundTrip()
{
    QFETCH(bool, tagDialect);
    QFETCH(QString, tag);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, written);
    SidecarForm form(tagDialect, everyKindTemplate());
    form.field(tag).setValue(value);
    const QByteArray bytes = form.saved();
    QVERIFY2(bytes.contains(written), bytes.constData());

    // Read while the clock says something else: the auto-clear of "day" puts
    // the clock's date in first, and the file's date wins.
    FixedClock clock(QDateTime(QDate(2020, 6, 1), QTime(12, 0, 0)));
    SidecarForm other(tagDialect, everyKindTemplate());
    QVERIFY(other.read(bytes));
    QCOMPARE(other.text(tag), form.text(tag));
    // The value came from the file and not from the clock, so the field is no longer fresh even
    // though it is a date.
    QVERIFY(!other.fresh(tag));
}

void TestSidecar::storedDatesThatDoNotFit_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("text"); // "kept" when the input is left as it was
    QTest::addColumn<bool>("fresh");
    // The helper builds the smallest item-dialect file: a single item of the given kind, whose
    // value holds the given element or nothing. The tags helper below puts a single tag's text in
    // its value attribute.
    auto items = [](const char *kind, const char *tag, const char *element) {
        return QByteArray("<xdma_data><item type=\"") + kind + "\"><name>" + tag + "</name><value>" + element
            + "</value></item></xdma_data>";
    };
    auto tags = [](const char *type, const char *tag, const char *value) {
        return QByteArray("<image><tag type=\"") + type + "\" name=\"" + tag + "\" value=\"" + value + "\"/></image>";
    };
    // A moment the calendar has not is kept as it was stored, as the tag
    // dialect would store it: the date edit says it cannot show it, and a
    // save writes the element back as it was read.
    QTest::newRow("items, date-time without a day")
        << items("datetimeedit", "when", R"(<datetime year="2010" month="3" hour="1" minute="2" second="3"/>)")
        << "when" << "2010-03-00T01:02:03" << true;
    QTest::newRow("items, date-time at an hour 25")
        << items("datetimeedit", "when", R"(<datetime year="2010" month="3" day="4" hour="25"/>)") << "when"
        << "2010-03-04T25:00:00" << false;
    QTest::newRow("items, date-time without a time")
        << items("datetimeedit", "when", R"(<datetime year="2010" month="3" day="4"/>)") << "when"
        << "2010-03-04T00:00:00" << false;
    QTest::newRow("items, impossible date") << items("dateedit", "day", R"(<date year="2010" month="2" day="30"/>)")
                                            << "day" << "2010-02-30" << false;
    QTest::newRow("items, date with letters") << items("dateedit", "day", R"(<date year="x" month="2" day="3"/>)")
                                              << "day" << "x-02-03" << false;
    // With no date element at all there is nothing to show, and the field keeps the text it held
    // before the read.
    QTest::newRow("items, no date element") << items("dateedit", "day", "") << "day" << "kept" << false;
    // A missing second attribute counts as 00, and like the date-time without a day, the field
    // stays fresh.
    QTest::newRow("items, time without seconds") << items("timeedit", "clock", R"(<time hour="9" minute="5"/>)")
                                                 << "clock" << "09:05:00" << true;
    QTest::newRow("items, time of 24 hours") << items("timeedit", "clock", R"(<time hour="24" minute="0" second="0"/>)")
                                             << "clock" << "24:00:00" << false;
    // A text of the tag dialect is kept as it was stored; the date edit says
    // it cannot show it.
    QTest::newRow("tags, date that does not parse") << tags("date", "day", "24.03.2010") << "day" << "24.03.2010"
                                                    << false;
    // An empty stored date leaves the field as it was and fresh.
    QTest::newRow("tags, empty date") << tags("date", "day", "") << "day" << "kept" << true;
    QTest::newRow("tags, date-time in a date") << tags("date", "day", "2010-03-24T10:00:00") << "day"
                                               << "2010-03-24T10:00:00" << false;
    QTest::newRow("tags, time that does not parse") << tags("time", "clock", "9 o'clock") << "clock" << "9 o'clock"
                                                    << false;
    QTest::newRow("tags, date-time without a time") << tags("datetime", "when", "2010-03-24") << "when"
                                                    << "2010-03-24" << false;
    // The stored type says "string", but the field's own kind decides how the text is read.
    QTest::newRow("tags, stored type is not read") << tags("string", "day", "2011-01-02") << "day" << "2011-01-02"
                                                   << false;
}

void TestSidecar::storedDatesThatDoNotFit()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, tag);
    QFETCH(QString, text);
    QFETCH(bool, fresh);
    // Rows of both dialects are read into the same item-dialect form, so the read must tell the
    // dialects apart from the bytes.
    SidecarForm form(false, everyKindTemplate());
    // The value set and the clock share the same moment, so for the "day" field the auto-clear's
    // date and the set date are the same text. "kept" then holds whether or not the auto-clear
    // ran.
    form.field(tag).setValue(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)));
    // "day" is auto-clear: it starts from the clock's date whatever follows.
    FixedClock clock(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)));
    const QString kept = form.text(tag);
    QVERIFY(form.read(file));
    QCOMPARE(form.text(tag), text == QLatin1String("kept") ? kept : text);
    QCOMPARE(form.fresh(tag), fresh);
    // The carry-over check below runs only for item-dialect files in which the field shows a text.
    if (text == QLatin1String("kept") || !file.startsWith("<xdma_data"))
        return;
    // Kept from this file into another image's, which lacks the field: it
    // goes in as it stood here, not as an empty element.
    form.values.carryOver(QStringLiteral("/here.tif"));
    form.values.clearSource();
    SidecarForm other(false, everyKindTemplate());
    // The other form reads what this form saves, so the element kept unparsed must be written out
    // as it was read for the same text to appear.
    QVERIFY(other.read(form.saved()));
    QCOMPARE(other.text(tag), text);
}

void TestSidecar::comboDataFollowsTheShownEntry()
{
    SidecarForm form(false);
    // Saves again on every call, so the dbvalue found belongs to the entry shown at that moment.
    auto dbValue = [&form] {
        return storedField(form.saved(), QStringLiteral("Stain")).firstChildElement(QStringLiteral("dbvalue"));
    };
    // An entry without data writes no "dbvalue"; one with data writes it.
    form.field(QStringLiteral("Stain")).setValue(QStringLiteral("none"));
    QVERIFY(dbValue().isNull());
    form.field(QStringLiteral("Stain")).setValue(QStringLiteral("DAPI"));
    // In the histology template, the entry "DAPI" carries the data 17.
    QCOMPARE(dbValue().text(), QStringLiteral("17"));
    // A text no entry has is no entry: no data goes with it.
    form.field(QStringLiteral("Stain")).setValue(QStringLiteral("DAPI, weak"));
    QVERIFY(dbValue().isNull());
    QCOMPARE(storedField(form.saved(), QStringLiteral("Stain")).firstChildElement(QStringLiteral("value")).text(),
             QStringLiteral("DAPI, weak"));

    // Stored data is never read back: the text alone goes in.
    QByteArray bytes = form.saved();
    // Puts the text HE in place of the saved text and adds a stored dbvalue of 17, which differs
    // from the data of HE's own entry.
    bytes.replace("<value><![CDATA[DAPI, weak]]></value>",
                  "<value><![CDATA[HE]]></value><dbvalue><![CDATA[17]]></dbvalue>");
    SidecarForm other(false);
    QVERIFY(other.read(bytes));
    QCOMPARE(other.text(QStringLiteral("Stain")), QStringLiteral("HE"));
    // The 3 comes from the template's entry for HE and not from the file's 17, so data is looked
    // up from the text that was read.
    QCOMPARE(other.values.dbValue(other.index(QStringLiteral("Stain"))), QStringLiteral("3"));
}

void TestSidecar::charactersXmlCannotCarry_data()
{
    QTest::addColumn<bool>("tagDialect");
    QTest::addColumn<QString>("tag");
    QTest::newRow("items, short") << false << "Sample";
    QTest::newRow("items, long") << false << "Notes";
    QTest::newRow("tags, short") << true << "Sample";
    QTest::newRow("tags, long") << true << "Notes";
}

void TestSidecar::charactersXmlCannotCarry()
{
    QFETCH(bool, tagDialect);
    QFETCH(QString, tag);
    // A control character pasted into a field, and half of a surrogate pair.
    QString text = QStringLiteral("a\x01" "b\tc");
    text += QChar(0xD83D);
    text += QStringLiteral("d\x1f" "e");
    // The extra text takes the Notes row past twenty code units, so in the tag dialect it is
    // stored in the child and not in the attribute.
    if (tag == QLatin1String("Notes"))
        text += QStringLiteral(" and more than twenty characters");
    SidecarForm form(tagDialect);
    form.field(QStringLiteral("Sample")).setValue(QStringLiteral("kept"));
    form.field(tag).setValue(text);
    const QByteArray bytes = form.saved();

    SidecarForm other(tagDialect);
    QVERIFY2(other.read(bytes), bytes.constData());
    QString expected = form.text(tag);
    // The form itself still holds the control character, so it is dropped only on the way through
    // the file.
    QVERIFY(expected.contains(QChar(1)));
    // Of the text, only the three characters XML cannot carry are lost. The tab and everything
    // else must come back.
    expected.remove(QChar(1)).remove(QChar(0xD83D)).remove(QChar(0x1f));
    QCOMPARE(other.text(tag), expected);
    // Slide was never set, so its value comes from the template's default. Seeing it read back
    // shows that the rest of the file still read.
    QCOMPARE(other.text(QStringLiteral("Slide")), QStringLiteral("1"));
}

void TestSidecar::matchingByTag_data()
{
    dialectRows();
}

void TestSidecar::matchingByTag()
{
    QFETCH(bool, tagDialect);
    SidecarForm form(tagDialect, everyKindTemplateWithTwins());
    // The template's last two fields share the tag "twin". Giving them different values shows
    // which stored element reaches which field.
    form.at(kEveryKindFields - 2).setValue(QStringLiteral("one"));
    form.at(kEveryKindFields - 1).setValue(QStringLiteral("two"));
    const QByteArray bytes = form.saved();
    // Both twins are written; an unknown kind gets an empty value.
    QCOMPARE(bytes.count("name=\"twin\"") + bytes.count("<name>twin</name>"), 2);
    const QDomElement slider = storedField(bytes, QStringLiteral("slider"));
    // The slider's kind is unknown, so it is written with an empty value: an empty attribute in
    // the tag dialect, or a value element with no children in the item dialect.
    QVERIFY(tagDialect ? slider.attribute(QStringLiteral("value")).isEmpty()
                       : slider.firstChildElement(QStringLiteral("value")).childNodes().isEmpty());

    // Every stored twin would go to the first, which cannot take both: such
    // a file is refused. With one twin stored, it goes to the first, and the
    // second twin keeps its value. Tags no field has are passed over; fields
    // the file does not mention keep their value and their fresh flag.
    SidecarForm other(tagDialect, everyKindTemplateWithTwins());
    other.at(kEveryKindFields - 1).setValue(QStringLiteral("own"));
    other.field(QStringLiteral("free")).setValue(QStringLiteral("not in the file"));
    other.field(QStringLiteral("slider")).setFresh(false);
    QByteArray edited = bytes;
    // Renames "free" in both spellings, so the file holds a tag that no field has and never
    // mentions the form's "free" field.
    edited.replace("\"free\"", "\"gone\"").replace(">free<", ">gone<");
    const QString firstTwinBefore = other.values.text(kEveryKindFields - 2);
    // With both twins stored, the read is refused. The first twin still holding its text shows
    // that nothing was taken before the refusal.
    QVERIFY(!other.read(edited));
    QCOMPARE(other.values.text(kEveryKindFields - 2), firstTwinBefore);
    QDomDocument oneTwin;
    QVERIFY(oneTwin.setContent(edited));
    QDomElement firstTwin = oneTwin.documentElement().firstChildElement();
    // Finds the first stored twin, by its name attribute in the tag dialect or its name child in
    // the item dialect. Removing it leaves only the stored "two".
    while (firstTwin.attribute(QStringLiteral("name")) != QLatin1String("twin")
           && firstTwin.firstChildElement(QStringLiteral("name")).text() != QLatin1String("twin"))
        firstTwin = firstTwin.nextSiblingElement();
    oneTwin.documentElement().removeChild(firstTwin);
    QVERIFY(other.read(oneTwin.toByteArray()));
    QCOMPARE(other.values.text(kEveryKindFields - 2), QStringLiteral("two"));
    QCOMPARE(other.values.text(kEveryKindFields - 1), QStringLiteral("own"));
    QCOMPARE(other.text(QStringLiteral("free")), QStringLiteral("not in the file"));
    QVERIFY(!other.fresh(QStringLiteral("free")));
    // The unknown kind is never changed, but its empty value marks it fresh.
    QVERIFY(other.fresh(QStringLiteral("slider")));
}

void TestSidecar::keepSelected_data()
{
    dialectRows();
}

void TestSidecar::keepSelected()
{
    QFETCH(bool, tagDialect);
    FixedClock clock(QDateTime(QDate(2015, 5, 5), QTime(5, 5, 5)));
    SidecarForm stored(tagDialect, everyKindTemplate());
    stored.field(QStringLiteral("free")).setValue(QStringLiteral("from the file"));
    stored.field(QStringLiteral("notes")).setValue(QStringLiteral("file notes"));
    stored.field(QStringLiteral("day")).setValue(QDate(2010, 3, 24));
    stored.field(QStringLiteral("secret")).setValue(QStringLiteral("file secret"));
    const QByteArray bytes = stored.saved();

    SidecarForm form(tagDialect, everyKindTemplate());
    form.field(QStringLiteral("free")).setValue(QStringLiteral("typed"));
    form.field(QStringLiteral("notes")).setValue(QStringLiteral("typed notes"));
    form.field(QStringLiteral("day")).setValue(QDate(2012, 1, 1));
    form.field(QStringLiteral("secret")).setValue(QStringLiteral("typed secret"));
    // One flag per field, indexed as the values are. A field whose flag is set keeps its own value
    // through the read.
    QList<bool> keep(form.values.size(), false);
    for (const char *tag : {"free", "day", "secret"})
        keep[form.index(QString::fromLatin1(tag))] = true;
    QVERIFY(form.read(bytes, keep));
    // The fields kept (a batch save's ticked and mandatory ones) keep their value ...
    QCOMPARE(form.text(QStringLiteral("free")), QStringLiteral("typed"));
    QCOMPARE(form.text(QStringLiteral("secret")), QStringLiteral("typed secret"));
    // ... after the auto-clear, which still comes first ...
    QCOMPARE(form.text(QStringLiteral("day")), QStringLiteral("2015-05-05"));
    QVERIFY(form.fresh(QStringLiteral("day")));
    // ... and the others take the file's.
    QCOMPARE(form.text(QStringLiteral("notes")), QStringLiteral("file notes"));
}

void TestSidecar::emptyFormWritesOnlyTheTemplate_data()
{
    QTest::addColumn<bool>("tagDialect");
    QTest::addColumn<QByteArray>("file");
    // Expected output: the config's &, " and < go back out as entities, and the line end and tab
    // in the description as character references. The missing version becomes empty, and filename
    // holds the template file's name without its directory.
    QTest::newRow("items") << false
                           << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xdma_data>\n"
                                         "<xdma_data>\n"
                                         "    <config type=\"t&amp;&quot;&lt;\" version=\"\" "
                                         "description=\"a&#10;b&#9;c\" filename=\"empty.cix\"/>\n"
                                         "</xdma_data>\n");
    QTest::newRow("tags") << true
                          << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE orvanik>\n<image>\n"
                                        "    <tag name=\"config\" type=\"config\">\n"
                                        "        <tag name=\"version\" type=\"config\" value=\"\"/>\n"
                                        "        <tag name=\"type\" type=\"config\" value=\"t&amp;&quot;&lt;\"/>\n"
                                        "        <tag name=\"description\" type=\"config\" value=\"a&#10;b&#9;c\"/>\n"
                                        "        <tag name=\"filename\" type=\"config\" value=\"empty.cix\"/>\n"
                                        "    </tag>\n</image>\n");
}

void TestSidecar::emptyFormWritesOnlyTheTemplate()
{
    QFETCH(bool, tagDialect);
    QFETCH(QByteArray, file);
    // The template's attributes are in single quotes, and the expected file has them in double
    // quotes, so the config is written anew and not copied.
    SidecarForm form(tagDialect, "<xdma><config type='t&amp;&quot;&lt;' description='a&#10;b&#9;c'/></xdma>",
                     QStringLiteral("C:/cix/empty.cix"));
    QVERIFY(form.built);
    QCOMPARE(form.saved(), file);
}

void TestSidecar::eachReaderRefusesTheOtherDialect_data()
{
    QTest::addColumn<bool>("tagFile");
    QTest::newRow("items given to the tag reader") << false;
    QTest::newRow("tags given to the item reader") << true;
}

void TestSidecar::eachReaderRefusesTheOtherDialect()
{
    QFETCH(bool, tagFile);
    SidecarForm writer(tagFile);
    writer.fillHistology(QStringLiteral("notes"));
    QByteArray bytes = writer.saved();

    FixedClock clock(QDateTime(QDate(2003, 3, 3), QTime(3, 3, 3)));
    QByteArray autoclearDate = histologyTemplate();
    // Marks the Date field auto-clear, so the refused read below still shows its one effect.
    autoclearDate.replace("<tag_name>Date</tag_name>", "<tag_name>Date</tag_name><value autoclear=\"true\"/>");
    SidecarForm form(!tagFile, autoclearDate);
    // The date set here differs from the clock's, so the auto-clear's change can be seen.
    form.field(QStringLiteral("Date")).setValue(QDate(2000, 1, 1));
    const QStringList before = form.texts();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Each dialect's reader is handed the other dialect's bytes directly through a device,
    // bypassing the form's read.
    QVERIFY(!(tagFile ? form.xml.readXdmaData(&buffer, form.values, true)
                      : form.xml.readTagDocument(&buffer, form.values, true)));
    QStringList expected = before;
    // The fourth field, Date, turns to the clock's 2003-03-03, because the auto-clear runs before
    // the reader refuses. No other field changes.
    expected[3] = QStringLiteral("2003-03-03");
    QCOMPARE(form.texts(), expected);
}

void TestSidecar::readerTolerance_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("sample"); // the Sample field after reading
    // The item reader accepts a version on the root element and a value written as plain text
    // without CDATA.
    QTest::newRow("items, version 1.0 on the root")
        << QByteArray("<xdma_data version=\"1.0\">"
                      "<item><name>Sample</name><value>plain text</value></item></xdma_data>")
        << "plain text";
    // Adjacent sections and text join up: "a]]" + ">b" + "c" gives "a]]>bc".
    QTest::newRow("items, split CDATA and text")
        << QByteArray("<xdma_data><item><name>Sample</name>"
                      "<value><![CDATA[a]]]]><![CDATA[>b]]>c</value></item></xdma_data>")
        << "a]]>bc";
    QTest::newRow("items, no value element") << QByteArray("<xdma_data><item><name>Sample</name></item></xdma_data>")
                                             << "";
    // A tag file holding the item dialect's config element is still read.
    QTest::newRow("tags, the item dialect's identity")
        << QByteArray("<image><config type=\"HISTOLOGY\" version=\"1.0\" filename=\"histology.cix\"/>"
                      "<tag name=\"Sample\" value=\"s\"/></image>")
        << "s";
    // An empty attribute does not count as a value, so the child supplies it. A non-empty
    // attribute beside a child is refused in filesReadInPartAreRefused.
    QTest::newRow("tags, empty attribute and a child")
        << QByteArray("<image><tag name=\"Sample\" value=\"\"><value><![CDATA[child]]></value></tag></image>")
        << "child";
    // The character references survive attribute normalization, so the field gets a carriage
    // return and a line feed.
    QTest::newRow("tags, line ends in an attribute")
        << QByteArray("<image><tag name=\"Sample\" value=\"a&#13;&#10;b\"/></image>") << "a\r\nb";
}

void TestSidecar::readerTolerance()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, sample);
    // An item-dialect form reads the tag-dialect rows here too.
    SidecarForm form(false);
    form.field(QStringLiteral("Sample")).setValue(QStringLiteral("before"));
    QVERIFY(form.read(file));
    QCOMPARE(form.text(QStringLiteral("Sample")), sample);
    QCOMPARE(form.fresh(QStringLiteral("Sample")), sample.isEmpty());
}

void TestSidecar::whatNoFieldReadsIsWrittenBack_data()
{
    QTest::addColumn<bool>("tagDialect");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    // Each row names one field and its new value, together with the byte run that holds the old
    // value in the file and the run that must replace it.
    QTest::newRow("items, a text") << false << itemFileWithMore() << "Sample" << "Kidney 1"
                                   << QByteArray("[Liver section 3]") << QByteArray("[Kidney 1]");
    QTest::newRow("items, a number") << false << itemFileWithMore() << "Slide" << "7"
                                     << QByteArray("unit=\"slide\"><![CDATA[12]]>")
                                     << QByteArray("unit=\"slide\"><![CDATA[7]]>");
    QTest::newRow("items, a date") << false << itemFileWithMore() << "Date" << "2011-04-05"
                                   << QByteArray("year=\"2010\" month=\"3\" day=\"24\"")
                                   << QByteArray("year=\"2011\" month=\"4\" day=\"5\"");
    // Choosing an entry that carries no data removes the dbvalue child along with the text.
    QTest::newRow("items, a choice without data") << false << itemFileWithMore() << "Stain" << "none"
                                                  << QByteArray("[DAPI]]></value>\n        <dbvalue><![CDATA[17]]></dbvalue>")
                                                  << QByteArray("[none]]></value>");
    QTest::newRow("tags, a short text") << true << tagFileWithMore() << "Sample" << "Kidney 1"
                                        << QByteArray("\"Liver section 3\"") << QByteArray("\"Kidney 1\"");
    QTest::newRow("tags, a long text stays a child") << true << tagFileWithMore() << "Notes" << "few"
                                                     << QByteArray("[Nuclei counted in five fields]")
                                                     << QByteArray("[few]");
}

// A sidecar holds more than the form reads: all of it comes back in its place
// from a save, byte for byte, and around a value the user changed.
void TestSidecar::whatNoFieldReadsIsWrittenBack()
{
    QFETCH(bool, tagDialect);
    QFETCH(QByteArray, file);
    QFETCH(QString, tag);
    QFETCH(QString, value);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    SidecarForm form(tagDialect);
    // The files hold more than the form reads; itemFileWithMore and tagFileWithMore supply them.
    QVERIFY(form.read(file));
    QCOMPARE(form.text(QStringLiteral("Sample")), QStringLiteral("Liver section 3"));
    QCOMPARE(form.saved(), file);

    form.field(tag).setValue(value);
    QByteArray expected = file;
    // The old run must occur exactly once, so the replace cannot change anything outside the
    // edited field.
    QCOMPARE(expected.count(before), 1);
    expected.replace(before, after);
    QCOMPARE(form.saved(), expected);

    // What was written reads back the same, and saves the same again.
    SidecarForm again(tagDialect);
    QVERIFY(again.read(expected));
    QCOMPARE(again.texts(), form.texts());
    QCOMPARE(again.saved(), expected);
}

void TestSidecar::filesReadInPartAreRefused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason");
    // Item rows get a config with a type before their items. Tag rows have only the root element.
    const auto items = [](const char *inside) {
        return QByteArray("<xdma_data><config type=\"histology\" version=\"1.0\"/>") + inside + "</xdma_data>";
    };
    const auto tags = [](const char *inside) { return QByteArray("<image>") + inside + "</image>"; };
    QTest::newRow("items, a field twice")
        << items("<item><name>Sample</name><value>first</value></item><item><name>Sample</name><value>second</value></item>")
        << "it holds the field \"Sample\" twice";
    QTest::newRow("items, a second value")
        << items("<item><name>Sample</name><value>first</value><value>second</value></item>")
        << "the field \"Sample\" has 2 values in it";
    QTest::newRow("items, a second name")
        << items("<item><name>Sample</name><name>Specimen</name><value>x</value></item>")
        << "an item of the field \"Sample\" has 2 names";
    QTest::newRow("items, an element in a value")
        << items("<item><name>Slide</name><value>12<unit>um</unit></value></item>")
        << "the value of the field \"Slide\" holds the element \"unit\"";
    QTest::newRow("items, an element in a name")
        << items("<item><name>Sam<b/>ple</name><value>x</value></item>")
        << "the name of the field \"Sample\" holds the element \"b\"";
    // A date field of the item dialect needs a date element; a text in its place is refused
    // instead of being parsed.
    QTest::newRow("items, a date as text") << items("<item><name>Date</name><value>2010-03-24</value></item>")
                                           << "the value of the field \"Date\" holds text";
    QTest::newRow("items, two dates")
        << items("<item><name>Date</name><value><date year=\"2010\" month=\"3\" day=\"24\"/>"
                 "<date year=\"2011\" month=\"1\" day=\"1\"/></value></item>")
        << "the field \"Date\" has 2 values in it";
    QTest::newRow("tags, a field twice")
        << tags("<tag name=\"Sample\" value=\"first\"/><tag name=\"Sample\" value=\"second\"/>")
        << "it holds the field \"Sample\" twice";
    QTest::newRow("tags, an attribute and a child")
        << tags("<tag name=\"Sample\" value=\"attr\"><value>child</value></tag>") << "has 2 values in it";
    QTest::newRow("tags, two children")
        << tags("<tag name=\"Sample\" value=\"\"><value>first</value><value>last</value></tag>") << "has 2 values in it";
    QTest::newRow("tags, the template's type twice")
        << tags("<tag name=\"config\" type=\"config\"><tag name=\"type\" type=\"config\" value=\"histology\"/>"
                "<tag name=\"type\" type=\"config\" value=\"other\"/></tag>")
        << "it names the template's type twice";
}

// A sidecar whose values the form could take only in part is refused as
// unreadable: nothing is read from it, and it is left as it is.
void TestSidecar::filesReadInPartAreRefused()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    const QString path = outPath(QStringLiteral("part.tif.qix"));
    // load takes a path, so the bytes go to disk first.
    QVERIFY(writeFile(path, file));
    SidecarForm form(false);
    form.field(QStringLiteral("Sample")).setValue(QStringLiteral("typed"));
    const QStringList before = form.texts();
    // The load fails, reports Unreadable, names the reason in lastError, and leaves every value as
    // it was.
    QVERIFY(!form.xml.load(path, form.values, true));
    QCOMPARE(form.xml.lastLoadResult(), QTorXmlData::LoadResult::Unreadable);
    QVERIFY2(form.xml.lastError().contains(reason), qPrintable(form.xml.lastError()));
    QCOMPARE(form.texts(), before);
    // Reading the same bytes from memory is refused in the same way.
    QVERIFY(!form.read(file));
    QCOMPARE(form.texts(), before);

    // Saving asks before it replaces the file; without a yes it stays.
    QVERIFY(!form.xml.save(path, form.values));
    QCOMPARE(form.xml.lastSaveResult(), QTorXmlData::SaveResult::Declined);
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The file on disk must still hold exactly the bytes written at the start.
    QCOMPARE(kept.readAll(), file);
}

// No GUI application at all: the values and their sidecars need none.
// A long CDATA section (a graphics field's annotations) is read as Qt's DOM
// reads the whole bytes: the same document, or the same refusal at the same
// place, whatever surrounds the section or is in it.
void TestSidecar::longSectionsReadAsTheReaderReadsThem_data()
{
    QTest::addColumn<QByteArray>("xml");
    // Over a MiB of annotation text, as the graphics field holds it.
    QByteArray points;
    // Grows the text until it passes 1 MiB by 100 bytes. x runs through 0 to 4095 and repeats.
    for (int i = 0; points.size() < (1 << 20) + 100; ++i)
        points += "<gobject type=\"point\"><vertex x=\"" + QByteArray::number(i % 4096) + "\" y=\"3\"/></gobject>\n";
    // item wraps a value in one graphics item with a CDATA section. sidecar puts it in a document
    // after the given header, which defaults to a UTF-8 declaration.
    const auto item = [](const QByteArray &value) {
        return "<item type=\"graphics\"><name>annotations</name><value><![CDATA[" + value + "]]></value></item>";
    };
    const auto sidecar = [](const QByteArray &body, const QByteArray &head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>") {
        return head + "\n<!DOCTYPE xdma>\n<xdma version=\"1.0\"><config type=\"t\" version=\"1\"/>" + body + "</xdma>\n";
    };
    QTest::newRow("one long section") << sidecar(item(points));
    // XML turns CR LF and a lone CR into a line feed, so both readers must do the same inside and
    // around the section.
    QTest::newRow("line ends CR LF and CR") << sidecar(item("a\r\nb\rc\r\r\n" + points + "\r"));
    QTest::newRow("characters of two and four bytes") << sidecar(item("\xC3\xA9\xF0\x9F\x98\x80" + points + "\xE2\x86\x92"));
    // Comments, a processing instruction and an attribute value all hold "<![CDATA[" or "]]>"
    // without starting or ending a section. The second long section also begins and ends with
    // brackets.
    QTest::newRow("two long ones among short ones, comments, instructions and quoted markup")
        << sidecar("<!-- <![CDATA[ not a section ]]> -->" + item(points) + "<?pi <![CDATA[ ?>" +
                   "<item type=\"text\" note=\"a > b &amp; <![CDATA[\"><value><![CDATA[short]]></value></item>" +
                   item("]" + points + "]]"));
    QTest::newRow("no declaration") << sidecar(item(points), "");
    QTest::newRow("byte-order mark") << sidecar(item(points), "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>");
    // The section starts with one high byte, which the declared encoding allows.
    QTest::newRow("declared Latin-1") << sidecar(item("\xE9" + points), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
    // The internal subset declares an entity whose text holds a CDATA section, and the value uses
    // it after a long section.
    QTest::newRow("internal subset") << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE xdma [<!ENTITY e \"<![CDATA[x]]>\">]>"
                                                   "<xdma><value><![CDATA[" + points + "]]>&e;</value></xdma>");
    // These last rows must fail, and the two readers must give the same message, line and column.
    QTest::newRow("not UTF-8 in the section") << sidecar(item(points + "\xC3(" + points));
    QTest::newRow("a control character in the section") << sidecar(item(points + "\x01"));
    QTest::newRow("a non-character in the section") << sidecar(item(points + "\xEF\xBF\xBF"));
    QTest::newRow("malformed after the section") << sidecar(item(points) + "<item>");
    QTest::newRow("section never closed") << sidecar(item(points)).replace("]]>", "");
}

void TestSidecar::longSectionsReadAsTheReaderReadsThem()
{
    QFETCH(QByteArray, xml);
    // Read as a file is, through a device: the reader then places a fault in
    // the encoding where it is, not at the start.
    QBuffer device(&xml);
    device.open(QIODevice::ReadOnly);
    QDomDocument whole;
    QString wholeMessage;
    int wholeLine = 0, wholeColumn = 0;
    // The document is read whole through the device without namespace processing. Its result and
    // fault position are what parseDocument must match.
    const bool wholeRead = bool(whole.setContent(&device, false, &wholeMessage, &wholeLine, &wholeColumn));
    QDomDocument read;
    QString message;
    int line = 0, column = 0;
    QCOMPARE(sidecar::parseDocument(xml, read, &message, &line, &column), wholeRead);
    if (wholeRead) {
        // Indent -1 writes both documents without any added whitespace, so the comparison sees
        // only what was read.
        QVERIFY(read.toByteArray(-1) == whole.toByteArray(-1));
    } else {
        QCOMPARE(message, wholeMessage);
        QCOMPARE(line, wholeLine);
        QCOMPARE(column, wholeColumn);
    }
}

void TestSidecar::outlineSeesWhatTheReaderSees_data()
{
    // Takes all the rows above and adds a section of more than 1 MiB that holds only blanks and
    // line ends, inside a Date value.
    longSectionsReadAsTheReaderReadsThem_data();
    QByteArray blanks(1 << 20, ' ');
    blanks += "\n\t\r\n";
    QTest::newRow("a long section of blanks")
        << QByteArray("<xdma><item><name>Date</name><value><![CDATA[" + blanks + "]]></value></item></xdma>");
}

// The outline a save checks a sidecar by: the reader's verdict, at the same
// place, and where it reads, the same document with each long section
// standing as one letter, or as nothing where it held only blanks (or the
// whole document, where the stand-ins do not apply).
void TestSidecar::outlineSeesWhatTheReaderSees()
{
    QFETCH(QByteArray, xml);
    QDomDocument whole, outline;
    QString wholeMessage, message;
    int wholeLine = 0, wholeColumn = 0, line = 0, column = 0;
    const bool wholeRead = sidecar::parseDocument(xml, whole, &wholeMessage, &wholeLine, &wholeColumn);
    QCOMPARE(sidecar::parseOutline(xml, outline, &message, &line, &column), wholeRead);
    if (!wholeRead) {
        QCOMPARE(message, wholeMessage);
        QCOMPARE(line, wholeLine);
        QCOMPARE(column, wholeColumn);
        return;
    }
    // Walks the whole tree. Each CDATA node of at least 1<<20 characters becomes "x", or an empty
    // string if it holds only blanks, which gives the form the outline is expected to take.
    std::function<void(QDomNode)> standIn = [&](QDomNode node) {
        for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
            if (child.isCDATASection() && child.nodeValue().size() >= (1 << 20))
                child.setNodeValue(child.nodeValue().trimmed().isEmpty() ? QString() : QStringLiteral("x"));
            standIn(child);
        }
    };
    // Bytes the stand-ins do not apply to (another encoding, entities) are
    // read whole, as the reader reads them.
    const QByteArray read = whole.toByteArray(-1);
    standIn(whole);
    const QByteArray outlined = outline.toByteArray(-1);
    // On failure the first 300 bytes of the outline are printed.
    QVERIFY2(outlined == whole.toByteArray(-1) || outlined == read, outlined.left(300).constData());
}

void TestSidecar::longSectionsCheckedOnSaveAsOnRead_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("reason");
    QByteArray points;
    // Here x grows without wrapping, so the section holds no repeated run.
    for (int i = 0; points.size() < (1 << 20) + 100; ++i)
        points += "<gobject type=\"point\"><vertex x=\"" + QByteArray::number(i) + "\" y=\"3\"/></gobject>\n";
    // Text beside the date element is refused. Blanks beside it are read (an empty reason), and
    // bytes that are not UTF-8 fail as not well-formed.
    QTest::newRow("text where the date element goes") << points << "holds text beside or instead of";
    QTest::newRow("blanks beside the date element") << QByteArray(1 << 20, ' ') << "";
    QTest::newRow("not UTF-8") << points + "\xC3(" << "not well-formed";
}

// A date field's value holding a long section: what reading refuses, a save
// asks about before it replaces the file, and what it reads, a save
// replaces without a question.
void TestSidecar::longSectionsCheckedOnSaveAsOnRead()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, reason);
    const QByteArray file = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xdma_data><config type=\"histology\" "
                            "version=\"1.0\"/><item><name>Date</name><value><![CDATA[" + value +
                            "]]><date year=\"2010\" month=\"3\" day=\"24\"/></value></item></xdma_data>\n";
    const QString path = outPath(QStringLiteral("long-date.tif.qix"));
    QVERIFY(writeFile(path, file));
    SidecarForm form(false);
    const bool read = form.xml.load(path, form.values, true);
    const QString readError = form.xml.lastError();
    // The load succeeds exactly when no reason is expected, and an empty reason is contained in
    // any error text.
    QCOMPARE(read, reason.isEmpty());
    QVERIFY2(readError.contains(reason), qPrintable(readError));

    int asked = 0;
    QString askedWhy;
    // The question counts how often it is asked, keeps the reason it was given, and always answers
    // no.
    form.xml.setReplaceQuestion([&](const QString &, const QString &why) {
        ++asked;
        askedWhy = why;
        return false;
    });
    // A file that read is replaced without a question and the save succeeds. A refused file makes
    // the save ask once, and the no keeps the file.
    QCOMPARE(form.xml.save(path, form.values), reason.isEmpty());
    QCOMPARE(asked, reason.isEmpty() ? 0 : 1);
    QCOMPARE(askedWhy.isEmpty(), reason.isEmpty());
    if (!reason.isEmpty()) {
        // The reason given with the question is the same text the load reported.
        QCOMPARE(askedWhy, readError);
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), file);
    }
}

void TestSidecar::notReadIsNotReplacedOnceItReads_data()
{
    QTest::addColumn<QByteArray>("unread");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("savedAs");
    QTest::addColumn<QString>("answer");
    // notXml stops inside an open item. twice is whole XML that names Sample twice.
    const QByteArray notXml = "<xdma_data><config type=\"histology\" version=\"1.0\"/><item>";
    const QByteArray twice = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xdma_data><config type=\"histology\" "
                             "version=\"1.0\"/><item><name>Sample</name><value>A</value></item><item><name>Sample"
                             "</name><value>B</value></item></xdma_data>\n";
    // Each answer runs for both files, giving six rows. "told before" stands for the user's
    // earlier word, passed to save.
    for (const char *answer : {"Keep", "Replace", "told before"}) {
        QTest::addRow("not XML, %s", answer) << notXml << "not well-formed" << "" << answer;
        QTest::addRow("a field twice, %s", answer) << twice << "twice" << "" << answer;
    }
    // Here answer is empty and so not "Keep", so the save must write, to another image's sidecar.
    QTest::newRow("saved as another file") << notXml << "not well-formed" << "other.tif" << "";
}

// A sidecar that could not be read when the values were (cut short by its
// writer, refused) and is whole by the time they are saved: the values hold
// none of it, so the save asks before replacing it, once, naming why it was
// not read, and keeps its bytes unless the answer is yes or the user said so
// before (the values' own word). Another file is no concern of that.
void TestSidecar::notReadIsNotReplacedOnceItReads()
{
    QFETCH(QByteArray, unread);
    QFETCH(QString, reason);
    QFETCH(QString, savedAs);
    QFETCH(QString, answer);
    const QString image = outPath(QStringLiteral("not-read.tif"));
    const QString sidecar = QTorXmlData::dataFileName(image);
    QVERIFY(writeFile(sidecar, unread));
    SidecarForm form(false);
    SidecarRecord record;
    // The load fills the record with the sidecar's path, the state Unread and the reason it was
    // not read.
    QVERIFY(!form.xml.load(image, form.values, true, {}, true, &record));
    QCOMPARE(form.xml.lastLoadResult(), QTorXmlData::LoadResult::Unreadable);
    QCOMPARE(record.state, SidecarRead::Unread);
    QCOMPARE(record.path, sidecar);
    QVERIFY2(record.reason.contains(reason), qPrintable(record.reason));

    // Its writer has finished meanwhile: it reads now.
    const QByteArray whole = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xdma_data><config type=\"histology\" "
                             "version=\"1.0\"/><item><name>Notes</name><value>350 KB OF FINDINGS</value></item>"
                             "</xdma_data>\n";
    QVERIFY(writeFile(sidecar, whole));
    QStringList asked;
    form.xml.setReplaceQuestion([&](const QString &path, const QString &why) {
        asked << path + QStringLiteral(": ") + why;
        return answer == QLatin1String("Replace");
    });
    form.field(QStringLiteral("Sample")).setValue(QStringLiteral("typed"));
    const QString target = savedAs.isEmpty() ? image : outPath(savedAs);
    // Removes the other target's sidecar, so the save there creates it and nothing needs
    // replacing.
    if (!savedAs.isEmpty())
        QFile::remove(QTorXmlData::dataFileName(target));
    // Every answer but Keep writes. The flag passed for "told before" lets the save write without
    // asking.
    const bool written = answer != QLatin1String("Keep");
    QCOMPARE(form.xml.save(target, form.values, record, answer == QLatin1String("told before")), written);
    QCOMPARE(form.xml.lastSaveResult(), written ? QTorXmlData::SaveResult::Saved : QTorXmlData::SaveResult::Declined);
    if (answer == QLatin1String("Keep") || answer == QLatin1String("Replace")) {
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked.constFirst().startsWith(sidecar + QStringLiteral(": it could not be read when the image was "
                                                                          "opened (")),
                 qPrintable(asked.constFirst()));
        QVERIFY2(asked.constFirst().contains(reason), qPrintable(asked.constFirst()));
    } else {
        QVERIFY2(asked.isEmpty(), qPrintable(asked.join(u'|')));
    }
    QFile file(sidecar);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The sidecar keeps the finished bytes when the save kept it or wrote elsewhere, and differs
    // from them only when it was replaced.
    QCOMPARE(file.readAll() == whole, !written || !savedAs.isEmpty());
    if (!savedAs.isEmpty())
        QVERIFY(QFile::exists(QTorXmlData::dataFileName(target)));
}

// The user's road with a long annotation: saved, read and saved again, the
// same bytes; another image's sidecar read after it takes nothing of it.
void TestSidecar::longAnnotationsRoad_data()
{
    dialectRows();
}

void TestSidecar::longAnnotationsRoad()
{
    QFETCH(bool, tagDialect);
    // Each point's name holds a non-ASCII letter, so the UTF-8 file is longer than the text in
    // characters. The loop stops after 1<<20 characters plus 100.
    QString points = QStringLiteral("<qom environment=\"histology\">\n");
    for (int i = 0; points.size() < (1 << 20) + 100; ++i)
        points += QStringLiteral("<gobject type=\"point\" name=\"\u00e9%1\"><vertex x=\"%1\" y=\"3\"/></gobject>\n").arg(i);
    points += QStringLiteral("</qom>");
    SidecarForm first(tagDialect, everyKindTemplate());
    first.field(QStringLiteral("annotations")).setValue(points);
    first.field(QStringLiteral("free")).setValue(QStringLiteral("image A"));
    const QByteArray saved = first.saved();
    // The file holds the whole annotation and goes past 1 MiB.
    QVERIFY(saved.size() > (1 << 20));

    SidecarForm form(tagDialect, everyKindTemplate());
    QVERIFY(form.read(saved));
    QCOMPARE(form.text(QStringLiteral("annotations")), points);
    QCOMPARE(form.saved(), saved);

    SidecarForm other(tagDialect, everyKindTemplate());
    other.field(QStringLiteral("free")).setValue(QStringLiteral("image B"));
    const QByteArray otherSaved = other.saved();
    // A file without annotations replaces the long text, and the save equals that file exactly, so
    // nothing of the earlier annotation survives.
    QVERIFY(form.read(otherSaved));
    QCOMPARE(form.text(QStringLiteral("free")), QStringLiteral("image B"));
    QCOMPARE(form.saved(), otherSaved);
    // Reading the first file again restores its bytes exactly.
    QVERIFY(form.read(saved));
    QCOMPARE(form.saved(), saved);
}

void TestSidecar::madeSinceIsNotReplacedUnasked_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("Keep") << "Keep";
    QTest::newRow("Replace") << "Replace";
}

// No sidecar when the values were read; another program writes one before
// they are saved: the save asks first, as for one it could not read, and
// Keep leaves its bytes. Where there still is none, it is made unasked.
void TestSidecar::madeSinceIsNotReplacedUnasked()
{
    QFETCH(QString, answer);
    const QString image = outPath(QStringLiteral("made-since.tif"));
    const QString sidecar = QTorXmlData::dataFileName(image);
    QFile::remove(sidecar);
    SidecarForm form(false);
    SidecarRecord record;
    // There is no sidecar, so the load fails and the record's state says None.
    QVERIFY(!form.xml.load(image, form.values, true, {}, true, &record));
    QCOMPARE(record.state, SidecarRead::None);
    QStringList asked;
    form.xml.setReplaceQuestion([&](const QString &path, const QString &why) {
        asked << path + QStringLiteral(": ") + why;
        return answer == QLatin1String("Replace");
    });
    form.field(QStringLiteral("Sample")).setValue(QStringLiteral("typed"));
    const QByteArray theirs = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xdma_data><config type=\"histology\" "
                              "version=\"1.0\"/><item><name>Notes</name><value>THEIR FINDINGS</value></item>"
                              "</xdma_data>\n";
    // The other program's file appears after the load and before the save.
    QVERIFY(writeFile(sidecar, theirs));
    const bool written = answer == QLatin1String("Replace");
    QCOMPARE(form.xml.save(image, form.values, record), written);
    QCOMPARE(asked, QStringList{sidecar + QStringLiteral(": it was not there when the image was opened, so the form "
                                                         "holds none of its values")});
    // Keep leaves their bytes in place; Replace overwrites them.
    QCOMPARE(fileBytes(sidecar) == theirs, !written);

    // Gone again: made without a question.
    QVERIFY(QFile::remove(sidecar));
    asked.clear();
    // The record still says no sidecar, and again there is none, so the save writes without
    // calling the question.
    QVERIFY(form.xml.save(image, form.values, record));
    QVERIFY(asked.isEmpty());
}

namespace {

QByteArray findingsTemplate()
{
    // The template has three fields: a line edit for FileName, a text edit for findings and a
    // graphics field for annotations.
    return R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="findings" version="1.0" description="test"/>
  <widget><label>Name</label><tag_name>FileName</tag_name><value/><type formelement="lineedit"/></widget>
  <widget><label>Findings</label><tag_name>findings</tag_name><value/><type formelement="textedit"/></widget>
  <widget><label>Annotations</label><tag_name>annotations</tag_name><value/><type formelement="graphics"/></widget>
</xdma>
)";
}

// The drawing already in the file fits on one line.
const QByteArray kReadDrawing = R"(<qom><gobject type="point"><vertex x="1" y="2"/></gobject></qom>)";
// Drawn since: more than one line, and what a CDATA section must split.
const QByteArray kNewDrawing = "<qom>\n<gobject type=\"circle\" name=\"a]]>b\"><vertex x=\"5\" y=\"5\"/></gobject>\n</qom>";
// The name's "a]]>b" is split across two sections: the first ends after "a]]", and the second
// starts with ">b".
const QByteArray kNewDrawingWritten = "<![CDATA[<qom>\n<gobject type=\"circle\" name=\"a]]]]><![CDATA[>b\"><vertex "
                                      "x=\"5\" y=\"5\"/></gobject>\n</qom>]]>";

} // namespace

void TestSidecar::drawingsAloneChangeOnlyTheAnnotations_data()
{
    // The file as another program laid it out (quotes, tabs, CR LF, comments,
    // a field the form does not know), and the same file after the save.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    // head holds single quotes, CR LF line ends, tabs and a comment. tail holds the findings and a
    // field the form does not know.
    const QByteArray head = "<?xml version='1.0' encoding='UTF-8'?>\r\n<!DOCTYPE xdma_data>\r\n<!-- lab copy -->\r\n"
                            "<xdma_data>\r\n\t<config type='findings' version='1.0' filename='findings.cix'/>\r\n"
                            "\t<item type='lineedit'><name>FileName</name><value><![CDATA[cell.tif]]></value></item>\r\n";
    const QByteArray tail = "\t<item type='textedit'><name>findings</name><value><![CDATA[KEPT]]></value></item>\r\n"
                            "\t<item type='lineedit'><name>unknown</name><value>as it was</value></item>\r\n"
                            "</xdma_data>\r\n";
    const auto item = [](const QByteArray &value) {
        return "\t<item type='graphics'>\r\n\t\t<name>annotations</name>\r\n\t\t" + value + "\r\n\t</item>\r\n";
    };
    QTest::newRow("items, drawings there")
        << head + item("<value><![CDATA[" + kReadDrawing + "]]></value>") + tail
        << head + item("<value>" + kNewDrawingWritten + "</value>") + tail;
    QTest::newRow("items, empty value")
        << head + item("<value />") + tail << head + item("<value>" + kNewDrawingWritten + "</value>") + tail;
    // Drops the 14 bytes of "</xdma_data>\r\n" from the tail, so the new item goes in just before
    // the root closes, with double quotes.
    QTest::newRow("items, no drawings field")
        << head + tail
        << head + tail.left(tail.size() - 14) + "\t<item type=\"graphics\">\r\n\t\t<name>annotations</name>\r\n\t\t<value>"
               + kNewDrawingWritten + "</value>\r\n\t</item>\r\n</xdma_data>\r\n";

    const QByteArray tagHead = "<?xml version=\"1.0\"?>\n<!DOCTYPE orvanik>\n<image>\n  <tag name=\"config\" type=\"config\">\n"
                               "    <tag name=\"type\" type=\"config\" value=\"findings\"/>\n"
                               "    <tag name=\"version\" type=\"config\" value=\"1.0\"/>\n  </tag>\n"
                               "  <tag name=\"findings\" type=\"string\" value=\"KEPT\"/>\n";
    const QByteArray tagTail = "  <!-- kept -->\n</image>\n";
    QTest::newRow("tags, drawings in a value")
        << tagHead + "  <tag name=\"annotations\" type=\"graphics\">\n    <value><![CDATA[" + kReadDrawing
               + "]]></value>\n  </tag>\n" + tagTail
        << tagHead + "  <tag name=\"annotations\" type=\"graphics\">\n    <value>" + kNewDrawingWritten
               + "</value>\n  </tag>\n" + tagTail;
    // The empty attribute is dropped, and a value child holds the drawing. The attribute order and
    // single quotes stand as they were.
    QTest::newRow("tags, none in the attribute")
        << tagHead + "  <tag name='annotations' value='' type='graphics'/>\n" + tagTail
        << tagHead + "  <tag name='annotations' type='graphics'>\n    <value>" + kNewDrawingWritten
               + "</value>\n  </tag>\n" + tagTail;
    // Without a field, the tag goes in after the comment and just before the root closes, with
    // type ahead of name.
    QTest::newRow("tags, no drawings field")
        << tagHead + tagTail
        << tagHead + "  <!-- kept -->\n  <tag type=\"graphics\" name=\"annotations\">\n    <value>" + kNewDrawingWritten
               + "</value>\n  </tag>\n</image>\n";
}

// The viewer's Next saves the drawings alone into a sidecar that was read:
// the file as it stands with its annotations changed, every other byte as
// it was (its layout, its comments, the fields the form did not show).
void TestSidecar::drawingsAloneChangeOnlyTheAnnotations()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    // Each row writes its own file: "items, drawings there" gives "drawn-items-drawings-there".
    const QString image = outPath(QStringLiteral("drawn-") + QString::fromLatin1(QTest::currentDataTag()).remove(u',').replace(u' ', u'-'));
    const QString sidecar = QTorXmlData::dataFileName(image);
    QVERIFY(writeFile(sidecar, before));
    SidecarForm form(false, findingsTemplate(), QStringLiteral("/templates/findings.cix"));
    SidecarRecord record;
    QVERIFY(form.xml.load(image, form.values, true, {}, true, &record));
    QCOMPARE(form.text(QStringLiteral("findings")), QStringLiteral("KEPT"));
    form.values.setEditedText(form.index(QStringLiteral("annotations")), QString::fromUtf8(kNewDrawing));
    // findings is edited too, but only the drawings are saved, so the file must still say KEPT.
    form.values.setEditedText(form.index(QStringLiteral("findings")), QStringLiteral("typed, not saved by this"));
    QVERIFY2(form.xml.saveDrawings(image, form.values, record), qPrintable(form.xml.lastError()));
    QCOMPARE(fileBytes(sidecar), after);

    // What it holds reads back, and the record is of it: the next save of the
    // drawings asks nothing.
    SidecarForm again(false, findingsTemplate(), QStringLiteral("/templates/findings.cix"));
    QVERIFY(again.xml.load(image, again.values, true));
    QCOMPARE(again.text(QStringLiteral("annotations")), QString::fromUtf8(kNewDrawing));
    QCOMPARE(again.text(QStringLiteral("findings")), QStringLiteral("KEPT"));
    // The last-written record's digest is of exactly the bytes now on disk.
    QCOMPARE(form.xml.lastWritten().digest, SidecarRecord::digestOf(after));
    QStringList asked;
    form.xml.setReplaceQuestion([&](const QString &path, const QString &) {
        asked << path;
        return false;
    });
    // Passing that record as the read state lets the next drawings save find the file unchanged,
    // so it asks nothing.
    QVERIFY(form.xml.saveDrawings(image, form.values, form.xml.lastWritten()));
    QVERIFY(asked.isEmpty());
    QCOMPARE(fileBytes(sidecar), after);
}

void TestSidecar::changedSinceReadIsNotReplacedUnasked_data()
{
    QTest::addColumn<bool>("drawingsAlone");
    QTest::addColumn<QString>("answer");
    // Two saves times two answers make four rows.
    for (const bool drawings : {false, true})
        for (const char *answer : {"Keep", "Replace"})
            QTest::addRow("%s, %s", drawings ? "drawings alone" : "whole form", answer) << drawings << answer;
}

// Another program writes the sidecar after it was read: the form holds
// none of what it wrote, so a save asks first, and Keep leaves its bytes.
// The same content written anew (a copy, a sync) is no change.
void TestSidecar::changedSinceReadIsNotReplacedUnasked()
{
    QFETCH(bool, drawingsAlone);
    QFETCH(QString, answer);
    const QString image = outPath(QStringLiteral("changed-since.tif"));
    const QString sidecar = QTorXmlData::dataFileName(image);
    const QByteArray read = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xdma_data><config type=\"findings\" "
                            "version=\"1.0\"/><item><name>findings</name><value>OURS</value></item></xdma_data>\n";
    QVERIFY(writeFile(sidecar, read));
    SidecarForm form(false, findingsTemplate(), QStringLiteral("/templates/findings.cix"));
    SidecarRecord record;
    QVERIFY(form.xml.load(image, form.values, true, {}, true, &record));
    QStringList asked;
    form.xml.setReplaceQuestion([&](const QString &path, const QString &why) {
        asked << path + QStringLiteral(": ") + why;
        return answer == QLatin1String("Replace");
    });
    form.values.setEditedText(form.index(QStringLiteral("annotations")), QString::fromUtf8(kNewDrawing));
    const auto save = [&] {
        // The same checks run against the drawings-only save and the whole-form save.
        return drawingsAlone ? form.xml.saveDrawings(image, form.values, record) : form.xml.save(image, form.values, record);
    };

    // The same bytes written again, as a copy or a sync does: no question.
    QVERIFY(QFile::remove(sidecar));
    // The file is rewritten with the bytes the form read, so only the content can count as a
    // change.
    QVERIFY(writeFile(sidecar, read));
    QVERIFY(save());
    QVERIFY2(asked.isEmpty(), qPrintable(asked.join(u'|')));
    // The record now stands for the file as this save left it, and the change below is measured
    // from there.
    record = form.xml.lastWritten();

    const QByteArray theirs = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xdma_data><config type=\"findings\" "
                              "version=\"1.0\"/><item><name>findings</name><value>THEIRS</value></item></xdma_data>\n";
    QVERIFY(writeFile(sidecar, theirs));
    const bool written = answer == QLatin1String("Replace");
    QCOMPARE(save(), written);
    // The question is asked exactly once, and it names the file and says another program changed
    // it after the read.
    QCOMPARE(asked, QStringList{sidecar + QStringLiteral(": another program changed it after the form read it")});
    QCOMPARE(fileBytes(sidecar) == theirs, !written);
    if (written)
        QVERIFY(!fileBytes(sidecar).contains("THEIRS"));
}

// Builds main on a QCoreApplication, so no GUI application runs while the slots run.
QTEST_GUILESS_MAIN(TestSidecar)
#include "tst_sidecar.moc"
