#include "features/note_detail/mindmap_tree_node.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <vector>

namespace kivo {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array kLabelKeys{"label", "title", "name", "topic", "text"};
constexpr std::array kChildrenKeys{"children", "nodes", "branches", "subtopics"};

// Containers nested deeper than this are dropped while decoding. A node costs two levels (its
// object and its children list) and the map may sit under a "root" key, so this keeps every
// level the tree can show plus the one below that tells whether a node had children to cut.
// The decoder itself walks iteratively; the bound keeps the decoded value shallow, so reading
// it here, printing it and freeing it never run deep.
constexpr int kMaxJsonNesting = 2 * MindMapTreeNode::kMaxDepth + 8;

const Json* firstPresent(const Json& object, const auto& keys) {
  for (const char* key : keys) {
    const auto it = object.find(key);
    if (it != object.end() && !it->is_null()) {
      return &*it;
    }
  }
  return nullptr;
}

// The value as text, trimmed: strings as they are, everything else in its JSON spelling.
QString textForm(const Json& value) {
  if (value.is_string()) {
    return QString::fromStdString(value.get<std::string>()).trimmed();
  }
  return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace))
      .trimmed();
}

// An element of a topic or children list yields a node unless it is null or a blank scalar.
bool yieldsNode(const Json& element) {
  return element.is_object() || (!element.is_null() && !textForm(element).isEmpty());
}

// Builds the tree under the caps. Recursion follows the tree's depth and so stops at
// kMaxDepth. `m_open` counts the nodes still being filled (the root included): each may still
// need one "…" leaf, and a slot is kept for it, so the tree never outgrows kMaxNodes.
class TreeReader final {
public:
  MindMapTreeNode fromMap(const Json& object, const QString& fallbackLabel, int depth) {
    QString label;
    if (const Json* value = firstPresent(object, kLabelKeys)) {
      label = textForm(*value);
    }
    if (label.isEmpty()) {
      label = fallbackLabel;
    }
    return MindMapTreeNode(label, extractChildren(object, depth));
  }

  // The children of the node at `depth` read from `object`.
  QList<MindMapTreeNode> extractChildren(const Json& object, int depth) {
    const Json* list = firstPresent(object, kChildrenKeys);
    if (list == nullptr || !list->is_array()) {
      return {};
    }
    return readList(*list, QStringLiteral("Subtopik"), depth);
  }

  // The nodes a list yields as children of the node at `depth`.
  QList<MindMapTreeNode> readList(const Json& list, const QString& objectFallback, int depth) {
    QList<MindMapTreeNode> children;
    if (depth >= MindMapTreeNode::kMaxDepth) {
      for (const Json& element : list) {
        if (yieldsNode(element)) {
          children.append(cutLeaf());
          break;
        }
      }
      return children;
    }
    for (const Json& element : list) {
      if (!yieldsNode(element)) {
        continue;
      }
      // Room for the new node, its own "…" and one "…" for each open node above it.
      if (m_used + 1 + 1 + m_open > MindMapTreeNode::kMaxNodes) {
        children.append(cutLeaf());
        break;
      }
      ++m_used;
      if (element.is_object()) {
        ++m_open;
        children.append(fromMap(element, objectFallback, depth + 1));
        --m_open;
      } else {
        children.append(MindMapTreeNode(textForm(element)));
      }
    }
    return children;
  }

  // The root is used and open from the start.
  void beginRoot() {
    m_used = 1;
    m_open = 1;
  }

private:
  MindMapTreeNode cutLeaf() {
    // Uses the slot kept for the parent, which is closed by it.
    ++m_used;
    return MindMapTreeNode(MindMapTreeNode::kCutLabel);
  }

  int m_used = 0;
  int m_open = 0;
};

std::optional<Json> decodeBounded(const QString& text) {
  const std::string utf8 = text.toStdString();
  const Json::parser_callback_t keepShallow = [](int depth, Json::parse_event_t event, Json&) {
    if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
      return depth < kMaxJsonNesting;
    }
    return true;
  };
  Json value = Json::parse(utf8, keepShallow, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

MindMapTreeNode::MindMapTreeNode(QString label, QList<MindMapTreeNode> children)
    : m_label(std::move(label)), m_children(std::move(children)) {}

int MindMapTreeNode::nodeCount() const {
  int count = 0;
  std::vector<const MindMapTreeNode*> pending{this};
  while (!pending.empty()) {
    const MindMapTreeNode* node = pending.back();
    pending.pop_back();
    ++count;
    for (const MindMapTreeNode& child : node->m_children) {
      pending.push_back(&child);
    }
  }
  return count;
}

MindMapTreeNode MindMapTreeNode::parseJsonOrFallback(std::optional<QString> json,
                                                     QString fallbackTitle) {
  const MindMapTreeNode fallback(fallbackTitle);
  if (!json || json->trimmed().isEmpty() || json->size() > kMaxJsonChars) {
    return fallback;
  }
  const std::optional<Json> decoded = decodeBounded(*json);
  if (!decoded) {
    return fallback;
  }
  TreeReader reader;
  reader.beginRoot();
  if (decoded->is_object()) {
    const auto root = decoded->find("root");
    if (root != decoded->end()) {
      if (root->is_object()) {
        return reader.fromMap(*root, fallbackTitle, 0);
      }
      if (root->is_string()) {
        const QString label = textForm(*root);
        if (!label.isEmpty()) {
          return MindMapTreeNode(label, reader.extractChildren(*decoded, 0));
        }
      }
    }
    return reader.fromMap(*decoded, fallbackTitle, 0);
  }
  if (decoded->is_array()) {
    return MindMapTreeNode(fallbackTitle, reader.readList(*decoded, QStringLiteral("Topik"), 0));
  }
  if (decoded->is_string()) {
    const QString label = textForm(*decoded);
    return label.isEmpty() ? fallback : MindMapTreeNode(label);
  }
  return fallback;
}

}  // namespace kivo
