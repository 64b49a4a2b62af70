#pragma once

#include <QWidget>

namespace kivo {

// A full-width band with one centred line of small text. It paints the text itself so that
// accessibility tools see one element with one label, not a frame with a nested label.
class StatusStrip final : public QWidget {
  Q_OBJECT
public:
  StatusStrip(QString text, const QString& accessibleLabel, QWidget* parent = nullptr);
  [[nodiscard]] const QString& text() const { return m_text; }
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString m_text;
};

}  // namespace kivo
