#pragma once

#include "core/providers/service_registry.h"

#include <QString>

#include <optional>

class QNetworkAccessManager;

namespace kivo {

class BinaryMessenger;
class LocalKivoDatabase;

// The Kivo server's base URL, fixed at build time.
extern const Provider<const QString> apiBaseUrlProvider;
// The one HTTP client of the process; closed at teardown.
extern const Provider<QNetworkAccessManager> httpClientProvider;
// The on-disk local store; closed at teardown.
extern const Provider<LocalKivoDatabase> localDatabaseProvider;

// The messenger that carries the app's named channels to the host. The app's entry point
// installs the host's messenger; on its own (tools, tests) this is an in-process messenger
// without handlers, so every native channel answers "not implemented" and the fallbacks run.
extern const Provider<BinaryMessenger> binaryMessengerProvider;

// The workspace the user works in ("ws_personal" until they switch).
extern const StateProvider<std::optional<QString>> activeWorkspaceIdProvider;
// The note open on the desktop, none at start.
extern const StateProvider<std::optional<QString>> selectedNoteIdProvider;

}  // namespace kivo
