/*
 * Runs actions on a single note, such as translation, chat, speech or a move to a folder, and
 * lists or creates custom templates. Methods with a body fill a request struct, wrap its JSON with
 * withBody, build the path and await _sendJson; the answer is then decoded, except for the folder
 * move. Arguments are moved into the request first, and noteId is kept out of those moves because
 * notePath reads it afterwards.
 */
#include "core/network/kivo_api_client.h"

namespace kivo {

namespace {

// Adds the slash itself, so the action comes without one: n1 and translate give
// /v1/notes/n1/translate, while /translate would give a double slash. The action is read as
// Latin-1 and does not go through _pathSegment, so it should be a plain literal.
QString notePath(const QString& noteId, const char* action) {
  return QStringLiteral("/v1/notes/") + KivoApiClient::_pathSegment(noteId) + QLatin1Char('/') +
         QLatin1String(action);
}

// Sets the body alone. The other options keep their defaults, and a caller may still add headers
// to the result before sending it.
SendJsonOptions withBody(nlohmann::ordered_json body) {
  SendJsonOptions options;
  options.body = std::move(body);
  return options;
}

}  // namespace

QCoro::Task<QList<CustomTemplateDto>> KivoApiClient::listCustomTemplates(QString workspaceId) {
  SendJsonOptions options;
  options.queryParameters = {{QStringLiteral("workspace_id"), std::move(workspaceId)}};
  const QString method = QStringLiteral("GET");
  const QString path = QStringLiteral("/v1/templates");
  const nlohmann::ordered_json answer = co_await _sendJson(method, path, std::move(options));
  co_return CustomTemplateDto::listFromJson(answer);
}

QCoro::Task<CustomTemplateDto> KivoApiClient::createCustomTemplate(QString name,
                                                                   QString systemPrompt,
                                                                   QString workspaceId) {
  const CreateCustomTemplateRequest request{std::move(workspaceId), std::move(name),
                                            std::move(systemPrompt)};
  SendJsonOptions options = withBody(request.toJson());
  const QString method = QStringLiteral("POST");
  const QString path = QStringLiteral("/v1/templates");
  const nlohmann::ordered_json answer = co_await _sendJson(method, path, std::move(options));
  co_return CustomTemplateDto::fromJson(answer);
}

QCoro::Task<TranslateNoteResponseDto> KivoApiClient::translateNote(QString noteId,
                                                                   QString sourceScope,
                                                                   QString targetLanguage,
                                                                   QString workspaceId) {
  // The target language comes before the source scope here, the reverse of the parameters. Both
  // are strings, so the compiler would accept the wrong order.
  const TranslateNoteRequest request{std::move(workspaceId), std::move(targetLanguage),
                                     std::move(sourceScope)};
  SendJsonOptions options = withBody(request.toJson());
  const QString method = QStringLiteral("POST");
  const QString path = notePath(noteId, "translate");
  const nlohmann::ordered_json answer = co_await _sendJson(method, path, std::move(options));
  co_return TranslateNoteResponseDto::fromJson(answer);
}

QCoro::Task<GenerateFollowUpEmailResponseDto> KivoApiClient::generateFollowUpEmail(
    QString noteId, QString workspaceId) {
  const GenerateFollowUpEmailRequest request{std::move(workspaceId)};
  SendJsonOptions options = withBody(request.toJson());
  const QString method = QStringLiteral("POST");
  const QString path = notePath(noteId, "generate-email");
  const nlohmann::ordered_json answer = co_await _sendJson(method, path, std::move(options));
  co_return GenerateFollowUpEmailResponseDto::fromJson(answer);
}

QCoro::Task<ListenSummaryTtsResponseDto> KivoApiClient::synthesizeNoteSummaryTts(
    QString idempotencyKey, QString noteId, QString workspaceId) {
  const SynthesizeNoteSummaryTtsRequest request{std::move(workspaceId)};
  SendJsonOptions options = withBody(request.toJson());
  // The assignment replaces the whole header list. To repeat a request the caller has to pass the
  // same key again, since a new key stands for a new run.
  options.extraHeaders = {{QStringLiteral("Idempotency-Key"), std::move(idempotencyKey)}};
  const QString method = QStringLiteral("POST");
  const QString path = notePath(noteId, "tts");
  const nlohmann::ordered_json answer = co_await _sendJson(method, path, std::move(options));
  co_return ListenSummaryTtsResponseDto::fromJson(answer);
}

QCoro::Task<void> KivoApiClient::moveNoteToFolder(std::optional<QString> folderId, QString noteId,
                                                  QString workspaceId) {
  // A missing folder id is handed on as nullopt rather than as an empty string, so toJson can
  // still see that none was given.
  const MoveNoteToFolderRequest request{std::move(workspaceId), std::move(folderId)};
  SendJsonOptions options = withBody(request.toJson());
  const QString method = QStringLiteral("PATCH");
  const QString path = notePath(noteId, "folder");
  // The screen already knows where the note went; the answer only has to be a success.
  (void)co_await _sendJson(method, path, std::move(options));
}

QCoro::Task<ChatResponse> KivoApiClient::chatNote(QStringList mentionedNoteIds, QString message,
                                                  QString noteId, QString workspaceId) {
  // Only this message and the mentioned ids go in with the workspace; earlier turns of the
  // conversation are not passed along. noteId is sent in the path and is not added to the
  // mentioned ids.
  const ChatNoteRequest request{std::move(workspaceId), std::move(message),
                                std::move(mentionedNoteIds)};
  SendJsonOptions options = withBody(request.toJson());
  const QString method = QStringLiteral("POST");
  const QString path = notePath(noteId, "chat");
  const nlohmann::ordered_json answer = co_await _sendJson(method, path, std::move(options));
  co_return ChatResponse::fromJson(answer);
}

}  // namespace kivo
