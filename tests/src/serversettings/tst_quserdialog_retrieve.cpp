// The login dialog's "Retrieve config." against a real local server.
#include "libsrc/orvanik/orvaniktesting.h"
#include "quserdialog.h"

#include <QLineEdit>
#include <QPushButton>

using orvaniktesting::Server;

class TestQUserDialogRetrieve : public QObject {
    Q_OBJECT
private slots:
    // One local server serves every slot. It exists before retrieves_data runs, which reads its
    // port.
    void initTestCase() { m_server = std::make_unique<Server>(); }
    void cleanupTestCase() { m_server.reset(); }

    void retrieves_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("transfer");
        QTest::addColumn<QString>("signaling");
        // The port is read from the running server, so the rows target whatever port it actually
        // listens on.
        const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(m_server->port());
        QTest::newRow("host and port") << hostPort << "/config.xml" << "Retrieval succeeded." << "/upload/put"
                                       << "/upload/notify";
        QTest::newRow("with scheme") << "http://" + hostPort << "/config.xml" << "Retrieval succeeded."
                                     << "/upload/put" << "/upload/notify";
        // The client's notify string was empty, and the missing attribute keeps it so.
        QTest::newRow("no notify") << hostPort << "/config-no-notify.xml" << "Retrieval succeeded." << "/other/put"
                                   << "";
        // An error page and a port with nobody listening both count as failures and leave the old
        // paths untouched.
        QTest::newRow("error page") << hostPort << "/missing.xml" << "Retrieval failed." << "old/put" << "old/notify";
        QTest::newRow("nobody listening") << "127.0.0.1:1" << "/config.xml" << "Retrieval failed." << "old/put"
                                          << "old/notify";
    }
    void retrieves()
    {
        QFETCH(QString, server);
        QFETCH(QString, path);
        QFETCH(QString, button);
        QFETCH(QString, transfer);
        QFETCH(QString, signaling);
        QUserDialog dialog(QStringLiteral("ORVANE Login"));
        dialog.serverNameEdit->setText(server);
        dialog.transferPathEdit->setText(QStringLiteral("old/put"));
        dialog.signalingPathEdit->setText(QStringLiteral("old/notify"));
        dialog.configDocumentPath = path;
        // The button is found by its label, because the label changes after each click.
        QPushButton *retrieve = retrieveButton(dialog);
        QVERIFY(retrieve);
        retrieve->click();
        // By the time click returns, the button already shows the outcome and is enabled again.
        QCOMPARE(retrieve->text(), button);
        QVERIFY(retrieve->isEnabled());
        QCOMPARE(dialog.transferPath(), transfer);
        QCOMPARE(dialog.signalingPath(), signaling);
        // Only one row saves a screenshot, taken with the advanced section shown.
        if (QTest::currentDataTag() == QByteArray("host and port")) {
            dialog.trig_advanced();
            dialog.show();
            QVERIFY(dialog.grab().save(testsupport::outPath(QStringLiteral("retrieved.png"))));
        }
    }

    // The server holds its document for as long as the client waits: Cancel,
    // pressed while it does, ends the retrieval.
    void cancelEndsTheRetrieval()
    {
        QUserDialog dialog(QStringLiteral("ORVANE Login"));
        dialog.serverNameEdit->setText(QStringLiteral("127.0.0.1:%1").arg(m_server->port()));
        dialog.transferPathEdit->setText(QStringLiteral("old/put"));
        dialog.configDocumentPath = QStringLiteral("/slow-config.xml");
        // open returns at once, so the dialog is shown while the server holds the slow document
        // and runs the callback that rejects it.
        dialog.open();
        m_server->onNextHold(&dialog, [&dialog] { dialog.reject(); });
        retrieveButton(dialog)->click();
        // Rejecting ends the retrieval as a failure. The old transfer path stays, the result is
        // Rejected and the dialog is hidden.
        QCOMPARE(retrieveButton(dialog)->text(), QStringLiteral("Retrieval failed."));
        QCOMPARE(dialog.transferPath(), QStringLiteral("old/put"));
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
    }

private:
    static QPushButton *retrieveButton(QUserDialog &dialog)
    {
        // Matches the label before a click and both outcome labels after one. Returns nullptr when
        // no button matches.
        for (QPushButton *b : dialog.findChildren<QPushButton *>())
            if (b->text() == QLatin1String("Retrieve config.") || b->text().startsWith(QLatin1String("Retriev")))
                return b;
        return nullptr;
    }

    std::unique_ptr<Server> m_server;
};

QTEST_MAIN(TestQUserDialogRetrieve)
#include "tst_quserdialog_retrieve.moc"
