#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <span>
#include <vector>

class ISystemEncoding
{
public:
    virtual ~ISystemEncoding() = default;
    // The system's 8-bit text encoding: "utf8" when it is UTF-8, otherwise the
    // name iconv knows it by (for example "CP1252" or "ISO-8859-1").
    virtual QByteArray DefaultTextEncoding() const = 0;
    // The legacy encoding that a text which is not UTF-8 is most likely in,
    // judged from a sample of its bytes and named as the converter takes it
    // ("windows-1251", "Shift_JIS"); empty when there is no answer.
    virtual QByteArray GuessTextEncoding(QByteArrayView sample) const = 0;
    // A copy that answers as this one does, for work that may outlive it (a
    // file read on a worker for a window that closes meanwhile).
    virtual std::shared_ptr<const ISystemEncoding> Copy() const = 0;
};

// The encoding of the C library's locale (LC_CTYPE); texts are judged by
// DetectTextEncoding.
class TLocaleEncoding : public ISystemEncoding
{
public:
    QByteArray DefaultTextEncoding() const override;
    QByteArray GuessTextEncoding(QByteArrayView sample) const override;
    std::shared_ptr<const ISystemEncoding> Copy() const override { return std::make_shared<TLocaleEncoding>(); }
};

// How much of a text the detector reads: enough for a confident answer on
// any real text, little enough to stay within a couple of milliseconds.
inline constexpr qsizetype cEncodingSampleSize = 64 * 1024;

// How much of that the detector itself reads: the sample's lines that are
// not plain ASCII, up to this many bytes.
inline constexpr qsizetype cDetectorBytes = 4 * 1024;

// What the detector reads of a sample: the lines (ended by LF, CR or CR LF)
// that hold a byte above 7F, from at most 256 bytes before its first such
// byte, with runs of more than 256 ASCII bytes left out; at most
// cDetectorBytes of it. When they hold more, about a third of that comes
// from each third of the sample: the first lines of the first two thirds and
// the last lines of the sample.
QByteArray DetectorInput(QByteArrayView sample);

// Asks libuchardet about the bytes. Its answer is given in the spelling of
// CanonicalEncodingName; empty when it has none, or when it answers ASCII.
QByteArray DetectTextEncoding(QByteArrayView sample);

// The usual spelling of an encoding name ("WINDOWS-1251" is "windows-1251",
// "SHIFT_JIS" is "Shift_JIS"); names outside the known list come back
// unchanged.
QByteArray CanonicalEncodingName(QByteArrayView name);

// The encodings a user can choose for a text, in menu order.
struct TTextEncodingChoice {
    const char *Name;  // as the converter takes it, and as the readout shows it
    const char *Label; // the menu entry
    bool SingleByte;   // one byte is one character
};
std::span<const TTextEncodingChoice> TextEncodingChoices();

// The 256 characters of a single-byte encoding; bytes the encoding does not
// define are U+FFFD. Empty when iconv does not know the name or the encoding
// is not single-byte.
std::vector<char16_t> SingleByteTable(QByteArrayView name);

// The name iconv knows an encoding of the list by.
QByteArray IconvName(QByteArrayView name);
