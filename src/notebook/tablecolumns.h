// How wide each column of the annotation table is: one rule for the printed
// report, the table's window and the saved page, as a spreadsheet prints a
// sheet. A column is never narrower than its longest word (up to a bound);
// names, numbers, dates and file names keep their width or wrap at their
// separators; columns of long text share the rest. What cannot fit on a
// page is printed in bands of fewer columns, the first column (the image's
// name) again in each, rather than with words split: the names and numbers
// in bands of their own, so that they never narrow the long text in the
// rows it makes tall.
#pragma once

#include "textlines.h"

#include <QList>
#include <QString>
#include <QStringList>

class TableColumns {
public:
    // A word up to this many characters (average ones, as measured) is
    // never split; a longer one wraps after its separators, or anywhere
    // where it has none.
    static constexpr int kWordChars = TextLines::kWholeWordChars;
    // A column whose lines hold no more characters than this is one of
    // names and numbers (a file name included); one with a longer line holds
    // long text, as does one with a line of three words or more longer than
    // kLongMinChars.
    static constexpr int kShortMaxChars = 40;
    // What a long-text column gets at least, in average characters, where
    // the page holds that beside the first column; never less than
    // kLongMinChars.
    static constexpr int kLongChars = 60;
    static constexpr int kLongMinChars = 30;

    struct Column {
        // The width without wrapping (a long header counts up to
        // kWordChars: it wraps), and the least without splitting a word
        // (a word longer than kWordChars wraps after its separators; for
        // long text, kLongMinChars).
        qreal natural = 0;
        qreal least = 0;
        bool longText = false;
    };

    // Widths measured as body and header draw text (each distinct text
    // once); cellExtra is what a cell adds to its text (padding and
    // border). Both must outlive this object.
    TableColumns(const TextLines &body, const TextLines &header, qreal cellExtra);

    QList<Column> measure(const QStringList &headers, const QList<QStringList> &rows) const;
    // The least a long-text column gets within available: kLongChars, or
    // on paper too narrow for that what is left beside the first column,
    // but never less than kLongMinChars.
    qreal longMin(const QList<Column> &columns, qreal available) const;

    // Whether every column fits within available at its natural width, long
    // text at its least (longMin) beside it: then the page need not turn.
    static bool fitsUnwrapped(const QList<Column> &columns, qreal available, qreal longMin);
    // The widths of the columns `which` within available. Beside long text,
    // names and numbers wrap down to their longest word (a long name's
    // widest piece between separators), long text shares the rest (none
    // wider than its natural width), and what it does not need goes back to
    // the names; without long text, names and numbers get their natural
    // width where it fits, else each wraps to as few lines as the room
    // allows all of them (no narrower than its longest word), and what is
    // left goes to those nearest one line. False, with widths scaled to
    // available, when not even their least fits beside long text at
    // longMin (or its natural width if less).
    static bool widths(const QList<Column> &columns, const QList<int> &which, qreal available, qreal longMin,
                       QList<qreal> *widths);
    // The columns of each band of a page: all of them where they fit at
    // their least (long text at longMin); else the names and numbers in
    // bands of their own, then the long text, each band holding as many as
    // fit in order, the first column again in every band while there is
    // room for it beside another.
    static QList<QList<int>> bands(const QList<Column> &columns, qreal available, qreal longMin);

    // The text as it can be drawn: line breaks (CR LF, CR, U+2028, U+2029)
    // as "\n", a tab as a blank, and every other control character (C0, DEL,
    // C1: U+009C separates a painter's length variants) and the document
    // marks U+FDD0 and U+FDD1 as U+FFFD, which every font shows.
    static QString drawable(const QString &text);

private:
    qreal widestWord(const QString &text, const TextLines &lines, qreal bound) const;

    const TextLines *m_body;
    const TextLines *m_header;
    qreal m_extra = 0;
};
