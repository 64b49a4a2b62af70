#pragma once

#include "core/providers/service_registry.h"

namespace kivo {

class KivoApiClient;
class TokenStorage;

// Where the session lives: the desktop's secret store, one entry per server and data folder
// (a SecretStoreTokenStorage); in memory only when no secret store answers.
extern const Provider<TokenStorage> tokenStorageProvider;
// The one API client, over the base URL, the shared HTTP client and the token storage.
// Once the HTTP client is closed at teardown the client refuses to send (NetworkError).
extern const Provider<KivoApiClient> kivoApiClientProvider;

}  // namespace kivo
