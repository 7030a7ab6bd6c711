#include "tablecolumns.h"

#include <algorithm>
#include <numeric>

namespace {

// A line of more characters than this is wider than any short column, a
// piece between breaks wider than any word kept whole: neither is measured.
constexpr qsizetype kSurelyLong = 8 * TableColumns::kShortMaxChars;

constexpr char16_t kZeroWidthSpace = 0x200B;
// Names wrapped to more lines than this are as well wrapped to their
// longest word.
constexpr int kMostLinesSought = 64;

// Whether a line holds at least three words: text to be wrapped between
// them, not a name.
bool isProse(QStringView line)
{
    int words = 0;
    bool inWord = false;
    for (const QChar c : line) {
        const bool blank = c.isSpace();
        if (!blank && !inWord && ++words >= 3)
            return true;
        inWord = !blank;
    }
    return false;
}

qreal sum(const QList<qreal> &values)
{
    return std::accumulate(values.begin(), values.end(), qreal(0));
}

const QString &cellAt(const QStringList &row, int column)
{
    static const QString none;
    return column < row.size() ? row.at(column) : none;
}

} // namespace

TableColumns::TableColumns(const TextLines &body, const TextLines &header, qreal cellExtra)
    : m_body(&body)
    , m_header(&header)
    , m_extra(cellExtra)
{
}

QString TableColumns::drawable(const QString &text)
{
    const auto changed = [](char16_t u) {
        return u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029 || u == 0xfdd0 || u == 0xfdd1;
    };
    const auto first = std::find_if(text.begin(), text.end(), [&](QChar c) {
        return c != u'\n' && changed(c.unicode());
    });
    if (first == text.end())
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (!changed(u)) {
            out += QChar(u);
        } else if (u == u'\r') {
            out += u'\n';
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
        } else if (u == u'\n' || u == 0x2028 || u == 0x2029) {
            out += u'\n';
        } else if (u == u'\t') {
            out += u' ';
        } else {
            out += QChar(QChar::ReplacementCharacter);
        }
    }
    return out;
}

qreal TableColumns::widestWord(const QString &text, const TextLines &lines, qreal bound) const
{
    qreal widest = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text.at(i).isSpace())
            continue;
        if (i - start > kSurelyLong)
            return bound;
        const QStringView word = QStringView(text).sliced(start, i - start);
        if (word.size() > kWordChars) {
            // A word too long to be kept whole wraps after its separators
            // (and where the user put U+200B): its widest piece between
            // them is what it needs.
            QList<qsizetype> breaks = TextLines::separatorBreaks(word);
            for (qsizetype k = 0; k < word.size(); ++k) {
                if (word.at(k) == QChar(kZeroWidthSpace))
                    breaks << k + 1;
            }
            std::sort(breaks.begin(), breaks.end());
            breaks << word.size();
            qsizetype from = 0;
            for (const qsizetype to : breaks) {
                if (to > from)
                    widest = std::max(widest, lines.width(word.sliced(from, to - from)));
                from = to;
            }
        } else if (!word.isEmpty()) {
            widest = std::max(widest, lines.width(word));
        }
        if (widest >= bound)
            return bound;
        start = i + 1;
    }
    return widest;
}

QList<TableColumns::Column> TableColumns::measure(const QStringList &headers, const QList<QStringList> &rows) const
{
    const qreal character = m_body->metrics().averageCharWidth();
    const qreal wordBound = kWordChars * character;
    // Half a character more, so that what was measured on one line is laid
    // out on one line whatever the rounding.
    const qreal slack = character / 2 + m_extra;
    QList<Column> columns;
    for (int c = 0; c < headers.size(); ++c) {
        Column column;
        // A header wraps between its words: it never makes a column wide.
        qreal headerWidth = 0;
        for (const QString &line : headers.at(c).split(u'\n'))
            headerWidth = std::max(headerWidth, line.size() > kSurelyLong ? wordBound
                                                                         : std::min(wordBound, m_header->width(line)));
        qreal widest = 0;
        for (const QStringList &row : rows) {
            for (const QStringView line : QStringView(cellAt(row, c)).split(u'\n')) {
                if (line.size() > kSurelyLong) {
                    column.longText = true;
                    widest = std::max(widest, line.size() * character);
                    continue;
                }
                // By characters, not width: a name of digits is as short as
                // one of letters.
                const qsizetype characters = line.size();
                column.longText = column.longText || characters > kShortMaxChars ||
                                  (characters > kLongMinChars && isProse(line));
                widest = std::max(widest, m_body->width(line));
            }
        }
        column.natural = std::max(headerWidth, widest) + slack;
        if (column.longText) {
            column.least = kLongMinChars * character + m_extra;
        } else {
            qreal least = widestWord(headers.at(c), *m_header, wordBound);
            for (int r = 0; r < rows.size() && least < wordBound; ++r)
                least = std::max(least, widestWord(cellAt(rows.at(r), c), *m_body, wordBound));
            column.least = std::min(least + slack, column.natural);
        }
        columns << column;
    }
    return columns;
}

qreal TableColumns::longMin(const QList<Column> &columns, qreal available) const
{
    const qreal character = m_body->metrics().averageCharWidth();
    const qreal least = kLongMinChars * character + m_extra;
    const qreal beside = columns.isEmpty() ? available : available - columns.first().least;
    return std::max(least, std::min(kLongChars * character + m_extra, beside));
}

bool TableColumns::fitsUnwrapped(const QList<Column> &columns, qreal available, qreal longMin)
{
    qreal needed = 0;
    for (const Column &column : columns)
        needed += column.longText ? std::min(column.natural, longMin) : column.natural;
    return needed <= available;
}

bool TableColumns::widths(const QList<Column> &columns, const QList<int> &which, qreal available, qreal longMin,
                          QList<qreal> *widths)
{
    const auto at = [&](int k) -> const Column & { return columns.at(which.at(k)); };
    widths->fill(0, which.size());
    QList<int> open;
    qreal natural = 0;
    qreal least = 0;
    for (int k = 0; k < which.size(); ++k) {
        if (at(k).longText) {
            open << k;
        } else {
            natural += at(k).natural;
            least += at(k).least;
        }
    }
    // The long-text columns share `rest` evenly, but one that needs less
    // than its share gets what it needs (its natural width) and leaves the
    // remainder to the others; what none needs is given back.
    const auto share = [&](qreal rest) {
        QList<int> left = open;
        std::sort(left.begin(), left.end(), [&](int a, int b) { return at(a).natural < at(b).natural; });
        while (!left.isEmpty()) {
            const qreal need = at(left.first()).natural;
            if (need > rest / left.size())
                break;
            (*widths)[left.first()] = need;
            rest -= need;
            left.removeFirst();
        }
        for (const int k : left)
            (*widths)[k] = rest / left.size();
        return left.isEmpty() ? rest : 0;
    };
    qreal room = 0;
    for (const int k : open)
        room += std::min(at(k).natural, longMin);
    // Beside long text, names and numbers keep only what their words need:
    // every point they give up is a point of every tall row's lines.
    if (open.isEmpty() && natural <= available) {
        for (int k = 0; k < which.size(); ++k) {
            if (!at(k).longText)
                (*widths)[k] = at(k).natural;
        }
        share(available - natural);
        return true;
    }
    if (least + room <= available) {
        QList<int> names;
        for (int k = 0; k < which.size(); ++k) {
            if (!at(k).longText)
                names << k;
        }
        // Beside long text, names and numbers start from their longest word;
        // alone, each from the width that wraps it into as few lines as the
        // room lets all of them have: a long file name wrapped to five lines
        // beside short ones kept whole makes every row taller.
        QList<qreal> start(which.size(), 0);
        for (const int k : names)
            start[k] = at(k).least;
        if (open.isEmpty()) {
            // A text of `natural` wrapped between pieces no wider than
            // `least` takes `lines` lines at most at this width: each line
            // but the last holds more than the width less a piece.
            const auto widthFor = [&](int k, int lines) {
                return std::clamp((at(k).natural + (lines - 1) * at(k).least) / lines, at(k).least, at(k).natural);
            };
            const auto startAt = [&](int lines) {
                qreal total = 0;
                for (const int k : names)
                    total += widthFor(k, lines);
                return total;
            };
            int lines = 2;
            while (lines < kMostLinesSought && startAt(lines) > available)
                ++lines;
            if (startAt(lines) <= available) {
                for (const int k : names)
                    start[k] = widthFor(k, lines);
                // What is left takes the names it can a line lower, those
                // that need least first: the tallest lines make the rows.
                qreal left = available - startAt(lines);
                QList<int> lower = names;
                const auto step = [&](int k) { return widthFor(k, lines - 1) - start.at(k); };
                std::stable_sort(lower.begin(), lower.end(), [&](int a, int b) { return step(a) < step(b); });
                for (const int k : lower) {
                    if (step(k) > left)
                        break;
                    left -= step(k);
                    start[k] = widthFor(k, lines - 1);
                }
            }
        }
        // Long text takes what it can use (all of the rest where it is
        // longer than a line), and the rest goes back to the names, first
        // to those that need least of it, so that as many as can are kept
        // on one line.
        qreal used = 0;
        for (const int k : names)
            used += start.at(k);
        qreal spare = open.isEmpty() ? available - used : share(available - used);
        const auto need = [&](int k) { return at(k).natural - start.at(k); };
        std::stable_sort(names.begin(), names.end(), [&](int a, int b) { return need(a) < need(b); });
        for (const int k : names) {
            const qreal given = std::min(need(k), spare);
            (*widths)[k] = start.at(k) + given;
            spare -= given;
        }
        return true;
    }
    // One column wider than the page: it is cut to the page.
    for (int k = 0; k < which.size(); ++k)
        (*widths)[k] = at(k).least;
    const qreal total = sum(*widths);
    if (total > 0) {
        for (qreal &width : *widths)
            width *= available / total;
    }
    return false;
}

QList<QList<int>> TableColumns::bands(const QList<Column> &columns, qreal available, qreal longMin)
{
    const auto least = [&](int c) {
        return columns.at(c).longText ? std::min(columns.at(c).natural, longMin) : columns.at(c).least;
    };
    QList<int> all;
    qreal needed = 0;
    for (int c = 0; c < columns.size(); ++c) {
        all << c;
        needed += least(c);
    }
    if (needed <= available)
        return {all};
    // Long text beside names and numbers would be narrowed by them in every
    // row it makes tall: the names get bands of their own, each column of
    // long text a band with the first column and the other long text that
    // fits.
    const bool key = !columns.first().longText;
    QList<int> names;
    QList<int> texts;
    for (int c = key ? 1 : 0; c < columns.size(); ++c)
        (columns.at(c).longText ? texts : names) << c;
    QList<QList<int>> bands;
    const auto pack = [&](const QList<int> &which) {
        QList<int> band;
        qreal used = 0;
        const auto open = [&](int c) {
            band.clear();
            used = 0;
            if (key && least(0) + least(c) <= available) {
                band << 0;
                used = least(0);
            }
        };
        for (const int c : which) {
            if (band.isEmpty()) {
                open(c);
            } else if (used + least(c) > available) {
                bands << band;
                open(c);
            }
            band << c;
            used += least(c);
        }
        if (!band.isEmpty())
            bands << band;
    };
    pack(names);
    pack(texts);
    // The first column is printed once at least.
    if (key && std::none_of(bands.begin(), bands.end(), [](const QList<int> &band) { return band.contains(0); }))
        bands.prepend({0});
    return bands;
}
