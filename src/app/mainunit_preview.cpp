// The preview area below the file list: four viewers share it, exactly one
// of them visible and filling the area at a time.
#include "app/alignpanel.h"
#include "app/mainunit.h"
#include "app/textencodingbutton.h"
#include "app/textmemo.h"
#include "explorer/filelistview.h"
#include "hexviewer/hexviewer.h"
#include "platform/dialogs.h"
#include "platform/fileio.h"
#include "platform/filewatcher.h"
#include "platform/ioservice.h"
#include "platform/sysencoding.h"
#include "platform/volumes.h"
#include "readers/charencstreams.h"
#include "readers/imageload.h"
#include "readers/pictureview.h"
#include "readers/wavepanel.h"

#include <QApplication>
#include <QScrollBar>
#include <QTimer>

namespace
{
constexpr int cFileViewSplitterHeight = 5;
const QColor cWaitColor(0xEF, 0xEF, 0xEF);

// Says so when the stream holds only the head of the file.
QByteArray TruncationNote(const TCharEncStream &stream)
{
    // A device or FIFO has no size to tell.
    if (stream.Truncated() && stream.SourceSize() < 0)
        return QStringLiteral("\n\n[Only the first %1 MB of this file are shown.]")
            .arg(cMaxTextLoadSize >> 20)
            .toUtf8();
    if (stream.Truncated())
        return QStringLiteral("\n\n[Only the first %1 MB of this file of %2 MB are shown.]")
            .arg(cMaxTextLoadSize >> 20)
            .arg(stream.SourceSize() >> 20)
            .toUtf8();
    return {};
}

// Heads the last bytes of a log too long to show whole.
QByteArray TailNote()
{
    return QStringLiteral("[Only the last %1 MB of this file are shown.]\n").arg(cMaxTextLoadSize >> 20).toUtf8();
}

// What a memo holds as the file's own bytes: a unit cut at the end is read
// with the bytes still to come.
qint64 WholeUnits(const TCharEncStream &stream)
{
    const qint64 size = stream.Size();
    switch (const_cast<TCharEncStream &>(stream).GetUniStreamType()) {
    case ufUtf16le:
    case ufUtf16be:
        return size & ~qint64(1);
    case ufUtf32le:
    case ufUtf32be:
        return size & ~qint64(3);
    default:
        return size;
    }
}

// The most one look at a growing file reads; more comes with the next.
constexpr qint64 cMaxAppendRead = qint64(16) << 20;
// What one turn of the event loop takes of it.
constexpr qint64 cAppendSlice = qint64(256) << 10;
// Room kept behind a text for what a growing file adds, so that an append
// never moves the whole text: as much as the memo takes in before it reads
// the file's tail afresh. Address space only, until text fills it.
constexpr qint64 cGrowthRoom = cMaxTextLoadSize;
// The head of a text shown while the rest is read: a few screens' worth.
constexpr qint64 cTextHeadBytes = 64 * 1024;
} // namespace

// A text file read for the memo on a worker, with its lines found.
struct TLoadedText {
    bool Whole = false; // or only its head
    bool Tail = false;  // the last bytes of a log too long to show whole
    qint64 From = 0;    // the first byte read
    TTextLoad Load;
    TLineIndex Lines;
    TFileInfo Info; // as the file was before it was read
    std::string Error;
};

void TMainWindow::CreatePreviewControls()
{
    FileViewSplitter = new TSplitterBar(FilePanel);
    FileViewSplitter->setCursor(Qt::SplitVCursor);
    FileViewSplitter->setAccessibleName(QStringLiteral("Splitter between files and preview"));
    FileViewSplitter->SetMinSize(ExpListView->minimumHeight());
    FileViewSplitter->setGeometry(0, ExpListView->height() + 1, FilePanel->width(), cFileViewSplitterHeight);
    FilePanel->SetAlign(FileViewSplitter, TAlign::alTop);

    FileMemo = new TTextMemo(FilePanel);
    FileMemo->hide();
    QFont memoFont(QStringLiteral("Lucida Console"));
    memoFont.setPointSize(10);
    memoFont.setStyleHint(QFont::TypeWriter);
    memoFont.setFixedPitch(true);
    FileMemo->setFont(memoFont);
    FilePanel->SetAlign(FileMemo, TAlign::alNone);

    HexViewer = new THexViewer(FServices, FilePanel);
    FHexViewerMode = vbmodeHex; // until the user chooses another
    HexViewer->SetMode(FHexViewerMode);
    HexViewer->SetOnModeChange([this](THexViewer *viewer) { FHexViewerMode = viewer->Mode(); });
    // The viewer opens its file on a worker and says here how that went.
    HexViewer->SetOnOpen([this](THexViewer *viewer, bool opened, const TFileInfo &info) {
        if (!opened)
            FServices.Dialogs->ShowMessage(QStringLiteral("Error on loading into HexViewer"));
        if (FHexPreviewName.isEmpty() || viewer->FileName() != FServices.Volumes->ToNative(FHexPreviewName))
            return;
        FollowPreview(TLiveKind::Hex, FHexPreviewName, info);
    });
    FilePanel->SetAlign(HexViewer, TAlign::alClient);

    Image = new TPictureView(FilePanel);
    Image->hide();
    Image->SetCenter(true);
    Image->setAccessibleName(QStringLiteral("Picture preview"));
    FilePanel->SetAlign(Image, TAlign::alNone);

    WavePanel = new TWaveformPanel(FServices, FilePanel);
    WavePanel->hide();
    FilePanel->SetAlign(WavePanel, TAlign::alNone);

    // The memo reads the kept bytes again in the chosen encoding, staying at
    // the same line and column where the new text still has them.
    EncodingButton = new TTextEncodingButton(StatusBar1);
    StatusBar1->addPermanentWidget(EncodingButton);
    EncodingButton->OnChoose = [this](const QByteArray &name) {
        TCharEncStream *stream = EncodingButton->Stream();
        if (!stream)
            return;
        // A text that has grown since it was read is read again whole.
        if (stream->ContentReleased()) {
            try {
                ReloadMemo(name);
            } catch (const std::exception &) {
                (void)PreviewFileGone();
            }
            return;
        }
        const int top = FileMemo->verticalScrollBar()->value();
        const int left = FileMemo->horizontalScrollBar()->value();
        QByteArray text = EncodingButton->Redecode(name);
        if (const QByteArray note = TruncationNote(*stream); !note.isEmpty())
            text += note;
        FileMemo->SetText(std::move(text));
        FileMemo->verticalScrollBar()->setValue(top);
        FileMemo->horizontalScrollBar()->setValue(left);
    };

    FPreviewIo = std::make_unique<TIoChannel>(this);
    FLiveIo = std::make_unique<TIoChannel>(this);

    FPreviewWatcher = new TFileWatcher(this);
    connect(FPreviewWatcher, &TFileWatcher::Changed, this, &TMainWindow::PreviewFileChanged);
    connect(FPreviewWatcher, &TFileWatcher::Settled, this, &TMainWindow::PreviewFileSettled);
}

void TMainWindow::HideViewer(QWidget *viewer)
{
    viewer->hide();
    FilePanel->SetAlign(viewer, TAlign::alNone);
}

void TMainWindow::ShowViewer(QWidget *viewer)
{
    FilePanel->SetAlign(viewer, TAlign::alClient);
    viewer->show();
}

void TMainWindow::BeginPreview()
{
    FPreviewIo->NewGeneration();
    FTextLoading = false;
    FFollowPending = false;
    WavePanel->CancelLoad();
}

bool TMainWindow::PreviewPending() const
{
    return FTextLoading || FFollowPending || FLiveChecks.Watching || Image->Loading() || WavePanel->Loading() || HexViewer->Opening();
}

void TMainWindow::ClearViewer()
{
    BeginPreview();
    HideViewer(HexViewer);
    HexViewer->Open(QString(), true);
    HideViewer(Image);
    Image->ClearPicture();
    HideViewer(WavePanel);
    FileMemo->Clear();
    EncodingButton->Release();
    ShowViewer(FileMemo);
    StopFollowing();
}

void TMainWindow::LoadIntoMemo(const QString &fileName)
{
    HideViewer(HexViewer);
    HexViewer->Open(QString(), true);
    HideViewer(Image);
    Image->ClearPicture();
    HideViewer(WavePanel);
    // Until the text arrives, and should the file not load, a text preview
    // keeps the previous text, any other leaves the area blank. Nothing is
    // followed meanwhile: a change to the previous file must not bring its
    // preview back.
    StopFollowing();
    BeginPreview();
    FWholeTextShown = false;
    FHeadShown = false;
    FTextLoading = true;
    // The file is read on a worker, twice at once: its first screens, shown
    // as soon as they are decoded, and the whole text with its lines.
    const QString native = FServices.Volumes->ToNative(fileName);
    const QByteArray chosen = EncodingButton->ChosenFor(native);
    // The workers' own: the window and its services may go first.
    const std::shared_ptr<const ISystemEncoding> encoding = FServices.Encoding->Copy();
    for (const bool whole : {false, true}) {
        FPreviewIo->Request<TLoadedText>(
            native,
            [native, chosen, encoding, whole](const TIoCancel &cancel) {
                TLoadedText loaded;
                loaded.Whole = whole;
                try {
                    loaded.Info = StatPath(native);
                    // A short text comes whole as soon; a FIFO or a device is
                    // read once only, its bytes go to one reader.
                    if (!whole && (loaded.Info.Kind != TFileKind::Regular || loaded.Info.Size <= cTextHeadBytes))
                        return loaded;
                    loaded.Load = TTextEncodingButton::Read(native, encoding, chosen, 0, whole ? cGrowthRoom : 0,
                                                            whole ? -1 : cTextHeadBytes);
                    if (cancel.Cancelled())
                        return loaded;
                    if (whole) {
                        if (const QByteArray note = TruncationNote(*loaded.Load.Stream); !note.isEmpty())
                            loaded.Load.Text += note;
                    }
                    loaded.Lines.Build(loaded.Load.Text);
                } catch (const std::exception &e) {
                    loaded.Error = e.what();
                }
                return loaded;
            },
            [this, fileName](TLoadedText loaded) { ShowLoadedText(fileName, loaded); });
    }
}

void TMainWindow::ShowLoadedText(const QString &fileName, TLoadedText &loaded)
{
    if (!loaded.Whole) {
        if (FWholeTextShown || !loaded.Load.Stream)
            return;
        ShowViewer(FileMemo);
        FileMemo->SetText(std::move(loaded.Load.Text), std::move(loaded.Lines));
        FHeadShown = true;
        return;
    }
    FWholeTextShown = true;
    FTextLoading = false;
    // Raised from here, the failure reaches the application's handler as a
    // failed load always did.
    if (!loaded.Error.empty())
        throw std::runtime_error(loaded.Error);
    const qint64 read = WholeUnits(*loaded.Load.Stream);
    // The bytes stay with the encoding button while the text is on view, so
    // that another encoding can be chosen for them.
    QByteArray text = EncodingButton->Adopt(std::move(loaded.Load));
    // Shown first, so that the new text is laid out in its final size.
    ShowViewer(FileMemo);
    // The reader may have moved about in the head already: the view stays.
    if (FHeadShown)
        FileMemo->ReplaceText(std::move(text), std::move(loaded.Lines));
    else
        FileMemo->SetText(std::move(text), std::move(loaded.Lines));
    EncodingButton->show();
    FollowPreview(TLiveKind::Memo, fileName, loaded.Info);
    FLive.Read = read;
}

void TMainWindow::LoadIntoHexView(const QString &fileName)
{
    BeginPreview();
    HideViewer(FileMemo);
    FileMemo->Clear();
    EncodingButton->Release();
    HideViewer(Image);
    Image->ClearPicture();
    HideViewer(WavePanel);
    FilePanel->SetAlign(HexViewer, TAlign::alClient);
    if (HexViewer->Mode() != FHexViewerMode)
        HexViewer->SetMode(FHexViewerMode);
    // Followed once the file has answered (see the viewer's OnOpen): a change
    // to the previous file must not bring its preview back meanwhile.
    StopFollowing();
    FHexPreviewName = fileName;
    const QString native = FServices.Volumes->ToNative(fileName);
    const bool again = HexViewer->FileName() == native && HexViewer->SourceKind() == vfSrcFile;
    if (!HexViewer->Open(native, true))
        FServices.Dialogs->ShowMessage(QStringLiteral("Error on loading into HexViewer"));
    HexViewer->show();
    // The same file still open answers no more: it is followed as it is.
    if (again && !HexViewer->Opening())
        FollowPreview(TLiveKind::Hex, fileName, HexViewer->OpenInfo());
}

void TMainWindow::LoadIntoImage(const QString &fileName)
{
    BeginPreview();
    // Followed from the file's state as a worker finds it.
    StopFollowing();
    const QString native = FServices.Volumes->ToNative(fileName);
    FPreviewIo->Request<TFileInfo>(
        native, [native](const TIoCancel &) { return StatPath(native); },
        [this, fileName](TFileInfo info) {
            FFollowPending = false;
            FollowPreview(TLiveKind::Image, fileName, info);
        });
    FFollowPending = true;
    HideViewer(FileMemo);
    FileMemo->Clear();
    EncodingButton->Release();
    HideViewer(HexViewer); // its file stays, let go while it is not read
    HideViewer(WavePanel);
    ShowViewer(Image);

    // The cleared area, then the wait text, each on the screen before the
    // next step; painted now, without running events. The picture replaces
    // them when its decoder answers.
    Image->CanvasFillRect(QRect(0, 0, Image->width(), Image->height()), cWaitColor);
    Image->repaint();
    const QString wait = QStringLiteral("Please wait a moment ..");
    Image->CanvasTextOut((Image->width() - Image->CanvasTextWidth(wait)) / 2, Image->height() / 2, wait);
    Image->repaint();
    try {
        (void)LoadImage(Image, FServices.Volumes->ToNative(fileName), *FServices.Dialogs);
    } catch (...) {
        FServices.Dialogs->ShowMessage(QStringLiteral("Exception on LoadImage()"));
    }
}

void TMainWindow::LoadIntoWavePanel(const QString &fileName)
{
    BeginPreview();
    HideViewer(FileMemo);
    FileMemo->Clear();
    EncodingButton->Release();
    HideViewer(HexViewer); // its file stays, let go while it is not read
    HideViewer(Image);
    Image->ClearPicture();
    ShowViewer(WavePanel);
    StopFollowing();
    // Read on a worker; followed from the state it was read in.
    WavePanel->LoadFile(FServices.Volumes->ToNative(fileName),
                        [this, fileName](const TFileInfo &info) { FollowPreview(TLiveKind::Wave, fileName, info); });
    update();
}

TIoChannel &TMainWindow::StartIo()
{
    if (!FStartIo)
        FStartIo = std::make_unique<TIoChannel>(this);
    return *FStartIo;
}

void TMainWindow::StopFollowing()
{
    FLive = TLivePreview();
    FPreviewWatcher->Unwatch();
    FLiveIo->NewGeneration();
    FLiveChecks = TLiveChecks();
}

// The name comes by value: callers pass FLive.Name itself.
void TMainWindow::FollowPreview(TLiveKind kind, QString fileName, const TFileInfo &info)
{
    StopFollowing();
    FLive.Kind = kind;
    FLive.Name = std::move(fileName);
    FLive.Native = FServices.Volumes->ToNative(FLive.Name);
    RememberLiveFile(info);
    // Only a regular file changes in a way worth following. Its folder's
    // watch is added by a worker of its volume.
    if (info.Kind != TFileKind::Regular)
        return;
    const QString native = FLive.Native;
    FLiveChecks.Watching = true;
    FLiveIo->Request<int>(
        native, [watch = FPreviewWatcher->WatchLater(native)](const TIoCancel &) { return watch(); },
        [this, native](int wd) {
            FLiveChecks.Watching = false;
            if (FLive.Native != native || !FPreviewWatcher->Adopt(native, wd))
                return;
            // What was written between the file's read and its watch is
            // looked at now.
            PreviewFileChanged();
        });
}

void TMainWindow::AskLiveFile(bool &asking, bool &again, std::function<void(const TFileInfo &)> then)
{
    // One question at a time, so that answers come in the order asked; what
    // changed meanwhile is asked about once the answer is in.
    if (asking) {
        again = true;
        return;
    }
    asking = true;
    const QString native = FLive.Native;
    const QString name = FLive.Name;
    FLiveIo->Request<TFileInfo>(
        native, [native](const TIoCancel &) { return StatPath(native); },
        [this, name, &asking, &again, then = std::move(then)](TFileInfo info) {
            asking = false;
            if (FLive.Kind == TLiveKind::None || FLive.Name != name)
                return;
            then(info);
            if (again && !asking) {
                again = false;
                AskLiveFile(asking, again, then);
            }
        });
}

void TMainWindow::RememberLiveFile(const TFileInfo &info)
{
    FLive.Device = info.Device;
    FLive.Inode = info.Inode;
    FLive.Size = info.Size;
    FLive.ModifiedNs = info.ModifiedNs;
}

bool TMainWindow::PreviewFileGone()
{
    HideViewer(HexViewer);
    HexViewer->Open(QString(), true);
    HideViewer(Image);
    Image->ClearPicture();
    HideViewer(WavePanel);
    EncodingButton->Release();
    ShowViewer(FileMemo);
    FileMemo->SetText(QStringLiteral("The file was deleted or renamed: %1").arg(FLive.Name).toUtf8());
    FLive.Gone = true;
    return true;
}

void TMainWindow::PreviewFileChanged()
{
    if (FLive.Kind == TLiveKind::None)
        return;
    AskLiveFile(FLiveChecks.Changing, FLiveChecks.ChangedAgain,
                [this](const TFileInfo &info) { LiveFileChanged(info); });
}

void TMainWindow::LiveFileChanged(const TFileInfo &info)
{
    if (info.Kind != TFileKind::Regular) {
        if (!FLive.Gone)
            PreviewFileGone();
        return;
    }
    const TLiveKind kind = FLive.Kind;
    if (FLive.Gone) {
        // The name is back: previewed anew, as when it was selected.
        if (kind == TLiveKind::Memo || kind == TLiveKind::Hex) {
            const QString name = FLive.Name;
            try {
                kind == TLiveKind::Memo ? LoadIntoMemo(name) : LoadIntoHexView(name);
            } catch (const std::exception &) {
                // Back but unreadable: said so, and no longer followed.
                FLive.Name = name;
                (void)PreviewFileGone();
            }
        }
        return; // a picture or a sound waits for the writing to settle
    }
    try {
        if (kind == TLiveKind::Memo)
            FollowMemo();
        else if (kind == TLiveKind::Hex)
            (void)HexViewer->FollowFile();
        else if (kind == TLiveKind::Wave && info.Device == FLive.Device && info.Inode == FLive.Inode &&
                 info.Size > FLive.Size) {
            // A recording being written: its overview takes the new samples
            // as they come; anything else waits for the writing to settle.
            WavePanel->FollowFile();
            RememberLiveFile(info);
        }
    } catch (const std::exception &) {
        (void)PreviewFileGone();
    }
}

void TMainWindow::PreviewFileSettled()
{
    if (FLive.Kind != TLiveKind::Image && FLive.Kind != TLiveKind::Wave)
        return;
    AskLiveFile(FLiveChecks.Settling, FLiveChecks.SettledAgain,
                [this](const TFileInfo &info) { LiveFileSettled(info); });
}

void TMainWindow::LiveFileSettled(const TFileInfo &info)
{
    const TLiveKind kind = FLive.Kind;
    if (kind != TLiveKind::Image && kind != TLiveKind::Wave)
        return;
    if (info.Kind != TFileKind::Regular) {
        if (!FLive.Gone)
            PreviewFileGone();
        return;
    }
    if (!FLive.Gone && info.Device == FLive.Device && info.Inode == FLive.Inode && info.Size == FLive.Size &&
        info.ModifiedNs == FLive.ModifiedNs)
        return;
    const QString name = FLive.Name;
    if (kind == TLiveKind::Image) {
        // The picture on view goes first: drawn again at another size, it
        // would ask for its file, which now holds another picture.
        Image->ClearPicture();
        LoadIntoImage(name);
    } else if (!FLive.Gone && WavePanel->isVisible()) {
        // Reads what was appended, or the whole file when it changed otherwise.
        WavePanel->FollowFile([this, name](const TFileInfo &read) {
            if (FLive.Kind == TLiveKind::Wave && FLive.Name == name)
                RememberLiveFile(read);
        });
    } else {
        LoadIntoWavePanel(name);
    }
}

struct TMainWindow::TMemoGrowth {
    TFileInfo Info;
    bool Opened = false; // the file was opened to read what was appended
    QByteArray Appended; // the first slice of it
};

void TMainWindow::FollowMemo()
{
    // A reading under way takes the file as it finds it; what comes after
    // is looked at when it is done.
    if (FTextLoading || FLive.Kind != TLiveKind::Memo)
        return;
    if (FLiveChecks.Growing) {
        FLiveChecks.GrewAgain = true;
        return;
    }
    FLiveChecks.Growing = true;
    // The file's state, and what was appended if it is the same file grown,
    // a slice at a time, so that a fast writer never holds anything up for
    // long.
    const QString native = FLive.Native;
    const QString name = FLive.Name;
    const qint64 end = FLive.From + FLive.Read;
    const quint64 device = FLive.Device;
    const quint64 inode = FLive.Inode;
    FLiveIo->Request<TMemoGrowth>(
        native,
        [native, end, device, inode](const TIoCancel &) {
            TMemoGrowth growth;
            growth.Info = StatPath(native);
            const TFileInfo &info = growth.Info;
            if (info.Kind != TFileKind::Regular || info.Device != device || info.Inode != inode || info.Size <= end ||
                info.Size - end > cMaxAppendRead)
                return growth;
            int error = 0;
            const TUniqueFd fd = OpenRegularReadOnly(native, &error);
            if (!fd)
                return growth;
            growth.Opened = true;
            const qint64 slice = std::min(info.Size - end, cAppendSlice);
            growth.Appended = QByteArray(slice, Qt::Uninitialized);
            const qint64 got = ReadFullyAt(fd.Get(), end, growth.Appended.data(), slice);
            growth.Appended.truncate(std::max<qint64>(got, 0));
            return growth;
        },
        [this, name](TMemoGrowth growth) {
            FLiveChecks.Growing = false;
            if (FLive.Kind != TLiveKind::Memo || FLive.Name != name || FLive.Gone)
                return;
            try {
                TakeMemoGrowth(growth);
            } catch (const std::exception &) {
                (void)PreviewFileGone();
                return;
            }
            if (FLiveChecks.GrewAgain) {
                FLiveChecks.GrewAgain = false;
                FollowMemo();
            }
        });
}

void TMainWindow::TakeMemoGrowth(const TMemoGrowth &growth)
{
    if (FTextLoading)
        return;
    TCharEncStream *stream = EncodingButton->Stream();
    const TFileInfo &info = growth.Info;
    const qint64 end = FLive.From + FLive.Read;
    const bool replaced = info.Device != FLive.Device || info.Inode != FLive.Inode;
    // The file as it was read: nothing to follow (a text past the memo's
    // bound is then longer than what the memo holds).
    if (!replaced && stream && info.Size == FLive.Size && info.ModifiedNs == FLive.ModifiedNs)
        return;
    if (!stream || replaced || info.Size < end || FLive.Read == 0 ||
        (info.Size == end && info.ModifiedNs != FLive.ModifiedNs)) {
        // Rewritten, truncated or replaced, or first text in an empty file
        // (whose encoding is still to be found): read again.
        ReloadMemo();
        return;
    }
    if (info.Size == end)
        return;
    FLive.ModifiedNs = info.ModifiedNs;
    if (!FLive.Tail && info.Size > cMaxTextLoadSize) {
        // Grown past what the memo holds: the head stays, unless the reader
        // follows the end, who then gets the file's last bytes.
        if (FileMemo->AtEnd())
            ReloadMemo();
        return;
    }
    const qint64 grown = info.Size - end;
    if (grown > cMaxAppendRead || (FLive.Tail && FileMemo->TextSize() + grown > 2 * cMaxTextLoadSize)) {
        ReloadMemo();
        return;
    }
    if (!growth.Opened) {
        ReloadMemo();
        return;
    }
    const qint64 got = growth.Appended.size();
    if (got <= 0)
        return;
    // The memo now holds the only copy of the text, which grows in place.
    if (!stream->ContentReleased())
        stream->ReleaseContent();
    FileMemo->AppendText(stream->DecodeAppended(growth.Appended));
    FLive.Read += got;
    FLive.Size = end + got;
    if (got < grown && !FLive.MorePending) {
        FLive.MorePending = true;
        QTimer::singleShot(0, this, [this, name = FLive.Name] {
            if (FLive.Kind != TLiveKind::Memo || FLive.Name != name || FLive.Gone)
                return;
            FLive.MorePending = false;
            FollowMemo();
        });
    }
}

void TMainWindow::ReloadMemo(std::optional<QByteArray> encoding)
{
    // Read again on a worker; what the memo shows meanwhile stays, and so
    // does the encoding button's stream until the new one arrives.
    const QString native = FLive.Native;
    const QString name = FLive.Name;
    // A log beyond the memo's bound that is followed at its end shows its end.
    const bool followEnd = FLive.Tail || FileMemo->AtEnd();
    const QByteArray chosen = encoding ? *encoding : EncodingButton->ChosenFor(native);
    const std::shared_ptr<const ISystemEncoding> systemEncoding = FServices.Encoding->Copy();
    FPreviewIo->NewGeneration();
    FTextLoading = true;
    FPreviewIo->Request<TLoadedText>(
        native,
        [native, followEnd, chosen, systemEncoding](const TIoCancel &cancel) {
            TLoadedText loaded;
            loaded.Whole = true;
            try {
                loaded.Info = StatPath(native);
                if (loaded.Info.Kind != TFileKind::Regular)
                    return loaded;
                loaded.Tail = loaded.Info.Size > cMaxTextLoadSize && followEnd;
                loaded.From = loaded.Tail ? (loaded.Info.Size - cMaxTextLoadSize + 3) & ~qint64(3) : 0;
                loaded.Load = TTextEncodingButton::Read(native, systemEncoding, chosen, loaded.From, cGrowthRoom);
                if (cancel.Cancelled())
                    return loaded;
                QByteArray &text = loaded.Load.Text;
                if (loaded.Tail) {
                    // The tail starts at the first whole line, with room to grow.
                    const qsizetype lf = text.indexOf('\n');
                    const QByteArrayView lines = lf >= 0 ? QByteArrayView(text).sliced(lf + 1) : QByteArrayView(text);
                    QByteArray shown;
                    shown.reserve(TailNote().size() + lines.size() + cGrowthRoom);
                    shown += TailNote();
                    shown += lines;
                    text = std::move(shown);
                } else if (const QByteArray note = TruncationNote(*loaded.Load.Stream); !note.isEmpty()) {
                    text += note;
                }
                loaded.Lines.Build(text);
            } catch (const std::exception &e) {
                loaded.Error = e.what();
            }
            return loaded;
        },
        [this, name, encoding](TLoadedText loaded) {
            FTextLoading = false;
            if (FLive.Kind != TLiveKind::Memo || FLive.Name != name)
                return;
            if (!loaded.Error.empty() || !loaded.Load.Stream) {
                PreviewFileGone();
                return;
            }
            const qint64 read = WholeUnits(*loaded.Load.Stream);
            const qint64 streamSize = loaded.Load.Stream->Size();
            QByteArray text = EncodingButton->Adopt(std::move(loaded.Load));
            if (encoding)
                EncodingButton->RememberChoice(*encoding);
            FileMemo->ReplaceText(std::move(text), std::move(loaded.Lines));
            EncodingButton->show();
            FLive.From = loaded.From;
            FLive.Read = read;
            FLive.Tail = loaded.Tail;
            FLive.Gone = false;
            RememberLiveFile(loaded.Info);
            FLive.Size = loaded.From + streamSize;
            // What was written while it was read is taken now.
            QTimer::singleShot(0, this, [this, name] {
                if (FLive.Kind != TLiveKind::Memo || FLive.Name != name || FLive.Gone || FTextLoading)
                    return;
                try {
                    FollowMemo();
                } catch (const std::exception &) {
                    (void)PreviewFileGone();
                }
            });
        });
}
