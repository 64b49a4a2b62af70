// kivo-devserver: a local stand-in of the Kivo server for running the whole client road on
// one machine.
//
//   kivo-devserver serve --port P --data DIR [--access-ttl-sec N] [--pairing-ttl-sec N]
//                        [--presign-ttl-sec N] [--auto-claim] [--transcribe-workers N]
//                        [--speech-engine PROGRAM] [--max-pending-pairings N]
//                        [--calendar FILE.ics] [--live-token-ttl-sec N]
//   kivo-devserver mint-session --data DIR --workspace W [--user U | --email E]
//                               [--access-ttl-sec N]
//   kivo-devserver add-user --data DIR --email E --workspace W --role R [--display-name N]
//   kivo-devserver claim URI --workspace W --server URL [--data DIR | --token T]
//   kivo-devserver transcribe FILE [--workers N]
//
// `claim` plays the signed-in phone of desktop pairing. Its phone session is minted for the
// dev user from --data DIR (the running server's data folder), or is the access token given
// with --token.
//
// `transcribe` runs the transcribe stage's decoding and recognition on one audio file, without
// a server, then the summarize and embed stages' analysis of the result, and prints one JSON
// line with their timings followed by the transcript (JSON lines).
// --transcribe-workers / --workers: recognisers at once; 0 (the default) starts as many as the
// recording's speech is worth, up to one per hardware thread.
// --speech-engine: the espeak-ng program that speaks summaries (default: espeak-ng on PATH).
// --max-pending-pairings: pairing sessions that may wait for a phone at once (default 1000).
// --calendar: the iCalendar file whose coming meetings a connected workspace's calendar lists
// (an export of a real calendar serves); without one the calendar is empty.
// --live-token-ttl-sec: lifetime of a live-mode token (default 60).
//
// `add-user` makes the user with that e-mail (created when new) a member of the workspace with
// role owner, admin, member or viewer, audited as the operator's change, and prints the member
// as JSON; `mint-session --user <user_id>` (or `--email E`) then signs that user in.

extern "C" {
#include <libavutil/log.h>
}
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "dev_claim_command.h"
#include "dev_embedding.h"
#include "dev_pairing_auto_claimer.h"
#include "dev_pairing_store.h"
#include "dev_server.h"
#include "dev_store.h"
#include "dev_summarizer.h"
#include "dev_transcriber.h"
#include "dev_transcript.h"
#include "kivo_version.h"

namespace {

using kivo::devserver::DevServer;
using kivo::devserver::DevServerOptions;
using kivo::devserver::DevStore;
using kivo::devserver::NoteStore;
using kivo::devserver::ObjectStore;
using kivo::devserver::PairingAutoClaimer;
using kivo::devserver::PairingStore;

constexpr const char* kUsage =
    "usage:\n"
    "  kivo-devserver serve --port P --data DIR [--access-ttl-sec N] [--pairing-ttl-sec N]\n"
    "                       [--presign-ttl-sec N] [--auto-claim] [--transcribe-workers N]\n"
    "                       [--speech-engine PROGRAM] [--max-pending-pairings N]\n"
    "                       [--calendar FILE.ics] [--live-token-ttl-sec N]\n"
    "  kivo-devserver mint-session --data DIR --workspace W [--user U | --email E]\n"
    "                              [--access-ttl-sec N]\n"
    "  kivo-devserver add-user --data DIR --email E --workspace W --role R\n"
    "                          [--display-name N]\n"
    "  kivo-devserver claim URI --workspace W --server URL [--data DIR | --token T]\n"
    "  kivo-devserver transcribe FILE [--workers N]\n"
    "  kivo-devserver --help | --version\n";

struct Args {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
};

// Parses "--name value" pairs and bare "--flag"s; unknown names are an error.
std::optional<Args> parseArgs(int argc, char** argv, const std::set<std::string>& valued,
                              const std::set<std::string>& bare, int first = 2) {
  Args args;
  for (int i = first; i < argc; ++i) {
    const std::string name = argv[i];
    if (bare.count(name)) {
      args.flags.insert(name);
    } else if (valued.count(name) && i + 1 < argc) {
      args.values[name] = argv[++i];
    } else {
      std::cerr << "kivo-devserver: unexpected argument " << name << "\n" << kUsage;
      return std::nullopt;
    }
  }
  return args;
}

std::optional<long long> parseInteger(const std::string& text, long long min, long long max) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

constexpr long long kMaxTranscribeWorkers = 256;

// A worker count: absent means 0 (the transcriber picks); nullopt when malformed.
std::optional<unsigned> workersArg(const Args& args, const std::string& name) {
  const auto it = args.values.find(name);
  if (it == args.values.end()) return 0U;
  const auto value = parseInteger(it->second, 0, kMaxTranscribeWorkers);
  if (!value) {
    std::cerr << "kivo-devserver: " << name << " must be 0.." << kMaxTranscribeWorkers << "\n";
    return std::nullopt;
  }
  return static_cast<unsigned>(*value);
}

std::optional<long long> ttlArg(const Args& args) {
  const auto it = args.values.find("--access-ttl-sec");
  if (it == args.values.end()) return DevServerOptions{}.accessTtlSec;
  auto ttl = parseInteger(it->second, 1, 7LL * 24 * 3600);
  if (!ttl) std::cerr << "kivo-devserver: --access-ttl-sec must be 1..604800\n";
  return ttl;
}

int serve(const Args& args) {
  const auto port =
      args.values.count("--port") ? parseInteger(args.values.at("--port"), 0, 65535) : std::nullopt;
  if (!port || !args.values.count("--data")) {
    std::cerr << "kivo-devserver: serve needs --port 0..65535 and --data DIR\n" << kUsage;
    return 2;
  }
  const auto ttl = ttlArg(args);
  if (!ttl) return 2;
  std::int64_t pairingTtlSec = DevServerOptions{}.pairingTtlSec;
  if (args.values.count("--pairing-ttl-sec")) {
    const auto value = parseInteger(args.values.at("--pairing-ttl-sec"), 1, 24 * 3600);
    if (!value) {
      std::cerr << "kivo-devserver: --pairing-ttl-sec must be 1..86400\n";
      return 2;
    }
    pairingTtlSec = *value;
  }
  std::int64_t maxPendingPairings = DevServerOptions{}.maxPendingPairings;
  if (args.values.count("--max-pending-pairings")) {
    const auto value = parseInteger(args.values.at("--max-pending-pairings"), 1, 1000000);
    if (!value) {
      std::cerr << "kivo-devserver: --max-pending-pairings must be 1..1000000\n";
      return 2;
    }
    maxPendingPairings = *value;
  }
  std::int64_t presignTtlSec = DevServerOptions{}.presignTtlSec;
  if (args.values.count("--presign-ttl-sec")) {
    const auto value = parseInteger(args.values.at("--presign-ttl-sec"), 1, 24 * 3600);
    if (!value) {
      std::cerr << "kivo-devserver: --presign-ttl-sec must be 1..86400\n";
      return 2;
    }
    presignTtlSec = *value;
  }
  std::int64_t liveTokenTtlSec = DevServerOptions{}.liveTokenTtlSec;
  if (args.values.count("--live-token-ttl-sec")) {
    const auto value = parseInteger(args.values.at("--live-token-ttl-sec"), 1, 3600);
    if (!value) {
      std::cerr << "kivo-devserver: --live-token-ttl-sec must be 1..3600\n";
      return 2;
    }
    liveTokenTtlSec = *value;
  }
  const auto transcribeWorkers = workersArg(args, "--transcribe-workers");
  if (!transcribeWorkers) return 2;
  const bool autoClaim = args.flags.count("--auto-claim") > 0;
  std::vector<kivo::devserver::CalendarEvent> calendarEvents;
  if (args.values.count("--calendar")) {
    try {
      calendarEvents = kivo::devserver::loadICalendarFile(args.values.at("--calendar"));
    } catch (const kivo::devserver::CalendarFileError& e) {
      std::cerr << "kivo-devserver: " << e.what() << "\n";
      return 2;
    }
  }

  // Block the stop signals before any thread exists, so every worker inherits the mask and
  // only the waiter below ever sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // FFmpeg's warnings about hostile or broken uploads would flood the log; the transcribe
  // stage reports what matters in its answer.
  av_log_set_level(AV_LOG_ERROR);
  DevStore store(args.values.at("--data"));
  PairingStore pairings(args.values.at("--data"));
  NoteStore notes(args.values.at("--data"));
  ObjectStore objects(args.values.at("--data"));
  kivo::devserver::GoogleStore google(args.values.at("--data"));
  DevServerOptions options;
  options.accessTtlSec = *ttl;
  options.pairingTtlSec = pairingTtlSec;
  options.maxPendingPairings = maxPendingPairings;
  options.presignTtlSec = presignTtlSec;
  options.transcribeWorkers = *transcribeWorkers;
  if (args.values.count("--speech-engine")) {
    options.speechEngine = args.values.at("--speech-engine");
  }
  options.calendarEvents = std::move(calendarEvents);
  options.liveTokenTtlSec = liveTokenTtlSec;
  DevServer server(store, pairings, notes, objects, google, std::move(options));
  const int bound = server.bind(static_cast<int>(*port));

  std::unique_ptr<PairingAutoClaimer> autoClaimer;
  if (autoClaim) {
    std::cerr << "kivo-devserver: AUTO-CLAIM ON: every pairing session is claimed for the dev "
                 "user after 2 s — development only"
              << std::endl;
    autoClaimer = std::make_unique<PairingAutoClaimer>(pairings, store, std::chrono::seconds(2));
  }

  std::thread signalWaiter([&server, stopSignals] {
    int received = 0;
    sigwait(&stopSignals, &received);
    if (received != 0) server.stop();
  });

  std::cout << R"({"event":"listening","base_url":"http://127.0.0.1:)" << bound << "\"}"
            << std::endl;
  const bool ok = server.run();
  // Wake the waiter if the server ended by itself rather than on a signal.
  pthread_kill(signalWaiter.native_handle(), SIGTERM);
  signalWaiter.join();
  autoClaimer.reset();
  std::cerr << "kivo-devserver: stopped" << std::endl;
  return ok ? 0 : 1;
}

int mintSession(const Args& args) {
  if (!args.values.count("--data") || !args.values.count("--workspace")) {
    std::cerr << "kivo-devserver: mint-session needs --data DIR and --workspace W\n" << kUsage;
    return 2;
  }
  const auto ttl = ttlArg(args);
  if (!ttl) return 2;
  if (args.values.count("--user") && args.values.count("--email")) {
    std::cerr << "kivo-devserver: mint-session takes --user U or --email E, not both\n";
    return 2;
  }
  std::string user =
      args.values.count("--user") ? args.values.at("--user") : kivo::devserver::kDevUserId;
  DevStore store(args.values.at("--data"));
  if (args.values.count("--email")) {
    const auto email = kivo::devserver::normalizedEmail(args.values.at("--email"));
    const auto id = email ? store.userIdByEmail(*email) : std::nullopt;
    if (!id) {
      std::cerr << "kivo-devserver: no user with e-mail " << args.values.at("--email") << "\n";
      return 1;
    }
    user = *id;
  }
  try {
    const auto tokens = store.mintSession(user, args.values.at("--workspace"), *ttl);
    std::cout << kivo::devserver::sessionResponseJson(tokens).dump() << std::endl;
  } catch (const std::invalid_argument& e) {
    std::cerr << "kivo-devserver: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

int addUser(const Args& args) {
  for (const char* required : {"--data", "--email", "--workspace", "--role"}) {
    if (!args.values.count(required)) {
      std::cerr << "kivo-devserver: add-user needs --data DIR, --email E, --workspace W and "
                   "--role R\n"
                << kUsage;
      return 2;
    }
  }
  const std::string role = args.values.at("--role");
  if (!kivo::devserver::isRoleName(role)) {
    std::cerr << "kivo-devserver: --role must be owner, admin, member or viewer\n";
    return 2;
  }
  const auto email = kivo::devserver::normalizedEmail(args.values.at("--email"));
  if (!email) {
    std::cerr << "kivo-devserver: --email must be one e-mail address (local@domain)\n";
    return 2;
  }
  const std::string displayName =
      args.values.count("--display-name") ? args.values.at("--display-name") : std::string();
  if (displayName.size() > 120) {
    std::cerr << "kivo-devserver: --display-name is at most 120 bytes\n";
    return 2;
  }
  DevStore store(args.values.at("--data"));
  try {
    const auto member = store.addUser(args.values.at("--workspace"), *email, displayName, role);
    nlohmann::ordered_json json;
    json["user_id"] = member.userId;
    json["email"] = member.email;
    json["workspace_id"] = member.workspaceId;
    json["role"] = member.role;
    json["token_version"] = member.tokenVersion;
    std::cout << json.dump() << std::endl;
  } catch (const std::invalid_argument& e) {
    std::cerr << "kivo-devserver: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int transcribe(int argc, char** argv) {
  if (argc < 3 || std::string(argv[2]).rfind("--", 0) == 0) {
    std::cerr << "kivo-devserver: transcribe needs the audio file first\n" << kUsage;
    return 2;
  }
  const auto args = parseArgs(argc, argv, {"--workers"}, {}, 3);
  if (!args) return 2;
  const auto workers = workersArg(*args, "--workers");
  if (!workers) return 2;
  // Only a regular file: a FIFO or device would have the decoder wait or read forever.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(argv[2], ec))) {
    std::cerr << "kivo-devserver: transcribe reads regular files only\n";
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  kivo::devserver::TranscribeOptions options;
  options.workers = *workers;
  try {
    kivo::devserver::checkRecognizerModel(options.model);
    const auto started = std::chrono::steady_clock::now();
    const auto audio = kivo::devserver::decodeAudioFile(argv[2], options.maxDuration);
    const double decodeSec = secondsSince(started);
    const auto recognising = std::chrono::steady_clock::now();
    kivo::devserver::TranscribeStats stats;
    const auto segments = kivo::devserver::transcribeAudio(audio, options, &stats);
    const double recogniseSec = secondsSince(recognising);
    // The two stages that follow, on this transcript, as the server runs them.
    const auto summarizing = std::chrono::steady_clock::now();
    kivo::devserver::SummaryOptions summaryOptions;
    summaryOptions.deepAnalysis = true;
    const auto summary = kivo::devserver::summarize(segments, summaryOptions);
    const double summarizeSec = secondsSince(summarizing);
    const auto embedding = std::chrono::steady_clock::now();
    std::size_t chunks = 0;
    for (const auto& chunk : kivo::devserver::chunkTranscript(segments)) {
      chunks += kivo::devserver::packVector(kivo::devserver::embedText(chunk.text)).empty() ? 0 : 1;
    }
    const double embedSec = secondsSince(embedding);
    nlohmann::ordered_json timing;
    timing["audio_sec"] = audio.channels.empty()
                              ? 0.0
                              : static_cast<double>(audio.channels[0].size()) / audio.sampleRate;
    timing["channels"] = audio.channels.size();
    timing["speech_sec"] = static_cast<double>(stats.speechMs) / 1000.0;
    timing["pieces"] = stats.pieces;
    timing["workers"] = stats.workers;
    timing["segments"] = segments.size();
    timing["decode_sec"] = decodeSec;
    timing["recognise_sec"] = recogniseSec;
    timing["summary_chars"] = summary.summaryText.size();
    timing["summarize_sec"] = summarizeSec;
    timing["chunks"] = chunks;
    timing["embed_sec"] = embedSec;
    std::cout << timing.dump() << "\n" << kivo::devserver::transcriptJsonl(segments) << std::flush;
  } catch (const kivo::devserver::DecodeError& e) {
    std::cerr << "kivo-devserver: the audio could not be decoded: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}

int claim(int argc, char** argv) {
  if (argc < 3 || std::string(argv[2]).rfind("--", 0) == 0) {
    std::cerr << "kivo-devserver: claim needs the pairing URI first\n" << kUsage;
    return 2;
  }
  const auto args = parseArgs(argc, argv, {"--workspace", "--server", "--data", "--token"}, {}, 3);
  if (!args) return 2;
  if (!args->values.count("--workspace") || !args->values.count("--server")) {
    std::cerr << "kivo-devserver: claim needs --workspace W and --server URL\n" << kUsage;
    return 2;
  }
  kivo::devserver::ClaimCommand command;
  command.uri = argv[2];
  command.workspace = args->values.at("--workspace");
  command.server = args->values.at("--server");
  if (args->values.count("--data")) command.dataDir = args->values.at("--data");
  if (args->values.count("--token")) command.accessToken = args->values.at("--token");
  return kivo::devserver::runClaimCommand(command);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << "kivo-devserver: a local stand-in of the Kivo server for development and tests\n\n"
              << kUsage << "\nSee kivo-devserver(1) for the commands and their options.\n";
    return 0;
  }
  if (command == "--version" || command == "-v") {
    std::cout << "kivo-devserver " << kivo::build_version::kVersionText << "\n";
    return 0;
  }
  try {
    if (command == "serve") {
      const auto args = parseArgs(
          argc, argv,
          {"--port", "--data", "--access-ttl-sec", "--pairing-ttl-sec", "--presign-ttl-sec",
           "--transcribe-workers", "--speech-engine", "--max-pending-pairings", "--calendar",
           "--live-token-ttl-sec"},
          {"--auto-claim"});
      return args ? serve(*args) : 2;
    }
    if (command == "mint-session") {
      const auto args =
          parseArgs(argc, argv, {"--data", "--workspace", "--user", "--email", "--access-ttl-sec"},
                    {});
      return args ? mintSession(*args) : 2;
    }
    if (command == "add-user") {
      const auto args = parseArgs(
          argc, argv, {"--data", "--email", "--workspace", "--role", "--display-name"}, {});
      return args ? addUser(*args) : 2;
    }
    if (command == "claim") return claim(argc, argv);
    if (command == "transcribe") return transcribe(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "kivo-devserver: " << e.what() << std::endl;
    return 1;
  }
  std::cerr << "kivo-devserver: unknown command " << command << "\n" << kUsage;
  return 2;
}
