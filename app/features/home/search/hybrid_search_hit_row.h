#pragma once

#include <QFrame>
#include <QPixmap>
#include <QString>

class QLabel;

namespace kivo {

// One row of the search results: a round leading badge, the hit's text and a grey detail
// line. Clicking it, or Enter / Space while it has the focus, emits tapped().
class HybridSearchHitRow final : public QFrame {
  Q_OBJECT
public:
  HybridSearchHitRow(const QString& key, const QPixmap& badge, const QString& title,
                     const QString& subtitle, QWidget* parent = nullptr);

  [[nodiscard]] QString title() const;
  [[nodiscard]] QString subtitle() const;

signals:
  void tapped();

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  QLabel* m_title;
  QLabel* m_subtitle;
  bool m_pressed = false;
};

}  // namespace kivo
