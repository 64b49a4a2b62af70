#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QTimer;

namespace kivo::ui {

// A short message at the bottom of a window that goes away by itself. One per window: a new
// one replaces the one on screen, so a burst of failures never stacks up.
class Snackbar final : public QWidget {
  Q_OBJECT
public:
  static constexpr int kDurationMs = 4000;

  // Shows `text` at the bottom of the window that holds `anchor` for four seconds.
  static Snackbar* show(QWidget* anchor, const QString& text);
  // The snackbar on screen in the window that holds `anchor`, or null.
  [[nodiscard]] static Snackbar* current(const QWidget* anchor);
  // Removes the snackbar on screen at once, if any.
  static void hideCurrent(const QWidget* anchor);

  [[nodiscard]] QString text() const;
  [[nodiscard]] int durationMs() const;
  [[nodiscard]] bool isDismissed() const { return m_dismissed; }
  void dismiss();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  Snackbar(QWidget* window, const QString& text);
  void _place();

  QLabel* m_label;
  QTimer* m_timer;
  bool m_dismissed = false;
};

}  // namespace kivo::ui
