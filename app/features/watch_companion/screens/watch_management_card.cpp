#include "features/watch_companion/screens/watch_management_card.h"

#include "core/async/lifetime_guard.h"
#include "core/async/spawn.h"
#include "core/errors/error_text.h"
#include "core/providers/service_registry.h"
#include "core/ui/label_helpers.h"
#include "core/ui/theme.h"
#include "features/watch_companion/screens/watch_icons.h"
#include "features/watch_companion/screens/watch_management_screen.h"
#include "features/watch_companion/watch_companion_logging.h"
#include "features/watch_companion/watch_companion_providers.h"
#include "features/watch_companion/wear_companion_sync_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo {

namespace {

const QColor kGreen(0xFF1E8E3E);
const QColor kGreenContainer(0xFFE6F4EA);
const QColor kBlue(0xFF1A56DB);
const QColor kBlueContainer(0xFFE1EFFE);

QCoro::Task<void> refreshCard(QPointer<WatchManagementCard> card,
                              std::shared_ptr<WearCompanionSyncService> service,
                              std::function<void(WatchConnectionStatusDto)> apply) {
  try {
    auto readStatus = service->getWatchConnectionStatus();
    WatchConnectionStatusDto status = co_await readStatus;
    auto readStaged = service->listStagedTransfers();
    const QList<StagedWatchRecording> staged = co_await readStaged;
    if (!card) co_return;
    if (status.stagedCount < 1) {
      status = status.copyWith({.stagedCount = qint64(staged.size()), .lastSyncAtIso = {}});
    }
    apply(std::move(status));
  } catch (...) {
    // The card keeps what it showed; the page tells the user what went wrong.
    qCInfo(lcWatch).noquote() << "Watch card refresh failed:"
                              << errorText(std::current_exception());
  }
}

}  // namespace

WatchManagementCard::WatchManagementCard(std::shared_ptr<WearCompanionSyncService> service,
                                         PagePusher pushPage, QWidget* parent)
    : QFrame(parent), m_service(std::move(service)), m_pushPage(std::move(pushPage)) {
  setObjectName(QStringLiteral("card_watch_management"));
  const ui::ColorScheme& c = ui::appScheme();
  setStyleSheet(QStringLiteral("#card_watch_management { background: %1; border: 1px solid %2; "
                               "border-radius: 16px; }")
                    .arg(c.surface.name(), c.outlineVariant.name()));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 16, 16, 16);
  row->setSpacing(14);
  auto* icon = new QLabel(this);
  icon->setPixmap(watch_icons::pixmap(watch_icons::Glyph::watch, c.primary, 28));
  row->addWidget(icon, 0, Qt::AlignTop);

  auto* body = new QVBoxLayout;
  body->setSpacing(6);
  auto* header = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("Smartwatch Companion (Wear OS)"), this);
  title->setWordWrap(true);
  title->setStyleSheet(QStringLiteral("font-weight: 700; ") + ui::fontSizeCss(15));
  header->addWidget(title, 1);
  m_pill = new QLabel(this);
  m_pill->setObjectName(QStringLiteral("watch_card_status_pill"));
  m_pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QFont pillFont = m_pill->font();
  pillFont.setWeight(QFont::DemiBold);
  m_pill->setFont(pillFont);
  header->addWidget(m_pill, 0, Qt::AlignTop);
  body->addLayout(header);
  m_description = new QLabel(this);
  m_description->setObjectName(QStringLiteral("watch_card_description"));
  m_description->setWordWrap(true);
  body->addWidget(m_description);
  auto* open = new QPushButton(QStringLiteral("Kelola Watch"), this);
  open->setObjectName(QStringLiteral("btn_open_watch_management"));
  open->setAccessibleName(open->text());
  open->setProperty("tonal", true);
  open->setIcon(
      QIcon(watch_icons::pixmap(watch_icons::Glyph::bluetooth, c.onSecondaryContainer, 18)));
  connect(open, &QPushButton::clicked, this, &WatchManagementCard::openManagement);
  body->addWidget(open, 0, Qt::AlignLeft);
  row->addLayout(body, 1);
  render();
}

WatchManagementCard* WatchManagementCard::create(ServiceRegistry& registry, PagePusher pushPage,
                                                 QWidget* parent) {
  return new WatchManagementCard(registry.read(wearCompanionSyncServiceProvider),
                                 std::move(pushPage), parent);
}

void WatchManagementCard::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  if (m_shownOnce) return;
  m_shownOnce = true;
  refresh();
}

void WatchManagementCard::refresh() {
  const QPointer<WatchManagementCard> self(this);
  spawn(refreshCard(self, m_service,
                    [self](WatchConnectionStatusDto status) {
                      if (!self) return;
                      self->m_status = std::move(status);
                      self->render();
                      emit self->refreshed();
                    }),
        this);
}

void WatchManagementCard::openManagement() {
  auto* page = new WatchManagementScreen(m_service);
  // Back from the page: what it synced shows on the card.
  connect(page, &QObject::destroyed, this, &WatchManagementCard::refresh);
  if (m_pushPage) {
    m_pushPage(page);
  } else {
    page->setParent(window(), Qt::Window);
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->show();
  }
}

void WatchManagementCard::render() {
  const bool connected = m_status.connected;
  m_pill->setText(connected ? QStringLiteral("Terhubung") : QStringLiteral("Via Android"));
  m_pill->setStyleSheet(QStringLiteral("padding: 3px 10px; border-radius: 10px; color: %1; "
                                       "background: %2;")
                            .arg(connected ? kGreen.name() : kBlue.name(),
                                 connected ? kGreenContainer.name() : kBlueContainer.name()));
  if (connected) {
    const QString device =
        m_status.watchDisplayName.value_or(m_status.nodeId.value_or(QStringLiteral("Wear OS")));
    m_description->setText(QStringLiteral("Perangkat: ") + device +
                           QStringLiteral(" • Antrean tertunda: ") +
                           QString::number(m_status.stagedCount));
  } else {
    m_description->setText(WatchManagementScreen::kNotConnectedDescription);
  }
}

}  // namespace kivo
