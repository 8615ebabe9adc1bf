#include "common/testhelpers.h"
#include "fakes/testmain.h"
#include "readers/pictureview.h"

#include <QPainter>
#include <QTimer>

#include <memory>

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
    void paintDrawsWhatItHasWhileTheNewSizeIsOnItsWay();
    void loadsEndOrGiveWay();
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

// Stands for a decoder behind a reloader: records what the view asks for and
// answers only when told to, as a helper answers later from the event loop.
struct TReloads {
    struct TAsk {
        QSize Size;
        TPictureView::TReloadDone Done;
        bool Cancelled = false;
    };
    QList<std::shared_ptr<TAsk>> Asked;

    TPictureView::TReloader Reloader()
    {
        return [this](QSize size, TPictureView::TReloadDone done) {
            auto ask = std::make_shared<TAsk>(TAsk{size, std::move(done)});
            Asked << ask;
            return TPictureView::TCancel([ask] { ask->Cancelled = true; });
        };
    }
    QList<QSize> Sizes() const
    {
        QList<QSize> sizes;
        for (const auto &ask : Asked)
            sizes << ask->Size;
        return sizes;
    }
    // Answers request i with a picture of the size it asked for, cancelled or
    // not: the view must tell a stale answer itself.
    void Answer(qsizetype i) const { Asked.at(i)->Done(TwoHalves(Asked.at(i)->Size.width(), Asked.at(i)->Size.height())); }
};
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
    TReloads reloads;
    TPictureView view;
    view.resize(400, 400);
    view.SetProportional(true);
    view.SetPicture(TwoHalves(400, 200), QSize(2000, 1000), reloads.Reloader());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // Shrinking needs no better picture.
    view.resize(300, 300);
    QTest::qWait(400);
    QVERIFY(reloads.Asked.isEmpty());

    // Growing in steps asks once, at the size it settles at.
    view.resize(500, 500);
    view.resize(700, 700);
    view.resize(800, 800);
    QTRY_COMPARE(reloads.Asked.size(), 1);
    QCOMPARE(reloads.Sizes().first(), QSize(800, 400));
    reloads.Answer(0);
    QCOMPARE(view.Picture().size(), QSize(800, 400));
    QCOMPARE(view.PictureSize(), QSize(2000, 1000));
    QVERIFY(!view.Reloading());
    const int scaled = view.ScaleCount();
    Grab(view);
    QCOMPARE(view.ScaleCount(), scaled);

    // Never beyond the picture's own size.
    view.resize(3000, 3000);
    QTRY_COMPARE(reloads.Asked.size(), 2);
    QCOMPARE(reloads.Sizes().last(), QSize(2000, 1000));
    reloads.Answer(1);

    // Stretched wider than the file, it is asked for once and then left alone.
    view.SetPicture(TwoHalves(400, 200), QSize(2000, 1000), reloads.Reloader());
    view.SetProportional(false);
    view.SetStretch(true);
    view.resize(2600, 300);
    QTRY_COMPARE(reloads.Asked.size(), 3);
    reloads.Answer(2);
    QTest::qWait(600);
    view.grab();
    QTest::qWait(600);
    QCOMPARE(reloads.Asked.size(), 3);
    view.SetStretch(false);
    view.SetProportional(true);

    // A picture held at its own size has nothing to reload.
    view.resize(400, 400);
    view.SetPicture(TwoHalves(400, 200), QSize(), reloads.Reloader());
    view.resize(900, 900);
    QTest::qWait(400);
    QCOMPARE(reloads.Asked.size(), 3);
}

// The window grows: paint draws the picture it holds, enlarged, and asks for
// the new size without waiting for it; the answer is drawn when it comes. An
// answer for a size asked before, or for the picture before, is dropped.
void TestPictureView::paintDrawsWhatItHasWhileTheNewSizeIsOnItsWay()
{
    TReloads reloads;
    TPictureView view;
    view.resize(400, 400);
    view.SetProportional(true);
    view.SetPicture(TwoHalves(400, 200), QSize(2000, 1000), reloads.Reloader());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    view.resize(800, 800);
    QTRY_VERIFY(view.Reloading());
    QCOMPARE(reloads.Sizes(), QList<QSize>{QSize(800, 400)});
    QImage shot = Grab(view);
    // Drawn at the new size from the picture held, which is still the old one.
    QCOMPARE(view.DestRect(), QRect(0, 200, 800, 400));
    QVERIFY(Near(shot.pixelColor(200, 400), cLeft));
    QVERIFY(Near(shot.pixelColor(600, 400), cRight));
    QCOMPARE(view.Picture().size(), QSize(400, 200));

    // Grown again before the answer: the first request is moot.
    view.resize(1000, 1000);
    QTRY_COMPARE(reloads.Asked.size(), 2);
    QVERIFY(reloads.Asked.at(0)->Cancelled);
    QCOMPARE(reloads.Sizes().at(1), QSize(1000, 500));
    reloads.Answer(0);
    QCOMPARE(view.Picture().size(), QSize(400, 200));
    QVERIFY(view.Reloading());
    reloads.Answer(1);
    QVERIFY(!view.Reloading());
    QCOMPARE(view.Picture().size(), QSize(1000, 500));
    shot = Grab(view);
    QVERIFY(Near(shot.pixelColor(250, 500), cLeft));
    QVERIFY(Near(shot.pixelColor(750, 500), cRight));

    // Another picture is set while a new size is on its way: the answer
    // belongs to the picture that went.
    view.resize(1200, 1200);
    QTRY_COMPARE(reloads.Asked.size(), 3);
    const QImage other(300, 150, QImage::Format_RGB32);
    view.SetPicture(other);
    QVERIFY(reloads.Asked.at(2)->Cancelled);
    reloads.Answer(2);
    QCOMPARE(view.Picture().size(), QSize(300, 150));
    QCOMPARE(view.PictureSize(), QSize(300, 150));
}

// A load ends once, and only the newest is wanted: a later load, a picture
// set or cleared, or the view going stops the one under way.
void TestPictureView::loadsEndOrGiveWay()
{
    QStringList cancelled;
    const auto cancelOf = [&cancelled](const QString &name) {
        return TPictureView::TCancel([&cancelled, name] { cancelled << name; });
    };
    auto view = std::make_unique<TPictureView>();
    QVERIFY(!view->Loading());
    const quint64 first = view->BeginLoad(cancelOf("first"));
    QVERIFY(view->Loading());
    QVERIFY(view->IsCurrentLoad(first));
    const quint64 second = view->BeginLoad(cancelOf("second"));
    QCOMPARE(cancelled, QStringList{"first"});
    QVERIFY(!view->IsCurrentLoad(first));
    QVERIFY(view->IsCurrentLoad(second));
    // The answer of an old load ends nothing.
    view->EndLoad(first);
    QVERIFY(view->Loading());
    view->EndLoad(second);
    QVERIFY(!view->Loading());
    QVERIFY(!view->IsCurrentLoad(second));
    QCOMPARE(cancelled, QStringList{"first"}); // an ended load is not cancelled

    // Drawing the wait text leaves the load alone; a picture or a clear does not.
    const quint64 third = view->BeginLoad(cancelOf("third"));
    view->CanvasFillRect(QRect(0, 0, 10, 10), Qt::gray);
    QVERIFY(view->IsCurrentLoad(third));
    view->SetPicture(TwoHalves(20, 10));
    QCOMPARE(cancelled.last(), QStringLiteral("third"));
    view->BeginLoad(cancelOf("fourth"));
    view->ClearPicture();
    QCOMPARE(cancelled.last(), QStringLiteral("fourth"));
    view->BeginLoad(cancelOf("fifth"));
    view.reset();
    QCOMPARE(cancelled, (QStringList{"first", "third", "fourth", "fifth"}));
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
    // Answers as a decoder does: later, from the event loop.
    const TPictureView::TReloader reloader = [&](QSize, TPictureView::TReloadDone done) {
        QTimer::singleShot(0, &view, [&decode, done] { done(decode()); });
        return TPictureView::TCancel();
    };
    view.SetPicture(decode(), QSize(), reloader);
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
