#include "features/home/screen/home_widgets.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/errors/error_code.h"
#include "core/errors/error_ux_mapper.h"
#include "core/models/note_enums.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/card_button.h"
#include "core/ui/label_helpers.h"
#include "core/ui/theme.h"
#include "features/home/screen/home_icons.h"

namespace kivo {
namespace {

using home_icons::Glyph;

// The label is fixed to the pixmap's size so that a surrounding layout cannot stretch it. The
// parent owns it.
QLabel* iconLabel(Glyph glyph, const QColor& color, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(home_icons::pixmap(glyph, color, size));
  label->setFixedSize(size, size);
  return label;
}

// Negative durations count as zero, and minutes are not split into hours: 125 gives 2 and 5, 3725
// gives 62 and 5. The unit strings bring their own spaces and are read as Latin-1, so they must
// stay within that character set.
QString minutesAndSeconds(qint64 durationSec, const char* minutesUnit, const char* secondsUnit) {
  const qint64 seconds = std::max<qint64>(0, durationSec);
  return QString::number(seconds / 60) + QString::fromLatin1(minutesUnit) +
         QString::number(seconds % 60) + QString::fromLatin1(secondsUnit);
}

}  // namespace

// The placeholders are, in order, text, border, hover background, disabled text and disabled
// border. The result suits any QPushButton, because the selectors name no object.
QString outlinedButtonStyle() {
  const auto& s = ui::appScheme();
  return QStringLiteral(
             "QPushButton { background: transparent; color: %1; border: 1px solid %2; "
             "border-radius: 20px; padding: 6px 14px; min-height: 24px; }"
             "QPushButton:hover { background: %3; }"
             "QPushButton:disabled { color: %4; border-color: %5; }")
      .arg(s.primary.name(), s.outline.name(), s.surfaceContainer.name(), s.onSurfaceVariant.name(),
           s.outlineVariant.name());
}

// Status and sync state are inserted as stored, without translation. A 125-second note starts with
// "2m 5s".
QString noteTileSubtitle(const LocalNoteEntity& note) {
  return minutesAndSeconds(note.durationSec, "m ", "s") + QStringLiteral(" • Status: ") +
         note.status + QStringLiteral(" • Sinkron: ") + note.syncStatus;
}

// The spoken form writes the units out, so 125 seconds reads "2 menit 5 detik", and it leaves out
// the sync state that the visible subtitle shows.
QString noteTileAccessibleName(const LocalNoteEntity& note) {
  return QStringLiteral("Catatan ") + note.title + QStringLiteral(", durasi ") +
         minutesAndSeconds(note.durationSec, " menit ", " detik") + QStringLiteral(", status ") +
         note.status;
}

// The stored code is turned into an error value and then into its user-facing title. This short
// form is meant to fit in the one-line subtitle.
QString noteTileFailureHeadline(const QString& errorCode) {
  return QStringLiteral("Gagal diproses: ") +
         ErrorUxMapper::mapErrorCode(error_code::fromWireName(errorCode)).title;
}

// Uses the same lookup as the headline but adds the message, for places with room for it: the
// tooltip and the accessible description.
QString noteTileFailureDescription(const QString& errorCode) {
  const ErrorUxDescriptor ux = ErrorUxMapper::mapErrorCode(error_code::fromWireName(errorCode));
  return QStringLiteral("Pemrosesan catatan ini dihentikan. ") + ux.title + QStringLiteral(": ") +
         ux.message;
}

QString noteTileAwaitingSyncBadge() {
  return QStringLiteral("Menunggu sinkronisasi");
}

bool noteAwaitsSync(const LocalNoteEntity& note) {
  return note.syncStatus == QLatin1String("queued") || note.syncStatus == QLatin1String("syncing");
}

// The domain is optional. With one the text reads "id • domain (role)", without one "id (role)",
// so no stray separator is left behind.
QString workspaceOptionSubtitle(const WorkspaceSummary& workspace) {
  const QString role = role_type::wireName(workspace.role);
  if (workspace.domain) {
    return workspace.id + QStringLiteral(" • ") + *workspace.domain + QStringLiteral(" (") + role +
           QStringLiteral(")");
  }
  return workspace.id + QStringLiteral(" (") + role + QStringLiteral(")");
}

NoteTile::NoteTile(const LocalNoteEntity& note, bool desktop,
                   std::optional<QString> syncFailureCode, QWidget* parent)
    : QWidget(parent),
      m_noteId(note.id),
      m_title(note.title),
      m_subtitle(noteTileSubtitle(note)),
      m_watch(note.sourceType == QStringLiteral("watch")),
      m_desktop(desktop),
      m_failed(syncFailureCode.has_value()),
      m_awaitingSync(!m_failed && noteAwaitsSync(note)) {
  if (syncFailureCode) {
    m_subtitle += QStringLiteral(" • ") + noteTileFailureHeadline(*syncFailureCode);
    m_failureDescription = noteTileFailureDescription(*syncFailureCode);
    setToolTip(m_failureDescription);
  } else if (m_awaitingSync) {
    m_failureDescription = noteTileAwaitingSyncBadge();
  }
  setObjectName(QStringLiteral("note_item_") + note.id);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(noteTileAccessibleName(note));
  setAccessibleDescription(m_failureDescription);
  const int textHeight = QFontMetrics(ui::scaledFont(font(), 14)).height() +
                         QFontMetrics(ui::scaledFont(font(), 12)).height();
  setFixedHeight(std::max(kHeight, textHeight + 30));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAttribute(Qt::WA_Hover);
}

// The accessible description carries both selection and failure, so it is rebuilt from its parts
// instead of appended to; a selected, failed tile gives "dipilih. " followed by the failure text.
// Only desktop tiles announce or paint the selection. The early return avoids needless repaints
// when the owner sets the same value again.
void NoteTile::setSelected(bool selected) {
  if (selected == m_selected) return;
  m_selected = selected;
  QStringList description;
  if (m_desktop && m_selected) description << QStringLiteral("dipilih");
  if (!m_failureDescription.isEmpty()) description << m_failureDescription;
  setAccessibleDescription(description.join(QStringLiteral(". ")));
  update();
}

void NoteTile::paintEvent(QPaintEvent*) {
  const auto& scheme = ui::appScheme();
  const bool highlighted = m_desktop && m_selected;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (highlighted) {
    p.fillRect(rect(), scheme.secondaryContainer);
  } else if (m_hovered || hasFocus()) {
    p.fillRect(rect(), scheme.surfaceContainer);
  }
  if (hasFocus()) {
    p.setPen(QPen(scheme.primary, 2));
    p.drawRect(rect().adjusted(1, 1, -1, -1));
  }
  const QColor accent = highlighted ? scheme.primary : scheme.onSurfaceVariant;
  // Icon in a tinted circle.
  const QRectF circle(16, (height() - 40) / 2.0, 40, 40);
  p.setPen(Qt::NoPen);
  p.setBrush(highlighted ? scheme.primaryContainer : scheme.surfaceVariant);
  p.drawEllipse(circle);
  const QPixmap icon = home_icons::pixmap(m_watch ? Glyph::watch : Glyph::audioFile, accent, 22);
  p.drawPixmap(QPointF(circle.center().x() - 11, circle.center().y() - 11), icon);
  // Title and subtitle, elided to the room left of the chevron.
  const int textLeft = 68;
  const int textWidth = std::max(0, width() - textLeft - 40);
  QFont titleFont = ui::scaledFont(font(), 14);
  titleFont.setWeight(highlighted ? QFont::Bold : QFont::DemiBold);
  const QFontMetrics titleMetrics(titleFont);
  int titleWidth = textWidth;
  if (m_awaitingSync) {
    // A pill at the end of the title line, where an elided subtitle cannot hide it.
    QFont badgeFont = ui::scaledFont(font(), 11);
    badgeFont.setWeight(QFont::DemiBold);
    const QFontMetrics badgeMetrics(badgeFont);
    const QString badge = noteTileAwaitingSyncBadge();
    const int badgeWidth = badgeMetrics.horizontalAdvance(badge) + 16;
    const QRectF pill(textLeft + textWidth - badgeWidth, 12, badgeWidth, titleMetrics.height());
    p.setPen(Qt::NoPen);
    p.setBrush(scheme.tertiaryContainer);
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    p.setFont(badgeFont);
    p.setPen(scheme.onTertiaryContainer);
    p.drawText(pill, Qt::AlignCenter, badge);
    titleWidth = std::max(0, textWidth - badgeWidth - 8);
  }
  p.setFont(titleFont);
  p.setPen(scheme.onSurface);
  p.drawText(QRect(textLeft, 12, titleWidth, titleMetrics.height()),
             Qt::AlignLeft | Qt::AlignVCenter,
             titleMetrics.elidedText(m_title, Qt::ElideRight, titleWidth));
  const QFont subFont = ui::scaledFont(font(), 12);
  p.setFont(subFont);
  p.setPen(m_failed ? scheme.error : scheme.onSurfaceVariant);
  const QFontMetrics subMetrics(subFont);
  p.drawText(QRect(textLeft, 14 + titleMetrics.height(), textWidth, subMetrics.height()),
             Qt::AlignLeft | Qt::AlignVCenter,
             subMetrics.elidedText(m_subtitle, Qt::ElideRight, textWidth));
  p.drawPixmap(QPointF(width() - 32, (height() - 20) / 2.0),
               home_icons::pixmap(Glyph::chevronRight, accent, 20));
  // Divider to the next tile.
  p.setPen(scheme.outlineVariant);
  p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

void NoteTile::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  // paintEvent reads this flag for the hover background, so each change has to be followed by
  // update().
  m_hovered = true;
  update();
}

void NoteTile::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  m_hovered = false;
  update();
}

// Qt sends the release to the widget that got the press, even if the pointer has left it. The
// bounds check lets the user cancel by dragging off the tile before letting go.
void NoteTile::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (rect().contains(event->position().toPoint())) emit activated(m_noteId);
}

void NoteTile::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
      event->key() == Qt::Key_Space) {
    // Returning here keeps the key from the base class, which would leave it unhandled and pass it
    // on to the parent. Other keys do take that path, so list navigation in a parent can still
    // work.
    emit activated(m_noteId);
    return;
  }
  QWidget::keyPressEvent(event);
}

WorkspaceControls::WorkspaceControls(Part part, bool compact, QWidget* parent) : QWidget(parent) {
  const auto& scheme = ui::appScheme();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(compact ? 4 : 6);
  if (part == Part::badge) {
    m_badge = new QLabel(this);
    m_badge->setObjectName(QStringLiteral("active_workspace_badge"));
    m_badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 9px; "
                                          "padding: 1px 10px; %3 font-weight: 600;")
                               .arg(scheme.primary.name(), scheme.onPrimary.name(),
                                    ui::fontSizeCss(compact ? 11 : 12)));
    m_badge->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(m_badge);
    row->addStretch();
    return;
  }
  const auto chip = [&](const QString& text, Glyph glyph, const char* id, const QString& label,
                        const QString& workspace) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(id));
    button->setCheckable(true);
    button->setAccessibleName(label);
    if (!compact) button->setIcon(home_icons::icon(glyph, scheme.onSurfaceVariant, 16));
    button->setProperty("chip", true);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %6; border: 1px solid %1; "
                       "border-radius: 8px; padding: %2; %3 min-height: 0; }"
                       "QPushButton:hover { background: %7; }"
                       "QPushButton:checked { background: %4; color: %5; border-color: %4; }")
            .arg(scheme.outline.name(), compact ? "2px 6px" : "4px 8px")
            .arg(ui::fontSizeCss(compact ? 11 : 13))
            .arg(scheme.secondaryContainer.name(), scheme.onSecondaryContainer.name(),
                 scheme.onSurface.name(), scheme.surfaceContainer.name()));
    connect(button, &QPushButton::clicked, this, [this, button, workspace] {
      // The chip shows the active workspace, not the click: the controller decides.
      button->setChecked(!button->isChecked());
      emit switchRequested(workspace);
    });
    row->addWidget(button);
    return button;
  };
  m_personal = chip(QStringLiteral("Personal"), Glyph::person, "switch_to_personal_btn",
                    QStringLiteral("Pindah ke workspace Personal"), QStringLiteral("ws_personal"));
  m_office = chip(QStringLiteral("Office"), Glyph::office, "switch_to_office_btn",
                  QStringLiteral("Pindah ke workspace Office"), QStringLiteral("ws_office"));
  auto* swap = new QToolButton(this);
  swap->setObjectName(QStringLiteral("workspace_switcher_button"));
  swap->setToolTip(QStringLiteral("Ganti Workspace"));
  swap->setAccessibleName(QStringLiteral("Ganti Workspace"));
  swap->setIcon(home_icons::icon(Glyph::swap, scheme.onSurfaceVariant, compact ? 18 : 20));
  swap->setAutoRaise(true);
  connect(swap, &QToolButton::clicked, this, &WorkspaceControls::chooserRequested);
  row->addWidget(swap);
}

// An id other than the two fixed ones leaves both chips unchecked.
void WorkspaceControls::setActiveWorkspace(const QString& workspaceId) {
  if (m_badge) {
    // Long ids are cut to 200 pixels on the badge, so the tooltip and accessible name carry the
    // full id.
    m_badge->setText(m_badge->fontMetrics().elidedText(workspaceId, Qt::ElideRight, 200));
    m_badge->setToolTip(workspaceId);
    m_badge->setAccessibleName(QStringLiteral("Workspace aktif: ") + workspaceId);
  }
  if (m_personal) m_personal->setChecked(workspaceId == QStringLiteral("ws_personal"));
  if (m_office) m_office->setChecked(workspaceId == QStringLiteral("ws_office"));
}

AiQuotaCard::AiQuotaCard(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("desktop_sidebar_quota_card"));
  const auto& scheme = ui::appScheme();
  // Qt style sheets write the namespace separator as two hyphens, so this selector must follow any
  // renaming of the class or its namespace. Naming the class also keeps the background and radius
  // off the child labels.
  setStyleSheet(QStringLiteral("kivo--AiQuotaCard { background: %1; border-radius: 12px; }")
                    .arg(scheme.surfaceContainer.name()));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(6);
  auto* header = new QHBoxLayout;
  m_icon = new QLabel(this);
  m_icon->setFixedSize(20, 20);
  header->addWidget(m_icon);
  m_title = new QLabel(this);
  m_title->setObjectName(QStringLiteral("quota_card_title"));
  m_title->setStyleSheet(QStringLiteral("font-weight: 700;"));
  header->addWidget(m_title, 1);
  column->addLayout(header);
  m_text = new QLabel(this);
  m_text->setObjectName(QStringLiteral("quota_card_text"));
  m_text->setWordWrap(true);
  column->addWidget(m_text);
  m_bar = new QProgressBar(this);
  m_bar->setObjectName(QStringLiteral("quota_card_progress"));
  // A range of 1000 makes the bar's value a permille, the unit progressPermille() returns.
  m_bar->setRange(0, 1000);
  m_bar->setTextVisible(false);
  m_bar->setFixedHeight(4);
  column->addWidget(m_bar);
  // Puts the card in its no-settings state until data arrives. It has to come last, because it
  // writes to the widgets created above.
  setSettings(std::nullopt);
}

// Switches the card between two complete states, so it can be called repeatedly in either
// direction. Without settings the bar is hidden and a general text is shown; with settings every
// text, the icon and the bar are set again.
void AiQuotaCard::setSettings(const std::optional<AiSettingsResponse>& settings) {
  const auto& scheme = ui::appScheme();
  if (!settings) {
    m_icon->setPixmap(home_icons::pixmap(Glyph::bolt, scheme.primary, 20));
    m_title->setText(QStringLiteral("Status Kuota AI"));
    m_text->setText(QStringLiteral("Mode: Pro / BYOK siap"));
    m_bar->hide();
    setAccessibleName(QStringLiteral("Status Kuota AI: Mode Pro atau BYOK siap digunakan"));
    return;
  }
  const QString mode = ai_mode::wireName(settings->activeAiMode).toUpper();
  const bool pro = settings->activeAiMode == AiMode::pro;
  // Any mode other than pro gets the key icon.
  m_icon->setPixmap(pro ? home_icons::pixmap(Glyph::verifiedShield, scheme.primary, 20)
                        : home_icons::pixmap(Glyph::key, QColor(0xFF00897B), 20));
  const qint64 used = settings->usedProMinsToday;
  const qint64 quota = settings->dailyProQuotaMins;
  m_title->setText(QStringLiteral("Mode: ") + mode);
  m_text->setText(QString::number(used) + QStringLiteral(" / ") + QString::number(quota) +
                  QStringLiteral(" menit"));
  // A quota below 1 gives an empty bar and avoids dividing by zero. Use beyond the quota is
  // capped: 15 of 60 minutes gives 250, 75 of 60 gives 1000, while the text still shows the real
  // 75.
  const double fraction = quota < 1 ? 0.0 : std::clamp(double(used) / double(quota), 0.0, 1.0);
  m_bar->setValue(int(std::lround(fraction * 1000)));
  m_bar->show();
  setAccessibleName(QStringLiteral("Kuota AI Mode ") + mode + QStringLiteral(": ") +
                    QString::number(used) + QStringLiteral(" dari ") + QString::number(quota) +
                    QStringLiteral(" menit terpakai"));
}

// isHidden() reflects the last hide() or show() made by setSettings, so the answer is right even
// before the card is on screen, when isVisible() would be false.
int AiQuotaCard::progressPermille() const {
  return m_bar->isHidden() ? 0 : m_bar->value();
}

EmptyDetailState::EmptyDetailState(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("desktop_detail_empty_state"));
  const auto& scheme = ui::appScheme();
  auto* outer = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* page = new QWidget;
  auto* centre = new QHBoxLayout(page);
  auto* column = new QVBoxLayout;
  centre->addStretch();
  auto* box = new QWidget(page);
  box->setMaximumWidth(480);
  box->setLayout(column);
  centre->addWidget(box, 1);
  centre->addStretch();
  column->addStretch();
  auto* icon = new QLabel(box);
  icon->setPixmap(home_icons::pixmap(Glyph::document, scheme.primary, 48));
  icon->setFixedSize(96, 96);
  icon->setAlignment(Qt::AlignCenter);
  icon->setStyleSheet(
      QStringLiteral("background: %1; border-radius: 48px;").arg(scheme.primaryContainer.name()));
  column->addWidget(icon, 0, Qt::AlignHCenter);
  column->addSpacing(16);
  auto* title = new QLabel(QStringLiteral("Pilih Catatan untuk Membuka Detail"), box);
  title->setStyleSheet(ui::fontSizeCss(20) + QStringLiteral(" font-weight: 700;"));
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  column->addWidget(title);
  auto* text = new QLabel(QStringLiteral("Pilih catatan dari daftar tengah untuk melihat 4 tab "
                                         "(Summary, Transcript, Chat @mention, Mindmap)."),
                          box);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  text->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant.name()));
  column->addWidget(text);
  column->addSpacing(16);
  auto* buttons = new QBoxLayout(QBoxLayout::LeftToRight);
  m_buttons = buttons;
  m_box = box;
  buttons->setSpacing(8);
  buttons->addStretch();
  auto* record = new QPushButton(QStringLiteral("Rekam Catatan Baru"), box);
  record->setObjectName(QStringLiteral("empty_detail_record_btn"));
  record->setIcon(home_icons::icon(Glyph::mic, scheme.onPrimary, 18));
  connect(record, &QPushButton::clicked, this, &EmptyDetailState::recordRequested);
  buttons->addWidget(record, 0, Qt::AlignHCenter);
  auto* pair = new QPushButton(QStringLiteral("Pairing QR Desktop/Web"), box);
  pair->setObjectName(QStringLiteral("empty_detail_pair_btn"));
  pair->setStyleSheet(outlinedButtonStyle());
  pair->setIcon(home_icons::icon(Glyph::qr, scheme.primary, 18));
  connect(pair, &QPushButton::clicked, this, &EmptyDetailState::pairingRequested);
  buttons->addWidget(pair, 0, Qt::AlignHCenter);
  buttons->addStretch();
  column->addLayout(buttons);
  column->addStretch();
  scroll->setWidget(page);
}

void EmptyDetailState::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  int needed = m_buttons->spacing();
  for (int i = 0; i < m_buttons->count(); ++i) {
    if (QWidget* button = m_buttons->itemAt(i)->widget()) needed += button->sizeHint().width();
  }
  // The box is laid out after this event: measure from the new width (less the page's and
  // the box's margins) rather than from the box's old geometry.
  const int room = std::min(m_box->maximumWidth(), event->size().width()) - 48;
  const auto direction = needed <= room ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (m_buttons->direction() != direction) m_buttons->setDirection(direction);
}

void showWorkspaceChooser(QWidget* host, const QList<WorkspaceSummary>& workspaces,
                          const QString& activeWorkspaceId,
                          std::function<void(const QString&)> onChosen) {
  const auto& scheme = ui::appScheme();
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("workspace_chooser_sheet"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 16);
  auto* title = new QLabel(QStringLiteral("Pilih Workspace"), content);
  title->setStyleSheet(ui::fontSizeCss(18) + QStringLiteral(" font-weight: 700;"));
  column->addWidget(title);
  ui::BottomSheet* sheet = nullptr;
  auto sheetPtr = std::make_shared<ui::BottomSheet*>(nullptr);
  for (const WorkspaceSummary& w : workspaces) {
    // The row's height comes from its two lines, so neither is squeezed under a large font.
    auto* row = new ui::CardButton(content);
    row->setObjectName(QStringLiteral("workspace_option_") + w.id);
    row->setCheckable(true);
    const bool active = w.id == activeWorkspaceId;
    row->setChecked(active);
    row->setAccessibleName(w.name + (active ? QStringLiteral(", dipilih") : QString()));
    // The app's filled-button look (primary fill) must not reach these rows: a row is a
    // list entry on the sheet's surface, tinted only when chosen or under the pointer.
    row->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; border: none; border-radius: 8px; "
                       "padding: 8px; background: transparent; color: %1; font-weight: 400; }"
                       "QPushButton:checked { background: %2; color: %3; }"
                       "QPushButton:hover { background: %4; }"
                       "QPushButton:checked:hover { background: %2; }")
            .arg(scheme.onSurface.name(), scheme.secondaryContainer.name(),
                 scheme.onSecondaryContainer.name(), scheme.surfaceContainer.name()));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->addWidget(iconLabel(w.type == WorkspaceType::office ? Glyph::office : Glyph::person,
                                scheme.onSurfaceVariant, 22, row));
    auto* texts = new QVBoxLayout;
    auto* name = new QLabel(w.name, row);
    name->setObjectName(QStringLiteral("workspace_option_name"));
    name->setStyleSheet(
        QStringLiteral("font-weight: 600; color: %1; background: transparent;")
            .arg(active ? scheme.onSecondaryContainer.name() : scheme.onSurface.name()));
    auto* subtitle = new QLabel(workspaceOptionSubtitle(w), row);
    subtitle->setObjectName(QStringLiteral("workspace_option_subtitle"));
    subtitle->setStyleSheet(QStringLiteral("color: %1; %2 background: transparent;")
                                .arg(scheme.onSurfaceVariant.name(), ui::fontSizeCss(12)));
    texts->addWidget(name);
    texts->addWidget(subtitle);
    layout->addLayout(texts, 1);
    if (active) layout->addWidget(iconLabel(Glyph::check, scheme.primary, 20, row));
    row->setMinimumHeight(56);
    const QString id = w.id;
    QObject::connect(row, &QPushButton::clicked, row, [sheetPtr, onChosen, id] {
      if (*sheetPtr) (*sheetPtr)->dismiss();
      if (onChosen) onChosen(id);
    });
    column->addWidget(row);
  }
  sheet = ui::BottomSheet::open(content, host);
  *sheetPtr = sheet;
}

}  // namespace kivo
