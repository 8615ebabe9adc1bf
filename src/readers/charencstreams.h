#pragma once
// A memory stream that holds the raw bytes of a text file, works out their
// encoding and hands the text out as UTF-8; it can also store UTF-8 text in a
// chosen encoding.
//
// Byte strings (QByteArray) hold UTF-8 unless a name says otherwise. Invalid
// input never fails a read: unpaired UTF-16 surrogates, UTF-32 values that
// are surrogates or above 10FFFF, and bytes a code page does not define all
// come out as U+FFFD. 8-bit text that passes for UTF-8, and text in a code
// page iconv does not know, is handed out as it stands.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

class ISystemEncoding;

// Stored as a 32-bit value; the numbers are part of the stream's contract.
enum TUniStreamTypes : qint32 {
    ufUtf8 = 0,
    ufANSI = 1,
    ufUtf16be = 2,
    ufUtf16le = 3,
    ufUtf32be = 4,
    ufUtf32le = 5,
};

using TUArr = std::vector<quint32>;

inline constexpr QByteArrayView UTF8BOM("\xEF\xBB\xBF", 3);
inline constexpr QByteArrayView UTF16BEBOM("\xFE\xFF", 2);
inline constexpr QByteArrayView UTF16LEBOM("\xFF\xFE", 2);
inline constexpr QByteArrayView UTF32BEBOM("\x00\x00\xFE\xFF", 4);
inline constexpr QByteArrayView UTF32LEBOM("\xFF\xFE\x00\x00", 4);

// How much of a file LoadFromFile takes by default: 64 MiB, which is more
// than any text one reads in a preview and keeps a multi-gigabyte file from
// exhausting memory. Below it a file is loaded whole. Beyond it the stream
// holds the file's first cMaxTextLoadSize bytes, Truncated() is true and
// SourceSize() tells the real size, so that the caller can say the text was
// cut. The bound is a multiple of four, so no UTF-16 or UTF-32 unit is split;
// an incomplete UTF-8 sequence or UTF-16 pair at the cut is dropped rather
// than shown as a bad character (and a split UTF-8 sequence cannot turn the
// guess to a code page).
inline constexpr qint64 cMaxTextLoadSize = qint64(64) * 1024 * 1024;

// The process-wide encoding of the C library's locale; used wherever no
// ISystemEncoding is given.
const ISystemEncoding &LocaleSystemEncoding();

// The system's 8-bit text encoding, with "utf8" reported as "UTF-8" and
// "ansi" as "ANSI".
QByteArray GetSystemEncoding(const ISystemEncoding *encoding = nullptr);

// Swaps the bytes of each of the len / 2 16-bit units from p on.
void WideSwapEndian(void *p, qint64 len);
// Reverses the byte order of every element.
void UASwapEndian(TUArr &arr);

// "utf8" when the text is ASCII and well-formed UTF-8 sequences only,
// otherwise the system's code page ("ISO-8859-1" on a UTF-8 system); empty for
// an empty text. A leading "{%encoding NAME" names the encoding itself.
QByteArray GuessEncoding(QByteArrayView text, const ISystemEncoding *encoding = nullptr);

// What settled the encoding of a text.
enum TEncodingOrigin : qint32 {
    eoNone,      // nothing yet, or an empty text
    eoBOM,       // a byte order mark
    eoZeroBytes, // UTF-16 or UTF-32 told by the places of zero bytes
    eoUtf8Test,  // the text is well-formed UTF-8
    eoDirective, // the text names its encoding ("{%encoding NAME")
    eoSystem,    // the locale's legacy code page
    eoGuessed,   // the detector's answer on a UTF-8 system
    eoDefault,   // ISO-8859-1, the detector having no answer
    eoChosen,    // the user's choice
};

// What the detector is asked about for a text that is not UTF-8, read from
// start on: the text itself when it is at most cEncodingSampleSize bytes,
// else pieces of it from its start, its middle and its end, at most
// cEncodingSampleSize bytes in all.
QByteArray EncodingSample(QByteArrayView text, qsizetype start);

// GuessEncoding, also telling what decided. On a UTF-8 system a text that is
// not UTF-8 goes to the encoding service's detector, with EncodingSample
// taken from where the text stops being ASCII.
QByteArray GuessEncoding(QByteArrayView text, const ISystemEncoding *encoding, TEncodingOrigin *origin);

// Converts between two encodings named as iconv knows them; names compare
// case-blind and without hyphens, an empty name is UTF-8 and "ansi" the system
// code page. Equal names or an unknown encoding give the text back unchanged.
// Characters the target cannot hold become "?" (U+FFFD when it is UTF-8).
QByteArray ConvertEncoding(const QByteArray &text, QByteArrayView from, QByteArrayView to,
                           const ISystemEncoding *encoding = nullptr);

// The readout of an encoding name settled by origin.
QString EncodingReadoutText(const QByteArray &name, TEncodingOrigin origin);

// A growable byte buffer with a position.
class TMemoryStream
{
public:
    enum TSeekOrigin { soBeginning, soCurrent, soEnd };

    TMemoryStream() = default;
    virtual ~TMemoryStream() = default;
    TMemoryStream(const TMemoryStream &) = delete;
    TMemoryStream &operator=(const TMemoryStream &) = delete;

    qint64 Read(void *buffer, qint64 count);
    qint64 Write(const void *buffer, qint64 count);
    qint64 Seek(qint64 offset, TSeekOrigin origin = soBeginning);
    qint64 Position() const { return FPosition; }
    void SetPosition(qint64 position) { Seek(position); }
    qint64 Size() const { return FMemory.size(); }
    // Growing leaves the new bytes undefined; the position is kept.
    void SetSize(qint64 size);
    void Clear();
    const char *Memory() const { return FMemory.constData(); }

    // Replaces the content with the file's bytes, at most maxBytes of them.
    // Never blocks: a FIFO or device gives what it has at hand. Raises
    // std::runtime_error when the file cannot be opened or read; the stream
    // then keeps its old content.
    // A regular file may be read from an offset on (its tail, for a log),
    // and room kept behind its bytes for more to come (spare, in bytes).
    void LoadFromFile(const QString &nativePath, qint64 maxBytes = cMaxTextLoadSize, qint64 from = 0,
                      qint64 spare = 0);
    void SaveToFile(const QString &nativePath) const;

    // Whether the last LoadFromFile left bytes of the file out.
    bool Truncated() const { return FTruncated; }
    // The size the loaded file had, or -1 when it has none (FIFO, device).
    qint64 SourceSize() const { return FSourceSize; }

protected:
    // Shares the buffer with the caller without a copy.
    QByteArray Bytes() const { return FMemory; }

    QByteArray FMemory;
    qint64 FPosition = 0;
    bool FTruncated = false;
    qint64 FSourceSize = 0;
};

class TUniStream : public TMemoryStream
{
public:
    // Without an encoding service the locale's encoding is used; the service
    // must outlive the stream.
    explicit TUniStream(const ISystemEncoding *encoding = nullptr);
    ~TUniStream() override = default;

    void SetSystemEncoding(const ISystemEncoding *encoding);

    void Reset();
    void CheckFileType();
    TUniStreamTypes GetUniStreamType();
    void SetUniStreamType(TUniStreamTypes type);
    qint64 GetOffset();

    virtual QByteArray GetUTF8Text();
    virtual void SetUTF8Text(const QByteArray &text);

    // The caller has fixed the type (and code page): no detection or guessing.
    bool FForceType = false;
    // After detection: the content starts with a BOM. Before writing: write one.
    bool FHasBOM = true;

protected:
    TUniStreamTypes DefaultType() const;
    const ISystemEncoding *SystemEncoding() const { return FEncoding; }

    bool FHaveType = false;
    TUniStreamTypes FUniStreamType = ufANSI;

private:
    const ISystemEncoding *FEncoding;
};

class TCharEncStream : public TUniStream
{
public:
    explicit TCharEncStream(const ISystemEncoding *encoding = nullptr);
    ~TCharEncStream() override = default;

    QByteArray GetANSIEnc() const { return FAnsiEnc; }
    void SetANSIEnc(const QByteArray &encoding) { FAnsiEnc = encoding; }

    QByteArray GetUTF8Text() override;
    void SetUTF8Text(const QByteArray &text) override;

    // Fixes the encoding of the content for the next GetUTF8Text: one of the
    // names of TextEncodingChoices() or any name iconv knows. An empty name
    // goes back to detecting and guessing. A BOM of the chosen Unicode
    // encoding is skipped; any other BOM is read as text.
    void ChooseEncoding(const QByteArray &name);
    // The encoding the last GetUTF8Text read the content in ("UTF-16LE",
    // "windows-1251"); empty before the first or for an empty text.
    QByteArray EncodingName() const;
    TEncodingOrigin EncodingOrigin() const { return FOrigin; }
    // What the user is told: "UTF-8", "UTF-16LE (BOM)",
    // "windows-1251 (guessed)"; empty when there is nothing to tell.
    QString EncodingReadout() const;

    // Bytes that came after the content (a file that grew), as UTF-8 in the
    // encoding the last GetUTF8Text settled. A character cut at the end of
    // one call is kept back and completed by the next; the content itself
    // is not touched.
    QByteArray DecodeAppended(QByteArrayView raw);
    // Forgets the content but keeps the encoding, for a text that goes on
    // through DecodeAppended only; a caller that wants another reading of
    // the bytes loads them again.
    void ReleaseContent();
    bool ContentReleased() const { return FReleased; }

protected:
    QByteArray FAnsiEnc;
    TEncodingOrigin FOrigin = eoNone;
    QByteArray FCarry; // the start of a character cut by the last append
    bool FReleased = false;
};
