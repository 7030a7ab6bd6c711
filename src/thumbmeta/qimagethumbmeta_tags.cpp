// The holder's tags: taken from the image library, shown as HTML, poured into
// the form's autofill fields, and gathered from the file name.
#include "qimagethumbmeta.h"

#include "dnamedregexp.h"
#include "dtext_qt.h"
#include "dtaggedcodecregistry.h"
#include "formvalues.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Takes a stored date-time or date as it is; a date becomes midnight of that day. Any other value
// is read as ISO 8601 text, and text that does not parse gives an invalid QDateTime.
QDateTime toDateTime(const QVariant &value)
{
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    if (value.typeId() == QMetaType::QDate)
        return value.toDate().startOfDay();
    // ISO 8601, with "T" or a blank between date and time.
    return QDateTime::fromString(value.toString().trimmed(), Qt::ISODateWithMs);
}

bool readsAsNumber(const QString &text, int *number = nullptr)
{
    bool ok = false;
    // Base 10 only, so a leading zero such as "08" reads as eight. An empty string fails and
    // reports zero.
    const int value = text.toInt(&ok, 10);
    if (number)
        *number = value;
    return ok;
}

// The date and time parts a file name supplied, and the date and time they
// read as.
struct FileNameDate {
    // Parts and formats grow in step: entry k of one is read with entry k of the other.
    QStringList parts;
    QStringList formats;
    bool year = false;
    bool month = false;
    bool day = false;
    bool hour = false;
    bool minute = false;
    bool second = false;

    void add(const QString &part, const char *format)
    {
        parts << part;
        formats << QLatin1String(format);
    }
    // A whole number in plain decimal form.
    bool addNumber(const QString &text, const char *format)
    {
        int number = 0;
        if (!readsAsNumber(text, &number))
            return false;
        // The parsed number is stored, not the text, so "07" is added as "7" and fits one-letter
        // formats such as "M" and "d".
        add(QString::number(number), format);
        return true;
    }

    explicit FileNameDate(const QHash<QString, QString> &captures)
    {
        QString yearText = captures.value(QStringLiteral("year"));
        // Years of one to four characters are widened to four digits: "7" becomes "2007", "85"
        // becomes "1985", "49" becomes "2049", and "123" becomes "0123". Text that is still not a
        // number after widening adds no part and leaves year false.
        if (!yearText.isEmpty() && yearText.size() <= 4) {
            int twoDigits = 0;
            if (yearText.size() == 1)
                yearText.prepend(QLatin1String("200"));
            else if (yearText.size() == 2)
                yearText.prepend(readsAsNumber(yearText, &twoDigits) && twoDigits >= 50 ? QLatin1String("19")
                                                                                        : QLatin1String("20"));
            else if (yearText.size() == 3)
                yearText.prepend(QLatin1Char('0')); // four digits, as "yyyy" reads them
            if (readsAsNumber(yearText)) {
                add(yearText, "yyyy");
                year = true;
            }
        }
        const QString monthText = captures.value(QStringLiteral("month"));
        if (!monthText.isEmpty()) {
            // Month counts as supplied even when its text turns out to be no month. read() then
            // gives an invalid date-time, and so does merged().
            month = true;
            if (!addNumber(monthText, "M"))
                add(monthText, monthText.size() == 3 ? "MMM" : "MMMM");
        }
        const QString ap = captures.value(QStringLiteral("ap"));
        // A one-character mark such as "a" does not count. The hour is then read in 24-hour form
        // and no "ap" part is added.
        const bool hasAp = ap.size() >= 2;
        // A missing capture is an empty string, which addNumber rejects, so that component's flag
        // stays false.
        day = addNumber(captures.value(QStringLiteral("day")), "d");
        // Qt reads an am/pm mark only with the 12-hour form.
        hour = addNumber(captures.value(QStringLiteral("hour")), hasAp ? "h" : "H");
        minute = addNumber(captures.value(QStringLiteral("minute")), "m");
        second = addNumber(captures.value(QStringLiteral("second")), "s");
        if (hasAp)
            add(ap.toLower(), "ap");
    }

    QDateTime read() const
    {
        // All parts are joined into one string and one format with ':' between them. For example,
        // year "2007", month "3" and day "14" are read as "2007:3:14" with "yyyy:M:d".
        return QDateTime::fromString(parts.join(QLatin1Char(':')), formats.join(QLatin1Char(':')));
    }

    // The embedded date and time with the components the name supplied put
    // in, all at once, so no step passes through a date that does not exist.
    QDateTime merged(const QDateTime &embedded, const QDateTime &fromName) const
    {
        if (!fromName.isValid())
            return embedded;
        if (!embedded.isValid())
            return fromName;
        const QDate d = embedded.date();
        const QDate n = fromName.date();
        const QTime t = embedded.time();
        const QTime m = fromName.time();
        QDateTime result = embedded;
        // Only the flagged components come from the name. For example, an embedded 2021-05-10
        // 12:00:00 with day 3 from the name gives 2021-05-03 12:00:00. If the mix names no real
        // day, such as the 31st of a 30-day month, the result is invalid.
        result.setDate(QDate(year ? n.year() : d.year(), month ? n.month() : d.month(), day ? n.day() : d.day()));
        result.setTime(QTime(hour ? m.hour() : t.hour(), minute ? m.minute() : t.minute(),
                             second ? m.second() : t.second(), t.msec()));
        return result;
    }
};

} // namespace

void QImageThumbMeta::readTags(const QString &fileName, DTaggedCodecRegistry &registry)
{
    // Tags from an earlier read never survive; setTag and parseFileName values must be applied
    // again after each read.
    m_tags.clear();
    static const QRegularExpression blankRuns(QStringLiteral("\n{3,}"));
    QString heap = fromLibraryText(registry.metadataText());
    // Runs of three or more newlines become a single blank line.
    heap.replace(blankRuns, QStringLiteral("\n\n"));
    m_tags.insert(QStringLiteral("heap"), heap);
    for (const auto &[key, value] : registry.tags())
        m_tags.insert(fromLibraryText(key), fromLibraryText(value));
    if (!fileName.isEmpty()) {
        const QFileInfo file(fileName);
        // The folder and name are inserted after the library's tags, so they replace library tags
        // with the same keys.
        m_tags.insert(QStringLiteral("file_path"), file.absolutePath());
        m_tags.insert(QStringLiteral("file_name"), file.fileName());
    }
}

QVariant QImageThumbMeta::tag(const QString &key, const QVariant &defaultValue) const
{
    const QVariant value = m_tags.value(key);
    // The default is used only when it is itself not null and the stored value is missing or null.
    // A null default returns the stored value as is.
    if (!isNullValue(defaultValue) && isNullValue(value))
        return defaultValue;
    return value;
}

void QImageThumbMeta::setTag(const QString &key, const QVariant &value)
{
    m_tags.insert(key, value);
}

QString QImageThumbMeta::tagsAsHtml() const
{
    const QString heapKey = QStringLiteral("heap");
    QStringList lines;
    for (auto it = m_tags.cbegin(); it != m_tags.cend(); ++it) {
        if (it.key() != heapKey)
            lines << it.key() + QStringLiteral(": <b>") + it.value().toString() + QStringLiteral("</b>");
    }
    // QHash iteration order is arbitrary; sorting the finished lines orders them by key, because
    // each line starts with its key.
    std::sort(lines.begin(), lines.end());
    QString html = lines.join(QStringLiteral("<br />"));
    const QString heap = m_tags.value(heapKey).toString();
    if (!heap.isEmpty())
        html += QStringLiteral("<h3>heap</h3><pre>") + heap + QStringLiteral("</pre>");
    return html;
}

bool QImageThumbMeta::autofill(FormValues &values, bool onlyFresh) const
{
    bool changed = false;
    for (qsizetype i = 0; i < values.size(); ++i) {
        const FieldSpec &field = values.spec(i);
        // With onlyFresh, a read-only field is filled even when it is not fresh; an editable field
        // that is not fresh is skipped.
        if (onlyFresh && !values.isFresh(i) && !field.readOnly)
            continue;
        if (field.autofillTag.isEmpty())
            continue;
        const auto found = m_tags.constFind(field.autofillTag);
        // A missing or null tag leaves the field's value untouched.
        if (found == m_tags.cend() || isNullValue(*found))
            continue;
        // Compared as the field holds it: a text tag against a date field's
        // value would never be equal as plain variants.
        const QString before = values.text(i);
        values.setValue(i, *found);
        // Setting the same value again leaves the text unchanged and does not count as a change.
        if (values.text(i) != before)
            changed = true;
    }
    return changed;
}

void QImageThumbMeta::parseFileName(const QString &key, const QString &pattern)
{
    const QString text = m_tags.value(key).toString();
    if (pattern.isEmpty() || text.isEmpty())
        return;
    DNamedRegExp regExp(pattern);
    const QHash<QString, QString> &captures = regExp.namedCaptures(text);
    // Every named group becomes a tag, replacing any tag with the same name, including the key
    // being parsed.
    for (auto it = captures.cbegin(); it != captures.cend(); ++it)
        m_tags.insert(it.key(), it.value());

    const FileNameDate date(captures);
    // Without any date or time part, no date tags are written at all.
    if (date.parts.isEmpty())
        return;
    const QDateTime fromName = date.read();
    // Stored even when invalid, so it shows what the name alone yielded.
    m_tags.insert(QStringLiteral("date_time_filename"), fromName);
    const QDateTime embedded = toDateTime(m_tags.value(QStringLiteral("date_time")));
    // The embedded value is kept under its own key before date_time may be replaced by the merged
    // value.
    m_tags.insert(QStringLiteral("date_time_embedded"), embedded);
    // Parts that make no date, with none embedded, leave "date_time" alone.
    const QDateTime merged = date.merged(embedded, fromName);
    if (merged.isValid())
        m_tags.insert(QStringLiteral("date_time"), merged);
}
