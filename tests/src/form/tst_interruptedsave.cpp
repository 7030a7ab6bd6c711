// A sidecar that must be written over in place (it has a second name, so a
// new file would leave that name the old content): a small program saving
// it is killed at each step of the save (strace's fault injection), the
// sidecar growing and shrinking, and the next reading through the form core
// gets the old or the new values whole, mends the file from the copy the
// save kept and says so, keeps what the file held aside, and leaves no copy.
// A full disk, with and without a file system that reserves room, leaves the
// old content; a write that fails part way says the file is damaged, and the
// next reading mends it.
#include "formfixtures.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <csignal>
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
    // A save cut short there: the values the next reading gets, and what
    // the file held that it keeps aside ("", "old", "a mix").
    bool givesNew;
    const char *keptAside;
    // Only where the sidecar grows (reservation) or shrinks (truncation).
    int onlyGrowing;
};

// {folder} and {sidecar} stand for the paths.
const Step kSteps[] = {
    {"the sync of the new content", "fsync", "(deleted)", Which::First, false, "", -1},
    {"the link of the copy", "linkat", ".quillary-new", Which::First, false, "", -1},
    {"the sync of the folder", "fsync", "<{folder}>", Which::First, true, "old", -1},
    {"the reservation", "fallocate", "<{sidecar}>", Which::First, true, "old", 1},
    {"the first write", "pwrite64", "<{sidecar}>", Which::First, true, "old", -1},
    {"a middle write", "pwrite64", "<{sidecar}>", Which::Middle, true, "a mix", -1},
    {"the last write", "pwrite64", "<{sidecar}>", Which::Last, true, "a mix", -1},
    {"the truncation", "ftruncate", "<{sidecar}>", Which::First, true, "a mix", 0},
    {"the sync of the file", "fsync", "<{sidecar}>", Which::First, true, "", -1},
    {"the removal of the copy", "unlink", ".quillary-new", Which::First, true, "", -1},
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
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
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

    const QString keptAside = sidecar + QStringLiteral(".interrupted");
    const QString kept = QString::fromLatin1(at.keptAside);
    const QStringList left = kept.isEmpty() ? QStringList{"cell.tif.qix"}
                                            : QStringList{"cell.tif.qix", "cell.tif.qix.interrupted"};
    QCOMPARE(folderEntries(folder), left);
    if (kept.isEmpty()) {
        QCOMPARE(recovered.count(), 0);
    } else {
        QCOMPARE(recovered.count(), 1);
        QCOMPARE(recovered.at(0).at(1).toString(),
                 QStringLiteral("A save that was cut short had left %1 half-written. It has been mended from the "
                                "whole copy that save kept; what it held before is kept in %2.")
                     .arg(sidecar, keptAside));
        const QByteArray aside = fileBytes(keptAside);
        if (kept == QLatin1String("old"))
            QCOMPARE(aside, old);
        else
            QVERIFY(aside != old && aside != fileBytes(sidecar));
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
    // The run leaves nothing mounted, passing or not, and says so where it
    // cannot; by now every file the test opened there is closed.
    auto unmount = qScopeGuard([&] {
        if (!throughFuse)
            return;
        const QString left = unmountFuse(mount);
        if (left.isEmpty())
            return;
        const QString said = QStringLiteral("the bindfs mount did not come off cleanly: ") + left;
        // One failure a test function: one already told, this is a warning.
        if (QTest::currentTestFailed())
            qWarning("%s", qPrintable(said));
        else
            QTest::qFail(qPrintable(said), __FILE__, __LINE__);
    });
    if (throughFuse) {
        // Nothing mounted there by an earlier run is mounted over.
        const QString earlier = unmountFuse(mount);
        QVERIFY2(earlier.isEmpty(), qPrintable(earlier));
        QDir(mount).removeRecursively();
        QDir().mkpath(mount);
        QUILLARY_REQUIRE_TOOL(runTool(QStringLiteral("bindfs"), {disk.path, mount}));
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
    QTest::addColumn<bool>("keptAside");
    // The part beyond the old end goes first: its failure leaves the old.
    QTest::newRow("a write beyond the old end fails")
        << true << "pwrite64:error=ENOSPC:when=2" << "No space left on device" << false << false;
    QTest::newRow("a write over the old content fails")
        << false << "pwrite64:error=ENOSPC:when=2" << "No space left on device" << true << true;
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
    QFETCH(bool, keptAside);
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
    QCOMPARE(recovered.count(), keptAside ? 1 : 0);
    const QStringList left =
        keptAside ? QStringList{"cell.tif.qix", "cell.tif.qix.interrupted"} : QStringList{"cell.tif.qix"};
    QCOMPARE(folderEntries(folder), left);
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

QTEST_GUILESS_MAIN(TestInterruptedSave)
#include "tst_interruptedsave.moc"
