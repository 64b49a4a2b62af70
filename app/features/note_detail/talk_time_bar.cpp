/*
 * Turns transcript segments into speaking shares and shows them as a coloured strip with a legend
 * that wraps. setSegments drives it all: it stores the shares, passes their integer weights to the
 * strip, rebuilds the legend and hides the widget when there are no shares. The strip keeps only
 * the weights and derives pixel widths from its current size whenever it paints or is asked for
 * its blocks, so a resize needs no extra step. The order of the shares ties the parts together:
 * one index selects a speaker's weight, block, legend entry and colour.
 */
#include "features/note_detail/talk_time_bar.h"

#include "features/note_detail/audio_sync_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace kivo {

namespace {

// colorOf wraps around this list, so the sixth speaker (index 5) gets the first colour again.
constexpr std::array<QRgb, 5> kPalette{0xFF1A73E8, 0xFF1E8E3E, 0xFFF9AB00, 0xFFD93025,
                                       0xFF9334E6};
constexpr int kBarHeight = 10;

QString oneDecimal(double value) {
  return QString::number(value, 'f', 1);
}

// A small round dot in a speaker's colour.
class LegendDot final : public QWidget {
public:
  LegendDot(QColor color, QWidget* parent) : QWidget(parent), m_color(color) {
    setFixedSize(10, 10);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(rect());
  }

private:
  QColor m_color;
};

// Lays its children out left to right and wraps to a new line where the width runs out.
class WrapRow final : public QWidget {
public:
  explicit WrapRow(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  // The items must already be children of this row, because their geometry is set in its
  // coordinates. They are placed at once for the current width, and updateGeometry tells the
  // parent layout that the needed height may have changed.
  void setItems(QList<QWidget*> items) {
    m_items = std::move(items);
    relayout(width());
    updateGeometry();
  }
  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override { return place(width, false); }
  [[nodiscard]] QSize sizeHint() const override {
    int w = 0;
    for (QWidget* item : m_items) w += item->sizeHint().width() + kSpacing;
    return {w, place(std::max(w, 1), false)};
  }
  // The minimum height follows the current width, so wrapped lines keep their room, while a
  // minimum width of 0 lets the row shrink and wrap more.
  [[nodiscard]] QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

protected:
  void resizeEvent(QResizeEvent*) override { relayout(width()); }

private:
  static constexpr int kSpacing = 12;

  void relayout(int width) { place(width, true); }
  // Measuring and placing share this one pass so that they cannot disagree. With width 100 and
  // three items of 40 by 16, the items land at x = 0 and 52; the third would end at 144, so it
  // wraps to y = 20 and the result is 36.
  int place(int width, bool apply) const {
    int x = 0;
    int y = 0;
    int line = 0;
    for (QWidget* item : m_items) {
      const QSize size = item->sizeHint();
      // Testing x > 0 keeps an item wider than the row on its current line instead of leaving an
      // empty line above it.
      if (x > 0 && x + size.width() > width) {
        x = 0;
        y += line + 4;
        line = 0;
      }
      if (apply) item->setGeometry(x, y, size.width(), size.height());
      x += size.width() + kSpacing;
      line = std::max(line, size.height());
    }
    return y + line;
  }

  QList<QWidget*> m_items;
};

}  // namespace

// The bar itself: one block per speaker, rounded at both ends of the whole bar.
class TalkTimeStrip final : public QWidget {
public:
  explicit TalkTimeStrip(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kBarHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void setWeights(QList<int> weights) {
    m_weights = std::move(weights);
    update();
  }
  // Each block starts where the previous one ends, in whole pixels, so there are no gaps or
  // overlaps between speakers.
  [[nodiscard]] QList<QRect> blocks() const {
    QList<QRect> out;
    int x = 0;
    for (const int w : TalkTimeBar::blockWidths(m_weights, width())) {
      out << QRect(x, 0, w, height());
      x += w;
    }
    return out;
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    // Clipping to one rounded shape rounds just the outer ends; the borders between speakers stay
    // straight.
    painter.setClipPath(clip);
    const QList<QRect> rects = blocks();
    for (int i = 0; i < rects.size(); ++i) painter.fillRect(rects[i], TalkTimeBar::colorOf(i));
  }

private:
  QList<int> m_weights;
};

TalkTimeBar::TalkTimeBar(QWidget* parent)
    : QWidget(parent), m_strip(new TalkTimeStrip(this)), m_legend(new WrapRow(this)) {
  setObjectName(QStringLiteral("talk_time_bar"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* heading = new QLabel(QStringLiteral("Rasio Bicara (Talk Time):"), this);
  heading->setTextFormat(Qt::PlainText);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  layout->addWidget(heading);
  layout->addWidget(m_strip);
  layout->addWidget(m_legend);
  setVisible(false);
}

void TalkTimeBar::setSegments(const QList<TranscriptSegmentDto>& segments) {
  // The shares must be replaced first, since weights() and rebuildLegend() both read m_shares.
  m_shares = AudioSyncController::computeTalkTimePercentages(segments);
  m_strip->setWeights(weights());
  rebuildLegend();
  QStringList spoken;
  for (const auto& [speaker, share] : std::as_const(m_shares)) {
    spoken << speaker + QLatin1Char(' ') + oneDecimal(share) + QStringLiteral(" persen");
  }
  setAccessibleName(QStringLiteral("Rasio bicara pembicara: ") + spoken.join(QStringLiteral(", ")));
  setVisible(!m_shares.isEmpty());
}

void TalkTimeBar::rebuildLegend() {
  // The old entries are deleted at once, with their labels, so m_legendLabels has to be cleared
  // too. The row still holds the old pointers until setItems below replaces them, so nothing in
  // between may make it lay out its items.
  qDeleteAll(m_legend->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
  m_legendLabels.clear();
  QList<QWidget*> items;
  for (int i = 0; i < m_shares.size(); ++i) {
    auto* entry = new QWidget(m_legend);
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new LegendDot(colorOf(i), entry));
    auto* label = new QLabel(
        m_shares[i].first + QStringLiteral(": ") + oneDecimal(m_shares[i].second) +
            QLatin1Char('%'),
        entry);
    label->setTextFormat(Qt::PlainText);
    row->addWidget(label);
    m_legendLabels << label;
    items << entry;
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    entry->show();
  }
  // The cast holds because the constructor creates m_legend as a WrapRow; the header can only name
  // it as a QWidget.
  static_cast<WrapRow*>(m_legend)->setItems(items);
}

QList<int> TalkTimeBar::weights() const {
  QList<int> out;
  for (const auto& share : m_shares) out << weightOf(share.second);
  return out;
}

QList<QRect> TalkTimeBar::blockRects() const {
  QList<QRect> out;
  for (const QRect& block : m_strip->blocks()) out << block.translated(m_strip->pos());
  return out;
}

QStringList TalkTimeBar::legendTexts() const {
  QStringList out;
  for (const QLabel* label : m_legendLabels) out << label->text();
  return out;
}

int TalkTimeBar::weightOf(double percentage) {
  const double rounded = std::round(percentage * 10.0);
  // Written as a negation so that NaN also ends up as 1. A share of 0.04 rounds to 0 and is raised
  // to 1, so a speaker never has a zero weight, while 33.33 gives 333.
  if (!(rounded >= 1.0)) return 1;
  return rounded > 1000.0 ? 1000 : static_cast<int>(rounded);
}

QColor TalkTimeBar::colorOf(int speakerIndex) {
  return QColor::fromRgba(kPalette[static_cast<std::size_t>(speakerIndex) % kPalette.size()]);
}

// The weights must add up to more than zero, which weightOf ensures by returning at least 1. For
// weights {750, 250} and width 101, each block gets 1 pixel and 99 are shared as 74.25 and 24.75.
// Truncation gives 75 and 25, and the missing pixel goes to the larger fraction, so the result is
// {75, 26}.
QList<int> TalkTimeBar::blockWidths(const QList<int>& weights, int width) {
  QList<int> out(weights.size(), 0);
  if (weights.isEmpty() || width <= 0) return out;
  const long long total = std::accumulate(weights.begin(), weights.end(), 0LL);
  const int n = static_cast<int>(weights.size());
  // With fewer pixels than speakers the floor drops to 0, and some blocks get no width at all.
  const int floor = width >= n ? 1 : 0;
  // Every block first gets its floor; the rest is shared by weight, remainders going to the
  // blocks with the largest fractions so that the blocks fill the bar exactly.
  const int spare = width - floor * n;
  QList<QPair<double, int>> fractions;
  int used = 0;
  for (int i = 0; i < n; ++i) {
    const double exact = static_cast<double>(spare) * weights[i] / static_cast<double>(total);
    out[i] = floor + static_cast<int>(exact);
    used += out[i];
    fractions << qMakePair(exact - std::floor(exact), i);
  }
  // The stable sort lets the earlier speaker win when fractions are equal. Each truncation loses
  // less than one pixel, so a single pass over the blocks is enough to hand out the rest.
  std::stable_sort(fractions.begin(), fractions.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (int k = 0; used < width && k < n; ++k, ++used) ++out[fractions[k].second];
  return out;
}

}  // namespace kivo
