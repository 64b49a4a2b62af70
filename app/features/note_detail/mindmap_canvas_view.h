#pragma once

#include "features/note_detail/mindmap_tree_node.h"
#include "features/note_detail/note_share_sheet.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QScrollArea;

namespace kivo {

class MindmapCanvas;

// The Mindmap tab of a note: a header with the share button and the note's mind map drawn as
// an indented tree of boxes (root first, each node's children below it, 20 px further in).
class MindmapTabView final : public QWidget {
public:
  MindmapTabView(QString title, std::optional<QString> mindmapJson,
                 std::function<void()> shareAction, QWidget* parent = nullptr);

  // Shows another map (or the same note after a reload).
  void setContent(QString title, std::optional<QString> mindmapJson);

  // The tree drawn now.
  [[nodiscard]] const MindMapTreeNode& tree() const { return m_tree; }

private:
  std::function<void()> m_shareAction;
  MindMapTreeNode m_tree;
  QScrollArea* m_treeScroll;
  MindmapCanvas* m_canvas;
};

}  // namespace kivo
