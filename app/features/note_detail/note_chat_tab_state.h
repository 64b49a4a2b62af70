#pragma once

#include "core/models/local_entities.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

namespace kivo {

class ServiceRegistry;

// One line of the note chat. Failures are assistant messages without citations or model.
struct ChatMessage {
  bool fromUser = false;
  QString text;
  QStringList citedNoteIds;
  std::optional<QString> modelUsed;

  bool operator==(const ChatMessage&) const = default;
};

// What the chat tab knows and does, without any widget: the text being typed, the linked
// notes, the conversation (in memory only, empty for every new tab), the one question in
// flight and the @mention autocomplete.
class NoteChatTabState final : public QObject {
  Q_OBJECT
public:
  static constexpr int kMaxMentions = 5;
  static constexpr const char* kLimitWarning = "Maksimal 5 catatan dapat di-@mention";
  static constexpr const char* kFailurePrefix = "Gagal mendapatkan jawaban AI: ";

  // The API client is read from the registry for every question.
  NoteChatTabState(QString workspaceId, QString noteId, ServiceRegistry& registry,
                   QList<LocalNoteEntity> notes, QObject* parent = nullptr);

  [[nodiscard]] const QString& workspaceId() const { return m_workspaceId; }
  [[nodiscard]] const QString& noteId() const { return m_noteId; }
  [[nodiscard]] const QList<LocalNoteEntity>& notes() const { return m_notes; }
  [[nodiscard]] const QString& inputText() const { return m_inputText; }
  [[nodiscard]] const QStringList& mentions() const { return m_mentions; }
  [[nodiscard]] const QList<ChatMessage>& messages() const { return m_messages; }
  [[nodiscard]] bool isSending() const { return m_sending; }
  [[nodiscard]] const std::optional<QString>& limitWarning() const { return m_limitWarning; }
  [[nodiscard]] bool isAutocompleteOpen() const { return m_autocompleteOpen; }
  [[nodiscard]] const QString& autocompleteQuery() const { return m_autocompleteQuery; }
  [[nodiscard]] bool isMentioned(const QString& noteId) const {
    return m_mentions.contains(noteId);
  }

  // The notes whose lower-cased title contains the autocomplete query, in list order.
  [[nodiscard]] QList<LocalNoteEntity> mentionableNotes() const;
  // The title of the first note with that id, or the id itself when none has it.
  [[nodiscard]] QString _findNoteTitle(const QString& noteId) const;

  // The input's text changed (typed or set by this state): opens, filters or closes the
  // autocomplete.
  void setInputText(const QString& text);
  void _toggleMention(const QString& noteId);
  void _selectMentionFromAutocomplete(const LocalNoteEntity& note);
  // Sends the trimmed input with the linked notes; nothing when it is blank or a question
  // is already in flight. Never fails: a failed answer becomes an assistant message.
  QCoro::Task<void> _sendMessage();

  // The bubble text of a failed answer: the fixed prefix and what the error mapping says.
  [[nodiscard]] static QString failureText(std::exception_ptr error);

signals:
  // Any field above changed.
  void changed();
  // The state rewrote the input (cleared it after sending, or completed a mention); the
  // view puts this text in its field with the cursor at the end.
  void inputReplaced(const QString& text);
  // A message was added: the view scrolls the conversation to its end.
  void scrollToBottomRequested();

private:
  void _onTextChanged();
  void replaceInput(const QString& text);

  QString m_workspaceId;
  QString m_noteId;
  ServiceRegistry& m_registry;
  QList<LocalNoteEntity> m_notes;

  QString m_inputText;
  QStringList m_mentions;
  QList<ChatMessage> m_messages;
  bool m_sending = false;
  std::optional<QString> m_limitWarning;
  bool m_autocompleteOpen = false;
  QString m_autocompleteQuery;
};

}  // namespace kivo
