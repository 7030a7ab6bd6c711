// The one rule for the library's texts: UTF-8 where they are valid UTF-8,
// else Latin-1; held against Qt's own UTF-8 decoder. And the UTF-16 the
// compound documents and OIB texts store, held against Qt's UTF-16.
#include "dtext_qt.h"
#include "dtextencoding.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTest>

class TestDTextQt : public QObject {
    Q_OBJECT
private slots:
    void libraryTexts_data();
    void libraryTexts();
    void validityAgreesWithQt();
    void utf16_data();
    void utf16();
};

void TestDTextQt::libraryTexts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ASCII") << QByteArray("DAPI") << QStringLiteral("DAPI");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("UTF-8 Greek") << QByteArray("GFP-\xCE\xB1") << QStringLiteral("GFP-\u03B1");
    QTest::newRow("UTF-8 micro sign") << QByteArray("0.25 \xC2\xB5m") << QStringLiteral("0.25 \u00B5m");
    QTest::newRow("UTF-8 beyond the BMP") << QByteArray("\xF0\x9F\x94\xAC") << QStringLiteral("\U0001F52C");
    QTest::newRow("Latin-1 micro sign") << QByteArray("0.25 \xB5m") << QStringLiteral("0.25 \u00B5m");
    QTest::newRow("Latin-1 umlauts") << QByteArray("Gr\xFC\xDF") << QStringLiteral("Gr\u00FC\u00DF");
    // One bad sequence makes the whole text Latin-1.
    QTest::newRow("UTF-8 and a stray byte") << QByteArray("\xCE\xB1 \xB5m")
                                             << QStringLiteral("\u00CE\u00B1 \u00B5m");
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << QStringLiteral("\u00C0\u00AF");
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << QStringLiteral("\u00ED\u00A0\u0080");
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80")
                                    << QStringLiteral("\u00F4\u0090\u0080\u0080");
    QTest::newRow("cut short") << QByteArray("ab\xE2\x82") << QStringLiteral("ab\u00E2\u0082");
    QTest::newRow("NUL inside") << QByteArray("a\0b", 3) << QString(QStringLiteral("a")) + QChar(0) + QLatin1Char('b');
}

void TestDTextQt::libraryTexts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QCOMPARE(fromLibraryText(std::string_view(bytes.constData(), size_t(bytes.size()))), shown);
}

// Random byte strings, most of them near UTF-8: valid exactly when Qt's
// decoder decodes them without error, and then decoded alike.
void TestDTextQt::validityAgreesWithQt()
{
    QRandomGenerator random(62);
    static const uint8_t kBytes[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                     0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    int valid = 0;
    for (int i = 0; i < 20000; ++i) {
        QByteArray bytes;
        const int length = int(random.bounded(1, 7));
        for (int k = 0; k < length; ++k)
            bytes += char(kBytes[random.bounded(int(sizeof kBytes))]);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString qt = utf8.decode(bytes);
        const bool qtValid = !utf8.hasError();
        const std::string_view view(bytes.constData(), size_t(bytes.size()));
        QVERIFY2(isValidUtf8(view) == qtValid, bytes.toHex(' ').constData());
        QCOMPARE(fromLibraryText(view), qtValid ? qt : QString::fromLatin1(bytes));
        valid += qtValid;
    }
    // Both kinds were met.
    QVERIFY2(valid > 400 && valid < 19000, qPrintable(QString::number(valid)));
}

void TestDTextQt::utf16_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // as UTF-8 gives it back
    QTest::newRow("ASCII") << QStringLiteral("OibInfo.txt") << QStringLiteral("OibInfo.txt");
    QTest::newRow("accents and CJK") << QStringLiteral("R\u00E9sum\u00E9 \u65E5\u672C")
                                     << QStringLiteral("R\u00E9sum\u00E9 \u65E5\u672C");
    QTest::newRow("pair of surrogates") << QStringLiteral("\U0001F52C") << QStringLiteral("\U0001F52C");
    QTest::newRow("lone high surrogate") << QString(QChar(0xD83D)) + QLatin1Char('x') << QStringLiteral("\uFFFDx");
    QTest::newRow("lone low surrogate") << QString(QChar(0xDD2C)) << QStringLiteral("\uFFFD");
}

void TestDTextQt::utf16()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const std::u16string units(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()));
    const std::string utf8 = utf16ToUtf8(units);
    QCOMPARE(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())), expected);
    // The same as little-endian bytes, with and without a byte-order mark.
    QByteArray bytes;
    for (const char16_t u : units)
        bytes += char(u & 0xFF), bytes += char(u >> 8);
    const auto *raw = reinterpret_cast<const uint8_t *>(bytes.constData());
    QCOMPARE(utf16LeToUtf8(raw, size_t(bytes.size())), utf8);
    const QByteArray marked = QByteArray("\xFF\xFE") + bytes + 'x';
    QCOMPARE(utf16LeToUtf8(reinterpret_cast<const uint8_t *>(marked.constData()), size_t(marked.size())), utf8);
    // Back to UTF-16 by the library's rule where the text was whole.
    if (!expected.contains(QChar(0xFFFD))) {
        const std::u16string back = libraryTextToUtf16(utf8);
        QCOMPARE(back, units);
    }
}

QTEST_APPLESS_MAIN(TestDTextQt)
#include "tst_dtextqt.moc"
