#pragma once

#include "core/auth/token_storage.h"

#include <QObject>
#include <QString>

#include <chrono>

namespace kivo {

// The session in the desktop's secret store (the Secret Service, or KWallet, through
// QtKeychain), so that pairing once is enough. One entry per server and data folder: a
// session is never sent to a server that did not issue it, and a scratch data folder (a test,
// a second profile) never sees the user's session. The credentials are one JSON secret.
//
// The first read loads the entry; after that the session is served from memory, and every
// write or clear goes to memory and to the store. When no store answers (no session bus, no
// provider, an error, or no answer within the time-out) the session is kept in memory only:
// isPersistent() turns false, persistenceLost() is emitted and the process is warned once that
// the session will not survive a restart. Nothing is ever written to a file or a log.
class SecretStoreTokenStorage final : public QObject, public TokenStorage {
  Q_OBJECT
public:
  static constexpr const char* kServiceName = "Kivo AI";
  static constexpr std::chrono::milliseconds kDefaultTimeout{4000};
  // A secret larger than this is not one of ours; it is ignored rather than parsed.
  static constexpr qsizetype kMaxSecretBytes = 64 * 1024;

  SecretStoreTokenStorage(const QString& apiBaseUrl, const QString& dataDir,
                          std::chrono::milliseconds timeout = kDefaultTimeout,
                          QObject* parent = nullptr);
  ~SecretStoreTokenStorage() override;

  // The entry's key for a server's base URL and a data folder.
  [[nodiscard]] static QString entryKey(const QString& apiBaseUrl, const QString& dataDir);
  // Whether this process may ask a secret store at all: its session bus address is set and
  // not "disabled:". Without one, D-Bus would try to launch a bus of its own (an X11 helper).
  [[nodiscard]] static bool sessionBusConfigured();

  QCoro::Task<std::optional<AuthCredentials>> read() override;
  QCoro::Task<void> write(AuthCredentials credentials) override;
  QCoro::Task<void> clear() override;
  [[nodiscard]] bool isPersistent() const override;

  [[nodiscard]] const QString& key() const { return m_key; }

signals:
  // The store did not answer; from now on this object keeps the session in memory only.
  // `reason` names what failed (never a secret). Emitted once per object.
  void persistenceLost(const QString& reason);
  // The first load finished (however it ended); readers that came meanwhile go on.
  void loadSettled();

private:
  QCoro::Task<void> ensureLoaded();
  void fallBackToMemory(const QString& reason);

  QString m_key;
  std::chrono::milliseconds m_timeout;
  bool m_memoryOnly = false;
  bool m_loaded = false;
  bool m_loading = false;
  std::optional<AuthCredentials> m_credentials;
};

}  // namespace kivo
