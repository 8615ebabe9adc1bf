// The preview follows the previewed file on disk: a growing log shows its new
// lines, a rewritten or truncated file is read again, and a file that goes
// away leaves a line saying so. Real files, the real window, real events.
#include "app/appexception.h"
#include "app/mainunit.h"
#include "app/shownwindow.h"
#include "app/textencodingbutton.h"
#include "app/textmemo.h"
#include "common/testhelpers.h"
#include "explorer/filelistview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "fakes/fakeservices.h"
#include "hexviewer/hexviewer.h"
#include "platform/filewatcher.h"
#include "readers/charencstreams.h"
#include "readers/pictureview.h"
#include "readers/waveoverviewstrip.h"
#include "readers/wavepanel.h"
#define NORVANE_TEST_APPLICATION TApplication
#include "fakes/testmain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace
{

QByteArray Lines(int from, int count)
{
    QByteArray out;
    for (int i = from; i < from + count; ++i)
        out += "line " + QByteArray::number(i) + '\n';
    return out;
}

bool Append(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::Append) && f.write(bytes) == bytes.size();
}

// As an editor saves: the new content under another name, renamed over.
bool ReplaceByRename(const QString &path, const QByteArray &bytes)
{
    const QString temp = path + QStringLiteral(".new");
    return WriteFile(temp, bytes) &&
           std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) == 0;
}

using TFiles = QList<std::pair<QString, QByteArray>>;

// The folder goes after the window that lists it.
struct TTempFolder {
    QTemporaryDir Dir;
};

struct TWindow : TTempFolder, TShownMainWindow {
    // The files are made before the window lists the folder.
    explicit TWindow(const TFiles &files)
    {
        for (const auto &[name, bytes] : files)
            QVERIFY(WriteFile(Dir.filePath(name), bytes));
        Open(Dir.path(), int(files.size()));
    }
    QString Path(const QString &name) const { return Dir.filePath(name); }
    void Select(const QString &caption)
    {
        const int row = Row(caption);
        QVERIFY(row >= 0);
        W->ExpListView->SetItemIndex(row);
        QTRY_COMPARE(GlobalParams.gOldFileNameW, "C:\\" + caption);
    }
    TTextMemo *Memo() const { return W->FileMemo; }
    // The user goes to the end of the text with Ctrl+End.
    void GoToEnd()
    {
        Memo()->setFocus();
        QTest::keyClick(Memo(), Qt::Key_End, Qt::ControlModifier);
        QVERIFY(Memo()->AtEnd());
    }
    QString LastLine() const { return Memo()->Line(Memo()->LineCount() - 1); }
    // The last line that has text (a log ends with a line break).
    QString LastTextLine() const { return Memo()->Line(Memo()->LineCount() - 2); }
};

} // namespace

class TestLivePreview : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void appendedLinesFollowedAtTheEnd();
    void appendedLinesKeepViewAndSelectionElsewhere();
    void charactersAndLineBreaksCutByTheWriter_data();
    void charactersAndLineBreaksCutByTheWriter();
    void truncatedFileReadAgainKeepingPlace();
    void replacedByRenameShowsNewContent();
    void deletedOrRenamedAwaySaysSoInThePreview_data();
    void deletedOrRenamedAwaySaysSoInThePreview();
    void fileBackIsFollowedAgain_data();
    void fileBackIsFollowedAgain();
    void viewerInTextModeStaysNearTheTop();
    void failedTextLoadFollowsNothing();
    void burstOfWritesIsCoalesced();
    void logOverTheLimitFollowsItsTail();
    void hexViewerFollowsGrowthAndTruncation();
    void pictureDecodedAgainWhenRewritten();
    void soundReadAgainWhenWritingSettles();
    void soundFollowedWhileRecording();
    void encodingChosenAfterGrowthReadsTheWholeFile();
    void reselectionStillLoadsNothing();
    void anotherTextStartsAtItsTop();
};

void TestLivePreview::appendedLinesFollowedAtTheEnd()
{
    TWindow win(TFiles{{"app.log", Lines(0, 300)}});
    win.Select("app.log");
    QTRY_VERIFY(win.Memo()->isVisible());
    win.GoToEnd();
    QVERIFY(Append(win.Path("app.log"), Lines(300, 5)));
    QTRY_COMPARE(win.LastTextLine(), QString("line 304"));
    QVERIFY(win.Memo()->AtEnd()); // still at the end, like tail -f
    QVERIFY(win.Memo()->VisibleLines().contains("line 304"));
    for (int i = 305; i < 310; ++i)
        QVERIFY(Append(win.Path("app.log"), Lines(i, 1)));
    QTRY_COMPARE(win.LastTextLine(), QString("line 309"));
    QVERIFY(win.Memo()->AtEnd());
    QCOMPARE(win.Memo()->Text(), QString::fromUtf8(Lines(0, 310)));
    QVERIFY(win.Fake.Dialogs.Boxes.isEmpty());
}

void TestLivePreview::appendedLinesKeepViewAndSelectionElsewhere()
{
    TWindow win(TFiles{{"app.log", Lines(0, 300)}});
    win.Select("app.log");
    QTRY_VERIFY(win.Memo()->isVisible());
    TTextMemo *memo = win.Memo();
    memo->verticalScrollBar()->setValue(100);
    // A word selected with the keyboard, as a reader would mark it.
    memo->setFocus();
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(4, memo->fontMetrics().lineSpacing() / 2));
    QTest::keyClick(memo, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(memo, Qt::Key_Right, Qt::ShiftModifier);
    const qsizetype selStart = memo->SelStart(), selLength = memo->SelLength();
    QVERIFY(selLength > 0);
    const QString selected = memo->SelText();
    QVERIFY(Append(win.Path("app.log"), Lines(300, 50)));
    QTRY_COMPARE(win.LastTextLine(), QString("line 349"));
    QCOMPARE(memo->TopLine(), qsizetype(100));
    QCOMPARE(memo->SelStart(), selStart);
    QCOMPARE(memo->SelLength(), selLength);
    QCOMPARE(memo->SelText(), selected);
    QVERIFY(!memo->AtEnd());
}

void TestLivePreview::charactersAndLineBreaksCutByTheWriter_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("CR LF cut") << QByteArray("start\nabc\r") << QByteArray("\ndef\r\n")
                               << QStringList{"start", "abc", "def", ""};
    QTest::newRow("UTF-8 character cut") << QByteArray("start\ngr\xC3") << QByteArray("\xBC\xC3\x9F\n")
                                         << QStringList{"start", QString::fromUtf8("gr\u00FC\u00DF"), ""};
    QTest::newRow("line goes on") << QByteArray("start\nhalf a") << QByteArray(" line\n")
                                  << QStringList{"start", "half a line", ""};
}

void TestLivePreview::charactersAndLineBreaksCutByTheWriter()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QStringList, lines);
    TWindow win(TFiles{{"app.log", "head line\n"}});
    win.Select("app.log");
    QTRY_VERIFY(win.Memo()->isVisible());
    const QString path = win.Path("app.log");
    QVERIFY(Append(path, first));
    QTRY_VERIFY(win.Memo()->Text().startsWith("head line\nstart"));
    QVERIFY(Append(path, second));
    QStringList expected = QStringList{"head line"} + lines;
    const auto shown = [&] {
        QStringList got;
        for (qsizetype i = 0; i < win.Memo()->LineCount(); ++i)
            got << win.Memo()->Line(i);
        return got;
    };
    QTRY_COMPARE(shown(), expected);
}

void TestLivePreview::truncatedFileReadAgainKeepingPlace()
{
    TWindow win(TFiles{{"app.log", Lines(0, 300)}});
    win.Select("app.log");
    QTRY_VERIFY(win.Memo()->isVisible());
    win.Memo()->verticalScrollBar()->setValue(50);
    // Cut to 200 lines: line 50 still exists, the view stays there.
    QVERIFY(QFile::resize(win.Path("app.log"), Lines(0, 200).size()));
    QTRY_COMPARE(win.Memo()->Text(), QString::fromUtf8(Lines(0, 200)));
    QCOMPARE(win.Memo()->TopLine(), qsizetype(50));
    // Emptied, as a log rotated in place: nothing left to show, then new lines.
    QVERIFY(QFile::resize(win.Path("app.log"), 0));
    QTRY_COMPARE(win.Memo()->Text(), QString());
    QVERIFY(Append(win.Path("app.log"), "fresh\n"));
    QTRY_COMPARE(win.Memo()->Text(), QString("fresh\n"));
}

void TestLivePreview::replacedByRenameShowsNewContent()
{
    TWindow win(TFiles{{"notes.txt", Lines(0, 100)}});
    win.Select("notes.txt");
    QTRY_VERIFY(win.Memo()->isVisible());
    win.Memo()->verticalScrollBar()->setValue(20);
    QVERIFY(ReplaceByRename(win.Path("notes.txt"), Lines(1000, 100)));
    QTRY_COMPARE(win.Memo()->Line(0), QString("line 1000"));
    QCOMPARE(win.Memo()->TopLine(), qsizetype(20));
    // The new file is followed in turn.
    QVERIFY(Append(win.Path("notes.txt"), "after\n"));
    QTRY_COMPARE(win.LastTextLine(), QString("after"));
}

void TestLivePreview::deletedOrRenamedAwaySaysSoInThePreview_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("rename");
    QTest::newRow("text deleted") << "app.log" << false;
    QTest::newRow("text renamed away") << "app.log" << true;
    QTest::newRow("binary deleted") << "data.bin" << false;
}

void TestLivePreview::deletedOrRenamedAwaySaysSoInThePreview()
{
    QFETCH(QString, file);
    QFETCH(bool, rename);
    TWindow win(TFiles{{"app.log", Lines(0, 10)}, {"data.bin", QByteArray(1000, '\x01')}});
    win.Select(file);
    QWidget *viewer = file.endsWith(".bin") ? static_cast<QWidget *>(win.W->HexViewer) : win.Memo();
    QTRY_VERIFY(viewer->isVisible());
    QTRY_VERIFY(!win.W->PreviewPending()); // followed once the file has answered
    if (rename)
        QVERIFY(QFile::rename(win.Path(file), win.Path("moved.log")));
    else
        QVERIFY(QFile::remove(win.Path(file)));
    const QString gone = "The file was deleted or renamed: C:\\" + file;
    QTRY_COMPARE(win.Memo()->Text(), gone);
    QVERIFY(win.Memo()->isVisible());
    QVERIFY(!win.W->HexViewer->isVisible());
    QCOMPARE(win.Memo()->LineCount(), 1);
    QVERIFY(win.Fake.Dialogs.Boxes.isEmpty()); // no box
    // The name back, the preview is back.
    QVERIFY(WriteFile(win.Path(file), Lines(500, 3)));
    QTRY_VERIFY(win.Memo()->Text() != gone);
    if (file.endsWith(".bin"))
        QTRY_VERIFY(win.W->HexViewer->isVisible());
    else
        QTRY_COMPARE(win.Memo()->Line(0), QString("line 500"));
}

void TestLivePreview::fileBackIsFollowedAgain_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("text") << "app.log";
    QTest::newRow("hex") << "data.bin";
    QTest::newRow("picture") << "photo.png";
}

// Deleted, written again, then changed: the preview follows the file that came
// back as it followed the first.
void TestLivePreview::fileBackIsFollowedAgain()
{
    QFETCH(QString, file);
    TWindow win(TFiles{{"app.log", Lines(0, 10)}, {"data.bin", QByteArray(1000, '\x01')}, {"photo.png", {}}});
    QVERIFY(TwoHalves(40, 30).save(win.Path("photo.png")));
    win.Select(file);
    const QString gone = "The file was deleted or renamed: C:\\" + file;
    THexViewer *hex = win.W->HexViewer;
    TPictureView *image = win.W->Image;
    if (file == "app.log") {
        QTRY_VERIFY(win.Memo()->isVisible());
        QVERIFY(QFile::remove(win.Path(file)));
        QTRY_COMPARE(win.Memo()->Text(), gone);
        QVERIFY(WriteFile(win.Path(file), Lines(500, 3)));
        QTRY_COMPARE(win.Memo()->Line(0), QString("line 500"));
        QVERIFY(Append(win.Path(file), Lines(503, 2)));
        QTRY_COMPARE(win.LastTextLine(), QString("line 504"));
        QCOMPARE(win.Memo()->Text(), QString::fromUtf8(Lines(500, 5)));
    } else if (file == "data.bin") {
        QTRY_VERIFY(hex->isVisible());
        QTRY_VERIFY(!win.W->PreviewPending()); // followed once the file has answered
        QVERIFY(QFile::remove(win.Path(file)));
        QTRY_COMPARE(win.Memo()->Text(), gone);
        QVERIFY(WriteFile(win.Path(file), QByteArray(300, '\x02')));
        QTRY_VERIFY(hex->isVisible());
        QTRY_COMPARE(hex->PosLast(), qint64(299));
        QVERIFY(Append(win.Path(file), QByteArray(200, '\x03')));
        QTRY_COMPARE(hex->PosLast(), qint64(499));
    } else {
        QTRY_VERIFY(image->HasPicture());
        QTRY_VERIFY(!win.W->PreviewPending());
        QVERIFY(QFile::remove(win.Path(file)));
        QTRY_COMPARE(win.Memo()->Text(), gone);
        QVERIFY(TwoHalves(64, 48).save(win.Path(file)));
        QTRY_COMPARE(image->Picture().size(), QSize(64, 48));
        QVERIFY(TwoHalves(20, 10).save(win.Path(file)));
        QTRY_COMPARE(image->Picture().size(), QSize(20, 10));
    }
    QVERIFY(win.Fake.Dialogs.Boxes.isEmpty());
}

// Short lines in the viewer's text mode: a view at the top is no view at the
// end, although a row-sized page from the end would reach back past it.
void TestLivePreview::viewerInTextModeStaysNearTheTop()
{
    const auto shortLines = [](int from, int count) {
        QByteArray out;
        for (int i = from; i < from + count; ++i)
            out += QByteArray::number(i % 10) + '\n';
        return out;
    };
    TWindow win(TFiles{{"lines.dat", shortLines(0, 60)}});
    win.Select("lines.dat");
    THexViewer *hex = win.W->HexViewer;
    QTRY_VERIFY(hex->isVisible());
    QTRY_VERIFY(!win.W->PreviewPending()); // followed once the file has answered
    hex->setFocus();
    QTest::keyClick(hex, Qt::Key_1); // text mode
    QCOMPARE(hex->Mode(), vbmodeText);
    QTRY_VERIFY(hex->LinesNum() > 1);
    QVERIFY2(hex->LinesNum() < 60, "the view must not hold the whole file");
    QVERIFY(!hex->ViewAtEnd());
    QCOMPARE(hex->ViewPos(), qint64(0));
    QVERIFY(Append(win.Path("lines.dat"), shortLines(60, 1)));
    QTRY_COMPARE(hex->PosLast(), qint64(61 * 2 - 1));
    QTest::qWait(50);
    QCOMPARE(hex->ViewPos(), qint64(0));
    QVERIFY(!hex->ViewAtEnd());
    // At the end it follows the end.
    QTest::keyClick(hex, Qt::Key_End, Qt::ControlModifier);
    QTRY_VERIFY(hex->ViewAtEnd());
    const qint64 endBefore = hex->ViewPos();
    QVERIFY(Append(win.Path("lines.dat"), shortLines(61, 5)));
    QTRY_COMPARE(hex->PosLast(), qint64(66 * 2 - 1));
    QTRY_VERIFY(hex->ViewPos() > endBefore);
    QVERIFY(hex->ViewAtEnd());
}

// A text that cannot be read leaves the previous preview's file unfollowed:
// rewriting that earlier picture does not bring it back over the pane.
void TestLivePreview::failedTextLoadFollowsNothing()
{
    TWindow win(TFiles{{"photo.png", {}}});
    QVERIFY(TwoHalves(40, 30).save(win.Path("photo.png")));
    QVERIFY(QFile::link(win.Path("nowhere.txt"), win.Path("broken.txt")));
    win.W->ExpListView->Refresh();
    QTRY_VERIFY(win.Row("broken.txt") >= 0);
    win.Select("photo.png");
    QTRY_VERIFY(win.W->Image->HasPicture());
    win.Select("broken.txt");
    QTRY_COMPARE(win.Fake.Dialogs.Boxes.size(), 1);
    QVERIFY(!win.W->Image->isVisible());
    QVERIFY(win.W->PreviewWatcher()->File().isEmpty());
    QVERIFY(TwoHalves(64, 48).save(win.Path("photo.png")));
    QTest::qWait(800); // past the watcher's settling time
    QVERIFY(!win.W->Image->isVisible());
    QCOMPARE(win.Fake.Dialogs.Boxes.size(), 1);
}

void TestLivePreview::burstOfWritesIsCoalesced()
{
    TWindow win(TFiles{{"app.log", Lines(0, 10)}});
    win.Select("app.log");
    QTRY_VERIFY(win.Memo()->isVisible());
    win.GoToEnd();
    QSignalSpy told(win.W->PreviewWatcher(), &TFileWatcher::Changed);
    QFile f(win.Path("app.log"));
    QVERIFY(f.open(QIODevice::Append | QIODevice::Unbuffered));
    // A line every 5 ms for a second: 200 writes.
    QElapsedTimer clock;
    clock.start();
    int i = 10;
    while (clock.elapsed() < 1000) {
        QVERIFY(f.write(Lines(i++, 1)) > 0);
        QTest::qWait(5);
    }
    const qint64 took = clock.elapsed();
    QTRY_COMPARE(win.LastTextLine(), QString("line %1").arg(i - 1));
    QVERIFY(win.Memo()->AtEnd());
    QCOMPARE(win.Memo()->Text(), QString::fromUtf8(Lines(0, i)));
    // About four a second, however many writes.
    QVERIFY2(told.count() <= took / 250 + 3, qPrintable(QString::number(told.count())));
    QVERIFY(told.count() >= 2);
}

void TestLivePreview::logOverTheLimitFollowsItsTail()
{
    // Just over the memo's bound, of short numbered lines.
    QByteArray big;
    big.reserve(cMaxTextLoadSize + (1 << 20));
    int n = 0;
    while (big.size() <= cMaxTextLoadSize + 4096)
        big += Lines(n++, 1);
    TWindow win(TFiles{{"big.log", big}});
    win.Select("big.log");
    // Its first screens show while the rest is read.
    QTRY_VERIFY(win.Memo()->isVisible());
    QCOMPARE(win.Memo()->Line(0), QString("line 0"));
    QTRY_VERIFY(win.Memo()->Text().endsWith("are shown.]"));
    // Scrolled up in the head, a growing log leaves the head as it is.
    QVERIFY(Append(win.Path("big.log"), Lines(n++, 1)));
    QTest::qWait(400);
    QCOMPARE(win.Memo()->Line(0), QString("line 0"));
    // At the end: the memo turns to the file's last 64 MB, a note first.
    win.GoToEnd();
    QVERIFY(Append(win.Path("big.log"), Lines(n++, 1)));
    QTRY_COMPARE(win.LastTextLine(), QString("line %1").arg(n - 1));
    QCOMPARE(win.Memo()->Line(0), QString("[Only the last 64 MB of this file are shown.]"));
    QVERIFY(win.Memo()->Line(1).startsWith("line "));
    QVERIFY(win.Memo()->Line(1) != QString("line 0"));
    QVERIFY(win.Memo()->AtEnd());
    // And on from there, line by line.
    QVERIFY(Append(win.Path("big.log"), Lines(n++, 1)));
    QTRY_COMPARE(win.LastTextLine(), QString("line %1").arg(n - 1));
    QVERIFY(win.Memo()->AtEnd());
}

void TestLivePreview::hexViewerFollowsGrowthAndTruncation()
{
    TWindow win(TFiles{{"data.bin", QByteArray(4096, '\x01')}});
    win.Select("data.bin");
    THexViewer *hex = win.W->HexViewer;
    QTRY_VERIFY(hex->isVisible());
    QTRY_VERIFY(!win.W->PreviewPending()); // followed once the file has answered
    hex->setFocus();
    // The first drawing at the end may bring a scroll bar that takes a row:
    // the second Ctrl+End stands on the settled layout.
    QTest::keyClick(hex, Qt::Key_End, Qt::ControlModifier);
    QTest::qWait(50);
    QTest::keyClick(hex, Qt::Key_End, Qt::ControlModifier);
    QVERIFY(hex->ViewAtEnd());
    const qint64 endBefore = hex->ViewPos();
    QVERIFY(Append(win.Path("data.bin"), QByteArray(4096, '\x02')));
    QTRY_COMPARE(hex->PosLast(), qint64(8191));
    QVERIFY(hex->ViewAtEnd());
    QVERIFY(hex->ViewPos() > endBefore);
    // Scrolled to the start with a selection: growth leaves both alone.
    QTest::keyClick(hex, Qt::Key_Home, Qt::ControlModifier);
    hex->SetSelection(16, 8, false, false);
    QVERIFY(Append(win.Path("data.bin"), QByteArray(4096, '\x03')));
    QTRY_COMPARE(hex->PosLast(), qint64(12287));
    QCOMPARE(hex->ViewPos(), qint64(0));
    QCOMPARE(hex->SelStart(), qint64(16));
    QCOMPARE(hex->SelLength(), qint64(8));
    // Truncated: read again, the selection kept where it still exists.
    QVERIFY(QFile::resize(win.Path("data.bin"), 100));
    QTRY_COMPARE(hex->PosLast(), qint64(99));
    QCOMPARE(hex->SelStart(), qint64(16));
    QVERIFY(win.Fake.Dialogs.Boxes.isEmpty());
}

void TestLivePreview::pictureDecodedAgainWhenRewritten()
{
    TWindow win(TFiles{{"photo.png", QByteArray()}});
    QVERIFY(TwoHalves(40, 30).save(win.Path("photo.png")));
    win.Select("photo.png");
    // The wait text until the decoder answers, then the picture.
    QTRY_VERIFY(!win.W->PreviewPending() && win.W->Image->HasPicture());
    QCOMPARE(win.W->Image->Picture().size(), QSize(40, 30));
    // Re-exported by an editor: written over in place.
    QVERIFY(TwoHalves(64, 48).save(win.Path("photo.png")));
    QTRY_COMPARE(win.W->Image->Picture().size(), QSize(64, 48));
    QVERIFY(!win.W->Image->Loading());
    QCOMPARE(win.W->Image->PictureSize(), QSize(64, 48));
    QVERIFY(win.Fake.Dialogs.Boxes.isEmpty());
}

namespace
{
// A PCM WAVE of 16-bit mono silence, its sizes filled in.
QByteArray Silence(int frames)
{
    QByteArray out;
    const auto le16 = [&out](quint16 v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    };
    const auto le32 = [&](quint32 v) {
        le16(quint16(v & 0xFFFF));
        le16(quint16(v >> 16));
    };
    const quint32 dataBytes = quint32(frames) * 2;
    out.append("RIFF");
    le32(4 + 8 + 16 + 8 + dataBytes);
    out.append("WAVEfmt ");
    le32(16);
    le16(1);     // PCM
    le16(1);     // mono
    le32(8000);  // frames a second
    le32(16000); // bytes a second
    le16(2);     // bytes a frame
    le16(16);    // bits a sample
    out.append("data");
    le32(dataBytes);
    out.append(QByteArray(qsizetype(dataBytes), '\0'));
    return out;
}
} // namespace

void TestLivePreview::soundReadAgainWhenWritingSettles()
{
    TWindow win(TFiles{{"take.wav", Silence(800)}});
    win.Select("take.wav");
    QTRY_VERIFY(win.W->WavePanel->isVisible());
    QTRY_VERIFY(!win.W->PreviewPending());
    const qint64 before = win.W->WavePanel->WavePanel->Wave().FileSize;
    QCOMPARE(before, Silence(800).size());
    // The recorder writes the rest and the final sizes.
    QVERIFY(WriteFile(win.Path("take.wav"), Silence(16000)));
    QTRY_COMPARE(win.W->WavePanel->WavePanel->Wave().FileSize, Silence(16000).size());
    QVERIFY(win.W->WavePanel->isVisible());
}

// A recording still being written: the header gives the sound no length yet
// and the samples keep coming. The overview takes them while they do, not
// only once the writing has stopped.
void TestLivePreview::soundFollowedWhileRecording()
{
    const QByteArray header = Silence(0);
    TWindow win(TFiles{{"rec.wav", header + QByteArray(1600, '\x10')}});
    win.Select("rec.wav");
    QTRY_VERIFY(win.W->WavePanel->isVisible());
    TWaveOverviewStrip *overview = win.W->WavePanel->Overview;
    QTRY_VERIFY(overview->Complete());
    const qint64 first = overview->TotalFrames();
    QCOMPARE(first, qint64(800));
    qint64 seenWhileWriting = first;
    for (int i = 0; i < 15; ++i) {
        QVERIFY(Append(win.Path("rec.wav"), QByteArray(1600, '\x10')));
        QTest::qWait(100);
        seenWhileWriting = std::max(seenWhileWriting, overview->TotalFrames());
    }
    QVERIFY2(seenWhileWriting > first, "the overview waited for the writing to stop");
    QTRY_COMPARE(overview->TotalFrames(), qint64(16 * 800));
}

void TestLivePreview::encodingChosenAfterGrowthReadsTheWholeFile()
{
    TWindow win(TFiles{{"app.log", Lines(0, 20)}});
    win.Select("app.log");
    QTRY_VERIFY(win.Memo()->isVisible());
    QVERIFY(Append(win.Path("app.log"), Lines(20, 5)));
    QTRY_COMPARE(win.LastTextLine(), QString("line 24"));
    // The bytes that came later are read in the chosen encoding too.
    win.W->EncodingButton->OnChoose("KOI8-R");
    QTRY_COMPARE(win.W->EncodingButton->text(), QString("KOI8-R (chosen)"));
    QCOMPARE(win.Memo()->Text(), QString::fromUtf8(Lines(0, 25)));
    QVERIFY(Append(win.Path("app.log"), Lines(25, 1)));
    QTRY_COMPARE(win.LastTextLine(), QString("line 25"));
}

void TestLivePreview::reselectionStillLoadsNothing()
{
    TWindow win(TFiles{{"a.log", Lines(0, 5)}, {"b.log", Lines(0, 5)}});
    win.Select("a.log");
    QTRY_VERIFY(win.Memo()->isVisible());
    win.Memo()->verticalScrollBar()->setValue(2);
    // Selecting the same file again does not read it again; the view stays.
    const int index = IndexOf(*win.W->ExpListView, "a.log");
    win.W->ExpListView->SetItemIndex(index);
    QTest::qWait(50);
    QCOMPARE(win.Memo()->Line(0), QString("line 0"));
    // Another file's preview is no longer followed into.
    win.Select("b.log");
    QTRY_COMPARE(win.W->PreviewWatcher()->File(), win.Path("b.log"));
    QVERIFY(Append(win.Path("a.log"), "x\n"));
    QVERIFY(Append(win.Path("b.log"), "y\n"));
    QTRY_COMPARE(win.LastTextLine(), QString("y"));
    QCOMPARE(win.Memo()->Line(0), QString("line 0"));
}

void TestLivePreview::anotherTextStartsAtItsTop()
{
    TWindow win(TFiles{{"a.log", Lines(0, 300)}, {"b.log", Lines(1000, 300)}});
    win.Select("a.log");
    QTRY_COMPARE(win.Memo()->Line(0), QString("line 0"));
    win.Memo()->verticalScrollBar()->setValue(100);
    win.Select("b.log");
    QTRY_COMPARE(win.Memo()->Line(0), QString("line 1000"));
    QTRY_VERIFY(!win.W->PreviewPending());
    QCOMPARE(win.Memo()->TopLine(), qsizetype(0));
    QCOMPARE(win.Memo()->SelLength(), qsizetype(0));
}

NORVANE_TEST_MAIN(TestLivePreview)
#include "tst_livepreview.moc"
