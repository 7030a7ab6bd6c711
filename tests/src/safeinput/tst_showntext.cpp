// A server's reply as the user reads it: an HTML error page by the text of
// its body, any other reply across its lines, bounded once with its length.
#include "showntext.h"

#include <QFile>
#include <QLocale>
#include <QTest>

class TestShownText : public QObject {
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void replyInMarkupIsEscapedOnce();
};

namespace {

// Reads a reply fixture from the test data's replies folder as UTF-8; a file that cannot be opened
// gives an empty text, so its row fails on the comparison rather than stopping the run.
QString fixture(const char *name)
{
    QFile file(QStringLiteral(QUILLARY_TEST_DATA "/replies/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The mark expected after a cut reply: an ellipsis and the whole reply's length, written with the
// default locale's digit grouping, so the test holds whatever separator that locale uses.
QString cutMark(qsizetype length)
{
    return QStringLiteral("… (%1 characters)").arg(QLocale().toString(length));
}

} // namespace

void TestShownText::replies_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("shown");

    // Pages as the servers send them.
    QTest::newRow("Apache's 500 page")
        << fixture("apache-500.html")
        << QStringLiteral("Internal Server Error The server encountered an internal error or misconfiguration and was "
                          "unable to complete your request. Please contact the server administrator at "
                          "webmaster@localhost to inform them of the time this error occurred, and the actions you "
                          "performed just before this error. More information about this error may be available in "
                          "the server error log. Apache/2.4.62 (Debian) Server at 127.0.0.1 Port 80");
    QTest::newRow("nginx's 413 page, padded with comments")
        << fixture("nginx-413.html") << QStringLiteral("413 Request Entity Too Large nginx/1.22.1");
    QTest::newRow("python's error page")
        << fixture("python-413.html")
        << QStringLiteral("Error response Error code: 413 Message: Request Entity Too Large. Error code explanation: "
                          "413 - Entity is too large.");

    // Plain replies, across their lines.
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("several lines") << QStringLiteral("first line\nsecond line\r\n\tthird  one\n")
                                   << QStringLiteral("first line second line third one");
    // Forty repeats of the 16-character phrase make 640 characters, cut to 598; with the two
    // leading newlines the reply is 600 long, so the expected text is the phrase's first 500
    // characters, the blank lines dropped, then the mark for 600.
    const QString quota = QStringLiteral("quota exceeded; ").repeated(40).left(598);
    QTest::newRow("starting with a blank line, long")
        << QStringLiteral("\n\n") + quota << quota.left(500) + cutMark(600);
    QTest::newRow("markup in a plain reply is its text")
        << QStringLiteral("Refused <b>by</b> the server") << QStringLiteral("Refused <b>by</b> the server");
    const QString smile = QStringLiteral("\U0001F600");
    // The emoji is one character of two UTF-16 units, at positions 499 and 500; cutting at 500
    // would split it, so the expected text stops at 499 while the mark counts all 601 units (499 +
    // 2 + 100).
    QTest::newRow("a character is not split at the cut")
        << QString(499, QLatin1Char('a')) + smile + QString(100, QLatin1Char('b'))
        << QString(499, QLatin1Char('a')) + cutMark(601);
    // The explicit length keeps the NUL and the "c" after it, which a C string would end at; the
    // run of two control characters comes out as one blank.
    QTest::newRow("control characters are blanks") << QString::fromLatin1("a\x01\x02" "b\0c", 6)
                                                  << QStringLiteral("a b c");

    // What a page holds besides its text.
    QTest::newRow("entities decoded")
        << QStringLiteral("<html><body><p>Fish &amp; chips &lt;b&gt; &#233;t&#xE9;&nbsp;! &copy2 &unknown; &#0;</p></body></html>")
        << QStringLiteral("Fish & chips <b> été ! &copy2 &unknown; \uFFFD");
    QTest::newRow("head, scripts and styles left out, inline markup runs on")
        << QStringLiteral("<!doctype html><html><head><style>p > b {}</style><title>T</title></head><body>"
                          "<script>var a = '<p>x</p>';</script><p title=\"a > b\">Body <b>bold</b>text</p><div>next</div>"
                          "</body></html>")
        << QStringLiteral("Body boldtext next");
    QTest::newRow("a page whose body says nothing shows its title")
        << QStringLiteral("<html><head><title>502 Bad Gateway</title></head><body></body></html>")
        << QStringLiteral("502 Bad Gateway");
    // An unclosed comment swallows the rest of the page, so only the text before it is shown.
    QTest::newRow("unclosed markup ends the text")
        << QStringLiteral("<html><body>the text <!-- never closed <p>more") << QStringLiteral("the text");
    // The body's text is "word " a thousand times; its 500th character is a blank, and the
    // expected text ends before it, at 499, while the mark gives the length of the whole page with
    // its markup.
    const QString page = QStringLiteral("<html><body><p>") + QStringLiteral("word ").repeated(1000) +
                         QStringLiteral("</p></body></html>");
    QTest::newRow("a long page, with the reply's length")
        << page << QStringLiteral("word ").repeated(100).left(499) + cutMark(page.size());
    // Ten characters repeated 1,048,576 times make 10,485,760, so the cut and the mark are checked
    // on a reply of that size.
    const QString huge = QStringLiteral("0123456789").repeated(1 << 20);
    QTest::newRow("ten million characters") << huge << huge.left(500) + cutMark(huge.size());
}

void TestShownText::replies()
{
    QFETCH(QString, reply);
    QFETCH(QString, shown);
    // Each row compares the shown text exactly, cut mark included.
    QCOMPARE(safeinput::shownReply(reply), shown);
}

// Shown in rich text, the reply's own markup and entities come out as the
// characters they are, escaped once.
void TestShownText::replyInMarkupIsEscapedOnce()
{
    // The page's markup is dropped and its entities decode to "<" and "&", which the rich-text
    // form escapes once more, so they come back as &lt; and &amp; and not as &amp;lt;.
    QCOMPARE(safeinput::shownReplyHtml(QStringLiteral("<html><body><h1>a &lt; b &amp; c</h1></body></html>")),
             QStringLiteral("a &lt; b &amp; c"));
    // A reply that is not a page keeps its tags as text, so they are escaped rather than rendered.
    QCOMPARE(safeinput::shownReplyHtml(QStringLiteral("x <i>y</i>")), QStringLiteral("x &lt;i&gt;y&lt;/i&gt;"));
}

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestShownText)
#include "tst_showntext.moc"
