/*
 * Tests DNamedRegExp, which takes patterns with (?P<name>...) groups, strips the names into a
 * plain pattern and reports a match as a map from name to captured text. The data-driven slot
 * gives the pattern, the expected stripped pattern, one name per capturing group in opening order
 * (N for an unnamed one), a text and the expected map. Other slots cover rejected patterns, failed
 * matches, case and offset options, and copies.
 */
#include "dnamedregexp.h"

#include <QTest>

using Captures = QHash<QString, QString>;

namespace {

// Stands for a capturing group without a name in the expected name lists; it is taken from
// DNamedRegExp::kNoName so the rows do not depend on its value.
const QString N(DNamedRegExp::kNoName);

} // namespace

class TestDNamedRegExp : public QObject {
    Q_OBJECT
private slots:
    void patterns_data();
    void patterns();
    void invalidPatterns_data();
    void invalidPatterns();
    void failedMatchEmptiesCaptures();
    void caseAndOffset();
    void copiesKeepTheirOwnCaptures();
};

void TestDNamedRegExp::patterns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("translated");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Captures>("captures");

    QTest::newRow("two named groups")
        << R"((?P<y>\d{4})-(?P<m>\d\d))" << R"((\d{4})-(\d\d))" << QStringList{"y", "m"} << "2009-11"
        << Captures{{"y", "2009"}, {"m", "11"}};
    // The outer group opens first, so n is group 1 and k group 2, and n's text "xy" contains k's
    // "y".
    QTest::newRow("nested named groups") << "a(?P<n>x(?P<k>y))" << "a(x(y))" << QStringList{"n", "k"} << "axy"
                                         << Captures{{"n", "xy"}, {"k", "y"}};
    // The plain (\d+) is group 1 and is listed as N, which makes id group 2; the unnamed group
    // gets no entry in the map.
    QTest::newRow("an unnamed group keeps its place")
        << R"((\d+)_(?P<id>\w+))" << R"((\d+)_(\w+))" << QStringList{N, "id"} << "12_abc" << Captures{{"id", "abc"}};
    QTest::newRow("escaped parentheses are no group")
        << R"(\(x\)(?P<v>\d))" << R"(\(x\)(\d))" << QStringList{"v"} << "(x)7" << Captures{{"v", "7"}};
    // These four would shift every later name by one if the openings that
    // capture nothing (or hide behind another opening) were counted wrong.
    QTest::newRow("a non-capturing group takes no place")
        << R"((?:ab)(?P<v>\d))" << R"((?:ab)(\d))" << QStringList{"v"} << "ab5" << Captures{{"v", "5"}};
    // Both unnamed openings come before n, so n is the third group; a list with only one N would
    // pair n with the inner (b).
    QTest::newRow("an opening right after an opening")
        << "a((b))(?P<n>c)" << "a((b))(c)" << QStringList{N, N, "n"} << "abc" << Captures{{"n", "c"}};
    QTest::newRow("a named group right inside a group")
        << "((?P<a>x)y)" << "((x)y)" << QStringList{N, "a"} << "xy" << Captures{{"a", "x"}};
    // Inside a character class ( and ) are plain characters and the escaped \] does not close it,
    // so the group after the class is the only one.
    QTest::newRow("parentheses in a character class")
        << R"([(\]](?P<v>\d)[^)]*)" << R"([(\]](\d)[^)]*)" << QStringList{"v"} << "(7x" << Captures{{"v", "7"}};
    // (?<=, (?= and (?! capture nothing, the comment (?#(x) ends at its first ), and \Q(\E quotes
    // a literal (, so only v counts; in "a4(" it captures 4.
    QTest::newRow("look-arounds, comments and quoted text")
        << R"((?<=a)(?=\d)(?#(x)(?P<v>\d)\Q(\E(?!z))" << R"((?<=a)(?=\d)(?#(x)(\d)\Q(\E(?!z))" << QStringList{"v"}
        << "a4(" << Captures{{"v", "4"}};
    // (?<w>a) is passed through untouched and listed as N, so w gets no entry in the map.
    QTest::newRow("the expression's own named form counts as unnamed")
        << "(?<w>a)(?P<v>b)" << "(?<w>a)(b)" << QStringList{N, "v"} << "ab" << Captures{{"v", "b"}};
    // x* matches the empty string before "y", and an empty capture is left out of the map.
    QTest::newRow("a group matching nothing is left out")
        << "(?P<a>x*)(?P<b>y)" << "(x*)(y)" << QStringList{"a", "b"} << "y" << Captures{{"b", "y"}};
    // Both groups are called a; the map holds the later one's "y".
    QTest::newRow("a later group of the same name wins")
        << "(?P<a>x)-(?P<a>y)" << "(x)-(y)" << QStringList{"a", "a"} << "x-y" << Captures{{"a", "y"}};
    QTest::newRow("a group that does not take part")
        << "(?P<a>x)|(?P<b>y)" << "(x)|(y)" << QStringList{"a", "b"} << "y" << Captures{{"b", "y"}};
    // Without named groups the pattern comes back as written, its one group is listed as N and the
    // map stays empty.
    QTest::newRow("no named groups: unchanged") << R"(img_(\d+)\.tif)" << R"(img_(\d+)\.tif)" << QStringList{N}
                                                << "img_12.tif" << Captures{};
    QTest::newRow("a match anywhere in the text")
        << R"((?P<year>\d{4}))" << R"((\d{4}))" << QStringList{"year"} << "cells_2011_a.tif"
        << Captures{{"year", "2011"}};
    // File names are not ASCII: a word or a digit is one in any script.
    QTest::newRow("letters beyond ASCII are word characters")
        << R"((?P<sample>\w+)-(?P<stain>\w+)\.tif)" << R"((\w+)-(\w+)\.tif)" << QStringList{"sample", "stain"}
        << QString::fromUtf8("Färbung-dapi.tif") << Captures{{"sample", QString::fromUtf8("Färbung")}, {"stain", "dapi"}};
    QTest::newRow("digits beyond ASCII are digits")
        << R"(_(?P<n>\d+)$)" << R"(_(\d+)$)" << QStringList{"n"} << QString::fromUtf8("Probe_١٢")
        << Captures{{"n", QString::fromUtf8("١٢")}};
}

// Order matters: captures() and lastMatch() return what the preceding namedCaptures call stored.
void TestDNamedRegExp::patterns()
{
    QFETCH(QString, pattern);
    QFETCH(QString, translated);
    QFETCH(QStringList, names);
    QFETCH(QString, text);
    QFETCH(Captures, captures);

    DNamedRegExp regExp(pattern);
    QVERIFY2(regExp.isValid(), qPrintable(regExp.errorString()));
    QCOMPARE(regExp.pattern(), translated);
    QCOMPARE(regExp.groupNames(), names);
    QCOMPARE(regExp.namedCaptures(text), captures);
    QCOMPARE(regExp.captures(), captures);
    QVERIFY(regExp.lastMatch().hasMatch());
}

// Each pattern must leave the object invalid; the dash row relies on a name with a dash staying in
// the pattern as written.
void TestDNamedRegExp::invalidPatterns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::newRow("unclosed group") << R"((?P<y>\d)";
    QTest::newRow("name with a dash stays untranslated") << "(?P<a-b>x)";
    QTest::newRow("unclosed class") << "[(?P<a>x)";
}

void TestDNamedRegExp::invalidPatterns()
{
    QFETCH(QString, pattern);
    DNamedRegExp regExp(pattern);
    QVERIFY(!regExp.isValid());
    QVERIFY(regExp.namedCaptures(QStringLiteral("x")).isEmpty());
}

// The failed match on "y" replaces the earlier map and match instead of leaving the successful
// ones from "x".
void TestDNamedRegExp::failedMatchEmptiesCaptures()
{
    DNamedRegExp regExp(QStringLiteral("(?P<a>x)"));
    QCOMPARE(regExp.namedCaptures(QStringLiteral("x")).value("a"), QStringLiteral("x"));
    QVERIFY(regExp.namedCaptures(QStringLiteral("y")).isEmpty());
    QVERIFY(!regExp.lastMatch().hasMatch());
}

void TestDNamedRegExp::caseAndOffset()
{
    DNamedRegExp sensitive(QStringLiteral("(?P<a>x)"));
    QVERIFY(sensitive.namedCaptures(QStringLiteral("X")).isEmpty());
    DNamedRegExp insensitive(QStringLiteral("(?P<a>x)"), Qt::CaseInsensitive);
    QCOMPARE(insensitive.namedCaptures(QStringLiteral("X")), (Captures{{"a", "X"}}));

    // The caret stays at the start of the text, whatever the offset.
    DNamedRegExp anchored(QStringLiteral("^(?P<a>\\w)"));
    // Offset 1 starts the search at b, but ^ can only match at position 0, so nothing is found;
    // without ^ the same offset captures b.
    QVERIFY(anchored.namedCaptures(QStringLiteral("ab"), 1).isEmpty());
    DNamedRegExp free(QStringLiteral("(?P<a>\\w)"));
    QCOMPARE(free.namedCaptures(QStringLiteral("ab"), 1), (Captures{{"a", "b"}}));
}

// A copy takes pattern and names but not the captures; assignment takes them too, yet the target
// keeps its own earlier map ({b: x}) and the source's map is unchanged.
void TestDNamedRegExp::copiesKeepTheirOwnCaptures()
{
    DNamedRegExp first(QStringLiteral("(?P<a>\\d)"));
    first.namedCaptures(QStringLiteral("1"));

    DNamedRegExp copy(first);
    QVERIFY(copy.captures().isEmpty());
    QCOMPARE(copy.groupNames(), QStringList{"a"});
    QCOMPARE(copy.namedCaptures(QStringLiteral("2")), (Captures{{"a", "2"}}));

    DNamedRegExp target(QStringLiteral("(?P<b>x)"));
    target.namedCaptures(QStringLiteral("x"));
    target = first;
    QCOMPARE(target.pattern(), QStringLiteral("(\\d)"));
    QCOMPARE(target.groupNames(), QStringList{"a"});
    QCOMPARE(target.captures(), (Captures{{"b", "x"}}));
    QCOMPARE(first.captures(), (Captures{{"a", "1"}}));
}

QTEST_GUILESS_MAIN(TestDNamedRegExp)
#include "tst_dnamedregexp.moc"
