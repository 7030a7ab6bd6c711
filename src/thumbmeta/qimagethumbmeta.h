// What the notebook shows and uses of one image file: a thumbnail of its
// first page that fits 200 x 200, and its tags (the image library's tags,
// the file's folder and name, and what the caller and the file-name pattern
// add). It fills form fields whose template names an autofill tag.
//
// Built for one operation of the main window: load (or loadTags), setTag for
// the window's own keys, parseFileName, then autofill and the tag view.
#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QVariant>

class DTaggedCodecRegistry;
class FormValues;

class QImageThumbMeta {
    Q_DECLARE_TR_FUNCTIONS(QImageThumbMeta)
public:
    static constexpr int kThumbnailSide = 200;

    QImageThumbMeta() = default;

    // Reads page 0 and the tags and makes the thumbnail. False when the file
    // cannot be opened; the tags then stay as they were. A page that cannot
    // be read leaves no thumbnail and says why in errorText().
    bool load(const QString &fileName);
    // The tags only; the thumbnail is dropped first.
    bool loadTags(const QString &fileName);
    // Replaces the tags by those of the file the registry has open.
    void readTags(const QString &fileName, DTaggedCodecRegistry &registry);

    bool hasNoThumbnail() const { return m_thumbnail.isNull(); }
    QPixmap thumbnail() const { return m_thumbnail; }
    // Why the last load made no thumbnail or could not open the file, with
    // the file's name; empty when it did not fail.
    QString errorText() const { return m_errorText; }

    // A default that is not null stands in for a missing or null tag.
    QVariant tag(const QString &key, const QVariant &defaultValue = QVariant()) const;
    void setTag(const QString &key, const QVariant &value);
    const QHash<QString, QVariant> &tags() const { return m_tags; }
    // One "key: <b>value</b>" line per tag, sorted, then the library's
    // metadata text ("heap") as preformatted text. Values are not escaped.
    QString tagsAsHtml() const;

    // Sets every field that names a tag present here (fresh or read-only
    // fields only, with onlyFresh). True when a field's value changed.
    bool autofill(FormValues &values, bool onlyFresh) const;
    // Applies a named-group pattern to the text of tag `key`: the groups'
    // captures become tags, and the date groups (year, month, day, hour,
    // minute, second, ap) make "date_time_filename" and are put into
    // "date_time".
    void parseFileName(const QString &key, const QString &pattern);

private:
    bool read(const QString &fileName, bool withThumbnail);

    QPixmap m_thumbnail;
    QHash<QString, QVariant> m_tags;
    QString m_errorText;
};

// "*.ext" for every extension the image library lists, in its order.
QStringList imageFileFilters();
