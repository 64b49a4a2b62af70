#include "features/note_detail/note_detail_state.h"

#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/crypto/sha256.h"
#include "core/database/local_kivo_database.h"
#include "core/errors/error_text.h"
#include "core/errors/error_ux_mapper.h"
#include "core/errors/failure_ux.h"
#include "core/errors/kivo_api_exception.h"
#include "core/network/kivo_api_client.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "features/note_detail/audio_sync_controller.h"

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>

namespace kivo {

namespace {

Q_LOGGING_CATEGORY(lcNoteDetailState, "kivo.note_detail")

const QString kRootWorkspace = QStringLiteral("Root Workspace");

// Microseconds since the epoch as text. The summarize requests append it to their idempotency key
// so that a new press counts as a new request.
QString microsNow() {
  using namespace std::chrono;
  return QString::number(
      duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

// Missing, blank and unreadable JSON all give no map, so a damaged value cannot keep the rest of
// the note from loading.
std::optional<VadOffsetMap> parseOffsetMap(const std::optional<QString>& json) {
  if (!json || json->trimmed().isEmpty()) return std::nullopt;
  try {
    return VadOffsetMap::fromJsonString(*json);
  } catch (...) {
    return std::nullopt;
  }
}

QList<AudioGapDto> parseGaps(const std::optional<QString>& json) {
  if (!json) return {};
  try {
    return AudioGapDto::decodeList(*json);
  } catch (...) {
    // A gap list we cannot read only loses the interruption banner.
    return {};
  }
}

// What the user reads about a failed load: the mapped explanation of a server error, the
// text form of anything else (time-out, no network).
QString userFacingText(std::exception_ptr failure) {
  // An exception_ptr cannot be inspected directly; throwing it again lets the catch clauses sort
  // it by type. The pointer must not be null.
  try {
    std::rethrow_exception(failure);
  } catch (const KivoApiException& e) {
    return ErrorUxMapper::mapErrorCode(e.code(), &e).message;
  } catch (...) {
    return errorText(std::current_exception());
  }
}

}  // namespace

NoteDetailState::NoteDetailState(ServiceRegistry& registry, QString workspaceId, QString noteId,
                                 QObject* parent)
    : QObject(parent),
      m_registry(registry),
      m_workspaceId(std::move(workspaceId)),
      m_noteId(std::move(noteId)),
      m_audio(new AudioSyncController(std::nullopt, {}, 0, this)) {}

NoteDetailState::~NoteDetailState() = default;

std::shared_ptr<KivoApiClient> NoteDetailState::_api() const {
  return m_registry.read(kivoApiClientProvider);
}

QString NoteDetailState::noteTitle() const {
  return m_detail ? m_detail->note.title : NoteRecordDto::kDefaultTitle;
}

std::optional<QString> NoteDetailState::summaryText() const {
  if (!m_detail || !m_detail->summary) return std::nullopt;
  return m_detail->summary->summaryText;
}

std::optional<QString> NoteDetailState::mindmapJson() const {
  if (!m_detail || !m_detail->summary) return std::nullopt;
  return m_detail->summary->mindmapJson;
}

// Trimmed before comparing, so typing a trailing space does not make the list rebuild.
void NoteDetailState::setTranscriptQuery(const QString& text) {
  const QString query = text.trimmed();
  if (query == m_transcriptQuery) return;
  m_transcriptQuery = query;
  emit segmentsChanged();
}

// An empty query returns the whole list. Otherwise a segment stays if its text or its speaker
// contains the query in any letter case: "plan" keeps a segment that says "Planning".
QList<TranscriptSegmentDto> NoteDetailState::filteredSegments() const {
  if (m_transcriptQuery.isEmpty()) return m_segments;
  QList<TranscriptSegmentDto> out;
  for (const TranscriptSegmentDto& segment : m_segments) {
    if (segment.text.contains(m_transcriptQuery, Qt::CaseInsensitive) ||
        segment.speaker.contains(m_transcriptQuery, Qt::CaseInsensitive)) {
      out << segment;
    }
  }
  return out;
}

// An empty value counts as not completed. The tick is kept in m_actionItemCompletion and no
// request is sent; _applyDetail overwrites it, while _reloadAfterSummary carries it over.
void NoteDetailState::setActionItemCompleted(const QString& actionItemId,
                                             std::optional<bool> completed) {
  m_actionItemCompletion.insert(actionItemId, completed.value_or(false));
  emit changed();
}

// Loads may overlap, for example when a retry starts before an older load has ended. If the older
// holds generation 1 and the retry 2, the older ends with 1 != 2, so its detail and its error are
// both dropped, and the running count falls from 2 to 1, which leaves m_loading true.
QCoro::Task<void> NoteDetailState::loadNoteDetail() {
  const LifetimeGuard guard(this);
  const quint64 generation = ++m_loadGeneration;
  ++m_loadsRunning;
  m_loading = true;
  emit changed();
  // The local shared_ptr keeps the client alive across the suspension, even if this object is
  // destroyed meanwhile.
  std::shared_ptr<KivoApiClient> api = _api();
  std::optional<NoteDetailResponse> loaded;
  std::exception_ptr failure;
  try {
    loaded = co_await api->getNoteDetail(m_noteId, m_workspaceId);
  } catch (...) {
    // Kept for later rather than handled here, so that success and failure both pass through the
    // same count and flag update below.
    failure = std::current_exception();
  }
  if (guard.isGone()) co_return;
  const bool newest = generation == m_loadGeneration;
  // The detail goes in before the flag falls and changed is emitted, so listeners never see a
  // finished load whose detail is still missing.
  if (newest && loaded) _applyDetail(std::move(*loaded));
  // A retry may still run after an older load ended.
  m_loading = --m_loadsRunning > 0;
  emit changed();
  // Reported after changed, when the screen has already left its loading page. An outdated load
  // stays silent, as a newer one will give the outcome.
  if (newest && failure) {
    qCInfo(lcNoteDetailState) << "Note detail did not load:" << errorText(failure);
    emit detailLoadFailed(userFacingText(failure));
  }
}

// The first call swaps the audio controller; later calls keep it, along with its position and
// listeners, even if the offset map in the new detail differs. The ticks of the action items are
// reset to the server's values each time.
void NoteDetailState::_applyDetail(NoteDetailResponse detail) {
  const bool firstDetail = !m_audioFromDetail;
  // Read before detail is moved into m_detail below. The transcript is fetched only while no
  // segments are held and the note has a transcript key.
  const bool fetchTranscript = m_segments.isEmpty() && detail.note.r2TranscriptKey.has_value();
  if (firstDetail) {
    AudioSyncController* old = m_audio;
    m_audio = new AudioSyncController(parseOffsetMap(detail.note.vadOffsetMapJson),
                                      parseGaps(detail.note.audioGapsJson), old->currentTrimmedMs(),
                                      this);
    m_audioFromDetail = true;
    // Emitted while the old controller still exists, so listeners can disconnect from it.
    // deleteLater then removes it once control is back in the event loop.
    emit audioControllerChanged(m_audio);
    old->deleteLater();
  }
  m_actionItemCompletion.clear();
  for (const ActionItemDto& item : detail.actionItems) {
    m_actionItemCompletion.insert(item.id, item.isCompleted);
  }
  m_detail = std::move(detail);
  if (fetchTranscript) spawn(loadSegmentsFromRemote(), this);
}

// Takes two requests, one for a link and one for the text behind it, which is then parsed as JSON
// Lines. A failure in any of the steps is only logged and leaves m_segments as it was.
QCoro::Task<void> NoteDetailState::loadSegmentsFromRemote() {
  const LifetimeGuard guard(this);
  std::shared_ptr<KivoApiClient> api = _api();
  QList<TranscriptSegmentDto> parsed;
  try {
    const PlaybackUrlResponse link = co_await api->getPlaybackUrl(m_noteId, m_workspaceId);
    const QString text = co_await api->downloadText(link.url);
    parsed = TranscriptSegmentDto::parseJsonl(text);
  } catch (...) {
    qCInfo(lcNoteDetailState) << "Transcript did not load:" << errorText(std::current_exception());
    co_return;
  }
  // An empty transcript is not stored or announced. m_segments stays empty, so the next applied
  // detail tries the download again.
  if (guard.isGone() || parsed.isEmpty()) co_return;
  m_segments = std::move(parsed);
  emit segmentsChanged();
}

// Negative lengths become 0, which knownDurationMs reads as "not known".
void NoteDetailState::setPlayerDurationMs(qint64 durationMs) {
  m_playerDurationMs = std::max<qint64>(durationMs, 0);
}

// The player's own length wins over the length in the offset map. With neither, the result is
// empty and only kMaxSeekMs limits a seek.
std::optional<qint64> NoteDetailState::knownDurationMs() const {
  if (m_playerDurationMs > 0) return m_playerDurationMs;
  const auto& map = m_audio->offsetMap();
  if (map && map->trimmedDurationMs() > 0) return map->trimmedDurationMs();
  return std::nullopt;
}

// Keeps positions on the trimmed timeline within 0 and the known end. With a duration of 95,000 ms
// below kMaxSeekMs, a request for 98,000 lands on 95,000 and one for -4,000 lands on 0.
void NoteDetailState::_seekTrimmed(qint64 positionMs) {
  qint64 upper = kMaxSeekMs;
  if (const auto duration = knownDurationMs()) upper = std::min(upper, *duration);
  m_audio->seekTrimmedMs(std::clamp<qint64>(positionMs, 0, upper));
}

void NoteDetailState::seekBack10() {
  _seekTrimmed(m_audio->currentTrimmedMs() - kSeekStepMs);
}

void NoteDetailState::seekForward10() {
  _seekTrimmed(m_audio->currentTrimmedMs() + kSeekStepMs);
}

void NoteDetailState::_fail(const QString& prefix, std::exception_ptr error) {
  // The raw text (a class name, the transport's wording) is for the log; the user reads the
  // mapped message after the action's own prefix.
  qCInfo(lcNoteDetailState).noquote() << prefix << errorText(error);
  emit snackbarRequested(prefix + describeFailure(error).message);
}

// Without a detail there is nothing to write into and the text is dropped; the reload that follows
// a summary then brings the whole detail. A note that had no summary yet gets a new one holding
// only the text.
void NoteDetailState::_replaceSummaryText(const QString& text) {
  if (!m_detail) return;
  if (m_detail->summary) {
    m_detail->summary->summaryText = text;
  } else {
    NoteSummaryDto summary;
    summary.summaryText = text;
    m_detail->summary = std::move(summary);
  }
}

QCoro::Task<void> NoteDetailState::_reloadAfterSummary() {
  const LifetimeGuard guard(this);
  // Taking a new generation outdates any detail load still in flight, whose older answer could
  // otherwise overwrite the new summary. m_loading is left alone, so this runs in the background.
  const quint64 generation = ++m_loadGeneration;
  std::shared_ptr<KivoApiClient> api = _api();
  NoteDetailResponse fresh;
  try {
    fresh = co_await api->getNoteDetail(m_noteId, m_workspaceId);
  } catch (...) {
    // Only logged, because the new summary text is already in place and just the mind map and the
    // action items stay behind.
    qCInfo(lcNoteDetailState) << "Detail after a new summary did not load:"
                              << errorText(std::current_exception());
    co_return;
  }
  if (guard.isGone() || generation != m_loadGeneration) co_return;
  if (!m_detail) {
    _applyDetail(std::move(fresh));
  } else {
    // The summary text came with the summarize answer; the mind map and the action items
    // are written alongside it on the server. Ticks made here survive for items still there.
    if (fresh.summary) {
      // With a summary present only the mind map is taken over, which preserves the text set by
      // _replaceSummaryText.
      if (m_detail->summary) {
        m_detail->summary->mindmapJson = fresh.summary->mindmapJson;
      } else {
        m_detail->summary = fresh.summary;
      }
    }
    // Built from the fresh items, so entries of removed ones disappear. If a is ticked here but
    // open on the server and b is new and done, the result is a true and b true.
    QMap<QString, bool> completion;
    for (const ActionItemDto& item : fresh.actionItems) {
      completion.insert(item.id, m_actionItemCompletion.value(item.id, item.isCompleted));
    }
    m_actionItemCompletion = std::move(completion);
    m_detail->actionItems = std::move(fresh.actionItems);
  }
  emit changed();
}

QCoro::Task<void> NoteDetailState::triggerDeepAnalysis() {
  // Deep analysis and custom templates share m_summarizing, so neither can start while the other
  // runs and both write the same summary.
  if (summarizeBusy()) co_return;
  const LifetimeGuard guard(this);
  m_summarizing = Summarizing::deepAnalysis;
  emit changed();
  std::shared_ptr<KivoApiClient> api = _api();
  try {
    const SummarizeStageResponse response =
        co_await api->summarizeNote(QStringLiteral("idem_deep_") + microsNow(), m_noteId,
                                    m_workspaceId, std::nullopt, std::nullopt, true);
    if (guard.isGone()) co_return;
    m_summaryModel = response.modelUsed;
    _replaceSummaryText(response.summaryText);
    emit snackbarRequested(QStringLiteral("Ringkasan diperbarui dengan model ") +
                           response.modelUsed);
    // Started on its own and not awaited, so the busy state ends without waiting for the second
    // request.
    spawn(_reloadAfterSummary(), this);
  } catch (...) {
    if (guard.isGone()) co_return;
    _fail(QStringLiteral("Gagal menjalankan analisis mendalam: "), std::current_exception());
  }
  m_summarizing = Summarizing::none;
  emit changed();
}

void NoteDetailState::setGoogleDocsExporter(GoogleDocsExporter exporter) {
  m_exporter = std::move(exporter);
}

QCoro::Task<std::optional<ExportGoogleDocResultDto>> NoteDetailState::exportToGoogleDocs() {
  if (m_exportBusy) co_return std::nullopt;
  const LifetimeGuard guard(this);
  m_exportBusy = true;
  m_exportError.reset();
  emit changed();
  // Copied: the exporter may be replaced while this export runs.
  const GoogleDocsExporter exporter = m_exporter;
  std::shared_ptr<KivoApiClient> api = exporter ? nullptr : _api();
  try {
    ExportGoogleDocResultDto result;
    if (exporter) {
      result = co_await exporter(m_noteId, m_workspaceId);
    } else {
      result = co_await api->exportNoteToGoogleDocs(m_noteId, m_workspaceId);
    }
    if (guard.isGone()) co_return result;
    m_exportResult = result;
    m_exportError.reset();
    emit snackbarRequested(QStringLiteral("Berhasil ekspor ke Google Docs: ") + result.gdocId);
    m_exportBusy = false;
    emit changed();
    co_return result;
  } catch (...) {
    if (guard.isGone()) co_return std::nullopt;
    const std::exception_ptr failure = std::current_exception();
    qCInfo(lcNoteDetailState).noquote() << "Export to Google Docs failed:" << errorText(failure);
    const QString text = describeFailure(failure).message;
    m_exportError = text;
    emit snackbarRequested(QStringLiteral("Gagal ekspor ke Google Docs: ") + text);
  }
  m_exportBusy = false;
  emit changed();
  co_return std::nullopt;
}

// On return the busy flag stays set on purpose: it covers the time the dialog is open, and the
// caller must end it with templatesDialogClosed. A failed request still returns the cached list;
// an empty result means the dialog was already busy or this object is gone.
QCoro::Task<std::optional<QList<CustomTemplateDto>>> NoteDetailState::listTemplates() {
  if (m_templatesDialogBusy) co_return std::nullopt;
  const LifetimeGuard guard(this);
  m_templatesDialogBusy = true;
  emit changed();
  std::shared_ptr<KivoApiClient> api = _api();
  try {
    QList<CustomTemplateDto> templates = co_await api->listCustomTemplates(m_workspaceId);
    if (guard.isGone()) co_return std::nullopt;
    m_cachedTemplates = std::move(templates);
  } catch (...) {
    // The dialog shows what we already had.
    if (guard.isGone()) co_return std::nullopt;
  }
  // A copy: QCoro's return_value moves from an lvalue of another type than the result.
  co_return std::optional<QList<CustomTemplateDto>>(m_cachedTemplates);
}

void NoteDetailState::templatesDialogClosed() {
  if (!m_templatesDialogBusy) return;
  m_templatesDialogBusy = false;
  emit changed();
}

// Input of blanks alone counts as missing, which matches createTemplate, where both values are
// trimmed before they are sent. createTemplate does not call this check itself.
std::optional<QString> NoteDetailState::templateInputError(const QString& name,
                                                           const QString& systemPrompt) {
  if (name.trimmed().isEmpty() || systemPrompt.trimmed().isEmpty()) {
    return QStringLiteral("Nama dan prompt template wajib diisi.");
  }
  return std::nullopt;
}

// Has no catch, so a failure reaches the awaiting caller, who has to report it. The created
// template is returned even if this object is gone.
QCoro::Task<CustomTemplateDto> NoteDetailState::createTemplate(QString name, QString systemPrompt) {
  const LifetimeGuard guard(this);
  std::shared_ptr<KivoApiClient> api = _api();
  CustomTemplateDto created =
      co_await api->createCustomTemplate(name.trimmed(), systemPrompt.trimmed(), m_workspaceId);
  if (guard.isAlive()) {
    // Puts the new template first and skips a cached one with the same id, so the list holds no
    // duplicate of it.
    QList<CustomTemplateDto> templates{created};
    for (const CustomTemplateDto& cached : m_cachedTemplates) {
      if (cached.id != created.id) templates << cached;
    }
    m_cachedTemplates = std::move(templates);
    emit changed();
  }
  co_return created;
}

QCoro::Task<void> NoteDetailState::applyCustomTemplate(CustomTemplateDto customTemplate) {
  if (summarizeBusy()) co_return;
  const LifetimeGuard guard(this);
  m_summarizing = Summarizing::customTemplate;
  emit changed();
  std::shared_ptr<KivoApiClient> api = _api();
  try {
    const SummarizeStageResponse response =
        co_await api->summarizeNote(QStringLiteral("idem_tpl_") + microsNow(), m_noteId,
                                    m_workspaceId, std::nullopt, customTemplate.id, false);
    if (guard.isGone()) co_return;
    // Set only after the server has answered, so a failed attempt keeps the name of the template
    // applied before.
    m_appliedTemplateName = customTemplate.name;
    m_summaryModel = response.modelUsed;
    _replaceSummaryText(response.summaryText);
    emit snackbarRequested(QStringLiteral("Template \"%1\" diterapkan (%2)")
                               .arg(customTemplate.name, response.modelUsed));
    spawn(_reloadAfterSummary(), this);
  } catch (...) {
    if (guard.isGone()) co_return;
    _fail(QStringLiteral("Gagal menerapkan template: "), std::current_exception());
  }
  m_summarizing = Summarizing::none;
  emit changed();
}

// Unlike the summarize keys this one has no time in it: the same note and text always give the
// same key, and a changed summary gives another. The 16 hex characters kept from the hash are its
// first 8 bytes.
QString NoteDetailState::ttsIdempotencyKey(const QString& noteId, const QString& summaryText) {
  return QStringLiteral("idem_tts_") + noteId + QLatin1Char('_') +
         computeSha256Hex(summaryText.toUtf8()).left(16);
}

QCoro::Task<void> NoteDetailState::synthesizeListenSummaryTts() {
  if (m_ttsBusy) co_return;
  const LifetimeGuard guard(this);
  m_ttsBusy = true;
  emit changed();
  std::shared_ptr<KivoApiClient> api = _api();
  try {
    ListenSummaryTtsResponseDto response = co_await api->synthesizeNoteSummaryTts(
        ttsIdempotencyKey(m_noteId, summaryText().value_or(QString())), m_noteId, m_workspaceId);
    if (guard.isGone()) co_return;
    // Written into the loaded detail so that it knows the audio key without a reload. Skipped when
    // no summary is held.
    if (m_detail && m_detail->summary) m_detail->summary->r2TtsKey = response.r2TtsKey;
    const QString bytes = QString::number(response.ttsBytes);
    emit snackbarRequested(
        response.cached
            ? QStringLiteral("Audio Listen Summary dimuat dari R2 Cache (%1 byte)").arg(bytes)
            : QStringLiteral("Audio Listen Summary disintesis via %1 (%2 byte)")
                  .arg(response.modelUsed, bytes));
    // Moved last, because the message above still reads the response.
    m_ttsResult = std::move(response);
  } catch (...) {
    if (guard.isGone()) co_return;
    _fail(QStringLiteral("Gagal memproses Listen Summary TTS: "), std::current_exception());
  }
  m_ttsBusy = false;
  emit changed();
}

// Does nothing until synthesizeListenSummaryTts has stored a result. Acting on the URL is left to
// the listeners of ttsPlaybackRequested.
void NoteDetailState::requestTtsPlayback() {
  if (!m_ttsResult) return;
  emit snackbarRequested(QStringLiteral("Stream TTS siap (") + m_ttsResult->r2TtsKey +
                         QStringLiteral(") — tautan pemutaran disalin."));
  emit ttsPlaybackRequested(QUrl(m_ttsResult->playbackUrl));
}

// The parameters are taken by value because a coroutine's reference parameters could dangle after
// the first suspension. A failure keeps the previous translation.
QCoro::Task<void> NoteDetailState::translate(QString language, QString scope) {
  if (m_translateBusy) co_return;
  const LifetimeGuard guard(this);
  m_translateBusy = true;
  emit changed();
  std::shared_ptr<KivoApiClient> api = _api();
  try {
    TranslateNoteResponseDto response =
        co_await api->translateNote(m_noteId, scope, language, m_workspaceId);
    if (guard.isGone()) co_return;
    m_translateResult = std::move(response);
  } catch (...) {
    if (guard.isGone()) co_return;
    _fail(QStringLiteral("Gagal menerjemahkan catatan: "), std::current_exception());
  }
  m_translateBusy = false;
  emit changed();
}

QCoro::Task<void> NoteDetailState::generateFollowUpEmail() {
  if (m_emailBusy) co_return;
  const LifetimeGuard guard(this);
  m_emailBusy = true;
  emit changed();
  std::shared_ptr<KivoApiClient> api = _api();
  try {
    GenerateFollowUpEmailResponseDto response =
        co_await api->generateFollowUpEmail(m_noteId, m_workspaceId);
    if (guard.isGone()) co_return;
    // Replaced only on success, so a failed attempt leaves the earlier draft available.
    m_emailResult = std::move(response);
  } catch (...) {
    if (guard.isGone()) co_return;
    _fail(QStringLiteral("Gagal membuat draf email tindak lanjut: "), std::current_exception());
  }
  m_emailBusy = false;
  emit changed();
}

std::optional<QString> NoteDetailState::currentFolderId() const {
  if (!m_detail) return std::nullopt;
  return m_detail->note.folderId;
}

// On success the phase stays at choosing while the user picks a folder. The caller must go on to
// moveToFolder or cancelMoveToFolder, or moveBusy keeps refusing new attempts.
QCoro::Task<std::optional<QList<FolderDto>>> NoteDetailState::listFoldersForMove() {
  if (moveBusy()) co_return std::nullopt;
  const LifetimeGuard guard(this);
  m_movePhase = MovePhase::choosing;
  emit changed();
  std::shared_ptr<KivoApiClient> api = _api();
  try {
    QList<FolderDto> folders = co_await api->listFolders(m_workspaceId);
    if (guard.isGone()) co_return std::nullopt;
    // Kept so that moveToFolder can turn the chosen id into a name.
    m_moveFolders = folders;
    co_return folders;
  } catch (...) {
    if (guard.isGone()) co_return std::nullopt;
    _fail(QStringLiteral("Gagal memuat daftar folder: "), std::current_exception());
  }
  m_movePhase = MovePhase::idle;
  emit changed();
  co_return std::nullopt;
}

void NoteDetailState::cancelMoveToFolder() {
  // Once the phase is moving the request is already on its way, so cancelling has no effect then.
  if (m_movePhase != MovePhase::choosing) return;
  m_movePhase = MovePhase::idle;
  emit changed();
}

// An empty folderId moves the note to the root. The server goes first, and if it refuses, the
// local row and the label stay as they were.
QCoro::Task<void> NoteDetailState::moveToFolder(std::optional<QString> folderId) {
  if (m_movePhase == MovePhase::moving) co_return;
  const LifetimeGuard guard(this);
  m_movePhase = MovePhase::moving;
  emit changed();
  std::shared_ptr<KivoApiClient> api = _api();
  std::shared_ptr<LocalKivoDatabase> db = m_registry.read(localDatabaseProvider);
  // The database handle and these copies live in the coroutine, so the local write below can
  // finish after this object is destroyed.
  const QString noteId = m_noteId;
  const QString workspaceId = m_workspaceId;
  try {
    co_await api->moveNoteToFolder(folderId, noteId, workspaceId);
  } catch (...) {
    if (guard.isGone()) co_return;
    _fail(QStringLiteral("Gagal memindahkan catatan: "), std::current_exception());
    m_movePhase = MovePhase::idle;
    emit changed();
    co_return;
  }
  // The server holds the move now; the home list reads the local row, so it follows even
  // when the page has closed meanwhile.
  try {
    co_await db->updateLocalNoteFolder(folderId, noteId, workspaceId);
  } catch (...) {
    // A failed local write does not undo or fail the move, since the server has already accepted
    // it.
    qCWarning(lcNoteDetailState) << "Local folder of a moved note not written:"
                                 << errorText(std::current_exception());
  }
  if (guard.isGone()) co_return;
  std::optional<QString> name;
  if (folderId) {
    const auto it = std::find_if(m_moveFolders.cbegin(), m_moveFolders.cend(),
                                 [&](const FolderDto& f) { return f.id == *folderId; });
    if (it != m_moveFolders.cend()) name = it->name;
  }
  m_folderLabel = name.value_or(kRootWorkspace);
  // Updates the loaded detail in place, so currentFolderId gives the new folder without another
  // request.
  if (m_detail) m_detail->note.folderId = folderId;
  emit snackbarRequested(QStringLiteral("Catatan dipindahkan ke ") + *m_folderLabel);
  m_movePhase = MovePhase::idle;
  emit changed();
  emit localNoteChanged();
}

}  // namespace kivo
