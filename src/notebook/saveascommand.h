// "&Save As...": the form saved into a sidecar the user names.
#pragma once

#include <QObject>

class CommandHost;
class QAction;
class SaveCommand;

class SaveAsCommand : public QObject {
    Q_OBJECT
public:
    SaveAsCommand(CommandHost &host, SaveCommand &save, QObject *parent);

    QAction *action() const { return m_action; }

public slots:
    void run();

private:
    CommandHost &m_host;
    SaveCommand &m_save;
    QAction *m_action;
};
