// Where the server passwords live: the desktop's keyring, never an INI file.
// The interface lets the tests put an in-memory store in the keyring's place.
#pragma once

#include <QString>

#include <memory>
#include <optional>

class CredentialStore {
public:
    virtual ~CredentialStore();

    struct Result {
        bool reachable = true;       // false: no keyring answered
        std::optional<QString> secret; // a read that found an entry
        QString error;               // why the keyring did not answer
    };

    virtual Result read(const QString &key) = 0;
    virtual Result write(const QString &key, const QString &secret) = 0;
};

// The desktop's keyring through QtKeychain (the Secret Service on Linux),
// entries under the service "Quillary". Calls wait for the keyring's answer.
class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(const QString &service = QStringLiteral("Quillary"));
    Result read(const QString &key) override;
    Result write(const QString &key, const QString &secret) override;

private:
    QString m_service;
};

// The store the server settings use; the keyring unless one was set.
CredentialStore &credentialStore();
void setCredentialStore(std::unique_ptr<CredentialStore> store);
