#pragma once
// Finding bytes and text in a file of any size, and reading offsets typed by
// the user. Nothing here needs a widget: the scan runs on its own thread over
// its own file handle, block by block, and can be stopped at any moment.

#include "platform/fileio.h"
#include "platform/idlefile.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// How typed text becomes bytes: an iconv code page, UTF-8, or UTF-16 of
// either byte order (whose matches start at even offsets only).
enum class TSearchEncodingKind { CodePage, Utf8, Utf16LE, Utf16BE };

struct TSearchEncoding {
    TSearchEncodingKind Kind = TSearchEncodingKind::Utf8;
    QByteArray CodePage; // iconv's name, for CodePage only
    QString DisplayName() const;
};

// What is looked for: a sequence of elements, each of which matches any one
// of its alternative byte strings (the case forms of one character, or a
// single byte string for an exact search).
struct TSearchPattern {
    std::vector<std::vector<QByteArray>> Elements;
    int Align = 1; // a match starts at a multiple of this file offset
    bool IsEmpty() const { return Elements.empty(); }
};

// "4D 5A 90 00" or "4D5A9000": pairs of hex digits, spaces anywhere between
// pairs; a lone digit between spaces is one byte. False with a message.
bool ParseHexBytes(const QString &text, QByteArray &bytes, QString &error);

// A position typed by the user: 0x1F40, 1F40h, $1F40, a decimal number, or a
// percentage of the file (50%, 12.5%). The result is clamped to
// [0, fileSize - 1] (0 for an empty file). False with a message.
bool ParseOffset(const QString &text, qint64 fileSize, qint64 &pos, QString &error);

// The pattern for a text in an encoding; without matchCase every character
// also matches its upper- and lower-case forms in that encoding. False with
// a message when the text cannot be written in the encoding.
bool MakeTextPattern(const QString &text, const TSearchEncoding &encoding, bool matchCase, TSearchPattern &pattern,
                     QString &error);
TSearchPattern MakeBytesPattern(const QByteArray &bytes, int align = 1);

class TSearchMatcher
{
public:
    explicit TSearchMatcher(const TSearchPattern &pattern);
    int MinLength() const { return FMinLength; }
    int MaxLength() const { return FMaxLength; }
    // The first (or last) match that starts in [from, to) of data[0, size)
    // and ends inside it; basePos is the file offset of data[0], for the
    // alignment. -1 when there is none; length gets the match's length.
    qint64 FindFirst(const char *data, qint64 size, qint64 from, qint64 to, qint64 basePos, int &length) const;
    qint64 FindLast(const char *data, qint64 size, qint64 from, qint64 to, qint64 basePos, int &length) const;

private:
    int MatchAt(const unsigned char *p, const unsigned char *end) const;
    int MatchElements(const unsigned char *p, const unsigned char *end, size_t element) const;

    std::vector<std::vector<QByteArray>> FElements;
    int FAlign = 1;
    int FMinLength = 0;
    int FMaxLength = 0;
    bool FFixed = false;   // every alternative of an element has the same length
    bool FLiteral = false; // one alternative per element: a plain byte string
    QByteArray FLiteralBytes;
    // Two anchor bytes checked sixteen at a time before a full compare: their
    // offsets in the match and the values each may take (at most four).
    int FAnchorA = 0, FAnchorB = -1;
    std::vector<unsigned char> FSetA, FSetB;
    bool FClassA[256] = {};
};

enum class TSearchStatus { Found, NotFound, Cancelled, ReadError, Shrunk };

struct TSearchRequest {
    qint64 Start = 0;      // forward: first start looked at; backward: starts before it
    bool Backward = false;
    bool Wrap = true;      // go on from the other end of the file
    qint64 FileSize = 0;   // the part of the file searched
    qint64 BlockSize = 1 << 20;
};

struct TSearchResult {
    TSearchStatus Status = TSearchStatus::NotFound;
    qint64 Pos = -1;
    qint64 Length = 0;
    bool Wrapped = false;  // the match lies on the other side of the start
    int Error = 0;         // errno of a failed read
};

// Reads up to size bytes at pos; fewer at the end of the file; -1 with errno.
using TBlockReader = std::function<qint64(qint64 pos, char *buffer, qint64 size)>;

// Scans the file in blocks that overlap by the longest match less one byte,
// so that a match across a block boundary is found. `done` counts the bytes
// scanned so far, for a progress display.
TSearchResult SearchBlocks(const TSearchMatcher &matcher, const TBlockReader &reader, const TSearchRequest &request,
                           const std::atomic<bool> &cancel, std::atomic<qint64> *done = nullptr);

// One search on its own thread. The owner is told of the end through
// `finished`, called on the worker thread; Cancel() returns at once, the
// thread ends after the block it is reading.
class TSearchTask
{
public:
    // `file` is read from the thread and closed when the search ends.
    TSearchTask(TUniqueFd file, TSearchPattern pattern, TSearchRequest request,
                std::function<void(const TSearchResult &)> finished);
    // The same, with the file opened on the search's thread: a failure to
    // open it ends the search as a read error.
    TSearchTask(TFileOpener open, TSearchPattern pattern, TSearchRequest request,
                std::function<void(const TSearchResult &)> finished);
    ~TSearchTask();
    TSearchTask(const TSearchTask &) = delete;
    TSearchTask &operator=(const TSearchTask &) = delete;

    void Cancel() { FCancel.store(true, std::memory_order_relaxed); }
    bool Cancelled() const { return FCancel.load(std::memory_order_relaxed); }
    bool Finished() const { return FFinished.load(std::memory_order_acquire); }
    qint64 Done() const { return FDone.load(std::memory_order_relaxed); }
    qint64 Total() const { return FRequest.FileSize; }
    // Waits for the thread; after Cancel() that is at most one block read.
    void Join();

private:
    void Start();

    TUniqueFd FFile;
    TFileOpener FOpen;
    TSearchMatcher FMatcher;
    TSearchRequest FRequest;
    std::function<void(const TSearchResult &)> FOnFinished;
    std::atomic<bool> FCancel{false};
    std::atomic<bool> FFinished{false};
    std::atomic<qint64> FDone{0};
    std::thread FThread;
};
