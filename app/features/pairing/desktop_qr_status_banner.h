#pragma once

#include <QColor>
#include <QFrame>
#include <QPixmap>
#include <QString>

class QLabel;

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
  void setBody(const QString& text);

private:
  QLabel* m_heading = nullptr;
  QLabel* m_body;
};

}  // namespace kivo
