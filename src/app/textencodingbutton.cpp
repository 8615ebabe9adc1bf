/*
 * Reads a text file into a stream that keeps its bytes, shows the encoding in force on a button,
 * and decodes the same bytes again on request. Read does the file work without touching the widget
 * and Adopt moves the result in; Load runs the two in turn. A menu pick just calls OnChoose, so it
 * takes effect through what that handler does, such as calling Redecode. Choices are kept by path
 * in FChosen and outlast Release.
 */
#include "app/textencodingbutton.h"

#include "app/appexception.h"
#include "platform/sysencoding.h"
#include "readers/charencstreams.h"

#include <QActionGroup>
#include <QMenu>

namespace
{
const char *const cChoiceProperty = "encodingName";
} // namespace

TTextEncodingButton::TTextEncodingButton(QWidget *parent) : QToolButton(parent)
{
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
    setToolTip(QStringLiteral("Encoding of the text shown; choose another to read the file in it"));
    setAccessibleDescription(QStringLiteral("Encoding of the text shown"));
    FMenu = new QMenu(this);
    FMenu->setAccessibleName(QStringLiteral("Text encoding"));
    FGroup = new QActionGroup(this);
    // The name is stored as a property so that ChoiceAction can find the entry; the group is
    // exclusive by default, so checking one entry unchecks the last.
    auto add = [this](const QString &label, const QByteArray &name) {
        QAction *a = FMenu->addAction(label);
        a->setCheckable(true);
        a->setProperty(cChoiceProperty, name);
        FGroup->addAction(a);
        // triggered is not emitted by setChecked, so ShowReadout can move the check mark without
        // setting off OnChoose.
        connect(a, &QAction::triggered, this, Guarded([this, name] {
                    if (OnChoose)
                        OnChoose(name);
                }));
    };
    add(QStringLiteral("Auto"), QByteArray());
    FMenu->addSeparator();
    bool unicode = true;
    for (const TTextEncodingChoice &choice : TextEncodingChoices()) {
        const bool isUnicode = QByteArrayView(choice.Name).startsWith("UTF");
        if (unicode && !isUnicode)
            FMenu->addSeparator();
        unicode = isUnicode;
        add(QString::fromLatin1(choice.Label), QByteArray(choice.Name));
    }
    setMenu(FMenu);
    hide();
}

TTextEncodingButton::~TTextEncodingButton() = default;

QByteArray TTextEncodingButton::Load(const QString &nativePath, const ISystemEncoding *encoding, qint64 from,
                                     qint64 spare)
{
    // The stream works through a raw pointer to the encoding, so the load takes a copy that it
    // owns itself.
    return Adopt(Read(nativePath, encoding->Copy(), ChosenFor(nativePath), from, spare));
}

TTextLoad TTextEncodingButton::Read(const QString &nativePath, std::shared_ptr<const ISystemEncoding> encoding,
                                    const QByteArray &chosen, qint64 from, qint64 spare, qint64 maxBytes)
{
    TTextLoad load;
    load.Encoding = std::move(encoding);
    load.Stream = std::make_unique<TCharEncStream>(load.Encoding.get());
    load.Stream->LoadFromFile(nativePath, maxBytes < 0 ? cMaxTextLoadSize : maxBytes, from, spare);
    if (!chosen.isEmpty())
        load.Stream->ChooseEncoding(chosen);
    load.Text = load.Stream->GetUTF8Text();
    load.Path = nativePath;
    return load;
}

QByteArray TTextEncodingButton::Adopt(TTextLoad load)
{
    // The stream goes first: assigning it destroys the old one while the encoding it points to is
    // still alive.
    FStream = std::move(load.Stream);
    FEncoding = std::move(load.Encoding);
    FPath = std::move(load.Path);
    ShowReadout();
    return std::move(load.Text);
}

void TTextEncodingButton::RememberChoice(const QByteArray &name)
{
    if (name.isEmpty())
        FChosen.remove(FPath);
    else
        FChosen.insert(FPath, name);
    ShowReadout();
}

QByteArray TTextEncodingButton::Redecode(const QByteArray &name)
{
    // With no bytes held there is nothing to decode, and the choice is not remembered either.
    if (!FStream)
        return {};
    FStream->ChooseEncoding(name);
    if (name.isEmpty())
        FChosen.remove(FPath);
    else
        FChosen.insert(FPath, name);
    QByteArray text = FStream->GetUTF8Text();
    ShowReadout();
    return text;
}

void TTextEncodingButton::Release()
{
    // Stream before encoding, as in Adopt.
    FStream.reset();
    FEncoding.reset();
    FPath.clear();
    hide();
    setText(QString());
}

QAction *TTextEncodingButton::ChoiceAction(const QByteArray &name) const
{
    for (QAction *a : FGroup->actions())
        if (a->property(cChoiceProperty).toByteArray() == name)
            return a;
    return nullptr;
}

void TTextEncodingButton::ShowReadout()
{
    QString readout = FStream->EncodingReadout();
    if (readout.isEmpty())
        readout = QStringLiteral("Empty");
    setText(readout);
    setAccessibleName(QStringLiteral("Text encoding: ") + readout);
    // The check mark sits on the choice in force: Auto unless the user chose.
    const QByteArray checked =
        FStream->EncodingOrigin() == eoChosen ? CanonicalEncodingName(FStream->EncodingName()) : QByteArray();
    // A chosen encoding that has no menu entry falls back to the mark on Auto.
    if (QAction *a = ChoiceAction(checked))
        a->setChecked(true);
    else if (QAction *autoChoice = ChoiceAction(QByteArray()))
        autoChoice->setChecked(true);
}
