// The form (its values and the inputs that show them) on every road that
// puts a field back to its template default: moving to an image without a
// sidecar, the auto-clear fields of a sidecar load, the fields that belong to
// one image, Clear Form and a new template. Every kind, with an empty and a
// non-empty default: what the previous image held must be gone from the
// values, the input and the next sidecar. The values alone are the form
// core's test (tests/src/form/tst_formvalues.cpp).
#include "resetroads.h"
#include "sidecarfixtures.h"

#include <QWidget>

using namespace testsupport;

class TestFormRoads : public QObject {
    Q_OBJECT
private slots:
    void resetRoads_data();
    void resetRoads();
    void templateRefusals_data();
    void templateRefusals();
    void foreignValuesRefused();
};

void TestFormRoads::resetRoads_data()
{
    addResetRoadRows();
}

void TestFormRoads::resetRoads()
{
    QFETCH(QString, kind);
    QFETCH(QString, defaultText);
    QFETCH(QString, previousText);
    QFETCH(QString, expected);
    QFETCH(QString, road);
    const FixedClock clock(QDateTime(kRoadsToday, QTime(10, 15, 0)));

    const RoadFolder files(kind, road, defaultText);
    QVERIFY(files.ok);
    const QString &folder = files.folder;
    const QString &templatePath = files.templatePath;
    const QString &imageB = files.imageB;
    const bool sidecarOfB = files.sidecarOfB;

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

    if (road == QLatin1String("Clear Form")) {
        form.resetForm();
    } else if (road == QLatin1String("new template")) {
        // Another template of the same fields: its form starts at its
        // defaults, not at what its inputs were built with.
        const QString other = folder + QStringLiteral("/roads2.cix");
        QVERIFY(QFile::copy(templatePath, other));
        QVERIFY(form.loadTemplate(other));
    } else {
        QCOMPARE(form.loadSidecar(imageB, false), sidecarOfB);
    }

    QCOMPARE(form.values().text(0), expected);
    QVERIFY(form.values().isFresh(0));
    QCOMPARE(form.fields()->at(0).valueText(), expected);
    if (sidecarOfB)
        QCOMPARE(form.values().text(1), QStringLiteral("B's own"));

    // What B's sidecar gets: the default, nothing of A's.
    QVERIFY(form.saveSidecar(imageB));
    checkRoadSidecar(imageB + QStringLiteral(".qix"), kind, expected, previousText);
}

void TestFormRoads::templateRefusals_data()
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
void TestFormRoads::templateRefusals()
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
void TestFormRoads::foreignValuesRefused()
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

    // Nor is another image's sidecar read into them, or written from them
    // under this form's template.
    const QString image = outPath(QStringLiteral("foreign.png"));
    QVERIFY(writeFile(image + QStringLiteral(".qix"), otherOnlySidecar()));
    QTest::ignoreMessage(QtWarningMsg, "FormController: values of another template refused (2 fields, the form has 2)");
    QVERIFY(!form.readSidecar(image, old));
    QCOMPARE(old.text(1), QStringLiteral(""));
    const QString unsaved = outPath(QStringLiteral("unsaved.png"));
    QTest::ignoreMessage(QtWarningMsg, "FormController: values of another template refused (2 fields, the form has 2)");
    QVERIFY(!form.saveSidecar(unsaved, old));
    QVERIFY(!QFileInfo::exists(unsaved + QStringLiteral(".qix")));
}

QUILLARY_APP_TEST_MAIN(TestFormRoads)
#include "tst_formroads.moc"
