#include "features/note_detail/note_chat_tab_view.h"

#include "core/async/spawn.h"
#include "core/ui/label_helpers.h"
#include "core/ui/line_icon.h"
#include "core/ui/theme.h"
#include "features/note_detail/chat_flow_layout.h"

#include <QAbstractTextDocumentLayout>
#include <QEasingCurve>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace kivo {

namespace {

// The chat's named colours: an amber warning strip, grey assistant bubbles with near-black
// text, small grey badges.
constexpr QRgb kAmberFill = 0xFFFFF8E1;
constexpr QRgb kAmberBorder = 0xFFFFCA28;
constexpr QRgb kAmberIcon = 0xFFFF8F00;
constexpr QRgb kAmberInk = 0xFF5D4037;
constexpr QRgb kAssistantFill = 0xFFEEEEEE;
constexpr QRgb kAssistantInk = 0xFF212121;
constexpr QRgb kBadgeFill = 0xFFE0E0E0;
constexpr QRgb kBadgeInk = 0xFF616161;
constexpr QRgb kEmptyInk = 0xFF757575;

constexpr int kIconSize = 18;
constexpr int kBubblePadding = 12;

// Gives the "#rrggbb" form that style sheets take, without the alpha byte: kAmberFill becomes
// "#fff8e1".
QString rgb(QRgb color) {
  return QColor(color).name();
}

QPixmap warningIcon() {
  return ui::paintLineIcon(kIconSize, [](QPainter& p) {
    QPainterPath triangle;
    triangle.moveTo(12, 2.5);
    triangle.lineTo(22.5, 21);
    triangle.lineTo(1.5, 21);
    triangle.closeSubpath();
    p.fillPath(triangle, QColor(kAmberIcon));
    // The round cap also shapes the drawPoint below, which comes out as a round dot as wide as the
    // pen.
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 9), QPointF(12, 14.5));
    p.drawPoint(QPointF(12, 18));
  });
}

QPixmap atIcon(const QColor& color, int size = kIconSize) {
  return ui::paintLineIcon(size, [color](QPainter& p) {
    QFont font = p.font();
    // In the same 24-unit grid as the rectangle below, so the sign keeps its proportions at any
    // icon size.
    font.setPixelSize(19);
    font.setBold(true);
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, QStringLiteral("@"));
  });
}

QPixmap bookIcon(const QColor& color) {
  return ui::paintLineIcon(14, [color](QPainter& p) {
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawRoundedRect(QRectF(5, 3, 14, 18), 1.5, 1.5);
    p.drawLine(QPointF(8.5, 3), QPointF(8.5, 21));
    p.drawLine(QPointF(11.5, 8), QPointF(16, 8));
  });
}

QPixmap sendIcon(const QColor& color) {
  return ui::paintLineIcon(22, [color](QPainter& p) {
    QPainterPath plane;
    plane.moveTo(3, 20.5);
    plane.lineTo(22, 12);
    plane.lineTo(3, 3.5);
    // From here the outline runs in to (15, 12) and back out, which cuts the notch between the two
    // wings.
    plane.lineTo(3, 10);
    plane.lineTo(15, 12);
    plane.lineTo(3, 14);
    plane.closeSubpath();
    p.fillPath(plane, color);
  });
}

// A tool button shows "&" as a shortcut marker; a note title must show as written.
QString literalButtonText(QString text) {
  return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Titles, answers and warnings are shown exactly as written. Without the fixed format QLabel
// guesses, and text that looks like markup would be rendered as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

// The input field: Enter sends, Shift+Enter starts a new line.
class ChatInputEdit final : public QPlainTextEdit {
public:
  // The callback is invoked without a check, so it must hold a callable.
  ChatInputEdit(std::function<void()> submit, QWidget* parent)
      : QPlainTextEdit(parent), m_submit(std::move(submit)) {}

protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Key_Return is the main key, Key_Enter the one on the number pad.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Has to come before the plain Enter test, which would also match Shift+Enter and send the
    // message.
    if (enter && (event->modifiers() & Qt::ShiftModifier)) {
      insertPlainText(QStringLiteral("\n"));
      event->accept();
      return;
    }
    // The base class never sees this key, so sending leaves no line break in the field.
    if (enter) {
      event->accept();
      m_submit();
      return;
    }
    QPlainTextEdit::keyPressEvent(event);
  }

private:
  std::function<void()> m_submit;
};

}  // namespace

NoteChatTabView::NoteChatTabView(QString workspaceId, QString noteId, ServiceRegistry& registry,
                                 QList<LocalNoteEntity> notes, QWidget* parent)
    : QWidget(parent),
      m_state(new NoteChatTabState(std::move(workspaceId), std::move(noteId), registry,
                                   std::move(notes), this)) {
  setObjectName(QStringLiteral("note_chat_tab"));
  // Must come before the connections and render(), which use the widgets it creates.
  buildView();
  connect(m_state, &NoteChatTabState::changed, this, &NoteChatTabView::render);
  connect(m_state, &NoteChatTabState::inputReplaced, this, &NoteChatTabView::applyStateInput);
  connect(m_state, &NoteChatTabState::scrollToBottomRequested, this,
          &NoteChatTabView::_scrollToBottom);
  // The state has emitted nothing yet, so the first picture is drawn by hand.
  render();
}

// Child objects are deleted by the base class destructor, after this body has run, and the
// textChanged handler uses both m_state and m_input.
NoteChatTabView::~NoteChatTabView() {
  // The field's last change notifications must not reach a state that is going away.
  disconnect(m_input, nullptr, this, nullptr);
}

// With 2 linked notes this reads "Tautkan Catatan (2/5):". The 5 is written out here and in the
// state's kLimitWarning, so both texts have to change together with kMaxMentions.
QString NoteChatTabView::mentionCaption(int mentioned) {
  return QStringLiteral("Tautkan Catatan (") + QString::number(mentioned) + QStringLiteral("/5):");
}

void NoteChatTabView::buildView() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildWarning());
  // Without notes there is nothing to link and no panel is built; renderMentionPanel tests m_panel
  // for this case.
  if (!m_state->notes().isEmpty()) column->addWidget(buildMentionPanel());

  m_conversation = new QStackedWidget(this);
  m_conversation->setObjectName(QStringLiteral("chat_conversation"));
  auto* empty = plainLabel(QString::fromUtf8(kEmptyText), m_conversation);
  empty->setObjectName(QStringLiteral("chat_empty_text"));
  empty->setAlignment(Qt::AlignCenter);
  empty->setWordWrap(true);
  empty->setContentsMargins(24, 24, 24, 24);
  ui::setInk(empty, QColor(kEmptyInk));
  // Becomes page 0 and the message list below page 1; render() picks the page by these numbers, so
  // the order of the two addWidget calls matters.
  m_conversation->addWidget(empty);

  m_scroll = new QScrollArea(m_conversation);
  m_scroll->setObjectName(QStringLiteral("chat_message_list"));
  // Lets the body follow the width of the viewport, so long messages wrap; there is no horizontal
  // scroll bar to reach them otherwise.
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_messagesBody = new QWidget(m_scroll);
  m_messagesLayout = new QVBoxLayout(m_messagesBody);
  m_messagesLayout->setContentsMargins(12, 12, 12, 12);
  m_messagesLayout->setSpacing(8);
  // Takes up the spare height below the bubbles. It must stay the last item, because
  // appendNewBubbles inserts just before it.
  m_messagesLayout->addStretch();
  m_scroll->setWidget(m_messagesBody);
  m_conversation->addWidget(m_scroll);
  // The only row with a stretch factor, so the conversation gives up or gains the height when
  // other rows appear, grow or hide.
  column->addWidget(m_conversation, 1);

  m_autocomplete = new QListWidget(this);
  m_autocomplete->setObjectName(QStringLiteral("chat_mention_autocomplete"));
  m_autocomplete->setStyleSheet(
      QStringLiteral("QListWidget { background: white; border: 1px solid %1; border-radius: 8px; }")
          .arg(ui::appScheme().outlineVariant.name()));
  m_autocomplete->setIconSize(QSize(kIconSize, kIconSize));
  m_autocomplete->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* shadow = new QGraphicsDropShadowEffect(m_autocomplete);
  shadow->setBlurRadius(10);
  shadow->setOffset(0, 2);
  shadow->setColor(QColor(0, 0, 0, 40));
  m_autocomplete->setGraphicsEffect(shadow);
  m_autocomplete->hide();
  connect(m_autocomplete, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    // Copied out first: selecting a note makes the state emit changed(), and renderAutocomplete
    // then clears the list and deletes this item.
    const QString id = item->data(Qt::UserRole).toString();
    // The loop runs over its own copy of the matches, so the note stays valid while the selection
    // changes the query behind it.
    for (const LocalNoteEntity& note : m_state->mentionableNotes()) {
      if (note.id == id) {
        m_state->_selectMentionFromAutocomplete(note);
        m_input->setFocus();
        return;
      }
    }
  });
  auto* autocompleteRow = new QHBoxLayout;
  autocompleteRow->setContentsMargins(12, 4, 12, 4);
  autocompleteRow->addWidget(m_autocomplete);
  column->addLayout(autocompleteRow);

  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QStringLiteral("chat_sending_progress"));
  // An empty range turns the bar into a busy indicator, as the progress of a request is not known.
  m_progress->setRange(0, 0);
  m_progress->setTextVisible(false);
  m_progress->setFixedHeight(3);
  m_progress->hide();
  column->addWidget(m_progress);

  column->addWidget(buildInputRow());
}

QWidget* NoteChatTabView::buildWarning() {
  m_warning = new QFrame(this);
  m_warning->setObjectName(QStringLiteral("chat_mention_limit_warning"));
  // Selecting by object name keeps the border and fill off the labels inside the frame.
  m_warning->setStyleSheet(
      QStringLiteral("#chat_mention_limit_warning { background: %1; border-bottom: 1px solid %2; }")
          .arg(rgb(kAmberFill), rgb(kAmberBorder)));
  auto* row = new QHBoxLayout(m_warning);
  row->setContentsMargins(12, 8, 12, 8);
  auto* icon = new QLabel(m_warning);
  icon->setPixmap(warningIcon());
  row->addWidget(icon);
  m_warningText = plainLabel({}, m_warning);
  m_warningText->setObjectName(QStringLiteral("chat_mention_limit_warning_text"));
  m_warningText->setWordWrap(true);
  ui::setInk(m_warningText, QColor(kAmberInk));
  row->addWidget(m_warningText, 1);
  m_warning->hide();
  return m_warning;
}

QWidget* NoteChatTabView::buildMentionPanel() {
  const ui::ColorScheme& c = ui::appScheme();
  m_panel = new QWidget(this);
  m_panel->setObjectName(QStringLiteral("chat_mention_panel"));
  auto* column = new QVBoxLayout(m_panel);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(6);
  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  auto* at = new QLabel(m_panel);
  at->setPixmap(atIcon(c.primary));
  header->addWidget(at);
  m_caption = plainLabel(mentionCaption(0), m_panel);
  m_caption->setObjectName(QStringLiteral("chat_mention_caption"));
  QFont bold = m_caption->font();
  bold.setBold(true);
  m_caption->setFont(bold);
  header->addWidget(m_caption, 1);
  column->addLayout(header);

  auto* chips = new ChatFlowLayout;
  // One chip per note in list order; renderMentionPanel pairs chips and notes by index.
  for (const LocalNoteEntity& note : m_state->notes()) {
    auto* chip = new QToolButton(m_panel);
    chip->setObjectName(QStringLiteral("mention_option_") + note.id);
    chip->setText(literalButtonText(QStringLiteral("@") + note.title));
    chip->setCheckable(true);
    chip->setAutoRaise(false);
    chip->setStyleSheet(
        QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 8px; padding: 2px 8px; }"
                       "QToolButton:checked { background: %2; color: %3; border-color: %2; }")
            .arg(c.outline.name(), c.secondaryContainer.name(), c.onSecondaryContainer.name()));
    const QString id = note.id;
    // Uses clicked and not toggled, since setChecked in renderMentionPanel would fire toggled and
    // loop back here. The click has already flipped the chip by itself; the render that follows
    // sets it to what the state decided, so a sixth chip, refused at the limit, springs back to
    // unchecked.
    connect(chip, &QToolButton::clicked, this, [this, id] { m_state->_toggleMention(id); });
    chips->addWidget(chip);
    m_chips << chip;
  }
  column->addLayout(chips);
  return m_panel;
}

QWidget* NoteChatTabView::buildInputRow() {
  const ui::ColorScheme& c = ui::appScheme();
  auto* row = new QFrame(this);
  row->setObjectName(QStringLiteral("chat_input_row"));
  row->setStyleSheet(
      QStringLiteral("#chat_input_row { border-top: 1px solid %1; }").arg(c.outlineVariant.name()));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 6, 6, 6);
  auto* input = new ChatInputEdit([this] { _sendMessage(); }, row);
  m_input = input;
  m_input->setObjectName(QStringLiteral("chat_message_input"));
  m_input->setPlaceholderText(QString::fromUtf8(kInputHint));
  m_input->setFrameShape(QFrame::NoFrame);
  // Tab moves on to the next widget instead of typing a tab character, so the keyboard can leave
  // the field.
  m_input->setTabChangesFocus(true);
  m_input->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_input->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_input->setAccessibleName(QString::fromUtf8(kInputHint));
  // Also fires when applyStateInput rewrites the field; the state then sees equal text and does
  // nothing, but the height still has to be fitted.
  connect(m_input, &QPlainTextEdit::textChanged, this, [this] {
    m_state->setInputText(m_input->toPlainText());
    fitInputHeight();
  });
  layout->addWidget(m_input, 1);

  m_send = new QToolButton(row);
  m_send->setObjectName(QStringLiteral("chat_send_btn"));
  m_send->setToolTip(QString::fromUtf8(kSendTooltip));
  m_send->setAccessibleName(QString::fromUtf8(kSendTooltip));
  m_send->setIcon(QIcon(sendIcon(c.primary)));
  m_send->setIconSize(QSize(22, 22));
  m_send->setAutoRaise(true);
  connect(m_send, &QToolButton::clicked, this, [this] { _sendMessage(); });
  // Keeps the button level with the last line while the field grows upwards.
  layout->addWidget(m_send, 0, Qt::AlignBottom);
  // No text has changed yet, so the starting height is set here.
  fitInputHeight();
  return row;
}

// Grows the field with its text from one line up to kMaxInputLines; beyond that the height stays
// and the vertical scroll bar takes over.
void NoteChatTabView::fitInputHeight() {
  // The plain-text layout measures its document in lines, wrapped lines included.
  const int lines =
      std::clamp(static_cast<int>(m_input->document()->documentLayout()->documentSize().height()),
                 1, kMaxInputLines);
  // Space around the text: the document's margin counts twice, for top and bottom, plus the
  // widget's own margins. With a line spacing of 16, a document margin of 4, no widget margins and
  // one line, the height is 16 + 8 + 2 = 26.
  const int frame = static_cast<int>(m_input->document()->documentMargin() * 2) +
                    m_input->contentsMargins().top() + m_input->contentsMargins().bottom();
  m_input->setFixedHeight(m_input->fontMetrics().lineSpacing() * lines + frame + 2);
}

void NoteChatTabView::applyStateInput(const QString& text) {
  // Equal text is left alone, because setPlainText would throw away the undo history for nothing.
  if (m_input->toPlainText() != text) m_input->setPlainText(text);
  // setPlainText leaves the cursor at the start. textCursor() returns a copy, so the moved cursor
  // has to be set back on the field.
  QTextCursor cursor = m_input->textCursor();
  cursor.movePosition(QTextCursor::End);
  m_input->setTextCursor(cursor);
}

// Enter and the send button both end up here. Blank input and a question already in flight are
// turned away by the state, so Enter does no harm while the button is disabled.
void NoteChatTabView::_sendMessage() {
  spawn(m_state->_sendMessage(), this);
}

void NoteChatTabView::_scrollToBottom() {
  // The delay gives the layout time to take in the new bubble; read right away, the bar's maximum
  // could still be the old one. With this view as context, the call is dropped if the view is
  // destroyed first.
  QTimer::singleShot(kScrollDelayMs, this, [this] {
    // The list may not be the visible page, and then there is nothing to scroll.
    if (m_conversation->currentWidget() != m_scroll) return;
    QScrollBar* bar = m_scroll->verticalScrollBar();
    auto* glide = new QPropertyAnimation(bar, "value", this);
    glide->setDuration(kScrollDurationMs);
    glide->setEasingCurve(QEasingCurve::OutCubic);
    glide->setStartValue(bar->value());
    glide->setEndValue(bar->maximum());
    // The animation deletes itself at the end, so repeated scrolling leaves no objects piling up
    // under the view.
    glide->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

// Runs on every change, each keystroke included, so each step must give the same result when
// repeated with an unchanged state.
void NoteChatTabView::render() {
  const std::optional<QString>& warning = m_state->limitWarning();
  m_warningText->setText(warning.value_or(QString()));
  m_warning->setVisible(warning.has_value());
  renderMentionPanel();
  appendNewBubbles();
  // Follows appendNewBubbles, so the list already holds its first bubble when it replaces the
  // empty text.
  m_conversation->setCurrentIndex(m_state->messages().isEmpty() ? 0 : 1);
  renderAutocomplete();
  m_progress->setVisible(m_state->isSending());
  m_send->setEnabled(!m_state->isSending());
}

void NoteChatTabView::renderMentionPanel() {
  if (!m_panel) return;
  m_caption->setText(mentionCaption(static_cast<int>(m_state->mentions().size())));
  const QList<LocalNoteEntity>& notes = m_state->notes();
  for (int i = 0; i < m_chips.size(); ++i) {
    QToolButton* chip = m_chips.at(i);
    // The index is valid for both lists: buildMentionPanel made one chip per note, and the state
    // does not alter its notes after construction.
    const bool mentioned = m_state->isMentioned(notes.at(i).id);
    chip->setChecked(mentioned);
    QFont font = chip->font();
    font.setBold(mentioned);
    chip->setFont(font);
  }
}

// Rebuilds the list from scratch each time. A closed autocomplete and a query without matches both
// give an empty list, which hides the popup.
void NoteChatTabView::renderAutocomplete() {
  const QList<LocalNoteEntity> matches =
      m_state->isAutocompleteOpen() ? m_state->mentionableNotes() : QList<LocalNoteEntity>{};
  m_autocomplete->clear();
  if (matches.isEmpty()) {
    m_autocomplete->hide();
    return;
  }
  const QIcon at(atIcon(ui::appScheme().primary));
  for (const LocalNoteEntity& note : matches) {
    auto* item = new QListWidgetItem(at, note.title, m_autocomplete);
    // The click handler finds the note by this id; titles need not be unique.
    item->setData(Qt::UserRole, note.id);
  }
  // Row 0 stands for all rows, which have the same icon size and font; it exists because the empty
  // case returned above. Three rows of 22 with a frame width of 1 need 66 + 2 + 4 = 72, unless the
  // maximum is lower.
  const int rows = m_autocomplete->sizeHintForRow(0) * static_cast<int>(matches.size());
  m_autocomplete->setFixedHeight(
      std::min(kMaxAutocompleteHeight, rows + 2 * m_autocomplete->frameWidth() + 4));
  m_autocomplete->show();
}

// Relies on the state only adding messages at the end, so finished bubbles are never rebuilt. With
// 2 of 3 messages drawn, index is 2 and the layout holds two bubbles and the stretch, so the new
// one goes in at position 2.
void NoteChatTabView::appendNewBubbles() {
  const QList<ChatMessage>& messages = m_state->messages();
  while (m_renderedMessages < messages.size()) {
    const int index = m_renderedMessages++;
    // Before the trailing stretch, so the conversation reads from the top.
    m_messagesLayout->insertWidget(m_messagesLayout->count() - 1,
                                   _buildMessageBubble(messages.at(index), index));
  }
}

QWidget* NoteChatTabView::_buildMessageBubble(const ChatMessage& message, int index) {
  const ui::ColorScheme& c = ui::appScheme();
  auto* row = new QWidget(m_messagesBody);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);

  auto* bubble = new QFrame(row);
  bubble->setObjectName(QStringLiteral("chat_bubble_") + QString::number(index));
  bubble->setMaximumWidth(kMaxBubbleWidth);
  bubble->setAccessibleName(
      (message.fromUser ? QStringLiteral("Anda: ") : QStringLiteral("Asisten AI: ")) +
      message.text);
  bubble->setFocusPolicy(Qt::TabFocus);
  const QColor fill = message.fromUser ? c.primary : QColor(kAssistantFill);
  const QColor ink = message.fromUser ? QColor(Qt::white) : QColor(kAssistantInk);
  bubble->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 14px; }")
                            .arg(bubble->objectName(), fill.name()));
  auto* column = new QVBoxLayout(bubble);
  column->setContentsMargins(kBubblePadding, 10, kBubblePadding, 10);
  column->setSpacing(6);

  auto* text = plainLabel(message.text, bubble);
  text->setObjectName(QStringLiteral("chat_bubble_text"));
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ui::setInk(text, ink);
  column->addWidget(text);

  if (!message.fromUser && message.modelUsed) {
    auto* badge = plainLabel(QStringLiteral("Model: ") + *message.modelUsed, bubble);
    badge->setObjectName(QStringLiteral("chat_model_badge"));
    badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px; padding: 1px 6px; ")
                             .arg(rgb(kBadgeFill)) +
                         ui::fontSizeCss(11));
    ui::setInk(badge, QColor(kBadgeInk));
    column->addWidget(badge, 0, Qt::AlignLeft);
  }
  if (!message.fromUser && !message.citedNoteIds.isEmpty()) {
    auto* caption = plainLabel(QString::fromUtf8(kCitedCaption), bubble);
    caption->setObjectName(QStringLiteral("chat_cited_caption"));
    QFont small = caption->font();
    small.setBold(true);
    small.setPointSizeF(small.pointSizeF() * 0.9);
    caption->setFont(small);
    ui::setInk(caption, QColor(kBadgeInk));
    column->addWidget(caption);
    auto* chips = new ChatFlowLayout(nullptr, 4);
    for (const QString& id : message.citedNoteIds) {
      auto* chip = new QFrame(bubble);
      chip->setObjectName(QStringLiteral("cited_note_chip_") + id);
      chip->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: 1px solid %2; "
                                         "border-radius: 8px; }")
                              .arg(chip->objectName(), c.outlineVariant.name()));
      auto* chipRow = new QHBoxLayout(chip);
      chipRow->setContentsMargins(6, 2, 8, 2);
      chipRow->setSpacing(4);
      auto* icon = new QLabel(chip);
      icon->setPixmap(bookIcon(c.primary));
      chipRow->addWidget(icon);
      auto* title = plainLabel(m_state->_findNoteTitle(id), chip);
      title->setObjectName(QStringLiteral("cited_note_title"));
      ui::setInk(title, QColor(kAssistantInk));
      chipRow->addWidget(title);
      chips->addWidget(chip);
    }
    column->addLayout(chips);
  }

  if (message.fromUser) {
    rowLayout->addStretch(1);
    rowLayout->addWidget(bubble);
  } else {
    rowLayout->addWidget(bubble);
    rowLayout->addStretch(1);
  }
  return row;
}

}  // namespace kivo
