#pragma once

#include "core/errors/kivo_api_exception.h"
#include "core/models/live_models.h"
#include "core/sync/note_sync_engine.h"
#include "features/recorder/recording_finisher.h"
#include "features/settings/live_mode/live_streaming_status.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kivo {

class BinaryMessenger;
class KivoApiClient;
class LiveFallbackRecording;
class LocalKivoDatabase;
class SimulatedLiveWebSocketSessionHandler;

// What the live mode screen is opened for.
struct GeminiLiveModeConfig {
  QString workspaceId;
  QString noteId;
  // Where the fallback's crash-safe sessions are written; empty means the recorder's default
  // in the application data directory, which survives a reboot.
  QString recordingsDirectory;
  // Called once a fallback recording reached the server as a note, even when the screen is
  // gone by then (the opener reloads its notes).
  std::function<void(const NoteSyncResult&)> onNoteCreated;
};

// The live mode screen's state and actions, without a widget. The live session is a
// connection test: it asks the server for a live token and hands it to a handler that opens
// no socket. When no token can be had it falls back to a microphone recording, after the
// user's disclosure consent (asked once per screen), which becomes a note when stopped.
//
// Destroyed with its screen: a fallback still recording or starting is stopped and kept for
// recovery, a fallback being finished runs on to its note.
class GeminiLiveModeScreenState final : public QObject {
  Q_OBJECT
public:
  static inline const QString kRequestingMessage =
      QStringLiteral("Meminta ephemeral token live dari Cloudflare Worker...");
  static inline const QString kConnectionTestNotice = QStringLiteral(
      "Ini hanya uji koneksi: token live diterima, tetapi Kivo AI belum membuka koneksi "
      "WebSocket dan tidak ada audio yang di-streaming atau direkam.");
  static inline const QString kStoppedLiveMessage = QStringLiteral("Uji koneksi live diakhiri.");
  static inline const QString kFallbackSavedMessage =
      QStringLiteral("Rekaman fallback lokal berhasil disimpan.");
  static inline const QString kFallbackEmptyMessage = QStringLiteral(
      "Rekaman fallback dihentikan sebelum ada audio yang terekam; tidak ada catatan yang dibuat.");
  static inline const QString kFallbackOwedMessage = QStringLiteral(
      "Rekaman fallback lokal berhasil disimpan. Catatan akan disinkronkan otomatis saat server "
      "dapat dijangkau.");
  static inline const QString kFallbackProcessingMessage =
      QStringLiteral("Menghentikan dan memproses rekaman fallback menjadi catatan...");
  static inline const QString kAwaitingConsentMessage = QStringLiteral(
      "Token live gagal diperoleh; rekaman fallback lokal menunggu persetujuan Anda.");
  static inline const QString kConsentDeclinedMessage = QStringLiteral(
      "Rekaman fallback tidak dimulai karena persetujuan perekaman belum diberikan.");
  static inline const QString kFallbackFailedPrefix =
      QStringLiteral("Gagal menginisialisasi fallback lokal: ");
  static inline const QString kFallbackProcessingFailedPrefix =
      QStringLiteral("Gagal memproses rekaman fallback: ");
  static inline const QString kErrorRequestId = QStringLiteral("req_ws_live_err");

  GeminiLiveModeScreenState(std::shared_ptr<KivoApiClient> api,
                            std::shared_ptr<LocalKivoDatabase> database,
                            std::shared_ptr<BinaryMessenger> messenger,
                            RecordingFinishServices services, GeminiLiveModeConfig config,
                            QObject* parent = nullptr);
  ~GeminiLiveModeScreenState() override;

  // "…" and the token's last 4 characters; "…" alone for a token of 4 characters or fewer,
  // whose last 4 would be all of it.
  [[nodiscard]] static QString maskedToken(const QString& token);

  [[nodiscard]] const GeminiLiveModeConfig& config() const { return m_config; }
  [[nodiscard]] LiveStreamingStatus status() const { return m_status; }
  [[nodiscard]] const std::optional<LiveTokenResponse>& lastToken() const { return m_lastToken; }
  [[nodiscard]] const std::optional<KivoApiException>& error() const { return m_error; }
  // Changes whenever the error is set or cleared.
  [[nodiscard]] int errorRevision() const { return m_errorRevision; }
  [[nodiscard]] const std::optional<QString>& statusMessage() const { return m_statusMessage; }
  [[nodiscard]] SimulatedLiveWebSocketSessionHandler* sessionHandler() const { return m_handler; }
  [[nodiscard]] const std::shared_ptr<LiveFallbackRecording>& fallback() const {
    return m_fallback;
  }
  // The token failed and the fallback waits for the user's disclosure consent.
  [[nodiscard]] bool isAwaitingFallbackConsent() const { return m_awaitingConsent; }
  [[nodiscard]] bool hasFallbackConsent() const { return m_consentGiven; }
  // The fallback is being stopped and taken down the finishing road.
  [[nodiscard]] bool isStoppingFallback() const { return m_stoppingFallback; }
  [[nodiscard]] bool canStart() const;
  // The idempotency key of the last token request ("live_" + µs since the epoch).
  [[nodiscard]] const QString& lastIdempotencyKey() const { return m_lastKey; }

  // "Mulai Sesi Live".
  QCoro::Task<void> _startLiveSession();
  // "Hentikan Sesi Live".
  void _stopLiveStreaming();
  // Starts the fallback recording; the consent must have been given.
  QCoro::Task<void> _triggerLocalAacFallback();
  // "Hentikan Rekaman Fallback": one stop at a time; later presses while it runs do nothing.
  QCoro::Task<void> _stopFallbackRecording();
  // The consent card's answer. Given, it holds for the rest of this screen and the fallback
  // starts; declined, nothing records and "Mulai Sesi Live" is offered again.
  void giveFallbackConsent();
  void declineFallbackConsent();

signals:
  void changed();

private:
  [[nodiscard]] QString _nextIdempotencyKey();
  void _setStatus(LiveStreamingStatus status, std::optional<QString> message);

  std::shared_ptr<KivoApiClient> m_api;
  std::shared_ptr<LocalKivoDatabase> m_database;
  std::shared_ptr<BinaryMessenger> m_messenger;
  RecordingFinishServices m_services;
  GeminiLiveModeConfig m_config;
  SimulatedLiveWebSocketSessionHandler* m_handler;

  LiveStreamingStatus m_status = LiveStreamingStatus::idle;
  std::optional<LiveTokenResponse> m_lastToken;
  std::shared_ptr<LiveFallbackRecording> m_fallback;
  std::optional<KivoApiException> m_error;
  int m_errorRevision = 0;
  std::optional<QString> m_statusMessage;
  bool m_awaitingConsent = false;
  bool m_consentGiven = false;
  bool m_startingFallback = false;
  bool m_stoppingFallback = false;
  QString m_lastKey;
  qint64 m_lastKeyMicros = 0;
};

}  // namespace kivo
