// Where a download is written: a file created afresh under a temporary name
// in the target's folder (never an existing file, never through a link),
// which takes the target's name only once it is complete, and only when
// nothing of that name is there, a dangling link included. Until then, or
// when the download fails, the target's name is untouched.
#pragma once

#include <QFile>
#include <QString>

class OVDownloadFile : public QFile {
    Q_OBJECT
public:
    explicit OVDownloadFile(const QString &target);
    // Removes the temporary file unless it was committed.
    ~OVDownloadFile() override;

    // Creates the temporary file for writing; false (errorString() says why)
    // when no such file can be made in the folder.
    bool create();
    // Closes the file and gives it the target's name; false when something
    // of that name turned up meanwhile or the file cannot be closed whole.
    bool commit();
    QString target() const { return m_target; }
    QString errorText() const { return m_error; }

    // Something of that name is in the folder: a file, a folder, a special
    // file or a link, whether or not the link leads anywhere.
    static bool isTaken(const QString &path);

private:
    QString m_target;
    QString m_error;
    bool m_committed = false;
};
