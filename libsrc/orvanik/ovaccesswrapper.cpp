#include "ovaccesswrapper.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString gobjectsExtension = QStringLiteral(".gox");

} // namespace

OVAccessWrapper::OVAccessWrapper()
    : m_folder(QDir::currentPath())
{
    connect(&m_access, &OVAccessBase::dataReadProgress, this, &OVAccessWrapper::onHttpReadProgress);
}

QString OVAccessWrapper::stateName(int state)
{
    static const char *const names[] = {"Unconnected", "HostLookup", "Connecting", "Sending",
                                        "Reading", "Connected", "Closing"};
    return state >= 0 && state < int(std::size(names)) ? QString::fromLatin1(names[state]) : QString();
}

void OVAccessWrapper::onHttpReadProgress(int done, int total)
{
    emit inProcess(stateName(m_access.connectionState()) + QLatin1Char(' ')
                       + m_access.lastUrl().toString(QUrl::RemoveUserInfo),
                   uint(qMax(done, 0)), uint(qMax(total, 0)));
}

namespace {

// A path in the folder that neither the image nor its gobject document
// would overwrite: "name", else "base-1.ext", "base-2.ext", ...
QString freePath(const QString &folderPath, const QString &name)
{
    const QDir folder(folderPath);
    const QFileInfo info(name);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int i = 0; i < 10000; ++i) {
        const QString path = folder.filePath(i == 0 ? name : QStringLiteral("%1-%2%3").arg(base).arg(i).arg(suffix));
        if (!QFileInfo::exists(path) && !QFileInfo::exists(path + gobjectsExtension))
            return path;
    }
    return {};
}

} // namespace

OVDownloadedFiles ovDownloadRecord(OVAccessBase &access, const QString &folder, const OVImageResource &record,
                                   const QUrl &gobjects)
{
    OVDownloadedFiles files;
    const QString path = freePath(folder, access.getFileName(QUrl(record.src)));
    if (path.isEmpty())
        return files;
    if (access.getImageFile(QUrl(record.src), path) == 0)
        files.image = path;
    const QString gobjectsPath = path + gobjectsExtension;
    const int result = gobjects.isEmpty() ? access.getGobjectsFile(QUrl(record.uri), gobjectsPath)
                                          : access.getGobjectsUrlFile(gobjects, gobjectsPath);
    if (result == 0)
        files.gobjects = gobjectsPath;
    return files;
}

bool OVAccessWrapper::doDownload(const QUrl &image, const QUrl &gobjects)
{
    emit startProcess();
    const OVDownloadedFiles files = ovDownloadRecord(m_access, m_folder, m_access.getImageInfo(image), gobjects);
    if (!files.image.isEmpty())
        m_imageFileName = files.image;
    if (!files.gobjects.isEmpty())
        m_gobjectsFileName = files.gobjects;
    emit finishProcess();
    return true;
}

void OVAccessWrapper::doCancel()
{
    m_access.abort();
}
