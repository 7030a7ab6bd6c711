// Where a download is written: a file created afresh under a temporary name
// in the target's folder (never an existing file, never through a link),
// which takes the target's name only once it is complete, and only when
// nothing of that name is there, a dangling link included. Until then, or
// when the download fails, the target's name is untouched.
#pragma once

#include <QFile>
#include <QString>

// A path in the folder under which nothing stands yet (no file, folder,
// special file or link, whether or not it leads anywhere), nor under that
// path with `companion` appended: "name", else "base-1.ext", "base-2.ext",
// ... Each candidate is shortened, keeping its extension (".ome.tif" whole,
// the number going before it), so that it and its companion fit the file
// system's limit with the temporary name's extra bytes. Empty when none of
// the first 10,000 is free or the folder cannot be looked into (*why, when
// given, says why). Whatever is there is left alone: a new file never
// replaces it nor writes through it.
QString ovFreePath(const QString &folder, const QString &name, const QString &companion = QString(),
                   QString *why = nullptr);

// Where a record's image and its gobject document landed; empty for a step
// that failed, with the reason beside it (empty after a cancel).
struct OVDownloadedFiles {
    QString image;
    QString gobjects;
    QString error;         // why the image did not arrive
    QString gobjectsError; // why its gobject document did not
};

class OVDownloadFile : public QFile {
    Q_OBJECT
public:
    explicit OVDownloadFile(const QString &target);
    // Removes the temporary file unless it was committed.
    ~OVDownloadFile() override;

    // Creates the temporary file for writing, unbuffered (a write that fails
    // says why at once); false (errorString() says why) when no such file
    // can be made in the folder.
    bool create();
    // Closes the file and gives it the target's name; false when something
    // of that name turned up meanwhile or the file cannot be closed whole.
    bool commit();
    QString target() const { return m_target; }
    QString errorText() const { return m_error; }

    // Something of that name is in the folder: a file, a folder, a special
    // file or a link, whether or not the link leads anywhere.
    static bool isTaken(const QString &path);

    // The file-name rule of every download: the last path component of the
    // name a server or peer gives, without control, format and line
    // separator characters anywhere (nothing disguised, such as a
    // right-to-left override) and without dots and blanks of any kind at
    // either end (never a hidden name such as ".bashrc", whatever stands
    // before its dot); empty when nothing is left.
    static QString bareName(const QString &name);
    // The name as a message may show it: each character that bareName
    // drops anywhere written as "<U+202E>", so that none reorders the text.
    static QString visibleName(const QString &name);
    // The bytes a name may have in the folder (the file system's limit).
    static int maxNameBytes(const QString &folder);
    // What the temporary name adds to the target's name, in bytes.
    static constexpr int temporaryExtraBytes = 15; // "." name ".xxxxxxxx.part"

private:
    QString m_target;
    QString m_error;
    bool m_committed = false;
};
