/*
 * Checks the stream that loads bytes of unknown encoding and hands out UTF-8, along with the free
 * functions that guess, convert and sample. A slot ending in _data fills named columns and the
 * slot of the same name fetches them row by row, so both must agree on names and types. The tests
 * put bytes into a stream by Write or LoadFromFile, read the text, and then ask which type, mark
 * and code page were settled. TFakeEncoding stands in for the system: its fields set the code page
 * and the detector's answer, and Samples records what the detector was given. Expected values come
 * from bytes written out by hand, from Qt's converters or from a corpus directory.
 */
#include "fakes/fakeservices.h"
#include "fakes/testmain.h"
#include "platform/nativepath.h"
#include "readers/charencconvert.h"
#include "readers/charencstreams.h"
#include "readers/shiftjis.h"

#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Takes int values because a constant such as 0xFF does not fit a signed char, and braces refuse
// the narrowing. Appending char by char keeps zero bytes, which a plain string literal would end
// at.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// The text ends at its first zero unit, so an expected text with a NUL inside has to be given as a
// QByteArray with a length instead.
QByteArray Utf8(const char16_t *text)
{
    return QString::fromUtf16(text).toUtf8();
}

// Qt's own encoders, as an independent reference for the Unicode forms.
QByteArray Encode(const QString &text, TUniStreamTypes type)
{
    // UTF-8 is the starting value, so ufUtf8 and ufANSI both end up with it through the default
    // branch.
    QStringConverter::Encoding enc = QStringConverter::Utf8;
    switch (type) {
    case ufUtf16le:
        enc = QStringConverter::Utf16LE;
        break;
    case ufUtf16be:
        enc = QStringConverter::Utf16BE;
        break;
    case ufUtf32le:
        enc = QStringConverter::Utf32LE;
        break;
    case ufUtf32be:
        enc = QStringConverter::Utf32BE;
        break;
    default:
        break;
    }
    // No mark is written, since WriteBom is not among the flags. Rows that want a mark put its
    // bytes in front themselves.
    QStringEncoder encoder(enc, QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}

// Sentences a user of each language would write, to be stored in the
// legacy encodings their files still come in.
const char *const cRussian = "Привет, мир! Это обычный текст на русском языке, записанный в старой кодировке. "
                             "Он должен читаться без искажений, а программа должна назвать кодировку.\n"
                             "Вторая строка: съешь же ещё этих мягких французских булок да выпей чаю.\n";
const char *const cJapanese = "こんにちは、世界。これは日本語のテキストです。古い文字コードで保存されたファイルも、"
                              "正しく読めるようにしなければなりません。\n"
                              "二行目：吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。\n";
const char *const cKorean = "안녕하세요, 여러분. 이것은 오래된 한국어 인코딩으로 저장된 글입니다. 프로그램은 이 글을 "
                            "올바르게 보여 주고, 어떤 인코딩을 사용했는지 알려 주어야 합니다. 오늘은 날씨가 맑고 "
                            "바람이 시원해서 산책하기에 좋은 날입니다.\n";
const char *const cChinese = "你好，世界。这是一段用旧的简体中文编码保存的文本。程序应该正确地显示它，并且说明所使用的编码。\n"
                             "第二行：春眠不觉晓，处处闻啼鸟。夜来风雨声，花落知多少。\n";

// Turns a UTF-8 literal into the bytes of a legacy file. The input is a C string, so it ends at
// the first NUL. Names such as KOI8-R depend on a Qt that has ICU.
QByteArray EncodeAs(const char *utf8, const char *encoding)
{
    QStringEncoder encoder(encoding);
    // An encoder that is not valid would give no bytes, and the tests would then run on an empty
    // text; the exception names the missing encoding instead.
    if (!encoder.isValid())
        throw std::runtime_error(std::string("Qt cannot encode ") + encoding);
    return encoder.encode(QString::fromUtf8(utf8));
}

// The error flag is set by the decoding itself, so decode has to run first even though its result
// is not used. With Stateless a sequence cut off at the end counts as an error rather than being
// kept for a next call.
bool IsValidUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString s = decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, each _data slot ahead of its
// test. The class has no fields and no init or cleanup slot, so a test builds its own streams and
// files and leaves nothing for the next one.
class TstCharEncStream : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readBytes_data();
    void readBytes();
    void appendedBytesDecodeAcrossCuts_data();
    void appendedBytesDecodeAcrossCuts();
    void invalidUnicodeBecomesReplacement_data();
    void invalidUnicodeBecomesReplacement();
    void randomBytesGiveValidUtf8_data();
    void randomBytesGiveValidUtf8();
    void offsetFollowsTypeAndBom_data();
    void offsetFollowsTypeAndBom();
    void typeIsSettledOnceUntilReset();
    void forcedTypeAndCodePage();
    void writeAndReadBack_data();
    void writeAndReadBack();
    void writeAnsi_data();
    void writeAnsi();
    void swapHelpers();
    void systemEncoding_data();
    void systemEncoding();
    void guessEncoding_data();
    void guessEncoding();
    void convertEncoding_data();
    void convertEncoding();
    void longSelfNamedEncodingIsText_data();
    void longSelfNamedEncodingIsText();
    void nameLookupsAreBounded();
    void illFormedUtf8BecomesReplacement_data();
    void illFormedUtf8BecomesReplacement();
    void loadFromFile();
    void loadFailuresRaiseAndKeepContent();
    void fifoAndDevicesDoNotBlock();
    void hugeFileIsBounded();
    void cutFilesKeepTheirEncoding_data();
    void cutFilesKeepTheirEncoding();
    void corpus();
    void legacyTextIsGuessed_data();
    void legacyTextIsGuessed();
    void readoutOfUnicodeAndSystemTexts_data();
    void readoutOfUnicodeAndSystemTexts();
    void detectorSampleIsBounded();
    void sampleSpansTheFile();
    void shiftJisAsTheWebReadsIt_data();
    void shiftJisAsTheWebReadsIt();
    void shiftJisAppendedAcrossCuts();
    void shiftJisReadAsWindowsWritesIt_data();
    void shiftJisReadAsWindowsWritesIt();
    void chosenEncodingRedecodes_data();
    void chosenEncodingRedecodes();
    void everyChoiceDecodesLikeQt_data();
    void everyChoiceDecodesLikeQt();
};

// Each row pairs file bytes and a system code page with the outcome of reading. The type column
// tells how the bytes are laid out, while ansiEnc names the code page for 8-bit text, so valid
// UTF-8 may appear as ufANSI with "utf8".
void TstCharEncStream::readBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("system");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("hasBom");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("ansiEnc");

    // An empty array cannot carry this meaning: the rows for empty content and for a UTF-8 BOM
    // demand that the code page name is empty.
    const QByteArray none = "-"; // the row does not look at the code page
    // Empty content read as text ends as ufANSI even on a UTF-8 system. A TUniStream asked only
    // for its type answers ufUtf8 there, as typeIsSettledOnceUntilReset shows.
    QTest::newRow("empty, UTF-8 system") << QByteArray() << QByteArray("utf8") << int(ufANSI) << false << QByteArray()
                                         << QByteArray();
    QTest::newRow("empty, cp1252 system")
        << QByteArray() << QByteArray("cp1252") << int(ufANSI) << false << QByteArray() << QByteArray();
    QTest::newRow("FF FE alone") << Bytes({0xFF, 0xFE}) << QByteArray("cp1252") << int(ufUtf16le) << true
                                 << QByteArray() << none;
    // These four bytes could also be a UTF-16LE mark followed by a NUL. The row demands the longer
    // reading, so the four-byte mark has to win over its own first half.
    QTest::newRow("FF FE 00 00 alone") << Bytes({0xFF, 0xFE, 0, 0}) << QByteArray("cp1252") << int(ufUtf32le) << true
                                       << QByteArray() << none;
    QTest::newRow("FE FF alone") << Bytes({0xFE, 0xFF}) << QByteArray("cp1252") << int(ufUtf16be) << true
                                 << QByteArray() << none;
    QTest::newRow("00 00 FE FF alone") << Bytes({0, 0, 0xFE, 0xFF}) << QByteArray("cp1252") << int(ufUtf32be) << true
                                       << QByteArray() << none;
    // The mark is dropped and the rest is taken as it stands, E9 included.
    QTest::newRow("UTF-8 BOM, no guessing")
        << QByteArray("\xEF\xBB\xBF"
                      "caf\xE9 ok")
        << QByteArray("cp1252") << int(ufUtf8) << true << QByteArray("caf\xE9 ok") << QByteArray();
    // Two of the three mark bytes are neither a mark nor valid UTF-8, so they are text in the
    // system code page: EF becomes U+00EF and BB becomes U+00BB.
    QTest::newRow("EF BB alone is no BOM") << Bytes({0xEF, 0xBB}) << QByteArray("cp1252") << int(ufANSI) << false
                                           << Utf8(u"\u00EF\u00BB") << QByteArray("cp1252");
    // The explicit length keeps the zero bytes. Counting bytes from 1, the first zero is at byte
    // 2, an even place, which means the high byte comes second: little-endian.
    QTest::newRow("A 00 B 00") << QByteArray("A\0B\0", 4) << QByteArray("utf8") << int(ufUtf16le) << false
                               << QByteArray("AB") << none;
    // Here the first zero is byte 1, an odd place, so the high byte comes first and the text is
    // big-endian.
    QTest::newRow("00 A 00 B") << QByteArray("\0A\0B", 4) << QByteArray("utf8") << int(ufUtf16be) << false
                               << QByteArray("AB") << none;
    // Two zeros in a row point to UTF-32. They start at byte 2, and 2 div 2 is 1, odd, which gives
    // little-endian.
    QTest::newRow("A 00 00 00") << QByteArray("A\0\0\0", 4) << QByteArray("utf8") << int(ufUtf32le) << false
                                << QByteArray("A") << none;
    // The zeros start at byte 1, and 1 div 2 is 0, even, which gives big-endian.
    QTest::newRow("00 00 00 A") << QByteArray("\0\0\0A", 4) << QByteArray("utf8") << int(ufUtf32be) << false
                                << QByteArray("A") << none;
    // The first 00 00 at byte 3: 3 div 2 is odd.
    QTest::newRow("00 00 at byte 3") << QByteArray("AB\0\0", 4) << QByteArray("utf8") << int(ufUtf32le) << false
                                     << Utf8(u"\u4241") << none;
    // The zero at byte 4 makes this UTF-16LE although three letters precede it. The pairs are 41
    // 42, read as U+4241, and 43 00, read as C.
    QTest::newRow("single zero after an odd run")
        << QByteArray("ABC\0", 4) << QByteArray("utf8") << int(ufUtf16le) << false << Utf8(u"\u4241\u0043") << none;

    // 2047 bytes put whatever follows at byte 2048, the last one the search for zeros takes into
    // account.
    const QByteArray x2047(2047, 'x');
    // What 2047 letters and a zero give as UTF-16LE: 1023 pairs of 78 78, each U+7878, and then 78
    // 00, a single x.
    const QByteArray xxUnits = (QString(1023, QChar(0x7878)) + QLatin1Char('x')).toUtf8();
    QTest::newRow("zero at byte 2048 counts")
        << x2047 + QByteArray(1, '\0') << QByteArray("utf8") << int(ufUtf16le) << false << xxUnits << none;
    // One byte further on, the zero no longer decides the type. The text is 8-bit, ends at that
    // zero and so lacks "tail"; being plain ASCII, it gets the code page name utf8.
    QTest::newRow("zero at byte 2049 ends 8-bit text")
        << x2047 + "y" + QByteArray(1, '\0') + "tail" << QByteArray("cp1252") << int(ufANSI) << false << x2047 + "y"
        << QByteArray("utf8");
    // The same bytes as in the row above: only the system encoding differs, and with it the type
    // changes from ufANSI to ufUtf8.
    QTest::newRow("zero after 2048 on UTF-8 system") << x2047 + "y" + QByteArray(1, '\0') + "tail" << QByteArray("utf8")
                                                     << int(ufUtf8) << false << x2047 + "y" << QByteArray("utf8");
    // Of the zeros at bytes 2048 and 2049 only the first is seen, so this is UTF-16 and not
    // UTF-32. The last byte has no partner and is dropped, which leaves the same text as with one
    // zero.
    QTest::newRow("00 00 across the scan end is one zero")
        << x2047 + QByteArray(2, '\0') << QByteArray("utf8") << int(ufUtf16le) << false << xxUnits << none;

    // E9 opens a three-byte sequence in UTF-8 and the blank cannot continue it, so the text falls
    // to the system code page.
    QTest::newRow("E9 and blank, cp1252 system") << QByteArray("caf\xE9 au lait") << QByteArray("cp1252") << int(ufANSI)
                                                 << false << Utf8(u"caf\u00E9 au lait") << QByteArray("cp1252");
    // On a UTF-8 system the system encoding has just been ruled out by the bad byte, so ISO-8859-1
    // takes its place and the type turns to ufANSI.
    QTest::newRow("E9 and blank, UTF-8 system") << QByteArray("caf\xE9 au lait") << QByteArray("utf8") << int(ufANSI)
                                                << false << Utf8(u"caf\u00E9 au lait") << QByteArray("ISO-8859-1");
    // The code page name comes back in the spelling the system gave, capitals included.
    QTest::newRow("cp1252 euro sign") << QByteArray("\x80 5") << QByteArray("CP1252") << int(ufANSI) << false
                                      << Utf8(u"\u20AC 5") << QByteArray("CP1252");
    // The bytes pass as UTF-8 and are kept as they are. The type still follows the system code
    // page, so callers have to look at GetANSIEnc to learn that this is UTF-8.
    QTest::newRow("valid UTF-8 keeps ANSI type")
        << QByteArray("h\xC3\xA9llo \xF0\x9F\x98\x80") << QByteArray("cp1252") << int(ufANSI) << false
        << QByteArray("h\xC3\xA9llo \xF0\x9F\x98\x80") << QByteArray("utf8");
    QTest::newRow("valid UTF-8 keeps UTF-8 type") << QByteArray("h\xC3\xA9llo") << QByteArray("utf8") << int(ufUtf8)
                                                  << false << QByteArray("h\xC3\xA9llo") << QByteArray("utf8");

    QTest::newRow("UTF-16LE odd tail dropped")
        << Bytes({0xFF, 0xFE, 'A', 0, 'B'}) << QByteArray("utf8") << int(ufUtf16le) << true << QByteArray("A") << none;
    QTest::newRow("UTF-16BE odd tail dropped")
        << Bytes({0xFE, 0xFF, 0, 'A', 0}) << QByteArray("utf8") << int(ufUtf16be) << true << QByteArray("A") << none;
    // In UTF-16 a NUL ends the text as it does in 8-bit text, so B is lost on purpose. UTF-32
    // behaves differently, as the last row here shows.
    QTest::newRow("UTF-16 NUL ends the text") << Bytes({0xFF, 0xFE, 'A', 0, 0, 0, 'B', 0}) << QByteArray("utf8")
                                              << int(ufUtf16le) << true << QByteArray("A") << none;
    // The characters need one, two, three and four bytes in UTF-8, and the last of those is a
    // surrogate pair in UTF-16. The z after them shows that reading goes on at the right unit.
    QTest::newRow("UTF-16LE all widths") << QByteArray("\xFF\xFE") +
                                                Encode(QString::fromUtf16(u"a\u00E9\u20AC\U0001F600z"), ufUtf16le)
                                         << QByteArray("utf8") << int(ufUtf16le) << true
                                         << Utf8(u"a\u00E9\u20AC\U0001F600z") << none;
    QTest::newRow("UTF-16BE all widths") << QByteArray("\xFE\xFF") +
                                                Encode(QString::fromUtf16(u"a\u00E9\u20AC\U0001F600z"), ufUtf16be)
                                         << QByteArray("utf8") << int(ufUtf16be) << true
                                         << Utf8(u"a\u00E9\u20AC\U0001F600z") << none;
    // Long ASCII runs go through the four-units-at-a-time path; a NUL or a
    // wide unit inside such a block must still be seen.
    QTest::newRow("UTF-16LE NUL inside an ASCII block")
        << QByteArray("\xFF\xFE"
                      "a\0b\0c\0\0\0d\0e\0f\0g\0h\0",
                      20)
        << QByteArray("utf8") << int(ufUtf16le) << true << QByteArray("abc") << none;
    // The length 20 is the mark and nine units. The NUL is the fourth unit, the last of the first
    // group of four, and the letters after it must not appear.
    QTest::newRow("UTF-16BE NUL inside an ASCII block")
        << QByteArray("\xFE\xFF\0a\0b\0c\0\0\0d\0e\0f\0g\0h", 20) << QByteArray("utf8") << int(ufUtf16be) << true
        << QByteArray("abc") << none;
    // U+0100 is the eighth unit, at the end of the second group of four. Its low byte is zero, so
    // only the high byte tells it from a NUL.
    QTest::newRow("UTF-16BE wide unit inside an ASCII block")
        << QByteArray("\xFE\xFF") + Encode(QString::fromUtf16(u"abcdefg\u0100hijklmnopq\u4E2D"), ufUtf16be)
        << QByteArray("utf8") << int(ufUtf16be) << true << Utf8(u"abcdefg\u0100hijklmnopq\u4E2D") << none;
    // U+0080 is the first value that is not ASCII, and its high byte is zero. A test for ASCII
    // that looks at high bytes alone would let it pass as a single byte, which is not valid UTF-8.
    QTest::newRow("UTF-16LE 80 inside an ASCII block")
        << QByteArray("\xFF\xFE") + Encode(QString::fromUtf16(u"abc\u0080defgh"), ufUtf16le) << QByteArray("utf8")
        << int(ufUtf16le) << true << Utf8(u"abc\u0080defgh") << none;

    QTest::newRow("UTF-32LE last code point kept")
        << QByteArray("\xFF\xFE\0\0", 4) + Encode(QString::fromUtf16(u"A\u00E9\U0001F600"), ufUtf32le)
        << QByteArray("utf8") << int(ufUtf32le) << true << Utf8(u"A\u00E9\U0001F600") << none;
    // The two zero bytes at the end are half a unit and vanish without a replacement character.
    QTest::newRow("UTF-32BE last code point kept, tail dropped")
        << QByteArray("\0\0\xFE\xFF", 4) + Encode(QString::fromUtf16(u"\u20ACZ"), ufUtf32be) + QByteArray("\0\0", 2)
        << QByteArray("utf8") << int(ufUtf32be) << true << Utf8(u"\u20ACZ") << none;
    // Four whole units, 16 bytes, with a NUL as the third. The expected text needs its length of
    // 3, or it would stop after A.
    QTest::newRow("UTF-32 keeps NUL") << QByteArray("\xFF\xFE\0\0"
                                                    "A\0\0\0"
                                                    "\0\0\0\0"
                                                    "B\0\0\0",
                                                    16)
                                      << QByteArray("utf8") << int(ufUtf32le) << true << QByteArray("A\0B", 3) << none;
}

void TstCharEncStream::appendedBytesDecodeAcrossCuts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // A BOM or enough text settles the encoding in the head; the rest comes
    // byte by byte, so that every character is cut somewhere.
    const QString text = QString::fromUtf8("head line\n\u00FC\u0416\u20AC \U0001F600 tail\r\nmore \U0001F4A9\n");
    QTest::newRow("UTF-8") << text.toUtf8() << text;
    QTest::newRow("UTF-8 BOM") << QByteArray("\xEF\xBB\xBF") + text.toUtf8() << text;
    // encode returns a proxy that refers to the encoder. As the encoder is a temporary here, the
    // result has to become a QByteArray before the statement ends; a deduced proxy type would
    // outlive what it refers to.
    const auto encode = [&](QStringConverter::Encoding e) {
        return QStringEncoder(e, QStringConverter::Flag::WriteBom).encode(text).operator QByteArray();
    };
    QTest::newRow("UTF-16LE") << encode(QStringConverter::Utf16LE) << text;
    QTest::newRow("UTF-16BE") << encode(QStringConverter::Utf16BE) << text;
    QTest::newRow("UTF-32LE") << encode(QStringConverter::Utf32LE) << text;
    QTest::newRow("UTF-32BE") << encode(QStringConverter::Utf32BE) << text;
}

void TstCharEncStream::appendedBytesDecodeAcrossCuts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    TFakeEncoding encoding;
    // The BOM and a few letters, whole units of any of the encodings.
    const qsizetype head = (bytes.indexOf('l') + 4) & ~qsizetype(3);
    TCharEncStream stream(&encoding);
    // Rounding down to a multiple of four gives 8 bytes for plain UTF-8, where the l is at 5, and
    // 12 with a BOM. UTF-16 gives 16 in both byte orders, with the l at 12 or 13, and UTF-32 gives
    // 28, with the l at 24 or 27. No unit is split.
    stream.Write(bytes.constData(), head);
    // This read settles the encoding, which DecodeAppended then goes on with, so it has to come
    // before the content is released.
    QByteArray got = stream.GetUTF8Text();
    stream.ReleaseContent();
    QVERIFY(stream.ContentReleased());
    // A call whose byte does not complete a character has to hold it back for the next one. A
    // replacement character or a lost byte at any cut would show in the joined result.
    for (qsizetype i = head; i < bytes.size(); ++i)
        got += stream.DecodeAppended(QByteArrayView(bytes.constData() + i, 1));
    QCOMPARE(QString::fromUtf8(got), text);
}

void TstCharEncStream::readBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, system);
    QFETCH(int, type);
    QFETCH(bool, hasBom);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, ansiEnc);

    TFakeEncoding encoding;
    encoding.Encoding = system;
    TCharEncStream stream(&encoding);
    stream.Write(bytes.constData(), bytes.size());

    // The text is read first because reading is what settles the type, the mark and the code page.
    // Before that FHasBOM holds its starting value, true, which says nothing about the bytes.
    QCOMPARE(stream.GetUTF8Text(), text);
    QCOMPARE(int(stream.GetUniStreamType()), type);
    QCOMPARE(stream.FHasBOM, hasBom);
    if (ansiEnc != "-")
        QCOMPARE(stream.GetANSIEnc(), ansiEnc);
    // Reading changes nothing: a second read gives the same text.
    QCOMPARE(stream.GetUTF8Text(), text);
    // The bytes behind a NUL, a dropped tail and the mark are all still in the content, so a later
    // change of encoding can decode the file again.
    QCOMPARE(QByteArray(stream.Memory(), stream.Size()), bytes);
}

void TstCharEncStream::invalidUnicodeBecomesReplacement_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");

    // U+FFFD, the replacement character, in UTF-8.
    const QByteArray r = "\xEF\xBF\xBD";
    // 3D D8 is U+D83D in little-endian order, a high surrogate whose other half never comes.
    QTest::newRow("UTF-16LE high surrogate at the end") << Bytes({0xFF, 0xFE, 'A', 0, 0x3D, 0xD8}) << "A" + r;
    QTest::newRow("UTF-16LE lone low surrogate") << Bytes({0xFF, 0xFE, 0x00, 0xDE, 'A', 0}) << r + "A";
    // Only the surrogate is replaced. The letter after it is not its second half and has to be
    // read as a character of its own.
    QTest::newRow("UTF-16LE high surrogate before a letter") << Bytes({0xFF, 0xFE, 0x3D, 0xD8, 'A', 0}) << r + "A";
    // The first D83D stands alone and is replaced; the second joins DE00 into U+1F600. A reader
    // that skipped two units on an error would lose the pair.
    QTest::newRow("UTF-16BE two high surrogates then a pair")
        << Bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xD8, 0x3D, 0xDE, 0x00}) << r + "\xF0\x9F\x98\x80";
    // 00 00 11 00 is 0x110000, the first value past the end of Unicode. The last row holds
    // 0x10FFFF, the highest one allowed.
    QTest::newRow("UTF-32LE above 10FFFF")
        << Bytes({0xFF, 0xFE, 0, 0, 0x00, 0x00, 0x11, 0x00, 'B', 0, 0, 0}) << r + "B";
    // With all bits set the value is negative if it is held in a signed 32-bit integer, so a check
    // against the upper limit alone would miss it there.
    QTest::newRow("UTF-32BE FFFFFFFF") << Bytes({0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) << r;
    // D83D and DE00 would be a pair in UTF-16, but UTF-32 has no pairs: each value is wrong by
    // itself and gives one replacement.
    QTest::newRow("UTF-32LE surrogate values")
        << Bytes({0xFF, 0xFE, 0, 0, 0x3D, 0xD8, 0, 0, 0x00, 0xDE, 0, 0}) << r + r;
    QTest::newRow("UTF-32LE 10FFFF is fine")
        << Bytes({0xFF, 0xFE, 0, 0, 0xFF, 0xFF, 0x10, 0x00}) << QByteArray("\xF4\x8F\xBF\xBF");
}

void TstCharEncStream::invalidUnicodeBecomesReplacement()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    TFakeEncoding encoding;
    TCharEncStream stream(&encoding);
    stream.Write(bytes.constData(), bytes.size());
    const QByteArray result = stream.GetUTF8Text();
    QCOMPARE(result, text);
    QVERIFY(IsValidUtf8(result));
}

void TstCharEncStream::randomBytesGiveValidUtf8_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("codePage");
    QTest::newRow("UTF-16LE") << int(ufUtf16le) << QByteArray();
    QTest::newRow("UTF-16BE") << int(ufUtf16be) << QByteArray();
    QTest::newRow("UTF-32LE") << int(ufUtf32le) << QByteArray();
    QTest::newRow("UTF-32BE") << int(ufUtf32be) << QByteArray();
    QTest::newRow("cp1252 table") << int(ufANSI) << QByteArray("cp1252");
    QTest::newRow("Shift_JIS") << int(ufANSI) << QByteArray("shift_jis");
    QTest::newRow("GB18030") << int(ufANSI) << QByteArray("gb18030");
    QTest::newRow("ISO-2022-JP, stateful") << int(ufANSI) << QByteArray("iso-2022-jp");
    // The type is ufANSI, so the surrogate halves meet the conversion by code page name instead of
    // the stream's own UTF-16 type.
    QTest::newRow("UTF-16 as code page") << int(ufANSI) << QByteArray("utf-16le");
}

// Runs 200 random texts of 1 to 599 bytes through one forced encoding. What characters come out is
// not judged, only that the result is valid UTF-8 and the same on a second read.
void TstCharEncStream::randomBytesGiveValidUtf8()
{
    QFETCH(int, type);
    QFETCH(QByteArray, codePage);
    // The fixed seed makes every run use the same bytes, so a failure can be repeated; the message
    // below prints them in hex.
    QRandomGenerator random(20261215);
    TFakeEncoding encoding;
    for (int round = 0; round < 200; ++round) {
        QByteArray bytes(random.bounded(1, 600), Qt::Uninitialized);
        for (char &c : bytes) {
            // Few zero bytes, so that most rounds run to the end.
            c = char(random.bounded(1, 256));
            // About one byte in eight is overwritten with D8 to DF. As the high byte of a UTF-16
            // unit these make surrogates, and they occur far too rarely in evenly spread bytes to
            // test pairing well.
            if (random.bounded(8) == 0)
                c = char(0xD8 + random.bounded(8)); // surrogate halves and lead bytes
        }
        TCharEncStream stream(&encoding);
        stream.Write(bytes.constData(), bytes.size());
        stream.SetUniStreamType(TUniStreamTypes(type));
        // A new stream starts with this flag set, which would stand for a mark that the random
        // bytes do not have.
        stream.FHasBOM = false;
        stream.SetANSIEnc(codePage);
        // Without the flag, detection would replace the type and code page set above by what the
        // bytes look like.
        stream.FForceType = true;
        const QByteArray text = stream.GetUTF8Text();
        QVERIFY2(IsValidUtf8(text), bytes.toHex().constData());
        // A stateful encoding such as ISO-2022-JP has to start from its initial state again; a
        // shift left over from the first read would change the second.
        QCOMPARE(stream.GetUTF8Text(), text);
    }
}

void TstCharEncStream::offsetFollowsTypeAndBom_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("offset");

    QTest::newRow("UTF-8 BOM") << QByteArray("\xEF\xBB\xBFx") << qint64(3);
    QTest::newRow("UTF-16LE BOM") << QByteArray("\xFF\xFEx\0", 4) << qint64(2);
    QTest::newRow("UTF-16BE BOM") << QByteArray("\xFE\xFF\0x", 4) << qint64(2);
    // The mark is all there is, and still the offset has to be 4 and not the 2 of the UTF-16LE
    // mark it begins with.
    QTest::newRow("UTF-32LE BOM") << QByteArray("\xFF\xFE\0\0", 4) << qint64(4);
    QTest::newRow("UTF-32BE BOM") << QByteArray("\0\0\xFE\xFF", 4) << qint64(4);
    // The type is found by the zero bytes, but there is no mark to step over, so the offset is 0.
    QTest::newRow("BOM-less UTF-16") << QByteArray("x\0y\0", 4) << qint64(0);
    QTest::newRow("8-bit") << QByteArray("plain") << qint64(0);
}

void TstCharEncStream::offsetFollowsTypeAndBom()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, offset);
    TFakeEncoding encoding;
    TUniStream stream(&encoding);
    stream.Write(bytes.constData(), bytes.size());
    // GetOffset detects on its own when nothing else has.
    QCOMPARE(stream.GetOffset(), offset);
    // Setting an 8-bit type drops the mark that was detected. The offset goes back to 0, so the
    // bytes of a mark then count as text.
    stream.SetUniStreamType(ufANSI);
    QCOMPARE(stream.GetOffset(), qint64(0));
    QVERIFY(!stream.FHasBOM);
}

void TstCharEncStream::typeIsSettledOnceUntilReset()
{
    TFakeEncoding encoding;
    encoding.Encoding = "cp1252";
    TCharEncStream stream(&encoding);
    // A fresh stream: no type yet, a BOM wanted, the default type.
    QVERIFY(stream.FHasBOM);
    // Nothing is forced at first. FHasBOM starts out true, though, so it has a meaning about the
    // content only after detection.
    QVERIFY(!stream.FForceType);
    QCOMPARE(stream.GetUniStreamType(), ufANSI); // detection of the empty content

    TCharEncStream fresh(&encoding);
    // The literal is split because A is a hex digit and would be taken into the escape before it.
    // The length 4 is needed for the zero byte at the end.
    fresh.Write("\xFF\xFE"
                "A\0",
                4);
    QCOMPARE(fresh.GetUTF8Text(), QByteArray("A"));
    // Reading leaves the position at the start, not behind the bytes that were written.
    QCOMPARE(fresh.Position(), qint64(0));

    // New bytes do not re-run detection...
    fresh.Seek(0);
    // Overwrites all four bytes, so nothing of the first content is left that could explain the
    // type staying UTF-16LE.
    fresh.Write("\xEF\xBB\xBF"
                "B",
                4);
    QCOMPARE(fresh.GetUniStreamType(), ufUtf16le);
    // ...until Reset, which keeps the content.
    fresh.Reset();
    // Reset puts the flag back to its starting value. The next read detects anew and finds the
    // UTF-8 mark in the bytes that were already there.
    QVERIFY(fresh.FHasBOM);
    QCOMPARE(fresh.Size(), qint64(4));
    QCOMPARE(fresh.GetUTF8Text(), QByteArray("B"));
    QCOMPARE(fresh.GetUniStreamType(), ufUtf8);

    // The default type follows the system encoding.
    encoding.Encoding = "utf8";
    TUniStream utf8System(&encoding);
    QCOMPARE(utf8System.GetUniStreamType(), ufUtf8);
}

// FForceType turns detection off, so that the type and code page set by the caller stand. It is
// tried against a BOM and against text that is valid UTF-8, the two things detection would go by.
void TstCharEncStream::forcedTypeAndCodePage()
{
    TFakeEncoding encoding;
    encoding.Encoding = "cp1252";
    // Bytes that detection would take for UTF-16LE with a BOM.
    const QByteArray bytes("\xFF\xFE"
                           "A\0",
                           4);

    TCharEncStream stream(&encoding);
    stream.Write(bytes.constData(), bytes.size());
    stream.FForceType = true;
    stream.SetUniStreamType(ufANSI);
    stream.SetANSIEnc("koi8-r");
    // In KOI8-R the mark bytes FF and FE are the letters U+042A and U+0427. The zero byte after A
    // ends the text, as in any 8-bit text.
    QCOMPARE(stream.GetUTF8Text(), Utf8(u"\u042A\u0427A"));
    QCOMPARE(stream.GetUniStreamType(), ufANSI);
    QCOMPARE(stream.GetANSIEnc(), QByteArray("koi8-r"));

    // Valid UTF-8, yet the forced code page wins over the guess.
    TCharEncStream forced(&encoding);
    forced.Write("caf\xC3\xA9", 5);
    forced.SetUniStreamType(ufANSI);
    forced.SetANSIEnc("cp1252");
    // Here the flag is set after the type and the code page, above it was set before them: both
    // orders have to work.
    forced.FForceType = true;
    // C3 and A9 would be one é in UTF-8; in cp1252 they are two characters, U+00C3 and U+00A9.
    QCOMPARE(forced.GetUTF8Text(), Utf8(u"caf\u00C3\u00A9"));
    QCOMPARE(forced.GetANSIEnc(), QByteArray("cp1252"));
}

void TstCharEncStream::writeAndReadBack_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("bom");
    QTest::addColumn<QString>("text");

    const struct {
        const char *Name;
        TUniStreamTypes Type;
    } types[] = {{"UTF-8", ufUtf8},
                 {"UTF-16LE", ufUtf16le},
                 {"UTF-16BE", ufUtf16be},
                 {"UTF-32LE", ufUtf32le},
                 {"UTF-32BE", ufUtf32be}};
    // The mixed text has characters of one to four UTF-8 bytes, including one that needs a
    // surrogate pair. The empty one shows whether a mark is written when there is nothing else to
    // write.
    const struct {
        const char *Name;
        QString Text;
    } texts[] = {
        {"ascii", QStringLiteral("Hello, world\r\n")},
        {"mixed", QString::fromUtf16(u"Gr\u00FC\u00DFe \u20AC \u4E2D\u6587 \U0001F600!")},
        {"empty", QString()},
    };
    for (const auto &t : types) {
        for (bool bom : {true, false}) {
            for (const auto &x : texts) {
                // Gives 30 rows, five types with and without a mark for three texts. The name is
                // put together from all three parts so that each row can be told apart and run by
                // itself.
                QTest::addRow("%s %s %s", t.Name, bom ? "BOM" : "no BOM", x.Name) << int(t.Type) << bom << x.Text;
            }
        }
    }
}

// Takes a text through SetUTF8Text, a file and GetUTF8Text. The bytes in between are compared as
// well, since a writer and a reader that share the same mistake would agree with each other.
void TstCharEncStream::writeAndReadBack()
{
    QFETCH(int, type);
    QFETCH(bool, bom);
    QFETCH(QString, text);
    const auto t = TUniStreamTypes(type);

    TFakeEncoding encoding;
    TCharEncStream writer(&encoding);
    writer.SetUniStreamType(t);
    writer.FHasBOM = bom;
    writer.SetUTF8Text(text.toUtf8());

    // Put together without the stream's help. With a mark and an empty text it is the mark alone,
    // so the writer has to put one into an otherwise empty file.
    QByteArray expected;
    if (bom) {
        switch (t) {
        case ufUtf8:
            expected = "\xEF\xBB\xBF";
            break;
        case ufUtf16le:
            expected = "\xFF\xFE";
            break;
        case ufUtf16be:
            expected = "\xFE\xFF";
            break;
        case ufUtf32le:
            // The length has to be given, because the mark itself holds zero bytes and a plain
            // literal would be cut to two bytes or to none.
            expected = QByteArray("\xFF\xFE\0\0", 4);
            break;
        case ufUtf32be:
            expected = QByteArray("\0\0\xFE\xFF", 4);
            break;
        case ufANSI:
            break;
        }
    }
    expected += Encode(text, t);
    QCOMPARE(QByteArray(writer.Memory(), writer.Size()), expected);

    // Overwriting with a shorter text leaves no stale bytes.
    TCharEncStream shorter(&encoding);
    // These 64 bytes are longer than the longest result, the 14 characters of the ASCII text in
    // UTF-32 with a mark: 14 * 4 + 4 = 60. A longer text in the rows would need more bytes here,
    // or nothing stale could show.
    shorter.Write("0123456789012345678901234567890123456789012345678901234567890123", 64);
    shorter.SetUniStreamType(t);
    shorter.FHasBOM = bom;
    shorter.SetUTF8Text(text.toUtf8());
    QCOMPARE(QByteArray(shorter.Memory(), shorter.Size()), expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("written.txt");
    writer.SaveToFile(path);

    TCharEncStream reader(&encoding);
    reader.LoadFromFile(path);
    // UTF-8 without a mark is left to detection, which finds it. The other forms are forced,
    // because an empty text has no zero bytes to go by and a text without ASCII might have none
    // either.
    if (!bom && t != ufUtf8) {
        // Without a mark the caller has to say what the bytes are.
        reader.SetUniStreamType(t);
        reader.FHasBOM = false;
        reader.FForceType = true;
    }
    QCOMPARE(QString::fromUtf8(reader.GetUTF8Text()), text);
    // Without a mark a UTF-8 text takes its type from the system encoding, so the type is compared
    // only where a mark decides it.
    if (bom && !text.isEmpty())
        QCOMPARE(int(reader.GetUniStreamType()), type);
}

void TstCharEncStream::writeAnsi_data()
{
    QTest::addColumn<QByteArray>("codePage");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    // In cp1252 ü is FC, ß is DF and the euro sign is 80. The literal is split before the e, which
    // would otherwise be read as part of the hex escape.
    QTest::newRow("cp1252") << QByteArray("cp1252") << QString::fromUtf16(u"Gr\u00FC\u00DFe \u20AC")
                            << QByteArray("Gr\xFC\xDF"
                                          "e \x80");
    // Each character that cp1252 lacks becomes one question mark. U+1F600 is two units in UTF-16
    // and four bytes in UTF-8 but still gives only one.
    QTest::newRow("unrepresentable") << QByteArray("cp1252") << QString::fromUtf16(u"a\u4E2D\U0001F600b")
                                     << QByteArray("a??b");
    // The name has to be understood without its hyphen as well, the form in which GuessEncoding
    // returns names.
    QTest::newRow("windows-1251 spelled without hyphen")
        << QByteArray("windows1251") << QString::fromUtf16(u"\u041C\u0438\u0440") << QByteArray("\xCC\xE8\xF0");
    QTest::newRow("empty code page is UTF-8")
        << QByteArray() << QString::fromUtf16(u"\u00E9") << QByteArray("\xC3\xA9");
}

void TstCharEncStream::writeAnsi()
{
    QFETCH(QByteArray, codePage);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    TFakeEncoding encoding;
    TCharEncStream writer(&encoding);
    writer.SetUniStreamType(ufANSI);
    writer.SetANSIEnc(codePage);
    writer.FHasBOM = true; // an 8-bit file never gets a mark
    writer.SetUTF8Text(text.toUtf8());
    QCOMPARE(QByteArray(writer.Memory(), writer.Size()), bytes);
    // Writing clears the flag, so the stream does not claim a mark that the bytes lack.
    QVERIFY(!writer.FHasBOM);

    // A question mark stands for a lost character that no reading can bring back, so such rows end
    // here.
    if (!bytes.contains('?')) {
        TCharEncStream reader(&encoding);
        reader.Write(bytes.constData(), bytes.size());
        reader.SetUniStreamType(ufANSI);
        reader.SetANSIEnc(codePage);
        reader.FForceType = true;
        QCOMPARE(QString::fromUtf8(reader.GetUTF8Text()), text);
    }
}

// Both helpers work in place: the first swaps the bytes of each pair, the second reverses the four
// bytes of each code point.
void TstCharEncStream::swapHelpers()
{
    QByteArray wide("\x01\x02\x03\x04\x05", 5);
    WideSwapEndian(wide.data(), wide.size());
    QCOMPARE(wide, QByteArray("\x02\x01\x04\x03\x05", 5)); // the odd byte stays

    TUArr points{0x0001F600u, 0x11223344u};
    UASwapEndian(points);
    // 0001F600 has the bytes 00 01 F6 00, which reversed are 00 F6 01 00. The outer parentheses
    // keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(points, (TUArr{0x00F60100u, 0x44332211u}));
}

// Only utf8 and ansi are turned into display names. Anything else has to come through in the
// spelling the system reported.
void TstCharEncStream::systemEncoding_data()
{
    QTest::addColumn<QByteArray>("reported");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("utf8") << QByteArray("utf8") << QByteArray("UTF-8");
    QTest::newRow("ansi") << QByteArray("ansi") << QByteArray("ANSI");
    QTest::newRow("code page") << QByteArray("cp1252") << QByteArray("cp1252");
    QTest::newRow("locale name") << QByteArray("ISO-8859-15") << QByteArray("ISO-8859-15");
}

void TstCharEncStream::systemEncoding()
{
    QFETCH(QByteArray, reported);
    QFETCH(QByteArray, expected);
    TFakeEncoding encoding;
    encoding.Encoding = reported;
    QCOMPARE(GetSystemEncoding(&encoding), expected);
}

void TstCharEncStream::guessEncoding_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("system");
    QTest::addColumn<QByteArray>("expected");

    // With no text there is nothing to base a guess on, so the answer is an empty name and not the
    // system's.
    QTest::newRow("empty") << QByteArray() << QByteArray("cp1252") << QByteArray();
    QTest::newRow("ascii") << QByteArray("plain text\n") << QByteArray("cp1252") << QByteArray("utf8");
    QTest::newRow("two, three and four bytes")
        << QByteArray("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") << QByteArray("cp1252") << QByteArray("utf8");
    QTest::newRow("E9 and blank") << QByteArray("caf\xE9 x") << QByteArray("cp1250") << QByteArray("cp1250");
    // The system encoding cannot be right, since the bytes are not UTF-8, so the answer is
    // ISO-8859-1, which has a character for every byte.
    QTest::newRow("E9 and blank, UTF-8 system")
        << QByteArray("caf\xE9 x") << QByteArray("utf8") << QByteArray("ISO-8859-1");
    // E2 announces three bytes and only two are there. GuessEncoding takes this for a fault; a
    // file that was cut while loading is treated more gently, as cutFilesKeepTheirEncoding shows.
    QTest::newRow("cut sequence at the end")
        << QByteArray("abc\xE2\x82") << QByteArray("cp1252") << QByteArray("cp1252");
    QTest::newRow("stray continuation byte") << QByteArray("abc\x80") << QByteArray("cp1252") << QByteArray("cp1252");
    // F8 would open a five-byte sequence, a form that UTF-8 does not have.
    QTest::newRow("F8 lead") << QByteArray("\xF8\x80\x80\x80\x80") << QByteArray("cp1252") << QByteArray("cp1252");
    // 37 is no multiple of 4, 8 or 16, so a check that takes several bytes at a time has to find
    // the bad one in its remainder.
    QTest::newRow("bad byte after a long ASCII run")
        << QByteArray(37, 'a') + "\xFF" << QByteArray("cp1252") << QByteArray("cp1252");
    // The name in the text wins over the system code page. It is returned in small letters and
    // without hyphens, so Windows-1252 becomes windows1252 and, below, KOI8-R becomes koi8r.
    QTest::newRow("directive up to a brace")
        << QByteArray("{%encoding Windows-1252}\nx\xE9") << QByteArray("cp1250") << QByteArray("windows1252");
    QTest::newRow("directive up to a tab")
        << QByteArray("{%encoding UTF-8\trest") << QByteArray("cp1250") << QByteArray("utf8");
    QTest::newRow("directive to the end")
        << QByteArray("{%encoding cp1251") << QByteArray("cp1250") << QByteArray("cp1251");
    QTest::newRow("directive up to a line break")
        << QByteArray("{%encoding KOI8-R\r\nx\xE9 y") << QByteArray("cp1250") << QByteArray("koi8r");
    // 64 characters is the longest name accepted; the next row, with one more, is guessed like any
    // other text.
    QTest::newRow("directive name of 64 characters")
        << QByteArray("{%encoding " + QByteArray(64, 'a') + "}") << QByteArray("cp1250") << QByteArray(64, 'a');
    // Not a name: the text is guessed as any other.
    QTest::newRow("directive name of 65 characters")
        << QByteArray("{%encoding " + QByteArray(65, 'a') + "} x\xE9 y") << QByteArray("cp1250") << QByteArray("cp1250");
    // iconv takes what follows a double slash for an option, so a name from a file may not contain
    // one. The rest of the line is plain ASCII, hence utf8.
    QTest::newRow("directive name with a slash")
        << QByteArray("{%encoding cp1251//TRANSLIT x") << QByteArray("cp1250") << QByteArray("utf8");
    // A directive that names nothing is no directive. The text is ASCII and the answer is utf8,
    // not the system code page.
    QTest::newRow("directive without a name") << QByteArray("{%encoding }") << QByteArray("cp1250") << QByteArray("utf8");
}

void TstCharEncStream::guessEncoding()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, system);
    QFETCH(QByteArray, expected);
    TFakeEncoding encoding;
    encoding.Encoding = system;
    QCOMPARE(GuessEncoding(text, &encoding), expected);
}

// A conversion that cannot be done returns its input unchanged, while single characters that
// cannot be converted are replaced. The rows keep these two outcomes apart.
void TstCharEncStream::convertEncoding_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QByteArray>("expected");

    // Invalid UTF-8 in these rows shows that nothing was converted.
    QTest::newRow("equal names in other spelling")
        << QByteArray("a\xE9") << QByteArray("UTF-8") << QByteArray("utf8") << QByteArray("a\xE9");
    QTest::newRow("empty name is UTF-8") << QByteArray("a\xE9") << QByteArray() << QByteArray("utf8")
                                         << QByteArray("a\xE9");
    // With a source name nobody knows the bytes come back untouched, E9 included, rather than as
    // an empty text.
    QTest::newRow("unknown source") << QByteArray("a\xE9") << QByteArray("no-such-code") << QByteArray("utf8")
                                    << QByteArray("a\xE9");
    QTest::newRow("unknown target") << QByteArray("a\xC3\xA9") << QByteArray("utf8") << QByteArray("nosuch")
                                    << QByteArray("a\xC3\xA9");
    // The test reports cp1250 as the system's code page, and there 9A is U+0161. Under cp1252 the
    // byte gives the same character, so this row shows that "ansi" is resolved, not which of the
    // two was used.
    QTest::newRow("ansi is the system code page")
        << QByteArray("\x9A") << QByteArray("ansi") << QByteArray("utf8") << Utf8(u"\u0161");
    QTest::newRow("cp1252") << QByteArray("\x80\xE9\x9F") << QByteArray("cp1252") << QByteArray("utf8")
                            << Utf8(u"\u20AC\u00E9\u0178");
    // cp1252 has no character for 81. It costs one replacement and the conversion goes on, so b is
    // still there.
    QTest::newRow("cp1252 undefined byte") << QByteArray("a\x81"
                                                         "b")
                                           << QByteArray("cp1252") << QByteArray("utf8") << Utf8(u"a\uFFFDb");
    QTest::newRow("KOI8-R") << QByteArray("\xF0\xD2\xC9") << QByteArray("KOI8-R") << QByteArray("utf8")
                            << Utf8(u"\u041F\u0440\u0438");
    QTest::newRow("IBM852") << QByteArray("\xA5\x9F") << QByteArray("ibm852") << QByteArray("utf8")
                            << Utf8(u"\u0105\u010D");
    // 82 A0 is one character, U+3042, between two ASCII letters: the second byte must not be read
    // by itself.
    QTest::newRow("Shift_JIS, multi-byte") << QByteArray("a\x82\xA0"
                                                         "b")
                                           << QByteArray("shiftjis") << QByteArray("utf8") << Utf8(u"a\u3042b");
    // A lead byte with nothing after it gives one replacement character instead of disappearing.
    QTest::newRow("Shift_JIS cut at the end")
        << QByteArray("a\x82") << QByteArray("SHIFT_JIS") << QByteArray("utf8") << Utf8(u"a\uFFFD");
    // The euro sign is 80 and é is E9 in cp1252. The emoji has no place there and turns into one
    // question mark, not one for each of its four bytes.
    QTest::newRow("UTF-8 to cp1252") << Utf8(u"\u20AC\u00E9\U0001F600!") << QByteArray("utf8") << QByteArray("cp1252")
                                     << QByteArray("\x80\xE9?!");
    // glibc writes values above 10FFFF in the old long forms.
    QTest::newRow("UCS-4 above 10FFFF") << QByteArray("\0\0\x11\0z\0\0\0", 8) << QByteArray("UCS-4LE")
                                        << QByteArray("utf8") << Utf8(u"\uFFFD\uFFFD\uFFFD\uFFFDz");
    // E9 announces two more bytes, but the blank is not one of them. Only E9 is replaced, and the
    // blank and the b survive.
    QTest::newRow("malformed UTF-8 loses one byte only")
        << QByteArray("a\xE9 b") << QByteArray("utf8") << QByteArray("cp1252") << QByteArray("a? b");
}

void TstCharEncStream::convertEncoding()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QByteArray, expected);
    TFakeEncoding encoding;
    // Gives the "ansi" row its meaning; the other rows name both encodings themselves.
    encoding.Encoding = "cp1250";
    QCOMPARE(ConvertEncoding(text, from, to, &encoding), expected);
}

// A file that begins like a self-named encoding but goes on for many bytes
// (on one line or across lines) is read as text, at once.
void TstCharEncStream::longSelfNamedEncodingIsText_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("encoding");
    const QByteArray head("{%encoding ");
    // Far above the 64 characters a name may have. The content is ASCII throughout, so it is read
    // as UTF-8.
    QTest::newRow("64 KiB name") << head + QByteArray(64 * 1024, 'a') + "}\nrest\n" << QByteArray("UTF-8");
    QTest::newRow("1 MiB name, to the end") << head + QByteArray(1024 * 1024, 'x') << QByteArray("UTF-8");
    // Builds about two megabytes, 20000 lines of 101 bytes, after the opening of a directive that
    // is never closed.
    QByteArray lines = head;
    for (int i = 0; i < 20000; ++i)
        lines += QByteArray(100, 'a') + "\n";
    // The E9 at the very end is the only byte that is not ASCII and a sequence cut short. It alone
    // decides against UTF-8, so the whole text has to be looked at, not just its beginning.
    QTest::newRow("a name across lines") << lines + "caf\xE9" << QByteArray("cp1252");
}

void TstCharEncStream::longSelfNamedEncodingIsText()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, encoding);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("named.txt");
    {
        // The inner block closes the file, and thereby writes out its buffer, before the stream
        // opens the same path.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(content), content.size());
    }
    TFakeEncoding system;
    system.Encoding = "cp1252";
    TCharEncStream stream(&system);
    stream.LoadFromFile(path);
    const QByteArray text = stream.GetUTF8Text();
    QCOMPARE(stream.EncodingName(), encoding);
    // The encoding name alone would not prove this, since a directive might have named the same
    // encoding; the origin tells how it was found.
    QVERIFY(stream.EncodingOrigin() != eoDirective);
    // Latin-1 can serve as the reference for the cp1252 row too, because both give é for E9 and
    // the rest is ASCII.
    QCOMPARE(QString::fromUtf8(text), QString::fromLatin1(content));
}

// The names a text or a user asks for are looked up in a cache that keeps a
// few: thousands of different names leave it small.
void TstCharEncStream::nameLookupsAreBounded()
{
    TFakeEncoding system;
    const QByteArray text("caf\xE9");
    // 300 different unknown names are well above the 64 entries allowed below. Each lookup has to
    // fail in the same way, with the text returned unchanged.
    for (int i = 0; i < 300; ++i)
        QCOMPARE(ConvertEncoding(text, QByteArray("nosuch" + QByteArray::number(i)), "utf8", &system), text);
    QVERIFY2(CachedEncodingNameCount() <= 64, QByteArray::number(CachedEncodingNameCount()).constData());
    // Still known after the cache started afresh.
    QCOMPARE(ConvertEncoding(text, "windows1252", "utf8", &system), Utf8(u"caf\u00E9"));
    // A long name never reaches iconv and converts nothing.
    QCOMPARE(ConvertEncoding(text, QByteArray(1024 * 1024, 'a'), "utf8", &system), text);
}

// Text read as UTF-8 without passing the UTF-8 test (chosen, or named by the
// detector) holds only well-formed UTF-8: each ill-formed part is one U+FFFD.
void TstCharEncStream::illFormedUtf8BecomesReplacement_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");
    const QByteArray r("\xEF\xBF\xBD");
    QTest::newRow("well-formed") << QByteArray("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")
                                 << QByteArray("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // The five-byte form does not exist, so FA is wrong by itself and each 94 after it is a stray
    // continuation byte: five replacements.
    QTest::newRow("five-byte form") << QByteArray("a\xFA\x94\x94\x94\x94z") << "a" + r + r + r + r + r + "z";
    // After F4 the second byte may go up to 8F only. With 90 the sequence has not even begun well,
    // so all four bytes are replaced one by one.
    QTest::newRow("above 10FFFF") << QByteArray("a\xF4\x90\x80\x80z") << "a" + r + r + r + r + "z";
    // ED A0 80 would be U+D800. After ED the second byte may go up to 9F only, so again each byte
    // counts by itself.
    QTest::newRow("surrogate") << QByteArray("a\xED\xA0\x80z") << "a" + r + r + r + "z";
    // C0 AF and E0 80 AF are longer ways to write a slash. They have to give two and three
    // replacements and no slash.
    QTest::newRow("overlong") << QByteArray("a\xC0\xAFz\xE0\x80\xAF") << "a" + r + r + "z" + r + r + r;
    // E2 82 and F0 9F 98 are correct as far as they go and merely stop too early. Such a beginning
    // is one ill-formed part and gives one replacement, not one for each byte.
    QTest::newRow("sequence broken off") << QByteArray("a\xE2\x82z\xF0\x9F\x98") << "a" + r + "z" + r;
}

void TstCharEncStream::illFormedUtf8BecomesReplacement()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    QCOMPARE(WellFormedUtf8(bytes), text);
    TFakeEncoding system;
    TCharEncStream stream(&system);
    stream.Write(bytes.constData(), bytes.size());
    // Choosing UTF-8 by name is what brings these bytes to the UTF-8 reading at all; left to the
    // guess, those that are not valid would be read in a code page.
    stream.ChooseEncoding("UTF-8");
    QCOMPARE(stream.GetUTF8Text(), text);
}

void TstCharEncStream::loadFromFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A name that is not valid UTF-8 still opens through its native form.
    const QByteArray rawName = QFile::encodeName(dir.path()) + "/caf\xE9.txt";
    const QByteArray content("\xFF\xFE"
                             "h\0i\0",
                             6);
    {
        // Created with the system call, because a QString cannot carry the byte E9 of this name
        // through Qt's own file functions.
        const int fd = ::open(rawName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
        ::close(fd);
    }
    TFakeEncoding encoding;
    TCharEncStream stream(&encoding);
    // DecodeNativeName has to produce a string from which LoadFromFile gets back the very same
    // bytes, or the file would not be found.
    stream.LoadFromFile(DecodeNativeName(rawName));
    QCOMPARE(stream.Size(), qint64(content.size()));
    // Size counts what was loaded and SourceSize what the file holds. They agree here, and differ
    // once a file is cut at the limit.
    QCOMPARE(stream.SourceSize(), qint64(content.size()));
    QVERIFY(!stream.Truncated());
    QCOMPARE(stream.GetUTF8Text(), QByteArray("hi"));
    ::unlink(rawName.constData()); // QTemporaryDir cannot remove a name Qt cannot decode
}

void TstCharEncStream::loadFailuresRaiseAndKeepContent()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TFakeEncoding encoding;
    TCharEncStream stream(&encoding);
    // Stands for a text that is already open. Each failed load below must leave it alone, which
    // the last line checks.
    stream.Write("kept", 4);

    const QString missing = dir.filePath("missing.txt");
    try {
        stream.LoadFromFile(missing);
        QFAIL("loading a missing file did not raise");
    } catch (const std::runtime_error &e) {
        const QString message = QString::fromUtf8(e.what());
        // The message has to name the file as well as the system's reason, since the text of the
        // exception is all that this test gets from the failure.
        QVERIFY2(message.contains(missing), qPrintable(message));
        QVERIFY2(message.contains(SysErrorText(ENOENT)), qPrintable(message));
    }
    // A directory can be opened for reading on Linux, so the failure has to come from checking
    // what it is or from the read.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, stream.LoadFromFile(dir.path()));

    const QString unreadable = dir.filePath("locked.txt");
    {
        QFile f(unreadable);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("secret");
    }
    QVERIFY(QFile::setPermissions(unreadable, QFileDevice::WriteOwner));
    if (::access(QFile::encodeName(unreadable).constData(), R_OK) != 0) // root reads anything
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, stream.LoadFromFile(unreadable));
    QFile::setPermissions(unreadable, QFileDevice::WriteOwner | QFileDevice::ReadOwner);

    // Three failures may lie behind this line. It holds only if LoadFromFile leaves the old
    // content in place until the new one has been read.
    QCOMPARE(stream.GetUTF8Text(), QByteArray("kept"));
}

void TstCharEncStream::fifoAndDevicesDoNotBlock()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray fifo = QFile::encodeName(dir.filePath("pipe"));
    // From here on a plain blocking open of this path for reading would wait until somebody opens
    // the other end, and the test would hang.
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    TFakeEncoding encoding;

    // No writer: nothing to read, and no waiting for one.
    {
        TCharEncStream stream(&encoding);
        stream.LoadFromFile(QFile::decodeName(fifo));
        QCOMPARE(stream.Size(), qint64(0));
        // A pipe has no size that could be known beforehand, and -1 says so; 0 would mean an empty
        // file.
        QCOMPARE(stream.SourceSize(), qint64(-1));
        // Nor does saving wait for a reader.
        stream.Write("x", 1);
        // With no reader on the other end, saving has to fail with an exception instead of waiting
        // in open.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, stream.SaveToFile(QFile::decodeName(fifo)));
    }
    // A writer that keeps the pipe open: what it wrote, and no waiting for more.
    {
        // On Linux a pipe opened for both reading and writing needs no partner. This descriptor
        // keeps the five bytes in the pipe and, being a writer, keeps the load from meeting an end
        // of file.
        const int writer = ::open(fifo.constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(writer >= 0);
        QCOMPARE(::write(writer, "hello", 5), ssize_t(5));
        TCharEncStream stream(&encoding);
        stream.LoadFromFile(QFile::decodeName(fifo));
        ::close(writer);
        QCOMPARE(stream.GetUTF8Text(), QByteArray("hello"));
    }
    // An endless device stops at the bound.
    {
        TCharEncStream stream(&encoding);
        // The device has no end, so the limit given here is the only thing that stops the load.
        stream.LoadFromFile(QStringLiteral("/dev/zero"), 100000);
        QCOMPARE(stream.Size(), qint64(100000));
        QVERIFY(stream.Truncated());
        // All zero bytes read as UTF-32BE, which keeps NUL characters.
        QCOMPARE(stream.GetUniStreamType(), ufUtf32be);
        // 100000 bytes are 25000 units of four bytes. All of them come out as NUL, where a UTF-16
        // reading would have ended the text at once.
        QCOMPARE(stream.GetUTF8Text(), QByteArray(25000, '\0'));
    }
}

void TstCharEncStream::hugeFileIsBounded()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("huge.txt");
    // The cast comes first so that the product is computed in 64 bits. Six gigabytes are also
    // beyond 32 bits, where a size kept too small would wrap round.
    const qint64 hugeSize = qint64(6) * 1024 * 1024 * 1024;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Three bytes of mark and four letters. The mark settles UTF-8, so the zeros that follow
        // are not taken as a sign of UTF-32.
        QVERIFY(f.write("\xEF\xBB\xBFhead") == 7);
        // Sparse: six gigabytes on the file system's word, none on disk.
        if (!f.resize(hugeSize))
            QSKIP("the file system cannot hold a sparse six-gigabyte file");
    }
    TFakeEncoding encoding;
    TCharEncStream stream(&encoding);
    stream.LoadFromFile(path);
    QCOMPARE(stream.Size(), cMaxTextLoadSize);
    QCOMPARE(stream.SourceSize(), hugeSize);
    QVERIFY(stream.Truncated());
    // A limit divisible by four never cuts through a UTF-32 or UTF-16 unit of a file that starts
    // at byte 0. Whoever changes the limit has to keep this.
    QCOMPARE(cMaxTextLoadSize % 4, qint64(0));
    // The zeros behind the letters end the text, so the result is four bytes long although the
    // content fills the whole limit.
    QCOMPARE(stream.GetUTF8Text(), QByteArray("head"));
}

void TstCharEncStream::cutFilesKeepTheirEncoding_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("ansiEnc");

    // é in UTF-8, two bytes, so that a limit can fall between them.
    const QByteArray e = "\xC3\xA9";
    // Cut inside the second é: its lead byte alone would make the text look
    // like an 8-bit code page.
    QTest::newRow("UTF-8 cut inside a sequence")
        << QByteArray("ab" + e + e + "cd") << qint64(5) << QByteArray("ab" + e) << QByteArray("utf8");
    // Six bytes are a, b and two whole characters. Nothing may be taken off the end here, as it
    // was with a limit of five.
    QTest::newRow("UTF-8 cut after a sequence")
        << QByteArray("ab" + e + e + "cd") << qint64(6) << QByteArray("ab" + e + e) << QByteArray("utf8");
    // The limit of 8 ends after the second blank. E9 stands in the middle and is wrong as UTF-8
    // wherever the file is cut, so the system code page is used.
    QTest::newRow("cp1252 cut") << QByteArray("caf\xE9 au lait") << qint64(8) << Utf8(u"caf\u00E9 au ")
                                << QByteArray("cp1252");
    // Six bytes are the mark, a and the first half of a pair. As the other half is in the file,
    // the half is left out and not replaced, unlike at the end of a complete text.
    QTest::newRow("UTF-16LE cut inside a pair") << QByteArray("\xFF\xFE"
                                                              "a\0\x3D\xD8\x00\xDE",
                                                              8)
                                                << qint64(6) << QByteArray("a") << QByteArray("-");
    // Ten bytes are the mark, one unit and half of the next, which is dropped.
    QTest::newRow("UTF-32LE cut inside a unit") << QByteArray("\xFF\xFE\0\0"
                                                              "a\0\0\0"
                                                              "b\0\0\0",
                                                              12)
                                                << qint64(10) << QByteArray("a") << QByteArray("-");
}

void TstCharEncStream::cutFilesKeepTheirEncoding()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, limit);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, ansiEnc);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("cut.txt");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    TFakeEncoding encoding;
    encoding.Encoding = "cp1252";
    TCharEncStream stream(&encoding);
    stream.LoadFromFile(path, limit);
    QVERIFY(stream.Truncated());
    // The content keeps every byte up to the limit; an incomplete character is left out of the
    // text only.
    QCOMPARE(stream.Size(), limit);
    QCOMPARE(stream.SourceSize(), qint64(content.size()));
    QCOMPARE(stream.GetUTF8Text(), text);
    if (ansiEnc != "-")
        QCOMPARE(stream.GetANSIEnc(), ansiEnc);

    // Loaded in full, the same file is not cut.
    TCharEncStream whole(&encoding);
    whole.LoadFromFile(path);
    QVERIFY(!whole.Truncated());
    QCOMPARE(whole.Size(), qint64(content.size()));
}

// Reads each real file of the corpus and checks that valid UTF-8 comes out. Where the bytes or a
// Qt decoder give a reference, the text is compared with it too; the other files pass with the
// first check alone.
void TstCharEncStream::corpus()
{
    const QString root = QStringLiteral(NORVANE_CORPORA_DIR) + "/text";
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    int compared = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.contains("/uchardet/"))
            continue;
        ++files;
        const QString name = it.fileName();
        // The charset is the part of the file name before the first dot. It is used as the
        // system's answer and for picking the reference, so the naming of the corpus files
        // matters.
        const QByteArray charset = name.left(name.indexOf('.')).toLatin1();
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();

        // The file's own charset stands for the system code page, as on a
        // machine where the file was written.
        TFakeEncoding encoding;
        encoding.Encoding = charset;
        TCharEncStream stream(&encoding);
        stream.LoadFromFile(path);
        const QByteArray text = stream.GetUTF8Text();
        QVERIFY2(IsValidUtf8(text), qPrintable(path));

        const QByteArray lower = charset.toLower();
        if (lower == "utf-8" || lower == "ascii") {
            // The text equals the raw bytes, so these corpus files must hold neither a mark nor a
            // NUL.
            QCOMPARE(text, raw);
            QCOMPARE(stream.GetANSIEnc(), QByteArray("utf8"));
            ++compared;
            continue;
        }
        // System serves as the value for "none of the Unicode forms"; it is never used to decode.
        QStringConverter::Encoding unicode = QStringConverter::System;
        // This is everything after the first dot, so utf-16.le gives "le", while a name with a
        // further extension would match none of the cases below.
        const QString suffix = name.section('.', 1).toLower();
        if (lower == "utf-16le" || (lower == "utf-16" && suffix == "le"))
            unicode = QStringConverter::Utf16LE;
        else if (lower == "utf-16be" || (lower == "utf-16" && suffix == "be"))
            unicode = QStringConverter::Utf16BE;
        else if (lower == "utf-32" && suffix == "le")
            unicode = QStringConverter::Utf32LE;
        else if (lower == "utf-32" && suffix == "be")
            unicode = QStringConverter::Utf32BE;
        if (unicode != QStringConverter::System) {
            QStringDecoder decoder(unicode); // skips a leading BOM
            QCOMPARE(QString::fromUtf8(text), QString(decoder.decode(raw)));
            // Two empty texts would be equal as well, so a file that decodes to nothing is not
            // accepted as compared.
            QVERIFY2(!text.isEmpty(), qPrintable(path));
            ++compared;
            continue;
        }
        // Single-byte code pages against Qt's own tables where it has them.
        QStringDecoder reference(charset.constData(), QStringConverter::Flag::Stateless);
        // Bytes that happen to be valid UTF-8 are read as such by the stream, whatever the file is
        // called, so a legacy table would not be a fair reference for them.
        if (reference.isValid() && !IsValidUtf8(raw)) {
            const QString expected = reference.decode(raw);
            // Where Qt's table has gaps it cannot be a reference. The type check leaves out files
            // that the stream did not take for 8-bit text.
            if (!reference.hasError() && stream.GetUniStreamType() == ufANSI) {
                // Canonically: windows-1258's tones come joined to their letters.
                QCOMPARE(QString::fromUtf8(text).normalized(QString::NormalizationForm_C),
                         expected.normalized(QString::NormalizationForm_C));
                ++compared;
            }
        }
    }
    // A missing or misplaced directory gives an iterator without files, and the loop would pass
    // without having tested anything.
    QVERIFY(files > 100);
    qInfo("%d corpus files read, %d compared with a reference", files, compared);
}

// The text column is UTF-8; the test encodes it into the named encoding before saving. The readout
// may name a larger set than the one used for writing.
void TstCharEncStream::legacyTextIsGuessed_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QString>("readout");

    QTest::newRow("windows-1251") << QByteArray(cRussian) << QByteArray("windows-1251")
                                  << QString("windows-1251 (guessed)");
    // The same sentences as in the row before, in another Cyrillic encoding. Both decode without
    // an error in either code page, so only how natural the letters are can tell them apart.
    QTest::newRow("KOI8-R") << QByteArray(cRussian) << QByteArray("KOI8-R") << QString("KOI8-R (guessed)");
    QTest::newRow("Shift_JIS") << QByteArray(cJapanese) << QByteArray("Shift_JIS") << QString("Shift_JIS (guessed)");
    // The detector names the superset, which reads GB2312 text alike.
    QTest::newRow("GB2312") << QByteArray(cChinese) << QByteArray("GB2312") << QString("GB18030 (guessed)");
    // 7-bit text that passes the UTF-8 test but for its escape sequences.
    QTest::newRow("ISO-2022-JP") << QByteArray(cJapanese) << QByteArray("ISO-2022-JP")
                                 << QString("ISO-2022-JP (guessed)");
    QTest::newRow("after 100 KB of ASCII")
        << QByteArray(100 * 1024, 'x') + "\n" + cRussian << QByteArray("windows-1251")
        << QString("windows-1251 (guessed)");
    // Old Mac files end their lines with CR alone.
    QByteArray header;
    // The 80 lines come to 4470 bytes, so the first Cyrillic letter lies behind the first 4 KiB.
    for (int i = 0; i < 80; ++i)
        header += "Line " + QByteArray::number(i) + " of a plain ASCII header, long enough to matter.\r";
    QTest::newRow("lines ended by CR alone after an ASCII header")
        << header + QByteArray(cRussian).replace('\n', '\r') << QByteArray("windows-1251")
        << QString("windows-1251 (guessed)");
    // A page whose head repeats one word inside markup, which alone reads
    // as windows-1252; its body comes after the detector's first 4 KiB, and
    // in the long page after the first 64 KiB too.
    const auto page = [](int links) -> QByteArray {
        // Each list item takes 32 bytes plus the digits of its number once it is EUC-KR. 400 links
        // make about 14 KB and 3000 about 107 KB, which puts the body behind 4 KiB and behind 64
        // KiB.
        QByteArray html = "<html><head><meta charset=\"euc-kr\"></head><body><ul>\n";
        for (int i = 0; i < links; ++i)
            html += "<li><a href=\"/c/" + QByteArray::number(i) + "\">댓글</a></li>\n";
        return html + "</ul><p>" + QByteArray(cKorean).repeated(3) + "</p></body></html>\n";
    };
    // UHC is the superset of EUC-KR and reads its text alike.
    QTest::newRow("Korean page, a word repeated in its head") << page(400) << QByteArray("EUC-KR")
                                                               << QString("UHC (guessed)");
    QTest::newRow("Korean page, its body after 64 KiB") << page(3000) << QByteArray("EUC-KR")
                                                        << QString("UHC (guessed)");
    // The 5000 letters and the first Russian sentence share one line, so no line break near the
    // text marks where a sample could begin.
    QTest::newRow("more than 4 KiB of ASCII before the text on its line")
        << QByteArray(5000, 'x') + " " + cRussian << QByteArray("KOI8-R") << QString("KOI8-R (guessed)");
}

void TstCharEncStream::legacyTextIsGuessed()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, encoding);
    QFETCH(QString, readout);
    QTemporaryDir dir;
    const QString path = dir.filePath("legacy.txt");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(EncodeAs(text.constData(), encoding.constData()));
    // Closing writes the buffer out; the stream opens the file by its path and would otherwise
    // miss the end of it.
    f.close();

    TFakeEncoding system;
    // Lets the fake service ask a real detector, so that these rows test the guess itself and not
    // a prepared answer.
    system.UseDetector = true;
    TCharEncStream stream(&system);
    stream.LoadFromFile(path);
    QCOMPARE(QString::fromUtf8(stream.GetUTF8Text()), QString::fromUtf8(text));
    QCOMPARE(stream.EncodingReadout(), readout);
    QCOMPARE(stream.EncodingOrigin(), eoGuessed);
    QCOMPARE(stream.GetUniStreamType(), ufANSI);
    // One sample after four questions to the stream: the detector is asked once and its answer
    // kept. The sample has to stay within the limit even for the texts above 100 KB.
    QVERIFY(system.Samples.size() == 1 && system.Samples.first() <= cEncodingSampleSize);
}

// The guess column is an answer laid out for the detector. Where detectorAsked is false it is
// KOI8-R, which would be plainly visible in the readout if it were used.
void TstCharEncStream::readoutOfUnicodeAndSystemTexts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("system");
    QTest::addColumn<QByteArray>("guess");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("readout");
    QTest::addColumn<bool>("detectorAsked");

    const QByteArray koi8 = EncodeAs(cRussian, "KOI8-R");
    QTest::newRow("UTF-8") << QByteArray("caf\xC3\xA9") << QByteArray("utf8") << QByteArray("KOI8-R")
                           << QString::fromUtf8("café") << QString("UTF-8") << false;
    // The literal is split after BF because the c that follows is a hex digit.
    QTest::newRow("UTF-8 BOM") << QByteArray("\xEF\xBB\xBF" "caf\xC3\xA9") << QByteArray("utf8")
                               << QByteArray("KOI8-R") << QString::fromUtf8("café") << QString("UTF-8 (BOM)") << false;
    QTest::newRow("UTF-16LE BOM") << Bytes({0xFF, 0xFE, 'h', 0, 0xE9, 0}) << QByteArray("utf8")
                                  << QByteArray("KOI8-R") << QString::fromUtf8("hé") << QString("UTF-16LE (BOM)")
                                  << false;
    QTest::newRow("UTF-32BE BOM") << Bytes({0, 0, 0xFE, 0xFF, 0, 0, 0, 'h'}) << QByteArray("utf8")
                                  << QByteArray("KOI8-R") << QString("h") << QString("UTF-32BE (BOM)") << false;
    // Without a mark the type is a conclusion from the zero bytes, and the readout says "guessed"
    // although the detector had no part in it.
    QTest::newRow("UTF-16BE by zero bytes") << Bytes({0, 'h', 0, 'i'}) << QByteArray("utf8") << QByteArray("KOI8-R")
                                            << QString("hi") << QString("UTF-16BE (guessed)") << false;
    // The bytes are KOI8-R and still have to be read as CP1251, so the expected text is gibberish.
    // A system with a code page of its own is believed, and the detector is not asked.
    QTest::newRow("legacy locale keeps its code page")
        << koi8 << QByteArray("CP1251") << QByteArray("KOI8-R")
        << QString(QStringDecoder("windows-1251").decode(koi8)) << QString("CP1251 (system code page)") << false;
    // The detector is asked and finds nothing, which leaves ISO-8859-1; the readout calls this a
    // default and not a guess.
    QTest::newRow("no answer") << QByteArray("caf\xE9 x") << QByteArray("utf8") << QByteArray()
                               << QString::fromUtf8("café x") << QString("ISO-8859-1 (default)") << true;
    // A name that cannot be converted from counts as no answer, and the outcome is that of the row
    // above.
    QTest::newRow("an answer iconv does not know")
        << QByteArray("caf\xE9 x") << QByteArray("utf8") << QByteArray("X-NO-SUCH-THING")
        << QString::fromUtf8("café x") << QString("ISO-8859-1 (default)") << true;
    QTest::newRow("empty") << QByteArray() << QByteArray("utf8") << QByteArray("KOI8-R") << QString() << QString()
                           << false;
}

void TstCharEncStream::readoutOfUnicodeAndSystemTexts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, system);
    QFETCH(QByteArray, guess);
    QFETCH(QString, text);
    QFETCH(QString, readout);
    QFETCH(bool, detectorAsked);
    TFakeEncoding encoding;
    encoding.Encoding = system;
    encoding.Guess = guess;
    TCharEncStream stream(&encoding);
    stream.Write(bytes.constData(), bytes.size());
    QCOMPARE(QString::fromUtf8(stream.GetUTF8Text()), text);
    QCOMPARE(stream.EncodingReadout(), readout);
    // A sample is recorded when the detector is asked, so an empty list means it was left alone.
    QCOMPARE(!encoding.Samples.isEmpty(), detectorAsked);
}

void TstCharEncStream::detectorSampleIsBounded()
{
    QByteArray big;
    const QByteArray unit = EncodeAs(cRussian, "windows-1251");
    // Three megabytes, to be well above the size of a sample.
    while (big.size() < 3 * 1024 * 1024)
        big += unit;
    TFakeEncoding encoding;
    encoding.UseDetector = true;
    TCharEncStream stream(&encoding);
    stream.Write(big.constData(), big.size());
    const QByteArray text = stream.GetUTF8Text();
    QCOMPARE(encoding.Samples.size(), 1);
    QVERIFY(encoding.Samples.first() > 0 && encoding.Samples.first() <= cEncodingSampleSize);
    QCOMPARE(stream.EncodingName(), QByteArray("windows-1251"));
    // Only the sample is examined, but the whole text has to be converted. The last 40 bytes of
    // the UTF-8 text may begin inside a character, which does not matter to a comparison of bytes.
    QVERIFY(text.endsWith(QByteArray(cRussian).right(40)));
}

// A long text is sampled at its start, middle and end, and no piece starts
// inside a double-byte character.
void TstCharEncStream::sampleSpansTheFile()
{
    QByteArray text;
    const QByteArray line = EncodeAs(cJapanese, "Shift_JIS");
    // Every copy is numbered, so that the sample shows which parts of the text it was taken from.
    for (int i = 0; text.size() < 1024 * 1024; ++i)
        text += "<" + QByteArray::number(i) + "> " + line;
    const QByteArray sample = EncodingSample(text, 0);
    QVERIFY(sample.size() <= cEncodingSampleSize);
    QVERIFY(sample.startsWith("<0> "));
    // The last piece reaches to the very end of the text.
    QVERIFY(sample.endsWith(line));
    // The second byte of a Shift_JIS character is 40 or higher and never 3C, so the count of "<"
    // is the number of copies, and half of it names the one in the middle.
    const qsizetype middle = sample.indexOf(QByteArray("<" + QByteArray::number(text.count('<') / 2) + ">"));
    QVERIFY(middle > cEncodingSampleSize / 2);
    // A piece that started or ended within a character would leave a byte without its partner,
    // which shows up as U+FFFD.
    QVERIFY(!QString::fromUtf8(ConvertEncoding(sample, "Shift_JIS", "utf8")).contains(QChar(0xFFFD)));
    // From the first byte that is not ASCII on; a short text is itself.
    QCOMPARE(EncodingSample(text.first(1000), 4), text.sliced(4, 996));
}

void TstCharEncStream::shiftJisAsTheWebReadsIt_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QString>("text");

    QTest::newRow("ASCII, 5C and 7E are themselves")
        << QByteArray("a\\~\x7F") << QByteArray("Shift_JIS") << QString::fromUtf16(u"a\\~\u007F");
    // The web's reading keeps this byte as a control character. The rows for CP932 and windows-31j
    // at the end expect U+FFFD for it.
    QTest::newRow("80 is U+0080") << Bytes({0x80}) << QByteArray("Shift_JIS") << QString::fromUtf16(u"\u0080");
    // Single bytes from A1 to DF map in one step by adding FEC0: A1 gives U+FF61 and DF gives
    // U+FF9F.
    QTest::newRow("half-width katakana") << Bytes({0xA1, 0xB1, 0xDF}) << QByteArray("sjis")
                                         << QString::fromUtf16(u"\uFF61\uFF71\uFF9F");
    QTest::newRow("bytes that start nothing") << Bytes({0xA0, 0xFD, 0xFE, 0xFF}) << QByteArray("Shift_JIS")
                                              << QString::fromUtf16(u"\uFFFD\uFFFD\uFFFD\uFFFD");
    // Bytes and code points of the jis0208 index: lead L and second byte T
    // are pointer (L - (L < A0 ? 81 : C1)) * 188 + T - (T < 7F ? 40 : 41).
    QTest::newRow("pointer 0") << Bytes({0x81, 0x40}) << QByteArray("Shift_JIS") << QString::fromUtf16(u"\u3000");
    // With lead 81 the first term is zero, so 5F, 60 and 7C less 40 are the pointers 31, 32 and
    // 60.
    QTest::newRow("pointers 31, 32 and 60, row 1")
        << Bytes({0x81, 0x5F, 0x81, 0x60, 0x81, 0x7C}) << QByteArray("shift-jis")
        << QString::fromUtf16(u"\uFF3C\uFF5E\uFF0D");
    // 8F is above the gap at 7F, so 41 is taken off: 8F - 41 is 78. With 40 the result would be
    // the neighbour.
    QTest::newRow("pointer 78, after the 7F gap") << Bytes({0x81, 0x8F}) << QByteArray("Shift_JIS")
                                                  << QString::fromUtf16(u"\uFFE5");
    // (82 - 81) * 188 + (A0 - 41) = 188 + 95 = 283.
    QTest::newRow("pointer 283, hiragana") << Bytes({0x82, 0xA0}) << QByteArray("x-sjis")
                                           << QString::fromUtf16(u"\u3042");
    QTest::newRow("pointer 1128, NEC row 13") << Bytes({0x87, 0x40}) << QByteArray("MS_Kanji")
                                              << QString::fromUtf16(u"\u2460");
    // Leads from E0 on take off C1 instead of 81: ED - C1 is 44, and 44 * 188 = 8272.
    QTest::newRow("pointer 8272, NEC-selected IBM rows")
        << Bytes({0xED, 0x40}) << QByteArray("csShiftJIS") << QString::fromUtf16(u"\u7E8A");
    QTest::newRow("pointers 10716 and 11103, IBM rows")
        << Bytes({0xFA, 0x40, 0xFC, 0x4B}) << QByteArray("Shift_JIS") << QString::fromUtf16(u"\u2170\u9ED1");
    // The private characters run on without gaps from U+E000. F9 FC is 56 * 188 + 187 = 10715,
    // which is 1879 past 8836, and U+E000 plus 1879 is U+E757.
    QTest::newRow("pointers 8836 and 10715, user-defined area")
        << Bytes({0xF0, 0x40, 0xF9, 0xFC}) << QByteArray("Shift_JIS") << QString::fromUtf16(u"\uE000\uE757");
    // A pair with no character: an ASCII second byte is read again.
    QTest::newRow("empty pointer 752, ASCII second byte")
        << Bytes({0x85, 0x40}) << QByteArray("Shift_JIS") << QString::fromUtf16(u"\uFFFD@");
    // The line break must not be swallowed by the lead byte, or a damaged character would join two
    // lines.
    QTest::newRow("lead before a line break") << Bytes({0x81, 0x0A, 0x41}) << QByteArray("Shift_JIS")
                                              << QString::fromUtf16(u"\uFFFD\nA");
    // FD is not ASCII, so it goes with the lead into a single replacement; only an ASCII byte is
    // read again.
    QTest::newRow("second byte beyond FC is taken") << Bytes({0x81, 0xFD, 0x41}) << QByteArray("Shift_JIS")
                                                    << QString::fromUtf16(u"\uFFFDA");
    QTest::newRow("lead at the end") << QByteArray("a\x82") << QByteArray("Shift_JIS")
                                     << QString::fromUtf16(u"a\uFFFD");
    // Windows' names stay with its code page, which leaves 80 undefined.
    QTest::newRow("CP932 is Windows' code page") << Bytes({0x80, 0x81, 0x60}) << QByteArray("CP932")
                                                 << QString::fromUtf16(u"\uFFFD\uFF5E");
    QTest::newRow("windows-31j is Windows' code page")
        << Bytes({0x80}) << QByteArray("windows-31j") << QString::fromUtf16(u"\uFFFD");
}

void TstCharEncStream::shiftJisAsTheWebReadsIt()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, label);
    QFETCH(QString, text);
    // Converts without an encoding service: both names are given, so the system's code page is not
    // needed.
    QCOMPARE(QString::fromUtf8(ConvertEncoding(bytes, label, "utf8")), text);
    // Chosen for a file's bytes, the label reads them the same way.
    TFakeEncoding system;
    TCharEncStream stream(&system);
    stream.Write(bytes.constData(), bytes.size());
    stream.ChooseEncoding(label);
    QCOMPARE(QString::fromUtf8(stream.GetUTF8Text()), text);
}

// A followed log in Shift_JIS whose lead bytes arrive apart from their
// second bytes loses no character.
void TstCharEncStream::shiftJisAppendedAcrossCuts()
{
    // The two-byte characters start at different places, and 85 40 is a pair without a character,
    // which has to give U+FFFD and @ even when its bytes arrive in separate calls. The 82 at the
    // end stays open.
    const QByteArray bytes = "head\n" + Bytes({0x82, 0xA0, 0x81, 0x60, 0xB1, 0x5C, 0x87, 0x40, 0x85, 0x40, 0x82});
    const QString text = QString::fromUtf16(u"head\n\u3042\uFF5E\uFF71\\\u2460\uFFFD@");
    TFakeEncoding system;
    TCharEncStream stream(&system);
    stream.Write(bytes.constData(), 5);
    // Chosen before the first read, because "head" alone is ASCII and would settle UTF-8 for
    // everything that follows.
    stream.ChooseEncoding("Shift_JIS");
    QByteArray got = stream.GetUTF8Text();
    stream.ReleaseContent();
    for (qsizetype i = 5; i < bytes.size(); ++i)
        got += stream.DecodeAppended(QByteArrayView(bytes).sliced(i, 1));
    // The last lead byte waits for a second byte that has not come.
    QCOMPARE(QString::fromUtf8(got), text);
    // Together with the 82 still held back, A2 makes U+3044. Had the lead been given up or
    // replaced, this would not come out.
    QCOMPARE(QString::fromUtf8(stream.DecodeAppended(Bytes({0xA2}))), QString::fromUtf16(u"\u3044"));
}

void TstCharEncStream::shiftJisReadAsWindowsWritesIt_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("guess"); // the detector's answer; empty: the real detector's
    QTest::addColumn<QString>("text");

    // Code points as Microsoft's table for code page 932 gives them.
    // 5C and 7E, after a character that makes the text no UTF-8.
    QTest::newRow("backslash and tilde") << Bytes({0x82, 0xA0}) + "C:\\Users\\~user" << QByteArray("Shift_JIS")
                                         << QString::fromUtf16(u"\u3042") + "C:\\Users\\~user";
    // These are the characters on which tables for Shift_JIS differ: 81 60, for instance, has to
    // be the full-width tilde U+FF5E and not the wave dash U+301C.
    QTest::newRow("Windows forms of row 1")
        << Bytes({0x81, 0x5F, 0x81, 0x60, 0x81, 0x61, 0x81, 0x7C, 0x81, 0x91, 0x81, 0x92, 0x81, 0xCA})
        << QByteArray("Shift_JIS") << QString::fromUtf16(u"\uFF3C\uFF5E\u2225\uFF0D\uFFE0\uFFE1\uFFE2");
    QTest::newRow("NEC row 13") << Bytes({0x87, 0x40, 0x87, 0x54, 0x87, 0x5F, 0x87, 0x82, 0x87, 0x84, 0x87, 0x8A})
                                << QByteArray("SHIFT_JIS")
                                << QString::fromUtf16(u"\u2460\u2160\u3349\u2116\u2121\u3231");
    QTest::newRow("NEC-selected IBM extensions")
        << Bytes({0xED, 0x40, 0xEE, 0xEF, 0xEE, 0xF9}) << QByteArray("Shift_JIS")
        << QString::fromUtf16(u"\u7E8A\u2170\uFFE2");
    // Some characters have two codes: U+7E8A is FA 5C here and ED 40 in the row above. Text
    // written back may therefore differ from the file in its bytes.
    QTest::newRow("IBM extensions") << Bytes({0xFA, 0x40, 0xFA, 0x55, 0xFA, 0x5C, 0xFC, 0x4B})
                                    << QByteArray("Shift_JIS") << QString::fromUtf16(u"\u2170\uFFE4\u7E8A\u9ED1");
    QTest::newRow("a path in Japanese text, guessed by the detector")
        << EncodeAs(cJapanese, "Shift_JIS") + "C:\\Users\\tanaka\\~backup\n"
        << QByteArray() << QString::fromUtf8(cJapanese) + "C:\\Users\\tanaka\\~backup\n";
}

void TstCharEncStream::shiftJisReadAsWindowsWritesIt()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, guess);
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString path = dir.filePath("sjis.txt");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
    f.close();

    TFakeEncoding system;
    system.Guess = guess;
    // A row with a prepared answer tests the reading alone; an empty one brings in the real
    // detector.
    system.UseDetector = guess.isEmpty();
    TCharEncStream stream(&system);
    stream.LoadFromFile(path);
    QCOMPARE(QString::fromUtf8(stream.GetUTF8Text()), text);
    // The readout shows the same spelling for every row, also for the one whose answer was
    // SHIFT_JIS.
    QCOMPARE(stream.EncodingReadout(), QString("Shift_JIS (guessed)"));
    // Chosen from the menu, it reads the same.
    stream.ChooseEncoding("Shift_JIS");
    QCOMPARE(QString::fromUtf8(stream.GetUTF8Text()), text);
    // And written back, a backslash stays the byte 5C.
    const QByteArray path8 = "C:\\Users\\~";
    // Writing uses the encoding chosen above. A table that has the yen sign at 5C or the overline
    // at 7E would put question marks or other bytes here.
    stream.SetUTF8Text(path8);
    QCOMPARE(QByteArray(stream.Memory(), stream.Size()), path8);
}

// The last column is the origin as the user sees it. An empty choice is the menu's Auto and leads
// back to the guess.
void TstCharEncStream::chosenEncodingRedecodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("choice");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("readout");

    const QByteArray cp1251 = EncodeAs(cRussian, "windows-1251");
    QTest::newRow("windows-1251 read as KOI8-R")
        << cp1251 << QByteArray("KOI8-R") << QString(QStringDecoder("KOI8-R").decode(cp1251))
        << QString("KOI8-R (chosen)");
    QTest::newRow("Shift_JIS read as EUC-JP, then right")
        << EncodeAs(cJapanese, "Shift_JIS") << QByteArray("Shift_JIS") << QString::fromUtf8(cJapanese)
        << QString("Shift_JIS (chosen)");
    QTest::newRow("Auto goes back to the guess")
        << cp1251 << QByteArray() << QString::fromUtf8(cRussian) << QString("windows-1251 (guessed)");
    // Read as windows-1252 the mark is three ordinary characters. A choice of the user's overrules
    // the mark, so it has to appear in the text.
    QTest::newRow("UTF-8 BOM read as windows-1252 shows the mark")
        << QByteArray("\xEF\xBB\xBFhi") << QByteArray("windows-1252") << QString::fromUtf8("ï»¿hi")
        << QString("windows-1252 (chosen)");
    // h is 68 and i is 69; in little-endian order they make U+6968, and two exclamation marks make
    // U+2121.
    QTest::newRow("UTF-8 text read as UTF-16LE")
        << QByteArray("hi!!") << QByteArray("UTF-16LE") << QString::fromUtf16(u"\u6968\u2121")
        << QString("UTF-16LE (chosen)");
    // The mark fits the chosen encoding, so it is skipped and does not appear as U+FEFF. The
    // readout still says "chosen" and not "BOM".
    QTest::newRow("UTF-16BE BOM kept out when chosen")
        << Bytes({0xFE, 0xFF, 0, 'h'}) << QByteArray("UTF-16BE") << QString("h") << QString("UTF-16BE (chosen)");
    // Six Cyrillic letters, six bytes from C0 up. Each looks like the start of a sequence that the
    // next byte does not continue, so each gives one replacement.
    QTest::newRow("windows-1251 read as UTF-8")
        << cp1251.left(6) << QByteArray("UTF-8") << QString(6, QChar(0xFFFD))
        << QString("UTF-8 (chosen)");
    QTest::newRow("x-mac-cyrillic") << EncodeAs("Привет", "x-mac-cyrillic") << QByteArray("x-mac-cyrillic")
                                    << QString::fromUtf8("Привет") << QString("x-mac-cyrillic (chosen)");
}

void TstCharEncStream::chosenEncodingRedecodes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, choice);
    QFETCH(QString, text);
    QFETCH(QString, readout);
    TFakeEncoding encoding;
    // Needed for the row that goes back to Auto, which expects windows-1251 from the detector.
    encoding.UseDetector = true;
    TCharEncStream stream(&encoding);
    stream.Write(bytes.constData(), bytes.size());
    (void)stream.GetUTF8Text();
    // A first, wrong choice must leave nothing behind.
    stream.ChooseEncoding("EUC-JP");
    (void)stream.GetUTF8Text();
    // By now the text has been guessed and read once and read again as EUC-JP, so the type, name,
    // mark and origin of two earlier readings have to be replaced.
    stream.ChooseEncoding(choice);
    QCOMPARE(QString::fromUtf8(stream.GetUTF8Text()), text);
    QCOMPARE(stream.EncodingReadout(), readout);
    // The content is the file's bytes still.
    QCOMPARE(QByteArray(stream.Memory(), stream.Size()), bytes);
}

void TstCharEncStream::everyChoiceDecodesLikeQt_data()
{
    // The rows come from the program's own list of choices, so an encoding added there is tested
    // without a change here.
    QTest::addColumn<QByteArray>("name");
    // Those Qt has no decoder for are read by iconv only: nothing to compare.
    for (const TTextEncodingChoice &choice : TextEncodingChoices())
        if (!QByteArray(choice.Name).startsWith("UTF") && QStringEncoder(choice.Name).isValid() &&
            QStringDecoder(choice.Name).isValid())
            QTest::newRow(choice.Name) << QByteArray(choice.Name);
}

// Our converter (tables and iconv) and Qt's decoders (ICU) must give the
// same text for anything the encoding can hold: the program may use either.
void TstCharEncStream::everyChoiceDecodesLikeQt()
{
    QFETCH(QByteArray, name);
    QStringEncoder encoder(name.constData());
    QStringDecoder decoder(name.constData());
    QVERIFY(encoder.isValid() && decoder.isValid());
    // Everything the corpus says in any language, as far as the encoding
    // holds it, plus every printable character of its single-byte table.
    QString sample;
    // Takes only the files called exactly utf-8.txt, one for each directory that has one, as a
    // source of characters from many scripts.
    QDirIterator it(QStringLiteral(NORVANE_CORPORA_DIR) + "/text/uchardet", {"utf-8.txt"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        sample += QString::fromUtf8(f.readAll());
    }
    sample += QString::fromUtf8(cRussian) + QString::fromUtf8(cJapanese) + QString::fromUtf8(cChinese);
    QByteArray bytes;
    // Goes by UTF-16 unit. Half of a surrogate pair cannot be encoded alone and fails the test
    // below, so characters beyond U+FFFF drop out.
    for (QChar c : sample) {
        const QString one(c);
        // A new encoder for each character, so that one which cannot be encoded leaves no error
        // flag for the next.
        QStringEncoder single(name.constData(), QStringConverter::Flag::Stateless);
        const QByteArray b = single.encode(one);
        // Keeps a character only if Qt reads its bytes back to the same character. One that is
        // merely approximated in the encoding would not say which of the two converters is right.
        if (!single.hasError() && !b.isEmpty() && QStringDecoder(name.constData()).decode(b) == one)
            bytes += b;
    }
    // ISO-2022-JP switches between character sets by escape sequences, so pieces encoded one by
    // one do not simply join into a text. One run through a single encoder replaces them.
    if (name == "ISO-2022-JP")
        bytes = encoder.encode(QString::fromUtf8(cJapanese));
    // If the filter above let almost nothing through, the comparison would pass without meaning.
    QVERIFY(bytes.size() > 100);
    QString qt = decoder.decode(bytes);
    QVERIFY(!decoder.hasError());
    // Canonically equal: iconv joins windows-1258's combining tones with
    // their letters, Qt leaves them apart.
    const QString ours =
        QString::fromUtf8(ConvertEncoding(bytes, name, "utf8")).normalized(QString::NormalizationForm_C);
    qt = qt.normalized(QString::NormalizationForm_C);
    // Shows the first place where the two differ, with both code units, since in a sample this
    // long the place is hard to find from the strings alone.
    for (qsizetype i = 0; i < qMin(ours.size(), qt.size()); ++i)
        if (ours[i] != qt[i]) {
            qWarning("at %lld: ours %04x qt %04x", (long long)i, ours[i].unicode(), qt[i].unicode());
            break;
        }
    QCOMPARE(ours, qt);
}

// The .moc file has to be included below: the class with Q_OBJECT is defined in this source file
// and not in a header, and its meta-object code needs to see the definition.
NORVANE_TEST_MAIN(TstCharEncStream)
#include "tst_charencstream.moc"
