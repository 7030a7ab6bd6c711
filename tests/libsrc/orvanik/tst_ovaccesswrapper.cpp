// Downloads behind viewer links, against a real local server.
#include "asuser.h"
#include "orvaniktesting.h"
#include "ovaccesswrapper.h"
#include "ovlinkurl.h"
#include "ovsession.h"
#include "serversession.h"

#include <QProcess>
#include <QSignalSpy>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tuple>
#include <vector>

using orvaniktesting::filesIn;
using orvaniktesting::freshFolder;
using orvaniktesting::Server;

namespace {

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestOVAccessWrapper : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_server = std::make_unique<Server>(); }
    void cleanupTestCase() { m_server.reset(); }

    void readsLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QUrl>("url");
        QTest::newRow("encoded url") << "vistrel://open?user=a&pass=b&url=http%3A%2F%2Fh%3A8080%2Fds%2Fimages%2F1"
                                     << QUrl("http://h:8080/ds/images/1");
        QTest::newRow("no url item") << "vistrel://open?user=a&pass=b" << QUrl();
    }
    void readsLinks()
    {
        QFETCH(QString, link);
        QFETCH(QUrl, url);
        QCOMPARE(OVLinkUrl(link).url(), url);
        QCOMPARE(OVLinkUrl(link).queryValue(QStringLiteral("absent")), QString());
    }

    void downloadsImageAndGobjectsBesideIt()
    {
        const QString folder = freshFolder(QStringLiteral("beside"));
        OVAccessWrapper wrapper;
        wrapper.setDownloadFolder(folder);
        QSignalSpy started(&wrapper, &OVAccessWrapper::startProcess);
        QSignalSpy finished(&wrapper, &OVAccessWrapper::finishProcess);
        QSignalSpy progress(&wrapper, &OVAccessWrapper::inProcess);
        const OVLinkUrl link(QStringLiteral("vistrel://open?url=")
                             + QString::fromLatin1(QUrl::toPercentEncoding(m_server->url("/ds/images/1").toString())));
        QVERIFY(wrapper.doDownload(link.url()));

        QCOMPARE(wrapper.imageFileName(), folder + QStringLiteral("/cells.png"));
        QCOMPARE(contents(wrapper.imageFileName()), contents(testsupport::outPath(QStringLiteral("served/cells.png"))));
        QCOMPARE(wrapper.gobjectsFileName(), folder + QStringLiteral("/cells.png.gox"));
        QVERIFY(contents(wrapper.gobjectsFileName()).contains("<gobject name=\"cells\" type=\"rectangle\">"));
        QCOMPARE(started.size(), 1);
        QCOMPARE(finished.size(), 1);
        QVERIFY(!progress.isEmpty());
        QVERIFY(progress.first().at(0).toString().endsWith(QLatin1Char(' ') + m_server->url("/ds/images/1").toString()));

        // A second download keeps the first pair and lands beside it.
        OVAccessWrapper again;
        again.setDownloadFolder(folder);
        again.doDownload(link.url(), m_server->url(QStringLiteral("/gobjects/7")));
        QCOMPARE(again.imageFileName(), folder + QStringLiteral("/cells-1.png"));
        QCOMPARE(again.gobjectsFileName(), folder + QStringLiteral("/cells-1.png.gox"));
        QCOMPARE(filesIn(folder), (QStringList{"cells-1.png", "cells-1.png.gox", "cells.png", "cells.png.gox"}));
    }

    void refusalsAreSaid_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("said");
        QTest::newRow("no such record") << "/ds/images/404" << "answered 404 (Not Found) for %1/ds/images/404";
        QTest::newRow("no image in the reply") << "/no-config.xml" << "no image record at %1/no-config.xml";
        QTest::newRow("the image is missing") << "/ds/images/9" << "answered 404 (Not Found) for %1/files/missing.png";
        QTest::newRow("a redirect to another host")
            << "/ds/images/redirected-away" << "sent %1/redirect-away elsewhere (http://localhost:";
        QTest::newRow("a redirect to another port") << "/ds/images/redirected-port"
                                                    << "another port or protocol of the same host";
        QTest::newRow("connection closed mid-body") << "/ds/images/cut-close" << "was lost after";
        QTest::newRow("connection reset mid-body") << "/ds/images/cut-reset" << "was lost after";
    }
    // What the server refused, or did not have, is said; the gobjects belong
    // to their image: when the image does not come, nothing is kept, not
    // even the document the server would have sent.
    void refusalsAreSaid()
    {
        QFETCH(QString, record);
        QFETCH(QString, said);
        const QString folder = freshFolder(QStringLiteral("failed"));
        OVAccessWrapper wrapper;
        wrapper.setDownloadFolder(folder);
        QVERIFY(wrapper.doDownload(m_server->url(record)));
        QVERIFY(wrapper.imageFileName().isEmpty());
        QVERIFY(wrapper.gobjectsFileName().isEmpty());
        QCOMPARE(filesIn(folder), QStringList());
        const QString expected = said.arg(m_server->url().toString());
        QVERIFY2(wrapper.errorText().contains(expected), qPrintable(wrapper.errorText() + " / " + expected));
    }

    // The image arrives, its gobjects do not: the image is kept, and why the
    // gobjects are missing is said apart.
    void missingGobjectsAreSaid()
    {
        const QString folder = freshFolder(QStringLiteral("no-gobjects"));
        OVAccessWrapper wrapper;
        wrapper.setDownloadFolder(folder);
        wrapper.doDownload(m_server->url(QStringLiteral("/ds/images/named-plain")));
        QCOMPARE(wrapper.imageFileName(), folder + QStringLiteral("/plain.png"));
        QCOMPARE(wrapper.errorText(), QString());
        QVERIFY2(wrapper.gobjectsErrorText().contains(QLatin1String("answered 404")),
                 qPrintable(wrapper.gobjectsErrorText()));
        QCOMPARE(filesIn(folder), QStringList{"plain.png"});
    }

    void namesFollowTheRule_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("name");
        QTest::newRow("UTF-8 reply") << "utf8" << QStringLiteral("日本.tif");
        QTest::newRow("Latin-1 reply") << "latin1" << QStringLiteral("Grün.tif");
        for (const auto &[row, key, stored] : orvaniktesting::hiddenNameRecords())
            QTest::newRow(row) << key << stored;
    }
    // The server's name decoded as its reply declares, never hidden, never
    // disguised.
    void namesFollowTheRule()
    {
        QFETCH(QString, record);
        QFETCH(QString, name);
        const QString folder = freshFolder(QStringLiteral("names"));
        OVAccessWrapper wrapper;
        wrapper.setDownloadFolder(folder);
        wrapper.doDownload(m_server->url(QStringLiteral("/ds/images/named-") + record));
        QCOMPARE(wrapper.imageFileName(), folder + QLatin1Char('/') + name);
        QCOMPARE(filesIn(folder), (QStringList{name, name + QStringLiteral(".gox")}));
        QCOMPARE(contents(wrapper.imageFileName()), contents(testsupport::outPath(QStringLiteral("served/cells.png"))));
    }

    void longNamesAreShortenedKeepingTheirExtension_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("extension");
        QTest::newRow("one extension") << "long" << ".tif";
        QTest::newRow("OME-TIFF") << "long-ome" << ".ome.tiff";
    }
    // An 80-character Japanese name (240 bytes) with its ".gox" and the
    // temporary name's extra bytes would pass the file system's 255: it is
    // shortened, keeping its extension (both parts of an OME-TIFF's), and a
    // second copy finds its free name at once.
    void longNamesAreShortenedKeepingTheirExtension()
    {
        QFETCH(QString, record);
        QFETCH(QString, extension);
        const QString folder = freshFolder(QStringLiteral("long"));
        const QString full = QStringLiteral("顕微鏡画像").repeated(16) + extension;
        QCOMPARE(full.size() - extension.size(), 80);
        QStringList names;
        for (int i = 0; i < 2; ++i) {
            OVAccessWrapper wrapper;
            wrapper.setDownloadFolder(folder);
            wrapper.doDownload(m_server->url(QStringLiteral("/ds/images/named-") + record));
            QVERIFY2(!wrapper.imageFileName().isEmpty(), qPrintable(wrapper.errorText()));
            const QString name = QFileInfo(wrapper.imageFileName()).fileName();
            const QString tail = (i == 0 ? QString() : QStringLiteral("-1")) + extension;
            QVERIFY2(name.endsWith(tail), qPrintable(name));
            QVERIFY(full.startsWith(name.left(name.size() - tail.size())));
            QVERIFY2(name.toUtf8().size() + 4 + OVDownloadFile::temporaryExtraBytes <= 255,
                     qPrintable(QString::number(name.toUtf8().size())));
            QVERIFY(name.toUtf8().size() > 200); // shortened, not cut to nothing
            QCOMPARE(wrapper.gobjectsFileName(), wrapper.imageFileName() + QStringLiteral(".gox"));
            names << name;
        }
        QCOMPARE(filesIn(folder).size(), 4);
    }

    // Without a download folder nothing goes to the working folder: the
    // session asks for one (the folder chosen is kept), and when the user
    // chooses none, nothing is asked of the server and the refusal says why.
    void withoutAFolderTheSessionAsks()
    {
        const QString work = freshFolder(QStringLiteral("working"));
        const QString chosen = freshFolder(QStringLiteral("chosen"));
        const QString before = QDir::currentPath();
        QDir::setCurrent(work);
        ServerSession session;
        QStringList reasons;
        QString answer = chosen;
        session.questions().downloadFolder = [&](const QString &reason) { return reasons << reason, answer; };
        OVAccessWrapper wrapper;
        wrapper.setSession(&session);
        wrapper.doDownload(m_server->url(QStringLiteral("/ds/images/named-hidden")));
        QCOMPARE(reasons, QStringList{"no download folder is set"});
        QCOMPARE(wrapper.imageFileName(), chosen + QStringLiteral("/bash_aliases"));
        QCOMPARE(wrapper.downloadFolder(), chosen);

        answer.clear();
        OVAccessWrapper refused;
        refused.setSession(&session);
        QSignalSpy progress(&refused, &OVAccessWrapper::inProcess);
        refused.doDownload(m_server->url(QStringLiteral("/ds/images/named-hidden")));
        QDir::setCurrent(before);
        QVERIFY(refused.imageFileName().isEmpty());
        QVERIFY2(refused.errorText().contains(QLatin1String("No download folder is set.")), qPrintable(refused.errorText()));
        QVERIFY(progress.isEmpty());
        QCOMPARE(filesIn(work), QStringList());
        QCOMPARE(filesIn(chosen), (QStringList{"bash_aliases", "bash_aliases.gox"}));
    }

    // A download folder where programs keep settings or keys is refused as
    // home is, as configured and as chosen when the session asks: nothing
    // is asked of the server and nothing lands there.
    void settingsFoldersAreRefused()
    {
        const QString home = freshFolder(QStringLiteral("home"));
        const QByteArray realHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home));
        const auto restore = qScopeGuard([&] { qputenv("HOME", realHome); });
        const QString keys = home + QStringLiteral("/.ssh");
        const QString autostart = home + QStringLiteral("/.config/autostart");
        QVERIFY(QDir().mkpath(keys) && QDir().mkpath(autostart));
        ServerSession session;
        QStringList reasons;
        session.questions().downloadFolder = [&](const QString &reason) { return reasons << reason, autostart; };
        OVAccessWrapper wrapper;
        wrapper.setSession(&session);
        wrapper.setDownloadFolder(keys);
        QSignalSpy progress(&wrapper, &OVAccessWrapper::inProcess);
        wrapper.doDownload(m_server->url(QStringLiteral("/ds/images/1")));
        QCOMPARE(reasons, QStringList{QStringLiteral("programs keep their settings or keys in %1, so it is not a "
                                                     "download folder")
                                          .arg(keys)});
        QVERIFY(wrapper.imageFileName().isEmpty());
        QVERIFY2(wrapper.errorText().contains(QStringLiteral("Programs keep their settings or keys in %1").arg(autostart)),
                 qPrintable(wrapper.errorText()));
        QVERIFY(progress.isEmpty());
        QCOMPARE(filesIn(keys), QStringList());
        QCOMPARE(filesIn(autostart), QStringList());
    }

    // A folder another user owns (here a 0777 one, as in /tmp) is refused,
    // also through a link of the user's own: its owner could replace a file
    // between its download and the viewer opening it.
    void folderOfAnotherUserIsRefused()
    {
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        const QString theirs = freshFolder(QStringLiteral("theirs"));
        QCOMPARE(::chmod(QFile::encodeName(theirs).constData(), 0777), 0);
        QCOMPARE(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
        const QString mine = freshFolder(QStringLiteral("mine"));
        QVERIFY(QFile::link(theirs, mine + QStringLiteral("/link")));
        for (const QString &folder : {theirs, mine + QStringLiteral("/link")}) {
            OVAccessWrapper wrapper;
            wrapper.setDownloadFolder(folder);
            QSignalSpy progress(&wrapper, &OVAccessWrapper::inProcess);
            wrapper.doDownload(m_server->url(QStringLiteral("/ds/images/1")));
            QCOMPARE(wrapper.errorText(),
                     QStringLiteral("The download folder %1 belongs to another user, who could replace the files "
                                    "stored there.")
                         .arg(folder));
            QVERIFY(wrapper.imageFileName().isEmpty());
            QVERIFY(progress.isEmpty());
            QCOMPARE(filesIn(theirs), QStringList());
        }
    }

    void foldersOthersMayChangeAreRefused_data()
    {
        QTest::addColumn<QString>("user");        // who asks
        QTest::addColumn<int>("parentMode");
        QTest::addColumn<QString>("parentOwner"); // user:group
        QTest::addColumn<bool>("home");           // a home folder of the user's between the two
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<QString>("folderOwner");
        QTest::addColumn<bool>("throughLink");    // configured as a link from a folder of root's
        // An access control list set last (setfacl -m), on the folder (F:) or
        // the parent (P:); empty: none.
        QTest::addColumn<QString>("acl");
        QTest::addColumn<QString>("refusal");     // %P the parent, %F the folder as configured; empty: taken
        const QString mode = QStringLiteral("others may write in the download folder %F (mode %1), so they could "
                                            "replace the files stored there");
        const QString parentMode = QStringLiteral("others may write in the folder %P (mode %1), which holds the "
                                                  "download folder %F, so they could replace it");
        const QString root = QStringLiteral("root:root"), nobody = QStringLiteral("nobody:nogroup");
        // www-data has a group of its own, as users of RHEL-family systems do
        // (umask 002); nogroup is shared by several accounts.
        const QString own = QStringLiteral("www-data:www-data"), shared = QStringLiteral("www-data:nogroup");
        QTest::newRow("own folder in a sticky folder open to all, as /tmp")
            << "root" << 01777 << root << false << 0755 << root << false << "" << "";
        QTest::newRow("own 0777 folder in a sticky folder")
            << "root" << 01777 << root << false << 0777 << root << false << "" << mode.arg("0777");
        QTest::newRow("own folder its group may write, the group root's alone")
            << "root" << 0755 << root << false << 0775 << root << false << "" << "";
        QTest::newRow("own folder inside another user's 0777 folder")
            << "root" << 0777 << nobody << false << 0755 << root << false << "" << parentMode.arg("0777");
        // The folder holding the user's own is the site's: its owner, as
        // root, could replace what is in it anyway.
        QTest::newRow("own folder inside another user's sticky folder")
            << "root" << 01777 << nobody << false << 0755 << root << false << "" << "";
        QTest::newRow("own folder inside root's 0777 folder without the sticky bit")
            << "root" << 0777 << root << false << 0755 << root << false << "" << parentMode.arg("0777");
        QTest::newRow("a link to a folder inside another user's 0777 folder")
            << "root" << 0777 << nobody << false << 0755 << root << true << "" << parentMode.arg("0777");
        QTest::newRow("a user's own folder under root's folders")
            << "nobody" << 0755 << root << false << 0755 << nobody << false << "" << "";
        QTest::newRow("a user's own 0777 folder in a sticky folder")
            << "nobody" << 01777 << root << false << 0777 << nobody << false << "" << mode.arg("0777");
        // The lab set-ups of umask 002 with a group of one's own.
        QTest::newRow("umask 002: own 0775 folder, the group the user's alone")
            << "www-data" << 0755 << root << false << 0775 << own << false << "" << "";
        QTest::newRow("own 0775 folder, a group shared with other users")
            << "www-data" << 0755 << root << false << 0775 << shared << false << "" << mode.arg("0775");
        QTest::newRow("inside the user's own 0775 folder, the group the user's alone")
            << "www-data" << 0775 << own << false << 0755 << own << false << "" << "";
        QTest::newRow("inside a folder of the user's that a shared group may write")
            << "www-data" << 0775 << shared << false << 0755 << own << false << "" << parentMode.arg("0775");
        QTest::newRow("in a home under a root:staff 2775 parent")
            << "www-data" << 02775 << QStringLiteral("root:staff") << true << 0775 << own << false << "" << "";
        QTest::newRow("in an NFS home whose parent shows as nobody's")
            << "www-data" << 0755 << nobody << true << 0755 << own << false << "" << "";
        QTest::newRow("own folder in /data of a lab admin")
            << "www-data" << 02775 << QStringLiteral("daemon:staff") << false << 0755 << own << false << "" << "";
        QTest::newRow("another user's group-writable folder")
            << "www-data" << 0755 << root << false << 0775 << QStringLiteral("daemon:www-data") << false << ""
            << "the download folder %F belongs to another user, who could replace the files stored there";
        // Under an access control list the group bits are its mask: a named
        // user or group that may write is someone else, as the group is.
        const QString aclFolder = QStringLiteral("the access control list of the download folder %F lets %1 write in "
                                                 "it, so they could replace the files stored there");
        QTest::newRow("own folder whose access control list lets another user write")
            << "www-data" << 0755 << root << false << 0755 << own << false << "F:u:nobody:rwx"
            << aclFolder.arg("user nobody");
        QTest::newRow("own folder whose access control list lets a shared group write")
            << "www-data" << 0755 << root << false << 0755 << own << false << "F:g:nogroup:rwx"
            << aclFolder.arg("group nogroup");
        QTest::newRow("in a folder of the user's whose access control list lets another user write")
            << "www-data" << 0755 << own << false << 0755 << own << false << "P:u:nobody:rwx"
            << "the access control list of the folder %P, which holds the download folder %F, lets user nobody "
               "write in it, so they could replace it";
        QTest::newRow("own folder whose access control list names the user's own group")
            << "www-data" << 0755 << root << false << 0755 << own << false << "F:g:www-data:rwx" << "";
        QTest::newRow("own folder whose access control list masks another user's write")
            << "www-data" << 0755 << root << false << 0755 << own << false << "F:u:nobody:rwx,m::r-x" << "";
    }
    // Where others may replace a downloaded file before the viewer opens it,
    // the folder is refused with the reason, wherever its links lead; a
    // folder only its user may change is taken, also inside /tmp, also where
    // its group holds the user alone, and whoever holds the user's folders
    // (the home's parent, a site's /data).
    void foldersOthersMayChangeAreRefused()
    {
        if (::geteuid() != 0)
            QSKIP("giving folders to other users needs root");
        QFETCH(QString, user);
        QFETCH(int, parentMode);
        QFETCH(QString, parentOwner);
        QFETCH(bool, home);
        QFETCH(int, folderMode);
        QFETCH(QString, folderOwner);
        QFETCH(bool, throughLink);
        QFETCH(QString, acl);
        QFETCH(QString, refusal);
        const passwd *asker = ::getpwnam(user.toLocal8Bit().constData());
        QVERIFY2(asker, qPrintable(QStringLiteral("the test needs the account %1 (Debian's base-passwd)").arg(user)));
        const uid_t uid = asker->pw_uid;
        const gid_t gid = asker->pw_gid;
        const QString base = freshFolder(QStringLiteral("rule"));
        const QString parent = base + QStringLiteral("/parent");
        const QString homeFolder = parent + QStringLiteral("/home");
        const QString folder = (home ? homeFolder : parent) + QStringLiteral("/downloads");
        QVERIFY(QDir().mkpath(folder));
        std::vector<std::tuple<QString, int, QString>> layout{{folder, folderMode, folderOwner},
                                                              {parent, parentMode, parentOwner}};
        if (home)
            layout.emplace_back(homeFolder, 0700, user + QLatin1Char(':') + QString::number(gid));
        for (const auto &[path, mode, owner] : layout) {
            const passwd *account = ::getpwnam(owner.section(QLatin1Char(':'), 0, 0).toLocal8Bit().constData());
            const QString groupName = owner.section(QLatin1Char(':'), 1);
            const group *byName = ::getgrnam(groupName.toLocal8Bit().constData());
            bool numeric = false;
            const gid_t groupId = byName ? byName->gr_gid : gid_t(groupName.toUInt(&numeric));
            QVERIFY2(account && (byName || numeric), qPrintable(QStringLiteral("the test needs %1").arg(owner)));
            QCOMPARE(::chown(QFile::encodeName(path).constData(), account->pw_uid, groupId), 0);
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        }
        if (!acl.isEmpty()) {
            QProcess setfacl;
            setfacl.start(QStringLiteral("setfacl"),
                          {QStringLiteral("-m"), acl.mid(2), acl.startsWith(QLatin1Char('F')) ? folder : parent});
            QVERIFY2(setfacl.waitForFinished(10000) && setfacl.exitCode() == 0,
                     qPrintable(QStringLiteral("the test needs setfacl (Debian's acl): ")
                                + QString::fromLocal8Bit(setfacl.readAllStandardError())));
        }
        QString configured = folder;
        if (throughLink) {
            configured = base + QStringLiteral("/link");
            QVERIFY(QFile::link(folder, configured));
        }
        const QString said = testsupport::asUser(uid, gid, [&] {
            qputenv("HOME", QFile::encodeName(home ? homeFolder : QStringLiteral("/nonexistent")));
            qunsetenv("XDG_CONFIG_HOME");
            qunsetenv("XDG_DATA_HOME");
            QString why;
            return OVSession::configuredFolder(configured, &why).isEmpty() ? why : QStringLiteral("taken");
        });
        refusal.replace(QLatin1String("%P"), parent).replace(QLatin1String("%F"), configured);
        QCOMPARE(said, refusal.isEmpty() ? QStringLiteral("taken") : refusal);
    }

    void offeredFolderIsTaken_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("downloadsMode"); // of a ~/Downloads there before; 0: none
        QTest::addColumn<int>("offeredMode");   // of ~/Downloads, offered
        QTest::newRow("a group of the user's own, no Downloads yet") << "www-data" << 0 << 0700;
        QTest::newRow("a shared group, no Downloads yet") << "nobody" << 0 << 0700;
        QTest::newRow("a group of the user's own, Downloads 0775 there") << "www-data" << 0775 << 0775;
    }
    // Under umask 002, the folder a download-folder chooser opens at is one
    // the rule takes: made for the user alone where it is missing, kept as it
    // is where it is there.
    void offeredFolderIsTaken()
    {
        if (::geteuid() != 0)
            QSKIP("giving folders to other users needs root");
        QFETCH(QString, user);
        QFETCH(int, downloadsMode);
        QFETCH(int, offeredMode);
        const passwd *account = ::getpwnam(user.toLocal8Bit().constData());
        QVERIFY2(account, qPrintable(QStringLiteral("the test needs the account %1 (Debian's base-passwd)").arg(user)));
        const uid_t uid = account->pw_uid;
        const gid_t gid = account->pw_gid;
        const QString home = freshFolder(QStringLiteral("offered-home"));
        QCOMPARE(::chown(QFile::encodeName(home).constData(), uid, gid), 0);
        QCOMPARE(::chmod(QFile::encodeName(home).constData(), 0755), 0);
        if (downloadsMode != 0) {
            const QByteArray there = QFile::encodeName(home + QStringLiteral("/Downloads"));
            QVERIFY(::mkdir(there.constData(), 0700) == 0 && ::chown(there.constData(), uid, gid) == 0
                    && ::chmod(there.constData(), mode_t(downloadsMode)) == 0);
        }
        const QString said = testsupport::asUser(uid, gid, [&] {
            ::umask(002);
            qputenv("HOME", QFile::encodeName(home));
            qunsetenv("XDG_CONFIG_HOME");
            qunsetenv("XDG_DATA_HOME");
            const QString folder = OVSession::folderToOffer(QString());
            QString why;
            return folder + QLatin1Char(' ')
                + (OVSession::configuredFolder(folder, &why).isEmpty() ? why : QStringLiteral("taken"));
        });
        const QString downloads = home + QStringLiteral("/Downloads");
        QCOMPARE(said, downloads + QStringLiteral(" taken"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(downloads).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), offeredMode);
        QCOMPARE(st.st_uid, uid);
    }

    // A name taken by a link, even one that leads nowhere, is not free: the
    // download goes elsewhere in the folder and nothing lands at the target.
    void neverWritesThroughALink()
    {
        const QString folder = freshFolder(QStringLiteral("links"));
        const QString outside = freshFolder(QStringLiteral("outside"));
        QVERIFY(QFile::link(outside + QStringLiteral("/image"), folder + QStringLiteral("/cells.png")));
        QVERIFY(QFile::link(outside + QStringLiteral("/gobjects"), folder + QStringLiteral("/cells-1.png.gox")));
        OVAccessWrapper wrapper;
        wrapper.setDownloadFolder(folder);
        wrapper.doDownload(m_server->url(QStringLiteral("/ds/images/1")));
        QCOMPARE(wrapper.imageFileName(), folder + QStringLiteral("/cells-2.png"));
        QCOMPARE(wrapper.gobjectsFileName(), folder + QStringLiteral("/cells-2.png.gox"));
        QCOMPARE(filesIn(outside), QStringList());
        QCOMPARE(QFileInfo(folder + QStringLiteral("/cells.png")).symLinkTarget(), outside + QStringLiteral("/image"));
        QCOMPARE(filesIn(folder), (QStringList{"cells-1.png.gox", "cells-2.png", "cells-2.png.gox", "cells.png"}));
    }

    // The reply goes to disk as it arrives: the program's heap stays small
    // whatever the size, and progress names the whole.
    void downloadsStreamToDisk()
    {
        constexpr qint64 size = 192 * 1024 * 1024;
        const QString folder = freshFolder(QStringLiteral("big"));
        OVAccessWrapper wrapper;
        wrapper.setDownloadFolder(folder);
        const qint64 before = orvaniktesting::liveHeapBytes();
        qint64 peak = before;
        uint lastTotal = 0;
        connect(&wrapper, &OVAccessWrapper::inProcess, this, [&](const QString &, uint, uint total) {
            peak = std::max(peak, orvaniktesting::liveHeapBytes());
            lastTotal = std::max(lastTotal, total);
        });
        wrapper.doDownload(m_server->url(QStringLiteral("/ds/images/stream-%1").arg(size)));
        QCOMPARE(wrapper.imageFileName(), folder + QStringLiteral("/stream.raw"));
        QCOMPARE(QFileInfo(wrapper.imageFileName()).size(), size);
        QCOMPARE(lastTotal, uint(size));
        QVERIFY2(peak - before < 64 * 1024 * 1024, qPrintable(QStringLiteral("%1 MiB held").arg((peak - before) >> 20)));
    }

    // A disk that fills up during a download: the reason is the system's,
    // and nothing of the file is left.
    void fullDiskSaysWhy()
    {
        testsupport::SmallDisk disk(testsupport::outPath(QStringLiteral("small-disk")));
        QVERIFY2(disk.mounted, qPrintable(disk.error));
        // A download folder only its user may write.
        QCOMPARE(::chmod(QFile::encodeName(disk.path).constData(), 0755), 0);
        QVERIFY(disk.leaveRoom(8192));
        OVAccessWrapper wrapper;
        wrapper.setDownloadFolder(disk.path);
        wrapper.doDownload(m_server->url(QStringLiteral("/ds/images/stream-65536")));
        QVERIFY(wrapper.imageFileName().isEmpty());
        QVERIFY2(wrapper.errorText().contains(QLatin1String("Cannot write the download: No space left on device")),
                 qPrintable(wrapper.errorText()));
        QCOMPARE(filesIn(disk.path), QStringList{"filler"});
    }

    void limitsStopADownload_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("said");
        QTest::newRow("declared too large") << "stream-5242880" << "larger than the limit of 4 MiB";
        QTest::newRow("endless body") << "stream-endless" << "larger than the limit of 4 MiB";
        QTest::newRow("stalled server") << "stream-stall65536" << "sent nothing for 0.5 seconds";
    }
    // A reply larger than the limit, one without end and a server that stops
    // sending are each stopped with their reason, and leave nothing behind.
    void limitsStopADownload()
    {
        QFETCH(QString, record);
        QFETCH(QString, said);
        const QString folder = freshFolder(QStringLiteral("limits"));
        OVAccessWrapper wrapper;
        wrapper.setDownloadFolder(folder);
        wrapper.access().setMaxFileSize(4 * 1024 * 1024);
        wrapper.access().setInactivityLimit(500);
        wrapper.doDownload(m_server->url(QStringLiteral("/ds/images/") + record));
        QVERIFY(wrapper.imageFileName().isEmpty());
        QVERIFY2(wrapper.errorText().contains(said), qPrintable(wrapper.errorText()));
        QCOMPARE(filesIn(folder), QStringList());
    }

    // Cancel ends the download while the server holds its answer or the
    // rest of the body, and the steps after it do not run.
    void cancelEndsTheRunningDownload_data()
    {
        QTest::addColumn<QString>("record");
        QTest::newRow("server slow to answer") << "/ds/images/5";
        QTest::newRow("server stalled in the body") << "/ds/images/stream-stall65536";
    }
    void cancelEndsTheRunningDownload()
    {
        QFETCH(QString, record);
        const QString folder = freshFolder(QStringLiteral("cancel"));
        OVAccessWrapper wrapper;
        wrapper.setDownloadFolder(folder);
        QSignalSpy progress(&wrapper, &OVAccessWrapper::inProcess);
        m_server->onNextHold(&wrapper, [&wrapper] { wrapper.doCancel(); });
        QVERIFY(wrapper.doDownload(m_server->url(record)));
        // Unended, the slow server's answer would have been downloaded, the
        // stalled one's reported by the inactivity limit.
        QVERIFY(wrapper.access().lastCanceled());
        QVERIFY(wrapper.imageFileName().isEmpty());
        QCOMPARE(wrapper.errorText(), QString());
        QCOMPARE(filesIn(folder), QStringList());
        // Nothing was asked of the server after the cancel.
        const QString last = progress.last().at(0).toString();
        QVERIFY2(!last.contains(QLatin1String("gobjects")), qPrintable(last));
    }

    void accountOnlyForTheConfiguredServer_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("consent");
        QTest::addColumn<int>("questions");
        QTest::addColumn<bool>("arrives");
        QTest::newRow("the configured server") << "127.0.0.1" << "127.0.0.1" << true << 1 << true;
        QTest::newRow("plain HTTP refused") << "127.0.0.1" << "127.0.0.1" << false << 1 << false;
        QTest::newRow("another origin") << "127.0.0.1" << "localhost" << true << 0 << false;
        QTest::newRow("no account, the link's own") << "" << "127.0.0.1" << true << 0 << false;
    }
    // A link to the server of the program's settings downloads with that
    // account (after asking, over plain HTTP); a link to another server, or
    // an account written into the link, gets nothing.
    void accountOnlyForTheConfiguredServer()
    {
        QFETCH(QString, origin);
        QFETCH(QString, link);
        QFETCH(bool, consent);
        QFETCH(int, questions);
        QFETCH(bool, arrives);
        const QString folder = freshFolder(QStringLiteral("account"));
        OVAccessWrapper wrapper;
        wrapper.setDownloadFolder(folder);
        int asked = 0;
        ServerSession session;
        session.questions().plainHttp = [&](const QStringList &) { return ++asked, consent; };
        session.setAccount({origin.isEmpty() ? QUrl() : m_server->url({}, origin),
                            origin.isEmpty() ? QString() : QStringLiteral("alice"),
                            origin.isEmpty() ? QString() : QStringLiteral("secret")});
        wrapper.setSession(&session);
        const OVLinkUrl url(QStringLiteral("vistrel://open?user=alice&pass=secret&url=")
                            + QString::fromLatin1(
                                QUrl::toPercentEncoding(m_server->url(QStringLiteral("/ds/images/private"), link).toString())));
        wrapper.doDownload(url.url());
        QCOMPARE(asked, questions);
        QCOMPARE(wrapper.imageFileName().isEmpty(), !arrives);
        if (arrives) {
            QCOMPARE(contents(wrapper.imageFileName()), contents(testsupport::outPath(QStringLiteral("served/cells.png"))));
            QVERIFY(QFile::exists(wrapper.imageFileName() + QStringLiteral(".gox")));
        } else {
            QCOMPARE(filesIn(folder), QStringList());
        }
    }

    // A self-signed certificate the user does not accept: the download says
    // so in the words the upload uses, and nothing lands.
    void refusedCertificateIsSaid()
    {
        const auto made = orvaniktesting::selfSignedCertificate(QStringLiteral("refused"));
        QVERIFY2(!made.cert.isEmpty(), "openssl could not make a certificate");
        Server tls({made.cert, made.key});
        const QString folder = freshFolder(QStringLiteral("refused-certificate"));
        ServerSession session;
        QStringList asked;
        session.questions().certificate = [&](const QString &text) { return asked << text, false; };
        OVAccessWrapper wrapper;
        wrapper.setSession(&session);
        wrapper.setDownloadFolder(folder);
        wrapper.doDownload(tls.url(QStringLiteral("/ds/images/1")));
        QCOMPARE(asked.size(), 1);
        QVERIFY(wrapper.imageFileName().isEmpty());
        QCOMPARE(wrapper.errorText(), QStringLiteral("The certificate of 127.0.0.1 was not accepted; nothing was sent."));
        QCOMPARE(filesIn(folder), QStringList());
    }

    void accountGoesOnlyToTheServer()
    {
        OVAccessWrapper wrapper;
        wrapper.setUserName(QStringLiteral("anna"));
        wrapper.setPassword(QStringLiteral("pw"));
        wrapper.access().setUrl(m_server->url());
        QCOMPARE(wrapper.access().getText(m_server->url(QStringLiteral("/whoami"))), QStringLiteral("anna:pw"));
        QCOMPARE(wrapper.access().getText(m_server->url(QStringLiteral("/whoami"), QStringLiteral("localhost"))),
                 QStringLiteral("none"));
    }

private:
    std::unique_ptr<Server> m_server;
};

QTEST_MAIN(TestOVAccessWrapper)
#include "tst_ovaccesswrapper.moc"
