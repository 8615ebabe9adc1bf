// The viewer's life cycle, its sources and its settings.
#include "hexviewer/hexviewer.h"

#include "hexviewer/viewerfindbar.h"
#include "hexviewer/viewerstrproc.h"
#include "platform/dialogs.h"
#include "platform/ioservice.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace
{

// Qt cannot pass an exception out of a slot: a failed internal check is
// shown in an error box right here, and the program goes on.
void ReportFailure(IDialogs *dialogs, const std::exception &e)
{
    if (dialogs)
        dialogs->MessageDlg(QString::fromUtf8(e.what()), TMsgDlgType::mtError, mbOK);
}

template <typename F> auto Guarded(IDialogs *dialogs, F handler)
{
    return [dialogs, handler = std::move(handler)]() {
        try {
            handler();
        } catch (const std::exception &e) {
            ReportFailure(dialogs, e);
        }
    };
}

template <typename F> auto GuardedInt(IDialogs *dialogs, F handler)
{
    return [dialogs, handler = std::move(handler)](int value) {
        try {
            handler(value);
        } catch (const std::exception &e) {
            ReportFailure(dialogs, e);
        }
    };
}

// A descriptor whose last holder may be the UI thread: it is closed on a
// worker of its volume's queue, since closing a file on a network mount can
// wait for the server.
TSharedFile ClosedOnWorker(TSharedFile file, TIoService &service, const QString &queue)
{
    if (!file)
        return file;
    return TSharedFile(file.get(), [file, &service, queue](TIdleFile *) mutable {
        service.Post(queue, [last = std::move(file)] {});
    });
}

struct TFollowStat {
    TFileInfo ByName;
    TFileInfo Open;
    bool OpenOk = false;
};

} // namespace

THexViewer::THexViewer(const TServices &services, QWidget *owner) : QAbstractScrollArea(owner), FServices(services)
{
    TLinesAccessible::Install();
    FIo = std::make_unique<TIoChannel>(this);
    resize(200, 150);
    setFrameShape(QFrame::NoFrame);
    viewport()->setCursor(Qt::IBeamCursor);
    // The image covers the whole client area; erasing first would only flicker.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_NoSystemBackground);
    viewport()->setBackgroundRole(QPalette::Base);
    setFocusPolicy(Qt::StrongFocus);
    QFont font(QStringLiteral("Courier New"), 10);
    font.setStyleHint(QFont::TypeWriter);
    setFont(font);
    FFontOEM = QFont(QStringLiteral("Terminal"), 9);
    FFontOEM.setStyleHint(QFont::TypeWriter);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setAccessibleName(QStringLiteral("Vertical scroll bar"));
    horizontalScrollBar()->setAccessibleName(QStringLiteral("Horizontal scroll bar"));
    InitData();

    FBitmap = QImage(std::max(1, viewport()->width()), std::max(1, viewport()->height()), QImage::Format_RGB32);
    FBitmap.fill(palette().color(QPalette::Base));

    FTimer = new QTimer(this);
    FTimer->setInterval(cMSScrollTime);
    IDialogs *dialogs = FServices.Dialogs;
    connect(FTimer, &QTimer::timeout, this, Guarded(dialogs, [this] { TimerTimer(); }));
    FIdleTimer = new QTimer(this);
    FIdleTimer->setSingleShot(true);
    FIdleTimer->setInterval(FIdleCloseMs);
    connect(FIdleTimer, &QTimer::timeout, this, [this] { IdleCloseDue(); });

    FMenu = new QMenu(this);
    FMenuItemCopy = FMenu->addAction(QStringLiteral("Copy"));
    FMenuItemCopyHex = FMenu->addAction(QStringLiteral("Copy as hex"));
    FMenuItemSep = FMenu->addSeparator();
    FMenuItemSelectLine = FMenu->addAction(QStringLiteral("Select line"));
    FMenuItemSelectAll = FMenu->addAction(QStringLiteral("Select all"));
    FMenuItemModeSep = FMenu->addSeparator();
    auto *modes = new QActionGroup(FMenu);
    const struct {
        THexViewerMode Mode;
        const char *Caption;
        Qt::Key Key;
    } modeItems[] = {{vbmodeText, "Text", Qt::Key_1},
                     {vbmodeBinary, "Binary", Qt::Key_2},
                     {vbmodeHex, "Hex", Qt::Key_3},
                     {vbmodeUnicode, "Unicode", Qt::Key_4}};
    for (const auto &item : modeItems) {
        QAction *a = FMenu->addAction(QString::fromLatin1(item.Caption));
        a->setCheckable(true);
        // KeyDown handles the keys while the view has the focus; the menu
        // shows them and takes them while it is open.
        a->setShortcut(QKeySequence(item.Key));
        a->setShortcutContext(Qt::WidgetShortcut);
        modes->addAction(a);
        FMenuItemModes[item.Mode] = a;
        const THexViewerMode mode = item.Mode;
        connect(a, &QAction::triggered, this, Guarded(dialogs, [this, mode] { ChooseMode(mode); }));
    }
    FMenuItemModes[FSource.Mode()]->setChecked(true);
    CreateEncodingMenu();
    for (QAction *a : {FMenuItemCopy, FMenuItemCopyHex, FMenuItemSelectLine, FMenuItemSelectAll})
        a->setEnabled(false);
    FMenuItemSelectLine->setVisible(false);
    connect(FMenuItemCopy, &QAction::triggered, this, Guarded(dialogs, [this] { CopyToClipboard(false); }));
    connect(FMenuItemCopyHex, &QAction::triggered, this, Guarded(dialogs, [this] { CopyToClipboard(true); }));
    connect(FMenuItemSelectAll, &QAction::triggered, this, Guarded(dialogs, [this] { SelectAll(); }));
    connect(FMenuItemSelectLine, &QAction::triggered, this, Guarded(dialogs, [this] {
                if (FMousePopupPos.x() < 0 || FMousePopupPos.y() < 0)
                    return;
                const qint64 pos = MousePosition(FMousePopupPos.x(), FMousePopupPos.y());
                if (pos >= 0)
                    SelectLineAtPos(pos, false);
            }));

    SetupFind();

    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            GuardedInt(dialogs, [this](int action) { OnBarAction(false, action); }));
    connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this,
            GuardedInt(dialogs, [this](int action) { OnBarAction(true, action); }));
    // A thumb pressed and released where it was leaves the view alone: in the
    // text modes the thumb's step maps back to the line before the view.
    connect(verticalScrollBar(), &QAbstractSlider::sliderPressed, this, [this] { FThumbMoved = false; });
    connect(verticalScrollBar(), &QAbstractSlider::sliderReleased, this, Guarded(dialogs, [this] {
                if (FThumbMoved)
                    VScrollCode(4, verticalScrollBar()->sliderPosition());
                FThumbMoved = false;
            }));
    connect(horizontalScrollBar(), &QAbstractSlider::sliderReleased, this,
            Guarded(dialogs, [this] { HScrollCode(4, horizontalScrollBar()->sliderPosition()); }));
    HideScrollBar(false);
    HideScrollBar(true);
}

THexViewer::~THexViewer()
{
    // The find bar watches the viewer's widgets: it goes while the viewer is
    // still whole, before the base classes take their children down.
    delete FFindBar;
    FFindBar = nullptr;
    FreeData();
}

void THexViewer::InitData()
{
    FSource.InitData();
    FViewPos = 0;
    FViewAtEnd = false;
    FHViewPos = 0;
    FHViewWidth = 0;
    FSelection.Reset();
    FMousePopupPos = QPoint(-1, -1);
}

void THexViewer::FreeData()
{
    FSource.FreeData();
    InitData();
    FDeferredMove = nullptr;
    if (FTimer)
        FTimer->stop();
    if (FIdleTimer)
        FIdleTimer->stop();
}

bool THexViewer::Loading() const
{
    return FOpening || FFollowing || FCopying || FDeferredMove || (FSource.FileOK() && !FSource.WindowComplete());
}

bool THexViewer::Open(const QString &fileName, bool redraw)
{
    if (fileName == FFileName && FSource.SourceType() != vfSrcStream)
        return true;
    FFileName = fileName;
    FStream = nullptr;
    FIo->NewGeneration();
    FOpening = FFollowing = FCopying = false;
    FreeData();
    if (!FFileName.isEmpty())
        StartOpen(nullptr);
    UpdateMenu();
    if (redraw)
        Redraw(true);
    return true;
}

bool THexViewer::OpenStream(QIODevice *stream, bool redraw)
{
    FFileName.clear();
    FStream = stream;
    FIo->NewGeneration();
    FOpening = FFollowing = FCopying = false;
    const bool result = LoadStream();
    UpdateMenu();
    if (redraw)
        Redraw(true);
    return result;
}

void THexViewer::StartOpen(const TReloadView *reload)
{
    // Whatever the previous file still waits for is moot now.
    FIo->NewGeneration();
    FOpening = true;
    FFollowing = FCopying = false;
    FDeferredMove = nullptr;
    const QString name = FFileName;
    TIoService *service = &FIo->Service();
    const QString queue = service->QueueOf(name);
    FFileQueue = queue;
    const bool reloaded = reload != nullptr;
    const TReloadView keep = reload ? *reload : TReloadView();
    FIo->RequestOn<TViewerOpened>(
        queue,
        [name, service, queue](const TIoCancel &) {
            TViewerOpened opened = TViewerSource::OpenOnWorker(name);
            opened.File = ClosedOnWorker(std::move(opened.File), *service, queue);
            return opened;
        },
        [this, reloaded, keep](TViewerOpened opened) { FileOpened(opened, reloaded, keep); });
}

void THexViewer::FileOpened(TViewerOpened &opened, bool reloaded, const TReloadView &reload)
{
    FOpening = false;
    FreeData();
    FOpenInfo = opened.Info;
    if (!opened.File) {
        if (opened.Error != 0)
            MsgError(QStringLiteral("Cannot open file: %1").arg(FFileName));
        UpdateMenu();
        Redraw(true);
        if (FOnOpen && !reloaded)
            FOnOpen(this, false, opened.Info);
        return;
    }
    FSource.AdoptFile(opened);
    SyncLayoutSource();
    ReadBuffer();
    InitHexOffsetLen();
    if (reloaded) {
        SetPosOffset(reload.ViewPos, false);
        Redraw(true);
        HPosAt(reload.HViewPos, false);
        if (reload.SelLength > 0 && reload.SelStart < FSource.FileSize())
            SetSelection(reload.SelStart, std::min(reload.SelLength, FSource.FileSize() - reload.SelStart), false,
                         false);
        if (reload.AtEnd)
            PosEnd(false);
    }
    UpdateMenu();
    Redraw(true);
    ArmIdleClose();
    if (FOnOpen && !reloaded)
        FOnOpen(this, true, opened.Info);
}

bool THexViewer::FollowFile()
{
    if (FFileName.isEmpty() || FSource.SourceType() != vfSrcFile || FOpening)
        return false;
    const QString name = FFileName;
    const TSharedFile file = FSource.SharedFile();
    FFollowing = true;
    FIo->Request<TFollowStat>(
        name,
        [name, file](const TIoCancel &) {
            TFollowStat r;
            r.ByName = StatPath(name);
            // A file let go is not opened for this: its name tells.
            r.OpenOk = file->Stat(r.Open);
            return r;
        },
        [this](TFollowStat r) {
            FFollowing = false;
            FollowStatArrived(r.ByName, r.OpenOk, r.Open);
            ArmIdleClose();
        });
    return true;
}

void THexViewer::FollowStatArrived(const TFileInfo &byName, bool openOk, const TFileInfo &open)
{
    if (FSource.SourceType() != vfSrcFile || byName.Kind != TFileKind::Regular)
        return;
    const bool atEnd = ViewFollowsEnd();
    if (openOk && FSource.TakeGrowth(byName, open)) {
        // Only the window in view is read again.
        InitHexOffsetLen();
        ReadBuffer();
        if (atEnd)
            PosEnd(false);
        Redraw(true);
        return;
    }
    ReloadKeepingView();
}

bool THexViewer::ViewFollowsEnd() const
{
    // A view resized since it was put at the end may stand past the last page.
    // Text lines are shorter than rows, so there only the drawing knows
    // whether the last line is in view.
    return FViewAtEnd || (FSource.Mode() != vbmodeText && FSource.Mode() != vbmodeUnicode && FViewPos >= PosMax());
}

void THexViewer::ReloadKeepingView()
{
    // Opened again by name; the view on the old bytes stays until the new
    // ones come.
    TReloadView keep;
    keep.ViewPos = FViewPos;
    keep.HViewPos = FHViewPos;
    keep.SelStart = FSelection.Start();
    keep.SelLength = FSelection.Length();
    keep.AtEnd = ViewFollowsEnd();
    StartOpen(&keep);
}

void THexViewer::RelayFile()
{
    const qint64 oldViewPos = FViewPos;
    const int oldHViewPos = FHViewPos;
    // As a fresh load, but the source's bytes and cache stay.
    FViewPos = 0;
    FViewAtEnd = false;
    FHViewPos = 0;
    FHViewWidth = 0;
    FSelection.Reset();
    FMousePopupPos = QPoint(-1, -1);
    FDeferredMove = nullptr;
    FSource.Relayout();
    SyncLayoutSource();
    ReadBuffer();
    InitHexOffsetLen();
    SetPosOffset(oldViewPos, false);
    Redraw(true);
    HPosAt(oldHViewPos, false);
}

void THexViewer::RequestBlocks()
{
    if (!FSource.Blockwise())
        return;
    const std::vector<qint64> wanted = FSource.TakeWanted();
    if (wanted.empty())
        return;
    const TSharedFile file = FSource.SharedFile();
    for (const qint64 index : wanted) {
        FIo->RequestOn<TViewerBytes>(
            FFileQueue,
            [file, index](const TIoCancel &cancel) {
                if (cancel.Cancelled())
                    return TViewerBytes();
                return ReadViewerBytes(file, index * cViewerBlockSize, cViewerBlockSize);
            },
            [this, index](TViewerBytes r) { BlockArrived(index, r); });
    }
}

void THexViewer::BlockArrived(qint64 index, const TViewerBytes &read)
{
    if (read.Replaced) {
        // Let go and found replaced when opened again: a changed file, read
        // again as one. The answers still on their way are moot.
        ReloadKeepingView();
        return;
    }
    ArmIdleClose();
    const bool ok = read.Ok;
    const bool wasOk = FSource.FileOK();
    const bool wasComplete = FSource.WindowComplete();
    FSource.PutBlock(index, read.Bytes, ok);
    // The lines' width is known once their bytes are: the horizontal range
    // is measured afresh rather than kept from the rows still on their way.
    if (!wasComplete && FSource.WindowComplete() && FHViewPos == 0)
        FHViewWidth = 0;
    if (!ok) {
        FDeferredMove = nullptr;
        if (wasOk)
            MsgReadError();
    } else if (FDeferredMove) {
        // The move runs again; it waits once more when blocks are still missing.
        const std::function<void()> move = std::move(FDeferredMove);
        FDeferredMove = nullptr;
        move();
    }
    Redraw(true);
}

void THexViewer::SetIdleCloseDelay(int ms)
{
    FIdleCloseMs = std::max(1, ms);
    FIdleTimer->setInterval(FIdleCloseMs);
    if (FIdleTimer->isActive())
        FIdleTimer->start();
}

void THexViewer::ArmIdleClose()
{
    const TSharedFile file = FSource.SharedFile();
    if (FSource.SourceType() == vfSrcFile && file && file->Reopenable())
        FIdleTimer->start();
}

void THexViewer::IdleCloseDue()
{
    const TSharedFile file = FSource.SharedFile();
    if (FSource.SourceType() != vfSrcFile || !file || !file->IsOpen())
        return;
    // Bytes still on their way: the pause begins when they are in.
    if (Loading()) {
        ArmIdleClose();
        return;
    }
    // Closing can wait for the volume: a worker of its queue does it. A
    // read that takes the file meanwhile keeps it open; its answer arms the
    // pause again.
    FIo->Service().Post(FFileQueue, [file] { (void)file->CloseIdle(); });
}

bool THexViewer::LoadStream()
{
    FreeData();
    if (FStream) {
        FSource.AssignStream(FStream);
        SyncLayoutSource();
        ReadBuffer();
        InitHexOffsetLen();
    }
    return true;
}

void THexViewer::ReadBuffer()
{
    if (!FSource.ReadBuffer())
        MsgReadError();
    RequestBlocks();
}

void THexViewer::InitHexOffsetLen()
{
    FLayout.SetFileSize(FSource.FileSize());
}

void THexViewer::MsgError(const QString &text)
{
    if (FServices.Dialogs)
        FServices.Dialogs->ShowMessage(text);
}

void THexViewer::MsgReadError()
{
    if (FSource.SourceType() == vfSrcStream)
        MsgError(QStringLiteral("Cannot read stream"));
    else
        MsgError(QStringLiteral("Cannot read file: %1").arg(FFileName));
}

void THexViewer::SetMode(THexViewerMode mode)
{
    const THexViewerSource kind = FSource.SourceType();
    FSource.SetMode(mode);
    SyncLayoutSource();
    if (kind == vfSrcFile)
        RelayFile();
    else if (kind == vfSrcStream)
        LoadStream();
    UpdateMenu();
    if (SourceAssigned())
        Redraw(true);
}

void THexViewer::ChooseMode(THexViewerMode mode)
{
    if (mode == FSource.Mode())
        return; // reloading would only drop the selection
    SetMode(mode);
    if (FOnModeChange)
        FOnModeChange(this);
}

void THexViewer::SetEncoding(THexViewerEncoding value)
{
    if (value == FEncoding)
        return;
    FEncoding = value;
    Redraw(true);
}

void THexViewer::SetTextWidth(int value)
{
    FLayout.SetTextWidth(value, FSource.MaxLengthOf(vbmodeBinary));
}

void THexViewer::SetTextWidthHex(int value)
{
    FLayout.SetTextWidthHex(value, FSource.MaxLengthOf(vbmodeHex));
}

void THexViewer::SetTextWidthFitHex(bool value)
{
    if (value == FTextWidthFitHex)
        return;
    FTextWidthFitHex = value;
    if (!value)
        FLayout.SetTextWidthHex(16, FSource.MaxLengthOf(vbmodeHex));
}

void THexViewer::SetTextWrap(bool value)
{
    if (value == FTextWrap)
        return;
    FTextWrap = value;
    if (value)
        HPosAt(0, false);
    Redraw(true);
}

void THexViewer::SetSearchIndentVert(int value)
{
    FSearchIndentVert = std::clamp(value, 0, cMaxSearchIndent);
}

void THexViewer::SetSearchIndentHorz(int value)
{
    FSearchIndentHorz = std::clamp(value, 0, cMaxSearchIndent);
}

void THexViewer::SetTabSize(int value)
{
    FTabSize = std::clamp(value, cMinTabSize, cMaxTabSize);
}

void THexViewer::SetMaxLength(THexViewerMode mode, int value)
{
    FSource.SetMaxLength(mode, value);
}

QFont THexViewer::ActiveFont() const
{
    QFont f = FSource.Mode() != vbmodeUnicode && FEncoding == vencOEM ? FFontOEM : font();
    // Whole-pixel advances: characters land exactly where hit-testing and
    // marking measure them, also at the end of a 300-character line.
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

const TTextMeasure &THexViewer::Measure() const
{
    const QFont f = ActiveFont();
    const QString key = f.key();
    if (!FMeasureCache || key != FMeasureKey) {
        static QImage device(1, 1, QImage::Format_RGB32);
        FMeasureCache = std::make_unique<TTextMeasure>(f, &device);
        FMeasureKey = key;
    }
    return *FMeasureCache;
}

const TViewerLayout &THexViewer::Layout() const
{
    const TTextMeasure &m = Measure();
    FLayout.SetView(ClientWidth(), ClientHeight(), m.CellWidth(), m.FontHeight());
    return FLayout;
}

void THexViewer::SyncLayoutSource()
{
    FLayout.SetMode(FSource.Mode());
    FLayout.SetMaxLength(FSource.MaxLength());
}
