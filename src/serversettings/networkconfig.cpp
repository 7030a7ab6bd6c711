/*
 * Loads, saves and edits the image-server settings record, and imports them from an XML server
 * document. A table pairs each settings key with a pointer to the record's field, so load, save
 * and import loop over one list. Passwords never go to the user file: they go to the credential
 * store, with an in-memory map as the fallback for the rest of the session, and a plain password
 * found in the user file moves to the keyring once one answers. Addresses are split by hand in
 * parseUrl, and the transfer and signaling addresses borrow whatever they lack from the host
 * address.
 */
#include "networkconfig.h"

#include "credentialstore.h"
#include "dconfig.h"
#include "quserdialog.h"
#include "showntext.h"
#include "usersettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QHash>
#include <QLineEdit>
#include <QMessageBox>

namespace {

// A settings key paired with a pointer-to-member. kSaveOrder indexes kFields, so its 4 (signaling
// path) is written last and index 7, the document path, is never written.
struct FieldKey {
    QLatin1String key;
    QString NetworkConfig::*field;
};

// In the record's order, which is also the order of loading.
const FieldKey kFields[] = {
    {SettingsKey::HostName, &NetworkConfig::hostName},
    {SettingsKey::FtpUser, &NetworkConfig::ftpUserName},
    {SettingsKey::FtpPassword, &NetworkConfig::ftpPassword},
    {SettingsKey::TransferPath, &NetworkConfig::transferPath},
    {SettingsKey::SignalingPath, &NetworkConfig::signalingPath},
    {SettingsKey::HttpUser, &NetworkConfig::httpUserName},
    {SettingsKey::HttpPassword, &NetworkConfig::httpPassword},
    {SettingsKey::ConfigDocument, &NetworkConfig::configDocumentPath},
};
// Saving writes fields 1 to 7 in this order; the document path never.
const int kSaveOrder[] = {0, 1, 2, 3, 5, 6, 4};

// Translations use the context "NetworkConfig", as the class is no QObject with a tr of its own.
QString tr(const char *text)
{
    return QCoreApplication::translate("NetworkConfig", text);
}

// Passwords whose keyring write failed: kept in memory until the program ends.
QHash<QString, QString> &sessionPasswords()
{
    // Keyed by settings key and living until the process exits; storePassword fills it and
    // loadPassword reads it first.
    static QHash<QString, QString> passwords;
    return passwords;
}

// A password goes to the keyring and leaves no plain copy in the user file.
bool storePassword(QSettings &user, const QString &key, const QString &secret, QString *problem)
{
    // The plain copy is removed before the keyring write whatever its outcome, so a failed write
    // leaves the password only in the session map.
    user.remove(key);
    const CredentialStore::Result r = credentialStore().write(key, secret);
    if (r.reachable) {
        // Once the keyring holds it, the session copy goes, so later loads read the keyring.
        sessionPasswords().remove(key);
        return true;
    }
    sessionPasswords().insert(key, secret);
    if (problem)
        *problem = r.error;
    return false;
}

QString loadPassword(QSettings &user, const QSettings &defaults, const QString &key)
{
    // A password the keyring refused stays what was last saved, not a stale keyring entry.
    if (sessionPasswords().contains(key))
        return sessionPasswords().value(key);
    const CredentialStore::Result r = credentialStore().read(key);
    if (r.secret) {
        // A stale plain copy beside the keyring's entry has no business on disk.
        user.remove(key);
        return *r.secret;
    }
    // Falls back from the user file to the defaults file, then to an empty string.
    const QString plain = user.value(key, defaults.value(key, QString())).toString();
    // A user file from before the keyring gives its password up; without a
    // keyring it stays where it is rather than being lost.
    if (r.reachable && user.contains(key) && credentialStore().write(key, plain).reachable)
        user.remove(key);
    return plain;
}

bool acceptableScheme(const QString &scheme)
{
    // An empty scheme is accepted: parseUrl gives one for "srv/path", and hostUrl then assumes
    // http.
    const QString s = scheme.toLower();
    return s.isEmpty() || s == QLatin1String("http") || s == QLatin1String("https") || s == QLatin1String("ftp");
}

QUrl completedFrom(const QUrl &host, QUrl url)
{
    if (url.scheme().isEmpty())
        url.setScheme(host.scheme());
    if (url.host().isEmpty()) {
        url.setHost(host.host());
        if (url.userInfo().isEmpty())
            url.setUserInfo(host.userInfo());
    }
    if (url.port() == -1)
        url.setPort(host.port());
    if (url.path().isEmpty())
        url.setPath(host.path());
    return url;
}

} // namespace

bool NetworkConfig::isPasswordKey(const QString &key)
{
    return key == SettingsKey::FtpPassword || key == SettingsKey::HttpPassword;
}

// Each field takes the user value, else the defaults-file value, else an empty string; passwords
// go through loadPassword instead.
void NetworkConfig::load()
{
    const QSettings defaults(applicationDirectory() + QLatin1Char('/') + QLatin1String(kDefaultsFile),
                             QSettings::IniFormat);
    UserSettings user;
    for (const FieldKey &f : kFields) {
        this->*f.field = isPasswordKey(f.key)
                             ? loadPassword(user, defaults, f.key)
                             : user.value(f.key, defaults.value(f.key, QString())).toString();
    }
}

bool NetworkConfig::save(QString *problem) const
{
    UserSettings user;
    bool stored = true;
    for (int index : kSaveOrder) {
        const FieldKey &f = kFields[index];
        if (isPasswordKey(f.key))
            stored = storePassword(user, f.key, this->*f.field, problem) && stored;
        else
            user.setValue(f.key, this->*f.field);
    }
    return stored;
}

bool NetworkConfig::isIncomplete() const
{
    // The paths are not required; the dialog's retrieval can fill them.
    return hostName.isEmpty() || ftpUserName.isEmpty() || ftpPassword.isEmpty() || httpUserName.isEmpty() ||
           httpPassword.isEmpty();
}

bool NetworkConfig::isSinglePathSegment(const QString &name)
{
    // Rejecting ".", ".." and both separators keeps uploadFolder exactly one level below the
    // transfer path.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

QString NetworkConfig::uploadFolder() const
{
    // The user name names a folder on the server: it must not climb out of
    // the transfer path or reach into another user's folder.
    if (!isSinglePathSegment(httpUserName))
        return QString();
    // cleanPath folds doubled separators: "/up/" and "ann" give "/up/ann".
    return QDir::cleanPath(transferPath + QLatin1Char('/') + httpUserName);
}

QUrl NetworkConfig::parseUrl(const QString &text)
{
    QString scheme;
    QString rest = text;
    const qsizetype sep = rest.indexOf(QLatin1String("://"));
    if (sep >= 0) {
        scheme = rest.left(sep);
        rest = rest.mid(sep + 3);
        const qsizetype again = rest.indexOf(QLatin1String("://"));
        if (again >= 0)
            rest.truncate(again);
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    QString authority = slash < 0 ? rest : rest.left(slash);
    const QString path = slash < 0 ? QString() : rest.mid(slash);

    QString userInfo;
    // The last '@' splits, so an '@' within the user info stays there.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        userInfo = authority.left(at);
        authority = authority.mid(at + 1);
    }
    QString host;
    QString portText;
    qsizetype colon = -1;
    if (authority.startsWith(QLatin1Char('['))) {
        // An IPv6 address keeps its colons inside the brackets.
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        // Without a closing bracket the rest of the authority is the host and no port is read.
        host = authority.mid(1, close < 0 ? -1 : close - 1);
        if (close >= 0 && authority.mid(close + 1).startsWith(QLatin1Char(':')))
            colon = close + 1;
    } else {
        colon = authority.indexOf(QLatin1Char(':'));
        host = colon < 0 ? authority : authority.left(colon);
    }
    if (colon >= 0) {
        portText = authority.mid(colon + 1);
        const qsizetype second = portText.indexOf(QLatin1Char(':'));
        if (second >= 0)
            portText.truncate(second);
    }
    int port = -1;
    if (!portText.isEmpty()) {
        bool ok = false;
        port = portText.toInt(&ok, 10);
        // A port that is not a number or out of range becomes 0, unlike -1, which means no port
        // was given.
        if (!ok || port < 0 || port > 65535)
            port = 0;
    }

    QUrl url;
    url.setScheme(scheme);
    if (!userInfo.isEmpty()) {
        const qsizetype split = userInfo.indexOf(QLatin1Char(':'));
        // When there is no ':', split is -1 and left(-1) yields the whole user info as the name,
        // with no password. DecodedMode takes '%' literally.
        url.setUserName(userInfo.left(split), QUrl::DecodedMode);
        if (split >= 0)
            url.setPassword(userInfo.mid(split + 1), QUrl::DecodedMode);
    }
    url.setHost(host);
    url.setPort(port);
    url.setPath(path);
    return url;
}

QUrl NetworkConfig::hostUrl() const
{
    QUrl url = parseUrl(hostName);
    if (url.scheme().isEmpty())
        url.setScheme(QStringLiteral("http"));
    return url;
}

QUrl NetworkConfig::transferUrl() const
{
    return completedFrom(hostUrl(), parseUrl(transferPath));
}

QUrl NetworkConfig::signalingUrl() const
{
    return completedFrom(hostUrl(), parseUrl(signalingPath));
}

bool NetworkConfig::editLogin(QWidget *parent)
{
    // The record is reloaded only when a required field is empty, so values already set in it are
    // kept.
    if (isIncomplete())
        load();
    QUserDialog dialog(tr("ORVANE Login"), parent);
    dialog.serverNameEdit->setText(hostName);
    dialog.userNameEdit->setText(httpUserName);
    dialog.passwordEdit->setText(httpPassword);
    dialog.transferPathEdit->setText(transferPath);
    dialog.signalingPathEdit->setText(signalingPath);
    dialog.ftpUserNameEdit->setText(ftpUserName);
    dialog.ftpPasswordEdit->setText(ftpPassword);
    // Handed over only for the retrieval; the dialog gives no document path back.
    dialog.configDocumentPath = configDocumentPath;
    // A cancelled dialog leaves the stored settings as they were.
    if (!dialog.exec())
        return false;
    hostName = dialog.serverName();
    httpUserName = dialog.userName();
    httpPassword = dialog.password();
    transferPath = dialog.transferPath();
    signalingPath = dialog.signalingPath();
    ftpUserName = dialog.ftpUserName();
    ftpPassword = dialog.ftpPassword();
    QString problem;
    // A keyring failure still returns true: the dialog was accepted, and the record and session
    // map hold the values.
    if (!save(&problem))
        QMessageBox::warning(parent, tr("Passwords not stored"),
                             tr("No keyring could be reached (%1). The passwords are kept for this session only "
                                "and are not written to any file.")
                                 .arg(problem));
    return true;
}

std::optional<NetworkConfig::Values> NetworkConfig::readServerConfig(const QString &fileName)
{
    if (fileName.isEmpty() || !QFile::exists(fileName))
        return std::nullopt;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QDomDocument doc;
    // Anything that is not XML with a "config" root yields nullopt, as does a missing or
    // unreadable file.
    if (!doc.setContent(&file, true) || doc.documentElement().tagName() != QLatin1String("config"))
        return std::nullopt;

    // Item names are matched case-sensitively per group; ftp and ome both use UserName and
    // UserPassword, for different keys.
    static const QHash<QString, QString> ftpItems = {
        {QStringLiteral("HostName"), SettingsKey::HostName},
        {QStringLiteral("UserName"), SettingsKey::FtpUser},
        {QStringLiteral("UserPassword"), SettingsKey::FtpPassword},
        {QStringLiteral("UserPath"), SettingsKey::TransferPath},
    };
    static const QHash<QString, QString> omeItems = {
        {QStringLiteral("UserName"), SettingsKey::HttpUser},
        {QStringLiteral("UserPassword"), SettingsKey::HttpPassword},
    };
    Values values;
    // A setting named twice keeps its first place and its last value.
    auto set = [&values](const QString &key, const QString &value) {
        for (auto &pair : values) {
            if (pair.first == key) {
                pair.second = value;
                return;
            }
        }
        values.append({key, value});
    };
    const QString tag = QStringLiteral("tag");
    for (QDomElement group = doc.documentElement().firstChildElement(tag); !group.isNull();
         group = group.nextSiblingElement(tag)) {
        // Group names are compared case-insensitively; a group of any other name is skipped.
        const QString name = group.attribute(QStringLiteral("name")).toLower();
        if (name == QLatin1String("http")) {
            // Only the group's first item counts.
            const QDomElement item = group.firstChildElement(tag);
            if (item.attribute(QStringLiteral("name")) == QLatin1String("SignalingScript"))
                set(SettingsKey::SignalingPath, item.attribute(QStringLiteral("value")));
            continue;
        }
        const QHash<QString, QString> *items =
            name == QLatin1String("ftp") ? &ftpItems : name == QLatin1String("ome") ? &omeItems : nullptr;
        if (!items)
            continue;
        for (QDomElement item = group.firstChildElement(tag); !item.isNull(); item = item.nextSiblingElement(tag)) {
            // An unknown item name maps to an empty key and is skipped.
            const QString key = items->value(item.attribute(QStringLiteral("name")));
            if (!key.isEmpty())
                set(key, item.attribute(QStringLiteral("value")));
        }
    }
    return values;
}

QString NetworkConfig::unacceptableAddress(const Values &values)
{
    for (const auto &[key, value] : values) {
        // Only the three address keys are checked; the first unacceptable value is returned.
        if (key != SettingsKey::HostName && key != SettingsKey::TransferPath && key != SettingsKey::SignalingPath)
            continue;
        if (!acceptableScheme(parseUrl(value).scheme()))
            return value;
    }
    return QString();
}

bool NetworkConfig::writeValues(const Values &values, QString *problem)
{
    UserSettings user;
    bool stored = true;
    for (const auto &[key, value] : values) {
        if (isPasswordKey(key))
            stored = storePassword(user, key, value, problem) && stored;
        else
            user.setValue(key, value);
    }
    return stored;
}

bool NetworkConfig::importServerConfig(const QString &fileName, QWidget *parent)
{
    const std::optional<Values> values = readServerConfig(fileName);
    // A file that sets nothing is reported as not imported without asking.
    if (!values || values->isEmpty())
        return false;
    const QString title = tr("Import server settings");
    const QString bad = unacceptableAddress(*values);
    if (!bad.isEmpty()) {
        QMessageBox::warning(parent, title,
                             tr("The server settings in \"%1\" were not imported: the address \"%2\" is "
                                "neither http, https nor ftp.")
                                 .arg(fileName, safeinput::shownText(bad)));
        return false;
    }

    // A fresh record, loaded only to show the current values beside the file's.
    NetworkConfig current;
    current.load();
    QStringList lines;
    for (const auto &[key, value] : *values) {
        QString now;
        for (const FieldKey &f : kFields) {
            if (f.key == key)
                now = current.*f.field;
        }
        if (isPasswordKey(key))
            lines << tr("%1: a new password").arg(key);
        else
            // The file's and the stored texts, as long texts from outside
            // are shown: the question lays them out whole.
            lines << tr("%1: \"%2\" (now \"%3\")").arg(key, safeinput::shownText(value), safeinput::shownText(now));
    }
    QMessageBox ask(QMessageBox::Question, title,
                    tr("Replace the current server settings with those of \"%1\"?").arg(fileName) +
                        QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')),
                    QMessageBox::Yes | QMessageBox::No, parent);
    // Plain text, so markup inside the file's values is shown as typed.
    ask.setTextFormat(Qt::PlainText);
    // No is the default, so Enter does not import.
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes)
        return false;
    QString problem;
    if (!writeValues(*values, &problem))
        QMessageBox::warning(parent, title,
                             tr("No keyring could be reached (%1). The imported passwords are kept for this "
                                "session only and are not written to any file.")
                                 .arg(problem));
    // The values reached the user file even when the keyring failed, so the import counts as done.
    return true;
}
