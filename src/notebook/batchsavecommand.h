// "Save As &Batch" (and the "Batch Save" button): the form's shared fields
// saved into the sidecar of every selected image, each image keeping its
// own values of the rest.
#pragma once

#include <QObject>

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
    // Says in the status bar how many sidecars a batch wrote, and for which
    // images it failed.
    void report(int files, const QStringList &failed);

    CommandHost &m_host;
    SaveCommand &m_save;
    QAction *m_action;
};
