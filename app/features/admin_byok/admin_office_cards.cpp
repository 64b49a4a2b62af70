#include "features/admin_byok/admin_office_cards.h"

#include "core/ui/label_helpers.h"
#include "core/ui/theme.h"
#include "features/admin_byok/admin_byok_screen_state.h"
#include "features/admin_byok/admin_byok_texts.h"
#include "features/admin_byok/admin_widgets.h"
#include "features/pairing/pairing_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace kivo {

namespace {

namespace aw = admin_widgets;
using namespace admin_byok;

const QString kRemoveTooltip = QStringLiteral("Hapus anggota dari workspace");

void clearLayout(QVBoxLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

QFrame* styledCard(QFrame* self, const QString& key) {
  const ui::ColorScheme& c = ui::appScheme();
  self->setObjectName(key);
  self->setStyleSheet(
      QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; "
                     "border-radius: 16px; }")
          .arg(key, c.surface.name(QColor::HexRgb), c.outlineVariant.name(QColor::HexRgb)));
  return self;
}

}  // namespace

AdminMetricsCard::AdminMetricsCard(QWidget* parent) : QFrame(parent) {
  styledCard(this, QStringLiteral("r2_d1_metrics_card"));
  const ui::ColorScheme& c = ui::appScheme();
  QVBoxLayout* column = aw::cardColumn(this);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  top->addWidget(aw::header(aw::pixmap(aw::Glyph::analytics, c.primary),
                            QStringLiteral("Dashboard Biaya Pro vs BYOK & Metrik D1/R2"), this),
                 1);
  m_pressureBadge = new QLabel(this);
  m_pressureBadge->setObjectName(QStringLiteral("r2_pressure_badge"));
  aw::styleBadge(m_pressureBadge, QColor(0xFFFFFFFF), QColor(aw::kRed));
  top->addWidget(m_pressureBadge, 0, Qt::AlignVCenter);
  column->addLayout(top);
  // While the office data loads: a thin running bar, gone once the newest load is in.
  m_loadingBar = new QProgressBar(this);
  m_loadingBar->setObjectName(QStringLiteral("office_data_loading_bar"));
  m_loadingBar->setAccessibleName(QStringLiteral("Memuat data kantor"));
  m_loadingBar->setRange(0, 0);
  m_loadingBar->setTextVisible(false);
  m_loadingBar->setStyleSheet(aw::progressStyle(c.primary, 3));
  column->addWidget(m_loadingBar);

  m_storageBar = new QProgressBar(this);
  m_storageBar->setObjectName(QStringLiteral("r2_storage_progress_bar"));
  m_storageBar->setAccessibleName(QStringLiteral("Pemakaian penyimpanan R2"));
  m_storageBar->setRange(0, 1000);
  m_storageBar->setTextVisible(false);
  column->addWidget(m_storageBar);
  m_storageLine = aw::text(QString(), this);
  m_storageLine->setObjectName(QStringLiteral("r2_storage_line"));
  column->addWidget(m_storageLine);
  m_d1Line = aw::text(QString(), this);
  m_d1Line->setObjectName(QStringLiteral("d1_budget_line"));
  column->addWidget(m_d1Line);

  auto* box = new QFrame(this);
  box->setObjectName(QStringLiteral("pro_vs_byok_box"));
  box->setStyleSheet(
      QStringLiteral("QFrame#pro_vs_byok_box { background: %1; border-radius: 10px; }")
          .arg(c.surfaceContainer.name(QColor::HexRgb)));
  auto* boxColumn = new QVBoxLayout(box);
  boxColumn->setContentsMargins(12, 10, 12, 10);
  m_comparison = aw::text(QString(), box);
  m_comparison->setObjectName(QStringLiteral("pro_vs_byok_line"));
  QFont bold = m_comparison->font();
  bold.setBold(true);
  m_comparison->setFont(bold);
  m_cost = aw::text(QString(), box);
  m_cost->setObjectName(QStringLiteral("pro_cost_line"));
  boxColumn->addWidget(m_comparison);
  boxColumn->addWidget(m_cost);
  column->addWidget(box);
}

void AdminMetricsCard::render(const AdminByokSettingsScreenState& state) {
  m_loadingBar->setVisible(state.officeDataLoading());
  const StorageFigures storage = storageFigures(state.metrics(), state.aiSettings());
  m_pressureBadge->setVisible(storage.pressure);
  m_pressureBadge->setText(pressureBadgeText(storage));
  m_storageBar->setValue(static_cast<int>(std::lround(storage.ratio * 1000)));
  m_storageBar->setAccessibleDescription(percentText(storage.ratio));
  m_storageBar->setStyleSheet(
      aw::progressStyle(QColor(storage.pressure ? aw::kRed : aw::kTeal), 8));
  m_storageLine->setText(storageLine(storage));
  m_d1Line->setText(d1Line(state.metrics()));
  m_comparison->setText(comparisonLine(state.metrics()));
  m_cost->setText(costLine(state.metrics(), state.aiSettings()));
}

AdminMembersCard::AdminMembersCard(QWidget* parent) : QFrame(parent) {
  styledCard(this, QStringLiteral("workspace_members_rbac_card"));
  QVBoxLayout* column = aw::cardColumn(this);
  auto* top = new QHBoxLayout;
  top->addWidget(aw::header(QPixmap(), QStringLiteral("Manajemen Anggota & RBAC (ADR-011)"), this),
                 1);
  m_invite = new QPushButton(QStringLiteral("Undang Anggota"), this);
  m_invite->setObjectName(QStringLiteral("btn_invite_member"));
  m_invite->setAccessibleName(m_invite->text());
  m_invite->setProperty("tonal", true);
  connect(m_invite, &QPushButton::clicked, this, &AdminMembersCard::inviteRequested);
  top->addWidget(m_invite, 0, Qt::AlignVCenter);
  column->addLayout(top);
  m_refused = aw::text(QString::fromUtf8(kRefused), this);
  m_refused->setObjectName(QStringLiteral("admin_office_refused_text"));
  ui::setInk(m_refused, ui::appScheme().error);
  column->addWidget(m_refused);
  m_empty = aw::text(QString::fromUtf8(kEmpty), this);
  m_empty->setObjectName(QStringLiteral("members_empty_text"));
  column->addWidget(m_empty);
  m_rows = new QWidget(this);
  m_rowsLayout = new QVBoxLayout(m_rows);
  m_rowsLayout->setContentsMargins(0, 0, 0, 0);
  m_rowsLayout->setSpacing(6);
  column->addWidget(m_rows);
}

QWidget* AdminMembersCard::buildRow(const WorkspaceMemberDto& member, bool busy) {
  const ui::ColorScheme& c = ui::appScheme();
  auto* row = new QWidget(m_rows);
  row->setObjectName(QStringLiteral("member_row_") + member.userId);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(8);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  QLabel* title = aw::text(memberTitle(member), row);
  title->setObjectName(QStringLiteral("member_title"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  QLabel* details = aw::text(memberDetails(member), row);
  details->setObjectName(QStringLiteral("member_details"));
  ui::setInk(details, c.onSurfaceVariant);
  lines->addWidget(title);
  lines->addWidget(details);
  layout->addLayout(lines, 1);

  auto* revoke = new QPushButton(QStringLiteral("Cabut Sesi"), row);
  revoke->setObjectName(QStringLiteral("btn_revoke_sessions_") + member.userId);
  revoke->setFlat(true);
  revoke->setAccessibleName(QStringLiteral("Cabut Sesi"));
  revoke->setAccessibleDescription(memberLabel(member));
  revoke->setEnabled(!busy);
  connect(revoke, &QPushButton::clicked, this, [this, member] { emit revokeRequested(member); });
  layout->addWidget(revoke, 0, Qt::AlignVCenter);

  if (member.role != RoleType::owner) {
    auto* remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("btn_remove_member_") + member.userId);
    remove->setIcon(QIcon(aw::pixmap(aw::Glyph::personRemove, QColor(aw::kRed))));
    remove->setToolTip(kRemoveTooltip);
    remove->setAccessibleName(kRemoveTooltip);
    remove->setAccessibleDescription(memberLabel(member));
    remove->setAutoRaise(true);
    remove->setFocusPolicy(Qt::StrongFocus);
    remove->setEnabled(!busy);
    connect(remove, &QToolButton::clicked, this, [this, member] { emit removeRequested(member); });
    layout->addWidget(remove, 0, Qt::AlignVCenter);
  }
  return row;
}

void AdminMembersCard::render(const AdminByokSettingsScreenState& state) {
  const bool busy = state.memberActionRunning();
  m_invite->setEnabled(!busy);
  m_refused->setVisible(state.officeDataRefused());
  m_empty->setVisible(state.members().isEmpty());
  // Rows are rebuilt only when what they show changed, so focus stays where it was.
  if (m_rendered && m_shown == state.members() && m_shownBusy == busy) return;
  m_rendered = true;
  m_shown = state.members();
  m_shownBusy = busy;
  clearLayout(m_rowsLayout);
  for (const WorkspaceMemberDto& member : m_shown) m_rowsLayout->addWidget(buildRow(member, busy));
  m_rows->setVisible(!m_shown.isEmpty());
}

QList<QWidget*> AdminMembersCard::focusChain() const {
  QList<QWidget*> chain{m_invite};
  for (const WorkspaceMemberDto& member : m_shown) {
    for (const QString& key :
         {QStringLiteral("btn_revoke_sessions_"), QStringLiteral("btn_remove_member_")}) {
      if (auto* w = m_rows->findChild<QWidget*>(key + member.userId)) chain << w;
    }
  }
  return chain;
}

AdminAuditLogCard::AdminAuditLogCard(QWidget* parent) : QFrame(parent) {
  styledCard(this, QStringLiteral("admin_audit_log_card"));
  QVBoxLayout* column = aw::cardColumn(this);
  column->addWidget(aw::header(QPixmap(), QStringLiteral("Log Audit Admin (Zero-Secret)"), this));
  m_empty = aw::text(QString::fromUtf8(kEmpty), this);
  m_empty->setObjectName(QStringLiteral("audit_empty_text"));
  column->addWidget(m_empty);
  m_rows = new QWidget(this);
  m_rowsLayout = new QVBoxLayout(m_rows);
  m_rowsLayout->setContentsMargins(0, 0, 0, 0);
  m_rowsLayout->setSpacing(4);
  column->addWidget(m_rows);
}

void AdminAuditLogCard::render(const AdminByokSettingsScreenState& state) {
  const QList<AdminAuditLogDto> entries = state.auditLogs().mid(0, kShownEntries);
  m_empty->setVisible(entries.isEmpty());
  if (m_rendered && entries == m_shown) return;
  m_rendered = true;
  m_shown = entries;
  clearLayout(m_rowsLayout);
  const ui::ColorScheme& c = ui::appScheme();
  for (const AdminAuditLogDto& entry : m_shown) {
    auto* row = new QWidget(m_rows);
    row->setObjectName(QStringLiteral("admin_audit_row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    auto* icon = new QLabel(row);
    icon->setPixmap(pairing_icons::pixmap(pairing_icons::Glyph::shield, c.primary, 18));
    icon->setFixedSize(18, 18);
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    QLabel* action = aw::text(entry.action, row);
    action->setObjectName(QStringLiteral("audit_action"));
    QLabel* subtitle = aw::text(auditSubtitle(entry), row);
    subtitle->setObjectName(QStringLiteral("audit_subtitle"));
    ui::setInk(subtitle, c.onSurfaceVariant);
    lines->addWidget(action);
    lines->addWidget(subtitle);
    layout->addLayout(lines, 1);
    QLabel* date = aw::text(auditDate(entry), row);
    date->setWordWrap(false);
    date->setObjectName(QStringLiteral("audit_date"));
    ui::setInk(date, c.onSurfaceVariant);
    layout->addWidget(date, 0, Qt::AlignTop);
    m_rowsLayout->addWidget(row);
  }
  m_rows->setVisible(!m_shown.isEmpty());
}

}  // namespace kivo
