#include "saveascommand.h"

#include "commandhost.h"
#include "qtorxmldata.h"
#include "savecommand.h"

#include <QAction>
#include <QFileDialog>
#include <QMainWindow>

SaveAsCommand::SaveAsCommand(CommandHost &host, SaveCommand &save, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_save(save)
    , m_action(new QAction(tr("&Save As..."), host.hostWindow()))
{
    m_action->setShortcut(QKeySequence(tr("Ctrl+S")));
    connect(m_action, &QAction::triggered, this, &SaveAsCommand::run);
}

void SaveAsCommand::run()
{
    const CommandHost::Running running(m_host);
    if (m_save.refuseWithoutTemplate())
        return;
    // The sidecar is what gets written, so it is what the dialog proposes
    // (and what its question about replacing a file names).
    const QString shown = m_host.shownFile();
    const QString proposed = shown.isEmpty() ? m_host.currentFolder() : QTorXmlData::dataFileName(shown);
    const QString path = QFileDialog::getSaveFileName(m_host.hostWindow(), tr("Save Quillary File"), proposed,
                                                      tr("Quillary Data Files (*.qix)"));
    if (!path.isEmpty())
        m_save.saveFile(path);
}
