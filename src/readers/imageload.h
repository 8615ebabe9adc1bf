#pragma once
// Loading a picture file into the preview's picture control.

#include <QImage>
#include <QSize>
#include <QString>

class IDialogs;
class TPictureView;

// The largest picture Qt's readers may allocate, in megabytes.
constexpr int cMaxPictureMegabytes = 256;

// The factor by which a picture is shown reduced in a client area, and
// whether it has to be reduced at all.
struct TPictureScale {
    double Scale = 1.0;
    bool Reduce = false;
};
TPictureScale PictureScale(QSize picture, QSize client);

// Reads the file open on fd with Qt's readers, choosing the reader by the
// name's extension (and by content when that fails). A JPEG larger than fitTo
// is decoded directly at the size it is drawn at there; pictureSize always
// tells the file's own size. False when Qt cannot read it or when it would
// take libjpeg more memory than allowed.
bool ReadPictureWithQt(int fd, const QString &fileName, QSize fitTo, QImage &image, QSize &pictureSize);

// Puts the picture of the file (a native path) into Image and returns the
// factor by which Image shows it reduced: Qt's readers first, FreeImage for
// what they cannot read, "sorry.jpg" from the current folder when everything
// fails. Boxes go through dialogs.
double LoadImage(TPictureView *Image, const QString &FileName, IDialogs &dialogs);

// What Image shows when loading failed altogether.
void LoadFallbackPicture(TPictureView *Image);
