// The 8-bit encoding of the text the viewer shows in its text, binary and
// hex modes: ANSI and OEM as before, or one of the single-byte code pages.
#include "hexviewer/hexviewer.h"

#include "platform/dialogs.h"
#include "platform/sysencoding.h"

#include <QActionGroup>
#include <QMenu>

#include <exception>

namespace
{
const char *const cCodePageProperty = "codePage";
const char *const cOemProperty = "oem";
} // namespace

bool THexViewer::SetTextCodePage(const QByteArray &name)
{
    std::vector<char16_t> table;
    if (!name.isEmpty()) {
        table = SingleByteTable(name);
        if (table.empty())
            return false;
    }
    if (name == FCodePage)
        return true;
    FCodePage = name;
    FSource.SetByteTable(std::move(table));
    if (!FCodePage.isEmpty())
        FEncoding = vencANSI; // drawn in the control's own font
    Redraw(true);
    return true;
}

void THexViewer::CreateEncodingMenu()
{
    FMenuEncoding = new QMenu(QStringLiteral("Encoding"), this);
    auto *group = new QActionGroup(FMenuEncoding);
    auto add = [this, group](const QString &label, const QByteArray &codePage, bool oem) {
        QAction *a = FMenuEncoding->addAction(label);
        a->setCheckable(true);
        a->setProperty(cCodePageProperty, codePage);
        a->setProperty(cOemProperty, oem);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, codePage, oem] {
            try {
                // A code page from the list always has a table.
                (void)SetTextCodePage(codePage);
                if (codePage.isEmpty())
                    SetEncoding(oem ? vencOEM : vencANSI);
            } catch (const std::exception &e) {
                // Nothing may leave a slot.
                if (FServices.Dialogs)
                    FServices.Dialogs->ShowMessage(QString::fromLocal8Bit(e.what()));
            }
        });
    };
    add(QStringLiteral("ANSI"), QByteArray(), false);
    add(QStringLiteral("OEM"), QByteArray(), true);
    FMenuEncoding->addSeparator();
    for (const TTextEncodingChoice &choice : TextEncodingChoices())
        if (choice.SingleByte)
            add(QString::fromLatin1(choice.Label), QByteArray(choice.Name), false);
    FMenuItemEncodingSep = FMenu->addSeparator();
    FMenu->addMenu(FMenuEncoding);
    connect(FMenu, &QMenu::aboutToShow, this, [this] { UpdateEncodingMenu(); });
    UpdateEncodingMenu();
}

void THexViewer::UpdateEncodingMenu()
{
    // UTF-16 text has no 8-bit encoding to choose.
    FMenuEncoding->menuAction()->setVisible(FSource.Mode() != vbmodeUnicode);
    FMenuItemEncodingSep->setVisible(FSource.Mode() != vbmodeUnicode);
    for (QAction *a : FMenuEncoding->actions()) {
        if (a->isSeparator())
            continue;
        const QByteArray codePage = a->property(cCodePageProperty).toByteArray();
        const bool oem = a->property(cOemProperty).toBool();
        a->setChecked(FCodePage.isEmpty() ? codePage.isEmpty() && oem == (FEncoding == vencOEM) : codePage == FCodePage);
    }
}
