#pragma once

#include "features/settings/loopback_google_oauth_consent_service.h"

namespace kivo {

// Opens the consent address in the system's external browser (xdg-open on Linux) through Qt
// GUI, which is why it lives beside the screens and not in the consent service.
[[nodiscard]] GoogleConsentUrlOpener desktopGoogleConsentUrlOpener();

}  // namespace kivo
