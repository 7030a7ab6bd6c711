/*
 * Runs Qt test cases against DString, a text type that converts to and from std::string. Each
 * private slot checks one group of its members against fixed expectations. QTest feeds the rows of
 * each _data slot to the slot of the same name. Results go through std::string into QString or
 * QStringList, so QCOMPARE can print both sides when a check fails. The last case changes the
 * process-wide C locale and puts "C" back when it is done.
 */
#include "dstring.h"

#include "testsupport.h"

#include <QTest>
#include <clocale>
#include <locale>

class TestDString : public QObject {
    Q_OBJECT
private slots:
    void split_data();
    void split();
    void pieces();
    void trimming();
    void prefixes();
    void numbers_data();
    void numbers();
    void formattingGrowsPastBuffer();
    void numbersIgnoreUserLocale();
};

void TestDString::split_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QStringList>("pieces");
    // Empty pieces are kept, so n separators give n+1 pieces. An empty text still gives one empty
    // piece, and an empty separator leaves the text whole.
    QTest::newRow("empty piece kept") << "a,,b" << "," << QStringList{"a", "", "b"};
    QTest::newRow("empty text") << "" << "," << QStringList{""};
    QTest::newRow("trailing separator") << "a," << "," << QStringList{"a", ""};
    QTest::newRow("no separator") << "abc" << "|" << QStringList{"abc"};
    QTest::newRow("empty separator") << "abc" << "" << QStringList{"abc"};
    QTest::newRow("long separator") << "x::y::z" << "::" << QStringList{"x", "y", "z"};
}

void TestDString::split()
{
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(QStringList, pieces);
    QStringList got;
    // Each piece is converted through std::string to QString, so the whole list can be compared
    // and printed at once.
    for (const DString &p : DString(text.toStdString()).split(DString(separator.toStdString())))
        got << QString::fromStdString(p);
    QCOMPARE(got, pieces);
}

void TestDString::pieces()
{
    const DString s("key=value=more");
    QCOMPARE(s.left(3), DString("key"));
    // Counts past the end are clamped. left(100) of this 14-character string returns all of it,
    // and mid(100) returns an empty string rather than failing.
    QCOMPARE(s.left(100), s);
    QCOMPARE(s.mid(4), DString("value=more"));
    QCOMPARE(s.mid(100), DString());
    // The second argument is an end index, not a length: 4 to 9 gives the five characters "value".
    QCOMPARE(s.substring(4, 9), DString("value"));
    // leftOf stops at the first separator and rightOfLast starts after the last one. When the
    // separator is absent, both give an empty string.
    QCOMPARE(s.leftOf("="), DString("key"));
    QCOMPARE(s.leftOf("#"), DString());
    QCOMPARE(s.rightOfLast("="), DString("more"));
    QCOMPARE(s.rightOfLast("#"), DString());
    QCOMPARE(DString("<a>x</a><a>y</a>").section("<a>", "</a>"), DString("x"));
    // The third argument is where the search starts. From 5, which lies inside the first "</a>",
    // the next "<a>" is at 8, so "y" is returned.
    QCOMPARE(DString("<a>x</a><a>y</a>").section("<a>", "</a>", 5), DString("y"));
    // Without a closing marker the result is empty, not the rest of the text.
    QCOMPARE(DString("<a>x").section("<a>", "</a>"), DString());
    // Inserted text is not scanned again, so each of the three "a" becomes "aa" once, giving six.
    // An empty pattern leaves the text unchanged.
    QCOMPARE(DString("aaa").replaceAll("a", "aa"), DString("aaaaaa"));
    QCOMPARE(DString("abc").replaceAll("", "x"), DString("abc"));
    QCOMPARE(DString("MiXed").toLower(), DString("mixed"));
    QCOMPARE(DString("MiXed").toUpper(), DString("MIXED"));
    DString name("image.tif");
    // The insertion goes before the last "."; a name with no "." comes back as it was.
    QCOMPARE(name.insertBeforeLast(".", "_1"), DString("image_1.tif"));
    QCOMPARE(DString("abc").insertBeforeLast(".", "_1"), DString("abc"));
    QVERIFY(DString("file.tiff").endsWith(".tiff"));
    // A string shorter than the suffix never ends with it.
    QVERIFY(!DString("ff").endsWith(".tiff"));
    QVERIFY(DString("a needle here").contains("needle"));
    // A null char pointer gives an empty string.
    QVERIFY(DString(static_cast<const char *>(nullptr)).empty());
}

void TestDString::trimming()
{
    QCOMPARE(DString("  x  ").trim(), DString("x"));
    QCOMPARE(DString("   ").trim(), DString("   "));
    QCOMPARE(DString("  x ").trimLeft(), DString("x "));
    QCOMPARE(DString("  x ").trimRight(), DString("  x"));
    QCOMPARE(DString("\tx\t").trim(), DString("\tx\t")); // only blanks are trimmed
}

void TestDString::prefixes()
{
    QVERIFY(DString("abc").matchesPrefix("ab"));
    // The expectations here compare only over the shorter of the two lengths, so "ab" matches
    // "abc" and an empty prefix matches anything.
    QVERIFY(DString("ab").matchesPrefix("abc"));
    QVERIFY(DString("anything").matchesPrefix(""));
    QVERIFY(!DString("abd").matchesPrefix("abc"));
    // The result is positive because at the first difference 'd' sorts after 'c'.
    QVERIFY(DString("abd").comparePrefix("abc") > 0);
}

void TestDString::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("asInt");
    QTest::addColumn<double>("asDouble");
    QTest::newRow("leading blank") << " 42" << 42 << 42.0;
    QTest::newRow("letter") << "x" << -7 << -7.0;
    QTest::newRow("empty") << "" << -7 << -7.0;
    QTest::newRow("digits then letters") << "12px" << 12 << 12.0;
    QTest::newRow("exponent") << "1.5e3" << 1 << 1500.0;
    QTest::newRow("negative") << "-3.25" << -3 << -3.25;
    QTest::newRow("int overflow") << "99999999999" << -7 << 99999999999.0;
}

void TestDString::numbers()
{
    QFETCH(QString, text);
    QFETCH(int, asInt);
    QFETCH(double, asDouble);
    const DString s(text.toStdString());
    // -7 is the default returned when nothing can be read. It appears in the table only in the
    // rows that fall back to it.
    QCOMPARE(s.toInt(-7), asInt);
    QCOMPARE(s.toDouble(-7.0), asDouble);
}

void TestDString::formattingGrowsPastBuffer()
{
    const std::string long_(3000, 'x');
    DString s;
    // The result must hold all 3002 characters, brackets included, with none cut off.
    s.sprintf("<%s>", long_.c_str());
    QCOMPARE(s.size(), size_t(3002));
    QCOMPARE(s.back(), '>');
    // appendFormat adds to the end instead of replacing: 3002 characters plus "5" make 3003.
    s.appendFormat("%d", 5);
    QCOMPARE(s.size(), size_t(3003));
    QCOMPARE(DString::fromFormat("channel_%d_name", 3), DString("channel_3_name"));
    // "%f" prints six decimals.
    QCOMPARE(DString::fromFormat("%f", 0.5), DString("0.500000"));
}

void TestDString::numbersIgnoreUserLocale()
{
    // A Qt application sets the user's locale; a decimal comma must not leak
    // into tag texts nor break reading them back. Build a German locale of
    // our own so the check never depends on what the machine has installed.
    const QString dir = testsupport::outPath("locale");
    QDir().mkpath(dir);
    // localedef builds the de_DE definition into the scratch folder. LOCPATH then makes the C
    // library look there, so setlocale finds it.
    auto made = testsupport::runTool("localedef", {"-i", "de_DE", "-f", "UTF-8", dir + "/de_DE.UTF-8"});
    QUILLARY_REQUIRE_TOOL(made);
    qputenv("LOCPATH", dir.toLocal8Bit());
    QVERIFY(std::setlocale(LC_ALL, "de_DE.UTF-8"));
    // This confirms that the decimal point really became a comma. Without it, the two checks below
    // could pass with no locale switch at all.
    QCOMPARE(std::localeconv()->decimal_point[0], ',');
    QCOMPARE(DString::fromFormat("%f", 0.2), DString("0.200000"));
    QCOMPARE(DString("0.2").toDouble(0), 0.2);
    // The C locale is restored so that later cases in the process start from it.
    std::setlocale(LC_ALL, "C");
}

QTEST_APPLESS_MAIN(TestDString)
#include "tst_dstring.moc"
