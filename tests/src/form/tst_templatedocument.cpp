// The template document without the editor: its stable text, what it keeps
// of a document, the tags it makes and the shared tags it finds, and the
// template headers the Template menu lists.
#include "formfixtures.h"
#include "templatedocument.h"
#include "templateheader.h"

using namespace testsupport;

// Each private slot runs as one QtTest case; newTagNames is run once for each row that
// newTagNames_data adds.
class TestTemplateDocument : public QObject {
    Q_OBJECT
private slots:
    void stableText();
    void newTagNames_data();
    void newTagNames();
    void sharedTagsNamed();
    void headers();
};

// Saving a saved template again gives the same bytes, attributes in the
// order of their names, external entities kept as references.
void TestTemplateDocument::stableText()
{
    const QByteArray text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xdma [<!ENTITY site SYSTEM "file:///etc/hostname">]>
<!-- kept -->
<xdma version="1.0" zeta="z" alpha="a">
  <config version="1.0" type="t" description="d"/>
  <widget><label>Site &site;</label><tag_name>site</tag_name><type formelement="lineedit"/></widget>
  <unknown keep="yes">text</unknown>
</xdma>
)";
    QDomDocument document;
    QString error;
    int line = 0;
    int column = 0;
    // parseTemplateText reports failure by its return value and fills in the error text, line and
    // column; the error is printed only when parsing fails.
    QVERIFY2(parseTemplateText(text, &document, &error, &line, &column), qPrintable(error));
    const QByteArray once = templateXml(document);
    // The source gives version, zeta, alpha; the written text must list them sorted by name as
    // alpha, version, zeta.
    QVERIFY2(once.contains("<xdma alpha=\"a\" version=\"1.0\" zeta=\"z\">"), once.constData());
    QVERIFY2(once.contains("&site;"), once.constData());
    QVERIFY2(once.contains("<!-- kept -->") && once.contains("<unknown keep=\"yes\">text</unknown>"), once.constData());

    // Parsing the written bytes and writing them again must give the same bytes, so a second save
    // of a saved template changes nothing.
    QDomDocument again;
    QVERIFY(parseTemplateText(once, &again, &error, &line, &column));
    QCOMPARE(templateXml(again), once);

    const QString path = outPath(QStringLiteral("stable.cix"));
    QVERIFY2(saveTemplateFile(path, once, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Reading the file back checks that saveTemplateFile writes the given bytes unchanged, with
    // nothing added or re-encoded.
    QCOMPARE(file.readAll(), once);

    // The widget element is never closed, so parsing fails; the reported line is 1 because the
    // whole text is on one line.
    QVERIFY(!parseTemplateText("<xdma><widget></xdma>", &again, &error, &line, &column));
    QVERIFY(!error.isEmpty());
    QCOMPARE(line, 1);
}

void TestTemplateDocument::newTagNames_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("tag");
    // The document already holds sample_id, so the title's tag takes the next free suffix, _2.
    QTest::newRow("words") << "Sample ID" << "sample_id_2";
    QTest::newRow("accents dropped") << "Zählung der Zellen" << "zahlung_der_zellen";
    // A tag that would start with a digit gets the field_ prefix.
    QTest::newRow("leading digit") << "3rd stain" << "field_3rd_stain";
    // With no usable letters left, the name falls back to field alone.
    QTest::newRow("nothing usable") << "µ–µ" << "field";
    // Both stain and stain_2 are taken, so the count goes on to 3.
    QTest::newRow("taken twice") << "stain" << "stain_3";
}

void TestTemplateDocument::newTagNames()
{
    QFETCH(QString, title);
    QFETCH(QString, tag);
    QDomDocument document;
    // These three tags are the names already taken; every row's expected tag depends on them.
    QVERIFY(document.setContent(QByteArray("<xdma>"
                                           "<widget><tag_name>sample_id</tag_name></widget>"
                                           "<widget><tag_name>stain</tag_name></widget>"
                                           "<widget><tag_name>stain_2</tag_name></widget>"
                                           "</xdma>")));
    QCOMPARE(newTagName(title, document), tag);
}

// Fields of one title are told apart by their places.
void TestTemplateDocument::sharedTagsNamed()
{
    QDomDocument document;
    // Renaming the second twin and removing two tag_name elements gives both kinds of report:
    // fields with no tag, and a tag shared by fields of one label, told apart by field number.
    QVERIFY(document.setContent(everyKindTemplateWithTwins()
                                    .replace("<label>Second twin</label>", "<label>First twin</label>")
                                    .replace("<tag_name>bare</tag_name>", "")
                                    .replace("<tag_name>slider</tag_name>", "")));
    const QList<SharedTag> groups = sharedTags(document);
    QCOMPARE(sharedTagsText(groups), QStringLiteral("Fields 5 \"Bare\" and 18 \"Slider\" have no tag name.\n"
                                                    "Fields 21 \"First twin\" and 22 \"First twin\" share the tag "
                                                    "name \"twin\"."));
    QDomDocument clean;
    QVERIFY(clean.setContent(everyKindTemplate()));
    // The unchanged template yields no group, and an empty list yields a null text rather than a
    // message.
    QVERIFY(sharedTags(clean).isEmpty());
    QCOMPARE(sharedTagsText({}), QString());
}

// The Template menu lists the templates of a folder that read as such, by
// name; a sidecar's type and version find them, letter case aside.
void TestTemplateDocument::headers()
{
    const QString folder = outPath(QStringLiteral("headers"));
    // Removing the folder first keeps files left from an earlier run out of the listing.
    QDir(folder).removeRecursively();
    QVERIFY(writeFile(folder + QStringLiteral("/b.cix"), everyKindTemplate()));
    QVERIFY(writeFile(folder + QStringLiteral("/A.cix"), histologyTemplate()));
    // Broken XML, a root without config and a file without the .cix suffix must all be left out,
    // leaving two headers.
    QVERIFY(writeFile(folder + QStringLiteral("/broken.cix"), "<xdma><config"));
    QVERIFY(writeFile(folder + QStringLiteral("/noconfig.cix"), "<xdma/>"));
    QVERIFY(writeFile(folder + QStringLiteral("/other.xml"), histologyTemplate()));
    const TemplateHeaderList headers = readTemplateHeaders(folder);
    QCOMPARE(headers.size(), 2);
    // Headers come in file-name order, so A.cix is first and b.cix second.
    QCOMPARE(headers.at(0).fileName(), QStringLiteral("A.cix"));
    QCOMPARE(headers.at(0).type, QStringLiteral("histology"));
    QCOMPARE(headers.at(0).description, QStringLiteral("Histology slides"));
    QCOMPARE(headers.at(1).type, QStringLiteral("every_kind"));
    QCOMPARE(headers.at(1).version, QStringLiteral("2.1"));
    // A header read from a broken file is invalid and keeps no path.
    QVERIFY(!TemplateHeader(folder + QStringLiteral("/broken.cix")).valid);
    QVERIFY(TemplateHeader(folder + QStringLiteral("/broken.cix")).path.isEmpty());

    // Types match whatever their letter case, but versions must match exactly, and empty
    // identities never match.
    QVERIFY(sameTemplateIdentity(QStringLiteral("Histology"), QStringLiteral("1.0"), QStringLiteral("histology"),
                                 QStringLiteral("1.0")));
    QVERIFY(!sameTemplateIdentity(QString(), QString(), QString(), QString()));
    QVERIFY(!sameTemplateIdentity(QStringLiteral("histology"), QStringLiteral("1.0"), QStringLiteral("histology"),
                                  QStringLiteral("1.1")));
}

QTEST_GUILESS_MAIN(TestTemplateDocument)
#include "tst_templatedocument.moc"
