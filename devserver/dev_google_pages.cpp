#include "dev_google_pages.h"

namespace kivo::devserver {
namespace {

constexpr const char* kStyle =
    "body{font-family:system-ui,sans-serif;margin:0;background:#f6f8fc;color:#1f1f1f}"
    "main{max-width:40rem;margin:2rem auto;padding:1.5rem;background:#fff;border-radius:12px}"
    "h1{font-size:1.4rem;margin:0 0 1rem}h2{font-size:1.1rem;margin:1.5rem 0 .5rem}"
    "button{font-size:1rem;padding:.6rem 1.4rem;border-radius:20px;border:1px solid #1a73e8;"
    "margin-right:.75rem}#allow{background:#1a73e8;color:#fff}#deny{background:#fff;"
    "color:#1a73e8}p{line-height:1.5}.speaker{font-weight:600}";

std::string pageStart(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"id\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
         htmlEscape(title) + "</title><style>" + kStyle + "</style></head><body><main>";
}

constexpr const char* kPageEnd = "</main></body></html>\n";

}  // namespace

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string consentPageHtml(const ConsentPage& page) {
  std::string html = pageStart("Kivo Dev Google - Izin akses");
  html += "<h1>Kivo AI meminta akses ke akun Google Anda</h1>";
  html += "<p>Server pengembangan Kivo, akun <b>dev user</b>, workspace <b>" +
          htmlEscape(page.workspaceId) + "</b>.</p><p>Izin yang diminta:</p><ul>";
  for (const std::string& scope : page.scopes) html += "<li>" + htmlEscape(scope) + "</li>";
  html += "</ul><form method=\"post\" action=\"/oauth/consent\">";
  html += "<input type=\"hidden\" name=\"flow\" value=\"" + htmlEscape(page.flowId) + "\">";
  html += "<button id=\"allow\" type=\"submit\" name=\"decision\" value=\"allow\">Allow</button>";
  html += "<button id=\"deny\" type=\"submit\" name=\"decision\" value=\"deny\">Deny</button>";
  html += "</form>";
  html += kPageEnd;
  return html;
}

std::string consentGoneHtml() {
  return pageStart("Kivo Dev Google") +
         "<h1>Permintaan izin ini sudah tidak berlaku.</h1><p>Mulai lagi dari aplikasi Kivo "
         "AI.</p>" +
         kPageEnd;
}

std::string exportedDocumentHtml(const ExportedDocument& doc) {
  std::string html = pageStart(doc.title);
  html += "<h1 id=\"title\">" + htmlEscape(doc.title) + "</h1>";
  if (!doc.exportedAt.empty()) {
    html += "<p><small>Diekspor " + htmlEscape(doc.exportedAt) + "</small></p>";
  }
  html += "<h2>Ringkasan</h2><div id=\"summary\">";
  if (doc.summary.empty()) {
    html += "<p>-</p>";
  } else {
    std::size_t at = 0;
    while (at <= doc.summary.size()) {
      std::size_t end = doc.summary.find('\n', at);
      if (end == std::string::npos) end = doc.summary.size();
      const std::string_view line(doc.summary.data() + at, end - at);
      if (!line.empty()) html += "<p>" + htmlEscape(line) + "</p>";
      at = end + 1;
    }
  }
  html += "</div><h2>Action Items</h2><ul id=\"action_items\">";
  for (const auto& [title, done] : doc.actionItems) {
    html += std::string("<li>") + (done ? "&#9745; " : "&#9744; ") + htmlEscape(title) + "</li>";
  }
  html += "</ul><h2>Transkrip</h2><div id=\"transcript\">";
  for (const auto& [speaker, text] : doc.transcript) {
    html += "<p>";
    if (!speaker.empty()) html += "<span class=\"speaker\">" + htmlEscape(speaker) + ":</span> ";
    html += htmlEscape(text) + "</p>";
  }
  html += "</div>";
  html += kPageEnd;
  return html;
}

}  // namespace kivo::devserver
