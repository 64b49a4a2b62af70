#include "features/watch_companion/screens/watch_management_screen.h"

#include "core/async/spawn.h"
#include "core/ui/label_helpers.h"
#include "core/ui/theme.h"
#include "features/watch_companion/screens/watch_icons.h"
#include "features/watch_companion/screens/watch_management_screen_state.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kivo {

const QString WatchManagementScreen::kNotConnectedDescription = QStringLiteral(
    "Wear OS BLE/ChannelClient dipasangkan langsung melalui ponsel Android dan otomatis "
    "tersinkronisasi ke aplikasi desktop melalui workspace Kivo AI yang terhubung.");

namespace {

using watch_icons::Glyph;

const QColor kGreen(0xFF1E8E3E);
const QColor kGreenContainer(0xFFE6F4EA);
const QColor kRed(0xFFC5221F);
const QColor kRedContainer(0xFFFCE8E6);
const QColor kGrey(0xFF80868B);

// This desktop serves no companion of its own; said once, under the guidance.
const QString kNoCompanionHere = QStringLiteral(
    "Aplikasi desktop Linux ini tidak terhubung langsung ke smartwatch, sehingga tidak ada "
    "perangkat yang ditampilkan di sini.");

QFrame* card(const QString& key, const QColor& background, const QColor& border, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(key);
  frame->setStyleSheet(
      QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
          .arg(key, background.name(), border.name()));
  return frame;
}

QLabel* iconLabel(Glyph glyph, const QColor& color, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(watch_icons::pixmap(glyph, color, size));
  return label;
}

// One banner: icon and message on a tinted card.
QWidget* banner(const QString& key, Glyph glyph, const QColor& ink, const QColor& background,
                const QString& text, QWidget* parent) {
  QFrame* frame = card(key, background, ink, parent);
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  row->addWidget(iconLabel(glyph, ink, 20, frame), 0, Qt::AlignTop);
  QLabel* label = ui::wrappedLabel(text, frame);
  label->setObjectName(key + QStringLiteral("_text"));
  ui::setInk(label, ink);
  row->addWidget(label, 1);
  return frame;
}

// _InfoRow: icon, the label in grey on the left, the value in bold on the right.
QWidget* infoRow(const QString& key, Glyph glyph, const QString& label, const QString& value,
                 QWidget* parent) {
  const ui::ColorScheme& c = ui::appScheme();
  auto* row = new QWidget(parent);
  row->setObjectName(key);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(10);
  layout->addWidget(iconLabel(glyph, c.onSurfaceVariant, 18, row));
  auto* name = new QLabel(label, row);
  ui::setInk(name, c.onSurfaceVariant);
  layout->addWidget(name, 1);
  auto* shown = new QLabel(value, row);
  shown->setObjectName(key + QStringLiteral("_value"));
  shown->setStyleSheet(QStringLiteral("font-weight: 700;"));
  shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  shown->setWordWrap(true);
  layout->addWidget(shown, 1);
  return row;
}

}  // namespace

WatchManagementScreen::WatchManagementScreen(std::shared_ptr<WearCompanionSyncService> service,
                                             QWidget* parent)
    : QWidget(parent), m_state(new WatchManagementScreenState(std::move(service), this)) {
  setObjectName(QStringLiteral("watch_management_screen"));
  setWindowTitle(kTitle);
  const ui::ColorScheme& c = ui::appScheme();
  ui::fillBackground(this, c.background);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(16, 12, 16, 12);
  auto* title = new QLabel(kTitle, this);
  title->setObjectName(QStringLiteral("watch_management_title"));
  title->setStyleSheet(ui::fontSizeCss(18) + QStringLiteral(" font-weight: 700;"));
  bar->addWidget(title, 1);
  // The desktop's pull to refresh.
  m_reload = new QPushButton(QStringLiteral("Muat Ulang"), this);
  m_reload->setObjectName(QStringLiteral("btn_watch_reload"));
  m_reload->setAccessibleName(m_reload->text());
  m_reload->setFlat(true);
  connect(m_reload, &QPushButton::clicked, m_state,
          [this] { spawn(m_state->_loadWatchState(true), m_state); });
  bar->addWidget(m_reload);
  root->addLayout(bar);

  m_pages = new QStackedWidget(this);
  auto* loading = new QWidget(m_pages);
  auto* loadingLayout = new QVBoxLayout(loading);
  auto* spinner = new QProgressBar(loading);
  spinner->setObjectName(QStringLiteral("watch_loading_indicator"));
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setMaximumWidth(200);
  loadingLayout->addStretch();
  loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
  loadingLayout->addStretch();
  m_pages->addWidget(loading);

  auto* scroll = new QScrollArea(m_pages);
  scroll->setObjectName(QStringLiteral("watch_management_scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* viewport = new QWidget(scroll);
  auto* centring = new QHBoxLayout(viewport);
  centring->setContentsMargins(16, 8, 16, 16);
  m_listContent = new QWidget(viewport);
  m_listContent->setMaximumWidth(640);
  centring->addWidget(m_listContent, 1);
  scroll->setWidget(viewport);
  m_listLayout = new QVBoxLayout(m_listContent);
  m_listLayout->setContentsMargins(0, 0, 0, 0);
  m_listLayout->setSpacing(12);
  m_pages->addWidget(scroll);
  root->addWidget(m_pages, 1);

  connect(m_state, &WatchManagementScreenState::changed, this, &WatchManagementScreen::render);
  render();
  spawn(m_state->_loadWatchState(false), m_state);
}

WatchManagementScreen::~WatchManagementScreen() = default;

QString WatchManagementScreen::_formatDuration(qint64 seconds) {
  const qint64 minutes = seconds / 60;
  const qint64 rest = seconds % 60;
  return QString::number(minutes) + QStringLiteral("m ") +
         QStringLiteral("%1").arg(rest, 2, 10, QLatin1Char('0')) + QStringLiteral("s");
}

QString WatchManagementScreen::_formatBytesKbMb(qint64 bytes) {
  if (bytes > 1048575) return QString::number(double(bytes) / 1048576.0, 'f', 2) + " MB";
  const double kb = double(bytes) / 1024.0;
  return QString::number(kb, 'f', kb < 10 ? 2 : 1) + QStringLiteral(" KB");
}

QString WatchManagementScreen::_checksumSnippet(const QString& checksum) {
  const QString trimmed = checksum.trimmed();
  if (trimmed.size() < 17) return trimmed;
  return trimmed.left(12) + QChar(0x2026) + trimmed.right(6);
}

void WatchManagementScreen::render() {
  const WatchManagementScreenState& s = *m_state;
  m_pages->setCurrentIndex(s.isLoading() ? 0 : 1);
  m_reload->setEnabled(!s.isLoading() && !s.isSyncing());
  rebuildList();
}

void WatchManagementScreen::rebuildList() {
  const WatchManagementScreenState& s = *m_state;
  const ui::ColorScheme& c = ui::appScheme();
  // The old rows go from the event loop: the button whose click asked for this render is
  // still inside its signal.
  while (QLayoutItem* item = m_listLayout->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      old->setParent(nullptr);
      old->deleteLater();
    }
    delete item;
  }
  QWidget* parent = m_listContent;
  const WatchConnectionStatusDto& status = s.status();

  if (s.showsDesktopGuidance()) {
    QFrame* guidance = card(QStringLiteral("watch_desktop_guidance_card"), c.surfaceContainer,
                            c.outlineVariant, parent);
    auto* row = new QHBoxLayout(guidance);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    row->addWidget(iconLabel(Glyph::info, c.primary, 20, guidance), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    QLabel* text = ui::wrappedLabel(kNotConnectedDescription, guidance);
    text->setObjectName(QStringLiteral("watch_desktop_guidance_text"));
    texts->addWidget(text);
    QLabel* here = ui::wrappedLabel(kNoCompanionHere, guidance);
    here->setObjectName(QStringLiteral("watch_desktop_no_companion_text"));
    ui::setInk(here, c.onSurfaceVariant);
    texts->addWidget(here);
    row->addLayout(texts, 1);
    m_listLayout->addWidget(guidance);
  }

  QFrame* statusCard =
      card(QStringLiteral("watch_status_card"), c.surface, c.outlineVariant, parent);
  auto* statusLayout = new QVBoxLayout(statusCard);
  statusLayout->setContentsMargins(16, 14, 16, 14);
  statusLayout->setSpacing(8);
  auto* head = new QHBoxLayout;
  head->setSpacing(12);
  const QColor avatar = status.connected ? kGreen : kGrey;
  auto* avatarLabel = iconLabel(Glyph::watch, avatar, 28, statusCard);
  avatarLabel->setObjectName(QStringLiteral("watch_status_avatar"));
  head->addWidget(avatarLabel);
  auto* names = new QVBoxLayout;
  // No watch reported: no device name is made up for it.
  const QString name = status.watchDisplayName.value_or(
      status.connected ? QStringLiteral("Samsung / Wear OS Smartwatch")
                       : QStringLiteral("Belum ada smartwatch terhubung"));
  auto* nameLabel = new QLabel(name, statusCard);
  nameLabel->setObjectName(QStringLiteral("watch_status_name"));
  nameLabel->setStyleSheet(QStringLiteral("font-weight: 700; ") + ui::fontSizeCss(15));
  nameLabel->setWordWrap(true);
  names->addWidget(nameLabel);
  auto* line = new QLabel(status.connected ? QStringLiteral("Terhubung (") +
                                                 status.nodeId.value_or(QStringLiteral("node")) +
                                                 QStringLiteral(")")
                                           : QStringLiteral("Tidak Terhubung"),
                          statusCard);
  line->setObjectName(QStringLiteral("watch_status_line"));
  ui::setInk(line, status.connected ? kGreen : kGrey);
  names->addWidget(line);
  head->addLayout(names, 1);
  statusLayout->addLayout(head);
  auto* divider = new QFrame(statusCard);
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color: %1;").arg(c.outlineVariant.name()));
  statusLayout->addWidget(divider);
  const QString range = !status.connected ? QStringLiteral("Tidak dalam jangkauan")
                        : status.isNearby ? QStringLiteral("Dalam Jangkauan (Bluetooth/Wi-Fi)")
                                          : QStringLiteral("Terhubung via Cloud / Jarak Jauh");
  statusLayout->addWidget(infoRow(QStringLiteral("watch_info_range"), Glyph::bluetooth,
                                  QStringLiteral("Jangkauan Bluetooth / Wi-Fi"), range,
                                  statusCard));
  statusLayout->addWidget(infoRow(
      QStringLiteral("watch_info_battery"), Glyph::battery, QStringLiteral("Baterai Perangkat"),
      status.batteryPercent ? QString::number(*status.batteryPercent) + QStringLiteral("%")
                            : QStringLiteral("Tidak tersedia"),
      statusCard));
  statusLayout->addWidget(infoRow(
      QStringLiteral("watch_info_pending"), Glyph::queue, QStringLiteral("Antrean Tertunda"),
      QString::number(s.staged().size()) + QStringLiteral(" berkas"), statusCard));
  if (status.lastSyncAtIso) {
    statusLayout->addWidget(infoRow(QStringLiteral("watch_info_last_sync"), Glyph::clock,
                                    QStringLiteral("Sinkronisasi Terakhir"), *status.lastSyncAtIso,
                                    statusCard));
  }
  auto* sync = new QPushButton(statusCard);
  sync->setObjectName(QStringLiteral("btn_watch_force_sync"));
  sync->setProperty("filled", true);
  const QString syncText = s.isSyncing() ? QStringLiteral("Menyinkronkan...")
                                         : QStringLiteral("Refresh & Sinkronkan Sekarang");
  // "&&" shows the ampersand itself instead of making "S" a mnemonic.
  sync->setText(QString(syncText).replace(QLatin1Char('&'), QStringLiteral("&&")));
  sync->setAccessibleName(syncText);
  sync->setIcon(QIcon(watch_icons::pixmap(Glyph::sync, c.onPrimary, 18)));
  sync->setEnabled(!s.isSyncing());
  connect(sync, &QPushButton::clicked, m_state,
          [this] { spawn(m_state->_handleForceSync(), m_state); });
  statusLayout->addWidget(sync);
  if (s.isSyncing()) {
    auto* syncSpinner = new QProgressBar(statusCard);
    syncSpinner->setObjectName(QStringLiteral("watch_sync_progress"));
    syncSpinner->setRange(0, 0);
    syncSpinner->setTextVisible(false);
    syncSpinner->setMaximumHeight(4);
    statusLayout->addWidget(syncSpinner);
  }
  m_listLayout->addWidget(statusCard);

  if (s.successMessage()) {
    m_listLayout->addWidget(banner(QStringLiteral("watch_sync_status_banner"), Glyph::check, kGreen,
                                   kGreenContainer, *s.successMessage(), parent));
  }
  if (s.errorMessage()) {
    m_listLayout->addWidget(banner(QStringLiteral("watch_sync_error_banner"), Glyph::error, kRed,
                                   kRedContainer, *s.errorMessage(), parent));
  }

  auto* heading = new QLabel(QStringLiteral("Berkas Tertunda di Ponsel (") +
                                 QString::number(s.staged().size()) + QStringLiteral(")"),
                             parent);
  heading->setObjectName(QStringLiteral("watch_staged_heading"));
  heading->setStyleSheet(QStringLiteral("font-weight: 700; ") + ui::fontSizeCss(15));
  m_listLayout->addWidget(heading);

  if (s.staged().isEmpty()) {
    auto* empty = new QWidget(parent);
    empty->setObjectName(QStringLiteral("watch_staged_empty"));
    auto* column = new QVBoxLayout(empty);
    column->addWidget(iconLabel(Glyph::cloudDone, c.onSurfaceVariant, 40, empty), 0,
                      Qt::AlignHCenter);
    QLabel* text = ui::wrappedLabel(
        QStringLiteral("Tidak ada berkas rekaman smartwatch yang tertunda."), empty);
    text->setObjectName(QStringLiteral("watch_staged_empty_text"));
    text->setAlignment(Qt::AlignHCenter);
    ui::setInk(text, c.onSurfaceVariant);
    column->addWidget(text);
    m_listLayout->addWidget(empty);
  } else {
    for (const StagedWatchRecording& recording : s.staged()) {
      QFrame* item = card(QStringLiteral("staged_watch_item_") + recording.recordingId, c.surface,
                          c.outlineVariant, parent);
      auto* row = new QHBoxLayout(item);
      row->setContentsMargins(12, 10, 12, 10);
      row->setSpacing(12);
      row->addWidget(iconLabel(Glyph::watch, c.primary, 24, item), 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      const QString title = recording.title.trimmed().isEmpty()
                                ? QStringLiteral("Watch Recording ") + recording.recordingId
                                : recording.title;
      auto* titleLabel = new QLabel(title, item);
      titleLabel->setObjectName(QStringLiteral("staged_watch_title"));
      titleLabel->setStyleSheet(QStringLiteral("font-weight: 600;"));
      titleLabel->setWordWrap(true);
      texts->addWidget(titleLabel);
      auto* meta = new QLabel(_formatDuration(recording.durationSec) + QStringLiteral(" • ") +
                                  _formatBytesKbMb(recording.audioSizeBytes),
                              item);
      meta->setObjectName(QStringLiteral("staged_watch_meta"));
      ui::setInk(meta, c.onSurfaceVariant);
      texts->addWidget(meta);
      auto* checksum = new QLabel(
          QStringLiteral("SHA-256: ") + _checksumSnippet(recording.sourceChecksum), item);
      checksum->setObjectName(QStringLiteral("staged_watch_checksum"));
      QFont mono = checksum->font();
      mono.setFamily(QStringLiteral("monospace"));
      mono.setStyleHint(QFont::Monospace);
      checksum->setFont(mono);
      texts->addWidget(checksum);
      row->addLayout(texts, 1);
      m_listLayout->addWidget(item);
    }
  }
  m_listLayout->addStretch();
}

}  // namespace kivo
