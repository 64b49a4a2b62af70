#pragma once

#include "core/models/auth_session_response.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace kivo {
class KivoApiClient;
}

namespace kivo::cli {

// The desktop pairing flow without a window: a pairing session for a fresh PKCE pair, its
// pairing URI handed to `announce` (never the verifier), then a poll every `pollInterval`
// until a phone has claimed it. The poll stores the session's tokens in the client's token
// storage before this returns them. An expired or already used session, a local countdown
// that ran out, or a claim without tokens is a StateError; other failures propagate.
QCoro::Task<AuthSessionResponse> pairWithoutWindow(
    std::shared_ptr<KivoApiClient> api, std::function<void(const QString& pairingUri)> announce,
    std::chrono::milliseconds pollInterval = std::chrono::seconds(2));

}  // namespace kivo::cli
