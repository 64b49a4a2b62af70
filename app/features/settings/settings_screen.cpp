#include "features/settings/settings_screen.h"

#include "core/ui/card_button.h"
#include "core/ui/label_helpers.h"
#include "core/ui/theme.h"
#include "features/admin_byok/admin_byok_screen.h"
#include "features/home/screen/home_icons.h"
#include "features/pairing/desktop_qr_generator_screen.h"
#include "features/pairing/mobile_qr_scanner_sheet.h"
#include "features/pairing/qr_pairing_preview_card.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kivo {

namespace {

const QColor kLivePurple(0xFF7B1FA2);
constexpr int kMaxContentWidth = 960;

}  // namespace

KivoSettingsScreen::KivoSettingsScreen(ServiceRegistry& registry, KivoSettingsConfig config,
                                       QWidget* parent)
    : QWidget(parent), m_registry(registry), m_config(std::move(config)) {
  setObjectName(QStringLiteral("kivo_settings_screen"));
  const ui::ColorScheme& c = ui::appScheme();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* titleBar = new QLabel(QString::fromUtf8(kTitle), this);
  titleBar->setObjectName(QStringLiteral("settings_title_bar"));
  QFont titleFont = titleBar->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  titleBar->setFont(titleFont);
  titleBar->setContentsMargins(16, 12, 16, 12);
  titleBar->setAccessibleName(QString::fromUtf8(kTitle));
  outer->addWidget(titleBar);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("settings_scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("settings_page"));
  auto* centre = new QHBoxLayout(page);
  centre->setContentsMargins(0, 0, 0, 16);
  auto* content = new QWidget(page);
  content->setMaximumWidth(kMaxContentWidth);
  centre->addWidget(content, 1);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  AdminByokSettingsConfig admin;
  admin.workspaceId = m_config.workspaceId;
  if (m_config.onOpenLiveMode) admin.onOpenLiveMode = [this] { _navigateToLiveMode(); };
  admin.insideScrollArea = true;
  m_admin = new AdminByokSettingsScreen(m_registry, std::move(admin), content);
  column->addWidget(m_admin);

  auto* rest = new QWidget(content);
  auto* restColumn = new QVBoxLayout(rest);
  restColumn->setContentsMargins(16, 0, 16, 0);
  restColumn->setSpacing(12);
  auto* divider = new QFrame(rest);
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color: %1;").arg(c.outlineVariant.name(QColor::HexRgb)));
  restColumn->addWidget(divider);
  auto* heading = new QLabel(QStringLiteral("Fitur Lanjutan & Integrasi"), rest);
  heading->setObjectName(QStringLiteral("settings_advanced_heading"));
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  ui::setInk(heading, c.onSurfaceVariant);
  restColumn->addWidget(heading);
  restColumn->addWidget(buildLiveCard(rest));
  restColumn->addWidget(new QrPairingPreviewCard([this] { openScannerSheet(); },
                                                 [this] { openDesktopPairing(); }, rest));
  m_watchSlot = new QWidget(rest);
  m_watchSlot->setObjectName(QStringLiteral("watch_management_card_slot"));
  m_watchSlotLayout = new QVBoxLayout(m_watchSlot);
  m_watchSlotLayout->setContentsMargins(0, 0, 0, 0);
  m_watchSlot->hide();
  restColumn->addWidget(m_watchSlot);
  column->addWidget(rest);
  column->addStretch(1);

  scroll->setWidget(page);
  outer->addWidget(scroll, 1);
}

QWidget* KivoSettingsScreen::buildLiveCard(QWidget* parent) {
  const ui::ColorScheme& c = ui::appScheme();
  auto* card = new ui::CardButton(parent);
  card->setObjectName(QStringLiteral("btn_open_gemini_live_screen"));
  card->setAccessibleName(QStringLiteral("Gemini 3.8 Live Streaming"));
  card->setAccessibleDescription(
      QStringLiteral("Uji coba streaming audio dua arah dengan fallback crash-safe AAC."));
  card->setStyleSheet(
      QStringLiteral(
          "QPushButton#btn_open_gemini_live_screen { background: %1; border: 1px solid %2;"
          " border-radius: 16px; padding: 0; text-align: left; }"
          "QPushButton#btn_open_gemini_live_screen:hover { background: %3; }"
          "QPushButton#btn_open_gemini_live_screen:disabled { background: %1; }")
          .arg(c.surface.name(QColor::HexRgb), c.outlineVariant.name(QColor::HexRgb),
               c.surfaceContainer.name(QColor::HexRgb)));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(16, 14, 16, 14);
  row->setSpacing(12);
  auto* icon = new QLabel(card);
  icon->setPixmap(home_icons::pixmap(home_icons::Glyph::live, kLivePurple, 28));
  row->addWidget(icon);
  auto* texts = new QVBoxLayout;
  auto* title = new QLabel(QStringLiteral("Gemini 3.8 Live Streaming"), card);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  QLabel* body = ui::wrappedLabel(
      QStringLiteral("Uji coba streaming audio dua arah dengan fallback crash-safe AAC."), card);
  for (QLabel* l : {title, body}) {
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(l);
  }
  ui::setInk(title, c.onSurface);
  ui::setInk(body, c.onSurfaceVariant);
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addLayout(texts, 1);
  auto* arrow = new QLabel(card);
  arrow->setPixmap(home_icons::pixmap(home_icons::Glyph::chevronRight, c.onSurfaceVariant, 20));
  arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(arrow);
  card->setEnabled(static_cast<bool>(m_config.onOpenLiveMode));
  connect(card, &QPushButton::clicked, this, &KivoSettingsScreen::_navigateToLiveMode);
  return card;
}

void KivoSettingsScreen::setWatchManagementCard(QWidget* card) {
  if (m_watchCard) {
    m_watchSlotLayout->removeWidget(m_watchCard);
    m_watchCard->deleteLater();
  }
  m_watchCard = card;
  if (card) {
    card->setParent(m_watchSlot);
    m_watchSlotLayout->addWidget(card);
  }
  m_watchSlot->setVisible(card != nullptr);
}

void KivoSettingsScreen::_navigateToLiveMode() {
  if (m_config.onOpenLiveMode) m_config.onOpenLiveMode();
}

void KivoSettingsScreen::openDesktopPairing() {
  if (m_config.onOpenDesktopPairing) {
    m_config.onOpenDesktopPairing();
    return;
  }
  auto* screen = new DesktopQrGeneratorScreen(m_registry, DesktopQrGeneratorConfig{});
  screen->setAttribute(Qt::WA_DeleteOnClose);
  connect(screen, &DesktopQrGeneratorScreen::backRequested, screen, &QWidget::close);
  screen->setParent(this, Qt::Window);
  screen->show();
}

void KivoSettingsScreen::openScannerSheet() {
  showMobileQrScannerSheet(m_registry, m_config.workspaceId, this);
}

}  // namespace kivo
