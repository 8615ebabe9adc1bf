#include "app/aboutdialog.h"

#include "app/appexception.h"
#include "platform/documents.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSettings>

namespace {

QLabel *StaticText(QWidget *parent, const QRect &r, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(r);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(13);
    label->setFont(f);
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

    auto *logo = new QLabel(panel);
    logo->setPixmap(Logo());
    logo->setAccessibleName(QStringLiteral("Norvane"));
    logo->setGeometry(24, 48, 381, 57);

    BitBtn1 = new QPushButton(panel);
    BitBtn1->setGeometry(16, 136, 176, 84);
    BitBtn1->setIcon(DonationPicture());
    BitBtn1->setIconSize(QSize(160, 70));
    BitBtn1->setAccessibleName(QStringLiteral("Donate"));
    connect(BitBtn1, &QPushButton::clicked, this, Guarded([this] { BitBtn1Click(); }));

    StaticText(panel, QRect(208, 136, 197, 48),
               QStringLiteral("This software is free so please donate to help support the software and site costs."));
    StaticText(panel, QRect(232, 190, 157, 16), QStringLiteral("For support and questions"));
    StaticText(panel, QRect(207, 206, 216, 17), QStringLiteral("please write to ") + SupportEmail());

    ButtonClose = new QPushButton(QStringLiteral("OK"), panel);
    ButtonClose->setGeometry(178, 244, 75, 25);
    connect(ButtonClose, &QPushButton::clicked, this, Guarded([this] { ButtonCloseClick(); }));

    if (owner) {
        const QRect o = owner->geometry();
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
