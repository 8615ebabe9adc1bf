#pragma once
// What a screen reader sees of a control that draws lines of text: one
// read-only text made of the lines in view, as they are shown, with the
// place of every character and the control's selection. The hex viewer and
// the text memo both feed it.

#include <QAccessibleWidget>
#include <QString>

#include <vector>

class QAbstractScrollArea;

// One line in view as the control shows it.
struct TAccessibleLine {
    QString Text;
    // Left edge of each character and, last, the right edge of the line, in
    // viewport pixels.
    std::vector<int> X;
    int Y = 0;
    int Height = 0;
    // The characters from `SelFirst` on stand for positions of the control's
    // content (bytes of its file or text): `Pos` holds one per such character
    // and, last, the position just behind the line. Characters before
    // `SelFirst` (the offset and byte cells of a hex row) have none of their own.
    int SelFirst = 0;
    std::vector<qint64> Pos;
};

// The feed of the shared text. A control builds its lines on demand and
// drops them whenever its view changes.
class TAccessibleLinesSource
{
public:
    virtual ~TAccessibleLinesSource() = default;

    const std::vector<TAccessibleLine> &AccessibleLines() const;
    // The lines joined by line feeds.
    const QString &AccessibleText() const;
    void InvalidateAccessibleLines() { FValid = false; }

    virtual QString AccessibleDefaultName() const = 0;
    virtual qint64 AccessibleSelStart() const = 0;
    virtual qint64 AccessibleSelLength() const = 0;
    virtual void AccessibleSetSelection(qint64 start, qint64 length) = 0;
    virtual void AccessibleScrollTo(qint64 pos) = 0;

    // Tells a listening screen reader that the text in view changed
    // (drops the cached lines first).
    void TellAccessibleTextChanged(QObject *control);
    void TellAccessibleSelectionChanged(QObject *control);

protected:
    virtual void BuildAccessibleLines(std::vector<TAccessibleLine> &lines) const = 0;

private:
    bool Listened() const;
    mutable std::vector<TAccessibleLine> FLines;
    mutable QString FText;
    mutable bool FValid = false;
    mutable bool FRead = false;
    QString FToldText;
};

class TLinesAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    TLinesAccessible(QAbstractScrollArea *control, TAccessibleLinesSource *source);

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType t) override;
    // The scroll bars and the other child widgets in view, such as a find
    // bar below the text; the viewport is this text itself.
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    // Installs the factory that gives every control that feeds lines this interface.
    static void Install();

    // Text offsets of a content position among the lines in view, -1 when it
    // is not in view; an end position maps to the character behind the last one.
    static int OffsetOfPos(const TAccessibleLinesSource &source, qint64 pos, bool isEnd);
    // Content position of a text offset, -1 when there is none.
    static qint64 PosOfOffset(const TAccessibleLinesSource &source, int offset);

private:
    QAbstractScrollArea *Control() const;
    QList<QWidget *> ChildWidgets() const;
    bool SelectionOffsets(int &start, int &end) const;

    TAccessibleLinesSource *FSource;
};
