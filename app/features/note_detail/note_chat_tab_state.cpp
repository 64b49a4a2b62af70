/*
 * Keeps a note's chat in memory and turns each question into one server request. Text from the
 * view enters through setInputText, which reworks the @mention autocomplete; text the state writes
 * itself goes out through replaceInput, and the view's echo of it ends in setInputText as
 * unchanged. Sending shows the question at once, awaits the answer, then appends either that or a
 * failure text. Views redraw from the getters on changed().
 */
#include "features/note_detail/note_chat_tab_state.h"

#include "core/async/lifetime_guard.h"
#include "core/errors/error_ux_mapper.h"
#include "core/errors/kivo_api_exception.h"
#include "core/errors/kivo_error.h"
#include "core/models/chat_models.h"
#include "core/network/kivo_api_client.h"
#include "core/network/network_providers.h"
#include "core/providers/service_registry.h"

#include <QLoggingCategory>

namespace kivo {

Q_LOGGING_CATEGORY(lcNoteChat, "kivo.note_chat")

namespace {

// Shown for failures that never reached the server; the transport's own wording is for the
// log, not for the user.
constexpr const char* kConnectionFailure =
    "Tidak dapat terhubung ke server. Periksa koneksi internet Anda lalu coba lagi.";

}  // namespace

NoteChatTabState::NoteChatTabState(QString workspaceId, QString noteId, ServiceRegistry& registry,
                                   QList<LocalNoteEntity> notes, QObject* parent)
    : QObject(parent),
      m_workspaceId(std::move(workspaceId)),
      m_noteId(std::move(noteId)),
      m_registry(registry),
      m_notes(std::move(notes)) {}

// The query was lower-cased by _onTextChanged, so only the title is converted here. An empty
// query, as right after typing "@", matches every note.
QList<LocalNoteEntity> NoteChatTabState::mentionableNotes() const {
  QList<LocalNoteEntity> out;
  for (const LocalNoteEntity& note : m_notes) {
    if (note.title.toLower().contains(m_autocompleteQuery)) out << note;
  }
  return out;
}

QString NoteChatTabState::_findNoteTitle(const QString& noteId) const {
  for (const LocalNoteEntity& note : m_notes) {
    if (note.id == noteId) return note.title;
  }
  return noteId;
}

void NoteChatTabState::setInputText(const QString& text) {
  // Equal text ends here, which stops the loop when the view's field reports back what
  // replaceInput has just put into it.
  if (text == m_inputText) return;
  m_inputText = text;
  _onTextChanged();
  emit changed();
}

// Only the last "@" counts, and a space after it ends the mention: "hi @" opens with an empty
// query, "hi @Rap" filters by "rap", "hi @Rap " closes.
void NoteChatTabState::_onTextChanged() {
  const qsizetype at = m_inputText.lastIndexOf(QLatin1Char('@'));
  if (at >= 0 && at == m_inputText.size() - 1) {
    m_autocompleteOpen = true;
    m_autocompleteQuery.clear();
    return;
  }
  if (at >= 0) {
    const QString after = m_inputText.mid(at + 1);
    if (!after.contains(QLatin1Char(' '))) {
      m_autocompleteOpen = true;
      m_autocompleteQuery = after.toLower();
      return;
    }
  }
  m_autocompleteOpen = false;
}

void NoteChatTabState::replaceInput(const QString& text) {
  // Stored before the signal, because the view answers inputReplaced by calling setInputText with
  // this same text.
  m_inputText = text;
  _onTextChanged();
  emit inputReplaced(text);
}

void NoteChatTabState::_toggleMention(const QString& noteId) {
  // Removal is tested first, so a linked note can still be unlinked at the limit; a sixth note
  // only raises the warning.
  if (m_mentions.contains(noteId)) {
    m_mentions.removeAll(noteId);
    m_limitWarning.reset();
  } else if (m_mentions.size() < kMaxMentions) {
    m_mentions << noteId;
    m_limitWarning.reset();
  } else {
    m_limitWarning = QString::fromUtf8(kLimitWarning);
  }
  emit changed();
}

void NoteChatTabState::_selectMentionFromAutocomplete(const LocalNoteEntity& note) {
  if (m_mentions.size() >= kMaxMentions) {
    m_limitWarning = QString::fromUtf8(kLimitWarning);
    m_autocompleteOpen = false;
    emit changed();
    return;
  }
  if (!m_mentions.contains(note.id)) m_mentions << note.id;
  m_limitWarning.reset();
  // The last "@" and all that follows it give way to the full title: "tanya @ra" with the title
  // "Rapat" becomes "tanya @Rapat ".
  const qsizetype at = m_inputText.lastIndexOf(QLatin1Char('@'));
  if (at >= 0) {
    // The completed text ends in a space, so the autocomplete stays closed after it.
    replaceInput(m_inputText.left(at) + QLatin1Char('@') + note.title + QLatin1Char(' '));
  }
  m_autocompleteOpen = false;
  emit changed();
}

QCoro::Task<void> NoteChatTabState::_sendMessage() {
  const QString text = m_inputText.trimmed();
  if (text.isEmpty() || m_sending) co_return;
  // Copies live in the coroutine's frame, so the request keeps its own values while suspended,
  // whatever happens to the state.
  const QStringList mentions = m_mentions;
  const QString noteId = m_noteId;
  const QString workspaceId = m_workspaceId;

  m_messages << ChatMessage{true, text, {}, std::nullopt};
  // Set before the first suspension, so a second call during the request returns at the top.
  m_sending = true;
  replaceInput(QString());
  m_autocompleteOpen = false;
  emit changed();
  emit scrollToBottomRequested();

  const LifetimeGuard guard(this);
  std::optional<ChatMessage> answer;
  try {
    const std::shared_ptr<KivoApiClient> api = m_registry.read(kivoApiClientProvider);
    const ChatResponse response = co_await api->chatNote(mentions, text, noteId, workspaceId);
    // The state may have been destroyed during the await; from then on no member may be touched.
    if (guard.isGone()) co_return;
    answer = ChatMessage{false, response.answer, response.citedNoteIds, response.modelUsed};
  } catch (...) {
    if (guard.isGone()) co_return;
    const std::exception_ptr failure = std::current_exception();
    answer = ChatMessage{false, failureText(failure), {}, std::nullopt};
  }
  m_messages << *answer;
  m_sending = false;
  emit changed();
  emit scrollToBottomRequested();
}

// Rethrows the error to choose the wording by its type, so it must not be null. The first matching
// handler wins, which is why the broader ones stand below.
QString NoteChatTabState::failureText(std::exception_ptr error) {
  QString reason;
  try {
    std::rethrow_exception(error);
  } catch (const KivoApiException& e) {
    reason = ErrorUxMapper::mapErrorCode(e.code(), &e).message;
  } catch (const NetworkError& e) {
    qCWarning(lcNoteChat).noquote() << "chat request failed in transport:" << e.toString();
    reason = QString::fromUtf8(kConnectionFailure);
  } catch (const TimeoutError&) {
    qCWarning(lcNoteChat) << "chat request timed out";
    reason = QString::fromUtf8(kConnectionFailure);
  } catch (const KivoError& e) {
    qCWarning(lcNoteChat).noquote() << "chat answer unusable:" << e.toString();
    reason = ErrorUxMapper::defaultMessage(ErrorCode::unknown);
  } catch (const std::exception& e) {
    qCWarning(lcNoteChat) << "chat failed:" << e.what();
    reason = ErrorUxMapper::defaultMessage(ErrorCode::unknown);
  } catch (...) {
    reason = ErrorUxMapper::defaultMessage(ErrorCode::unknown);
  }
  return QString::fromUtf8(kFailurePrefix) + reason;
}

}  // namespace kivo
