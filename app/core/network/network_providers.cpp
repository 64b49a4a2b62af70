/*
 * Wires the API client from shared services: both builders take the base URL from the registry,
 * and the client also gets the HTTP client and the token storage.
 */
#include "core/network/network_providers.h"

#include "core/auth/secret_store_token_storage.h"
#include "core/network/kivo_api_client.h"
#include "core/paths/app_paths.h"
#include "core/providers/core_providers.h"

#include <QNetworkAccessManager>

namespace kivo {

const Provider<TokenStorage> tokenStorageProvider{
    "tokenStorageProvider",
    [](ServiceRegistry& registry) -> std::shared_ptr<TokenStorage> {
      const auto baseUrl = registry.read(apiBaseUrlProvider);
      // appDataDir() only computes the path, so this call creates no folder.
      return std::make_shared<SecretStoreTokenStorage>(*baseUrl, paths::appDataDir());
    },
};

const Provider<KivoApiClient> kivoApiClientProvider{
    "kivoApiClientProvider",
    [](ServiceRegistry& registry) {
      // Reading these through the registry records the client as their dependent, so invalidating
      // one of them disposes the client too.
      const auto baseUrl = registry.read(apiBaseUrlProvider);
      auto http = registry.read(httpClientProvider);
      auto tokens = registry.read(tokenStorageProvider);
      return std::make_shared<KivoApiClient>(*baseUrl, std::move(http), std::move(tokens));
    },
};

}  // namespace kivo
