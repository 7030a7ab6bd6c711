// The upload record's file as text: its accounts and the files each holds,
// read without building a document of the whole and written back with what
// it held kept as it was written. A record of 100,000 files is read in a
// tenth of a second, also in a fresh process, where Qt's JSON document took
// a second (the document and its walk allocate several times the file).
//
// The text is JSON: {"format": "Quillary upload record", "version": 1,
// "accounts": {"<account>": [{"path": ..., "size": ..., "changed": ...,
// "what": ..., "at": ..., "digest": ...}, ...]}}. Other members, an account
// that is not a list and entries that are not of this program are kept as
// written. The reader takes strict JSON only (RFC 8259: no comments, no
// trailing commas), nested at most 256 deep.
//
// Plain value; the views point into texts the object holds.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <limits>
#include <optional>

class UploadRecordFile {
public:
    enum class Read { Ok, NotARecord, Newer };
    // Takes the text when it is a record of this format of at most the
    // given version.
    Read read(const QByteArray &bytes, const QString &format, int version);

    struct Entry {
        QByteArrayView text; // the entry as written
        double at = 0;       // its "at" where it is a number, else 0 (the oldest)
        // Its "path": as written between the quotes (with escapes where
        // pathEscaped), or in UTF-8 for an entry made now; null where it has
        // no path that is a string.
        QByteArrayView path;
        bool pathEscaped = false;
        // The path as UTF-8: the text's own bytes where it needs no escapes.
        QByteArray pathKey() const;
    };
    struct Account {
        QString name;
        QByteArrayView key;   // the name as written, quoted
        bool isList = false;  // else value holds what it is, as written
        QByteArrayView value;
        QList<Entry> files;
    };
    QList<Account> accounts;

    // The account of this name, or null.
    Account *account(const QString &name);
    // The account of this name, added as an empty list where there is none.
    Account &listAccount(const QString &name);
    void removeAccount(const QString &name);
    // An entry of a text written now, of the given path.
    Entry entry(QByteArray text, double at, const QByteArray &pathKey);
    // The bytes kept as long as the object, to point into.
    QByteArrayView keep(QByteArray bytes);
    // The whole text, in the format and version given, handed to write in
    // pieces of about a megabyte (a record's text is tens of MB); stops at
    // the first piece write refuses.
    bool write(const QString &format, int version, const std::function<bool(QByteArrayView)> &write) const;
    QByteArray text(const QString &format, int version) const;

    // What tells the file at a path from another: the file it names
    // (through links), its size and last change; no file is one identity.
    struct Identity {
        bool known = false;
        quint64 device = 0, inode = 0;
        qint64 size = -1, seconds = 0, nanoseconds = 0;
        static Identity of(const QString &path);
        friend bool operator==(const Identity &a, const Identity &b)
        {
            return a.known && b.known && a.device == b.device && a.inode == b.inode && a.size == b.size
                && a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
        }
    };

    // The members of an entry that the record reads; "none" where a member
    // is missing or is not what it should be.
    static constexpr qint64 kNone = std::numeric_limits<qint64>::min();
    struct Fields {
        QString path;                     // empty: none, or not a string
        qint64 size = kNone;              // whole numbers that 64 bits hold
        qint64 changed = kNone;
        qint64 at = kNone;
        int what = 0;                     // 0 unless a whole number an int holds
        std::optional<QByteArray> digest; // none: no member; empty: not a string
    };
    // False when the text is not an object.
    static bool fields(QByteArrayView text, Fields *fields);
    // A JSON string of the text, quoted.
    static QByteArray quoted(const QString &text);
    // What a string holds, from what lies between its quotes as written.
    static QString decoded(QByteArrayView inner, bool escaped);

private:
    QByteArray m_bytes;              // the text read, which views point into
    QByteArrayList m_made;           // texts made since, which views point into
    QList<QByteArrayView> m_others;  // the root's other members, "name": value
};
