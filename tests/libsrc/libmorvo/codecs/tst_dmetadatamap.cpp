/*
 * Checks DMetadataMap, a map of text tags. insertTag keeps the first value for a key, while setTag
 * replaces it. Numbers are stored as text and read back through typed getters, keys are looked up
 * by value, and keys are removed by prefix. INI text is parsed into section/key tags. The map
 * walks its keys in sorted order, so join and every parseIni row can compare a whole map as one
 * joined string. A very long section name is stored once under a numbered key, and the last test
 * measures that against the size of the text.
 */
#include "dmetadatamap.h"

#include <QTest>

#include <utility>

class TestDMetadataMap : public QObject {
    Q_OBJECT
private slots:
    void settersAndNumbers();
    void typedGetters_data();
    void typedGetters();
    void lookups();
    void removeWithPrefix();
    void readTextLine();
    void parseIni_data();
    void parseIni();
    void longSectionReadInLinearMemory();
};

void TestDMetadataMap::settersAndNumbers()
{
    DMetadataMap m;
    m.insertTag("a", "first");
    m.insertTag("a", "second");
    // insertTag leaves an existing key alone, so the second insert of "a" is dropped.
    QCOMPARE(m.getTag("a"), DString("first"));
    // A value taken over follows the same rule: the first writer wins.
    m.insertTag("a", DString("taken over"));
    QCOMPARE(m.getTag("a"), DString("first"));
    // A 1 MiB value is moved in and must come back whole, compared against a fresh copy.
    DString large(std::string(1 << 20, 'x'));
    m.insertTag("large", std::move(large));
    QCOMPARE(m.getTag("large"), DString(std::string(1 << 20, 'x')));
    // setTag overwrites where insertTag would not.
    m.setTag("a", "third");
    QCOMPARE(m.getTag("a"), DString("third"));
    m.insertTag("int", 7);
    m.insertTag("dbl", 0.5);
    m.insertTag("uns", 4000000000u);
    m.insertTag("flt", 0.25f);
    QCOMPARE(m.getTag("int"), DString("7"));
    // A double that six decimals hold is written as %f would write it: 0.5 becomes 0.500000.
    QCOMPARE(m.getTag("dbl"), DString("0.500000"));
    QCOMPARE(m.getTag("uns"), DString("4000000000"));
    QCOMPARE(m.getTag("flt"), DString("0.250000"));
    // The second argument comes back when the key is missing.
    QCOMPARE(m.getTag("absent", "dflt"), DString("dflt"));
    // A double that six decimals would change keeps its 15 digits: a
    // number read from a decimal text reads back as it was (2.5 and 0.4
    // microseconds in seconds), any other one to those digits; six
    // decimals stay where they hold the number.
    for (const double v : {2.5e-6, 4e-7, 1e-12, 123456.7891234, 0.1 + 0.2, 1e6 * 2e-7}) {
        m.setTag("exact", v);
        QVERIFY2(m.getTagDouble("exact") == DString::fromFormat("%.15g", v).toDouble(0), m.getTag("exact").c_str());
        // keyOfValue formats its argument the same way setTag did, so it finds the key the value
        // went in under.
        QCOMPARE(m.keyOfValue(v), DString("exact"));
        // Removed so each pass starts without an "exact" key.
        m.removeTag("exact");
    }
    m.setTag("small", 2.5e-6);
    // Six decimals would turn 2.5e-6 into 0.000003, so it takes the %.15g form.
    QCOMPARE(m.getTag("small"), DString("2.5e-06"));
    m.setTag("computed", 1e6 * 2e-7); // 0.19999999999999998
    // Six decimals and 15 digits both read back as 0.2 here, and the six-decimal text is the one
    // expected.
    QCOMPARE(m.getTag("computed"), DString("0.200000"));
    m.setTag("frame", 1.0 / 30);
    // 1/30 needs more than six decimals, so %.15g gives 0.0333333333333333.
    QCOMPARE(m.getTag("frame"), DString("0.0333333333333333"));
    // A float to the 7 digits it keeps.
    m.setTag("float", 0.3f);
    // Widened to double, 0.3f is 0.30000001192..., but at float precision it reads as 0.3, so six
    // decimals hold it.
    QCOMPARE(m.getTag("float"), DString("0.300000"));
    m.setTag("float", 2.5e-6f);
    QCOMPARE(m.getTag("float"), DString("2.5e-06"));
    // A float argument is formatted like a float value, so the lookup matches.
    QCOMPARE(m.keyOfValue(2.5e-6f), DString("float"));

    DMetadataMap other;
    other.setTag("x", "1");
    other.setTag("a", "other");
    // Every key of other goes in with "p/" in front, giving p/x and p/a.
    m.insertTagsFrom(other, "p/");
    QCOMPARE(m.getTag("p/x"), DString("1"));
    // Without a prefix the insert rule still holds, so "a" keeps "third".
    m.insertTagsFrom(other);
    QCOMPARE(m.getTag("a"), DString("third"));
    // setTagsFrom replaces existing values.
    m.setTagsFrom(other);
    QCOMPARE(m.getTag("a"), DString("other"));
    // An empty map joins to an empty string, with no separator.
    QCOMPARE(DMetadataMap().join("\n"), DString());
    DMetadataMap two;
    two.setTag("b", "2");
    two.setTag("a", "1");
    // Each entry is written as "key: value" followed by the separator, the last entry included.
    // The order is by key, not by insertion.
    QCOMPARE(two.join(";"), DString("a: 1;b: 2;")); // key order
}

// Each row gives the stored text (or no key) and what the int and double getters return with -1 as
// fallback.
void TestDMetadataMap::typedGetters_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("asInt");
    QTest::addColumn<double>("asDouble");
    QTest::newRow("absent") << "" << false << -1 << -1.0;
    QTest::newRow("malformed") << "abc" << true << -1 << -1.0;
    // A key holding an empty string falls back just as a missing key does.
    QTest::newRow("empty") << "" << true << -1 << -1.0;
    // The int getter drops the fraction, so 12.75 reads as 12.
    QTest::newRow("number") << "12.75" << true << 12 << 12.75;
    // Text after a leading number is ignored, so "3 um" reads as 3.
    QTest::newRow("units after") << "3 um" << true << 3 << 3.0;
}

void TestDMetadataMap::typedGetters()
{
    QFETCH(QString, value);
    QFETCH(bool, present);
    QFETCH(int, asInt);
    QFETCH(double, asDouble);
    DMetadataMap m;
    // The "absent" row stores nothing, so its fallback comes from a missing key.
    if (present)
        m.setTag("k", DString(value.toStdString()));
    QCOMPARE(m.getTagInt("k", -1), asInt);
    QCOMPARE(m.getTagDouble("k", -1.0), asDouble);
}

void TestDMetadataMap::lookups()
{
    DMetadataMap m;
    m.setTag("b", "7");
    m.setTag("a", "0.500000");
    m.setTag("c", "abcdef");
    // The int 7 is formatted as "7" and compared with the stored text.
    QCOMPARE(m.keyOfValue(7), DString("b"));
    QCOMPARE(m.keyOfValue(0.5), DString("a"));
    // A float 0.5 is also formatted as 0.500000, so it finds "a".
    QCOMPARE(m.keyOfValue(0.5f), DString("a"));
    // No value reads 8, so the result is an empty key.
    QCOMPARE(m.keyOfValue(8u), DString());
    QCOMPARE(m.keyOfValuePrefix("abc"), DString("c"));
    // Every value starts with the empty prefix, and the first key in order, "a", is returned.
    QCOMPARE(m.keyOfValuePrefix(""), DString("a"));
    QCOMPARE(m.keyOfValueSuffix("def"), DString("c"));
    QCOMPARE(m.keyOfValueSuffix("zzz"), DString());
}

void TestDMetadataMap::removeWithPrefix()
{
    DMetadataMap m;
    for (const char *k : {"custom/a", "custom/b", "custom", "cu", "raw/a"})
        m.setTag(k, "v");
    m.removeTagsWithPrefix("custom/");
    QCOMPARE(m.size(), size_t(1));
    QVERIFY(m.hasKey("raw/a"));
    // An empty prefix matches every key and empties the map.
    m.removeTagsWithPrefix("");
    QVERIFY(m.empty());
}

void TestDMetadataMap::readTextLine()
{
    const DString text("one\r\ntwo\nthree");
    size_t pos = 0;
    // A line ends at \r\n or \n, and neither is returned. pos moves past both, so "one\r\n" leaves
    // pos at 5.
    QCOMPARE(DMetadataMap::readTextLine(text, pos), DString("one"));
    QCOMPARE(pos, size_t(5));
    QCOMPARE(DMetadataMap::readTextLine(text, pos), DString("two"));
    // The last line has no newline and ends at the end of the text.
    QCOMPARE(DMetadataMap::readTextLine(text, pos), DString("three"));
    QCOMPARE(pos, text.size());
    // At the end an empty string comes back and pos stays where it was.
    QCOMPARE(DMetadataMap::readTextLine(text, pos), DString());
    QCOMPARE(pos, text.size());
}

// Each row parses text with a key/value separator, a key prefix and the name of a section that
// stops the reading.
void TestDMetadataMap::parseIni_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("stop");
    QTest::addColumn<QString>("expected"); // join("|")

    // A key is named prefix + section + "/" + key.
    QTest::newRow("no final newline") << "[Acquisition]\nGain=2" << "=" << "" << ""
                                      << "Acquisition/Gain: 2|";
    QTest::newRow("crlf and prefix") << "[S]\r\nA=1\r\n" << "=" << "p/" << "" << "p/S/A: 1|";
    // Surrounding double quotes are removed, and a lone opening quote gives an empty value.
    QTest::newRow("quoted") << "[S]\nA=\"quoted\"\nB=\"" << "=" << "" << ""
                            << "S/A: quoted|S/B: |";
    QTest::newRow("empty value") << "[S]\nkey=" << "=" << "" << "" << "S/key: |";
    // A key before any section has an empty section name, hence the leading slash.
    QTest::newRow("before any section") << "k=v" << "=" << "" << "" << "/k: v|";
    // Blanks around the key and the value are kept as written.
    QTest::newRow("blanks kept") << "[S]\n a = b" << "=" << "" << "" << "S/ a :  b|";
    // Lines without the separator are skipped.
    QTest::newRow("no separator skipped") << "[S]\nnothing\nx:1" << ":" << "" << "" << "S/x: 1|";
    // Reading ends at the stop section, so its keys and all keys after it are dropped.
    QTest::newRow("stop section") << "[A]\nk=1\n[Stop]\nk=2\n[B]\nk=3" << "=" << "" << "Stop"
                                  << "A/k: 1|";
    // A later value for the same key replaces the earlier one.
    QTest::newRow("later value replaces") << "[A]\nk=1\nk=2" << "=" << "" << "" << "A/k: 2|";
    // A name of 256 bytes is still short enough to be written into each key.
    const QString name(256, QLatin1Char('n'));
    QTest::newRow("a section of 256 bytes is named in its keys")
        << "[" + name + "]\nk=1" << "=" << "" << "" << name + "/k: 1|";
    const QString first(257, QLatin1Char('s')), second(300, QLatin1Char('t'));
    // A name longer than 256 bytes becomes the value of prefix + "[section N]", with N counted
    // from 1, and its keys go under that key, sorted.
    QTest::newRow("a longer section is kept once, its keys under a stand-in")
        << "[" + first + "]\nk=1\n[Short]\nk=2\n[" + second + "]\nk=3\nj=4" << "=" << "p/" << ""
        << "p/Short/k: 2|p/[section 1]: " + first + "|p/[section 1]/k: 1|p/[section 2]: " + second +
               "|p/[section 2]/j: 4|p/[section 2]/k: 3|";
    // A stand-in is never a name the text gives a section, before or after.
    QTest::newRow("a section named like a stand-in keeps its keys apart")
        << "[[section 1]]\nk=1\n[" + first + "]\nk=2\n[[section 3]]\nj=3\n[" + second + "]\nk=4" << "=" << "" << ""
        << "[section 1]/k: 1|[section 2]: " + first + "|[section 2]/k: 2|[section 3]/j: 3|[section 4]: " + second +
               "|[section 4]/k: 4|";
    // The stop name is compared with the long name itself, not with its numbered key.
    QTest::newRow("a long section can stop the reading")
        << "[A]\nk=1\n[" + second + "]\nk=2" << "=" << "" << second << "A/k: 1|";
}

void TestDMetadataMap::parseIni()
{
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(QString, prefix);
    QFETCH(QString, stop);
    QFETCH(QString, expected);
    DMetadataMap m;
    // The arguments go in the order text, separator, prefix, stop.
    m.parseIni(text.toStdString(), separator.toStdString(), prefix.toStdString(), stop.toStdString());
    QCOMPARE(QString::fromStdString(m.join("|")), expected);
}

// A section name of a megabyte over 10,000 keys (1.17 MB of text): the map
// holds the name once, so it takes about as much as the text. With the name
// in every key it took 9.6 GB and two minutes.
void TestDMetadataMap::longSectionReadInLinearMemory()
{
    // One section named by 2^20 'S' bytes, followed by 10,000 key lines.
    std::string text = "[" + std::string(1 << 20, 'S') + "]\n";
    for (int i = 0; i < 10000; ++i)
        text += "Key " + std::to_string(i) + "=" + std::to_string(i) + "\n";
    DMetadataMap m;
    m.parseIni(text, "=", "custom/");
    // The 10,000 keys plus the one entry that holds the section name.
    QCOMPARE(m.size(), size_t(10001));
    size_t held = 0;
    for (const auto &[key, value] : m)
        held += key.size() + value.size();
    // Key and value bytes together must stay below twice the size of the text.
    QVERIFY2(held < 2 * text.size(), qPrintable(QString::number(held)));
    // The section's full name is the value under its numbered key.
    QCOMPARE(m.getTag("custom/[section 1]").size(), size_t(1 << 20));
    QCOMPARE(m.getTag("custom/[section 1]/Key 9999"), DString("9999"));
}

QTEST_APPLESS_MAIN(TestDMetadataMap)
#include "tst_dmetadatamap.moc"
