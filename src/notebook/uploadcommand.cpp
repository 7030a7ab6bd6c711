#include "uploadcommand.h"

#include "commandhost.h"
#include "formcontroller.h"
#include "leftoutfiles.h"
#include "networkconfig.h"
#include "qtorupload.h"
#include "savetarget.h"
#include "sidecarname.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Adds a file to the list as a member of the image's group; false when it
// could not be added.
bool addToGroup(QVXUploadList &list, const QString &path, int group, bool needsHash)
{
    if (!uploadListAddFile(list, path))
        return false;
    list.last().needsHash = needsHash;
    list.last().group = group;
    return true;
}

// Why a file could not be added, as a phrase.
QString notAddedReason(const QString &path)
{
    struct stat found {};
    const int looked = filewrite::lookUp(path, &found);
    if (looked == ENOENT)
        return UploadCommand::tr("it is not there");
    if (looked != 0)
        return filewrite::lookUpFailure(looked);
    if (!S_ISREG(found.st_mode))
        return UploadCommand::tr("it is %1, not a regular file").arg(filewrite::kindPhrase(filewrite::kindOfMode(found.st_mode)));
    return UploadCommand::tr("it may not be read");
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

QVXUploadList UploadCommand::uploadList(FormController &form, const QStringList &images, QString *notice)
{
    QVXUploadList list;
    LeftOutFiles notAdded;
    LeftOutFiles notRead(form);
    int group = 0;
    for (const QString &path : images) {
        // An image that could not be looked at is named, and nothing of it
        // is read: its sidecar, on the same share, would only be named again.
        if (filewrite::lookUp(path) != 0) {
            notAdded.add(path, notAddedReason(path));
            ++group;
            continue;
        }
        if (!addToGroup(list, path, group, true))
            notAdded.add(path, notAddedReason(path));
        const QString sidecar = sidecarPath(path);
        // An image without a sidecar is uploaded without one.
        if (!addToGroup(list, sidecar, group, false) && filewrite::lookUp(sidecar) != ENOENT)
            notAdded.add(sidecar, notAddedReason(sidecar));
        // Each image's sidecar into values of its own: the form stays as it is.
        FormValues values = form.blankValues();
        if (form.readSidecar(path, values)) {
            const QString folder = QFileInfo(path).canonicalPath() + QLatin1Char('/');
            for (const QString &attached : values.attachedFiles(folder))
                if (!addToGroup(list, attached, group, false))
                    notAdded.add(attached, notAddedReason(attached));
        }
        ++group;
    }
    if (notice) {
        QStringList parts;
        parts << notAdded.notice(QString(), tr("Left out of this upload:"));
        parts << notRead.notice(QString(), tr("Not read, so the files they attach are not in this upload:"));
        parts.removeAll(QString());
        *notice = parts.join(QLatin1Char('\n'));
    }
    return list;
}

void UploadCommand::run()
{
    const CommandHost::Running running(m_host);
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
    QString notice;
    const QVXUploadList list = uploadList(*m_host.form(), m_host.selectedFiles(), &notice);
    QApplication::restoreOverrideCursor();
    m_upload->upload(list);
    // In the upload's window, where what is sent is listed.
    showLeftOut(notice, m_upload->dialog(), m_host);
}
