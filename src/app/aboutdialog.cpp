/*
 * Builds the fixed-size about box: a white panel with a painted logo, a donation button, a few
 * lines of text and an OK button. Everything sits at fixed pixel positions, so the text labels go
 * through FitText, which tries to make room when the installed font turns out wider. The two
 * pictures are drawn when the box is built, and both buttons call their handlers through Guarded.
 * The donation and support addresses come from the settings, with built-in defaults.
 */
#include "app/aboutdialog.h"

#include "app/appexception.h"
#include "platform/documents.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSettings>

#include <algorithm>

namespace {

constexpr int cTextPixelSize = 13;
constexpr int cSmallestPixelSize = 9;

bool TextFits(const QLabel *label)
{
    const QRect room = label->contentsRect();
    // The wrap flag has to follow the label's own setting, or a wrapped text would be measured as
    // one long line and found too wide.
    const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    // The trial rectangle is 65536 pixels high, so only the width limits the text and the result
    // gives the height it really needs.
    const QRect needed =
        label->fontMetrics().boundingRect(QRect(room.left(), room.top(), room.width(), 1 << 16), flags, label->text());
    return needed.width() <= room.width() && needed.height() <= room.height();
}

// The places and sizes of the texts were made for a narrower font than most
// systems have: a text that does not fit gets a smaller font, and one that
// does not fit even at the smallest size widens its label within the panel
// around the label's centre and then grows it downwards.
void FitText(QLabel *label)
{
    QFont f = label->font();
    // Counts in pixels, so callers must set a pixel size first: a font sized in points reports -1
    // and would not shrink. From 13 this takes at most four steps, down to 9.
    while (!TextFits(label) && f.pixelSize() > cSmallestPixelSize) {
        f.setPixelSize(f.pixelSize() - 1);
        label->setFont(f);
    }
    if (TextFits(label) || !label->parentWidget())
        return;
    const QRect panel = label->parentWidget()->rect().adjusted(4, 0, -4, 0);
    const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 2;
    QRect r = label->geometry();
    const int width = std::min(needed, panel.width());
    // The centre is read before setLeft moves the edge, and setWidth then corrects the right edge.
    // A label at 160 with width 110 has its centre at 214; a text needing 130 in the 432 wide
    // panel starts at 214 - 65 = 149, inside the allowed 4 to 298.
    r.setLeft(std::clamp(r.center().x() - width / 2, panel.left(), panel.right() + 1 - width));
    r.setWidth(width);
    label->setGeometry(r);
    if (TextFits(label))
        return;
    label->setWordWrap(true);
    const int lines = label->fontMetrics()
                          .boundingRect(QRect(0, 0, label->contentsRect().width(), 1 << 16),
                                        int(label->alignment()) | Qt::TextWrapAnywhere, label->text())
                          .height();
    // The label can only grow here; a measured height below the present one changes nothing.
    r.setHeight(std::max(r.height(), lines));
    label->setGeometry(r);
}

QLabel *StaticText(QWidget *parent, const QRect &r, const QString &text, bool wrap)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(r);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(wrap);
    QFont f = label->font();
    f.setPixelSize(cTextPixelSize);
    label->setFont(f);
    // Comes last, because it measures with the geometry, wrapping and font set above.
    FitText(label);
    return label;
}

QPixmap Logo()
{
    QPixmap pixmap(381, 57);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPixelSize(40);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0x1F, 0x4E, 0x8C));
    p.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("Norvane"));
    return pixmap;
}

QPixmap DonationPicture()
{
    QPixmap pixmap(160, 70);
    pixmap.fill(QColor(0xFF, 0xC4, 0x39));
    QPainter p(&pixmap);
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPixelSize(22);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0x00, 0x30, 0x87));
    p.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("Donate"));
    return pixmap;
}

} // namespace

QUrl TAboutForm::DonationUrl()
{
    QSettings settings(QStringLiteral("Norvane"), QStringLiteral("Norvane"));
    // Read at each call and not kept. The default stands in only for an absent entry; one that is
    // stored empty comes back empty.
    return QUrl(settings.value(QStringLiteral("about/donationUrl"), QStringLiteral("https://norvane.org/donate")).toString());
}

QString TAboutForm::SupportEmail()
{
    QSettings settings(QStringLiteral("Norvane"), QStringLiteral("Norvane"));
    return settings.value(QStringLiteral("about/supportEmail"), QStringLiteral("support@norvane.org")).toString();
}

TAboutForm::TAboutForm(const TServices &services, QWidget *owner) : QDialog(owner), FServices(services)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("AboutForm"));
    setFixedSize(449, 297);

    auto *panel = new QWidget(this);
    panel->setAccessibleName(QStringLiteral("About Norvane"));
    // Must be set before the labels are made, since FitText takes the panel's size as its limit.
    panel->setGeometry(8, 8, 432, 280);
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, Qt::white);
    panel->setPalette(pal);

    auto *by = new QLabel(QStringLiteral("Software written by"), panel);
    by->setGeometry(160, 16, 110, 16);
    QFont arial(QStringLiteral("Arial"));
    arial.setPixelSize(13);
    by->setFont(arial);
    FitText(by);

    auto *logo = new QLabel(panel);
    logo->setPixmap(Logo());
    logo->setAccessibleName(QStringLiteral("Norvane"));
    logo->setGeometry(24, 48, 381, 57);

    BitBtn1 = new QPushButton(panel);
    BitBtn1->setGeometry(16, 136, 176, 84);
    BitBtn1->setIcon(DonationPicture());
    BitBtn1->setIconSize(QSize(160, 70));
    BitBtn1->setAccessibleName(QStringLiteral("Donate"));
    // Return presses OK, wherever the focus is; the donation page opens only
    // on a click or Space.
    BitBtn1->setAutoDefault(false);
    connect(BitBtn1, &QPushButton::clicked, this, Guarded([this] { BitBtn1Click(); }));

    StaticText(panel, QRect(208, 136, 197, 48),
               QStringLiteral("This software is free so please donate to help support the software and site costs."),
               true);
    StaticText(panel, QRect(232, 190, 157, 16), QStringLiteral("For support and questions"), false);
    StaticText(panel, QRect(207, 206, 216, 17), QStringLiteral("please write to ") + SupportEmail(), false);

    ButtonClose = new QPushButton(QStringLiteral("OK"), panel);
    ButtonClose->setGeometry(178, 244, 75, 25);
    ButtonClose->setDefault(true);
    connect(ButtonClose, &QPushButton::clicked, this, Guarded([this] { ButtonCloseClick(); }));

    if (owner) {
        const QRect o = owner->geometry();
        // Half the box, 224 by 148 pixels, is taken off the owner's centre to get the top left
        // corner.
        move(o.center() - QPoint(width() / 2, height() / 2));
    }
}

void TAboutForm::BitBtn1Click()
{
    if (FServices.Documents)
        (void)FServices.Documents->OpenUrl(DonationUrl()); // a failure is ignored
}

void TAboutForm::ButtonCloseClick()
{
    close();
}
