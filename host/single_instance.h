#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace kivo::host {

// One window per user and data folder. The first start listens on a local socket in the
// user's runtime directory; a later start connects, asks the running one to show its window
// and exits. The socket's folder is the user's alone (0700, the socket 0600), and the only
// message understood is the request to show the window: nothing that names a file, carries
// arguments or runs anything. The request may carry the start's window-activation token
// ("show TOKEN\n", from XDG_ACTIVATION_TOKEN): on Wayland the compositor lets a window take
// the focus only with the token of the launch the user just made.
class SingleInstance final : public QObject {
  Q_OBJECT
public:
  enum class Role {
    Primary,      // this process listens; it owns the window
    Secondary,    // another process owns the window and was asked to show it
    Unavailable,  // no private place for the socket; run alone without the guard
  };

  static constexpr const char* kShowRequest = "show\n";
  // The longest token taken; activation tokens are short opaque words.
  static constexpr qsizetype kMaxActivationTokenBytes = 200;
  static constexpr const char* kShownReply = "ok\n";

  // $RUNTIME/kivo-ai/instance-<digest of the data folder>: another data folder (another
  // XDG_DATA_HOME) is another instance.
  [[nodiscard]] static QString socketPathFor(const QString& runtimeDir, const QString& dataDir);

  explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Becomes the primary or hands over to the running one. Waits at most a few seconds (a
  // running instance that no longer answers is taken over).
  [[nodiscard]] Role claim();

  [[nodiscard]] QString socketPath() const { return m_socketPath; }
  [[nodiscard]] QString lastError() const { return m_error; }

signals:
  // Another start asked for the window; `activationToken` is the token its launcher gave it
  // (empty without one).
  void showRequested(const QString& activationToken);

private:
  [[nodiscard]] bool preparePrivateDir();
  [[nodiscard]] bool askRunningInstance();
  // The token the running instance needs to raise its window for this start: the
  // launcher's XDG_ACTIVATION_TOKEN, taken out of this process's environment.
  [[nodiscard]] static QByteArray takeActivationToken();
  void onNewConnection();

  QString m_socketPath;
  QString m_error;
  QLocalServer* m_server = nullptr;
};

}  // namespace kivo::host
