#include "features/desktop_shell/desktop_split_shell.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/branding/kivo_brand_mark.h"
#include "core/providers/service_registry.h"
#include "core/ui/label_helpers.h"
#include "core/ui/theme.h"
#include "features/home/screen/home_icons.h"
#include "features/home/screen/home_widgets.h"
#include "features/home/screen/notes_column.h"
#include "features/home/search/hybrid_search_bar.h"

namespace kivo {
namespace {

using home_icons::Glyph;

QFrame* verticalDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedWidth(1);
  line->setStyleSheet(QStringLiteral("background: %1;").arg(ui::appScheme().outlineVariant.name()));
  return line;
}

Glyph tabGlyph(HomeTab tab) {
  switch (tab) {
    case HomeTab::allNotes:
      return Glyph::notes;
    case HomeTab::actionItems:
      return Glyph::checkBox;
    case HomeTab::calendar:
      return Glyph::calendar;
    case HomeTab::reminders:
      return Glyph::alarm;
    case HomeTab::folders:
      return Glyph::folder;
    case HomeTab::settings:
      return Glyph::settings;
  }
  // Reached only by a value that none of the cases names.
  return Glyph::notes;
}

}  // namespace

DesktopSplitShell::DesktopSplitShell(KivoHomeController& controller, ServiceRegistry& registry,
                                     HomeSectionFactory sections,
                                     NoteDetailPaneBuilder detailBuilder, QWidget* parent)
    : HomeLayout(parent),
      m_controller(controller),
      m_registry(registry),
      m_sections(std::move(sections)),
      m_detailBuilder(std::move(detailBuilder)) {
  setObjectName(QStringLiteral("desktop_3pane_split_shell"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  QWidget* sidebar = buildSidebar();
  row->addWidget(sidebar);
  row->addWidget(verticalDivider(this));

  auto* list = new QWidget(this);
  list->setObjectName(QStringLiteral("desktop_pane_middle_list"));
  m_listPane = list;
  fitListPane(parent ? parent->width() : kSidebarWidth + kListWidth + kDetailMinWidth + 2);
  auto* listColumn = new QVBoxLayout(list);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(16, 14, 16, 10);
  m_listTitle = new QLabel(list);
  m_listTitle->setObjectName(QStringLiteral("desktop_list_header_title"));
  m_listTitle->setStyleSheet(ui::fontSizeCss(18) + QStringLiteral(" font-weight: 700;"));
  header->addWidget(m_listTitle, 1);
  m_listCount = new QLabel(list);
  m_listCount->setObjectName(QStringLiteral("desktop_list_header_count"));
  m_listCount->setStyleSheet(
      QStringLiteral("color: %1;").arg(ui::appScheme().onSurfaceVariant.name()));
  header->addWidget(m_listCount);
  listColumn->addLayout(header);
  m_listBody = new QStackedWidget(list);
  m_notes = new NotesColumn(
      controller, registry, /*desktop=*/true,
      [this](const QString& id, std::optional<qint64> transcriptOriginalMs) {
        m_controller.selectNoteForDesktop(id, transcriptOriginalMs);
      },
      m_listBody);
  m_listBody->addWidget(m_notes);
  listColumn->addWidget(m_listBody, 1);
  row->addWidget(list);
  m_detailDivider = verticalDivider(this);
  row->addWidget(m_detailDivider);

  m_detail = new QStackedWidget(this);
  m_detail->setObjectName(QStringLiteral("desktop_pane_right_detail"));
  m_detail->setMinimumWidth(kDetailMinWidth);
  auto* empty = new EmptyDetailState(m_detail);
  KivoHomeController* ctl = &m_controller;
  connect(empty, &EmptyDetailState::recordRequested, this, [ctl] { ctl->openRecorderSheet(); });
  connect(empty, &EmptyDetailState::pairingRequested, this, [ctl] { ctl->openDesktopQrPairing(); });
  m_empty = empty;
  m_detail->addWidget(m_empty);
  row->addWidget(m_detail, 1);

  // Keyboard order follows the panes: sidebar, list, detail.
  setTabOrder(sidebar, list);
  setTabOrder(list, m_detail);
  refresh();
}

void DesktopSplitShell::resizeEvent(QResizeEvent* event) {
  fitListPane(event->size().width());
  HomeLayout::resizeEvent(event);
}

void DesktopSplitShell::fitListPane(int shellWidth) {
  if (m_wideSection) {
    m_listPane->setMinimumWidth(kListMinWidth);
    m_listPane->setMaximumWidth(QWIDGETSIZE_MAX);
    return;
  }
  const int room = shellWidth - kSidebarWidth - 2 - kDetailMinWidth;
  m_listPane->setFixedWidth(std::clamp(room, kListMinWidth, kListWidth));
}

QWidget* DesktopSplitShell::buildSidebar() {
  const auto& scheme = ui::appScheme();
  auto* sidebar = new QWidget(this);
  sidebar->setObjectName(QStringLiteral("desktop_pane_sidebar"));
  sidebar->setFixedWidth(kSidebarWidth);
  auto* outer = new QVBoxLayout(sidebar);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(sidebar);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(12, 16, 12, 16);
  column->setSpacing(12);

  column->addWidget(new KivoBrandLockup(KivoBrandLockup::desktopSidebar(), page));
  m_badge = new WorkspaceControls(WorkspaceControls::Part::badge, false, page);
  column->addWidget(m_badge);
  m_chips = new WorkspaceControls(WorkspaceControls::Part::chips, false, page);
  KivoHomeController* ctl = &m_controller;
  connect(m_chips, &WorkspaceControls::switchRequested, this,
          [ctl](const QString& id) { ctl->switchWorkspace(id); });
  connect(m_chips, &WorkspaceControls::chooserRequested, this, [this, ctl] {
    showWorkspaceChooser(this, ctl->mergedWorkspaces(), ctl->activeWorkspaceId(),
                         [ctl](const QString& id) { ctl->switchWorkspace(id); });
  });
  column->addWidget(m_chips);

  auto* record = new QPushButton(QStringLiteral("New Recording"), page);
  record->setObjectName(QStringLiteral("fab_open_recorder"));
  record->setAccessibleName(QStringLiteral("Rekam catatan baru"));
  record->setIcon(home_icons::icon(Glyph::mic, scheme.onPrimary, 18));
  record->setMinimumHeight(40);
  connect(record, &QPushButton::clicked, this, [ctl] { ctl->openRecorderSheet(); });
  column->addWidget(record);

  auto* pair = new QHBoxLayout;
  pair->setSpacing(6);
  // Two outlined buttons share the sidebar's 236 px: tighter padding than elsewhere.
  const QString sideBySide =
      outlinedButtonStyle() +
      QStringLiteral("QPushButton { padding: 6px 8px; %1 }").arg(ui::fontSizeCss(12));
  auto* live = new QPushButton(QStringLiteral("Live Mode"), page);
  live->setObjectName(QStringLiteral("btn_desktop_live_mode"));
  live->setStyleSheet(sideBySide);
  live->setAccessibleName(QStringLiteral("Live Mode"));
  connect(live, &QPushButton::clicked, this, [ctl] { ctl->openLiveMode(); });
  pair->addWidget(live);
  auto* qr = new QPushButton(QStringLiteral("Pair Device (QR)"), page);
  qr->setObjectName(QStringLiteral("btn_desktop_pair_qr"));
  qr->setStyleSheet(sideBySide);
  connect(qr, &QPushButton::clicked, this, [ctl] { ctl->openDesktopQrPairing(); });
  pair->addWidget(qr);
  column->addLayout(pair);

  auto* divider = new QFrame(page);
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.outlineVariant.name()));
  column->addWidget(divider);

  for (size_t i = 0; i < homeTabs().size(); ++i) {
    const HomeTabInfo& info = homeTabs()[i];
    auto* nav = new QPushButton(QString::fromLatin1(info.label), page);
    nav->setObjectName(QString::fromLatin1(info.objectName));
    nav->setCheckable(true);
    nav->setMinimumHeight(40);
    const HomeTab tab = info.tab;
    connect(nav, &QPushButton::clicked, this, [ctl, tab, nav] {
      nav->setChecked(ctl->currentTab() == tab);
      ctl->setTab(tab);
    });
    m_nav[i] = nav;
    column->addWidget(nav);
  }
  column->addStretch();
  m_quota = new AiQuotaCard(page);
  column->addWidget(m_quota);
  scroll->setWidget(page);
  return sidebar;
}

// Copies the controller's state into the sidebar and then updates the list and detail panes. It
// may be called at any time after construction, and repeated calls with unchanged state build no
// new pages.
void DesktopSplitShell::refresh() {
  const auto& scheme = ui::appScheme();
  m_badge->setActiveWorkspace(m_controller.activeWorkspaceId());
  m_chips->setActiveWorkspace(m_controller.activeWorkspaceId());
  for (size_t i = 0; i < homeTabs().size(); ++i) {
    const HomeTabInfo& info = homeTabs()[i];
    const bool current = m_controller.currentTab() == info.tab;
    QPushButton* nav = m_nav[i];
    // setChecked() does not emit clicked(), so marking the current tab here does not call setTab()
    // again.
    nav->setChecked(current);
    nav->setIcon(home_icons::icon(tabGlyph(info.tab),
                                  current ? scheme.primary : scheme.onSurfaceVariant, 20));
    nav->setAccessibleName(current ? QStringLiteral("Navigasi ") + info.label
                                   : QString::fromLatin1(info.label));
    // The two-value arg() fills %1 and %2; the next two calls take %3 and %4. The current tab uses
    // one colour for rest and hover, so hovering does not change it.
    nav->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding: 8px 12px; border-radius: 20px; "
                       "background: %1; color: %2; font-weight: %3; border: none; }"
                       "QPushButton:hover { background: %4; }")
            .arg(current ? scheme.secondaryContainer.name() : QStringLiteral("transparent"),
                 current ? scheme.onSecondaryContainer.name() : scheme.onSurface.name())
            .arg(current ? 700 : 500)
            .arg(current ? scheme.secondaryContainer.name() : scheme.surfaceContainer.name()));
  }
  m_quota->setSettings(m_controller.aiSettings());
  refreshSection();
  refreshDetail();
}

void DesktopSplitShell::refreshSection() {
  const HomeTab tab = m_controller.currentTab();
  const HomeTabInfo& info = homeTabs()[static_cast<size_t>(tab)];
  m_listTitle->setText(QString::fromLatin1(info.header));
  const bool wide = tab == HomeTab::settings;
  if (wide != m_wideSection) {
    m_wideSection = wide;
    m_detail->setVisible(!wide);
    m_detailDivider->setVisible(!wide);
    if (auto* row = qobject_cast<QBoxLayout*>(layout())) {
      row->setStretchFactor(m_listPane, wide ? 1 : 0);
    }
    fitListPane(width());
  }
  if (tab == HomeTab::allNotes) {
    m_listCount->setText(QString::number(m_controller.notes().size()) + QStringLiteral(" Catatan"));
    m_listCount->show();
    m_notes->refresh();
    m_listBody->setCurrentWidget(m_notes);
    return;
  }
  m_listCount->hide();
  const QString key =
      QString::number(int(tab)) + QLatin1Char('/') + m_controller.activeWorkspaceId();
  if (key != m_sectionKey || !m_sectionBody) {
    if (m_sectionBody) m_sectionBody->deleteLater();
    m_sectionKey = key;
    m_sectionBody = m_sections(tab, m_listBody);
    m_listBody->addWidget(m_sectionBody);
  }
  m_listBody->setCurrentWidget(m_sectionBody);
}

void DesktopSplitShell::refreshDetail() {
  const std::optional<QString>& selected = m_controller.selectedNoteId();
  if (!selected) {
    if (m_detailPage) m_detailPage->deleteLater();
    // With the key cleared, choosing the same note again builds a new page instead of returning to
    // the one being deleted.
    m_detailKey.clear();
    m_detailLanding.reset();
    m_detail->setCurrentWidget(m_empty);
    return;
  }
  // A new note or workspace builds a new detail screen, and so does a search hit elsewhere in
  // the note shown (choosing the note from the list again keeps the screen as it is).
  const QString key = QStringLiteral("desktop_detail_") + m_controller.activeWorkspaceId() +
                      QLatin1Char('_') + *selected;
  const std::optional<qint64>& landing = m_controller.selectedTranscriptOriginalMs();
  // With a page landed at 5000, a hit at 7000 in the same note rebuilds it, while another at 5000
  // or a choice without a landing keeps it.
  const bool newLanding = landing && landing != m_detailLanding;
  if (key == m_detailKey && m_detailPage && !newLanding) return;
  if (m_detailPage) m_detailPage->deleteLater();
  m_detailKey = key;
  m_detailLanding = landing;
  m_detailPage = m_detailBuilder(m_controller.activeWorkspaceId(), *selected, landing, m_detail);
  m_detailPage->setObjectName(key);
  m_detail->addWidget(m_detailPage);
  // The old page can still be in the stack at this point, so the new one has to be made current
  // explicitly.
  m_detail->setCurrentWidget(m_detailPage);
}

// The search field belongs to the notes column, which is on show only under allNotes, so that tab
// is requested before the focus.
void DesktopSplitShell::focusSearch() {
  m_controller.setTab(HomeTab::allNotes);
  m_notes->searchBar()->focusSearchField();
}

}  // namespace kivo
