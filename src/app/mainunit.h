#pragma once
// The main window: tool bar and trace box at the top, the folder tree on the
// left, the file list above the preview pane on the right, and a status bar.

#include "app/version.h"
#include "platform/services.h"

#include <QMainWindow>
#include <QPointer>
#include <QStatusBar>

#include <cstdint>
#include <memory>
#include <optional>

class TIoChannel;

class TFileWatcher;
struct TFileInfo;
struct TLoadedText;

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QToolBar;
class QToolButton;
class QWidget;
class TTextMemo;
class TTraceMemo;
class TNotificationEvent;
class TFileTreeView;
class TFileListView;
class THexViewer;
class TPictureView;
class TWaveformPanel;
class TAlignPanel;
class TSplitterBar;
class TDeferredDialogs;
class TTextEncodingButton;
enum THexViewerMode : std::uint8_t;

// A status bar of fixed panels; only the last one ever receives text.
class TStatusPanels : public QStatusBar
{
    Q_OBJECT
public:
    TStatusPanels(int count, int width, QWidget *parent);
    void SetPanelText(int index, const QString &text);
    QString PanelText(int index) const;
    int PanelCount() const { return int(FPanels.size()); }

private:
    QList<QLabel *> FPanels;
};

class TMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit TMainWindow(const TServices &services, QWidget *theOwner = nullptr);
    ~TMainWindow() override;

    static constexpr const char *VERSION_STRING = cNorvaneVersion;
    static constexpr const char *DATE_STRING = "2016-04-02";

    // Form components.
    QAction *ActionPlayAllWavFiles = nullptr;
    QAction *ActionAbout = nullptr;
    QMenu *MenuFile = nullptr;
    QAction *mClose = nullptr;
    QAction *MenuItem1 = nullptr;         // File > "Print List of Files"
    QAction *MenuItemStopSound = nullptr; // "Stop Sound", also on Escape
    QAction *MenuItemAbout = nullptr;
    QAction *ActionShowHidden = nullptr; // Ctrl+H: dot files in the list and the tree
    QMenu *MenuItemHelp = nullptr;
    QAction *PopupMenuItemStartProgram = nullptr;
    QAction *PopupMenuItem_ListView_ShowFileList = nullptr;
    QMenu *PopupMenuListView = nullptr;
    TStatusPanels *StatusBar1 = nullptr; // the window's status bar; sound failures show in its last panel
    QWidget *TopPanel = nullptr;
    TAlignPanel *MainPanel = nullptr; // children laid out by alignment
    QToolBar *ToolBar1 = nullptr;     // the tool bar with Close and Play all
    QToolButton *ToolButtonClose = nullptr;
    QToolButton *ToolButtonPlayAllWavFiles = nullptr;
    QComboBox *ComboBox = nullptr; // the trace box: the last notification's name and path

    // Explorer controls.
    TFileTreeView *ExpTreeView = nullptr;
    TFileListView *ExpListView = nullptr;
    TAlignPanel *FilePanel = nullptr; // the list aligned to the top, the preview in the client area
    TSplitterBar *VerticalSplitter = nullptr;

    // Preview controls.
    TSplitterBar *FileViewSplitter = nullptr;
    TTextMemo *FileMemo = nullptr;
    THexViewer *HexViewer = nullptr;
    TPictureView *Image = nullptr; // the picture preview
    TWaveformPanel *WavePanel = nullptr;
    TTextEncodingButton *EncodingButton = nullptr; // the text preview's encoding, in the status bar

    const TServices &Services() const { return FServices; }

    // Handlers.
    void FormResize();
    void mCloseClick();
    void ToolButtonCloseClick();
    void ActionAboutExecute();
    void MenuItem1Click();
    void StopSoundClick();
    void FileListViewMouseDown(const QPoint &pos);

    // Notification handlers.
    void MSG_TREEVIEW_SELECTIONCHANGED();
    void MSG_TREEVIEW_SELECTNODE();
    void MSG_TREEVIEW_EXPAND();
    void MSG_LISTVIEW_FILESELECTED();
    void MSG_LISTVIEW_FILEDOUBLECLICKED();
    void MSG_LISTVIEW_UPDATE();
    void MSG_LISTVIEW_INVALIDATEDRIVE();

    // Preview.
    void ClearViewer();
    void LoadIntoMemo(const QString &fileName);
    void LoadIntoHexView(const QString &fileName);
    void LoadIntoImage(const QString &fileName);
    void LoadIntoWavePanel(const QString &fileName);
    // Whether the preview still waits for its file or its decoder.
    bool PreviewPending() const;
    // For the work of opening at a start path.
    TIoChannel &StartIo();
    // The preview follows its file on disk (see mainunit_preview.cpp).
    TFileWatcher *PreviewWatcher() const { return FPreviewWatcher; }

    // Programs and sound.
    void StartExe(const QString &FileName);
    void PopupMenuItemStartProgramClick();
    void PlayAudioFile();
    // Plays the WAVE files at the head of the list one after the other: a
    // step per timer shot, so the window works on while it runs.
    void ActionPlayAllWavFilesExecute();
    bool PlayingAll() const { return FPlayAll.Active; }

    // File-list window.
    void ShowFileListForm();
    void PopupMenuItem_ListView_ShowFileListClick();

    // The tool button pictures, drawn by the program.
    static QPixmap ToolButtonImage(const QString &text);

protected:
    void customEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateFormComponents();
    void CreateExplorerControls();
    void CreatePreviewControls();
    void PlaceOnDesktop();
    void FitFrame();
    void PlaceExplorerControls();
    void LinkExplorerControls();
    void DispatchNotification(int msg);
    void HideViewer(QWidget *viewer);
    void ShowViewer(QWidget *viewer);
    void SetTrace(const QString &text);
    // Following the previewed file.
    enum class TLiveKind { None, Memo, Hex, Image, Wave };
    void StopFollowing();
    // Follows the file from its state as a worker found it.
    void FollowPreview(TLiveKind kind, QString fileName, const TFileInfo &info);
    // Shows a text read on a worker: the head of the file first, then all.
    void ShowLoadedText(const QString &fileName, TLoadedText &loaded);
    void RememberLiveFile(const TFileInfo &info);
    // The watcher's news are looked into by a worker of the file's volume;
    // the answers are taken in the order asked.
    void PreviewFileChanged();
    void PreviewFileSettled();
    void AskLiveFile(bool &asking, bool &again, std::function<void(const TFileInfo &)> then);
    void LiveFileChanged(const TFileInfo &info);
    void LiveFileSettled(const TFileInfo &info);
    bool PreviewFileGone();
    struct TMemoGrowth;
    void FollowMemo();
    void TakeMemoGrowth(const TMemoGrowth &growth);
    // Reads the text again, in the given encoding when one is chosen (an
    // empty name: detected again).
    void ReloadMemo(std::optional<QByteArray> encoding = std::nullopt);
    struct TLivePreview {
        TLiveKind Kind = TLiveKind::None;
        QString Name;   // as the explorer names it
        QString Native; // as the system does
        quint64 Device = 0;
        quint64 Inode = 0;
        qint64 Size = 0;
        qint64 ModifiedNs = 0;
        qint64 From = 0; // the memo's first byte in the file
        qint64 Read = 0; // the bytes from there the memo holds
        bool Tail = false;
        bool Gone = false;
        bool MorePending = false; // a slice of an append still to read
    };
    TLivePreview FLive;
    TFileWatcher *FPreviewWatcher = nullptr;
    // The previews' file work; a new selection drops what the last one asked.
    std::unique_ptr<TIoChannel> FPreviewIo;
    std::unique_ptr<TIoChannel> FStartIo;
    // What following the previewed file asks; dropped when another is followed.
    std::unique_ptr<TIoChannel> FLiveIo;
    struct TLiveChecks {
        bool Changing = false, ChangedAgain = false;
        bool Settling = false, SettledAgain = false;
        bool Growing = false, GrewAgain = false;
        bool Watching = false; // the file's watch is being added
    };
    TLiveChecks FLiveChecks;
    // Whether the whole text of the file being loaded is on view already, so
    // that its head, coming late, is not shown over it.
    bool FWholeTextShown = false;
    bool FHeadShown = false; // its first screens are on view
    bool FTextLoading = false;
    bool FFollowPending = false; // the previewed file's state still to come
    // Drops what the previous preview still waits for.
    void BeginPreview();

    // Holds the notices asked for while the window is built; declared before
    // the services that hand it out.
    std::unique_ptr<TDeferredDialogs> FDeferredDialogs;
    TServices FServices;
    TTraceMemo *FMemo = nullptr;
    // The outer frame the window is placed at; the client area is fitted to
    // it once the window manager has given the window its frame.
    QRect FFrameWanted;
    bool FFramePending = false;
    // Counts the stops of sound; a play-all run ends when it changes.
    quint64 FSoundStops = 0;
    // The play-all run: which entry it is at and how its tries went.
    struct TPlayAllRun {
        bool Active = false;
        QPointer<TFileListView> List;
        quint64 Stops = 0; // FSoundStops when it began
        int Index = -1;
        QString Native;
        bool Started = false;
        int IdleFailures = 0;
    };
    TPlayAllRun FPlayAll;
    QTimer *FPlayAllTimer = nullptr;
    void PlayAllEnter(int index);
    void PlayAllTry();
    void PlayAllStep();
    void PlayAllEnd();
    // The viewer's mode as the user last chose it, kept for every file the
    // viewer shows until the program closes; set where the viewer is made.
    THexViewerMode FHexViewerMode{};
    // The file the hex viewer was last asked to show, as the list names it.
    QString FHexPreviewName;
};

extern TMainWindow *MainWindow;
