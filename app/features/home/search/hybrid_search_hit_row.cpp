#include "features/home/search/hybrid_search_hit_row.h"

#include "core/ui/label_helpers.h"
#include "core/ui/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <utility>

namespace kivo {

HybridSearchHitRow::HybridSearchHitRow(const QString& key, const QPixmap& badge,
                                       const QString& title, const QString& subtitle,
                                       QWidget* parent)
    : QFrame(parent) {
  const ui::ColorScheme& c = ui::appScheme();
  setObjectName(key);
  setAccessibleName(title);
  setAccessibleDescription(subtitle);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  // Object names carry note and segment ids, which need not be valid selector text, so the
  // rows are styled by class and property instead.
  setProperty("searchHitRow", true);
  setStyleSheet(QStringLiteral("QFrame[searchHitRow=\"true\"] { border-radius: 8px; }"
                               "QFrame[searchHitRow=\"true\"]:hover,"
                               " QFrame[searchHitRow=\"true\"]:focus { background: %1; }")
                    .arg(c.surfaceContainer.name(QColor::HexRgb)));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 8, 8, 8);
  row->setSpacing(16);

  auto* leading = new QLabel(this);
  leading->setObjectName(QStringLiteral("search_hit_icon"));
  leading->setPixmap(badge);
  leading->setFixedSize(badge.deviceIndependentSize().toSize());
  row->addWidget(leading, 0, Qt::AlignTop);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  m_title = new QLabel(title, this);
  m_title->setObjectName(QStringLiteral("search_hit_title"));
  m_title->setWordWrap(true);
  m_title->setTextFormat(Qt::PlainText);
  m_title->setFont(ui::scaledFont(m_title->font(), 14));
  QPalette ink = m_title->palette();
  ink.setColor(QPalette::WindowText, c.onSurface);
  m_title->setPalette(ink);
  texts->addWidget(m_title);

  m_subtitle = new QLabel(subtitle, this);
  m_subtitle->setObjectName(QStringLiteral("search_hit_subtitle"));
  m_subtitle->setWordWrap(true);
  m_subtitle->setTextFormat(Qt::PlainText);
  m_subtitle->setFont(ui::scaledFont(m_subtitle->font(), 12));
  ink.setColor(QPalette::WindowText, c.onSurfaceVariant);
  m_subtitle->setPalette(ink);
  texts->addWidget(m_subtitle);
  row->addLayout(texts, 1);
}

QString HybridSearchHitRow::title() const {
  return m_title->text();
}

QString HybridSearchHitRow::subtitle() const {
  return m_subtitle->text();
}

// Accepting the left press keeps it from passing on to the parent, so the row also gets the
// matching release. Other buttons are left to the base class.
void HybridSearchHitRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    m_pressed = true;
    event->accept();
    return;
  }
  QFrame::mousePressEvent(event);
}

void HybridSearchHitRow::mouseReleaseEvent(QMouseEvent* event) {
  // The flag is cleared on the release of any button, so no press can count twice. Letting go of
  // the right button while the left is held therefore cancels the click, as does releasing outside
  // the row.
  const bool wasPressed = std::exchange(m_pressed, false);
  if (event->button() == Qt::LeftButton && wasPressed &&
      rect().contains(event->position().toPoint())) {
    event->accept();
    emit tapped();
    return;
  }
  QFrame::mouseReleaseEvent(event);
}

// Qt reports the main Return key and the keypad's Enter as different keys, hence both cases. Keys
// not handled here go to the base class, so that they can travel on to the parent.
void HybridSearchHitRow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      event->accept();
      emit tapped();
      return;
    default:
      QFrame::keyPressEvent(event);
  }
}

}  // namespace kivo
