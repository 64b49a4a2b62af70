#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kivo::devserver {

class DevStore;
class PairingStore;

// Plays a phone that approves every pairing at once: each new pairing session is claimed for
// the dev user a fixed delay after creation, in the workspace the desktop asked for when the
// dev user belongs to it, else in the personal workspace. Development only: it hands a
// session to anyone who can reach the port.
class PairingAutoClaimer final {
public:
  PairingAutoClaimer(PairingStore& pairings, DevStore& store, std::chrono::milliseconds delay);
  // Stops the worker and waits for it.
  ~PairingAutoClaimer();
  PairingAutoClaimer(const PairingAutoClaimer&) = delete;
  PairingAutoClaimer& operator=(const PairingAutoClaimer&) = delete;

private:
  void run();
  void claimDue();

  PairingStore& pairings_;
  DevStore& store_;
  std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace kivo::devserver
