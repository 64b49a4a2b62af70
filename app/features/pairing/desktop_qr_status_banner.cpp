/*
 * Builds a tinted status card whose look is fixed at construction and whose body text can change
 * afterwards. A caller picks one of the static tints and passes it to the constructor with an icon
 * and heading, then fills the card through setBody(), which also keeps the accessibility texts in
 * step with what is shown.
 */
#include "features/pairing/desktop_qr_status_banner.h"

#include "core/ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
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
    : QFrame(parent), m_body(inkLabel(tint.onContainer, this, false)) {
  setObjectName(key);
  // The selector names this one object because QLabel is itself a QFrame: a bare "QFrame" rule
  // would also give the labels inside the card a background and rounded corners.
  setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }")
                    .arg(key, tint.container.name(QColor::HexRgb)));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 14, 16, 14);
  row->setSpacing(12);
  auto* iconLabel = new QLabel(this);
  iconLabel->setPixmap(icon);
  // A pixmap's width is in device pixels while the label's is in logical ones: 48 pixels at ratio
  // 2 give a 24 wide label. The lower bound of 1.0 keeps the divisor from enlarging the result.
  iconLabel->setFixedWidth(icon.width() / std::max<qreal>(1.0, icon.devicePixelRatio()));
  row->addWidget(iconLabel, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  // Without a heading no label is created and m_heading stays null, which heading() and setBody()
  // check for.
  if (!heading.isEmpty()) {
    m_heading = inkLabel(tint.onContainer, this, true);
    m_heading->setText(heading);
    column->addWidget(m_heading);
  }
  column->addWidget(m_body);
  row->addLayout(column, 1);
  setAccessibleName(heading);
}

QString DesktopQrStatusBanner::heading() const {
  return m_heading ? m_heading->text() : QString();
}

QString DesktopQrStatusBanner::body() const {
  return m_body->text();
}

void DesktopQrStatusBanner::setBody(const QString& text) {
  m_body->setText(text);
  setAccessibleDescription(text);
  // A card without a heading would otherwise have an empty accessible name, so the body stands in
  // for it.
  if (!m_heading) setAccessibleName(text);
}

}  // namespace kivo
