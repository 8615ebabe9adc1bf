/*
 * Hands documents and web addresses to the desktop's handler through QDesktopServices.
 */
#include "platform/documents.h"

#include "platform/nativepath.h"

#include <QDesktopServices>

QUrl NativePathToUrl(const QString &nativePath)
{
    // A space becomes %20 and byte 0xE9 becomes %E9, while slashes stay as separators.
    const QByteArray bytes = EncodeNativeName(nativePath);
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

bool TDesktopDocumentOpener::OpenDocument(const QString &nativePath)
{
    return QDesktopServices::openUrl(NativePathToUrl(nativePath));
}

bool TDesktopDocumentOpener::OpenUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}
