// The viewer's life cycle, its sources and its settings.
#include "hexviewer/hexviewer.h"

#include "hexviewer/viewerfindbar.h"
#include "hexviewer/viewerstrproc.h"
#include "platform/dialogs.h"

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

} // namespace

THexViewer::THexViewer(const TServices &services, QWidget *owner) : QAbstractScrollArea(owner), FServices(services)
{
    TLinesAccessible::Install();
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
    if (FTimer)
        FTimer->stop();
}

bool THexViewer::Open(const QString &fileName, bool redraw)
{
    if (fileName == FFileName && FSource.SourceType() != vfSrcStream)
        return true;
    FFileName = fileName;
    FStream = nullptr;
    const bool result = LoadFile(true);
    UpdateMenu();
    if (redraw)
        Redraw(true);
    return result;
}

bool THexViewer::OpenStream(QIODevice *stream, bool redraw)
{
    FFileName.clear();
    FStream = stream;
    const bool result = LoadStream();
    UpdateMenu();
    if (redraw)
        Redraw(true);
    return result;
}

bool THexViewer::LoadFile(bool newFile)
{
    const qint64 oldViewPos = FViewPos;
    const int oldHViewPos = FHViewPos;
    FreeData();
    if (FFileName.isEmpty())
        return true;
    int error = 0;
    if (!FSource.OpenFile(FFileName, error)) {
        if (error != 0)
            MsgError(QStringLiteral("Cannot open file: %1").arg(FFileName));
        return false;
    }
    SyncLayoutSource();
    ReadBuffer();
    InitHexOffsetLen();
    if (!newFile) {
        SetPosOffset(oldViewPos, false);
        Redraw(true);
        HPosAt(oldHViewPos, false);
    }
    return true;
}

bool THexViewer::FollowFile()
{
    if (FFileName.isEmpty() || FSource.SourceType() != vfSrcFile)
        return false;
    const TFileInfo byName = StatPath(FFileName);
    if (byName.Kind != TFileKind::Regular)
        return false;
    // A view resized since it was put at the end may stand past the last page.
    // Text lines are shorter than rows, so there only the drawing knows
    // whether the last line is in view.
    const bool atEnd =
        FViewAtEnd || (FSource.Mode() != vbmodeText && FSource.Mode() != vbmodeUnicode && FViewPos >= PosMax());
    const qint64 selStart = FSelection.Start(), selLength = FSelection.Length();
    if (FSource.TakeGrowth(byName)) {
        // Only the window in view is read again.
        InitHexOffsetLen();
        ReadBuffer();
    } else {
        LoadFile(false);
        if (selLength > 0 && selStart < FSource.FileSize())
            SetSelection(selStart, std::min(selLength, FSource.FileSize() - selStart), false, false);
    }
    if (atEnd)
        PosEnd(false);
    Redraw(true);
    return true;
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
        LoadFile(false);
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
