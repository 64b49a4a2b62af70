/*
 * Claims due pairing sessions for the dev user from a background thread. The thread wakes at a
 * fixed tick, runs one claiming pass and sleeps again until the destructor raises the stop flag
 * and joins it. The mutex guards only that flag.
 */
#include "dev_pairing_auto_claimer.h"

#include <exception>
#include <iostream>

#include "dev_pairing_store.h"
#include "dev_store.h"

namespace kivo::devserver {
namespace {

constexpr const char* kPersonalWorkspace = "ws_personal";
// How often the worker looks for sessions that became due; well under the client's 2 s poll.
constexpr std::chrono::milliseconds kTick{200};

}  // namespace

PairingAutoClaimer::PairingAutoClaimer(PairingStore& pairings, DevStore& store,
                                       std::chrono::milliseconds delay)
    : pairings_(pairings), store_(store), delay_(delay) {
  // Started in the body, once all members are initialised, since run() uses them at once.
  worker_ = std::thread([this] { run(); });
}

PairingAutoClaimer::~PairingAutoClaimer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void PairingAutoClaimer::run() {
  std::unique_lock lock(mutex_);
  // Returns false on a timeout, which runs a pass, and true once stopping_ is set, which ends the
  // loop.
  while (!wake_.wait_for(lock, kTick, [this] { return stopping_; })) {
    // Released during the pass so the destructor can set the flag without waiting for the claims.
    lock.unlock();
    try {
      claimDue();
    } catch (const std::exception& e) {
      // Keep going: a busy database now is no reason to stop claiming later sessions.
      std::cerr << "devserver: auto-claim failed: " << e.what() << std::endl;
    }
    lock.lock();
  }
}

void PairingAutoClaimer::claimDue() {
  // With a delay of 1500 ms at time 10000, the cutoff is 8500.
  const std::int64_t dueBefore = PairingStore::nowMs() - delay_.count();
  for (const PairingSessionRow& row : pairings_.pendingCreatedBefore(dueBefore)) {
    const std::string workspace =
        !row.requestedWorkspaceId.empty() && store_.isMember(kDevUserId, row.requestedWorkspaceId)
            ? row.requestedWorkspaceId
            : std::string(kPersonalWorkspace);
    // The session's own challenge is handed back, as a phone would after scanning it. An exception
    // here ends the pass; the next tick tries again.
    const auto outcome = pairings_.claim(row.id, row.codeChallenge, kDevUserId, workspace);
    if (outcome == PairingStore::ClaimOutcome::claimed) {
      std::cerr << "devserver: auto-claimed a pairing session for " << kDevUserId << " in "
                << workspace << std::endl;
    }
  }
}

}  // namespace kivo::devserver
