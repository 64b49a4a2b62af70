#include "features/pairing/desktop_qr_status_banner.h"

#include "core/ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kivo {

namespace {

QLabel* inkLabel(const QColor& color, QWidget* parent, bool bold) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  if (bold) {
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
  }
  return label;
}

}  // namespace

DesktopQrStatusBanner::Tint DesktopQrStatusBanner::successTint() {
  return {ui::toneOf(140, 36, 94), ui::toneOf(140, 36, 25)};
}

DesktopQrStatusBanner::Tint DesktopQrStatusBanner::warningTint() {
  return {ui::toneOf(75, 48, 95), ui::toneOf(60, 48, 30)};
}

DesktopQrStatusBanner::Tint DesktopQrStatusBanner::errorTint() {
  const ui::ColorScheme& c = ui::appScheme();
  return {c.errorContainer, c.onErrorContainer};
}

DesktopQrStatusBanner::DesktopQrStatusBanner(const QString& key, const QPixmap& icon,
                                             const Tint& tint, const QString& heading,
                                             QWidget* parent)
    : QFrame(parent),
      m_heading(inkLabel(tint.onContainer, this, true)),
      m_body(inkLabel(tint.onContainer, this, false)),
      m_action(new QPushButton(this)) {
  setObjectName(key);
  setStyleSheet(
      QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }"
                     "QPushButton#%1_action { background: transparent; color: %3;"
                     " border: 1px solid %3; border-radius: 16px; padding: 6px 16px;"
                     " min-height: 18px; font-weight: bold; }")
          .arg(key, tint.container.name(QColor::HexRgb), tint.onContainer.name(QColor::HexRgb)));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 14, 16, 14);
  row->setSpacing(12);
  auto* iconLabel = new QLabel(this);
  iconLabel->setPixmap(icon);
  iconLabel->setFixedWidth(icon.width() / std::max<qreal>(1.0, icon.devicePixelRatio()));
  row->addWidget(iconLabel, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  column->addWidget(m_heading);
  column->addWidget(m_body);
  m_action->setObjectName(key + QStringLiteral("_action"));
  m_action->setCursor(Qt::PointingHandCursor);
  m_action->hide();
  connect(m_action, &QPushButton::clicked, this, [this] {
    // A copy: the work may replace the action (or the banner's contents) while it runs.
    const std::function<void()> work = m_onAction;
    if (work) work();
  });
  column->addWidget(m_action, 0, Qt::AlignRight);
  row->addLayout(column, 1);
  setHeading(heading);
}

QString DesktopQrStatusBanner::heading() const {
  return m_heading->text();
}

QString DesktopQrStatusBanner::body() const {
  return m_body->text();
}

void DesktopQrStatusBanner::setHeading(const QString& text) {
  m_heading->setText(text);
  m_heading->setVisible(!text.isEmpty());
  setAccessibleName(text.isEmpty() ? m_body->text() : text);
}

void DesktopQrStatusBanner::setBody(const QString& text) {
  m_body->setText(text);
  setAccessibleDescription(text);
  if (m_heading->text().isEmpty()) setAccessibleName(text);
}

void DesktopQrStatusBanner::setAction(const QString& label, std::function<void()> onPressed) {
  m_onAction = std::move(onPressed);
  m_action->setText(label);
  m_action->setAccessibleName(label);
  m_action->setVisible(!label.isEmpty());
}

}  // namespace kivo
