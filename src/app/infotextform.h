#pragma once
// The file-list window: the entries of the listed folder as plain text, which
// its menu prints on the default printer.

#include <QDialog>
#include <QList>
#include <QStringList>

class IDialogs;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPrinter;

// One printed row: its text at x = cPrintLeft and the given y, in printer pixels.
struct TPrintRow {
    int Y = 0;
    QString Text;
    friend bool operator==(const TPrintRow &, const TPrintRow &) = default;
};

inline constexpr int cPrintLeft = 100;
inline constexpr int cPrintTop = 100;

// The rows of the printed page: every memo line one font height below the
// other, then, after one empty row, the printer font's size, height and
// pixels per inch. There are no page breaks.
QList<TPrintRow> FileListPrintRows(const QStringList &memoLines, int fontSize, int fontHeight, int pixelsPerInch);

class TTextInfoWin : public QDialog
{
    Q_OBJECT
public:
    explicit TTextInfoWin(IDialogs *dialogs, QWidget *owner = nullptr);
    ~TTextInfoWin() override;

    QPlainTextEdit *Memo = nullptr;
    QMenuBar *MainMenu1 = nullptr;
    QMenu *FileList = nullptr;
    QAction *Print = nullptr;

    QStringList MemoLines() const;
    // The folder, 40 hyphens and an empty line, then one caption a line.
    void FillFileList(const QString &folder, const QStringList &captions);

    void FormCreate();
    void FormClose();
    // Prints the memo on the system's default printer, without asking.
    void PrintExecute();
    // Prints the memo on the given printer; a memo of two lines or fewer
    // prints nothing. A failure is reported in a box, never raised.
    void PrintOn(QPrinter &printer);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    IDialogs *FDialogs;
};

// The window while it exists, else null.
extern TTextInfoWin *TextInfoWin;
