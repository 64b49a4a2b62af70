#include "features/calendar/calendar_tab_view.h"

#include "core/async/spawn.h"
#include "core/ui/label_helpers.h"
#include "core/ui/theme.h"
#include "features/settings/google_icons.h"
#include "features/settings/google_workspace_notifier.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kivo {

namespace {

using google_icons::Glyph;

QLabel* label(const QString& text, QWidget* parent, const QString& style = {}) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  if (!style.isEmpty()) l->setStyleSheet(style);
  return l;
}

QFrame* card(const QString& key, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(key);
  // Selected by a property: an event id need not be a valid style-sheet name.
  frame->setProperty("calendarCard", true);
  const ui::ColorScheme& scheme = ui::appScheme();
  frame->setStyleSheet(QStringLiteral("QFrame[calendarCard=\"true\"] { background: %1; "
                                      "border: 1px solid %2; border-radius: 12px; }")
                           .arg(scheme.surface.name(), scheme.outlineVariant.name()));
  return frame;
}

std::optional<QDateTime> parseIso(const QString& text) {
  QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!at.isValid()) at = QDateTime::fromString(text, Qt::ISODate);
  if (!at.isValid()) return std::nullopt;
  return at;
}

}  // namespace

CalendarTabView::CalendarTabView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("home_section_calendar"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  m_content = new QWidget(scroll);
  m_content->setObjectName(QStringLiteral("calendar_tab_content"));
  m_column = new QVBoxLayout(m_content);
  m_column->setContentsMargins(16, 16, 16, 16);
  m_column->setSpacing(12);
  scroll->setWidget(m_content);
  rebuild();
}

void CalendarTabView::setNotes(QList<LocalNoteEntity> notes) {
  CalendarTabData next = m_data;
  next.notes = std::move(notes);
  setData(std::move(next));
}

void CalendarTabView::setData(CalendarTabData data) {
  if (m_built && data == m_data) return;
  m_data = std::move(data);
  rebuild();
}

QString CalendarTabView::_formatTimeRange(const QString& start, const QString& end) {
  const auto from = parseIso(start);
  const auto to = parseIso(end);
  if (!from || !to) return start + QStringLiteral(" - ") + end;
  return from->toLocalTime().toString(QStringLiteral("HH:mm")) + QStringLiteral(" - ") +
         to->toLocalTime().toString(QStringLiteral("HH:mm"));
}

std::optional<CalendarEventItemDto> CalendarTabView::nextEvent() const {
  if (!m_data.status.connected || m_data.loading) return std::nullopt;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  std::optional<CalendarEventItemDto> next;
  std::optional<QDateTime> nextStart;
  for (const CalendarEventItemDto& event : m_data.events) {
    const auto start = parseIso(event.startTime);
    const auto end = parseIso(event.endTime);
    if (!start || !end || *end <= now) continue;
    if (!nextStart || *start < *nextStart) {
      next = event;
      nextStart = start;
    }
  }
  return next;
}

QString CalendarTabView::dayText(const QString& start) {
  const auto when = parseIso(start);
  if (!when) return start;
  const QDate day = when->toLocalTime().date();
  const QDate today = QDate::currentDate();
  if (day == today) return QStringLiteral("Hari ini");
  if (day == today.addDays(1)) return QStringLiteral("Besok");
  return QLocale(QLocale::Indonesian).toString(day, QStringLiteral("dddd, d MMMM yyyy"));
}

void CalendarTabView::rebuild() {
  m_built = true;
  while (QLayoutItem* item = m_column->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Hidden at once: until it is deleted it would still be painted over the new content.
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  const ui::ColorScheme& scheme = ui::appScheme();
  m_column->addWidget(buildTopCard(m_content));

  auto* header = new QWidget(m_content);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 8, 0, 0);
  auto* agenda = new QLabel(QStringLiteral("Agenda Google Calendar"), header);
  agenda->setStyleSheet(QStringLiteral("font-weight: 700; ") + ui::fontSizeCss(15));
  headerRow->addWidget(agenda, 1);
  if (m_data.status.googleEmail && !m_data.status.googleEmail->isEmpty()) {
    auto* email = new QLabel(*m_data.status.googleEmail, header);
    email->setObjectName(QStringLiteral("calendar_agenda_email"));
    email->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.primary.name()));
    headerRow->addWidget(email);
  }
  m_column->addWidget(header);

  if (m_data.status.connected) {
    if (m_data.loading) {
      auto* progress = new QProgressBar(m_content);
      progress->setObjectName(QStringLiteral("calendar_events_progress"));
      progress->setRange(0, 0);
      progress->setTextVisible(false);
      progress->setFixedHeight(4);
      m_column->addWidget(progress);
    } else if (m_data.errorMessage) {
      auto* error = label(*m_data.errorMessage, m_content,
                          QStringLiteral("color: %1;").arg(scheme.error.name()));
      error->setObjectName(QStringLiteral("calendar_error_text"));
      m_column->addWidget(error);
    } else if (m_data.events.isEmpty()) {
      auto* empty = label(QStringLiteral("Tidak ada jadwal Google Calendar terdekat."), m_content,
                          QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant.name()));
      empty->setObjectName(QStringLiteral("calendar_events_empty"));
      m_column->addWidget(empty);
    } else {
      for (const CalendarEventItemDto& event : m_data.events) {
        m_column->addWidget(buildEventCard(event, m_content));
      }
    }
  } else {
    m_column->addWidget(buildDisconnectedCard(m_content));
  }

  auto* notesTitle = new QLabel(QStringLiteral("Catatan Rapat Berdasarkan Tanggal"), m_content);
  notesTitle->setStyleSheet(QStringLiteral("font-weight: 700; ") + ui::fontSizeCss(15) +
                            QStringLiteral(" margin-top: 8px;"));
  m_column->addWidget(notesTitle);
  if (m_data.notes.isEmpty()) {
    auto* empty = label(QStringLiteral("Belum ada catatan rapat untuk jadwal ini."), m_content,
                        QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant.name()));
    empty->setObjectName(QStringLiteral("calendar_notes_empty"));
    empty->setAlignment(Qt::AlignCenter);
    m_column->addWidget(empty);
  } else {
    for (int i = 0; i < m_data.notes.size(); ++i) {
      if (i > 0) {
        auto* divider = new QFrame(m_content);
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.outlineVariant.name()));
        m_column->addWidget(divider);
      }
      m_column->addWidget(buildNoteRow(m_data.notes.at(i), m_content));
    }
  }
  m_column->addStretch();
}

QWidget* CalendarTabView::buildTopCard(QWidget* parent) {
  const ui::ColorScheme& scheme = ui::appScheme();
  auto* top = new QFrame(parent);
  top->setObjectName(QStringLiteral("calendar_upcoming_card"));
  top->setStyleSheet(
      QStringLiteral("#calendar_upcoming_card { background: %1; border-radius: 16px; }"
                     " #calendar_upcoming_card QLabel { color: %2; }")
          .arg(scheme.primary.name(), scheme.onPrimary.name()));
  auto* column = new QVBoxLayout(top);
  column->setContentsMargins(20, 18, 20, 18);
  auto* titleRow = new QHBoxLayout;
  auto* icon = new QLabel(top);
  icon->setPixmap(google_icons::pixmap(Glyph::event, scheme.onPrimary, 22));
  titleRow->addWidget(icon);
  titleRow->addWidget(label(QStringLiteral("Rapat Mendatang"), top,
                            (QStringLiteral("font-weight: 700; ") + ui::fontSizeCss(16))),
                      1);
  column->addLayout(titleRow);
  // The coming meeting is the calendar's own when it has one; otherwise the card keeps its
  // example texts, marked as an example so nobody takes them for their agenda.
  const std::optional<CalendarEventItemDto> next = nextEvent();
  if (next) {
    auto* title = label(next->title, top);
    title->setObjectName(QStringLiteral("calendar_upcoming_title"));
    column->addWidget(title);
    auto* when = label(dayText(next->startTime) + QStringLiteral(" • ") +
                           _formatTimeRange(next->startTime, next->endTime),
                       top);
    when->setObjectName(QStringLiteral("calendar_upcoming_time"));
    column->addWidget(when);
  } else {
    auto* badge = new QLabel(QStringLiteral("Contoh"), top);
    badge->setObjectName(QStringLiteral("calendar_upcoming_sample_badge"));
    badge->setStyleSheet(QStringLiteral("QLabel#calendar_upcoming_sample_badge { background: %1; "
                                        "color: %2; border-radius: 8px; padding: 2px 8px; "
                                        "font-weight: 600; %3 }")
                             .arg(scheme.onPrimary.name(), scheme.primary.name(),
                                  ui::fontSizeCss(11)));
    titleRow->addWidget(badge, 0, Qt::AlignVCenter);
    auto* title = label(QStringLiteral("Weekly Sync & Project Review (") + m_data.workspaceId +
                            QStringLiteral(")"),
                        top);
    title->setObjectName(QStringLiteral("calendar_upcoming_title"));
    column->addWidget(title);
    auto* when = label(QStringLiteral("Hari ini • 14:00 - 15:00 WIB"), top);
    when->setObjectName(QStringLiteral("calendar_upcoming_time"));
    column->addWidget(when);
  }
  auto* record = new QPushButton(QStringLiteral("Rekam Rapat"), top);
  record->setObjectName(QStringLiteral("calendar_record_meeting_btn"));
  record->setIcon(google_icons::icon(Glyph::record, scheme.primary));
  record->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 18px; "
                     "padding: 8px 16px; font-weight: 600; }")
          .arg(scheme.onPrimary.name(), scheme.primary.name()));
  if (next) {
    connect(record, &QPushButton::clicked, this,
            [this, event = *next] { emit recordEventRequested(event); });
  } else {
    connect(record, &QPushButton::clicked, this, &CalendarTabView::recordMeetingRequested);
  }
  column->addWidget(record, 0, Qt::AlignLeft);
  return top;
}

QWidget* CalendarTabView::buildEventCard(const CalendarEventItemDto& event, QWidget* parent) {
  const ui::ColorScheme& scheme = ui::appScheme();
  QFrame* frame = card(QStringLiteral("calendar_event_card_") + event.id, parent);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(4);
  column->addWidget(label(event.title, frame, QStringLiteral("font-weight: 700;")));
  column->addWidget(label(_formatTimeRange(event.startTime, event.endTime) + QStringLiteral(" • ") +
                              QString::number(event.attendeesCount) + QStringLiteral(" peserta"),
                          frame));
  if (!event.organizerEmail.isEmpty()) {
    column->addWidget(label(QStringLiteral("Organizer: ") + event.organizerEmail, frame,
                            QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant.name())));
  }
  if (event.meetingUrl && !event.meetingUrl->isEmpty()) {
    auto* link =
        label(*event.meetingUrl, frame, QStringLiteral("color: %1;").arg(scheme.primary.name()));
    link->setTextFormat(Qt::PlainText);
    column->addWidget(link);
  }
  auto* record = new QPushButton(QStringLiteral("Rekam Rapat Ini"), frame);
  record->setObjectName(QStringLiteral("calendar_record_meeting_") + event.id);
  record->setProperty("tonal", true);
  record->setIcon(google_icons::icon(Glyph::mic, scheme.onSecondaryContainer));
  connect(record, &QPushButton::clicked, this, [this, event] { emit recordEventRequested(event); });
  column->addWidget(record, 0, Qt::AlignLeft);
  return frame;
}

QWidget* CalendarTabView::buildDisconnectedCard(QWidget* parent) {
  const ui::ColorScheme& scheme = ui::appScheme();
  QFrame* frame = card(QStringLiteral("calendar_gws_disconnected_card"), parent);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(16, 14, 16, 14);
  column->addWidget(label(QStringLiteral("Google Calendar belum terhubung pada workspace ini."),
                          frame, QStringLiteral("font-weight: 600;")));
  if (m_data.errorMessage) {
    auto* error =
        label(*m_data.errorMessage, frame, QStringLiteral("color: %1;").arg(scheme.error.name()));
    error->setObjectName(QStringLiteral("calendar_error_text"));
    column->addWidget(error);
  }
  auto* connectButton = new QPushButton(QStringLiteral("Hubungkan Google Calendar"), frame);
  connectButton->setObjectName(QStringLiteral("calendar_connect_gws_btn"));
  connectButton->setProperty("tonal", true);
  connectButton->setIcon(google_icons::icon(Glyph::link, scheme.onSecondaryContainer));
  connectButton->setEnabled(!m_data.loading);
  connect(connectButton, &QPushButton::clicked, this, &CalendarTabView::connectRequested);
  column->addWidget(connectButton, 0, Qt::AlignLeft);
  return frame;
}

QWidget* CalendarTabView::buildNoteRow(const LocalNoteEntity& note, QWidget* parent) {
  const ui::ColorScheme& scheme = ui::appScheme();
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("calendar_note_row_") + note.id);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 6, 0, 6);
  auto* avatar = new QLabel(row);
  avatar->setFixedSize(36, 36);
  avatar->setAlignment(Qt::AlignCenter);
  avatar->setPixmap(google_icons::pixmap(Glyph::mic, scheme.onPrimaryContainer, 18));
  avatar->setStyleSheet(
      QStringLiteral("background: %1; border-radius: 18px;").arg(scheme.primaryContainer.name()));
  layout->addWidget(avatar);
  auto* text = new QVBoxLayout;
  text->addWidget(label(note.title, row, QStringLiteral("font-weight: 600;")));
  text->addWidget(label(QString::number(note.durationSec / 60) + QStringLiteral("m ") +
                            QString::number(note.durationSec % 60) +
                            QStringLiteral("s • Diperbarui: ") + note.updatedAt,
                        row));
  layout->addLayout(text, 1);
  auto* chip = new QLabel(note.status, row);
  chip->setStyleSheet(QStringLiteral("padding: 2px 8px; border-radius: 8px; background: %1; ")
                          .arg(scheme.surfaceVariant.name()) +
                      ui::fontSizeCss(11));
  layout->addWidget(chip);
  return row;
}

CalendarTabView* createCalendarSection(std::shared_ptr<GoogleWorkspaceNotifier> notifier,
                                       const QString& workspaceId, QWidget* parent) {
  auto* view = new CalendarTabView(parent);
  const auto follow = [view, notifier, workspaceId] {
    const GoogleWorkspaceState& state = notifier->state();
    CalendarTabData data = view->data();
    data.workspaceId = workspaceId;
    data.events = state.events;
    data.status = state.status;
    data.loading = state.isLoading;
    data.errorMessage = state.errorMessage;
    view->setData(std::move(data));
  };
  follow();
  QObject::connect(notifier.get(), &GoogleWorkspaceNotifier::changed, view, follow);
  QObject::connect(view, &CalendarTabView::connectRequested, view,
                   [view, notifier] { spawn(notifier->connect(), view); });
  return view;
}

}  // namespace kivo
