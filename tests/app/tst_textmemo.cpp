#include "app/textmemo.h"
#include "fakes/testmain.h"

#include <QScrollBar>

class TestTextMemo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lineBreaks_data();
    void lineBreaks();
    void showsOnlyWhatIsInView();
};

void TestTextMemo::lineBreaks_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty") << QByteArray() << QStringList{""};
    QTest::newRow("one line") << QByteArray("abc") << QStringList{"abc"};
    QTest::newRow("final LF") << QByteArray("a\n") << QStringList{"a", ""};
    QTest::newRow("CR LF") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("lone CR") << QByteArray("a\rb\rc") << QStringList{"a", "b", "c"};
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    QTest::newRow("empty lines") << QByteArray("\n\n") << QStringList{"", "", ""};
    QTest::newRow("UTF-8") << QByteArray("gr\xC3\xBC\xC3\x9F\ndich") << QStringList{"gr\u00FC\u00DF", "dich"};
}

void TestTextMemo::lineBreaks()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, lines);
    TTextMemo memo;
    memo.SetText(text);
    QStringList got;
    for (qsizetype i = 0; i < memo.LineCount(); ++i)
        got << memo.Line(i);
    QCOMPARE(got, lines);
    QCOMPARE(memo.Text(), QString::fromUtf8(text));
}

void TestTextMemo::showsOnlyWhatIsInView()
{
    QByteArray text;
    for (int i = 0; i < 100000; ++i)
        text += "line " + QByteArray::number(i) + "\tend\n";
    TTextMemo memo;
    memo.resize(400, 300);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.SetText(text);
    QCOMPARE(memo.LineCount(), 100001);
    QCOMPARE(memo.VisibleLines().first(), QStringLiteral("line 0\tend"));
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(memo.VisibleLines().last(), QString()); // after the final line break
    QVERIFY(memo.VisibleLines().contains(QStringLiteral("line 99999\tend")));
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(memo.TopLine(), 0);
    QTest::keyClick(&memo, Qt::Key_PageDown);
    QCOMPARE(memo.TopLine(), qsizetype(memo.VisibleLineCount()));
    // Painting a view works and shows the pale yellow ground.
    const QImage shot = memo.viewport()->grab().toImage();
    QCOMPARE(shot.pixelColor(shot.width() - 2, shot.height() - 2), QColor(255, 255, 229));
    memo.Clear();
    QCOMPARE(memo.LineCount(), 1);
    QCOMPARE(memo.Text(), QString());
}

NORVANE_TEST_MAIN(TestTextMemo)
#include "tst_textmemo.moc"
