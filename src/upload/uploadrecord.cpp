#include "uploadrecord.h"

#include "atomicsavefile.h"
#include "filewrite.h"
#include "safeinput.h"
#include "usersettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kFormat = QStringLiteral("Quillary upload record");
// Still 1 with the digests and the files the database was told of: a
// version that knows neither leaves such an entry out and keeps it in the
// file, and reads the others as before.
constexpr int kVersion = 1;
// A full record of ordinary paths is some tens of MB.
constexpr qint64 kMaxRecordBytes = qint64(128) << 20;

const QString kAccounts = QStringLiteral("accounts");
const QString kPath = QStringLiteral("path");
const QString kSize = QStringLiteral("size");
const QString kChanged = QStringLiteral("changed");
const QString kWhat = QStringLiteral("what");
const QString kAt = QStringLiteral("at");
const QString kDigest = QStringLiteral("digest");

QString tr(const char *text)
{
    return QCoreApplication::translate("UploadRecord", text);
}

// Held while a save reads, merges and writes the record. The lock is on a
// file beside it: each save replaces the record, so a lock on the record
// itself would be on a file that is gone.
class SaveLock {
public:
    SaveLock(const QString &path, int waitMs)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return;
        }
        if (fd >= 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
            // Waited for in the kernel's queue, which a process saving again
            // and again cannot jump as it could a poll; on a thread, so that
            // the wait has a bound.
            auto wait = std::make_shared<Wait>();
            std::thread([wait, fd] {
                int locked;
                do
                    locked = ::flock(fd, LOCK_EX);
                while (locked != 0 && errno == EINTR);
                const std::lock_guard<std::mutex> hold(wait->mutex);
                wait->done = true;
                wait->locked = locked == 0;
                if (!wait->locked || wait->abandoned)
                    ::close(fd); // lets go of a lock that came too late
                wait->changed.notify_all();
            }).detach();
            std::unique_lock<std::mutex> hold(wait->mutex);
            if (wait->changed.wait_for(hold, std::chrono::milliseconds(waitMs), [&] { return wait->done; })) {
                if (wait->locked) {
                    m_fd = fd;
                    return;
                }
            } else {
                // The thread closes the file once it has the lock.
                wait->abandoned = true;
            }
        } else if (fd >= 0) {
            ::close(fd);
        }
        // A file system without locks, or a save that takes too long: the
        // merge still keeps what the file holds when it is read.
        qWarning("UploadRecord: saving %s without its lock", qPrintable(path));
    }
    ~SaveLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // lets go of the lock
    }
    SaveLock(const SaveLock &) = delete;
    SaveLock &operator=(const SaveLock &) = delete;

private:
    struct Wait {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;   // the thread's flock returned
        bool locked = false; // and took the lock
        bool abandoned = false;
    };
    int m_fd = -1;
};

// The record's document, empty when there is no file yet; false (and *why)
// when a file is there that cannot be taken for a record of this version.
bool readRecord(const QString &file, QJsonObject *root, QString *why)
{
    *root = {};
    const QByteArray name = QFile::encodeName(file);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 && errno == ENOENT)
        return true;
    // A link that leads nowhere is a record that cannot be read, not none:
    // what it stood for is not known.
    const bool link = S_ISLNK(st.st_mode);
    if (link && ::stat(name.constData(), &st) != 0 && errno == ENOENT) {
        *why = tr("the upload record %1 cannot be read: it is a link to %2, which does not exist")
                   .arg(file, QFile::symLinkTarget(file));
        return false;
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0)
        return true;
    const safeinput::FileBytes read = safeinput::readRegularFile(file, kMaxRecordBytes);
    if (!read.error.isEmpty()) {
        *why = tr("the upload record %1 cannot be read: %2").arg(file, read.error);
        return false;
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(read.bytes, &parse);
    const QJsonValue accounts = document.object().value(kAccounts);
    // Versions are whole numbers from 1; "2" or a missing one is no
    // version this program wrote, 1.5 one after this program's.
    const QJsonValue version = document.object().value(QStringLiteral("version"));
    if (parse.error != QJsonParseError::NoError || document.object().value(QStringLiteral("format")) != kFormat
        || !(accounts.isObject() || accounts.isUndefined()) || !version.isDouble() || version.toDouble() < 1) {
        *why = tr("the upload record %1 cannot be read: it is not a record of this program").arg(file);
        return false;
    }
    if (version.toDouble() > kVersion) {
        *why = tr("the upload record %1 was written by a newer version of this program").arg(file);
        return false;
    }
    *root = document.object();
    return true;
}

// Forgets the oldest files of any account until at most max are left;
// returns how many went.
qsizetype bound(QJsonObject &accounts, qsizetype max)
{
    struct Entry {
        double at;
        qsizetype account;
        qsizetype index;
    };
    const QStringList keys = accounts.keys();
    qsizetype total = 0;
    for (const QString &key : keys)
        total += accounts.value(key).toArray().size();
    if (total <= max)
        return 0;
    std::vector<QJsonArray> arrays;
    std::vector<Entry> entries;
    entries.reserve(size_t(total));
    for (const QString &key : keys) {
        arrays.push_back(accounts.value(key).toArray());
        for (qsizetype i = 0; i < arrays.back().size(); ++i)
            entries.push_back({arrays.back().at(i).toObject().value(kAt).toDouble(), qsizetype(arrays.size() - 1), i});
    }
    const qsizetype excess = qsizetype(entries.size()) - max;
    if (excess <= 0)
        return 0;
    // The oldest first; among equals, those listed earlier.
    const auto older = [](const Entry &a, const Entry &b) {
        return a.at != b.at ? a.at < b.at : a.account != b.account ? a.account < b.account : a.index < b.index;
    };
    std::nth_element(entries.begin(), entries.begin() + excess, entries.end(), older);
    std::vector<std::vector<bool>> dropped(arrays.size());
    for (size_t a = 0; a < arrays.size(); ++a)
        dropped[a].assign(size_t(arrays[a].size()), false);
    for (qsizetype i = 0; i < excess; ++i)
        dropped[size_t(entries[size_t(i)].account)][size_t(entries[size_t(i)].index)] = true;
    for (size_t a = 0; a < arrays.size(); ++a) {
        // What is not a list of files is kept as it stands.
        if (!accounts.value(keys[qsizetype(a)]).isArray())
            continue;
        QJsonArray kept;
        for (qsizetype i = 0; i < arrays[a].size(); ++i)
            if (!dropped[a][size_t(i)])
                kept.append(arrays[a].at(i));
        if (kept.isEmpty())
            accounts.remove(keys[qsizetype(a)]);
        else
            accounts.insert(keys[qsizetype(a)], kept);
    }
    return excess;
}

// Replaces the file by bytes in one step, readable by the user alone (an
// older record made readable by others is narrowed); empty when done, else
// why not.
QString writePrivately(const QString &target, const QByteArray &bytes)
{
    AtomicSaveFile file(AtomicSaveFile::throughLinks(target));
    if (!file.open())
        return file.errorText();
    // Written over in place (a record of several names), it keeps its mode.
    if (auto *device = qobject_cast<QFileDevice *>(file.device());
        device && file.road() != AtomicSaveFile::Road::WriteOver && ::fchmod(device->handle(), 0600) != 0)
        return filewrite::systemErrorText(errno);
    if (const QString reason = filewrite::writeWhole(file.device(), bytes); !reason.isEmpty())
        return reason;
    return file.commit() ? QString() : file.errorText();
}

} // namespace

UploadRecord::UploadRecord(const NetworkConfig &config, const QString &file) : m_file(file)
{
    // The server by its scheme, host and port; the account by its user.
    const QUrl host = config.hostUrl();
    m_account = host.scheme().toLower() + QStringLiteral("://") + host.host().toLower()
        + (host.port() >= 0 ? QLatin1Char(':') + QString::number(host.port()) : QString()) + QLatin1Char(' ')
        + config.httpUserName;
    load();
}

QString UploadRecord::defaultFile()
{
    return QFileInfo(UserSettings().fileName()).absolutePath() + QStringLiteral("/Quillary-uploads.json");
}

UploadRecord::Item UploadRecord::itemOf(const QString &path, int what, const QByteArray &digest)
{
    const QFileInfo info(path);
    return {info.exists() ? info.size() : -1, info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1, what,
            QDateTime::currentMSecsSinceEpoch(), digest};
}

bool UploadRecord::sameFile(const Item &kept, const Item &now)
{
    if (kept.size != now.size)
        return false;
    // The content where both sides know it; else, as rsync's quick check
    // does, its size and last change.
    if (!kept.digest.isEmpty() && !now.digest.isEmpty())
        return kept.digest == now.digest;
    return kept.changed == now.changed;
}

int UploadRecord::what(const QString &path, const QByteArray &digest) const
{
    const auto kept = m_items.constFind(path);
    if (kept == m_items.cend())
        return 0;
    // A file changed since is another file: what was remembered is not of it.
    return sameFile(*kept, itemOf(path, 0, digest)) ? kept->what : 0;
}

bool UploadRecord::comparesDigest(const QString &path) const
{
    const auto kept = m_items.constFind(path);
    return kept != m_items.cend() && !kept->digest.isEmpty() && kept->size == QFileInfo(path).size();
}

void UploadRecord::remember(const QString &path, What what, const QByteArray &digest)
{
    const Item item = itemOf(path, what, digest);
    if (const auto kept = m_items.constFind(path); kept != m_items.cend() && kept->what == item.what
        && kept->size == item.size && kept->changed == item.changed && kept->digest == item.digest)
        return;
    m_items.insert(path, item);
    m_changes.insert(path, item);
}

void UploadRecord::forget(const QString &path)
{
    // What another notebook remembered of it since stays theirs.
    if (m_items.remove(path) > 0)
        m_changes.insert(path, std::nullopt);
}

QStringList UploadRecord::paths() const
{
    QList<std::pair<qint64, QString>> byAge;
    byAge.reserve(m_items.size());
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
        byAge.append({it->at, it.key()});
    std::sort(byAge.begin(), byAge.end());
    QStringList paths;
    paths.reserve(byAge.size());
    for (const auto &[at, path] : std::as_const(byAge))
        paths << path;
    return paths;
}

bool UploadRecord::fromJson(const QJsonValue &value, QString *path, Item *item)
{
    const QJsonObject o = value.toObject();
    *path = o.value(kPath).toString();
    item->what = o.value(kWhat).toInt();
    // A number past what 64 bits hold ("size": 1e300) has no such value.
    constexpr qint64 none = std::numeric_limits<qint64>::min();
    item->size = o.value(kSize).toInteger(none);
    item->changed = o.value(kChanged).toInteger(none);
    item->at = o.value(kAt).toInteger(none);
    // Forty hex digits, or none (as earlier versions wrote).
    const QJsonValue digest = o.value(kDigest);
    const QString text = digest.toString();
    const bool digestRead = digest.isUndefined()
        || (digest.isString() && text.size() == 40 && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
                return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
            }));
    item->digest = digestRead ? text.toLatin1() : QByteArray();
    return !path->isEmpty() && item->what >= FileUnknown && item->what <= Signalled && item->size != none
        && item->changed != none && item->at != none && digestRead;
}

void UploadRecord::take(const QJsonArray &items)
{
    for (const QJsonValue &value : items) {
        QString path;
        Item item;
        // What the program cannot read it leaves out (the file keeps it).
        if (fromJson(value, &path, &item) && !m_items.contains(path))
            m_items.insert(path, item);
    }
}

void UploadRecord::load()
{
    m_items.clear();
    m_changes.clear();
    m_error.clear();
    m_unreadable.clear();
    m_forgotten = 0;
    // What the settings still hold is used even when it cannot be moved yet.
    const QJsonArray unmoved = moveFromSettings();
    QJsonObject root;
    if (!readRecord(m_file, &root, &m_error))
        m_unreadable = m_error;
    take(unmoved);
    take(root.value(kAccounts).toObject().value(m_account).toArray());
}

bool UploadRecord::save()
{
    if (m_changes.isEmpty())
        return true;
    QJsonArray mine;
    const bool written = writeMerged(
        [this](QJsonObject &accounts) {
            QSet<QString> placed; // the changed paths the file held
            QJsonArray merged;
            for (const QJsonValue &value : accounts.value(m_account).toArray()) {
                const QString path = value.toObject().value(kPath).toString();
                const auto change = m_changes.constFind(path);
                if (change == m_changes.cend()) {
                    // Another process's, or this one's unchanged: kept as it stands.
                    merged.append(value);
                } else if (*change && !placed.contains(path)) {
                    merged.append(toJson(path, **change));
                }
                if (change != m_changes.cend())
                    placed.insert(path);
            }
            QList<std::pair<qint64, QString>> added;
            for (auto it = m_changes.cbegin(); it != m_changes.cend(); ++it)
                if (*it && !placed.contains(it.key()))
                    added.append({(*it)->at, it.key()});
            std::sort(added.begin(), added.end());
            for (const auto &[at, path] : std::as_const(added))
                merged.append(toJson(path, *m_changes.value(path)));
            if (merged.isEmpty())
                accounts.remove(m_account);
            else
                accounts.insert(m_account, merged);
        },
        &mine);
    if (!written)
        return false;
    m_changes.clear();
    m_items.clear();
    take(mine);
    return true;
}

QJsonObject UploadRecord::toJson(const QString &path, const Item &item)
{
    QJsonObject o{{kPath, path},
                  {kSize, double(item.size)},
                  {kChanged, double(item.changed)},
                  {kWhat, item.what},
                  {kAt, double(item.at)}};
    if (!item.digest.isEmpty())
        o.insert(kDigest, QString::fromLatin1(item.digest));
    return o;
}

bool UploadRecord::writeMerged(const std::function<void(QJsonObject &accounts)> &merge, QJsonArray *mine)
{
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    const SaveLock lock(m_file + QStringLiteral(".lock"), m_lockWaitMs);
    QJsonObject root;
    if (!readRecord(m_file, &root, &m_error))
        return false;
    QJsonObject accounts = root.value(kAccounts).toObject();
    merge(accounts);
    const qsizetype forgotten = bound(accounts, kMaxFiles);
    root.insert(QStringLiteral("format"), kFormat);
    root.insert(QStringLiteral("version"), kVersion);
    root.insert(kAccounts, accounts);
    if (const QString failed = writePrivately(m_file, QJsonDocument(root).toJson(QJsonDocument::Compact));
        !failed.isEmpty()) {
        m_error = tr("the upload record %1 cannot be written: %2").arg(m_file, failed);
        return false;
    }
    m_error.clear();
    m_forgotten += forgotten;
    if (mine)
        *mine = accounts.value(m_account).toArray();
    return true;
}

QJsonArray UploadRecord::moveFromSettings()
{
    UserSettings settings;
    settings.beginGroup(SettingsKey::UnconfirmedUploads);
    const QStringList groups = settings.childGroups();
    if (groups.isEmpty())
        return {};
    // Each group is a server and user, its name percent-encoded; its array
    // lists the files in the order they were remembered.
    QHash<QString, QJsonArray> moved;
    for (const QString &group : groups) {
        settings.beginGroup(group);
        const int count = settings.beginReadArray(QStringLiteral("files"));
        QJsonArray items;
        for (int i = 0; i < count; ++i) {
            settings.setArrayIndex(i);
            items.append(QJsonObject{{kPath, settings.value(kPath).toString()},
                                     {kSize, settings.value(kSize, -1).toDouble()},
                                     {kChanged, settings.value(kChanged, -1).toDouble()},
                                     {kWhat, settings.value(kWhat).toInt()},
                                     // Older than anything remembered since.
                                     {kAt, i}});
        }
        settings.endArray();
        settings.endGroup();
        moved.insert(QUrl::fromPercentEncoding(group.toLatin1()), items);
    }
    settings.endGroup();
    const bool written = writeMerged([&moved](QJsonObject &accounts) {
        for (auto it = moved.cbegin(); it != moved.cend(); ++it) {
            // What the file holds is newer than what the settings kept.
            QJsonArray items = accounts.value(it.key()).toArray();
            QSet<QString> known;
            for (const QJsonValue &value : std::as_const(items))
                known.insert(value.toObject().value(kPath).toString());
            for (const QJsonValue &value : *it) {
                const QString path = value.toObject().value(kPath).toString();
                if (!path.isEmpty() && !known.contains(path)) {
                    items.append(value);
                    known.insert(path);
                }
            }
            if (!items.isEmpty())
                accounts.insert(it.key(), items);
        }
    });
    if (!written)
        return moved.value(m_account);
    settings.remove(SettingsKey::UnconfirmedUploads);
    return {};
}
