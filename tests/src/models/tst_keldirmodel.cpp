// The file tree's model: size texts, the sidecar mark, the dates, and what
// it leaves to the file system model underneath.
#include "qkeldirmodel.h"

#include "apptestsupport.h"
#include "formfixtures.h"

#include <QLocale>
#include <QTreeView>

using namespace testsupport;

namespace {

// Sparse: a file of any size costs no disk space.
bool makeFileOfSize(const QString &path, qint64 size)
{
    // Opening WriteOnly truncates any earlier file, so resize sets the length starting from zero;
    // the && skips resize when the open fails, and either failure returns false.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// Looks the file up by its path in the given column and returns that role's value as text; a path
// the model has not loaded gives an invalid index, whose data reads as an empty string.
QString cell(const QKelDirModel &model, const QString &path, int column, int role = Qt::DisplayRole)
{
    return model.index(path, column).data(role).toString();
}

} // namespace

// Every test but headers and listingHeldAndTakenUpAgain reads files in m_dir, which initTestCase
// builds once; cleanup undoes the locale that sizeText and dateInSystemShortForm set.
class TestKelDirModel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void sizeText_data();
    void sizeText();
    void sidecarMarkFollowsTheFile();
    void sidecarOfASidecar();
    void folderCellsAreEmpty();
    void dateInSystemShortForm();
    void headers();
    void otherRolesComeFromTheBase();
    void listingHeldAndTakenUpAgain();

private:
    // The tree folder that initTestCase makes; tests add their own files to it beside the shared
    // ones.
    QString m_dir;
};

void TestKelDirModel::initTestCase()
{
    m_dir = outPath(QStringLiteral("tree"));
    // A subfolder holding one file, plus a sidecar named after the subfolder, so
    // folderCellsAreEmpty can check that a folder gets no mark even when a ".qix" of its name sits
    // beside it.
    QDir().mkpath(m_dir + QStringLiteral("/sub"));
    QVERIFY(writeFile(m_dir + QStringLiteral("/sub/inside.tif"), "x"));
    QVERIFY(writeFile(m_dir + QStringLiteral("/sub.qix"), "<x/>"));
}

void TestKelDirModel::cleanup()
{
    // QtTest runs this after each test function and each data row, so a default locale set by one
    // row never reaches the next.
    QLocale::setDefault(QLocale::system());
}

void TestKelDirModel::sizeText_data()
{
    // The rows trace the unit steps. Below 1024 bytes the count is a grouped integer with "b".
    // 1048575 / 1024 is 1023.999, which rounds to "1,024.0 KB" and not "1.0 MB", so the unit is
    // picked before rounding. 5 × 2^40 bytes shows as "5,120.0 GB" because GB is the largest unit.
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << qint64(0) << "en_US" << "0 b";
    QTest::newRow("largest byte count, grouped") << qint64(1023) << "en_US" << "1,023 b";
    QTest::newRow("one KB") << qint64(1024) << "en_US" << "1.0 KB";
    QTest::newRow("KB with a decimal") << qint64(1536) << "en_US" << "1.5 KB";
    QTest::newRow("rounds up to 1024 KB") << qint64(1048575) << "en_US" << "1,024.0 KB";
    QTest::newRow("one MB") << qint64(1048576) << "en_US" << "1.0 MB";
    QTest::newRow("German decimal comma") << qint64(1572864) << "de_DE" << "1,5 MB";
    QTest::newRow("one GB") << (qint64(1) << 30) << "en_US" << "1.0 GB";
    QTest::newRow("no unit above GB") << 5 * (qint64(1) << 40) << "en_US" << "5,120.0 GB";
}

void TestKelDirModel::sizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, locale);
    QFETCH(QString, text);
    // Set before the model is built; grouping and the decimal mark follow this default locale, as
    // the de_DE row's "1,5 MB" shows.
    QLocale::setDefault(QLocale(locale));

    // One file per size, so no two rows share a file name.
    const QString path = m_dir + QStringLiteral("/size-%1.bin").arg(bytes);
    QVERIFY(makeFileOfSize(path, bytes));
    QKelDirModel model;
    model.setRootPath(m_dir);
    // setRootPath starts the file system model reading the folder in the background, so the size
    // may not be there at first; QTRY_COMPARE polls until it is.
    QTRY_COMPARE(cell(model, path, 1), text);
    // The edit role must give the same text as the display role.
    QCOMPARE(cell(model, path, 1, Qt::EditRole), text);
    QFile::remove(path);
}

void TestKelDirModel::sidecarMarkFollowsTheFile()
{
    const QString image = m_dir + QStringLiteral("/a.tif");
    QVERIFY(writeFile(image, "image"));
    QVERIFY(writeFile(m_dir + QStringLiteral("/b.tif"), "image"));
    QKelDirModel model;
    model.setRootPath(m_dir);
    // Column 2 is the "Metadata" column; a file without a ".qix" beside it has an empty cell.
    QCOMPARE(cell(model, image, 2), QString());
    QVERIFY(writeFile(image + QStringLiteral(".qix"), "<xdma_data/>"));
    // Asked afresh each time: no signal from the model is needed.
    QCOMPARE(cell(model, image, 2), QStringLiteral("QIX"));
    // The mark is for each file separately: b.tif, in the same folder, stays unmarked.
    QCOMPARE(cell(model, m_dir + QStringLiteral("/b.tif"), 2), QString());
    QVERIFY(QFile::remove(image + QStringLiteral(".qix")));
    // Removing the sidecar clears the mark on the next read, again without any signal.
    QCOMPARE(cell(model, image, 2), QString());
}

void TestKelDirModel::sidecarOfASidecar()
{
    const QString sidecar = m_dir + QStringLiteral("/c.tif.qix");
    QVERIFY(writeFile(m_dir + QStringLiteral("/c.tif"), "image"));
    QVERIFY(writeFile(sidecar, "<xdma_data/>"));
    QKelDirModel model;
    model.setRootPath(m_dir);
    // The name c.tif.qix makes this file the sidecar of c.tif, but that gives it no mark; only its
    // own sidecar, c.tif.qix.qix, does.
    QCOMPARE(cell(model, sidecar, 2), QString());
    QVERIFY(writeFile(sidecar + QStringLiteral(".qix"), "<xdma_data/>"));
    QCOMPARE(cell(model, sidecar, 2), QStringLiteral("QIX"));
}

void TestKelDirModel::folderCellsAreEmpty()
{
    const QString folder = m_dir + QStringLiteral("/sub");
    QKelDirModel model;
    model.setRootPath(m_dir);
    // Waits until the background read has loaded "sub" and knows it is a folder; before that its
    // cells could be empty for another reason.
    QTRY_VERIFY(model.isDir(model.index(folder)));
    // Columns 1 to 3: size, metadata mark and date.
    for (int column : {1, 2, 3}) {
        const QVariant value = model.index(folder, column).data();
        // An empty text, not a missing value, even beside a "sub.qix".
        QVERIFY2(value.isValid() && value.toString().isEmpty(), qPrintable(QString::number(column)));
    }
    QCOMPARE(cell(model, folder, 0), QStringLiteral("sub"));
}

void TestKelDirModel::dateInSystemShortForm()
{
    const QString path = m_dir + QStringLiteral("/dated.tif");
    QVERIFY(writeFile(path, "image"));
    // For the year 2010 the short date form holds either "10" or "2010", so the check at the end
    // passes with either form.
    const QDateTime when(QDate(2010, 3, 24), QTime(14, 5, 0));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
    }
    // Dates follow the system locale, numbers the default one.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    // The expectation is built from the system locale while the default is de_DE. Unless the
    // system locale is itself de_DE, a model that formats dates with the default locale fails this
    // test.
    const QLocale system = QLocale::system();
    const QString expected =
        system.toString(when.date(), QLocale::ShortFormat) + ' ' + system.toString(when.time(), QLocale::ShortFormat);
    QKelDirModel model;
    model.setRootPath(m_dir);
    QTRY_COMPARE(cell(model, path, 3), expected);
    QVERIFY(cell(model, path, 3).contains(QStringLiteral("10")));
}

void TestKelDirModel::headers()
{
    QKelDirModel model;
    QFileSystemModel base;
    // Only section 2's header is replaced; it has no tool tip or alignment of its own, while the
    // other sections and the vertical header match a plain QFileSystemModel.
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Metadata"));
    QVERIFY(!model.headerData(2, Qt::Horizontal, Qt::ToolTipRole).isValid());
    QVERIFY(!model.headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).isValid());
    for (int section : {0, 1, 3})
        QCOMPARE(model.headerData(section, Qt::Horizontal), base.headerData(section, Qt::Horizontal));
    QCOMPARE(model.headerData(2, Qt::Vertical), base.headerData(2, Qt::Vertical));
    QCOMPARE(model.columnCount(), 4);
}

// With watching off the listing stays as it was; on again, it reads the
// folder once (what came meanwhile shows) and follows it again.
void TestKelDirModel::listingHeldAndTakenUpAgain()
{
    // A folder of its own, so files that the other tests write to m_dir do not change its row
    // counts.
    const QString folder = freshFolder(QStringLiteral("held"));
    QVERIFY(writeFile(folder + QStringLiteral("/a.tif"), "image"));
    QKelDirModel model;
    QTreeView tree;
    tree.setModel(&model);
    tree.setRootIndex(model.setRootPath(folder));
    tree.show();
    // Counts the rows under the root index that the view shows.
    const auto rows = [&] { return model.rowCount(tree.rootIndex()); };
    QTRY_COMPARE(rows(), 1);
    model.setWatching(false);
    QVERIFY(writeFile(folder + QStringLiteral("/b.tif"), "image"));
    // Gives the folder watch 300 ms to notice b.tif; the count must still be 1 because watching is
    // off.
    QTest::qWait(300);
    QCOMPARE(rows(), 1);
    model.setWatching(true);
    // Turning watching on reads the folder again, so b.tif, which was written while watching was
    // off, appears.
    QTRY_COMPARE(rows(), 2);
    // b.tif is listed under the same root index, not under a rebuilt one.
    QCOMPARE(model.index(folder + QStringLiteral("/b.tif")).parent(), tree.rootIndex());
    QVERIFY(writeFile(folder + QStringLiteral("/c.tif"), "image"));
    // c.tif shows without another setWatching call, so the folder is followed again after the
    // reread.
    QTRY_COMPARE(rows(), 3);
    // After the reread the view's root index still stands for the folder.
    QCOMPARE(tree.rootIndex(), model.index(folder));
}

void TestKelDirModel::otherRolesComeFromTheBase()
{
    const QString path = m_dir + QStringLiteral("/roles.tif");
    QVERIFY(writeFile(path, "image"));
    QKelDirModel model;
    model.setRootPath(m_dir);
    // The file holds "image", 5 bytes; QTRY_COMPARE waits for the background read to supply the
    // size.
    QTRY_COMPARE(cell(model, path, 1), QStringLiteral("5 b"));
    for (int role : {int(Qt::TextAlignmentRole), int(Qt::DecorationRole), int(Qt::ToolTipRole)}) {
        const QModelIndex index = model.index(path, 1);
        // The qualified call runs QFileSystemModel's own data, bypassing the override, so each of
        // these roles must come through unchanged.
        QCOMPARE(model.data(index, role), model.QFileSystemModel::data(index, role));
    }
    // The size column stays right-aligned as the base model makes it.
    QCOMPARE(model.data(model.index(path, 1), Qt::TextAlignmentRole).toInt() & Qt::AlignRight, int(Qt::AlignRight));
    QCOMPARE(cell(model, path, 0), QStringLiteral("roles.tif"));
    // An invalid index gives an invalid value, not an empty string.
    QVERIFY(!model.data(QModelIndex()).isValid());
}

QUILLARY_APP_TEST_MAIN(TestKelDirModel)
#include "tst_keldirmodel.moc"
