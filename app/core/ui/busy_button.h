#pragma once

#include <QIcon>
#include <QPushButton>
#include <QString>

class QTimer;

namespace kivo::ui {

// A push button that shows a small turning spinner instead of its label (and icon) while its
// own request runs. The label stays its accessible name, so a screen reader still says what
// the button does while it is busy.
class BusyButton final : public QPushButton {
  Q_OBJECT
public:
  explicit BusyButton(const QString& label, QWidget* parent = nullptr);

  void setBusy(bool busy);
  [[nodiscard]] bool isBusy() const { return m_busy; }
  [[nodiscard]] const QString& label() const { return m_label; }
  void setIdleIcon(const QIcon& icon);

private:
  void paintSpinner();

  QString m_label;
  QIcon m_idleIcon;
  QTimer* m_timer;
  int m_angle = 0;
  bool m_busy = false;
};

}  // namespace kivo::ui
