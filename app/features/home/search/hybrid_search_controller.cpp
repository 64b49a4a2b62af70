/*
 * Runs a query through the local transcript index first and the server second, then folds both
 * answers into one result value. Each half has its own try block, so a failure empties only that
 * half's list. A syntax failure from either half is the exception: it replaces the whole result
 * with the shared warning. Because the halves run in sequence, local hits reach the caller only
 * once the server has answered or failed.
 */
#include "features/home/search/hybrid_search_controller.h"

#include "core/database/local_kivo_database.h"
#include "core/errors/kivo_api_exception.h"
#include "core/network/kivo_api_client.h"

#include <QLoggingCategory>

namespace kivo {

namespace {

Q_LOGGING_CATEGORY(lcSearch, "kivo.search")

bool isSyntaxFailure(const KivoApiException& e) {
  return e.code() == ErrorCode::ftsSyntaxInvalid;
}

}  // namespace

HybridSearchResult::HybridSearchResult(QList<LocalTranscriptSearchHit> offlineHits,
                                       QList<SearchHit> remoteHits,
                                       std::optional<ErrorCode> errorCode,
                                       std::optional<QString> errorMessage)
    : m_offlineHits(std::move(offlineHits)),
      m_remoteHits(std::move(remoteHits)),
      m_errorCode(errorCode),
      m_errorMessage(std::move(errorMessage)) {}

// The static is built on the first call and lives until the program ends, so the returned
// reference stays valid; search() hands out copies of it.
const HybridSearchResult& HybridSearchResult::empty() {
  static const HybridSearchResult result;
  return result;
}

const HybridSearchResult& HybridSearchResult::syntaxError() {
  static const HybridSearchResult result({}, {}, ErrorCode::ftsSyntaxInvalid,
                                         QString::fromUtf8(kSyntaxErrorMessage));
  return result;
}

bool HybridSearchResult::hasHits() const {
  return !m_offlineHits.isEmpty() || !m_remoteHits.isEmpty();
}

HybridSearchController::HybridSearchController(std::shared_ptr<LocalKivoDatabase> database,
                                               std::shared_ptr<KivoApiClient> api)
    : m_database(std::move(database)), m_api(std::move(api)) {}

// The parameters are taken by value so that the coroutine frame owns them across both co_awaits.
// Code after the first suspension must use the local copies and not the members, since the
// controller may be gone by then.
QCoro::Task<HybridSearchResult> HybridSearchController::search(QString query, QString workspaceId) {
  // Copies, so that a bar closed mid-search may drop its controller.
  const std::shared_ptr<LocalKivoDatabase> database = m_database;
  const std::shared_ptr<KivoApiClient> api = m_api;

  const QString trimmed = query.trimmed();
  if (trimmed.isEmpty()) co_return HybridSearchResult::empty();

  // Both halves fail quietly by design: a search that finds nothing locally or cannot reach
  // the server still shows whatever the other half found. The log keeps the reason.
  QList<LocalTranscriptSearchHit> offline;
  try {
    // A missing database takes the same path as a failing one: the reason is logged, the list
    // stays empty and the server is still asked.
    if (!database) throw StateError(QStringLiteral("no local database"));
    offline = co_await database->searchTranscriptOffline(trimmed, workspaceId);
  } catch (const KivoApiException& e) {
    if (isSyntaxFailure(e)) co_return HybridSearchResult::syntaxError();
    qCInfo(lcSearch) << "offline search failed:" << e.toString();
  } catch (const std::exception& e) {
    qCInfo(lcSearch) << "offline search failed:" << e.what();
  } catch (...) {
    qCInfo(lcSearch) << "offline search failed";
  }

  QList<SearchHit> remote;
  try {
    if (!api) throw StateError(QStringLiteral("no API client"));
    remote = co_await api->searchRemote(trimmed, workspaceId);
  } catch (const KivoApiException& e) {
    // Local hits already found are dropped here: with three offline hits and a syntax failure from
    // the server, the caller gets the warning and two empty lists.
    if (isSyntaxFailure(e)) co_return HybridSearchResult::syntaxError();
    qCInfo(lcSearch) << "server search failed:" << e.toString();
  } catch (const std::exception& e) {
    qCInfo(lcSearch) << "server search failed:" << e.what();
  } catch (...) {
    qCInfo(lcSearch) << "server search failed";
  }

  // Also reached when both halves failed. The result then equals empty(), so a caller cannot tell
  // failure from no match; only the log can.
  co_return HybridSearchResult(std::move(offline), std::move(remote));
}

}  // namespace kivo
