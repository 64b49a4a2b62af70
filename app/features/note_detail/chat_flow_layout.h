#pragma once

#include <QLayout>
#include <QList>

namespace kivo {

// Lays its widgets out left to right and wraps to a new row when the width runs out, like a
// paragraph of words: the chat's mention chips and cited-note chips.
class ChatFlowLayout final : public QLayout {
public:
  explicit ChatFlowLayout(QWidget* parent = nullptr, int spacing = 6);
  ~ChatFlowLayout() override;

  void addItem(QLayoutItem* item) override;
  [[nodiscard]] int count() const override;
  [[nodiscard]] QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  [[nodiscard]] Qt::Orientations expandingDirections() const override;
  [[nodiscard]] bool hasHeightForWidth() const override;
  [[nodiscard]] int heightForWidth(int width) const override;
  [[nodiscard]] QSize minimumSize() const override;
  [[nodiscard]] QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

private:
  // Places the items in `rect` (or only measures when `apply` is false); the height used.
  int arrange(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> m_items;
  int m_gap;
};

}  // namespace kivo
