#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace kivo {

class DesktopNotifier;
class LocalKivoDatabase;

// Tells the desktop when a note has finished processing or its sync was refused, unless the
// window is in front (the screen shows it there). Fed by the sync scheduler's stage events,
// which cover every road that works on a note.
class SyncNotifications final : public QObject {
  Q_OBJECT
public:
  // The texts the desktop shows.
  static constexpr const char* kReadySummary = "Catatan siap";
  static constexpr const char* kReadyBody =
      "\u201C%1\u201D selesai diproses: transkrip dan ringkasan tersedia.";
  static constexpr const char* kFailedSummary = "Sinkronisasi gagal";
  static constexpr const char* kFailedBody = "\u201C%1\u201D tidak dapat disinkronkan (%2).";
  static constexpr const char* kUntitled = "Catatan tanpa judul";

  using WindowInFront = std::function<bool()>;
  // The store the note titles come from, asked only when a notification goes out.
  using DatabaseSource = std::function<std::shared_ptr<LocalKivoDatabase>()>;

  SyncNotifications(DesktopNotifier* notifier, DatabaseSource database, WindowInFront windowInFront,
                    QObject* parent = nullptr);

  // One stage attempt ended (the scheduler's stageFinished).
  void onStageFinished(const QString& workspaceId, const QString& noteId, const QString& stage,
                       const QString& outcome, const QString& errorCode);

private:
  void announce(QString workspaceId, QString noteId, bool ready, QString errorCode);

  DesktopNotifier* m_notifier;
  DatabaseSource m_database;
  WindowInFront m_windowInFront;
};

}  // namespace kivo
