// Reading files from outside: only regular files, up to the size limit, with
// the reason for a refusal; a file another program holds locked is busy, its
// holder named, and the waits for such files do not add up; XML refused
// before parsing when it nests deeper than the limit, whatever its encoding
// or quoting.
#include "safeinput.h"

#include "filelock.h"
#include "flockshim.h"
#include "hostilefiles.h"
#include "testsupport.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace testsupport;
using namespace hostilefiles;

class TestSafeInput : public QObject {
    Q_OBJECT
private slots:
    void regularFilesOnly_data();
    void regularFilesOnly();
    void heldFilesAreBusy();
    void waitsForHeldFilesDoNotAddUp_data();
    void waitsForHeldFilesDoNotAddUp();
    void nestingDepth_data();
    void nestingDepth();
    void nestingDepthAsText();
    void nestingDepthOfText_data();
    void nestingDepthOfText();
};

void TestSafeInput::regularFilesOnly_data()
{
    QTest::addColumn<int>("obstacle");
    QTest::addColumn<QString>("reason");
    QTest::newRow("named pipe") << int(Obstacle::Fifo) << "it is a named pipe, not a regular file";
    QTest::newRow("link to /dev/zero") << int(Obstacle::LinkToDevZero) << "it is a device, not a regular file";
    QTest::newRow("link to a named pipe") << int(Obstacle::LinkToFifo) << "it is a named pipe, not a regular file";
    QTest::newRow("larger than the limit") << int(Obstacle::Oversized)
                                           << "it is larger than 64 MiB, the most this program reads";
    QTest::newRow("regular file behind a link") << int(Obstacle::LinkToFileElsewhere) << "";
}

void TestSafeInput::regularFilesOnly()
{
    QFETCH(int, obstacle);
    QFETCH(QString, reason);
    const QString folder = freshFolder(QStringLiteral("regular"));
    const QString path = folder + QStringLiteral("/file");
    QCOMPARE(makeObstacle(Obstacle(obstacle), path, folder), QString());
    const safeinput::FileBytes read = safeinput::readRegularFile(path);
    QCOMPARE(read.error, reason);
    QCOMPARE(read.bytes, reason.isEmpty() ? QByteArray("precious") : QByteArray());
    QCOMPARE(safeinput::isRegularFile(path), reason.isEmpty() || Obstacle(obstacle) == Obstacle::Oversized);

    // A folder is named too; nothing there is no special file.
    QCOMPARE(safeinput::readRegularFile(folder).error, QStringLiteral("it is a folder, not a regular file"));
    QCOMPARE(safeinput::specialFileKind(folder + QStringLiteral("/none")), QString());
    QVERIFY(safeinput::readRegularFile(folder + QStringLiteral("/none")).error.startsWith(
        QStringLiteral("it cannot be opened")));
}

// Files another program holds locked, as anyone who may read a file can:
// seven exclusively, one shared. The shared one reads; each of the others
// is busy, naming the lock's holder, and nothing of it is read.
void TestSafeInput::heldFilesAreBusy()
{
    const QString folder = freshFolder(QStringLiteral("held"));
    const auto path = [&](int i) { return folder + QStringLiteral("/cell%1.tif.qix").arg(i); };
    QList<testsupport::LockHolder::Lock> locks;
    for (int i = 0; i < 8; ++i) {
        QFile file(path(i));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("precious") == 8);
        locks.append({path(i), i == 7});
    }
    const testsupport::LockHolder holder(locks);
    QVERIFY(holder.held);
    const QString busy = QStringLiteral("another program is writing it right now: %1 holds its lock");
    const QRegularExpression anyFlock(
        QRegularExpression::anchoredPattern(busy.arg(QStringLiteral("process \\d+ \\(\"flock\"\\) of user root"))));
    const auto readsBusy = [&](int i) {
        const safeinput::FileBytes read = safeinput::readRegularFile(path(i));
        return read.busy && read.bytes.isEmpty() && anyFlock.match(read.error).hasMatch();
    };
    const safeinput::FileBytes first = safeinput::readRegularFile(path(0));
    QCOMPARE(first.error, busy.arg(QStringLiteral("process %1 (\"flock\") of user root").arg(holder.pid())));
    QVERIFY(first.busy);
    for (int i = 1; i < 6; ++i)
        QVERIFY2(readsBusy(i), qPrintable(path(i)));
    const safeinput::FileBytes shared = safeinput::readRegularFile(path(7));
    QCOMPARE(shared.error, QString());
    QCOMPARE(shared.bytes, QByteArray("precious"));
    QVERIFY(!shared.busy);
    // The next command, after the program waited for more to do.
    testsupport::waitForMoreToDo();
    QVERIFY(readsBusy(6));
    testsupport::waitForMoreToDo();
}

void TestSafeInput::waitsForHeldFilesDoNotAddUp_data()
{
    QTest::addColumn<int>("tryMs");
    QTest::newRow("tries at once") << 0;
    // A loaded machine, a slow lock service.
    QTest::newRow("each try slow") << 100;
}

// The reading above, with each lock it asks logged: the first held file
// waits, the five read after it in the same command try once each, the one
// of the next command waits again; the shared lock is had at once. A wait
// ends once the patience's worth of time has gone by: where each try is
// slow, no more tries fit into it than its length over one try's.
void TestSafeInput::waitsForHeldFilesDoNotAddUp()
{
    QFETCH(int, tryMs);
    const QTemporaryDir logFolder;
    const testsupport::FlockRun run = testsupport::runWithFlockShim(
        {"heldFilesAreBusy"}, false, logFolder.filePath(QStringLiteral("locks")), tryMs);
    QVERIFY2(run.passed, qPrintable(run.output));
    QList<int> tries(8, 0);
    QList<int> had(8, 0);
    for (const testsupport::FlockCall &call : run.calls) {
        const QRegularExpressionMatch held =
            QRegularExpression(QStringLiteral("/held/cell(\\d)\\.tif\\.qix$")).match(call.path);
        if (call.program == QLatin1String("flock") || !held.hasMatch() || call.operation != QLatin1String("SHNB"))
            continue;
        const int i = held.captured(1).toInt();
        tries[i] += call.result == QLatin1String("EAGAIN");
        had[i] += call.result == QLatin1String("0");
    }
    const int most = tryMs > 0 ? filewrite::filelock::kPatienceMs / tryMs + 1 : std::numeric_limits<int>::max();
    for (const int waited : {0, 6})
        QVERIFY2(tries.at(waited) > 1 && tries.at(waited) <= most, qPrintable(QString::number(tries.at(waited))));
    QCOMPARE(tries.mid(1, 5), QList<int>(5, 1));
    QCOMPARE(tries.at(7), 0);
    QCOMPARE(had, (QList<int>{0, 0, 0, 0, 0, 0, 0, 1}));
}

void TestSafeInput::nestingDepth_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("refused");
    const int most = safeinput::kMaxXmlDepth;
    QTest::newRow("at the limit") << nested(most) << false;
    QTest::newRow("one beyond") << nested(most + 1) << true;
    // Before the check, a DOM parse of this took minutes.
    QTest::newRow("a million levels") << nested(1000000) << true;
    QTest::newRow("wide, not deep") << "<r>" + QByteArray("<a/>").repeated(100000) + "</r>" << false;
    QTest::newRow("not well-formed: left to the parser") << QByteArray("<a><b></a>") << false;
    QTest::newRow("empty") << QByteArray() << false;
    // Markup that is text, or quoted, opens no element.
    QTest::newRow("levels inside CDATA and comments")
        << "<r><![CDATA[" + QByteArray("<a>").repeated(most + 1) + "]]><!--" + QByteArray("<a>").repeated(most + 1)
               + "--><?pi <a><a>?></r>"
        << false;
    QTest::newRow("'>' and '/>' in attribute values")
        << QByteArray("<a x='>' y=\"/>\">").repeated(most + 1) + QByteArray("</a>").repeated(most + 1) << true;
    QTest::newRow("empty elements at the limit") << nested(most - 1, "<e/><e />") << false;
    QTest::newRow("an empty element one beyond") << nested(most, "<e/>") << true;
    // Entities of the document type may hold elements: left to the XML reader.
    QTest::newRow("levels in an entity")
        << "<!DOCTYPE r [<!ENTITY e \"" + QByteArray("<a>").repeated(most + 1) + QByteArray("</a>").repeated(most + 1)
               + "\">]><r>&e;</r>"
        << true;
    const QString wide = QString::fromLatin1(nested(most + 1));
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(wide.utf16()), wide.size() * 2)
                            << true;
    // A declared encoding decodes what follows it: in UTF-7 "+ADw-" is a "<".
    QTest::newRow("UTF-7 declared")
        << "<?xml version=\"1.0\" encoding=\"UTF-7\"?><xdma_data>" + QByteArray("+ADw-a+AD4-").repeated(most)
               + QByteArray("+ADw-/a+AD4-").repeated(most) + "</xdma_data>"
        << true;
    const QString wideList = QString::fromLatin1("<r>" + QByteArray("<a/>").repeated(most + 1) + "</r>");
    QTest::newRow("UTF-16 without a byte-order mark, wide")
        << QByteArray(reinterpret_cast<const char *>(wideList.utf16()), wideList.size() * 2) << false;
}

void TestSafeInput::nestingDepth()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, refused);
    const QString expected =
        refused ? QStringLiteral("its elements are nested deeper than 256 levels") : QString();
    QCOMPARE(safeinput::xmlNestingProblem(xml), expected);
    // From a device, which is put back where it was.
    QBuffer buffer(&xml);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QCOMPARE(safeinput::xmlNestingProblem(&buffer), expected);
    QCOMPARE(buffer.pos(), 0);
}

void TestSafeInput::nestingDepthAsText()
{
    // Not well-formed in UTF-7, where "+ACI-" is a quote, but the bytes read
    // as text (a QString, which has no encoding) nest too deep.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-7\"?><xdma_data x=\"+ACI-\">"
                           + QByteArray("<a>").repeated(safeinput::kMaxXmlDepth)
                           + QByteArray("</a>").repeated(safeinput::kMaxXmlDepth) + "</xdma_data>";
    QCOMPARE(safeinput::xmlNestingProblem(xml), QStringLiteral("its elements are nested deeper than 256 levels"));
}

void TestSafeInput::nestingDepthOfText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refused");
    const int most = safeinput::kMaxXmlDepth;
    const QString plain = QString::fromLatin1(nested(most));
    QTest::newRow("at the limit") << plain << false;
    QTest::newRow("one beyond") << QString::fromLatin1(nested(most + 1)) << true;
    // A reader given text ignores the declared encoding, where the bytes'
    // reader fails at once and would report nothing; the bytes' scan stops
    // at the internal subset.
    const QString declared = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-16"?><!DOCTYPE qom []>)");
    QTest::newRow("UTF-16 declared, internal subset, at the limit") << declared + plain << false;
    QTest::newRow("UTF-16 declared, internal subset, 60,000 levels")
        << declared + QString::fromLatin1(nested(60000)) << true;
    QTest::newRow("UTF-7 declared, internal subset, one beyond")
        << QStringLiteral(R"(<?xml version="1.0" encoding="UTF-7"?><!DOCTYPE r [<!ENTITY e "x">]>)") +
               QString::fromLatin1(nested(most + 1))
        << true;
    QTest::newRow("levels in an entity")
        << QString::fromLatin1("<!DOCTYPE r [<!ENTITY e \"" + QByteArray("<a>").repeated(most + 1) +
                               QByteArray("</a>").repeated(most + 1) + "\">]><r>&e;</r>")
        << true;
}

void TestSafeInput::nestingDepthOfText()
{
    QFETCH(QString, text);
    QFETCH(bool, refused);
    QCOMPARE(safeinput::xmlNestingProblem(text),
             refused ? QStringLiteral("its elements are nested deeper than 256 levels") : QString());
}

QTEST_GUILESS_MAIN(TestSafeInput)
#include "tst_safeinput.moc"
