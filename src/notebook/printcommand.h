// "&Print" (and the "&Printable Annotations" button): the annotation table of
// the selected images, shown in a window of its own from which it is
// printed, saved or copied.
#pragma once

#include <QObject>

#include <memory>

class CommandHost;
class QAction;
class QTorPrinter;

class PrintCommand : public QObject {
    Q_OBJECT
public:
    PrintCommand(CommandHost &host, QObject *parent);
    ~PrintCommand() override;

    QAction *action() const { return m_action; }

public slots:
    void run();

private:
    CommandHost &m_host;
    QAction *m_action;
    // The table of the last run; it reads through the host's form.
    std::unique_ptr<QTorPrinter> m_printer;
};
