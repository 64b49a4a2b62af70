#include "features/settings/google_oauth_consent_service.h"

namespace kivo {

void GoogleOAuthConsentControl::cancel() {
  m_cancelled = true;
  if (m_canceller) {
    // Moved out first: the canceller ends the flow, which clears it.
    const std::function<void()> canceller = std::move(m_canceller);
    m_canceller = nullptr;
    canceller();
  }
}

void GoogleOAuthConsentControl::setCanceller(std::function<void()> canceller) {
  m_canceller = std::move(canceller);
}

}  // namespace kivo
