#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/models/local_entities.h"
#include "features/home/screen/home_layout.h"
#include "features/home/screen/kivo_home_controller.h"
#include "features/settings/settings_screen.h"

namespace kivo {

class HomeLayout;
class ServiceRegistry;
class VoiceRecorderRecordingBar;

// Builders the root application hands the home screen for the pages it does not own.
struct KivoHomeBuilders {
  // The note detail page for (workspace, note, the current local notes). A note opened from
  // a transcript search hit comes with where that passage starts on the original recording's
  // timeline, and the page opens its transcript there; none when opened from the list.
  std::function<QWidget*(QWidget* parent, const QString& workspaceId, const QString& noteId,
                         const QList<LocalNoteEntity>& notes,
                         std::optional<qint64> transcriptOriginalMs)>
      noteDetailBuilder;
  // The settings page of a workspace; `config` names the workspace and what the home does
  // for the page (showing this desktop's pairing code).
  std::function<QWidget*(QWidget* parent, const KivoSettingsConfig& config)> settingsBuilder;
  // Shows a page over the home (the root takes ownership) and returns to what was below.
  // Without them a page opens in a window of its own.
  std::function<void(QWidget* page)> pushPage;
  std::function<void()> popPage;
};

// The screen the app opens on: the desktop split shell from 900 px up, the mobile layout below
// that, both over one controller. Ctrl+N opens the recorder, Ctrl+F the search field.
class KivoHomeScreen final : public QWidget {
  Q_OBJECT
public:
  static constexpr int kDesktopMinWidth = 900;

  KivoHomeScreen(ServiceRegistry& registry, KivoHomeBuilders builders, QWidget* parent = nullptr);
  ~KivoHomeScreen() override;

  [[nodiscard]] KivoHomeController& controller() { return *m_controller; }
  [[nodiscard]] HomeLayout* layoutWidget() const { return m_layout; }
  // Stands in for the recorder sheet while it is hidden during a recording.
  [[nodiscard]] VoiceRecorderRecordingBar* recordingBar() const { return m_recordingBar; }
  // Pushes a full page over the home (note detail, pairing); it offers its own way back.
  void pushPage(QWidget* page);

  // The screen picks its layout from the width it gets, so it must never hold the window at
  // the width of the layout it shows now.
  [[nodiscard]] QSize minimumSizeHint() const override { return {320, 400}; }

  // The note page and the settings screen over `registry`.
  [[nodiscard]] static KivoHomeBuilders defaultBuilders(ServiceRegistry& registry);

protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void chooseLayout(int width);
  QWidget* createSection(HomeTab tab, QWidget* parent);
  QWidget* buildNoteDetail(const QString& workspaceId, const QString& noteId,
                           std::optional<qint64> transcriptOriginalMs, QWidget* parent);
  void openRecorderSheet(const std::optional<QString>& initialTitle, bool systemAudioAllowed);
  void openPairing();
  void openLiveMode(const QString& workspaceId, const QString& noteId);
  void openNoteDetail(const QString& workspaceId, const QString& noteId,
                      std::optional<qint64> transcriptOriginalMs);

  ServiceRegistry& m_registry;
  KivoHomeBuilders m_builders;
  KivoHomeController* m_controller;
  QPointer<HomeLayout> m_layout;
  VoiceRecorderRecordingBar* m_recordingBar;
  // 0 = none yet, 1 = desktop, 2 = mobile, 3 = compact mobile.
  int m_layoutKind = 0;
  bool m_started = false;
};

}  // namespace kivo
