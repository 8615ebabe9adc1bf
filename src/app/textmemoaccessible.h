#pragma once
// What a screen reader sees of the text memo: a read-only text made of the
// lines currently in view, as the memo draws no more than those.

#include <QAccessibleWidget>

class TTextMemo;

class TTextMemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit TTextMemoAccessible(TTextMemo *memo);

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType t) override;
    // The scroll bars in view; the viewport is this text itself.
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

    // Installs the factory that gives every memo this interface.
    static void Install();

private:
    QList<QWidget *> ScrollBars() const;
    TTextMemo *Memo() const;
    QString FullText() const;
};
