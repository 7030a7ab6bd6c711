// Text in lines of a given width, for the annotation table's print and
// window: each distinct piece of text measured once for one font on one
// device, then wrapped at any width by adding up widths, so laying a table
// out again for another page or column width shapes no text again; and drawn
// as the characters it holds. Qt's text engine takes U+FFFC as the place of
// an object and draws nothing there, and leaves U+200B out of what it
// prints: those two are drawn as the font's own glyphs, so a print holds
// every character of the user's text.
//
// Lines break at the text's line breaks, where Unicode allows a break
// between words, after the separators of a name too long to be kept whole
// (separatorBreaks), and anywhere in a piece wider than a line. Every line
// is drawn in its paragraph's direction, as a text editor shows it: the
// direction of the paragraph's first letter (Unicode's rule), so a line of
// Latin words in a Hebrew paragraph reads from the right, and a line that
// starts with a Hebrew word in an English one from the left. Not thread
// safe: one object serves one thread (the GUI thread here).
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QList>
#include <QRawFont>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <limits>

class QPainter;
class QPaintDevice;
class QRectF;

class TextLines {
public:
    // A word up to this many characters is never broken at its separators.
    static constexpr int kWholeWordChars = 24;
    // As many lines as a text wraps into.
    static constexpr qsizetype kAllLines = std::numeric_limits<qsizetype>::max();

    // Measures for font as drawn on device (the screen when null); the
    // device need not outlive this object, only its resolution counts.
    explicit TextLines(const QFont &font, const QPaintDevice *device = nullptr);

    const QFont &font() const { return m_font; }
    const QFontMetricsF &metrics() const { return m_metrics; }
    qreal lineSpacing() const { return m_metrics.lineSpacing(); }

    // The width of one line of text as draw() draws it.
    qreal width(QStringView text) const;
    // The lines text wraps into at width (its line breaks "\n"), each with
    // the blanks that end it; at most maxLines of them. Joined, with the
    // text's line breaks put back, the lines are the text. *rightToLeft,
    // where given, says of each line whether its paragraph reads right to
    // left; it is left empty where none does.
    QStringList wrap(QStringView text, qreal width, qsizetype maxLines = kAllLines,
                     QList<bool> *rightToLeft = nullptr) const;
    // As wrap, at most maxLines lines: of a text that takes more, the last
    // line shown ends with "…" within width.
    QStringList wrapCut(QStringView text, qreal width, qsizetype maxLines, QList<bool> *rightToLeft = nullptr) const;
    // Draws one line in box (its top and width), aligned as align says
    // horizontally, in its paragraph's direction: a right-to-left one takes
    // the right for the left (a text editor's alignment), unless align has
    // Qt::AlignAbsolute. painter's font must be this object's.
    void draw(QPainter &painter, const QRectF &box, Qt::Alignment align, const QString &line,
              bool rightToLeft = false) const;
    // Whether a paragraph reads right to left: its first letter, past any
    // isolated run, is of a right-to-left script.
    static bool isRightToLeft(QStringView paragraph) { return paragraph.isRightToLeft(); }

    // Where a line may break after the separators of each word of more than
    // kWholeWordChars characters (a file name, a list), where Unicode finds
    // none: after "_", ";" and "\\", and after "/", "." or "," before a
    // letter; a date or number keeps its digits together. Positions in
    // text, in order.
    static QList<qsizetype> separatorBreaks(QStringView text);
    // Whether the text engine draws c otherwise than as its glyph.
    static bool isDrawnApart(QChar c) { return c.unicode() == 0xFFFC || c.unicode() == 0x200B; }

private:
    struct Piece {
        qsizetype start = 0;
        qsizetype length = 0;
        // With the blanks that end it, and without.
        qreal advance = 0;
        qreal visible = 0;
    };
    // The width of a text without a line break, measured once.
    qreal measured(QStringView text) const;
    qreal measuredApart(QStringView text) const;
    QList<Piece> pieces(QStringView paragraph) const;
    void wrapParagraph(QStringView paragraph, qreal width, qsizetype maxLines, QStringList *lines) const;
    // Lines of a piece wider than a line, broken between characters; the
    // last part is left in *rest (its start in the piece) to go on with.
    void breakAnywhere(QStringView piece, qreal width, qsizetype maxLines, QStringList *lines, qsizetype *rest) const;

    QFont m_font;
    QFontMetricsF m_metrics;
    QRawFont m_raw;
    mutable QHash<QString, qreal> m_widths;
};
