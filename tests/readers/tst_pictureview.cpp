#include "common/testhelpers.h"
#include "fakes/testmain.h"
#include "readers/pictureview.h"

#include <QPainter>

class TestPictureView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void destRect_data();
    void destRect();
    void largePictureIsDrawnReducedWithItsAspect();
    void smallPictureIsDrawnCentredAtItsOwnSize();
    void reducedPictureStandsForItsFileSize();
    void scaledOncePerDrawnSize();
    void reducedPictureIsDecodedAgainWhenTheControlGrows();
    void clearReleasesThePicture();
    void canvasDrawingShowsAndYieldsToAPicture();
    void largeReductionKeepsOnlyTheFittedCopy_data();
    void largeReductionKeepsOnlyTheFittedCopy();
};

namespace
{
const QColor cLeft = cLeftHalf;
const QColor cRight = cRightHalf;

bool Near(QColor a, QColor b)
{
    return qAbs(a.red() - b.red()) < 12 && qAbs(a.green() - b.green()) < 12 && qAbs(a.blue() - b.blue()) < 12;
}

QImage Grab(TPictureView &view)
{
    return view.grab().toImage();
}
} // namespace

void TestPictureView::destRect_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<bool>("stretch");
    QTest::addColumn<bool>("proportional");
    QTest::addColumn<bool>("center");
    QTest::addColumn<QRect>("expected");

    const QSize c(400, 400);
    QTest::newRow("smaller, centred") << QSize(100, 50) << c << false << true << true << QRect(150, 175, 100, 50);
    QTest::newRow("smaller, not centred") << QSize(100, 50) << c << false << true << false << QRect(0, 0, 100, 50);
    QTest::newRow("exactly fitting") << QSize(400, 400) << c << false << true << true << QRect(0, 0, 400, 400);
    QTest::newRow("wide, reduced") << QSize(800, 400) << c << false << true << true << QRect(0, 100, 400, 200);
    QTest::newRow("tall, reduced") << QSize(400, 800) << c << false << true << true << QRect(100, 0, 200, 400);
    QTest::newRow("wide but not tall") << QSize(800, 100) << c << false << true << true << QRect(0, 175, 400, 50);
    QTest::newRow("one pixel too wide") << QSize(401, 400) << c << false << true << false << QRect(0, 0, 400, 399);
    QTest::newRow("larger, not proportional: own size, centred")
        << QSize(800, 600) << c << false << false << true << QRect(-200, -100, 800, 600);
    QTest::newRow("stretched over the area") << QSize(100, 50) << c << true << false << true << QRect(0, 0, 400, 400);
    QTest::newRow("stretched, keeping the aspect")
        << QSize(100, 50) << c << true << true << true << QRect(0, 100, 400, 200);
    QTest::newRow("6000x4000 photo") << QSize(6000, 4000) << QSize(800, 600) << false << true << true
                                     << QRect(0, 33, 800, 533);
    QTest::newRow("extreme strip never vanishes")
        << QSize(100000, 1) << c << false << true << false << QRect(0, 0, 400, 1);
    QTest::newRow("empty client") << QSize(100, 50) << QSize(0, 0) << false << true << true << QRect(0, 0, 100, 50);
}

void TestPictureView::destRect()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, client);
    QFETCH(bool, stretch);
    QFETCH(bool, proportional);
    QFETCH(bool, center);
    QFETCH(QRect, expected);
    QCOMPARE(PictureDestRect(picture, client, stretch, proportional, center), expected);
}

void TestPictureView::largePictureIsDrawnReducedWithItsAspect()
{
    TPictureView view;
    view.resize(400, 400);
    view.SetProportional(true);
    view.SetPicture(TwoHalves(800, 400));
    const QImage shot = Grab(view);
    QCOMPARE(view.DestRect(), QRect(0, 100, 400, 200));
    QVERIFY(Near(shot.pixelColor(100, 200), cLeft));
    QVERIFY(Near(shot.pixelColor(300, 200), cRight));
    // Above and below the picture the control's background shows.
    QVERIFY(!Near(shot.pixelColor(100, 50), cLeft));
    QVERIFY(!Near(shot.pixelColor(300, 350), cRight));
}

void TestPictureView::smallPictureIsDrawnCentredAtItsOwnSize()
{
    TPictureView view;
    view.resize(400, 400);
    view.SetProportional(true);
    view.SetPicture(TwoHalves(100, 50));
    const QImage shot = Grab(view);
    QVERIFY(Near(shot.pixelColor(151, 176), cLeft));
    QVERIFY(Near(shot.pixelColor(248, 223), cRight));
    QVERIFY(!Near(shot.pixelColor(148, 200), cLeft));
    QVERIFY(!Near(shot.pixelColor(252, 200), cRight));
    QCOMPARE(view.ScaleCount(), 0);
}

void TestPictureView::reducedPictureStandsForItsFileSize()
{
    // A 6000 x 4000 file decoded at the size the control draws it.
    TPictureView view;
    view.resize(800, 600);
    view.SetProportional(true);
    view.SetPicture(TwoHalves(800, 533), QSize(6000, 4000));
    QCOMPARE(view.PictureSize(), QSize(6000, 4000));
    QCOMPARE(view.DestRect(), QRect(0, 33, 800, 533));
    const QImage shot = Grab(view);
    QCOMPARE(view.ScaleCount(), 0);
    QVERIFY(Near(shot.pixelColor(10, 300), cLeft));
    QVERIFY(Near(shot.pixelColor(790, 300), cRight));
}

void TestPictureView::scaledOncePerDrawnSize()
{
    TPictureView view;
    view.resize(400, 400);
    view.SetProportional(true);
    view.SetPicture(TwoHalves(800, 400));
    Grab(view);
    Grab(view);
    QCOMPARE(view.ScaleCount(), 1);

    view.resize(200, 300);
    const QImage shot = Grab(view);
    Grab(view);
    QCOMPARE(view.ScaleCount(), 2);
    QCOMPARE(view.DestRect(), QRect(0, 100, 200, 100));
    QVERIFY(Near(shot.pixelColor(50, 150), cLeft));

    // A height change that leaves the drawn size alone needs no new copy.
    view.resize(200, 320);
    Grab(view);
    QCOMPARE(view.ScaleCount(), 2);

    view.SetPicture(TwoHalves(1000, 500));
    Grab(view);
    QCOMPARE(view.ScaleCount(), 3);
}

void TestPictureView::reducedPictureIsDecodedAgainWhenTheControlGrows()
{
    QList<QSize> asked;
    auto reloader = [&asked](QSize size) {
        asked << size;
        return TwoHalves(size.width(), size.height());
    };
    TPictureView view;
    view.resize(400, 400);
    view.SetProportional(true);
    view.SetPicture(TwoHalves(400, 200), QSize(2000, 1000), reloader);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // Shrinking needs no better picture.
    view.resize(300, 300);
    QTest::qWait(400);
    QVERIFY(asked.isEmpty());

    // Growing in steps decodes once, at the size it settles at.
    view.resize(500, 500);
    view.resize(700, 700);
    view.resize(800, 800);
    QTRY_COMPARE(asked.size(), 1);
    QCOMPARE(asked.first(), QSize(800, 400));
    QCOMPARE(view.Picture().size(), QSize(800, 400));
    QCOMPARE(view.PictureSize(), QSize(2000, 1000));
    const int scaled = view.ScaleCount();
    Grab(view);
    QCOMPARE(view.ScaleCount(), scaled);

    // Never beyond the picture's own size.
    view.resize(3000, 3000);
    QTRY_COMPARE(asked.size(), 2);
    QCOMPARE(asked.last(), QSize(2000, 1000));

    // Stretched wider than the file, it is decoded once and then left alone.
    view.SetPicture(TwoHalves(400, 200), QSize(2000, 1000), reloader);
    view.SetProportional(false);
    view.SetStretch(true);
    view.resize(2600, 300);
    QTRY_COMPARE(asked.size(), 3);
    QTest::qWait(600);
    view.grab();
    QTest::qWait(600);
    QCOMPARE(asked.size(), 3);
    view.SetStretch(false);
    view.SetProportional(true);

    // A picture held at its own size has nothing to reload.
    view.resize(400, 400);
    view.SetPicture(TwoHalves(400, 200), QSize(), reloader);
    view.resize(900, 900);
    QTest::qWait(400);
    QCOMPARE(asked.size(), 3);
}

void TestPictureView::clearReleasesThePicture()
{
    TPictureView view;
    view.resize(400, 400);
    view.SetProportional(true);
    QImage mine = TwoHalves(800, 400);
    view.SetPicture(mine);
    QVERIFY(!mine.isDetached()); // the control shares it
    Grab(view);

    view.ClearPicture();
    QVERIFY(mine.isDetached());
    QVERIFY(!view.HasPicture());
    QVERIFY(!view.PictureSize().isValid());
    const QImage shot = Grab(view);
    QVERIFY(!Near(shot.pixelColor(100, 200), cLeft));
    QVERIFY(!Near(shot.pixelColor(300, 200), cRight));
}

void TestPictureView::canvasDrawingShowsAndYieldsToAPicture()
{
    const QColor grey(0xEF, 0xEF, 0xEF);
    TPictureView view;
    // The default window colour is this same grey; make the background tell.
    QPalette white = view.palette();
    white.setColor(QPalette::Window, Qt::white);
    view.setPalette(white);
    view.resize(300, 200);
    view.SetProportional(true);
    view.CanvasFillRect(QRect(0, 0, view.width(), view.height()), grey);
    const QString text = QStringLiteral("Please wait a moment ..");
    const int textWidth = view.CanvasTextWidth(text);
    QVERIFY(textWidth > 0);
    view.CanvasTextOut((view.width() - textWidth) / 2, view.height() / 2, text);
    QCOMPARE(view.Canvas().size(), QSize(300, 200));

    QImage shot = Grab(view);
    QCOMPARE(shot.pixelColor(2, 2), grey);
    QCOMPARE(shot.pixelColor(297, 197), grey);
    // The text starts at the middle and goes downwards: ink below the middle
    // line, none above the text's top edge.
    int inkBelow = 0;
    int inkAbove = 0;
    for (int x = 0; x < 300; ++x) {
        for (int y = 100; y < 100 + view.fontMetrics().height(); ++y)
            inkBelow += shot.pixelColor(x, y) != grey;
        for (int y = 0; y < 99; ++y)
            inkAbove += shot.pixelColor(x, y) != grey;
    }
    QVERIFY(inkBelow > 20);
    QCOMPARE(inkAbove, 0);

    view.SetPicture(TwoHalves(100, 50));
    shot = Grab(view);
    QVERIFY(Near(shot.pixelColor(110, 80), cLeft));
    QCOMPARE(shot.pixelColor(2, 2), QColor(Qt::white));
}

NORVANE_TEST_MAIN(TestPictureView)
#include "tst_pictureview.moc"

void TestPictureView::largeReductionKeepsOnlyTheFittedCopy_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("format");
    QTest::addColumn<QSize>("fitted");
    QTest::newRow("tall, 32-bit, many halvings") << QSize(1000, 8000) << int(QImage::Format_RGB32) << QSize(50, 400);
    QTest::newRow("wide, with alpha") << QSize(6000, 1000) << int(QImage::Format_ARGB32) << QSize(400, 66);
    QTest::newRow("8-bit grey") << QSize(4000, 3000) << int(QImage::Format_Grayscale8) << QSize(400, 300);
    QTest::newRow("less than twice: one smooth step") << QSize(700, 700) << int(QImage::Format_RGB32) << QSize(400, 400);
}

void TestPictureView::largeReductionKeepsOnlyTheFittedCopy()
{
    QFETCH(QSize, picture);
    QFETCH(int, format);
    QFETCH(QSize, fitted);
    // The file's picture as a decoder gives it: at full size, whatever size
    // is asked for.
    int decodes = 0;
    const auto decode = [&] {
        ++decodes;
        QImage image = TwoHalves(picture.width(), picture.height());
        // A one-pixel grid in the right half averages to its mean colour.
        for (int y = 0; y < image.height(); y += 2)
            for (int x = image.width() / 2 + (y / 2) % 2; x < image.width(); x += 2)
                image.setPixelColor(x, y, Qt::white);
        return image.convertToFormat(QImage::Format(format));
    };
    TPictureView view;
    view.resize(400, 400);
    view.SetProportional(true);
    view.SetPicture(decode(), QSize(), [&](QSize) { return decode(); });
    QImage shot = Grab(view);
    QCOMPARE(view.PictureSize(), picture);
    QCOMPARE(view.DestRect().size(), fitted);
    // Only the fitted copy is held now.
    QCOMPARE(view.Picture().size(), fitted);
    const QRect r = view.DestRect();
    const int y = r.center().y();
    const QColor left = shot.pixelColor(r.left() + r.width() / 4, y);
    const QColor right = shot.pixelColor(r.left() + 3 * r.width() / 4, y);
    if (format == QImage::Format_Grayscale8) {
        QVERIFY(qGray(left.rgb()) < qGray(right.rgb()));
    } else {
        QVERIFY2(Near(left, cLeft), qPrintable(left.name()));
        // A quarter of the right half is white: the mean, not one sample of it.
        const QColor mean(63, 63, 213);
        QVERIFY2(qAbs(right.red() - mean.red()) < 30 && qAbs(right.blue() - mean.blue()) < 30, qPrintable(right.name()));
    }

    // Growing decodes the picture again and fits it anew.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.resize(800, 800);
    QTRY_COMPARE(decodes, 2);
    shot = Grab(view);
    QCOMPARE(view.Picture().size(), view.DestRect().size());
    QVERIFY(view.DestRect().width() > fitted.width());
}
