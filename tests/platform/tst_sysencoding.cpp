// The platform's encoding services: the legacy-encoding detector, the names
// it answers with, the list of encodings a user can choose, and their tables.
#include "fakes/testmain.h"
#include "platform/sysencoding.h"

#include <QStringEncoder>
#include <QTest>

namespace
{

// The bytes come from Qt's own encoder, so the detector is tested on input that its own tables had
// no part in. Legacy names such as windows-1251 need a Qt built with ICU; without it the encoder
// is invalid.
QByteArray EncodeAs(const char *utf8, const char *encoding)
{
    return QStringEncoder(encoding).encode(QString::fromUtf8(utf8));
}

// Ends in a newline, which the test with ASCII lines relies on to close each comment line it
// builds.
const char *const cBulgarian = "Всички хора се раждат свободни и равни по достойнство и права. "
                               "Те са надарени с разум и съвест и следва да се отнасят помежду си в дух на братство.\n";
const char *const cKorean = "모든 인간은 태어날 때부터 자유로우며 그 존엄과 권리에 있어 동등하다. "
                            "인간은 천부적으로 이성과 양심을 부여받았으며 서로 형제애의 정신으로 행동하여야 한다.\n";

} // namespace

class TestSysEncoding : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void detectorAnswersInOurNames_data();
    void detectorAnswersInOurNames();
    void detectorFindsTheTextAmongAsciiLines();
    void everyChoiceIsKnownAndSingleByteAsListed();
    void singleByteTables_data();
    void singleByteTables();
};

void TestSysEncoding::detectorAnswersInOurNames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("windows-1251") << EncodeAs(cBulgarian, "windows-1251") << QByteArray("windows-1251");
    // Korean text is named by Windows' superset of EUC-KR (iconv's UHC),
    // which reads EUC-KR text the same and the wider Windows syllables too.
    QTest::newRow("EUC-KR") << EncodeAs(cKorean, "EUC-KR") << QByteArray("UHC");
    // Pure ASCII gives the same empty answer as no bytes at all, so an empty result means "nothing
    // to tell", not a failure.
    QTest::newRow("ASCII has no answer") << QByteArray("plain words only\n") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestSysEncoding::detectorAnswersInOurNames()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    QCOMPARE(DetectTextEncoding(bytes), expected);
    // The service object must agree with the free function on every row, the empty answers
    // included.
    TLocaleEncoding locale;
    QCOMPARE(locale.GuessTextEncoding(bytes), expected);
}

void TestSysEncoding::detectorFindsTheTextAmongAsciiLines()
{
    // Program text with a few Cyrillic comments far down its first 64 KiB.
    QByteArray source;
    // Only the size ends the loop, so the ASCII part stops within one line past 61440 bytes.
    for (int i = 0; source.size() < 60 * 1024; ++i)
        source += "    int value" + QByteArray::number(i) + " = compute(" + QByteArray::number(i) + ");\n";
    // Three lines of about 150 bytes each, one byte per character, keep the whole text below 65536
    // bytes.
    for (int i = 0; i < 3; ++i)
        source += "    // " + EncodeAs(cBulgarian, "windows-1251");
    QCOMPARE(DetectTextEncoding(source), QByteArray("windows-1251"));
}

void TestSysEncoding::everyChoiceIsKnownAndSingleByteAsListed()
{
    // A lower bound, so encodings can be added without touching the test.
    QVERIFY(TextEncodingChoices().size() >= 40);
    for (const TTextEncodingChoice &choice : TextEncodingChoices()) {
        const QByteArray name(choice.Name);
        // Lookup ignores case and gives back the listed spelling: "WINDOWS-1251" must return
        // "windows-1251".
        QCOMPARE(CanonicalEncodingName(name.toUpper()), name);
        if (name.startsWith("UTF"))
            continue;
        // The negation binds before the comparison: a table must exist exactly when the choice is
        // marked single-byte.
        QVERIFY2(!SingleByteTable(name).empty() == choice.SingleByte, choice.Name);
    }
}

void TestSysEncoding::singleByteTables_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("character");
    QTest::newRow("windows-1251 C0") << QByteArray("windows-1251") << 0xC0 << 0x0410;
    // Lower-case а; windows-1251 has upper-case Б at C1, so swapped tables would show.
    QTest::newRow("KOI8-R C1") << QByteArray("KOI8-R") << 0xC1 << 0x0430;
    QTest::newRow("IBM866 80") << QByteArray("IBM866") << 0x80 << 0x0410;
    QTest::newRow("windows-1252 80") << QByteArray("windows-1252") << 0x80 << 0x20AC;
    // A byte without a character holds U+FFFD, which keeps the table at 256 entries.
    QTest::newRow("windows-1251 98 undefined") << QByteArray("windows-1251") << 0x98 << 0xFFFD;
    QTest::newRow("Mac Cyrillic FF is the euro") << QByteArray("x-mac-cyrillic") << 0xFF << 0x20AC;
    QTest::newRow("Mac Cyrillic DB") << QByteArray("x-mac-cyrillic") << 0xDB << 0x045F;
    QTest::newRow("TIS-620 94 as Windows writes it") << QByteArray("TIS-620") << 0x94 << 0x201D;
    QTest::newRow("TIS-620 A1") << QByteArray("TIS-620") << 0xA1 << 0x0E01;
    QTest::newRow("ASCII stays") << QByteArray("ISO-8859-5") << 0x41 << 0x41;
}

void TestSysEncoding::singleByteTables()
{
    QFETCH(QByteArray, name);
    QFETCH(int, byte);
    QFETCH(int, character);
    const std::vector<char16_t> table = SingleByteTable(name);
    // Must precede the lookup: a failed comparison leaves the function before an empty table is
    // indexed.
    QCOMPARE(table.size(), size_t(256));
    QCOMPARE(int(table[size_t(byte)]), character);
    // Multi-byte and unknown encodings both yield an empty table.
    QVERIFY(SingleByteTable("Shift_JIS").empty());
    QVERIFY(SingleByteTable("no-such-encoding").empty());
}

NORVANE_TEST_MAIN(TestSysEncoding)
#include "tst_sysencoding.moc"
