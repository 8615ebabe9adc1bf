#include "app/previewdispatch.h"
#include "fakes/testmain.h"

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
    using P = TPreviewKind;
    using D = TDoubleClickAction;
    QTest::newRow("README") << "C:\\doc\\README" << "" << P::Memo << D::Nothing;
    QTest::newRow("readme.txt") << "C:\\doc\\readme.txt" << ".TXT" << P::Memo << D::Nothing;
    QTest::newRow("README.TXT") << "C:\\doc\\README.TXT" << ".TXT" << P::Memo << D::Nothing;
    QTest::newRow("photo.jpeg") << "C:\\p\\photo.jpeg" << ".JPEG" << P::Image << D::Nothing;
    QTest::newRow("photo.JPG") << "C:\\p\\photo.JPG" << ".JPG" << P::Image << D::Nothing;
    QTest::newRow("photo.tiff") << "C:\\p\\photo.tiff" << ".TIFF" << P::Hex << D::Nothing;
    QTest::newRow("page.htm") << "C:\\w\\page.htm" << ".HTM" << P::Hex << D::Nothing;
    QTest::newRow("page.html") << "C:\\w\\page.html" << ".HTML" << P::Memo << D::Nothing;
    QTest::newRow("song.mp3") << "C:\\m\\song.mp3" << ".MP3" << P::Clear << D::OpenDocument;
    QTest::newRow("setup.exe") << "C:\\i\\setup.exe" << ".EXE" << P::Clear << D::AskAndStart;
    QTest::newRow("manual.pdf") << "C:\\d\\manual.pdf" << ".PDF" << P::Hex << D::OpenDocument;
    QTest::newRow("sound.wav") << "C:\\s\\sound.Wav" << ".WAV" << P::Wave << D::Play;
    QTest::newRow("tar.gz") << "C:\\a\\backup.tar.gz" << ".GZ" << P::Hex << D::Nothing;
    QTest::newRow("dotted folder") << "C:\\data.d\\readme" << "" << P::Memo << D::Nothing;
    QTest::newRow("dot after colon") << "C:.profile" << ".PROFILE" << P::Hex << D::Nothing;
    QTest::newRow("hidden file") << "C:\\home\\.bashrc" << ".BASHRC" << P::Hex << D::Nothing;
    QTest::newRow("trailing dot") << "C:\\x\\name." << "." << P::Hex << D::Nothing;
}

void TestPreviewDispatch::table()
{
    QFETCH(QString, path);
    QFETCH(QString, ext);
    QFETCH(TPreviewKind, preview);
    QFETCH(TDoubleClickAction, doubleClick);
    QCOMPARE(UpperFileExt(path), ext);
    QCOMPARE(PreviewKindFor(ext), preview);
    QCOMPARE(DoubleClickActionFor(ext), doubleClick);
    QCOMPARE(PreviewAdjustsListHeight(preview), preview != TPreviewKind::Clear);
}

NORVANE_TEST_MAIN(TestPreviewDispatch)
#include "tst_previewdispatch.moc"
