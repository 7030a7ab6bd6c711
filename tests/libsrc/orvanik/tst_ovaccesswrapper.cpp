// Downloads behind viewer links, against a real local server.
#include "orvaniktesting.h"
#include "ovaccesswrapper.h"
#include "ovlinkurl.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

using orvaniktesting::freshFolder;
using orvaniktesting::Server;

namespace {

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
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

    void failedDownloadsLeaveNoFile()
    {
        const QString folder = freshFolder(QStringLiteral("failed"));
        OVAccessWrapper wrapper;
        wrapper.setDownloadFolder(folder);
        // The record names a file the server does not have; its gobjects exist.
        QVERIFY(wrapper.doDownload(m_server->url(QStringLiteral("/ds/images/9"))));
        QVERIFY(wrapper.imageFileName().isEmpty());
        QCOMPARE(filesIn(folder), QStringList{"missing.png.gox"});

        // No url item in the link: every request fails, nothing is written.
        const QString empty = freshFolder(QStringLiteral("empty"));
        wrapper.setDownloadFolder(empty);
        QVERIFY(wrapper.doDownload(OVLinkUrl(QStringLiteral("vistrel://open?user=a")).url()));
        QVERIFY(filesIn(empty).isEmpty());
    }

    void cancelEndsTheRunningDownload()
    {
        const QString folder = freshFolder(QStringLiteral("cancel"));
        OVAccessWrapper wrapper;
        wrapper.setDownloadFolder(folder);
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(300, &wrapper, &OVAccessWrapper::doCancel);
        QVERIFY(wrapper.doDownload(m_server->url(QStringLiteral("/ds/images/5"))));
        QVERIFY2(clock.elapsed() < 2500, "cancel did not end the wait");
        QVERIFY(wrapper.imageFileName().isEmpty());
        QVERIFY(filesIn(folder).isEmpty());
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
