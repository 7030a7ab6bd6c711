// The server browser dialog on the embedded web engine, against a real local
// server: the first page, the links it follows, the image a page points at,
// and certificate questions shared with the downloads.
#include "libsrc/orvanik/orvaniktesting.h"
#include "ovserversettings.h"
#include "ovwebaccessdialog.h"
#include "serversession.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>

using orvaniktesting::freshFolder;
using orvaniktesting::Server;
using orvaniktesting::settingsFile;

namespace {

constexpr int pageTimeout = 30000;

QLineEdit *edit(QObject *dialog, const char *name)
{
    return dialog->findChild<QLineEdit *>(QString::fromLatin1(name));
}

// Empty when the page did not answer in time.
QString pageText(QWebEnginePage *page)
{
    QString text;
    bool done = false;
    page->toPlainText([&](const QString &t) {
        text = t;
        done = true;
    });
    return QTest::qWaitFor([&] { return done; }, pageTimeout) ? text : QString();
}

bool runScript(QWebEnginePage *page, const QString &script)
{
    bool done = false;
    page->runJavaScript(script, [&](const QVariant &) { done = true; });
    return QTest::qWaitFor([&] { return done; }, pageTimeout);
}

// Browses the server's pages and waits until the first one is shown.
bool browse(OVWebAccessDialog &dialog, const QString &server)
{
    edit(&dialog, "urlEdit")->setText(server);
    QSignalSpy loaded(dialog.view()->page(), &QWebEnginePage::loadFinished);
    dialog.findChild<QPushButton *>(QStringLiteral("searchButton"))->click();
    return loaded.wait(pageTimeout) && loaded.first().first().toBool();
}

} // namespace

class TestOVWebAccessDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        orvaniktesting::useTestSettings();
        m_server = std::make_unique<Server>();
    }
    void cleanupTestCase() { m_server.reset(); }

    void browsesAndOpensThePagesImage()
    {
        OVWebAccessDialog dialog;
        QCOMPARE(dialog.objectName(), QStringLiteral("OrvanikAccess"));
        const QString folder = freshFolder(QStringLiteral("open"));
        dialog.setSession(&m_session);
        dialog.setPath(folder);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        edit(&dialog, "userEdit")->setText(QStringLiteral("alice"));
        edit(&dialog, "passwordEdit")->setText(QStringLiteral("secret"));
        // A bare host is browsed over http, which asks before the account goes.
        orvaniktesting::answerNextQuestion(QMessageBox::Yes);
        QVERIFY(browse(dialog, QStringLiteral("127.0.0.1:%1").arg(m_server->port())));
        QCOMPARE(dialog.view()->url(), m_server->url(QStringLiteral("/orvanik/browser")));
        const QString text = pageText(dialog.view()->page());
        QVERIFY2(text.contains(QLatin1String("Signed in as alice")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("OrvaneBrowser 1.0")), qPrintable(text));
        QCOMPARE(QSettings(settingsFile(), QSettings::IniFormat).value("url").toString(),
                 m_server->url().toString());
        QTest::qWait(300); // the page's image painted
        QVERIFY(dialog.grab().save(testsupport::outPath(QStringLiteral("browser-dialog.png"))));

        // A page of the server that asks for a login gets the account.
        {
            QSignalSpy loaded(dialog.view()->page(), &QWebEnginePage::loadFinished);
            QVERIFY(runScript(dialog.view()->page(), QStringLiteral("location.href = '/orvanik/login'")));
            QVERIFY(loaded.wait(pageTimeout));
            QVERIFY(pageText(dialog.view()->page()).contains(QLatin1String("Welcome alice")));
        }
        // Browsing again asks no second time about plain http.
        QVERIFY(browse(dialog, QStringLiteral("127.0.0.1:%1").arg(m_server->port())));

        // A link away from the server is not followed.
        QVERIFY(runScript(dialog.view()->page(), QStringLiteral("document.getElementById('away').click()")));
        QTest::qWait(1000);
        QCOMPARE(dialog.view()->url(), m_server->url(QStringLiteral("/orvanik/browser")));

        // Auto load is off: reaching the image's page downloads nothing until Open.
        QSignalSpy moved(dialog.view(), &QWebEngineView::urlChanged);
        QVERIFY(runScript(dialog.view()->page(), QStringLiteral("document.getElementById('cells').click()")));
        QVERIFY(moved.wait(pageTimeout));
        QVERIFY(dialog.isVisible());
        QVERIFY(QDir(folder).isEmpty());
        dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.imageFileName(), folder + QStringLiteral("/cells.png"));
        QCOMPARE(dialog.gobFileName(), folder + QStringLiteral("/cells.png.gox"));
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), (QStringList{"cells.png", "cells.png.gox"}));
    }

    void autoLoadDownloadsAndCloses()
    {
        const QString folder = freshFolder(QStringLiteral("auto"));
        {
            OVWebAccessDialog dialog;
            dialog.setSession(&m_session);
            dialog.setPath(folder);
            edit(&dialog, "userEdit")->clear();
            edit(&dialog, "passwordEdit")->clear();
            dialog.findChild<QCheckBox *>(QStringLiteral("autoLoadCheck"))->setChecked(true);
            QVERIFY(browse(dialog, m_server->url().toString()));
            const QString text = pageText(dialog.view()->page());
            QVERIFY2(text.contains(QLatin1String("Signed in as nobody")), qPrintable(text));
            QSignalSpy finished(&dialog, &QDialog::finished);
            QVERIFY(runScript(dialog.view()->page(), QStringLiteral("document.getElementById('cells').click()")));
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, pageTimeout);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(dialog.imageFileName(), folder + QStringLiteral("/cells.png"));
        }
        // The destructor keeps the box's state for the next dialog.
        QVERIFY(OVServerSettings::autoLoad());
        OVWebAccessDialog again;
        QVERIFY(again.findChild<QCheckBox *>(QStringLiteral("autoLoadCheck"))->isChecked());
    }

    void pagesImageNamesFollowTheRule_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("name");
        for (const auto &[row, key, stored] : orvaniktesting::hiddenNameRecords())
            QTest::newRow(row) << key << stored;
    }
    // The image a page points at lands under the server's name as the
    // download rule makes it: never hidden, never disguised.
    void pagesImageNamesFollowTheRule()
    {
        QFETCH(QString, record);
        QFETCH(QString, name);
        const QString folder = freshFolder(QStringLiteral("names"));
        OVWebAccessDialog dialog;
        dialog.setSession(&m_session);
        dialog.setPath(folder);
        dialog.findChild<QCheckBox *>(QStringLiteral("autoLoadCheck"))->setChecked(false);
        edit(&dialog, "userEdit")->clear();
        edit(&dialog, "passwordEdit")->clear();
        QVERIFY(browse(dialog, m_server->url().toString()));
        QSignalSpy moved(dialog.view(), &QWebEngineView::urlChanged);
        const QString page = QStringLiteral("/orvanik/browser?resource=")
            + m_server->url(QStringLiteral("/ds/images/named-") + record).toString();
        QVERIFY(runScript(dialog.view()->page(), QStringLiteral("location.href = '%1'").arg(page)));
        QVERIFY(moved.wait(pageTimeout));
        dialog.onDownload();
        QCOMPARE(dialog.imageFileName(), folder + QLatin1Char('/') + name);
        QCOMPARE(orvaniktesting::filesIn(folder), (QStringList{name, name + QStringLiteral(".gox")}));
    }

    void certificateAcceptedOnceServesPageAndDownload()
    {
        const auto made = orvaniktesting::selfSignedCertificate(QStringLiteral("tls"));
        QVERIFY2(!made.cert.isEmpty(), "openssl could not make a certificate");
        Server tls({made.cert, made.key});
        const QString folder = freshFolder(QStringLiteral("tls"));
        OVWebAccessDialog dialog;
        ServerSession session;
        dialog.setSession(&session);
        dialog.setPath(folder);
        dialog.findChild<QCheckBox *>(QStringLiteral("autoLoadCheck"))->setChecked(false);
        edit(&dialog, "userEdit")->setText(QStringLiteral("alice"));
        edit(&dialog, "passwordEdit")->setText(QStringLiteral("secret"));
        QStringList questions;
        session.questions().certificate = [&](const QString &text) {
            questions.append(text);
            return true;
        };
        QVERIFY(browse(dialog, tls.url().toString()));
        QCOMPARE(questions.size(), 1);
        QVERIFY(questions.first().startsWith(QStringLiteral("SSL Errors:\n\n") + tls.url().toString()));
        QVERIFY(pageText(dialog.view()->page()).contains(QLatin1String("Signed in as alice")));

        QSignalSpy moved(dialog.view(), &QWebEngineView::urlChanged);
        QVERIFY(runScript(dialog.view()->page(), QStringLiteral("document.getElementById('cells').click()")));
        QVERIFY(moved.wait(pageTimeout));
        dialog.onAccept();
        // The client's requests to the same host, port and certificate pass unasked.
        QCOMPARE(questions.size(), 1);
        QCOMPARE(dialog.imageFileName(), folder + QStringLiteral("/cells.png"));
    }

    // A certificate the user refused: the page and the label say so in the
    // program's words, as the downloads and the upload do, not on the
    // engine's error page.
    void certificateRefusedIsSaidInTheProgramsWords()
    {
        const auto made = orvaniktesting::selfSignedCertificate(QStringLiteral("tls-refused"));
        QVERIFY2(!made.cert.isEmpty(), "openssl could not make a certificate");
        Server tls({made.cert, made.key});
        OVWebAccessDialog dialog;
        ServerSession session;
        dialog.setSession(&session);
        int asked = 0;
        session.questions().certificate = [&](const QString &) {
            ++asked;
            return false;
        };
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        edit(&dialog, "urlEdit")->setText(tls.url().toString());
        dialog.findChild<QPushButton *>(QStringLiteral("searchButton"))->click();
        const QString refusal = QStringLiteral("The certificate of 127.0.0.1 was not accepted; nothing was sent.");
        auto *label = dialog.findChild<QLabel *>(QStringLiteral("progressLabel"));
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), refusal, pageTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(pageText(dialog.view()->page()).contains(refusal), pageTimeout);
        const QString text = pageText(dialog.view()->page());
        QVERIFY2(!text.contains(QLatin1String("ERR_CERT")), qPrintable(text));
        QCOMPARE(asked, 1);
        QTest::qWait(300);
        QCOMPARE(label->text(), refusal);
        QVERIFY(dialog.grab().save(testsupport::outPath(QStringLiteral("browser-certificate-refused.png"))));
    }

private:
    std::unique_ptr<Server> m_server;
    // The program's answers for the run: plain HTTP asked once a server.
    ServerSession m_session;
};

int main(int argc, char *argv[])
{
    // The engine's sandbox cannot run as root, as the test machines do.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestOVWebAccessDialog tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_ovwebaccessdialog.moc"
