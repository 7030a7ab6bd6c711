#include "showntext.h"

#include <QCoreApplication>

namespace safeinput {

bool endsLine(QChar c)
{
    const char16_t u = c.unicode();
    return u == '\n' || u == '\r' || u == QChar::LineSeparator || u == QChar::ParagraphSeparator || u == 0xfdd0 ||
           u == 0xfdd1;
}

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
    while (end < kBeginning && end < text.size() && !endsLine(text.at(end)))
        ++end;
    return text.left(cutAt(text, end));
}

QString shownText(const QString &text)
{
    if (!isCut(text))
        return text;
    return beginning(text) + QCoreApplication::translate("TagValue", "… (%L1 characters)").arg(text.size());
}

} // namespace safeinput
