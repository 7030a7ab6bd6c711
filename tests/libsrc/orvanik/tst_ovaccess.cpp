// The image-database client against a real local server.
#include "orvaniktesting.h"
#include "ovaccess.h"
#include "ovdownloadfile.h"
#include "serversession.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSignalSpy>

using orvaniktesting::Server;

// Qt Test runs these private slots in declaration order, and each foo_data slot supplies the rows
// for the slot foo that follows. Most slots share one local server; the TLS and default-port cases
// start their own.
class TestOVAccess : public QObject {
    Q_OBJECT
private slots:
    // One server is started for the whole run and answers every fixed path the slots below
    // request.
    void initTestCase() { m_server = std::make_unique<Server>(); }
    // Stopping the server here, after the last slot, keeps it alive for every test that uses
    // m_server.
    void cleanupTestCase() { m_server.reset(); }

    void findsRecordsByTag()
    {
        OVAccess access;
        // The search URL is the dataset path itself; findImages sends the tag expression to it and
        // parses the records that come back.
        access.setUrl(m_server->url(QStringLiteral("/ds/images")));
        // The query holds '&', a blank and a non-ASCII letter, so it must reach the server
        // encoded; the server answers two records only to this exact text.
        const QList<OVImageResource> images = access.findImages(QStringLiteral("stain:DAPI & ü"));
        QCOMPARE(images.size(), 2);
        // uri and src come back as full URL strings on the same host and port as the server.
        QCOMPARE(images[0].uri, m_server->url(QStringLiteral("/ds/images/1")).toString());
        QCOMPARE(images[0].src, m_server->url(QStringLiteral("/files/cells.png")).toString());
        // A record that has a timestamp gives a full date and time; the second record has none, so
        // its ts stays null (checked below).
        QCOMPARE(images[0].ts, QDateTime(QDate(2008, 6, 30), QTime(14, 22, 5)));
        QCOMPARE(images[0].perm, 1);
        // text() takes the server's base URL and shows the record's path relative to it, followed
        // by the five sizes in parentheses: 512x256x1x1x3 here, where x is 512 (checked through
        // getImageInfo below).
        QCOMPARE(images[0].text(m_server->url()), QStringLiteral("/ds/images/1 ( 512x256x1x1x3 )"));
        QCOMPARE(images[1].ch, 1);
        QVERIFY(images[1].ts.isNull());
        // A query that matches nothing gives an empty list, not an error.
        QVERIFY(access.findImages(QStringLiteral("nothing")).isEmpty());

        const OVImageResource one = access.getImageInfo(m_server->url(QStringLiteral("/ds/images/1")));
        QCOMPARE(one.x, 512);
        QCOMPARE(one.src, images[0].src);
        const OVImageResource none = access.getImageInfo(m_server->url(QStringLiteral("/ds/images/404")));
        // An unknown record yields a default resource: every string is empty, ts is null and x is
        // 0.
        QVERIFY(none.uri.isEmpty() && none.src.isEmpty() && none.ts.isNull() && none.x == 0);
    }

    // Each row pairs a served path with the name getFileName should report; an empty expected name
    // stands for the fallback name that fileNames builds from the URL.
    void fileNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("folders removed") << "/files/cells.png" << "cells.png";
        QTest::newRow("first tag not filename") << "/files/second.png" << "";
        // A declared name of ".." is reduced to nothing by bareName, so the fallback is used.
        QTest::newRow("dot-dot") << "/files/dots.png" << "";
        QTest::newRow("not found") << "/files/unknown.png" << "";
        // The server declares the encoding of the name; the client must decode it by that
        // declaration.
        QTest::newRow("UTF-8 as declared") << "/named/utf8/cells.png" << QStringLiteral("日本.tif");
        QTest::newRow("Latin-1 as declared") << "/named/latin1/cells.png" << QStringLiteral("Grün.tif");
        // Leading dots are stripped, so a hidden name becomes a visible one rather than being
        // refused.
        QTest::newRow("never hidden") << "/named/hidden/cells.png" << "bash_aliases";
        QTest::newRow("blank before the dot") << "/named/blank-dot/cells.png" << "bashrc";
        QTest::newRow("no-break space before the dot") << "/named/nbsp-dot/cells.png" << "bash_aliases";
        // The override character is dropped, so the name reads in stored order and shows its real
        // extension, .exe.
        QTest::newRow("right-to-left override") << "/named/override/cells.png" << "gpj.exe";
    }

    // Each row gives a raw name and the bare name expected from it; bareNames also checks that the
    // bare name maps to itself.
    void bareNames_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("bare");
        QTest::newRow("plain") << "cells.tif" << "cells.tif";
        // Both '\' and '/' count as folder separators, so only the part after the last one of
        // either kind is kept.
        QTest::newRow("folders of both kinds") << "C:\\data\\run 1/cells.tif" << "cells.tif";
        QTest::newRow("dot") << ".bashrc" << "bashrc";
        QTest::newRow("dots") << "...bashrc" << "bashrc";
        QTest::newRow("blank, dot") << " .bashrc" << "bashrc";
        QTest::newRow("dot, blank, dot") << ". .profile" << "profile";
        // Dots and invisible characters are stripped from the front repeatedly until neither kind
        // is left.
        QTest::newRow("tab, newline, blank, dot") << "\t\n .bash_logout" << "bash_logout";
        QTest::newRow("no-break space") << QStringLiteral("\u00a0.bash_aliases") << "bash_aliases";
        QTest::newRow("narrow no-break space") << QStringLiteral("\u202f.bashrc") << "bashrc";
        QTest::newRow("em space") << QStringLiteral("\u2003.bashrc") << "bashrc";
        QTest::newRow("ideographic space") << QStringLiteral("\u3000.bashrc") << "bashrc";
        QTest::newRow("next line (C1)") << QStringLiteral("\u0085.bashrc") << "bashrc";
        QTest::newRow("line separator") << QStringLiteral("\u2028.bashrc") << "bashrc";
        QTest::newRow("Hangul filler") << QStringLiteral("\u3164.bashrc") << "bashrc";
        QTest::newRow("zero-width space") << QStringLiteral("\u200b.bashrc") << "bashrc";
        QTest::newRow("zero-width joiner") << QStringLiteral("\u200d.bashrc") << "bashrc";
        QTest::newRow("byte-order mark") << QStringLiteral("\ufeff.profile") << "profile";
        QTest::newRow("Mongolian vowel separator") << QStringLiteral("\u180e.profile") << "profile";
        QTest::newRow("isolates around") << QStringLiteral("\u2066.bashrc\u2069") << "bashrc";
        // This character takes two UTF-16 units in a QString, so the rule must work on whole code
        // points, not single units.
        QTest::newRow("tag character (outside the BMP)") << QStringLiteral("\U000E0001.bashrc") << "bashrc";
        QTest::newRow("all kinds, mixed") << QStringLiteral(" \u200b.\u00a0\ufeff. .bashrc") << "bashrc";
        QTest::newRow("right-to-left override") << QStringLiteral("\u202egpj.exe") << "gpj.exe";
        // Format characters are removed wherever they appear, not only at the front.
        QTest::newRow("override inside") << QStringLiteral("report\u202efdp.exe") << "reportfdp.exe";
        QTest::newRow("left-to-right mark inside") << QStringLiteral("a\u200e.tif") << "a.tif";
        // Trailing dots and blanks of any kind are trimmed as well.
        QTest::newRow("trailing dot and blanks") << QStringLiteral("cells.tif. \u00a0") << "cells.tif";
        // Ordinary blanks inside a name are kept.
        QTest::newRow("blanks inside kept") << "run 1 cells.tif" << "run 1 cells.tif";
        QTest::newRow("letters outside the BMP kept") << QStringLiteral("\U0001F52C.tif") << QStringLiteral("\U0001F52C.tif");
        // When nothing is left, the result is the empty string; bareName itself supplies no
        // fallback.
        QTest::newRow("nothing left") << QStringLiteral(". \u202e.") << "";
        QTest::newRow("dot-dot") << "a/.." << "";
    }
    // Nothing that hides a name or disguises it survives, whatever the order.
    void bareNames()
    {
        QFETCH(QString, given);
        QFETCH(QString, bare);
        // The first comparison checks the rule itself.
        QCOMPARE(OVDownloadFile::bareName(given), bare);
        // Applying bareName to its own result must change nothing, so no order of stripping can
        // uncover a new leading dot or blank that a second pass would remove.
        QCOMPARE(OVDownloadFile::bareName(bare), bare);
    }

    // A message shows the characters the rule drops, never obeys them.
    void visibleNames()
    {
        // Each character that bareName would drop is written as <U+hex> in upper case, with at
        // least four digits.
        QCOMPARE(OVDownloadFile::visibleName(QStringLiteral("\u202egpj.exe")), QStringLiteral("<U+202E>gpj.exe"));
        // A plain blank and a dot are shown as they are; only the newline is escaped, giving
        // <U+000A>.
        QCOMPARE(OVDownloadFile::visibleName(QStringLiteral(" .bashrc\n")), QStringLiteral(" .bashrc<U+000A>"));
        // A code point outside the BMP is shown whole, with five digits, not as two surrogate
        // halves.
        QCOMPARE(OVDownloadFile::visibleName(QStringLiteral("\U000E0001x")), QStringLiteral("<U+E0001>x"));
    }

    // Each row gives a name and the name a second copy should get. ".ome.tif" counts as one
    // extension in any letter case, while ".ome" alone is treated as an ordinary extension.
    void freeNamesKeepTheExtension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("second");
        QTest::newRow("one extension") << "cells.tif" << "cells-1.tif";
        QTest::newRow("OME-TIFF") << "cells.ome.tif" << "cells-1.ome.tif";
        QTest::newRow("OME-TIFF, long form") << "cells.OME.tiff" << "cells-1.OME.tiff";
        QTest::newRow("no extension") << "cells" << "cells-1";
        QTest::newRow("only the OME part") << "cells.ome" << "cells-1.ome";
    }
    // A second copy is numbered before the whole extension, so an OME-TIFF
    // stays one.
    void freeNamesKeepTheExtension()
    {
        QFETCH(QString, name);
        QFETCH(QString, second);
        // The folder starts empty, so the first call must return the requested name unchanged.
        const QString folder = orvaniktesting::freshFolder(QStringLiteral("free"));
        QCOMPARE(ovFreePath(folder, name), folder + QLatin1Char('/') + name);
        QFile taken(folder + QLatin1Char('/') + name);
        // Opening for writing creates the file, so the name is now taken on disk.
        QVERIFY(taken.open(QIODevice::WriteOnly));
        // With the name taken, the next free name gets "-1" before the whole extension, for
        // example cells.ome.tif becoming cells-1.ome.tif.
        QCOMPARE(ovFreePath(folder, name), folder + QLatin1Char('/') + second);
    }

    // Each row gives raw reply bytes, the Content-Type header value and the text expected after
    // decoding.
    void decodesAsDeclared_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("text");
        QTest::newRow("XML, UTF-8 by default") << QByteArray("<a v=\"\xe6\x97\xa5\"/>") << QByteArray("text/xml")
                                               << QStringLiteral("<a v=\"日\"/>");
        // Without a charset in the header, the encoding named in the XML declaration is used, so
        // 0xFC decodes to ü.
        QTest::newRow("XML declaration") << QByteArray("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xfc</a>")
                                         << QByteArray("application/xml")
                                         << QStringLiteral("<?xml version='1.0' encoding='ISO-8859-1'?><a>ü</a>");
        // A charset in the header wins over the declaration. Only the decoding follows the header;
        // the declaration text itself is left unchanged.
        QTest::newRow("header over declaration")
            << QByteArray("<?xml version='1.0' encoding='UTF-8'?><a>\xfc</a>")
            << QByteArray("text/xml; charset=\"iso-8859-1\"") << QStringLiteral("<?xml version='1.0' encoding='UTF-8'?><a>ü</a>");
        // An unknown charset name falls back to UTF-8, so C3 BC decodes to ü.
        QTest::newRow("unknown charset reads as UTF-8") << QByteArray("\xc3\xbc") << QByteArray("text/plain; charset=x-none")
                                                        << QStringLiteral("ü");
        // The literal is split in two because a hex escape takes every hex digit that follows, and
        // "\xe9c" would be one escape. Undeclared bytes that are not valid UTF-8 are read one byte
        // per character, so 0xE9 gives é.
        QTest::newRow("undeclared, not UTF-8") << QByteArray("s\xe9" "cret") << QByteArray("text/plain")
                                               << QStringLiteral("sécret");
    }
    void decodesAsDeclared()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, text);
        // decodeReply is static, so it is tested here without any request being made.
        QCOMPARE(OVAccessBase::decodeReply(body, contentType), text);
    }
    void fileNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        OVAccess access;
        const QUrl url = m_server->url(path);
        // getFileName asks the server about the URL and returns the name it gets from there, or
        // the fallback name.
        const QString name = access.getFileName(url);
        if (expected.isEmpty()) {
            expected = QStringLiteral("orvanik_image_http%3A%2F%2F127.0.0.1%3A") + QString::number(m_server->port())
                + QString(path).replace(QLatin1Char('/'), QStringLiteral("%2F"));
        }
        QCOMPARE(name, expected);
    }

    void readsFilesAndThumbnails()
    {
        OVAccess access;
        const QString target = testsupport::outPath(QStringLiteral("cells.png"));
        // getImageFile returns 0 on success and writes the download to the target path.
        QCOMPARE(access.getImageFile(m_server->url(QStringLiteral("/files/cells.png")), target), 0);
        QFile got(target), served(testsupport::outPath(QStringLiteral("served/cells.png")));
        QVERIFY(got.open(QIODevice::ReadOnly) && served.open(QIODevice::ReadOnly));
        // The downloaded bytes must equal the copy the server serves from the served folder.
        QCOMPARE(got.readAll(), served.readAll());

        const QPixmap thumb = access.getThumbnail(m_server->url(QStringLiteral("/files/cells.png")));
        // The thumbnail is the served picture decoded into a pixmap.
        QCOMPARE(thumb.size(), QSize(4, 3));
        // A path the server does not have gives a null pixmap, not an error.
        QVERIFY(access.getThumbnail(m_server->url(QStringLiteral("/nothing/here.png"))).isNull());
    }

    void readsTagsAndGobjects()
    {
        OVAccess access;
        const QUrl image = m_server->url(QStringLiteral("/ds/images/1"));
        const QHash<QString, QString> tags = access.getTags(image);
        // All three tags count, including one whose value is empty; that tag is still present, not
        // skipped.
        QCOMPARE(tags.size(), 3);
        QCOMPARE(tags.value(QStringLiteral("stain")), QStringLiteral("GFP"));
        QVERIFY(tags.contains(QStringLiteral("empty")));
        // A missing record gives an empty hash.
        QVERIFY(access.getTags(m_server->url(QStringLiteral("/ds/images/404"))).isEmpty());
        // Read as text, whatever encoding it declares: too deep, whatever its subset.
        QVERIFY(access.getTags(m_server->url(QStringLiteral("/ds/images/deep"))).isEmpty());

        // getGobjectsText takes the image URL, while getGobjectsUrlText takes a gobjects URL
        // directly; both return the XML as text.
        QVERIFY(access.getGobjectsText(image).contains(QStringLiteral("<gobject name=\"cells\" type=\"rectangle\">")));
        QVERIFY(access.getGobjectsUrlText(m_server->url(QStringLiteral("/gobjects/7"))).contains(QStringLiteral("<vertex")));
        const QString file = testsupport::outPath(QStringLiteral("g.gox"));
        // getGobjectsFile returns 0 on success, like getImageFile, and writes a non-empty file.
        QCOMPARE(access.getGobjectsFile(image, file), 0);
        QVERIFY(QFileInfo(file).size() > 0);
    }

    void readsConfiguration()
    {
        OVVXAccess access;
        // fetchConfig reads the transfer and notify paths from the server's configuration and
        // stores them in these public strings.
        QVERIFY(access.fetchConfig(m_server->url(QStringLiteral("/config.xml"))));
        QCOMPARE(access.transfer, QStringLiteral("/upload/put"));
        QCOMPARE(access.notify, QStringLiteral("/upload/notify"));
        // Attributes or elements that are missing leave the strings as they were.
        QVERIFY(access.fetchConfig(m_server->url(QStringLiteral("/config-no-notify.xml"))));
        QCOMPARE(access.transfer, QStringLiteral("/other/put"));
        QCOMPARE(access.notify, QStringLiteral("/upload/notify"));
        // A document that has neither setting still counts as success, and the earlier values
        // stay.
        QVERIFY(access.fetchConfig(m_server->url(QStringLiteral("/no-config.xml"))));
        QCOMPARE(access.transfer, QStringLiteral("/other/put"));
        // A well-formed error page is no configuration; neither is runaway nesting.
        QVERIFY(!access.fetchConfig(m_server->url(QStringLiteral("/missing.xml"))));
        QVERIFY(!access.fetchConfig(m_server->url(QStringLiteral("/deep.xml"))));
        // Nothing is expected to listen on port 1, so the connection fails and fetchConfig reports
        // false.
        QVERIFY(!access.fetchConfig(QUrl(QStringLiteral("http://127.0.0.1:1/config.xml"))));
        // None of the failures above touched the stored values.
        QCOMPARE(access.notify, QStringLiteral("/upload/notify"));
    }

    void failuresKeepTheBody()
    {
        OVAccess access;
        QByteArray body;
        QBuffer buffer(&body);
        buffer.open(QIODevice::WriteOnly);
        // get returns 1 on failure, yet the error page it received is still written to the device.
        QCOMPARE(access.get(m_server->url(QStringLiteral("/missing")), &buffer), 1);
        QCOMPARE(body, QByteArray("<html><body>not found</body></html>"));
        // getBuffer returns the same error body rather than an empty array.
        QCOMPARE(access.getBuffer(m_server->url(QStringLiteral("/missing"))), body);
        // A redirect to another host is not followed, so credentials never
        // travel on with it.
        QCOMPARE(access.get(m_server->url(QStringLiteral("/redirect-away")), &buffer), 1);
        // Only the server's protocols are fetched.
        QCOMPARE(access.get(QUrl::fromLocalFile(testsupport::outPath(QStringLiteral("served/cells.png"))), &buffer), 1);
    }

    // The server holds its answer for as long as the client waits: the time
    // limit or the abort ends the wait, each saying which.
    void timeOutAndAbort()
    {
        OVAccess access;
        QByteArray body;
        QBuffer buffer(&body);
        buffer.open(QIODevice::WriteOnly);
        QCOMPARE(access.get(m_server->url(QStringLiteral("/slow")), &buffer, 300), 1);
        QCOMPARE(access.lastErrorText(), QStringLiteral("The server took longer than 0.3 seconds; the request was stopped."));
        // lastCanceled separates an abort from a timeout, which both make get return 1.
        QVERIFY(!access.lastCanceled());
        QVERIFY(body.isEmpty());

        // onNextHold runs the callback while the server is holding the next request, so abort() is
        // called during get's wait.
        m_server->onNextHold(&access, [&access] { access.abort(); });
        QCOMPARE(access.get(m_server->url(QStringLiteral("/slow")), &buffer), 1);
        QCOMPARE(access.lastErrorText(), QStringLiteral("Canceled."));
        QVERIFY(access.lastCanceled());
        QVERIFY(body.isEmpty());
        // The abort is spent: the next request runs normally.
        QCOMPARE(access.getText(m_server->url(QStringLiteral("/target?x=1"))), QStringLiteral("/target?x=1"));
    }

    void requestForm_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("target");
        // The base URL is written with no path at all.
        const QString base = m_server->url().toString();
        // An empty path is sent as "/".
        QTest::newRow("empty path") << base << "/";
        QTest::newRow("capital scheme") << "HTTP" + base.mid(4) + "/target" << "/target";
        // The suffix is added at the end of the path, before the existing query, giving
        // /target?filename?a=b.
        QTest::newRow("suffix before query")
            << OVAccessBase::withPathSuffix(QUrl(base + "/target?a=b"), QStringLiteral("?filename")).toString()
            << "/target?filename?a=b";
    }
    void requestForm()
    {
        QFETCH(QString, url);
        QFETCH(QString, target);
        OVAccess access;
        // The server echoes the request target, so the reply shows the exact form that was sent.
        QCOMPARE(access.getText(QUrl(url)), target);
    }

    void credentialsOnlyToTheServer()
    {
        OVAccess access;
        access.userName = QStringLiteral("anna");
        // The password contains ':' and é, and /whoami must echo it whole, as user:password, or
        // "none" when no account arrives.
        access.password = QStringLiteral("s\u00e9cret:x");
        // No server configured: nobody gets them.
        QCOMPARE(access.getText(m_server->url(QStringLiteral("/whoami"))), QStringLiteral("none"));
        access.setUrl(m_server->url());
        QCOMPARE(access.getText(m_server->url(QStringLiteral("/whoami"))), QStringLiteral("anna:s\u00e9cret:x"));
        // "localhost" reaches the same machine, but it is not the host that was configured, so no
        // account is sent.
        QCOMPARE(access.getText(m_server->url(QStringLiteral("/whoami"), QStringLiteral("localhost"))),
                 QStringLiteral("none"));
        // Credentials written into a URL are not used either.
        QUrl withUser = m_server->url(QStringLiteral("/whoami"), QStringLiteral("localhost"));
        withUser.setUserInfo(QStringLiteral("eve:pw"));
        // User info written into the URL is ignored; only the account on the client is used, and
        // only for the configured server.
        QCOMPARE(access.getText(withUser), QStringLiteral("none"));
    }

    void reportsProgress()
    {
        OVAccess access;
        // dataReadProgress carries the bytes received so far and the total.
        QSignalSpy spy(&access, &OVAccessBase::dataReadProgress);
        access.getBuffer(m_server->url(QStringLiteral("/files/cells.png")));
        QVERIFY(spy.size() >= 2);
        // The first report is 0 of 100 and the last is 100 of 100, with at least these two in
        // between.
        QCOMPARE(spy.first(), (QList<QVariant>{0, 100}));
        QCOMPARE(spy.last(), (QList<QVariant>{100, 100}));
        // lastUrl is the URL of the request just made.
        QCOMPARE(access.lastUrl(), m_server->url(QStringLiteral("/files/cells.png")));
    }

    // A redirect within the server is followed with the account; one to
    // another host, or another port of the same host, is not, and is said
    // for what it is; a loop ends.
    void redirectsStayWithinTheServer()
    {
        OVAccess access;
        access.setUrl(m_server->url());
        access.userName = QStringLiteral("alice");
        access.password = QStringLiteral("secret");
        for (const QString &path : {QStringLiteral("/redirect"), QStringLiteral("/redirect-twice")}) {
            // Both redirect chains end at /whoami, which echoes the account, so the account went
            // along with every hop.
            QCOMPARE(access.getText(m_server->url(path)), QStringLiteral("alice:secret"));
            // The status is the one from the last hop, not from the redirect.
            QCOMPARE(access.lastStatusCode(), 200);
            // A successful request leaves failureText empty, with no message kept from earlier.
            QCOMPARE(access.failureText(), QString());
        }

        const QString origin = m_server->url().toString();
        const QString away = m_server->url(QStringLiteral("/whoami"), QStringLiteral("localhost")).toString();
        // A redirect that is not followed gives an empty text; the reason is left in failureText.
        QCOMPARE(access.getText(m_server->url(QStringLiteral("/redirect-away"))), QString());
        QCOMPARE(access.failureText(), QStringLiteral("The server sent %1/redirect-away elsewhere (%2); the program "
                                                      "does not follow it there.")
                                           .arg(origin, away));
        QCOMPARE(access.getText(m_server->url(QStringLiteral("/redirect-port"))), QString());
        QVERIFY2(access.failureText().startsWith(QStringLiteral("The server sent %1/redirect-port on to "
                                                                "http://127.0.0.1:%2/whoami, another port or protocol "
                                                                "of the same host;")
                                                     .arg(origin)
                                                     .arg(m_server->port() + 1)),
                 qPrintable(access.failureText()));
        QCOMPARE(access.getText(m_server->url(QStringLiteral("/redirect-loop"))), QString());
        // A redirect loop is stopped once it passes 10 hops.
        QVERIFY2(access.failureText().contains(QLatin1String("more than 10 times")), qPrintable(access.failureText()));
    }

    // The port in effect decides, not the port as written: "host:80" sending
    // on to "host" (and back, and the same for 443) stays within the server,
    // the account goes with it, and a certificate accepted for the one is
    // accepted for the other: asked about once, also when the redirect
    // closes its connection, so the next hop shakes hands anew. Served at
    // the default ports of a loopback address of its own.
    void redirectsByTheDefaultPort_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("from");
        // Each row requests the same server written with and without its default port.
        QTest::newRow("http :80 to no port") << false << "http://127.0.0.88:80/redirect-default-port";
        QTest::newRow("http no port to :80") << false << "http://127.0.0.88/redirect-written-port";
        QTest::newRow("https :443 to no port") << true << "https://127.0.0.88:443/redirect-default-port";
        QTest::newRow("https no port to :443") << true << "https://127.0.0.88/redirect-written-port";
        QTest::newRow("http :80 to no port, new connection") << false << "http://127.0.0.88:80/redirect-default-port?close";
        QTest::newRow("https :443 to no port, new connection")
            << true << "https://127.0.0.88:443/redirect-default-port?close";
        QTest::newRow("https no port to :443, new connection")
            << true << "https://127.0.0.88/redirect-written-port?close";
    }
    void redirectsByTheDefaultPort()
    {
        QFETCH(bool, tls);
        QFETCH(QString, from);
        QStringList certificate;
        if (tls) {
            // The certificate and key are made with the openssl tool; an empty certificate path
            // means that failed.
            const auto [cert, key] = orvaniktesting::selfSignedCertificate(QStringLiteral("default-port"));
            QVERIFY2(!cert.isEmpty(), "the HTTPS rows need the openssl tool");
            certificate = {cert, key};
        }
        // Binding to 80 or 443 needs privileges, and port() is not positive when the bind failed.
        const Server server(certificate, tls ? QStringLiteral("127.0.0.88:443") : QStringLiteral("127.0.0.88:80"));
        QVERIFY2(server.port() > 0, "the default ports need the test to run as root");
        OVAccess access;
        // The program's session asks; the user accepts the certificate, which
        // names 127.0.0.1.
        ServerSession session;
        QStringList asked;
        // The comma expression records the question and then accepts the certificate by returning
        // true.
        session.questions().certificate = [&](const QString &text) { return asked << text, true; };
        // prepare hooks the session's questions into the client, so certificate problems reach the
        // callback above.
        session.prepare(access);
        // The configured server is written without a port, while the rows use both forms.
        access.setUrl(QUrl(tls ? QStringLiteral("https://127.0.0.88") : QStringLiteral("http://127.0.0.88")));
        access.userName = QStringLiteral("alice");
        access.password = QStringLiteral("secret");
        const QString text = access.getText(QUrl(from));
        QCOMPARE(access.failureText(), QString());
        QCOMPARE(text, QStringLiteral("alice:secret"));
        // Only the HTTPS rows ask anything, and only once across both forms of the URL.
        QCOMPARE(asked.size(), tls ? 1 : 0);
    }

    void oneLimitCoversAllRedirects_data()
    {
        // The rows run with either the inactivity limit or the request limit set to one second.
        QTest::addColumn<bool>("inactivity");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("said");
        QTest::newRow("inactivity limit") << true << "/redirect-slow"
                                          << "^The server redirected the request (once|[2-9] times) and had not answered it "
                                             "after 1 seconds; the download was stopped.$";
        QTest::newRow("inactivity limit, one redirect")
            << true << "/redirect-slow-once"
            << "^The server redirected the request once and had not answered it after 1 seconds; the download was "
               "stopped.$";
        // With the inactivity limit set to 0, the request limit ends the request instead, with its
        // own message.
        QTest::newRow("request limit") << false << "/redirect-slow"
                                       << "^The server took longer than 1 seconds; the request was stopped.$";
    }
    // A hundred redirects within the server, each 300 ms late: a limit of
    // one second ends the request within it, as it ends a server that says
    // nothing for as long, rather than starting again at each hop.
    void oneLimitCoversAllRedirects()
    {
        QFETCH(bool, inactivity);
        QFETCH(QString, path);
        QFETCH(QString, said);
        OVAccess access;
        access.setUrl(m_server->url());
        access.setInactivityLimit(inactivity ? 1000 : 0);
        const QByteArray body = access.getBuffer(m_server->url(path),
                                                 inactivity ? OVAccessBase::defaultLimit : 1000);
        // A stopped request returns an empty body.
        QCOMPARE(body, QByteArray());
        QVERIFY2(QRegularExpression(said).match(access.failureText()).hasMatch(), qPrintable(access.failureText()));
    }

    void cutOffRepliesAreSaid_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("closed") << "close";
        QTest::newRow("reset") << "reset";
    }
    // 100,000 bytes announced, 5,000 sent, then the connection ends: the
    // request fails, says so and how much came, and nothing is kept.
    void cutOffRepliesAreSaid()
    {
        QFETCH(QString, how);
        const QString folder = orvaniktesting::freshFolder(QStringLiteral("cut"));
        OVAccess access;
        // getFile returns 1 when the reply is cut off.
        QCOMPARE(access.getFile(m_server->url(QStringLiteral("/cut/") + how), folder + QStringLiteral("/cut.raw")), 1);
        // The byte counts are written in the current locale, so the pattern allows digits and the
        // group separator; for example, in English the total shows as 100,000.
        const QRegularExpression said(QStringLiteral("^The connection to 127.0.0.1 was lost after ([0-9%1]+) of %2 "
                                                     "bytes had arrived.$")
                                          .arg(QRegularExpression::escape(QLocale().groupSeparator()),
                                               QRegularExpression::escape(QLocale().toString(100000))));
        const QRegularExpressionMatch match = said.match(access.failureText());
        QVERIFY2(match.hasMatch(), qPrintable(access.failureText()));
        // Only a clean close guarantees that all 5,000 bytes were read; a reset can lose some of
        // them, so that row checks only the message.
        if (how == QLatin1String("close"))
            QCOMPARE(match.captured(1), QLocale().toString(5000));
        // The partial file is deleted, so the folder stays empty.
        QCOMPARE(orvaniktesting::filesIn(folder), QStringList());
    }

    void httpsTrustsOnlyWhatItIsGiven()
    {
        const auto [cert, key] = orvaniktesting::selfSignedCertificate(QStringLiteral("cert"));
        QVERIFY2(!cert.isEmpty(), "openssl could not make a certificate");
        Server tls({cert, key});
        OVVXAccess access;
        // A self-signed certificate is not accepted by default, so fetchConfig fails before
        // sending anything.
        QVERIFY(!access.fetchConfig(tls.url(QStringLiteral("/config.xml"))));
        // The TLS errors of the failed attempt are kept and can be read back.
        QVERIFY(!access.lastSslErrors().isEmpty());
        QCOMPARE(access.failureText(), QStringLiteral("The certificate of 127.0.0.1 was not accepted; nothing was sent."));
        // After the client is given that exact certificate as trusted, the same request succeeds.
        access.setTrustedCertificates(QSslCertificate::fromPath(cert));
        QVERIFY2(access.fetchConfig(tls.url(QStringLiteral("/config.xml"))),
                 qPrintable(access.lastSslErrors().value(0).errorString()));
        QCOMPARE(access.transfer, QStringLiteral("/upload/put"));
    }

private:
    // The shared server, created in initTestCase and destroyed in cleanupTestCase.
    std::unique_ptr<Server> m_server;
};

// QTEST_MAIN creates the application object and runs the slots. The class is declared in this
// .cpp, so the generated moc file must be included here.
QTEST_MAIN(TestOVAccess)
#include "tst_ovaccess.moc"
