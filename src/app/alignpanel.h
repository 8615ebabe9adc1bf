#pragma once
// A panel that lays out its children by alignment: top and bottom children
// stack along the edges with their own heights, left and right children with
// their own widths, and one client child takes the rest. A splitter bar
// between two of them resizes the one it follows.

#include <QWidget>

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

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct TEntry {
        QWidget *Widget;
        TAlign Align;
    };
    QList<TEntry> FEntries;
    bool FRealigning = false;
};

// A splitter bar inside a TAlignPanel. Aligned top or bottom it changes the
// height of the nearest control before it with the same alignment; aligned
// left or right, the width.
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
    TAlignPanel *FPanel;
    int FMinSize = 30;
    QPoint FPressPos;
    int FStartSize = -1;
};
