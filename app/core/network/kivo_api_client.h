#pragma once

#include "core/auth/auth_credentials.h"
#include "core/errors/kivo_api_exception.h"
#include "core/models/admin_models.h"
#include "core/models/calendar_models.h"
#include "core/models/chat_models.h"
#include "core/models/folder_models.h"
#include "core/models/google_models.h"
#include "core/models/live_models.h"
#include "core/models/note_action_models.h"
#include "core/models/note_models.h"
#include "core/models/pairing_models.h"
#include "core/models/search_models.h"
#include "core/models/workspace_admin_models.h"
#include "core/network/http_types.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QTemporaryFile;

namespace kivo {

class TokenStorage;

// The single gateway to the Kivo server's HTTP API under /v1/. Builds URLs from the base
// URL, adds the JSON and bearer headers, sends under a fixed time-out, turns every error
// answer into a KivoApiException and renews the session once, transparently, when the
// server reports a revoked access token.
//
// Failures: KivoApiException (error answers, no session), TimeoutError (no answer within the
// time-out), NetworkError (transport failures, or the HTTP client was closed at shutdown),
// FormatException (a 2xx body that is not UTF-8 JSON), WireTypeError (a required response
// key missing or mistyped), ArgumentError (a URL or path that cannot be sent safely).
//
// Endpoint methods are grouped by family, each family defined in its own .cpp file.
// Underscored members are the transport the endpoint methods share; they are public so
// that tests and the fuzz target can drive them directly, but screens never call them.
class KivoApiClient final : public QObject {
  Q_OBJECT
public:
  // A request fails when nothing moves for this long: no answer, no byte of it, no byte of
  // the body going out. Counted from the last progress, so a long recording's upload on an
  // ordinary uplink (an hour of audio is some 30 MB) is not cut off half-way.
  static constexpr std::chrono::milliseconds kRequestTimeout{30000};
  // However steadily it moves, no one request lasts longer than this (a server trickling its
  // answer byte by byte cannot hold a request open for ever).
  static constexpr std::chrono::milliseconds kRequestCeiling{30 * 60 * 1000};

  // `baseUrl` is an http(s) origin, optionally with a path prefix; one trailing "/" is
  // dropped. Throws ArgumentError when it is not an absolute http(s) URL with a host.
  KivoApiClient(const QString& baseUrl, std::shared_ptr<QNetworkAccessManager> http,
                std::shared_ptr<TokenStorage> tokenStorage, QObject* parent = nullptr);
  ~KivoApiClient() override;

  [[nodiscard]] const QUrl& baseUrl() const noexcept { return m_baseUrl; }
  [[nodiscard]] const std::shared_ptr<TokenStorage>& tokenStorage() const noexcept {
    return m_tokenStorage;
  }

  // Replaces the 30-second time-out so tests need not wait half a minute.
  void setRequestTimeoutForTesting(std::chrono::milliseconds timeout) { m_timeout = timeout; }
  void setRequestCeilingForTesting(std::chrono::milliseconds ceiling) { m_ceiling = ceiling; }

  // ---- Session -------------------------------------------------------------------------

  // Fresh credentials from POST /v1/auth/refresh. Single-flight: callers that arrive while a
  // refresh runs share it and all see its result or its failure. A refusal (401 or
  // TOKEN_REVOKED) clears the stored credentials.
  QCoro::Task<AuthCredentials> refreshSession();

  // ---- Raw transfers (no Authorization, same time-out and error decoding) ---------------

  // PUT of the bytes with the single header Content-Type: audio/mp4. Qt itself adds
  // Host, Content-Length, Connection, Accept-Encoding, Accept-Language and User-Agent;
  // nothing else (no Accept, no Authorization, no cookies) is sent.
  // `onProgress`, when given, hears how much of the audio has gone out so far.
  QCoro::Task<void> uploadToPresignedUrl(QByteArray bytes, QString url,
                                         UploadProgressCallback onProgress = {});
  // GET with no headers of our own; the body as UTF-8 text (FormatException when it is not).
  // A body larger than kMaxTextDownloadBytes fails with NetworkError.
  QCoro::Task<QString> downloadText(QString url);
  // The same GET, with the body streamed into a new private (0600) temporary file as it
  // arrives, so a long transcript never sits whole in memory. Returns the file, open and
  // positioned at its start; it is removed when the pointer is dropped. A body larger than
  // `maxBytes` fails with NetworkError (and leaves no file); the content is not checked here.
  QCoro::Task<std::unique_ptr<QTemporaryFile>> downloadToTemporaryFile(
      QString url, qint64 maxBytes = kMaxTranscriptDownloadBytes);

  // ---- Transport -------------------------------------------------------------------------

  // The request URL: the base URL's path followed by `path` ("/" prefixed when missing),
  // then the query in the given order, each key and value percent-encoded; no "?" for an
  // empty query. Throws ArgumentError when a path segment is "." or "..": the URL parser
  // would turn an encoded %2E back into a dot, and the request would address another
  // resource.
  [[nodiscard]] QUrl _endpoint(const QString& path, const QueryParameters& query = {}) const;

  // `id` percent-encoded as exactly one path segment: letters, digits, "-", "_", "." and
  // "~" stay, everything else (including "/", "?", "#", "%", space, non-ASCII) is %XX of its
  // UTF-8 bytes; "." and ".." become %2E and %2E%2E, which _endpoint then refuses. Ordinary
  // ids pass unchanged.
  [[nodiscard]] static QString _pathSegment(const QString& id);

  // Sends one request and returns the answer whatever its status. `method` is upper-cased
  // and must be GET, POST, PUT, PATCH or DELETE (else UnsupportedError "Unsupported HTTP
  // method: " + method as given); GET never sends a body. Throws TimeoutError when no
  // answer completes within the time-out (the request is aborted) and NetworkError for
  // transport failures.
  //
  // Bodies are never buffered without bound: a 2xx body larger than `limits.maxBodyBytes`
  // (by its Content-Length, or by the bytes counted as they arrive) stops the transfer and
  // fails with NetworkError; an error body is kept up to kMaxErrorBodyBytes and the rest is
  // not read. With `limits.sink`, a 2xx body goes there instead of into the answer
  // (FileSystemException when writing it fails). `onUploadProgress` hears the request body
  // go out.
  QCoro::Task<HttpResponse> _dispatch(QString method, QUrl url, HttpHeaders headers,
                                      std::optional<QByteArray> body = std::nullopt,
                                      AnswerLimits limits = {},
                                      UploadProgressCallback onUploadProgress = {});

  // One JSON call: headers, session, time-out, error decoding and the one renewal. Returns
  // the answer's JSON object, or an empty object for an empty, array or scalar body.
  // Call it with named locals, `co_await _sendJson(method, path, std::move(options))`:
  // g++ 12 destroys an aggregate temporary written inside a co_await expression twice.
  QCoro::Task<nlohmann::ordered_json> _sendJson(QString method, QString path,
                                                SendJsonOptions options = {});

  // The exception for a non-2xx answer with this body.
  [[nodiscard]] static KivoApiException _decodeHttpError(int status, const QByteArray& body);

  // Endpoint methods below: put every id into a path through _pathSegment, build the
  // SendJsonOptions as a named local, and read answers with the strict readers of
  // core/models/wire_json.h (a missing required key is a WireTypeError, not a crash).

  // ==== Notes and processing ============================================================
  // Defined in kivo_api_client_notes.cpp.

  // GET /v1/notes?workspace_id=…&limit=50: the answer's `notes` list, else its `items`
  // list, else none; non-object elements are skipped.
  QCoro::Task<QList<NoteRecordDto>> listNotes(QString workspaceId);
  // POST /v1/notes with the request's JSON (key order fixed by CreateNoteRequest::toJson).
  QCoro::Task<CreateNoteResponse> createNote(CreateNoteRequest request);
  // The three processing stages. The idempotency key goes in the Idempotency-Key header only;
  // a retried stage must send the key of its first attempt so the server runs it once.
  // POST /v1/notes/{noteId}/transcribe {workspace_id, mode_override when given}.
  QCoro::Task<TranscribeStageResponse> transcribeNote(QString idempotencyKey,
                                                      std::optional<QString> modeOverride,
                                                      QString noteId, QString workspaceId);
  // POST /v1/notes/{noteId}/summarize {workspace_id, mode_override and template_id when
  // given, deep_analysis: true only when requested}.
  QCoro::Task<SummarizeStageResponse> summarizeNote(
      QString idempotencyKey, QString noteId, QString workspaceId,
      std::optional<QString> modeOverride = std::nullopt,
      std::optional<QString> templateId = std::nullopt, bool deepAnalysis = false);
  // POST /v1/notes/{noteId}/embed {workspace_id, mode_override when given}.
  QCoro::Task<EmbedStageResponse> embedNote(QString idempotencyKey,
                                            std::optional<QString> modeOverride, QString noteId,
                                            QString workspaceId);
  // GET /v1/notes/{noteId}?workspace_id=…: the note with its summary and action items.
  QCoro::Task<NoteDetailResponse> getNoteDetail(QString noteId, QString workspaceId);
  // GET /v1/notes/{noteId}/playback-url?workspace_id=…&asset=…: a short-lived URL of one of
  // the note's stored objects. The default "transcript" is the JSON Lines transcript (fetch it
  // with downloadText); "audio" is the note's trimmed recording for the player.
  QCoro::Task<PlaybackUrlResponse> getPlaybackUrl(QString noteId, QString workspaceId,
                                                  QString asset = QStringLiteral("transcript"));
  // GET /v1/workspaces: the `workspaces` list; absent is empty, non-objects are skipped.
  QCoro::Task<QList<WorkspaceSummary>> listWorkspaces();
  // GET /v1/settings/ai?workspace_id=…: the workspace's AI plan, quota and Drive folder.
  QCoro::Task<AiSettingsResponse> getAiSettings(QString workspaceId);

  // ==== End of notes and processing =====================================================

  // ==== Note actions: templates, translate, e-mail, TTS, folder move, chat ==============
  // Defined in kivo_api_client_note_actions.cpp.

  // GET /v1/templates?workspace_id=…: the workspace's summary templates, in server order.
  QCoro::Task<QList<CustomTemplateDto>> listCustomTemplates(QString workspaceId);
  // POST /v1/templates: the created template.
  QCoro::Task<CustomTemplateDto> createCustomTemplate(QString name, QString systemPrompt,
                                                      QString workspaceId);
  // POST /v1/notes/{noteId}/translate. `sourceScope` is "summary" or "both"; the language is
  // sent exactly as the user picked it ("English", "Bahasa Indonesia", …).
  QCoro::Task<TranslateNoteResponseDto> translateNote(QString noteId, QString sourceScope,
                                                      QString targetLanguage, QString workspaceId);
  // POST /v1/notes/{noteId}/generate-email: a formal draft that includes the action items.
  QCoro::Task<GenerateFollowUpEmailResponseDto> generateFollowUpEmail(QString noteId,
                                                                      QString workspaceId);
  // POST /v1/notes/{noteId}/tts with the key in the Idempotency-Key header only.
  QCoro::Task<ListenSummaryTtsResponseDto> synthesizeNoteSummaryTts(QString idempotencyKey,
                                                                    QString noteId,
                                                                    QString workspaceId);
  // PATCH /v1/notes/{noteId}/folder; no folder moves the note to the workspace root (sent as
  // folder_id null). The answer is not read.
  QCoro::Task<void> moveNoteToFolder(std::optional<QString> folderId, QString noteId,
                                     QString workspaceId);
  // POST /v1/notes/{noteId}/chat; mentioned_note_ids is sent only when a note is mentioned.
  QCoro::Task<ChatResponse> chatNote(QStringList mentionedNoteIds, QString message, QString noteId,
                                     QString workspaceId);
  // ==== End of note actions =============================================================

  // ==== Search ==========================================================================
  // Defined in kivo_api_client_search.cpp.

  // POST /v1/search {workspace_id, query, limit: 20}. The query goes as given (the caller
  // trims it; the server has its own query language, so it is not sanitised here). The hits
  // keep the server's order; a missing or null `hits` is an empty list, non-objects are
  // skipped, and one malformed hit fails the call with WireTypeError.
  QCoro::Task<QList<SearchHit>> searchRemote(QString query, QString workspaceId);

  // ==== End of search ===================================================================

  // ==== Pairing =========================================================================
  // Defined in kivo_api_client_pairing.cpp.

  // POST /v1/pairing/qr-session without a session (the desktop has none yet): the new
  // pairing session for this PKCE challenge, announced as "Kivo AI Desktop/Web" on "macos".
  QCoro::Task<QrPairingSessionResponse> createQrPairingSession(QString codeChallenge);
  // POST /v1/pairing/poll without a session. A 2xx answer may still carry an expiry or a
  // verifier mismatch, thrown as KivoApiException (QrPairingPollResponse::fromAnswer); an
  // error answer for a session already used is rethrown as qrSessionExpired "CONSUMED"
  // (QrPairingPollResponse::mapPollError). When the session is claimed with tokens they are
  // written to the token storage before this returns.
  QCoro::Task<QrPairingPollResponse> pollQrPairingSession(QString codeVerifier, QString sessionId);
  // GET /v1/pairing/session/{sessionId} without a session: what the phone shows before it
  // claims.
  QCoro::Task<QrPairingSessionInfoResponse> getQrPairingSessionInfo(QString sessionId);
  // POST /v1/pairing/claim with the phone's own session (renewed once when revoked).
  QCoro::Task<ClaimQrPairingSessionResponse> claimQrPairingSession(QString codeChallenge,
                                                                   QString sessionId,
                                                                   QString workspaceId);
  // ==== End of pairing ==================================================================

  // ==== Google integration and calendar =================================================
  // Defined in kivo_api_client_google.cpp.

  // POST /v1/integrations/google/oauth-start: opens an OAuth flow whose redirect lands on our
  // loopback listener. The challenge is the S256 form of the verifier; no method is sent.
  QCoro::Task<StartGoogleOAuthDto> startGoogleOAuth(QString codeChallenge, QString redirectUri,
                                                    QString state, QString workspaceId);
  // GET /v1/integrations/google/status?workspace_id=...
  QCoro::Task<GoogleWorkspaceStatusDto> getGoogleWorkspaceStatus(QString workspaceId);
  // POST /v1/integrations/google/connect: hands the consent's code, verifier and redirect URI
  // to the server, which exchanges them. Empty `scopes` sends defaultGoogleOAuthScopes().
  QCoro::Task<GoogleWorkspaceStatusDto> connectGoogleWorkspace(QString code, QString codeVerifier,
                                                               QString redirectUri,
                                                               QStringList scopes,
                                                               QString workspaceId);
  // DELETE /v1/integrations/google/disconnect?workspace_id=...
  QCoro::Task<GoogleWorkspaceStatusDto> disconnectGoogleWorkspace(QString workspaceId);
  // POST /v1/notes/{noteId}/export-gdoc with {workspace_id}.
  QCoro::Task<ExportGoogleDocResultDto> exportNoteToGoogleDocs(QString noteId, QString workspaceId);
  // GET /v1/calendar/events?workspace_id=...
  QCoro::Task<CalendarEventsResultDto> listCalendarEvents(QString workspaceId);
  // ==== End of Google integration and calendar ==========================================

  // ==== Administration: AI settings, BYOK, policy, members, audit, metrics ==============
  // Defined in kivo_api_client_admin.cpp.

  // PUT /v1/settings/ai/byok-key. `apiKey` is sent trimmed, as "" when blank (the mode and
  // tier change while the stored key stays).
  QCoro::Task<ByokKeyUpdateResponse> updateByokKey(AiMode mode, QString apiKey, QString keyTierHint,
                                                   QString workspaceId);
  // POST /v1/settings/ai/test-key. A blank or absent candidate makes the server test the key
  // it stores. Rate-limited tests fail with TEST_KEY_RATE_LIMITED.
  QCoro::Task<TestKeyResponse> testByokKey(std::optional<QString> apiKeyCandidate,
                                           QString keyTierHint, QString workspaceId);
  // PATCH /v1/workspaces/{workspaceId}/system-audio-policy.
  QCoro::Task<UpdateSystemAudioPolicyResponse> updateWorkspaceSystemAudioPolicy(
      bool allowed, QString workspaceId);
  // GET /v1/workspaces/{workspaceId}/members: the `members` list.
  QCoro::Task<QList<WorkspaceMemberDto>> listWorkspaceMembers(QString workspaceId);
  // GET /v1/workspaces/{workspaceId}/audit-logs?limit=15: the `logs` list in the server's
  // order.
  QCoro::Task<QList<AdminAuditLogDto>> listAdminAuditLogs(QString workspaceId);
  // GET /v1/workspaces/{workspaceId}/metrics.
  QCoro::Task<WorkspaceTelemetryMetricsDto> getWorkspaceTelemetryMetrics(QString workspaceId);
  // POST /v1/workspaces/{workspaceId}/members; the answer is the new member. The display name
  // is sent trimmed and only when not blank; policies always start as "inherit".
  QCoro::Task<WorkspaceMemberDto> inviteWorkspaceMember(std::optional<QString> displayName,
                                                        QString email, RoleType role,
                                                        QString workspaceId);
  // DELETE /v1/workspaces/{workspaceId}/members/{userId}; the answer's body is ignored.
  QCoro::Task<void> removeWorkspaceMember(QString userId, QString workspaceId);
  // POST /v1/workspaces/{workspaceId}/members/{userId}/revoke-sessions, without a body.
  QCoro::Task<RevokeMemberSessionsResultDto> revokeMemberSessions(QString userId,
                                                                  QString workspaceId);
  // ==== End of administration ===========================================================

  // ==== Live and folders ================================================================
  // Defined in kivo_api_client_misc.cpp.

  // POST /v1/notes/{noteId}/live-token {workspace_id}; the caller makes the idempotency key
  // ("live_" + microseconds since the epoch), which goes in the Idempotency-Key header only.
  QCoro::Task<LiveTokenResponse> issueLiveToken(QString idempotencyKey, QString noteId,
                                                QString workspaceId);
  // GET /v1/folders?workspace_id=…: the `folders` list; absent is empty, non-objects skipped.
  QCoro::Task<QList<FolderDto>> listFolders(QString workspaceId);
  // POST /v1/folders {workspace_id, name, is_shared}: the created folder.
  QCoro::Task<FolderDto> createFolder(bool isShared, QString name, QString workspaceId);

  // ==== End of live and folders =========================================================

  // Whether the last request that ended got no answer at all (transport failure or
  // time-out); false again once any answer arrives.
  [[nodiscard]] bool serverUnreachable() const noexcept { return m_unreachable; }

signals:
  // A request ended without any answer from the server (transport failure or time-out),
  // after the one before it had an answer.
  void serverLost();
  // An answer (any HTTP status) arrived after serverLost: the server can be reached again.
  // The sync scheduler runs everything that waits for it at once.
  void serverReachable();

private:
  void _noteReachability(bool answered);

  QCoro::Task<void> _runRefresh(std::shared_ptr<QPromise<AuthCredentials>> promise);
  QCoro::Task<AuthCredentials> _refreshCredentials();
  QCoro::Task<HttpResponse> _sendRaw(QString method, QString url, HttpHeaders headers,
                                     std::optional<QByteArray> body, AnswerLimits limits,
                                     UploadProgressCallback onUploadProgress = {});

  QUrl m_baseUrl;
  std::shared_ptr<QNetworkAccessManager> m_http;
  std::shared_ptr<TokenStorage> m_tokenStorage;
  std::chrono::milliseconds m_timeout = kRequestTimeout;
  std::chrono::milliseconds m_ceiling = kRequestCeiling;
  // The refresh every revoked-token retry waits on, while one runs.
  std::optional<QFuture<AuthCredentials>> m_refreshInFlight;
  bool m_unreachable = false;
};

}  // namespace kivo
