/*
 * Checks the pairing QR picture from two sides. The text is read back with the external zbarimg
 * program, which shares no code with the renderer, and the pixels are inspected directly for
 * module size, centring, quiet zone and colours. decodeWithZbar() saves the image to a scratch
 * directory and returns what the program prints, while darkBounds() measures the drawn symbol.
 * Tests that need the external reader call REQUIRE_ZBAR() before decoding; the pixel checks run
 * without it.
 */
#include "features/pairing/pairing_qr_image.h"
#include "test_support.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest/QtTest>

using namespace kivo;

namespace {

const QString kChallenge = QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

// What an outside reader makes of the picture: zbarimg's raw output, or a null string when
// it found no symbol.
QString decodeWithZbar(const QImage& image, const QString& name) {
  // The name selects the scratch directory. The data-driven test passes its row tag, which keeps
  // the rows' pictures apart.
  const QString file = test::freshScratchDir(name) + QStringLiteral("/qr.png");
  if (!image.save(file)) return {};
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), file});
  if (!zbar.waitForFinished(20000) || zbar.exitCode() != 0) return {};
  QString out = QString::fromUtf8(zbar.readAllStandardOutput());
  // zbarimg puts a line break after the decoded text. Just one is removed, so any further
  // difference from the URI still fails the comparison.
  if (out.endsWith(QLatin1Char('\n'))) out.chop(1);
  return out;
}

struct DarkBounds {
  QRect box;
  // Stays 0 for a blank picture, which the module test rejects before it divides by this value.
  int moduleSide = 0;
};

// The box around every non-white pixel, and the module size read off the top-left finder
// pattern (seven modules of one colour along its top edge).
DarkBounds darkBounds(const QImage& image) {
  DarkBounds out;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != PairingQrImage::kLightColor) out.box |= QRect(x, y, 1, 1);
    }
  }
  // Without this return a blank picture would leave no valid corner from which to start the pixel
  // walk.
  if (out.box.isEmpty()) return out;
  int run = 0;
  while (image.pixel(out.box.left() + run, out.box.top()) != PairingQrImage::kLightColor) ++run;
  // The seven dark modules are followed by a light separator, which ends the run. A run of 21
  // pixels, for example, means modules of 3 pixels.
  out.moduleSide = run / 7;
  return out;
}

}  // namespace

// The outside reader is what proves the picture is a real QR code: a missing reader is a
// broken CI image, but only a skip on a developer's machine.
#define REQUIRE_ZBAR()                                                                      \
  do {                                                                                      \
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {              \
      if (qEnvironmentVariableIsSet("CI")) QFAIL("zbarimg (Debian zbar-tools) is missing"); \
      QSKIP("zbarimg (Debian zbar-tools) is missing");                                      \
    }                                                                                       \
  } while (false)

class PairingQrImageTest : public QObject {
  Q_OBJECT
private slots:
  void outsideReaderDecodesTheExactUri_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("dimmed");
    const QString maxSid(64, QLatin1Char('S'));
    // 127 letters and one underscore make 128 characters, the longest state the parser accepts.
    const QString maxState = QString(127, QLatin1Char('t')) + QLatin1Char('_');
    QTest::newRow("without state")
        << QStringLiteral("kivo://pair?sid=qr_01HZX8&cc=") + kChallenge << false;
    QTest::newRow("with state") << QStringLiteral("kivo://pair?sid=qr_01HZX8&cc=") + kChallenge +
                                       QStringLiteral("&st=s-1_x")
                                << false;
    QTest::newRow("longest accepted")
        << QStringLiteral("kivo://pair?sid=") + maxSid + QStringLiteral("&cc=") + kChallenge +
               QStringLiteral("&st=") + maxState
        << false;
    // The picture must hold the text as given: "%2F" and "+" have to come back unchanged, not
    // decoded.
    QTest::newRow("percent-encoded value")
        << QStringLiteral("kivo://pair?sid=a%2Fb+c&cc=") + kChallenge << false;
    QTest::newRow("dimmed grey still reads")
        << QStringLiteral("kivo://pair?sid=qr_01HZX8&cc=") + kChallenge << true;
  }
  void outsideReaderDecodesTheExactUri() {
    QFETCH(QString, uri);
    QFETCH(bool, dimmed);
    // This has to be a macro, because QSKIP and QFAIL return from the function they stand in.
    // Inside a helper function they would leave only the helper, and the test would go on.
    REQUIRE_ZBAR();
    const QImage image = PairingQrImage::render(uri, dimmed);
    QCOMPARE(image.size(), QSize(200, 200));
    QCOMPARE(decodeWithZbar(image, QString::fromLatin1(QTest::currentDataTag())), uri);
  }

  void modulesAreWholePixelsCentredInsideAQuietZone_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("dimmed");
    QTest::newRow("short, pending")
        << QStringLiteral("kivo://pair?sid=a&cc=") + kChallenge << false;
    QTest::newRow("long, dimmed") << QStringLiteral("kivo://pair?sid=") + QString(64, 'S') +
                                         QStringLiteral("&cc=") + kChallenge +
                                         QStringLiteral("&st=") + QString(128, 't')
                                  << true;
  }
  void modulesAreWholePixelsCentredInsideAQuietZone() {
    QFETCH(QString, uri);
    QFETCH(bool, dimmed);
    const QImage image = PairingQrImage::render(uri, dimmed);
    const DarkBounds bounds = darkBounds(image);
    QVERIFY(bounds.moduleSide >= 1);
    // A remainder would mean that some modules are wider than others.
    QCOMPARE(bounds.box.width() % bounds.moduleSide, 0);
    QCOMPARE(bounds.box.width(), bounds.box.height());
    QVERIFY(bounds.box.left() >= PairingQrImage::kQuietZoneModules * bounds.moduleSide);
    // Leftover space may be odd, so the margins can differ by one pixel. A box of 147 pixels in a
    // width of 200 leaves 53, split into 26 and 27.
    QVERIFY(std::abs(bounds.box.left() - (image.width() - 1 - bounds.box.right())) <= 1);
    QVERIFY(std::abs(bounds.box.top() - (image.height() - 1 - bounds.box.bottom())) <= 1);
    // Every painted pixel is exactly the one dark colour of the state: no blending at edges.
    const QRgb dark = dimmed ? PairingQrImage::kDimmedColor : PairingQrImage::kDarkColor;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb pixel = image.pixel(x, y);
        if (pixel != PairingQrImage::kLightColor && pixel != dark) {
          QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(pixel, 8, 16)));
        }
      }
    }
  }

  void pictureFollowsTheWholeText() {
    const QString a = QStringLiteral("kivo://pair?sid=session_a&cc=") + kChallenge;
    QString b = a;
    // The text is 72 characters long and only the last one differs. A renderer that dropped the
    // end of the text would draw the same picture for both.
    b[b.size() - 1] = QLatin1Char('d');
    QCOMPARE(a.left(60), b.left(60));
    REQUIRE_ZBAR();
    QCOMPARE(PairingQrImage::render(a, false), PairingQrImage::render(a, false));
    QVERIFY(PairingQrImage::render(a, false) != PairingQrImage::render(b, false));
    QCOMPARE(decodeWithZbar(PairingQrImage::render(b, false), QStringLiteral("second")), b);
  }

  void emptyTextIsABlankCanvas() {
    // QImage equality covers size and format as well as pixels, so the blank canvas must be built
    // as 200 x 200 ARGB32.
    QImage blank(200, 200, QImage::Format_ARGB32);
    blank.fill(PairingQrImage::kLightColor);
    QCOMPARE(PairingQrImage::render(QString(), false), blank);
  }
};

KIVO_TEST_MAIN_GUI(PairingQrImageTest)
#include "pairing_qr_image_test.moc"
