/*
 * Checks LeftStr on text and RightStr on bytes, each test function running once for every row of
 * its own table. The two part ways on short input: LeftStr is expected to return all of it,
 * RightStr nothing.
 */
#include "app/morestr.h"
#include "fakes/testmain.h"

class TestMoreStr : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void leftStr_data();
    void leftStr();
    void rightStr_data();
    void rightStr();
};

void TestMoreStr::leftStr_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");
    QTest::newRow("drive path of the root") << "Computer\\D:" << 8 << "Computer";
    QTest::newRow("exactly count long") << "Computer" << 8 << "Computer";
    QTest::newRow("shorter gives all") << "Comp" << 8 << "Comp";
    QTest::newRow("empty") << "" << 8 << "";
    QTest::newRow("count zero") << "abc" << 0 << "";
    QTest::newRow("wide characters") << QString::fromUtf8("Ärger über Öl") << 5 << QString::fromUtf8("Ärger");
}

void TestMoreStr::leftStr()
{
    QFETCH(QString, s);
    QFETCH(int, count);
    // The count is narrowed to quint8, so a row above 255 would wrap: 256 would test 0.
    QTEST(LeftStr(s, quint8(count)), "expected");
}

void TestMoreStr::rightStr_data()
{
    QTest::addColumn<QByteArray>("s");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("drive of the root path") << QByteArray("Computer\\C:") << 2 << QByteArray("C:");
    // Here the input has to be longer than count: two bytes with count 2 give an empty result.
    QTest::newRow("exactly count long gives nothing") << QByteArray("C:") << 2 << QByteArray();
    QTest::newRow("shorter gives nothing") << QByteArray(":") << 2 << QByteArray();
    QTest::newRow("empty") << QByteArray() << 2 << QByteArray();
    // Three bytes, C3 84 58: the last two start in the middle of a two-byte UTF-8 character.
    QTest::newRow("bytes, not characters") << QByteArray("\xc3\x84X") << 2 << QByteArray("\x84X");
    QTest::newRow("longer than 255") << QByteArray(300, 'a') + "Z:" << 2 << QByteArray("Z:");
}

void TestMoreStr::rightStr()
{
    QFETCH(QByteArray, s);
    QFETCH(int, count);
    QTEST(RightStr(s, quint8(count)), "expected");
}

NORVANE_TEST_MAIN(TestMoreStr)
#include "tst_morestr.moc"
