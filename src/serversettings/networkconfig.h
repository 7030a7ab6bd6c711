// The image-database server settings: where the server is, the FTP and HTTP
// accounts, the upload paths and the path of the server's configuration
// document. Loaded from the defaults file beside the executable and the user
// settings over it; the two passwords live in the desktop's keyring.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

class QWidget;

class NetworkConfig {
public:
    QString hostName;
    QString ftpUserName;
    QString ftpPassword;
    QString transferPath;
    QString signalingPath;
    QString httpUserName;
    QString httpPassword;
    QString configDocumentPath; // read, never saved

    // Defaults file, then the user settings key by key; each password from
    // the keyring when it holds one, otherwise from the plain value, which a
    // user settings file then gives up to the keyring.
    void load();
    // Writes fields 1 to 7; the passwords go to the keyring only. Returns
    // false when no keyring answered: the passwords are then kept for this
    // session only, and *problem says why.
    bool save(QString *problem = nullptr) const;
    bool isIncomplete() const;
    // The transfer path and the HTTP user name joined and cleaned; empty when
    // the user name is not a single path segment.
    QString uploadFolder() const;

    static QUrl parseUrl(const QString &text);
    QUrl hostUrl() const;
    QUrl transferUrl() const;
    QUrl signalingUrl() const;

    // The login editing; nothing is saved when the user cancels. Returns
    // true when the dialog was accepted.
    bool editLogin(QWidget *parent = nullptr);

    // Copies an "orvanikconfig" file into the user settings after showing
    // what it would set and asking. Does not change this record.
    static bool importServerConfig(const QString &fileName, QWidget *parent = nullptr);

    // The settings an import file would write, in file order (key, value);
    // nothing for a missing, unreadable or malformed file.
    using Values = QList<QPair<QString, QString>>;
    static std::optional<Values> readServerConfig(const QString &fileName);
    // A host, transfer or signaling address of another scheme than http,
    // https or ftp; empty when every address is acceptable.
    static QString unacceptableAddress(const Values &values);
    // Writes the values to the user settings (passwords to the keyring).
    static bool writeValues(const Values &values, QString *problem = nullptr);

    static bool isSinglePathSegment(const QString &name);
    static bool isPasswordKey(const QString &key);
};
