// A text from outside (a file, a sidecar, a template, a server, a peer)
// where it is shown: laid out whole, megabytes of it take minutes and
// hundreds of MiB. A long one shows its beginning and its length; where the
// whole is worth seeing, a view offers it on request (tagvalueview.h).
#pragma once

#include <QString>

namespace safeinput {

// A text up to this long is shown whole.
inline constexpr qsizetype kShownCharacters = 500;
// Of a longer one, at most this much of its first line, and its length.
inline constexpr qsizetype kBeginning = 100;

// The text itself, or its beginning with its length: "<beginning>… (N characters)".
QString shownText(const QString &text);
// What shownText keeps of a text it cuts: at most kBeginning characters of
// its first line.
QString beginning(const QString &text);
// Whether shownText cuts the text.
inline bool isCut(const QString &text)
{
    return text.size() > kShownCharacters;
}

// A server's reply as a person reads it: an HTML page (an error page of
// Apache, nginx or any framework) by the text of its body, tags left out,
// entities decoded and blanks run together; any other reply by its text
// across its lines, blanks run together. Bounded once: longer than
// kShownCharacters, its beginning and "… (N characters)", N the reply's own
// length. Work in proportion to what is shown, not to the reply.
QString shownReply(const QString &reply);
// The same, escaped to sit in rich text.
QString shownReplyHtml(const QString &reply);

// A value longer than this takes more than a moment to lay out in an edit
// (13 MB took 36 s): an edit shows its beginning and length, read-only, and
// keeps the value whole.
inline constexpr qsizetype kLongestEdited = qsizetype(1) << 20;
// An edit lays out a whole line (a line edit its text, a text edit the
// paragraph typed in) at every key: a line longer than this is shown as a
// value longer than kLongestEdited is. Qt's own bound of a line edit; a key
// then costs some 30 ms, where a line of 1,000,000 characters took 1.7 s.
inline constexpr qsizetype kLongestEditedLine = 32767;
// What an edit shows of a value too long to edit there.
QString tooLongToEdit(const QString &text);
// The longest paragraph of a text as a text edit holds it: U+2028 breaks a
// line within one.
qsizetype longestParagraph(const QString &text);
// Text with a run of more than this many characters without a space (a
// pasted hash, a base64 block) wraps anywhere: laid out as one word to be
// broken at word boundaries it takes time growing with the square of its
// length (a megabyte froze the window for minutes).
inline constexpr qsizetype kLongestWord = 2000;
bool hasLongWord(const QString &text);

// The characters a text view takes as the end of a line.
bool endsLine(QChar c);
// at, or one before where a cut there would split a surrogate pair.
qsizetype cutAt(const QString &text, qsizetype at);

} // namespace safeinput
