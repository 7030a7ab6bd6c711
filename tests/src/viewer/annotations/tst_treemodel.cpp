/*
 * Declares a test class with no test cases, so the tree model test binary builds and runs without
 * checking anything.
 */
#include <QTest>
class TestTreeModel : public QObject { Q_OBJECT };
QTEST_MAIN(TestTreeModel)
#include "tst_treemodel.moc"
