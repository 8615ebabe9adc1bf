// The preview area below the file list: four viewers share it, exactly one
// of them visible and filling the area at a time.
#include "app/alignpanel.h"
#include "app/mainunit.h"
#include "app/textencodingbutton.h"
#include "app/textmemo.h"
#include "explorer/filelistview.h"
#include "hexviewer/hexviewer.h"
#include "platform/dialogs.h"
#include "platform/volumes.h"
#include "readers/charencstreams.h"
#include "readers/imageload.h"
#include "readers/pictureview.h"
#include "readers/wavepanel.h"

#include <QApplication>
#include <QScrollBar>

namespace {
constexpr int cFileViewSplitterHeight = 5;
const QColor cWaitColor(0xEF, 0xEF, 0xEF);

// Says so when the stream holds only the head of the file.
QByteArray TruncationNote(const TCharEncStream &stream)
{
    // A device or FIFO has no size to tell.
    if (stream.Truncated() && stream.SourceSize() < 0)
        return QStringLiteral("\n\n[Only the first %1 MB of this file are shown.]").arg(cMaxTextLoadSize >> 20).toUtf8();
    if (stream.Truncated())
        return QStringLiteral("\n\n[Only the first %1 MB of this file of %2 MB are shown.]")
            .arg(cMaxTextLoadSize >> 20)
            .arg(stream.SourceSize() >> 20)
            .toUtf8();
    return {};
}
} // namespace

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
        const int top = FileMemo->verticalScrollBar()->value();
        const int left = FileMemo->horizontalScrollBar()->value();
        QByteArray text = EncodingButton->Redecode(name);
        if (const QByteArray note = TruncationNote(*stream); !note.isEmpty())
            text += note;
        FileMemo->SetText(std::move(text));
        FileMemo->verticalScrollBar()->setValue(top);
        FileMemo->horizontalScrollBar()->setValue(left);
    };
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

void TMainWindow::ClearViewer()
{
    HideViewer(HexViewer);
    HexViewer->Open(QString(), true);
    HideViewer(Image);
    Image->ClearPicture();
    HideViewer(WavePanel);
    FileMemo->Clear();
    EncodingButton->Release();
    ShowViewer(FileMemo);
}

void TMainWindow::LoadIntoMemo(const QString &fileName)
{
    HideViewer(HexViewer);
    HexViewer->Open(QString(), true);
    HideViewer(Image);
    Image->ClearPicture();
    HideViewer(WavePanel);
    // Should the file not load, the exception leaves from here: after a text
    // preview the memo keeps the previous text, after any other the area stays
    // blank, until the next preview succeeds.
    // The bytes stay with the encoding button while the text is on view, so
    // that another encoding can be chosen for them.
    QByteArray text = EncodingButton->Load(FServices.Volumes->ToNative(fileName), FServices.Encoding);
    if (const QByteArray note = TruncationNote(*EncodingButton->Stream()); !note.isEmpty())
        text += note;
    // Shown first, so that the new text is laid out in its final size.
    ShowViewer(FileMemo);
    FileMemo->SetText(std::move(text));
    EncodingButton->show();
}

void TMainWindow::LoadIntoHexView(const QString &fileName)
{
    HideViewer(FileMemo);
    FileMemo->Clear();
    EncodingButton->Release();
    HideViewer(Image);
    Image->ClearPicture();
    HideViewer(WavePanel);
    FilePanel->SetAlign(HexViewer, TAlign::alClient);
    if (HexViewer->Mode() != FHexViewerMode)
        HexViewer->SetMode(FHexViewerMode);
    if (!HexViewer->Open(FServices.Volumes->ToNative(fileName), true))
        FServices.Dialogs->ShowMessage(QStringLiteral("Error on loading into HexViewer"));
    HexViewer->show();
}

void TMainWindow::LoadIntoImage(const QString &fileName)
{
    HideViewer(FileMemo);
    FileMemo->Clear();
    EncodingButton->Release();
    HideViewer(HexViewer); // its file stays open
    HideViewer(WavePanel);
    ShowViewer(Image);

    Image->CanvasFillRect(QRect(0, 0, Image->width(), Image->height()), cWaitColor);
    QCoreApplication::processEvents();
    const QString wait = QStringLiteral("Please wait a moment ..");
    Image->CanvasTextOut((Image->width() - Image->CanvasTextWidth(wait)) / 2, Image->height() / 2, wait);
    QCoreApplication::processEvents();
    try {
        (void)LoadImage(Image, FServices.Volumes->ToNative(fileName), *FServices.Dialogs);
    } catch (...) {
        FServices.Dialogs->ShowMessage(QStringLiteral("Exception on LoadImage()"));
    }
}

void TMainWindow::LoadIntoWavePanel(const QString &fileName)
{
    HideViewer(FileMemo);
    FileMemo->Clear();
    EncodingButton->Release();
    HideViewer(HexViewer); // its file stays open
    HideViewer(Image);
    Image->ClearPicture();
    ShowViewer(WavePanel);
    WavePanel->LoadFile(FServices.Volumes->ToNative(fileName));
    update();
}
