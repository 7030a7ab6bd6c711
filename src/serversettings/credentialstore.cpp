/*
 * Keeps the server passwords in the desktop keyring through QtKeychain, with each read and write
 * made synchronous by running the job inside a local event loop. A result tells "no keyring
 * answered" apart from "the keyring has no entry", and the insecure fallback is off, so a missing
 * keyring is reported rather than replaced by plain storage. A single process-wide slot holds the
 * store in use: credentialStore creates the keychain store on first call, and setCredentialStore
 * replaces whatever the slot holds.
 */
#include "credentialstore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>

CredentialStore::~CredentialStore() = default;

namespace {

// A job that cannot reach any keyring, as opposed to one that found no entry.
bool unreachable(QKeychain::Error error)
{
    // EntryNotFound counts as reachable: the keyring answered, it just holds nothing under that
    // key.
    return error != QKeychain::NoError && error != QKeychain::EntryNotFound;
}

// Runs a job to its end; the keyring answers over D-Bus.
void runJob(QKeychain::Job &job)
{
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    // User input is held back while waiting, but other events, the D-Bus reply among them, are
    // still processed.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

std::unique_ptr<CredentialStore> &storeSlot()
{
    static std::unique_ptr<CredentialStore> store;
    return store;
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(const QString &service)
    : m_service(service)
{
}

CredentialStore::Result KeychainCredentialStore::read(const QString &key)
{
    QKeychain::ReadPasswordJob job(m_service);
    // The job lives on the stack, so it must not delete itself once it finishes.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    runJob(job);
    Result r;
    if (job.error() == QKeychain::NoError)
        r.secret = job.textData();
    r.reachable = !unreachable(job.error());
    if (!r.reachable)
        r.error = job.errorString();
    return r;
}

CredentialStore::Result KeychainCredentialStore::write(const QString &key, const QString &secret)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    job.setTextData(secret);
    runJob(job);
    Result r;
    // Unlike a read, a write counts as reachable only on NoError.
    r.reachable = job.error() == QKeychain::NoError;
    if (!r.reachable)
        r.error = job.errorString();
    return r;
}

CredentialStore &credentialStore()
{
    std::unique_ptr<CredentialStore> &store = storeSlot();
    // Created lazily, so a store set before the first call means the keychain store is never
    // built.
    if (!store)
        store = std::make_unique<KeychainCredentialStore>();
    return *store;
}

void setCredentialStore(std::unique_ptr<CredentialStore> store)
{
    storeSlot() = std::move(store);
}
