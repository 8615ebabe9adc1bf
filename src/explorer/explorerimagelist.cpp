/*
 * Turns a path into the index of an icon in a shared list, with -1 for every case where no icon
 * results. The path entry points ask the shell for an icon and a type name, and both native ones
 * end in IconIndexOf, which reuses the image stored under that type name or renders and adds a new
 * one. The list holds pixmap, icon and type name at matching positions, so one index serves all
 * three.
 */
#include "explorer/explorerimagelist.h"

#include "platform/dialogs.h"
#include "platform/shellinfo.h"
#include "platform/volumes.h"

#include <exception>

#include <sys/stat.h>

TXplorerImageList::TXplorerImageList(QObject *owner) : QObject(owner) {}

int TXplorerImageList::Add(const QPixmap &image)
{
    if (image.isNull())
        return -1;
    // Both lists grow together, so the index returned below fits Image and Icon alike.
    FImages.append(image);
    FIcons.append(QIcon(image));
    return int(FImages.size()) - 1;
}

QPixmap TXplorerImageList::Image(int index) const
{
    // An index of -1, as given for an entry without an icon, yields a null pixmap here instead of
    // an out-of-range access.
    return index >= 0 && index < FImages.size() ? FImages.at(index) : QPixmap();
}

QIcon TXplorerImageList::Icon(int index) const
{
    return index >= 0 && index < FIcons.size() ? FIcons.at(index) : QIcon();
}

int GetIconImageAndIndex(const TServices &services, const QString &fileName, TXplorerImageList *imagesList,
                         bool getSmallIcon)
{
    if (!imagesList)
        return -1;
    // An empty result means that the path has no native form, so the shell is not asked.
    const QString native = services.Volumes->ToNative(fileName);
    if (native.isEmpty())
        return -1;
    // A drive root is a folder: its volume is not asked, as it may not answer.
    if (fileName.size() == 3 && fileName.endsWith(QLatin1String(":\\")))
        return GetNativeIconImageAndIndexOfMode(services, native, S_IFDIR, imagesList, getSmallIcon);
    return GetNativeIconImageAndIndex(services, native, imagesList, getSmallIcon);
}

namespace
{

// Finds or adds the image for a type. The key is the type name alone, without the size, so a type
// keeps the size it was first added with.
int IconIndexOf(const TServices &services, const TShellFileInfo &info, TXplorerImageList *imagesList,
                bool getSmallIcon)
{
    if (info.Icon.isNull())
        return -1;
    const QString &key = info.TypeName;
    if (imagesList->Count() > 0) {
        const qsizetype found = imagesList->TypeNames.indexOf(key);
        if (found >= 0)
            return int(found);
    }

    QPixmap bmp;
    try {
        // 16 pixels for the small icon, 32 for the large one.
        const int size = getSmallIcon ? TXplorerImageList::cIconSize : 2 * TXplorerImageList::cIconSize;
        bmp = info.Icon.pixmap(size, size);
    } catch (const std::exception &) {
        services.Dialogs->ShowMessage(QStringLiteral("ExplorerImageList:  Excepton in aBmp.LoadFromBitmapHandles()"));
        // A null pixmap skips the adding below, so a failed rendering ends in -1.
        bmp = QPixmap();
    }
    int result = -1;
    if (!bmp.isNull()) {
        try {
            // The type name is appended only once the image has its index; a name without an image
            // would shift all later names against their images.
            result = imagesList->Add(bmp);
            if (result >= 0)
                imagesList->TypeNames.append(key);
        } catch (const std::exception &) {
            services.Dialogs->ShowMessage(QStringLiteral("ExplorerImageList:  Exception on adding BMP to List"));
        }
    }
    return result;
}

} // namespace

int GetNativeIconImageAndIndex(const TServices &services, const QString &native, TXplorerImageList *imagesList,
                               bool getSmallIcon)
{
    if (!imagesList)
        return -1;
    TShellFileInfo info;
    if (!services.Shell->GetFileInfo(native, getSmallIcon, info))
        return -1;
    return IconIndexOf(services, info, imagesList, getSmallIcon);
}

// Here the caller's mode goes to the shell along with the path; for a drive root that mode is
// S_IFDIR.
int GetNativeIconImageAndIndexOfMode(const TServices &services, const QString &native, quint32 mode,
                                     TXplorerImageList *imagesList, bool getSmallIcon)
{
    if (!imagesList)
        return -1;
    TShellFileInfo info;
    if (!services.Shell->GetFileInfoOfMode(native, mode, getSmallIcon, info))
        return -1;
    return IconIndexOf(services, info, imagesList, getSmallIcon);
}
