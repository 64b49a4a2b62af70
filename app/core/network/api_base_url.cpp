/*
 * Validates and holds an override of the API base URL and picks the address in use.
 * setApiBaseUrlOverride stores a text only after apiBaseUrlProblem finds nothing wrong, and
 * effectiveApiBaseUrl prefers it to the built-in address. Both check the build flag first. The
 * slot has no lock, so set it before other threads read it.
 */
#include "core/network/api_base_url.h"

#include "build_config.h"
#include "core/errors/kivo_error.h"

#include <QHostAddress>
#include <QUrl>

namespace kivo {

namespace {

// Written once by main() before any service reads it; never changed afterwards.
std::optional<QString>& overrideSlot() {
  static std::optional<QString> value;
  return value;
}

}  // namespace

std::optional<QString> apiBaseUrlProblem(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  // Surrounding spaces are refused rather than trimmed because the setter stores the text exactly
  // as given.
  if (url.trimmed() != url || !parsed.isValid()) {
    return QStringLiteral("\"%1\" is not a valid URL").arg(url);
  }
  const QString scheme = parsed.scheme();
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
    return QStringLiteral("\"%1\" must start with https:// or http://").arg(url);
  }
  if (parsed.host().isEmpty()) return QStringLiteral("\"%1\" has no host").arg(url);
  // Plain http would carry tokens and recordings in the clear; it is only for a server on
  // this computer (the local dev server).
  if (scheme == QLatin1String("http")) {
    const QString host = parsed.host();
    // A host that is no IP literal gives a null address and no lookup is made, so localhost is
    // matched by name while ::1 is recognised as an address.
    const QHostAddress address(host);
    const bool loopback = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
                          (!address.isNull() && address.isLoopback());
    if (!loopback) {
      return QStringLiteral("\"%1\" may use http:// only for this computer (localhost, "
                            "127.0.0.1, ::1); use https://")
          .arg(url);
    }
  }
  // A bare trailing ? or # is refused as well.
  if (parsed.hasQuery() || parsed.hasFragment() || !parsed.userInfo().isEmpty()) {
    return QStringLiteral("\"%1\" must not carry a query, fragment or user info").arg(url);
  }
  return std::nullopt;
}

bool apiBaseUrlOverrideEnabled() {
  return build_config::kDevOverrides;
}

void setApiBaseUrlOverride(const QString& url) {
  if (!apiBaseUrlOverrideEnabled()) {
    throw StateError(QStringLiteral("This build does not accept --api-base-url."));
  }
  // Throws before the slot is written, so a refused URL leaves the earlier setting in place.
  if (auto problem = apiBaseUrlProblem(url)) {
    throw ArgumentError(QString::fromLatin1(kApiBaseUrlOptionName), *problem);
  }
  overrideSlot() = url;
}

QString effectiveApiBaseUrl() {
  if (apiBaseUrlOverrideEnabled() && overrideSlot()) return *overrideSlot();
  return QString::fromUtf8(build_config::kApiBaseUrl);
}

}  // namespace kivo
