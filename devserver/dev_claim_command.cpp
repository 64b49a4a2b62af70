#include "dev_claim_command.h"

#include <httplib.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "dev_bounded_json.h"
#include "dev_pairing_uri.h"
#include "dev_server.h"
#include "dev_store.h"

namespace kivo::devserver {
namespace {

using Json = nlohmann::ordered_json;

// Prints a failed answer: the server's own error body when there is one.
int reportFailure(const char* step, const httplib::Result& result) {
  // No result at all means the request got no HTTP answer, so there is no status or body to read.
  if (!result) {
    std::cerr << "kivo-devserver: " << step << " failed: " << httplib::to_string(result.error())
              << std::endl;
    return 1;
  }
  std::cerr << "kivo-devserver: " << step << " answered HTTP " << result->status << std::endl;
  std::cout << result->body << std::endl;
  return 1;
}

}  // namespace

int runClaimCommand(const ClaimCommand& command) {
  std::string uriError;
  const auto uri = parsePairingUri(command.uri, uriError);
  if (!uri) {
    std::cerr << "kivo-devserver: " << uriError << std::endl;
    return 2;
  }

  std::string accessToken = command.accessToken.value_or("");
  if (accessToken.empty() && command.dataDir) {
    DevStore store(*command.dataDir);
    // Short-lived: it only has to carry the one claim request.
    accessToken = store.mintSession(kDevUserId, command.workspace, 300).accessToken;
  }
  if (accessToken.empty()) {
    std::cerr << "kivo-devserver: claim needs --data DIR or --token T for the phone session"
              << std::endl;
    return 2;
  }

  httplib::Client client(command.server);
  client.set_connection_timeout(10);
  client.set_read_timeout(30);

  const auto info = client.Get(("/v1/pairing/session/" + uri->sessionId).c_str());
  if (!info || info->status / 100 != 2) return reportFailure("session info", info);

  Json body;
  body["session_id"] = uri->sessionId;
  body["workspace_id"] = command.workspace;
  body["code_challenge"] = uri->codeChallenge;
  body["user_confirmed"] = true;
  const httplib::Headers headers{{"Authorization", "Bearer " + accessToken}};
  const auto claim =
      client.Post("/v1/pairing/claim", headers, body.dump(), "application/json; charset=utf-8");
  if (!claim || claim->status / 100 != 2) return reportFailure("claim", claim);

  Json result;
  // The server named on the command line is outside input too: its answers are printed, which
  // walks them recursively.
  result["session"] = parseBoundedJson<Json>(info->body);
  result["claim"] = parseBoundedJson<Json>(claim->body);
  std::cout << result.dump() << std::endl;
  return 0;
}

}  // namespace kivo::devserver
