// What the server dialogs decide about URLs, accounts, progress and
// certificates, without a browser engine.
#include "orvaniktesting.h"
#include "ovbrowserlogic.h"
#include "ovnetworkaccessmanager.h"
#include "serversession.h"

#include <QSslCertificate>

using namespace ovbrowser;

class TestOVBrowserLogic : public QObject {
    Q_OBJECT
private slots:
    void serverUrlFromField_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("browser");
        QTest::newRow("bare host") << "db.example.org" << "http://db.example.org"
                                   << "http://db.example.org/orvanik/browser";
        QTest::newRow("host and port") << "db.example.org:8080" << "http://db.example.org:8080"
                                       << "http://db.example.org:8080/orvanik/browser";
        QTest::newRow("https with path") << "https://db.example.org/ds?x=1" << "https://db.example.org/ds?x=1"
                                         << "https://db.example.org/orvanik/browser";
        QTest::newRow("user info dropped") << "http://a:b@db.example.org" << "http://db.example.org"
                                                  << "http://db.example.org/orvanik/browser";
    }
    void serverUrlFromField()
    {
        QFETCH(QString, field);
        QFETCH(QString, url);
        QFETCH(QString, browser);
        QCOMPARE(serverUrl(field).toString(), url);
        QCOMPARE(browserUrl(serverUrl(field)).toString(), browser);
    }

    void resourceOfPage_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("resource");
        QTest::newRow("one") << "http://h/orvanik/browser?resource=http://h/ds/images/1" << "http://h/ds/images/1";
        QTest::newRow("last of two") << "http://h/b?resource=http://x/1?resource=http://h/ds/images/2"
                                     << "http://h/ds/images/2";
        QTest::newRow("none") << "http://h/orvanik/browser?page=2" << "";
        QTest::newRow("case matters") << "http://h/b?Resource=http://h/1" << "";
    }
    void resourceOfPage()
    {
        QFETCH(QString, page);
        QFETCH(QString, resource);
        QCOMPARE(resourceOf(page), resource);
    }

    void followsOnlyTheServer_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("follows");
        QTest::newRow("same origin") << "http://db.example.org/orvanik/browser?page=2" << true;
        QTest::newRow("default port spelled") << "http://DB.example.org:80/x" << true;
        QTest::newRow("other port") << "http://db.example.org:8080/x" << false;
        QTest::newRow("other host") << "http://elsewhere.example.org/x" << false;
        QTest::newRow("https instead") << "https://db.example.org/x" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("data") << "data:text/html,hi" << false;
    }
    void followsOnlyTheServer()
    {
        QFETCH(QString, link);
        QFETCH(bool, follows);
        QCOMPARE(followsLink(QUrl(link), QUrl(QStringLiteral("http://db.example.org"))), follows);
    }

    void plainHttpAccountNeedsConsent_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("asks");
        QTest::newRow("http with account") << "http://h" << "alice" << "pw" << true;
        QTest::newRow("http with password only") << "HTTP://h" << "" << "pw" << true;
        QTest::newRow("http without account") << "http://h" << "" << "" << false;
        QTest::newRow("https") << "https://h" << "alice" << "pw" << false;
    }
    void plainHttpAccountNeedsConsent()
    {
        QFETCH(QString, server);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, asks);
        QCOMPARE(needsPlainHttpConsent(QUrl(server), user, password), asks);
    }

    // The session asks about plain HTTP once an origin for the program's run,
    // about several origins in one question, never about https, and never
    // shows an account written into a URL; a No is asked again next time.
    void sessionAsksAboutPlainHttpOnceAnOrigin()
    {
        ServerSession session;
        QList<QStringList> asked;
        bool answer = false;
        session.questions().plainHttp = [&](const QStringList &origins) { return asked << origins, answer; };
        const QUrl server(QStringLiteral("http://alice:pw@db.example:8080/ds/images/1"));
        QVERIFY(!session.mayUseAccount(server));
        answer = true;
        QVERIFY(session.mayUseAccount(server));
        QVERIFY(session.mayUseAccount(QUrl(QStringLiteral("http://db.example:8080/other"))));
        QVERIFY(session.mayUseAccount(QUrl(QStringLiteral("https://db.example/"))));
        QVERIFY(session.mayUseAccount(QList<QUrl>{QUrl(QStringLiteral("http://db.example:8080/put")),
                                                  QUrl(QStringLiteral("http://signal.example/notify")),
                                                  QUrl(QStringLiteral("http://signal.example/again"))}));
        // The port in effect names the server: written or not, 80 is asked about once.
        QVERIFY(session.mayUseAccount(QUrl(QStringLiteral("http://SIGNAL.example:80/notify"))));
        QCOMPARE(asked, (QList<QStringList>{{"http://db.example:8080"}, {"http://db.example:8080"},
                                            {"http://signal.example"}}));
        const auto box = ServerSession::plainHttpBox(nullptr, asked.first());
        QVERIFY(box->text().contains(QLatin1String("not encrypted")));
        QVERIFY(!box->text().contains(QLatin1String("pw")));
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
    }

    void progressIsThrottled_data()
    {
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("since");
        QTest::addColumn<bool>("completeAlways");
        QTest::addColumn<bool>("shown");
        QTest::newRow("first") << 5 << 100 << -1 << true << true;
        QTest::newRow("too soon") << 50 << 100 << 399 << true << false;
        QTest::newRow("after the interval") << 50 << 100 << 400 << true << true;
        QTest::newRow("complete at once") << 100 << 100 << 10 << true << true;
        QTest::newRow("complete waits too") << 100 << 100 << 10 << false << false;
    }
    void progressIsThrottled()
    {
        QFETCH(int, done);
        QFETCH(int, total);
        QFETCH(int, since);
        QFETCH(bool, completeAlways);
        QFETCH(bool, shown);
        QCOMPARE(showsProgress(done, total, since, 400, completeAlways), shown);
    }

    void certificateAnswersAreRemembered()
    {
        const auto first = orvaniktesting::selfSignedCertificate(QStringLiteral("first"));
        const auto second = orvaniktesting::selfSignedCertificate(QStringLiteral("second"));
        QVERIFY2(!first.cert.isEmpty() && !second.cert.isEmpty(), "openssl could not make certificates");
        const QSslCertificate a = QSslCertificate::fromPath(first.cert).value(0);
        const QSslCertificate b = QSslCertificate::fromPath(second.cert).value(0);
        QVERIFY(!a.isNull() && !b.isNull());

        // The browser's network layer asks the program's session, as every
        // other part of the program does.
        ServerSession session;
        OVNetworkAccessManager network;
        QVERIFY(!network.accepts(QUrl(QStringLiteral("https://127.0.0.1:4433/")), {}, a));
        network.session = &session;
        QStringList questions;
        bool answer = true;
        session.questions().certificate = [&](const QString &text) {
            questions.append(text);
            return answer;
        };
        const QUrl url(QStringLiteral("https://alice:secret@127.0.0.1:4433/orvanik/browser"));
        QVERIFY(network.accepts(url, {QStringLiteral("The certificate is self-signed")}, a));
        QCOMPARE(questions.size(), 1);
        QCOMPARE(questions.first(),
                 QStringLiteral("SSL Errors:\n\nhttps://127.0.0.1:4433/orvanik/browser\n\n"
                                "The certificate is self-signed\n\nDo you want to ignore these errors for this host?"));

        // The same certificate on the same host and port passes unasked; the
        // port in effect counts, whether written or not.
        QVERIFY(network.accepts(QUrl(QStringLiteral("https://127.0.0.1:4433/ds/images/1")), {}, a));
        QCOMPARE(questions.size(), 1);
        QVERIFY(network.accepts(QUrl(QStringLiteral("https://db.example:443/")), {}, a));
        QVERIFY(network.accepts(QUrl(QStringLiteral("https://DB.example/ds")), {}, a));
        QCOMPARE(questions.size(), 2);
        // Another port, or another certificate on the same port, is asked about.
        answer = false;
        QVERIFY(!network.accepts(QUrl(QStringLiteral("https://127.0.0.1:4434/")), {}, a));
        QVERIFY(!network.accepts(QUrl(QStringLiteral("https://127.0.0.1:4433/")), {}, b));
        QCOMPARE(questions.size(), 4);
        // A No is not remembered, and no certificate means no acceptance.
        QVERIFY(!network.accepts(QUrl(QStringLiteral("https://127.0.0.1:4433/")), {}, b));
        QCOMPARE(questions.size(), 5);
        QVERIFY(!network.accepts(url, {}, QSslCertificate()));
        QCOMPARE(questions.size(), 5);
    }
};

QTEST_MAIN(TestOVBrowserLogic)
#include "tst_ovbrowserlogic.moc"
