#include "dbuffers.h"

#include <QTest>

class TestDBuffers : public QObject {
    Q_OBJECT
private slots:
    void allocateAndFill();
    void typed();
};

void TestDBuffers::allocateAndFill()
{
    KelBuffer b(8, 7);
    QCOMPARE(b.size, 8u);
    QVERIFY(b.allocate(8)); // same size keeps the bytes
    for (unsigned i = 0; i < b.size; ++i)
        QCOMPARE(b.data[i], uint8_t(7));
    QVERIFY(b.allocate(0));
    QVERIFY(b.data == nullptr && b.size == 0);
    QVERIFY(b.allocate(0));
    b.fill(1); // nothing to fill
    KelBuffer empty(0, 9);
    QVERIFY(empty.data == nullptr);
}

void TestDBuffers::typed()
{
    DTypedBuffer<unsigned short> s(10);
    QCOMPARE(s.size, 20u);
    s.fill(0xFF);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(s.elements()[i], uint16_t(0xFFFF));
    DTypedBuffer<double> d;
    QVERIFY(d.allocate(3));
    QCOMPARE(d.size, 24u);
    // An element count whose byte size cannot be held fails, never wraps.
    QVERIFY(!d.allocate(0x80000000u));
    QCOMPARE(d.size, 0u);
}

QTEST_APPLESS_MAIN(TestDBuffers)
#include "tst_dbuffers.moc"
