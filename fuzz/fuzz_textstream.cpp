// libFuzzer target for the text preview's reading of a file: byte order
// marks and zero bytes, the UTF-8 test, a text naming its own encoding, the
// detector's guess and the conversion to UTF-8, and then the same bytes read
// again in an encoding chosen from the readout's menu, as the encoding button
// does; and our own Shift_JIS decoder, whole and in two pieces. The first
// input byte picks the system's code page and the menu entry; the rest is
// the file.

#include "platform/sysencoding.h"
#include "readers/charencconvert.h"
#include "readers/charencstreams.h"
#include "readers/shiftjis.h"

#include <QStringDecoder>

#include <cstdint>
#include <cstring>

namespace
{

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// The desktop's code page as the input picks it, and the real detector.
class TPickedEncoding : public ISystemEncoding
{
public:
    QByteArray Encoding;
    QByteArray DefaultTextEncoding() const override { return Encoding; }
    QByteArray GuessTextEncoding(QByteArrayView sample) const override { return DetectTextEncoding(sample); }
    std::shared_ptr<const ISystemEncoding> Copy() const override { return std::make_shared<TPickedEncoding>(*this); }
};

constexpr const char *cSystemCodePages[] = {"utf8",       "utf8",   "CP1252",    "CP1251",
                                            "ISO-8859-2", "KOI8-R", "SHIFT_JIS", "ansi"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t pick = data[0];
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    TPickedEncoding system;
    system.Encoding = cSystemCodePages[pick % std::size(cSystemCodePages)];

    TCharEncStream stream(&system);
    stream.Write(bytes.constData(), bytes.size());
    const QByteArray text = stream.GetUTF8Text();
    // Reading never changes the bytes, and reading again gives the same text.
    Check(stream.Size() == bytes.size() && std::memcmp(stream.Memory(), bytes.constData(), size_t(bytes.size())) == 0);
    Check(stream.GetUTF8Text() == text);
    // A readout names no more than a real encoding name and its note.
    const QString readout = stream.EncodingReadout();
    Check(readout.size() <= cMaxEncodingNameLength + 32);

    // The user picks another encoding from the menu for the same bytes.
    const auto choices = TextEncodingChoices();
    const TTextEncodingChoice &choice = choices[(pick / std::size(cSystemCodePages)) % choices.size()];
    stream.ChooseEncoding(choice.Name);
    const QByteArray chosen = stream.GetUTF8Text();
    Check(stream.GetUTF8Text() == chosen);
    // Text read in a chosen encoding is well-formed UTF-8 (bad bytes become
    // U+FFFD), as Qt's strict decoder judges it, and converts back.
    QStringDecoder strict(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    (void)QString(strict.decode(chosen));
    Check(!strict.hasError());
    (void)ConvertEncoding(chosen, "utf8", choice.Name, &system);

    // Shift_JIS gives well-formed UTF-8, and the same text when the bytes
    // come in two pieces with a cut lead byte carried over.
    const QByteArray sjis = ShiftJisToUtf8(bytes);
    QStringDecoder sjisCheck(QStringConverter::Utf8);
    (void)QString(sjisCheck.decode(sjis));
    Check(!sjisCheck.hasError());
    const qsizetype cutAt = bytes.isEmpty() ? 0 : pick % (bytes.size() + 1);
    qsizetype carried = 0;
    QByteArray pieces = ShiftJisToUtf8(QByteArrayView(bytes).first(cutAt), &carried);
    Check(carried == 0 || carried == 1);
    pieces += ShiftJisToUtf8(QByteArrayView(bytes).sliced(cutAt - carried));
    Check(pieces == sjis);

    // The detector reads a bounded part of any sample.
    Check(DetectorInput(bytes).size() <= cDetectorBytes);

    // Going back to guessing gives the first reading again.
    stream.ChooseEncoding(QByteArray());
    Check(stream.GetUTF8Text() == text);

    // The file grows: its head was read, the rest comes in pieces cut
    // anywhere. Read in a Unicode encoding, every piece is well-formed.
    const qsizetype head = bytes.size() / 2;
    TCharEncStream growing(&system);
    growing.Write(bytes.constData(), head);
    (void)growing.GetUTF8Text();
    const bool unicode =
        growing.GetUniStreamType() != ufANSI || NormalizeEncodingName(growing.GetANSIEnc()) == QByteArrayView("utf8");
    growing.ReleaseContent();
    const qsizetype piece = 1 + pick % 7;
    for (qsizetype at = head; at < bytes.size(); at += piece) {
        const QByteArray more =
            growing.DecodeAppended(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
        if (unicode) {
            QStringDecoder check(QStringConverter::Utf8);
            (void)QString(check.decode(more));
            Check(!check.hasError());
        }
    }
    return 0;
}
