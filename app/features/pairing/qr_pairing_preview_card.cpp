#include "features/pairing/qr_pairing_preview_card.h"

#include "core/ui/adaptive_row.h"
#include "core/ui/label_helpers.h"
#include "core/ui/theme.h"
#include "features/pairing/pairing_icons.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace kivo {

namespace {

const QColor kScannerBlue(0xFF1A73E8);
const QColor kReadyGreen(0xFF1E8E3E);
const QColor kReadyGreenContainer(0xFFE6F4EA);

}  // namespace

QrPairingPreviewCard::QrPairingPreviewCard(std::function<void()> onScan,
                                           std::function<void()> onShowDesktopCode, QWidget* parent)
    : QFrame(parent) {
  setObjectName(QStringLiteral("qr_pairing_preview_card"));
  const ui::ColorScheme& c = ui::appScheme();
  setStyleSheet(QStringLiteral("QFrame#qr_pairing_preview_card { background: %1; border: 1px "
                               "solid %2; border-radius: 16px; }")
                    .arg(c.surface.name(QColor::HexRgb), c.outlineVariant.name(QColor::HexRgb)));
  auto* row = new QBoxLayout(QBoxLayout::LeftToRight, this);
  row->setContentsMargins(16, 14, 16, 14);
  row->setSpacing(14);
  // Buttons beside the text while there is room, under it on a narrow window.
  ui::stackBelowWidth(row, this, 640);

  auto* body = new QHBoxLayout;
  body->setSpacing(12);
  auto* icon = new QLabel(this);
  icon->setPixmap(pairing_icons::pixmap(pairing_icons::Glyph::scanner, kScannerBlue, 28));
  icon->setFixedSize(28, 28);
  body->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  auto* titleRow = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("Pairing Desktop & Web (C-11)"), this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  title->setWordWrap(true);
  titleRow->addWidget(title, 1);
  auto* badge = new QLabel(QStringLiteral("Siap (Tahap 2A)"), this);
  badge->setObjectName(QStringLiteral("qr_pairing_ready_badge"));
  badge->setStyleSheet(
      QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; "
                     "padding: 2px 8px; }")
          .arg(kReadyGreen.name(QColor::HexRgb), kReadyGreenContainer.name(QColor::HexRgb)));
  titleRow->addWidget(badge, 0, Qt::AlignTop);
  texts->addLayout(titleRow);
  QLabel* subtitle = ui::wrappedLabel(QStringLiteral("PKCE Token Exchange via QR"), this);
  ui::setInk(subtitle, c.onSurfaceVariant);
  texts->addWidget(subtitle);
  QLabel* text = ui::wrappedLabel(QString::fromUtf8(kBody), this);
  text->setObjectName(QStringLiteral("qr_pairing_preview_text"));
  texts->addWidget(text);
  body->addLayout(texts, 1);
  row->addLayout(body, 1);

  auto* buttons = new QVBoxLayout;
  buttons->setSpacing(8);
  auto outlined = [&](const QString& label, const char* key) {
    auto* b = new QPushButton(label, this);
    b->setObjectName(QString::fromLatin1(key));
    b->setAccessibleName(label);
    b->setStyleSheet(QStringLiteral("QPushButton#%1 { background: transparent; color: %2; "
                                    "border: 1px solid %3; }")
                         .arg(QString::fromLatin1(key), c.primary.name(QColor::HexRgb),
                              c.outline.name(QColor::HexRgb)));
    buttons->addWidget(b);
    return b;
  };
  QPushButton* show =
      outlined(QStringLiteral("Tampilkan QR Desktop/Web"), "btn_open_desktop_qr_generator");
  QPushButton* scan = outlined(QStringLiteral("Pindai QR Kode"), "btn_preview_qr_scan");
  connect(show, &QPushButton::clicked, this, [onShowDesktopCode = std::move(onShowDesktopCode)] {
    if (onShowDesktopCode) onShowDesktopCode();
  });
  connect(scan, &QPushButton::clicked, this, [onScan = std::move(onScan)] {
    if (onScan) onScan();
  });
  row->addLayout(buttons);
}

}  // namespace kivo
