/*
 * Checks the text-info window from its freshly created state through the file list put into its
 * memo to that list on paper. The row layout is checked as plain data, while real printing goes to
 * the default printer and is read back from the PDF that turns up in NORVANE_PDF_DIR, using
 * pdftotext and pdfinfo. Each of those jobs carries a random token in its folder name, which is
 * how a test finds its own PDF. Failures are seen through a recording dialog service, which
 * collects message boxes for the test to inspect.
 */
#include "app/infotextform.h"
#include "common/testhelpers.h"
#include "fakes/fakeservices.h"
#include "fakes/testmain.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>

#include <cmath>

class TestInfoTextForm : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void windowAsCreated();
    void fillFileList_data();
    void fillFileList();
    void printRows_data();
    void printRows();
    void shortMemoPrintsNothing();
    void failingPrinterShowsMessage();
    void printsOnDefaultPrinter();
    void rowsBelowThePageAreLost();
    void noPrinterShowsMessage();
};

namespace
{

// Both conditions count: the job is sent to the default printer, but its result can only be found
// by looking in NORVANE_PDF_DIR.
#define SKIP_WITHOUT_PRINTER()                                                                                         \
    NORVANE_REQUIRE_SERVICE(!qEnvironmentVariableIsEmpty("NORVANE_PDF_DIR") &&                                         \
                                !QPrinterInfo::defaultPrinter().isNull(),                                              \
                            "default printer writing PDF files (NORVANE_PDF_DIR)")

// The printed lines of a PDF with their top-left corners in points, the words
// of each line joined by blanks.
struct TPdfLine {
    // The corner of the line's first word; words joined later extend Text only.
    double X, Y;
    QString Text;
};

// Gives standard output alone and reports no failure: a program that cannot start yields an empty
// string, which callers see as no lines, no token or page count 0.
QString Run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QList<TPdfLine> PdfLines(const QString &pdf)
{
    const QString html = Run("/usr/bin/pdftotext", {"-bbox", pdf, "-"});
    // Captures xMin, yMin and the word itself; the right and bottom edges are matched but dropped.
    static const QRegularExpression word(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="[\d.]+">([^<]*)</word>)re");
    QList<TPdfLine> lines;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        const double x = m.captured(1).toDouble(), y = m.captured(2).toDouble();
        // The ampersand is decoded last, so that "&amp;lt;" ends as the text "&lt;" and not as
        // "<".
        const QString text = m.captured(3).replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
        // A word joins the line when its top is within half a point of that line's first word:
        // after 100.0, a word at 100.3 joins and one at 100.6 starts a new line. Only the latest
        // line is compared, so the words of a line must follow one another in the output. Blank
        // rows have no words and so leave no entry.
        if (!lines.isEmpty() && std::abs(lines.last().Y - y) < 0.5)
            lines.last().Text += ' ' + text;
        else
            lines.append({x, y, text});
    }
    return lines;
}

// Waits for the PDF whose text holds the token (other tests may print too).
QString WaitForPdf(const QString &token)
{
    const QDir dir(qEnvironmentVariable("NORVANE_PDF_DIR"));
    QDeadlineTimer deadline(30000);
    // Polls because the PDF arrives some time after the print call returns. A file that is not yet
    // complete just lacks the token and is read again in the next round; after the deadline the
    // result is an empty string.
    while (!deadline.hasExpired()) {
        for (const QString &f : dir.entryList({"*.pdf"}, QDir::Files)) {
            const QString path = dir.filePath(f);
            if (Run("/usr/bin/pdftotext", {path, "-"}).contains(token))
                return path;
        }
        QTest::qWait(200);
    }
    return {};
}

int PageCount(const QString &pdf)
{
    static const QRegularExpression pages(R"(Pages:\s+(\d+))");
    // Without a "Pages:" line the capture is empty and the count is 0.
    return pages.match(Run("/usr/bin/pdfinfo", {pdf})).captured(1).toInt();
}

// A printer that cannot begin a document: its file cannot be created.
void UnwritablePrinter(QPrinter &printer)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName("/nonexistent-folder/list.pdf");
}

} // namespace

void TestInfoTextForm::windowAsCreated()
{
    TRecordingDialogs dialogs;
    TTextInfoWin win(&dialogs);
    QCOMPARE(win.windowTitle(), QStringLiteral("TextInfo-Fenster"));
    QCOMPARE(win.pos(), QPoint(480, 147));
    QCOMPARE(win.size(), QSize(319, 479));
    QCOMPARE(win.MainMenu1->actions().size(), 1);
    QCOMPARE(win.MainMenu1->actions().first()->text(), QStringLiteral("&Dateiliste"));
    QCOMPARE(win.FileList->actions(), QList<QAction *>{win.Print});
    QCOMPARE(win.Print->text(), QStringLiteral("&drucken"));
    QCOMPARE(win.MemoLines(), QStringList{"Memo1"});
    QCOMPARE(win.Memo->font().family(), QStringLiteral("Lucida Console"));
    QCOMPARE(win.Memo->font().pointSize(), 9);
    QCOMPARE(win.Memo->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(win.Memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(win.Memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

void TestInfoTextForm::fillFileList_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QStringList>("lines");
    // The rule has forty hyphens whatever the length of the folder name.
    const QString hyphens(40, '-');
    QTest::newRow("empty folder") << "C:\\empty\\" << QStringList{} << QStringList{"C:\\empty\\", hyphens, ""};
    QTest::newRow("folder") << "C:\\data\\" << QStringList{"sub", "a.txt", "b.wav"}
                            << QStringList{"C:\\data\\", hyphens, "", "sub", "a.txt", "b.wav"};
    QTest::newRow("drives view") << "Computer" << QStringList{"Local Disk (C:)", "Backup (D:)"}
                                 << QStringList{"Computer", hyphens, "", "Local Disk (C:)", "Backup (D:)"};
    // Captions pass through untrimmed, and an empty one still takes a line of its own.
    QTest::newRow("odd captions kept") << "C:\\x\\" << QStringList{" lead", "", "tab\there"}
                                       << QStringList{"C:\\x\\", hyphens, "", " lead", "", "tab\there"};
}

void TestInfoTextForm::fillFileList()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, captions);
    TRecordingDialogs dialogs;
    TTextInfoWin win(&dialogs);
    win.FillFileList(folder, captions);
    QTEST(win.MemoLines(), "lines");
}

void TestInfoTextForm::printRows_data()
{
    QTest::addColumn<QStringList>("memo");
    QTest::addColumn<int>("height");
    QTest::addColumn<QList<int>>("ys");
    QTest::addColumn<QStringList>("texts");
    // Rows start at 100 and step by the negated height: 100, 142, 184 for the memo, the empty memo
    // line included. One row, 226, is left out before the font lines begin at 268. In the next
    // case 432 is the row left out.
    QTest::newRow("empty folder, height -42")
        << QStringList{"C:\\e\\", "----", ""} << -42 << QList<int>{100, 142, 184, 268, 310, 352}
        << QStringList{"C:\\e\\",
                       "----",
                       "",
                       "Canvas.Font.Size = 10",
                       "Canvas.Font.Height = -42",
                       "Canvas.Font.PixelsPerInch = 300"};
    QTest::newRow("one entry, height -83")
        << QStringList{"C:\\", "--", "", "a"} << -83 << QList<int>{100, 183, 266, 349, 515, 598, 681}
        << QStringList{"C:\\",
                       "--",
                       "",
                       "a",
                       "Canvas.Font.Size = 10",
                       "Canvas.Font.Height = -83",
                       "Canvas.Font.PixelsPerInch = 300"};
}

void TestInfoTextForm::printRows()
{
    QFETCH(QStringList, memo);
    QFETCH(int, height);
    QFETCH(QList<int>, ys);
    QFETCH(QStringList, texts);
    QList<TPrintRow> expected;
    // Each data row needs as many texts as y positions, as both lists are read with the same
    // index.
    for (int i = 0; i < ys.size(); ++i)
        expected.append({ys[i], texts[i]});
    // The 10 and 300 are the font size and pixels per inch that come back in the last rows' texts.
    QCOMPARE(FileListPrintRows(memo, 10, height, 300), expected);
}

void TestInfoTextForm::shortMemoPrintsNothing()
{
    TRecordingDialogs dialogs;
    TTextInfoWin win(&dialogs);
    QPrinter printer;
    UnwritablePrinter(printer);
    // Two lines are one fewer than FillFileList gives for an empty folder, and
    // failingPrinterShowsMessage shows that those three do reach the printer.
    win.Memo->setPlainText("one\ntwo");
    win.PrintOn(printer);
    win.PrintExecute();
    // Neither printer was touched: a failing one would have shown a box.
    QVERIFY(dialogs.Boxes.isEmpty());
}

void TestInfoTextForm::failingPrinterShowsMessage()
{
    TRecordingDialogs dialogs;
    TTextInfoWin win(&dialogs);
    // No captions are needed: the folder, hyphens and empty line are enough for printing to start.
    win.FillFileList("C:\\", {});
    QPrinter printer;
    UnwritablePrinter(printer);
    win.PrintOn(printer);
    QCOMPARE(dialogs.Texts(), QStringList{"Exception while printing, sorry .."});
    QCOMPARE(dialogs.Boxes.first().Buttons, TMsgDlgButtons(mbOK));
}

void TestInfoTextForm::printsOnDefaultPrinter()
{
    SKIP_WITHOUT_PRINTER();
    // The Id128 form has no braces or hyphens, so the token is one plain word that pdftotext
    // returns unbroken.
    const QString token = "T" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    TRecordingDialogs dialogs;
    TTextInfoWin win(&dialogs);
    win.FillFileList("C:\\" + token + "\\", {"alpha.txt", "beta.wav", "gamma"});
    // Goes through the menu action, so its connection to the printing is covered too.
    win.Print->trigger();
    QVERIFY(dialogs.Boxes.isEmpty());
    const QString pdf = WaitForPdf(token);
    QVERIFY2(!pdf.isEmpty(), "no PDF arrived");
    QCOMPARE(PageCount(pdf), 1);

    const QList<TPdfLine> lines = PdfLines(pdf);
    QStringList texts;
    for (const TPdfLine &l : lines)
        texts << l.Text;
    // The empty memo line leaves no text in the PDF, so the captions follow the hyphens directly.
    // Five lines here and three font lines make the eight checked next.
    QCOMPARE(texts.mid(0, 5), (QStringList{"C:\\" + token + "\\", QString(40, '-'), "alpha.txt", "beta.wav", "gamma"}));
    QCOMPARE(texts.size(), 8);
    QCOMPARE(texts[5], QStringLiteral("Canvas.Font.Size = 10"));
    static const QRegularExpression heightLine(R"(^Canvas\.Font\.Height = (-\d+)$)");
    static const QRegularExpression ppiLine(R"(^Canvas\.Font\.PixelsPerInch = (\d+)$)");
    const auto h = heightLine.match(texts[6]);
    const auto p = ppiLine.match(texts[7]);
    QVERIFY2(h.hasMatch() && p.hasMatch(), qPrintable(texts.join(" | ")));
    const int height = h.captured(1).toInt();
    const int ppi = p.captured(1).toInt();
    // Ten points in printer pixels, negated: at 300 pixels per inch 41.67 rounds to -42, at 600 it
    // is 83.33 and gives -83.
    QCOMPARE(height, -int(std::lround(10 * ppi / 72.0)));

    // Rows one font height apart, in the memo's row numbering: the empty memo
    // line and the empty row before the font lines print nothing.
    const double step = -height * 72.0 / ppi;
    // Row number of each of the eight printed lines; 2 and 6 are the blank ones. With height -42
    // at 300 pixels per inch a step is 10.08 points, so "gamma" in row 5 must lie 50.4 points
    // below the first line. The size check above keeps the index within this array.
    const int rowOf[] = {0, 1, 3, 4, 5, 7, 8, 9};
    for (int i = 1; i < lines.size(); ++i) {
        // Measured from the first line, so that page margins cancel out.
        QVERIFY2(std::abs(lines[i].Y - lines[0].Y - (rowOf[i] * step)) < 0.6, qPrintable(lines[i].Text));
        QVERIFY2(std::abs(lines[i].X - lines[0].X) < 0.6, qPrintable(lines[i].Text));
    }
    // The first row starts 100 printer pixels into the printable area.
    QVERIFY(lines[0].X >= 100 * 72.0 / ppi - 0.6);
}

void TestInfoTextForm::rowsBelowThePageAreLost()
{
    SKIP_WITHOUT_PRINTER();
    const QString token = "L" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    QStringList captions;
    // At about 10 points a row, 400 entries need some 4000 points, far more than an A4 page's 842.
    // The padding to three digits keeps one name from being found inside another.
    for (int i = 0; i < 400; ++i)
        captions << QStringLiteral("entry%1").arg(i, 3, 10, QLatin1Char('0'));
    TRecordingDialogs dialogs;
    TTextInfoWin win(&dialogs);
    win.FillFileList("C:\\" + token + "\\", captions);
    win.PrintExecute();
    QVERIFY(dialogs.Boxes.isEmpty());
    const QString pdf = WaitForPdf(token);
    QVERIFY2(!pdf.isEmpty(), "no PDF arrived");
    QCOMPARE(PageCount(pdf), 1);
    const QString text = Run("/usr/bin/pdftotext", {pdf, "-"});
    QVERIFY(text.contains("entry000"));
    QVERIFY(!text.contains("entry399"));
    // The font lines come after the last entry, so they are lost with it.
    QVERIFY(!text.contains("Canvas.Font"));
}

// Printing with no printer at all says so. Where a printer is installed,
// the check runs again in a process that sees no print server.
void TestInfoTextForm::noPrinterShowsMessage()
{
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        TRecordingDialogs dialogs;
        TTextInfoWin win(&dialogs);
        win.FillFileList("C:\\", {"a"});
        win.PrintExecute();
        QCOMPARE(dialogs.Texts(), QStringList{"Exception while printing, sorry .."});
        return;
    }
    // The variable marks the child process. Should the child still see a printer, it fails here
    // instead of starting another child, and so on without end.
    if (qEnvironmentVariableIsSet("NORVANE_NO_PRINT_SERVER"))
        QFAIL("a printer is seen without a print server");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for the child only: the CUPS client library takes its server from this variable, here a
    // socket path where no server is expected.
    env.insert("CUPS_SERVER", QDir::temp().filePath("norvane-no-cups-here.sock"));
    env.insert("NORVANE_NO_PRINT_SERVER", "1");
    child.setProcessEnvironment(env);
    // The argument makes Qt Test run this one function.
    child.start(QCoreApplication::applicationFilePath(), {"noPrinterShowsMessage"});
    QVERIFY(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    // A skipped test also exits with 0, so the PASS line is required as well. The match is
    // case-sensitive, so "skipped" in the totals line does not count as a SKIP.
    QVERIFY2(child.exitCode() == 0 && out.contains("PASS   : TestInfoTextForm::noPrinterShowsMessage()") &&
                 !out.contains("SKIP"),
             qPrintable(out));
}

NORVANE_TEST_MAIN(TestInfoTextForm)
#include "tst_infotextform.moc"
