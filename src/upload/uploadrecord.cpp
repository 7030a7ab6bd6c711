#include "uploadrecord.h"

#include "usersettings.h"

#include <QDateTime>
#include <QFileInfo>
#include <QUrl>

UploadRecord::UploadRecord(const NetworkConfig &config)
{
    // The server by its scheme, host and port; the account by its user.
    const QUrl host = config.hostUrl();
    const QString server = host.scheme().toLower() + QStringLiteral("://") + host.host().toLower()
        + (host.port() >= 0 ? QLatin1Char(':') + QString::number(host.port()) : QString());
    // One settings group per server and user: no character of theirs may
    // open another group.
    m_group = QString(SettingsKey::UnconfirmedUploads) + QLatin1Char('/')
        + QString::fromLatin1(QUrl::toPercentEncoding(server + QLatin1Char(' ') + config.httpUserName));
    load();
}

UploadRecord::Item UploadRecord::itemOf(const QString &path, int what)
{
    const QFileInfo info(path);
    return {path, info.exists() ? info.size() : -1,
            info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1, what};
}

qsizetype UploadRecord::indexOf(const QString &path) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (m_items[i].path == path)
            return i;
    return -1;
}

int UploadRecord::what(const QString &path) const
{
    const qsizetype i = indexOf(path);
    if (i < 0)
        return 0;
    // A file changed since is another file: what was remembered is not of it.
    const Item now = itemOf(path, 0);
    const Item &kept = m_items[i];
    return now.size == kept.size && now.changed == kept.changed ? kept.what : 0;
}

void UploadRecord::remember(const QString &path, What what)
{
    const qsizetype i = indexOf(path);
    if (i >= 0)
        m_items[i] = itemOf(path, what);
    else
        m_items.append(itemOf(path, what));
}

void UploadRecord::forget(const QString &path)
{
    if (const qsizetype i = indexOf(path); i >= 0)
        m_items.removeAt(i);
}

QStringList UploadRecord::paths() const
{
    QStringList paths;
    for (const Item &item : m_items)
        paths << item.path;
    return paths;
}

void UploadRecord::load()
{
    m_items.clear();
    UserSettings settings;
    settings.beginGroup(m_group);
    const int count = settings.beginReadArray(QStringLiteral("files"));
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        Item item{settings.value(QStringLiteral("path")).toString(), settings.value(QStringLiteral("size"), -1).toLongLong(),
                  settings.value(QStringLiteral("changed"), -1).toLongLong(), settings.value(QStringLiteral("what")).toInt()};
        // What the program cannot read it leaves out rather than guess at.
        if (!item.path.isEmpty() && item.what >= FileUnknown && item.what <= SignalUnknown && indexOf(item.path) < 0)
            m_items.append(item);
    }
    settings.endArray();
}

void UploadRecord::save() const
{
    UserSettings settings;
    settings.remove(m_group);
    if (m_items.isEmpty())
        return;
    settings.beginGroup(m_group);
    settings.beginWriteArray(QStringLiteral("files"), int(m_items.size()));
    for (int i = 0; i < m_items.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("path"), m_items[i].path);
        settings.setValue(QStringLiteral("size"), m_items[i].size);
        settings.setValue(QStringLiteral("changed"), m_items[i].changed);
        settings.setValue(QStringLiteral("what"), m_items[i].what);
    }
    settings.endArray();
}
