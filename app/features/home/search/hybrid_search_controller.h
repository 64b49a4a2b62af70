#pragma once

#include "core/errors/error_code.h"
#include "core/models/local_entities.h"
#include "core/models/search_models.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>

namespace kivo {

class KivoApiClient;
class LocalKivoDatabase;

// The outcome of one hybrid search: segment hits from the offline transcript index and
// note hits from the server, each in its source's own order, or the syntax warning.
class HybridSearchResult final {
public:
  static constexpr const char* kSyntaxErrorMessage =
      "Kata kunci pencarian tidak valid. Masukkan minimal 1 kata alfanumerik tanpa operator "
      "khusus.";

  HybridSearchResult() = default;
  HybridSearchResult(QList<LocalTranscriptSearchHit> offlineHits, QList<SearchHit> remoteHits,
                     std::optional<ErrorCode> errorCode = std::nullopt,
                     std::optional<QString> errorMessage = std::nullopt);

  // Both lists empty, no error.
  [[nodiscard]] static const HybridSearchResult& empty();
  // Both lists empty, ftsSyntaxInvalid with the user-facing text.
  [[nodiscard]] static const HybridSearchResult& syntaxError();

  [[nodiscard]] const QList<LocalTranscriptSearchHit>& offlineHits() const { return m_offlineHits; }
  [[nodiscard]] const QList<SearchHit>& remoteHits() const { return m_remoteHits; }
  [[nodiscard]] const std::optional<ErrorCode>& errorCode() const { return m_errorCode; }
  [[nodiscard]] const std::optional<QString>& errorMessage() const { return m_errorMessage; }
  [[nodiscard]] bool hasHits() const;
  [[nodiscard]] bool isSyntaxError() const { return m_errorCode == ErrorCode::ftsSyntaxInvalid; }

  // Why a source gave nothing, when that is worth telling: the server's failure first (a
  // signed-out search that stays local is no failure), else the local index's. Null when
  // both sources answered.
  [[nodiscard]] const std::exception_ptr& failure() const { return m_failure; }
  [[nodiscard]] HybridSearchResult withFailure(std::exception_ptr failure) const;

  // The query matched so many transcript segments that only the newest of them were ranked
  // (how many: rankedOfflineMatches); the bar says so.
  [[nodiscard]] bool offlineLimitedToRecent() const { return m_rankedOfflineMatches > 0; }
  [[nodiscard]] qint64 rankedOfflineMatches() const { return m_rankedOfflineMatches; }
  [[nodiscard]] HybridSearchResult withRankedOfflineMatches(qint64 ranked) const;

  bool operator==(const HybridSearchResult&) const = default;

private:
  QList<LocalTranscriptSearchHit> m_offlineHits;
  QList<SearchHit> m_remoteHits;
  std::optional<ErrorCode> m_errorCode;
  std::optional<QString> m_errorMessage;
  std::exception_ptr m_failure;
  qint64 m_rankedOfflineMatches = 0;
};

// Runs one query against the offline transcript index and then against the server's
// semantic search. Keeps no state of its own beyond the two services.
class HybridSearchController final {
public:
  HybridSearchController(std::shared_ptr<LocalKivoDatabase> database,
                         std::shared_ptr<KivoApiClient> api);

  // Never fails. A blank query asks neither source; a query without searchable words asks
  // only the local index and ends in the syntax warning. Any other failure of a source
  // leaves that source's list empty and is kept in the result's failure(). The two sources are
  // asked one after the other, and the search outlives this controller if it has to.
  QCoro::Task<HybridSearchResult> search(QString query, QString workspaceId);

private:
  std::shared_ptr<LocalKivoDatabase> m_database;
  std::shared_ptr<KivoApiClient> m_api;
};

}  // namespace kivo
