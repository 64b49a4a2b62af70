#pragma once

#include <QHash>
#include <QWidget>
#include <functional>
#include <optional>

#include "features/home/screen/home_failure_notice.h"

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace kivo {

class HybridSearchBar;
class KivoErrorBanner;
class KivoHomeController;
class NoteTile;
class RecoverRecordingsBanner;
class ServiceRegistry;

// The "All Notes" section: recovery banner, hybrid search, then the notes (a spinner while
// loading, an invitation to record when there are none).
class NotesColumn final : public QWidget {
  Q_OBJECT
public:
  // A tile gives no transcript position; a search hit gives where its passage starts.
  using SelectNote =
      std::function<void(const QString& noteId, std::optional<qint64> transcriptOriginalMs)>;

  NotesColumn(KivoHomeController& controller, ServiceRegistry& registry, bool desktop,
              SelectNote select, QWidget* parent = nullptr);

  // Brings the column up to date with the controller's state.
  void refresh();
  [[nodiscard]] HybridSearchBar* searchBar() const { return m_search; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void rebuildList();
  void refreshNotice();
  // Adds tiles from `m_pending` onwards; the first screenful at once, the rest in batches on
  // later turns of the event loop once it has been painted, so a long list never holds up
  // the first paint.
  void addTiles(int count);
  void scheduleMoreTiles();
  void applySelection();

  KivoHomeController& m_controller;
  bool m_desktop;
  SelectNote m_select;
  // Holds the explanation of a failed load (key home_notes_notice) when there is one.
  QWidget* m_noticeSlot;
  KivoErrorBanner* m_notice = nullptr;
  std::optional<HomeFailureNotice> m_shownNotice;
  RecoverRecordingsBanner* m_banner;
  HybridSearchBar* m_search;
  QStackedWidget* m_body;
  QWidget* m_loading;
  QWidget* m_empty;
  QLabel* m_emptyText;
  QScrollArea* m_scroll;
  QWidget* m_listPage = nullptr;
  QHash<QString, NoteTile*> m_tiles;
  class QVBoxLayout* m_listLayout = nullptr;
  int m_pending = 0;
  int m_buildGeneration = 0;
  // What the list was last built from, so a refresh that changed nothing keeps the widgets
  // (and the keyboard focus inside them).
  QString m_builtSignature;
};

}  // namespace kivo
