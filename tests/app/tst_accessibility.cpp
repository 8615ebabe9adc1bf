// What a screen reader gets from the main window, the about box and the
// file-list window through Qt's accessibility.
#include "app/aboutdialog.h"
#include "app/appexception.h"
#include "app/infotextform.h"
#include "app/mainunit.h"
#include "app/shownwindow.h"
#include "app/textmemo.h"
#include "common/testhelpers.h"
#include "explorer/filelistview.h"
#include "explorer/filetreeview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "fakes/fakeservices.h"
#include "hexviewer/hexviewer.h"
#include "hexviewer/viewerfindbar.h"
#include "readers/pictureview.h"
#include "readers/wavepanel.h"
// Checks the accessibility interfaces that the window, its viewers and two dialogs hand out
// against what the widgets themselves report. Apart from the dialogs test, each test function
// fills a temporary folder through TFixture, opens it as drive C: through TWindow, and selects or
// expands an entry where it needs one. Walk descends the interface tree and gathers the visible
// widgets it met and those lacking a name or role, so a test can ask both whether a control is
// reachable and whether it is described. Viewers load in the background, so the tests wait for
// them before reading. The macro has to stay above the include of testmain.h to be seen there.
#define NORVANE_TEST_APPLICATION TApplication
#include "fakes/testmain.h"

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtEndian>

#include <memory>

namespace
{

// Gives the low `size` bytes of v, least significant first, as RIFF fields want them: Le(16, 2) is
// 10 00 and Le(8000, 4) is 40 1F 00 00. A size above 4 still gives four bytes.
QByteArray Le(quint32 v, int size)
{
    // Four bytes whatever the size asked for, because qToLittleEndian writes a whole quint32 here.
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b.left(size);
}

// 16-bit mono PCM, a rising ramp.
QByteArray SmallWave()
{
    QByteArray samples;
    // The samples run from -16000 to 15984 in steps of 16. The cast to quint16 keeps the two's
    // complement pattern, so -16000 becomes C180 and is stored as 80 C1.
    for (int i = 0; i < 2000; ++i)
        samples += Le(quint32(quint16(i * 16 - 16000)), 2);
    // The fields in order: chunk length 16, format 1 for PCM, one channel, 8000 frames a second,
    // 16000 bytes a second (8000 times 2), 2 bytes a frame, 16 bits a sample. Rate, frame size and
    // bytes per second have to agree when one is changed.
    const QByteArray fmt = "fmt " + Le(16, 4) + Le(1, 2) + Le(1, 2) + Le(8000, 4) + Le(16000, 4) + Le(2, 2) + Le(16, 2);
    // 2000 samples of 2 bytes make a length of 4000, a quarter of a second of sound.
    const QByteArray data = "data" + Le(quint32(samples.size()), 4) + samples;
    // The RIFF length counts what follows it: 4 for "WAVE", 24 for the fmt chunk and 4008 for the
    // data chunk, 4036 in all, in a file of 4044 bytes.
    return "RIFF" + Le(quint32(4 + fmt.size() + data.size()), 4) + "WAVE" + fmt + data;
}

// Lines numbered 0 to 499, so a line read back tells its own place. Each ends in a newline, the
// last one too, which is why the memo counts 501 lines.
QByteArray ManyLines()
{
    QByteArray text;
    for (int i = 0; i < 500; ++i)
        text += "line " + QByteArray::number(i) + " of the text\n";
    return text;
}

// A folder with a sub-folder and one file for each viewer.
struct TFixture {
    // Removes the folder when the fixture goes. The tests declare the fixture before the window,
    // so the window is destroyed first and does not outlive its files.
    QTemporaryDir Dir;
    TFixture()
    {
        QVERIFY(Dir.isValid());
        // Makes docs and inner in one call; at the top level that adds a single entry.
        QVERIFY(QDir().mkpath(Dir.filePath("docs/inner")));
        QVERIFY(WriteFile(Dir.filePath("a-notes.txt"), ManyLines()));
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(Dir.filePath("b-picture.png")));
        QVERIFY(WriteFile(Dir.filePath("c-sound.wav"), SmallWave()));
        // The length is given explicitly: 13 characters and 3 control bytes make 16, exactly one
        // full row of the hex viewer. The hex tests spell out this row and the file size, so they
        // change with it.
        QVERIFY(WriteFile(Dir.filePath("d-data.bin"), QByteArray("Hello, reader\x01\x02\x03", 16)));
    }
};

// Five entries are the docs folder and the four files of TFixture. Open waits for exactly this
// count, so a file added to the fixture's top level needs the number raised here.
struct TWindow : TShownMainWindow {
    explicit TWindow(const QString &folder) { Open(folder, 5); }
};

// Walks the widgets' interfaces below `iface`; item cells are not widgets
// and are read by the table tests.
void Walk(QAccessibleInterface *iface, QSet<QWidget *> &reached, QStringList &faults, int depth = 0)
{
    // Stops an interface tree that leads back into itself, which would otherwise recurse without
    // end.
    QVERIFY2(depth < 40, "the accessibility tree does not end");
    auto *widget = qobject_cast<QWidget *>(iface->object());
    // Hidden widgets are neither recorded nor judged, so a viewer has to be on view before the
    // walk starts.
    if (widget && widget->isVisible()) {
        reached.insert(widget);
        const QString what = QString("%1 \"%2\" in %3")
                                 .arg(widget->metaObject()->className(), widget->objectName(),
                                      widget->parentWidget() ? widget->parentWidget()->metaObject()->className() : "");
        // A name of blanks counts as none, since there would be nothing to speak.
        if (iface->text(QAccessible::Name).trimmed().isEmpty())
            faults << what + " has no name";
        if (iface->role() == QAccessible::NoRole)
            faults << what + " has no role";
    }
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        QVERIFY(child);
        // Goes down to widgets alone. A child with the same object as its parent stands for a part
        // of that same widget, so it is passed over rather than judged a second time.
        if (qobject_cast<QWidget *>(child->object()) && child->object() != iface->object())
            Walk(child, reached, faults, depth + 1);
        // A failed QVERIFY returns from the one call it stands in. Asking here after each child
        // lets the whole recursion unwind instead of going on with the siblings.
        if (QTest::currentTestFailed())
            return;
    }
}

// A missing cell gives a text with its row and column in place of a null access, so the comparison
// in the test fails and says where.
QString CellName(QAccessibleTableInterface *table, int row, int column)
{
    QAccessibleInterface *cell = table->cellAt(row, column);
    return cell ? cell->text(QAccessible::Name) : QString("<no cell %1,%2>").arg(row).arg(column);
}

// Null when the widget has no interface or its interface offers no text; the caller checks before
// passing the result to AllText.
QAccessibleTextInterface *TextOf(QWidget *w)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->textInterface() : nullptr;
}

// Reads from the first character up to the count the interface itself gives, so a wrong count
// shows up as a wrong text. The pointer must not be null.
QString AllText(QAccessibleTextInterface *text)
{
    return text->text(0, text->characterCount());
}

} // namespace

// Qt Test runs the private slots, initTestCase first, and repeats a test for each row its _data
// slot adds. The class sits in a source file with Q_OBJECT, hence the moc include at the end.
class TestAccessibility : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void everyControlNamed_data();
    void everyControlNamed();
    void dialogsNamed();
    void traceAndStatusReadable();
    void treeRowsReadable();
    void listRowsAndCellsReadable();
    void memoReadsTheLinesInView();
    void hexViewerReadsTheLinesInView();
    void hexViewerFindBarReadable();
};

void TestAccessibility::initTestCase()
{
    // Qt usually switches accessibility on when an assistive client asks for it; no such client is
    // counted on here, so the tests do it themselves.
    QAccessible::setActive(true);
}

// Pairs a file of the fixture with the viewer that must come up for it. The viewer is given as a
// key, because the widgets do not exist yet when the rows are built.
void TestAccessibility::everyControlNamed_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("viewer");
    QTest::newRow("text") << "a-notes.txt"
                          << "FileMemo";
    QTest::newRow("picture") << "b-picture.png"
                             << "Image";
    QTest::newRow("wave") << "c-sound.wav"
                          << "WavePanel";
    QTest::newRow("other") << "d-data.bin"
                           << "HexViewer";
}

void TestAccessibility::everyControlNamed()
{
    QFETCH(QString, file);
    QFETCH(QString, viewer);
    TFixture fixture;
    TWindow win(fixture.Dir.path());
    TMainWindow &w = *win.W;
    // Turns the key of the data row into this window's widget. A new row needs its key here, as
    // value() gives a null pointer for an unknown one.
    const QMap<QString, QWidget *> viewers{
        {"FileMemo", w.FileMemo}, {"Image", w.Image}, {"WavePanel", w.WavePanel}, {"HexViewer", w.HexViewer}};
    w.ExpListView->SetItemIndex(win.Row(file));
    QTRY_VERIFY(viewers.value(viewer)->isVisible());
    // Opening the file must not have put up a message box; the fake dialogs would hold it.
    QVERIFY(win.Fake.Dialogs.Boxes.isEmpty());

    QSet<QWidget *> reached;
    QStringList faults;
    Walk(QAccessible::queryAccessibleInterface(&w), reached, faults);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));

    // A walk without faults does not prove that a control was found, since one missing from the
    // tree raises no fault. These are therefore looked up one by one among the widgets reached.
    QList<QWidget *> controls{
        w.ExpTreeView,        w.ExpListView, w.ComboBox, w.ToolButtonClose, w.ToolButtonPlayAllWavFiles,
        viewers.value(viewer)};
    for (QLabel *panel : w.StatusBar1->findChildren<QLabel *>())
        controls << panel;
    for (QWidget *control : controls)
        QVERIFY2(reached.contains(control), control->metaObject()->className());
    // The status panels must be told apart by name.
    QSet<QString> panelNames;
    // Equal names fall together in a set, so two panels sharing a name leave it smaller than the
    // panel count.
    for (QLabel *panel : w.StatusBar1->findChildren<QLabel *>())
        panelNames.insert(QAccessible::queryAccessibleInterface(panel)->text(QAccessible::Name));
    QCOMPARE(panelNames.size(), w.StatusBar1->PanelCount());
}

void TestAccessibility::dialogsNamed()
{
    TFakeServices fake;
    TAboutForm about(fake.Services(), nullptr);
    // The file-list window deletes itself when closed.
    QPointer<TTextInfoWin> list = new TTextInfoWin(&fake.Dialogs, nullptr);
    list->FillFileList("C:\\docs\\", {"a.txt", "b.png"});
    // The casts give both pointers the one type that a braced list in a range loop needs.
    for (QDialog *dialog : {static_cast<QDialog *>(&about), static_cast<QDialog *>(list.data())}) {
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QSet<QWidget *> reached;
        QStringList faults;
        Walk(QAccessible::queryAccessibleInterface(dialog), reached, faults);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
        // A walk that met next to nothing would have no faults either, so a few widgets must have
        // been reached.
        QVERIFY(reached.size() > 3);
        // Hidden and not closed: closing would delete the file-list window, whose text is read
        // below.
        dialog->hide();
    }
    // The list of files is read as text.
    QAccessibleTextInterface *text = TextOf(list->Memo);
    QVERIFY(text);
    QVERIFY(AllText(text).contains("b.png"));
    // The window has no parent and was not closed, so it is deleted here.
    delete list.data();
}

void TestAccessibility::traceAndStatusReadable()
{
    TFixture fixture;
    TWindow win(fixture.Dir.path());
    TMainWindow &w = *win.W;
    // The trace box reads what the window last traced.
    QTRY_VERIFY(w.ComboBox->currentText().startsWith("TV_SELECTION_CHANGED - "));
    QAccessibleInterface *trace = QAccessible::queryAccessibleInterface(w.ComboBox);
    QCOMPARE(trace->role(), QAccessible::ComboBox);
    // The box's value, not its name, carries the trace line.
    QCOMPARE(trace->text(QAccessible::Value), w.ComboBox->currentText());

    // A status panel reads its text while it has one, and its place otherwise.
    QList<QLabel *> panels = w.StatusBar1->findChildren<QLabel *>();
    QCOMPARE(panels.size(), w.StatusBar1->PanelCount());
    QAccessibleInterface *last = QAccessible::queryAccessibleInterface(panels.last());
    // The name of the panel without text is kept first, to see below that it comes back when the
    // text is taken away.
    const QString empty = last->text(QAccessible::Name);
    QVERIFY(!empty.isEmpty());
    // Index 5 has to be the panel that panels.last() gave, so the test counts on a status bar of
    // six panels.
    w.StatusBar1->SetPanelText(5, "Playing failed");
    QCOMPARE(last->text(QAccessible::Name), QString("Playing failed"));
    w.StatusBar1->SetPanelText(5, "");
    QCOMPARE(last->text(QAccessible::Name), empty);
}

void TestAccessibility::treeRowsReadable()
{
    TFixture fixture;
    TWindow win(fixture.Dir.path());
    TFileTreeView *tree = win.W->ExpTreeView;
    QTreeWidgetItem *drive = tree->TopItem()->child(0);
    QVERIFY(drive);
    // The folders below the drive appear some time after it is expanded, so the next line waits
    // for docs before the rows are compared.
    drive->setExpanded(true);
    QTRY_VERIFY(tree->FindChild(drive, "docs"));

    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(tree);
    QCOMPARE(iface->role(), QAccessible::Tree);
    QAccessibleTableInterface *table = iface->tableInterface();
    QVERIFY(table);
    // The rows read in the order they are shown, expanded folders included.
    QStringList shown;
    // indexBelow steps through the rows as the view shows them and enters expanded items only,
    // which gives the expected order without counting levels.
    for (QModelIndex i = tree->model()->index(0, 0); i.isValid(); i = tree->indexBelow(i))
        shown << i.data().toString();
    QVERIFY(shown.contains("docs"));
    // Compared before the cells are read, so missing or surplus rows show as a count and not as a
    // long list of differences.
    QCOMPARE(table->rowCount(), shown.size());
    QStringList read;
    for (int row = 0; row < table->rowCount(); ++row)
        read << CellName(table, row, 0);
    QCOMPARE(read, shown);
    // The expanded drive says so.
    QAccessibleInterface *driveCell = table->cellAt(shown.indexOf(drive->text(0)), 0);
    QVERIFY(driveCell);
    QVERIFY(driveCell->state().expanded);
    QCOMPARE(driveCell->role(), QAccessible::TreeItem);
}

void TestAccessibility::listRowsAndCellsReadable()
{
    TFixture fixture;
    TWindow win(fixture.Dir.path());
    TFileListView *list = win.W->ExpListView;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(list);
    QVERIFY(iface);
    QVERIFY(!iface->text(QAccessible::Name).isEmpty());
    QAccessibleTableInterface *table = iface->tableInterface();
    QVERIFY(table);
    // The view lays out rows that arrived from the listing's worker on its
    // next turn of the event loop.
    QTRY_COMPARE(table->rowCount(), list->ItemCount());
    QCOMPARE(table->columnCount(), list->ColumnCount());
    for (int c = 0; c < list->ColumnCount(); ++c)
        QCOMPARE(table->columnDescription(c), list->ColumnCaption(c));
    QVERIFY(!list->ColumnCaption(0).isEmpty());
    for (int row = 0; row < list->ItemCount(); ++row) {
        QCOMPARE(CellName(table, row, 0), list->ItemCaption(row));
        // Sub texts are counted from 0 for the second column, so table column c is sub text c - 1;
        // column 0 is the caption.
        for (int c = 1; c < list->ColumnCount(); ++c)
            QCOMPARE(CellName(table, row, c), list->ItemSubText(row, c - 1));
    }
    // A file row carries its size, type and date, not only its name.
    const int bin = win.Row("d-data.bin");
    QStringList cells;
    for (int c = 0; c < list->ColumnCount(); ++c)
        cells << CellName(table, bin, c);
    // An empty cell compares equal to QString(), so this counts the blanks. One is allowed, and a
    // failure prints the whole row.
    QVERIFY2(cells.count(QString()) <= 1, qPrintable(cells.join(" | ")));
    // The selected row reads as selected.
    list->SetItemIndex(bin);
    // The selected state is waited for, and another row must not claim it, or a cell that calls
    // itself selected regardless would pass.
    QTRY_VERIFY(table->cellAt(bin, 0)->state().selected);
    QVERIFY(!table->cellAt(win.Row("a-notes.txt"), 0)->state().selected);
}

void TestAccessibility::memoReadsTheLinesInView()
{
    TFixture fixture;
    TWindow win(fixture.Dir.path());
    TTextMemo *memo = win.W->FileMemo;
    win.W->ExpListView->SetItemIndex(win.Row("a-notes.txt"));
    QTRY_VERIFY(memo->isVisible());
    // 500 lines and the empty one after the last newline.
    QTRY_COMPARE(memo->LineCount(), qsizetype(501));

    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(memo);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), QString("Text preview"));
    QVERIFY(iface->state().readOnly);
    QVERIFY(iface->state().multiLine);
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);
    // The checks below use the first two lines. The upper bound makes sure that part of the file
    // is out of view, so reading the whole file instead of the visible lines would fail.
    QVERIFY(memo->VisibleLineCount() > 2);
    QVERIFY(memo->VisibleLineCount() < 500);
    QStringList expected;
    for (int i = 0; i < memo->VisibleLineCount(); ++i)
        expected << QString("line %1 of the text").arg(i);
    // The visible lines are joined by newlines with none after the last, and the character count
    // and the value must agree with that same text.
    QCOMPARE(AllText(text), expected.join('\n'));
    QCOMPARE(text->characterCount(), int(expected.join('\n').size()));
    QCOMPARE(iface->text(QAccessible::Value), expected.join('\n'));

    // Parts of the text, and where the characters are.
    const int second = int(expected[0].size()) + 1;
    QCOMPARE(text->text(second, second + 6), QString("line 1"));
    int start = -1, end = -1;
    // A line taken by boundary includes its newline, and start must come back as the line's first
    // offset, even though the offset asked about lies two characters further on.
    QCOMPARE(text->textAtOffset(second + 2, QAccessible::LineBoundary, &start, &end), expected[1] + '\n');
    QCOMPARE(start, second);
    const QRect first = text->characterRect(0);
    const QRect below = text->characterRect(second);
    QVERIFY(first.isValid());
    QVERIFY(below.top() > first.top());
    // The way back: the middle of a character's rectangle must lead to that character's offset.
    QCOMPARE(text->offsetAtPoint(below.center()), second);

    // Both scroll bars, and no viewport, below the text.
    QCOMPARE(iface->childCount(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(iface->child(i)->role(), QAccessible::ScrollBar);
        // child and indexOfChild have to be each other's inverse, as a screen reader uses both to
        // move about.
        QCOMPARE(iface->indexOfChild(iface->child(i)), i);
    }

    // Scrolled down a page: the new lines are read.
    memo->verticalScrollBar()->setValue(100);
    QVERIFY(AllText(text).startsWith("line 100 of the text\nline 101 of the text"));
    QVERIFY(!AllText(text).contains("line 99 "));
    // Empty.
    memo->Clear();
    QCOMPARE(text->characterCount(), 0);
    QCOMPARE(AllText(text), QString());
}

void TestAccessibility::hexViewerReadsTheLinesInView()
{
    TFixture fixture;
    TWindow win(fixture.Dir.path());
    THexViewer *viewer = win.W->HexViewer;
    win.W->ExpListView->SetItemIndex(win.Row("d-data.bin"));
    QTRY_VERIFY(viewer->isVisible());
    QVERIFY(WaitUntilLoaded(*viewer)); // opened and read on workers
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(viewer);
    QVERIFY(iface);
    QVERIFY(!iface->text(QAccessible::Name).isEmpty());
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);
    // The file being loaded is not enough; the text is waited for as well.
    QTRY_VERIFY(text->characterCount() > 0);
    // A hex row reads as drawn: offset, the byte cells, the text column.
    const QString all = AllText(text);
    // Two groups of eight bytes with a wider gap between them. The control bytes 01, 02 and 03
    // read as dots, and no newline follows the single row.
    QCOMPARE(all, "00000000:  48 65 6C 6C 6F 2C 20 72  65 61 64 65 72 01 02 03  Hello, reader...");
    // Its scroll bars are its only children: the viewport is the text itself.
    QCOMPARE(iface->childCount(),
             int(viewer->verticalScrollBar()->isVisible()) + int(viewer->horizontalScrollBar()->isVisible()));
}

// The open find bar is part of the viewer for a screen reader: its controls
// are reached from the viewer's interface, by their names.
void TestAccessibility::hexViewerFindBarReadable()
{
    TFixture fixture;
    TWindow win(fixture.Dir.path());
    THexViewer *viewer = win.W->HexViewer;
    win.W->ExpListView->SetItemIndex(win.Row("d-data.bin"));
    QTRY_VERIFY(viewer->FileName().endsWith("d-data.bin"));
    QVERIFY(WaitUntilLoaded(*viewer)); // opened and read on workers
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(viewer);
    QVERIFY(iface);
    // Taken before the bar opens, because the number of scroll bars among the children depends on
    // the window's size.
    const int closedCount = iface->childCount();
    viewer->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(viewer, Qt::Key_F, Qt::ControlModifier);
    TViewerFindBar *bar = viewer->FindBar();
    QVERIFY(bar->isVisible());

    // The bar counts as one child; its controls belong below it.
    QCOMPARE(iface->childCount(), closedCount + 1);
    QAccessibleInterface *barIface = nullptr;
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        QVERIFY(child);
        QCOMPARE(iface->indexOfChild(child), i);
        if (child->object() == bar)
            barIface = child;
    }
    QVERIFY(barIface);
    // The bar must also lead back up to the viewer, or moving to the parent would end somewhere
    // else.
    QCOMPARE(barIface->parent()->object(), static_cast<QObject *>(viewer));
    QCOMPARE(barIface->text(QAccessible::Name), QString("Find and go to"));

    // Every control of the bar is reached and named, down from the window.
    QSet<QWidget *> reached;
    QStringList faults;
    // Starts at the main window rather than the viewer, so every step down to the bar has to work
    // too.
    Walk(QAccessible::queryAccessibleInterface(win.W.get()), reached, faults);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
    QStringList names;
    // Names are taken from reached widgets only; a well-named control that the tree does not lead
    // to would still be missing below.
    for (QWidget *w : bar->findChildren<QWidget *>())
        if (reached.contains(w))
            names << QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
    for (const QString &name :
         {QString("Find"), QString("Search for:"), QString("Match case"), QString("Previous"), QString("Next"),
          QString("Go to offset"), QString("Go"), QString("Close find bar"), bar->ReadoutText()})
        QVERIFY2(names.contains(name), qPrintable(name + " not among " + names.join(", ")));
    // The combo box is named by its label, as screen readers on Linux expect.
    QVERIFY(reached.contains(bar->KindBox()));
    // Each relation is a pair of the related interface and the kind of relation, so first.first is
    // the label itself.
    const auto labels = QAccessible::queryAccessibleInterface(bar->KindBox())->relations(QAccessible::Label);
    QVERIFY(!labels.isEmpty());
    QCOMPARE(labels.first().first->text(QAccessible::Name), QString("Search for:"));
    // The 16 bytes of d-data.bin, given in hex and in decimal.
    QVERIFY2(bar->ReadoutText().contains("file size 0x10 (16) bytes"), qPrintable(bar->ReadoutText()));

    // Closed, it is gone from the viewer's children again.
    QTest::keyClick(bar->FindEdit(), Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QCOMPARE(iface->childCount(), closedCount);
    // An equal count could hide the bar standing in for another child, so each child is looked at.
    for (int i = 0; i < iface->childCount(); ++i)
        QVERIFY(iface->child(i)->object() != bar);
}

NORVANE_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
