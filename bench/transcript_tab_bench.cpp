// The Transcript tab with a two-hour meeting (2 500 segments).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_BENCH=ON
//   cmake --build build-bench --target transcript_tab_bench
//   QT_QPA_PLATFORM=offscreen build-bench/bench/transcript_tab_bench [ROUNDS]
//
// 1. Segments handed to the tab until it has painted, in milliseconds.
// 2. Typing a query one key at a time, then deleting it again: the slowest keystroke until the
//    list has laid out and painted, in milliseconds and as a ratio to a 50 ms frame budget.
// 3. One playback position update while playing on (the tile being heard found, marked and
//    kept in view), in microseconds, and the share of one core at the player's position
//    interval; and the same when every update jumps elsewhere (scroll and repaint each time).
// Each figure is the median over ROUNDS rounds (default 5).
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QKeyEvent>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_figure.h"
#include "core/ui/theme.h"
#include "features/note_detail/audio_sync_controller.h"
#include "features/note_detail/note_audio_player.h"
#include "features/note_detail/transcript_tab_view.h"

using namespace kivo;

namespace {

constexpr int kSegments = 2500;

QList<TranscriptSegmentDto> meeting() {
  const QStringList speakers{"Ana", "Budi", "Citra", "Dewi"};
  const QStringList words{"anggaran", "jadwal", "vendor", "laporan", "klien", "rapat", "target"};
  QList<TranscriptSegmentDto> out;
  for (int i = 0; i < kSegments; ++i) {
    TranscriptSegmentDto s;
    s.speaker = speakers[i % speakers.size()];
    s.startMs = i * 2880LL;
    s.endMs = s.startMs + 2700;
    QString text;
    for (int w = 0; w < 8 + i % 17; ++w) text += words[(i * 7 + w) % words.size()] + ' ';
    s.text = text.trimmed() + QStringLiteral(" nomor %1.").arg(i);
    out << s;
  }
  return out;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void type(QWidget* field, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(field, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(field, &release);
}

void settle(QWidget& widget) {
  QCoreApplication::processEvents();
  widget.repaint();
  QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ui::applyAppTheme(app);
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  const QList<TranscriptSegmentDto> segments = meeting();

  std::vector<double> firstPaint, slowestKey, updateUs, jumpUs;
  for (int round = 0; round < rounds; ++round) {
    TranscriptTabView tab;
    tab.resize(480, 800);
    tab.show();
    settle(tab);

    QElapsedTimer timer;
    timer.start();
    tab.setSegments(segments);
    settle(tab);
    firstPaint.push_back(timer.nsecsElapsed() / 1e6);

    auto* field = tab.findChild<QLineEdit*>(QStringLiteral("in_transcript_search_input"));
    double slowest = 0;
    const QString query = QStringLiteral("vendor l");
    for (const QChar c : query) {
      timer.restart();
      type(field, c == ' ' ? Qt::Key_Space : Qt::Key_A + (c.toUpper().unicode() - 'A'), c);
      settle(tab);
      slowest = std::max(slowest, timer.nsecsElapsed() / 1e6);
    }
    for (int i = 0; i < query.size(); ++i) {
      timer.restart();
      type(field, Qt::Key_Backspace, {});
      settle(tab);
      slowest = std::max(slowest, timer.nsecsElapsed() / 1e6);
    }
    slowestKey.push_back(slowest);

    AudioSyncController controller;
    tab.setAudioController(&controller);
    tab.setPlaybackActive(true);
    constexpr int kUpdates = 400;
    timer.restart();
    for (int i = 0; i < kUpdates; ++i) {
      // Playing on from the middle of the meeting, one update per position interval.
      controller.seekTrimmedMs(3600000LL + i * NoteAudioPlayer::kPositionIntervalMs);
      QCoreApplication::processEvents();
    }
    updateUs.push_back(timer.nsecsElapsed() / 1e3 / kUpdates);
    timer.restart();
    for (int i = 0; i < kUpdates; ++i) {
      // The worst case: every update lands in another part of the meeting.
      controller.seekTrimmedMs((i * 997LL % kSegments) * 2880 + 100);
      QCoreApplication::processEvents();
    }
    jumpUs.push_back(timer.nsecsElapsed() / 1e3 / kUpdates);
  }

  const double update = median(updateUs);
  const double perSecond = 1000.0 / NoteAudioPlayer::kPositionIntervalMs;
  std::printf("transcript tab, %d segments, %d rounds (median)\n", kSegments, rounds);
  std::printf("  segments to first paint:       %8.1f ms\n", median(firstPaint));
  std::printf("  slowest keystroke in search:   %8.1f ms  (%.2f of a 50 ms frame)\n",
              median(slowestKey), median(slowestKey) / 50.0);
  std::printf("  position update while playing: %8.1f us  (%.3f %% of a core at %d ms)\n", update,
              update * perSecond / 1e6 * 100.0, NoteAudioPlayer::kPositionIntervalMs);
  std::printf("  position update, each a jump:  %8.1f us  (scroll and repaint every time)\n",
              median(jumpUs));
  const std::string method = "in process, offscreen, median of " + std::to_string(rounds) + " rounds";
  kivo::bench::printFigure({"Transcript tab slowest search keystroke / 50 ms frame",
                            median(slowestKey), 50.0, "ms", median(slowestKey) / 50.0, "", false,
                            method});
  kivo::bench::printFigure({"Transcript tab position update while playing", update, NAN, "us", NAN,
                            "", false, method});
  return 0;
}
