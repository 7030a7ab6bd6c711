#include "dnamedregexp.h"

namespace {

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

bool startsAt(const QString &text, qsizetype at, QLatin1StringView what)
{
    return QStringView(text).mid(at).startsWith(what);
}

// Length of a "(?P<name>" opening at `at` with a name of word characters
// (possibly empty), 0 when there is none.
qsizetype namedOpeningLength(const QString &p, qsizetype at, QString *name)
{
    if (!startsAt(p, at, QLatin1StringView("(?P<")))
        return 0;
    qsizetype end = at + 4;
    while (end < p.size() && isNameChar(p[end]))
        ++end;
    if (end >= p.size() || p[end] != QLatin1Char('>'))
        return 0;
    *name = p.mid(at + 4, end - at - 4);
    return end + 1 - at;
}

// Whether the "(?" opening at `at` captures: the expression's own named
// forms "(?<name>" and "(?'name'" do; look-arounds, options, comments and
// non-capturing groups do not.
bool questionOpeningCaptures(const QString &p, qsizetype at)
{
    const qsizetype next = at + 2;
    if (next >= p.size())
        return false;
    const QChar c = p[next];
    if (c == QLatin1Char('\''))
        return true;
    if (c != QLatin1Char('<') || next + 1 >= p.size())
        return false;
    const QChar after = p[next + 1];
    return after != QLatin1Char('=') && after != QLatin1Char('!');
}

} // namespace

DNamedRegExp::DNamedRegExp(const QString &pattern, Qt::CaseSensitivity sensitivity)
{
    if (sensitivity == Qt::CaseInsensitive)
        m_regExp.setPatternOptions(QRegularExpression::CaseInsensitiveOption);
    setPattern(pattern);
}

DNamedRegExp::DNamedRegExp(const DNamedRegExp &other)
    : m_regExp(other.m_regExp)
    , m_names(other.m_names)
{
}

DNamedRegExp &DNamedRegExp::operator=(const DNamedRegExp &other)
{
    m_regExp = other.m_regExp;
    m_names = other.m_names;
    return *this;
}

void DNamedRegExp::setPattern(const QString &pattern)
{
    // File names are written in every script: "\w" and "\d" match any
    // letter and digit, not only ASCII ones ("Färbung" is one word).
    m_regExp.setPatternOptions(m_regExp.patternOptions() | QRegularExpression::UseUnicodePropertiesOption);
    m_regExp.setPattern(parsePattern(pattern));
}

// Every named opening becomes a plain "(", and each capturing group gets
// one entry in pattern order: its name, or kNoName. Openings that do not
// capture take no entry, so the entries stay in step with the numbers the
// expression gives its groups; escaped parentheses, quoted text and
// character classes hold no openings.
QString DNamedRegExp::parsePattern(const QString &pattern)
{
    m_names.clear();
    QString result;
    result.reserve(pattern.size());
    const qsizetype n = pattern.size();
    bool inClass = false;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('\\')) {
            if (startsAt(pattern, i, QLatin1StringView("\\Q"))) {
                const qsizetype end = pattern.indexOf(QLatin1StringView("\\E"), i + 2);
                const qsizetype stop = end < 0 ? n : end + 2;
                result += QStringView(pattern).mid(i, stop - i);
                i = stop;
            } else {
                result += QStringView(pattern).mid(i, 2);
                i += 2;
            }
            continue;
        }
        if (inClass) {
            // A POSIX class such as [:alpha:] does not close the class.
            if (startsAt(pattern, i, QLatin1StringView("[:"))) {
                const qsizetype end = pattern.indexOf(QLatin1StringView(":]"), i + 2);
                if (end >= 0) {
                    result += QStringView(pattern).mid(i, end + 2 - i);
                    i = end + 2;
                    continue;
                }
            }
            inClass = c != QLatin1Char(']');
            result += c;
            ++i;
            continue;
        }
        if (c == QLatin1Char('[')) {
            inClass = true;
            result += c;
            ++i;
            if (i < n && pattern[i] == QLatin1Char('^'))
                result += pattern[i++];
            // A "]" right at the start is a member, not the end.
            if (i < n && pattern[i] == QLatin1Char(']'))
                result += pattern[i++];
            continue;
        }
        if (c != QLatin1Char('(')) {
            result += c;
            ++i;
            continue;
        }
        QString name;
        if (const qsizetype length = namedOpeningLength(pattern, i, &name)) {
            m_names << name;
            result += QLatin1Char('(');
            i += length;
            continue;
        }
        if (startsAt(pattern, i, QLatin1StringView("(?#"))) {
            // A comment runs to the first ")", whatever it holds.
            const qsizetype end = pattern.indexOf(QLatin1Char(')'), i);
            const qsizetype stop = end < 0 ? n : end + 1;
            result += QStringView(pattern).mid(i, stop - i);
            i = stop;
            continue;
        }
        if (startsAt(pattern, i, QLatin1StringView("(?"))) {
            if (questionOpeningCaptures(pattern, i))
                m_names << QString(kNoName);
        } else if (!startsAt(pattern, i, QLatin1StringView("(*"))) {
            m_names << QString(kNoName);
        }
        result += c;
        ++i;
    }
    return result;
}

const QHash<QString, QString> &DNamedRegExp::namedCaptures(const QString &text, int offset)
{
    // An invalid expression matches nothing (and is not asked to).
    m_match = m_regExp.isValid() ? m_regExp.match(text, offset) : QRegularExpressionMatch();
    collectCaptures();
    return m_captures;
}

void DNamedRegExp::collectCaptures()
{
    m_captures.clear();
    if (!m_match.hasMatch())
        return;
    const qsizetype n = qMin<qsizetype>(m_regExp.captureCount(), m_names.size());
    for (qsizetype i = 1; i <= n; ++i) {
        const QString &name = m_names.at(i - 1);
        const QString text = m_match.captured(int(i));
        if (!text.isEmpty() && name != kNoName)
            m_captures.insert(name, text);
    }
}
