// One image's values, without any form or window, on every road that puts a
// field back to its template default: moving to an image without a sidecar,
// the auto-clear fields and the image's own fields of a sidecar load, Clear
// Form, and a new template. Every kind, with an empty and a non-empty
// default: what the previous image held must be gone from the values and
// from the next sidecar.
#include "formfixtures.h"
#include "resetroads.h"

using namespace testsupport;

class TestFormValues : public QObject {
    Q_OBJECT
private slots:
    void resetRoads_data();
    void resetRoads();
    void storedTextsKeptAsStored_data();
    void storedTextsKeptAsStored();
    void schemaOutlivesItsTemplate();
};

void TestFormValues::resetRoads_data()
{
    addResetRoadRows();
}

void TestFormValues::resetRoads()
{
    QFETCH(QString, kind);
    QFETCH(QString, defaultText);
    QFETCH(QString, previousText);
    QFETCH(QString, expected);
    QFETCH(QString, road);
    const FixedClock clock(QDateTime(kRoadsToday, QTime(10, 15, 0)));

    const RoadFolder files(kind, road, defaultText);
    QVERIFY(files.ok);
    const QString &imageB = files.imageB;
    const bool sidecarOfB = files.sidecarOfB;

    SidecarForm form(false, files.templateText, files.templatePath);
    QVERIFY(form.built);
    // Image A's value, as a sidecar or the autofill puts it in.
    form.values.setValue(0, previousText);
    QCOMPARE(form.values.text(0), previousText);
    QVERIFY(!form.values.isFresh(0));

    if (road == QLatin1String("Clear Form")) {
        form.values.resetAll();
    } else if (road == QLatin1String("new template")) {
        // The template read again: a form of its own, whatever A held.
        form.values = FormValues(FormSchema::fromTemplate(parsedRoot(fileBytes(files.templatePath))));
    } else {
        // Where the next image's values start, then its sidecar (if any).
        form.values.resetImageFields();
        QCOMPARE(form.xml.load(imageB, form.values, false), sidecarOfB);
    }

    QCOMPARE(form.values.text(0), expected);
    QVERIFY(form.values.isFresh(0));
    if (sidecarOfB)
        QCOMPARE(form.values.text(1), QStringLiteral("B's own"));

    // What B's sidecar gets: the default, nothing of A's.
    QVERIFY2(form.xml.save(imageB, form.values), qPrintable(form.xml.lastError()));
    checkRoadSidecar(imageB + QStringLiteral(".qix"), kind, expected, previousText);
}

void TestFormValues::storedTextsKeptAsStored_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("text");
    // What the same text becomes when a command or the autofill gives it:
    // the kind's text form, with every digit and character it held.
    QTest::addColumn<QString>("given");

    QTest::newRow("text edit, Windows line breaks") << "notes" << "one\r\ntwo\r\n" << "one\r\ntwo\r\n";
    QTest::newRow("text edit, old Mac line breaks") << "notes" << "one\rtwo" << "one\rtwo";
    QTest::newRow("text edit, Unicode separators") << "notes" << QString::fromUtf16(u"one\u2029two\u2028three")
                                                   << QString::fromUtf16(u"one\u2029two\u2028three");
    QTest::newRow("text edit, no-break space") << "notes" << QString::fromUtf16(u"5\u00a0µm")
                                               << QString::fromUtf16(u"5\u00a0µm");
    QTest::newRow("line edit, past its length") << "FileName" << "longer" << "longer";
    QTest::newRow("spin box, past its range") << "count" << "999" << "999";
    QTest::newRow("spin box, written with a sign") << "count" << "+25" << "25";
    QTest::newRow("double spin box, finer than its decimals") << "pixel" << "1.23456" << "1.23456";
    QTest::newRow("double spin box, 3.4 Å in µm") << "pixel" << "3.4e-04" << "0.00034";
    QTest::newRow("files, empty names") << "attachments" << "a.png;;b.png;" << "a.png;b.png";
    // Given, a text that is no date leaves the field as it was.
    QTest::newRow("date edit, no date") << "day" << "24.03.2010" << QString();
}

// A text stored in a sidecar goes in exactly as it was stored, and a value
// from outside keeps what it holds: the template's length, range and
// decimals bound what is typed, not what was read.
void TestFormValues::storedTextsKeptAsStored()
{
    QFETCH(QString, tag);
    QFETCH(QString, text);
    QFETCH(QString, given);
    SidecarForm form(false, everyKindTemplate());
    QVERIFY(form.built);
    const int index = form.index(tag);
    QVERIFY(index >= 0);
    QVERIFY(form.values.setStoredText(index, text));
    QCOMPARE(form.values.text(index), text);
    form.values.reset(index);
    const QString before = form.values.text(index);
    form.values.setValue(index, text);
    QCOMPARE(form.values.text(index), given.isNull() ? before : given);
}

// The schema copies what it needs out of the template: the values keep
// their ranges, entries and defaults once the document is gone.
void TestFormValues::schemaOutlivesItsTemplate()
{
    FormSchema schema;
    {
        QDomDocument document;
        QVERIFY(document.setContent(everyKindTemplate()));
        schema = FormSchema::fromTemplate(document.documentElement());
    }
    QCOMPARE(schema.size(), kEveryKindFields);
    FormValues values(schema);
    const int colour = values.indexOfTag(QStringLiteral("colour"));
    QCOMPARE(values.text(colour), QStringLiteral("blue"));
    QCOMPARE(values.dbValue(colour), QStringLiteral("b"));
    const int count = values.indexOfTag(QStringLiteral("count"));
    QCOMPARE(values.text(count), QStringLiteral("50"));
    // The template's range bounds its own default (-9 kept in -5..50), not
    // a value given.
    QCOMPARE(values.spec(count).adapter().bounded(values.spec(count), QStringLiteral("-9")), QStringLiteral("-5"));
    values.setValue(count, -9);
    QCOMPARE(values.text(count), QStringLiteral("-9"));
    QCOMPARE(values.spec(count).position, count);
    QCOMPARE(values.spec(count).kindName, QStringLiteral("spinbox"));
    QVERIFY(values.spec(count).readOnly);
    QCOMPARE(values.spec(values.indexOfTag(QStringLiteral("slider"))).kindName, QStringLiteral("slider"));
    const int more = values.indexOfTag(QStringLiteral("more"));
    QCOMPARE(values.text(more), QStringLiteral("a.png;b.png"));
}

QTEST_GUILESS_MAIN(TestFormValues)
#include "tst_formvalues.moc"
