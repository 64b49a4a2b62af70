#pragma once

// What the resume tests share: a kivo-devserver they start, stop and start again on the same
// port and data, spoken fixtures, sessions recorded by kivo-cli and an app registry whose
// scheduler resumes what is owed.
#include "core/database/local_kivo_database.h"
#include "core/providers/service_registry.h"
#include "core/sync/note_sync_scheduler.h"
#include "features/recorder/recording_finisher.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kivo::test {

inline const QString kResumeWorkspace = QStringLiteral("ws_personal");

// One kivo-devserver over a data folder, its request log in `dataDir + ".log"` (appended over
// restarts). Stopped with SIGTERM when destroyed.
class ResumeDevServer final {
public:
  explicit ResumeDevServer(QString dataDir);
  ~ResumeDevServer();
  ResumeDevServer(const ResumeDevServer&) = delete;
  ResumeDevServer& operator=(const ResumeDevServer&) = delete;

  // Serves on `port` (0: any free one), run through `wrapper` (for example {"taskset", "-c",
  // "0"}) when given, with `serveArgs` added to its serve command. False with `error` set when
  // it does not come up.
  bool start(quint16 port, const QStringList& wrapper = {}, QString* error = nullptr,
             const QStringList& serveArgs = {});
  void stop();
  [[nodiscard]] quint16 port() const { return m_port; }
  [[nodiscard]] QString baseUrl() const;
  [[nodiscard]] const QString& dataDir() const { return m_dataDir; }
  // Requests the server logged as "METHOD PATH -> status".
  [[nodiscard]] int requestCount(const QString& method, const QString& path) const;
  [[nodiscard]] QString log() const;

private:
  QString m_dataDir;
  quint16 m_port = 0;
  std::unique_ptr<QProcess> m_process;
};

// A port nothing listens on right now.
quint16 freeLocalPort();

// A session minted for the dev user in the server's data folder: {access_token, refresh_token}.
bool mintSession(const QString& dataDir, const QString& workspace, QString* accessToken,
                 QString* refreshToken);

// `text` spoken by espeak-ng `repeats` times with `pauseMs` of silence after each, as
// 48 kHz mono AAC in ADTS framing (ffmpeg). Empty with `error` set when a tool is missing.
QString spokenAdts(const QString& path, const QString& text, int repeats, int pauseMs,
                   QString* error);

// Records the ADTS file into a crash-safe session with kivo-cli (this process's data
// directory) and returns its session id; empty with `error` set on failure.
QString recordSessionWithCli(const QString& adtsPath, const QString& title, QString* error);

// The session's summary from the store, as the recorder hands it to the finishing road.
RecordingSessionSummary sessionSummary(LocalKivoDatabase& db, const QString& sessionId,
                                       const QString& workspace);

// The app's services over the dev server at `baseUrl`, signed in with the given session, the
// store in this process's data directory and a messenger without native handlers.
struct ResumeRig {
  std::unique_ptr<ServiceRegistry> registry = std::make_unique<ServiceRegistry>();
  std::shared_ptr<LocalKivoDatabase> db;
  std::shared_ptr<NoteSyncScheduler> scheduler;
  RecordingFinishServices services;

  ResumeRig(const QString& baseUrl, const QString& accessToken, const QString& refreshToken);
  ~ResumeRig();
  ResumeRig(const ResumeRig&) = delete;
  ResumeRig& operator=(const ResumeRig&) = delete;

  // The workspace's one note with this title, if it exists.
  std::optional<LocalNoteEntity> noteTitled(const QString& title);
  QList<LocalPendingUpload> pendingUploads();
  std::optional<LocalSyncQueueItem> queueItem(const QString& noteId, const QString& stage);
};

}  // namespace kivo::test
