// The form's values on every road that puts a field back to its template
// default: moving to an image without a sidecar, the auto-clear fields of a
// sidecar load, the fields that belong to one image and Clear Form. Every kind, with an empty and a non-empty default: what the
// previous image held must be gone from the values, the input and the next
// sidecar.
#include "sidecarfixtures.h"

#include <QWidget>

using namespace testsupport;

namespace {

const QDate kToday(2010, 3, 24);

// The template of one field under test (first) and a plain line edit.
QByteArray roadsTemplate(const QString &kind, const QString &valueAttributes, const QString &defaultText)
{
    QString value = QStringLiteral("<value %1").arg(valueAttributes);
    value += defaultText.isNull() ? QStringLiteral("/>")
                                  : QStringLiteral("><![CDATA[%1]]></value>").arg(defaultText);
    const QString conf = kind == QLatin1String("combobox")
        ? QStringLiteral("<type_conf><item value=\"1\">red</item><item value=\"2\">blue</item></type_conf>")
        : QString();
    return QStringLiteral(R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="roads" version="1.0" description="Reset roads"/>
  <widget><label>Field</label><tag_name>field</tag_name>%1<type formelement="%2">%3</type></widget>
  <widget><label>Other</label><tag_name>other</tag_name><value/><type formelement="lineedit"/></widget>
</xdma>
)")
        .arg(value, kind, conf)
        .toUtf8();
}

// A sidecar of the roads template that holds the other field only.
QByteArray otherOnlySidecar()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<xdma_data>
    <config type="roads" version="1.0" description="Reset roads" filename="roads.cix"/>
    <item type="lineedit"><name>other</name><value><![CDATA[B's own]]></value></item>
</xdma_data>
)";
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestFormValues : public QObject {
    Q_OBJECT
private slots:
    void resetRoads_data();
    void resetRoads();
    void templateRefusals_data();
    void templateRefusals();
    void foreignValuesRefused();
};

void TestFormValues::resetRoads_data()
{
    QTest::addColumn<QString>("kind");
    // A null default: the template's "value" element is empty.
    QTest::addColumn<QString>("defaultText");
    QTest::addColumn<QString>("previousText");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("road");

    const QString graphicsA = QStringLiteral(
        "<qom environment=\"general\"><gobject type=\"point\" name=\"A's cell\"><vertex x=\"3\" y=\"4\"/></gobject></qom>");
    const QString graphicsDefault = QStringLiteral("<qom environment=\"general\"/>");
    struct Kind {
        const char *kind;
        QString defaultText;
        QString previous;
        QString expectedForEmpty;
    };
    const QList<Kind> kinds{
        {"lineedit", QStringLiteral("default line"), QStringLiteral("A's line"), QStringLiteral("")},
        {"textedit", QStringLiteral("default\ntext"), QStringLiteral("A's\nnotes"), QStringLiteral("")},
        {"combobox", QStringLiteral("blue"), QStringLiteral("red"), QStringLiteral("")},
        {"spinbox", QStringLiteral("7"), QStringLiteral("42"), QStringLiteral("0")},
        {"doublespinbox", QStringLiteral("2.5"), QStringLiteral("0.1625"), QStringLiteral("0")},
        {"dateedit", QStringLiteral("1999-01-01"), QStringLiteral("2001-02-03"), kToday.toString(Qt::ISODate)},
        {"files", QStringLiteral("protocol.pdf"), QStringLiteral("A's attachment.txt"), QStringLiteral("")},
        {"graphics", graphicsDefault, graphicsA, QStringLiteral("")},
    };
    const char *roads[] = {"next image without sidecar", "autoclear", "image data", "Clear Form"};
    for (const Kind &k : kinds) {
        for (const bool empty : {true, false}) {
            // The date kinds' default is now, whatever the template says.
            const QString expected = empty || QLatin1String(k.kind) == QLatin1String("dateedit") ? k.expectedForEmpty
                                                                                                 : k.defaultText;
            for (const char *road : roads) {
                QTest::addRow("%s, %s default, %s", k.kind, empty ? "empty" : "non-empty", road)
                    << QString::fromLatin1(k.kind) << (empty ? QString() : k.defaultText) << k.previous << expected
                    << QString::fromLatin1(road);
            }
        }
    }
}

void TestFormValues::resetRoads()
{
    QFETCH(QString, kind);
    QFETCH(QString, defaultText);
    QFETCH(QString, previousText);
    QFETCH(QString, expected);
    QFETCH(QString, road);
    const FixedClock clock(QDateTime(kToday, QTime(10, 15, 0)));

    const QString folder = outPath(QStringLiteral("roads"));
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    // The roads that read a sidecar reset only the fields they are meant to:
    // those of the image (filled from its tags) or marked auto-clear.
    QString attributes;
    if (road == QLatin1String("autoclear"))
        attributes = QStringLiteral("autoclear=\"true\"");
    else if (road == QLatin1String("image data") || road == QLatin1String("next image without sidecar"))
        attributes = QStringLiteral("autofill=\"sample_tag\"");
    const QString templatePath = folder + QStringLiteral("/roads.cix");
    QVERIFY(writeFile(templatePath, roadsTemplate(kind, attributes, defaultText)));
    const QString imageB = folder + QStringLiteral("/b.png");
    const bool sidecarOfB = road == QLatin1String("autoclear") || road == QLatin1String("image data");
    if (sidecarOfB)
        QVERIFY(writeFile(imageB + QStringLiteral(".qix"), otherOnlySidecar()));

    QWidget widget;
    FormController form(&widget, false);
    QVERIFY(form.loadTemplate(templatePath));
    form.setFolder(folder);
    // Image A's value, as a sidecar or the autofill puts it in.
    FormValues a = form.values();
    a.setValue(0, previousText);
    form.setValues(a);
    QCOMPARE(form.values().text(0), previousText);
    QCOMPARE(form.fields()->at(0).valueText(), previousText);

    if (road == QLatin1String("Clear Form"))
        form.resetForm();
    else
        QCOMPARE(form.loadSidecar(imageB, false), sidecarOfB);

    QCOMPARE(form.values().text(0), expected);
    QVERIFY(form.values().isFresh(0));
    QCOMPARE(form.fields()->at(0).valueText(), expected);
    if (sidecarOfB)
        QCOMPARE(form.values().text(1), QStringLiteral("B's own"));

    // What B's sidecar gets: the default, nothing of A's.
    QVERIFY(form.saveSidecar(imageB));
    const QByteArray saved = fileBytes(imageB + QStringLiteral(".qix"));
    QVERIFY(!saved.isEmpty());
    if (kind == QLatin1String("dateedit"))
        QVERIFY2(!saved.contains("year=\"2001\""), saved.constData());
    else
        QCOMPARE(storedField(saved, QStringLiteral("field")).firstChildElement(QStringLiteral("value")).text(),
                 expected);
    QVERIFY2(!saved.contains(previousText.toUtf8()), saved.constData());
}

void TestFormValues::templateRefusals_data()
{
    QTest::addColumn<QString>("widgets");
    QTest::addColumn<QString>("message");
    const QString line = QStringLiteral("<widget><label>%1</label>%2<type formelement=\"lineedit\"/></widget>\n");
    auto tagged = [&line](const char *title, const char *tag) {
        return line.arg(QString::fromUtf8(title), QStringLiteral("<tag_name>%1</tag_name>").arg(QString::fromUtf8(tag)));
    };
    auto untagged = [&line](const char *title) { return line.arg(QString::fromUtf8(title), QString()); };

    // Titled alike: only the places tell them apart.
    QTest::newRow("one tag, one title")
        << tagged("Sample ID", "sample") + tagged("Stain", "stain") + tagged("Date", "date")
            + tagged("Sample ID", "sample")
        << "Fields 1 \"Sample ID\" and 4 \"Sample ID\" share the tag name \"sample\".";
    QTest::newRow("three of one tag, two without")
        << tagged("Stain", "stain") + untagged("Observer") + tagged("Dye", "stain") + untagged("Reviewer")
            + tagged("Counterstain", "stain")
        << "Fields 1 \"Stain\", 3 \"Dye\" and 5 \"Counterstain\" share the tag name \"stain\".\n"
           "Fields 2 \"Observer\" and 4 \"Reviewer\" have no tag name.";
}

// Two fields of one tag would read each other's value back from a sidecar:
// such a template builds no form, and the user is told which fields.
void TestFormValues::templateRefusals()
{
    QFETCH(QString, widgets);
    QFETCH(QString, message);
    const QString path = outPath(QStringLiteral("shared.cix"));
    QVERIFY(writeFile(path, QStringLiteral("<xdma version=\"1.0\"><config type=\"shared\" version=\"1\"/>\n%1</xdma>")
                                .arg(widgets)
                                .toUtf8()));
    QWidget widget;
    FormController form(&widget, false);
    QString seen;
    answerNextMessageBox(QStringLiteral("OK"), &seen);
    QVERIFY(!form.loadTemplate(path));
    QCOMPARE(seen, QStringLiteral("Quillary\nThe template %1 is not loaded: every field needs a tag name of its own, "
                                  "which names its value in the metadata files.\n%2\n"
                                  "Give each of them its own tag name in the template editor.")
                       .arg(path, message));
    QVERIFY(!form.hasTemplate());
    QCOMPARE(form.values().size(), 0);
    QVERIFY(form.fields()->isEmpty());
}

// Values read for the form before it was rebuilt (even of the same file)
// belong to fields that are gone: refused aloud, the form left as it is.
void TestFormValues::foreignValuesRefused()
{
    const QString path = outPath(QStringLiteral("foreign.cix"));
    QVERIFY(writeFile(path, roadsTemplate(QStringLiteral("lineedit"), QString(), QStringLiteral("mine"))));
    QWidget widget;
    FormController form(&widget, false);
    QVERIFY(form.loadTemplate(path));
    FormValues old = form.values();
    old.setValue(0, QStringLiteral("of the old form"));
    QVERIFY(form.loadTemplate(path));
    QTest::ignoreMessage(QtWarningMsg, "FormController: values of another template refused (2 fields, the form has 2)");
    QVERIFY(!form.setValues(old));
    QCOMPARE(form.values().text(0), QStringLiteral("mine"));
    QCOMPARE(form.fields()->at(0).valueText(), QStringLiteral("mine"));
    QVERIFY(form.setValues(form.blankValues()));
}

QUILLARY_APP_TEST_MAIN(TestFormValues)
#include "tst_formvalues.moc"
