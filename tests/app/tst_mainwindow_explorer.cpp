/*
 * Drives the folder tree and the file list inside a real main window and checks their placement,
 * linking, menus, colours and columns, with temporary folders mapped to fake drives where files
 * are needed. Selecting a folder in the tree fills the list, and a double click, F5 or Backspace
 * in the list acts back through the tree. These effects arrive through the event loop, so tests
 * wait with ExplorerSettled() or a QTRY macro before they compare. GlobalParams and the
 * notification receiver are shared by the whole process, so a test that registers its window
 * withdraws it again at its end.
 */
#include "app/alignpanel.h"
#include "app/appexception.h"
#include "app/mainunit.h"
#include "app/shownwindow.h"
#include "common/testhelpers.h"
#include "explorer/filelistview.h"
#include "explorer/filetreeview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "fakes/fakeservices.h"
#define NORVANE_TEST_APPLICATION TApplication
#include "fakes/testmain.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeWidgetItem>

#include <sys/stat.h>
#include <unistd.h>

// Qt Test pairs each slot with the one of the same name ending in _data and runs it once per row.
// A new test with rows needs both names to match, or its QFETCH finds no data.
class TestMainWindowExplorer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void treeWidth_data();
    void treeWidth();
    void controlsAndLinks();
    void listFitsThePanel_data();
    void listFitsThePanel();
    void popupMenuOnRightClick_data();
    void popupMenuOnRightClick();
    void firstDriveListedAtStart();
    void listAndTreeMoveEachOther();
    void popupMenuFromKeyboard_data();
    void popupMenuFromKeyboard();
    void selectionShowsWhichViewHasFocus();
    void ctrlHShowsDotFiles();
    void columnsFitSizeAndDate_data();
    void columnsFitSizeAndDate();
    void spareWidthAndBlankIcons();
};

void TestMainWindowExplorer::treeWidth_data()
{
    QTest::addColumn<int>("desktopWidth");
    QTest::addColumn<int>("treeWidth");
    QTest::newRow("1920") << 1920 << 319;
    // 1537 and 1536 are the two sides of the limit: one pixel less of desktop gives a tree 100
    // pixels narrower.
    QTest::newRow("1537") << 1537 << 319;
    QTest::newRow("1536") << 1536 << 219;
    QTest::newRow("1024") << 1024 << 219;
}

void TestMainWindowExplorer::treeWidth()
{
    QFETCH(int, desktopWidth);
    QFETCH(int, treeWidth);
    TFakeServices fake;
    // Set before the window is built, so that the window sees this desktop from the start.
    fake.Desktop.Desktop = QRect(0, 0, desktopWidth, 1000);
    TMainWindow w(fake.Services());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.ExpTreeView->width(), treeWidth);
    QCOMPARE(w.ExpTreeView->x(), 0);
    // The splitter right of the tree, the file panel right of the splitter.
    QCOMPARE(w.VerticalSplitter->x(), treeWidth);
    // The three parts have to meet without gap or overlap. With a tree of 319 the splitter covers
    // 319 to 322 and the file panel starts at 323, taking all that is left of the main panel.
    QCOMPARE(w.VerticalSplitter->width(), 4);
    QCOMPARE(w.FilePanel->x(), treeWidth + 4);
    QCOMPARE(w.FilePanel->width(), w.MainPanel->width() - treeWidth - 4);
    QCOMPARE(w.ExpTreeView->height(), w.MainPanel->height());
}

// The window is never shown here: parents, alignments and minimum sizes have to be in place once
// the constructor is done, before any layout on screen.
void TestMainWindowExplorer::controlsAndLinks()
{
    TFakeServices fake;
    TMainWindow w(fake.Services());
    QCOMPARE(w.ExpTreeView->parentWidget(), static_cast<QWidget *>(w.MainPanel));
    QCOMPARE(w.ExpListView->parentWidget(), static_cast<QWidget *>(w.FilePanel));
    QCOMPARE(w.MainPanel->Align(w.ExpTreeView), TAlign::alLeft);
    QCOMPARE(w.MainPanel->Align(w.VerticalSplitter), TAlign::alLeft);
    QCOMPARE(w.MainPanel->Align(w.FilePanel), TAlign::alClient);
    // Aligned to the top and not as the client, the list has a height of its own. That is why
    // listFitsThePanel() has to check how it follows the panel.
    QCOMPARE(w.FilePanel->Align(w.ExpListView), TAlign::alTop);
    QCOMPARE(w.ExpTreeView->minimumWidth(), 50);
    QCOMPARE(w.ExpListView->minimumHeight(), 60);
    // Integer division: the splitter leaves at least 82 pixels on a side.
    QCOMPARE(w.VerticalSplitter->MinSize(), 659 / 8);
    for (QWidget *control : {static_cast<QWidget *>(w.ExpTreeView), static_cast<QWidget *>(w.ExpListView)}) {
        QCOMPARE(control->font().family(), QString("Segoe UI"));
        QCOMPARE(control->font().pointSize(), 9);
        QVERIFY(!control->font().bold());
    }
}

void TestMainWindowExplorer::listFitsThePanel_data()
{
    QTest::addColumn<int>("screenHeight");
    QTest::addColumn<int>("desktopHeight");
    // The list wants the screen's height less 160: 2000, 920 and 440 for the three rows. The
    // screen height and the desktop height are set apart, so the wish and the space in the window
    // can differ.
    QTest::newRow("tall screen") << 2160 << 1000;
    QTest::newRow("usual screen") << 1080 << 1080;
    QTest::newRow("small screen") << 600 << 1000;
}

void TestMainWindowExplorer::listFitsThePanel()
{
    QFETCH(int, screenHeight);
    QFETCH(int, desktopHeight);
    TFakeServices fake;
    fake.Desktop.Desktop = QRect(0, 0, 1920, desktopHeight);
    fake.Desktop.Primary = QRect(0, 0, 1920, screenHeight);
    TMainWindow w(fake.Services());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const int wanted = screenHeight - 160;
    // The wish is capped so that 30 pixels of the panel stay free below the list. A wish of 440 is
    // met in a panel of 470 or more; in one of 400 the list gets 370.
    QTRY_COMPARE(w.ExpListView->height(), std::min(wanted, w.MainPanel->height() - 30));

    // Smaller and smaller: the list follows, down to its minimum.
    for (int height : {500, 300, 200, 150}) {
        w.resize(w.width(), height);
        // The minimum wins over the cap: a panel 80 high would leave 50 for the list, which still
        // stays at 60. The wait is needed because the layout follows the resize later.
        QTRY_VERIFY(w.ExpListView->height() <= std::max(60, w.MainPanel->height() - 30));
        QVERIFY(w.ExpListView->height() >= 60);
    }
    // Larger again: the list keeps its height.
    const int small = w.ExpListView->height();
    w.resize(w.width(), 900);
    // Waits until the panel has really grown. Otherwise the next line could compare before the
    // resize took effect and pass without showing anything.
    QTRY_VERIFY(w.MainPanel->height() > 600);
    QCOMPARE(w.ExpListView->height(), small);
}

void TestMainWindowExplorer::popupMenuOnRightClick_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("onEntry");
    QTest::addColumn<bool>("opens");
    // Both buttons on both spots, so that neither the button nor the spot alone can explain why
    // the menu opens. Buttons travel as int and are cast back at the click.
    QTest::newRow("right, empty space") << int(Qt::RightButton) << false << true;
    QTest::newRow("right, on an entry") << int(Qt::RightButton) << true << true;
    QTest::newRow("left, empty space") << int(Qt::LeftButton) << false << false;
    QTest::newRow("left, on an entry") << int(Qt::LeftButton) << true << false;
}

void TestMainWindowExplorer::popupMenuOnRightClick()
{
    QFETCH(int, button);
    QFETCH(bool, onEntry);
    QFETCH(bool, opens);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile f(dir.filePath("a.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    TFakeServices fake;
    fake.Volumes.AddDrive('C', dir.path());
    TMainWindow w(fake.Services());
    // The tree tells of a new selection by notification, so without a receiver the window would
    // not hear of it.
    SetNotificationReceiver(&w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE(w.ExpListView->ItemCount(), 1);
    QWidget *viewport = w.ExpListView->viewport();
    // Either the middle of the only row, or a point 20 pixels below it where the list is empty.
    const QPoint at = onEntry
                          ? w.ExpListView->visualRect(w.ExpListView->model()->index(0, 0)).center()
                          : QPoint(20, w.ExpListView->visualRect(w.ExpListView->model()->index(0, 0)).bottom() + 20);
    // Makes sure that the point lies in view and hits what the row claims, before the click is
    // judged by it.
    QVERIFY(viewport->rect().contains(at));
    QCOMPARE(w.ExpListView->indexAt(at).isValid(), onEntry);
    QVERIFY(!w.PopupMenuListView->isVisible());
    // A scroll area gets its mouse events through its viewport, whose coordinates visualRect() and
    // indexAt() use as well.
    QTest::mouseClick(viewport, Qt::MouseButton(button), {}, at);
    // Compared without waiting: the menu has to be open when the click returns, and opening it
    // must not block.
    QCOMPARE(w.PopupMenuListView->isVisible(), opens);
    if (opens) {
        QStringList items;
        for (QAction *a : w.PopupMenuListView->actions())
            items << a->text();
        QCOMPARE(items, (QStringList{"Show list of files", "Start Program"}));
        // An open pop-up takes the mouse and keyboard, so it is closed before the test goes on.
        w.PopupMenuListView->close();
    }
    // The list handles the click as it would anyway.
    QCOMPARE(w.ExpListView->ItemIndex(), onEntry ? 0 : -1);
    // The receiver is a plain pointer to w, which ends with this function, so it is withdrawn
    // first.
    SetNotificationReceiver(nullptr);
}

void TestMainWindowExplorer::firstDriveListedAtStart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.filePath("docs")));
    QFile f(dir.filePath("notes.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    TFakeServices fake;
    fake.Volumes.AddDrive('C', dir.path());
    // Clears a path left by an earlier test, which would otherwise end the wait for the first
    // selection too soon.
    GlobalParams = TGlobalParams();
    TMainWindow w(fake.Services());
    SetNotificationReceiver(&w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE(GlobalParams.gSelectedPathW, QString("C:\\"));
    QVERIFY(ExplorerSettled(*w.ExpTreeView, *w.ExpListView));
    QCOMPARE(w.ExpListView->ItemCount(), 2);
    // Folders come before files, whatever their names.
    QCOMPARE(w.ExpListView->ItemCaption(0), QString("docs"));
    QCOMPARE(w.ExpListView->ItemCaption(1), QString("notes.txt"));
    QCOMPARE(w.ExpTreeView->Selected()->text(0), QString("Local Disk (C:) (ext4)"));
    // The main window has handled the tree's notification.
    QTRY_VERIFY(w.ComboBox->currentText().startsWith("TV_SELECTION_CHANGED - "));
    SetNotificationReceiver(nullptr);
}

// Every way one explorer control moves the other, through the window's own
// linking and the keys and clicks a user gives.
void TestMainWindowExplorer::listAndTreeMoveEachOther()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.filePath("docs/old")));
    QVERIFY(MakeFile(dir.filePath("docs/a.txt")));
    TFakeServices fake;
    fake.Volumes.AddDrive('C', dir.path());
    // The second drive shows the docs folder of the first. It is there for the count at the end,
    // where opening the root has to add two rows.
    fake.Volumes.AddDrive('D', dir.filePath("docs"));
    GlobalParams = TGlobalParams();
    TMainWindow w(fake.Services());
    SetNotificationReceiver(&w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    TFileListView *list = w.ExpListView;
    TFileTreeView *tree = w.ExpTreeView;
    QTRY_COMPARE(list->RootDirectory(), QString("C:\\"));
    QVERIFY(ExplorerSettled(*w.ExpTreeView, *list));

    // A double click on a folder entry selects its node, which lists it.
    const QPoint docs = list->visualRect(list->model()->index(IndexOf(*list, "docs"), 0)).center();
    // A user's double click begins with a single one, which must select the entry without opening
    // it, so both are sent to the same spot.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, docs);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, docs);
    QVERIFY(ExplorerSettled(*w.ExpTreeView, *list));
    QCOMPARE(tree->GetFullPathNameFromNode(tree->Selected()), QString("C:\\docs\\"));
    QCOMPARE(Captions(*list), (QStringList{"old", "a.txt"}));
    // The list remembers the folder it came from, not the one it shows now.
    QCOMPARE(list->LastSelectedNode(), QString("C:\\"));

    // F5 in the list reads the folder again, in the list and in the tree.
    QVERIFY(QDir().mkpath(dir.filePath("docs/new")));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_F5);
    QVERIFY(ExplorerSettled(*w.ExpTreeView, *list));
    // The folder made on disk after the first listing appears only through F5, and in its sorted
    // place: folders first, each group by name.
    QCOMPARE(Captions(*list), (QStringList{"new", "old", "a.txt"}));
    QVERIFY(tree->FindChild(tree->Selected(), "new"));

    // Backspace in the list goes up through the tree.
    QTest::keyClick(list, Qt::Key_Backspace);
    QVERIFY(ExplorerSettled(*w.ExpTreeView, *list));
    QCOMPARE(tree->GetFullPathNameFromNode(tree->Selected()), QString("C:\\"));
    QCOMPARE(list->RootDirectory(), QString("C:\\"));

    // Opening the root appends a row for each drive to what the list shows.
    const int rows = list->ItemCount();
    // Closed first, because expanding a node that is already open changes nothing and would not
    // set off the adding of the drives.
    tree->TopItem()->setExpanded(false);
    tree->TopItem()->setExpanded(true);
    QCOMPARE(list->ItemCount(), rows + 2);
    // Rows count from 0, so the old count is the index of the first row added.
    QCOMPARE(list->ItemKind(rows), std::optional<TEntryKind>(TEntryKind::Drive));
    SetNotificationReceiver(nullptr);
}

void TestMainWindowExplorer::popupMenuFromKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    QTest::newRow("Menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
}

// The list's pop-up menu from the keyboard opens at the selected row, also
// when that row had to be scrolled to, wherever the mouse is.
void TestMainWindowExplorer::popupMenuFromKeyboard()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Enough files to make the list scroll, so that the last row can be moved out of view.
    for (int i = 1; i <= 60; ++i)
        QVERIFY(MakeFile(dir.filePath(QStringLiteral("f%1.txt").arg(i))));
    TShownMainWindow window;
    // The window on the test's screen, so that the menu is not moved onto it.
    window.Fake.Desktop.Desktop = window.Fake.Desktop.Primary = QGuiApplication::primaryScreen()->geometry();
    // The second argument is the number of entries the folder is expected to list; dot files,
    // hidden at start, do not count in it.
    window.Open(dir.path(), 60);
    TMainWindow &w = *window.W;
    TFileListView *list = w.ExpListView;
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_End);
    // The list orders numbers in names by value. Plain text order would end on f9.txt and not on
    // f60.txt.
    QCOMPARE(list->ItemCaption(list->ItemIndex()), QString("f60.txt"));
    const QModelIndex last = list->model()->index(59, 0);
    // Scrolling moves only the view; the selection stays on the last row, as the menu needs it.
    list->scrollTo(list->model()->index(0, 0)); // the row is out of view now
    QVERIFY(!list->viewport()->rect().intersects(list->visualRect(last)));

    QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QMenu *menu = w.PopupMenuListView;
    QTRY_VERIFY(menu->isVisible());
    // Taken after the menu has opened, since opening it scrolls the list and a rectangle from
    // before would be out of date. It is mapped to the screen because a menu's pos() is in screen
    // coordinates.
    const QRect row(list->viewport()->mapToGlobal(list->visualRect(last).topLeft()), list->visualRect(last).size());
    QVERIFY(list->viewport()->rect().contains(list->visualRect(last)));
    // Just below the row, past its icon.
    QCOMPARE(menu->pos(), QPoint(row.left() + list->iconSize().width(), row.bottom()));
    // The first item is ready for Enter.
    QCOMPARE(menu->activeAction(), w.PopupMenuItem_ListView_ShowFileList);
    menu->close();
}

namespace
{

// The colour in the middle of the right end of an item's row, clear of its text.
QColor RowColour(QAbstractItemView *view, const QModelIndex &index)
{
    const QRect r = view->visualRect(index);
    const QImage image = view->viewport()->grab().toImage();
    // A row can be wider than the view, so the nearer of the two right ends counts: with an image
    // 200 wide and a row ending at 250, the pixel at 197 is read. A pixel beyond the image would
    // have no valid colour.
    return image.pixelColor(std::min(image.width() - 3, r.right() - 3), r.center().y());
}

// The style shades a selection a little; a few steps per channel are the same colour.
bool Near(const QColor &a, const QColor &b)
{
    // The limit is inclusive and holds for each channel alone: red 100 and 106 are near, 100 and
    // 107 are not, however well green and blue agree.
    return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 &&
           std::abs(a.blue() - b.blue()) <= 6;
}

} // namespace

// The view with the focus shows its selection in the active colour, the
// other one in the inactive colour; a click moves the focus and the colours.
void TestMainWindowExplorer::selectionShowsWhichViewHasFocus()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(MakeFile(dir.filePath("a.txt")));
    TShownMainWindow window;
    window.Open(dir.path(), 1);
    TMainWindow &w = *window.W;
    // Qt paints with the active colours only in an active window, so without this both views would
    // look unfocused.
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    TFileListView *list = w.ExpListView;
    TFileTreeView *tree = w.ExpTreeView;
    const QModelIndex entry = list->model()->index(0, 0);
    const QModelIndex node = tree->currentIndex();
    QVERIFY(node.isValid());

    const QColor active = list->palette().color(QPalette::Active, QPalette::Highlight);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(entry).center());
    QTRY_VERIFY(list->hasFocus());
    QVERIFY2(Near(RowColour(list, entry), active), qPrintable(RowColour(list, entry).name()));
    // Kept for the second half, where the list has lost the focus and has to show this same
    // colour.
    const QColor treeUnfocused = RowColour(tree, node);
    QVERIFY2(!Near(treeUnfocused, active), qPrintable(treeUnfocused.name()));
    // The unfocused selection must still stand out from the background; a view that stopped
    // showing it would pass the check above.
    QVERIFY(!Near(treeUnfocused, tree->palette().color(QPalette::Active, QPalette::Base)));

    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(node).center());
    QTRY_VERIFY(tree->hasFocus());
    QVERIFY2(Near(RowColour(tree, node), active), qPrintable(RowColour(tree, node).name()));
    QVERIFY2(Near(RowColour(list, entry), treeUnfocused), qPrintable(RowColour(list, entry).name()));
}

// Ctrl+H shows the dot files in the list and the dot folders in the tree,
// and hides them again; hidden at start.
void TestMainWindowExplorer::ctrlHShowsDotFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.filePath(".config/app")));
    // A folder that holds nothing but a dot folder. The tree should offer to open it only while
    // dot files are shown, which HasChildrenFlag() tells before and after.
    QVERIFY(QDir().mkpath(dir.filePath("plain/.only")));
    QVERIFY(MakeFile(dir.filePath(".profile")));
    QVERIFY(MakeFile(dir.filePath("notes.txt")));
    TShownMainWindow window;
    window.Open(dir.path(), 2);
    TMainWindow &w = *window.W;
    TFileListView *list = w.ExpListView;
    TFileTreeView *tree = w.ExpTreeView;
    QTreeWidgetItem *drive = tree->Selected();
    // Lists the direct children of a node in the order the tree shows them, so that sorting is
    // checked along with presence.
    const auto childTexts = [](QTreeWidgetItem *node) {
        QStringList texts;
        for (int i = 0; i < node->childCount(); ++i)
            texts << node->child(i)->text(0);
        return texts;
    };
    QCOMPARE(Captions(*list), (QStringList{"plain", "notes.txt"}));
    QCOMPARE(childTexts(drive), QStringList{"plain"});
    QTreeWidgetItem *plain = tree->FindChild(drive, "plain");
    QVERIFY(!tree->HasChildrenFlag(plain));

    list->setFocus();
    QTest::keyClick(list, Qt::Key_H, Qt::ControlModifier);
    QVERIFY(ExplorerSettled(*w.ExpTreeView, *list));
    // Folders still come first; within folders and within files the dot names sort to the front.
    QCOMPARE(Captions(*list), (QStringList{".config", "plain", ".profile", "notes.txt"}));
    // Sub texts leave out the name column, so index 3 is the list's column 4. A shown dot file is
    // marked H there and a plain file has nothing.
    QCOMPARE(list->ItemSubText(IndexOf(*list, ".profile"), 3), QString("H"));
    QCOMPARE(list->ItemSubText(IndexOf(*list, "notes.txt"), 3), QString());
    QCOMPARE(childTexts(drive), (QStringList{".config", "plain"}));
    // Looked up afresh, as reading the folder again may have replaced the node found earlier.
    QVERIFY(tree->HasChildrenFlag(tree->FindChild(drive, "plain")));

    // A dot folder shown in the tree, then hidden again while it is shown.
    QTreeWidgetItem *config = tree->FindChild(drive, ".config");
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(config).center());
    QTRY_COMPARE(list->RootDirectory(), QString("C:\\.config\\"));
    QVERIFY(ExplorerSettled(*w.ExpTreeView, *list));
    QCOMPARE(Captions(*list), QStringList{"app"});
    // Sent to the tree this time, so the key has to work from either view.
    QTest::keyClick(tree, Qt::Key_H, Qt::ControlModifier);
    QVERIFY(ExplorerSettled(*w.ExpTreeView, *list));
    QCOMPARE(childTexts(drive), QStringList{"plain"});
    // The selected folder has just vanished from the tree, so the selection falls back to its
    // parent and the list follows.
    QCOMPARE(tree->GetFullPathNameFromNode(tree->Selected()), QString("C:\\"));
    QCOMPARE(list->RootDirectory(), QString("C:\\"));
    QCOMPARE(Captions(*list), (QStringList{"plain", "notes.txt"}));
    QVERIFY(!tree->HasChildrenFlag(tree->FindChild(drive, "plain")));
}

void TestMainWindowExplorer::columnsFitSizeAndDate_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("C") << "C";
    QTest::newRow("en_US") << "en_US";
    QTest::newRow("de_DE") << "de_DE";
    QTest::newRow("fr_FR") << "fr_FR";
}

// At the columns' default widths and the list's own font, a size of many GiB
// and a modification time show whole, not cut short with an ellipsis.
void TestMainWindowExplorer::columnsFitSizeAndDate()
{
    QFETCH(QString, locale);
    // The default locale holds for the whole process. The guard below puts the system's back also
    // when a failed check leaves the function early.
    QLocale::setDefault(QLocale(locale));
    const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::system()); });
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 64 bits wide, because 87 GiB is 93,415,538,688 bytes and would overflow an int.
    const qint64 GiB = qint64(1) << 30;
    QFile big(dir.filePath("disk.img"));
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(87 * GiB + 12345)); // sparse
    // Set after the resize, which would itself change the modification time. Day, hour and minute
    // have two digits each, which makes for a long text.
    QVERIFY(big.setFileTime(QDateTime(QDate(2026, 9, 28), QTime(22, 58), Qt::UTC), QFileDevice::FileModificationTime));
    big.close();
    TShownMainWindow window;
    window.Open(dir.path(), 1);
    TFileListView *list = window.W->ExpListView;
    // Sizes are rounded up to whole KiB: the odd 12345 bytes are a little over 12 KiB and count as
    // 13, so the cell shows 91,226,125 with the locale's own separators.
    QCOMPARE(list->ItemSubText(0, 0), QLocale().toString(87 * 1024 * 1024 + 13) + " KiB");
    QVERIFY(list->ColumnWidth(1) >= 70);
    QVERIFY(list->ColumnWidth(3) >= 140);
    // The cell's text has the style's margin on either side.
    const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    const QFontMetrics metrics(list->font());
    // Asks Qt to shorten the text to the cell's inner width; text that fits comes back unchanged.
    // Columns count from the name at 0 and sub texts from the column after it, hence column - 1.
    const auto shownWhole = [&](int column) {
        const QString text = list->ItemSubText(0, column - 1);
        const QString shown = metrics.elidedText(text, Qt::ElideRight, list->ColumnWidth(column) - margins);
        if (shown != text)
            qWarning("%s in %d px: %s", qPrintable(text), list->ColumnWidth(column), qPrintable(shown));
        return shown == text;
    };
    QVERIFY(shownWhole(1));
    QVERIFY(shownWhole(3));
    // A larger size than the column was made for widens it.
    QVERIFY(big.open(QIODevice::ReadWrite) && big.resize(3000 * GiB));
    big.close();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_F5);
    QVERIFY(ExplorerSettled(*window.W->ExpTreeView, *list));
    // 3000 GiB are 3,145,728,000 KiB, more than an int can hold, so the product is made in 64
    // bits.
    QCOMPARE(list->ItemSubText(0, 0), QLocale().toString(qint64(3000) * 1024 * 1024) + " KiB");
    QVERIFY(shownWhole(1));
}

// With room to spare, Type shows its longest text whole and Name takes the
// rest; rows without an icon of their own (a FIFO, a broken link) keep their
// names in line with the others.
void TestMainWindowExplorer::spareWidthAndBlankIcons()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(MakeFile(dir.filePath("notes.txt")));
    // Both calls give 0 on success. The link is made to a name that does not exist in the folder,
    // which is what breaks it.
    QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("pipe")).constData(), 0644) == 0);
    QVERIFY(::symlink("nowhere", QFile::encodeName(dir.filePath("broken")).constData()) == 0);
    TShownMainWindow window;
    window.Open(dir.path(), 3);
    TFileListView *list = window.W->ExpListView;
    window.W->resize(1900, 1000);
    // The columns have spare width to share out only once the view has followed the resize.
    QTRY_VERIFY(list->viewport()->width() > 1200);
    const QString type = list->ItemSubText(IndexOf(*list, "notes.txt"), 1);
    QVERIFY(!type.isEmpty());
    const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    // The width has to hold the text and the margin on both sides. It is waited for, as the
    // columns are fitted after the view has changed.
    QTRY_VERIFY2(list->ColumnWidth(2) >= list->fontMetrics().horizontalAdvance(type) + margins,
                 qPrintable(QString::number(list->ColumnWidth(2))));
    int sum = 0;
    for (int column = 0; column < list->ColumnCount(); ++column)
        sum += list->ColumnWidth(column);
    // The columns fill the view with one pixel of tolerance, so there is neither a gap on the
    // right nor a need to scroll sideways.
    QVERIFY2(qAbs(sum - list->viewport()->width()) <= 1, qPrintable(QString("%1 of %2").arg(sum).arg(list->viewport()->width())));
    QVERIFY(list->ColumnWidth(0) > 250);
    for (int row = 0; row < list->ItemCount(); ++row) {
        // A row without any picture gives a null pixmap of 0 x 0 and fails, so the FIFO and the
        // broken link need a blank one of full size to keep their names in line.
        const QPixmap icon = list->model()->index(row, 0).data(Qt::DecorationRole).value<QPixmap>();
        QVERIFY2(icon.size() == QSize(16, 16), qPrintable(list->ItemCaption(row)));
    }
}

NORVANE_TEST_MAIN(TestMainWindowExplorer)
#include "tst_mainwindow_explorer.moc"
