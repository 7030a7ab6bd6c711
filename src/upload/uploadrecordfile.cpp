/*
 * Reads and writes the upload record's JSON text without building a document. A small scanner
 * walks the text once, and read() keeps views into the held bytes for each account key, each
 * account value that is not a list, each list entry and each other root member. Later edits add
 * new bytes to m_made through listAccount(), entry() and keep(), so the views point into text the
 * object holds. write() joins the views back in order and hands pieces to a callback, which text()
 * collects into one array. fields() and decoded() take typed members out of one entry's text on
 * demand.
 */
#include "uploadrecordfile.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/stat.h>

namespace {

// The deepest nesting value() accepts, counted from the depth its caller passes; read() passes 1
// to 4 for values inside the root, an account list and an entry.
constexpr int kMaxDepth = 256;

// A reader of strict JSON over a text, one token at a time; ok turns false
// at the first thing that is not JSON, and every step after does nothing.
class Scan {
public:
    // Only a pointer and a size are held, so the text must outlive the scan; read() scans m_bytes,
    // which the object keeps.
    explicit Scan(QByteArrayView text) : m_text(text.data()), m_size(text.size()) {}

    bool ok = true;
    qsizetype at() const { return m_at; }
    // Cuts out everything passed since begin, so a whole member or value can be kept as written
    // once the scan has stepped over it.
    QByteArrayView from(qsizetype begin) const { return {m_text + begin, m_at - begin}; }
    void blanks()
    {
        // Only the four JSON whitespace bytes count as blanks.
        while (m_at < m_size
               && (m_text[m_at] == ' ' || m_text[m_at] == '\n' || m_text[m_at] == '\r' || m_text[m_at] == '\t'))
            ++m_at;
    }
    bool atEnd()
    {
        blanks();
        return m_at == m_size;
    }
    bool is(char c)
    {
        blanks();
        // Checks ok as well, so after a failure every is(), skip() and expect() reports false and
        // does not move.
        return ok && m_at < m_size && m_text[m_at] == c;
    }
    bool skip(char c)
    {
        if (!is(c))
            return false;
        ++m_at;
        return true;
    }
    // Once ok is false it stays false, so the parsing loops need to check ok only at the end.
    void expect(char c) { ok = ok && skip(c); }
    // A number comes next.
    bool isNumber()
    {
        blanks();
        // Only a sign or a digit starts a number, so a leading '+' or '.' is left to value(),
        // which then fails.
        return ok && m_at < m_size && (m_text[m_at] == '-' || (m_text[m_at] >= '0' && m_text[m_at] <= '9'));
    }

    // A string: *inner gets what lies between its quotes as written,
    // *escaped whether that holds escapes.
    void string(QByteArrayView *inner = nullptr, bool *escaped = nullptr)
    {
        // When no quote comes, ok is false and the loop below does not run.
        expect('"');
        const qsizetype begin = m_at;
        bool escapes = false;
        while (ok && m_at < m_size && m_text[m_at] != '"') {
            const unsigned char c = static_cast<unsigned char>(m_text[m_at]);
            // Raw control bytes are not allowed inside a JSON string.
            if (c < 0x20) {
                ok = false;
            } else if (c == '\\') {
                escapes = true;
                ok = ++m_at < m_size;
                if (ok && m_text[m_at] == 'u') {
                    for (int k = 0; k < 4 && ok; ++k)
                        ok = ++m_at < m_size && std::isxdigit(static_cast<unsigned char>(m_text[m_at]));
                } else {
                    // The zero byte is ruled out first because strchr also matches the terminating
                    // zero.
                    ok = ok && m_text[m_at] != 0 && std::strchr("\"\\/bfnrt", m_text[m_at]);
                }
            }
            // Steps past the plain byte or past the last byte of the escape.
            ++m_at;
        }
        // An escape cut off by the end leaves the view within the text.
        m_at = std::min(m_at, m_size);
        // Reaching the end with no closing quote fails.
        ok = ok && m_at < m_size;
        if (inner)
            *inner = {m_text + begin, m_at - begin};
        if (escaped)
            *escaped = escapes;
        // Steps past the closing quote only on success.
        m_at += ok ? 1 : 0;
    }

    // A number as written.
    QByteArrayView number()
    {
        blanks();
        const qsizetype begin = m_at;
        const auto digits = [this] {
            const qsizetype from = m_at;
            while (m_at < m_size && m_text[m_at] >= '0' && m_text[m_at] <= '9')
                ++m_at;
            return m_at - from;
        };
        if (m_at < m_size && m_text[m_at] == '-')
            ++m_at;
        const qsizetype whole = m_at;
        // This needs at least one digit, and no zero followed by more digits: "0" and "-0.5" pass,
        // "01" fails. m_text[whole] is read only after digits() found one, because && stops first.
        ok = ok && digits() > 0 && !(m_text[whole] == '0' && m_at - whole > 1);
        if (ok && m_at < m_size && m_text[m_at] == '.') {
            ++m_at;
            // A dot needs digits after it, so "1." fails.
            ok = digits() > 0;
        }
        if (ok && m_at < m_size && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_size && (m_text[m_at] == '+' || m_text[m_at] == '-'))
                ++m_at;
            // An exponent needs digits, so "1e" and "1e+" fail.
            ok = digits() > 0;
        }
        return {m_text + begin, m_at - begin};
    }

    // Any value, passed over.
    void value(int depth = 0)
    {
        blanks();
        // Past kMaxDepth the scan fails instead of recursing further, which bounds the recursion.
        if (!ok || m_at >= m_size || depth > kMaxDepth) {
            ok = false;
            return;
        }
        const char c = m_text[m_at];
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++m_at;
            // An empty object or array ends at once.
            if (skip(close))
                return;
            // Each object member is a string key, a colon and a value, while array elements are
            // values alone; the loop goes on while a comma follows.
            do {
                if (c == '{') {
                    string();
                    expect(':');
                }
                value(depth + 1);
            } while (ok && skip(','));
            expect(close);
        } else if (c == '"') {
            string();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            number();
        } else if (!literal("true") && !literal("false") && !literal("null")) {
            ok = false;
        }
    }

private:
    bool literal(const char *word)
    {
        const qsizetype length = qsizetype(std::strlen(word));
        // The length check comes first so memcmp never reads past the text.
        if (m_size - m_at < length || std::memcmp(m_text + m_at, word, size_t(length)) != 0)
            return false;
        m_at += length;
        return true;
    }

    const char *m_text;
    qsizetype m_size;
    qsizetype m_at = 0;
};

} // namespace

// An escape the scan did not take (the text is then not JSON, and only its
// mistakes are looked at) is kept as it stands.
QString UploadRecordFile::decoded(QByteArrayView inner, bool escaped)
{
    // Without escapes, the bytes between the quotes are already the string's UTF-8.
    if (!escaped)
        return QString::fromUtf8(inner);
    // from and to pair by position: the escape letter at index n of from becomes the character at
    // index n of to, so 'n' at 5 becomes a newline.
    static const char from[] = "\"\\/bfnrt", to[] = "\"\\/\b\f\n\r\t";
    QString out;
    // plain marks the start of the run of unescaped bytes not yet copied; each run is copied in
    // one piece when an escape or the end is reached.
    qsizetype plain = 0;
    // Stopping at size - 1 leaves a trailing lone backslash in the last plain run.
    for (qsizetype i = 0; i + 1 < inner.size(); ++i) {
        if (inner[i] != '\\')
            continue;
        const char c = inner[i + 1];
        const char *known = c != 0 ? std::strchr(from, c) : nullptr;
        const bool unit = c == 'u' && i + 6 <= inner.size()
            && std::all_of(inner.begin() + i + 2, inner.begin() + i + 6,
                           [](char h) { return std::isxdigit(static_cast<unsigned char>(h)); });
        // An unknown escape is skipped and stays in the plain run, kept as written.
        if (!known && !unit)
            continue;
        out += QString::fromUtf8(inner.sliced(plain, i - plain));
        if (unit) {
            char16_t code = 0;
            for (qsizetype k = i + 2; k < i + 6; ++k) {
                const char h = inner[k];
                code = char16_t(code * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10));
            }
            out += QChar(code);
            // Together with the loop's ++i this moves past the backslash, the u and the four
            // digits.
            i += 5;
        } else {
            out += QLatin1Char(to[known - from]);
            i += 1;
        }
        plain = i + 1;
    }
    return out + QString::fromUtf8(inner.sliced(plain));
}

namespace {

// Whether the name as written is the given one (which needs no escapes).
bool named(QByteArrayView inner, bool escaped, const char *name)
{
    return escaped ? UploadRecordFile::decoded(inner, true) == QLatin1String(name) : inner == QByteArrayView(name);
}

// A whole number that 64 bits hold, as Qt's JSON takes one; none else.
qint64 wholeNumber(QByteArrayView number)
{
    // Digits alone: exact, where they fit.
    const bool negative = number.startsWith('-');
    // At most 18 digits fit in qint64 without overflow, since 999,999,999,999,999,999 is below
    // 2^63. Longer numbers and those with a fraction or exponent go through double.
    if (number.size() - negative <= 18
        && std::all_of(number.begin() + negative, number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        qint64 value = 0;
        for (qsizetype i = negative; i < number.size(); ++i)
            value = value * 10 + (number[i] - '0');
        return negative ? -value : value;
    }
    bool ok = false;
    // Through the double, "1e3" gives 1000 and "2.5" gives kNone because it is not whole; the
    // upper bound is exclusive because 2^63 itself does not fit.
    const double value = number.toDouble(&ok);
    constexpr double limit = 9223372036854775808.0; // 2^63
    return ok && std::trunc(value) == value && value >= -limit && value < limit ? qint64(value)
                                                                               : UploadRecordFile::kNone;
}

} // namespace

UploadRecordFile::Read UploadRecordFile::read(const QByteArray &bytes, const QString &format, int version)
{
    *this = {};
    // The bytes are held before scanning, so every view made below points into m_bytes.
    m_bytes = bytes;
    Scan scan(m_bytes);
    scan.expect('{');
    bool formatRead = false;
    // A missing "version" leaves 0, which fails the check at the end.
    double versionRead = 0; // none below 1
    // A record with no "accounts" member is taken with no accounts.
    bool accountsRead = true;
    if (!scan.skip('}')) {
        do {
            QByteArrayView key;
            bool escaped = false;
            scan.blanks();
            // The start of the key lets an unknown member be kept whole, key through value, in
            // m_others.
            const qsizetype keyBegin = scan.at();
            scan.string(&key, &escaped);
            scan.expect(':');
            // Keys are compared decoded, so an escaped spelling of a known name is still
            // recognized.
            const QString name = decoded(key, escaped);
            if (name == QLatin1String("format")) {
                QByteArrayView inner;
                bool innerEscaped = false;
                // A format that is not a string is passed over and leaves formatRead false; when
                // "format" appears twice, the last one decides.
                formatRead = scan.is('"');
                if (formatRead) {
                    scan.string(&inner, &innerEscaped);
                    formatRead = decoded(inner, innerEscaped) == format;
                } else {
                    scan.value();
                }
            } else if (name == QLatin1String("version")) {
                // A repeated "version" starts again from 0, and a version that is not a number
                // fails the record.
                versionRead = 0;
                if (scan.isNumber())
                    versionRead = scan.number().toDouble();
                else
                    scan.value();
            } else if (name == QLatin1String("accounts")) {
                // A repeated "accounts" replaces the accounts read before.
                accounts.clear();
                // An "accounts" that is not an object makes the text not a record.
                accountsRead = scan.is('{');
                if (!accountsRead) {
                    scan.value();
                } else {
                    scan.expect('{');
                    if (!scan.skip('}')) {
                        do {
                            Account account;
                            scan.blanks();
                            const qsizetype begin = scan.at();
                            scan.string(&key, &escaped);
                            // The key is kept quoted and as written, so write() gives it back
                            // unchanged.
                            account.key = scan.from(begin);
                            account.name = decoded(key, escaped);
                            scan.expect(':');
                            account.isList = scan.is('[');
                            scan.blanks();
                            const qsizetype valueBegin = scan.at();
                            if (!account.isList) {
                                // Depth 2: this value sits inside the root and the accounts
                                // object.
                                scan.value(2);
                                account.value = scan.from(valueBegin);
                            } else {
                                scan.expect('[');
                                // Room for as many entries as the rest could hold, so the
                                // list is never copied as it grows; what is not used is
                                // never touched.
                                account.files.reserve((m_bytes.size() - scan.at()) / 64);
                                if (!scan.skip(']')) {
                                    do {
                                        Entry entry;
                                        scan.blanks();
                                        const qsizetype entryBegin = scan.at();
                                        // A list element that is not an object is passed over but
                                        // still kept as an entry, with at 0 and a null path.
                                        if (!scan.skip('{')) {
                                            scan.value(3);
                                        } else if (!scan.skip('}')) {
                                            do {
                                                scan.string(&key, &escaped);
                                                scan.expect(':');
                                                // Only a number counts as "at"; any other value
                                                // falls to value(4) and leaves at at 0.
                                                if (named(key, escaped, "at") && scan.isNumber()) {
                                                    bool number = false;
                                                    const double at = scan.number().toDouble(&number);
                                                    entry.at = number ? at : 0;
                                                } else if (named(key, escaped, "path") && scan.is('"')) {
                                                    // The path is kept raw with its escape flag; it is
                                                    // decoded only when pathKey() is asked for.
                                                    scan.string(&entry.path, &entry.pathEscaped);
                                                } else {
                                                    scan.value(4);
                                                }
                                            } while (scan.ok && scan.skip(','));
                                            scan.expect('}');
                                        }
                                        // The entry's text runs from its first byte to where the
                                        // scan now stands, so it is written back as it was.
                                        entry.text = scan.from(entryBegin);
                                        account.files.append(entry);
                                    } while (scan.ok && scan.skip(','));
                                    scan.expect(']');
                                }
                            }
                            // A name written twice: the last counts, as in Qt's JSON.
                            removeAccount(account.name);
                            // Appending after the removal puts a repeated name at its last
                            // position.
                            accounts.append(account);
                        } while (scan.ok && scan.skip(','));
                        scan.expect('}');
                    }
                }
            } else {
                // Depth 1: the value sits inside the root.
                scan.value(1);
                m_others.append(scan.from(keyBegin));
            }
        } while (scan.ok && scan.skip(','));
        scan.expect('}');
    }
    // A scan failure, bytes after the root, a wrong format, a non-object "accounts" or a version
    // below 1 all clear the object.
    if (!scan.ok || !scan.atEnd() || !formatRead || !accountsRead || versionRead < 1) {
        *this = {};
        return Read::NotARecord;
    }
    // The object is cleared here too, so only Ok leaves anything read behind.
    if (versionRead > version) {
        *this = {};
        return Read::Newer;
    }
    return Read::Ok;
}

UploadRecordFile::Account *UploadRecordFile::account(const QString &name)
{
    // Returns the first account of that name; the pointer lasts only until accounts is changed.
    for (Account &a : accounts)
        if (a.name == name)
            return &a;
    return nullptr;
}

UploadRecordFile::Account &UploadRecordFile::listAccount(const QString &name)
{
    Account *found = account(name);
    if (!found) {
        // The quoted name is kept in m_made so that key points into bytes the object holds.
        m_made.append(quoted(name));
        accounts.append({name, m_made.last(), true, {}, {}});
        found = &accounts.last();
    } else if (!found->isList) {
        // An account that was not a list becomes an empty list and its value is dropped, so
        // write() gives its files in brackets.
        found->isList = true;
        found->value = {};
    }
    return *found;
}

void UploadRecordFile::removeAccount(const QString &name)
{
    // Removes every account of that name.
    accounts.removeIf([&name](const Account &a) { return a.name == name; });
}

UploadRecordFile::Entry UploadRecordFile::entry(QByteArray text, double at, const QByteArray &pathKey)
{
    // Both texts go into m_made before the views are made. The path view holds the UTF-8 key with
    // pathEscaped false, so pathKey() gives it back as it is.
    m_made.append(std::move(text));
    m_made.append(pathKey);
    return {m_made[m_made.size() - 2], at, m_made.last(), false};
}

QByteArrayView UploadRecordFile::keep(QByteArray bytes)
{
    m_made.append(std::move(bytes));
    return m_made.last();
}

QByteArray UploadRecordFile::Entry::pathKey() const
{
    // Without escapes, fromRawData shares the entry's bytes instead of copying them, so the result
    // is valid only while the object's texts live.
    return pathEscaped ? decoded(path, true).toUtf8() : QByteArray::fromRawData(path.data(), path.size());
}

bool UploadRecordFile::write(const QString &format, int version,
                             const std::function<bool(QByteArrayView)> &write) const
{
    // The extra 4096 bytes of room take the add that crosses the threshold.
    constexpr qsizetype piece = 1 << 20;
    QByteArray out;
    out.reserve(piece + 4096);
    bool ok = true;
    const auto add = [&](QByteArrayView text) {
        out += text;
        if (out.size() >= piece) {
            // After a refused piece ok stays false and write is not called again; the loop still
            // runs to the end and the call returns false.
            ok = ok && write(out);
            out.truncate(0); // the room is kept for the next piece
        }
    };
    // The root is always written with format, version and accounts first and the kept members
    // after them, whatever order the text was read in.
    add("{\"format\":" + quoted(format) + ",\"version\":" + QByteArray::number(version) + ",\"accounts\":{");
    for (qsizetype a = 0; a < accounts.size(); ++a) {
        const Account &account = accounts[a];
        if (a > 0)
            add(",");
        add(account.key);
        add(":");
        if (!account.isList) {
            add(account.value);
            continue;
        }
        add("[");
        for (qsizetype i = 0; i < account.files.size(); ++i) {
            if (i > 0)
                add(",");
            add(account.files[i].text);
        }
        add("]");
    }
    add("}");
    // Each kept member is "name": value, so a comma goes before each one.
    for (const QByteArrayView other : m_others) {
        add(",");
        add(other);
    }
    add("}");
    // The last piece is sent only when something is left in out.
    return ok && (out.isEmpty() || write(out));
}

QByteArray UploadRecordFile::text(const QString &format, int version) const
{
    QByteArray whole;
    // The collector never refuses a piece, so text() always returns the whole text.
    write(format, version, [&whole](QByteArrayView piece) {
        whole += piece;
        return true;
    });
    return whole;
}

bool UploadRecordFile::fields(QByteArrayView text, Fields *f)
{
    *f = {};
    Scan scan(text);
    // Only a text that starts with '{' counts as an object; a later failure also returns false,
    // through scan.ok.
    if (!scan.skip('{'))
        return false;
    if (scan.skip('}'))
        return true;
    do {
        QByteArrayView key;
        bool escaped = false;
        scan.string(&key, &escaped);
        scan.expect(':');
        // Reads a member as qint64: a number goes through wholeNumber, and any other value is
        // passed over as kNone.
        const auto whole = [&](qint64 *into) {
            if (scan.isNumber())
                *into = wholeNumber(scan.number());
            else {
                *into = kNone;
                scan.value(1);
            }
        };
        // When a key appears twice, the later value wins.
        if (named(key, escaped, "path") || named(key, escaped, "digest")) {
            const bool path = named(key, escaped, "path");
            if (scan.is('"')) {
                QByteArrayView inner;
                bool innerEscaped = false;
                scan.string(&inner, &innerEscaped);
                if (path)
                    f->path = decoded(inner, innerEscaped);
                else
                    f->digest = innerEscaped ? decoded(inner, true).toLatin1() : inner.toByteArray();
            } else {
                // A path that is not a string clears path; a digest that is not a string is an
                // empty array, which tells it apart from a missing member (nullopt).
                scan.value(1);
                if (path)
                    f->path.clear();
                else
                    f->digest = QByteArray();
            }
        } else if (named(key, escaped, "size")) {
            whole(&f->size);
        } else if (named(key, escaped, "changed")) {
            whole(&f->changed);
        } else if (named(key, escaped, "at")) {
            whole(&f->at);
        } else if (named(key, escaped, "what")) {
            qint64 what = kNone;
            whole(&what);
            // 3 stays 3, while 2^31 or kNone gives 0.
            f->what = what >= std::numeric_limits<int>::min() && what <= std::numeric_limits<int>::max() ? int(what) : 0;
        } else {
            scan.value(1);
        }
    } while (scan.ok && scan.skip(','));
    scan.expect('}');
    // Only the object is checked; bytes after its closing brace are not looked at.
    return scan.ok;
}

QByteArray UploadRecordFile::quoted(const QString &text)
{
    // Only quote, backslash and bytes below 0x20 are escaped; every other byte of the UTF-8,
    // non-ASCII included, is written as it is.
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += "\\u00";
            out += "0123456789abcdef"[(c >> 4) & 0xf];
            out += "0123456789abcdef"[c & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

UploadRecordFile::Identity UploadRecordFile::Identity::of(const QString &path)
{
    struct stat st {};
    // stat follows symbolic links, so the identity is that of the file the path leads to.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {errno == ENOENT};
    // st_mtim is the time of the last modification, with nanoseconds.
    return {true, quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size), qint64(st.st_mtim.tv_sec),
            qint64(st.st_mtim.tv_nsec)};
}
