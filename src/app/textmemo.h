#pragma once
// The read-only text memo of the preview. It keeps the text as UTF-8 with an
// index of line starts and draws only the lines in view, so that a text of
// many megabytes shows at once and costs little more memory than its bytes.

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QList>

#include <utility>

// Line starts of a UTF-8 text: CR LF, LF and CR each end a line.
class TLineIndex
{
public:
    void Build(const QByteArray &text);
    qsizetype Count() const { return FStarts.size(); }
    // Bytes of line i without its line break.
    QByteArrayView Line(const QByteArray &text, qsizetype i) const;
    qsizetype LongestLineBytes() const { return FLongest; }

private:
    QList<qsizetype> FStarts; // byte offset of each line
    QList<qsizetype> FEnds;   // byte offset of each line's break
    qsizetype FLongest = 0;
};

class TTextMemo : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TTextMemo(QWidget *parent = nullptr);

    void SetText(QByteArray utf8);
    void Clear();
    // The whole text, as a QString (for copying and for tests).
    QString Text() const { return QString::fromUtf8(FText); }
    qsizetype LineCount() const { return FLines.Count(); }
    QString Line(qsizetype i) const;
    // The first line in view.
    qsizetype TopLine() const;
    int VisibleLineCount() const;
    // What a screen reader reads: the lines in view.
    QStringList VisibleLines() const;
    // Viewport rectangle of character `index` of the `line`-th line in view.
    QRect VisibleCharRect(int line, int index) const;
    // Line in view and character index under a viewport point; line -1 if none.
    std::pair<int, int> VisibleCharAt(QPoint pos) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void UpdateScrollBars();
    void TellScreenReader(const QString &oldText);
    QString VisibleSlice(QByteArrayView line, qsizetype firstColumn, qsizetype columns) const;
    int LineHeight() const;
    int CharWidth() const;

    QByteArray FText;
    TLineIndex FLines;
};
