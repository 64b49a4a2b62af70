// The monogram's strokes, its scaling into non-square areas, and the lockup's variants.
#include "core/branding/kivo_brand_mark.h"
#include "test_support.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>

using namespace kivo;

namespace {

// Decides which check a probe gets: primary and accent demand full opacity and the right colour,
// clear demands an alpha of exactly 0. A half-covered edge pixel therefore fails all three.
enum class Ink { primary, accent, clear };

// Both colours are opaque, which near() relies on, and markWidgetIsASquareBoxInTheBrandColours
// compares them with the widget's own for equality, so they have to change together with the brand
// colours.
const QColor kPrimary = QColor::fromRgba(0xFF3020A8);
const QColor kAccent = QColor::fromRgba(0xFF12C8E8);

// Points of the 80 × 80 design box and what must lie there: the middle of each stroke, and
// empty space around and inside the letter.
struct Probe {
  // Only used in the failure message, to tell which part of the letter went wrong.
  const char* where;
  // In design-box units, not pixels: checkProbes multiplies it by the scale of the picture.
  QPointF design;
  Ink ink;
};

const Probe kProbes[] = {
    {"stem, upper half", {20, 24}, Ink::primary},
    {"stem, lower half", {20, 58}, Ink::primary},
    {"arm near the stem", {32.8, 36.4}, Ink::primary},
    {"arm, outer end", {54.1, 19.2}, Ink::accent},
    {"leg, upper part", {41, 44.8}, Ink::primary},
    {"leg, lower end", {57.4, 63.1}, Ink::accent},
    {"top-left corner", {1.5, 1.5}, Ink::clear},
    {"top-right corner", {78.5, 1.5}, Ink::clear},
    {"bottom-left corner", {1.5, 78.5}, Ink::clear},
    {"bottom-right corner", {78.5, 78.5}, Ink::clear},
    {"between leg and stem", {38, 62}, Ink::clear},
    {"above the arm's bend", {40, 10}, Ink::clear},
};

// Paints the mark on a transparent ground, so that any alpha above 0 is ink from the painter. The
// fill is needed because a new QImage holds undefined pixels.
QImage paintMark(QSize area, QColor primary = kPrimary, QColor accent = kAccent) {
  QImage image(area, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  KivoMonogramPainter(primary, accent).paint(p, QSizeF(area));
  return image;
}

QString describe(QRgb px) {
  return QStringLiteral("argb(%1,%2,%3,%4)")
      .arg(qAlpha(px))
      .arg(qRed(px))
      .arg(qGreen(px))
      .arg(qBlue(px));
}

// Allows 2 steps of rounding per channel but no transparency: for kPrimary, whose red is 48, a red
// of 46 to 50 passes.
bool near(QRgb px, const QColor& color) {
  return qAlpha(px) == 255 && std::abs(qRed(px) - color.red()) <= 2 &&
         std::abs(qGreen(px) - color.green()) <= 2 && std::abs(qBlue(px) - color.blue()) <= 2;
}

// A failed QVERIFY2 returns from this helper only. The test is marked as failed, but the caller
// goes on with its next statement.
void checkProbes(const QImage& image, qreal scale) {
  for (const Probe& probe : kProbes) {
    // toPoint() rounds to the nearest pixel: the arm's outer end (54.1, 19.2) is read at (54, 19)
    // in full size, at (108, 38) doubled and at (27, 10) halved.
    const QPoint at = (probe.design * scale).toPoint();
    const QRgb px = image.pixel(at);
    const QByteArray what = QByteArray(probe.where) + " at " + QByteArray::number(at.x()) + "," +
                            QByteArray::number(at.y()) + ": " + describe(px).toUtf8();
    switch (probe.ink) {
      case Ink::primary:
        QVERIFY2(near(px, kPrimary), what.constData());
        break;
      case Ink::accent:
        QVERIFY2(near(px, kAccent), what.constData());
        break;
      case Ink::clear:
        QVERIFY2(qAlpha(px) == 0, what.constData());
        break;
    }
  }
}

// Counts faint edge pixels as full ones. The loops include bottom() and right() because QRect
// defines them as the last row and column inside the area, which must lie within the image.
int inkedPixels(const QImage& image, const QRect& area) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) n += qAlpha(image.pixel(x, y)) > 0;
  }
  return n;
}

}  // namespace

class KivoBrandMarkTest : public QObject {
  Q_OBJECT

private slots:
  // The scale is the shortest side divided by 80, so 40 x 120 and 120 x 40 both give 0.5.
  void strokesLandWhereTheDesignBoxSays_data() {
    QTest::addColumn<QSize>("area");
    QTest::addColumn<qreal>("scale");
    QTest::newRow("80 x 80, full size") << QSize(80, 80) << 1.0;
    QTest::newRow("160 x 160, double") << QSize(160, 160) << 2.0;
    QTest::newRow("40 x 40, half") << QSize(40, 40) << 0.5;
    QTest::newRow("40 x 60, shortest side") << QSize(40, 60) << 0.5;
    QTest::newRow("40 x 120, shortest side") << QSize(40, 120) << 0.5;
    QTest::newRow("120 x 40, shortest side") << QSize(120, 40) << 0.5;
  }
  void strokesLandWhereTheDesignBoxSays() {
    QFETCH(QSize, area);
    QFETCH(qreal, scale);
    const QImage image = paintMark(area);
    checkProbes(image, scale);
    // The mark stays a square in the top-left corner; the rest of the area is untouched.
    const int side = std::min(area.width(), area.height());
    // For 40 x 120 this examines the 40 x 80 strip below the mark; a square area has no such
    // strip.
    if (area.height() > side) {
      QCOMPARE(inkedPixels(image, QRect(0, side, area.width(), area.height() - side)), 0);
    }
    if (area.width() > side) {
      QCOMPARE(inkedPixels(image, QRect(side, 0, area.width() - side, area.height())), 0);
    }
  }

  void halfScaleIsTheDesignScaledDown() {
    // Every inked pixel of the 40 × 40 mark has ink nearby in the 80 × 80 one, and the
    // amounts of ink agree with a quarter of the area.
    const QImage big = paintMark({80, 80});
    const QImage small = paintMark({40, 40});
    // Twice the side should give about four times the ink. The range around 4 is wide because
    // partly covered edge pixels count in full at both sizes. The cast keeps the division from
    // dropping the fraction.
    const double ratio = double(inkedPixels(big, big.rect())) / inkedPixels(small, small.rect());
    QVERIFY2(ratio > 3.4 && ratio < 4.6, QByteArray::number(ratio).constData());
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        // Faint edge pixels are skipped: they may come from a sliver of stroke that misses both
        // pixels looked up in the larger picture.
        if (qAlpha(small.pixel(x, y)) < 200) continue;
        // One small pixel covers a 2 x 2 block of the big picture, and two opposite corners of it
        // are tried: (27, 10) looks at (54, 20) and (55, 21).
        QVERIFY(qAlpha(big.pixel(2 * x, 2 * y)) > 0 || qAlpha(big.pixel(2 * x + 1, 2 * y + 1)) > 0);
      }
    }
  }

  void accentIsDrawnOverThePrimary() {
    // Where the cyan strokes lie over the letter, cyan wins: the arm's outer end is a part of
    // the indigo letter too.
    const QImage onlyPrimary = paintMark({80, 80}, kPrimary, Qt::transparent);
    // These two pixels are the accent probes at full size, the ends of the arm and of the leg.
    // With a transparent accent they show what lies beneath it.
    QVERIFY(near(onlyPrimary.pixel(54, 19), kPrimary));
    QVERIFY(near(onlyPrimary.pixel(57, 63), kPrimary));
    const QImage both = paintMark({80, 80});
    QVERIFY(near(both.pixel(54, 19), kAccent));
    QVERIFY(near(both.pixel(57, 63), kAccent));
  }

  void repaintsOnlyForOtherColours() {
    const KivoMonogramPainter a(kPrimary, kAccent);
    // Equal colours need no repaint; the next two lines change one colour at a time, so a
    // comparison that forgot either of them would fail.
    QVERIFY(!KivoMonogramPainter(kPrimary, kAccent).shouldRepaint(a));
    QVERIFY(KivoMonogramPainter(Qt::red, kAccent).shouldRepaint(a));
    QVERIFY(KivoMonogramPainter(kPrimary, Qt::red).shouldRepaint(a));
  }

  void markWidgetIsASquareBoxInTheBrandColours() {
    KivoBrandMark mark(80);
    QCOMPARE(mark.size(), QSize(80, 80));
    QCOMPARE(mark.painter().primary(), kPrimary);
    QCOMPARE(mark.painter().accent(), kAccent);
    QImage image(80, 80, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, which would otherwise fill the pixels
    // the clear probes expect to be transparent.
    mark.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    checkProbes(image, 1.0);
    // Stricter than the probes: the widget has to give the same pixels as the bare painter.
    QCOMPARE(image, paintMark({80, 80}));

    mark.setSide(40);
    QCOMPARE(mark.size(), QSize(40, 40));
  }

  void markIsHiddenFromScreenReaders() {
    KivoBrandMark mark(22);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&mark);
    QVERIFY(accessible);
    // The mark still has an accessible interface, so it is the invisible state and the empty name
    // that keep it from being read out.
    QVERIFY(accessible->state().invisible);
    QVERIFY(accessible->text(QAccessible::Name).isEmpty());
  }

  void lockupVariants_data() {
    QTest::addColumn<int>("screenWidth");
    QTest::addColumn<bool>("desktop");
    QTest::addColumn<qreal>("side");
    QTest::addColumn<qreal>("fontSize");
    QTest::addColumn<bool>("wordMark");
    QTest::newRow("app bar at 360") << 360 << false << 20.0 << 19.0 << false;
    // 459 and 460 pin the width at which the word mark appears and the mark grows from 20 to 21.
    QTest::newRow("app bar at 459") << 459 << false << 20.0 << 19.0 << false;
    QTest::newRow("app bar at 460") << 460 << false << 21.0 << 19.0 << true;
    QTest::newRow("app bar at 800") << 800 << false << 21.0 << 19.0 << true;
    QTest::newRow("desktop sidebar") << 1280 << true << 22.0 << 18.0 << true;
  }
  void lockupVariants() {
    QFETCH(int, screenWidth);
    QFETCH(bool, desktop);
    QFETCH(qreal, side);
    QFETCH(qreal, fontSize);
    QFETCH(bool, wordMark);
    const auto config =
        desktop ? KivoBrandLockup::desktopSidebar() : KivoBrandLockup::mobileAppBar(screenWidth);
    QCOMPARE(config.markSide, side);
    QCOMPARE(config.fontSize, fontSize);
    QCOMPARE(config.showWordMark, wordMark);

    QWidget host;
    KivoBrandLockup lockup(config, &host);
    // isVisible() is true only once the parents are shown too, so the word mark check below needs
    // the host on screen.
    host.show();
    QCOMPARE(lockup.mark()->size(), QSize(int(side), int(side)));
    QLabel* word = lockup.findChild<QLabel*>(QStringLiteral("kivo_brand_word_mark"));
    // Holds for the rows without a word mark as well: the label exists there but is hidden.
    QVERIFY(word);
    QCOMPARE(word->isVisible(), wordMark);
    if (wordMark) {
      QCOMPARE(word->text(), QStringLiteral("Kivo AI"));
      QVERIFY(word->font().bold());
      QCOMPARE(word->font().pixelSize(), int(fontSize));
      // Fonts keep spacing in 1/64 px steps.
      QVERIFY(std::abs(word->font().letterSpacing() + 0.2) <= 1.0 / 64);
      QCOMPARE(word->font().letterSpacingType(), QFont::AbsoluteSpacing);
      // The gap is about a third of the mark.
      QCOMPARE(word->x() - (lockup.mark()->x() + lockup.mark()->width()), qRound(0.32 * side));
      QVERIFY(lockup.accessibleName().isEmpty());
    } else {
      // Alone, the mark is announced by the product's name.
      QCOMPARE(lockup.accessibleName(), QStringLiteral("Kivo AI"));
      QCOMPARE(lockup.sizeHint().width(), int(side));
    }
  }

  void lockupShowsTheWordMarkInTheSurroundingTextColour() {
    QWidget host;
    QPalette palette = host.palette();
    palette.setColor(QPalette::WindowText, QColor(0xC0, 0x10, 0x10));
    host.setPalette(palette);
    auto* lockup = new KivoBrandLockup(KivoBrandLockup::desktopSidebar(), &host);
    host.resize(240, 40);
    host.show();
    QImage image(lockup->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    lockup->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // The word mark right of the mark is painted, in the host's text colour.
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
      // Starting at 30 skips the mark (22) and the gap (7), which end at 29.
      for (int x = 30; x < image.width(); ++x) {
        const QRgb px = image.pixel(x, y);
        // Counts only opaque pixels close to the host's colour, red 192 and green 16. The softened
        // edges of the letters are left out, hence the low bar of 30 below.
        red += qAlpha(px) == 255 && qRed(px) > 150 && qGreen(px) < 60;
      }
    }
    QVERIFY2(red > 30, QByteArray::number(red).constData());
  }

  void lockupIsAsNarrowAsItsContentAndMayShrink() {
    KivoBrandLockup lockup(KivoBrandLockup::desktopSidebar());
    const QSize hint = lockup.sizeHint();
    QLabel* word = lockup.findChild<QLabel*>(QStringLiteral("kivo_brand_word_mark"));
    // Mark, gap and text with no margins around them; the gap is 0.32 * 22 = 7.04, rounded to 7.
    QCOMPARE(hint.width(), 22 + 7 + word->sizeHint().width());
    // The text gives way with an ellipsis instead of holding the row at full width.
    QVERIFY(lockup.minimumSizeHint().width() < hint.width() - 20);

    lockup.setConfig(KivoBrandLockup::mobileAppBar(400));
    // The lockup is never shown here, so isVisible() would be false in either case; isVisibleTo()
    // tells whether the label itself was hidden.
    QVERIFY(!word->isVisibleTo(&lockup));
    QCOMPARE(lockup.mark()->width(), 20);
    // The same lockup is switched back, so setConfig() has to restore the word mark as well as
    // hide it.
    lockup.setConfig(KivoBrandLockup::mobileAppBar(500));
    QVERIFY(word->isVisibleTo(&lockup));
    QCOMPARE(lockup.mark()->width(), 21);
  }
};

KIVO_TEST_MAIN_GUI(KivoBrandMarkTest)
#include "kivo_brand_mark_test.moc"
