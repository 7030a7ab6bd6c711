// A sidecar that must be written over in place (it has a second name, so a
// new file would leave that name the old content): a small program saving
// it is killed at each step of the save (strace's fault injection), the
// sidecar growing and shrinking, and the next reading through the form core
// gets the old or the new values whole, mends a file left half-written from
// the copy the save kept and says so (and only then), and leaves no copy.
// A full disk, with and without a file system that reserves room, leaves the
// old content; a write that fails part way says the file is damaged, and the
// next reading mends it. A mix read where the file cannot be mended in
// place (copied with its folder, or its saver no longer allowed to write
// it) is read from the copy and left as it is. The same under flock as NFS
// gives it.
#include "asuser.h"
#include "flockshim.h"
#include "formfixtures.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <csignal>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// One save's values: its sample and its notes, a letter many times over.
struct Version {
    QString sample;
    char letter;
    int length;
};

const Version kSmall{QStringLiteral("small sample"), 's', 150000};
const Version kLarge{QStringLiteral("large sample"), 'L', 400000};

// Where in the save the child is killed: the call of that name whose line
// in a trace holds fragment (the folder, the image's sidecar, the copy; any
// when empty), its first, middle or last such call.
enum class Which { First, Middle, Last };

struct Step {
    const char *name;
    const char *syscall;
    const char *fragment;
    Which which;
    // A save cut short there: the values the next reading gets, and whether
    // it mends the file (it held neither content whole).
    bool givesNew;
    bool mended;
    // Only where the sidecar grows (reservation) or shrinks (truncation).
    int onlyGrowing;
};

// {folder} and {sidecar} stand for the paths.
const Step kSteps[] = {
    {"the sync of the new content", "fsync", "(deleted)", Which::First, false, false, -1},
    {"the link of the copy", "linkat", ".quillary-new", Which::First, false, false, -1},
    {"the sync of the folder", "fsync", "<{folder}>", Which::First, false, false, -1},
    {"the reservation", "fallocate", "<{sidecar}>", Which::First, false, false, 1},
    {"the first write", "pwrite64", "<{sidecar}>", Which::First, false, false, -1},
    {"a middle write", "pwrite64", "<{sidecar}>", Which::Middle, true, true, -1},
    {"the last write", "pwrite64", "<{sidecar}>", Which::Last, true, true, -1},
    {"the truncation", "ftruncate", "<{sidecar}>", Which::First, true, true, 0},
    {"the sync of the file", "fsync", "<{sidecar}>", Which::First, true, false, -1},
    {"the removal of the copy", "unlink", ".quillary-new", Which::First, true, false, -1},
};

QStringList valuesOf(const Version &version)
{
    SidecarForm form(false);
    form.fillHistology(QString(QLatin1Char(version.letter)).repeated(version.length));
    form.field(QStringLiteral("Sample")).setValue(version.sample);
    return form.texts();
}

struct Run {
    bool killed = false;
    bool ok = false;
    QString out;
};

// The saver writing version into the image's sidecar, under strace with
// those arguments when there are any.
Run runSaver(const QString &image, const Version &version, const QStringList &straceArguments = {})
{
    const QStringList saverArguments{QStringLiteral(QUILLARY_SIDECAR_SAVER), image, version.sample,
                                     QString(QLatin1Char(version.letter)), QString::number(version.length)};
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The leak check cannot run under a tracer.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    child.setProcessEnvironment(environment);
    if (straceArguments.isEmpty())
        child.start(saverArguments.first(), saverArguments.mid(1));
    else
        child.start(QStringLiteral("strace"), straceArguments + QStringList{"-f", "-qq", "--"} + saverArguments);
    Run run;
    if (!child.waitForFinished(60000))
        return run;
    run.out = QString::fromUtf8(child.readAllStandardOutput());
    // strace ends by the signal that ended the child.
    run.killed = child.exitStatus() == QProcess::CrashExit || child.exitCode() == 128 + SIGKILL;
    run.ok = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    if (!run.ok && !run.killed)
        run.out += QString::fromLocal8Bit(child.readAllStandardError());
    return run;
}

// A sidecar of the image in folder holding before, with a second name in
// the folder "elsewhere" beside it: the save must write it over in place.
// Its bytes, or empty when it could not be made.
QByteArray placeLinkedSidecar(const QString &folder, const Version &before)
{
    const QString elsewhere = folder + QStringLiteral("-elsewhere");
    QDir(folder).removeRecursively();
    QDir(elsewhere).removeRecursively();
    QDir().mkpath(folder);
    QDir().mkpath(elsewhere);
    const QString sidecar = folder + QStringLiteral("/cell.tif.qix");
    const QString otherName = elsewhere + QStringLiteral("/cell.tif.qix");
    if (!runSaver(folder + QStringLiteral("/cell.tif"), before).ok
        || ::link(QFile::encodeName(sidecar).constData(), QFile::encodeName(otherName).constData()) != 0)
        return QByteArray();
    return fileBytes(sidecar);
}

// The number of the call of the step among the calls of its name in a
// trace of the whole save; 0 when the trace has no such call.
int callNumber(const QStringList &trace, const Step &step, const QString &folder)
{
    const QString fragment = QString::fromLatin1(step.fragment)
                                 .replace(QLatin1String("{folder}"), folder)
                                 .replace(QLatin1String("{sidecar}"), folder + QStringLiteral("/cell.tif.qix"));
    // After the process number: "1234   fsync(5</d/cell.tif.qix>) = 0".
    const QRegularExpression call(QStringLiteral("^\\d*\\s*%1\\(").arg(QLatin1String(step.syscall)));
    QList<int> numbers;
    int calls = 0;
    for (const QString &line : trace) {
        if (!call.match(line).hasMatch())
            continue;
        ++calls;
        if (line.contains(fragment))
            numbers << calls;
    }
    if (numbers.isEmpty())
        return 0;
    switch (step.which) {
    case Which::First:
        return numbers.first();
    case Which::Middle:
        return numbers.at(numbers.size() / 2);
    case Which::Last:
        break;
    }
    return numbers.last();
}

// Users of a lab sharing a folder: alice owns the sidecar, bob may write it
// too (everyone may), carol only plants files beside it.
constexpr uid_t kAlice = 1; // daemon
constexpr gid_t kAliceGroup = 1;
constexpr uid_t kCarol = 65534; // nobody
constexpr gid_t kCarolGroup = 65534;

const Version kAliceLater{QStringLiteral("alice's later sample"), 'z', 2000};

// What a reading may take beyond what the process holds already: far more
// than any sidecar here, far less than the records planted copies claim.
constexpr rlim_t kReadingRoom = rlim_t(128) << 20;

// Lets the process (a forked child) map at most room more bytes than it
// has mapped now.
bool limitAddressSpace(rlim_t room)
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return false;
    const rlim_t mapped = rlim_t(statm.readAll().split(' ').value(0).toULongLong()) * rlim_t(::sysconf(_SC_PAGESIZE));
    struct rlimit limit {};
    return ::getrlimit(RLIMIT_AS, &limit) == 0 && (limit.rlim_cur = mapped + room, ::setrlimit(RLIMIT_AS, &limit) == 0);
}

// Alice's reading of the image's sidecar through the form core (the road
// that opens the image, or where not mayWrite the one that only reads), as
// lines: the reading's error (empty when it read), the values read, each
// notice, then for each of the versions she saves after it the save's
// error and the values a reading gets afterwards.
QStringList readAndSave(const QString &image, const QList<Version> &thenSaves, bool mayWrite)
{
    SidecarForm reader(false);
    QStringList notices;
    QObject::connect(&reader.xml, &QTorXmlData::sidecarRecovered,
                     [&](const QString &, const QString &notice) { notices << notice; });
    const bool read = reader.xml.load(image, reader.values, true, {}, mayWrite);
    QStringList lines{read ? QString() : QStringLiteral("not read: ") + reader.xml.lastError(),
                      reader.texts().join(QLatin1Char('|')), notices.join(QLatin1Char('|'))};
    for (const Version &version : thenSaves) {
        SidecarForm writer(false);
        writer.fillHistology(QString(QLatin1Char(version.letter)).repeated(version.length));
        writer.field(QStringLiteral("Sample")).setValue(version.sample);
        lines << (writer.xml.save(image, writer.values) ? QString() : writer.xml.lastError());
        SidecarForm again(false);
        again.xml.load(image, again.values, true);
        lines << again.texts().join(QLatin1Char('|'));
    }
    return lines;
}

// The same as alice, mapping no more than kReadingRoom: a reading that runs
// out of room says so, and her process ends there.
QStringList aliceReads(const QString &image, const QList<Version> &thenSaves = {}, bool mayWrite = true)
{
    const QString answer = asUser(kAlice, kAliceGroup, [&]() -> QString {
        if (!limitAddressSpace(kReadingRoom))
            return QStringLiteral("(the address space could not be limited)");
        try {
            return readAndSave(image, thenSaves, mayWrite).join(QLatin1Char('\n'));
        } catch (const std::bad_alloc &) {
            return QStringLiteral("(the reading ran out of room)");
        }
    });
    return answer.split(QLatin1Char('\n'));
}

// A folder every lab member may write, each keeping their own files (the
// sticky bit), holding alice's sidecar of findings.
QByteArray placeSharedSidecar(const QString &folder, const Version &findings)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/cell.tif.qix"));
    if (::chmod(QFile::encodeName(folder).constData(), 01777) != 0
        || !runSaver(folder + QStringLiteral("/cell.tif"), findings).ok
        || ::chown(path.constData(), kAlice, kAliceGroup) != 0 || ::chmod(path.constData(), 0666) != 0)
        return QByteArray();
    return fileBytes(QFile::decodeName(path));
}

// Mounts bindfs of the folder under on mount, after taking off what an
// earlier run left mounted there; empty, or why not.
QString mountBindfs(const QString &under, const QString &mount)
{
    if (const QString earlier = unmountFuse(mount); !earlier.isEmpty())
        return earlier;
    QDir(mount).removeRecursively();
    QDir().mkpath(mount);
    return QString::fromLocal8Bit(runTool(QStringLiteral("bindfs"), {under, mount}).err);
}

// The run leaves nothing mounted, passing or not, and says so where it
// cannot: for a scope guard, once every file the test opened there is
// closed.
void unmountBindfs(const QString &mount)
{
    const QString left = unmountFuse(mount);
    if (left.isEmpty())
        return;
    const QString said = QStringLiteral("the bindfs mount did not come off cleanly: ") + left;
    // One failure a test function: one already told, this is a warning.
    if (QTest::currentTestFailed())
        qWarning("%s", qPrintable(said));
    else
        QTest::qFail(qPrintable(said), __FILE__, __LINE__);
}

// What stays the same while nobody writes, renames or changes the file at
// path (its inode change time moves with any of those): without reading a
// planted file of gigabytes.
QString untouched(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("(missing)");
    return QStringLiteral("%1 %2 %3.%4").arg(st.st_ino).arg(st.st_size).arg(st.st_ctim.tv_sec).arg(st.st_ctim.tv_nsec);
}

// A file of size bytes (sparse: nothing on the disk) ending as a copy with
// a record of length bytes ends: its length, then the magic.
bool plantRecordClaim(const QString &path, qint64 size, quint64 length)
{
    QFile file(path);
    QByteArray tail(8, '\0');
    qToLittleEndian<quint64>(length, tail.data());
    tail += "QWOVREC1";
    return file.open(QIODevice::WriteOnly) && file.resize(size) && file.seek(size - tail.size())
           && file.write(tail) == tail.size();
}

} // namespace

class TestInterruptedSave : public QObject {
    Q_OBJECT
private slots:
    void killedAtEachStep_data();
    void killedAtEachStep();
    void fullDiskKeepsTheOldContent_data();
    void fullDiskKeepsTheOldContent();
    void failedWriteOverSaysTheFileIsDamaged_data();
    void failedWriteOverSaysTheFileIsDamaged();
    void batchWritesOverBesideTheCaller();
    void copiesOfNoSaveOfTheSidecarAreLeft_data();
    void copiesOfNoSaveOfTheSidecarAreLeft();
    void aCopyTheReaderCannotRemoveUndoesNoLaterSave();
    void readerNeverSeesAWriteOverHalfDone();
    void aReadingThatWritesNothingReadsTheCopy();
    void aMixThatCannotBeMendedIsReadFromItsCopy_data();
    void aMixThatCannotBeMendedIsReadFromItsCopy();
    void locksHoldThroughFuse();
    void underNfsLocks();

private:
    // A trace of a whole save over a linked sidecar of before, by direction.
    QStringList traceOf(bool growing);
    QHash<bool, QStringList> m_traces;
};

QStringList TestInterruptedSave::traceOf(bool growing)
{
    if (m_traces.contains(growing))
        return m_traces.value(growing);
    const QString folder = outPath(QStringLiteral("traced"));
    if (placeLinkedSidecar(folder, growing ? kSmall : kLarge).isEmpty())
        return {};
    const QString trace = outPath(QStringLiteral("trace.txt"));
    const Run run = runSaver(folder + QStringLiteral("/cell.tif"), growing ? kLarge : kSmall,
                             {"-y", "-o", trace, "-e", "trace=fsync,linkat,fallocate,pwrite64,ftruncate,unlink"});
    // A save that ends leaves nothing but the file.
    if (!run.ok || folderEntries(folder) != QStringList{"cell.tif.qix"})
        return {};
    return m_traces[growing] = QString::fromUtf8(fileBytes(trace)).split(QLatin1Char('\n'));
}

void TestInterruptedSave::killedAtEachStep_data()
{
    QTest::addColumn<bool>("growing");
    QTest::addColumn<int>("step");
    for (const bool growing : {true, false}) {
        for (int i = 0; i < int(std::size(kSteps)); ++i) {
            if (kSteps[i].onlyGrowing < 0 || bool(kSteps[i].onlyGrowing) == growing)
                QTest::addRow("%s, killed at %s", growing ? "growing" : "shrinking", kSteps[i].name) << growing << i;
        }
    }
}

void TestInterruptedSave::killedAtEachStep()
{
    QFETCH(bool, growing);
    QFETCH(int, step);
    const Step &at = kSteps[step];
    const Version before = growing ? kSmall : kLarge;
    const Version after = growing ? kLarge : kSmall;
    const QString folder = outPath(QStringLiteral("killed"));
    const QStringList trace = traceOf(growing);
    QVERIFY2(!trace.isEmpty(), "the traced save did not run (strace, the package of that name, is needed)");
    const int number = callNumber(trace, at, outPath(QStringLiteral("traced")));
    QVERIFY2(number > 0, qPrintable(trace.join(QLatin1Char('\n'))));

    const QByteArray old = placeLinkedSidecar(folder, before);
    QVERIFY(!old.isEmpty());
    const QString image = folder + QStringLiteral("/cell.tif");
    const QString sidecar = image + QStringLiteral(".qix");
    const Run run = runSaver(image, after,
                             {"-o", "/dev/null", "-e",
                              QStringLiteral("inject=%1:signal=KILL:when=%2").arg(QLatin1String(at.syscall)).arg(number)});
    QVERIFY2(run.killed, qPrintable(run.out));

    SidecarForm reader(false);
    QSignalSpy recovered(&reader.xml, &QTorXmlData::sidecarRecovered);
    QVERIFY2(reader.xml.load(image, reader.values, true), qPrintable(reader.xml.lastError()));
    QCOMPARE(reader.texts(), valuesOf(at.givesNew ? after : before));

    // Nothing but the file is left: a copy unused or used up goes.
    QCOMPARE(folderEntries(folder), QStringList{"cell.tif.qix"});
    if (at.mended) {
        QCOMPARE(recovered.count(), 1);
        QCOMPARE(recovered.at(0).at(1).toString(),
                 QStringLiteral("A save that was cut short had left %1 half-written. It has been mended from the "
                                "whole copy that save kept.")
                     .arg(sidecar));
    } else {
        // The old or the new content whole: nothing was cut short in it.
        QCOMPARE(recovered.count(), 0);
        QCOMPARE(fileBytes(sidecar) == old, !at.givesNew);
    }
    // Still one file of two names, which both hold what was read.
    const QString otherName = folder + QStringLiteral("-elsewhere/cell.tif.qix");
    struct stat one {}, other {};
    QCOMPARE(::stat(QFile::encodeName(sidecar).constData(), &one), 0);
    QCOMPARE(::stat(QFile::encodeName(otherName).constData(), &other), 0);
    QCOMPARE(one.st_ino, other.st_ino);
    QCOMPARE(one.st_nlink, nlink_t(2));

    // Read again: nothing more to mend.
    SidecarForm again(false);
    QSignalSpy quiet(&again.xml, &QTorXmlData::sidecarRecovered);
    QVERIFY(again.xml.load(image, again.values, true));
    QCOMPARE(again.texts(), reader.texts());
    QCOMPARE(quiet.count(), 0);
}

void TestInterruptedSave::fullDiskKeepsTheOldContent_data()
{
    QTest::addColumn<bool>("throughFuse");
    QTest::newRow("tmpfs, which reserves room") << false;
    QTest::newRow("bindfs over tmpfs, which cannot") << true;
}

// A disk with room for the copy of the new content but not for the file to
// grow into it: the save fails before the file is touched, whether the file
// system reserves the room (fallocate) or only tells the free space.
void TestInterruptedSave::fullDiskKeepsTheOldContent()
{
    QFETCH(bool, throughFuse);
    SmallDisk disk(outPath(QStringLiteral("disk")), 1024);
    QVERIFY2(disk.mounted, qPrintable(disk.error));
    QString folder = disk.path;
    const QString mount = outPath(QStringLiteral("fuse"));
    auto unmount = qScopeGuard([&] {
        if (throughFuse)
            unmountBindfs(mount);
    });
    if (throughFuse) {
        const QString mounted = mountBindfs(disk.path, mount);
        QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
        folder = mount;
    }
    const QByteArray old = placeLinkedSidecar(folder + QStringLiteral("/images"), kSmall);
    QVERIFY(!old.isEmpty());
    // Room for the copy (400 KB) and a little more, not for both.
    QVERIFY(disk.leaveRoom(500 * 1024));
    const QString image = folder + QStringLiteral("/images/cell.tif");
    const Run run = runSaver(image, kLarge);
    QVERIFY(!run.ok && !run.killed);
    QCOMPARE(run.out, QStringLiteral("No space left on device"));
    QCOMPARE(fileBytes(image + QStringLiteral(".qix")), old);
    QCOMPARE(folderEntries(folder + QStringLiteral("/images")), QStringList{"cell.tif.qix"});
    SidecarForm reader(false);
    QVERIFY(reader.xml.load(image, reader.values, true));
    QCOMPARE(reader.texts(), valuesOf(kSmall));
}

void TestInterruptedSave::failedWriteOverSaysTheFileIsDamaged_data()
{
    QTest::addColumn<bool>("growing");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<bool>("mended");
    // The first write is the record of the save at the end of the copy.
    // The part beyond the old end goes first: its failure leaves the old.
    QTest::newRow("a write beyond the old end fails")
        << true << "pwrite64:error=ENOSPC:when=3" << "No space left on device" << false << false;
    QTest::newRow("a write over the old content fails")
        << false << "pwrite64:error=ENOSPC:when=3" << "No space left on device" << true << true;
    // Every byte is there, but the disk would not say it holds them.
    QTest::newRow("the sync of the file fails") << false << "fsync:error=EIO:when=3" << "Input/output error" << true
                                                << false;
}

// The save's message says whether the file is damaged, where its whole new
// content is, and that the next reading mends it from there; the next
// reading does, and no copy is left.
void TestInterruptedSave::failedWriteOverSaysTheFileIsDamaged()
{
    QFETCH(bool, growing);
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QFETCH(bool, damaged);
    QFETCH(bool, mended);
    const Version before = growing ? kSmall : kLarge;
    const Version after = growing ? kLarge : kSmall;
    const QString folder = outPath(QStringLiteral("failed"));
    const QByteArray old = placeLinkedSidecar(folder, before);
    QVERIFY(!old.isEmpty());
    const QString image = folder + QStringLiteral("/cell.tif");
    const QString sidecar = image + QStringLiteral(".qix");
    const QString copy = folder + QStringLiteral("/.cell.tif.qix.quillary-new");
    const Run run = runSaver(image, after, {"-o", "/dev/null", "-e", QStringLiteral("inject=") + fault});
    QVERIFY(!run.ok && !run.killed);
    if (!damaged) {
        QCOMPARE(run.out, reason);
        QCOMPARE(fileBytes(sidecar), old);
        QCOMPARE(folderEntries(folder), QStringList{"cell.tif.qix"});
        return;
    }
    QCOMPARE(run.out, QStringLiteral("%1. %2 is now damaged: it was written over in part. Its whole new content is "
                                     "kept in %3, and the next time the image is opened the file is mended from it")
                          .arg(reason, sidecar, copy));
    QVERIFY(QFileInfo::exists(copy));

    SidecarForm reader(false);
    QSignalSpy recovered(&reader.xml, &QTorXmlData::sidecarRecovered);
    QVERIFY(reader.xml.load(image, reader.values, true));
    QCOMPARE(reader.texts(), valuesOf(after));
    QCOMPARE(recovered.count(), mended ? 1 : 0);
    QCOMPARE(folderEntries(folder), QStringList{"cell.tif.qix"});
}

// A batch of saves whose last steps run beside the caller, half of them
// written over in place: each sidecar holds its own values, keeps its
// second name, and no copy is left.
void TestInterruptedSave::batchWritesOverBesideTheCaller()
{
    const QString folder = freshFolder(QStringLiteral("batch"));
    const QString elsewhere = freshFolder(QStringLiteral("batch-elsewhere"));
    constexpr int kImages = 12;
    const auto image = [&](int i) { return folder + QStringLiteral("/cell%1.tif").arg(i); };
    SidecarForm form(false);
    for (int i = 0; i < kImages; ++i) {
        form.fillHistology(QStringLiteral("old notes %1").arg(i));
        QVERIFY(form.xml.save(image(i), form.values));
        if (i % 2)
            QCOMPARE(::link(QFile::encodeName(image(i) + ".qix").constData(),
                            QFile::encodeName(elsewhere + QStringLiteral("/cell%1.tif.qix").arg(i)).constData()),
                     0);
    }
    form.xml.beginBatch();
    for (int i = 0; i < kImages; ++i) {
        form.fillHistology(QString(QLatin1Char('n')).repeated(1000 * i) + QString::number(i));
        QVERIFY(form.xml.save(image(i), form.values));
    }
    QString unsynced;
    QCOMPARE(form.xml.endBatch(&unsynced).size(), 0);
    QCOMPARE(unsynced, QString());
    QCOMPARE(folderEntries(folder).size(), kImages);
    for (int i = 0; i < kImages; ++i) {
        SidecarForm reader(false);
        QVERIFY(reader.xml.load(image(i), reader.values, true));
        QCOMPARE(reader.text(QStringLiteral("Notes")), QString(QLatin1Char('n')).repeated(1000 * i) + QString::number(i));
        if (i % 2)
            QCOMPARE(fileBytes(elsewhere + QStringLiteral("/cell%1.tif.qix").arg(i)), fileBytes(image(i) + ".qix"));
    }
}

void TestInterruptedSave::copiesOfNoSaveOfTheSidecarAreLeft_data()
{
    QTest::addColumn<QString>("copy");
    QTest::addColumn<QString>("reason");
    const QString notOurs = QStringLiteral("it is not a whole copy that a save of this program keeps");
    QTest::newRow("an empty copy planted by another user") << "empty" << notOurs;
    QTest::newRow("a copy that is not a sidecar") << "not a sidecar" << notOurs;
    QTest::newRow("another user's sidecar planted as the copy") << "carol's" << notOurs;
    QTest::newRow("a planted copy another process keeps locked") << "carol's, locked" << notOurs;
    QTest::newRow("a planted copy its reader may not read")
        << "carol's, unreadable" << "it cannot be read (Permission denied)";
    QTest::newRow("a planted copy of 300 MiB") << "huge" << notOurs;
    QTest::newRow("a planted copy claiming a record of 150 MB") << "claiming 150 MB" << notOurs;
    QTest::newRow("a planted copy claiming a record of 4 GiB") << "claiming 4 GiB" << notOurs;
    QTest::newRow("a save's copy, the sidecar since replaced by another program")
        << "stale, replaced" << "it was kept by a save of an earlier file of that name, which has been replaced since";
    QTest::newRow("a save's copy, the sidecar since rewritten by another program")
        << "stale, rewritten" << "the file was changed after the save that kept it";
}

// In a folder a lab shares, a file stands at the name of the copy a save
// writing alice's sidecar over keeps, but it is no copy of a save of the
// sidecar as it stands: her reading leaves the sidecar's bytes and the file
// as they were, reads her own findings, says so once naming the file, and
// her next save is not held up by it. Nothing the file claims to hold is
// taken in before it is found to fit the size limit.
void TestInterruptedSave::copiesOfNoSaveOfTheSidecarAreLeft()
{
    QFETCH(QString, copy);
    QFETCH(QString, reason);
    const QString folder = outPath(QStringLiteral("shared"));
    const QString image = folder + QStringLiteral("/cell.tif");
    const QString sidecar = image + QStringLiteral(".qix");
    const QString copyPath = folder + QStringLiteral("/.cell.tif.qix.quillary-new");
    QByteArray findings = placeSharedSidecar(folder, kSmall);
    QVERIFY(!findings.isEmpty());
    if (copy.startsWith(QLatin1String("stale"))) {
        // A save by the write-over road (the sidecar has a second name) that
        // stopped before it touched the file; then another program wrote
        // the file, by a new file renamed over it or in place.
        const QString otherName = folder + QStringLiteral("-elsewhere.qix");
        QFile::remove(otherName);
        QCOMPARE(::link(QFile::encodeName(sidecar).constData(), QFile::encodeName(otherName).constData()), 0);
        const Step &step = kSteps[2];
        const int number = callNumber(traceOf(true), step, outPath(QStringLiteral("traced")));
        QVERIFY(number > 0);
        QVERIFY(runSaver(image, kLarge, {"-o", "/dev/null", "-e",
                                         QStringLiteral("inject=fsync:signal=KILL:when=%1").arg(number)})
                    .killed);
        QVERIFY(QFileInfo::exists(copyPath));
        QVERIFY(QFile::remove(otherName));
        findings.replace("small sample", "other sample");
        if (copy.endsWith(QLatin1String("replaced"))) {
            QVERIFY(writeFile(sidecar + QStringLiteral(".new"), findings));
            QCOMPARE(::rename(QFile::encodeName(sidecar + QStringLiteral(".new")).constData(),
                              QFile::encodeName(sidecar).constData()),
                     0);
            QCOMPARE(::chown(QFile::encodeName(sidecar).constData(), kAlice, kAliceGroup), 0);
        } else {
            QFile inPlace(sidecar);
            QVERIFY(inPlace.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(inPlace.write(findings), findings.size());
        }
    } else if (copy.startsWith(QLatin1String("claiming"))) {
        // Sparse: a few bytes on the disk, the record's length at its end.
        const quint64 claim = copy.endsWith(QLatin1String("4 GiB")) ? quint64(4) << 30 : quint64(150000000);
        QVERIFY(plantRecordClaim(copyPath, qint64(claim) + 4096 + 16, claim));
        QCOMPARE(::chown(QFile::encodeName(copyPath).constData(), kCarol, kCarolGroup), 0);
    } else {
        const QByteArray carols = copy.startsWith(QLatin1String("carol's"))
                                      ? QByteArray(findings).replace("small sample", "carol's sample")
                                      : QByteArray(copy == QLatin1String("empty") ? "" : "not a sidecar at all\n");
        QVERIFY(writeFile(copyPath, carols));
        if (copy == QLatin1String("huge"))
            QVERIFY(QFile::resize(copyPath, qint64(300) << 20));
        QCOMPARE(::chown(QFile::encodeName(copyPath).constData(), kCarol, kCarolGroup), 0);
        QCOMPARE(::chmod(QFile::encodeName(copyPath).constData(), copy.endsWith(QLatin1String("unreadable")) ? 0600 : 0644),
                 0);
    }
    QFile holder(copyPath);
    if (copy.endsWith(QLatin1String("locked"))) {
        // Open for writing: NFS gives the exclusive lock on no other.
        QVERIFY(holder.open(QIODevice::ReadWrite));
        QCOMPARE(::flock(holder.handle(), LOCK_EX), 0);
    }
    const QString copyBefore = untouched(copyPath);
    const QStringList found = aliceReads(image, {kAliceLater});
    QCOMPARE(found.size(), 5);
    QCOMPARE(found.at(0), QString());
    QStringList own = valuesOf(kSmall);
    own.replaceInStrings(QStringLiteral("small sample"), copy.startsWith(QLatin1String("stale"))
                                                             ? QStringLiteral("other sample")
                                                             : QStringLiteral("small sample"));
    QCOMPARE(found.at(1), own.join(QLatin1Char('|')));
    QCOMPARE(found.at(2), QStringLiteral("%1 was read as it is. The file %2 beside it was left as it is: %3.")
                              .arg(sidecar, copyPath, reason));
    // Her save went through, and what it wrote is what she reads.
    QCOMPARE(found.at(3), QString());
    QCOMPARE(found.at(4), valuesOf(kAliceLater).join(QLatin1Char('|')));
    QCOMPARE(untouched(copyPath), copyBefore);
    QCOMPARE(folderEntries(folder), (QStringList{".cell.tif.qix.quillary-new", "cell.tif.qix"}));
}

// Bob's save of alice's sidecar (the write-over road: he may write it, not
// own it) is killed half-way in the shared folder; alice's reading mends it
// but may not remove bob's copy. Her later saves stay what she reads: the
// copy no longer matches the file, and nothing piles up beside it.
void TestInterruptedSave::aCopyTheReaderCannotRemoveUndoesNoLaterSave()
{
    const QString folder = outPath(QStringLiteral("shared-mended"));
    const QString image = folder + QStringLiteral("/cell.tif");
    const QString sidecar = image + QStringLiteral(".qix");
    QVERIFY(!placeSharedSidecar(folder, kSmall).isEmpty());
    const int number = callNumber(traceOf(true), kSteps[5], outPath(QStringLiteral("traced")));
    QVERIFY(number > 0);
    QVERIFY(runSaver(image, kLarge,
                     {"-u", "bin", "-o", "/dev/null", "-e",
                      QStringLiteral("inject=pwrite64:signal=KILL:when=%1").arg(number)})
                .killed);
    const QString copyPath = folder + QStringLiteral("/.cell.tif.qix.quillary-new");
    QCOMPARE(QFileInfo(copyPath).ownerId(), uint(2));

    const Version later{QStringLiteral("alice's last sample"), 'y', 1000};
    const QStringList found = aliceReads(image, {kAliceLater, later});
    QCOMPARE(found.size(), 7);
    QCOMPARE(found.at(0), QString());
    QCOMPARE(found.at(1), valuesOf(kLarge).join(QLatin1Char('|')));
    QCOMPARE(found.at(2), QStringLiteral("A save that was cut short had left %1 half-written. It has been mended from "
                                         "the whole copy that save kept.")
                              .arg(sidecar));
    QCOMPARE(found.mid(3), (QStringList{QString(), valuesOf(kAliceLater).join(QLatin1Char('|')), QString(),
                                        valuesOf(later).join(QLatin1Char('|'))}));
    QCOMPARE(folderEntries(folder), (QStringList{".cell.tif.qix.quillary-new", "cell.tif.qix"}));
}

// One process saves a sidecar by the write-over road again and again, the
// form core reads it meanwhile: every reading gets one save's values whole.
void TestInterruptedSave::readerNeverSeesAWriteOverHalfDone()
{
    const QString folder = outPath(QStringLiteral("raced"));
    const QString image = folder + QStringLiteral("/cell.tif");
    QVERIFY(!placeLinkedSidecar(folder, kSmall).isEmpty());
    const QStringList small = valuesOf(kSmall);
    const QStringList large = valuesOf(kLarge);
    constexpr int kSaves = 40;
    const pid_t child = ::fork();
    if (child == 0) {
        for (int i = 0; i < kSaves; ++i) {
            const Version &version = i % 2 ? kSmall : kLarge;
            SidecarForm writer(false);
            writer.fillHistology(QString(QLatin1Char(version.letter)).repeated(version.length));
            writer.field(QStringLiteral("Sample")).setValue(version.sample);
            if (!writer.xml.save(image, writer.values))
                ::_exit(1);
        }
        ::_exit(0);
    }
    QVERIFY(child > 0);
    int reads = 0;
    int mixes = 0;
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0) {
        SidecarForm reader(false);
        QSignalSpy notices(&reader.xml, &QTorXmlData::sidecarRecovered);
        if (!reader.xml.load(image, reader.values, true) || (reader.texts() != small && reader.texts() != large)
            || notices.count() != 0)
            ++mixes;
        ++reads;
    }
    QCOMPARE(ended, child);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, "a save of the writing process failed");
    QVERIFY(reads > 0);
    QCOMPARE(mixes, 0);
    QCOMPARE(folderEntries(folder), QStringList{"cell.tif.qix"});
}

// Printing, statistics and uploads read sidecars without writing any: a
// sidecar a save left half-written is read from that save's copy, and both
// stay as they are until the image is opened.
void TestInterruptedSave::aReadingThatWritesNothingReadsTheCopy()
{
    const QString folder = outPath(QStringLiteral("read-only"));
    const QString image = folder + QStringLiteral("/cell.tif");
    const QString sidecar = image + QStringLiteral(".qix");
    QVERIFY(!placeLinkedSidecar(folder, kSmall).isEmpty());
    const int number = callNumber(traceOf(true), kSteps[5], outPath(QStringLiteral("traced")));
    QVERIFY(number > 0);
    QVERIFY(runSaver(image, kLarge,
                     {"-o", "/dev/null", "-e", QStringLiteral("inject=pwrite64:signal=KILL:when=%1").arg(number)})
                .killed);
    const QByteArray halfDone = fileBytes(sidecar);
    const QString copy = folder + QStringLiteral("/.cell.tif.qix.quillary-new");
    const QByteArray copyBytes = fileBytes(copy);

    SidecarForm reader(false);
    QSignalSpy notices(&reader.xml, &QTorXmlData::sidecarRecovered);
    QVERIFY(reader.xml.load(image, reader.values, true, {}, false));
    QCOMPARE(reader.texts(), valuesOf(kLarge));
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.at(0).at(1).toString(),
             QStringLiteral("A save that was cut short left %1 half-written. Its metadata is read from the whole copy "
                            "that save kept, %2, which stays until the file can be mended (this reading writes no "
                            "file).")
                 .arg(sidecar, copy));
    QCOMPARE(fileBytes(sidecar), halfDone);
    QCOMPARE(fileBytes(copy), copyBytes);

    SidecarForm opener(false);
    QVERIFY(opener.xml.load(image, opener.values, true));
    QCOMPARE(opener.texts(), valuesOf(kLarge));
    QCOMPARE(folderEntries(folder), QStringList{"cell.tif.qix"});
}

void TestInterruptedSave::aMixThatCannotBeMendedIsReadFromItsCopy_data()
{
    QTest::addColumn<QString>("since");
    QTest::addColumn<bool>("opening");
    QTest::addColumn<QString>("reason");
    const QString copied = QStringLiteral("it was kept by a save of the file this one was copied from");
    const QString readOnly = QStringLiteral("bin, who kept it, may no longer write the file");
    QTest::newRow("the folder copied, opened") << "copied" << true << copied;
    QTest::newRow("the folder copied, only read") << "copied" << false << copied;
    QTest::newRow("made read-only for its saver, opened") << "read-only" << true << readOnly;
    QTest::newRow("made read-only for its saver, only read") << "read-only" << false << readOnly;
}

// Bob's save of alice's sidecar is killed half-way; then the folder is
// copied (cp -a: every file a new inode), or the sidecar made read-only so
// that bob may no longer write it. Alice's reading, opening the image or
// only reading, gets the whole new content from bob's copy, which proves
// it (the sidecar is a mix of that save's blocks, and the copy took its
// name before the sidecar was written), and writes nothing: the sidecar
// and the copy stay as they are, and the notice says why. Her save then
// writes her values whole.
void TestInterruptedSave::aMixThatCannotBeMendedIsReadFromItsCopy()
{
    QFETCH(QString, since);
    QFETCH(bool, opening);
    QFETCH(QString, reason);
    QString folder = outPath(QStringLiteral("edge"));
    QVERIFY(!placeSharedSidecar(folder, kSmall).isEmpty());
    const QStringList trace = traceOf(true);
    const int kill = callNumber(trace, kSteps[5], outPath(QStringLiteral("traced")));
    const int folderSync = callNumber(trace, kSteps[2], outPath(QStringLiteral("traced")));
    QVERIFY(kill > 0 && folderSync > 0);
    // A pause after the copy took its name, so that the sidecar's first
    // write is of a later tick of the clock than the copy's name.
    QVERIFY(runSaver(folder + QStringLiteral("/cell.tif"), kLarge,
                     {"-u", "bin", "-o", "/dev/null", "-e",
                      QStringLiteral("inject=pwrite64:signal=KILL:when=%1").arg(kill), "-e",
                      QStringLiteral("inject=fsync:delay_exit=50000:when=%1").arg(folderSync)})
                .killed);
    if (since == QLatin1String("copied")) {
        const QString copy = outPath(QStringLiteral("edge-copied"));
        QDir(copy).removeRecursively();
        QUILLARY_REQUIRE_TOOL(runTool(QStringLiteral("cp"), {QStringLiteral("-a"), folder, copy}));
        folder = copy;
    } else {
        QCOMPARE(::chmod(QFile::encodeName(folder + QStringLiteral("/cell.tif.qix")).constData(), 0644), 0);
    }
    const QString image = folder + QStringLiteral("/cell.tif");
    const QString sidecar = image + QStringLiteral(".qix");
    const QString copyPath = folder + QStringLiteral("/.cell.tif.qix.quillary-new");
    const QByteArray halfDone = fileBytes(sidecar);
    const QByteArray copyBytes = fileBytes(copyPath);
    QVERIFY(!halfDone.isEmpty() && !copyBytes.isEmpty());

    const QStringList found = aliceReads(image, {}, opening);
    QCOMPARE(found.size(), 3);
    QCOMPARE(found.at(0), QString());
    QCOMPARE(found.at(1), valuesOf(kLarge).join(QLatin1Char('|')));
    QCOMPARE(found.at(2), QStringLiteral("A save that was cut short left %1 half-written. Its metadata is read from "
                                         "the whole copy that save kept, %2, which stays until the file can be "
                                         "mended (%3).")
                              .arg(sidecar, copyPath, reason));
    QCOMPARE(fileBytes(sidecar), halfDone);
    QCOMPARE(fileBytes(copyPath), copyBytes);
    if (opening)
        QCOMPARE(aliceReads(image, {kAliceLater}).mid(3),
                 (QStringList{QString(), valuesOf(kAliceLater).join(QLatin1Char('|'))}));
}

// Through a FUSE mount (bindfs, which keeps flock in the kernel, for the
// processes of this machine that go through the mount): a save killed
// half-way is mended by the next reading, and a lock another program holds
// past the wait makes the sidecar busy, naming the holder.
void TestInterruptedSave::locksHoldThroughFuse()
{
    const QString under = freshFolder(QStringLiteral("fuse-under"));
    const QString mount = outPath(QStringLiteral("fuse-locks"));
    auto unmount = qScopeGuard([&] { unmountBindfs(mount); });
    const QString mounted = mountBindfs(under, mount);
    QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
    const QString folder = mount + QStringLiteral("/images");
    QVERIFY(!placeLinkedSidecar(folder, kSmall).isEmpty());
    const int kill = callNumber(traceOf(true), kSteps[5], outPath(QStringLiteral("traced")));
    QVERIFY(kill > 0);
    const QString image = folder + QStringLiteral("/cell.tif");
    QVERIFY(runSaver(image, kLarge,
                     {"-o", "/dev/null", "-e", QStringLiteral("inject=pwrite64:signal=KILL:when=%1").arg(kill)})
                .killed);
    {
        SidecarForm reader(false);
        QSignalSpy recovered(&reader.xml, &QTorXmlData::sidecarRecovered);
        QVERIFY2(reader.xml.load(image, reader.values, true), qPrintable(reader.xml.lastError()));
        QCOMPARE(reader.texts(), valuesOf(kLarge));
        QCOMPARE(recovered.count(), 1);
        QCOMPARE(folderEntries(folder), QStringList{"cell.tif.qix"});
    }
    const testsupport::LockHolder holder({{image + QStringLiteral(".qix"), false}});
    QVERIFY(holder.held);
    SidecarForm reader(false);
    QVERIFY(!reader.xml.load(image, reader.values, true));
    QCOMPARE(reader.xml.lastError(),
             QStringLiteral("another program is writing it right now: process %1 (\"flock\") of user root holds "
                            "its lock")
                 .arg(holder.pid()));
    testsupport::waitForMoreToDo();
}

// The tables of mending, of copies of no save and of readers beside
// saves, run again with flock as the Linux NFS client gives it (an
// exclusive lock only on a descriptor open for writing): every sidecar
// reads and saves, a save cut short is mended, and no lock is asked of a
// descriptor that cannot take it.
void TestInterruptedSave::underNfsLocks()
{
    const QTemporaryDir logFolder;
    const testsupport::FlockRun run = testsupport::runWithFlockShim(
        {"killedAtEachStep:growing, killed at a middle write", "killedAtEachStep:shrinking, killed at the last write",
         "killedAtEachStep:growing, killed at the removal of the copy", "copiesOfNoSaveOfTheSidecarAreLeft",
         "aCopyTheReaderCannotRemoveUndoesNoLaterSave", "readerNeverSeesAWriteOverHalfDone",
         "aReadingThatWritesNothingReadsTheCopy", "aMixThatCannotBeMendedIsReadFromItsCopy"},
        true, logFolder.filePath(QStringLiteral("locks")));
    QVERIFY2(run.passed, qPrintable(run.output));
    int exclusive = 0;
    for (const testsupport::FlockCall &call : run.calls) {
        QVERIFY2(call.result != QLatin1String("EBADF"),
                 qPrintable(call.program + QLatin1Char(' ') + call.path + QLatin1Char(' ') + call.operation));
        exclusive += call.path.endsWith(QLatin1String("/cell.tif.qix")) && call.operation == QLatin1String("EXNB")
                     && call.result == QLatin1String("0");
    }
    // The saves and the mending took the lock they write under.
    QVERIFY(exclusive > 0);
}

QTEST_GUILESS_MAIN(TestInterruptedSave)
#include "tst_interruptedsave.moc"
