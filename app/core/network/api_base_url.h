#pragma once

#include <QString>

#include <optional>

namespace kivo {

// The Kivo server's base URL. It is compiled in (CMake cache variable KIVO_API_BASE_URL);
// a build configured with KIVO_DEV_OVERRIDES=ON also lets the entry points replace it from
// the command line (--api-base-url URL), so a development build can talk to a local server.
// A release build has no way to change it.

inline constexpr const char* kApiBaseUrlOptionName = "api-base-url";

// Why `url` cannot serve as a base URL (not an absolute http or https URL with a host, or
// carrying a query, fragment or user info), or none when it can.
[[nodiscard]] std::optional<QString> apiBaseUrlProblem(const QString& url);

// Whether this build accepts --api-base-url.
[[nodiscard]] bool apiBaseUrlOverrideEnabled();

// Called by the entry points before the service registry is built. Throws ArgumentError
// for an unusable URL and StateError when this build does not accept overrides.
void setApiBaseUrlOverride(const QString& url);

// The override when one was set (development builds only), else the compiled-in URL.
[[nodiscard]] QString effectiveApiBaseUrl();

}  // namespace kivo
