#include "features/note_detail/summary_tab_view.h"

#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/ui/label_helpers.h"
#include "core/ui/snackbar.h"
#include "core/ui/theme.h"
#include "features/note_detail/note_detail_dialogs.h"
#include "features/note_detail/note_detail_icons.h"
#include "features/note_detail/note_detail_state.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kivo {

using note_detail_icons::Glyph;

namespace {

// Both colours are 0xAARRGGBB with full alpha, kept as QRgb so they can be constexpr, and wrapped
// in QColor where they are used.
constexpr QRgb kBlue = 0xFF1A73E8;
constexpr QRgb kTickedInk = 0xFF4B5563;

// A row that wraps its children onto further lines when the width runs out.
class FlowLayout final : public QLayout {
public:
  explicit FlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_spacing(spacing) {
    // arrange() places items in the full rect it is given and does not subtract margins, so the
    // margins have to stay zero.
    setContentsMargins(0, 0, 0, 0);
  }
  // Layout items belong to the layout, while the widgets in them belong to their parent widget, so
  // only the items are deleted here. The loop ends when takeAt(0) returns null on the empty list.
  ~FlowLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { m_items.append(item); }
  int count() const override { return int(m_items.size()); }
  // QLayout expects null for an index out of range, and QList::value() gives that without a bounds
  // check of its own.
  QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
  QLayoutItem* takeAt(int index) override {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // A dry run of the same placement code, so the height reported to the parent matches what
  // setGeometry() later produces. The rect's height of 0 is harmless because arrange() looks only
  // at its position and width.
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }
  QSize sizeHint() const override { return minimumSize(); }
  // The widest single child sets the minimum width, since every other child can move to another
  // line. The real height for a given width comes from heightForWidth().
  QSize minimumSize() const override {
    QSize size;
    for (QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
    return size;
  }

private:
  // Places items left to right, starts a new line when the next one does not fit, and returns the
  // total height used. With apply false nothing is moved. Two lines of height 32 with spacing 8
  // give 32 + 8 + 32 = 72.
  int arrange(const QRect& rect, bool apply) const {
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    for (QLayoutItem* item : m_items) {
      // An item whose widget is hidden counts as empty, so the model badge leaves no gap in the
      // row while it is not shown.
      if (item->isEmpty()) continue;
      const QSize hint = item->sizeHint();
      // QRect::right() is x + width - 1, hence the + 1. At width 200 and spacing 8, items 90, 90
      // and 60 wide start at 0 and 98; the third would run from 196 to 256, so it wraps. The
      // lineHeight test keeps an item wider than the whole row on its current line instead of
      // leaving an empty line above it.
      if (x + hint.width() > rect.right() + 1 && lineHeight > 0) {
        x = rect.x();
        y += lineHeight + m_spacing;
        lineHeight = 0;
      }
      if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
      x += hint.width() + m_spacing;
      // The tallest item so far decides how far down the next line starts; items on a line are
      // aligned at their top edges.
      lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y();
  }

  QList<QLayoutItem*> m_items;
  int m_spacing;
};

QLabel* plainLabel(const QString& text, QWidget* parent, bool selectable = false) {
  QLabel* label = ui::wrappedLabel(text, parent);
  // This replaces the label's interaction flags, leaving selection by mouse as the only
  // interaction.
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

void makeBold(QLabel* label) {
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
}

// The key serves both as object name and as style sheet selector, so it must be a valid id.
// Selecting by id matters because QLabel derives from QFrame: a bare QFrame rule would also draw
// the border and background around each label inside the card.
QFrame* card(const char* key, QColor background, QColor border, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QString::fromLatin1(key));
  frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3;"
                                      " border-radius: 12px; }")
                           .arg(QString::fromLatin1(key), background.name(), border.name()));
  return frame;
}

QToolButton* iconButton(const char* key, Glyph glyph, const QString& tooltip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  // A null key is allowed and leaves the button without an object name.
  if (key) button->setObjectName(QString::fromLatin1(key));
  button->setIcon(note_detail_icons::icon(glyph, QColor(kBlue)));
  button->setToolTip(tooltip);
  // The button has no text, so the tooltip doubles as the name that screen readers announce.
  button->setAccessibleName(tooltip);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

// An action of the row: its icon gives way to a turning spinner, and it is disabled, while
// its action runs.
class SummaryTabView::ActionButton final : public QPushButton {
public:
  // A raised button keeps the application's filled look and changes only its padding; the others
  // get a transparent, outlined style. With spinner false, setBusy() still disables the button but
  // leaves its icon alone.
  ActionButton(const char* key, const QString& label, Glyph glyph, bool raised, bool spinner,
               QWidget* parent)
      : QPushButton(label, parent), m_spinner(spinner) {
    setObjectName(QString::fromLatin1(key));
    const ui::ColorScheme& c = ui::appScheme();
    m_iconColor = raised ? c.onPrimary : QColor(kBlue);
    m_icon = note_detail_icons::icon(
        glyph, glyph == Glyph::sparkle && !raised ? QColor(kBlue) : m_iconColor);
    setIcon(m_icon);
    setCursor(Qt::PointingHandCursor);
    if (!raised) {
      setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1;"
                                   " border: 1px solid %2; border-radius: 18px; padding: 6px 14px;"
                                   " min-height: 0; font-weight: 500; }"
                                   "QPushButton:hover { background: %3; }"
                                   "QPushButton:disabled { color: %4; border-color: %5; }")
                        .arg(c.primary.name(), c.outline.name(), c.surfaceContainer.name(),
                             c.onSurfaceVariant.name(), c.outlineVariant.name()));
    } else {
      setStyleSheet(QStringLiteral("QPushButton { padding: 6px 16px; min-height: 0; }"));
    }
    m_timer.setInterval(80);
    // Each tick draws the next spinner frame, about 12 per second at 80 ms. The timer is a member
    // of the button, so it cannot fire after the button is gone.
    QObject::connect(&m_timer, &QTimer::timeout, this,
                     [this] { setIcon(note_detail_icons::spinnerFrame(++m_step, m_iconColor)); });
  }

  // Can be called with the same value on every refresh. The running timer tells whether the
  // spinner is already showing, so a repeated true does not restart the interval and a repeated
  // false does not set the icon again.
  void setBusy(bool busy) {
    setEnabled(!busy);
    setProperty("busy", busy);
    if (!m_spinner || busy == m_timer.isActive()) return;
    if (busy) {
      setIcon(note_detail_icons::spinnerFrame(m_step, m_iconColor));
      m_timer.start();
    } else {
      m_timer.stop();
      setIcon(m_icon);
    }
  }

private:
  bool m_spinner;
  QIcon m_icon;
  QColor m_iconColor;
  QTimer m_timer;
  int m_step = 0;
};

SummaryTabView::SummaryTabView(NoteDetailState& state, QWidget* parent)
    : QWidget(parent), m_state(state) {
  setObjectName(QStringLiteral("summary_tab_view"));
  const ui::ColorScheme& c = ui::appScheme();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);

  auto* actions = new QWidget(this);
  auto* flow = new FlowLayout(actions, 8);
  m_deep = new ActionButton("btn_deep_analysis_pro", QStringLiteral("✨ Analisis Mendalam (Pro)"),
                            Glyph::sparkle, true, true, actions);
  m_export = new ActionButton("export_to_gdocs_button", QStringLiteral("Ekspor ke Google Docs"),
                              Glyph::document, false, true, actions);
  m_templates = new ActionButton("btn_custom_templates", QStringLiteral("Custom Templates"),
                                 Glyph::style, false, true, actions);
  m_tts = new ActionButton("btn_listen_summary_tts", QStringLiteral("Listen Summary"),
                           Glyph::speaker, false, true, actions);
  m_translate = new ActionButton("btn_translate_note", QStringLiteral("Translate"),
                                 Glyph::translate, false, true, actions);
  m_email = new ActionButton("btn_generate_email", QStringLiteral("Generate Emails"), Glyph::mail,
                             false, true, actions);
  m_move = new ActionButton("btn_move_note_folder", QStringLiteral("Move to Folder"),
                            Glyph::folderMove, false, false, actions);
  m_modelBadge = new QLabel(actions);
  m_modelBadge->setObjectName(QStringLiteral("summary_model_badge"));
  m_modelBadge->setTextFormat(Qt::PlainText);
  m_modelBadge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white;"
                                             " border-radius: 10px; padding: 2px 10px; %2"
                                             " font-weight: 600; }")
                                  .arg(QColor(kBlue).name(), ui::fontSizeCss(11)));
  for (QWidget* w : std::initializer_list<QWidget*>{m_deep, m_export, m_templates, m_tts,
                                                    m_translate, m_email, m_move, m_modelBadge}) {
    flow->addWidget(w);
  }
  column->addWidget(actions);

  connect(m_deep, &QPushButton::clicked, this,
          [this] { spawn(m_state.triggerDeepAnalysis(), this); });
  connect(m_export, &QPushButton::clicked, this, [this] {
    spawn([](NoteDetailState& s) -> QCoro::Task<void> { (void)co_await s.exportToGoogleDocs(); }(
                                     m_state),
          this);
  });
  connect(m_templates, &QPushButton::clicked, this, &SummaryTabView::openCustomTemplates);
  connect(m_tts, &QPushButton::clicked, this,
          [this] { spawn(m_state.synthesizeListenSummaryTts(), this); });
  connect(m_translate, &QPushButton::clicked, this, &SummaryTabView::openTranslate);
  connect(m_email, &QPushButton::clicked, this,
          [this] { spawn(m_state.generateFollowUpEmail(), this); });
  connect(m_move, &QPushButton::clicked, this, &SummaryTabView::openMoveToFolder);

  // Listen Summary banner.
  m_ttsBanner = card("tts_summary_player_banner", QColor(0xFFE8F0FE), QColor(kBlue), this);
  {
    auto* row = new QHBoxLayout(m_ttsBanner);
    auto* icon = new QLabel(m_ttsBanner);
    icon->setPixmap(note_detail_icons::pixmap(Glyph::equaliser, QColor(kBlue)));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    m_ttsTitle = plainLabel(QString(), m_ttsBanner);
    makeBold(m_ttsTitle);
    m_ttsLine = plainLabel(QString(), m_ttsBanner, true);
    texts->addWidget(m_ttsTitle);
    texts->addWidget(m_ttsLine);
    row->addLayout(texts, 1);
    QToolButton* play = iconButton("btn_play_tts_summary", Glyph::play,
                                   QStringLiteral("Salin & putar tautan audio TTS"), m_ttsBanner);
    connect(play, &QToolButton::clicked, this, [this] {
      if (const auto& tts = m_state.ttsResult()) {
        QGuiApplication::clipboard()->setText(tts->playbackUrl);
        m_state.requestTtsPlayback();
      }
    });
    row->addWidget(play, 0, Qt::AlignTop);
  }
  column->addWidget(m_ttsBanner);

  // Translation card.
  m_translateCard = card("translated_result_card", QColor(0xFFF3E8FD), QColor(0xFF9334E6), this);
  {
    auto* body = new QVBoxLayout(m_translateCard);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(m_translateCard);
    icon->setPixmap(note_detail_icons::pixmap(Glyph::translate, QColor(0xFF9334E6), 18));
    head->addWidget(icon);
    m_translateHeader = plainLabel(QString(), m_translateCard);
    makeBold(m_translateHeader);
    head->addWidget(m_translateHeader, 1);
    body->addLayout(head);
    m_translateSummary = plainLabel(QString(), m_translateCard, true);
    m_translateSummary->setObjectName(QStringLiteral("translated_summary_text"));
    body->addWidget(m_translateSummary);
    m_translateTranscriptHeading =
        plainLabel(QStringLiteral("Transkrip Terjemahan:"), m_translateCard);
    QFont small = m_translateTranscriptHeading->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    small.setBold(true);
    m_translateTranscriptHeading->setFont(small);
    body->addWidget(m_translateTranscriptHeading);
    m_translateTranscript = plainLabel(QString(), m_translateCard, true);
    m_translateTranscript->setObjectName(QStringLiteral("translated_transcript_text"));
    body->addWidget(m_translateTranscript);
  }
  column->addWidget(m_translateCard);

  // Follow-up e-mail card.
  m_emailCard = card("generated_email_card", QColor(0xFFFEF7E0), QColor(0xFFF9AB00), this);
  {
    auto* body = new QVBoxLayout(m_emailCard);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(m_emailCard);
    icon->setPixmap(note_detail_icons::pixmap(Glyph::mail, QColor(0xFFB06000), 18));
    head->addWidget(icon);
    m_emailSubject = plainLabel(QString(), m_emailCard);
    makeBold(m_emailSubject);
    head->addWidget(m_emailSubject, 1);
    QToolButton* copy = iconButton("btn_copy_generated_email", Glyph::copy,
                                   QStringLiteral("Salin draf email"), m_emailCard);
    connect(copy, &QToolButton::clicked, this, [this] {
      if (const auto& email = m_state.emailResult()) {
        QGuiApplication::clipboard()->setText(QStringLiteral("Subject: ") + email->subject +
                                              QStringLiteral("\n\n") + email->bodyText);
        _snackbar(QStringLiteral("Draf email disalin ke clipboard."));
      }
    });
    head->addWidget(copy);
    body->addLayout(head);
    m_emailBody = plainLabel(QString(), m_emailCard, true);
    m_emailBody->setObjectName(QStringLiteral("generated_email_body"));
    body->addWidget(m_emailBody);
  }
  column->addWidget(m_emailCard);

  // Google Docs result or error.
  m_exportBanner =
      card("exported_gdoc_result_banner", QColor(0xFFE6F4EA), QColor(0xFF1E8E3E), this);
  {
    auto* row = new QHBoxLayout(m_exportBanner);
    auto* icon = new QLabel(m_exportBanner);
    icon->setPixmap(note_detail_icons::pixmap(Glyph::check, QColor(0xFF1E8E3E)));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    m_exportTitle = plainLabel(QString(), m_exportBanner);
    makeBold(m_exportTitle);
    m_exportUrl = plainLabel(QString(), m_exportBanner, true);
    m_exportUrl->setObjectName(QStringLiteral("exported_gdoc_url"));
    texts->addWidget(m_exportTitle);
    texts->addWidget(m_exportUrl);
    row->addLayout(texts, 1);
    QToolButton* copy = iconButton("btn_copy_gdoc_url", Glyph::copy,
                                   QStringLiteral("Salin tautan Google Docs"), m_exportBanner);
    connect(copy, &QToolButton::clicked, this, [this] {
      if (const auto& result = m_state.exportResult()) {
        QGuiApplication::clipboard()->setText(result->gdocUrl);
      }
    });
    row->addWidget(copy, 0, Qt::AlignTop);
  }
  column->addWidget(m_exportBanner);
  m_exportErrorBanner =
      card("exported_gdoc_error_banner", QColor(0xFFFCE8E6), QColor(0xFFD93025), this);
  {
    auto* row = new QHBoxLayout(m_exportErrorBanner);
    m_exportError = plainLabel(QString(), m_exportErrorBanner, true);
    ui::setInk(m_exportError, QColor(0xFFB3261E));
    row->addWidget(m_exportError);
  }
  column->addWidget(m_exportErrorBanner);

  // The summary.
  auto* summaryCard = card("summary_card", c.surface, c.outlineVariant, this);
  {
    auto* body = new QVBoxLayout(summaryCard);
    auto* heading = plainLabel(QStringLiteral("Ringkasan Catatan"), summaryCard);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.15);
    font.setBold(true);
    heading->setFont(font);
    body->addWidget(heading);
    m_summaryText = plainLabel(QString(), summaryCard, true);
    m_summaryText->setObjectName(QStringLiteral("summary_markdown_text"));
    body->addWidget(m_summaryText);
  }
  column->addWidget(summaryCard);

  // The action items.
  m_actionItemsHeading = plainLabel(QStringLiteral("Tindakan Lanjutan (Action Items):"), this);
  makeBold(m_actionItemsHeading);
  column->addWidget(m_actionItemsHeading);
  m_actionItemsLayout = new QVBoxLayout;
  m_actionItemsLayout->setSpacing(4);
  column->addLayout(m_actionItemsLayout);
  column->addStretch();

  connect(&m_state, &NoteDetailState::changed, this, &SummaryTabView::_refresh);
  _refresh();
}

// Copies the whole state into the widgets and can run any number of times. Each card follows one
// pattern: its text is written only when a result exists, but its visibility is set every time, so
// a result that disappears hides its card.
void SummaryTabView::_refresh() {
  const NoteDetailState& s = m_state;
  // setBusy(false) enables the button, so any further reason to keep it disabled has to be applied
  // after this call, and only when the button is not busy itself.
  m_deep->setBusy(s.deepAnalysisBusy());
  // Deep analysis and templates write the same summary: one waits for the other.
  if (!s.deepAnalysisBusy()) m_deep->setEnabled(!s.summarizeBusy());
  m_export->setBusy(s.exportBusy());
  m_templates->setBusy(s.templateBusy());
  // Templates also stay disabled while their dialog is in progress, which prevents a second dialog
  // from being opened by the button.
  if (!s.templateBusy()) m_templates->setEnabled(!s.templatesDialogBusy() && !s.summarizeBusy());
  m_templates->setText(s.appliedTemplateName()
                           ? QStringLiteral("Template: ") + *s.appliedTemplateName()
                           : QStringLiteral("Custom Templates"));
  m_tts->setBusy(s.ttsBusy());
  m_translate->setBusy(s.translateBusy());
  m_email->setBusy(s.emailBusy());
  m_move->setBusy(s.moveBusy());
  m_move->setText(s.folderLabel() ? QStringLiteral("Folder: ") + *s.folderLabel()
                                  : QStringLiteral("Move to Folder"));
  m_modelBadge->setVisible(s.summaryModel().has_value());
  m_modelBadge->setText(QStringLiteral("Model: ") + s.summaryModel().value_or(QString()));

  if (const auto& tts = s.ttsResult()) {
    m_ttsTitle->setText(tts->cached ? QStringLiteral("Listen Summary Siap (R2 Cached)")
                                    : QStringLiteral("Listen Summary Siap (Baru Disintesis)"));
    // The three texts go into one arg() call, which fills the placeholders in a single pass, so a
    // percent sign inside a model name or key is not taken for a placeholder. That overload takes
    // strings only, hence QString::number().
    m_ttsLine->setText(QStringLiteral("Model: %1 | Objek R2: %2 (%3 byte)")
                           .arg(tts->modelUsed, tts->r2TtsKey, QString::number(tts->ttsBytes)));
  }
  m_ttsBanner->setVisible(s.ttsResult().has_value());

  if (const auto& tr = s.translateResult()) {
    m_translateHeader->setText(
        QStringLiteral("Terjemahan (%1) • %2").arg(tr->targetLanguage, tr->modelUsed));
    // A missing part and an empty part are treated alike. If only the summary was translated, the
    // transcript text and its heading are both hidden.
    const QString summary = tr->translatedSummary.value_or(QString());
    const QString transcript = tr->translatedTranscript.value_or(QString());
    m_translateSummary->setText(summary);
    m_translateSummary->setVisible(!summary.isEmpty());
    m_translateTranscript->setText(transcript);
    m_translateTranscriptHeading->setVisible(!transcript.isEmpty());
    m_translateTranscript->setVisible(!transcript.isEmpty());
  }
  m_translateCard->setVisible(s.translateResult().has_value());

  if (const auto& email = s.emailResult()) {
    m_emailSubject->setText(QStringLiteral("Subjek: ") + email->subject);
    m_emailBody->setText(email->bodyText);
  }
  m_emailCard->setVisible(s.emailResult().has_value());

  if (const auto& result = s.exportResult()) {
    m_exportTitle->setText(QStringLiteral("Tersimpan di Google Docs (") + result->gdocId +
                           QLatin1Char(')'));
    m_exportUrl->setText(result->gdocUrl);
  }
  m_exportBanner->setVisible(s.exportResult().has_value());
  m_exportError->setText(s.exportError().value_or(QString()));
  // A result takes precedence over an error: when the state holds both, only the result banner is
  // visible, and the two banners are never shown together.
  m_exportErrorBanner->setVisible(!s.exportResult() && s.exportError().has_value());

  const QString summary = s.summaryText().value_or(QString());
  // No summary and an empty summary both show the placeholder text.
  m_summaryText->setText(summary.isEmpty() ? QStringLiteral("Belum ada ringkasan yang dihasilkan.")
                                           : summary);
  _refreshActionItems();
}

// Works in two stages: rebuild the rows if the list itself changed, then bring each tick and its
// styling in line with the state.
void SummaryTabView::_refreshActionItems() {
  // Without a loaded detail the list is empty, which removes any rows left from before and hides
  // the heading.
  const QList<ActionItemDto> items =
      m_state.detail() ? m_state.detail()->actionItems : QList<ActionItemDto>{};
  QStringList shown;
  // The signature covers id, title and order, for example "a1", a line break and "Kirim laporan".
  // Completion is left out on purpose of the comparison, so ticking a box does not count as a new
  // list.
  for (const ActionItemDto& item : items) shown << item.id + QLatin1Char('\n') + item.title;
  if (shown != m_shownActionItems) {
    // Only a new list rebuilds the rows, so a tick keeps the keyboard focus where it is.
    for (QCheckBox* box : m_actionItemBoxes) box->deleteLater();
    // deleteLater() leaves the old boxes alive until control returns to the event loop, which
    // matters if this runs inside a toggled signal of one of them. Clearing the list keeps the
    // code below from touching them.
    m_actionItemBoxes.clear();
    m_shownActionItems = shown;
    for (const ActionItemDto& item : items) {
      auto* box = new QCheckBox(item.title, this);
      box->setObjectName(QStringLiteral("detail_action_item_") + item.id);
      // The handler outlives both the loop variable and the local list, so it needs its own copy
      // of the id.
      const QString id = item.id;
      connect(box, &QCheckBox::toggled, this,
              [this, id](bool checked) { m_state.setActionItemCompleted(id, checked); });
      m_actionItemsLayout->addWidget(box);
      m_actionItemBoxes << box;
    }
  }
  m_actionItemsHeading->setVisible(!items.isEmpty());
  // Indexing items with i is valid because the boxes were built from a list with the same entries
  // in the same order; any difference in length or order would have caused a rebuild above.
  for (qsizetype i = 0; i < m_actionItemBoxes.size(); ++i) {
    QCheckBox* box = m_actionItemBoxes[i];
    // An id with no entry in the completion map counts as not ticked.
    const bool ticked = m_state.actionItemCompletion().value(items[i].id, false);
    if (box->isChecked() != ticked) {
      // Without the blocker, setChecked() would emit toggled and write the value straight back
      // into the state that it was just read from.
      const QSignalBlocker quiet(box);
      box->setChecked(ticked);
    }
    QFont font = box->font();
    font.setStrikeOut(ticked);
    box->setFont(font);
    box->setProperty("ticked", ticked);
    box->setStyleSheet(ticked ? QStringLiteral("QCheckBox { background: #F1F3F4; color: %1;"
                                               " padding: 8px; border-radius: 8px; }")
                                    .arg(QColor(kTickedInk).name())
                              : QStringLiteral("QCheckBox { background: white; color: #1F1F1F;"
                                               " padding: 8px; border-radius: 8px; }"));
  }
}

void SummaryTabView::_snackbar(const QString& text) {
  ui::Snackbar::show(this, text);
}

void SummaryTabView::openCustomTemplates() {
  spawn(_templatesFlow(), this);
}

// Fetches the templates, opens the dialog and ends. Everything after the user's choice happens in
// the finished handler, because open() does not wait.
QCoro::Task<void> SummaryTabView::_templatesFlow() {
  // The guard has to exist before the co_await, since the view may be destroyed while the
  // coroutine is suspended.
  const LifetimeGuard guard(this);
  const auto templates = co_await m_state.listTemplates();
  // The guard is tested first, before any member is used again. No list also ends the flow,
  // without a dialog.
  if (guard.isGone() || !templates) co_return;
  auto* dialog = new TemplatesDialog(*templates, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setApplyEnabled(!m_state.summarizeBusy());
  // Keeps the apply button in step if a summary run starts or ends while the dialog is open. Using
  // the dialog as context drops the connection when the dialog is destroyed.
  connect(&m_state, &NoteDetailState::changed, dialog,
          [this, dialog] { dialog->setApplyEnabled(!m_state.summarizeBusy()); });
  // finished is emitted however the dialog ends, so the state is told about the closing on cancel
  // too, and before a template is applied or the create dialog opens. The dialog can still be read
  // here because delete-on-close defers the deletion.
  connect(dialog, &QDialog::finished, this, [this, dialog] {
    m_state.templatesDialogClosed();
    if (dialog->choice() == TemplatesDialog::Choice::apply && dialog->chosen()) {
      spawn(m_state.applyCustomTemplate(*dialog->chosen()), this);
    } else if (dialog->choice() == TemplatesDialog::Choice::create) {
      openCreateTemplate();
    }
  });
  dialog->open();
}

// The dialog gets a callback that creates the template through the state. If it is accepted and
// holds a created template, that template is applied to the note at once; cancelling applies
// nothing.
void SummaryTabView::openCreateTemplate() {
  auto* dialog = new CreateTemplateDialog(
      [this](QString name, QString prompt) { return m_state.createTemplate(name, prompt); }, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [this, dialog] {
    if (dialog->created()) spawn(m_state.applyCustomTemplate(*dialog->created()), this);
  });
  dialog->open();
}

void SummaryTabView::openTranslate() {
  // The button is already disabled during a translation; this check covers calls that do not come
  // from it.
  if (m_state.translateBusy()) return;
  auto* dialog = new TranslateDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this,
          [this, dialog] { spawn(m_state.translate(dialog->language(), dialog->scope()), this); });
  dialog->open();
}

void SummaryTabView::openMoveToFolder() {
  spawn(_moveFlow(), this);
}

// Follows the same steps as _templatesFlow(): guard, fetch the list, check that the view still
// exists, then open the dialog with the note's current folder passed in.
QCoro::Task<void> SummaryTabView::_moveFlow() {
  const LifetimeGuard guard(this);
  const auto folders = co_await m_state.listFoldersForMove();
  if (guard.isGone() || !folders) co_return;
  auto* dialog = new MoveToFolderDialog(*folders, m_state.currentFolderId(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Listens to finished and not to accepted, so that closing the dialog in any other way reaches
  // the state as a cancelled move. Each closing leads to exactly one of the two calls.
  connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
    if (result == QDialog::Accepted) {
      spawn(m_state.moveToFolder(dialog->selectedFolderId()), this);
    } else {
      m_state.cancelMoveToFolder();
    }
  });
  dialog->open();
}

}  // namespace kivo
