// The search-and-download dialog against a real local server. No keyring
// answers here: the password is kept for the session only, never in the
// settings file (the keyring itself: tst_ovkeyring).
#include "orvaniktesting.h"
#include "serversession.h"
#include "ovaccessdialog.h"
#include "ovserversettings.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>

using orvaniktesting::freshFolder;
using orvaniktesting::Server;
using orvaniktesting::settingsFile;

namespace {

template <typename T>
T *child(QObject *parent, const char *name)
{
    T *found = parent->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no %s", name);
    return found;
}

} // namespace

class TestOVAccessDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        orvaniktesting::useTestSettings();
        m_server = std::make_unique<Server>();
    }
    void cleanupTestCase() { m_server.reset(); }

    void searchesShowsAndDownloads()
    {
        OVAccessDialog dialog;
        QCOMPARE(dialog.objectName(), QStringLiteral("OrvanikAccess"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Orvanik Access"));
        QVERIFY(child<QPushButton>(&dialog, "downloadButton")->isHidden());
        const QString folder = freshFolder(QStringLiteral("search"));
        dialog.setPath(folder);
        child<QLineEdit>(&dialog, "urlEdit")->setText(m_server->url().toString());
        child<QLineEdit>(&dialog, "searchEdit")->setText(QStringLiteral("stain:DAPI & \u00fc"));
        child<QPushButton>(&dialog, "searchButton")->click();

        auto *list = child<QListWidget>(&dialog, "imagesListWidget");
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), QStringLiteral("/ds/images/1 ( 512x256x1x1x3 )"));
        QCOMPARE(list->item(1)->text(), QStringLiteral("/ds/images/2 ( 4x3x1x1x1 )"));
        QCOMPARE(child<QLabel>(&dialog, "progressLabel")->text(), QString());

        // Open with nothing chosen would download nothing; choosing shows the record.
        list->setCurrentRow(0);
        QCOMPARE(child<QLabel>(&dialog, "fileNameLabel")->text(), QStringLiteral("cells.png"));
        QCOMPARE(child<QLabel>(&dialog, "imageLabel")->pixmap().size(), QSize(4, 3));
        auto *tags = child<QTableWidget>(&dialog, "TagsTableWidget");
        QCOMPARE(tags->rowCount(), 3);
        QMap<QString, QString> shown;
        for (int r = 0; r < tags->rowCount(); ++r)
            shown.insert(tags->item(r, 0)->text(), tags->item(r, 1)->text());
        QCOMPARE(shown, (QMap<QString, QString>{{"filename", "cells.png"}, {"stain", "GFP"}, {"empty", ""}}));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(dialog.grab().save(testsupport::outPath(QStringLiteral("search-dialog.png"))));

        dialog.onDownload();
        QCOMPARE(dialog.imageFileName(), folder + QStringLiteral("/cells.png"));
        QCOMPARE(dialog.gobFileName(), folder + QStringLiteral("/cells.png.gox"));
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), (QStringList{"cells.png", "cells.png.gox"}));

        // A record whose file and tags are missing: the status says so and the
        // names of the last good download stay.
        child<QCheckBox>(&dialog, "showTagsCheck")->setChecked(false);
        list->setCurrentRow(1);
        QCOMPARE(tags->rowCount(), 0);
        // A download the server refuses says what it answered, for which file.
        dialog.onDownload();
        QCOMPARE(child<QLabel>(&dialog, "progressLabel")->text(),
                 QStringLiteral("The server answered 404 (Not Found) for %1.")
                     .arg(m_server->url(QStringLiteral("/files/none.png")).toString()));
        QCOMPARE(dialog.imageFileName(), folder + QStringLiteral("/cells.png"));
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);

        // A new search empties the list without fetching for the vanished row.
        child<QLineEdit>(&dialog, "searchEdit")->setText(QStringLiteral("nothing"));
        child<QPushButton>(&dialog, "searchButton")->click();
        QCOMPARE(list->count(), 0);
        dialog.onAccept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
    }

    // A search the server sends to another host is said for what it is, in
    // the words the downloads use, not as a bare status code.
    void redirectedSearchIsSaid()
    {
        OVAccessDialog dialog;
        child<QLineEdit>(&dialog, "urlEdit")->setText(m_server->url().toString());
        child<QLineEdit>(&dialog, "searchEdit")->setText(QStringLiteral("moved"));
        child<QPushButton>(&dialog, "searchButton")->click();
        QCOMPARE(child<QListWidget>(&dialog, "imagesListWidget")->count(), 0);
        const QString search = m_server->url(QStringLiteral("/ds/images?tag_query=moved")).toString();
        const QString away = m_server->url(QStringLiteral("/ds/images?tag_query=moved"), QStringLiteral("localhost")).toString();
        QCOMPARE(child<QLabel>(&dialog, "progressLabel")->text(),
                 QStringLiteral("The server sent %1 elsewhere (%2); the program does not follow it there.")
                     .arg(search, away));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(dialog.grab().save(testsupport::outPath(QStringLiteral("search-redirected.png"))));
    }

    void laterChoiceEndsTheWaitingOne()
    {
        OVAccessDialog dialog;
        child<QLineEdit>(&dialog, "urlEdit")->setText(m_server->url().toString());
        child<QLineEdit>(&dialog, "searchEdit")->setText(QStringLiteral("slow"));
        child<QPushButton>(&dialog, "searchButton")->click();
        auto *list = child<QListWidget>(&dialog, "imagesListWidget");
        QCOMPARE(list->count(), 2);

        // The second image's server holds its answer; the user picks the
        // first while it does. The wait after it lets the ended request's
        // last progress report come late enough to be shown, as on a busy
        // machine.
        bool returned = false;
        bool stillWaiting = false;
        m_server->onNextHold(&dialog, [&] {
            list->setCurrentRow(0);
            QTest::qWait(150);
            // An ended request's wait is left once the turn of its loop that
            // ran this is over; one that goes on waiting (until the
            // inactivity limit) turns its loop again, runs what this turn
            // posted, and is cancelled there. (Posted from a posted call: the
            // one posted here may still run within this turn.)
            const auto check = [&] {
                if (returned)
                    return;
                stillWaiting = true;
                child<QPushButton>(&dialog, "cancelButton")->click();
            };
            QMetaObject::invokeMethod(
                &dialog, [&dialog, check] { QMetaObject::invokeMethod(&dialog, check, Qt::QueuedConnection); },
                Qt::QueuedConnection);
        });
        list->setCurrentRow(1);
        returned = true;
        QVERIFY2(!stillWaiting, "the waiting request was not ended by the later choice");
        QCOMPARE(child<QLabel>(&dialog, "fileNameLabel")->text(), QStringLiteral("cells.png"));
        QCOMPARE(child<QLabel>(&dialog, "imageLabel")->pixmap().size(), QSize(4, 3));
        QCOMPARE(child<QTableWidget>(&dialog, "TagsTableWidget")->rowCount(), 3);
        QCOMPARE(child<QLabel>(&dialog, "progressLabel")->text(), QString());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void openWithoutChoiceDownloadsNothing()
    {
        OVAccessDialog dialog;
        const QString folder = freshFolder(QStringLiteral("nothing"));
        dialog.setPath(folder);
        QCOMPARE(dialog.downloadPath(), folder);
        QVERIFY(child<QLabel>(&dialog, "pathLabel")->text().startsWith(QLatin1String("<a href='#path'>Downloading to: </a>")));
        dialog.onAccept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(dialog.imageFileName().isEmpty());
        // A folder name is shown as text, not as markup or a link.
        dialog.setPath(QStringLiteral("/tmp/<a href=\"http://x\">y</a>"));
        QVERIFY(child<QLabel>(&dialog, "pathLabel")
                    ->text()
                    .endsWith(QLatin1String("/tmp/&lt;a href=&quot;http://x&quot;&gt;y&lt;/a&gt;")));
        QVERIFY(QDir(folder).isEmpty());
    }

    void plainHttpAccountIsAskedAboutAndNeverStoredInClear()
    {
        const QString password = QStringLiteral("Clear-Text-Never-91c2");
        {
            OVAccessDialog dialog;
            ServerSession session;
            dialog.setSession(&session);
            child<QLineEdit>(&dialog, "urlEdit")->setText(QStringLiteral("127.0.0.1:%1").arg(m_server->port()));
            child<QLineEdit>(&dialog, "userEdit")->setText(QStringLiteral("alice"));
            child<QLineEdit>(&dialog, "passwordEdit")->setText(password);
            child<QLineEdit>(&dialog, "searchEdit")->setText(QStringLiteral("who"));
            QString question;
            orvaniktesting::answerNextQuestion(QMessageBox::No, &question);
            child<QPushButton>(&dialog, "searchButton")->click();
            QVERIFY(question.contains(QLatin1String("not encrypted")));
            QVERIFY(!question.contains(password));
            auto *list = child<QListWidget>(&dialog, "imagesListWidget");
            QCOMPARE(list->count(), 0);

            // Asked once per server for the session's life.
            orvaniktesting::answerNextQuestion(QMessageBox::Yes);
            child<QPushButton>(&dialog, "searchButton")->click();
            QCOMPARE(list->count(), 1);
            QCOMPARE(list->item(0)->text(), QStringLiteral("/ds/images/alice-%1 ( 1x1x1x1x1 )").arg(password.size()));
            child<QPushButton>(&dialog, "searchButton")->click();
            QCOMPARE(list->count(), 1);
        }
        QSettings settings(settingsFile(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("url")).toString(),
                 QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()));
        QCOMPARE(settings.value(QStringLiteral("user")).toString(), QStringLiteral("alice"));
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains(password.toUtf8()));
        // Without a keyring the next dialog of this session still has it.
        OVAccessDialog again;
        QCOMPARE(child<QLineEdit>(&again, "passwordEdit")->text(), password);
    }

private:
    std::unique_ptr<Server> m_server;
};

QTEST_MAIN(TestOVAccessDialog)
#include "tst_ovaccessdialog.moc"
