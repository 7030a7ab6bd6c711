#include "uploadrecord.h"

#include "atomicsavefile.h"
#include "filewrite.h"
#include "safeinput.h"
#include "uploadrecordfile.h"
#include "usersettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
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
#include <sys/mman.h>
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

const QString kPath = QStringLiteral("path");
const QString kSize = QStringLiteral("size");
const QString kChanged = QStringLiteral("changed");
const QString kWhat = QStringLiteral("what");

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

// The file open as fd read whole into memory faulted in at once, in huge
// pages where the system lends them on request: a full record's tens of MB
// then cost a few traps into the kernel, not thousands (dear in a virtual
// machine, and paid by every fresh process). Nothing where the file's size
// changes meanwhile: the usual read then says what it holds.
std::optional<safeinput::FileBytes> readAtOnce(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > kMaxRecordBytes)
        return std::nullopt;
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
#if defined(MADV_HUGEPAGE)
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (uintptr_t(bytes.data()) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(bytes.data()) + uintptr_t(bytes.size())) & ~(page - 1);
    if (end > begin) {
        const uintptr_t hugeBegin = (begin + huge - 1) & ~(huge - 1), hugeEnd = end & ~(huge - 1);
        if (hugeEnd > hugeBegin)
            ::madvise(reinterpret_cast<void *>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
#if defined(MADV_POPULATE_WRITE)
        constexpr int populateWrite = MADV_POPULATE_WRITE;
#else
        constexpr int populateWrite = 23;
#endif
        // Linux 5.14; an older kernel refuses it, and the pages fault in one by one.
        ::madvise(reinterpret_cast<void *>(begin), end - begin, populateWrite);
    }
#endif
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, size_t(bytes.size() - got), off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        got += n;
    }
    char more;
    if (::pread(fd, &more, 1, off_t(got)) != 0)
        return std::nullopt;
    return safeinput::FileBytes{bytes, {}, false};
}

// The record's text, empty when there is no file yet; false (and *why)
// when a file is there that cannot be taken for a record of this version.
// *identity is the file's before it was read: a file changed meanwhile
// differs from it.
bool readRecord(const QString &file, UploadRecordFile *text, QString *why, UploadRecordFile::Identity *identity)
{
    *text = {};
    *identity = UploadRecordFile::Identity::of(file);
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
    const safeinput::FileBytes read = safeinput::readRegularFile(file, kMaxRecordBytes, readAtOnce);
    if (!read.error.isEmpty()) {
        *why = tr("the upload record %1 cannot be read: %2").arg(file, read.error);
        return false;
    }
    // Versions are whole numbers from 1: "2" or a missing one is no version
    // this program wrote, 1.5 one after this program's.
    switch (text->read(read.bytes, kFormat, kVersion)) {
    case UploadRecordFile::Read::Ok:
        return true;
    case UploadRecordFile::Read::NotARecord:
        *why = tr("the upload record %1 cannot be read: it is not a record of this program").arg(file);
        return false;
    case UploadRecordFile::Read::Newer:
        *why = tr("the upload record %1 was written by a newer version of this program").arg(file);
        return false;
    }
    return false;
}

// Forgets the oldest files of any account until at most max are left;
// returns how many went.
qsizetype bound(UploadRecordFile &text, qsizetype max)
{
    struct Entry {
        double at;
        qsizetype account;
        qsizetype index;
    };
    qsizetype total = 0;
    for (const UploadRecordFile::Account &account : std::as_const(text.accounts))
        total += account.files.size();
    const qsizetype excess = total - max;
    if (excess <= 0)
        return 0;
    std::vector<Entry> entries;
    entries.reserve(size_t(total));
    for (qsizetype a = 0; a < text.accounts.size(); ++a)
        for (qsizetype i = 0; i < text.accounts[a].files.size(); ++i)
            entries.push_back({text.accounts[a].files[i].at, a, i});
    // The oldest first; among equals, those listed earlier.
    const auto older = [](const Entry &a, const Entry &b) {
        return a.at != b.at ? a.at < b.at : a.account != b.account ? a.account < b.account : a.index < b.index;
    };
    std::nth_element(entries.begin(), entries.begin() + excess, entries.end(), older);
    std::vector<std::vector<bool>> dropped(size_t(text.accounts.size()));
    for (qsizetype a = 0; a < text.accounts.size(); ++a)
        dropped[size_t(a)].assign(size_t(text.accounts[a].files.size()), false);
    for (qsizetype i = 0; i < excess; ++i)
        dropped[size_t(entries[size_t(i)].account)][size_t(entries[size_t(i)].index)] = true;
    for (qsizetype a = 0; a < text.accounts.size(); ++a) {
        QList<UploadRecordFile::Entry> &files = text.accounts[a].files;
        qsizetype i = 0;
        files.removeIf([&](const UploadRecordFile::Entry &) { return dropped[size_t(a)][size_t(i++)]; });
    }
    // What is not a list of files is kept as it stands.
    text.accounts.removeIf([](const UploadRecordFile::Account &a) { return a.isList && a.files.isEmpty(); });
    return excess;
}

// Replaces the file by the text in one step, readable by the user alone (an
// older record made readable by others is narrowed); empty when done, else
// why not.
QString writePrivately(const QString &target, const UploadRecordFile &text)
{
    AtomicSaveFile file(AtomicSaveFile::throughLinks(target));
    if (!file.open())
        return file.errorText();
    // Written over in place (a record of several names), it keeps its mode.
    if (auto *device = qobject_cast<QFileDevice *>(file.device());
        device && file.road() != AtomicSaveFile::Road::WriteOver && ::fchmod(device->handle(), 0600) != 0)
        return filewrite::systemErrorText(errno);
    QString reason;
    text.write(kFormat, kVersion, [&](QByteArrayView piece) {
        reason = filewrite::writeWhole(file.device(), piece.data(), piece.size());
        return reason.isEmpty();
    });
    if (!reason.isEmpty())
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
    const std::optional<Item> kept = itemAt(path);
    // A file changed since is another file: what was remembered is not of it.
    return kept && sameFile(*kept, itemOf(path, 0, digest)) ? kept->what : 0;
}

bool UploadRecord::comparesDigest(const QString &path) const
{
    const std::optional<Item> kept = itemAt(path);
    return kept && !kept->digest.isEmpty() && kept->size == QFileInfo(path).size();
}

void UploadRecord::remember(const QString &path, What what, const QByteArray &digest)
{
    const Item item = itemOf(path, what, digest);
    if (const std::optional<Item> kept = itemAt(path); kept && kept->what == item.what && kept->size == item.size
        && kept->changed == item.changed && kept->digest == item.digest)
        return;
    m_changes.insert(path, item);
}

void UploadRecord::forget(const QString &path)
{
    // What another notebook remembered of it since stays theirs.
    if (holds(path))
        m_changes.insert(path, std::nullopt);
}

const QList<UploadRecordFile::Entry> *UploadRecord::mine() const
{
    for (const UploadRecordFile::Account &account : m_text.accounts)
        if (account.name == m_account)
            return account.isList ? &account.files : nullptr;
    return nullptr;
}

void UploadRecord::index()
{
    m_index.clear();
    const QList<UploadRecordFile::Entry> *files = mine();
    if (!files)
        return;
    m_index.reserve(files->size());
    for (qsizetype i = 0; i < files->size(); ++i) {
        const UploadRecordFile::Entry &entry = (*files)[i];
        if (entry.path.isNull())
            continue;
        const QByteArrayView key = entry.pathEscaped ? m_text.keep(entry.pathKey()) : entry.path;
        if (!m_index.contains(key))
            m_index.insert(key, i);
    }
}

std::optional<UploadRecord::Item> UploadRecord::itemAt(const QString &path) const
{
    if (const auto changed = m_changes.constFind(path); changed != m_changes.cend())
        return *changed;
    if (const auto kept = m_unmoved.constFind(path); kept != m_unmoved.cend())
        return *kept;
    const QByteArray key = path.toUtf8();
    const auto found = m_index.constFind(QByteArrayView(key));
    QString read;
    Item item;
    if (found == m_index.cend() || !fromText((*mine())[*found].text, &read, &item))
        return std::nullopt;
    return item;
}

qsizetype UploadRecord::size() const
{
    qsizetype count = m_index.size();
    for (auto it = m_unmoved.cbegin(); it != m_unmoved.cend(); ++it)
        count += !m_index.contains(QByteArrayView(it.key().toUtf8()));
    for (auto it = m_changes.cbegin(); it != m_changes.cend(); ++it) {
        const bool held = m_unmoved.contains(it.key()) || m_index.contains(QByteArrayView(it.key().toUtf8()));
        count += it->has_value() && !held ? 1 : !it->has_value() && held ? -1 : 0;
    }
    return count;
}

QStringList UploadRecord::paths() const
{
    QHash<QString, qint64> at;
    if (const QList<UploadRecordFile::Entry> *files = mine()) {
        for (auto it = m_index.cbegin(); it != m_index.cend(); ++it) {
            QString path;
            Item item;
            if (fromText((*files)[it.value()].text, &path, &item))
                at.insert(path, item.at);
        }
    }
    for (auto it = m_unmoved.cbegin(); it != m_unmoved.cend(); ++it)
        at.insert(it.key(), it->at);
    for (auto it = m_changes.cbegin(); it != m_changes.cend(); ++it) {
        if (*it)
            at.insert(it.key(), (*it)->at);
        else
            at.remove(it.key());
    }
    QList<std::pair<qint64, QString>> byAge;
    byAge.reserve(at.size());
    for (auto it = at.cbegin(); it != at.cend(); ++it)
        byAge.append({it.value(), it.key()});
    std::sort(byAge.begin(), byAge.end());
    QStringList paths;
    paths.reserve(byAge.size());
    for (const auto &[when, path] : std::as_const(byAge))
        paths << path;
    return paths;
}

bool UploadRecord::fromText(QByteArrayView text, QString *path, Item *item)
{
    UploadRecordFile::Fields f;
    if (!UploadRecordFile::fields(text, &f))
        return false;
    *path = f.path;
    *item = {f.size, f.changed, f.what, f.at, {}};
    // Forty hex digits, or none (as earlier versions wrote).
    const bool digestRead = !f.digest
        || (f.digest->size() == 40 && std::all_of(f.digest->cbegin(), f.digest->cend(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            }));
    if (f.digest && digestRead)
        item->digest = *f.digest;
    // A number past what 64 bits hold ("size": 1e300), or not whole, has no such value.
    constexpr qint64 none = UploadRecordFile::kNone;
    return !path->isEmpty() && item->what >= FileUnknown && item->what <= Signalled && item->size != none
        && item->changed != none && item->at != none && digestRead;
}

void UploadRecord::load()
{
    m_text = {};
    m_index.clear();
    m_unmoved.clear();
    m_changes.clear();
    m_error.clear();
    m_unreadable.clear();
    m_forgotten = 0;
    // What the settings still hold is used even when it cannot be moved yet.
    for (const auto &[path, item] : moveFromSettings())
        if (!m_unmoved.contains(path))
            m_unmoved.insert(path, item);
    if (!readRecord(m_file, &m_text, &m_error, &m_readAs))
        m_unreadable = m_error;
    index();
}

bool UploadRecord::save()
{
    if (m_changes.isEmpty())
        return true;
    // The changes by their paths in UTF-8, as the file's entries are found.
    QHash<QByteArray, QString> changed;
    for (auto it = m_changes.cbegin(); it != m_changes.cend(); ++it)
        changed.insert(it.key().toUtf8(), it.key());
    const bool written = writeMerged(
        [&](UploadRecordFile &text) {
            QSet<QString> placed; // the changed paths the file held
            QList<UploadRecordFile::Entry> merged;
            if (const UploadRecordFile::Account *account = text.account(m_account); account && account->isList) {
                merged.reserve(account->files.size() + m_changes.size());
                for (const UploadRecordFile::Entry &entry : account->files) {
                    const auto change = entry.path.isNull() ? changed.cend() : changed.constFind(entry.pathKey());
                    if (change == changed.cend()) {
                        // Another process's, or this one's unchanged: kept as it stands.
                        merged.append(entry);
                        continue;
                    }
                    const std::optional<Item> &item = m_changes[*change];
                    if (item && !placed.contains(*change))
                        merged.append(text.entry(entryText(*change, *item), double(item->at), change.key()));
                    placed.insert(*change);
                }
            }
            QList<std::pair<qint64, QString>> added;
            for (auto it = m_changes.cbegin(); it != m_changes.cend(); ++it)
                if (*it && !placed.contains(it.key()))
                    added.append({(*it)->at, it.key()});
            std::sort(added.begin(), added.end());
            for (const auto &[at, path] : std::as_const(added))
                merged.append(text.entry(entryText(path, *m_changes.value(path)), double(at), path.toUtf8()));
            if (merged.isEmpty())
                text.removeAccount(m_account);
            else
                text.listAccount(m_account).files = merged;
        },
        true);
    if (!written)
        return false;
    m_changes.clear();
    return true;
}

QByteArray UploadRecord::entryText(const QString &path, const Item &item)
{
    QByteArray text = "{\"path\":" + UploadRecordFile::quoted(path) + ",\"size\":" + QByteArray::number(item.size)
        + ",\"changed\":" + QByteArray::number(item.changed) + ",\"what\":" + QByteArray::number(item.what)
        + ",\"at\":" + QByteArray::number(item.at);
    if (!item.digest.isEmpty())
        text += ",\"digest\":\"" + item.digest + '"';
    return text + '}';
}

bool UploadRecord::writeMerged(const std::function<void(UploadRecordFile &text)> &merge, bool takeMine)
{
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    const SaveLock lock(m_file + QStringLiteral(".lock"), m_lockWaitMs);
    // The file as this record last read or wrote it is not read again.
    UploadRecordFile text;
    UploadRecordFile::Identity read;
    if (m_unreadable.isEmpty() && UploadRecordFile::Identity::of(m_file) == m_readAs)
        text = m_text;
    else if (!readRecord(m_file, &text, &m_error, &read))
        return false;
    merge(text);
    const qsizetype forgotten = bound(text, kMaxFiles);
    if (const QString failed = writePrivately(m_file, text); !failed.isEmpty()) {
        m_error = tr("the upload record %1 cannot be written: %2").arg(m_file, failed);
        return false;
    }
    m_error.clear();
    m_forgotten += forgotten;
    if (takeMine) {
        m_text = std::move(text);
        m_readAs = UploadRecordFile::Identity::of(m_file);
        index();
    }
    return true;
}

QList<std::pair<QString, UploadRecord::Item>> UploadRecord::moveFromSettings()
{
    UserSettings settings;
    settings.beginGroup(SettingsKey::UnconfirmedUploads);
    const QStringList groups = settings.childGroups();
    if (groups.isEmpty())
        return {};
    // Each group is a server and user, its name percent-encoded; its array
    // lists the files in the order they were remembered.
    QHash<QString, QList<std::pair<QString, Item>>> moved;
    for (const QString &group : groups) {
        settings.beginGroup(group);
        const int count = settings.beginReadArray(QStringLiteral("files"));
        QList<std::pair<QString, Item>> items;
        for (int i = 0; i < count; ++i) {
            settings.setArrayIndex(i);
            // Older than anything remembered since.
            items.append({settings.value(kPath).toString(),
                          {settings.value(kSize, -1).toLongLong(), settings.value(kChanged, -1).toLongLong(),
                           settings.value(kWhat).toInt(), i, {}}});
        }
        settings.endArray();
        settings.endGroup();
        moved.insert(QUrl::fromPercentEncoding(group.toLatin1()), items);
    }
    settings.endGroup();
    const bool written = writeMerged(
        [&moved](UploadRecordFile &text) {
            for (auto it = moved.cbegin(); it != moved.cend(); ++it) {
                // What the file holds is newer than what the settings kept.
                QSet<QByteArray> known;
                if (const UploadRecordFile::Account *account = text.account(it.key()); account && account->isList)
                    for (const UploadRecordFile::Entry &entry : account->files)
                        known.insert(entry.pathKey());
                QList<UploadRecordFile::Entry> added;
                for (const auto &[path, item] : *it) {
                    const QByteArray key = path.toUtf8();
                    if (!path.isEmpty() && !known.contains(key)) {
                        added.append(text.entry(entryText(path, item), double(item.at), key));
                        known.insert(key);
                    }
                }
                if (!added.isEmpty())
                    text.listAccount(it.key()).files += added;
            }
        },
        false);
    if (!written)
        return moved.value(m_account);
    settings.remove(SettingsKey::UnconfirmedUploads);
    return {};
}
