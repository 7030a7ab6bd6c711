#include "printcommand.h"

#include "commandhost.h"
#include "qtorprinter.h"

#include <QAction>
#include <QMainWindow>

PrintCommand::PrintCommand(CommandHost &host, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_action(new QAction(tr("&Print"), host.hostWindow()))
{
    m_action->setShortcut(QKeySequence(tr("Ctrl+P")));
    connect(m_action, &QAction::triggered, this, &PrintCommand::run);
}

PrintCommand::~PrintCommand() = default;

void PrintCommand::run()
{
    if (!m_host.maybeSave())
        return;
    if (!m_printer)
        m_printer = std::make_unique<QTorPrinter>(m_host.hostWindow(), m_host.form());
    // Each image's sidecar is read into values of its own: the form stays
    // as it is.
    m_printer->buildTables(m_host.selectedFiles());
    m_printer->showPreview(m_host.currentFolder());
}
