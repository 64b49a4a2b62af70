#include "features/home/screen/mobile_home_layout.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/branding/kivo_brand_mark.h"
#include "core/ui/label_helpers.h"
#include "core/ui/theme.h"
#include "features/home/screen/home_icons.h"
#include "features/home/screen/home_widgets.h"
#include "features/home/screen/notes_column.h"
#include "features/home/search/hybrid_search_bar.h"

namespace kivo {
namespace {

using home_icons::Glyph;

// The enum's numeric value is the index, so the array must keep the order of HomeTab. A seventh
// tab needs a seventh glyph here, or the lookup reads past the end.
Glyph tabGlyph(HomeTab tab) {
  static constexpr std::array<Glyph, 6> kGlyphs = {Glyph::notes, Glyph::checkBox, Glyph::calendar,
                                                   Glyph::alarm, Glyph::folder,   Glyph::settings};
  return kGlyphs[static_cast<size_t>(tab)];
}

}  // namespace

MobileHomeLayout::MobileHomeLayout(KivoHomeController& controller, ServiceRegistry& registry,
                                   HomeSectionFactory sections, bool compact, QWidget* parent)
    : HomeLayout(parent),
      m_controller(controller),
      m_sections(std::move(sections)),
      m_compact(compact) {
  setObjectName(compact ? QStringLiteral("mobile_home_layout_compact")
                        : QStringLiteral("mobile_home_layout"));
  const auto& scheme = ui::appScheme();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* appBar = new QWidget(this);
  appBar->setObjectName(QStringLiteral("mobile_app_bar"));
  appBar->setAttribute(Qt::WA_StyledBackground);
  appBar->setStyleSheet(
      QStringLiteral("#mobile_app_bar { background: %1; }").arg(scheme.surfaceContainer.name()));
  auto* bar = new QHBoxLayout(appBar);
  bar->setContentsMargins(compact ? 8 : 16, 8, compact ? 4 : 12, 8);
  bar->setSpacing(compact ? 4 : 8);
  auto* title = new QVBoxLayout;
  title->setSpacing(2);
  title->addWidget(new KivoBrandLockup(KivoBrandLockup::mobileAppBar(compact ? 420 : 800), appBar));
  m_badge = new WorkspaceControls(WorkspaceControls::Part::badge, compact, appBar);
  title->addWidget(m_badge);
  bar->addLayout(title, 1);
  m_chips = new WorkspaceControls(WorkspaceControls::Part::chips, compact, appBar);
  KivoHomeController* ctl = &m_controller;
  connect(m_chips, &WorkspaceControls::switchRequested, this,
          [ctl](const QString& id) { ctl->switchWorkspace(id); });
  connect(m_chips, &WorkspaceControls::chooserRequested, this, [this, ctl] {
    showWorkspaceChooser(this, ctl->mergedWorkspaces(), ctl->activeWorkspaceId(),
                         [ctl](const QString& id) { ctl->switchWorkspace(id); });
  });
  bar->addWidget(m_chips);
  column->addWidget(appBar);

  m_body = new QStackedWidget(this);
  m_notes = new NotesColumn(
      controller, registry, /*desktop=*/false,
      [ctl](const QString& id, std::optional<qint64> transcriptOriginalMs) {
        ctl->handleSelectNoteId(id, transcriptOriginalMs);
      },
      m_body);
  m_body->addWidget(m_notes);
  column->addWidget(m_body, 1);

  auto* nav = new QWidget(this);
  nav->setObjectName(QStringLiteral("mobile_bottom_navigation"));
  nav->setAttribute(Qt::WA_StyledBackground);
  nav->setStyleSheet(QStringLiteral("#mobile_bottom_navigation { background: %1; }")
                         .arg(scheme.surfaceContainer.name()));
  auto* navRow = new QHBoxLayout(nav);
  navRow->setContentsMargins(4, 4, 4, 4);
  navRow->setSpacing(0);
  for (size_t i = 0; i < homeTabs().size(); ++i) {
    const HomeTabInfo& info = homeTabs()[i];
    auto* button = new QToolButton(nav);
    button->setObjectName(QString::fromLatin1(info.objectName));
    button->setText(QString::fromLatin1(info.label));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setCheckable(true);
    button->setAutoRaise(true);
    // Six sections share the width equally, whatever the labels would like.
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    button->setMinimumWidth(0);
    button->setStyleSheet(QStringLiteral("QToolButton { %1 border: none; "
                                         "padding: 4px 0; }")
                              .arg(ui::fontSizeCss(compact ? 10 : 12)));
    const HomeTab tab = info.tab;
    connect(button, &QToolButton::clicked, this, [ctl, tab] { ctl->setTab(tab); });
    m_nav[i] = button;
    navRow->addWidget(button);
  }
  column->addWidget(nav);

  m_fab = new QPushButton(QStringLiteral("Rekam"), this);
  m_fab->setObjectName(QStringLiteral("fab_open_recorder"));
  m_fab->setAccessibleName(QStringLiteral("Rekam catatan baru"));
  m_fab->setIcon(home_icons::icon(Glyph::mic, scheme.onPrimary, 20));
  m_fab->setMinimumHeight(48);
  m_fab->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border: none; "
                     "border-radius: 16px; padding: 0 20px; font-weight: 600; }"
                     "QPushButton:hover { background: %3; }")
          .arg(scheme.primary.name(), scheme.onPrimary.name(), scheme.primary.darker(112).name()));
  connect(m_fab, &QPushButton::clicked, this, [ctl] { ctl->openRecorderSheet(); });
  refresh();
}

// Safe to repeat: the bars are set from the controller again, and a section page is only rebuilt
// when its key changes.
void MobileHomeLayout::refresh() {
  const auto& scheme = ui::appScheme();
  m_badge->setActiveWorkspace(m_controller.activeWorkspaceId());
  m_chips->setActiveWorkspace(m_controller.activeWorkspaceId());
  for (size_t i = 0; i < homeTabs().size(); ++i) {
    const bool current = m_controller.currentTab() == homeTabs()[i].tab;
    // A click toggles a checkable button by itself, so the checked state is set from the
    // controller here rather than left to the click.
    m_nav[i]->setChecked(current);
    m_nav[i]->setIcon(home_icons::icon(tabGlyph(homeTabs()[i].tab),
                                       current ? scheme.primary : scheme.onSurfaceVariant, 22));
  }
  const HomeTab tab = m_controller.currentTab();
  // The notes column is refreshed only while its tab is current. Changes made under another tab
  // are picked up on the way back.
  if (tab == HomeTab::allNotes) {
    m_notes->refresh();
    m_body->setCurrentWidget(m_notes);
  } else {
    // The key joins tab and workspace: tab value 2 in workspace w1 gives "2/w1", and switching to
    // w2 gives "2/w2", which forces a new page. Visiting the notes and returning leaves the key
    // alone, so the section keeps its widgets.
    const QString key =
        QString::number(int(tab)) + QLatin1Char('/') + m_controller.activeWorkspaceId();
    if (key != m_sectionKey || !m_sectionBody) {
      // Deletion waits for the event loop, so a refresh that was set off from inside the old
      // section doesn't destroy it in mid-call. m_sectionBody is a QPointer, so a page deleted
      // elsewhere reads as null and is built again.
      if (m_sectionBody) m_sectionBody->deleteLater();
      m_sectionKey = key;
      m_sectionBody = m_sections(tab, m_body);
      m_body->addWidget(m_sectionBody);
    }
    m_body->setCurrentWidget(m_sectionBody);
  }
  placeFab();
}

// The search field sits on the notes page, so the tab is switched before the field takes the
// focus.
void MobileHomeLayout::focusSearch() {
  m_controller.setTab(HomeTab::allNotes);
  m_notes->searchBar()->focusSearchField();
}

void MobileHomeLayout::resizeEvent(QResizeEvent* event) {
  HomeLayout::resizeEvent(event);
  placeFab();
}

// Keeps the button 16 px from the right edge and 16 px above the navigation. In a 400 x 800 layout
// with a 60 px navigation, a 120 x 48 button lands at x = 400 - 120 - 16 = 264 and y = 800 - 60 -
// 48 - 16 = 676. adjustSize() is needed first because no box layout gives the button a size.
void MobileHomeLayout::placeFab() {
  m_fab->adjustSize();
  const QWidget* nav = findChild<QWidget*>(QStringLiteral("mobile_bottom_navigation"));
  const int navHeight = nav ? nav->height() : 0;
  m_fab->move(width() - m_fab->width() - 16, height() - navHeight - m_fab->height() - 16);
  m_fab->raise();
}

}  // namespace kivo
