/*
 * Shows a folder's file list as plain text in a window of its own and prints it from the menu.
 * FillFileList writes the text, MemoLines reads it back from the document, and PrintOn draws those
 * lines at the positions worked out by FileListPrintRows, followed by three lines about the font.
 * The window deletes itself when closed, and FormClose clears the global pointer on each way out.
 */
#include "app/infotextform.h"

#include "app/appexception.h"
#include "platform/dialogs.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QTextBlock>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

// Does not own the window. This code only ever clears it, and only when it points to the window
// that is going.
TTextInfoWin *TextInfoWin = nullptr;

namespace
{
constexpr int cPrintFontSize = 10;

QFont MonospaceFont(const QString &family)
{
    QFont font(family);
    // The hint and the fixed pitch steer Qt to another monospaced font when the family is not
    // installed.
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}
} // namespace

QList<TPrintRow> FileListPrintRows(const QStringList &memoLines, int fontSize, int fontHeight, int pixelsPerInch)
{
    // The font height comes in negative from PrintOn; its size without the sign is the distance
    // between rows.
    const int lh = std::abs(fontHeight);
    QList<TPrintRow> rows;
    for (int r = 0; r < memoLines.size(); ++r)
        rows.append({cPrintTop + r * lh, memoLines.at(r)});
    const int n = int(memoLines.size());
    // Starts at n + 1 to leave one row empty: three memo lines fill rows 0 to 2, and the font
    // lines go to rows 4 to 6.
    rows.append({cPrintTop + (n + 1) * lh, QStringLiteral("Canvas.Font.Size = ") + QString::number(fontSize)});
    rows.append({cPrintTop + (n + 2) * lh, QStringLiteral("Canvas.Font.Height = ") + QString::number(fontHeight)});
    rows.append(
        {cPrintTop + (n + 3) * lh, QStringLiteral("Canvas.Font.PixelsPerInch = ") + QString::number(pixelsPerInch)});
    return rows;
}

TTextInfoWin::TTextInfoWin(IDialogs *dialogs, QWidget *owner) : QDialog(owner), FDialogs(dialogs)
{
    setWindowTitle(QStringLiteral("TextInfo-Fenster"));
    move(480, 147);
    resize(319, 479);
    QFont formFont(QStringLiteral("MS Sans Serif"));
    formFont.setPixelSize(11);
    setFont(formFont);
    // Each showing makes a new window; the one that closes is not needed again.
    setAttribute(Qt::WA_DeleteOnClose);

    MainMenu1 = new QMenuBar(this);
    MainMenu1->setAccessibleName(QStringLiteral("Menu bar"));
    FileList = MainMenu1->addMenu(QStringLiteral("&Dateiliste"));
    Print = FileList->addAction(QStringLiteral("&drucken"));
    connect(Print, &QAction::triggered, this, Guarded([this] { PrintExecute(); }));

    Memo = new QPlainTextEdit(this);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo->setPlainText(QStringLiteral("Memo1"));
    Memo->setAccessibleName(QStringLiteral("List of files"));
    // Qt reads the viewport as a child of its own.
    Memo->viewport()->setAccessibleName(QStringLiteral("List of files"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(MainMenu1);
    layout->addWidget(Memo);

    // A dialog that ends without a close event (Escape) is gone all the same.
    connect(this, &QDialog::finished, this, [this] { FormClose(); });
    // Needs Memo to exist, as it sets its font.
    FormCreate();
}

TTextInfoWin::~TTextInfoWin()
{
    // Covers a window deleted without being closed, for instance together with its owner.
    FormClose();
}

void TTextInfoWin::FormCreate()
{
    QFont font = MonospaceFont(QStringLiteral("Lucida Console"));
    font.setPointSize(9);
    Memo->setFont(font);
}

void TTextInfoWin::FormClose()
{
    // Closing an older window must not clear the pointer to a newer one. The test also makes
    // repeated calls harmless, and closing does lead to several.
    if (TextInfoWin == this)
        TextInfoWin = nullptr;
}

void TTextInfoWin::closeEvent(QCloseEvent *event)
{
    FormClose();
    QDialog::closeEvent(event);
}

QStringList TTextInfoWin::MemoLines() const
{
    QStringList lines;
    // Reads the document as it is now, so changes typed into the memo are printed too. An empty
    // document still has one block and gives one empty line.
    for (QTextBlock b = Memo->document()->firstBlock(); b.isValid(); b = b.next())
        lines << b.text();
    return lines;
}

void TTextInfoWin::FillFileList(const QString &folder, const QStringList &captions)
{
    QStringList lines = captions;
    // Prepending runs backwards: the finished text is the folder, 40 dashes, an empty line and
    // then the captions.
    lines.prepend(QString());
    lines.prepend(QString(40, u'-'));
    lines.prepend(folder);
    Memo->setPlainText(lines.join(u'\n'));
}

void TTextInfoWin::PrintExecute()
{
    QPrinter printer(QPrinter::HighResolution);
    PrintOn(printer);
}

void TTextInfoWin::PrintOn(QPrinter &printer)
{
    const QStringList lines = MemoLines();
    // A filled list has at least three lines, even for an empty folder, so this stops only a memo
    // that was never filled or was cut down by hand.
    if (lines.size() <= 2)
        return;
    QPainter painter;
    try {
        printer.setDocName(windowTitle());
        if (!printer.isValid() || !painter.begin(&printer))
            throw std::runtime_error("the printer cannot begin a document");
        const int ppi = printer.logicalDpiY();
        // 10 points at 600 dots per inch are 10 * 600 / 72 = 83.3, so the height is -83 and the
        // font is 83 pixels high.
        const int height = -int(std::lround(cPrintFontSize * ppi / 72.0));
        QFont font = MonospaceFont(QStringLiteral("Lucida Console"));
        font.setPixelSize(-height);
        painter.setFont(font);
        const int ascent = painter.fontMetrics().ascent();
        // drawText with a point places the baseline, while row.Y is the top of the row; the ascent
        // makes up the difference.
        for (const TPrintRow &row : FileListPrintRows(lines, cPrintFontSize, height, ppi))
            painter.drawText(QPoint(cPrintLeft, row.Y + ascent), row.Text);
        if (!painter.end())
            throw std::runtime_error("the printer did not take the page");
    } catch (const std::exception &) {
        // A job that broke off is dropped, not sent half done.
        if (painter.isActive()) {
            // abort() must come before end(), which would otherwise finish the job and send it. If
            // begin() failed, the painter is not active and there is no job to drop.
            printer.abort();
            painter.end();
        }
        // The exception stops here: the user gets this one message whatever the cause, and the
        // window stays open.
        FDialogs->ShowMessage(QStringLiteral("Exception while printing, sorry .."));
    }
}
