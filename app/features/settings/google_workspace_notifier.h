#pragma once

#include "features/settings/google_workspace_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>

namespace kivo {

class GoogleOAuthConsentControl;
class GoogleOAuthConsentService;
class KivoApiClient;

// One workspace's Google connection: the status the server reports, the coming calendar
// events, the last export and the last error, and the operations on the connection. Every
// change replaces the state and emits changed().
//
// Operations may overlap (a refresh while a consent waits in the browser): the loading flag
// stays up while any of them runs, and a status answer is applied only when no answer to a
// request sent later was applied before it. A failure is reported as one; nothing is made up
// when the server has no answer.
class GoogleWorkspaceNotifier final : public QObject {
  Q_OBJECT
public:
  // Starts with the workspace's profile (not connected) and schedules the first refresh.
  // consent may be null: connecting then reports that consent is unavailable.
  GoogleWorkspaceNotifier(QString workspaceId, std::shared_ptr<KivoApiClient> api,
                          std::shared_ptr<GoogleOAuthConsentService> consent,
                          QObject* parent = nullptr);
  ~GoogleWorkspaceNotifier() override;

  [[nodiscard]] const QString& workspaceId() const { return m_workspaceId; }
  [[nodiscard]] const GoogleWorkspaceState& state() const { return m_state; }

  QCoro::Task<void> refresh();
  // Runs the consent in the browser and registers its code with the server.
  QCoro::Task<void> connect();
  QCoro::Task<void> disconnect();
  QCoro::Task<void> toggleConnection();
  // Ends a consent that waits for the browser; the card returns to where it was.
  void cancelConnect();
  // The document the note was exported to; fails with the server's error, a transport
  // failure, or the local not-connected error (412) when no account is connected.
  QCoro::Task<ExportGoogleDocResultDto> exportNoteToGoogleDocs(QString noteId);

  // Text on the card and calendar for a failure: the server's message or the mapped one.
  [[nodiscard]] static QString describe(const std::exception_ptr& failure);

signals:
  void changed();
  // A refresh ended (an export waiting for the first status joins it).
  void refreshFinished();

private:
  void apply(const GoogleWorkspaceState::Changes& changes);
  // An operation that shows as loading starts; clears the error.
  void beginLoading();
  // It ends: its changes are applied with the loading flag of what still runs.
  void endLoading(GoogleWorkspaceState::Changes changes);
  // Whether a status answer to request `ticket` may be applied; marks it applied when so.
  [[nodiscard]] bool takeStatus(quint64 ticket);
  [[nodiscard]] GoogleWorkspaceStatusDto disconnectedStatus() const;

  QString m_workspaceId;
  std::shared_ptr<KivoApiClient> m_api;
  std::shared_ptr<GoogleOAuthConsentService> m_consent;
  GoogleWorkspaceState m_state;
  bool m_statusSeen = false;
  int m_loadingOperations = 0;
  int m_refreshesRunning = 0;
  quint64 m_statusRequests = 0;
  quint64 m_appliedStatus = 0;
  std::shared_ptr<GoogleOAuthConsentControl> m_consentControl;
};

}  // namespace kivo
