/*
 * Measures, wraps and draws text for one font on one device. Widths come from a per-object cache
 * keyed by the exact text (measured), except that U+FFFC and U+200B take the raw font's glyph
 * advance (measuredApart); width() picks between the two. wrap splits the text at "\n", and
 * wrapParagraph fills each line greedily with the pieces that pieces() cuts at Unicode's breaks
 * and separatorBreaks, handing any piece wider than a line to breakAnywhere. wrapCut asks for one
 * line more than it keeps, to see whether the text was cut. draw paints a line with one drawText
 * call, or run by run with the characters drawn apart as glyph runs, walking leftward in a
 * right-to-left paragraph.
 */
#include "textlines.h"

#include <QGlyphRun>
#include <QPainter>
#include <QPaintDevice>
#include <QRectF>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// A paragraph or piece longer than this is wider than any column or page:
// it is not measured whole. Measured whole, a word of some 260,000
// characters at a printer's resolution passes what the font engine's
// fixed-point numbers hold, and comes back of a negative width.
constexpr qsizetype kSurelyWider = 2000;

// With a device the metrics follow its resolution; with none, the screen's.
QFontMetricsF metricsOn(const QFont &font, const QPaintDevice *device)
{
    return device ? QFontMetricsF(font, device) : QFontMetricsF(font);
}

// The font is bound to the device's resolution, so the raw glyph advances are on the same scale as
// m_metrics.
QRawFont rawFontOn(const QFont &font, const QPaintDevice *device)
{
    return QRawFont::fromFont(device ? QFont(font, device) : font);
}


} // namespace

// Only the device's resolution is taken here; the device itself is not kept.
TextLines::TextLines(const QFont &font, const QPaintDevice *device)
    : m_font(font)
    , m_metrics(metricsOn(font, device))
    , m_raw(rawFontOn(font, device))
{
}

// wordStart is the start of the current run of non-blanks. A word of at most kWholeWordChars
// characters is skipped whole, so only longer words get breaks: in a 30-character
// "scan_left_eye.tif", breaks fall after each "_" and after the "." before "t", while "1.5" keeps
// its digits together because "5" is no letter.
QList<qsizetype> TextLines::separatorBreaks(QStringView text)
{
    QList<qsizetype> breaks;
    qsizetype wordStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            wordStart = i + 1;
            continue;
        }
        // A separator that ends a word or the text gives no break: that place is already a word's
        // end.
        if (i + 1 >= text.size() || text.at(i + 1).isSpace())
            continue;
        // Only a word too long to be kept whole is broken at its separators.
        if (i == wordStart) {
            qsizetype end = i;
            while (end < text.size() && !text.at(end).isSpace())
                ++end;
            if (end - wordStart <= kWholeWordChars) {
                // Jumps to the word's last character, so none of its separators is looked at.
                i = end - 1;
                continue;
            }
        }
        const char16_t u = c.unicode();
        const bool always = u == u'_' || u == u';' || u == u'\\';
        const bool beforeLetter = (u == u'/' || u == u'.' || u == u',') && text.at(i + 1).isLetter();
        if (always || beforeLetter)
            breaks << i + 1;
    }
    return breaks;
}

// Empty text is 0 and is never cached.
qreal TextLines::measured(QStringView text) const
{
    if (text.isEmpty())
        return 0;
    // Most of a table's cells are one of a few values (a microscope, a
    // date, a number): each is shaped once.
    const QString key = text.toString();
    const auto found = m_widths.constFind(key);
    if (found != m_widths.cend())
        return found.value();
    // The whole string is measured at once, so kerning and shaping within it count toward its
    // width.
    const qreal advance = m_metrics.horizontalAdvance(key);
    m_widths.insert(key, advance);
    return advance;
}

qreal TextLines::measuredApart(QStringView text) const
{
    qreal advance = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isDrawnApart(text.at(i)))
            continue;
        advance += measured(text.sliced(start, i - start));
        if (i < text.size()) {
            const QList<quint32> glyphs = m_raw.glyphIndexesForString(QString(text.at(i)));
            const QList<QPointF> advances = m_raw.advancesForGlyphIndexes(glyphs);
            advance += advances.isEmpty() ? 0 : advances.first().x();
        }
        start = i + 1;
    }
    return advance;
}

qreal TextLines::width(QStringView text) const
{
    return std::any_of(text.begin(), text.end(), isDrawnApart) ? measuredApart(text) : measured(text);
}

// Each piece runs from one break to the next, so it ends with the blanks after its word.
QList<TextLines::Piece> TextLines::pieces(QStringView paragraph) const
{
    // Unicode's break opportunities (after blanks and hyphens, around
    // ideographs, at U+200B), and the separators of long names.
    QList<qsizetype> breaks = separatorBreaks(paragraph);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, paragraph);
    // toNextBoundary returns -1 past the end; a boundary at 0 is skipped, since no piece ends
    // there.
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        breaks << at;
    // The paragraph's end closes its last piece; sorting and removing duplicates merges the two
    // sources of breaks.
    breaks << paragraph.size();
    std::sort(breaks.begin(), breaks.end());
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());

    QList<Piece> pieces;
    pieces.reserve(breaks.size());
    qsizetype start = 0;
    for (const qsizetype end : breaks) {
        if (end <= start)
            continue;
        Piece piece{start, end - start, 0, 0};
        const QStringView text = paragraph.sliced(start, end - start);
        // An infinite width fits no line, so wrapParagraph always sends such a piece to
        // breakAnywhere.
        if (text.size() > kSurelyWider) {
            // Broken between its characters, each measured alone.
            piece.advance = piece.visible = std::numeric_limits<qreal>::infinity();
            pieces << piece;
            start = end;
            continue;
        }
        piece.advance = width(text);
        qsizetype shown = text.size();
        // visible leaves out the trailing blanks, so they may hang past a line's end.
        while (shown > 0 && text.at(shown - 1).isSpace())
            --shown;
        piece.visible = shown == text.size() ? piece.advance : width(text.first(shown));
        pieces << piece;
        start = end;
    }
    return pieces;
}

// Breaks at grapheme clusters, so a combining mark stays with its base. A line is closed only when
// it already holds a cluster, so a cluster wider than width still gets a line of its own. With
// width 10 and clusters 4 wide, "abcde" gives "ab" and "cd", and *rest is 4, the start of "e".
void TextLines::breakAnywhere(QStringView piece, qreal width, qsizetype maxLines, QStringList *lines,
                              qsizetype *rest) const
{
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, piece);
    qsizetype lineStart = 0;
    qsizetype start = 0;
    qreal used = 0;
    for (qsizetype end = clusters.toNextBoundary(); end > 0 && lines->size() < maxLines;
         end = clusters.toNextBoundary()) {
        const QStringView cluster = piece.sliced(start, end - start);
        // Blanks at a line's end hang past it, as between words.
        const qreal advance = cluster.front().isSpace() ? 0 : this->width(cluster);
        if (used + advance > width && start > lineStart) {
            *lines << piece.sliced(lineStart, start - lineStart).toString();
            lineStart = start;
            used = 0;
        }
        used += advance;
        start = end;
    }
    *rest = lineStart;
}

// Greedy: open says a line has begun. A piece joins it while the line's advance plus the piece's
// visible width fits; used then grows by the piece's advance, blanks included. Otherwise the line
// is closed where the piece starts, keeping its trailing blanks, and the piece begins the next
// line.
void TextLines::wrapParagraph(QStringView paragraph, qreal width, qsizetype maxLines, QStringList *lines) const
{
    // An empty paragraph still takes one line, so blank lines in the text are kept.
    if (paragraph.isEmpty()) {
        *lines << QString();
        return;
    }
    // A paragraph that fits whole is never cut into pieces.
    if (paragraph.size() <= kSurelyWider && this->width(paragraph) <= width) {
        *lines << paragraph.toString();
        return;
    }
    qsizetype lineStart = 0;
    qreal used = 0;
    bool open = false;
    for (const Piece &piece : pieces(paragraph)) {
        if (lines->size() >= maxLines)
            return;
        if (open && used + piece.visible <= width) {
            used += piece.advance;
            continue;
        }
        if (open) {
            *lines << paragraph.sliced(lineStart, piece.start - lineStart).toString();
            if (lines->size() >= maxLines)
                return;
        }
        lineStart = piece.start;
        open = true;
        if (piece.visible <= width) {
            used = piece.advance;
            continue;
        }
        // A piece wider than a line is broken between its characters; its
        // last part begins the next line.
        qsizetype rest = 0;
        breakAnywhere(paragraph.sliced(piece.start, piece.length), width, maxLines, lines, &rest);
        lineStart = piece.start + rest;
        // The part breakAnywhere left over is measured, so the next piece is added after it.
        used = this->width(paragraph.sliced(lineStart, piece.start + piece.length - lineStart));
    }
    if (open && lines->size() < maxLines)
        *lines << paragraph.sliced(lineStart).toString();
}

// rightToLeft is filled only for right-to-left paragraphs, so it stays empty where none is. With
// paragraphs LTR (2 lines), RTL (1 line) and LTR (1 line), it is resized to 3 with index 2 set
// true, and the last resize pads it to [false, false, true, false].
QStringList TextLines::wrap(QStringView text, qreal width, qsizetype maxLines, QList<bool> *rightToLeft) const
{
    QStringList lines;
    if (rightToLeft)
        rightToLeft->clear();
    for (const QStringView paragraph : text.split(u'\n')) {
        if (lines.size() >= maxLines)
            break;
        const qsizetype first = lines.size();
        wrapParagraph(paragraph, width, maxLines, &lines);
        if (rightToLeft && isRightToLeft(paragraph)) {
            rightToLeft->resize(lines.size(), false);
            std::fill(rightToLeft->begin() + first, rightToLeft->end(), true);
        }
    }
    if (rightToLeft && !rightToLeft->isEmpty())
        rightToLeft->resize(lines.size(), false);
    return lines;
}

QStringList TextLines::wrapCut(QStringView text, qreal width, qsizetype maxLines, QList<bool> *rightToLeft) const
{
    // One line past the bound tells that the text is cut.
    QStringList lines = wrap(text, width, maxLines < kAllLines ? maxLines + 1 : maxLines, rightToLeft);
    if (lines.size() <= maxLines)
        return lines;
    lines.resize(maxLines);
    if (rightToLeft && !rightToLeft->isEmpty())
        rightToLeft->resize(maxLines);
    if (lines.isEmpty())
        return lines;
    QString &last = lines.last();
    // Characters are chopped from the last line until it fits with the ellipsis. With maxLines 0
    // the list is empty and nothing is drawn.
    while (!last.isEmpty() && this->width(last + u'…') > width)
        last.chop(1);
    last += u'…';
    return lines;
}

// The fast path draws the line with one drawText call into a box one line tall, unclipped and in
// the forced direction.
void TextLines::draw(QPainter &painter, const QRectF &box, Qt::Alignment align, const QString &line,
                     bool rightToLeft) const
{
    Qt::Alignment horizontal = align & Qt::AlignHorizontal_Mask;
    // The line's direction is its paragraph's, never guessed from the line
    // alone: a line is laid out as part of its paragraph.
    const int direction = rightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
    if (!std::any_of(line.begin(), line.end(), isDrawnApart)) {
        painter.drawText(QRectF(box.left(), box.top(), box.width(), lineSpacing()),
                         int(horizontal | Qt::AlignTop) | Qt::TextDontClip | direction, line);
        return;
    }
    // The runs between the characters drawn apart go in the paragraph's
    // direction, each laid out in it; what is drawn apart stands between
    // them as a tab would.
    if (rightToLeft && !(horizontal & Qt::AlignAbsolute)) {
        if (horizontal & Qt::AlignLeft)
            horizontal = (horizontal & ~Qt::AlignLeft) | Qt::AlignRight;
        else if (horizontal & Qt::AlignRight)
            horizontal = (horizontal & ~Qt::AlignRight) | Qt::AlignLeft;
    }
    const qreal total = width(line);
    qreal x = box.left();
    if (horizontal & Qt::AlignHCenter)
        x += (box.width() - total) / 2;
    else if (horizontal & Qt::AlignRight)
        x += box.width() - total;
    // A right-to-left line starts at its right end and walks left. With box left 0, width 100,
    // AlignLeft turned right and a total width of 40, x is 60 + 40 = 100, and a first run 10 wide
    // is drawn at 90.
    if (rightToLeft)
        x += total;
    const qreal step = rightToLeft ? -1 : 1;
    // drawText at a point and drawGlyphRun both place the baseline, hence top plus ascent.
    const qreal baseline = box.top() + m_metrics.ascent();
    const Qt::LayoutDirection was = painter.layoutDirection();
    // Each run is shaped in the paragraph's direction; the painter's own direction is restored
    // afterward.
    painter.setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    qsizetype start = 0;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i < line.size() && !isDrawnApart(line.at(i)))
            continue;
        if (i > start) {
            const QString run = line.mid(start, i - start);
            const qreal advance = measured(run);
            painter.drawText(QPointF(rightToLeft ? x - advance : x, baseline), run);
            x += step * advance;
        }
        if (i < line.size()) {
            const qreal advance = measuredApart(QStringView(line).sliced(i, 1));
            const QList<quint32> indexes = m_raw.glyphIndexesForString(QString(line.at(i)));
            // The glyph is drawn only when the character maps to exactly one glyph; otherwise its
            // advance is left blank.
            if (indexes.size() == 1) {
                QGlyphRun glyph;
                glyph.setRawFont(m_raw);
                glyph.setGlyphIndexes(indexes);
                glyph.setPositions({QPointF(0, 0)});
                painter.drawGlyphRun(QPointF(rightToLeft ? x - advance : x, baseline), glyph);
            }
            x += step * advance;
        }
        start = i + 1;
    }
    painter.setLayoutDirection(was);
}
