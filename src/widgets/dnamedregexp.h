// A regular expression whose groups may carry names, written
// "(?P<name>...)", with the captured texts handed back by name. The pattern
// is translated into one of plain numbered groups, and the names are kept by
// position: entry i of groupNames() belongs to capture i + 1. Word and
// digit classes take letters and digits of every script.
#pragma once

#include <QHash>
#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include <QString>
#include <QStringList>

class DNamedRegExp {
public:
    // The entry of a capturing group that has no name of ours.
    static constexpr QLatin1StringView kNoName{"__noname__"};

    DNamedRegExp() = default;
    explicit DNamedRegExp(const QString &pattern, Qt::CaseSensitivity sensitivity = Qt::CaseSensitive);
    // Copies take the expression and its names, never another's captures.
    DNamedRegExp(const DNamedRegExp &other);
    DNamedRegExp &operator=(const DNamedRegExp &other);

    void setPattern(const QString &pattern);
    // The translated pattern, as matched.
    QString pattern() const { return m_regExp.pattern(); }
    bool isValid() const { return m_regExp.isValid(); }
    QString errorString() const { return m_regExp.errorString(); }
    const QStringList &groupNames() const { return m_names; }

    // Searches text from offset ("^" still means the start of text) and
    // returns the non-empty captures of named groups; empty when nothing
    // matched. A later group of the same name wins.
    const QHash<QString, QString> &namedCaptures(const QString &text, int offset = 0);
    const QHash<QString, QString> &captures() const { return m_captures; }
    // The last search, for positions and numbered captures.
    const QRegularExpressionMatch &lastMatch() const { return m_match; }

private:
    QString parsePattern(const QString &pattern);
    void collectCaptures();

    QRegularExpression m_regExp;
    QStringList m_names;
    QHash<QString, QString> m_captures;
    QRegularExpressionMatch m_match;
};
