#include "features/pairing/desktop_qr_generator_screen.h"

#include "core/async/spawn.h"
#include "core/auth/token_storage.h"
#include "core/network/kivo_api_client.h"
#include "core/network/network_providers.h"
#include "core/providers/core_providers.h"
#include "core/providers/service_registry.h"
#include "core/ui/label_helpers.h"
#include "core/ui/snackbar.h"
#include "core/ui/theme.h"
#include "features/pairing/desktop_qr_status_banner.h"
#include "features/pairing/pairing_icons.h"
#include "features/pairing/pairing_qr_image.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace kivo {

namespace {

using pairing_icons::Glyph;

constexpr int kIconSize = 24;

const QString kClaimedHeading = QStringLiteral("Perangkat Berhasil Terhubung!");
const QString kExpiredHeading = QStringLiteral("Sesi QR Kedaluwarsa");
const QString kExpiredBody = QStringLiteral(
    "Batas waktu 120 detik telah habis. Buat kode QR baru untuk menghubungkan perangkat.");
const QString kConsumedHeading = QStringLiteral("Sesi QR Sudah Pernah Digunakan");
const QString kConsumedBody = QStringLiteral(
    "Sesi QR sudah pernah digunakan (consumed). Buat kode QR baru untuk menghubungkan perangkat "
    "lain.");
const QString kCardHeading = QStringLiteral("Pindai dengan Aplikasi Mobile Kivo AI");
const QString kInstruction = QStringLiteral(
    "Buka aplikasi di ponsel Anda, masuk ke Pengaturan > Pairing Desktop & Web, lalu pindai kode "
    "berikut.");
const QString kNoCode = QStringLiteral("Kode QR belum dibuat.");
const QString kWaitingForPayload = QStringLiteral("Menunggu payload QR...");
const QString kPollNow = QStringLiteral("Periksa Status Sekarang");
const QString kRegenerate = QStringLiteral("Buat Ulang QR");
const QString kUnpair = QStringLiteral("Putuskan perangkat");
const QString kSessionStored = QStringLiteral("Komputer ini sudah terhubung ke akun Kivo AI.");
const QString kSessionKept = QStringLiteral(
    "Komputer ini sudah terhubung ke akun Kivo AI dan tetap masuk setelah aplikasi dibuka lagi.");
const QString kMemoryOnly = QStringLiteral(
    "Penyimpanan kata sandi desktop tidak tersedia: sesi ini berakhir saat aplikasi ditutup.");
const QString kConfirmTitle = QStringLiteral("Putuskan perangkat ini?");
const QString kConfirmBody = QStringLiteral(
    "Komputer ini akan keluar dari akun Kivo AI. Rekaman baru tidak dapat disinkronkan sampai "
    "Anda memindai kode QR baru dengan aplikasi mobile.");
const QString kConfirm = QStringLiteral("Putuskan");
const QString kCancel = QStringLiteral("Batal");
const QString kSignedOut =
    QStringLiteral("Perangkat diputuskan. Sesi telah dihapus dari komputer ini.");

// A stopwatch with a slash through it, in the style of the pairing icons.
QPixmap timerOffIcon(const QColor& color, int size = kIconSize) {
  // The pixmap gets size times dpr device pixels but is drawn in logical ones. With size 24 and a
  // ratio of 2 it is 48 by 48 pixels, and since the ratio is set before the painter is opened, a
  // coordinate of 24 still reaches the far edge.
  const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
  QPixmap pm(QSize(size, size) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The strokes below use a 24 by 24 grid whatever the size: for size 48 the factor is 2, and the
  // circle from x 4 to 20 spans 8 to 40.
  p.scale(size / 24.0, size / 24.0);
  p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawEllipse(QRectF(4, 5, 16, 16));
  p.drawLine(QPointF(10, 2), QPointF(14, 2));
  p.drawLine(QPointF(12, 9), QPointF(12, 13));
  p.drawLine(QPointF(3, 3), QPointF(21, 21));
  return pm;
}

QLabel* textLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

// Sets both text roles because labels draw with WindowText and text editors with Text. The palette
// is copied, changed and set back, so its other colours stay. render calls this for the countdown
// on each update, so it must stay repeatable.
void setInk(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

}  // namespace

// The order matters. m_state exists before buildView, which connects buttons to it, and the
// widgets exist before render touches them. A QCoro task runs at once up to its first suspension,
// so _startPairingSession emits changed during the call below; connections and widgets have to be
// in place by then.
DesktopQrGeneratorScreen::DesktopQrGeneratorScreen(ServiceRegistry& registry,
                                                   DesktopQrGeneratorConfig config, QWidget* parent)
    : QWidget(parent),
      m_state(new DesktopQrGeneratorScreenState(
          registry.read(kivoApiClientProvider), registry.read(tokenStorageProvider),
          registry.state(activeWorkspaceIdProvider), std::move(config), this)) {
  setObjectName(QStringLiteral("desktop_qr_generator_screen"));
  setWindowTitle(QString::fromUtf8(kTitle));
  buildView();
  connect(m_state, &DesktopQrGeneratorScreenState::changed, this,
          &DesktopQrGeneratorScreen::render);
  connect(m_state, &DesktopQrGeneratorScreenState::signedOut, this,
          [this] { ui::Snackbar::show(this, kSignedOut); });
  render();
  // The state settles the session's failures into the error banner.
  spawn(m_state->_startPairingSession(), m_state);
  spawn(m_state->refreshStoredSession(), m_state);
}

// Only asks; the sign-out itself runs in the state. The check repeats the conditions under which
// render hides or disables the button, because this method is public and can be called without it.
void DesktopQrGeneratorScreen::confirmUnpair() {
  if (!m_state->hasStoredSession() || m_state->signingOut()) return;
  // The question is the text itself: a dialog's title bar is not shown everywhere.
  auto* box = new QMessageBox(QMessageBox::Warning, kConfirmTitle, kConfirmTitle,
                              QMessageBox::NoButton, this);
  box->setInformativeText(kConfirmBody);
  box->setObjectName(QStringLiteral("dialog_confirm_unpair"));
  // open() returns before the user answers, so the box lives on the heap and deletes itself when
  // closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* confirm = box->addButton(kConfirm, QMessageBox::DestructiveRole);
  confirm->setObjectName(QStringLiteral("btn_confirm_unpair"));
  QPushButton* cancel = box->addButton(kCancel, QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("btn_cancel_unpair"));
  // Signing out is the destructive choice: Enter alone must not take it.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  // The answer arrives here later. The buttons are told apart by pointer, so changing their labels
  // has no effect on the choice. With m_state as the context, the connection ends when the state
  // is destroyed.
  connect(box, &QMessageBox::buttonClicked, m_state, [this, confirm](QAbstractButton* clicked) {
    if (clicked == confirm) spawn(m_state->signOut(), m_state);
  });
  box->open();
}

QWidget* DesktopQrGeneratorScreen::buildSessionCard(QWidget* parent) {
  const ui::ColorScheme& c = ui::appScheme();
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("desktop_qr_session_card"));
  // The selector names this one object. QLabel derives from QFrame, so a bare QFrame rule would
  // draw the border around both texts in the card as well. The name in the rule and the object
  // name must change together.
  card->setStyleSheet(
      QStringLiteral("QFrame#desktop_qr_session_card { background: %1;"
                     " border: 1px solid %2; border-radius: 12px; }")
          .arg(c.surfaceContainer.name(QColor::HexRgb), c.outlineVariant.name(QColor::HexRgb)));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(8);
  m_sessionText = textLabel(kSessionStored, card);
  m_sessionText->setObjectName(QStringLiteral("desktop_qr_session_text"));
  setInk(m_sessionText, c.onSurface);
  layout->addWidget(m_sessionText);
  m_memoryOnlyNote = textLabel(kMemoryOnly, card);
  m_memoryOnlyNote->setObjectName(QStringLiteral("desktop_qr_session_memory_only"));
  setInk(m_memoryOnlyNote, c.error);
  layout->addWidget(m_memoryOnlyNote);
  m_unpair = new QPushButton(kUnpair, card);
  m_unpair->setObjectName(QStringLiteral("btn_unpair_device"));
  m_unpair->setAccessibleName(kUnpair);
  m_unpair->setFlat(true);
  m_unpair->setStyleSheet(
      QStringLiteral("QPushButton#btn_unpair_device { border: 1px solid %1; color: %2; }")
          .arg(c.outline.name(QColor::HexRgb), c.error.name(QColor::HexRgb)));
  layout->addWidget(m_unpair, 0, Qt::AlignLeft);
  connect(m_unpair, &QPushButton::clicked, this, &DesktopQrGeneratorScreen::confirmUnpair);
  return card;
}

// m_state is still valid here: Qt deletes child objects in the base class destructor, after this
// body has run.
DesktopQrGeneratorScreen::~DesktopQrGeneratorScreen() {
  // Leaving the screen stops both timers at once; a request still in flight finds the state
  // gone and changes nothing.
  m_state->_cancelTimers();
}

void DesktopQrGeneratorScreen::buildView() {
  const ui::ColorScheme& c = ui::appScheme();
  ui::fillBackground(this, c.background);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addWidget(buildAppBar());

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("desktop_qr_scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  root->addWidget(scroll, 1);

  auto* viewport = new QWidget(scroll);
  viewport->setAutoFillBackground(false);
  auto* centring = new QHBoxLayout(viewport);
  centring->setContentsMargins(24, 24, 24, 24);
  auto* column = new QWidget(viewport);
  column->setObjectName(QStringLiteral("desktop_qr_content"));
  column->setMaximumWidth(kMaxContentWidth);
  centring->addStretch(1);
  centring->addWidget(column, 100);
  centring->addStretch(1);
  scroll->setWidget(viewport);

  auto* content = new QVBoxLayout(column);
  content->setContentsMargins(0, 0, 0, 0);
  content->setSpacing(16);

  const auto success = DesktopQrStatusBanner::successTint();
  const auto warning = DesktopQrStatusBanner::warningTint();
  const auto error = DesktopQrStatusBanner::errorTint();
  m_claimedBanner = new DesktopQrStatusBanner(
      QStringLiteral("desktop_qr_claimed_banner"),
      pairing_icons::pixmap(Glyph::checkCircle, success.onContainer, kIconSize), success,
      kClaimedHeading, column);
  m_expiredBanner =
      new DesktopQrStatusBanner(QStringLiteral("desktop_qr_expired_banner"),
                                timerOffIcon(error.onContainer), error, kExpiredHeading, column);
  m_expiredBanner->setBody(kExpiredBody);
  m_consumedBanner = new DesktopQrStatusBanner(
      QStringLiteral("desktop_qr_consumed_banner"),
      pairing_icons::pixmap(Glyph::shield, warning.onContainer, kIconSize), warning,
      kConsumedHeading, column);
  m_consumedBanner->setBody(kConsumedBody);
  m_errorBanner = new DesktopQrStatusBanner(
      QStringLiteral("desktop_qr_error_banner"),
      pairing_icons::pixmap(Glyph::error, error.onContainer, kIconSize), error, QString(), column);
  for (QWidget* banner :
       {static_cast<QWidget*>(m_claimedBanner), static_cast<QWidget*>(m_expiredBanner),
        static_cast<QWidget*>(m_consumedBanner), static_cast<QWidget*>(m_errorBanner)}) {
    content->addWidget(banner);
  }

  content->addWidget(buildMainCard(column));

  m_countdown = new QLabel(column);
  m_countdown->setObjectName(QStringLiteral("desktop_qr_countdown_text"));
  m_countdown->setAlignment(Qt::AlignCenter);
  QFont bold = m_countdown->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.15);
  m_countdown->setFont(bold);
  content->addWidget(m_countdown);

  // A read-only text box rather than a label: a URI has no spaces to wrap at, and the whole
  // of it must stay selectable for copying by hand.
  m_payload = new QTextEdit(column);
  m_payload->setObjectName(QStringLiteral("desktop_qr_payload_text"));
  m_payload->setReadOnly(true);
  m_payload->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  m_payload->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  m_payload->setWordWrapMode(QTextOption::WrapAnywhere);
  m_payload->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_payload->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_payload->setFrameShape(QFrame::NoFrame);
  m_payload->setStyleSheet(
      QStringLiteral("QTextEdit#desktop_qr_payload_text { background: %1;"
                     " color: %2; border: none; border-radius: 8px; }")
          .arg(c.surfaceVariant.name(QColor::HexRgb), c.onSurfaceVariant.name(QColor::HexRgb)));
  connect(m_payload->document()->documentLayout(),
          &QAbstractTextDocumentLayout::documentSizeChanged, m_payload, [this](const QSizeF& size) {
            // Whatever the style adds around the text (padding, frame) comes on top.
            const int chrome = m_payload->height() - m_payload->viewport()->height();
            m_payload->setFixedHeight(static_cast<int>(std::ceil(size.height())) + chrome);
          });
  content->addWidget(m_payload);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  m_pollNow = new QPushButton(kPollNow, column);
  m_pollNow->setObjectName(QStringLiteral("btn_poll_qr_now"));
  m_pollNow->setAccessibleName(kPollNow);
  m_regenerate = new QPushButton(kRegenerate, column);
  m_regenerate->setObjectName(QStringLiteral("btn_regenerate_qr_session"));
  m_regenerate->setAccessibleName(kRegenerate);
  m_regenerate->setFlat(true);
  m_regenerate->setStyleSheet(
      QStringLiteral("QPushButton#btn_regenerate_qr_session { border: 1px solid %1; }")
          .arg(c.outline.name(QColor::HexRgb)));
  buttons->addWidget(m_pollNow, 1);
  buttons->addWidget(m_regenerate, 1);
  content->addLayout(buttons);
  m_sessionCard = buildSessionCard(column);
  content->addWidget(m_sessionCard);
  content->addStretch(1);

  connect(m_pollNow, &QPushButton::clicked, m_state,
          [this] { spawn(m_state->_pollStatus(), m_state); });
  connect(m_regenerate, &QPushButton::clicked, m_state,
          [this] { spawn(m_state->_startPairingSession(), m_state); });
}

QWidget* DesktopQrGeneratorScreen::buildAppBar() {
  const ui::ColorScheme& c = ui::appScheme();
  auto* bar = new QFrame(this);
  bar->setObjectName(QStringLiteral("desktop_qr_app_bar"));
  bar->setStyleSheet(QStringLiteral("QFrame#desktop_qr_app_bar { background: %1; }")
                         .arg(c.surface.name(QColor::HexRgb)));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 8, 16, 8);
  auto* back = new QToolButton(bar);
  back->setObjectName(QStringLiteral("desktop_qr_back_button"));
  // A full-size arrow glyph: the style's arrow type draws a tiny triangle at this size.
  back->setText(QString::fromUtf8("\u2190"));
  back->setToolButtonStyle(Qt::ToolButtonTextOnly);
  QFont arrowFont = back->font();
  arrowFont.setPointSizeF(arrowFont.pointSizeF() * 1.6);
  back->setFont(arrowFont);
  back->setFixedSize(40, 40);
  back->setAutoRaise(true);
  // The visible text is only an arrow, so screen readers need a name in words.
  back->setAccessibleName(QStringLiteral("Back"));
  back->setToolTip(QStringLiteral("Back"));
  connect(back, &QToolButton::clicked, this, &DesktopQrGeneratorScreen::backRequested);
  row->addWidget(back);
  auto* title = new QLabel(QString::fromUtf8(kTitle), bar);
  title->setObjectName(QStringLiteral("desktop_qr_title"));
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
  title->setFont(titleFont);
  setInk(title, c.onSurface);
  row->addWidget(title, 1);
  return bar;
}

// The code area is a stack of three pages, of which one shows at a time: the progress bar, the
// text for a missing code and the QR code. render picks the page by pointer, so the order in which
// they are added does not matter to it.
QWidget* DesktopQrGeneratorScreen::buildMainCard(QWidget* parent) {
  const ui::ColorScheme& c = ui::appScheme();
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("desktop_qr_main_card"));
  card->setStyleSheet(
      QStringLiteral("QFrame#desktop_qr_main_card { background: %1;"
                     " border: 1px solid %2; border-radius: 16px; }")
          .arg(c.surfaceContainer.name(QColor::HexRgb), c.outlineVariant.name(QColor::HexRgb)));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(12);

  auto* heading = textLabel(kCardHeading, card);
  QFont headingFont = heading->font();
  headingFont.setBold(true);
  headingFont.setPointSizeF(headingFont.pointSizeF() * 1.2);
  heading->setFont(headingFont);
  heading->setAlignment(Qt::AlignCenter);
  setInk(heading, c.onSurface);
  layout->addWidget(heading);
  auto* instruction = textLabel(kInstruction, card);
  instruction->setAlignment(Qt::AlignCenter);
  setInk(instruction, c.onSurfaceVariant);
  layout->addWidget(instruction);

  m_codeArea = new QStackedWidget(card);
  m_codeArea->setObjectName(QStringLiteral("desktop_qr_code_area"));

  auto* progress = new QProgressBar(m_codeArea);
  progress->setObjectName(QStringLiteral("desktop_qr_loading_indicator"));
  progress->setRange(0, 0);  // indeterminate
  progress->setTextVisible(false);
  progress->setFixedSize(160, 6);
  // A stacked widget gives its page the whole area; the holder takes that space, and the bar
  // inside stays 160 by 6 and centred. The QR frame below gets a holder for the same reason.
  auto* progressHolder = new QWidget(m_codeArea);
  auto* progressLayout = new QVBoxLayout(progressHolder);
  progressLayout->addWidget(progress, 0, Qt::AlignCenter);
  m_progress = progressHolder;

  m_noCodeLabel = new QLabel(kNoCode, m_codeArea);
  m_noCodeLabel->setObjectName(QStringLiteral("desktop_qr_no_code_text"));
  m_noCodeLabel->setAlignment(Qt::AlignCenter);
  setInk(m_noCodeLabel, c.onSurfaceVariant);

  auto* qrHolder = new QWidget(m_codeArea);
  auto* qrHolderLayout = new QVBoxLayout(qrHolder);
  qrHolderLayout->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(qrHolder);
  frame->setObjectName(QStringLiteral("desktop_qr_image_frame"));
  // Fixed white instead of a theme colour, since scanners need dark modules on a light ground with
  // a light margin around them.
  frame->setStyleSheet(QStringLiteral("QFrame#desktop_qr_image_frame { background: #FFFFFF;"
                                      " border: 1px solid %1; border-radius: 16px; }")
                           .arg(c.outlineVariant.name(QColor::HexRgb)));
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setContentsMargins(12, 12, 12, 12);
  m_qrImage = new PairingQrImage(frame);
  frameLayout->addWidget(m_qrImage);
  qrHolderLayout->addWidget(frame, 0, Qt::AlignCenter);
  m_qrFrame = qrHolder;

  m_codeArea->addWidget(m_progress);
  m_codeArea->addWidget(m_noCodeLabel);
  m_codeArea->addWidget(m_qrFrame);
  // The area keeps the QR code's height so the card does not jump while a new code loads.
  m_codeArea->setMinimumHeight(PairingQrImage::kCanvasSide + 26);
  layout->addWidget(m_codeArea);
  return card;
}

void DesktopQrGeneratorScreen::render() {
  const DesktopQrGeneratorScreenState& s = *m_state;
  const QrPairingStatus status = s.status();

  m_claimedBanner->setVisible(status == QrPairingStatus::claimed);
  if (status == QrPairingStatus::claimed) {
    const QString workspace =
        s.authSession() ? s.authSession()->workspaceId : QStringLiteral("aktif");
    m_claimedBanner->setBody(QStringLiteral("Sesi desktop telah aktif untuk workspace ") +
                             workspace + QStringLiteral("."));
  }
  m_expiredBanner->setVisible(status == QrPairingStatus::expired);
  m_consumedBanner->setVisible(status == QrPairingStatus::consumed);
  m_errorBanner->setVisible(s.message().has_value());
  if (s.message()) {
    m_errorBanner->setHeading(s.failureTitle());
    m_errorBanner->setBody(*s.message());
    DesktopQrGeneratorScreenState* state = m_state;
    m_errorBanner->setAction(s.failureActionLabel(), [state] { state->runFailureAction(); });
    // The retry waits with the rest of the screen while a create runs.
    m_errorBanner->actionButton()->setEnabled(!s.loading() && !s.polling());
  }

  if (s.loading()) {
    m_codeArea->setCurrentWidget(m_progress);
  } else if (!s.pairingUri()) {
    m_codeArea->setCurrentWidget(m_noCodeLabel);
  } else {
    m_codeArea->setCurrentWidget(m_qrFrame);
  }
  m_qrImage->setText(s.pairingUri().value_or(QString()));
  m_qrImage->setDimmed(status != QrPairingStatus::pending);

  m_countdown->setText(QStringLiteral("Sisa Waktu: %1 detik").arg(s.secondsLeft()));
  setInk(m_countdown,
         QColor::fromRgba(s.secondsLeft() >= kCountdownWarningSeconds ? kCountdownBlue
                                                                      : kCountdownRed));

  const QString payload = s.pairingUri().value_or(kWaitingForPayload);
  if (m_payload->toPlainText() != payload) m_payload->setPlainText(payload);
  m_payload->setAccessibleName(payload);

  m_pollNow->setEnabled(s.canPollNow());
  m_regenerate->setEnabled(s.canRegenerate());

  m_sessionCard->setVisible(s.hasStoredSession());
  m_sessionText->setText(s.sessionPersistent() ? kSessionKept : kSessionStored);
  m_memoryOnlyNote->setVisible(!s.sessionPersistent());
  m_unpair->setEnabled(!s.signingOut());
}

}  // namespace kivo
