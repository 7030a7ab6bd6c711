// A keyring in memory for the tests; switched off, it answers like a desktop
// without any keyring.
#pragma once

#include "credentialstore.h"

#include <QHash>

class MemoryCredentialStore : public CredentialStore {
public:
    QHash<QString, QString> entries;
    bool reachable = true;

    Result read(const QString &key) override
    {
        Result r;
        r.reachable = reachable;
        if (!reachable)
            r.error = QStringLiteral("no keyring in this test");
        else if (entries.contains(key))
            r.secret = entries.value(key);
        return r;
    }
    Result write(const QString &key, const QString &secret) override
    {
        Result r;
        r.reachable = reachable;
        if (reachable)
            entries.insert(key, secret);
        else
            r.error = QStringLiteral("no keyring in this test");
        return r;
    }
};

// Installs a fresh store and hands it back (the settings own it).
inline MemoryCredentialStore *installMemoryStore()
{
    auto store = std::make_unique<MemoryCredentialStore>();
    MemoryCredentialStore *raw = store.get();
    setCredentialStore(std::move(store));
    return raw;
}
