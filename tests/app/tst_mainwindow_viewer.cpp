// The viewer inside the main window, driven by real key and mouse events:
// Escape between the find bar and the window's Stop Sound, and the modes
// the user chooses, which stay for the next files.
#include "app/appexception.h"
#include "app/mainunit.h"
#include "app/shownwindow.h"
#include "app/textmemo.h"
#include "common/testhelpers.h"
#include "explorer/filelistview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "fakes/fakeservices.h"
#include "hexviewer/hexviewer.h"
#include "hexviewer/viewerfindbar.h"
#include "readers/imageload.h"
#include "readers/pictureview.h"
#define NORVANE_TEST_APPLICATION TApplication
#include "fakes/testmain.h"

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace
{

// A folder with a file far too large to search through in a test run (holes
// only, so it costs no disk) and two small ones.
struct TFixture {
    QTemporaryDir Dir;
    TFixture()
    {
        QVERIFY(Dir.isValid());
        QVERIFY(MakeFile(Dir.filePath("huge.bin"), 64LL << 30));
        QVERIFY(WriteFile(Dir.filePath("one.bin"), "first file\n"));
        QVERIFY(WriteFile(Dir.filePath("two.bin"), "second file\n"));
    }
};

struct TWindow : TShownMainWindow {
    explicit TWindow(const QString &folder, int files = 3)
    {
        Open(folder, files);
        QApplication::setActiveWindow(W.get());
        QVERIFY(QTest::qWaitForWindowActive(W.get()));
    }
    THexViewer *Viewer() const { return W->HexViewer; }
    TViewerFindBar *Bar() const { return W->HexViewer->FindBar(); }
    // Selects the file in the list and waits until the viewer shows it.
    void Show(const QString &name)
    {
        W->ExpListView->SetItemIndex(IndexOf(*W->ExpListView, name));
        QTRY_VERIFY(Viewer()->isVisible());
        QTRY_VERIFY(Viewer()->FileName().endsWith("/" + name));
        QVERIFY(WaitUntilLoaded(*Viewer())); // opened and read on workers
        // The offscreen platform leaves no window active after a pop-up menu.
        QApplication::setActiveWindow(W.get());
        Viewer()->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(Viewer()));
    }
    // A key as the user presses it: to whatever has the focus.
    static void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus, Qt::Key(key), modifiers);
    }
};

// A picture decoder whose answers the test gives, whenever it likes; it
// answers even a cancelled ticket when told to, as a late helper might try.
class THeldDecoder : public IPictureDecoder
{
public:
    struct TRequest {
        quint64 Ticket;
        QString Suffix;
        QSize FitTo;
        bool Cancelled = false;
    };
    QList<TRequest> Requests;

    quint64 Decode(int, const QString &suffix, QSize fitTo) override
    {
        Requests.append({quint64(Requests.size() + 1), suffix, fitTo});
        return Requests.last().Ticket;
    }
    void Cancel(quint64 ticket) override
    {
        if (ticket >= 1 && ticket <= quint64(Requests.size()))
            Requests[qsizetype(ticket - 1)].Cancelled = true;
    }
    void Answer(qsizetype i, const QImage &image)
    {
        TDecodedPicture picture;
        picture.Status = TDecodeStatus::Decoded;
        picture.Image = image;
        picture.PictureSize = image.size();
        Q_EMIT Decoded(Requests.at(i).Ticket, picture);
    }
};

// Makes the window's pictures go to a held decoder for the test's length.
std::shared_ptr<THeldDecoder> HoldPictures()
{
    auto decoder = std::make_shared<THeldDecoder>();
    SetPictureDecoder(decoder);
    return decoder;
}

// The first row in view, as the viewer shows it and a screen reader reads it.
QString FirstRow(const THexViewer *viewer)
{
    return viewer->AccessibleText().section(QLatin1Char('\n'), 0, 0);
}

} // namespace

class TestMainWindowViewer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void escapeStopsSearchAndClosesBar_data();
    void escapeStopsSearchAndClosesBar();
    void escapeStopsSoundWithoutBar();
    void modeChosenStaysForOtherFiles_data();
    void modeChosenStaysForOtherFiles();
    void digitsInFindBarLeaveMode();
    void pictureReplacesTheWaitText();
    void onlyThePictureSelectedLastShows();
    void tabReachesThePreviewVisibly_data();
    void tabReachesThePreviewVisibly();
};

void TestMainWindowViewer::tabReachesThePreviewVisibly_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("text preview") << "spaced.txt";
    QTest::newRow("hex viewer") << "one.bin";
}

// Tab from the list onto the preview: a frame in the highlight colour shows
// where the keys go (and the text preview's caret, steady when the desktop
// does not blink it); Tab on takes both away.
void TestMainWindowViewer::tabReachesThePreviewVisibly()
{
    QFETCH(QString, name);
    TFixture fixture;
    QVERIFY(WriteFile(fixture.Dir.filePath("spaced.txt"), "    indented\n"));
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    const auto restore = qScopeGuard([flash] { QApplication::setCursorFlashTime(flash); });
    TWindow win(fixture.Dir.path(), 4);
    win.W->ExpListView->SetItemIndex(IndexOf(*win.W->ExpListView, name));
    QAbstractScrollArea *preview = name.endsWith(".txt") ? static_cast<QAbstractScrollArea *>(win.W->FileMemo)
                                                         : static_cast<QAbstractScrollArea *>(win.Viewer());
    QTRY_VERIFY(preview->isVisible());
    if (preview == win.Viewer())
        QVERIFY(WaitUntilLoaded(*win.Viewer()));
    else
        QTRY_VERIFY(win.W->FileMemo->Text().startsWith("    indented"));
    win.W->ExpListView->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(win.W->ExpListView->hasFocus());
    const QColor highlight = preview->palette().color(QPalette::Active, QPalette::Highlight);
    const auto framed = [&] {
        const QImage shot = preview->viewport()->grab().toImage();
        return shot.pixelColor(0, shot.height() / 2) == highlight &&
               shot.pixelColor(shot.width() / 2, shot.height() - 1) == highlight;
    };
    QVERIFY(!framed());
    for (int i = 0; i < 12 && !preview->hasFocus(); ++i)
        TWindow::Press(Qt::Key_Tab);
    QVERIFY(preview->hasFocus());
    QVERIFY(framed());
    if (preview == win.W->FileMemo) {
        // The caret before the first column, over the indentation's blanks.
        const QImage shot = preview->viewport()->grab().toImage();
        const int middle = preview->fontMetrics().height() / 2;
        QCOMPARE(shot.pixelColor(2, middle), QColor(Qt::black));
        QCOMPARE(shot.pixelColor(2 + preview->fontMetrics().horizontalAdvance(QLatin1Char(' ')), middle),
                 shot.pixelColor(2 + 2 * preview->fontMetrics().horizontalAdvance(QLatin1Char(' ')), middle));
    }
    TWindow::Press(Qt::Key_Tab);
    QVERIFY(!preview->hasFocus());
    QVERIFY(!framed());
}

void TestMainWindowViewer::escapeStopsSearchAndClosesBar_data()
{
    // Where the focus is when Escape comes: every place of the bar and the view.
    QTest::addColumn<QString>("focus");
    QTest::newRow("find field") << "find";
    QTest::newRow("search-for box") << "kind";
    QTest::newRow("next button") << "next";
    QTest::newRow("go-to field") << "goto";
    QTest::newRow("the view") << "view";
}

void TestMainWindowViewer::escapeStopsSearchAndClosesBar()
{
    QFETCH(QString, focus);
    TFixture fixture;
    TWindow win(fixture.Dir.path());
    win.Show("huge.bin");
    QVERIFY(win.Fake.Sound.PlaySound("/tmp/a.wav", 0x22003));
    QSignalSpy stopSound(win.W->MenuItemStopSound, &QAction::triggered);

    TWindow::Press(Qt::Key_F, Qt::ControlModifier);
    QVERIFY(win.Bar()->isVisible());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(win.Bar()->FindEdit()));
    QTest::keyClicks(win.Bar()->FindEdit(), "absent");
    TWindow::Press(Qt::Key_Return);
    QVERIFY(win.Bar()->Searching());
    QTRY_VERIFY(win.Bar()->StatusLabel()->text().startsWith("Searching... "));

    const QMap<QString, QWidget *> places{{"find", win.Bar()->FindEdit()},
                                          {"kind", win.Bar()->KindBox()},
                                          {"next", win.Bar()->NextButton()},
                                          {"goto", win.Bar()->GoToEdit()},
                                          {"view", win.Viewer()}};
    places.value(focus)->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), places.value(focus));
    QVERIFY(win.Bar()->Searching());

    TWindow::Press(Qt::Key_Escape);
    QVERIFY(!win.Bar()->Searching());
    QVERIFY(!win.Bar()->isVisible());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(win.Viewer()));
    // The sound went on: the key was the bar's.
    QCOMPARE(stopSound.count(), 0);
    QCOMPARE(win.Fake.Sound.Stops, 0);
    QVERIFY(win.Fake.Sound.IsPlaying());
    QTest::qWait(300); // a stopped search selects nothing later
    QCOMPARE(win.Viewer()->SelLength(), 0);

    // Back again, the bar says why it stands still.
    TWindow::Press(Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(win.Bar()->StatusLabel()->text(), QString("Search stopped"));
    QVERIFY(!win.Bar()->Searching());
}

void TestMainWindowViewer::escapeStopsSoundWithoutBar()
{
    TFixture fixture;
    TWindow win(fixture.Dir.path());
    win.Show("one.bin");
    QSignalSpy stopSound(win.W->MenuItemStopSound, &QAction::triggered);

    // The bar opened and closed again: Escape is the window's once more.
    TWindow::Press(Qt::Key_F, Qt::ControlModifier);
    QVERIFY(win.Bar()->isVisible());
    TWindow::Press(Qt::Key_Escape);
    QVERIFY(!win.Bar()->isVisible());
    QCOMPARE(stopSound.count(), 0);

    QVERIFY(win.Fake.Sound.PlaySound("/tmp/a.wav", 0x22003));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(win.Viewer()));
    TWindow::Press(Qt::Key_Escape);
    QCOMPARE(stopSound.count(), 1);
    QCOMPARE(win.Fake.Sound.Stops, 1);
    QVERIFY(!win.Fake.Sound.IsPlaying());
    QVERIFY(win.Bar()->isHidden());
}

void TestMainWindowViewer::modeChosenStaysForOtherFiles_data()
{
    QTest::addColumn<bool>("byMenu");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("key");
    QTest::newRow("key 1, text") << false << int(vbmodeText) << int(Qt::Key_1);
    QTest::newRow("key 2, binary") << false << int(vbmodeBinary) << int(Qt::Key_2);
    QTest::newRow("key 4, unicode") << false << int(vbmodeUnicode) << int(Qt::Key_4);
    QTest::newRow("menu, text") << true << int(vbmodeText) << 0;
    QTest::newRow("menu, binary") << true << int(vbmodeBinary) << 0;
    QTest::newRow("menu, unicode") << true << int(vbmodeUnicode) << 0;
}

void TestMainWindowViewer::modeChosenStaysForOtherFiles()
{
    QFETCH(bool, byMenu);
    QFETCH(int, mode);
    QFETCH(int, key);
    TFixture fixture;
    TWindow win(fixture.Dir.path());
    THexViewer *viewer = win.Viewer();
    win.Show("one.bin");
    // The program starts in hex.
    QCOMPARE(viewer->Mode(), vbmodeHex);
    QVERIFY(viewer->MenuItemMode(vbmodeHex)->isChecked());
    QVERIFY(FirstRow(viewer).startsWith("00000000:"));

    QMenu *menu = viewer->Menu();
    QAction *item = viewer->MenuItemMode(THexViewerMode(mode));
    if (byMenu) {
        // The pop-up menu opened with the menu key, and the entry clicked.
        bool clicked = false;
        QTimer::singleShot(0, menu, [menu, item, &clicked] {
            QTRY_VERIFY(menu->isVisible());
            QVERIFY(item->isVisible());
            QVERIFY(item->isCheckable());
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
            clicked = true;
        });
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(20, 20), viewer->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(viewer, &event);
        QTRY_VERIFY(clicked);
        QTRY_VERIFY(!menu->isVisible());
    } else {
        QCOMPARE(item->shortcut(), QKeySequence(key));
        TWindow::Press(key);
    }
    QCOMPARE(int(viewer->Mode()), mode);
    QVERIFY(item->isChecked());
    QVERIFY(!viewer->MenuItemMode(vbmodeHex)->isChecked());
    QVERIFY2(!FirstRow(viewer).startsWith("00000000:"), qPrintable(FirstRow(viewer)));

    // Another file: shown in the chosen mode.
    win.W->ExpListView->SetItemIndex(IndexOf(*win.W->ExpListView, "two.bin"));
    QTRY_VERIFY(viewer->FileName().endsWith("/two.bin"));
    QVERIFY(WaitUntilLoaded(*viewer)); // opened and read on workers
    QCOMPARE(int(viewer->Mode()), mode);
    QVERIFY(item->isChecked());
    const QString first = FirstRow(viewer);
    if (mode == vbmodeUnicode)
        QVERIFY2(!first.contains("second"), qPrintable(first)); // two bytes to a character
    else
        QVERIFY2(first.startsWith("second file"), qPrintable(first));

    // Hex again, by its key, for the files after.
    win.Show("two.bin");
    TWindow::Press(Qt::Key_3);
    QCOMPARE(viewer->Mode(), vbmodeHex);
    win.Show("one.bin");
    QCOMPARE(viewer->Mode(), vbmodeHex);
    QVERIFY(FirstRow(viewer).startsWith("00000000:"));
}

void TestMainWindowViewer::digitsInFindBarLeaveMode()
{
    TFixture fixture;
    TWindow win(fixture.Dir.path());
    win.Show("one.bin");
    TWindow::Press(Qt::Key_F, Qt::ControlModifier);
    TWindow::Press(Qt::Key_1);
    QCOMPARE(win.Bar()->FindEdit()->text(), QString("1"));
    // A button of the bar passes keys it does not use up to the view.
    win.Bar()->NextButton()->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(win.Bar()->NextButton()));
    TWindow::Press(Qt::Key_2);
    QCOMPARE(win.Viewer()->Mode(), vbmodeHex);
}

// Selecting a picture shows the cleared area with the wait text at once,
// and the picture when the decoder answers; the window works meanwhile.
void TestMainWindowViewer::pictureReplacesTheWaitText()
{
    const QColor waitGrey(0xEF, 0xEF, 0xEF);
    QTemporaryDir dir;
    QVERIFY(TwoHalves(40, 30).save(dir.filePath("photo.png")));
    QVERIFY(WriteFile(dir.filePath("notes.txt"), "notes\n"));
    const auto decoder = HoldPictures();
    const auto restore = qScopeGuard([] { SetPictureDecoder(nullptr); });
    TShownMainWindow win;
    win.Open(dir.path(), 2);
    TPictureView *image = win.W->Image;
    win.W->ExpListView->SetItemIndex(win.Row("photo.png"));
    QTRY_COMPARE(decoder->Requests.size(), 1);
    QCOMPARE(decoder->Requests.first().Suffix, QString("png"));
    QCOMPARE(decoder->Requests.first().FitTo, image->size());
    QVERIFY(image->isVisible());
    QVERIFY(image->Loading());

    // What the window shows while it waits: grey, the text below the middle.
    const QImage wait = image->grab().toImage();
    QCOMPARE(wait.pixelColor(2, 2), waitGrey);
    QCOMPARE(wait.pixelColor(wait.width() - 3, wait.height() - 3), waitGrey);
    int ink = 0;
    for (int x = 0; x < wait.width(); ++x)
        for (int y = wait.height() / 2; y < wait.height() / 2 + image->fontMetrics().height(); ++y)
            ink += wait.pixelColor(x, y) != waitGrey;
    QVERIFY(ink > 20);

    // The window takes events while the picture is on its way.
    QTest::keyClick(win.W->ExpListView, Qt::Key_Escape);
    QVERIFY(image->Loading());

    decoder->Answer(0, TwoHalves(40, 30));
    QVERIFY(!image->Loading());
    QCOMPARE(image->PictureSize(), QSize(40, 30));
    const QImage shot = image->grab().toImage();
    const QRect r = image->DestRect();
    QCOMPARE(r.size(), QSize(40, 30));
    QCOMPARE(shot.pixelColor(r.left() + 5, r.top() + 5), cLeftHalf);
    QCOMPARE(shot.pixelColor(r.right() - 5, r.top() + 5), cRightHalf);
}

// Another file is selected before the picture arrives: the older answer never
// shows, whether the next file is a picture or not.
void TestMainWindowViewer::onlyThePictureSelectedLastShows()
{
    QTemporaryDir dir;
    QVERIFY(TwoHalves(40, 30).save(dir.filePath("a.png")));
    QVERIFY(TwoHalves(60, 20).save(dir.filePath("b.png")));
    QVERIFY(WriteFile(dir.filePath("notes.txt"), "notes\n"));
    const auto decoder = HoldPictures();
    const auto restore = qScopeGuard([] { SetPictureDecoder(nullptr); });
    TShownMainWindow win;
    win.Open(dir.path(), 3);
    TPictureView *image = win.W->Image;

    win.W->ExpListView->SetItemIndex(win.Row("a.png"));
    QTRY_COMPARE(decoder->Requests.size(), 1);
    win.W->ExpListView->SetItemIndex(win.Row("b.png"));
    QTRY_COMPARE(decoder->Requests.size(), 2);
    QVERIFY(decoder->Requests.at(0).Cancelled);
    decoder->Answer(0, TwoHalves(40, 30));
    QVERIFY(image->Loading());
    QVERIFY(image->PictureSize() != QSize(40, 30));
    decoder->Answer(1, TwoHalves(60, 20));
    QVERIFY(!image->Loading());
    QCOMPARE(image->PictureSize(), QSize(60, 20));

    // On to a text file while a picture is on its way.
    win.W->ExpListView->SetItemIndex(win.Row("a.png"));
    QTRY_COMPARE(decoder->Requests.size(), 3);
    win.W->ExpListView->SetItemIndex(win.Row("notes.txt"));
    QTRY_VERIFY(win.W->FileMemo->isVisible());
    QVERIFY(decoder->Requests.at(2).Cancelled);
    QVERIFY(!image->Loading());
    decoder->Answer(2, TwoHalves(40, 30));
    QVERIFY(!image->HasPicture());
    QVERIFY(!image->isVisible());
}

NORVANE_TEST_MAIN(TestMainWindowViewer)
#include "tst_mainwindow_viewer.moc"
