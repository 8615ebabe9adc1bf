#include "app/mainunit.h"

#include "app/aboutdialog.h"
#include "app/alignpanel.h"
#include "app/appexception.h"
#include "explorer/explorerconst.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "explorer/tracememo.h"
#include "platform/desktop.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QResizeEvent>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

TMainWindow *MainWindow = nullptr;

namespace {
constexpr int cFormWidth = 659;
constexpr int cFormHeight = 386;
constexpr int cTopPanelHeight = 57;
} // namespace

TStatusPanels::TStatusPanels(int count, int width, QWidget *parent) : QStatusBar(parent)
{
    setSizeGripEnabled(false);
    for (int i = 0; i < count; ++i) {
        auto *panel = new QLabel(this);
        panel->setFixedWidth(width);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setAccessibleName(QStringLiteral("Status panel %1").arg(i));
        panel->setAccessibleDescription(QStringLiteral("Status panel %1").arg(i));
        addWidget(panel);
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
    : QMainWindow(theOwner), FServices(services)
{
    MainWindow = this;
    CreateFormComponents();

    // The hidden trace memo comes before the explorer controls that write to it.
    FMemo = new TTraceMemo(this);
    GMemo = FMemo;

    setWindowTitle(windowTitle() + QStringLiteral("  ") + QLatin1String(VERSION_STRING) + QStringLiteral(" - ")
                   + QLatin1String(DATE_STRING));
    InstallAppException(FServices.Dialogs);
    GlobalParams.gOldFileNameW.clear();

    CreateExplorerControls();
    CreatePreviewControls();

    ComboBox = new QComboBox(TopPanel);
    ComboBox->setEditable(true);
    ComboBox->setAccessibleName(QStringLiteral("Trace"));
    ComboBox->lineEdit()->setAccessibleName(QStringLiteral("Trace"));
    ComboBox->move(5, TopPanel->height() - ComboBox->sizeHint().height() + 2);
    ComboBox->resize(TopPanel->width() - 120, ComboBox->sizeHint().height());
    TopPanel->installEventFilter(this); // the combo box is anchored to all sides

    PlaceOnDesktop();
    PlaceExplorerControls();
}

TMainWindow::~TMainWindow()
{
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
    mClose = MenuFile->addAction(QStringLiteral("Close"));
    connect(mClose, &QAction::triggered, this, Guarded([this] { mCloseClick(); }));
    MenuItemHelp = menuBar()->addMenu(QStringLiteral("Help"));
    // The item's own caption wins over the action's.
    MenuItemAbout = MenuItemHelp->addAction(QStringLiteral("About"));
    connect(MenuItemAbout, &QAction::triggered, ActionAbout, &QAction::trigger);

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
    ToolBar1->setIconSize(QSize(60, 30));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar1->setAutoFillBackground(true);
    QPalette pal = ToolBar1->palette();
    pal.setColor(QPalette::Window, QColor(0xE3, 0xE3, 0xE3)); // cl3DLight
    ToolBar1->setPalette(pal);
    ToolBar1->move(1, 1);

    ToolButtonClose = new QToolButton(ToolBar1);
    ToolButtonClose->setText(QStringLiteral("Close"));
    ToolButtonClose->setToolTip(QStringLiteral("Close"));
    ToolButtonClose->setAccessibleName(QStringLiteral("Close"));
    ToolButtonClose->setIcon(ToolButtonImage(QStringLiteral("Close")));
    ToolButtonClose->setIconSize(QSize(60, 30));
    connect(ToolButtonClose, &QToolButton::clicked, this, Guarded([this] { ToolButtonCloseClick(); }));
    ToolBar1->addWidget(ToolButtonClose);
    if (QWidget *separator = ToolBar1->widgetForAction(ToolBar1->addSeparator()))
        separator->setAccessibleName(QStringLiteral("Separator"));
    ToolButtonPlayAllWavFiles = new QToolButton(ToolBar1);
    ToolButtonPlayAllWavFiles->setDefaultAction(ActionPlayAllWavFiles);
    ToolButtonPlayAllWavFiles->setIconSize(QSize(60, 30));
    ToolButtonPlayAllWavFiles->setAccessibleName(QStringLiteral("Play all"));
    ToolButtonPlayAllWavFiles->setToolTip(QStringLiteral("Play all"));
    ToolBar1->addWidget(ToolButtonPlayAllWavFiles);
    ToolBar1->resize(cFormWidth - 2, ToolBar1->sizeHint().height());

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
    setGeometry(left, 0, width, desktop.height() - 95);
}

void TMainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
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
