#pragma once
// A custom-drawn, scrollable view of one file as text lines, binary rows, a
// hex dump or UTF-16 text. Only a window of the file is held in memory.

#include "hexviewer/linesaccessible.h"
#include "hexviewer/strpositions.h"
#include "hexviewer/viewerlayout.h"
#include "hexviewer/viewersearch.h"
#include "hexviewer/viewerselection.h"
#include "hexviewer/viewersource.h"
#include "platform/services.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRawFont>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class TIoChannel;
class QTimer;
class QIODevice;
class QPainter;
class TViewerFindBar;

// Colours in the usual red-green-blue order.
const QColor cLLtGray2(0xEC, 0xEC, 0xEC);

class THexViewer : public QAbstractScrollArea, public TAccessibleLinesSource
{
    Q_OBJECT
public:
    THexViewer(const TServices &services, QWidget *owner = nullptr);
    ~THexViewer() override;

    // An empty name closes the file. The file is opened and read on workers of
    // the I/O service: Open returns at once, the view says "Opening..." until
    // the file answers, and OnOpen tells how that went. False only for a name
    // that cannot be asked for at all.
    bool Open(const QString &fileName, bool redraw = true);
    // Whether the file asked for last has not answered yet.
    bool Opening() const { return FOpening; }
    // Whether anything asked of the file is still on its way: the open, bytes
    // of the view, a move by lines that waits for them, a look at a change
    // on disk or a copy.
    bool Loading() const;
    // Shows a stream the caller keeps alive; nullptr closes it.
    bool OpenStream(QIODevice *stream, bool redraw = true);
    QString FileName() const { return FFileName; }
    // The open file changed on disk. Grown, its new bytes come into reach (a
    // view at the end stays at the end); truncated, rewritten or replaced by
    // another file of its name, it is read again with the view and the
    // selection kept where they still exist. The look at the file runs on a
    // worker; false when there is no file to look at.
    bool FollowFile();

    THexViewerMode Mode() const { return FSource.Mode(); }
    void SetMode(THexViewerMode mode);
    // The user's choice of a mode (pop-up menu, keys 1 to 4): SetMode, then
    // OnModeChange, so that the owner can keep the choice for later files.
    void ChooseMode(THexViewerMode mode);
    THexViewerEncoding TextEncoding() const { return FEncoding; }
    void SetEncoding(THexViewerEncoding value);
    // A single-byte code page for the text of the 8-bit modes ("windows-1251",
    // "KOI8-R"); empty for the ANSI or OEM reading of TextEncoding. False, and
    // nothing changed, for a name that is no single-byte code page.
    QByteArray TextCodePage() const { return FCodePage; }
    bool SetTextCodePage(const QByteArray &name);
    // The pop-up menu's list of 8-bit encodings: ANSI, OEM and the code pages.
    QMenu *EncodingMenu() const { return FMenuEncoding; }
    int TextWidth() const { return FLayout.TextWidth(); }
    void SetTextWidth(int value);
    int TextWidthHex() const { return FLayout.TextWidthHex(); }
    void SetTextWidthHex(int value);
    bool TextWidthFit() const { return FTextWidthFit; }
    void SetTextWidthFit(bool value) { FTextWidthFit = value; }
    bool TextWidthFitHex() const { return FTextWidthFitHex; }
    void SetTextWidthFitHex(bool value);
    bool TextWrap() const { return FTextWrap; }
    void SetTextWrap(bool value);
    int TextSearchIndentVert() const { return FSearchIndentVert; }
    void SetSearchIndentVert(int value);
    int TextSearchIndentHorz() const { return FSearchIndentHorz; }
    void SetSearchIndentHorz(int value);
    int TextTabSize() const { return FTabSize; }
    void SetTabSize(int value);
    QFont FontOEM() const { return FFontOEM; }
    void SetFontOEM(const QFont &font) { FFontOEM = font; }
    THexViewerPopupCommands TextPopupCommands() const { return FPopupCommands; }
    void SetTextPopupCommands(THexViewerPopupCommands value) { FPopupCommands = value; }
    bool ScrollPageSize() const { return FScrollPageSize; }
    void SetScrollPageSize(bool value) { FScrollPageSize = value; }
    int MaxClipboardDataSizeMb() const { return FMaxClipboardDataSizeMb; }
    void SetMaxClipboardDataSizeMb(int value) { FMaxClipboardDataSizeMb = std::max(value, 8); }
    void SetMaxLength(THexViewerMode mode, int value);

    // Colours of the hex digits (1st and 2nd, 3rd and 4th byte of each group
    // of four), of their background, of the separator lines and of the
    // read-error text; seen at the next drawing.
    QColor TextColorHex() const { return FTextColorHex; }
    void SetTextColorHex(const QColor &value) { FTextColorHex = value; }
    QColor TextColorHex2() const { return FTextColorHex2; }
    void SetTextColorHex2(const QColor &value) { FTextColorHex2 = value; }
    QColor TextColorHexBack() const { return FTextColorHexBack; }
    void SetTextColorHexBack(const QColor &value) { FTextColorHexBack = value; }
    QColor TextColorLines() const { return FTextColorLines; }
    void SetTextColorLines(const QColor &value) { FTextColorLines = value; }
    QColor TextColorError() const { return FTextColorError; }
    void SetTextColorError(const QColor &value) { FTextColorError = value; }
    // Called when the user has changed the selection.
    using TNotifyEvent = std::function<void(THexViewer *)>;
    const TNotifyEvent &OnSelectionChange() const { return FOnSelectionChange; }
    void SetOnSelectionChange(TNotifyEvent handler) { FOnSelectionChange = std::move(handler); }
    // Called when the user has chosen a mode.
    const TNotifyEvent &OnModeChange() const { return FOnModeChange; }
    void SetOnModeChange(TNotifyEvent handler) { FOnModeChange = std::move(handler); }
    // Called when the file Open asked for has answered: opened or not, and
    // the file as its name led to it then.
    using TOpenEvent = std::function<void(THexViewer *, bool opened, const TFileInfo &info)>;
    void SetOnOpen(TOpenEvent handler) { FOnOpen = std::move(handler); }
    // The file as its name led to it when it was opened.
    const TFileInfo &OpenInfo() const { return FOpenInfo; }

    // State that the owner and tests may read.
    qint64 FileSize() const { return FSource.FileSize(); }
    bool FileOK() const { return FSource.FileOK(); }
    bool FileIsEmpty() const { return FSource.FileIsEmpty(); }
    bool SourceAssigned() const { return FSource.SourceAssigned(); }
    THexViewerSource SourceKind() const { return FSource.SourceType(); }
    // Changes whenever another source (or the same file anew) is loaded.
    quint64 SourceGeneration() const { return FSource.Generation(); }
    // Opens a descriptor of the shown file for a search, on the search's
    // own thread (it may wait for the file's volume); empty for a stream.
    TFileOpener SearchFileOpener() const { return FSource.ReadHandleOpener(); }
    // The shown file's descriptor is let go this long after its last read
    // and opened again by name when the view needs bytes it has not kept.
    int IdleCloseDelay() const { return FIdleCloseMs; }
    void SetIdleCloseDelay(int ms);
    qint64 NormalizedPos(qint64 pos) const { return FSource.NormalizedPos(pos); }
    qint64 PosLast() const { return FSource.PosLast(); }
    qint64 ViewPos() const { return FViewPos; }
    bool ViewAtEnd() const { return FViewAtEnd; }
    int HViewPos() const { return FHViewPos; }
    qint64 BufferPos() const { return FSource.BufferPos(); }
    qint64 BufferAllocSize() const { return FSource.BufferAllocSize(); }
    int HexOffsetLen() const { return FLayout.HexOffsetLen(); }
    THexViewerUnicodeFormat UnicodeFormat() const { return FSource.UnicodeFormat(); }
    qint64 SelStart() const { return FSelection.Start(); }
    qint64 SelLength() const { return FSelection.Length(); }
    const TStrPositions &Strings() const { return FLayout.Lines(); }
    // The layout of the view as it is now.
    const TViewerLayout &Layout() const;
    const QImage &Bitmap() const { return FBitmap; }
    int CharSize() const { return FSource.CharSize(); }
    int LinesNum() const { return Layout().LinesNum(); }
    qint64 ColsNum() const { return FLayout.ColsNum(); }
    int CellWidth() const { return Layout().CellWidth(); }
    // The lines of the last drawing, as a screen reader reads them.
    QStringList VisibleLines() const;
    // Place of one character of a line in view, in viewport coordinates.
    QRect LineCharRect(int line, int column) const;
    QAction *MenuItemCopy() const { return FMenuItemCopy; }
    QAction *MenuItemCopyHex() const { return FMenuItemCopyHex; }
    QAction *MenuItemSelectLine() const { return FMenuItemSelectLine; }
    QAction *MenuItemSelectAll() const { return FMenuItemSelectAll; }
    QAction *MenuItemSep() const { return FMenuItemSep; }
    // The checked entry of each mode in the pop-up menu.
    QAction *MenuItemMode(THexViewerMode mode) const { return FMenuItemModes[mode]; }
    QMenu *Menu() const { return FMenu; }

    // Drawing.
    void Redraw(bool doPaintBitmap);

    // Navigation.
    qint64 FindLinePos(qint64 startPos, THexViewerDirection dir, QString &line);
    void PosNextLineFrom(qint64 startPos, int lines, THexViewerDirection dir, bool redraw);
    void PosNextLine(int lines, THexViewerDirection dir);
    void PosAt(qint64 pos, bool redraw);
    void PosInc(qint64 n);
    void PosDec(qint64 n);
    void PosLineUp(int n);
    void PosLineDown(int n);
    void PosPageUp();
    void PosPageDown();
    void PosBegin(bool redraw);
    void PosEnd(bool redraw);
    qint64 PosMax() const { return Layout().PosMax(FSource.FileSize()); }
    void SetPosOffset(qint64 pos, bool redraw);
    void HPosAt(int pos, bool redraw);
    void HPosInc(int n) { HPosAt(FHViewPos + n, true); }
    void HPosDec(int n) { HPosAt(FHViewPos - n, true); }
    void HPosBegin() { HPosAt(0, true); }
    void HPosEnd() { HPosAt(2147483647, true); }
    void HPosLeft() { HPosDec(cArrowScrollSize); }
    void HPosRight() { HPosInc(cArrowScrollSize); }
    void HPosPageLeft();
    void HPosPageRight();
    int HPosWidth() const;
    int HPosMax() const;
    void Scroll(qint64 pos, int indentVert, int indentHorz, bool redraw);
    // The scroll-bar codes: 0 line up/left ... 7 bottom/end; 4 and 5 carry a thumb step.
    void VScrollCode(int code, int thumb);
    void HScrollCode(int code, int thumb);

    // Selection and clipboard.
    void SetSelection(qint64 start, qint64 length, bool scroll, bool fireEvent);
    void SelectAll();
    void SelectNone(bool fireEvent);
    void SelectLineAtPos(qint64 pos, bool wordOnly);
    void CopyToClipboard(bool asHex);
    QByteArray GetSelText();
    QByteArray GetSelTextA();
    QString GetSelTextW();
    qint64 MousePosition(int x, int y) const;
    void UpdateMenu();

    // Mouse steps, callable without synthesising events.
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void MouseMove(int x, int y);
    void MouseUp(Qt::MouseButton button);
    void DblClick();
    void TimerTimer();
    bool AutoScrollActive() const;
    bool KeyDown(int key, Qt::KeyboardModifiers shift);
    void SetPopupPos(const QPoint &pos) { FMousePopupPos = pos; }

    // Find, go to and the position readout.
    void ShowFind();
    void ShowGoTo();
    void FindNext(bool backward);
    TViewerFindBar *FindBar() const { return FFindBar; }
    QAction *MenuItemFind() const { return FMenuItemFind; }
    QAction *MenuItemGoTo() const { return FMenuItemGoTo; }
    // How typed text is written in the current mode and encoding.
    TSearchEncoding SearchEncoding() const;
    // Makes room for the find bar below the view, or gives it back.
    void PlaceFindBar();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void InitData();
    void FreeData();
    // What a file read again after a change keeps of the view.
    struct TReloadView {
        qint64 ViewPos = 0;
        int HViewPos = 0;
        qint64 SelStart = 0;
        qint64 SelLength = 0;
        bool AtEnd = false;
    };
    void StartOpen(const TReloadView *reload);
    void FileOpened(TViewerOpened &opened, bool reloaded, const TReloadView &reload);
    void FollowStatArrived(const TFileInfo &byName, bool openOk, const TFileInfo &open);
    // Truncated, rewritten or replaced: read again, the view kept.
    void ReloadKeepingView();
    // Whether the view stands at the file's end, to stay there as it grows.
    bool ViewFollowsEnd() const;
    // The pause after the last read, after which the file is let go.
    void ArmIdleClose();
    void IdleCloseDue();
    // The file laid out anew for another mode, from the blocks at hand.
    void RelayFile();
    bool LoadStream();
    void ReadBuffer();
    // Asks the workers for the blocks the source wants.
    void RequestBlocks();
    void BlockArrived(qint64 index, const TViewerBytes &read);
    void CopyBytes(const QByteArray &bytes, bool asHex);
    void InitHexOffsetLen();
    void MsgError(const QString &text);
    void MsgReadError();
    QFont ActiveFont() const;
    // The layout follows the source's mode and longest line as they change.
    void SyncLayoutSource();
    const TTextMeasure &Measure() const;
    void UpdateWrapSetup(const TTextMeasure &m);

    void RedrawEmpty();
    void DrawText(QPainter &p, const TTextMeasure &m, qint64 &pageSize);
    void DrawBinary(QPainter &p, const TTextMeasure &m);
    void DrawHex(QPainter &p, const TTextMeasure &m);
    void DrawReadError(QPainter &p, const TTextMeasure &m);
    // Cells whose bytes are still on their way.
    void DrawPending(QPainter &p, const TTextMeasure &m, int x, int y, int cells, int step);
    void SelectLine(QPainter &p, const TTextMeasure &m, const QString &s, int x, int y, qint64 pos, bool hexCell,
                    const std::vector<int> *starts = nullptr);
    void SetVScrollBar(qint64 pageSize);
    void SetHScrollBar();
    void HideScrollBar(bool horz);
    void SetBar(bool horz, int max, int page, int pos);
    int ClientWidth() const;
    int ClientHeight() const;
    void DoSelectionChange();
    void OnBarAction(bool horz, int action);
    void MouseMoveAction(int x, int y);

    TServices FServices;
    TViewerSource FSource;
    std::unique_ptr<TIoChannel> FIo;
    bool FOpening = false;
    bool FFollowing = false;
    bool FCopying = false;
    // A move by lines that waits for the bytes it needs; run again as they come.
    std::function<void()> FDeferredMove;
    TOpenEvent FOnOpen;
    TFileInfo FOpenInfo;
    QString FFileName;
    QIODevice *FStream = nullptr; // not owned
    QImage FBitmap;
    QTimer *FTimer = nullptr;
    QTimer *FIdleTimer = nullptr;
    int FIdleCloseMs = cIdleCloseMs;
    QString FFileQueue; // the I/O service's queue of the file's volume
    // The view's size and font are taken in whenever the layout is asked:
    // the viewport changes size under the find bar without a resize of the
    // control.
    mutable TViewerLayout FLayout;
    TViewerSelection FSelection;
    QMenu *FMenu = nullptr;
    QAction *FMenuItemCopy = nullptr;
    QAction *FMenuItemCopyHex = nullptr;
    QAction *FMenuItemSelectLine = nullptr;
    QAction *FMenuItemSelectAll = nullptr;
    QAction *FMenuItemSep = nullptr;
    QAction *FMenuItemModeSep = nullptr;
    QAction *FMenuItemModes[4] = {};
    qint64 FViewPos = 0;
    bool FViewAtEnd = false;
    int FHViewPos = 0;
    int FHViewWidth = 0;
    THexViewerEncoding FEncoding = vencANSI;
    bool FTextWidthFit = false;
    bool FTextWidthFitHex = false;
    bool FTextWrap = false;
    int FSearchIndentVert = 5;
    int FSearchIndentHorz = 5;
    int FTabSize = 8;
    THexViewerPopupCommands FPopupCommands =
        PopupCommandBit(vpcmdCopy) | PopupCommandBit(vpcmdCopyHex) | PopupCommandBit(vpcmdSelectAll);
    int FMaxClipboardDataSizeMb = cMaxClipboardDataSizeMb;
    QFont FFontOEM;
    bool FScrollPageSize = true;
    QPoint FMousePopupPos{-1, -1};
    QColor FTextColorHex{0x00, 0x00, 0x80};
    QColor FTextColorHex2{0x00, 0x00, 0xFF};
    QColor FTextColorHexBack = cLLtGray2;
    QColor FTextColorLines{0x80, 0x80, 0x80};
    QColor FTextColorError{0xFF, 0x00, 0x00};
    TNotifyEvent FOnSelectionChange;
    TNotifyEvent FOnModeChange;
    bool FInRedraw = false;
    bool FRedrawAgain = false;
    mutable std::unique_ptr<TTextMeasure> FMeasureCache;
    mutable QString FMeasureKey;
    // Glyphs of printable ASCII: text of one colour is drawn in one run.
    QRawFont FRawFont;
    QString FRawFontKey;
    quint32 FAsciiGlyphs[95] = {};
    bool FAsciiGlyphsOk = false;
    std::vector<QRect> FMarks;
    bool PrepareGlyphs(const QFont &font, int cellWidth);
    void CreateEncodingMenu();
    void UpdateEncodingMenu();
    QByteArray FCodePage;
    QMenu *FMenuEncoding = nullptr;
    QAction *FMenuItemEncodingSep = nullptr;


    void SetupFind();
    void UpdateFindMenu();
    bool FindKeyDown(int key, Qt::KeyboardModifiers shift);
    // Whether Escape belongs to the find bar now rather than to the window's shortcuts.
    bool FindBarTakesEscape() const;
    TViewerFindBar *FFindBar = nullptr;
    QAction *FMenuItemFindSep = nullptr;
    QAction *FMenuItemFind = nullptr;
    QAction *FMenuItemGoTo = nullptr;

    // Input edges: what a high-resolution wheel or touchpad sent short of a
    // whole line, and whether the thumb moved since it was pressed.
    void WheelLines(int lines);
    int FWheelRestY = 0;
    int FWheelRestX = 0;
    int FWheelPixelsY = 0;
    bool FThumbMoved = false;

    // The rows in view as a screen reader reads them (offset, byte cells and
    // text of a hex row; text lines with their tabs laid out).
public:
    QString AccessibleDefaultName() const override;
    qint64 AccessibleSelStart() const override { return FSelection.Start(); }
    qint64 AccessibleSelLength() const override { return FSelection.Length(); }
    void AccessibleSetSelection(qint64 start, qint64 length) override;
    void AccessibleScrollTo(qint64 pos) override;

protected:
    void BuildAccessibleLines(std::vector<TAccessibleLine> &lines) const override;
};
