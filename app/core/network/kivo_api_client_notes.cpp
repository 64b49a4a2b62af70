/*
 * Reads and creates notes, starts their processing stages and fetches workspaces and AI settings.
 * The transcribe, summarize and embed stages take one route: fill the request, let stageOptions
 * add the idempotency key, and POST to the note's path. The reads use GET and, apart from the
 * workspace list, carry the workspace id in the query. No stage method starts or waits for another
 * stage, so their order is up to the caller.
 */
#include "core/network/kivo_api_client.h"

namespace kivo {

namespace {

// Being const, these cannot be moved from, so passing them to _sendJson leaves them intact for the
// next call. The path and options are built afresh in each method and are given away instead.
const QString kGet = QStringLiteral("GET");
const QString kPost = QStringLiteral("POST");
const QString kWorkspaceId = QStringLiteral("workspace_id");

// A processing stage: the key rides in the header so the server can tell a retry from a new
// run; it never goes in the body, where the server would take it for stage input.
SendJsonOptions stageOptions(const QString& idempotencyKey, wire::Json body) {
  SendJsonOptions options;
  options.extraHeaders.emplace_back(QStringLiteral("Idempotency-Key"), idempotencyKey);
  options.body = std::move(body);
  return options;
}

// The tail brings its own slash, and an empty one names the note itself: n1 alone gives
// /v1/notes/n1, and n1 with /embed gives /v1/notes/n1/embed.
QString notePath(const QString& noteId, const QString& tail = {}) {
  return QStringLiteral("/v1/notes/") + KivoApiClient::_pathSegment(noteId) + tail;
}

}  // namespace

QCoro::Task<QList<NoteRecordDto>> KivoApiClient::listNotes(QString workspaceId) {
  SendJsonOptions options;
  // Asks for 50 notes and sends no offset or cursor, so a caller cannot page past them with this
  // method.
  options.queryParameters = {{kWorkspaceId, workspaceId},
                             {QStringLiteral("limit"), QStringLiteral("50")}};
  QString path = QStringLiteral("/v1/notes");
  const wire::Json answer = co_await _sendJson(kGet, std::move(path), std::move(options));
  co_return NoteRecordDto::listFromJson(answer);
}

// Takes the finished request from the caller and adds nothing to it, neither a query, a header nor
// a workspace id. Whatever the server needs must be set before the call.
QCoro::Task<CreateNoteResponse> KivoApiClient::createNote(CreateNoteRequest request) {
  SendJsonOptions options;
  options.body = request.toJson();
  QString path = QStringLiteral("/v1/notes");
  const wire::Json answer = co_await _sendJson(kPost, std::move(path), std::move(options));
  co_return CreateNoteResponse::fromJson(answer);
}

QCoro::Task<TranscribeStageResponse> KivoApiClient::transcribeNote(
    QString idempotencyKey, std::optional<QString> modeOverride, QString noteId,
    QString workspaceId) {
  TranscribeNoteRequest request;
  request.workspaceId = std::move(workspaceId);
  request.modeOverride = std::move(modeOverride);
  SendJsonOptions options = stageOptions(idempotencyKey, request.toJson());
  QString path = notePath(noteId, QStringLiteral("/transcribe"));
  const wire::Json answer = co_await _sendJson(kPost, std::move(path), std::move(options));
  co_return TranscribeStageResponse::fromJson(answer);
}

// The optional values come last here, whereas transcribeNote and embedNote take modeOverride
// second. A QString converts to std::optional<QString>, so four plain strings in this order would
// also compile against those two, and the note id would be sent as the mode override.
QCoro::Task<SummarizeStageResponse> KivoApiClient::summarizeNote(
    QString idempotencyKey, QString noteId, QString workspaceId,
    std::optional<QString> modeOverride, std::optional<QString> templateId, bool deepAnalysis) {
  SummarizeNoteRequest request;
  request.workspaceId = std::move(workspaceId);
  request.modeOverride = std::move(modeOverride);
  request.templateId = std::move(templateId);
  request.deepAnalysis = deepAnalysis;
  SendJsonOptions options = stageOptions(idempotencyKey, request.toJson());
  QString path = notePath(noteId, QStringLiteral("/summarize"));
  const wire::Json answer = co_await _sendJson(kPost, std::move(path), std::move(options));
  co_return SummarizeStageResponse::fromJson(answer);
}

QCoro::Task<EmbedStageResponse> KivoApiClient::embedNote(QString idempotencyKey,
                                                         std::optional<QString> modeOverride,
                                                         QString noteId, QString workspaceId) {
  EmbedNoteRequest request;
  request.workspaceId = std::move(workspaceId);
  request.modeOverride = std::move(modeOverride);
  SendJsonOptions options = stageOptions(idempotencyKey, request.toJson());
  QString path = notePath(noteId, QStringLiteral("/embed"));
  const wire::Json answer = co_await _sendJson(kPost, std::move(path), std::move(options));
  co_return EmbedStageResponse::fromJson(answer);
}

QCoro::Task<NoteDetailResponse> KivoApiClient::getNoteDetail(QString noteId, QString workspaceId) {
  SendJsonOptions options;
  options.queryParameters = {{kWorkspaceId, workspaceId}};
  QString path = notePath(noteId);
  const wire::Json answer = co_await _sendJson(kGet, std::move(path), std::move(options));
  co_return NoteDetailResponse::fromJson(answer);
}

QCoro::Task<PlaybackUrlResponse> KivoApiClient::getPlaybackUrl(QString noteId,
                                                               QString workspaceId,
                                                               QString asset) {
  SendJsonOptions options;
  // The asset name is passed on as given, with no check against a set of known names.
  options.queryParameters = {{kWorkspaceId, workspaceId}, {QStringLiteral("asset"), asset}};
  QString path = notePath(noteId, QStringLiteral("/playback-url"));
  const wire::Json answer = co_await _sendJson(kGet, std::move(path), std::move(options));
  co_return PlaybackUrlResponse::fromJson(answer);
}

// Needs no workspace id, so it can be called before a workspace has been chosen.
QCoro::Task<QList<WorkspaceSummary>> KivoApiClient::listWorkspaces() {
  SendJsonOptions options;
  QString path = QStringLiteral("/v1/workspaces");
  const wire::Json answer = co_await _sendJson(kGet, std::move(path), std::move(options));
  co_return WorkspaceSummary::listFromJson(answer);
}

QCoro::Task<AiSettingsResponse> KivoApiClient::getAiSettings(QString workspaceId) {
  SendJsonOptions options;
  options.queryParameters = {{kWorkspaceId, workspaceId}};
  QString path = QStringLiteral("/v1/settings/ai");
  const wire::Json answer = co_await _sendJson(kGet, std::move(path), std::move(options));
  co_return AiSettingsResponse::fromJson(answer);
}

}  // namespace kivo
