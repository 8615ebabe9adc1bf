#pragma once
// The small icons of the explorer controls, one per shell type name: every
// entry of a type shows the icon of the first entry of that type.

#include "platform/services.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QStringList>

class TXplorerImageList : public QObject
{
    Q_OBJECT
public:
    explicit TXplorerImageList(QObject *owner = nullptr);

    static constexpr int cIconSize = 16;

    // Appends an image; returns its index, or -1 for an empty one.
    int Add(const QPixmap &image);
    int Count() const { return int(FImages.size()); }
    QPixmap Image(int index) const;
    // The image as an icon, made once: every node of a type shares it.
    QIcon Icon(int index) const;

    // TypeNames[i] is the type name of image i.
    QStringList TypeNames;

private:
    QList<QPixmap> FImages;
    QList<QIcon> FIcons;
};

// The index of the icon of fileName (an explorer path) in imagesList, added
// when its type name is new; -1 when there is no icon.
int GetIconImageAndIndex(const TServices &services, const QString &fileName, TXplorerImageList *imagesList,
                         bool getSmallIcon);
// The same for a path in the system's own form, which callers that read a
// folder natively already hold.
int GetNativeIconImageAndIndex(const TServices &services, const QString &native, TXplorerImageList *imagesList,
                               bool getSmallIcon);
// The same for an entry whose st_mode a listing has read: the file is not
// asked again.
int GetNativeIconImageAndIndexOfMode(const TServices &services, const QString &native, quint32 mode,
                                     TXplorerImageList *imagesList, bool getSmallIcon);
