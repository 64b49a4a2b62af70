#include "main_host_window.h"
#include "test_support.h"

#include <QApplication>
#include <QScreen>

using namespace kivo;
using host::MainHostWindow;

class HostWindowGeometryTest : public QObject {
  Q_OBJECT
private slots:
  void firstSizeFitsTheScreen_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("large screen: the preferred size")
        << QRect(0, 0, 2560, 1400) << QSize(1280, 800);
    QTest::newRow("laptop: room left around it") << QRect(0, 27, 1366, 741) << QSize(1229, 667);
    QTest::newRow("tiny screen: never larger than it") << QRect(0, 0, 500, 380) << QSize(480, 360);
    QTest::newRow("smaller than the minimum") << QRect(0, 0, 400, 300) << QSize(400, 300);
    QTest::newRow("second screen to the right") << QRect(1920, 0, 1280, 1024) << QSize(1152, 800);
  }
  void firstSizeFitsTheScreen() {
    QFETCH(QRect, available);
    QFETCH(QSize, expected);
    const QRect frame = MainHostWindow::initialGeometry(available);
    QCOMPARE(frame.size(), expected);
    QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                       .arg(frame.x())
                                                       .arg(frame.y())
                                                       .arg(frame.width())
                                                       .arg(frame.height())));
  }

  void rememberedFrameIsBroughtOnScreen_data() {
    QTest::addColumn<QRect>("remembered");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("fits: kept") << QRect(100, 80, 900, 600) << QRect(0, 0, 1920, 1080)
                                << QRect(100, 80, 900, 600);
    QTest::newRow("screen got smaller")
        << QRect(0, 0, 2400, 1300) << QRect(0, 0, 1366, 768) << QRect(0, 0, 1366, 768);
    QTest::newRow("off to the right")
        << QRect(3000, 100, 800, 600) << QRect(0, 0, 1920, 1080) << QRect(1120, 100, 800, 600);
    QTest::newRow("above the top")
        << QRect(50, -400, 800, 600) << QRect(0, 30, 1920, 1050) << QRect(50, 30, 800, 600);
  }
  void rememberedFrameIsBroughtOnScreen() {
    QFETCH(QRect, remembered);
    QFETCH(QRect, available);
    QFETCH(QRect, expected);
    QCOMPARE(MainHostWindow::fittedGeometry(remembered, available), expected);
  }

  // Closed at one size, the next window opens at it.
  void theNextWindowOpensAsTheLastClosed() {
    const QString file =
        test::freshScratchDir(QStringLiteral("config")) + QStringLiteral("/window.conf");
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect wanted(available.topLeft() + QPoint(20, 30), QSize(520, 400));
    {
      MainHostWindow window(nullptr, file);
      QCOMPARE(window.geometry(), MainHostWindow::initialGeometry(available));
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      window.setGeometry(wanted);
      QTRY_COMPARE(window.geometry(), wanted);
      QVERIFY(window.close());
    }
    MainHostWindow next(nullptr, file);
    QCOMPARE(next.geometry(), wanted);
  }
};

KIVO_TEST_MAIN_GUI(HostWindowGeometryTest)
#include "host_window_geometry_test.moc"
