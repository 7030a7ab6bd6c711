// A file whose new content replaces the old in one step, as Qt's save file
// does on Linux: the bytes go into a file of no name in the target's folder
// (or, where the file system has no such files, of a short name of its own),
// are synced to the disk, and only then take the target's name. Until then
// the target is left as it was: a failure, a full disk or a kill at any step
// leaves the old file or the complete new one. An unnamed file vanishes with
// its process; the only name ever removed is one this file made itself, so
// nothing of anyone else's in the folder is touched.
//
// The new file keeps the old one's permissions and, where the system lets
// it, its owner and group. An existing file the user may not write is
// refused before anything is written, with the system's reason. A link or
// special file at the target is the caller's to refuse (the rename would
// replace a link, never write through it).
//
// One thread at a time; Linux only.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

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

    // Why an existing file at target may not be replaced by this user
    // ("Existing file /x is not writable: Permission denied"); empty when
    // nothing is there, or it may be written.
    static QString unwritableReason(const QString &target);

    // The file a save to target writes, as Qt's save file finds it: where
    // target is a symbolic link, the file at the end of its links (also one
    // not there yet), else target itself.
    static QString throughLinks(const QString &target);

    // The length of the temporary name ".quillary-" and six letters or
    // digits, whatever the target's name: any name the folder takes saves.
    static constexpr int temporaryNameBytes = 16;

private:
    bool createNamed(const QByteArray &folder, mode_t mode);
    // Gives the unnamed file the target's name, or a name of its own
    // (m_named) to be renamed to the target's.
    bool nameUnnamed(const QByteArray &target);
    // Gives the unnamed file the name path; false with errno set.
    bool linkUnnamed(const QByteArray &path) const;
    bool fail(int error);
    void discard();

    QString m_target;
    Temporary m_temporary;
    int m_fd = -1;
    // The name this made for the file, until it becomes the target's.
    QByteArray m_named;
    QFile m_file;
    QString m_error;
};

// Replaces the file at target (through its links, as Qt's save file does)
// by bytes in one step. Empty when done; otherwise why not, in the system's
// words, the old file then as it was.
QString saveFileWhole(const QString &target, const QByteArray &bytes);
