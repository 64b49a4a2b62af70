#include "features/settings/google_desktop_url_opener.h"

#include <QDesktopServices>

namespace kivo {

GoogleConsentUrlOpener desktopGoogleConsentUrlOpener() {
  return [](QUrl url) -> QCoro::Task<void> {
    if (!QDesktopServices::openUrl(url)) {
      throw GoogleOAuthConsentException(
          QStringLiteral("Tidak dapat membuka browser untuk halaman consent Google."));
    }
    co_return;
  };
}

}  // namespace kivo
