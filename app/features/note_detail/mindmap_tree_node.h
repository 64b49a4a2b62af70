#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kivo {

// One box of a note's mind map. The server stores the map as free-form JSON, so it is read
// tolerantly: an object with a root, an object that is itself the root, a list of topics or a
// plain string; anything unusable becomes a single node labelled with the note's title.
//
// Hostile maps are bounded: labels go at most kMaxDepth levels below the root and a tree holds
// at most kMaxNodes nodes. Where children had to be cut, the parent gets one "…" leaf
// (kCutLabel) in their place; the "…" leaves count towards kMaxNodes.
class MindMapTreeNode final {
public:
  static constexpr int kMaxDepth = 32;
  static constexpr int kMaxNodes = 1000;
  // Texts longer than this are not decoded: no real map comes near it.
  static constexpr qsizetype kMaxJsonChars = 4 * 1024 * 1024;
  static inline const QString kCutLabel = QStringLiteral("…");

  MindMapTreeNode(QString label, QList<MindMapTreeNode> children = {});

  // Never fails: blank, undecodable, oversized or unusable text gives a leaf labelled
  // `fallbackTitle`.
  [[nodiscard]] static MindMapTreeNode parseJsonOrFallback(std::optional<QString> json,
                                                           QString fallbackTitle);

  [[nodiscard]] const QString& label() const { return m_label; }
  [[nodiscard]] const QList<MindMapTreeNode>& children() const { return m_children; }
  // This node and all its descendants.
  [[nodiscard]] int nodeCount() const;

  bool operator==(const MindMapTreeNode&) const = default;

private:
  QString m_label;
  QList<MindMapTreeNode> m_children;
};

}  // namespace kivo
