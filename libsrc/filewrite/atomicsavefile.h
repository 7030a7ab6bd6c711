// A file whose new content replaces the old in one step, as Qt's save file
// does on Linux: the bytes go into a file of no name in the target's folder
// (or, where the file system has no such files, of a short name of its own),
// are synced to the disk, and only then take the target's name; the folder
// is synced after, so the name survives a power cut. Until then the target
// is left as it was: a failure, a full disk or a kill at any step leaves the
// old file or the complete new one. An unnamed file vanishes with its
// process; the only name ever removed is one this file made itself, so
// nothing of anyone else's in the folder is touched.
//
// A replaced file keeps who may use it: owner, group, mode, access control
// list and extended attributes go to the new file, each only where it
// differs (a file system may refuse chmod even when nothing changes). Where
// one of them cannot be given to a new file (a file of another owner, a
// group the user is not in, a file system that refuses chmod, a file of
// several names), the content is instead written over the old file in
// place. That cannot be one step, so it is made one that can be finished:
// the whole new content, followed by a record of the save (the file it
// writes, its old and new lengths, digests of the new content and of each
// block of the old), synced, takes the name keptCopyPath() beside the file
// (".NAME.quillary-new") and the folder is synced before a byte of the file
// changes; the file is never lengthened nor cut before its new bytes
// are in place (room is reserved without lengthening it, or the free space
// checked, and the part beyond the old end is written first, so a full disk
// leaves the old content); the copy goes once the file is synced. A kill on
// the way leaves the copy beside a file that may be half-written:
// settleInterruptedSave() (interruptedsave.h) finds it, tells by the record
// that the file is a mix of that save's old and new blocks, and finishes the
// job. One process at a time writes a file over, and nobody reads it whole
// meanwhile (an exclusive lock on it; readers take the shared one). A save
// that fails after the file was touched says so (damaged()) and keeps the
// copy; one whose file another program replaced meanwhile says so
// (replaced()).
//
// An existing file the user may not write is refused before anything is
// written, with the system's reason, and so is anything at the target that
// is not a regular file (a link, a named pipe, a device, a folder): it is
// never replaced, nor written into.
//
// Many saves may be left to a SaveQueue (savequeue.h), which syncs each
// folder once after the last.
//
// One thread at a time; Linux only.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

class AtomicSaveFile {
public:
    enum class Temporary {
        // A file of no name where the file system has them, else a named one.
        UnnamedWherePossible,
        // The named form, which file systems without unnamed files get.
        Named
    };

    explicit AtomicSaveFile(const QString &target, Temporary temporary = Temporary::UnnamedWherePossible);
    // Without a commit the new content goes, and the target stays as it was.
    ~AtomicSaveFile();
    AtomicSaveFile(const AtomicSaveFile &) = delete;
    AtomicSaveFile &operator=(const AtomicSaveFile &) = delete;

    // Makes the file the new content is written into; false (errorText()
    // says why) when the target may not be written or the folder takes no
    // file.
    bool open();
    // Where the new content goes, between open() and commit(). Writes are
    // unbuffered: a failure shows at the write that meets it.
    QIODevice *device() { return &m_file; }
    // Syncs the content to the disk and gives it the target's name; false
    // (errorText() says why) when that fails, the target then as it was.
    bool commit();
    // Why the last open() or commit() failed.
    QString errorText() const { return m_error; }
    // After a commit() that failed: whether the target was written over in
    // part, its old content gone; its whole new content is then in
    // keptCopy(), which the next reading of it mends it from.
    bool damaged() const { return !m_keptCopy.isEmpty(); }
    QString keptCopy() const { return m_keptCopy; }
    // After an open() or commit() that failed: whether another program put
    // a file of its own at the target's name meanwhile, which stays.
    bool replaced() const { return m_replaced; }

    // Whether commit() syncs the folder after the file took its name (it
    // does unless told otherwise): one who saves many files into it syncs it
    // once after the last. A write-over syncs it before the target is
    // touched either way.
    void setSyncsFolder(bool syncs) { m_syncsFolder = syncs; }

    // How commit() gives the target its content.
    enum class Road { NewFile, Replace, WriteOver };
    // Known after open().
    Road road() const { return m_road; }

    // Why an existing file at target may not be replaced by this user
    // ("Existing file /x is not writable: Permission denied"); empty when
    // nothing is there, or it may be written.
    static QString unwritableReason(const QString &target);

    // The file a save to target writes, as Qt's save file finds it: where
    // target is a symbolic link, the file at the end of its links (also one
    // not there yet), else target itself.
    static QString throughLinks(const QString &target);

    // Where a write-over in place keeps the whole new content beside target
    // until the target holds it: "." + its name + ".quillary-new" (a name
    // too long for the folder cut and told apart by a digest).
    static QString keptCopyPath(const QString &target);

    // The length of the temporary name ".quillary-" and six letters or
    // digits, whatever the target's name: any name the folder takes saves.
    static constexpr int temporaryNameBytes = 16;

private:
    bool createNamed(const QByteArray &folder, mode_t mode);
    // Gives the new file the old one's owner, group, attributes and mode;
    // false when one of them cannot be given.
    bool takeOnAttributes(const QByteArray &target);
    // Writes the synced new content over the old file in place.
    bool writeOver(const QByteArray &target);
    // Names the synced new content keptCopyPath(), replacing a copy an
    // earlier save left there.
    bool nameCopy(const QByteArray &target);
    // Names the unnamed file with a short name of its own (m_named).
    bool nameTemporary(const QByteArray &folder);
    // Gives the unnamed file the target's name, or a name of its own
    // (m_named) to be renamed to the target's.
    bool nameUnnamed(const QByteArray &target);
    // Gives the unnamed file the name path; false with errno set.
    bool linkUnnamed(const QByteArray &path) const;
    bool fail(int error);
    // Another program put a file at the target's name before (written
    // false) or while this save wrote the old one over.
    bool failReplaced(bool written);
    void discard();
    static QString tr(const char *text);

    QString m_target;
    Temporary m_temporary;
    Road m_road = Road::NewFile;
    // The file replaced, as it was at open().
    struct stat m_old {};
    int m_fd = -1;
    // The name this made for the file, until it becomes the target's.
    QByteArray m_named;
    QFile m_file;
    QString m_error;
    QString m_keptCopy;
    bool m_replaced = false;
    bool m_syncsFolder = true;
};

// Replaces the file at target (through its links, as Qt's save file does)
// by bytes in one step. Empty when done; otherwise why not, in the system's
// words, the old file then as it was.
QString saveFileWhole(const QString &target, const QByteArray &bytes);
