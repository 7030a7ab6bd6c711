/*
 * Shortens texts for display and measures them. shownText and tooLongToEdit keep a text's first
 * line, cut to kBeginning characters, and append the whole text's length. longestParagraph and
 * hasLongWord measure runs of characters for the caller. shownReply turns a reply into at most
 * kShownCharacters of readable text. A reply that looks like an HTML page has its tags dropped, a
 * few entities decoded, and its head, scripts and styles skipped; any other reply only has its
 * blanks run together. Every cut goes through cutAt, so a surrogate pair is never split.
 */
#include "showntext.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>

namespace safeinput {

bool endsLine(QChar c)
{
    const char16_t u = c.unicode();
    return u == '\n' || u == '\r' || u == QChar::LineSeparator || u == QChar::ParagraphSeparator || u == 0xfdd0 ||
           u == 0xfdd1;
}

// Moves a cut that would fall between a high and a low surrogate back by one, so no half character
// is left. For "a😀b" (four UTF-16 units), a cut at 2 becomes 1 and gives "a". A cut at 0 or at the
// end is returned as it is.
qsizetype cutAt(const QString &text, qsizetype at)
{
    if (at > 0 && at < text.size() && text.at(at - 1).isHighSurrogate())
        --at;
    return at;
}

QString beginning(const QString &text)
{
    // One line, so the length is seen beside it.
    qsizetype end = 0;
    // Stops at whichever comes first: kBeginning characters, the text's end or a line end. A text
    // whose first line is empty therefore gives an empty beginning.
    while (end < kBeginning && end < text.size() && !endsLine(text.at(end)))
        ++end;
    return text.left(cutAt(text, end));
}

QString shownText(const QString &text)
{
    // A text that isCut lets pass is shown whole, with no count appended.
    if (!isCut(text))
        return text;
    // The count is of the whole text, not of what is shown; %L1 groups its digits by locale.
    return beginning(text) + QCoreApplication::translate("TagValue", "… (%L1 characters)").arg(text.size());
}

QString tooLongToEdit(const QString &text)
{
    return beginning(text) +
           QCoreApplication::translate("TagValue",
                                       "… (%L1 characters: too long to edit here, and kept whole; double-click to see "
                                       "them all)")
               .arg(text.size());
}

qsizetype longestParagraph(const QString &text)
{
    qsizetype longest = 0;
    qsizetype run = 0;
    for (const QChar c : text) {
        // A LineSeparator keeps the run going, since only the other line ends start a new
        // paragraph. "ab\ncde" gives 3, while "ab", a LineSeparator and "cde" give 6.
        run = endsLine(c) && c != QChar(QChar::LineSeparator) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

bool hasLongWord(const QString &text)
{
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        // Returns at the first run longer than kLongestWord without reading the rest. Any
        // character but a space counts toward a run, punctuation included.
        if (run > kLongestWord)
            return true;
    }
    return false;
}

namespace {

bool startsWithAt(QStringView text, qsizetype at, QLatin1StringView word)
{
    return text.sliced(at).startsWith(word, Qt::CaseInsensitive);
}

// The readable text of a reply, blanks run together, gathered until it is
// longer than kShownCharacters: what follows is never looked at.
class ReplyText
{
public:
    void add(QChar c)
    {
        if (c.isSpace() || c.category() == QChar::Other_Control) {
            // A blank only marks that one is due; it is written just before the next readable
            // character. Leading and trailing blanks therefore vanish, and "  a \t b " gives "a
            // b".
            m_blank = !m_text.isEmpty();
            return;
        }
        if (m_blank)
            m_text += QLatin1Char(' ');
        m_blank = false;
        m_text += c;
    }
    // A break between blocks of a page reads as a blank.
    void addBreak() { m_blank = !m_text.isEmpty(); }
    // Full at one character past the limit, so shownReply can tell a text that fits exactly from
    // one it must cut.
    bool full() const { return m_text.size() > kShownCharacters; }
    const QString &text() const { return m_text; }

private:
    QString m_text;
    bool m_blank = false;
};

// Where the markup that opens at "<" ends: past its ">", a value quoted
// after "=" heeded; a comment past its "-->"; the end of the text when it
// never closes.
qsizetype markupEnd(QStringView page, qsizetype at)
{
    if (startsWithAt(page, at, QLatin1StringView("<!--"))) {
        const qsizetype end = page.indexOf(QLatin1StringView("-->"), at + 4);
        return end < 0 ? page.size() : end + 3;
    }
    QChar quote;
    QChar last;
    for (qsizetype i = at + 1; i < page.size(); ++i) {
        const QChar c = page.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        // A quote opens only right after "=" (blanks between are allowed). An apostrophe in a
        // stray word such as <p don't> therefore does not swallow the rest of the page.
        if ((c == u'"' || c == u'\'') && last == u'=')
            quote = c;
        else if (c == u'>')
            return i + 1;
        if (!c.isSpace())
            last = c;
    }
    return page.size();
}

// The element's name of a start or end tag at "<", lower case; empty for
// anything else (a comment, a declaration).
QString tagName(QStringView page, qsizetype at, bool *closing)
{
    qsizetype i = at + 1;
    *closing = i < page.size() && page.at(i) == u'/';
    if (*closing)
        ++i;
    const qsizetype start = i;
    // At most 16 letters or digits are read. "<!--" or "<?" gives an empty name, which isInline
    // rejects, so such markup reads as a break.
    while (i < page.size() && i - start < 16 && page.at(i).isLetterOrNumber())
        ++i;
    return page.sliced(start, i - start).toString().toLower();
}

// Elements within the text that say nothing of themselves: the text runs on
// through them.
bool isInline(const QString &name)
{
    static const std::array<QLatin1StringView, 18> names = {
        QLatin1StringView("a"),    QLatin1StringView("abbr"), QLatin1StringView("b"),     QLatin1StringView("big"),
        QLatin1StringView("code"), QLatin1StringView("em"),   QLatin1StringView("font"),  QLatin1StringView("i"),
        QLatin1StringView("kbd"),  QLatin1StringView("samp"), QLatin1StringView("small"), QLatin1StringView("span"),
        QLatin1StringView("strong"), QLatin1StringView("sub"), QLatin1StringView("sup"),  QLatin1StringView("tt"),
        QLatin1StringView("u"),    QLatin1StringView("var")};
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The character an entity at "&" stands for, and where it ends; a null
// character where it is none this reads (it then stands for itself).
char32_t entityAt(QStringView page, qsizetype at, qsizetype *end)
{
    const qsizetype semicolon = page.sliced(at, std::min<qsizetype>(page.size() - at, 12)).indexOf(u';');
    // The ";" must lie within the 12 characters from "&" and leave a name of at least one
    // character. "&;" and an "&" with no ";" close by stand for themselves.
    if (semicolon < 2)
        return 0;
    *end = at + semicolon + 1;
    const QStringView name = page.sliced(at + 1, semicolon - 1);
    if (name.startsWith(u'#')) {
        bool ok = false;
        const uint code = name.startsWith(QLatin1StringView("#x"), Qt::CaseInsensitive)
            ? name.sliced(2).toUInt(&ok, 16)
            : name.sliced(1).toUInt(&ok, 10);
        if (!ok)
            return 0;
        // A numeric reference to 0, to a surrogate or to anything beyond U+10FFFF becomes the
        // replacement character, so "&#xD800;" gives U+FFFD.
        return code == 0 || code > 0x10ffff || QChar::isSurrogate(code) ? char32_t(QChar::ReplacementCharacter)
                                                                          : char32_t(code);
    }
    // "nbsp" is read as an ordinary space, so ReplyText runs it together with the blanks beside
    // it.
    static const std::array<std::pair<QLatin1StringView, char16_t>, 6> named = {
        std::pair{QLatin1StringView("amp"), u'&'},  std::pair{QLatin1StringView("lt"), u'<'},
        std::pair{QLatin1StringView("gt"), u'>'},   std::pair{QLatin1StringView("quot"), u'"'},
        std::pair{QLatin1StringView("apos"), u'\''}, std::pair{QLatin1StringView("nbsp"), u' '}};
    for (const auto &[word, c] : named)
        if (name == word)
            return c;
    return 0;
}

// The text of a page's body: the head, scripts and styles left out unless
// keepHead (for a page whose body says nothing, its title is its text).
QString pageText(QStringView page, bool keepHead)
{
    ReplyText text;
    qsizetype i = 0;
    while (i < page.size() && !text.full()) {
        const QChar c = page.at(i);
        if (c == u'&') {
            qsizetype end = i + 1;
            // When decoded is zero, the "&" falls through below and is added as plain text.
            if (const char32_t decoded = entityAt(page, i, &end); decoded != 0) {
                for (const QChar unit : QString::fromUcs4(&decoded, 1))
                    text.add(unit);
                i = end;
                continue;
            }
        }
        // A "<" opens markup only before a letter, "/", "!" or "?"; in "a < b" it stays text.
        if (c != u'<' || i + 1 >= page.size() ||
            !(page.at(i + 1).isLetter() || page.at(i + 1) == u'/' || page.at(i + 1) == u'!' || page.at(i + 1) == u'?')) {
            text.add(c);
            ++i;
            continue;
        }
        bool closing = false;
        const QString name = tagName(page, i, &closing);
        i = markupEnd(page, i);
        if (!isInline(name))
            text.addBreak();
        const bool skipped = name == QLatin1String("script") || name == QLatin1String("style") ||
                             (name == QLatin1String("head") && !keepHead);
        // An opening script or style tag, or a head tag unless keepHead, jumps past its matching
        // end tag, which is found case-insensitively. One that never closes ends the page text
        // there.
        if (skipped && !closing) {
            const QString endTag = QLatin1String("</") + name;
            const qsizetype end = page.indexOf(endTag, i, Qt::CaseInsensitive);
            i = end < 0 ? page.size() : markupEnd(page, end);
        }
    }
    return text.text();
}

bool isPage(QStringView reply)
{
    qsizetype start = 0;
    // Leading blanks and byte-order marks are skipped, and the reply must then open with "<". Only
    // its first 1024 characters are searched for the doctype, "<html" or "<body".
    while (start < reply.size() && (reply.at(start).isSpace() || reply.at(start) == QChar::ByteOrderMark))
        ++start;
    if (start >= reply.size() || reply.at(start) != u'<')
        return false;
    const QStringView head = reply.sliced(start, std::min<qsizetype>(reply.size() - start, 1024));
    return head.startsWith(QLatin1StringView("<!doctype html"), Qt::CaseInsensitive) ||
           head.contains(QLatin1StringView("<html"), Qt::CaseInsensitive) ||
           head.contains(QLatin1StringView("<body"), Qt::CaseInsensitive);
}

} // namespace

QString shownReply(const QString &reply)
{
    QString text;
    if (isPage(reply)) {
        text = pageText(reply, false);
        // A page whose body gives no text, such as one with only a title, is read again with its
        // head kept.
        if (text.isEmpty())
            text = pageText(reply, true);
    } else {
        ReplyText plain;
        for (qsizetype i = 0; i < reply.size() && !plain.full(); ++i)
            plain.add(reply.at(i));
        text = plain.text();
    }
    if (text.size() <= kShownCharacters)
        return text;
    // The cut keeps at most kShownCharacters characters, one fewer where a surrogate pair would be
    // split. A blank left at its end is dropped before the suffix.
    text.truncate(cutAt(text, kShownCharacters));
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    // The count is the reply's raw length, tags and all, not the length of the text shown.
    return text + QCoreApplication::translate("TagValue", "… (%L1 characters)").arg(reply.size());
}

QString shownReplyHtml(const QString &reply)
{
    // Escaped after shortening, so the cut can never land inside an escape such as "&amp;".
    return shownReply(reply).toHtmlEscaped();
}

} // namespace safeinput
