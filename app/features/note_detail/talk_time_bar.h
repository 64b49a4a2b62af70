#pragma once

#include <QColor>
#include <QList>
#include <QPair>
#include <QRect>
#include <QString>
#include <QWidget>

#include "core/models/transcript_segment_dto.h"

class QLabel;

namespace kivo {

class TalkTimeStrip;

// "Rasio Bicara (Talk Time):" — every speaker's share of the spoken time as one block of a
// rounded bar and one legend entry, over the whole transcript. Hidden without segments.
class TalkTimeBar final : public QWidget {
  Q_OBJECT
public:
  explicit TalkTimeBar(QWidget* parent = nullptr);

  void setSegments(const QList<TranscriptSegmentDto>& segments);

  [[nodiscard]] const QList<QPair<QString, double>>& percentages() const { return m_shares; }
  // One weight per speaker, in map order.
  [[nodiscard]] QList<int> weights() const;
  // Where each speaker's block is drawn, in this widget's coordinates.
  [[nodiscard]] QList<QRect> blockRects() const;
  // The legend's texts, one per speaker ("Ana: 75.0%").
  [[nodiscard]] QStringList legendTexts() const;

  // round(percentage × 10), half away from zero, clamped to 1…1000.
  [[nodiscard]] static int weightOf(double percentage);
  // Speaker number i's colour: the palette's entry i mod 5.
  [[nodiscard]] static QColor colorOf(int speakerIndex);
  // Splits `width` pixels in proportion to the weights; every block keeps at least one pixel
  // while the width allows.
  [[nodiscard]] static QList<int> blockWidths(const QList<int>& weights, int width);

private:
  void rebuildLegend();

  QList<QPair<QString, double>> m_shares;
  TalkTimeStrip* m_strip;
  QWidget* m_legend;
  QList<QLabel*> m_legendLabels;
};

}  // namespace kivo
