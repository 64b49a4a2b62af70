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

// Without a session the server half is simply not asked: a local search is all there is.
bool isSignedOut(const KivoApiException& e) {
  return e.code() == ErrorCode::unauthorized && e.requestId() == QLatin1String("req_local_auth");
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

HybridSearchResult HybridSearchResult::withFailure(std::exception_ptr failure) const {
  HybridSearchResult result = *this;
  result.m_failure = std::move(failure);
  return result;
}

HybridSearchResult HybridSearchResult::withRankedOfflineMatches(qint64 ranked) const {
  HybridSearchResult result = *this;
  result.m_rankedOfflineMatches = ranked;
  return result;
}

bool HybridSearchResult::hasHits() const {
  return !m_offlineHits.isEmpty() || !m_remoteHits.isEmpty();
}

HybridSearchController::HybridSearchController(std::shared_ptr<LocalKivoDatabase> database,
                                               std::shared_ptr<KivoApiClient> api)
    : m_database(std::move(database)), m_api(std::move(api)) {}

QCoro::Task<HybridSearchResult> HybridSearchController::search(QString query, QString workspaceId) {
  // Copies, so that a bar closed mid-search may drop its controller.
  const std::shared_ptr<LocalKivoDatabase> database = m_database;
  const std::shared_ptr<KivoApiClient> api = m_api;

  const QString trimmed = query.trimmed();
  if (trimmed.isEmpty()) co_return HybridSearchResult::empty();

  // Neither half stops the other: a search that finds nothing locally or cannot reach the
  // server still shows whatever the other half found. The log keeps the raw reason; the
  // result keeps the failure so a search that found nothing can say why.
  QList<LocalTranscriptSearchHit> offline;
  qint64 rankedOffline = 0;
  std::exception_ptr offlineFailure;
  try {
    if (!database) throw StateError(QStringLiteral("no local database"));
    OfflineSearchResult found =
        co_await database->searchTranscriptOfflineRanked(trimmed, workspaceId);
    offline = std::move(found.hits);
    if (found.limitedToRecentMatches) rankedOffline = found.rankedMatches;
  } catch (const KivoApiException& e) {
    if (isSyntaxFailure(e)) co_return HybridSearchResult::syntaxError();
    qCInfo(lcSearch) << "offline search failed:" << e.toString();
    offlineFailure = std::current_exception();
  } catch (const std::exception& e) {
    qCInfo(lcSearch) << "offline search failed:" << e.what();
    offlineFailure = std::current_exception();
  } catch (...) {
    qCInfo(lcSearch) << "offline search failed";
    offlineFailure = std::current_exception();
  }

  QList<SearchHit> remote;
  std::exception_ptr remoteFailure;
  try {
    if (!api) throw StateError(QStringLiteral("no API client"));
    remote = co_await api->searchRemote(trimmed, workspaceId);
  } catch (const KivoApiException& e) {
    if (isSyntaxFailure(e)) co_return HybridSearchResult::syntaxError();
    qCInfo(lcSearch) << "server search failed:" << e.toString();
    if (!isSignedOut(e)) remoteFailure = std::current_exception();
  } catch (const std::exception& e) {
    qCInfo(lcSearch) << "server search failed:" << e.what();
    remoteFailure = std::current_exception();
  } catch (...) {
    qCInfo(lcSearch) << "server search failed";
    remoteFailure = std::current_exception();
  }

  HybridSearchResult result = HybridSearchResult(std::move(offline), std::move(remote))
                                  .withRankedOfflineMatches(rankedOffline);
  if (remoteFailure) co_return result.withFailure(remoteFailure);
  if (offlineFailure) co_return result.withFailure(offlineFailure);
  co_return result;
}

}  // namespace kivo
