#include "uploadcommand.h"

#include "commandhost.h"
#include "formcontroller.h"
#include "networkconfig.h"
#include "qtorupload.h"
#include "sidecarname.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>

namespace {

// Adds a file to the list as a member of the image's group.
void addToGroup(QVXUploadList &list, const QString &path, int group, bool needsHash)
{
    if (!uploadListAddFile(list, path))
        return;
    list.last().needsHash = needsHash;
    list.last().group = group;
}

} // namespace

UploadCommand::UploadCommand(CommandHost &host, NetworkConfig &network, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_network(network)
    , m_action(new QAction(tr("&Upload"), host.hostWindow()))
{
    m_action->setShortcut(QKeySequence(tr("Ctrl+U")));
    connect(m_action, &QAction::triggered, this, &UploadCommand::run);
}

UploadCommand::~UploadCommand() = default;

QVXUploadList UploadCommand::uploadList(FormController &form, const QStringList &images)
{
    QVXUploadList list;
    int group = 0;
    for (const QString &path : images) {
        addToGroup(list, path, group, true);
        addToGroup(list, sidecarPath(path), group, false);
        // Each image's sidecar into values of its own: the form stays as it is.
        FormValues values = form.blankValues();
        if (form.readSidecar(path, values)) {
            const QString folder = QFileInfo(path).canonicalPath() + QLatin1Char('/');
            for (const QString &attached : values.attachedFiles(folder))
                addToGroup(list, attached, group, false);
        }
        ++group;
    }
    return list;
}

void UploadCommand::run()
{
    QMainWindow *window = m_host.hostWindow();
    if (m_network.isIncomplete())
        m_network.load();
    if (m_network.isIncomplete())
        m_network.editLogin(window);
    if (!m_host.maybeSave())
        return;
    m_upload = std::make_unique<QTorUpload>(window);
    m_upload->setQuestions(uploadQuestionBoxes(window));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QVXUploadList list = uploadList(*m_host.form(), m_host.selectedFiles());
    QApplication::restoreOverrideCursor();
    m_upload->upload(list);
}
