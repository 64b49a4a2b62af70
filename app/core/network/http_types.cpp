/*
 * Linear scans over the ordered header list that ignore letter case and stop at the first match,
 * so duplicates already in a list are neither merged nor updated.
 */
#include "core/network/http_types.h"

namespace kivo {

void setHeader(HttpHeaders& headers, const QString& name, const QString& value) {
  for (auto& [existing, existingValue] : headers) {
    if (existing.compare(name, Qt::CaseInsensitive) == 0) {
      existing = name;
      existingValue = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

std::optional<QString> headerValue(const HttpHeaders& headers, const QString& name) {
  for (const auto& [existing, value] : headers) {
    if (existing.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace kivo
