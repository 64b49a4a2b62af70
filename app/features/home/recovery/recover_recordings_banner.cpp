/*
 * Offers interrupted recording sessions for recovery, through a banner and a selection sheet
 * opened from it. The banner's direct button takes the first session in the list, while the sheet
 * lets the user choose one; both roads emit recoverRequested and then run the caller's action. The
 * banner's look follows from m_sessions and m_recovering, which the setters change before calling
 * _render(). It does not start or end the recovering state itself: the caller reports that through
 * setRecovering().
 */
#include "features/home/recovery/recover_recordings_banner.h"

#include "core/ui/bottom_sheet.h"
#include "core/ui/theme.h"
#include "features/home/recorder_sheet/voice_recorder_bottom_sheet_icons.h"
#include "features/pairing/pairing_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace kivo {

namespace {

using recorder_icons::Glyph;

// The angle moves 30 degrees per step, so a full turn takes 12 steps, or 960 ms.
constexpr int kSpinnerStepMs = 80;

const QString kBody = QStringLiteral(
    "Aplikasi mendeteksi sesi rekaman yang terhenti karena crash atau interupsi sistem. Anda "
    "dapat memulihkan berkas audio tanpa kehilangan data.");
const QString kReview = QStringLiteral("Tinjau & Pulihkan");
const QString kRecoverNow = QStringLiteral("Pulihkan Sekarang");
const QString kRecoverOne = QStringLiteral("Pulihkan & Proses");
const QString kModalTitle = QStringLiteral("Sesi Rekaman Dapat Dipulihkan");
const QString kModalLine = QStringLiteral(
    "Pilih sesi di bawah untuk merekonstruksi ADTS frame dan menyinkronkan ke cloud.");

// Amber: the product's warning tones, taken from the theme's tonal palettes.
QColor amberContainer() {
  return ui::toneOf(75, 48, 95);
}
QColor amberInk() {
  return ui::toneOf(60, 48, 30);
}
QColor amberAccent() {
  return ui::toneOf(65, 60, 55);
}

// Qt takes a single ampersand in button text as the marker of a shortcut key. Doubling it makes
// "Tinjau & Pulihkan" appear as written.
QString buttonText(const QString& text) {
  return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The colour goes in through the palette, so the label needs no style sheet. The scale is relative
// to the label's own font, so 1.25 turns 10 points into 12.5.
QLabel* textLabel(const QString& text, const QColor& color, QWidget* parent,
                  QFont::Weight weight = QFont::Normal, double scale = 1.0) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  QFont font = label->font();
  font.setWeight(weight);
  if (scale != 1.0) font.setPointSizeF(font.pointSizeF() * scale);
  label->setFont(font);
  return label;
}

QLabel* iconLabel(Glyph glyph, const QColor& color, QWidget* parent, int size = 24) {
  auto* label = new QLabel(parent);
  label->setPixmap(recorder_icons::pixmap(glyph, color, size));
  label->setFixedSize(size, size);
  return label;
}

QPushButton* button(const QString& objectName, const QString& text, QWidget* parent) {
  auto* b = new QPushButton(buttonText(text), parent);
  b->setObjectName(objectName);
  // The accessible name gets the plain text, so a screen reader does not meet the doubled
  // ampersand.
  b->setAccessibleName(text);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// The selection sheet's content: a header, one line of help and the sessions.
class RecoverRecordingsModal final : public QWidget {
public:
  // The list is read only while the rows are built; what a row needs later it copies. The action
  // is kept in the widget because a click can come long after the constructor has returned.
  RecoverRecordingsModal(RecoverSessionAction onRecover,
                         const QList<LocalRecordingSessionEntity>& sessions)
      : m_onRecover(std::move(onRecover)) {
    const ui::ColorScheme& c = ui::appScheme();
    setObjectName(QStringLiteral("recover_recordings_modal"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(textLabel(kModalTitle, c.onSurface, this, QFont::DemiBold, 1.25), 1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("recover_modal_close_btn"));
    close->setIcon(QIcon(recorder_icons::pixmap(Glyph::close, c.onSurfaceVariant)));
    close->setIconSize(QSize(24, 24));
    close->setFixedSize(40, 40);
    close->setAutoRaise(true);
    close->setAccessibleName(QStringLiteral("Tutup"));
    close->setToolTip(QStringLiteral("Tutup"));
    connect(close, &QToolButton::clicked, this, [this] { _dismiss(); });
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addWidget(textLabel(kModalLine, c.onSurfaceVariant, this));

    // The divider goes in before each session except the first, so three sessions get two lines
    // and the list neither starts nor ends with one.
    for (qsizetype i = 0; i < sessions.size(); ++i) {
      if (i > 0) {
        auto* divider = new QFrame(this);
        divider->setFrameShape(QFrame::NoFrame);
        divider->setFixedHeight(1);
        divider->setStyleSheet(
            QStringLiteral("background: %1;").arg(c.outlineVariant.name(QColor::HexRgb)));
        column->addWidget(divider);
      }
      column->addWidget(_item(sessions[i]));
    }
    // Takes up the spare height of a tall sheet, so a short list stays at the top instead of
    // spreading out.
    column->addStretch(1);
  }

private:
  // Builds one session's row. The session id is part of the object names of the row and its
  // button, which tells the rows apart when looked up by name.
  QWidget* _item(const LocalRecordingSessionEntity& session) {
    const ui::ColorScheme& c = ui::appScheme();
    auto* item = new QWidget(this);
    item->setObjectName(QStringLiteral("recover_modal_item_") + session.sessionId);
    item->setAccessibleName(session.title);
    auto* row = new QHBoxLayout(item);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(16);
    row->addWidget(iconLabel(Glyph::restore, amberAccent(), item), 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(textLabel(session.title, c.onSurface, item, QFont::DemiBold));
    for (const QString& line : {QStringLiteral("ID: ") + session.sessionId,
                                QStringLiteral("Jeda/Interupsi: ") + session.audioGapsJson,
                                QStringLiteral("Dibuat: ") + session.createdAt}) {
      QLabel* label = textLabel(line, c.onSurfaceVariant, item, QFont::Normal, 0.9);
      // Identifiers and JSON have no spaces to wrap at.
      label->setWordWrap(true);
      // Lets the user select and copy these details with the mouse, for example the session id.
      label->setTextInteractionFlags(Qt::TextSelectableByMouse);
      texts->addWidget(label);
    }
    QPushButton* recover =
        button(QStringLiteral("recover_action_btn_") + session.sessionId, kRecoverOne, item);
    texts->addSpacing(4);
    texts->addWidget(recover, 0, Qt::AlignLeft);
    row->addLayout(texts, 1);

    // The session is captured by value because the reference points into the caller's list, which
    // may be gone by the time of the click.
    connect(recover, &QPushButton::clicked, this, [this, session] {
      // The sheet (and this widget with it) goes first; the action runs from local copies.
      const RecoverSessionAction action = m_onRecover;
      const LocalRecordingSessionEntity chosen = session;
      _dismiss();
      if (action) action(chosen);
    });
    return item;
  }

  // Closes the whole sheet when the content sits in one; without an enclosing sheet the widget
  // closes itself.
  void _dismiss() {
    if (ui::BottomSheet* sheet = ui::BottomSheet::enclosing(this)) {
      sheet->dismiss();
    } else {
      close();
    }
  }

  RecoverSessionAction m_onRecover;
};

}  // namespace

// Builds the fixed parts once and leaves the title, button states and visibility to _render().
// That call has to stay last, since it uses the labels, both buttons and the spinner created above
// it.
RecoverRecordingsBanner::RecoverRecordingsBanner(QList<LocalRecordingSessionEntity> sessions,
                                                 RecoverSessionAction onRecover, bool isRecovering,
                                                 QWidget* parent)
    : QFrame(parent),
      m_sessions(std::move(sessions)),
      m_onRecover(std::move(onRecover)),
      m_recovering(isRecovering) {
  setObjectName(QStringLiteral("recover_recordings_banner"));
  // The selector names this object because QLabel is a QFrame too: a plain QFrame rule would also
  // give the labels inside a border and background.
  setStyleSheet(
      QStringLiteral("QFrame#recover_recordings_banner { background: %1;"
                     " border: 1px solid %2; border-radius: 12px; }")
          .arg(amberContainer().name(QColor::HexRgb), amberAccent().name(QColor::HexRgb)));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 16, 16, 16);
  row->setSpacing(16);
  row->addWidget(iconLabel(Glyph::warning, amberInk(), this, 28), 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(8);
  m_title = textLabel(QString(), amberInk(), this, QFont::DemiBold, 1.1);
  m_title->setObjectName(QStringLiteral("recover_recordings_banner_title"));
  column->addWidget(m_title);
  column->addWidget(textLabel(kBody, amberInk(), this));

  // A plain QBoxLayout, kept in m_buttons, because resizeEvent() switches its direction between a
  // row and a column.
  auto* buttons = new QBoxLayout(QBoxLayout::LeftToRight);
  m_buttons = buttons;
  buttons->setSpacing(8);
  m_reviewButton = button(QStringLiteral("open_recover_modal_btn"), kReview, this);
  m_reviewButton->setFlat(true);
  m_reviewButton->setStyleSheet(
      QStringLiteral("QPushButton#open_recover_modal_btn { border: 1px solid %1; color: %2; }")
          .arg(amberAccent().name(QColor::HexRgb), amberInk().name(QColor::HexRgb)));
  m_recoverButton = button(QStringLiteral("recover_first_session_btn"), kRecoverNow, this);
  buttons->addWidget(m_reviewButton);
  buttons->addWidget(m_recoverButton);
  buttons->addStretch(1);
  column->addLayout(buttons);
  row->addLayout(column, 1);

  m_spinner.setInterval(kSpinnerStepMs);
  // Each tick draws a new frame for the button; the angle wraps from 330 back to 0.
  connect(&m_spinner, &QTimer::timeout, this, [this] {
    m_spinnerAngle = (m_spinnerAngle + 30) % 360;
    m_recoverButton->setIcon(
        QIcon(pairing_icons::spinnerFrame(m_spinnerAngle, ui::appScheme().onSurfaceVariant, 18)));
  });
  connect(m_reviewButton, &QPushButton::clicked, this, &RecoverRecordingsBanner::_openReview);
  connect(m_recoverButton, &QPushButton::clicked, this, [this] {
    // The list is checked because first() on an empty one is not allowed.
    if (!m_recovering && !m_sessions.isEmpty()) _recover(m_sessions.first());
  });
  _render();
}

QSize RecoverRecordingsBanner::minimumSizeHint() const {
  // As narrow as a phone: the buttons stack instead of holding the screen wide.
  return {280, QFrame::minimumSizeHint().height()};
}

void RecoverRecordingsBanner::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // Chosen from the banner's own width, not the window's, so the buttons also stack in a narrow
  // column of a wide window.
  const auto direction =
      width() < kStackButtonsBelowWidth ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
  // Setting the direction invalidates the layout, so it is done only when the width crosses the
  // limit, not on every resize.
  if (m_buttons->direction() != direction) m_buttons->setDirection(direction);
}

QString RecoverRecordingsBanner::titleFor(qsizetype count) {
  return QStringLiteral("Ditemukan ") + QString::number(count) +
         QStringLiteral(" Rekaman Belum Selesai");
}

// Replaces the whole list. An empty one hides the banner, and a later non-empty one shows it
// again.
void RecoverRecordingsBanner::setSessions(QList<LocalRecordingSessionEntity> sessions) {
  m_sessions = std::move(sessions);
  _render();
}

void RecoverRecordingsBanner::setRecovering(bool recovering) {
  m_recovering = recovering;
  _render();
}

// Brings the widgets in line with the current list and recovering flag. It can be called
// repeatedly in the same state, so the setters need not check whether anything changed.
void RecoverRecordingsBanner::_render() {
  setVisible(!m_sessions.isEmpty());
  m_title->setText(titleFor(m_sessions.size()));
  m_reviewButton->setEnabled(!m_recovering);
  m_recoverButton->setEnabled(!m_recovering);
  // A repeated call while recovering finds the label already empty and skips the measurement;
  // otherwise the width would be taken from the spinner alone.
  if (m_recovering) {
    // Keeps the label's width, so the buttons do not jump when the spinner takes over.
    if (!m_recoverButton->text().isEmpty()) {
      m_recoverButton->setMinimumWidth(m_recoverButton->sizeHint().width());
    }
    m_recoverButton->setText(QString());
    // Shows the first frame at once instead of leaving the button blank until the first tick. The
    // angle is not reset, so the spinner goes on from where it last stopped.
    m_recoverButton->setIcon(
        QIcon(pairing_icons::spinnerFrame(m_spinnerAngle, ui::appScheme().onSurfaceVariant, 18)));
    m_recoverButton->setAccessibleDescription(QStringLiteral("Memulihkan..."));
    if (!m_spinner.isActive()) m_spinner.start();
  } else {
    // The timer stops before the icon is cleared, and the label returns with its ampersand doubled
    // again.
    m_spinner.stop();
    m_recoverButton->setIcon(QIcon());
    m_recoverButton->setText(buttonText(kRecoverNow));
    m_recoverButton->setAccessibleDescription(QString());
  }
}

// Listeners of the signal hear of the choice before the action runs. An empty action is allowed;
// then the signal is the only notice.
void RecoverRecordingsBanner::_recover(const LocalRecordingSessionEntity& session) {
  emit recoverRequested(session.sessionId);
  if (m_onRecover) m_onRecover(session);
}

void RecoverRecordingsBanner::_openReview() {
  if (m_recovering) return;
  // The sheet runs the action without the banner in between (it may be rebuilt meanwhile).
  const QPointer<RecoverRecordingsBanner> self(this);
  // The wrapper holds its own copy of the action and a QPointer that turns null when the banner is
  // destroyed. In that case the signal is left out, but the chosen session is still recovered.
  RecoverSessionAction action =
      [self, onRecover = m_onRecover](const LocalRecordingSessionEntity& session) {
        if (self) emit self->recoverRequested(session.sessionId);
        if (onRecover) onRecover(session);
      };
  // The sheet gets a copy of the list as it stands now, so a later setSessions() does not change
  // the rows already on show.
  ui::BottomSheet* sheet = showRecoverRecordingsModal(this, std::move(action), m_sessions);
  emit reviewOpened(sheet);
}

// Can be used without a banner: the caller gives the action and the sessions, and gets back the
// opened sheet. The list is needed only until the content is built.
ui::BottomSheet* showRecoverRecordingsModal(QWidget* caller, RecoverSessionAction onRecover,
                                            QList<LocalRecordingSessionEntity> sessions) {
  auto* content = new RecoverRecordingsModal(std::move(onRecover), sessions);
  ui::BottomSheetOptions options;
  options.fullHeight = true;
  return ui::BottomSheet::open(content, caller, options);
}

}  // namespace kivo
