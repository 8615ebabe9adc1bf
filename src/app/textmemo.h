#pragma once
// The read-only text memo of the preview. It keeps the text as UTF-8 with an
// index of line starts and draws only the lines in view, so that a text of
// many megabytes shows at once and costs little more memory than its bytes.

#include "hexviewer/linesaccessible.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QByteArray>
#include <QList>

#include <unordered_map>
#include <utility>
#include <vector>

// Line starts of a UTF-8 text: CR LF, LF and CR each end a line. A text of
// short lines has as many lines as bytes, so the starts are kept compact:
// one 64-bit base for each block of lines and 16 bits a line after it; a
// block whose lines span 64 KiB or more keeps full offsets, which cost little
// beside lines that long. Ends are not stored: a line ends where the next
// begins, less its line break.
class TLineIndex
{
public:
    void Build(const QByteArray &text);
    // The text grown at its end (the bytes before stay as they were): the
    // last line is scanned again with what was added, nothing before it.
    void Append(const QByteArray &text);
    // Lets go of the shared text, so that its owner can grow it in place.
    void ReleaseText() { FText = QByteArray(); }
    qsizetype Count() const { return FCount; }
    // Bytes of line i without its line break.
    QByteArrayView Line(qsizetype i) const;
    qsizetype Start(qsizetype i) const;
    qsizetype End(qsizetype i) const;
    // The line that holds a byte offset (a line break counts with its line).
    qsizetype LineOf(qsizetype offset) const;
    // Screen columns of the widest line, its tabs laid out.
    qsizetype LongestLineColumns() const { return FLongest; }
    // What the index itself holds, in bytes.
    qsizetype MemoryBytes() const;

private:
    static constexpr int cBlockShift = 6;
    static constexpr qsizetype cBlockLines = qsizetype(1) << cBlockShift;
    // Records the line [s, e): its start, and its columns for the widest.
    void AddLine(qsizetype s, qsizetype e, qsizetype continuation, bool tabs);
    // Finds the lines of the text from a line start on.
    void Scan(qsizetype from);

    struct TBlock {
        qint64 Base;    // start of the block's first line
        qint64 Wide;    // index of the block's first line in FWide, or -1
    };

    QByteArray FText; // shares the memo's buffer
    std::vector<TBlock> FBlocks;
    std::vector<quint16> FNarrow; // per line, relative to its block's base
    std::vector<qint64> FWide;    // the starts of wide blocks' lines
    qsizetype FCount = 0;
    qsizetype FLongest = 0;
};

class TTextMemo : public QAbstractScrollArea, public TAccessibleLinesSource
{
    Q_OBJECT
public:
    explicit TTextMemo(QWidget *parent = nullptr);

    void SetText(QByteArray utf8);
    // The same with the text's lines found already (on a worker, say): the
    // index must have been built over this very text.
    void SetText(QByteArray utf8, TLineIndex lines);
    // Adds text at the end. A view at the end stays there; otherwise the
    // view and the selection stay where they are.
    void AppendText(QByteArrayView utf8);
    // Whether the last line is in view (an empty text counts as at its end).
    bool AtEnd() const;
    // Replaces the text, keeping the view, the caret and the selection where
    // the new text still has them; a view at the end stays at the end.
    void ReplaceText(QByteArray utf8);
    void ReplaceText(QByteArray utf8, TLineIndex lines);
    qsizetype TextSize() const { return FText.size(); }
    void Clear();
    // The whole text, as a QString (for copying and for tests).
    QString Text() const { return QString::fromUtf8(FText); }
    qsizetype LineCount() const { return FLines.Count(); }
    QString Line(qsizetype i) const;
    // The first line in view.
    qsizetype TopLine() const;
    int VisibleLineCount() const;
    // The lines in view, as stored (tabs not laid out).
    QStringList VisibleLines() const;

    // The selection, in bytes of the UTF-8 text.
    qsizetype SelStart() const { return FSelStart; }
    qsizetype SelLength() const { return FSelLength; }
    void SetSelection(qsizetype start, qsizetype length);
    QString SelText() const;
    // Copies the selection; with nothing selected the clipboard stays as it is.
    void CopyToClipboard() const;

    QString AccessibleDefaultName() const override;
    qint64 AccessibleSelStart() const override { return FSelStart; }
    qint64 AccessibleSelLength() const override { return FSelLength; }
    void AccessibleSetSelection(qint64 start, qint64 length) override;
    void AccessibleScrollTo(qint64 pos) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void BuildAccessibleLines(std::vector<TAccessibleLine> &lines) const override;

private:
    void UpdateScrollBars();
    // The caret shows while the memo has the focus, blinking at the desktop's
    // rate; it is on again each time it moves.
    void RestartBlink();
    QRect CaretRect() const;
    QBasicTimer FBlink;
    bool FCaretOn = true;
    // A byte of a line (from its start) and the screen column it starts at.
    struct TColumnMark {
        qsizetype Byte;
        qsizetype Column;
    };
    // Walks along a long line start from the nearest of marks taken every
    // cColumnMarkBytes in one pass; null for a short line.
    static constexpr qsizetype cColumnMarkBytes = 64 * 1024;
    const std::vector<TColumnMark> *ColumnMarks(qsizetype line) const;
    // The character of a line that covers a screen column; past the end of
    // the line, the line's length and its columns.
    TColumnMark PlaceOfColumn(qsizetype line, qsizetype column) const;
    QString VisibleSlice(qsizetype line, qsizetype firstColumn, qsizetype columns) const;
    int LineHeight() const;
    int CharWidth() const;
    // Byte offset of the character at (or nearest to) a viewport point.
    qsizetype ByteAt(QPoint pos) const;
    // Byte offset of the character at a screen column of a line, and back.
    qsizetype ByteOfColumn(qsizetype line, qsizetype column) const;
    qsizetype ColumnOfByte(qsizetype line, qsizetype offset) const;
    void MoveCaret(qsizetype caret, bool extend);
    void ShowCaret();

    QByteArray FText;
    TLineIndex FLines;
    mutable std::unordered_map<qsizetype, std::vector<TColumnMark>> FColumnMarks;
    qsizetype FSelStart = 0;
    qsizetype FSelLength = 0;
    qsizetype FAnchor = 0;
    qsizetype FCaret = 0;
    bool FMouseDown = false;
    int FWheelPixelsY = 0;
    int FWheelPixelsX = 0;
};
