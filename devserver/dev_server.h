#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "dev_google_store.h"
#include "dev_icalendar.h"
#include "dev_note_store.h"
#include "dev_object_store.h"
#include "dev_pairing_store.h"
#include "dev_store.h"
#include "dev_url_signer.h"

namespace httplib {
class Server;
}

namespace kivo::devserver {

struct DevServerOptions {
  std::int64_t accessTtlSec = 15 * 60;
  // JSON bodies past this size are refused with 413 before any handler reads them.
  std::size_t maxJsonBodyBytes = 1024 * 1024;
  // The largest audio upload a note may declare (and the object store accepts).
  std::int64_t maxAudioBytes = 1024LL * 1024 * 1024;
  // Lifetime of presigned upload and download URLs.
  std::int64_t presignTtlSec = 15 * 60;
  // Lifetime of a desktop pairing session, from creation.
  std::int64_t pairingTtlSec = 120;
  // Pairing sessions anyone may hold waiting at once; further creates answer 429.
  std::int64_t maxPendingPairings = 1000;
  // Speech recognisers one transcribe request runs at once; 0 means one per hardware thread.
  unsigned transcribeWorkers = 0;
  // The speech engine of spoken summaries: a program name looked up on PATH, or a path.
  std::string speechEngine = "espeak-ng";
  // The meetings GET /v1/calendar/events serves to a connected workspace, sorted by start
  // (serve --calendar FILE.ics); none without a file.
  std::vector<CalendarEvent> calendarEvents;
  // Lifetime of a live-mode token, from issue.
  std::int64_t liveTokenTtlSec = 60;
};

// The session answer of refresh and of the pairing poll, keys in wire order.
[[nodiscard]] nlohmann::ordered_json sessionResponseJson(const SessionTokens& tokens);

// The HTTP side: routes, bearer authentication, tenant checks and the one place where every
// failure becomes the standard error body. Listens on 127.0.0.1 only.
class DevServer final {
public:
  DevServer(DevStore& store, PairingStore& pairings, NoteStore& notes, ObjectStore& objects,
            GoogleStore& google, DevServerOptions options);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port) and returns the bound port; throws
  // std::runtime_error when the port cannot be bound.
  [[nodiscard]] int bind(int port);
  // Serves until stop(); returns false when the server failed rather than being stopped.
  bool run();
  // Safe from any thread.
  void stop();

private:
  void installRoutes();
  void installPairingRoutes();
  void installNoteRoutes();
  void installObjectRoutes();
  void installStageRoutes();
  void installFolderAndTemplateRoutes();
  void installTtsRoutes();
  void installGoogleRoutes();
  void installAdminRoutes();

  DevStore& store_;
  PairingStore& pairings_;
  NoteStore& notes_;
  ObjectStore& objects_;
  GoogleStore& google_;
  DevServerOptions options_;
  UrlSigner signer_;
  // "http://127.0.0.1:<port>" once bound; presigned URLs point here.
  std::string baseUrl_;
  std::unique_ptr<httplib::Server> http_;
};

}  // namespace kivo::devserver
