// What a download needs decided about the server it talks to, asked of the
// program's server session (ServerSession, with the server settings): the
// account of the server, whether that account may go to an origin (over
// plain HTTP only once the user said so), whether a certificate that fails
// verification is trusted, which folder downloads go to, and the limits of
// every request. The client library knows only this interface; the session
// asks each question in one place and keeps the answers for the program's
// run. Without a session nothing is trusted, no account goes out
// unencrypted and a download needs a folder set beforehand.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QUrl>

class OVAccessBase;

// An account and the server it belongs to (scheme, host and port).
struct OVServerAccount {
    QUrl origin;
    QString user;
    QString password;
};

class OVSession {
public:
    virtual ~OVSession();

    // The account of the program's server settings, read now.
    virtual OVServerAccount account() const = 0;
    // True when an account may go to the origin: over HTTPS always, over
    // plain HTTP once the user said Yes (asked once an origin and run).
    virtual bool mayUseAccount(const QUrl &origin) = 0;
    // A certificate that failed verification for the URL's host and port:
    // true when the user trusts it (asked once a certificate, host and port).
    virtual bool trustsCertificate(const QUrl &url, const QStringList &errorTexts,
                                   const QSslCertificate &certificate) = 0;
    // The folder downloads go to: the configured one when it is a folder;
    // without one the user is asked. Empty when there is none; *why then
    // says why. Never the working folder.
    virtual QString downloadFolder(const QString &configured, QString *why) = 0;
    // The largest image file a download takes, and how long a request may
    // receive nothing before it is stopped.
    virtual qint64 maxFileBytes() const = 0;
    virtual int inactivityMs() const = 0;

    // The client asks this session about certificates and keeps its limits.
    void prepare(OVAccessBase &access);
    // The same rule without a session: the configured folder, when it is an
    // absolute path to a folder where a file dropped by a download or by the
    // link client cannot change how a program runs. Refused, as written and
    // wherever its links lead: the home folder itself, folders inside it
    // where programs keep settings or keys (any hidden folder such as
    // ~/.ssh, the settings and data folders of the desktop, and with them
    // ~/.config/autostart), and the system's own folders (/etc, /usr, ...).
    // Refused too, as ssh refuses such places for its keys, where another
    // user could replace what a download stored: a folder that is not the
    // user's or that others may write, and one inside a folder of the
    // user's, below the home folder, that others may write without the
    // sticky bit (a group that holds only the user counts as the user; under
    // an access control list, a named user or group that may write counts
    // as others), along the path as written and where its links lead. What holds the user's
    // folders (the home's parent, a site's /data) is refused only where
    // everyone may rename what is in it.
    static QString configuredFolder(const QString &configured, QString *why);
    // The reason a folder rule gave, as a sentence for the user.
    static QString folderRefusal(const QString &why);
    // Where a chooser of the download folder opens: the configured folder
    // when the rule takes it, else the user's download folder, else the
    // usual one inside home, the first the rule takes (made for the user
    // alone when missing).
    static QString folderToOffer(const QString &configured);
    // A certificate the user did not accept, said alike on every road.
    static QString certificateRefusal(const QString &host);
};
