#pragma once

#include "core/providers/service_registry.h"

#include <QString>

#include <optional>

class QNetworkAccessManager;

namespace kivo {

class LocalKivoDatabase;

// The Kivo server's base URL, fixed at build time.
extern const Provider<const QString> apiBaseUrlProvider;
// The one HTTP client of the process; closed at teardown.
extern const Provider<QNetworkAccessManager> httpClientProvider;
// The on-disk local store; closed at teardown.
extern const Provider<LocalKivoDatabase> localDatabaseProvider;

// The workspace the user works in ("ws_personal" until they switch).
extern const StateProvider<std::optional<QString>> activeWorkspaceIdProvider;
// The note open on the desktop, none at start.
extern const StateProvider<std::optional<QString>> selectedNoteIdProvider;

}  // namespace kivo
