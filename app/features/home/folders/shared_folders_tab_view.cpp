/*
 * Shows a workspace's folders as tappable cards, with the notes of the opened folder listed below
 * them. The view draws from a state object: taps and the create dialog's result go to that state,
 * and its changed signal brings control back to render(). The heading, status line and progress
 * bar are built once and updated in place, while the card list is thrown away and rebuilt on each
 * render. buildView() must therefore run before the first render(), which expects those widgets
 * and a list to replace.
 */
#include "features/home/folders/shared_folders_tab_view.h"

#include "core/ui/label_helpers.h"

#include "core/async/spawn.h"
#include "core/branding/kivo_icons.h"
#include "core/network/kivo_api_client.h"
#include "core/ui/theme.h"
#include "features/home/folders/shared_folders_create_dialog.h"
#include "features/home/folders/shared_folders_tab_view_state.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kivo {

namespace {

using kivo_icons::Glyph;

// Material's blue 600 and amber 700 for the two folder kinds, green 800 for the status line
// (dark enough to read on the light surface).
constexpr QRgb kSharedBlue = 0xFF1E88E5;
constexpr QRgb kPrivateAmber = 0xFFFFA000;
constexpr QRgb kStatusGreen = 0xFF2E7D32;
constexpr int kIconSize = 24;

using ui::setInk;

using ui::wrappedLabel;

// The fixed size keeps the row layouts from stretching or squeezing the icon when the text beside
// it changes.
QLabel* iconLabel(Glyph glyph, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(kivo_icons::pixmap(glyph, color, kIconSize));
  label->setFixedSize(kIconSize, kIconSize);
  return label;
}

// One line that ends in "…" rather than pushing the card wider than the screen.
class ElidedLabel final : public QLabel {
public:
  using QLabel::QLabel;
  // A plain QLabel asks for its whole text as minimum width, which would stop the layout from
  // narrowing it. Two ellipsis widths are enough here; the size hint is still the full text, so a
  // name that fits is shown whole.
  [[nodiscard]] QSize minimumSizeHint() const override {
    return {fontMetrics().horizontalAdvance(QString(QChar(0x2026))) * 2, fontMetrics().height()};
  }

protected:
  // Elides at paint time for the current width, so text() keeps the full string and widening the
  // card brings the hidden part back. QLabel's own painting is bypassed, hence the pen is taken
  // from the palette.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    p.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
  }
};

// A card that acts like a button: a click, Enter or Space runs its action. The action is
// posted, so it may rebuild the list that holds this very card.
class TappableCard final : public QFrame {
public:
  TappableCard(std::function<void()> action, QWidget* parent)
      : QFrame(parent), m_action(std::move(action)) {
    setCursor(Qt::PointingHandCursor);
    // Key events need focus, which a QFrame does not accept by default. TabFocus makes the card
    // reachable from the keyboard without a click moving the focus to it.
    setFocusPolicy(Qt::TabFocus);
  }

protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Acts on release inside the card, so pressing and then dragging off before letting go cancels
    // the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      trigger();
    }
    QFrame::mouseReleaseEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Qt reports the main Enter key as Key_Return and the keypad one as Key_Enter. Handled keys
    // return early, because the base class would ignore the event and let it travel on to the
    // parent.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
      trigger();
      return;
    }
    QFrame::keyPressEvent(event);
  }

private:
  // The posted call holds its own copy of the action, so it does not need this card to live until
  // it runs. The parent is the context object: if the list is destroyed first, Qt drops the call.
  void trigger() { QMetaObject::invokeMethod(parentWidget(), m_action, Qt::QueuedConnection); }

  std::function<void()> m_action;
};

// The key must equal the card's object name. The #key selector matters because QLabel is itself a
// QFrame: a bare QFrame rule would draw the border and background around the labels inside the
// card too. HexArgb keeps the alpha channel, which the translucent tint of an opened folder relies
// on.
QString cardStyle(const QString& key, const QColor& background, const QColor& border) {
  return QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
      .arg(key, background.name(QColor::HexArgb), border.name(QColor::HexArgb));
}

}  // namespace

SharedFoldersTabView::SharedFoldersTabView(QString workspaceId, QList<LocalNoteEntity> notes,
                                           std::shared_ptr<KivoApiClient> api,
                                           NoteSelected onNoteSelected, QWidget* parent)
    : QWidget(parent),
      m_state(new SharedFoldersTabViewState(std::move(workspaceId), std::move(notes),
                                            std::move(api), this)),
      m_onNoteSelected(std::move(onNoteSelected)) {
  setObjectName(QStringLiteral("shared_folders_tab_view"));
  buildView();
  // Connected before loading starts, so changes made by the load are drawn. The direct render()
  // that follows puts the initial state on screen without waiting for a signal.
  connect(m_state, &SharedFoldersTabViewState::changed, this, &SharedFoldersTabView::render);
  render();
  // Its failures leave the fallback folders in place.
  spawn(m_state->_loadFolders(), m_state);
}

// The dialog is a child window of the tab and goes with it.
SharedFoldersTabView::~SharedFoldersTabView() = default;

void SharedFoldersTabView::buildView() {
  const ui::ColorScheme& c = ui::appScheme();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("shared_folders_scroll"));
  // The content follows the viewport's width. As the horizontal scroll bar is off, text has to
  // wrap or elide to fit, which is what wrappedLabel and ElidedLabel are used for.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  root->addWidget(scroll);

  auto* content = new QWidget(scroll);
  content->setObjectName(QStringLiteral("shared_folders_content"));
  m_column = new QVBoxLayout(content);
  m_column->setContentsMargins(16, 16, 16, 16);
  m_column->setSpacing(12);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  m_heading = wrappedLabel(QString(), content);
  m_heading->setObjectName(QStringLiteral("folders_heading"));
  QFont headingFont = m_heading->font();
  headingFont.setPointSizeF(headingFont.pointSizeF() * 1.2);
  headingFont.setBold(true);
  m_heading->setFont(headingFont);
  setInk(m_heading, c.onSurface);
  header->addWidget(m_heading, 1);

  const QString createText = QStringLiteral("Folder Baru");
  m_createButton = new QPushButton(createText, content);
  m_createButton->setObjectName(QStringLiteral("btn_create_shared_folder"));
  m_createButton->setAccessibleName(createText);
  m_createButton->setIcon(kivo_icons::pixmap(Glyph::newFolder, c.onSecondaryContainer, 18));
  m_createButton->setIconSize(QSize(18, 18));
  // Tonal: the secondary container colour, quieter than a filled button.
  m_createButton->setStyleSheet(
      QStringLiteral("QPushButton#btn_create_shared_folder { background: %1; color: %2;"
                     " border: none; border-radius: 18px; padding: 8px 16px 8px 12px; }"
                     "QPushButton#btn_create_shared_folder:hover { background: %3; }")
          .arg(c.secondaryContainer.name(), c.onSecondaryContainer.name(),
               c.secondaryContainer.darker(106).name()));
  connect(m_createButton, &QPushButton::clicked, this, [this] { (void)_openCreateFolderDialog(); });
  header->addWidget(m_createButton, 0, Qt::AlignVCenter);
  m_column->addLayout(header);

  m_status = wrappedLabel(QString(), content);
  m_status->setObjectName(QStringLiteral("folders_status_message"));
  setInk(m_status, QColor::fromRgba(kStatusGreen));
  m_column->addWidget(m_status);

  m_progress = new QProgressBar(content);
  m_progress->setObjectName(QStringLiteral("folders_loading_bar"));
  // A range of 0 to 0 makes QProgressBar show a busy animation instead of a percentage; render()
  // just shows or hides it.
  m_progress->setRange(0, 0);
  m_progress->setTextVisible(false);
  m_progress->setFixedHeight(4);
  m_progress->setStyleSheet(
      QStringLiteral("QProgressBar#folders_loading_bar { background: %1; border: none; }"
                     "QProgressBar#folders_loading_bar::chunk { background: %2; }")
          .arg(c.primaryContainer.name(), c.primary.name()));
  m_column->addWidget(m_progress);

  // An empty placeholder: render() swaps the list by replacing m_list in the column, so one must
  // already be there on the first call.
  m_list = new QWidget(content);
  m_column->addWidget(m_list);
  // Takes up the spare height, so a short list stays at the top instead of spreading out.
  m_column->addStretch(1);
  scroll->setWidget(content);
}

// Hands the values to the state and draws nothing itself; the screen follows when the state emits
// changed. The optional keeps "no list given" distinct from an empty list of notes.
void SharedFoldersTabView::setWorkspaceId(QString workspaceId,
                                          std::optional<QList<LocalNoteEntity>> notes) {
  m_state->setWorkspace(std::move(workspaceId), std::move(notes));
}

void SharedFoldersTabView::setNotes(QList<LocalNoteEntity> notes) {
  m_state->setNotes(std::move(notes));
}

// Returns the dialog already open, raised to the front, or a new one, so pressing the button again
// does not stack a second form.
CreateFolderDialog* SharedFoldersTabView::_openCreateFolderDialog() {
  if (m_dialog) {
    m_dialog->raise();
    m_dialog->activateWindow();
    return m_dialog;
  }
  auto* dialog = new CreateFolderDialog(m_state->newFolderSharedByDefault(), this);
  // The dialog is deleted after it closes, so a caller may use the returned pointer only while it
  // is open.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  m_dialog = dialog;
  QPointer<SharedFoldersTabViewState> state(m_state);
  connect(dialog, &CreateFolderDialog::closedWith, this,
          [state](std::optional<CreateFolderResult> result) {
            // An empty result means the dialog was cancelled, and nothing is created. The guarded
            // pointer is checked as well, since the state may be gone by the time the dialog
            // closes.
            if (result && state) spawn(state->createFolder(*result), state.data());
          });
  // open() shows the dialog window-modal and returns immediately, so the answer can only come
  // through closedWith, never from this call.
  dialog->open();
  return dialog;
}

// Redraws from the state alone and keeps nothing from the previous cards, so it can be called
// after any change. The notes section follows the whole run of folder cards rather than sitting
// under the opened one.
void SharedFoldersTabView::render() {
  const SharedFoldersTabViewState& s = *m_state;
  m_heading->setText(QStringLiteral("Direktori Folder (") + s.workspaceId() + QStringLiteral(")"));
  m_status->setText(s.statusMessage().value_or(QString()));
  // Hidden rather than left blank, so that without a message the column reserves no room for the
  // line.
  m_status->setVisible(s.statusMessage().has_value());
  m_progress->setVisible(s.loading());

  // Detached at once so lookups by key only ever see the current cards; deleted once the
  // event that caused the change (possibly a tap on one of them) has finished.
  QWidget* old = m_list;
  auto* list = new QWidget(m_list->parentWidget());
  list->setObjectName(QStringLiteral("folders_list"));
  // Replacing in place keeps the list above the trailing stretch; adding it at the end would put
  // it below. The deleted object is just the layout item, as the old widget is disposed of
  // separately.
  delete m_column->replaceWidget(old, list);  // the layout hands the old item back
  old->hide();
  old->setParent(nullptr);
  old->deleteLater();
  m_list = list;

  auto* cards = new QVBoxLayout(list);
  cards->setContentsMargins(0, 0, 0, 0);
  cards->setSpacing(8);
  if (s.folders().isEmpty()) {
    cards->addWidget(buildTextCard(QStringLiteral("folders_empty_card"),
                                   QStringLiteral("Belum ada folder di workspace ini."), list));
  }
  for (const FolderDto& folder : s.folders()) {
    cards->addWidget(buildFolderCard(folder, s.openedFolderId() == folder.id, list));
  }

  // Having no opened folder ends the list after the folder cards. An opened folder without notes
  // still gets its heading, followed by a hint card.
  if (const std::optional<FolderDto> open = s.openedFolder()) {
    cards->addSpacing(8);
    auto* heading =
        wrappedLabel(QStringLiteral("Catatan di \"") + open->name + QStringLiteral("\""), list);
    heading->setObjectName(QStringLiteral("folder_notes_heading"));
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    setInk(heading, ui::appScheme().onSurface);
    cards->addWidget(heading);
    const QList<LocalNoteEntity> notes = s.notesInFolder(open->id);
    if (notes.isEmpty()) {
      cards->addWidget(buildTextCard(
          QStringLiteral("folder_notes_empty_card"),
          QStringLiteral("Belum ada catatan pada folder ini. Gunakan menu \"Pindah ke Folder\" "
                         "di Detail Catatan."),
          list));
    }
    for (const LocalNoteEntity& note : notes) cards->addWidget(buildNoteCard(note, list));
  }
  // A child created under a parent that is already visible stays hidden until it is shown, so this
  // comes last, once the cards are in place.
  list->show();
}

QWidget* SharedFoldersTabView::buildFolderCard(const FolderDto& folder, bool open,
                                               QWidget* parent) {
  const ui::ColorScheme& c = ui::appScheme();
  const QString key = QStringLiteral("folder_card_") + folder.id;
  // The id is copied into the action, which runs later from the event loop, when the folder passed
  // in here may no longer exist.
  const QString folderId = folder.id;
  QPointer<SharedFoldersTabViewState> state(m_state);
  auto* card = new TappableCard(
      [state, folderId] {
        if (state) state->toggleFolder(folderId);
      },
      parent);
  card->setObjectName(key);
  card->setAccessibleName(folder.name);
  QColor tint = c.primaryContainer;
  // Gives an alpha of 89 out of 255, so the style sheet colour starts with #59 and the background
  // behind the card shows through.
  tint.setAlphaF(0.35f);
  card->setStyleSheet(cardStyle(key, open ? tint : c.surface, open ? c.primary : c.outlineVariant));

  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(16, 12, 12, 12);
  row->setSpacing(16);
  row->addWidget(folder.isShared
                     ? iconLabel(Glyph::sharedFolder, QColor::fromRgba(kSharedBlue), card)
                     : iconLabel(Glyph::folder, QColor::fromRgba(kPrivateAmber), card));

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  auto* name = new ElidedLabel(folder.name, card);
  name->setObjectName(QStringLiteral("folder_name_") + folder.id);
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  setInk(name, c.onSurface);
  // With no stretch on the name and all of it at the end of the row, the badge sits right beside a
  // short name. When the row is too narrow, the name gives way and elides.
  titleRow->addWidget(name, 0);
  if (folder.isShared) {
    auto* badge = new QLabel(QStringLiteral("Shared"), card);
    badge->setObjectName(QStringLiteral("folder_shared_badge_") + folder.id);
    QFont small = badge->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    small.setWeight(QFont::DemiBold);
    badge->setFont(small);
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 6px;"
                                        " padding: 1px 6px; }")
                             .arg(c.primaryContainer.name(), c.onPrimaryContainer.name()));
    titleRow->addWidget(badge, 0, Qt::AlignVCenter);
  }
  titleRow->addStretch(1);
  texts->addLayout(titleRow);
  auto* subtitle = wrappedLabel(QString::number(m_state->displayedNotesCount(folder)) +
                                    QStringLiteral(" catatan pada folder ini"),
                                card);
  subtitle->setObjectName(QStringLiteral("folder_subtitle_") + folder.id);
  // Repeats the count for screen readers, because the card takes focus as one item and its
  // accessible name holds just the folder's name. A count of 3 reads "3 catatan pada folder ini".
  card->setAccessibleDescription(subtitle->text());
  setInk(subtitle, c.onSurfaceVariant);
  texts->addWidget(subtitle);
  row->addLayout(texts, 1);

  auto* trailing =
      iconLabel(open ? Glyph::chevronUp : Glyph::chevronRight, c.onSurfaceVariant, card);
  // Named by state and without the folder id, so a lookup inside a card tells whether it is open.
  trailing->setObjectName(
      QString::fromLatin1(open ? "folder_open_marker" : "folder_closed_marker"));
  row->addWidget(trailing, 0, Qt::AlignVCenter);
  return card;
}

QWidget* SharedFoldersTabView::buildNoteCard(const LocalNoteEntity& note, QWidget* parent) {
  const ui::ColorScheme& c = ui::appScheme();
  const QString key = QStringLiteral("folder_note_card_") + note.id;
  // Guards the view and not the state, as the callback is a member of the view. An empty callback
  // is allowed, and a tap then does nothing.
  QPointer<SharedFoldersTabView> self(this);
  const QString noteId = note.id;
  auto* card = new TappableCard(
      [self, noteId] {
        if (self && self->m_onNoteSelected) self->m_onNoteSelected(noteId);
      },
      parent);
  card->setObjectName(key);
  card->setAccessibleName(note.title);
  card->setStyleSheet(cardStyle(key, c.surface, c.outlineVariant));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(16, 10, 12, 10);
  row->setSpacing(16);
  row->addWidget(iconLabel(Glyph::document, c.primary, card));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = new ElidedLabel(note.title, card);
  QFont semiBold = title->font();
  semiBold.setWeight(QFont::DemiBold);
  title->setFont(semiBold);
  setInk(title, c.onSurface);
  texts->addWidget(title);
  auto* status = wrappedLabel(QStringLiteral("Status: ") + note.status, card);
  setInk(status, c.onSurfaceVariant);
  texts->addWidget(status);
  row->addLayout(texts, 1);
  row->addWidget(iconLabel(Glyph::chevronRight, c.onSurfaceVariant, card), 0, Qt::AlignVCenter);
  return card;
}

// A message box for empty lists: a plain QFrame, so it takes neither taps nor focus. The label's
// name is derived from the key, for example folders_empty_card_text.
QWidget* SharedFoldersTabView::buildTextCard(const QString& key, const QString& text,
                                             QWidget* parent) {
  const ui::ColorScheme& c = ui::appScheme();
  auto* card = new QFrame(parent);
  card->setObjectName(key);
  card->setStyleSheet(cardStyle(key, c.surfaceContainer, c.outlineVariant));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(16, 16, 16, 16);
  auto* label = wrappedLabel(text, card);
  label->setObjectName(key + QStringLiteral("_text"));
  setInk(label, c.onSurfaceVariant);
  layout->addWidget(label);
  return card;
}

}  // namespace kivo
