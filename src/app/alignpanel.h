#pragma once
// A panel that lays out its children by alignment: top and bottom children
// stack along the edges with their own heights, left and right children with
// their own widths, and one client child takes the rest. A splitter bar
// between two of them resizes the one it follows.

#include <QWidget>

#include <utility>

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

class TAlignPanel : public QWidget
{
    Q_OBJECT
public:
    explicit TAlignPanel(QWidget *parent = nullptr);
    ~TAlignPanel() override;

    // Registers a child (creation order is layout order) and lays out again.
    void SetAlign(QWidget *child, TAlign align);
    TAlign Align(QWidget *child) const;
    void Realign();
    // What the last layout left to the client child, and that child (null
    // when none is shown).
    QRect ClientRect() const { return FClientRect; }
    QWidget *ClientWidget() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct TEntry {
        QWidget *Widget;
        TAlign Align;
    };
    QList<TEntry> FEntries;
    QRect FClientRect;
    bool FRealigning = false;
};

// A splitter bar inside a TAlignPanel. Aligned top or bottom it changes the
// height of the nearest control before it with the same alignment; aligned
// left or right, the width. Neither side of the bar gets smaller than the
// minimum size (or the control's own minimum), so no drag hides a side.
class TSplitterBar : public QWidget
{
    Q_OBJECT
public:
    explicit TSplitterBar(TAlignPanel *parent);
    void SetMinSize(int minSize) { FMinSize = minSize; }
    int MinSize() const { return FMinSize; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QWidget *Target() const;
    // The sizes the target may take now along the bar's axis.
    std::pair<int, int> TargetRange(QWidget *target) const;
    TAlignPanel *FPanel;
    int FMinSize = 30;
    QPoint FPressPos;
    int FStartSize = -1;
};
