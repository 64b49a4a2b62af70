#pragma once

#include "core/models/pairing_models.h"
#include "features/pairing/pkce_pairing_service.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace kivo {

class KivoApiClient;

// What the phone-side pairing sheet knows and does, without any widget: the pasted URI once
// it validates, the desktop's public details, the user's confirmation and the claim.
class MobileQrScannerSheetState final : public QObject {
  Q_OBJECT
public:
  MobileQrScannerSheetState(std::shared_ptr<KivoApiClient> api, QString workspaceId,
                            QObject* parent = nullptr);

  [[nodiscard]] const QString& workspaceId() const { return m_workspaceId; }
  [[nodiscard]] const std::optional<ParsedQrPairingUri>& parsedUri() const { return m_parsedUri; }
  [[nodiscard]] const std::optional<QrPairingSessionInfoResponse>& sessionInfo() const {
    return m_sessionInfo;
  }
  [[nodiscard]] bool confirmed() const { return m_confirmed; }
  [[nodiscard]] bool claiming() const { return m_claiming; }
  [[nodiscard]] bool claimed() const { return m_claimed; }
  [[nodiscard]] const std::optional<QString>& errorMessage() const { return m_errorMessage; }

  // The confirmation can be given only for a parsed URI and not while a claim runs.
  [[nodiscard]] bool canConfirm() const { return m_parsedUri && !m_claiming; }
  [[nodiscard]] bool canClaim() const { return m_parsedUri && m_confirmed && !m_claiming; }

  void setConfirmed(bool confirmed);

  // Validates the pasted text; on success looks the session up without waiting for it.
  void _tryParsePayload(const QString& text);
  // Stores the session's details only while this URI is still the one on screen, so a slow
  // answer for an earlier URI never shows another desktop.
  QCoro::Task<void> _fetchSessionInfo(QString sessionId);
  // Claims the parsed session for the configured workspace once the user confirmed.
  QCoro::Task<void> _claimSession();

signals:
  void changed();

private:
  std::shared_ptr<KivoApiClient> m_api;
  const PkcePairingService _pairingService{};
  QString m_workspaceId;
  std::optional<ParsedQrPairingUri> m_parsedUri;
  std::optional<QrPairingSessionInfoResponse> m_sessionInfo;
  bool m_confirmed = false;
  bool m_claiming = false;
  bool m_claimed = false;
  std::optional<QString> m_errorMessage;
};

}  // namespace kivo
