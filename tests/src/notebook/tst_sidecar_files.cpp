// Sidecar files on disk: where they go, saves that fail without harming the
// old file, sidecars that exist but cannot be read, both dialects read by
// their root, batch saves of ticked fields, the template switch a sidecar
// asks for, and what the main window tells the user.
#include "mainwindow.h"

#include "sidecarfixtures.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QStatusBar>

#include <csignal>
#include <sys/resource.h>

using namespace testsupport;

namespace {

// Reads an image's sidecar as the window reads another image's.
bool readSidecarOf(MainWindow &window, const QString &image)
{
    // The values are a local set built from the form's blank values and dropped on return, so only
    // the read's success reaches the caller, not what was read.
    FormValues values = window.form()->blankValues();
    return window.form()->readSidecar(image, values);
}

} // namespace

namespace {

// A device that takes only so many bytes, as a full disk does.
class ShortDevice : public QIODevice {
public:
    // room is the byte budget shared by every write on the device, not a per-call limit.
    explicit ShortDevice(qint64 room)
        : m_room(room)
    {
    }

protected:
    // Reads always fail; the tests open this device write-only.
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 size) override
    {
        // Once the budget is spent, each further write fails with -1, QIODevice's error return.
        if (m_room <= 0)
            return -1;
        // A write larger than what is left is cut short: with room 100, a write of 150 takes 100
        // and returns 100, room drops to 0, and the next write returns -1. A writer that ignores
        // the short count would lose the other 50 bytes without noticing.
        const qint64 taken = std::min(size, m_room);
        m_room -= taken;
        return taken;
    }

private:
    // Bytes still accepted before writes start failing.
    qint64 m_room;
};

// Files may grow to only `bytes` while it lives; the limit holds for root too.
struct FileSizeLimit {
    // SIGXFSZ is ignored so that a write past the limit fails with an error instead of ending the
    // test process. Only the soft limit changes; the hard limit is copied from the saved limits.
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The limits in force are saved first, so the destructor can put back exactly what was
        // there.
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        // ok is false when the limit could not be set; callers check it before relying on the
        // limit.
        ok = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Restores the saved size limit and the old SIGXFSZ handler. The limit applies to the whole
    // process, so it must not outlive the scope it guards.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // Copies are deleted because each copy would restore the limits and handler again on its own
    // destruction.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // True only when setrlimit took the new limit.
    bool ok = false;

private:
    // Limits in force before construction, put back by the destructor.
    rlimit m_old{};
    // Handler for SIGXFSZ before it was set to ignore, put back by the destructor.
    void (*m_oldHandler)(int) = nullptr;
};

// A second template of type "other" with two fields: Count, whose value starts at 5, and Sample.
// Sample shares its tag with the histology template, so a histology sidecar read by tag into this
// form fills Sample and leaves Count at 5.
QByteArray otherTemplate()
{
    return R"(<xdma version="1.0"><config type="other" version="2" description="Another form"/>
  <widget><label>Count</label><tag_name>Count</tag_name><value>5</value><type formelement="spinbox"/></widget>
  <widget><label>Sample</label><tag_name>Sample</tag_name><type formelement="lineedit"/></widget>
</xdma>
)";
}

// One row per sidecar dialect: false writes the items dialect (root xdma_data), true the tags
// dialect (root image).
void dialectRows()
{
    QTest::addColumn<bool>("tagDialect");
    QTest::newRow("items") << false;
    QTest::newRow("tags") << true;
}

} // namespace

// Each private slot is a QtTest test; a slot ending in _data supplies the rows its namesake runs
// once each.
class TestSidecarFiles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void saveAndLoadBesideTheImage_data();
    void saveAndLoadBesideTheImage();
    void saveFailures_data();
    void saveFailures();
    void failedWriteKeepsTheOldSidecar();
    void fullDiskSaysWhy();
    void shortWriteIsAFailure();
    void longImageNamesSave_data();
    void longImageNamesSave();
    void missingSidecar();
    void unreadableSidecars_data();
    void unreadableSidecars();
    void bothDialectsAreRead_data();
    void bothDialectsAreRead();
    void batchChangesOnlyTickedFields_data();
    void batchChangesOnlyTickedFields();
    void sidecarSwitchesTemplate_data();
    void sidecarSwitchesTemplate();
    void formControllerWithoutWindow();
    void windowDialectFromSettingsStore_data();
    void windowDialectFromSettingsStore();
    void windowReportsUnreadableAndAsks();
    void windowReportsFailedSave();
    void windowWritesBackWhatNoFieldReads_data();
    void windowWritesBackWhatNoFieldReads();
    void windowKeepsSidecarReadInPart();
};

// The folder is emptied before the two templates are written, so template files left from an
// earlier run are not found alongside them.
void TestSidecarFiles::initTestCase()
{
    QDir(templatesFolder()).removeRecursively();
    QVERIFY(writeFile(templatesFolder() + QStringLiteral("/histology.cix"), histologyTemplate()));
    QVERIFY(writeFile(templatesFolder() + QStringLiteral("/other.cix"), otherTemplate()));
}

// Settings are cleared because some tests set UseNewQIXXML, and the working folder is reset so
// relative paths land in the test output folder.
void TestSidecarFiles::init()
{
    clearUserSettings();
    QVERIFY(QDir::setCurrent(outDir()));
}

// Popups are closed so none left by one test shows up in the next test's popupTexts.
void TestSidecarFiles::cleanup()
{
    closePopups();
}

void TestSidecarFiles::cleanupTestCase()
{
    // Removes the template files written by initTestCase.
    QDir(templatesFolder()).removeRecursively();
}

void TestSidecarFiles::saveAndLoadBesideTheImage_data()
{
    dialectRows();
}

void TestSidecarFiles::saveAndLoadBesideTheImage()
{
    // Runs once per dialect row.
    QFETCH(bool, tagDialect);
    const QString folder = freshFolder(QStringLiteral("beside"));
    // An older, longer sidecar is replaced whole.
    SidecarForm old(tagDialect);
    // 20000 characters make the old sidecar longer than the new one; if the save overwrote without
    // truncating, its tail would remain and the byte comparison below would fail.
    old.field(QStringLiteral("Notes")).setValue(QString(20000, QLatin1Char('x')));
    QVERIFY(old.xml.save(folder + QStringLiteral("/cell12.tif"), old.values));
    SidecarForm form(tagDialect);
    form.fillHistology(QStringLiteral("Nuclei counted in five fields"));
    QVERIFY(form.xml.save(folder + QStringLiteral("/cell12.tif"), form.values));
    QCOMPARE(form.xml.lastSaveResult(), QTorXmlData::SaveResult::Saved);
    QCOMPARE(form.xml.lastError(), QString());
    // The sidecar's name is the image's full file name with ".qix" added.
    const QByteArray written = fileBytes(folder + QStringLiteral("/cell12.tif.qix"));
    QCOMPARE(written, form.saved());
    // A sidecar's own name is used as it is.
    QVERIFY(form.xml.save(folder + QStringLiteral("/notes.QIX"), form.values));
    QCOMPARE(fileBytes(folder + QStringLiteral("/notes.QIX")), written);
    // Exactly these two entries: no temporary or backup file is left in the folder.
    QCOMPARE(folderEntries(folder), (QStringList{"cell12.tif.qix", "notes.QIX"}));

    SidecarForm other(tagDialect);
    // A true third argument skips the template check when loading.
    QVERIFY(other.xml.load(folder + QStringLiteral("/cell12.tif"), other.values, true));
    QCOMPARE(other.xml.lastLoadResult(), QTorXmlData::LoadResult::Loaded);
    QCOMPARE(other.texts(), form.texts());
    // text() holds the raw bytes of the loaded sidecar, here the same bytes that were written.
    QCOMPARE(other.xml.text(), written);
}

void TestSidecarFiles::saveFailures_data()
{
    // Each row names an image path and something placed in the way before saving.
    QTest::addColumn<QString>("image");    // relative to the test's folder
    QTest::addColumn<QString>("obstacle"); // "file" or "folder" at this path, made first
    // An empty image path is passed to save as a null QString.
    QTest::newRow("no image") << "" << "";
    QTest::newRow("folder is a regular file") << "plain/cell.tif" << "plain";
    // The trailing slash marks a folder obstacle: a folder takes the sidecar's own name.
    QTest::newRow("a folder named like the sidecar") << "cell.tif" << "cell.tif.qix/";
    QTest::newRow("folder does not exist") << "gone/cell.tif" << "";
}

void TestSidecarFiles::saveFailures()
{
    QFETCH(QString, image);
    QFETCH(QString, obstacle);
    const QString folder = freshFolder(QStringLiteral("failures"));
    // A folder obstacle is made by writing a file inside it; a plain obstacle is a file with the
    // given name.
    if (obstacle.endsWith(QLatin1Char('/')))
        QVERIFY(writeFile(folder + QLatin1Char('/') + obstacle + QStringLiteral("inside.txt"), "kept"));
    else if (!obstacle.isEmpty())
        QVERIFY(writeFile(folder + QLatin1Char('/') + obstacle, "kept"));
    // The listing before the save, compared after it to show the failed save left nothing behind.
    const QStringList before = folderEntries(folder);

    SidecarForm form(false);
    bool asked = false;
    // The question records that it was called and answers yes; a failure must come before any
    // question is asked.
    form.xml.setReplaceQuestion([&](const QString &, const QString &) { return asked = true; });
    const QString path = image.isEmpty() ? QString() : folder + QLatin1Char('/') + image;
    QVERIFY(!form.xml.save(path, form.values));
    QCOMPARE(form.xml.lastSaveResult(), QTorXmlData::SaveResult::Failed);
    QVERIFY(!form.xml.lastError().isEmpty());
    // Nothing in the way is taken for a sidecar to be asked about.
    QVERIFY(!asked);
    // The folder's listing is unchanged: no partial sidecar, no temporary file, the obstacle still
    // present.
    QCOMPARE(folderEntries(folder), before);
    if (obstacle.endsWith(QLatin1Char('/'))) {
        // The file inside the obstacle folder still holds its bytes.
        QCOMPARE(fileBytes(folder + QLatin1Char('/') + obstacle + QStringLiteral("inside.txt")), QByteArray("kept"));
        // Loading does not take the folder for a missing sidecar either.
        QVERIFY(!form.xml.load(path, form.values, true));
        QCOMPARE(form.xml.lastLoadResult(), QTorXmlData::LoadResult::Unreadable);
    } else if (!obstacle.isEmpty()) {
        // The obstacle file still holds its bytes.
        QCOMPARE(fileBytes(folder + QLatin1Char('/') + obstacle), QByteArray("kept"));
    }
}

void TestSidecarFiles::failedWriteKeepsTheOldSidecar()
{
    const QString folder = freshFolder(QStringLiteral("full"));
    SidecarForm old(false);
    // The old sidecar is written before any limit is set.
    old.fillHistology(QStringLiteral("old notes"));
    QVERIFY(old.xml.save(folder + QStringLiteral("/cell.tif"), old.values));
    const QByteArray oldBytes = fileBytes(folder + QStringLiteral("/cell.tif.qix"));

    // The new sidecar is larger than files may grow: the write fails after
    // the file was opened.
    SidecarForm form(false);
    // 8000 characters in the notes push the new sidecar well past the 2048-byte limit below.
    form.fillHistology(QString(8000, QLatin1Char('n')));
    bool saved = true;
    {
        // The limit lives only inside this block, so the checks and file reads after it run
        // without it.
        FileSizeLimit limit(2048);
        QVERIFY(limit.ok);
        saved = form.xml.save(folder + QStringLiteral("/cell.tif"), form.values);
    }
    QVERIFY(!saved);
    QCOMPARE(form.xml.lastSaveResult(), QTorXmlData::SaveResult::Failed);
    QVERIFY(!form.xml.lastError().isEmpty());
    // The old sidecar keeps every byte, and the listing shows no leftover temporary file.
    QCOMPARE(fileBytes(folder + QStringLiteral("/cell.tif.qix")), oldBytes);
    QCOMPARE(folderEntries(folder), QStringList{"cell.tif.qix"});
}

// A disk that fills up during the save: the old sidecar stays, the reason
// is the system's, and nothing of the new one is left.
void TestSidecarFiles::fullDiskSaysWhy()
{
    // QVERIFY2 prints disk.error when the small disk could not be mounted.
    SmallDisk disk(outPath(QStringLiteral("small-disk")));
    QVERIFY2(disk.mounted, qPrintable(disk.error));
    SidecarForm old(false);
    old.fillHistology(QStringLiteral("old notes"));
    QVERIFY(old.xml.save(disk.path + QStringLiteral("/cell.tif"), old.values));
    const QByteArray oldBytes = fileBytes(disk.path + QStringLiteral("/cell.tif.qix"));
    // The old sidecar is saved while there is room; afterwards only 8192 bytes are left free.
    QVERIFY(disk.leaveRoom(8192));

    SidecarForm form(false);
    // 40000 characters make the new sidecar larger than the 8192 bytes of room left.
    form.fillHistology(QString(40000, QLatin1Char('n')));
    QVERIFY(!form.xml.save(disk.path + QStringLiteral("/cell.tif"), form.values));
    QCOMPARE(form.xml.lastSaveResult(), QTorXmlData::SaveResult::Failed);
    // The error is the system's own text for a full disk, passed on unchanged.
    QCOMPARE(form.xml.lastError(), QStringLiteral("No space left on device"));
    QCOMPARE(fileBytes(disk.path + QStringLiteral("/cell.tif.qix")), oldBytes);
    // Besides the old sidecar, only the filler entry is expected; no part of the new sidecar
    // remains.
    QCOMPARE(folderEntries(disk.path), (QStringList{"cell.tif.qix", "filler"}));
}

void TestSidecarFiles::shortWriteIsAFailure()
{
    SidecarForm form(true);
    // With a budget of 100 bytes, writes beyond it come back short or fail, and saveToDevice must
    // report false rather than success.
    ShortDevice device(100);
    QVERIFY(device.open(QIODevice::WriteOnly));
    QVERIFY(!form.xml.saveToDevice(&device, form.values));
}

void TestSidecarFiles::longImageNamesSave_data()
{
    // Image name lengths in bytes; the characters are ASCII, so bytes and characters match.
    QTest::addColumn<int>("imageNameBytes");
    // A 240-byte image name gives a 244-byte sidecar name, below the limit.
    QTest::newRow("240 bytes") << 240;
    // The sidecar's name takes the 255 bytes a name may have.
    QTest::newRow("251 bytes") << 251;
}

// Every image whose sidecar's name the file system takes saves, the first
// time and over its own sidecar.
void TestSidecarFiles::longImageNamesSave()
{
    QFETCH(int, imageNameBytes);
    const QString folder = freshFolder(QStringLiteral("long"));
    // The name is imageNameBytes minus 4 'c' characters plus ".tif": for 251, 247 characters plus
    // 4 make 251, and ".qix" takes the sidecar name to 255.
    const QString name = QString(imageNameBytes - 4, QLatin1Char('c')) + QStringLiteral(".tif");
    SidecarForm form(false);
    // Two saves: the first creates the sidecar, the second replaces an existing sidecar with the
    // longest allowed name.
    for (const QString &notes : {QStringLiteral("first"), QStringLiteral("second")}) {
        form.fillHistology(notes);
        QVERIFY2(form.xml.save(folder + QLatin1Char('/') + name, form.values), qPrintable(form.xml.lastError()));
    }
    QCOMPARE(fileBytes(folder + QLatin1Char('/') + name + QStringLiteral(".qix")), form.saved());
    // Only the sidecar is in the folder after both saves.
    QCOMPARE(folderEntries(folder), QStringList{name + QStringLiteral(".qix")});
}

void TestSidecarFiles::missingSidecar()
{
    // The expected date 2010-03-24 below is the date auto-clear gives while this fixed clock is in
    // place.
    FixedClock clock;
    QByteArray autoclearDate = histologyTemplate();
    // Date's value is marked to auto-clear; Sample's is not.
    autoclearDate.replace("<tag_name>Date</tag_name>", "<tag_name>Date</tag_name><value autoclear=\"true\"/>");
    SidecarForm form(false, autoclearDate);
    form.field(QStringLiteral("Date")).setValue(QDate(2000, 1, 1));
    form.field(QStringLiteral("Sample")).setValue(QStringLiteral("typed"));
    QSignalSpy reports(&form.xml, &QTorXmlData::sidecarUnreadable);
    // Both an empty path and an image without a sidecar count as NoSidecar.
    for (const QString &path : {QString(), outPath(QStringLiteral("none.tif"))}) {
        // A false third argument keeps the template check on.
        QVERIFY(!form.xml.load(path, form.values, false));
        QCOMPARE(form.xml.lastLoadResult(), QTorXmlData::LoadResult::NoSidecar);
        QCOMPARE(form.text(QStringLiteral("Date")), QStringLiteral("2010-03-24"));
        // After auto-clear, Date holds the clock's date and counts as fresh.
        QVERIFY(form.fresh(QStringLiteral("Date")));
        // Sample has no auto-clear, so what was typed stays.
        QCOMPARE(form.text(QStringLiteral("Sample")), QStringLiteral("typed"));
        // Date is set back to 2000-01-01 so the second pass shows auto-clear working again rather
        // than a date already cleared.
        form.field(QStringLiteral("Date")).setValue(QDate(2000, 1, 1));
    }
    // A missing sidecar is never reported as unreadable.
    QCOMPARE(reports.count(), 0);
}

void TestSidecarFiles::unreadableSidecars_data()
{
    QTest::addColumn<bool>("tagDialect");
    QTest::addColumn<QByteArray>("file");
    // The reason column is a substring that lastError must contain, not the whole message.
    QTest::addColumn<QString>("reason"); // a piece of the reason given
    const QList<std::tuple<const char *, QByteArray, QString>> rows{
        {"not well-formed", "<xdma_data><item><name>Sample</name>", "not well-formed"},
        {"empty file", "", "not well-formed"},
        {"plain text", "Liver section 3\n", "not well-formed"},
        {"a template", "<xdma version=\"1.0\"><config type=\"histology\"/></xdma>", "root element \"xdma\""},
        {"another version of the items",
         "<xdma_data version=\"2.0\"><item><name>Sample</name><value>new</value></item></xdma_data>",
         "version \"2.0\""},
    };
    // Every reason is tried in both dialects: 2 times 5 gives 10 rows, named like "tags, empty
    // file".
    for (bool tagDialect : {false, true}) {
        for (const auto &[name, file, reason] : rows)
            QTest::addRow("%s, %s", tagDialect ? "tags" : "items", name) << tagDialect << file << reason;
    }
}

void TestSidecarFiles::unreadableSidecars()
{
    QFETCH(bool, tagDialect);
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    const QString folder = freshFolder(QStringLiteral("unreadable"));
    const QString image = folder + QStringLiteral("/cell.tif");
    const QString sidecar = image + QStringLiteral(".qix");
    QVERIFY(writeFile(sidecar, file));

    FixedClock clock;
    QByteArray autoclearSlide = histologyTemplate();
    // Slide's value of 1 is marked to auto-clear.
    autoclearSlide.replace("<value>1</value>", "<value autoclear=\"true\">1</value>");
    SidecarForm form(tagDialect, autoclearSlide);
    form.fillHistology(QStringLiteral("typed"));
    QSignalSpy reports(&form.xml, &QTorXmlData::sidecarUnreadable);
    // A false third argument keeps the template check on.
    QVERIFY(!form.xml.load(image, form.values, false));
    QCOMPARE(form.xml.lastLoadResult(), QTorXmlData::LoadResult::Unreadable);
    QVERIFY2(form.xml.lastError().contains(reason), qPrintable(form.xml.lastError()));
    QCOMPARE(reports.count(), 1);
    // The signal carries the sidecar's path, not the image's, and the same text lastError returns.
    QCOMPARE(reports.at(0).at(0).toString(), sidecar);
    QCOMPARE(reports.at(0).at(1).toString(), form.xml.lastError());
    // Only the auto-clear happened.
    QCOMPARE(form.texts(), (QStringList{"Liver section 3", "1", "DAPI", "2010-03-24", "typed"}));

    // Never replaced unasked ...
    QVERIFY(!form.xml.save(image, form.values));
    // With no replace question set, the save ends as Declined and the file keeps its bytes.
    QCOMPARE(form.xml.lastSaveResult(), QTorXmlData::SaveResult::Declined);
    QCOMPARE(fileBytes(sidecar), file);
    // ... nor when the answer is no ...
    QStringList asked;
    bool answer = false;
    form.xml.setReplaceQuestion([&](const QString &path, const QString &why) {
        asked << path << why;
        return answer;
    });
    QVERIFY(!form.xml.save(image, form.values));
    // The question gets the sidecar's path and the same reason the load gave.
    QCOMPARE(asked, (QStringList{sidecar, form.xml.lastError()}));
    QVERIFY(asked.at(1).contains(reason));
    QCOMPARE(fileBytes(sidecar), file);
    // A refused replacement leaves no temporary file beside the sidecar.
    QCOMPARE(folderEntries(folder), (QStringList{"cell.tif.qix"}));
    // ... and replaced on a yes, after which it reads.
    answer = true;
    QVERIFY(form.xml.save(image, form.values));
    QCOMPARE(form.xml.lastSaveResult(), QTorXmlData::SaveResult::Saved);
    QVERIFY(form.xml.load(image, form.values, true));
    // Four entries are two from the refused save and two from the accepted one; after the
    // successful load, the next save asks nothing, so the count stays 4.
    QCOMPARE(asked.size(), 4);
    QVERIFY(form.xml.save(image, form.values));
    QCOMPARE(asked.size(), 4);
}

void TestSidecarFiles::bothDialectsAreRead_data()
{
    QTest::addColumn<bool>("tagDialect");
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("items configured, tags on disk") << false << histologyTagFile();
    QTest::newRow("tags configured, items on disk") << true << histologyItemFile();
}

void TestSidecarFiles::bothDialectsAreRead()
{
    QFETCH(bool, tagDialect);
    QFETCH(QByteArray, file);
    const QString folder = freshFolder(QStringLiteral("dialects"));
    // The sidecar on disk is in the dialect that is not configured.
    QVERIFY(writeFile(folder + QStringLiteral("/cell.tif.qix"), file));
    SidecarForm form(tagDialect);
    // A false third argument keeps the template check on; the file is a histology sidecar, which
    // matches this form.
    QVERIFY(form.xml.load(folder + QStringLiteral("/cell.tif"), form.values, false));
    QCOMPARE(form.text(QStringLiteral("Sample")), QStringLiteral("Liver section 3"));
    QCOMPARE(form.text(QStringLiteral("Stain")), QStringLiteral("DAPI"));
    QCOMPARE(form.text(QStringLiteral("Date")), QStringLiteral("2010-03-24"));
    // Saving writes the configured dialect.
    QVERIFY(form.xml.save(folder + QStringLiteral("/cell.tif"), form.values));
    const QByteArray written = fileBytes(folder + QStringLiteral("/cell.tif.qix"));
    // The root names the dialect: image for tags, xdma_data for items.
    QCOMPARE(parsedRoot(written).tagName(), tagDialect ? QStringLiteral("image") : QStringLiteral("xdma_data"));
}

void TestSidecarFiles::batchChangesOnlyTickedFields_data()
{
    dialectRows();
}

void TestSidecarFiles::batchChangesOnlyTickedFields()
{
    QFETCH(bool, tagDialect);
    const QString folder = freshFolder(QStringLiteral("batch"));
    QStringList images;
    // Three images, each with its own sample, slide, date and notes, and a Stain of HE.
    for (int i = 1; i <= 3; ++i) {
        SidecarForm own(tagDialect);
        own.field(QStringLiteral("Sample")).setValue(QStringLiteral("sample %1").arg(i));
        own.field(QStringLiteral("Slide")).setValue(i);
        own.field(QStringLiteral("Stain")).setValue(QStringLiteral("HE"));
        own.field(QStringLiteral("Date")).setValue(QDate(2010, 1, i));
        own.field(QStringLiteral("Notes")).setValue(QStringLiteral("notes of image %1").arg(i));
        images << folder + QStringLiteral("/img%1.tif").arg(i);
        QVERIFY(own.xml.save(images.last(), own.values));
    }
    // A fourth image whose sidecar cannot be read is kept when asked.
    images << folder + QStringLiteral("/img4.tif");
    // An unreadable sidecar for the fourth image.
    QVERIFY(writeFile(images.last() + QStringLiteral(".qix"), "<broken"));

    SidecarForm form(tagDialect);
    form.fillHistology(QStringLiteral("typed notes"));
    // Stain and Date are what the batch writes into every file.
    QList<bool> keep(form.values.size(), false);
    keep[form.index(QStringLiteral("Stain"))] = true;
    keep[form.index(QStringLiteral("Date"))] = true;
    int asked = 0;
    form.xml.setReplaceQuestion([&](const QString &, const QString &) {
        ++asked;
        return false;
    });
    // Each image is loaded with the ticked fields kept, then saved. Results are ignored: the
    // fourth image's load fails, and its save asks the question, which answers no.
    for (const QString &image : images) {
        form.xml.load(image, form.values, true, keep);
        form.xml.save(image, form.values);
    }
    // Only the broken sidecar leads to a question; the three readable ones save unasked.
    QCOMPARE(asked, 1);
    // The refused sidecar keeps its bytes.
    QCOMPARE(fileBytes(images.last() + QStringLiteral(".qix")), QByteArray("<broken"));

    for (int i = 1; i <= 3; ++i) {
        SidecarForm check(tagDialect);
        QVERIFY(check.xml.load(images.at(i - 1), check.values, true));
        // Sample, Slide and Notes remain each image's own; Stain and Date are the form's.
        QCOMPARE(check.texts(), (QStringList{QStringLiteral("sample %1").arg(i), QString::number(i), "DAPI",
                                             "2010-03-24", QStringLiteral("notes of image %1").arg(i)}));
    }
}

void TestSidecarFiles::sidecarSwitchesTemplate_data()
{
    QTest::addColumn<bool>("tagDialect");
    // A true skipTemplateCheck reads a sidecar into the current form whatever template it names.
    QTest::addColumn<bool>("skipTemplateCheck");
    QTest::newRow("items") << false << false;
    QTest::newRow("tags") << true << false;
    QTest::newRow("items, check skipped") << false << true;
}

void TestSidecarFiles::sidecarSwitchesTemplate()
{
    QFETCH(bool, tagDialect);
    QFETCH(bool, skipTemplateCheck);
    const QString folder = freshFolder(QStringLiteral("switch"));
    // The sidecar on disk belongs to the histology template.
    QVERIFY(writeFile(folder + QStringLiteral("/cell.tif.qix"), tagDialect ? histologyTagFile() : histologyItemFile()));

    MainWindow window;
    // The window starts on the two-field other template.
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/other.cix"), true));
    QCOMPARE(window.form()->fields()->size(), 2);

    // The document alone names the other template and reads nothing into
    // a form the file does not belong to; it never rebuilds the form.
    QSignalSpy named(window.form()->document(), &QTorXmlData::otherTemplateNamed);
    // Sample is typed into so the test can see whether a load overwrites it.
    window.form()->fields()->at(1).widget->setProperty("text", QStringLiteral("typed"));
    FormValues values = window.form()->values();
    // The document's load succeeds only when the check is skipped; with the check on it fails.
    QCOMPARE(window.form()->document()->load(folder + QStringLiteral("/cell.tif"), values, skipTemplateCheck),
             skipTemplateCheck);
    // Loading through the document leaves the form's template as it was.
    QCOMPARE(window.form()->templateConfig()->type(), QStringLiteral("other"));
    QCOMPARE(named.count(), skipTemplateCheck ? 0 : 1);
    if (!skipTemplateCheck) {
        QCOMPARE(window.form()->document()->lastLoadResult(), QTorXmlData::LoadResult::OtherTemplate);
        // The signal carries the type, version and file name of the template the sidecar names.
        QCOMPARE(named.at(0), (QVariantList{"histology", "1.0", "histology.cix"}));
        // With the check on, nothing was read into the values: Sample still holds what was typed.
        QCOMPARE(values.text(1), QStringLiteral("typed"));
    }

    // The form's loadSidecar succeeds in both cases; with the check on, it switches templates.
    QVERIFY(window.form()->loadSidecar(folder + QStringLiteral("/cell.tif"), skipTemplateCheck));
    const FormFieldList &fields = *window.form()->fields();
    const FormValues &shown = window.form()->values();
    if (skipTemplateCheck) {
        // Read into the current form by tag.
        QCOMPARE(window.form()->templateConfig()->type(), QStringLiteral("other"));
        // Count keeps its starting 5; Sample takes the sidecar's value by tag.
        QCOMPARE(shown.texts(), (QStringList{"5", "Liver section 3"}));
        QCOMPARE(fields.at(1).valueText(), QStringLiteral("Liver section 3"));
        return;
    }
    // The sidecar's template replaced the form, and its values went into the new one.
    QCOMPARE(window.form()->templateConfig()->type(), QStringLiteral("histology"));
    // The form now has the histology template's five fields.
    QCOMPARE(fields.size(), 5);
    QCOMPARE(shown.texts(), (QStringList{"Liver section 3", "12", "DAPI", "2010-03-24",
                                         tagDialect ? "Nuclei counted in five fields" : ""}));
    // Each widget shows the same text as its value.
    for (int i = 0; i < fields.size(); ++i)
        QCOMPARE(fields.at(i).valueText(), shown.text(i));
    // The date came from the sidecar, so it does not count as fresh.
    QVERIFY(!shown.isFresh(3));
    // Processes pending deferred deletions before the window goes out of scope.
    flushDeferredDeletes();
}

void TestSidecarFiles::formControllerWithoutWindow()
{
    const QString folder = freshFolder(QStringLiteral("controller"));
    // known names the histology template; unknown is the same file with its type changed to gamma,
    // which no template has.
    QVERIFY(writeFile(folder + QStringLiteral("/known.tif.qix"), histologyItemFile()));
    QVERIFY(writeFile(folder + QStringLiteral("/unknown.tif.qix"),
                      histologyItemFile().replace("type=\"histology\"", "type=\"gamma\"")));

    QWidget widget;
    FormController form(&widget, false);
    // The template headers are read so loadSidecar can find a template by the type a sidecar
    // names.
    form.readTemplateHeaders(templatesFolder());
    QSignalSpy loaded(&form, &FormController::templateLoaded);
    QSignalSpy notFound(&form, &FormController::templateNotFound);
    QSignalSpy state(&form, &FormController::changeStateChanged);
    // The first template load emits templateLoaded once.
    QVERIFY(form.loadTemplate(templatesFolder() + QStringLiteral("/other.cix")));
    QCOMPARE(loaded.count(), 1);

    // An input's edit goes into the form's values (typing leaves the field
    // fresh) and marks the form changed, and says so.
    qobject_cast<QLineEdit *>(form.fields()->at(1).widget)->setText(QStringLiteral("typed"));
    QCOMPARE(form.values().text(1), QStringLiteral("typed"));
    QVERIFY(form.values().isFresh(1));
    QVERIFY(form.isFormChanged());
    // The change signal fires once for the first edit.
    QCOMPARE(state.count(), 1);

    // A sidecar of a known template: the form becomes that template's and
    // holds the sidecar's values.
    QVERIFY(form.loadSidecar(folder + QStringLiteral("/known.tif"), false));
    QCOMPARE(form.templateConfig()->type(), QStringLiteral("histology"));
    // Switching to the sidecar's template emits templateLoaded a second time.
    QCOMPARE(loaded.count(), 2);
    QCOMPARE(form.values().text(0), QStringLiteral("Liver section 3"));
    QCOMPARE(form.values().text(3), QStringLiteral("2010-03-24"));
    QCOMPARE(form.fields()->at(0).valueText(), QStringLiteral("Liver section 3"));

    // One of a template nobody has: the form stays, and the values of the
    // tags it knows are read.
    form.resetForm();
    QVERIFY(form.loadSidecar(folder + QStringLiteral("/unknown.tif"), false));
    QCOMPARE(notFound.count(), 1);
    // templateNotFound carries the type and version the sidecar names.
    QCOMPARE(notFound.at(0), (QVariantList{"gamma", "1.0"}));
    QCOMPARE(form.templateConfig()->type(), QStringLiteral("histology"));
    QCOMPARE(form.values().text(0), QStringLiteral("Liver section 3"));

    // A save of the form's own sidecar clears the changed mark; nothing was
    // shown to anybody.
    QVERIFY(!form.loadSidecar(folder + QStringLiteral("/new.tif"), true));
    // The form is marked changed so the save can be seen to clear the mark.
    form.markChanged();
    QVERIFY(form.saveSidecar(folder + QStringLiteral("/new.tif")));
    QVERIFY(!form.isFormChanged());
    QVERIFY(QFile::exists(folder + QStringLiteral("/new.tif.qix")));
    // Nothing was shown to the user: no popup opened.
    QCOMPARE(popupTexts(), QStringList());
    flushDeferredDeletes();
}

void TestSidecarFiles::windowDialectFromSettingsStore_data()
{
    dialectRows();
}

void TestSidecarFiles::windowDialectFromSettingsStore()
{
    QFETCH(bool, tagDialect);
    // The setting is written before the window is built, since the window takes its dialect from
    // it.
    setUserValue(QStringLiteral("UseNewQIXXML"), tagDialect);
    MainWindow window;
    QVERIFY(window.form()->document());
    QCOMPARE(window.form()->document()->usesTagDialect(), tagDialect);
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/histology.cix"), true));
    const QString image = freshFolder(QStringLiteral("window")) + QStringLiteral("/cell.tif");
    // Saving through the window's form writes the dialect the setting chose.
    QVERIFY(window.form()->saveSidecar(image));
    QCOMPARE(parsedRoot(fileBytes(image + QStringLiteral(".qix"))).tagName(),
             tagDialect ? QStringLiteral("image") : QStringLiteral("xdma_data"));
}

void TestSidecarFiles::windowReportsUnreadableAndAsks()
{
    // The image name holds angle brackets, so the message must show the path HTML-escaped.
    const QString image = freshFolder(QStringLiteral("window")) + QStringLiteral("/cell <1>.tif");
    const QString sidecar = image + QStringLiteral(".qix");
    // A sidecar of a version the reader does not take is unreadable.
    QVERIFY(writeFile(sidecar, "<xdma_data version=\"2.0\"/>"));
    MainWindow window;
    window.show();
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/histology.cix"), true));

    // The read fails and the window shows a popup with the sidecar's escaped path.
    QVERIFY(!readSidecarOf(window, image));
    const QString popups = popupTexts(&window).join(QLatin1Char(' '));
    QVERIFY2(popups.contains(QStringLiteral("The metadata file %1 cannot be read").arg(sidecar.toHtmlEscaped())),
             qPrintable(popups));
    // The quotes around the version appear escaped in the popup's text.
    QVERIFY2(popups.contains(QStringLiteral("version &quot;2.0&quot;")), qPrintable(popups));
    closePopups(&window);

    QString seen;
    // The next message box is answered Keep, and its text is stored in seen.
    answerNextMessageBox(QStringLiteral("Keep"), &seen);
    // Keeping the unreadable file means the save returns false.
    QVERIFY(!window.form()->saveSidecar(image));
    QVERIFY2(seen.contains(sidecar) && seen.contains(QStringLiteral("Replace it")), qPrintable(seen));
    QCOMPARE(fileBytes(sidecar), QByteArray("<xdma_data version=\"2.0\"/>"));
    // Keeping the file is the user's choice, not an error to warn about.
    window.reportSaveFailure(image);
    QCOMPARE(popupTexts(&window), QStringList());
    QVERIFY(window.statusBar()->currentMessage().contains(QStringLiteral("kept")));

    // This time the question is answered Replace.
    answerNextMessageBox(QStringLiteral("Replace"));
    QVERIFY(window.form()->saveSidecar(image));
    // After replacement the sidecar reads.
    QVERIFY(readSidecarOf(window, image));
}

void TestSidecarFiles::windowReportsFailedSave()
{
    const QString folder = freshFolder(QStringLiteral("window"));
    // plain is a file, so the image's folder cannot exist and the save fails.
    QVERIFY(writeFile(folder + QStringLiteral("/plain"), "a file, not a folder"));
    const QString image = folder + QStringLiteral("/plain/cell.tif");
    MainWindow window;
    window.show();
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/histology.cix"), true));
    QVERIFY(!window.form()->saveSidecar(image));
    window.reportSaveFailure(image);
    // Exactly one popup is shown for the failed save.
    const QList<DNotificationWidget *> popups = openPopups(&window);
    QCOMPARE(popups.size(), 1);
    const QString text = popupTexts(&window).join(QLatin1Char(' '));
    // The image path appears as given, and the error text HTML-escaped.
    QVERIFY2(text.contains(QStringLiteral("Error saving metadata for %1: %2.<br />You will not be able to upload "
                                            "this image with annotations!<br />")
                                 .arg(image, window.form()->document()->lastError().toHtmlEscaped())),
             qPrintable(text));
}

void TestSidecarFiles::windowWritesBackWhatNoFieldReads_data()
{
    dialectRows();
}

// A sidecar written by another program, opened, edited in the form and
// saved: on disk, only the edited value changed.
void TestSidecarFiles::windowWritesBackWhatNoFieldReads()
{
    QFETCH(bool, tagDialect);
    // The dialect is set before the window is built.
    setUserValue(QStringLiteral("UseNewQIXXML"), tagDialect);
    const QString folder = freshFolder(QStringLiteral("more"));
    const QString image = folder + QStringLiteral("/cell.tif");
    // The image itself exists on disk beside its sidecar.
    QVERIFY(writeFile(image, "x"));
    const QByteArray file = tagDialect ? tagFileWithMore() : itemFileWithMore();
    QVERIFY(writeFile(image + QStringLiteral(".qix"), file));
    MainWindow window;
    window.show();
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/histology.cix"), true));
    window.openImageFile(image);
    QCOMPARE(window.shownFile(), image);
    // The sidecar read without any popup.
    QCOMPARE(popupTexts(&window), QStringList());
    auto *sample = qobject_cast<QLineEdit *>(fieldWidget(window, "Sample"));
    QVERIFY(sample);
    QCOMPARE(sample->text(), QStringLiteral("Liver section 3"));
    // Selecting all first makes the typed text replace the old value.
    sample->selectAll();
    QTest::keyClicks(sample, QStringLiteral("Kidney 1"));
    buttonWithText(&window, QStringLiteral("&Save"))->click();
    // The save went through without a question.
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("File saved"));
    QByteArray expected = file;
    // The replacement patterns find the value as each fixture writes it, quoted in the tags file
    // and bracketed in the items file; nothing else in the file may differ.
    expected.replace(tagDialect ? "\"Liver section 3\"" : "[Liver section 3]", tagDialect ? "\"Kidney 1\"" : "[Kidney 1]");
    QCOMPARE(fileBytes(image + QStringLiteral(".qix")), expected);
    // No temporary file remains beside the image and its sidecar.
    QCOMPARE(folderEntries(folder), (QStringList{"cell.tif", "cell.tif.qix"}));
}

// A sidecar that holds a field twice: said to be unreadable, and kept byte
// for byte unless the user agrees to replace it.
void TestSidecarFiles::windowKeepsSidecarReadInPart()
{
    const QString folder = freshFolder(QStringLiteral("twice"));
    const QString image = folder + QStringLiteral("/cell.tif");
    QVERIFY(writeFile(image, "x"));
    QByteArray file = itemFileWithMore();
    // A second Sample item with a different value.
    const QByteArray sampleItem = "    <item type=\"lineedit\">\n        <name>Sample</name>\n"
                                  "        <value><![CDATA[Liver section 2]]></value>\n    </item>\n";
    // The extra item goes in just before the spinbox item.
    file.insert(file.indexOf("    <item type=\"spinbox\">"), sampleItem);
    QVERIFY(writeFile(image + QStringLiteral(".qix"), file));
    MainWindow window;
    window.resize(1000, 700);
    window.show();
    QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/histology.cix"), true));
    window.openImageFile(image);
    // Opening the image shows a popup naming the repeated field.
    const QString popups = popupTexts(&window).join(QLatin1Char(' '));
    QVERIFY2(popups.contains(QStringLiteral("cannot be read: it holds the field &quot;Sample&quot; twice")),
             qPrintable(popups));
    // A screenshot of the window with the popup is saved to the output folder.
    QVERIFY(window.grab().save(outPath(QStringLiteral("sidecar-field-twice.png"))));
    closePopups(&window);
    auto *sample = qobject_cast<QLineEdit *>(fieldWidget(window, "Sample"));
    QVERIFY(sample);
    // Typing makes the form changed, so Save writes.
    QTest::keyClicks(sample, QStringLiteral("typed"));

    QString asked;
    // The question is answered Keep, its text stored, and a screenshot of it saved.
    answerNextMessageBox(QStringLiteral("Keep"), &asked, outPath(QStringLiteral("sidecar-field-twice-question.png")));
    buttonWithText(&window, QStringLiteral("&Save"))->click();
    QVERIFY2(asked.contains(QStringLiteral("it holds the field \"Sample\" twice")), qPrintable(asked));
    // Keeping leaves the file byte for byte as it was.
    QCOMPARE(fileBytes(image + QStringLiteral(".qix")), file);
    // The form is still changed, since nothing was saved.
    QVERIFY(window.isFormChanged());

    // Answered Replace, the next save writes the form over the sidecar.
    answerNextMessageBox(QStringLiteral("Replace"));
    buttonWithText(&window, QStringLiteral("&Save"))->click();
    const QByteArray replaced = fileBytes(image + QStringLiteral(".qix"));
    // The replaced file holds Sample once, with the typed value.
    QCOMPARE(replaced.count("<name>Sample</name>"), 1);
    QVERIFY(replaced.contains("<![CDATA[typed]]>"));
    // The successful save clears the changed mark.
    QVERIFY(!window.isFormChanged());
}

QUILLARY_APP_TEST_MAIN(TestSidecarFiles)
#include "tst_sidecar_files.moc"
