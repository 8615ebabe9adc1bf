#pragma once
#include <QString>
#include <QUrl>

// Opens a document with its associated program, or a web address in the browser.
class IDocumentOpener
{
public:
    virtual ~IDocumentOpener() = default;
    virtual bool OpenDocument(const QString &nativePath) = 0;
    virtual bool OpenUrl(const QUrl &url) = 0;
};

class TDesktopDocumentOpener : public IDocumentOpener
{
public:
    bool OpenDocument(const QString &nativePath) override;
    bool OpenUrl(const QUrl &url) override;
};

// A file URL that names exactly the native bytes of the path.
QUrl NativePathToUrl(const QString &nativePath);
