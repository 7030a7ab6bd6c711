// The sidecar document: writes one image's form values (FormValues) into the
// ".qix" file beside it and reads them back from one. It needs no form and no
// window; the values it reads go wherever the caller keeps them.
//
// Two layouts exist: the item dialect (root "xdma_data") and the tag dialect
// (root "image", one "tag" per field). Saving writes the dialect chosen at
// construction; loading reads either, by the file's root element.
#pragma once

#include "sidecarrecord.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <QList>

#include <functional>
#include <memory>

class SaveQueue;
class FormSchema;
class FormValues;
class QDomDocument;
class QDomElement;
class QIODevice;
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
        // The sidecar there could not be read, or belongs to another
        // template, and the replace question said no.
        Declined
    };
    // Asked before a sidecar that exists but cannot be read, or that names
    // a template of another type or version than the form's, is replaced;
    // true replaces it. Without a question such a file is never replaced.
    using ReplaceQuestion = std::function<bool(const QString &sidecarPath, const QString &reason)>;

    // Sidecars name the template of config, and are written in the tag
    // dialect with useTagDialect.
    QTorXmlData(TemplateConfig *config, bool useTagDialect);
    ~QTorXmlData() override;

    // The sidecar of an image: the path plus ".qix", or the path itself when
    // it already ends with ".qix" in any letter case.
    static QString dataFileName(const QString &path);
    // The tag dialect's data type of a field kind ("lineedit" gives "string").
    static QString dataTypeOfKind(const QString &kind);

    // Writes the values atomically: the old sidecar stays whole until the
    // new one is complete on disk (AtomicSaveFile). No other file in the
    // folder is touched. Where the sidecar must be written over in place and
    // that fails part way, lastError() says the file is damaged and that the
    // next reading mends it from the copy kept beside it.
    //
    // known is what the values' holder knows of the file there (its record,
    // from the read the values came from or the last write; nothing, for a
    // file written without reading it first). Where it is of
    // this very file, a sidecar it does not hold is replaced only after the
    // replace question: one that could not be read, one made since it was
    // found absent, one another program changed since it was read or
    // written; and one its folder no longer holds (a share unmounted) is not
    // created. A file the record is not of is asked about only when it
    // cannot be read or is of another template. mayReplace: the user said
    // it may go, whatever it holds. lastWritten() is the record of a save
    // (known is a copy: it may be the last one's).
    bool save(const QString &path, const FormValues &values, SidecarRecord known = SidecarRecord(),
              bool mayReplace = false);
    // Writes the texts of the values' graphics fields into the sidecar of
    // path as it stands on disk, every other byte of it as it is (a file it
    // cannot change so, or none, is written whole from the values as they
    // were read, the drawings in them). Asks as save() does before it writes
    // over a file known does not describe as it stands.
    bool saveDrawings(const QString &path, const FormValues &values, SidecarRecord known);
    // Saves from here to endBatch() leave the writing of the text they made
    // (into a new file synced to the disk, then given the sidecar's name) to
    // workers beside the caller, and the folder's sync to endBatch(): many
    // saves wait on the disk together, not one after another. Such a save
    // returns true once its text is made and handed over; endBatch() says
    // which of them failed.
    void beginBatch();
    struct BatchFailure {
        QString sidecar;
        // As lastError() after a save that failed.
        QString reason;
        // As lastSaveKeptOldContent().
        bool keptOldContent = false;
    };
    // Waits for the saves since beginBatch(), then syncs their folders; the
    // sidecars not saved, and in *unsynced why a folder could not be synced
    // (empty when each was).
    QList<BatchFailure> endBatch(QString *unsynced);
    // Builds the document in the configured dialect and writes it; false
    // when the device takes less than all of it (lastError() says why).
    bool saveToDevice(QIODevice *device, const FormValues &values);
    // Auto-clear first, always (and what was kept of an earlier file goes);
    // then the sidecar's values by tag. A sidecar that a save cut short left
    // half-written is mended from the copy that save kept beside it, or read
    // from that copy; a copy of anything else is left as it is, and so is the
    // file (sidecarRecovered says which). Unless mayWrite, nothing is
    // written: a half-written sidecar is read from the copy. The fields
    // marked in keep (none when it is empty) keep their values. Unless
    // skipTemplateCheck, a sidecar of another template is not read:
    // otherTemplateNamed says which it names, and the caller reads it again
    // once the form is right (or with skipTemplateCheck into values of this
    // one).
    // The record of what was found goes to *record, where asked for.
    bool load(const QString &path, FormValues &values, bool skipTemplateCheck, const QList<bool> &keep = {},
              bool mayWrite = true, SidecarRecord *record = nullptr);

    void writeXdmaData(const FormValues &values);
    void writeTagDocument(const FormValues &values);
    // Read one dialect only: false for a document of the other one.
    bool readXdmaData(QIODevice *device, FormValues &values, bool skipTemplateCheck, const QList<bool> &keep = {});
    bool readTagDocument(QIODevice *device, FormValues &values, bool skipTemplateCheck,
                         const QList<bool> &keep = {});

    // Why no sidecar may be written at sidecarPath: a symbolic link,
    // something other than a regular file, or a file this user may not
    // write; empty when nothing is in the way.
    static QString unwritableReason(const QString &sidecarPath);

    void setReplaceQuestion(ReplaceQuestion question) { m_replaceQuestion = std::move(question); }
    void setOtherTemplateQuestion(ReplaceQuestion question) { m_otherTemplateQuestion = std::move(question); }
    bool usesTagDialect() const { return m_useTagDialect; }
    LoadResult lastLoadResult() const { return m_lastLoad; }
    SaveResult lastSaveResult() const { return m_lastSave; }
    // After a save that failed: whether the sidecar was there and still
    // holds what it held (not written in part, nor replaced by another
    // program meanwhile).
    bool lastSaveKeptOldContent() const { return m_lastSaveKept; }
    // Of the file the last save wrote, as it stands after it.
    const SidecarRecord &lastWritten() const { return m_lastWritten; }
    // The reason of the last failed load or save; empty after a success.
    QString lastError() const { return m_lastError; }
    // The text of the last document built, or of the last file read.
    QByteArray text() const { return m_text; }

signals:
    // A sidecar exists but cannot be read; it is left as it is.
    void sidecarUnreadable(const QString &sidecarPath, const QString &reason);
    // A copy that a save writing the sidecar over keeps stood beside it:
    // what was done about it (the sidecar mended from it or read from it, or
    // both left as they are, once for each such copy), as sentences.
    void sidecarRecovered(const QString &sidecarPath, const QString &notice);
    // The sidecar names another template than the form's (its identity as
    // stored; the item dialect's lower-cased).
    void otherTemplateNamed(const QString &type, const QString &version, const QString &fileName);

private:
    // Parses a sidecar's text. Returns why it is not a sidecar this program
    // reads (not XML, another root, another version); empty when it is one.
    // With outline, its long sections stand in as a letter (parseOutline).
    static QString parseSidecar(const QByteArray &text, QDomDocument &document, bool outline = false);
    // Reads a parsed sidecar of either dialect into values, which keep the
    // document to write back what no field reads. False, with nothing read,
    // for a file of another template, and for one that holds more for the
    // form's fields than they take (*refusal says what), which a save would
    // lose.
    bool readDocument(const QDomDocument &document, FormValues &values, bool skipTemplateCheck,
                      const QList<bool> &keep, QString *refusal);
    // True when the file's values may go into this form; otherwise says
    // which template the file names.
    bool acceptsTemplate(const TemplateIdentity &identity, bool skipTemplateCheck);
    bool unreadable(SidecarRecord &record, const QString &sidecarPath, const QString &reason);
    // A save begins: nothing of the last one's outcome is left. The sidecar
    // of path; empty, and why in lastError(), when path is empty.
    QString startSave(const QString &path);
    // Builds the text of the values in the configured dialect (text());
    // false when it is larger than a sidecar may be.
    bool buildText(const FormValues &values);
    // Whether a save may write the sidecar: it can be looked at and
    // written, and what stands there may go (asking where it may not, as
    // save() says).
    // What mayWriteOver found there: the bytes of a sidecar of this form's
    // template that reads (null otherwise), and whether the file is as
    // known describes it (or absent where it was).
    struct FileThere {
        QByteArray bytes;
        bool asRecorded = false;
    };
    bool mayWriteOver(const QString &sidecar, const FormSchema &schema, const SidecarRecord &known, bool mayReplace,
                      FileThere *there = nullptr);
    // Why a sidecar the values could not read when they were read is not
    // theirs to replace, as a phrase.
    static QString notReadReason(const QString &reason);
    bool writeAtomically(const QString &sidecar, const QByteArray &text);
    // lastError() of a commit that failed: a damaged sidecar is mended the
    // next time it is read.
    static QString commitFailure(const QString &error, bool damaged);
    // The whole of the sidecar's text, or why it cannot be read (*error);
    // a save cut short is settled first (mended only where mayWrite).
    QByteArray readSidecarFile(const QString &sidecarPath, QString *error, bool mayWrite = true);
    // Why the file at sidecarPath cannot be read as a sidecar; empty when it
    // is missing, is not a file, or reads, and then gives the template it
    // names and its document in *parsed. (Whether it holds more for a form's
    // fields than they take is the form's to say.)
    // What reading it gave goes to *read.
    QString inspect(const QString &sidecarPath, TemplateIdentity &identity, QDomDocument *parsed,
                    QByteArray *read = nullptr);
    // Why a sidecar of that template is not the form's, as a phrase; empty
    // when it is, or when it names none.
    QString otherTemplateReason(const TemplateIdentity &identity) const;

    TemplateConfig *m_config = nullptr;
    bool m_useTagDialect = false;
    QByteArray m_text;
    ReplaceQuestion m_replaceQuestion;
    ReplaceQuestion m_otherTemplateQuestion;
    std::unique_ptr<SaveQueue> m_batch;
    LoadResult m_lastLoad = LoadResult::NoSidecar;
    SaveResult m_lastSave = SaveResult::Failed;
    bool m_lastSaveKept = false;
    SidecarRecord m_lastWritten;
    QString m_lastError;
    // Notices of copies left as they are, said already.
    QSet<QString> m_toldNotices;
};
