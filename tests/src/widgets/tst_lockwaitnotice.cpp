// While the window's thread waits for a lock another program holds, text an
// input method composes for a field does not reach it in the middle of the
// waiting command: with the wait notice up it is dropped, as clicks and keys
// meant for the windows are; without a notice it waits, as the other input
// does, and reaches the field once the wait is over. The holder is flock(1)
// in a child process (lockholder.h); the text is the event an input method
// sends to the field it types into.
#include "filelock.h"
#include "lockholder.h"
#include "lockwaitnotice.h"

#include "apptestsupport.h"

#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

#include <fcntl.h>
#include <unistd.h>

class TestLockWaitNotice : public QObject {
    Q_OBJECT
private slots:
    void inputMethodTextKeptFromTheWait_data();
    void inputMethodTextKeptFromTheWait();
};

void TestLockWaitNotice::inputMethodTextKeptFromTheWait_data()
{
    QTest::addColumn<bool>("notice");
    // What the field holds once the wait is over and the events that came
    // meanwhile were handled.
    QTest::addColumn<QString>("afterWait");
    QTest::newRow("notice up: dropped") << true << QString();
    QTest::newRow("no notice: after the wait") << false << QStringLiteral("composed");
}

void TestLockWaitNotice::inputMethodTextKeptFromTheWait()
{
    QFETCH(bool, notice);
    QFETCH(QString, afterWait);
    QWidget window;
    auto *field = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(field);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    field->setFocus();
    LockWaitNotice waitNotice(&window);
    if (notice)
        waitNotice.install();

    const QString path = testsupport::freshFolder(QStringLiteral("held-%1").arg(notice)) + QStringLiteral("/cell.tif.qix");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("precious") == 8);
    file.close();
    std::optional<testsupport::LockHolder> holder(std::in_place, QList<testsupport::LockHolder::Lock>{{path, false}});
    QVERIFY(holder->held);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);

    // Within the wait: the input method commits its text to the field, then
    // the holder lets go, so the wait takes the lock and ends.
    bool typed = false;
    QString duringWait;
    QTimer::singleShot(0, &window, [&] {
        QInputMethodEvent composed;
        composed.setCommitString(QStringLiteral("composed"));
        QCoreApplication::sendEvent(field, &composed);
        typed = true;
        duringWait = field->text();
        holder.reset();
    });
    const int locked = filewrite::filelock::lockFile(fd, true);
    ::close(fd);
    QVERIFY(typed);
    QCOMPARE(locked, 0);
    QCOMPARE(duringWait, QString());
    QCoreApplication::processEvents();
    QCOMPARE(field->text(), afterWait);
}

QUILLARY_APP_TEST_MAIN(TestLockWaitNotice)
#include "tst_lockwaitnotice.moc"
