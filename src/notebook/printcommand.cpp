/*
 * Runs the Print command: after the host's question about unsaved changes, it builds the
 * annotation table of the selected images and opens a preview window for it. The printer is made
 * on the first run and kept, so later runs rebuild its table. A LeftOutFiles notice of how many
 * chosen images made rows goes, with the preview, to showLeftOut.
 */
#include "printcommand.h"

#include "commandhost.h"
#include "leftoutfiles.h"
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
    const CommandHost::Running running(m_host);
    if (!m_host.maybeSave())
        return;
    if (!m_printer)
        m_printer = std::make_unique<QTorPrinter>(m_host.hostWindow(), m_host.form());
    const QStringList chosen = m_host.selectedFiles();
    QString notice;
    {
        // Each image's sidecar is read into values of its own: the form
        // stays as it is.
        LeftOutFiles notRead(*m_host.form());
        m_printer->buildTables(notRead.lookAt(chosen));
        // For example, with 5 images chosen and 3 readable sidecars the notice reads 'Images in
        // the table: 3 of the 5 chosen.'
        notice = notRead.coverageNotice(tr("Images in the table: %1 of the %2 chosen."),
                                        int(m_printer->table().rows.size()), chosen.size());
    }
    showLeftOut(notice, m_printer->showPreview(m_host.currentFolder()), m_host);
}
