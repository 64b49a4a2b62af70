// The desktop shell at the widths just past its breakpoint: panes side by side without
// overlapping, every control whole and inside its pane; the search row inset from its
// column; the workspace chooser's rows readable.
#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include "core/ui/bottom_sheet.h"
#include "core/ui/theme.h"
#include "features/home/screen/kivo_home_screen.h"
#include "features/settings/live_mode/gemini_live_mode_screen.h"
#include "home_fixture.h"
#include "screenshot_check.h"

using namespace kivo;
using namespace kivo::test;

namespace {

QRect rectIn(const QWidget* widget, const QWidget* root) {
  return QRect(widget->mapTo(root, QPoint(0, 0)), widget->size());
}

template <class T = QWidget>
T* child(QWidget* root, const QString& name) {
  return root->findChild<T*>(name);
}

// Relative luminance contrast (WCAG) of two colours.
double contrast(const QColor& a, const QColor& b) {
  const auto lum = [](const QColor& c) {
    const auto channel = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = lum(a), lb = lum(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

class HomeLayoutTest final : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() { ui::applyAppTheme(*qApp); }

  void desktopPanesNeverOverlap_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("noteOpen");
    for (const int width : {900, 930, 960, 1000, 1100}) {
      QTest::addRow("%d empty detail", width) << width << false;
      QTest::addRow("%d note open", width) << width << true;
    }
  }
  void desktopPanesNeverOverlap() {
    QFETCH(int, width);
    QFETCH(bool, noteOpen);
    HomeFixture f(QStringLiteral("panes"));
    f.seed({homeNote("n1", "ws_personal", 3725, QStringLiteral("Rapat Anggaran Kuartal 4")),
            homeNote("n2", "ws_personal", 59, QStringLiteral("Sinkronisasi Tim Produk"))});
    KivoHomeScreen screen(*f.registry, KivoHomeScreen::defaultBuilders(*f.registry));
    screen.resize(width, 800);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    QTRY_VERIFY(child(&screen, "note_item_n1") != nullptr);
    if (noteOpen) {
      QTest::mouseClick(child(&screen, "note_item_n1"), Qt::LeftButton);
      QTRY_VERIFY(child(&screen, "desktop_detail_ws_personal_n1") &&
                  child(&screen, "desktop_detail_ws_personal_n1")->isVisible());
    }
    QTest::qWait(200);
    QCOMPARE(screen.layoutWidget()->objectName(), QStringLiteral("desktop_3pane_split_shell"));

    const QStringList paneNames{"desktop_pane_sidebar", "desktop_pane_middle_list",
                                "desktop_pane_right_detail"};
    QList<QWidget*> panes;
    for (const QString& name : paneNames) {
      QWidget* pane = child(&screen, name);
      QVERIFY2(pane && pane->isVisible(), qPrintable(name));
      panes << pane;
    }
    for (qsizetype i = 0; i < panes.size(); ++i) {
      const QRect r = rectIn(panes[i], &screen);
      QVERIFY2(screen.rect().contains(r), qPrintable(paneNames[i]));
      // A pane narrower than its content's minimum draws its children past its edge.
      QVERIFY2(r.width() >= panes[i]->minimumSizeHint().width(),
               qPrintable(QStringLiteral("%1: %2 px for a minimum of %3")
                              .arg(paneNames[i])
                              .arg(r.width())
                              .arg(panes[i]->minimumSizeHint().width())));
      for (qsizetype j = i + 1; j < panes.size(); ++j) {
        QVERIFY2(!r.intersects(rectIn(panes[j], &screen)),
                 qPrintable(paneNames[i] + " overlaps " + paneNames[j]));
      }
    }
    // Every visible button and field lies within its pane and has the room it asks for.
    for (qsizetype i = 0; i < panes.size(); ++i) {
      const QRect paneRect = rectIn(panes[i], &screen);
      QList<QWidget*> controls;
      for (auto* b : panes[i]->findChildren<QAbstractButton*>()) controls << b;
      for (auto* e : panes[i]->findChildren<QLineEdit*>()) controls << e;
      for (QWidget* control : controls) {
        // Rows scrolled out of view and Qt's own helpers are not laid out by the shell.
        if (!control->isVisibleTo(&screen) || control->visibleRegion().isEmpty() ||
            qobject_cast<QLineEdit*>(control->parentWidget()) ||
            control->parentWidget()->inherits("QTabBar") ||
            control->objectName().startsWith(QLatin1String("qt_"))) {
          continue;
        }
        const QRect r = rectIn(control, &screen);
        const QString what = QStringLiteral("%1/%2 (%3) at x %4, %5 px")
                                 .arg(paneNames[i], control->objectName(),
                                      QString::fromLatin1(control->metaObject()->className()))
                                 .arg(r.x())
                                 .arg(r.width());
        QVERIFY2(paneRect.contains(r), qPrintable(what + " leaves its pane"));
        QVERIFY2(r.width() >= control->minimumSizeHint().width(),
                 qPrintable(what + " is squeezed below its minimum " +
                            QString::number(control->minimumSizeHint().width())));
      }
    }
    // A snackbar the page showed keeps its button whole beside the message.
    if (auto* action = child<QPushButton>(&screen, "snackbar_action");
        action && action->isVisible()) {
      QVERIFY2(action->height() >= action->sizeHint().height() &&
                   action->width() >= action->sizeHint().width(),
               qPrintable(QStringLiteral("%1x%2 for %3x%4")
                              .arg(action->width())
                              .arg(action->height())
                              .arg(action->sizeHint().width())
                              .arg(action->sizeHint().height())));
    }
    auto* submit = child<QPushButton>(&screen, "hybrid_search_submit");
    if (submit && submit->isVisible()) {
      QVERIFY(submit->width() >= submit->sizeHint().width());
      QVERIFY(submit->height() >= submit->sizeHint().height());
    }
    KIVO_VERIFY_SCREENSHOT(
        screen, QStringLiteral("home_desktop_%1%2").arg(width).arg(noteOpen ? "_note" : ""),
        paneNames);
  }

  // The search row keeps clear of its column's edges, and "Cari" shows whole inside the bar.
  void searchRowIsInsetAndCariIsWhole_data() {
    QTest::addColumn<int>("width");
    QTest::newRow("desktop 900") << 900;
    QTest::newRow("desktop 1440") << 1440;
    QTest::newRow("mobile 600") << 600;
    QTest::newRow("compact 400") << 400;
  }
  void searchRowIsInsetAndCariIsWhole() {
    QFETCH(int, width);
    HomeFixture f(QStringLiteral("search_row"));
    KivoHomeScreen screen(*f.registry, KivoHomeScreen::defaultBuilders(*f.registry));
    screen.resize(width, 800);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    QTRY_VERIFY(child(&screen, "hybrid_search_submit") &&
                child(&screen, "hybrid_search_submit")->isVisible());
    QTest::qWait(100);
    QWidget* column = child(&screen, "home_notes_column");
    auto* input = child<QLineEdit>(&screen, "hybrid_search_input");
    auto* submit = child<QPushButton>(&screen, "hybrid_search_submit");
    QWidget* bar = child(&screen, "hybrid_search_bar");
    const QRect columnRect = rectIn(column, &screen);
    const QRect inputRect = rectIn(input, &screen);
    const QRect submitRect = rectIn(submit, &screen);
    QVERIFY2(inputRect.left() - columnRect.left() >= 8,
             qPrintable(QString::number(inputRect.left())));
    QVERIFY2(columnRect.right() - submitRect.right() >= 8,
             qPrintable(QString::number(columnRect.right() - submitRect.right())));
    QVERIFY(rectIn(bar, &screen).contains(submitRect));
    QVERIFY(submit->width() >= submit->sizeHint().width());
    QVERIFY(submit->height() >= submit->sizeHint().height());
    QVERIFY(submit->fontMetrics().horizontalAdvance(submit->text()) < submit->width());
  }

  // Unselected rows of "Pilih Workspace" are list rows on the sheet, not filled buttons: their
  // names read against what is behind them.
  // Every text of the window follows the desktop's font: with the body font doubled, each
  // label and button of every section (desktop and narrow) draws at least about twice as
  // large, and the note rows grow to hold their two lines. The brand's word mark is artwork
  // drawn to the mark's own size.
  void textFollowsTheDesktopFont_data() {
    QTest::addColumn<int>("width");
    QTest::newRow("desktop") << 1200;
    QTest::newRow("narrow") << 420;
  }
  void textFollowsTheDesktopFont() {
    QFETCH(int, width);
    const QFont original = QApplication::font();
    const auto textSizes = [&](qreal points) {
      QFont font = original;
      font.setPointSizeF(points);
      QApplication::setFont(font);
      HomeFixture f(QStringLiteral("font_scale"));
      f.seed({homeNote("n1", "ws_personal", 3725, QStringLiteral("Rapat Anggaran Kuartal 4"))});
      KivoHomeScreen screen(*f.registry, KivoHomeScreen::defaultBuilders(*f.registry));
      screen.resize(width, 900);
      screen.show();
      [&] { QVERIFY(QTest::qWaitForWindowExposed(&screen)); }();
      [&] { QTRY_VERIFY(child(&screen, "note_item_n1") != nullptr); }();
      QMap<QString, int> sizes;
      sizes.insert(QStringLiteral("note tile"), child(&screen, "note_item_n1")->height());
      for (const HomeTab tab : {HomeTab::allNotes, HomeTab::actionItems, HomeTab::calendar,
                                HomeTab::reminders, HomeTab::folders, HomeTab::settings}) {
        screen.controller().setTab(tab);
        QTest::qWait(150);
        if (tab == HomeTab::allNotes && width > 1000) {
          // The note page beside the list, with the texts it shows before its data comes.
          QTest::mouseClick(child(&screen, "note_item_n1"), Qt::LeftButton);
          QTest::qWait(300);
        }
        for (QWidget* w : screen.findChildren<QWidget*>()) {
          QString text;
          if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
          if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
          if (text.trimmed().isEmpty() || !w->isVisibleTo(&screen) || w->objectName().isEmpty())
            continue;
          if (w->objectName().startsWith(QLatin1String("kivo_brand_"))) continue;
          w->ensurePolished();
          sizes.insert(QString::number(int(tab)) + '/' + w->objectName() + ' ' + text,
                       QFontInfo(w->font()).pixelSize());
        }
      }
      return sizes;
    };
    const QMap<QString, int> normal = textSizes(9);
    const QMap<QString, int> doubled = textSizes(18);
    QApplication::setFont(original);
    QVERIFY(normal.size() > 20);
    QVERIFY2(doubled.value("note tile") > normal.value("note tile"),
             qPrintable(QStringLiteral("%1 px at 18 pt").arg(doubled.value("note tile"))));
    for (auto it = normal.cbegin(); it != normal.cend(); ++it) {
      if (it.key() == QLatin1String("note tile") || !doubled.contains(it.key())) continue;
      QVERIFY2(doubled.value(it.key()) >= it.value() * 1.75,
               qPrintable(QStringLiteral("%1: %2 px at 9 pt, %3 px at 18 pt")
                              .arg(it.key())
                              .arg(it.value())
                              .arg(doubled.value(it.key()))));
    }
  }

  void chooserRowsAreReadable() {
    HomeFixture f(QStringLiteral("chooser"));
    KivoHomeScreen screen(*f.registry, KivoHomeScreen::defaultBuilders(*f.registry));
    screen.resize(1280, 800);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    QTRY_VERIFY(child(&screen, "workspace_switcher_button"));
    QTest::mouseClick(child<QAbstractButton>(&screen, "workspace_switcher_button"), Qt::LeftButton);
    QTRY_VERIFY(child(screen.window(), "workspace_option_ws_orvelle"));
    QTest::qWait(400);  // the sheet has risen
    const QColor sheetSurface = ui::appScheme().surface;
    for (const char* id : {"ws_personal", "ws_office", "ws_orvelle"}) {
      auto* row = child<QAbstractButton>(screen.window(), QStringLiteral("workspace_option_") + id);
      QVERIFY(row);
      QWidget* window = screen.window();
      const QImage picture = window->grab(rectIn(row, window)).toImage();
      // The row's fill: a pixel well inside it, away from its icon and texts.
      const QColor fill = picture.pixelColor(picture.width() - 60, picture.height() / 2);
      auto* name = child<QLabel>(row, "workspace_option_name");
      // Both lines show whole inside the row: none squeezed below the height its font needs.
      for (const char* line : {"workspace_option_name", "workspace_option_subtitle"}) {
        auto* label = child<QLabel>(row, line);
        QVERIFY(label);
        const QRect inRow(label->mapTo(row, QPoint(0, 0)), label->size());
        QVERIFY2(row->rect().contains(inRow) &&
                     label->height() >= label->fontMetrics().height(),
                 qPrintable(QString::fromLatin1(id) + " " + line + " is cut: " +
                            QString::number(label->height()) + " px of " +
                            QString::number(label->fontMetrics().height())));
      }
      const QColor ink = name->palette().color(QPalette::WindowText);
      const bool active = row->isChecked();
      QCOMPARE(active, QString::fromLatin1(id) == QLatin1String("ws_personal"));
      if (!active) {
        // No blue slab: an unselected row shows the sheet's own surface.
        QVERIFY2(contrast(fill, sheetSurface) < 1.1,
                 qPrintable(QString::fromLatin1(id) + " fill " + fill.name()));
      }
      // The name reads against the fill it sits on (WCAG AA for body text).
      const QImage namePicture = window->grab(rectIn(name, window)).toImage();
      QColor darkest = Qt::white;
      for (int y = 0; y < namePicture.height(); ++y) {
        for (int x = 0; x < namePicture.width(); ++x) {
          const QColor c = namePicture.pixelColor(x, y);
          if (c.lightness() < darkest.lightness()) darkest = c;
        }
      }
      QVERIFY2(contrast(darkest, fill) >= 4.5,
               qPrintable(QString::fromLatin1(id) + " name " + darkest.name() + " on " +
                          fill.name() + " ink " + ink.name()));
    }
    KIVO_VERIFY_SCREENSHOT(*screen.window(), QStringLiteral("workspace_chooser"),
                           {"workspace_option_ws_personal", "workspace_option_ws_office"});
  }

  // The sidebar's Live Mode opens live mode as a page: for the selected note, or for the
  // workspace's own live note when none is selected.
  void liveModeOpensForTheSelectedNote() {
    HomeFixture f(QStringLiteral("live_mode"));
    f.seed({homeNote("n1", "ws_personal", 60)});
    KivoHomeBuilders builders = KivoHomeScreen::defaultBuilders(*f.registry);
    QList<QPointer<QWidget>> pages;
    builders.pushPage = [&pages](QWidget* page) { pages << page; };
    KivoHomeScreen screen(*f.registry, builders);
    screen.resize(1200, 800);
    screen.show();
    QTRY_VERIFY(child(&screen, "note_item_n1") != nullptr);
    auto* live = child<QPushButton>(&screen, "btn_desktop_live_mode");
    QVERIFY(live && live->isVisible());
    QVERIFY(live->isEnabled());

    const auto openedNote = [&pages]() -> QString {
      if (pages.isEmpty() || !pages.last()) return QString();
      auto* live = pages.last()->findChild<GeminiLiveModeScreen*>();
      return live ? live->state().config().noteId : QString();
    };
    live->click();
    QCOMPARE(pages.size(), 1);
    QCOMPARE(openedNote(), QStringLiteral("live_note_ws_personal"));
    QCOMPARE(pages.last()->findChild<GeminiLiveModeScreen*>()->state().config().workspaceId,
             QStringLiteral("ws_personal"));

    QTest::mouseClick(child(&screen, "note_item_n1"), Qt::LeftButton);
    QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("desktop_detail_ws_personal_n1")));
    live->click();
    QCOMPARE(pages.size(), 2);
    QCOMPARE(openedNote(), QStringLiteral("n1"));
    for (const QPointer<QWidget>& page : pages) delete page.data();
  }
};

KIVO_TEST_MAIN_GUI(HomeLayoutTest)
#include "home_layout_test.moc"
