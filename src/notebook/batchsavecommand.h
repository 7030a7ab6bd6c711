// "Save As &Batch" (and the "Batch Save" button): the form's shared fields
// saved into the sidecar of every selected image, each image keeping its
// own values of the rest.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <utility>

class CommandHost;
class QAction;
class SaveCommand;

class BatchSaveCommand : public QObject {
    Q_OBJECT
public:
    BatchSaveCommand(CommandHost &host, SaveCommand &save, QObject *parent);

    // Enabled as the "Batch Save" button is.
    QAction *action() const { return m_action; }

public slots:
    // Asks once, naming how many sidecars it writes, then writes them.
    void run();

private:
    bool confirm(int files);
    // Lists the images whose sidecars could not be read (with why), which
    // the batch left as they are; true when the user says to write them too.
    bool confirmUnread(const QList<std::pair<QString, QString>> &unread);
    // Says in the status bar how many sidecars a batch wrote, and for which
    // images it failed, or left the sidecar unread (kept).
    void report(int files, const QStringList &failed, const QStringList &kept);
    static QString names(const QStringList &paths);

    CommandHost &m_host;
    SaveCommand &m_save;
    QAction *m_action;
};
