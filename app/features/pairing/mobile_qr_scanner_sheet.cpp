/*
 * Lays out the pairing sheet and mirrors a MobileQrScannerSheetState into its widgets. Input flows
 * one way: the payload field, checkbox and claim button call the state, which emits changed(), and
 * _refresh() then redraws everything that depends on it. The widgets hold no pairing decisions of
 * their own; visibility, enabled flags and texts are read from the state each time. A timer runs
 * only during a claim and redraws just the claim button. showMobileQrScannerSheet() wraps the
 * widget in a bottom sheet, which _close() looks up again to dismiss it.
 */
#include "features/pairing/mobile_qr_scanner_sheet.h"

#include "core/async/spawn.h"
#include "core/network/kivo_api_client.h"
#include "core/network/network_providers.h"
#include "core/providers/service_registry.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/theme.h"
#include "features/pairing/mobile_qr_scanner_sheet_state.h"
#include "features/pairing/pairing_icons.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kivo {

namespace {

using pairing_icons::Glyph;

constexpr int kLabelColumnWidth = 120;
constexpr int kChallengePreview = 20;
constexpr int kSpinnerStepMs = 80;

// Holds a plain "&"; _refreshClaimButton() doubles it for the button label and passes it unchanged
// as the accessible name.
const QString kClaimText = QStringLiteral("Konfirmasi & Hubungkan Perangkat");
const QString kClaimingText = QStringLiteral("Menghubungkan...");
const QString kConfirmText = QStringLiteral(
    "Saya mengonfirmasi bahwa layar QR ini berada di depan saya dan merupakan perangkat milik "
    "saya sendiri.");

// The product's success and warning tints, derived from the theme's tonal palettes.
struct Tint {
  QColor container;
  QColor onContainer;
};
Tint successTint() {
  return {ui::toneOf(140, 36, 94), ui::toneOf(140, 36, 25)};
}
Tint warningTint() {
  return {ui::toneOf(75, 48, 95), ui::toneOf(60, 48, 30)};
}
// Evaluated on each call, so a card gets the scheme colours in force at the moment it is built.
Tint errorTint() {
  const ui::ColorScheme& c = ui::appScheme();
  return {c.errorContainer, c.onErrorContainer};
}

// The style rule is tied to the object name, so nested frames and labels, which are QFrames too,
// don't pick up the background. The name must therefore be set on the same frame that carries the
// style sheet.
QFrame* card(const QString& objectName, const Tint& tint, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(objectName);
  frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }")
                           .arg(objectName, tint.container.name(QColor::HexRgb)));
  return frame;
}

QLabel* textLabel(const QString& text, const QColor& color, QWidget* parent, bool bold = false) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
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

// The size is used both for drawing the glyph and as the label's fixed width, so the text column
// beside it starts at the same place whatever the glyph's shape.
QLabel* iconLabel(Glyph glyph, const QColor& color, QWidget* parent, int size = 24) {
  auto* label = new QLabel(parent);
  label->setPixmap(pairing_icons::pixmap(glyph, color, size));
  label->setAlignment(Qt::AlignTop);
  label->setFixedWidth(size);
  return label;
}

// Icon on the left, a bold heading (optional) and a body text on the right.
QLabel* fillCard(QFrame* frame, Glyph glyph, const Tint& tint, const QString& heading,
                 const QString& body) {
  // Installs a new layout on the frame, so the frame must not have one yet. The body label is
  // returned because it is the part callers may need to rewrite later, as the error card does.
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(14, 12, 14, 12);
  row->setSpacing(12);
  row->addWidget(iconLabel(glyph, tint.onContainer, frame), 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  if (!heading.isEmpty()) column->addWidget(textLabel(heading, tint.onContainer, frame, true));
  QLabel* bodyLabel = textLabel(body, tint.onContainer, frame);
  column->addWidget(bodyLabel);
  row->addLayout(column, 1);
  return bodyLabel;
}

// Clicking the wrapped text beside the checkbox ticks it, like a checkbox's own label.
class ToggleOnClick final : public QObject {
public:
  // The filter doesn't own the box, which has to live as long as events can reach the filter. Here
  // both belong to the same sheet.
  ToggleOnClick(QCheckBox* box, QObject* parent) : QObject(parent), m_box(box) {}

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // click() acts like a real press on the box, so toggled() fires and the state hears of it. The
    // event is then passed on rather than swallowed, leaving the label's own handling intact.
    if (event->type() == QEvent::MouseButtonRelease && m_box->isEnabled()) m_box->click();
    return QObject::eventFilter(watched, event);
  }

private:
  QCheckBox* m_box;
};

}  // namespace

// The state is a child of the sheet and goes away with it. workspaceId is copied into the state,
// not moved, because the success text below still reads it. The order of the builder calls is the
// order of the sections on screen, from top to bottom.
MobileQrScannerSheet::MobileQrScannerSheet(std::shared_ptr<KivoApiClient> api, QString workspaceId,
                                           QWidget* parent)
    : QWidget(parent), m_state(new MobileQrScannerSheetState(std::move(api), workspaceId, this)) {
  setObjectName(QStringLiteral("mobile_qr_scanner_sheet"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 8, 24, 24);
  layout->setSpacing(16);

  _buildHeader(layout);

  m_successBanner = card(QStringLiteral("mobile_qr_claim_success_banner"), successTint(), this);
  m_successText =
      fillCard(static_cast<QFrame*>(m_successBanner), Glyph::checkCircle, successTint(),
               QStringLiteral("Perangkat Berhasil Diotorisasi!"),
               QStringLiteral("Sesi telah ditransfer ke perangkat desktop pada workspace ") +
                   workspaceId + QLatin1Char('.'));
  m_successBanner->setAccessibleName(QStringLiteral("Perangkat Berhasil Diotorisasi!"));
  layout->addWidget(m_successBanner);

  m_errorCard = card(QStringLiteral("mobile_qr_error_card"), errorTint(), this);
  // Heading and body start empty: no heading label is created, and _refresh() writes the message
  // into the returned body label.
  m_errorText = fillCard(static_cast<QFrame*>(m_errorCard), Glyph::error, errorTint(), {}, {});
  m_errorText->setObjectName(QStringLiteral("mobile_qr_error_text"));
  m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(m_errorCard);

  _buildInput(layout);
  _buildWarningCard(layout);
  _buildConfirmation(layout);
  layout->addStretch(1);

  m_spinner = new QTimer(this);
  m_spinner->setInterval(kSpinnerStepMs);
  connect(m_spinner, &QTimer::timeout, this, [this] {
    // Twelve steps of 30 degrees make a full turn, so at 80 ms a step the spinner goes round in
    // 960 ms. The modulo wraps 330 to 0.
    m_spinnerAngle = (m_spinnerAngle + 30) % 360;
    _refreshClaimButton();
  });

  // Connected last, since _refresh() touches the cards, the checkbox, the button and the timer
  // without null checks. The direct call that follows sets the initial view, hiding the banner,
  // the error card and the verification rows, as the state has nothing to report yet.
  connect(m_state, &MobileQrScannerSheetState::changed, this, &MobileQrScannerSheet::_refresh);
  _refresh();
}

MobileQrScannerSheet::~MobileQrScannerSheet() = default;

void MobileQrScannerSheet::_buildHeader(QVBoxLayout* layout) {
  const ui::ColorScheme& c = ui::appScheme();
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(iconLabel(Glyph::scanner, c.primary, this, 28), 0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  QLabel* title =
      textLabel(QStringLiteral("Pindai & Hubungkan Perangkat"), c.onSurface, this, true);
  QFont big = title->font();
  // Scales the font the label already has instead of setting a fixed size, so the title follows
  // the application font: 12 pt becomes 15 pt.
  big.setPointSizeF(big.pointSizeF() * 1.25);
  title->setFont(big);
  titles->addWidget(title);
  titles->addWidget(textLabel(QStringLiteral("Otorisasi sesi desktop/web dari ponsel Anda"),
                              c.onSurfaceVariant, this));
  header->addLayout(titles, 1);
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("btn_close_qr_scanner_sheet"));
  close->setAccessibleName(QStringLiteral("Tutup"));
  close->setToolTip(QStringLiteral("Tutup"));
  close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  close->setAutoRaise(true);
  connect(close, &QToolButton::clicked, this, &MobileQrScannerSheet::_close);
  header->addWidget(close, 0, Qt::AlignTop);
  layout->addLayout(header);
}

void MobileQrScannerSheet::_buildInput(QVBoxLayout* layout) {
  auto* label =
      textLabel(QStringLiteral("Teks / URI Payload QR:"), ui::appScheme().onSurface, this, true);
  layout->addWidget(label);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  _payloadController = new QLineEdit(this);
  _payloadController->setObjectName(QStringLiteral("mobile_qr_payload_input"));
  _payloadController->setAccessibleName(QStringLiteral("Teks / URI Payload QR:"));
  _payloadController->setPlaceholderText(QStringLiteral("kivo://pair?sid=...&cc=..."));
  _payloadController->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  label->setBuddy(_payloadController);
  row->addWidget(_payloadController, 1);
  m_parseButton = new QPushButton(QStringLiteral("Periksa"), this);
  m_parseButton->setObjectName(QStringLiteral("btn_parse_qr_payload"));
  m_parseButton->setAccessibleName(QStringLiteral("Periksa"));
  // Shared by the button and the Enter key. Text is parsed only on these two actions; typing alone
  // leaves the last parsed result and its rows in place.
  const auto check = [this] { m_state->_tryParsePayload(_payloadController->text()); };
  connect(m_parseButton, &QPushButton::clicked, this, check);
  connect(_payloadController, &QLineEdit::returnPressed, this, check);
  row->addWidget(m_parseButton);
  layout->addLayout(row);
}

// Combines the fixed warning with the rows that describe the scanned session. The warning stays
// visible at all times, while the m_verification part is shown only once a URI has been parsed.
void MobileQrScannerSheet::_buildWarningCard(QVBoxLayout* layout) {
  const Tint tint = warningTint();
  QFrame* warning = card(QStringLiteral("anti_quishing_warning_card"), tint, this);
  warning->setAccessibleName(QStringLiteral("Peringatan Keamanan Anti-Quishing"));
  auto* column = new QVBoxLayout(warning);
  column->setContentsMargins(0, 0, 0, 12);
  column->setSpacing(0);
  // A separate inner frame is needed because fillCard() installs its own layout and the outer
  // frame already has the column. It has no object name, so the outer card's style rule doesn't
  // match it and the card's colour shows through.
  auto* top = new QFrame(warning);
  fillCard(top, Glyph::shield, tint, QStringLiteral("Peringatan Keamanan Anti-Quishing"),
           QStringLiteral("Jangan pernah memindai kode QR dari layar rapat orang lain, screenshot "
                          "di chat, atau sumber yang tidak Anda percayai. Memindai QR akan "
                          "memberikan akses akun penuh ke perangkat tujuan."));
  column->addWidget(top);

  m_verification = new QWidget(warning);
  m_verification->setObjectName(QStringLiteral("qr_verification_rows"));
  auto* verification = new QVBoxLayout(m_verification);
  verification->setContentsMargins(14, 0, 14, 0);
  verification->setSpacing(6);
  auto* divider = new QFrame(m_verification);
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(
      QStringLiteral("color: %1;").arg(tint.onContainer.lighter(160).name(QColor::HexRgb)));
  verification->addWidget(divider);
  // The rows get a layout of their own so that _refreshVerificationRows() can empty it completely
  // without deleting the divider above.
  m_verificationRows = new QVBoxLayout;
  m_verificationRows->setSpacing(6);
  verification->addLayout(m_verificationRows);
  column->addWidget(m_verification);
  layout->addWidget(warning);
}

void MobileQrScannerSheet::_buildConfirmation(QVBoxLayout* layout) {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  m_confirmBox = new QCheckBox(this);
  m_confirmBox->setObjectName(QStringLiteral("checkbox_confirm_qr_claim"));
  m_confirmBox->setAccessibleName(kConfirmText);
  row->addWidget(m_confirmBox, 0, Qt::AlignTop);
  QLabel* text = textLabel(kConfirmText, ui::appScheme().onSurface, this);
  // Parented to the label it watches, so the filter is deleted together with it.
  text->installEventFilter(new ToggleOnClick(m_confirmBox, text));
  row->addWidget(text, 1);
  layout->addLayout(row);
  // A tick goes to the state first; its changed() signal then brings _refresh() round to enable
  // the claim button.
  connect(m_confirmBox, &QCheckBox::toggled, m_state, &MobileQrScannerSheetState::setConfirmed);

  m_claimButton = new QPushButton(this);
  m_claimButton->setObjectName(QStringLiteral("btn_confirm_qr_claim"));
  m_claimButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // With the state as context object, the connection ends when the state is destroyed, so the
  // captured pointer isn't used after that.
  connect(m_claimButton, &QPushButton::clicked, m_state,
          [state = m_state] { spawn(state->_claimSession(), state); });
  layout->addWidget(m_claimButton);
}

// The row is returned without a parent. Adding it to m_verificationRows gives it one, so a caller
// has to put it in a layout or delete it.
QWidget* MobileQrScannerSheet::_buildVerificationRow(const QString& label,
                                                     const QString& value) const {
  const QColor ink = warningTint().onContainer;
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("qr_verification_row"));
  row->setAccessibleName(label);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  QLabel* name = textLabel(label, ink, row);
  name->setObjectName(QStringLiteral("qr_verification_label"));
  name->setFixedWidth(kLabelColumnWidth);
  layout->addWidget(name, 0, Qt::AlignTop);
  layout->addWidget(textLabel(QStringLiteral(": "), ink, row), 0, Qt::AlignTop);
  QLabel* shown = textLabel(value, ink, row);
  shown->setObjectName(QStringLiteral("qr_verification_value"));
  shown->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(shown, 1);
  return row;
}

// Redraws from the whole state rather than from what changed, so it can run any number of times
// and in any order with respect to the state's updates.
void MobileQrScannerSheet::_refresh() {
  const MobileQrScannerSheetState& s = *m_state;
  m_successBanner->setVisible(s.claimed());
  m_errorCard->setVisible(s.errorMessage().has_value());
  m_errorText->setText(s.errorMessage().value_or(QString()));
  m_errorCard->setAccessibleName(s.errorMessage().value_or(QString()));
  _refreshVerificationRows();

  {
    // Keeps setChecked() from emitting toggled(), so writing the state into the box isn't reported
    // back to the state as user input. The inner scope lifts the block as soon as the box is set.
    const QSignalBlocker quiet(m_confirmBox);
    m_confirmBox->setChecked(s.confirmed());
  }
  m_confirmBox->setEnabled(s.canConfirm());
  // start() on a running timer would begin its interval anew, so a refresh in the middle of a
  // claim must leave it alone.
  if (s.claiming() && !m_spinner->isActive()) m_spinner->start();
  if (!s.claiming()) m_spinner->stop();
  _refreshClaimButton();
}

void MobileQrScannerSheet::_refreshVerificationRows() {
  // takeAt() hands over the layout item, which doesn't own its widget, so both are deleted.
  // Dropping only the item would leave the old row visible under the new ones.
  while (QLayoutItem* item = m_verificationRows->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const auto& uri = m_state->parsedUri();
  m_verification->setVisible(uri.has_value());
  if (!uri) return;
  const auto& info = m_state->sessionInfo();
  // The desktop's details arrive after the URI has been parsed, so the first pass shows three rows
  // and a later changed() adds this one on top.
  if (info) {
    m_verificationRows->addWidget(_buildVerificationRow(
        QStringLiteral("Perangkat Desktop"),
        info->desktopDeviceName + QStringLiteral(" (") + info->platform + QLatin1Char(')')));
  }
  m_verificationRows->addWidget(
      _buildVerificationRow(QStringLiteral("Session ID"), uri->sessionId));
  // Shortens for display only; the claim uses the full value. A 43 character challenge shows its
  // first 20 characters and "...", while one of exactly 20 is shown whole.
  const QString challenge = uri->codeChallenge.size() > kChallengePreview
                                ? uri->codeChallenge.left(kChallengePreview) + QStringLiteral("...")
                                : uri->codeChallenge;
  m_verificationRows->addWidget(_buildVerificationRow(QStringLiteral("Code Challenge"), challenge));
  m_verificationRows->addWidget(
      _buildVerificationRow(QStringLiteral("Workspace Tujuan"), m_state->workspaceId()));
}

// Kept apart from _refresh() so that a spinner tick repaints one button and doesn't rebuild the
// verification rows every 80 ms. While a claim runs canClaim() is false, so the spinner is drawn
// in the muted colour and the button can't be pressed again.
void MobileQrScannerSheet::_refreshClaimButton() {
  const bool claiming = m_state->claiming();
  const QColor ink =
      m_state->canClaim() ? ui::appScheme().onPrimary : ui::appScheme().onSurfaceVariant;
  const QString& text = claiming ? kClaimingText : kClaimText;
  // A lone "&" would turn into a keyboard mnemonic and vanish from the label.
  m_claimButton->setText(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
  m_claimButton->setAccessibleName(text);
  m_claimButton->setIcon(claiming ? QIcon(pairing_icons::spinnerFrame(m_spinnerAngle, ink))
                                  : QIcon(pairing_icons::pixmap(Glyph::link, ink, 18)));
  m_claimButton->setEnabled(m_state->canClaim());
}

void MobileQrScannerSheet::_close() {
  // The widget can also be shown without a bottom sheet around it; then there is nothing to
  // dismiss and it closes itself.
  if (ui::BottomSheet* sheet = ui::BottomSheet::enclosing(this)) {
    sheet->dismiss();
  } else {
    close();
  }
}

ui::BottomSheet* showMobileQrScannerSheet(ServiceRegistry& registry, QString workspaceId,
                                          QWidget* caller) {
  // Created without a parent and passed straight to BottomSheet::open(), together with the caller
  // that decides where it appears.
  auto* sheet =
      new MobileQrScannerSheet(registry.read(kivoApiClientProvider), std::move(workspaceId));
  ui::BottomSheetOptions options;
  options.fullHeight = true;
  options.cornerRadius = 20;
  return ui::BottomSheet::open(sheet, caller, options);
}

}  // namespace kivo
