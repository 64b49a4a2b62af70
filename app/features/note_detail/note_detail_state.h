#pragma once

#include "core/models/folder_models.h"
#include "core/models/google_models.h"
#include "core/models/note_action_models.h"
#include "core/models/note_models.h"
#include "core/models/transcript_segment_dto.h"
#include "features/note_detail/audio_sync_controller.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kivo {

class KivoApiClient;
class ServiceRegistry;

// Everything the note page knows about one note and every action it runs on it, without a
// widget: the server's detail and transcript, the synchronised playback position, the search
// in the transcript, the local ticks of action items and the AI actions with their busy flags
// and results. Each action uses the note and workspace the page was opened with, so it works
// even when the detail could not be loaded. Work that ends after the state is gone changes
// nothing; a failure is reported through snackbarRequested with the action's fixed prefix.
class NoteDetailState final : public QObject {
  Q_OBJECT
public:
  // Sends the note to Google Docs; the default calls the API client with the page's workspace.
  using GoogleDocsExporter =
      std::function<QCoro::Task<ExportGoogleDocResultDto>(QString noteId, QString workspaceId)>;

  static constexpr qint64 kSeekStepMs = 10000;
  static constexpr qint64 kMaxSeekMs = 100000000;

  NoteDetailState(ServiceRegistry& registry, QString workspaceId, QString noteId,
                  QObject* parent = nullptr);
  ~NoteDetailState() override;

  [[nodiscard]] const QString& workspaceId() const noexcept { return m_workspaceId; }
  [[nodiscard]] const QString& noteId() const noexcept { return m_noteId; }

  // ---- The note and its transcript -----------------------------------------------------
  [[nodiscard]] const std::optional<NoteDetailResponse>& detail() const noexcept {
    return m_detail;
  }
  [[nodiscard]] bool loading() const noexcept { return m_loading; }
  // The note's title, "Catatan" while there is no detail.
  [[nodiscard]] QString noteTitle() const;
  // The summary's text and mind map, none without a summary.
  [[nodiscard]] std::optional<QString> summaryText() const;
  [[nodiscard]] std::optional<QString> mindmapJson() const;

  [[nodiscard]] const QList<TranscriptSegmentDto>& segments() const noexcept { return m_segments; }
  [[nodiscard]] const QString& transcriptQuery() const noexcept { return m_transcriptQuery; }
  // Stores the text trimmed; segmentsChanged() when the query really changes.
  void setTranscriptQuery(const QString& text);
  // All segments for an empty query, else those whose text or speaker contains it (any case).
  [[nodiscard]] QList<TranscriptSegmentDto> filteredSegments() const;

  // Action item id → ticked. Filled from the server's detail; ticks stay on this page.
  [[nodiscard]] const QMap<QString, bool>& actionItemCompletion() const noexcept {
    return m_actionItemCompletion;
  }
  // `completed` none counts as unticked.
  void setActionItemCompleted(const QString& actionItemId, std::optional<bool> completed);

  // Requests the detail. On success the detail, the playback position's map and gaps and the
  // action items' ticks are taken from it and the transcript is fetched when the note has one;
  // on failure detailLoadFailed tells the page (which offers a retry). A newer load or a
  // reload after a summary replaces an older one still running.
  QCoro::Task<void> loadNoteDetail();
  // The transcript object: its URL, its text, its segments. Failures are silent; an empty
  // transcript leaves the segments as they are.
  QCoro::Task<void> loadSegmentsFromRemote();

  // ---- Playback position -----------------------------------------------------------------
  // Owned by the state; replaced once, when the detail first arrives (position kept).
  [[nodiscard]] AudioSyncController* audioController() const noexcept { return m_audio; }
  // The trimmed audio's length as the player reports it; 0 or less forgets it.
  void setPlayerDurationMs(qint64 durationMs);
  // The player's duration, else the offset map's trimmed duration; none when neither is known.
  [[nodiscard]] std::optional<qint64> knownDurationMs() const;
  // 10 s back or forward on the trimmed timeline, kept within 0…kMaxSeekMs and, when the
  // length is known, within the audio.
  void seekBack10();
  void seekForward10();

  // ---- AI actions -----------------------------------------------------------------------
  // Deep analysis and templates both rewrite the summary, so they run one at a time.
  [[nodiscard]] bool summarizeBusy() const noexcept { return m_summarizing != Summarizing::none; }
  [[nodiscard]] bool deepAnalysisBusy() const noexcept {
    return m_summarizing == Summarizing::deepAnalysis;
  }
  [[nodiscard]] bool templateBusy() const noexcept {
    return m_summarizing == Summarizing::customTemplate;
  }
  [[nodiscard]] const std::optional<QString>& summaryModel() const noexcept {
    return m_summaryModel;
  }
  [[nodiscard]] const std::optional<QString>& appliedTemplateName() const noexcept {
    return m_appliedTemplateName;
  }

  QCoro::Task<void> triggerDeepAnalysis();

  [[nodiscard]] bool exportBusy() const noexcept { return m_exportBusy; }
  [[nodiscard]] const std::optional<ExportGoogleDocResultDto>& exportResult() const noexcept {
    return m_exportResult;
  }
  [[nodiscard]] const std::optional<QString>& exportError() const noexcept { return m_exportError; }
  void setGoogleDocsExporter(GoogleDocsExporter exporter);
  // The result, or none when the export failed, was already running or the state is gone.
  QCoro::Task<std::optional<ExportGoogleDocResultDto>> exportToGoogleDocs();

  // Templates of the workspace. The list request marks the templates dialog busy until
  // templatesDialogClosed(), so the dialog cannot open twice.
  [[nodiscard]] const QList<CustomTemplateDto>& cachedTemplates() const noexcept {
    return m_cachedTemplates;
  }
  [[nodiscard]] bool templatesDialogBusy() const noexcept { return m_templatesDialogBusy; }
  // The server's list (which then replaces the cached one), or the cached list when the
  // request fails; none when the dialog is already opening or open.
  QCoro::Task<std::optional<QList<CustomTemplateDto>>> listTemplates();
  void templatesDialogClosed();
  // "Nama dan prompt template wajib diisi." when either field is blank, else none.
  [[nodiscard]] static std::optional<QString> templateInputError(const QString& name,
                                                                 const QString& systemPrompt);
  // Creates the template from the trimmed fields and puts it at the head of the cached list
  // (dropping a cached one with its id). Throws the failure for the dialog to show.
  QCoro::Task<CustomTemplateDto> createTemplate(QString name, QString systemPrompt);
  QCoro::Task<void> applyCustomTemplate(CustomTemplateDto customTemplate);

  [[nodiscard]] bool ttsBusy() const noexcept { return m_ttsBusy; }
  [[nodiscard]] const std::optional<ListenSummaryTtsResponseDto>& ttsResult() const noexcept {
    return m_ttsResult;
  }
  // "idem_tts_<note>_" + the first 16 hex digits of SHA-256 of the summary text: the same
  // summary is spoken once, a changed one again.
  [[nodiscard]] static QString ttsIdempotencyKey(const QString& noteId, const QString& summaryText);
  QCoro::Task<void> synthesizeListenSummaryTts();
  // The play button: asks for the spoken summary to be played and tells the user its link
  // was copied (the page does the copying).
  void requestTtsPlayback();

  [[nodiscard]] bool translateBusy() const noexcept { return m_translateBusy; }
  [[nodiscard]] const std::optional<TranslateNoteResponseDto>& translateResult() const noexcept {
    return m_translateResult;
  }
  // `language` as its chip reads ("English", …), `scope` "summary" or "both".
  QCoro::Task<void> translate(QString language, QString scope);

  [[nodiscard]] bool emailBusy() const noexcept { return m_emailBusy; }
  [[nodiscard]] const std::optional<GenerateFollowUpEmailResponseDto>& emailResult()
      const noexcept {
    return m_emailResult;
  }
  QCoro::Task<void> generateFollowUpEmail();

  // Moving to a folder: busy from the folder list request until the move ends or the dialog
  // is cancelled.
  [[nodiscard]] bool moveBusy() const noexcept { return m_movePhase != MovePhase::idle; }
  [[nodiscard]] const std::optional<QString>& folderLabel() const noexcept { return m_folderLabel; }
  // The note's folder, none in the root or without a detail: the dialog's preselection.
  [[nodiscard]] std::optional<QString> currentFolderId() const;
  // The workspace's folders for the dialog; none when a move is already under way or the
  // list failed (reported).
  QCoro::Task<std::optional<QList<FolderDto>>> listFoldersForMove();
  void cancelMoveToFolder();
  // Moves the note (none: to the root), also in the local store, even when the choice did
  // not change.
  QCoro::Task<void> moveToFolder(std::optional<QString> folderId);

signals:
  // Any field other than the segments changed.
  void changed();
  // The segment list or the transcript query changed.
  void segmentsChanged();
  void audioControllerChanged(kivo::AudioSyncController* controller);
  void snackbarRequested(const QString& text);
  // The detail request failed; `text` is what the user reads about it (a server error's mapped
  // explanation, else the failure's text form).
  void detailLoadFailed(const QString& text);
  void ttsPlaybackRequested(const QUrl& url);
  // The note's row in the local store changed (it moved to another folder).
  void localNoteChanged();

private:
  enum class Summarizing { none, deepAnalysis, customTemplate };
  enum class MovePhase { idle, choosing, moving };

  [[nodiscard]] std::shared_ptr<KivoApiClient> _api() const;
  void _applyDetail(NoteDetailResponse detail);
  void _replaceSummaryText(const QString& text);
  void _seekTrimmed(qint64 positionMs);
  QCoro::Task<void> _reloadAfterSummary();
  void _fail(const QString& prefix, std::exception_ptr error);

  ServiceRegistry& m_registry;
  QString m_workspaceId;
  QString m_noteId;

  std::optional<NoteDetailResponse> m_detail;
  QList<TranscriptSegmentDto> m_segments;
  bool m_loading = false;
  int m_loadsRunning = 0;
  // Bumped by every detail request; only the newest one is applied.
  quint64 m_loadGeneration = 0;
  QString m_transcriptQuery;
  QMap<QString, bool> m_actionItemCompletion;
  AudioSyncController* m_audio = nullptr;
  bool m_audioFromDetail = false;
  qint64 m_playerDurationMs = 0;

  Summarizing m_summarizing = Summarizing::none;
  std::optional<QString> m_summaryModel;
  std::optional<QString> m_appliedTemplateName;

  bool m_exportBusy = false;
  std::optional<ExportGoogleDocResultDto> m_exportResult;
  std::optional<QString> m_exportError;
  GoogleDocsExporter m_exporter;

  QList<CustomTemplateDto> m_cachedTemplates;
  bool m_templatesDialogBusy = false;

  bool m_ttsBusy = false;
  std::optional<ListenSummaryTtsResponseDto> m_ttsResult;

  bool m_translateBusy = false;
  std::optional<TranslateNoteResponseDto> m_translateResult;

  bool m_emailBusy = false;
  std::optional<GenerateFollowUpEmailResponseDto> m_emailResult;

  MovePhase m_movePhase = MovePhase::idle;
  QList<FolderDto> m_moveFolders;
  std::optional<QString> m_folderLabel;
};

}  // namespace kivo
