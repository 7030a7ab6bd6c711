#include "ovserversettings.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QSettings>

#include <algorithm>

namespace {

const QString urlKey = QStringLiteral("url");
const QString userKey = QStringLiteral("user");
const QString passwordKey = QStringLiteral("passwd");
const QString autoLoadKey = QStringLiteral("AutoLoad");
const QString maxDownloadKey = QStringLiteral("MaxDownloadMiB");
// Larger than any image the viewer can hold in memory, small enough that a
// server sending without end cannot fill the disk unnoticed.
constexpr qint64 defaultMaxDownloadMiB = 8192;
// The image-database server a fresh installation browses.
const QString defaultServerHost = QStringLiteral("localhost");

// Without a keyring the password lasts only as long as the program.
QString &sessionPassword()
{
    static QString password;
    return password;
}

QSettings userSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Varnholt"), QStringLiteral("Orvanik"));
}

// Runs a keyring job to its end; the keyring answers over D-Bus.
void runJob(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(OVServerSettings::keyringKey());
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

QString OVServerSettings::keyringService()
{
    return QStringLiteral("Orvanik");
}

QString OVServerSettings::keyringKey()
{
    return passwordKey;
}

OVServerSettings OVServerSettings::load()
{
    const QSettings settings = userSettings();
    OVServerSettings s;
    s.url = settings.value(urlKey, defaultServerHost).toString();
    s.user = settings.value(userKey).toString();
    QKeychain::ReadPasswordJob job(keyringService());
    runJob(job);
    if (job.error() == QKeychain::NoError)
        s.password = job.textData();
    else if (!sessionPassword().isNull())
        s.password = sessionPassword();
    else
        s.password = settings.value(passwordKey).toString();
    return s;
}

bool OVServerSettings::save() const
{
    QSettings settings = userSettings();
    settings.setValue(urlKey, url);
    settings.setValue(userKey, user);
    QKeychain::WritePasswordJob job(keyringService());
    job.setTextData(password);
    runJob(job);
    if (job.error() != QKeychain::NoError) {
        sessionPassword() = password;
        return false;
    }
    // The plain copy of an older version is no longer needed.
    settings.remove(passwordKey);
    return true;
}

bool OVServerSettings::autoLoad()
{
    return userSettings().value(autoLoadKey, false).toBool();
}

void OVServerSettings::setAutoLoad(bool on)
{
    userSettings().setValue(autoLoadKey, on);
}

qint64 OVServerSettings::maxDownloadBytes()
{
    bool ok = false;
    const qint64 mib = userSettings().value(maxDownloadKey).toLongLong(&ok);
    return std::min(ok && mib > 0 ? mib : defaultMaxDownloadMiB, qint64(1) << 40) * 1024 * 1024;
}
