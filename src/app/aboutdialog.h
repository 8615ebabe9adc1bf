#pragma once
#include "platform/services.h"

#include <QDialog>
#include <QUrl>

class QPushButton;

class TAboutForm : public QDialog
{
    Q_OBJECT
public:
    TAboutForm(const TServices &services, QWidget *owner);

    // Where the donation picture leads and whom to write to; settings of the box.
    static QUrl DonationUrl();
    static QString SupportEmail();

    QPushButton *BitBtn1 = nullptr;
    QPushButton *ButtonClose = nullptr;

    void BitBtn1Click();
    void ButtonCloseClick();

private:
    TServices FServices;
};
