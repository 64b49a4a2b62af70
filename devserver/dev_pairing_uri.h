#pragma once

#include <optional>
#include <string>

namespace kivo::devserver {

// The content of a pairing URI as a desktop shows it: kivo://pair?sid=…&cc=…[&st=…].
struct PairingUri {
  std::string sessionId;
  std::string codeChallenge;
  std::optional<std::string> state;
};

// Reads a pairing URI with the same rules as the phone app, so that `claim` refuses exactly
// what a phone would. On failure returns none and sets `error` to the reason.
[[nodiscard]] std::optional<PairingUri> parsePairingUri(const std::string& raw, std::string& error);

}  // namespace kivo::devserver
