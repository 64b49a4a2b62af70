#include "dev_canonical_json.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kivo::devserver {
namespace {

using Json = nlohmann::ordered_json;

// An array or object being written: its members in output order (keys null for arrays) and
// how many of them are written already.
struct Frame {
  bool isObject = false;
  std::vector<std::pair<const std::string*, const Json*>> members;
  std::size_t next = 0;
};

std::string scalarText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string canonicalJsonText(const Json& root) {
  std::string out;
  std::vector<Frame> stack;
  const auto open = [&out, &stack](const Json& value) {
    if (!value.is_object() && !value.is_array()) {
      out += scalarText(value);
      return;
    }
    Frame frame;
    frame.isObject = value.is_object();
    frame.members.reserve(value.size());
    if (frame.isObject) {
      for (auto it = value.begin(); it != value.end(); ++it) {
        frame.members.emplace_back(&it.key(), &it.value());
      }
      std::sort(frame.members.begin(), frame.members.end(),
                [](const auto& a, const auto& b) { return *a.first < *b.first; });
    } else {
      for (const Json& item : value) frame.members.emplace_back(nullptr, &item);
    }
    out += frame.isObject ? '{' : '[';
    stack.push_back(std::move(frame));
  };

  open(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.members.size()) {
      out += top.isObject ? '}' : ']';
      stack.pop_back();
      continue;
    }
    const auto [key, value] = top.members[top.next];
    if (top.next++ > 0) out += ',';
    if (key) {
      out += scalarText(Json(*key));
      out += ':';
    }
    // May grow the stack, so `top` is not used after this.
    open(*value);
  }
  return out;
}

}  // namespace kivo::devserver
