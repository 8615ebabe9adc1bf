#pragma once
// Shift_JIS read as browsers read it: bytes up to 80 are themselves, A1 to DF
// the half-width katakana, and two-byte characters come from the jis0208
// index with its NEC and IBM rows; the user-defined area F040 to F9FC maps to
// the Private Use Area. Windows' own code page 932 stays with iconv.

#include <QByteArray>
#include <QByteArrayView>

// Whether a name (as NormalizeEncodingName gives it) is one of Shift_JIS's
// labels. CP932 and windows-31j are not: they name Windows' code page.
bool IsShiftJisLabel(QByteArrayView normalized);

// Shift_JIS to UTF-8. A byte that starts no character, and a lead byte whose
// second byte makes no character, is U+FFFD; an ASCII byte after a lead byte
// is read again as itself. A lead byte at the very end is U+FFFD too, unless
// incomplete is given: then it is left out and *incomplete is 1 (else 0).
QByteArray ShiftJisToUtf8(QByteArrayView bytes, qsizetype *incomplete = nullptr);
