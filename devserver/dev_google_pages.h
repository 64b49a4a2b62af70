#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo::devserver {

// Text made safe to place in HTML element content and quoted attribute values.
[[nodiscard]] std::string htmlEscape(std::string_view text);

// The headers every page of this server's own sends: nothing loaded from elsewhere, no script,
// never framed (a framed consent page could be clicked through by another site).
inline constexpr const char* kPageSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' http://127.0.0.1:*; "
    "frame-ancestors 'none'; base-uri 'none'";

struct ConsentPage {
  std::string flowId;
  std::string workspaceId;
  std::vector<std::string> scopes;
};

// The dev user's consent page: who asks, for what, and the "Allow" and "Deny" buttons that post
// the answer back to this server.
[[nodiscard]] std::string consentPageHtml(const ConsentPage& page);

// A page that says the consent can no longer be answered.
[[nodiscard]] std::string consentGoneHtml();

struct ExportedDocument {
  std::string title;
  std::string summary;
  std::vector<std::pair<std::string, bool>> actionItems;  // title, done
  // speaker label (may be empty) and text of each transcript segment, in order
  std::vector<std::pair<std::string, std::string>> transcript;
  std::string exportedAt;
};

// The note exported "to Google Docs": a self-contained HTML document.
[[nodiscard]] std::string exportedDocumentHtml(const ExportedDocument& doc);

}  // namespace kivo::devserver
