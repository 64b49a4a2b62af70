#include "core/network/network_providers.h"

#include "core/auth/in_memory_token_storage.h"
#include "core/network/kivo_api_client.h"
#include "core/providers/core_providers.h"

#include <QNetworkAccessManager>

namespace kivo {

const Provider<TokenStorage> tokenStorageProvider{
    "tokenStorageProvider",
    [](ServiceRegistry&) -> std::shared_ptr<TokenStorage> {
      return std::make_shared<InMemoryTokenStorage>();
    },
};

const Provider<KivoApiClient> kivoApiClientProvider{
    "kivoApiClientProvider",
    [](ServiceRegistry& registry) {
      const auto baseUrl = registry.read(apiBaseUrlProvider);
      auto http = registry.read(httpClientProvider);
      auto tokens = registry.read(tokenStorageProvider);
      return std::make_shared<KivoApiClient>(*baseUrl, std::move(http), std::move(tokens));
    },
};

}  // namespace kivo
