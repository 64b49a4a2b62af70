// The Mindmap tab with a map at the node cap (1000 boxes).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_BENCH=ON
//   cmake --build build-bench --target mindmap_tab_bench
//   QT_QPA_PLATFORM=offscreen build-bench/bench/mindmap_tab_bench [ROUNDS]
//
// In process, median of ROUNDS (default 15) after one warm-up round:
// 1. Build and first paint of the tab (read the JSON, lay out, paint a 800 × 900 window), as a
//    ratio to the plain widget tree of the same map: one framed row with an icon label and a
//    text label per node, nested in column layouts.
// 2. Reading hostile text: a 100 000-level chain and a 5 000-topic list, in milliseconds.
#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench_figure.h"
#include "core/ui/theme.h"
#include "features/note_detail/mindmap_canvas_view.h"

using namespace kivo;

namespace {

QString fullTree(int breadth, int levels) {
  if (levels == 0) return QStringLiteral("\"Tindak lanjut dengan tim\"");
  QStringList children;
  const QString child = fullTree(breadth, levels - 1);
  for (int i = 0; i < breadth; ++i) children.append(child);
  return QStringLiteral("{\"label\":\"Topik rapat\",\"children\":[") +
         children.join(QLatin1Char(',')) + QStringLiteral("]}");
}

// The reference: every node a framed row of two labels, children in an indented column.
QWidget* plainBranch(const MindMapTreeNode& node, QWidget* parent) {
  auto* branch = new QWidget(parent);
  auto* column = new QVBoxLayout(branch);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* box = new QFrame(branch);
  box->setFrameShape(QFrame::StyledPanel);
  auto* row = new QHBoxLayout(box);
  row->addWidget(new QLabel(QStringLiteral("○"), box));
  auto* label = new QLabel(node.label(), box);
  label->setTextFormat(Qt::PlainText);
  row->addWidget(label);
  column->addWidget(box, 0, Qt::AlignLeft);
  if (!node.children().isEmpty()) {
    auto* children = new QVBoxLayout;
    children->setContentsMargins(20, 0, 0, 0);
    for (const MindMapTreeNode& child : node.children()) {
      children->addWidget(plainBranch(child, branch));
    }
    column->addLayout(children);
  }
  return branch;
}

double medianMs(int rounds, const std::function<void()>& work) {
  work();
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    QElapsedTimer timer;
    timer.start();
    work();
    times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ui::applyAppTheme(app);
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
  const QString json = fullTree(10, 3);  // 1 111 nodes in the text, cut at the cap
  const int nodes = MindMapTreeNode::parseJsonOrFallback(json, "Rapat").nodeCount();

  const double ours = medianMs(rounds, [&] {
    MindmapTabView view(QStringLiteral("Rapat"), json, [] {});
    view.resize(800, 900);
    (void)view.grab();
  });
  const double plain = medianMs(rounds, [&] {
    QScrollArea view;
    view.setWidgetResizable(true);
    view.setWidget(plainBranch(MindMapTreeNode::parseJsonOrFallback(json, "Rapat"), nullptr));
    view.resize(800, 900);
    (void)view.grab();
  });

  const QString chain = QStringLiteral("{\"label\":\"n\",\"children\":[").repeated(100'000) +
                        QStringLiteral("]}").repeated(100'000);
  const QString topics =
      QStringLiteral("[") + QStringLiteral("\"t\",").repeated(4999) + QStringLiteral("\"t\"]");
  const double deep =
      medianMs(rounds, [&] { (void)MindMapTreeNode::parseJsonOrFallback(chain, "R"); });
  const double broad =
      medianMs(rounds, [&] { (void)MindMapTreeNode::parseJsonOrFallback(topics, "R"); });

  std::printf("mindmap_tab_bench: %d rounds (median), in process, %d boxes, %d cores\n", rounds,
              nodes, QThread::idealThreadCount());
  std::printf("build + first paint: %.1f ms, plain widget tree %.1f ms, ratio %.2f\n", ours, plain,
              ours / plain);
  std::printf("read 100000-level chain (%lld chars): %.1f ms\n",
              static_cast<long long>(chain.size()), deep);
  std::printf("read 5000-topic list: %.2f ms\n", broad);
  kivo::bench::printFigure({"Mindmap tab build + first paint (1000 boxes) / plain widget tree",
                            ours, plain, "ms", ours / plain, "", false,
                            "in process, offscreen, median of " + std::to_string(rounds) +
                                " rounds after a warm-up"});
  return 0;
}
