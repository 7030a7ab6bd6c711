// What a command that only reads (the statistics, the annotation table, the
// upload) left out and why, gathered as it runs and said in its own window,
// so that what could not be read is never silently taken for nothing there.
// While it lives, each sidecar the form's document finds there but cannot
// read (held by another program, refused, on a share that does not answer)
// is added with the reason; the main window's notice of each, which speaks
// of saving, is kept back meanwhile. The command adds what else it left out.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QSignalBlocker>
#include <QString>
#include <QStringList>

#include <optional>

class CommandHost;
class FormController;
class QWidget;

class LeftOutFiles {
public:
    // Files the command adds alone.
    LeftOutFiles() = default;
    // Also each sidecar form's document finds there and cannot read.
    explicit LeftOutFiles(FormController &form);
    ~LeftOutFiles();
    LeftOutFiles(const LeftOutFiles &) = delete;
    LeftOutFiles &operator=(const LeftOutFiles &) = delete;

    // A file left out, and why (a phrase: "it could not be looked at
    // (Input/output error)").
    void add(const QString &path, const QString &reason);
    // The chosen images that can be looked at, in order; each one that
    // cannot (not there, or on a share that does not answer) is left out
    // with why, apart from the sidecars not read, and nothing of it is read.
    QStringList lookAt(const QStringList &images);
    qsizetype size() const { return m_files.size(); }
    bool isEmpty() const { return m_files.isEmpty(); }
    // In the order they were left out.
    QStringList paths() const;

    // A notice for the command's window: head, then under listTitle each
    // reason once with the names of the files left out for it, a line
    // each, then what the sidecars read from a save's copy said; empty
    // when nothing was left out and nothing read from a copy.
    QString notice(const QString &head, const QString &listTitle) const;

    // The notice of a command over the chosen images that covers added of
    // them (counted: "Images in the statistics: %1 of the %2 chosen."):
    // how many it covers, how many have no sidecar, each image that could
    // not be looked at and each sidecar left out as not read, with why;
    // empty when it covers them all and read no sidecar from a save's copy.
    QString coverageNotice(const QString &counted, int added, qsizetype chosen) const;

private:
    struct File {
        QString path;
        QString reason;
    };
    // Lines under listTitle, each reason once with its files' names.
    static QStringList reasonLines(const QList<File> &files);

    QList<File> m_files;
    // Chosen images that could not be looked at (lookAt).
    QList<File> m_unseen;
    QStringList m_recovered;
    std::optional<QSignalBlocker> m_quiet;
    QList<QMetaObject::Connection> m_connections;
};

// Says a notice of LeftOutFiles in the command's window, along its top for
// as long as it shows what the command made; where the window cannot take
// one, in the window the user is in. Nothing for an empty notice.
void showLeftOut(const QString &notice, QWidget *window, CommandHost &host);
