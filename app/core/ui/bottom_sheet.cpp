/*
 * Shows a content widget in a panel at the bottom of its window, above a scrim over the rest.
 * open() makes the sheet a child of the host's window, sizes the panel and moves the focus in.
 * After that, window resizes, content layout requests and keyboard changes lead back to
 * _layoutPanel(), and focus changes to _keepFocusInside(). Every way of closing ends in dismiss(),
 * which restores the earlier focus, emits dismissed() and schedules deletion.
 */
#include "core/ui/bottom_sheet.h"

#include "core/ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kivo::ui {

namespace {

// ARGB: alpha 0x66 is 102 of 255, black at 40 %. It is painted through fromRgba(), since QColor's
// plain QRgb constructor ignores alpha.
constexpr QRgb kScrim = 0x66000000;

// The sheet's surface: rounded at the top only, square where it meets the window's edge.
class SheetPanel final : public QWidget {
public:
  SheetPanel(int radius, QWidget* parent) : QWidget(parent), m_radius(radius) {
    setAttribute(Qt::WA_StyledBackground, false);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const qreal d = 2.0 * m_radius;
    QPainterPath path;
    path.moveTo(r.left(), r.bottom() + 1);
    path.lineTo(r.left(), r.top() + m_radius);
    path.arcTo(QRectF(r.left(), r.top(), d, d), 180, -90);
    path.lineTo(r.right() + 1 - m_radius, r.top());
    path.arcTo(QRectF(r.right() + 1 - d, r.top(), d, d), 90, -90);
    path.lineTo(r.right() + 1, r.bottom() + 1);
    path.closeSubpath();
    p.fillPath(path, appScheme().surface);
  }

private:
  int m_radius;
};

}  // namespace

BottomSheet* BottomSheet::open(QWidget* content, QWidget* host, BottomSheetOptions options) {
  QWidget* window = host->window();
  auto* sheet = new BottomSheet(window, content, options);
  sheet->show();
  sheet->raise();
  sheet->_layoutPanel();
  // The panel takes the focus first, so the focus is inside even when the content offers no widget
  // for it.
  sheet->m_panel->setFocus(Qt::OtherFocusReason);
  if (QWidget* first = content->nextInFocusChain(); first && sheet->isAncestorOf(first)) {
    first->setFocus(Qt::TabFocusReason);
  }
  return sheet;
}

BottomSheet* BottomSheet::enclosing(const QWidget* widget) {
  // Starts at the parent, so a sheet passed in never finds itself; null gives null.
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* sheet = qobject_cast<BottomSheet*>(w)) return sheet;
  }
  return nullptr;
}

BottomSheet::BottomSheet(QWidget* window, QWidget* content, BottomSheetOptions options)
    : QWidget(window),
      m_options(options),
      m_panel(new SheetPanel(options.cornerRadius, this)),
      m_scroll(new QScrollArea(m_panel)),
      m_content(content),
      m_focusBefore(QApplication::focusWidget()) {
  setObjectName(QStringLiteral("bottom_sheet"));
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  m_panel->setObjectName(QStringLiteral("bottom_sheet_panel"));
  m_panel->setFocusPolicy(Qt::StrongFocus);

  auto* layout = new QVBoxLayout(m_panel);
  // The rounded corners stay clear of content.
  layout->setContentsMargins(0, options.cornerRadius / 2, 0, 0);
  layout->addWidget(m_scroll);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->viewport()->setAutoFillBackground(false);
  m_scroll->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  // The scroll area takes ownership, so the content is destroyed with the sheet.
  m_scroll->setWidget(content);

  setGeometry(window->rect());
  window->installEventFilter(this);
  content->installEventFilter(this);
  connect(QGuiApplication::inputMethod(), &QInputMethod::keyboardRectangleChanged, this,
          &BottomSheet::_layoutPanel);
  m_focusWatch = connect(qApp, &QApplication::focusChanged, this,
                         [this](QWidget*, QWidget* now) { _keepFocusInside(now); });
}

BottomSheet::~BottomSheet() {
  // QWidget's destructor moves the focus away and reports it; this sheet is gone by then.
  disconnect(m_focusWatch);
}

void BottomSheet::dismiss() {
  if (m_dismissed) return;
  // Set before the focus moves, or _keepFocusInside() could pull it back; it also limits
  // dismissed() to one emission.
  m_dismissed = true;
  hide();
  if (m_focusBefore) m_focusBefore->setFocus(Qt::OtherFocusReason);
  emit dismissed();
  // Deferred because the mouse and key handlers still use the event and return through this object
  // after dismiss().
  deleteLater();
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    _layoutPanel();
  } else if (watched == m_content && event->type() == QEvent::LayoutRequest) {
    // The content grew or shrank (a banner appeared): refit once its layout has settled.
    QTimer::singleShot(0, this, &BottomSheet::_layoutPanel);
  }
  return QWidget::eventFilter(watched, event);
}

// Fits the panel to its content, capped at 9/16 of the height above the keyboard unless fullHeight
// is set; taller content scrolls. In a sheet 800 high with a 300 high keyboard, 500 is available
// and the cap is 281, so a tall panel starts at y = 219 and ends at the keyboard's top.
void BottomSheet::_layoutPanel() {
  if (!m_content) return;
  const int keyboard = qRound(QGuiApplication::inputMethod()->keyboardRectangle().height());
  const int width = std::min(this->width(), m_options.maxWidth);
  const int available = std::max(0, height() - keyboard);
  const int cap = m_options.fullHeight ? available : available * 9 / 16;
  const int preferred = m_content->hasHeightForWidth() ? m_content->heightForWidth(width)
                                                       : m_content->sizeHint().height();
  const int contentHeight = std::max(preferred, m_content->minimumHeight());
  // Adds the layout's top margin; without it the content would lack that much room and scroll
  // needlessly.
  const int wanted = contentHeight + m_options.cornerRadius / 2;
  const int panelHeight = std::min(cap, wanted);
  m_panel->setGeometry((this->width() - width) / 2, available - panelHeight, width, panelHeight);
}

void BottomSheet::_keepFocusInside(QWidget* now) {
  if (m_dismissed || !isVisible() || !now || now == this || isAncestorOf(now)) return;
  // Only widgets of this window are below the scrim; other windows (dialogs) keep their focus.
  if (now->window() != window()) return;
  // This fires focusChanged again, but the panel is inside the sheet, so the nested call returns
  // at once.
  m_panel->setFocus(Qt::OtherFocusReason);
}

void BottomSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(kScrim));
}

void BottomSheet::mousePressEvent(QMouseEvent* event) {
  // Presses that the panel's children ignore also arrive here, hence the geometry test. The press
  // is accepted either way, so it does not pass on to the window below.
  if (m_options.dismissible && !m_panel->geometry().contains(event->position().toPoint())) {
    dismiss();
  }
  event->accept();
}

void BottomSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && m_options.dismissible) {
    dismiss();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace kivo::ui
