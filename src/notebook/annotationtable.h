// The annotation table's contents, and its texts as saved, copied and
// shown: the headers and rows of form values, built by QTorPrinter and
// shown, printed and saved by its window.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class TableReport;

// The table's texts, built from headers and rows alone. Every header and cell
// is escaped for HTML and written whole, but for a long cell of machine text,
// which the HTML shows by its beginning and length; in the CSV a cell that
// holds a comma, quote or line break is quoted, and one a spreadsheet would
// run as a formula is made text.
struct AnnotationTable {
    // The table's window shows a cell of up to this many characters whole,
    // a longer one by its beginning: laid out whole, one unbroken word of a
    // megabyte took minutes.
    static constexpr qsizetype kShownInWindow = 5000;

    QStringList headers;
    QList<QStringList> rows;
    // Per column: whether it holds machine text (a graphics field's gobject
    // document) rather than what a person wrote.
    QList<bool> machineText = {};

    // The rows as printed and saved as HTML: a long machine-text cell by
    // its beginning and length, a gobject document without gobjects (the
    // template's placeholder) as nothing, every other cell whole.
    QList<QStringList> shownRows() const;
    // The saved page, its columns given the print's widths on A4; the
    // second form takes them from report (made of shownRows()), which keeps
    // them for the print.
    QString html() const;
    QString html(TableReport &report) const;
    QString csv() const;

    // Whether the window shows the cell whole; else its text there is its
    // beginning and moreText.
    bool isShownWhole(int row, int column) const;
    // What the window shows of the cell's text, drawable; then, for a cut
    // cell, moreText: windowText.
    QString windowBeginning(int row, int column) const;
    QString windowText(int row, int column) const;
    // What a copy from the window gives of the cell: its own text, whole
    // and inert as in the CSV (nothing for a gobject document without
    // gobjects, which the window shows as nothing).
    QString copiedText(int row, int column) const;
    // The text as a spreadsheet takes it as text: one that starts like a
    // formula (=, +, -, @, a tab or carriage return) and is no number gets
    // "'" before it. The CSV's rule and the copy's.
    static QString inert(const QString &text);
    // A column's header as the window shows it: a long one (a template's
    // label may be of any length) by its beginning and length.
    QString windowHeader(int column) const;
    static QString moreText(qsizetype length);
    // Whether text is a gobject document that holds no gobject: the
    // graphics field's placeholder, no annotation.
    static bool isEmptyDocument(const QString &text);
};
