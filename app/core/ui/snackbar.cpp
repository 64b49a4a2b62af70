#include "core/ui/snackbar.h"

#include "core/ui/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace kivo::ui {

namespace {
constexpr int kMargin = 16;
constexpr int kMaxWidth = 560;
constexpr int kRadius = 4;
}  // namespace

Snackbar* Snackbar::show(QWidget* anchor, const QString& text) {
  hideCurrent(anchor);
  auto* snackbar = new Snackbar(anchor->window(), text);
  snackbar->_place();
  snackbar->QWidget::show();
  snackbar->raise();
  return snackbar;
}

Snackbar* Snackbar::current(const QWidget* anchor) {
  const QWidget* window = anchor->window();
  // A dismissed snackbar stays a child of the window until the event loop deletes it, so the flag
  // tells it from the live one.
  for (Snackbar* s : window->findChildren<Snackbar*>(Qt::FindDirectChildrenOnly)) {
    if (!s->m_dismissed) return s;
  }
  return nullptr;
}

void Snackbar::hideCurrent(const QWidget* anchor) {
  if (Snackbar* s = current(anchor)) s->dismiss();
}

Snackbar::Snackbar(QWidget* window, const QString& text)
    : QWidget(window), m_label(new QLabel(text, this)), m_timer(new QTimer(this)) {
  setObjectName(QStringLiteral("snackbar"));
  setAccessibleName(text);
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  m_label->setObjectName(QStringLiteral("snackbar_text"));
  m_label->setWordWrap(true);
  QPalette palette = m_label->palette();
  palette.setColor(QPalette::WindowText, appScheme().inverseOnSurface);
  m_label->setPalette(palette);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->addWidget(m_label, 1);

  m_timer->setSingleShot(true);
  m_timer->setInterval(kDurationMs);
  connect(m_timer, &QTimer::timeout, this, &Snackbar::dismiss);
  m_timer->start();
  window->installEventFilter(this);
}

void Snackbar::setAction(const QString& label, std::function<void()> onPressed) {
  m_onAction = std::move(onPressed);
  if (!m_action) {
    m_action = new QPushButton(this);
    m_action->setObjectName(QStringLiteral("snackbar_action"));
    m_action->setFlat(true);
    m_action->setCursor(Qt::PointingHandCursor);
    QPalette palette = m_action->palette();
    palette.setColor(QPalette::ButtonText, appScheme().primaryContainer);
    m_action->setPalette(palette);
    // A text button on the dark bar: the app's filled-button padding would leave the message
    // too little room, and its primary ink is unreadable on the inverse surface.
    m_action->setStyleSheet(QStringLiteral("QPushButton#snackbar_action { background: transparent;"
                                           " color: %1; border: none; padding: 6px 8px;"
                                           " min-height: 0; font-weight: 600; }")
                                .arg(appScheme().primaryContainer.name()));
    m_action->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout()->addWidget(m_action);
    connect(m_action, &QPushButton::clicked, this, [this] {
      // Dismissed first: the work may show a snackbar of its own in this window.
      const std::function<void()> work = m_onAction;
      dismiss();
      if (work) work();
    });
  }
  m_action->setText(label);
  // Measured with its style sheet and label, not with what the layout saw when it was added.
  m_action->ensurePolished();
  m_action->setMinimumSize(m_action->sizeHint());
  layout()->invalidate();
  _place();
}

QString Snackbar::text() const {
  return m_label->text();
}

int Snackbar::durationMs() const {
  return m_timer->interval();
}

void Snackbar::dismiss() {
  if (m_dismissed) return;
  // The timer, a click and hideCurrent() can all lead here; only the first call has an effect.
  m_dismissed = true;
  m_timer->stop();
  hide();
  // Deferred because dismiss() can run inside the action button's click, and the button is a child
  // of this widget.
  deleteLater();
}

bool Snackbar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) _place();
  return QWidget::eventFilter(watched, event);
}

void Snackbar::_place() {
  // Styled before measuring: a style sheet changes the button's size once it is polished.
  ensurePolished();
  const QWidget* window = parentWidget();
  const int width = std::min(window->width() - 2 * kMargin, kMaxWidth);
  // The wrapped message decides the height, but never below what the action button needs.
  const int height = std::max(
      layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : sizeHint().height(),
      layout()->minimumSize().height());
  setGeometry((window->width() - width) / 2, window->height() - height - kMargin, width, height);
}

void Snackbar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  p.fillPath(path, appScheme().inverseSurface);
}

}  // namespace kivo::ui
