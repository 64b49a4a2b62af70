#pragma once

#include "core/providers/service_registry.h"

namespace kivo {

class GoogleOAuthConsentService;
class GoogleWorkspaceNotifier;

// The loopback consent over the shared API client, opening the system browser, with the
// secure random source and a 300 s consent time-out.
extern const Provider<GoogleOAuthConsentService> googleOAuthConsentServiceProvider;
// One connection state per workspace id, kept for the life of the process.
extern const FamilyProvider<GoogleWorkspaceNotifier> googleWorkspaceProvider;

}  // namespace kivo
