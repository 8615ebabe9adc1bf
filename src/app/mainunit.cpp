#include "app/mainunit.h"

#include "app/aboutdialog.h"
#include "app/alignpanel.h"
#include "app/appexception.h"
#include "app/deferreddialogs.h"
#include "explorer/explorerconst.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "explorer/tracememo.h"
#include "platform/desktop.h"
#include "platform/ioservice.h"
#include "platform/sound.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QResizeEvent>
#include <QShortcut>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>
#include <QTimer>
#include <QWindow>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

TMainWindow *MainWindow = nullptr;

namespace {
constexpr int cFormWidth = 659;
constexpr int cFormHeight = 386;
constexpr int cTopPanelHeight = 57;
constexpr int cToolButtonWidth = 60;
constexpr int cToolButtonHeight = 30;
constexpr int cToolButtonCloseLeft = 5;
constexpr int cToolSeparatorLeft = 65;
constexpr int cToolSeparatorWidth = 8;
constexpr int cToolButtonPlayAllLeft = 73;
constexpr int cToolBarHeight = cToolButtonHeight + 2;
constexpr int cStatusBarHeight = 28;
constexpr int cDesktopHeightTaken = 95;

// A tool button whose image is its whole face, at the image's own size; the
// style would shrink it inside its margins. Pressed and hovered, it shows a
// thin bevel over the image.
class TImageToolButton : public QToolButton
{
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        icon().paint(&p, rect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        if (isDown() || isChecked())
            qDrawShadePanel(&p, rect(), palette(), true, 1);
        else if (underMouse())
            qDrawShadePanel(&p, rect(), palette(), false, 1);
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = rect().adjusted(2, 2, -2, -2);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
        }
    }
};
} // namespace

TStatusPanels::TStatusPanels(int count, int width, QWidget *parent) : QStatusBar(parent)
{
    setSizeGripEnabled(false);
    setFixedHeight(cStatusBarHeight);
    // The panels sit side by side from the left edge, each exactly its width:
    // placed by hand, since the status bar's own layout spaces its items.
    for (int i = 0; i < count; ++i) {
        auto *panel = new QLabel(this);
        panel->setGeometry(i * width, 0, width, cStatusBarHeight);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setAccessibleName(QStringLiteral("Status panel %1").arg(i));
        panel->setAccessibleDescription(QStringLiteral("Status panel %1").arg(i));
        FPanels.append(panel);
    }
}

void TStatusPanels::SetPanelText(int index, const QString &text)
{
    if (index < 0 || index >= FPanels.size())
        return;
    QLabel *panel = FPanels.at(index);
    panel->setText(text);
    // A label's name hides its text from screen readers, so the name is the
    // text itself while there is one.
    panel->setAccessibleName(text.isEmpty() ? panel->accessibleDescription() : text);
}

QString TStatusPanels::PanelText(int index) const
{
    return index >= 0 && index < FPanels.size() ? FPanels.at(index)->text() : QString();
}

QPixmap TMainWindow::ToolButtonImage(const QString &text)
{
    QPixmap pixmap(60, 30);
    pixmap.fill(QColor(0xD4, 0xD0, 0xC8));
    QPainter p(&pixmap);
    p.setPen(Qt::black);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(12);
    font.setBold(true);
    p.setFont(font);
    p.drawText(pixmap.rect(), Qt::AlignCenter, text);
    return pixmap;
}

TMainWindow::TMainWindow(const TServices &services, QWidget *theOwner)
    : QMainWindow(theOwner), FDeferredDialogs(std::make_unique<TDeferredDialogs>(services.Dialogs)),
      FServices(services)
{
    MainWindow = this;
    // Every control gets the holding service, so a notice asked for while the
    // window is built waits until the window is up instead of running a modal
    // loop in here.
    FServices.Dialogs = FDeferredDialogs.get();
    CreateFormComponents();

    // The hidden trace memo comes before the explorer controls that write to it.
    FMemo = new TTraceMemo(this);
    GMemo = FMemo;

    setWindowTitle(windowTitle() + QStringLiteral("  ") + QLatin1String(VERSION_STRING) + QStringLiteral(" - ")
                   + QLatin1String(DATE_STRING));
    // An exception that ends the construction is shown after the window is gone.
    InstallAppException(services.Dialogs);
    GlobalParams.gOldFileNameW.clear();

    CreateExplorerControls();
    CreatePreviewControls();

    ComboBox = new QComboBox(TopPanel);
    // Editable only so that it can show any text; the user neither types
    // into it nor adds items to it.
    ComboBox->setEditable(true);
    ComboBox->setInsertPolicy(QComboBox::NoInsert);
    ComboBox->lineEdit()->setReadOnly(true);
    ComboBox->setAccessibleName(QStringLiteral("Trace"));
    ComboBox->lineEdit()->setAccessibleName(QStringLiteral("Trace"));
    // It stays clear of the tool bar above it.
    const int comboHeight =
        std::min(ComboBox->sizeHint().height(), TopPanel->height() + 2 - ToolBar1->geometry().bottom() - 1);
    ComboBox->move(5, TopPanel->height() - comboHeight + 2);
    ComboBox->resize(TopPanel->width() - 120, comboHeight);
    TopPanel->installEventFilter(this); // the combo box is anchored to all sides

    PlaceOnDesktop();
    PlaceExplorerControls();

    if (FDeferredDialogs->HeldCount() == 0)
        FDeferredDialogs->Release();
}

TMainWindow::~TMainWindow()
{
    // The controls hold the dialogs service, which goes with this window:
    // they go first.
    delete takeCentralWidget();
    if (GMemo == FMemo)
        GMemo = nullptr;
    if (MainWindow == this)
        MainWindow = nullptr;
    if (NotificationReceiver() == this)
        SetNotificationReceiver(nullptr);
}

void TMainWindow::CreateFormComponents()
{
    setWindowTitle(QStringLiteral("Norvane"));
    setMinimumSize(200, 150);
    move(540, 130);
    resize(cFormWidth, cFormHeight);
    QFont formFont(QStringLiteral("MS Sans Serif"));
    formFont.setPixelSize(11);
    setFont(formFont);

    ActionAbout = new QAction(QStringLiteral("ActionAbout"), this);
    connect(ActionAbout, &QAction::triggered, this, Guarded([this] { ActionAboutExecute(); }));
    ActionPlayAllWavFiles = new QAction(QStringLiteral("ActionPlayAllWavFiles"), this);
    ActionPlayAllWavFiles->setIcon(ToolButtonImage(QStringLiteral("Play all")));
    connect(ActionPlayAllWavFiles, &QAction::triggered, this, Guarded([this] { ActionPlayAllWavFilesExecute(); }));

    menuBar()->setAccessibleName(QStringLiteral("Menu bar"));
    MenuFile = menuBar()->addMenu(QStringLiteral("File"));
    MenuItem1 = MenuFile->addAction(QStringLiteral("Print List of Files"));
    connect(MenuItem1, &QAction::triggered, this, Guarded([this] { MenuItem1Click(); }));
    MenuItemStopSound = MenuFile->addAction(QStringLiteral("Stop Sound"));
    MenuItemStopSound->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(MenuItemStopSound, &QAction::triggered, this, Guarded([this] { StopSoundClick(); }));
    mClose = MenuFile->addAction(QStringLiteral("Close"));
    connect(mClose, &QAction::triggered, this, Guarded([this] { mCloseClick(); }));
    MenuItemHelp = menuBar()->addMenu(QStringLiteral("Help"));
    // The item's own caption wins over the action's.
    MenuItemAbout = MenuItemHelp->addAction(QStringLiteral("About"));
    connect(MenuItemAbout, &QAction::triggered, ActionAbout, &QAction::trigger);
    // The menus from the keyboard. The captions carry no mnemonic marks, so
    // that they read "File" and "Help" everywhere; the keys are bound here.
    const auto openMenuOn = [this](const QKeySequence &keys, QMenu *menu) {
        auto *shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this, menu] {
            menuBar()->setActiveAction(menu->menuAction());
            // The first item active, as in the pop-up menu: Enter takes it.
            for (QAction *action : menu->actions()) {
                if (action->isVisible() && action->isEnabled() && !action->isSeparator()) {
                    menu->setActiveAction(action);
                    break;
                }
            }
        });
    };
    openMenuOn(QKeySequence(Qt::Key_F10), MenuFile);
    openMenuOn(QKeySequence(Qt::ALT | Qt::Key_F), MenuFile);
    openMenuOn(QKeySequence(Qt::ALT | Qt::Key_H), MenuItemHelp);

    PopupMenuListView = new QMenu(this);
    PopupMenuItem_ListView_ShowFileList = PopupMenuListView->addAction(QStringLiteral("Show list of files"));
    connect(PopupMenuItem_ListView_ShowFileList, &QAction::triggered, this,
            Guarded([this] { PopupMenuItem_ListView_ShowFileListClick(); }));
    PopupMenuItemStartProgram = PopupMenuListView->addAction(QStringLiteral("Start Program"));
    connect(PopupMenuItemStartProgram, &QAction::triggered, this,
            Guarded([this] { PopupMenuItemStartProgramClick(); }));

    auto *central = new QWidget(this);
    central->setAccessibleName(QStringLiteral("Norvane"));
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(central);

    TopPanel = new QWidget(central);
    TopPanel->setObjectName(QStringLiteral("TopPanel"));
    TopPanel->setAccessibleName(QStringLiteral("Top panel"));
    TopPanel->setFixedHeight(cTopPanelHeight);
    layout->addWidget(TopPanel);

    ToolBar1 = new QToolBar(TopPanel);
    ToolBar1->setMovable(false);
    ToolBar1->setAccessibleName(QStringLiteral("Tool bar"));
    ToolBar1->setAutoFillBackground(true);
    QPalette pal = ToolBar1->palette();
    pal.setColor(QPalette::Window, QColor(0xE3, 0xE3, 0xE3)); // cl3DLight
    ToolBar1->setPalette(pal);
    ToolBar1->setGeometry(1, 1, cFormWidth - 2, cToolBarHeight);

    // The buttons are placed by hand at their exact places and sizes: the
    // tool bar's own layout adds margins and spacing of the style.
    const auto toolButton = [this](const QString &name, int left) {
        auto *button = new TImageToolButton(ToolBar1);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setIconSize(QSize(cToolButtonWidth, cToolButtonHeight));
        button->setGeometry(left, 1, cToolButtonWidth, cToolButtonHeight);
        button->setToolTip(name);
        button->setAccessibleName(name);
        return button;
    };
    ToolButtonClose = toolButton(QStringLiteral("Close"), cToolButtonCloseLeft);
    ToolButtonClose->setText(QStringLiteral("Close"));
    ToolButtonClose->setIcon(ToolButtonImage(QStringLiteral("Close")));
    connect(ToolButtonClose, &QToolButton::clicked, this, Guarded([this] { ToolButtonCloseClick(); }));
    auto *separator = new QFrame(ToolBar1);
    separator->setObjectName(QStringLiteral("ToolButtonSeparator"));
    separator->setAccessibleName(QStringLiteral("Separator"));
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setGeometry(cToolSeparatorLeft, 1, cToolSeparatorWidth, cToolButtonHeight);
    ToolButtonPlayAllWavFiles = toolButton(QStringLiteral("Play all"), cToolButtonPlayAllLeft);
    ToolButtonPlayAllWavFiles->setDefaultAction(ActionPlayAllWavFiles);
    // The action's caption is not the button's name.
    ToolButtonPlayAllWavFiles->setToolTip(QStringLiteral("Play all"));

    MainPanel = new TAlignPanel(central);
    MainPanel->setObjectName(QStringLiteral("MainPanel"));
    MainPanel->setAccessibleName(QStringLiteral("Main panel"));
    layout->addWidget(MainPanel, 1);

    StatusBar1 = new TStatusPanels(6, 50, this);
    StatusBar1->setAccessibleName(QStringLiteral("Status bar"));
    setStatusBar(StatusBar1);
}

void TMainWindow::PlaceOnDesktop()
{
    const QRect desktop = FServices.Desktop->DesktopRect();
    int left = x();
    int width = this->width();
    if (desktop.width() > 1536) {
        left = 1280;
        width = desktop.width() / 2;
    } else {
        left = 0;
        if (desktop.width() > 1280)
            width = 1024;
    }
    // The figures are those of the outer frame, title bar included. Until the
    // window manager has framed the window its frame is unknown: the client
    // area gets the whole size now and is fitted once the frame is known.
    // The move comes last, so that it places the frame, not the client area.
    FFrameWanted = QRect(left, 0, width, desktop.height() - cDesktopHeightTaken);
    FFramePending = true;
    resize(FFrameWanted.size());
    move(FFrameWanted.topLeft());
}

void TMainWindow::FitFrame()
{
    if (!FFramePending || !isVisible() || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frame.isNull() && frameGeometry() == geometry())
        return; // not framed yet, or never: then the client area is the frame
    FFramePending = false;
    resize(FFrameWanted.width() - frame.left() - frame.right(), FFrameWanted.height() - frame.top() - frame.bottom());
    move(FFrameWanted.topLeft());
}

void TMainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    FitFrame();
}

void TMainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Once the window is up: fit it to its frame if the frame is known by
    // then, and show the notices held while it was built.
    QTimer::singleShot(0, this, Guarded([this] {
                           FitFrame();
                           FDeferredDialogs->Release();
                       }));
}

void TMainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
    FitFrame();
}

bool TMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == TopPanel && event->type() == QEvent::Resize && ComboBox) {
        ComboBox->resize(TopPanel->width() - 120, ComboBox->height());
        ToolBar1->resize(TopPanel->width() - 2, ToolBar1->height());
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainWindow::mCloseClick()
{
    close();
}

void TMainWindow::ToolButtonCloseClick()
{
    close();
}

void TMainWindow::StopSoundClick()
{
    ++FSoundStops;
    FServices.Sound->Stop();
}

void TMainWindow::ActionAboutExecute()
{
    TAboutForm about(FServices, this);
    about.setVisible(false);
    about.exec();
}

void TMainWindow::customEvent(QEvent *event)
{
    if (event->type() != TNotificationEvent::EventType) {
        QMainWindow::customEvent(event);
        return;
    }
    // Exceptions must not unwind through the event loop.
    try {
        DispatchNotification(static_cast<TNotificationEvent *>(event)->Msg());
    } catch (const std::exception &e) {
        AppException(e);
    } catch (...) {
        AppExceptionUnknown();
    }
}

void TMainWindow::DispatchNotification(int msg)
{
    switch (msg) {
    case TV_SELECTION_CHANGED:
        MSG_TREEVIEW_SELECTIONCHANGED();
        break;
    case TV_SELECTNODE:
        MSG_TREEVIEW_SELECTNODE();
        break;
    case TV_EXPANDNODE:
        MSG_TREEVIEW_EXPAND();
        break;
    case FLV_FILE_SELECTED:
        MSG_LISTVIEW_FILESELECTED();
        break;
    case FLV_FILE_DOUBLECLICKED:
        MSG_LISTVIEW_FILEDOUBLECLICKED();
        break;
    case FLV_UPDATELIST:
        MSG_LISTVIEW_UPDATE();
        break;
    case FLV_INVALIDATEDRIVE:
        MSG_LISTVIEW_INVALIDATEDRIVE();
        break;
    default:
        break;
    }
}

void TMainWindow::SetTrace(const QString &text)
{
    ComboBox->setEditText(text);
}
