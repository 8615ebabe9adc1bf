/*
 * Turns a path into its upper-cased extension, and an extension into a viewer kind or a
 * double-click action. The lookups compare exactly, so they expect what UpperFileExt returns: dot
 * included, in capitals. No state is kept apart from two constant sets built on first use.
 */
#include "app/previewdispatch.h"

#include <QSet>

QString UpperFileExt(const QString &path)
{
    // Scanning from the end stops at the first dot or delimiter: "a.tar.gz" gives ".GZ",
    // "dir.d\file" gives nothing, and a name ending in a dot gives ".".
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QChar c = path.at(i);
        if (c == QLatin1Char('.'))
            return path.mid(i).toUpper();
        if (c == QLatin1Char('\\') || c == QLatin1Char('/') || c == QLatin1Char(':'))
            break;
    }
    return QString();
}

TPreviewKind PreviewKindFor(const QString &upperExt)
{
    // The empty string is a member, so a file without an extension is previewed as text rather
    // than falling through to Hex.
    static const QSet<QString> text = {
        QString(),           QStringLiteral(".TXT"), QStringLiteral(".INI"), QStringLiteral(".BAT"),
        QStringLiteral(".SYS"), QStringLiteral(".PAS"), QStringLiteral(".PP"),  QStringLiteral(".INC"),
        QStringLiteral(".ME"),  QStringLiteral(".CMD"), QStringLiteral(".LOG"), QStringLiteral(".URL"),
        QStringLiteral(".XML"), QStringLiteral(".HTML"), QStringLiteral(".LPK"), QStringLiteral(".LPI"),
        QStringLiteral(".LPR"),
    };
    static const QSet<QString> pictures = {
        QStringLiteral(".BMP"), QStringLiteral(".ICO"), QStringLiteral(".ICM"), QStringLiteral(".JPG"),
        QStringLiteral(".JPEG"), QStringLiteral(".PNG"), QStringLiteral(".TIF"),
    };
    if (text.contains(upperExt))
        return TPreviewKind::Memo;
    if (upperExt == QLatin1String(".EXE"))
        return TPreviewKind::Clear;
    if (pictures.contains(upperExt))
        return TPreviewKind::Image;
    if (upperExt == QLatin1String(".WAV"))
        return TPreviewKind::Wave;
    if (upperExt == QLatin1String(".MP3"))
        return TPreviewKind::Clear;
    return TPreviewKind::Hex;
}

bool PreviewAdjustsListHeight(TPreviewKind kind)
{
    return kind != TPreviewKind::Clear;
}

TDoubleClickAction DoubleClickActionFor(const QString &upperExt)
{
    if (upperExt == QLatin1String(".WAV"))
        return TDoubleClickAction::Play;
    if (upperExt == QLatin1String(".MP3") || upperExt == QLatin1String(".PDF"))
        return TDoubleClickAction::OpenDocument;
    if (upperExt == QLatin1String(".EXE"))
        return TDoubleClickAction::AskAndStart;
    return TDoubleClickAction::Nothing;
}
