#pragma once

#include <QColor>
#include <QFrame>
#include <QPixmap>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;

namespace kivo {

// One of the pairing screen's status cards: a tinted rounded card with an icon, a bold
// heading (optional) and a body text.
class DesktopQrStatusBanner final : public QFrame {
  Q_OBJECT
public:
  struct Tint {
    QColor container;
    QColor onContainer;
  };

  // The screen's three outcome tints, from the theme's tonal palettes, and the error tint.
  [[nodiscard]] static Tint successTint();
  [[nodiscard]] static Tint warningTint();
  [[nodiscard]] static Tint errorTint();

  DesktopQrStatusBanner(const QString& key, const QPixmap& icon, const Tint& tint,
                        const QString& heading, QWidget* parent = nullptr);

  [[nodiscard]] QString heading() const;
  [[nodiscard]] QString body() const;
  void setHeading(const QString& text);
  void setBody(const QString& text);
  // A button at the bottom right (key: the banner's key + "_action"); an empty label
  // removes it.
  void setAction(const QString& label, std::function<void()> onPressed);
  [[nodiscard]] QPushButton* actionButton() const { return m_action; }

private:
  QLabel* m_heading;
  QLabel* m_body;
  QPushButton* m_action;
  std::function<void()> m_onAction;
};

}  // namespace kivo
