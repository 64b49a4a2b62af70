#pragma once

// A private Secret Service for one test: its own D-Bus session bus and a gnome-keyring-daemon
// on it, with a fresh login keyring unlocked by a password, all under a scratch folder. The
// developer's own bus and keyring are never touched; both processes stop with the fixture.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace kivo::test {

class SecretServiceFixture final {
public:
  SecretServiceFixture();
  ~SecretServiceFixture();
  SecretServiceFixture(const SecretServiceFixture&) = delete;
  SecretServiceFixture& operator=(const SecretServiceFixture&) = delete;

  // Starts the bus and the keyring and waits until the Secret Service answers on the bus.
  // False (with `error` saying why, logs included) when it cannot be had.
  bool start(QString* error);

  [[nodiscard]] QString busAddress() const;
  // For child processes (kivo-cli): this process's environment on the private bus.
  [[nodiscard]] QProcessEnvironment environment() const;
  // Points this process's own D-Bus users (QtKeychain, libsecret) at the private bus. Must run
  // before anything in the process has connected to a session bus.
  void useInThisProcess() const;

private:
  [[nodiscard]] QProcessEnvironment serviceEnvironment() const;
  [[nodiscard]] bool secretServiceOwned();
  [[nodiscard]] QString logTail() const;
  void stop(std::unique_ptr<QProcess>& process);

  QTemporaryDir m_root;
  std::unique_ptr<QProcess> m_bus;
  std::unique_ptr<QProcess> m_keyring;
  QString m_lastAnswer;
};

}  // namespace kivo::test
