/*
 * Builds the two-row bar under the viewer's viewport and runs its searches without blocking the
 * window. FindNext turns the typed text or hex bytes into a pattern and hands it to a TSearchTask,
 * whose thread posts the result back to OnFinished, which selects the match in the viewer. A timer
 * drives OnProgress meanwhile. FGeneration tells a current result from one of a stopped search,
 * and SourceKey tells whether the viewer still shows what the search was started on. Stopped tasks
 * wait in FRetired until their threads are done, so the user interface does not have to join a
 * busy thread.
 */
#include "hexviewer/viewerfindbar.h"

#include "hexviewer/hexviewer.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

namespace {

// A label that gives way to the fields beside it: too narrow for its text, it
// shows the text cut short with an ellipsis, and the whole of it as its tool
// tip.
class TElidingLabel : public QLabel
{
public:
    using QLabel::QLabel;
    // A layout does not shrink a widget below this size, and QLabel asks for the room its text
    // needs. Asking for one ellipsis instead lets a long status give way to the edit fields.
    QSize minimumSizeHint() const override
    {
        QSize size = QLabel::minimumSizeHint();
        size.setWidth(fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + 2 * margin());
        return size;
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
        // Measured at each painting, so the tool tip comes and goes as the bar is resized or the
        // text changes.
        if (fontMetrics().horizontalAdvance(text()) <= room.width()) {
            setToolTip(QString());
            QLabel::paintEvent(event);
            return;
        }
        setToolTip(text());
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(room, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
    }
};

// Room for about this many characters, whatever else the row shows.
int WidthOfChars(const QWidget *w, int chars)
{
    // With an average character of 7 pixels, 12 characters give 7 * 12 + 12 = 96 pixels.
    return w->fontMetrics().averageCharWidth() * chars + 12;
}

constexpr int cProgressInterval = 100; // ms between progress updates

QString HexDec(qint64 v)
{
    // 8000 becomes "0x1F40 (8000)"; toUpper is applied to the digits alone, so the "x" stays
    // small.
    return QStringLiteral("0x%1 (%2)").arg(QString::number(v, 16).toUpper(), QString::number(v));
}

QToolButton *MakeButton(QWidget *parent, const QString &text, const QString &tip)
{
    auto *b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(tip);
    b->setAccessibleName(text);
    // Strong focus takes clicks as well as the Tab key, so a clicked button holds the focus inside
    // the bar and CloseBar can tell that it has to hand it back.
    b->setFocusPolicy(Qt::StrongFocus);
    b->setAutoRaise(true);
    return b;
}

// Read as a panel of controls (a plain widget would be a mere filler).
void InstallAccessibleFactory()
{
    // Qt keeps installed factories in a list for the whole process, so a second bar must not add
    // the same one again.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory([](const QString &, QObject *object) -> QAccessibleInterface * {
        if (auto *bar = qobject_cast<TViewerFindBar *>(object))
            return new QAccessibleWidget(bar, QAccessible::Grouping);
        // Null lets Qt go on to its other factories for objects that are not a find bar.
        return nullptr;
    });
}

} // namespace

// The bar and the viewport both lie inside the viewer, so the bar is placed in the viewer's
// coordinates. The child widgets and the timer belong to the bar through their parent and need no
// deletion.
TViewerFindBar::TViewerFindBar(THexViewer *viewer)
    : QWidget(viewer)
    , FViewer(viewer)
{
    InstallAccessibleFactory();
    setObjectName(QStringLiteral("findBar"));
    setAccessibleName(QStringLiteral("Find and go to"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto *findLabel = new QLabel(QStringLiteral("&Find:"), this);
    FFindEdit = new QLineEdit(this);
    FFindEdit->setAccessibleName(QStringLiteral("Find"));
    FFindEdit->setPlaceholderText(QStringLiteral("text, or hex bytes such as 4D 5A 90 00"));
    // The buddy makes the label's Alt shortcut put the focus in the field; the other labels with
    // "&" work the same way.
    findLabel->setBuddy(FFindEdit);
    FFindEdit->setMinimumWidth(WidthOfChars(FFindEdit, 12));
    FKindBox = new QComboBox(this);
    FKindBox->addItems({QStringLiteral("Text"), QStringLiteral("Hex bytes")});
    FKindBox->setAccessibleName(QStringLiteral("Search for"));
    auto *kindLabel = new QLabel(QStringLiteral("&Search for:"), this);
    kindLabel->setBuddy(FKindBox);
    FMatchCase = new QCheckBox(QStringLiteral("Match &case"), this);
    FPrevious = MakeButton(this, QStringLiteral("Previous"), QStringLiteral("Find the previous match (Shift+F3)"));
    FNext = MakeButton(this, QStringLiteral("Next"), QStringLiteral("Find the next match (F3)"));
    FStatus = new TElidingLabel(this);
    FStatus->setAccessibleDescription(QStringLiteral("Search status"));
    // Called even for an empty text, as it gives the empty label its accessible name.
    SetStatus(QString());
    FStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *goLabel = new QLabel(QStringLiteral("&Go to:"), this);
    FGoToEdit = new QLineEdit(this);
    FGoToEdit->setAccessibleName(QStringLiteral("Go to offset"));
    FGoToEdit->setPlaceholderText(QStringLiteral("0x1F40, 1F40h, $1F40, 8000 or 50%"));
    goLabel->setBuddy(FGoToEdit);
    FGoToEdit->setMinimumWidth(WidthOfChars(FGoToEdit, 12));
    FGo = MakeButton(this, QStringLiteral("Go"), QStringLiteral("Go to the offset (Enter)"));
    FReadout = new TElidingLabel(this);
    FReadout->setAccessibleDescription(QStringLiteral("Selection and file size"));
    FReadout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FClose = MakeButton(this, QStringLiteral("Close"), QStringLiteral("Close the find bar (Escape)"));
    FClose->setAccessibleName(QStringLiteral("Close find bar"));

    auto *row1 = new QHBoxLayout;
    row1->addWidget(findLabel);
    row1->addWidget(FFindEdit, 2);
    row1->addWidget(kindLabel);
    row1->addWidget(FKindBox);
    row1->addWidget(FMatchCase);
    row1->addWidget(FPrevious);
    row1->addWidget(FNext);
    // The stretch factors share out the spare width: the find field gets two parts and the status
    // one. In the second row the readout gets three and the go-to field one.
    row1->addWidget(FStatus, 1);
    auto *row2 = new QHBoxLayout;
    row2->addWidget(goLabel);
    row2->addWidget(FGoToEdit, 1);
    row2->addWidget(FGo);
    row2->addWidget(FReadout, 3);
    row2->addWidget(FClose);
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(4, 2, 4, 2);
    rows->setSpacing(2);
    rows->addLayout(row1);
    rows->addLayout(row2);
    setTabOrder(FFindEdit, FKindBox);
    setTabOrder(FKindBox, FMatchCase);
    setTabOrder(FMatchCase, FPrevious);
    setTabOrder(FPrevious, FNext);
    setTabOrder(FNext, FGoToEdit);
    setTabOrder(FGoToEdit, FGo);
    setTabOrder(FGo, FClose);

    FProgressTimer = new QTimer(this);
    FProgressTimer->setInterval(cProgressInterval);
    connect(FProgressTimer, &QTimer::timeout, this, [this] { OnProgress(); });
    connect(FNext, &QToolButton::clicked, this, [this] { FindNext(false); });
    connect(FPrevious, &QToolButton::clicked, this, [this] { FindNext(true); });
    connect(FGo, &QToolButton::clicked, this, [this] { GoTo(); });
    connect(FClose, &QToolButton::clicked, this, [this] { CloseBar(); });
    // Index 0 is "Text"; letter case means nothing for hex bytes. FindNext relies on the same
    // order of the items when it tests for index 1.
    connect(FKindBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { FMatchCase->setEnabled(index == 0); });
    FFindEdit->installEventFilter(this);
    FGoToEdit->installEventFilter(this);
    // The edits are watched for the Enter key, the viewport for its moves, size changes and
    // tool-tip requests.
    FViewer->viewport()->installEventFilter(this);
    hide();
}

// Both members are emptied while the bar is still whole, because a worker's callback uses the bar
// to post its result. Destroying a task cancels it and joins its thread, so no callback can run
// after this body.
TViewerFindBar::~TViewerFindBar()
{
    // Joining waits for one block read at most; the posted results die with this object.
    FTask.reset();
    FRetired.clear();
}

void TViewerFindBar::Place()
{
    QWidget *vp = FViewer->viewport();
    // QRect::bottom() is the last row inside the rectangle: a viewport at y 0 with height 300 has
    // bottom 299, and the bar starts at 300.
    setGeometry(vp->x(), vp->geometry().bottom() + 1, vp->width(), sizeHint().height());
}

void TViewerFindBar::ShowFind()
{
    // isHidden() asks about the bar itself. isVisible() would also be false while the window
    // around it is not shown.
    if (isHidden()) {
        show();
        FViewer->PlaceFindBar();
    }
    UpdateReadout();
    FFindEdit->setFocus(Qt::ShortcutFocusReason);
    // With the old text selected, typing replaces it and Enter repeats it.
    FFindEdit->selectAll();
}

void TViewerFindBar::ShowGoTo()
{
    if (isHidden()) {
        show();
        FViewer->PlaceFindBar();
    }
    UpdateReadout();
    FGoToEdit->setFocus(Qt::ShortcutFocusReason);
    FGoToEdit->selectAll();
}

void TViewerFindBar::CloseBar()
{
    if (Searching())
        CancelSearch();
    // Asked before hide(), since hiding moves the focus off the bar's children and the answer
    // would be lost.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    hide();
    FViewer->PlaceFindBar();
    if (hadFocus)
        FViewer->setFocus(Qt::OtherFocusReason);
}

// The return value tells the caller whether the key was used up. A search that runs while the bar
// is hidden counts as something to stop.
bool TViewerFindBar::Escape()
{
    if (isHidden() && !Searching())
        return false;
    if (Searching()) {
        CancelSearch();
        // Said again when the bar comes back.
        SetStatus(QStringLiteral("Search stopped"));
        Q_EMIT SearchEnded();
    }
    // FTask is already empty here, so CloseBar does not cancel a second time and the status text
    // set above stays.
    CloseBar();
    return true;
}

// Status texts go through here, so that the shown text and the accessible name change together.
void TViewerFindBar::SetStatus(const QString &text)
{
    FStatus->setText(text);
    // A label is read by its text; without one it is read by what it is for.
    FStatus->setAccessibleName(text.isEmpty() ? QStringLiteral("Search status") : QString());
}

// Identifies what a search's positions refer to. The mode is part of it because it decides the
// size and encoding of characters, and the generation because name and size may stay the same when
// the source does not.
QString TViewerFindBar::SourceKey() const
{
    return FViewer->FileName() + QLatin1Char('|') + QString::number(int(FViewer->Mode())) + QLatin1Char('|') +
           QString::number(FViewer->FileSize()) + QLatin1Char('|') + QString::number(FViewer->SourceGeneration());
}

// The typed text stands last, so a "|" inside it cannot be mistaken for a separator. The text abc
// in UTF-8 without case matching gives "00UTF-8|abc".
QString TViewerFindBar::PatternKey() const
{
    return QString::number(FKindBox->currentIndex()) + QString::number(int(FMatchCase->isChecked())) +
           FViewer->SearchEncoding().DisplayName() + QLatin1Char('|') + FFindEdit->text();
}

// Checks the source and the input first and reports trouble in the status label; a task is started
// once the pattern and the file opener are both there. The result comes later, through OnFinished.
void TViewerFindBar::FindNext(bool backward)
{
    if (isHidden())
        ShowFind();
    // Done before the checks below, so a result of the previous search that is already queued is
    // dropped even when this call returns early.
    CancelSearch();
    if (FViewer->SourceKind() != vfSrcFile || !FViewer->SourceAssigned()) {
        SetStatus(FViewer->SourceKind() == vfSrcStream ? QStringLiteral("Only files can be searched")
                                                        : QStringLiteral("No file to search"));
        return;
    }
    // Also the alignment of a hex-bytes search: with two-byte characters a match must start at an
    // even file position.
    const int charSize = FViewer->CharSize();
    TSearchPattern pattern;
    QString error;
    if (FKindBox->currentIndex() == 1) {
        QByteArray bytes;
        if (!ParseHexBytes(FFindEdit->text(), bytes, error)) {
            SetStatus(error);
            return;
        }
        pattern = MakeBytesPattern(bytes, charSize);
    } else if (!MakeTextPattern(FFindEdit->text(), FViewer->SearchEncoding(), FMatchCase->isChecked(), pattern,
                                error)) {
        SetStatus(error);
        return;
    }
    if (FViewer->FileIsEmpty()) {
        SetStatus(QStringLiteral("Not found"));
        Q_EMIT SearchEnded();
        return;
    }

    TSearchRequest request;
    request.FileSize = FViewer->FileSize();
    request.Backward = backward;
    const qint64 selStart = FViewer->SelStart(), selLength = FViewer->SelLength();
    // True when the selection is still the match found last and the same thing is being sought;
    // then the search must move on instead of finding it again.
    const bool onLastMatch = selLength > 0 && selStart == FLastStart && selLength == FLastLength &&
                             FLastPattern == PatternKey();
    // A backward search looks at starts below Start, so the selection's own start is left out.
    // Going forward, Start is included: a last match at 100 with two-byte characters continues at
    // 102. Stepping one character, not the whole match, also finds overlapping matches, as "aa" at
    // 0 and then 1 in "aaa".
    if (backward)
        request.Start = selLength > 0 ? selStart : FViewer->ViewPos();
    else if (selLength > 0)
        request.Start = onLastMatch ? selStart + charSize : selStart;
    else
        request.Start = FViewer->ViewPos();

    // The file is opened on the search's thread: one let go while unread
    // is opened again by name, which may wait for its volume.
    TFileOpener file = FViewer->SearchFileOpener();
    if (!file) {
        SetStatus(QStringLiteral("Cannot search the file: %1").arg(QString::fromLocal8Bit(std::strerror(EBADF))));
        return;
    }
    // The number is captured by the callback below; raising it later makes this search's result
    // stale.
    const quint64 generation = ++FGeneration;
    FSearchSource = SourceKey();
    FLastPattern = PatternKey();
    // No real percentage is -1, so the first tick writes the status.
    FLastPercent = -1;
    FBackward = backward;
    // The callback runs on the search's thread and must not touch widgets. It posts a copy of the
    // result, and the queued call runs OnFinished on the bar's own thread.
    FTask = std::make_unique<TSearchTask>(std::move(file), std::move(pattern), request, [this, generation](const TSearchResult &r) {
        QMetaObject::invokeMethod(this, [this, generation, r] { OnFinished(generation, r); }, Qt::QueuedConnection);
    });
    SetStatus(QStringLiteral("Searching... 0%"));
    FProgressTimer->start();
}

// Runs at each timer tick while a search is on; it clears finished leftovers, notices a changed
// source and shows the progress.
void TViewerFindBar::OnProgress()
{
    Reap();
    if (!FTask)
        return;
    if (SourceKey() != FSearchSource) {
        // Another file, or the same one in another mode: the search is moot.
        CancelSearch();
        SetStatus(QString());
        return;
    }
    // At least 1, to keep the division below defined. With 512 of 2048 bytes done the result is
    // 25.
    const qint64 total = std::max<qint64>(1, FTask->Total());
    const int percent = int(std::min<qint64>(100, FTask->Done() * 100 / total));
    // The label is set again only for a new figure, which spares repaints and repeated
    // accessibility events.
    if (percent != FLastPercent) {
        FLastPercent = percent;
        SetStatus(QStringLiteral("Searching... %1%").arg(percent));
    }
}

void TViewerFindBar::OnFinished(quint64 generation, const TSearchResult &result)
{
    // Results of cancelled searches still arrive, as their posts cannot be called back; their
    // number no longer matches.
    if (generation != FGeneration || !FTask)
        return;
    // Joins the thread, which has little left to do after posting. Searching() is false from here
    // on, also for whatever reacts to the selection or to SearchEnded. The result is the queued
    // call's own copy and outlives the task.
    FTask.reset();
    FProgressTimer->stop();
    // The positions belong to the source the search began with, so they are not applied to another
    // one.
    if (SourceKey() != FSearchSource) {
        SetStatus(QString());
        Q_EMIT SearchEnded();
        return;
    }
    switch (result.Status) {
    case TSearchStatus::Found: {
        FLastStart = result.Pos;
        FLastLength = result.Length;
        FViewer->SetSelection(result.Pos, result.Length, true, true);
        // The selection may have been trimmed to whole characters.
        FLastStart = FViewer->SelStart();
        FLastLength = FViewer->SelLength();
        QString text = QStringLiteral("Found at %1").arg(HexDec(result.Pos));
        if (result.Wrapped)
            text += FBackward ? QStringLiteral(", continued from the end of the file")
                              : QStringLiteral(", continued from the start of the file");
        SetStatus(text);
        break;
    }
    case TSearchStatus::NotFound:
        SetStatus(QStringLiteral("Not found"));
        break;
    case TSearchStatus::Cancelled:
        SetStatus(QStringLiteral("Search stopped"));
        break;
    case TSearchStatus::ReadError:
        // FollowFile is tried for ESTALE alone; when it returns false, the error is shown like
        // others.
        if (result.Error == ESTALE && FViewer->FollowFile()) {
            // Replaced under its name while it was let go: the new file is
            // shown, and searched when asked again.
            SetStatus(QStringLiteral("The file changed on disk; search again"));
            break;
        }
        SetStatus(QStringLiteral("Cannot read the file: %1").arg(QString::fromLocal8Bit(std::strerror(result.Error))));
        break;
    case TSearchStatus::Shrunk:
        SetStatus(QStringLiteral("Not found: the file became shorter while it was searched"));
        break;
    }
    Q_EMIT SearchEnded();
}

// Does not wait for the thread. The status text and the SearchEnded signal are left to the
// callers, which know why the search ends.
void TViewerFindBar::CancelSearch()
{
    ++FGeneration;
    FProgressTimer->stop();
    if (FTask) {
        FTask->Cancel();
        // Destroying the task here would join its thread and hold up the window until the current
        // block is read, so it is set aside with its cancel flag raised.
        FRetired.push_back(std::move(FTask));
    }
    Reap();
}

void TViewerFindBar::Reap()
{
    std::erase_if(FRetired, [](const std::unique_ptr<TSearchTask> &t) {
        // Unfinished tasks are kept, because erasing one would block in its destructor.
        if (!t->Finished())
            return false;
        t->Join();
        return true;
    });
}

void TViewerFindBar::GoTo()
{
    if (isHidden())
        ShowGoTo();
    if (FViewer->FileIsEmpty()) {
        SetStatus(QStringLiteral("The file is empty"));
        return;
    }
    qint64 pos;
    QString error;
    if (!ParseOffset(FGoToEdit->text(), FViewer->FileSize(), pos, error)) {
        SetStatus(error);
        return;
    }
    // The offset may fall inside a character, or on a last byte where no character starts, so it
    // is normalized and then capped.
    pos = std::min(FViewer->NormalizedPos(pos), FViewer->PosLast());
    // One character is selected, to make the place visible.
    FViewer->SetSelection(pos, FViewer->CharSize(), true, true);
    SetStatus(QStringLiteral("At %1").arg(HexDec(pos)));
}

// For example "Selection at 0x10 (16), length 0x4 (4); file size 0x1F40 (8000) bytes".
QString TViewerFindBar::ReadoutText() const
{
    const QString size = QStringLiteral("file size %1 bytes").arg(HexDec(FViewer->FileSize()));
    if (FViewer->SelLength() <= 0)
        return QStringLiteral("No selection; ") + size;
    return QStringLiteral("Selection at %1, length %2; ").arg(HexDec(FViewer->SelStart()), HexDec(FViewer->SelLength())) +
           size;
}

void TViewerFindBar::UpdateReadout()
{
    const QString text = ReadoutText();
    if (FReadout->text() != text)
        FReadout->setText(text);
    // Stops a search that has lost its source without waiting for the next timer tick.
    if (Searching() && SourceKey() != FSearchSource) {
        CancelSearch();
        SetStatus(QString());
    }
}

bool TViewerFindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == FViewer->viewport()) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
            if (!isHidden())
                Place();
        } else if (event->type() == QEvent::ToolTip) {
            // The readout as a tool tip over the selection.
            auto *help = static_cast<QHelpEvent *>(event);
            const qint64 pos = FViewer->MousePosition(help->pos().x(), help->pos().y());
            // The selection covers SelStart up to, but not including, SelStart plus SelLength.
            if (FViewer->SelLength() > 0 && pos >= FViewer->SelStart() &&
                pos < FViewer->SelStart() + FViewer->SelLength())
                QToolTip::showText(help->globalPos(), ReadoutText(), FViewer->viewport());
            else
                QToolTip::hideText();
            return true;
        }
        // Moves and size changes are only watched; the viewport still has to handle them itself.
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Enter in the go-to field jumps, and in the find field it searches, backward with Shift.
        // The event is consumed so that it does not travel on to a parent.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (watched == FGoToEdit)
                GoTo();
            else
                FindNext(key->modifiers() & Qt::ShiftModifier);
            return true;
        }
    }
    return false;
}
