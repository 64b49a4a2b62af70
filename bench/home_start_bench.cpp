// Home screen start and workspace switches with a large local store.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_BENCH=ON
//   cmake --build build-bench --target home_start_bench
//   QT_QPA_PLATFORM=offscreen build-bench/bench/home_start_bench [ROUNDS]
//
// 1. Start to first painted home screen with its notes listed, with 10 000 local notes in the
//    active workspace, as a ratio to the same start with an empty store (the list shows 100).
// 2. The longest stall of the UI event loop while switching workspaces back and forth (a 1 ms
//    timer measures how late it fires), in milliseconds and as a ratio to the 50 ms budget.
#include <sqlite3.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_figure.h"
#include "core/async/wait_for.h"
#include "core/channels/binary_messenger.h"
#include "core/database/local_kivo_database.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "core/ui/theme.h"
#include "features/home/screen/kivo_home_controller.h"
#include "features/home/screen/kivo_home_screen.h"

using namespace kivo;

namespace {

// Fills the store with `count` notes in ws_personal and as many in ws_office: the app creates
// the schema, then one SQLite transaction adds the rows (setup only; not measured).
void seed(const QString& path, int count) {
  {
    auto db = LocalKivoDatabase::openAt(path);
    (void)kivo::waitFor(db->listLocalNotes(QStringLiteral("ws_personal")));
    db->closeNow();
  }
  sqlite3* raw = nullptr;
  sqlite3_open(path.toUtf8().constData(), &raw);
  sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(raw,
                     "INSERT INTO local_notes(id, workspace_id, title, source_type, status, "
                     "duration_sec, sync_status, updated_at) VALUES (?1, ?2, ?3, 'mic', 'ready', "
                     "?4, 'synced', ?5)",
                     -1, &insert, nullptr);
  for (const char* workspace : {"ws_personal", "ws_office"}) {
    for (int i = 0; i < count; ++i) {
      const QByteArray id =
          QStringLiteral("%1_n%2").arg(QString::fromLatin1(workspace)).arg(i).toUtf8();
      const QByteArray title = QStringLiteral("Rapat mingguan %1").arg(i).toUtf8();
      const QByteArray updated = QStringLiteral("2026-01-01T%1:%2:%3.000Z")
                                     .arg(i / 3600 % 24, 2, 10, QLatin1Char('0'))
                                     .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                                     .arg(i % 60, 2, 10, QLatin1Char('0'))
                                     .toUtf8();
      sqlite3_bind_text(insert, 1, id.constData(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, workspace, -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, title.constData(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 4, 60 + i % 3600);
      sqlite3_bind_text(insert, 5, updated.constData(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
  }
  sqlite3_finalize(insert);
  sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
}

struct Store {
  QTemporaryDir dir;
  QString path;
  explicit Store(int notes) : path(dir.path() + QStringLiteral("/zivera_local.sqlite")) {
    seed(path, notes);
  }
};

// Each start opens the database afresh, as the app does; the registry closes it at teardown.
std::unique_ptr<ServiceRegistry> registryFor(const Store& store) {
  auto registry = std::make_unique<ServiceRegistry>();
  registry->overrideValue(localDatabaseProvider, LocalKivoDatabase::openAt(store.path));
  registry->overrideValue(apiBaseUrlProvider,
                          std::make_shared<const QString>(QStringLiteral("http://127.0.0.1:9")));
  registry->overrideValue(binaryMessengerProvider, std::make_shared<BinaryMessenger>());
  return registry;
}

// Milliseconds from creating the screen to the first paint that shows the loaded notes.
double startToListedPaintMs(const Store& store, int expectedNotes) {
  auto registry = registryFor(store);
  QElapsedTimer clock;
  clock.start();
  KivoHomeScreen screen(*registry, KivoHomeScreen::defaultBuilders(*registry));
  screen.resize(1440, 900);
  screen.show();
  // The state is looked at after every pass of the event loop (each waits for the next
  // event; the timer only bounds the wait). Once the notes are there, the layout and paint
  // requests the load posted are delivered and the screen painted; what the screen does
  // after that first paint (the rest of a long list, the server steps) is not start time.
  QTimer wake;
  wake.start(20);
  double painted = -1;
  while (painted < 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const auto& c = screen.controller();
    if (!c.isLoading() && c.notes().size() == expectedNotes) {
      QCoreApplication::sendPostedEvents();
      screen.repaint();
      painted = double(clock.nsecsElapsed()) / 1e6;
    }
    if (clock.elapsed() > 30000) return -1;
  }
  screen.close();
  registry.reset();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  return painted;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ui::applyAppTheme(app);
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;

  Store empty(0);
  Store large(10000);

  // Warm up both (first paint loads fonts and styles).
  startToListedPaintMs(empty, 0);
  startToListedPaintMs(large, 100);
  std::vector<double> emptyMs;
  std::vector<double> largeMs;
  for (int i = 0; i < rounds; ++i) {
    emptyMs.push_back(startToListedPaintMs(empty, 0));
    largeMs.push_back(startToListedPaintMs(large, 100));
  }
  const double e = median(emptyMs);
  const double l = median(largeMs);
  std::printf(
      "start_to_first_listed_paint_ms empty=%.1f large_10000=%.1f ratio=%.3f (goal <= 1.2)\n", e, l,
      l / e);
  kivo::bench::printFigure({"Home start to listed paint, 10 000 notes / empty store", l, e, "ms",
                            l / e, "<= 1.2", l / e <= 1.2,
                            "in process, offscreen, median of " + std::to_string(rounds) +
                                " rounds after a warm-up"});

  // Workspace switches: a 1 ms timer notes how late each tick comes.
  auto registry = registryFor(large);
  KivoHomeScreen screen(*registry, KivoHomeScreen::defaultBuilders(*registry));
  screen.resize(1440, 900);
  screen.show();
  while (screen.controller().isLoading() || screen.controller().notes().size() != 100) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  QElapsedTimer tick;
  tick.start();
  double worstStallMs = 0;
  QTimer probe;
  probe.setInterval(1);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    worstStallMs = std::max(worstStallMs, double(tick.nsecsElapsed()) / 1e6);
    tick.restart();
  });
  probe.start();
  const QStringList order = {QStringLiteral("ws_office"), QStringLiteral("ws_personal")};
  for (int i = 0; i < rounds * 2; ++i) {
    screen.controller().switchWorkspace(order[i % 2]);
    QElapsedTimer settle;
    settle.start();
    while ((screen.controller().isLoading() || screen.controller().notes().size() != 100) &&
           settle.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  probe.stop();
  std::printf(
      "workspace_switch_longest_event_loop_stall_ms=%.1f ratio_to_50ms_budget=%.3f "
      "(switches=%d)\n",
      worstStallMs, worstStallMs / 50.0, rounds * 2);
  kivo::bench::printFigure({"Workspace switch longest event-loop stall / 50 ms budget", worstStallMs,
                            50.0, "ms", worstStallMs / 50.0, "<= 1.0", worstStallMs <= 50.0,
                            "in process, offscreen, worst 1 ms-timer gap over " +
                                std::to_string(rounds * 2) + " switches"});
  screen.close();
  registry.reset();
  return 0;
}
