// The sidecar document: writes the live metadata form into the ".qix" file
// beside an image and fills the form back from one. The form's inputs hold
// the values; this class keeps none of its own.
//
// Two layouts exist: the item dialect (root "xdma_data") and the tag dialect
// (root "image", one "tag" per field). Saving writes the dialect chosen at
// construction; loading reads either, by the file's root element.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class FormField;
class FormFieldList;
class QDomDocument;
class QDomElement;
class QFile;
class QIODevice;
class QWidget;
class QXmlStreamWriter;
class TemplateConfig;
struct TemplateIdentity;

class QTorXmlData : public QObject {
    Q_OBJECT
public:
    enum class LoadResult {
        Loaded,
        // Empty path, or no sidecar beside the image.
        NoSidecar,
        // A sidecar is there but could not be read; lastError() says why.
        Unreadable,
        // The sidecar names another template; nothing of it was read.
        OtherTemplate
    };
    enum class SaveResult {
        Saved,
        // Nothing was written, or the write failed; lastError() says why.
        // Whatever sidecar was there is left as it was.
        Failed,
        // The sidecar there could not be read and the replace question said no.
        Declined
    };
    // Asked before a sidecar that exists but cannot be read is replaced;
    // true replaces it. Without a question such a file is never replaced.
    using ReplaceQuestion = std::function<bool(const QString &sidecarPath, const QString &reason)>;

    QTorXmlData(QWidget *formWidget, FormFieldList *fields, TemplateConfig *config, bool useTagDialect);
    ~QTorXmlData() override;

    // The sidecar of an image: the path plus ".qix", or the path itself when
    // it already ends with ".qix" in any letter case.
    static QString dataFileName(const QString &path);
    // The tag dialect's data type of a field kind ("lineedit" gives "string").
    static QString dataTypeOfKind(const QString &kind);

    // Writes the form atomically: the old sidecar stays whole until the new
    // one is complete on disk.
    bool save(const QString &path);
    // Builds the document in the configured dialect and writes it; false
    // when the device takes less than all of it.
    bool saveToDevice(QIODevice *device);
    // Auto-clear first, always; then the sidecar's values by tag. A selected
    // field keeps its value with keepSelected. Unless skipTemplateCheck, a
    // sidecar of another template is not read: otherTemplateNamed says which
    // it names, and the caller reads it again once the form is right (or
    // with skipTemplateCheck into this one).
    bool load(const QString &path, bool keepSelected, bool skipTemplateCheck);

    void writeXdmaData();
    void writeTagDocument();
    // Read one dialect only: false for a document of the other one.
    bool readXdmaData(QIODevice *device, bool keepSelected, bool skipTemplateCheck);
    bool readTagDocument(QIODevice *device, bool keepSelected, bool skipTemplateCheck);

    // Why the file at sidecarPath cannot be read as a sidecar; empty when it
    // is missing, is not a file, or reads.
    static QString unreadableReason(const QString &sidecarPath);

    // Why no sidecar may be written at sidecarPath: a symbolic link, or
    // something other than a regular file; empty when nothing is in the way.
    static QString unwritableReason(const QString &sidecarPath);

    void setReplaceQuestion(ReplaceQuestion question) { m_replaceQuestion = std::move(question); }
    bool usesTagDialect() const { return m_useTagDialect; }
    LoadResult lastLoadResult() const { return m_lastLoad; }
    SaveResult lastSaveResult() const { return m_lastSave; }
    // The reason of the last failed load or save; empty after a success.
    QString lastError() const { return m_lastError; }
    // The text of the last document built, or of the last file read.
    QByteArray text() const { return m_text; }

    // A debugging aid: every field's template element as text in a window.
    void showDebugWindow();

signals:
    // A sidecar exists but cannot be read; it is left as it is.
    void sidecarUnreadable(const QString &sidecarPath, const QString &reason);
    // The sidecar names another template than the form's (its identity as
    // stored; the item dialect's lower-cased).
    void otherTemplateNamed(const QString &type, const QString &version, const QString &fileName);

private:
    void autoclearAll();
    // Parses a sidecar's text. Returns why it is not a sidecar this program
    // reads (not XML, another root, another version); empty when it is one.
    static QString parseSidecar(const QByteArray &text, QDomDocument &document);
    // False, with nothing read, for a file of another template.
    bool readItems(const QDomElement &root, bool keepSelected, bool skipTemplateCheck);
    bool readTags(const QDomElement &root, bool keepSelected, bool skipTemplateCheck);
    // True when the file's values may go into this form; otherwise says
    // which template the file names.
    bool acceptsTemplate(const TemplateIdentity &identity, bool skipTemplateCheck);
    // The field of a stored tag that reading may change; null when none.
    FormField *fieldToRead(const QString &tag, bool keepSelected);
    bool unreadable(const QString &sidecarPath, const QString &reason);

    // Keeps an element of the file read last that belongs to no field of the
    // form (one of an older or another template), to be written back as it is.
    void keepForeign(const QDomElement &element);
    void writeForeign(QXmlStreamWriter &writer) const;

    QWidget *m_formWidget = nullptr;
    FormFieldList *m_fields = nullptr;
    TemplateConfig *m_config = nullptr;
    bool m_useTagDialect = false;
    QByteArray m_text;
    ReplaceQuestion m_replaceQuestion;
    LoadResult m_lastLoad = LoadResult::NoSidecar;
    SaveResult m_lastSave = SaveResult::Failed;
    QString m_lastError;
    // Children of the root of the file read last that no field reads.
    std::unique_ptr<QDomDocument> m_foreign;
};
