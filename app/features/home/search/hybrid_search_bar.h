#pragma once

#include "features/home/search/hybrid_search_controller.h"

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace kivo {

class KivoApiClient;
class KivoErrorBanner;
class LocalKivoDatabase;

// The search row above the notes list: a query field, a clear button and "Cari"; under it
// a spinner while a search runs, the syntax warning, or the local and server hits in two
// sections. Choosing a hit hands its note id to the owner, with where its passage starts on
// the original recording when the hit has one. Searches start only on submit.
class HybridSearchBar final : public QWidget {
  Q_OBJECT
public:
  using NoteSelected =
      std::function<void(const QString& noteId, std::optional<qint64> transcriptOriginalMs)>;

  static constexpr const char* kHint = "Cari catatan atau transkrip...";
  static constexpr const char* kClearTooltip = "Hapus Pencarian";
  static constexpr const char* kSubmitLabel = "Cari";
  static constexpr const char* kOfflineHeader = "Hasil Transkrip Lokal (FTS5)";
  static constexpr const char* kRemoteHeader = "Hasil Semantik Server (256-dim)";
  static constexpr const char* kNoResults = "Tidak ada hasil pencarian yang cocok.";
  // Past this height the hits scroll inside the bar, so the notes list below stays in reach.
  static constexpr int kMaxResultsHeight = 360;

  HybridSearchBar(QString workspaceId, std::shared_ptr<LocalKivoDatabase> database,
                  std::shared_ptr<KivoApiClient> api, NoteSelected onNoteSelected,
                  QWidget* parent = nullptr);
  ~HybridSearchBar() override;

  // Puts the keyboard focus in the query field and selects its text (Ctrl+F).
  void focusSearchField();
  // The next search runs in this workspace. Another workspace's hits are never shown here:
  // a change empties the bar as clear() does and drops the answers still on their way.
  void setWorkspaceId(QString workspaceId);

  [[nodiscard]] const QString& workspaceId() const { return m_workspaceId; }
  [[nodiscard]] bool isSearching() const { return m_searching; }
  [[nodiscard]] const std::optional<HybridSearchResult>& lastResult() const { return m_lastResult; }

  // What submitting the field or pressing "Cari" does: searches for the field's text.
  void submit();
  // What the clear button does: empties the field and forgets the result. A search still
  // running is not cancelled; its result is shown when it arrives.
  void clear();

protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void _buildView();
  QWidget* _buildBanner();
  void _renderFailure();
  HybridSearchController& _ensureSearchController();
  QCoro::Task<void> _runSearch(QString query);
  void _render();
  void _rebuildHits();
  void _fitResultsHeight();
  void _select(const QString& noteId, std::optional<qint64> transcriptOriginalMs);

  QString m_workspaceId;
  std::shared_ptr<LocalKivoDatabase> m_database;
  std::shared_ptr<KivoApiClient> m_api;
  NoteSelected m_onNoteSelected;

  std::shared_ptr<HybridSearchController> m_searchController;
  std::optional<HybridSearchResult> m_lastResult;
  bool m_searching = false;
  // The query of the last search started, for the failure banner's "Coba Lagi".
  QString m_lastQuery;
  // Bumped by a workspace change: answers of searches started before it are dropped.
  quint64 m_searchGeneration = 0;
  // Bumped whenever the result changes, so the hit rows are rebuilt only then.
  quint64 m_resultGeneration = 0;
  quint64 m_shownGeneration = 0;

  QLineEdit* m_controller = nullptr;
  QToolButton* m_clear = nullptr;
  QPushButton* m_submit = nullptr;
  QLabel* m_progress = nullptr;
  QTimer* m_progressTimer = nullptr;
  int m_progressAngle = 0;
  QFrame* m_banner = nullptr;
  QLabel* m_bannerText = nullptr;
  QLabel* m_noResults = nullptr;
  QLabel* m_recentNote = nullptr;
  // Holds the explanation of a search that found nothing because a source failed.
  QWidget* m_failureSlot = nullptr;
  KivoErrorBanner* m_failureBanner = nullptr;
  quint64 m_failureGeneration = 0;
  QScrollArea* m_resultsScroll = nullptr;
  QWidget* m_results = nullptr;
  QVBoxLayout* m_resultsLayout = nullptr;
};

}  // namespace kivo
