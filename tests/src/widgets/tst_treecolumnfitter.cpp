#include "treecolumnfitter.h"

#include "apptestsupport.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTreeView>

using namespace testsupport;

namespace {

const QString kShort = QStringLiteral("a.tif");
const QString kLong = QStringLiteral("2024-03-12_S01_field-of-view-017_stack.ome.tif");
const QString kLongSize = QStringLiteral("553.2 MiB in 12 pages");

// Two "folders", each a row whose children are the listing: names and sizes.
struct Folders {
    Folders()
    {
        model.setColumnCount(2);
        for (const QStringList &listing : {QStringList{kShort, QStringLiteral("1 KiB")}, QStringList{kLong, kLongSize}}) {
            auto *folder = new QStandardItem(QStringLiteral("folder"));
            folder->appendRow({new QStandardItem(listing.at(0)), new QStandardItem(listing.at(1))});
            model.appendRow(folder);
        }
        view.setModel(&model);
        view.resize(900, 300);
        view.show();
    }
    QModelIndex folder(int row) const { return model.index(row, 0); }
    // Room the text takes in a column, indentation and margins aside.
    int textWidth(const QString &text) const { return view.fontMetrics().horizontalAdvance(text); }

    QStandardItemModel model;
    QTreeView view;
};

} // namespace

class TestTreeColumnFitter : public QObject {
    Q_OBJECT
private slots:
    void fitsEachRoot();
    void userWidthsStand();
};

void TestTreeColumnFitter::fitsEachRoot()
{
    Folders folders;
    QVERIFY(QTest::qWaitForWindowExposed(&folders.view));
    TreeColumnFitter fitter(&folders.view, {1, 0});
    folders.view.setRootIndex(folders.folder(0));
    fitter.rootChanged();
    const int shortName = folders.view.columnWidth(0);
    QVERIFY(shortName < folders.textWidth(kLong));

    // The next folder chosen: its long name and size shown whole.
    folders.view.setRootIndex(folders.folder(1));
    fitter.rootChanged();
    QVERIFY2(folders.view.columnWidth(0) > folders.textWidth(kLong), qPrintable(QString::number(folders.view.columnWidth(0))));
    QVERIFY(folders.view.columnWidth(1) > folders.textWidth(kLongSize));

    // Listed in the background: fitted again once the listing is in, and
    // only then.
    folders.view.setRootIndex(folders.folder(0));
    fitter.rootChanged();
    QCOMPARE(folders.view.columnWidth(0), shortName);
    folders.model.itemFromIndex(folders.folder(0))->appendRow(
        {new QStandardItem(kLong + QStringLiteral(".bak")), new QStandardItem(QStringLiteral("1 KiB"))});
    fitter.rootLoaded();
    QVERIFY(folders.view.columnWidth(0) > folders.textWidth(kLong + QStringLiteral(".bak")));
    folders.view.setColumnWidth(0, 50);
    fitter.rootLoaded();
    QCOMPARE(folders.view.columnWidth(0), 50);

    // Widths the program sets, and a view that stretches its last column,
    // are not the user's.
    folders.view.resize(400, 300);
    QVERIFY(!fitter.isByHand());
}

void TestTreeColumnFitter::userWidthsStand()
{
    Folders folders;
    QVERIFY(QTest::qWaitForWindowExposed(&folders.view));
    TreeColumnFitter fitter(&folders.view, {1, 0});
    QSignalSpy byHand(&fitter, &TreeColumnFitter::resizedByHand);
    folders.view.setRootIndex(folders.folder(0));
    fitter.rootChanged();

    dragColumnEdge(&folders.view, 0, 140);
    QCOMPARE(folders.view.columnWidth(0), 140);
    QCOMPARE(byHand.count(), 1);
    QVERIFY(fitter.isByHand());
    folders.view.setRootIndex(folders.folder(1));
    fitter.rootChanged();
    fitter.rootLoaded();
    QCOMPARE(folders.view.columnWidth(0), 140);

    // Stored and handed back at the next start: no fitting either.
    TreeColumnFitter next(&folders.view, {1, 0});
    next.setByHand(true);
    folders.view.setRootIndex(folders.folder(0));
    next.rootChanged();
    QCOMPARE(folders.view.columnWidth(0), 140);
}

QUILLARY_APP_TEST_MAIN(TestTreeColumnFitter)
#include "tst_treecolumnfitter.moc"
