// Find, go to and the position readout: the viewer's side of the find bar.
#include "hexviewer/hexviewer.h"

#include "hexviewer/viewerfindbar.h"
#include "platform/sysencoding.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>

void THexViewer::SetupFind()
{
    FFindBar = new TViewerFindBar(this);
    FMenuItemFindSep = FMenu->addSeparator();
    FMenuItemFind = FMenu->addAction(QStringLiteral("Find..."));
    FMenuItemGoTo = FMenu->addAction(QStringLiteral("Go to offset..."));
    // The keys are handled by KeyDown; here they are only shown, and work
    // while the menu itself has the focus.
    FMenuItemFind->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    FMenuItemGoTo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    for (QAction *a : {FMenuItemFind, FMenuItemGoTo}) {
        a->setShortcutContext(Qt::WidgetShortcut);
        a->setEnabled(false);
    }
    connect(FMenuItemFind, &QAction::triggered, this, [this] { ShowFind(); });
    connect(FMenuItemGoTo, &QAction::triggered, this, [this] { ShowGoTo(); });
}

void THexViewer::UpdateFindMenu()
{
    if (!FFindBar)
        return;
    const bool en = !FSource.FileIsEmpty();
    FMenuItemFind->setEnabled(en);
    FMenuItemGoTo->setEnabled(en);
    FFindBar->UpdateReadout();
    setAccessibleDescription(FFindBar->ReadoutText());
}

void THexViewer::ShowFind()
{
    FFindBar->ShowFind();
}

void THexViewer::ShowGoTo()
{
    FFindBar->ShowGoTo();
}

void THexViewer::FindNext(bool backward)
{
    if (FFindBar->FindEdit()->text().isEmpty())
        FFindBar->ShowFind();
    else
        FFindBar->FindNext(backward);
}

bool THexViewer::FindKeyDown(int key, Qt::KeyboardModifiers shift)
{
    if (!FFindBar)
        return false;
    if (shift == Qt::ControlModifier && key == Qt::Key_F)
        ShowFind();
    else if (shift == Qt::ControlModifier && key == Qt::Key_G)
        ShowGoTo();
    else if (shift == Qt::NoModifier && key == Qt::Key_F3)
        FindNext(false);
    else if (shift == Qt::ShiftModifier && key == Qt::Key_F3)
        FindNext(true);
    else if (shift == Qt::NoModifier && key == Qt::Key_Escape)
        return FFindBar->Escape();
    else
        return false;
    return true;
}

bool THexViewer::FindBarTakesEscape() const
{
    return FFindBar && (!FFindBar->isHidden() || FFindBar->Searching());
}

TSearchEncoding THexViewer::SearchEncoding() const
{
    TSearchEncoding e;
    // A code page chosen from the menu is what every 8-bit mode shows.
    if (!FCodePage.isEmpty() && FSource.Mode() != vbmodeUnicode) {
        e.Kind = TSearchEncodingKind::CodePage;
        e.CodePage = IconvName(FCodePage);
        return e;
    }
    switch (FSource.Mode()) {
    case vbmodeUnicode:
        e.Kind = FSource.UnicodeFormat() == vbUnicodeFmtBE ? TSearchEncodingKind::Utf16BE : TSearchEncodingKind::Utf16LE;
        break;
    case vbmodeText:
        if (FEncoding == vencOEM) {
            // Linux has no OEM code page; the DOS one is what such text is in.
            e.Kind = TSearchEncodingKind::CodePage;
            e.CodePage = "CP437";
        } else {
            const QByteArray cp = FServices.Encoding ? FServices.Encoding->DefaultTextEncoding() : QByteArray("utf8");
            if (cp != "utf8") {
                e.Kind = TSearchEncodingKind::CodePage;
                e.CodePage = cp;
            }
        }
        break;
    default:
        // Binary and hex rows show their text column as UTF-8.
        break;
    }
    return e;
}

void THexViewer::PlaceFindBar()
{
    const int h = FFindBar && !FFindBar->isHidden() ? FFindBar->sizeHint().height() : 0;
    setViewportMargins(0, 0, 0, h);
    if (h > 0)
        FFindBar->setGeometry(viewport()->x(), viewport()->geometry().bottom() + 1, viewport()->width(), h);
    Redraw(true);
}
