#pragma once

#include <QColor>
#include <QPainterPath>
#include <QWidget>

#include <vector>

class QLabel;
class QPainter;

namespace kivo {

// Paints the two-colour "K" monogram. All coordinates live in an 80 × 80 design box that is
// scaled uniformly by the shortest side of the paint area and anchored at its top-left
// corner, so a non-square area still gets an undistorted, square mark.
class KivoMonogramPainter final {
public:
  static constexpr qreal kDesignSide = 80.0;
  static constexpr qreal kPrimaryWidth = 16.0;
  static constexpr qreal kAccentWidth = 15.0;

  KivoMonogramPainter(QColor primary, QColor accent) : m_primary(primary), m_accent(accent) {}

  void paint(QPainter& painter, const QSizeF& area) const;
  // The strokes in design-box units: the letter (primary colour), then the accents laid over
  // it. The vector icon is written from the same paths.
  [[nodiscard]] static QPainterPath primaryPath();
  [[nodiscard]] static std::vector<QPainterPath> accentPaths();
  // Only a change of colour changes the picture; the size is the paint area's business.
  [[nodiscard]] bool shouldRepaint(const KivoMonogramPainter& previous) const {
    return previous.m_primary != m_primary || previous.m_accent != m_accent;
  }

  [[nodiscard]] QColor primary() const { return m_primary; }
  [[nodiscard]] QColor accent() const { return m_accent; }

private:
  QColor m_primary;
  QColor m_accent;
};

// The app's logo mark: a square box of the given side holding the monogram. It is pure
// decoration and stays out of the accessibility tree; whoever shows it alone labels it.
class KivoBrandMark final : public QWidget {
  Q_OBJECT
public:
  static constexpr QRgb kPrimary = 0xFF3020A8;  // deep indigo
  static constexpr QRgb kAccent = 0xFF12C8E8;   // cyan

  explicit KivoBrandMark(qreal side, QWidget* parent = nullptr);
  KivoBrandMark(qreal side, QColor primary, QColor accent, QWidget* parent = nullptr);

  [[nodiscard]] qreal side() const { return m_side; }
  [[nodiscard]] const KivoMonogramPainter& painter() const { return m_painter; }
  void setSide(qreal side);
  void setColors(QColor primary, QColor accent);

  [[nodiscard]] QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  qreal m_side;
  KivoMonogramPainter m_painter;
};

// The mark followed by the word mark "Kivo AI", or the mark alone (then labelled "Kivo AI"
// for screen readers). The row is only as wide as its content; the word mark gives way with
// an ellipsis when space runs out.
class KivoBrandLockup final : public QWidget {
  Q_OBJECT
public:
  static constexpr const char* kWordMark = "Kivo AI";
  // Narrower mobile app bars show the mark alone.
  static constexpr int kCompactBelowWidth = 460;
  static constexpr qreal kGapRatio = 0.32;
  static constexpr qreal kLetterSpacing = -0.2;

  struct Config {
    qreal markSide = 22;
    qreal fontSize = 18;  // logical pixels
    bool showWordMark = true;
    bool operator==(const Config&) const = default;
  };

  // The mobile app bar at a given screen width, and the desktop sidebar.
  [[nodiscard]] static Config mobileAppBar(int screenWidth);
  [[nodiscard]] static Config desktopSidebar();

  explicit KivoBrandLockup(Config config, QWidget* parent = nullptr);

  [[nodiscard]] const Config& config() const { return m_config; }
  void setConfig(Config config);

  [[nodiscard]] KivoBrandMark* mark() const { return m_mark; }
  // The word mark's label (hidden when the config hides it).
  [[nodiscard]] QLabel* wordMark() const { return m_wordMark; }

private:
  void apply();

  Config m_config;
  KivoBrandMark* m_mark;
  QLabel* m_wordMark;
};

}  // namespace kivo
