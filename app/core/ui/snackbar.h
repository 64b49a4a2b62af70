#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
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

  // A text button at the end ("Coba lagi"); pressing it dismisses the snackbar and then runs
  // `onPressed`. A second call replaces the label and the work.
  void setAction(const QString& label, std::function<void()> onPressed);
  [[nodiscard]] QPushButton* actionButton() const { return m_action; }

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
  QPushButton* m_action = nullptr;
  std::function<void()> m_onAction;
  bool m_dismissed = false;
};

}  // namespace kivo::ui
