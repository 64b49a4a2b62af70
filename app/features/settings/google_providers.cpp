#include "features/settings/google_providers.h"

#include "core/network/network_providers.h"
#include "features/settings/google_desktop_url_opener.h"
#include "features/settings/google_workspace_notifier.h"
#include "features/settings/loopback_google_oauth_consent_service.h"

namespace kivo {

const Provider<GoogleOAuthConsentService> googleOAuthConsentServiceProvider{
    "googleOAuthConsentServiceProvider",
    [](ServiceRegistry& registry) -> std::shared_ptr<GoogleOAuthConsentService> {
      LoopbackGoogleOAuthConsentService::Options options;
      options.urlOpener = desktopGoogleConsentUrlOpener();
      return std::make_shared<LoopbackGoogleOAuthConsentService>(
          registry.read(kivoApiClientProvider), std::move(options));
    },
};

const FamilyProvider<GoogleWorkspaceNotifier> googleWorkspaceProvider{
    "googleWorkspaceProvider",
    [](ServiceRegistry& registry, const QString& workspaceId) {
      return std::make_shared<GoogleWorkspaceNotifier>(
          workspaceId, registry.read(kivoApiClientProvider),
          registry.read(googleOAuthConsentServiceProvider));
    },
};

}  // namespace kivo
