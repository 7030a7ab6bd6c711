// Packed samples against rows written out by hand, most significant bit first.
#include "dpackedsamples.h"

#include <QTest>

#include <vector>

using Values = std::vector<quint64>;
using Bytes = std::vector<quint8>;

class TestDPackedSamples : public QObject {
    Q_OBJECT
private slots:
    void rows_data();
    void rows();
    void copyStartsInsideAByte();
};

void TestDPackedSamples::rows_data()
{
    QTest::addColumn<unsigned>("depth");
    QTest::addColumn<Values>("values");
    QTest::addColumn<Bytes>("bytes");
    QTest::newRow("1 bit") << 1u << Values{1, 0, 1, 1, 0, 0, 0, 0, 1} << Bytes{0xB0, 0x80};
    QTest::newRow("2 bits") << 2u << Values{3, 0, 1, 2, 1} << Bytes{0xC6, 0x40};
    QTest::newRow("4 bits") << 4u << Values{1, 2, 3} << Bytes{0x12, 0x30};
    QTest::newRow("12 bits") << 12u << Values{0xABC, 0xDEF, 0x123} << Bytes{0xAB, 0xCD, 0xEF, 0x12, 0x30};
    QTest::newRow("3 bits, across bytes") << 3u << Values{5, 2, 7} << Bytes{0xAB, 0x80};
    QTest::newRow("24 bits, whole bytes") << 24u << Values{0x010203} << Bytes{0x01, 0x02, 0x03};
}

// Written into a zeroed row the samples give the bytes; read back they give
// the values; written into a row of ones each keeps its neighbours' bits.
void TestDPackedSamples::rows()
{
    QFETCH(unsigned, depth);
    QFETCH(Values, values);
    QFETCH(Bytes, bytes);
    Bytes row(bytes.size(), 0);
    for (size_t x = 0; x < values.size(); ++x)
        setPackedSample(row.data(), x, depth, values[x]);
    QCOMPARE(row, bytes);
    for (size_t x = 0; x < values.size(); ++x)
        QCOMPARE(packedSample(row.data(), x, depth), values[x]);

    const quint64 ones = depth >= 64 ? ~0ull : (1ull << depth) - 1;
    for (size_t x = 0; x < values.size(); ++x) {
        Bytes full(bytes.size(), 0xFF);
        setPackedSample(full.data(), x, depth, values[x]);
        for (size_t k = 0; k < values.size(); ++k)
            QCOMPARE(packedSample(full.data(), k, depth), k == x ? values[x] : ones);
    }
}

void TestDPackedSamples::copyStartsInsideAByte()
{
    // Samples 3 to 5 of a 4-bit row land at the start of another row.
    const Bytes from{0x01, 0x23, 0x45, 0x67};
    Bytes to(2, 0xFF);
    copyPackedSamples(to.data(), 0, from.data(), 3, 1, 3, 4);
    QCOMPARE(to, (Bytes{0x34, 0x5F}));
    // Every second sample.
    Bytes even(2, 0);
    copyPackedSamples(even.data(), 0, from.data(), 0, 2, 4, 4);
    QCOMPARE(even, (Bytes{0x02, 0x46}));
}

QTEST_APPLESS_MAIN(TestDPackedSamples)
#include "tst_dpackedsamples.moc"
