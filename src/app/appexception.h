#pragma once
// The program's catch-all: whatever escapes a handler is shown in an error box
// and the program goes on.

#include <QApplication>

#include <exception>
#include <utility>

class IDialogs;

// The dialogs service that AppException shows its boxes with.
void InstallAppException(IDialogs *dialogs);
void AppException(const std::exception &e);
void AppExceptionUnknown();

// The application object: routes exceptions that escape event handlers to
// AppException.
class TApplication : public QApplication
{
public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// Wraps a handler that Qt calls as a slot, since exceptions must not leave a slot.
template <typename F>
auto Guarded(F handler)
{
    return [handler = std::move(handler)]() {
        try {
            handler();
        } catch (const std::exception &e) {
            AppException(e);
        } catch (...) {
            AppExceptionUnknown();
        }
    };
}
