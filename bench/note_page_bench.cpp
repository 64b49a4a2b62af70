// The whole note page with a two-hour meeting, served over HTTP by a responder in this process.
//
//   BUILD_DIR=build-rel bash scripts/build -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_BENCH=ON
//       -DKIVO_BUILD_TESTS=OFF -DKIVO_DEV_OVERRIDES=ON      (one command)
//   QT_QPA_PLATFORM=offscreen build-rel/bench/note_page_bench [ROUNDS]
//
// The long note: 2 500 transcript segments (about 18 000 words, four speakers) over 7 200 000 ms,
// an offset map with dropped stretches, a summary of a few hundred words, a mind map of 61
// nodes and 10 action items. The reference: an empty note (no summary, no transcript) opened
// in the same run. The page is built as the home builds it (createNoteDetailPage) with the
// Transcript tab selected, 1280×860; the detail, the playback link and the transcript file
// come from a small HTTP/1.1 responder on 127.0.0.1.
//
// 1. Arrival → painted: from the moment the state announces the transcript (segmentsChanged
//    with segments; the page's own handler has already handed them to the tab) to the end of
//    the next paint of the page (posted work done, then repaint() of the top level). Also
//    from the moment the responder wrote the transcript's last byte (adds the download's tail
//    and the JSONL parsing). And open → painted for both notes.
// 2. The longest event-loop stall (a 1 ms precise timer; the longest gap between its ticks)
//    while the transcript list is scrolled top to bottom a page at a time, and while
//    "kontrak" is typed into the transcript search one key at a time (120 ms apart) and
//    deleted again.
// 3. Playback position updates: the Transcript tab shown and playing, the position moved
//    forward by 200 ms every 200 ms of wall clock for 10 s, as the player does; process CPU
//    time (user + sys) over that window as a share of one core, minus the same 10 s idle.
//    Media decoding is not included (no player runs).
// Each figure is the median over ROUNDS rounds (default 7) after one warm-up round.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_figure.h"
#include "core/auth/in_memory_token_storage.h"
#include "core/channels/binary_messenger.h"
#include "core/database/local_kivo_database.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "core/ui/theme.h"
#include "features/note_detail/audio_sync_controller.h"
#include "features/note_detail/note_detail_page.h"
#include "features/note_detail/note_detail_screen.h"
#include "features/note_detail/note_detail_state.h"
#include "features/note_detail/transcript_list_model.h"
#include "features/note_detail/transcript_tab_view.h"
#include "features/recorder/vad_offset_map.h"

using namespace kivo;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kSegments = 2500;
constexpr qint64 kOriginalMs = 7200000;
constexpr int kPositionStepMs = 200;
constexpr int kPlayWindowMs = 10000;
const QString kWorkspace = QStringLiteral("ws_personal");
const QString kLongNote = QStringLiteral("n_two_hours");
const QString kEmptyNote = QStringLiteral("n_empty");

// ---- The fixture ------------------------------------------------------------------------

const QStringList kWords{"anggaran", "jadwal",  "vendor", "laporan", "klien",   "rapat",
                         "target",   "kontrak", "harga",  "tim",     "minggu",  "depan",
                         "revisi",   "desain",  "server", "biaya",   "proyek",  "kuartal",
                         "setuju",   "catat",   "nanti",  "kirim",   "dokumen", "presentasi"};

int g_words = 0;

QString sentence(int seed, int count) {
  QString text;
  for (int w = 0; w < count; ++w) {
    text += kWords[(seed * 7 + w * 5 + w * w) % kWords.size()];
    text += w + 1 < count ? QLatin1Char(' ') : QLatin1Char('.');
  }
  text[0] = text[0].toUpper();
  return text;
}

QByteArray transcriptJsonl() {
  const QStringList speakers{"Ana", "Budi", "Citra", "Dewi"};
  QByteArray out;
  const qint64 step = kOriginalMs / kSegments;  // 2 880 ms
  for (int i = 0; i < kSegments; ++i) {
    const int count = 3 + (i * 7) % 9;  // 3…11 words, 7.2 on average
    g_words += count;
    Json line;
    line["speaker"] = speakers[(i / 3 + i % 2) % speakers.size()].toStdString();
    line["start_ms"] = i * step;
    line["end_ms"] = i * step + step - 180;
    line["text"] = sentence(i, count).toStdString();
    line["confidence"] = 0.9;
    out += QByteArray::fromStdString(line.dump()) + '\n';
  }
  return out;
}

// 4 s of silence cut every 3 minutes of the original recording.
QString offsetMapJson() {
  QList<VadDroppedInterval> dropped;
  QList<VadKeptSegment> kept;
  qint64 original = 0;
  qint64 trimmed = 0;
  for (qint64 cut = 100000; cut < kOriginalMs; cut += 180000) {
    kept.append({original, cut, trimmed, trimmed + (cut - original)});
    trimmed += cut - original;
    dropped.append({cut, cut + 4000});
    original = cut + 4000;
  }
  kept.append({original, kOriginalMs, trimmed, trimmed + (kOriginalMs - original)});
  trimmed += kOriginalMs - original;
  return VadOffsetMap(dropped, kept, kOriginalMs, trimmed).toJsonString();
}

QString mindmapJson() {
  Json root{{"label", "Rapat anggaran kuartal"}, {"children", Json::array()}};
  for (int b = 0; b < 6; ++b) {
    Json branch{{"label", sentence(b, 3).toStdString()}, {"children", Json::array()}};
    for (int l = 0; l < 9; ++l) {
      branch["children"].push_back(Json{{"label", sentence(b * 9 + l, 4).toStdString()}});
    }
    root["children"].push_back(branch);
  }
  return QString::fromStdString(root.dump());
}

QString summaryText() {
  QString text = QStringLiteral("## Ringkasan\n\n");
  for (int p = 0; p < 4; ++p) {
    for (int s = 0; s < 6; ++s) text += sentence(p * 6 + s, 12) + QLatin1Char(' ');
    text += QStringLiteral("\n\n");
  }
  text += QStringLiteral("## Keputusan\n\n");
  for (int d = 0; d < 6; ++d) text += QStringLiteral("- ") + sentence(40 + d, 8) + '\n';
  return text;
}

QByteArray longDetail() {
  Json note{{"id", kLongNote.toStdString()},
            {"workspace_id", kWorkspace.toStdString()},
            {"title", "Rapat anggaran kuartal"},
            {"source_type", "mic"},
            {"status", "ready"},
            {"duration_sec", 7000},
            {"original_duration_sec", 7200},
            {"r2_audio_key", "audio/n_two_hours.m4a"},
            {"r2_transcript_key", "transcripts/n_two_hours.jsonl"},
            {"vad_offset_map_json", offsetMapJson().toStdString()},
            {"created_at", "2026-01-05T09:00:00.000Z"},
            {"updated_at", "2026-01-05T11:05:00.000Z"}};
  Json items = Json::array();
  for (int i = 0; i < 10; ++i) {
    items.push_back(Json{{"id", "ai_" + std::to_string(i)},
                         {"title", sentence(60 + i, 6).toStdString()},
                         {"is_completed", i % 3 == 0}});
  }
  Json detail{{"note", note},
              {"summary",
               {{"summary_text", summaryText().toStdString()},
                {"mindmap_json", mindmapJson().toStdString()}}},
              {"action_items", items}};
  return QByteArray::fromStdString(detail.dump());
}

QByteArray emptyDetail() {
  Json note{{"id", kEmptyNote.toStdString()},
            {"workspace_id", kWorkspace.toStdString()},
            {"title", "Catatan kosong"},
            {"status", "ready"},
            {"created_at", "2026-01-05T09:00:00.000Z"},
            {"updated_at", "2026-01-05T09:00:00.000Z"}};
  return QByteArray::fromStdString(Json{{"note", note}, {"action_items", Json::array()}}.dump());
}

// ---- The responder ----------------------------------------------------------------------

// Answers GET requests from a path → body table; everything else gets 404. One request per
// connection (Connection: close), which the client handles like any server.
class Responder final : public QObject {
public:
  std::map<QString, QByteArray> routes;
  QString transcriptPath;
  QElapsedTimer* clock = nullptr;
  double transcriptSentMs = -1;
  QStringList unknown;

  bool listen() {
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    return m_server.listen(QHostAddress::LocalHost);
  }
  QString baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
  }

private:
  void onRead(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QByteArray requestLine = buffer.left(buffer.indexOf("\r\n"));
    m_buffers.erase(socket);
    const QList<QByteArray> parts = requestLine.split(' ');
    QString path = parts.size() > 1 ? QString::fromLatin1(parts[1]) : QString();
    if (const qsizetype query = path.indexOf(QLatin1Char('?')); query >= 0) path.truncate(query);
    QByteArray body;
    int status = 200;
    const auto it = routes.find(path);
    if (parts.value(0) == "GET" && it != routes.end()) {
      body = it->second;
    } else {
      status = 404;
      unknown << QString::fromLatin1(parts.value(0)) + QLatin1Char(' ') + path;
      body =
          R"({"error":{"code":"not_found","message":"Not found","request_id":"bench","retryable":false}})";
    }
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Not Found") +
        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\nConnection: close\r\n\r\n";
    if (path == transcriptPath) {
      connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
        if (socket->bytesToWrite() == 0 && clock) {
          transcriptSentMs = double(clock->nsecsElapsed()) / 1e6;
        }
      });
    }
    socket->write(head + body);
    // Closes once everything queued has been written.
    socket->disconnectFromHost();
  }

  QTcpServer m_server;
  std::map<QTcpSocket*, QByteArray> m_buffers;
};

// ---- Measuring --------------------------------------------------------------------------

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString loadAverage() {
  QFile file(QStringLiteral("/proc/loadavg"));
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("unknown");
  return QString::fromLatin1(file.readLine()).trimmed();
}

// Runs the event loop for `ms`, sleeping while there is nothing to do.
void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// Notes the longest gap between the ticks of a 1 ms timer while it runs.
class StallProbe {
public:
  StallProbe() {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      m_worst = std::max(m_worst, double(m_tick.nsecsElapsed()) / 1e6);
      m_tick.restart();
    });
  }
  void start() {
    m_worst = 0;
    m_tick.start();
    m_timer.start();
  }
  double stop() {
    m_timer.stop();
    return std::max(m_worst, double(m_tick.nsecsElapsed()) / 1e6);
  }

private:
  QTimer m_timer;
  QElapsedTimer m_tick;
  double m_worst = 0;
};

void typeKey(QWidget* field, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(field, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(field, &release);
}

struct Round {
  double openToPaintedMs = -1;
  double detailMs = -1;
  double appliedToPaintedMs = -1;
  double servedToPaintedMs = -1;
  double scrollStallMs = -1;
  double typingStallMs = -1;
  double playCpuPercent = -1;
  double idleCpuPercent = -1;
  bool listShown = false;
  int pagesScrolled = 0;
  int rowsForQuery = -1;
};

// Opens the page and waits for it to settle: the transcript for the long note, the detail for
// the empty one. Returns the page (owned by the caller) and the timings in `round`.
std::unique_ptr<QWidget> openPage(ServiceRegistry& registry, Responder& responder,
                                  const QString& noteId, bool withTranscript, Round& round) {
  QElapsedTimer clock;
  responder.clock = &clock;
  responder.transcriptSentMs = -1;
  double detailAt = -1;
  double appliedAt = -1;
  clock.start();
  std::unique_ptr<QWidget> page(
      createNoteDetailPage(registry, kWorkspace, noteId, {}, std::nullopt, nullptr));
  auto* screen = static_cast<NoteDetailScreen*>(page.get());
  screen->selectTab(NoteDetailScreen::NoteDetailTab::transcript);
  NoteDetailState& state = screen->state();
  const QMetaObject::Connection onChanged =
      QObject::connect(&state, &NoteDetailState::changed, screen, [&] {
        if (detailAt < 0 && state.detail() && !state.loading()) {
          detailAt = double(clock.nsecsElapsed()) / 1e6;
        }
      });
  const QMetaObject::Connection onSegments =
      QObject::connect(&state, &NoteDetailState::segmentsChanged, screen, [&] {
        if (appliedAt < 0 && !state.segments().isEmpty()) {
          appliedAt = double(clock.nsecsElapsed()) / 1e6;
        }
      });
  page->resize(1280, 860);
  page->show();
  while ((withTranscript ? appliedAt : detailAt) < 0) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (clock.elapsed() > 30000) {
      std::fprintf(stderr, "note %s did not load\n", qPrintable(noteId));
      std::exit(1);
    }
  }
  // The work the arrival posted (layouts, the list's delayed item layout), then the paint.
  QCoreApplication::processEvents();
  page->repaint();
  const double paintedAt = double(clock.nsecsElapsed()) / 1e6;
  round.openToPaintedMs = paintedAt;
  round.detailMs = detailAt;
  if (withTranscript) {
    round.appliedToPaintedMs = paintedAt - appliedAt;
    round.servedToPaintedMs = paintedAt - responder.transcriptSentMs;
    auto* tab = page->findChild<TranscriptTabView*>();
    round.listShown = tab && tab->isVisible() && tab->model()->rowCount() == kSegments &&
                      tab->listView()->indexAt(QPoint(10, 10)).isValid();
  }
  QObject::disconnect(onChanged);
  QObject::disconnect(onSegments);
  responder.clock = nullptr;
  return page;
}

void measureStalls(QWidget& page, Round& round) {
  auto* tab = page.findChild<TranscriptTabView*>();
  QListView* list = tab->listView();
  QScrollBar* bar = list->verticalScrollBar();
  bar->setValue(bar->minimum());
  runFor(50);
  StallProbe probe;
  probe.start();
  while (bar->value() < bar->maximum()) {
    bar->setValue(bar->value() + bar->pageStep());
    ++round.pagesScrolled;
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
  runFor(20);
  round.scrollStallMs = probe.stop();

  auto* field = tab->findChild<QLineEdit*>(QStringLiteral("in_transcript_search_input"));
  const QString query = QStringLiteral("kontrak");
  probe.start();
  for (const QChar c : query) {
    typeKey(field, Qt::Key_A + (c.toUpper().unicode() - 'A'), c);
    runFor(120);
  }
  round.rowsForQuery = tab->model()->rowCount();
  for (qsizetype i = 0; i < query.size(); ++i) {
    typeKey(field, Qt::Key_Backspace, {});
    runFor(120);
  }
  round.typingStallMs = probe.stop();
  if (!field->text().isEmpty() || tab->model()->rowCount() != kSegments) {
    std::fprintf(stderr, "the search did not clear (text \"%s\", %d rows)\n",
                 qPrintable(field->text()), tab->model()->rowCount());
  }
}

void measurePlayback(QWidget& page, Round& round) {
  auto* screen = static_cast<NoteDetailScreen*>(&page);
  auto* tab = page.findChild<TranscriptTabView*>();
  AudioSyncController* controller = screen->state().audioController();

  runFor(200);
  double before = cpuSeconds();
  runFor(kPlayWindowMs);
  round.idleCpuPercent = (cpuSeconds() - before) / (kPlayWindowMs / 1000.0) * 100.0;

  controller->seekTrimmedMs(3000000);
  tab->setPlaybackActive(true);
  QTimer player;
  player.setTimerType(Qt::PreciseTimer);
  player.setInterval(kPositionStepMs);
  QObject::connect(&player, &QTimer::timeout, [controller] {
    controller->seekTrimmedMs(controller->currentTrimmedMs() + kPositionStepMs);
  });
  runFor(50);
  before = cpuSeconds();
  player.start();
  runFor(kPlayWindowMs);
  player.stop();
  round.playCpuPercent = (cpuSeconds() - before) / (kPlayWindowMs / 1000.0) * 100.0;
  tab->setPlaybackActive(false);
}

void closePage(std::unique_ptr<QWidget> page) {
  page->close();
  page.reset();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

const char* verdict(bool met) {
  return met ? "met" : "NOT met";
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ui::applyAppTheme(app);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const QString loadBefore = loadAverage();

  Responder responder;
  if (!responder.listen()) {
    std::fprintf(stderr, "the responder could not listen\n");
    return 1;
  }
  const QByteArray transcript = transcriptJsonl();
  responder.transcriptPath = QStringLiteral("/files/n_two_hours.jsonl");
  responder.routes[QStringLiteral("/v1/notes/") + kLongNote] = longDetail();
  responder.routes[QStringLiteral("/v1/notes/") + kEmptyNote] = emptyDetail();
  responder.routes[QStringLiteral("/v1/notes/") + kLongNote + QStringLiteral("/playback-url")] =
      QByteArray::fromStdString(
          Json{{"url", (responder.baseUrl() + responder.transcriptPath).toStdString()},
               {"expires_in_sec", 900},
               {"key", "transcripts/n_two_hours.jsonl"}}
              .dump());
  responder.routes[responder.transcriptPath] = transcript;

  QTemporaryDir dir;
  auto registry = std::make_unique<ServiceRegistry>();
  auto db = LocalKivoDatabase::openAt(dir.path() + QStringLiteral("/zivera_local.sqlite"));
  registry->overrideValue(localDatabaseProvider, db);
  registry->overrideValue(apiBaseUrlProvider, std::make_shared<const QString>(responder.baseUrl()));
  registry->overrideValue(binaryMessengerProvider, std::make_shared<BinaryMessenger>());
  registry->overrideValue(
      tokenStorageProvider,
      std::shared_ptr<TokenStorage>(std::make_shared<InMemoryTokenStorage>(
          AuthCredentials{QStringLiteral("at-bench"), QStringLiteral("rt-bench"), kWorkspace})));

  std::vector<Round> longRounds;
  std::vector<Round> emptyRounds;
  bool listAlwaysShown = true;
  for (int r = 0; r <= rounds; ++r) {  // round 0 warms up and is not counted
    Round empty;
    closePage(openPage(*registry, responder, kEmptyNote, false, empty));
    Round full;
    std::unique_ptr<QWidget> page = openPage(*registry, responder, kLongNote, true, full);
    measureStalls(*page, full);
    measurePlayback(*page, full);
    closePage(std::move(page));
    if (r == 0) continue;
    listAlwaysShown = listAlwaysShown && full.listShown;
    longRounds.push_back(full);
    emptyRounds.push_back(empty);
  }

  auto pick = [](const std::vector<Round>& from, double Round::*field) {
    std::vector<double> v;
    for (const Round& round : from) v.push_back(round.*field);
    return median(v);
  };
  const double emptyOpen = pick(emptyRounds, &Round::openToPaintedMs);
  const double longOpen = pick(longRounds, &Round::openToPaintedMs);
  const double applied = pick(longRounds, &Round::appliedToPaintedMs);
  const double served = pick(longRounds, &Round::servedToPaintedMs);
  const double scroll = pick(longRounds, &Round::scrollStallMs);
  const double typing = pick(longRounds, &Round::typingStallMs);
  std::vector<double> netCpu;
  for (const Round& round : longRounds)
    netCpu.push_back(round.playCpuPercent - round.idleCpuPercent);
  const double cpu = median(netCpu);

  std::printf(
      "note page bench: 2-hour note (%d segments, %d words, 4 speakers, %lld ms, offset "
      "map with dropped stretches, summary, 61-node mind map, 10 action items) against "
      "an empty note; median of %d rounds after one warm-up\n",
      kSegments, g_words, static_cast<long long>(kOriginalMs), rounds);
  std::printf(
      "method: page from createNoteDetailPage, Transcript tab selected, 1280x860; detail, "
      "playback link and transcript JSONL (%lld bytes) from an HTTP responder in this "
      "process; paint = posted events processed, then repaint() of the top level\n",
      static_cast<long long>(transcript.size()));
  std::printf("cores=%u build=%s platform=%s\n", std::thread::hardware_concurrency(),
#ifdef NDEBUG
              "Release",
#else
              "Debug",
#endif
              qPrintable(QGuiApplication::platformName()));
  std::printf("command: QT_QPA_PLATFORM=offscreen %s %d\n", argv[0], rounds);
  std::printf("load average before: %s\n", qPrintable(loadBefore));
  std::printf(
      "open_to_painted_ms empty=%.1f two_hour=%.1f ratio=%.2f (detail arrived at "
      "%.1f ms, two-hour note)\n",
      emptyOpen, longOpen, longOpen / emptyOpen, pick(longRounds, &Round::detailMs));
  std::printf(
      "1. transcript_arrival_to_painted_ms=%.1f (from segmentsChanged) goal<=300 %s; "
      "from the transcript's last byte served=%.1f %s; list laid out and showing "
      "segments: %s\n",
      applied, verdict(applied <= 300), served, verdict(served <= 300),
      listAlwaysShown ? "yes" : "NO");
  std::printf(
      "2. longest_event_loop_stall_ms scrolling=%.1f goal<=50 %s (%d pages); typing "
      "\"kontrak\" and deleting it=%.1f goal<=50 %s (%d of %d segments match)\n",
      scroll, verdict(scroll <= 50), longRounds.back().pagesScrolled, typing, verdict(typing <= 50),
      longRounds.back().rowsForQuery, kSegments);
  std::printf(
      "3. playback_position_updates_cpu_percent_of_one_core=%.3f (playing %.3f minus "
      "idle %.3f, %d ms steps for %d s) goal<1 %s; media decoding is not included\n",
      cpu, pick(longRounds, &Round::playCpuPercent), pick(longRounds, &Round::idleCpuPercent),
      kPositionStepMs, kPlayWindowMs / 1000, verdict(cpu < 1.0));
  if (!responder.unknown.isEmpty()) {
    responder.unknown.removeDuplicates();
    std::printf("other requests answered 404: %s\n", qPrintable(responder.unknown.join(", ")));
  }
  std::printf("load average after: %s\n", qPrintable(loadAverage()));
  const std::string method = "in process, offscreen, HTTP responder in process, median of " +
                             std::to_string(rounds) + " rounds after a warm-up";
  kivo::bench::printFigure({"Note page transcript arrival to painted (2-hour note)", applied, 300,
                            "ms", applied / 300, "<= 1.0", applied <= 300, method});
  kivo::bench::printFigure({"Note page longest stall scrolling / 50 ms", scroll, 50, "ms",
                            scroll / 50, "<= 1.0", scroll <= 50, method});
  kivo::bench::printFigure({"Note page longest stall typing a search / 50 ms", typing, 50, "ms",
                            typing / 50, "<= 1.0", typing <= 50, method});
  kivo::bench::printFigure({"Note page playback position updates, % of one core", cpu, 1.0, "%",
                            cpu / 1.0, "< 1.0", cpu < 1.0, method});

  registry->dispose();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  registry.reset();
  db->closeNow();
  return 0;
}
