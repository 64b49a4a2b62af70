/*
 * Defines the app-wide services and two pieces of UI state as named providers. The registry runs a
 * build function when a service is first read and keeps the result; the optional second function
 * runs when that service is disposed.
 */
#include "core/providers/core_providers.h"

#include "core/channels/binary_messenger.h"
#include "core/database/local_kivo_database.h"
#include "core/network/api_base_url.h"

#include <QNetworkAccessManager>

namespace kivo {

const Provider<const QString> apiBaseUrlProvider{
    "apiBaseUrlProvider",
    [](ServiceRegistry&) {
      return std::make_shared<const QString>(effectiveApiBaseUrl());
    },
};

const Provider<QNetworkAccessManager> httpClientProvider{
    "httpClientProvider",
    [](ServiceRegistry&) {
      return std::make_shared<QNetworkAccessManager>();
    },
    [](QNetworkAccessManager& client) {
      // Other owners, such as the API client, may still hold the manager after disposal, so it is
      // marked as well as disconnected: _dispatch reads this property and throws NetworkError
      // before sending.
      client.clearConnectionCache();
      client.setProperty("kivo_closed", true);
    },
};

const Provider<LocalKivoDatabase> localDatabaseProvider{
    "localDatabaseProvider",
    [](ServiceRegistry&) { return LocalKivoDatabase::openPersistent(); },
    [](LocalKivoDatabase& database) { database.closeNow(); },
};

const Provider<BinaryMessenger> binaryMessengerProvider{
    "binaryMessengerProvider",
    [](ServiceRegistry&) { return std::make_shared<BinaryMessenger>(); },
};

const StateProvider<std::optional<QString>> activeWorkspaceIdProvider{
    "activeWorkspaceIdProvider",
    [] { return std::optional<QString>(QStringLiteral("ws_personal")); },
};

// Holds an optional without a value, so no selection is distinct from an empty id.
const StateProvider<std::optional<QString>> selectedNoteIdProvider{
    "selectedNoteIdProvider",
    [] { return std::optional<QString>(); },
};

}  // namespace kivo
