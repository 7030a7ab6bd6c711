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

// The characters a text view takes as the end of a line.
bool endsLine(QChar c);
// at, or one before where a cut there would split a surrogate pair.
qsizetype cutAt(const QString &text, qsizetype at);

} // namespace safeinput
