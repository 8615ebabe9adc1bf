#include "app/alignpanel.h"
#include "app/appexception.h"
#include "app/mainunit.h"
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
#include <QTemporaryDir>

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
};

void TestMainWindowExplorer::treeWidth_data()
{
    QTest::addColumn<int>("desktopWidth");
    QTest::addColumn<int>("treeWidth");
    QTest::newRow("1920") << 1920 << 319;
    QTest::newRow("1537") << 1537 << 319;
    QTest::newRow("1536") << 1536 << 219;
    QTest::newRow("1024") << 1024 << 219;
}

void TestMainWindowExplorer::treeWidth()
{
    QFETCH(int, desktopWidth);
    QFETCH(int, treeWidth);
    TFakeServices fake;
    fake.Desktop.Desktop = QRect(0, 0, desktopWidth, 1000);
    TMainWindow w(fake.Services());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.ExpTreeView->width(), treeWidth);
    QCOMPARE(w.ExpTreeView->x(), 0);
    // The splitter right of the tree, the file panel right of the splitter.
    QCOMPARE(w.VerticalSplitter->x(), treeWidth);
    QCOMPARE(w.VerticalSplitter->width(), 4);
    QCOMPARE(w.FilePanel->x(), treeWidth + 4);
    QCOMPARE(w.FilePanel->width(), w.MainPanel->width() - treeWidth - 4);
    QCOMPARE(w.ExpTreeView->height(), w.MainPanel->height());
}

void TestMainWindowExplorer::controlsAndLinks()
{
    TFakeServices fake;
    TMainWindow w(fake.Services());
    QCOMPARE(w.ExpTreeView->parentWidget(), static_cast<QWidget *>(w.MainPanel));
    QCOMPARE(w.ExpListView->parentWidget(), static_cast<QWidget *>(w.FilePanel));
    QCOMPARE(w.MainPanel->Align(w.ExpTreeView), TAlign::alLeft);
    QCOMPARE(w.MainPanel->Align(w.VerticalSplitter), TAlign::alLeft);
    QCOMPARE(w.MainPanel->Align(w.FilePanel), TAlign::alClient);
    QCOMPARE(w.FilePanel->Align(w.ExpListView), TAlign::alTop);
    QCOMPARE(w.ExpTreeView->minimumWidth(), 50);
    QCOMPARE(w.ExpListView->minimumHeight(), 60);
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
    QTRY_COMPARE(w.ExpListView->height(), std::min(wanted, w.MainPanel->height() - 30));

    // Smaller and smaller: the list follows, down to its minimum.
    for (int height : {500, 300, 200, 150}) {
        w.resize(w.width(), height);
        QTRY_VERIFY(w.ExpListView->height() <= std::max(60, w.MainPanel->height() - 30));
        QVERIFY(w.ExpListView->height() >= 60);
    }
    // Larger again: the list keeps its height.
    const int small = w.ExpListView->height();
    w.resize(w.width(), 900);
    QTRY_VERIFY(w.MainPanel->height() > 600);
    QCOMPARE(w.ExpListView->height(), small);
}

void TestMainWindowExplorer::popupMenuOnRightClick_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("onEntry");
    QTest::addColumn<bool>("opens");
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
    SetNotificationReceiver(&w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE(w.ExpListView->ItemCount(), 1);
    QWidget *viewport = w.ExpListView->viewport();
    const QPoint at = onEntry
                          ? w.ExpListView->visualRect(w.ExpListView->model()->index(0, 0)).center()
                          : QPoint(20, w.ExpListView->visualRect(w.ExpListView->model()->index(0, 0)).bottom() + 20);
    QVERIFY(viewport->rect().contains(at));
    QCOMPARE(w.ExpListView->indexAt(at).isValid(), onEntry);
    QVERIFY(!w.PopupMenuListView->isVisible());
    QTest::mouseClick(viewport, Qt::MouseButton(button), {}, at);
    QCOMPARE(w.PopupMenuListView->isVisible(), opens);
    if (opens) {
        QStringList items;
        for (QAction *a : w.PopupMenuListView->actions())
            items << a->text();
        QCOMPARE(items, (QStringList{"Show list of files", "Start Program"}));
        w.PopupMenuListView->close();
    }
    // The list handles the click as it would anyway.
    QCOMPARE(w.ExpListView->ItemIndex(), onEntry ? 0 : -1);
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
    GlobalParams = TGlobalParams();
    TMainWindow w(fake.Services());
    SetNotificationReceiver(&w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE(GlobalParams.gSelectedPathW, QString("C:\\"));
    QCOMPARE(w.ExpListView->ItemCount(), 2);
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
    fake.Volumes.AddDrive('D', dir.filePath("docs"));
    GlobalParams = TGlobalParams();
    TMainWindow w(fake.Services());
    SetNotificationReceiver(&w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    TFileListView *list = w.ExpListView;
    TFileTreeView *tree = w.ExpTreeView;
    QTRY_COMPARE(list->RootDirectory(), QString("C:\\"));

    // A double click on a folder entry selects its node, which lists it.
    const QPoint docs = list->visualRect(list->model()->index(IndexOf(*list, "docs"), 0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, docs);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, docs);
    QCOMPARE(tree->GetFullPathNameFromNode(tree->Selected()), QString("C:\\docs\\"));
    QCOMPARE(Captions(*list), (QStringList{"old", "a.txt"}));
    QCOMPARE(list->LastSelectedNode(), QString("C:\\"));

    // F5 in the list reads the folder again, in the list and in the tree.
    QVERIFY(QDir().mkpath(dir.filePath("docs/new")));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_F5);
    QCOMPARE(Captions(*list), (QStringList{"new", "old", "a.txt"}));
    QVERIFY(tree->FindChild(tree->Selected(), "new"));

    // Backspace in the list goes up through the tree.
    QTest::keyClick(list, Qt::Key_Backspace);
    QCOMPARE(tree->GetFullPathNameFromNode(tree->Selected()), QString("C:\\"));
    QCOMPARE(list->RootDirectory(), QString("C:\\"));

    // Opening the root appends a row for each drive to what the list shows.
    const int rows = list->ItemCount();
    tree->TopItem()->setExpanded(false);
    tree->TopItem()->setExpanded(true);
    QCOMPARE(list->ItemCount(), rows + 2);
    QCOMPARE(list->ItemKind(rows), std::optional<TEntryKind>(TEntryKind::Drive));
    SetNotificationReceiver(nullptr);
}

NORVANE_TEST_MAIN(TestMainWindowExplorer)
#include "tst_mainwindow_explorer.moc"
