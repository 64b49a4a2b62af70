#pragma once

#include "core/models/local_entities.h"
#include "features/note_detail/note_chat_tab_state.h"

#include <QList>
#include <QString>
#include <QWidget>

class QFrame;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace kivo {

class ServiceRegistry;

// The "Chat @mention" tab of a note: an optional limit warning, the chips that link other
// local notes, the conversation, the @mention autocomplete, a thin progress bar while a
// question is in flight and the input row. The conversation lives only as long as the tab.
class NoteChatTabView final : public QWidget {
  Q_OBJECT
public:
  static constexpr int kMaxBubbleWidth = 360;
  static constexpr int kMaxAutocompleteHeight = 160;
  static constexpr int kMaxInputLines = 4;
  static constexpr int kScrollDelayMs = 80;
  static constexpr int kScrollDurationMs = 250;
  static constexpr const char* kEmptyText =
      "Tanyakan sesuatu tentang catatan ini atau @mention catatan lain.";
  static constexpr const char* kInputHint = "Tanyakan catatan ini (ketik @ untuk mention)...";
  static constexpr const char* kSendTooltip = "Kirim pesan chat AI";
  static constexpr const char* kCitedCaption = "Catatan Terkait:";

  NoteChatTabView(QString workspaceId, QString noteId, ServiceRegistry& registry,
                  QList<LocalNoteEntity> notes, QWidget* parent = nullptr);
  ~NoteChatTabView() override;

  [[nodiscard]] NoteChatTabState& state() { return *m_state; }

  // What the send button and Enter in the field do.
  void _sendMessage();
  // After a short delay lets the new bubble take its place, glides to the conversation's end.
  void _scrollToBottom();

  // "Tautkan Catatan (N/5):"
  [[nodiscard]] static QString mentionCaption(int mentioned);

private:
  void buildView();
  QWidget* buildWarning();
  QWidget* buildMentionPanel();
  QWidget* buildInputRow();
  void render();
  void renderMentionPanel();
  void renderAutocomplete();
  void appendNewBubbles();
  QWidget* _buildMessageBubble(const ChatMessage& message, int index);
  void fitInputHeight();
  void applyStateInput(const QString& text);

  NoteChatTabState* m_state;

  QFrame* m_warning = nullptr;
  QLabel* m_warningText = nullptr;
  QWidget* m_panel = nullptr;
  QLabel* m_caption = nullptr;
  QList<QToolButton*> m_chips;
  QStackedWidget* m_conversation = nullptr;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_messagesBody = nullptr;
  QVBoxLayout* m_messagesLayout = nullptr;
  int m_renderedMessages = 0;
  QListWidget* m_autocomplete = nullptr;
  QProgressBar* m_progress = nullptr;
  QPlainTextEdit* m_input = nullptr;
  QToolButton* m_send = nullptr;
};

}  // namespace kivo
