#pragma once

#include <QFrame>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "core/models/local_entities.h"
#include "core/models/note_models.h"

class QBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace kivo {

// An outlined (secondary) button: primary text on a thin outline, greyed when disabled.
[[nodiscard]] QString outlinedButtonStyle();

// Texts of a note tile: "2m 5s • Status: ready • Sinkron: synced" and its accessibility label.
[[nodiscard]] QString noteTileSubtitle(const LocalNoteEntity& note);
[[nodiscard]] QString noteTileAccessibleName(const LocalNoteEntity& note);
// What a tile says of a note whose processing the server refused (the error code its stage
// recorded): the headline of the error, shown after the subtitle, and the whole explanation.
[[nodiscard]] QString noteTileFailureHeadline(const QString& errorCode);
[[nodiscard]] QString noteTileFailureDescription(const QString& errorCode);
// "Menunggu sinkronisasi": the badge of a note the server does not fully hold yet (its sync is
// queued or under way), until it is synced or refused.
[[nodiscard]] QString noteTileAwaitingSyncBadge();
[[nodiscard]] bool noteAwaitsSync(const LocalNoteEntity& note);
// A workspace chooser row's subtitle: "id • domain (role)" or "id (role)".
[[nodiscard]] QString workspaceOptionSubtitle(const WorkspaceSummary& workspace);

// One note in the list: icon, title, subtitle and chevron, with a divider below; click or
// Enter/Space selects it. Painted in one pass (no child widgets, no style sheet), so a list of
// a hundred tiles builds in a few milliseconds.
class NoteTile final : public QWidget {
  Q_OBJECT
public:
  // The height at the default desktop font; a larger font makes room for its two lines.
  static constexpr int kHeight = 64;

  // `syncFailureCode`: the error code the server refused the note's processing with, if it did.
  NoteTile(const LocalNoteEntity& note, bool desktop,
           std::optional<QString> syncFailureCode = std::nullopt, QWidget* parent = nullptr);
  void setSelected(bool selected);
  [[nodiscard]] bool isSelected() const { return m_selected; }
  [[nodiscard]] const QString& noteId() const { return m_noteId; }
  [[nodiscard]] const QString& title() const { return m_title; }
  [[nodiscard]] const QString& subtitle() const { return m_subtitle; }
  [[nodiscard]] bool showsSyncFailure() const { return m_failed; }
  [[nodiscard]] bool showsAwaitingSync() const { return m_awaitingSync; }
  [[nodiscard]] QSize sizeHint() const override { return {320, height()}; }

signals:
  void activated(const QString& noteId);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  QString m_noteId;
  QString m_title;
  QString m_subtitle;
  bool m_watch;
  bool m_desktop;
  bool m_failed = false;
  QString m_failureDescription;
  bool m_awaitingSync = false;
  bool m_selected = false;
  bool m_hovered = false;
};

// The active-workspace badge, the Personal and Office chips and the swap button.
class WorkspaceControls final : public QWidget {
  Q_OBJECT
public:
  enum class Part { badge, chips };
  WorkspaceControls(Part part, bool compact, QWidget* parent = nullptr);
  void setActiveWorkspace(const QString& workspaceId);

signals:
  void switchRequested(const QString& workspaceId);
  void chooserRequested();

private:
  QLabel* m_badge = nullptr;
  QPushButton* m_personal = nullptr;
  QPushButton* m_office = nullptr;
};

// The AI quota card of the desktop sidebar, with and without the workspace's AI settings.
class AiQuotaCard final : public QFrame {
  Q_OBJECT
public:
  explicit AiQuotaCard(QWidget* parent = nullptr);
  void setSettings(const std::optional<AiSettingsResponse>& settings);
  [[nodiscard]] int progressPermille() const;

private:
  QLabel* m_icon;
  QLabel* m_title;
  QLabel* m_text;
  QProgressBar* m_bar;
};

// The detail pane with no note selected.
class EmptyDetailState final : public QWidget {
  Q_OBJECT
public:
  explicit EmptyDetailState(QWidget* parent = nullptr);

signals:
  void recordRequested();
  void pairingRequested();

protected:
  // The two buttons sit side by side when they fit, one above the other when they do not.
  void resizeEvent(QResizeEvent* event) override;

private:
  QBoxLayout* m_buttons = nullptr;
  QWidget* m_box = nullptr;
};

// Opens the "Pilih Workspace" sheet over `host`; a row's tap closes it and calls `onChosen`.
void showWorkspaceChooser(QWidget* host, const QList<WorkspaceSummary>& workspaces,
                          const QString& activeWorkspaceId,
                          std::function<void(const QString&)> onChosen);

}  // namespace kivo
