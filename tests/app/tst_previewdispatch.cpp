/*
 * Checks how a file's path decides its preview, its double-click action and whether the list
 * shrinks. Each row gives a path and the upper-case extension expected from it; that extension
 * then picks the preview kind and the action, and the kind alone decides about the list.
 */
#include "app/previewdispatch.h"
#include "fakes/testmain.h"

// Lets the enums be stored as test table columns and fetched again by QFETCH.
Q_DECLARE_METATYPE(TPreviewKind)
Q_DECLARE_METATYPE(TDoubleClickAction)

class TestPreviewDispatch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void table_data();
    void table();
};

void TestPreviewDispatch::table_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<TPreviewKind>("preview");
    QTest::addColumn<TDoubleClickAction>("doubleClick");
    // Whether selecting the file gives the preview room by shrinking the list.
    QTest::addColumn<bool>("listShrinks");
    using P = TPreviewKind;
    using D = TDoubleClickAction;
    QTest::newRow("README") << "C:\\doc\\README" << "" << P::Memo << D::Nothing << true;
    QTest::newRow("readme.txt") << "C:\\doc\\readme.txt" << ".TXT" << P::Memo << D::Nothing << true;
    QTest::newRow("README.TXT") << "C:\\doc\\README.TXT" << ".TXT" << P::Memo << D::Nothing << true;
    QTest::newRow("photo.jpeg") << "C:\\p\\photo.jpeg" << ".JPEG" << P::Image << D::Nothing << true;
    QTest::newRow("photo.JPG") << "C:\\p\\photo.JPG" << ".JPG" << P::Image << D::Nothing << true;
    QTest::newRow("photo.tiff") << "C:\\p\\photo.tiff" << ".TIFF" << P::Hex << D::Nothing << true;
    // The whole extension counts, not its beginning: .HTM goes to the hex view, .HTML to the memo.
    QTest::newRow("page.htm") << "C:\\w\\page.htm" << ".HTM" << P::Hex << D::Nothing << true;
    QTest::newRow("page.html") << "C:\\w\\page.html" << ".HTML" << P::Memo << D::Nothing << true;
    QTest::newRow("song.mp3") << "C:\\m\\song.mp3" << ".MP3" << P::Clear << D::OpenDocument << false;
    QTest::newRow("setup.exe") << "C:\\i\\setup.exe" << ".EXE" << P::Clear << D::AskAndStart << false;
    QTest::newRow("manual.pdf") << "C:\\d\\manual.pdf" << ".PDF" << P::Hex << D::OpenDocument << true;
    QTest::newRow("sound.wav") << "C:\\s\\sound.Wav" << ".WAV" << P::Wave << D::Play << true;
    QTest::newRow("tar.gz") << "C:\\a\\backup.tar.gz" << ".GZ" << P::Hex << D::Nothing << true;
    // The dot belongs to the folder: a backslash after it means the file has no extension.
    QTest::newRow("dotted folder") << "C:\\data.d\\readme" << "" << P::Memo << D::Nothing << true;
    QTest::newRow("dot after colon") << "C:.profile" << ".PROFILE" << P::Hex << D::Nothing << true;
    QTest::newRow("hidden file") << "C:\\home\\.bashrc" << ".BASHRC" << P::Hex << D::Nothing << true;
    // A lone dot is not the same as no extension: "." gives Hex, "" gives Memo.
    QTest::newRow("trailing dot") << "C:\\x\\name." << "." << P::Hex << D::Nothing << true;
}

void TestPreviewDispatch::table()
{
    QFETCH(QString, path);
    QFETCH(QString, ext);
    QFETCH(TPreviewKind, preview);
    QFETCH(TDoubleClickAction, doubleClick);
    QFETCH(bool, listShrinks);
    QCOMPARE(UpperFileExt(path), ext);
    // The lookups take the row's expected extension; if UpperFileExt gave another, the comparison
    // above has already ended the row.
    QCOMPARE(PreviewKindFor(ext), preview);
    QCOMPARE(DoubleClickActionFor(ext), doubleClick);
    QCOMPARE(PreviewAdjustsListHeight(PreviewKindFor(ext)), listShrinks);
}

NORVANE_TEST_MAIN(TestPreviewDispatch)
#include "tst_previewdispatch.moc"
