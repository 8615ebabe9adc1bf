#pragma once
// The viewer's find and go-to bar: a text or hex-bytes search that runs off
// the user-interface thread, a go-to field, and the position readout.

#include "hexviewer/viewersearch.h"

#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;
class THexViewer;

class TViewerFindBar : public QWidget
{
    Q_OBJECT
public:
    explicit TViewerFindBar(THexViewer *viewer);
    ~TViewerFindBar() override;

    void ShowFind();
    void ShowGoTo();
    // Starts a search from the selection (or from the top of the view).
    void FindNext(bool backward);
    void GoTo();
    // Escape: stops a running search and closes the bar. False when there
    // was nothing to do.
    bool Escape();
    void CloseBar();
    bool Searching() const { return FTask != nullptr; }
    // The selection's place and the file size, as shown and as read aloud.
    QString ReadoutText() const;
    void UpdateReadout();

    QLineEdit *FindEdit() const { return FFindEdit; }
    QComboBox *KindBox() const { return FKindBox; }
    QCheckBox *MatchCaseBox() const { return FMatchCase; }
    QLineEdit *GoToEdit() const { return FGoToEdit; }
    QLabel *StatusLabel() const { return FStatus; }
    QLabel *ReadoutLabel() const { return FReadout; }
    QToolButton *NextButton() const { return FNext; }
    QToolButton *PreviousButton() const { return FPrevious; }

Q_SIGNALS:
    // A search ended: found, not found, failed or stopped.
    void SearchEnded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void SetStatus(const QString &text);
    void CancelSearch();
    void Reap();
    void OnFinished(quint64 generation, const TSearchResult &result);
    void OnProgress();
    void Place();
    QString SourceKey() const;
    QString PatternKey() const;

    THexViewer *FViewer;
    QLineEdit *FFindEdit;
    QComboBox *FKindBox;
    QCheckBox *FMatchCase;
    QToolButton *FPrevious;
    QToolButton *FNext;
    QLabel *FStatus;
    QLineEdit *FGoToEdit;
    QToolButton *FGo;
    QLabel *FReadout;
    QToolButton *FClose;
    QTimer *FProgressTimer;

    std::unique_ptr<TSearchTask> FTask;
    // Stopped searches whose threads end after their current block.
    std::vector<std::unique_ptr<TSearchTask>> FRetired;
    quint64 FGeneration = 0;
    int FLastPercent = -1;
    bool FBackward = false;
    QString FSearchSource;
    // The last match, so that the next search starts behind it.
    qint64 FLastStart = -1;
    qint64 FLastLength = 0;
    QString FLastPattern;
};
