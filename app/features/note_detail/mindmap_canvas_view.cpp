#include "features/note_detail/mindmap_canvas_view.h"
#include "features/note_detail/chat_flow_layout.h"

#include "core/ui/label_helpers.h"
#include "features/note_detail/note_detail_icons.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace kivo {

namespace {

using note_detail_icons::Glyph;

constexpr QRgb kRootBorder = 0xFF1A73E8;
constexpr QRgb kRootBackground = 0xFFE8F0FE;
constexpr QRgb kNodeBorder = 0xFFD1D5DB;
constexpr QRgb kNodeInk = 0xFF1F2937;
constexpr QRgb kNodeIcon = 0xFF4B5563;
constexpr QRgb kGuide = 0xFFCBD5E1;
// Half of this is also the x offset of a parent's vertical guide, so guides stay in the gap to the
// left of the children.
constexpr int kIndent = 20;
constexpr int kSpacing = 4;
constexpr int kCanvasPadding = 12;
constexpr int kMaxLabelWidth = 480;
// Counted in raw characters of the label, before whitespace is collapsed.
constexpr qsizetype kMaxShapedChars = 1000;
constexpr qsizetype kMaxTooltipChars = 2000;

// The look of one kind of box.
struct BoxStyle {
  QFont font;
  QColor ink, border, background;
  int borderWidth = 1;
  int height = 32;
  int iconSize = 14;
};

// One node's box. It paints itself (no layout, no child widgets), so a map at the node cap
// stays a thousand light widgets, and the screen reader finds each node by its label.
class MindmapNodeBox final : public QWidget {
public:
  // The widget's size is settled here from the elided text. A node with a 14 px icon and 100 px of
  // text is 12 + 14 + 8 + 100 + 14 = 148 px wide.
  MindmapNodeBox(const QString& label, const BoxStyle& style, QPixmap icon, QWidget* parent)
      : QWidget(parent), m_style(style), m_icon(std::move(icon)) {
    setObjectName(QStringLiteral("mindmap_node_box"));
    setAccessibleName(label);
    const QFontMetrics metrics(style.font);
    // Shaping is bounded too: a label of megabytes is cut long before it reaches the eliding.
    const QString oneLine = label.left(kMaxShapedChars).simplified();
    m_text = metrics.elidedText(oneLine, Qt::ElideRight, kMaxLabelWidth);
    // The length test is needed beside the comparison: the first 1000 characters may collapse to a
    // short line that fits, although the rest of the label was dropped.
    if (m_text != oneLine || label.size() > kMaxShapedChars) {
      // Rich text on purpose: the label itself is escaped, so it still reads as typed.
      QString shown = label.left(kMaxTooltipChars).toHtmlEscaped();
      // Added after escaping and cutting, so the cut can't split an HTML entity.
      if (label.size() > kMaxTooltipChars) shown += MindMapTreeNode::kCutLabel;
      setToolTip(QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(shown));
    }
    const int iconGap = 8;
    const int width = 12 + style.iconSize + iconGap + metrics.horizontalAdvance(m_text) + 14;
    resize(width, style.height);
  }

  [[nodiscard]] QString displayedText() const { return m_text; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The space left at the bottom is for the shadow: the box ends 2 px above the widget's edge,
    // and the shadow, shifted down by 1.5, still ends 0.5 px inside it.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 24));
    p.drawRoundedRect(box.translated(0, 1.5), 8, 8);
    // A pen is centred on its path, so moving the path in by half the border keeps the whole
    // stroke inside the box: 1 px for the root's border of 2, 0.5 px for the others.
    const qreal inset = m_style.borderWidth / 2.0;
    p.setPen(QPen(m_style.border, m_style.borderWidth));
    p.setBrush(m_style.background);
    p.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), 8, 8);
    const int iconTop = (height() - m_style.iconSize) / 2;
    p.drawPixmap(12, iconTop, m_icon);
    p.setFont(m_style.font);
    p.setPen(m_style.ink);
    // The left offsets repeat those in the constructor's width sum, so change both together.
    p.drawText(QRect(12 + m_style.iconSize + 8, 0, width(), height() - 1),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
  }

private:
  BoxStyle m_style;
  QPixmap m_icon;
  QString m_text;
};

}  // namespace

// Lays the tree out once per map: every box is placed from a pre-order walk, and the guide
// lines from each parent down to its children are kept for painting.
class MindmapCanvas final : public QWidget {
public:
  // Prepares both styles and the three icons once, to be shared by all boxes. The icon sizes here
  // must equal each style's iconSize (18 for the root, the default 14 for the rest), because the
  // box draws its pixmap unscaled.
  explicit MindmapCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mindmap_canvas"));
    m_root.font = font();
    m_root.font.setPointSizeF(15);
    m_root.font.setWeight(QFont::Bold);
    m_root.ink = QColor::fromRgba(kRootBorder);
    m_root.border = QColor::fromRgba(kRootBorder);
    m_root.background = QColor::fromRgba(kRootBackground);
    m_root.borderWidth = 2;
    m_root.height = 40;
    m_root.iconSize = 18;
    m_other.font = font();
    m_other.font.setPointSizeF(13);
    m_other.font.setWeight(QFont::Medium);
    m_other.ink = QColor::fromRgba(kNodeInk);
    m_other.border = QColor::fromRgba(kNodeBorder);
    m_other.background = Qt::white;
    m_rootIcon = note_detail_icons::pixmap(Glyph::target, QColor::fromRgba(kRootBorder), 18);
    m_branchIcon = note_detail_icons::pixmap(Glyph::folderOpen, QColor::fromRgba(kNodeIcon), 14);
    m_leafIcon = note_detail_icons::pixmap(Glyph::circle, QColor::fromRgba(kNodeIcon), 14);
  }

  // Replaces all boxes and guides. An explicit stack takes the place of recursion, and `root` is
  // only read during the call, since each box gets what it needs from its label.
  void setTree(const MindMapTreeNode& root) {
    qDeleteAll(findChildren<MindmapNodeBox*>(Qt::FindDirectChildrenOnly));
    m_guides.clear();

    struct Pending {
      const MindMapTreeNode* node;
      int depth;
      // An index into `placed`, not a pointer, because that vector moves its elements as it grows;
      // -1 marks the root.
      int parent;
    };
    struct Placed {
      QRect rect;
      // Overwritten by each direct child in turn, so it ends up at the last one; -1 means no
      // children.
      int lastChildCentre = -1;
    };
    std::vector<Placed> placed;
    std::vector<Pending> stack{{&root, 0, -1}};
    // The top of the free space. The root lands at y = 12 + 4 = 16 and is 40 high, which moves
    // this to 60; the next box starts at 64, so neighbours are 8 px apart.
    int y = kCanvasPadding;
    int right = 0;
    while (!stack.empty()) {
      const Pending item = stack.back();
      stack.pop_back();
      const bool isRoot = item.depth == 0;
      const QPixmap& icon = isRoot                            ? m_rootIcon
                            : item.node->children().isEmpty() ? m_leafIcon
                                                              : m_branchIcon;
      auto* box = new MindmapNodeBox(item.node->label(), isRoot ? m_root : m_other, icon, this);
      y += kSpacing;
      box->move(kCanvasPadding + item.depth * kIndent, y);
      y += box->height() + kSpacing;
      right = std::max(right, box->geometry().right());
      const QRect rect = box->geometry();
      if (item.parent >= 0) {
        const int centre = rect.center().y();
        // With the root's left edge at 12, the guide runs at x = 22 and a child starts at 32,
        // giving a 10 px stub.
        const int guideX = placed[item.parent].rect.left() + kIndent / 2;
        m_guides.append(QLine(guideX, centre, rect.left(), centre));
        placed[item.parent].lastChildCentre = centre;
      }
      placed.push_back({rect, -1});
      const int index = static_cast<int>(placed.size()) - 1;
      const auto& children = item.node->children();
      // Pushed in reverse so that the first child is popped first and its whole subtree is placed
      // before its next sibling.
      for (auto it = children.crbegin(); it != children.crend(); ++it) {
        stack.push_back({&*it, item.depth + 1, index});
      }
    }
    for (const Placed& parent : placed) {
      if (parent.lastChildCentre >= 0) {
        // The vertical line can wait until now because the last child's centre is known only after
        // the walk. It starts just under the parent and stops level with the last direct child,
        // not with deeper descendants.
        const int x = parent.rect.left() + kIndent / 2;
        m_guides.append(QLine(x, parent.rect.bottom() + 1, x, parent.lastChildCentre));
      }
    }
    // QRect::right() is the last pixel inside the rectangle, hence the + 1. A lone root gives a
    // height of 60 + 12 = 72.
    setFixedSize(right + 1 + kCanvasPadding, y + kCanvasPadding);
    update();
  }

protected:
  // Qt paints a parent before its child widgets, so the lines lie behind the boxes.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(QPen(QColor::fromRgba(kGuide), 1));
    p.drawLines(m_guides);
  }

private:
  BoxStyle m_root;
  BoxStyle m_other;
  QPixmap m_rootIcon, m_branchIcon, m_leafIcon;
  QList<QLine> m_guides;
};

MindmapTabView::MindmapTabView(QString title, std::optional<QString> mindmapJson,
                               std::function<void()> shareAction, QWidget* parent)
    : QWidget(parent), m_shareAction(std::move(shareAction)), m_tree(QString()) {
  setObjectName(QStringLiteral("mindmap_tab_view"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("mindmap_tab_scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);

  auto* page = new QWidget(scroll);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);

  // The title and the share button wrap onto two lines in a narrow window.
  auto* headerBox = new QWidget(page);
  auto* header = new ChatFlowLayout(headerBox, 8);
  header->setContentsMargins(0, 0, 0, 0);
  auto* titleGroup = new QWidget(headerBox);
  auto* titleRow = new QHBoxLayout(titleGroup);
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(8);
  auto* treeIcon = new QLabel(titleGroup);
  treeIcon->setPixmap(note_detail_icons::pixmap(Glyph::tree, QColor::fromRgba(kRootBorder), 22));
  titleRow->addWidget(treeIcon);
  auto* heading = new QLabel(QStringLiteral("Visual Mind Map"), titleGroup);
  heading->setObjectName(QStringLiteral("mindmap_heading"));
  heading->setStyleSheet(ui::fontSizeCss(18) + QStringLiteral(" font-weight: 700;"));
  titleRow->addWidget(heading);
  header->addWidget(titleGroup);
  auto* share = new QPushButton(QStringLiteral("Bagikan / Ekspor Catatan"), headerBox);
  share->setObjectName(QStringLiteral("mindmap_share_btn"));
  share->setIcon(note_detail_icons::icon(Glyph::share, Qt::white, 18));
  connect(share, &QPushButton::clicked, this, [this] {
    if (m_shareAction) m_shareAction();
  });
  header->addWidget(share);
  column->addWidget(headerBox);

  auto* treeBox = new QFrame(page);
  treeBox->setObjectName(QStringLiteral("mindmap_tree_root"));
  treeBox->setMinimumWidth(320);
  treeBox->setStyleSheet(
      QStringLiteral("QFrame#mindmap_tree_root { background: #F3F4F6; "
                     "border: 1px solid #D1D5DB; border-radius: 12px; }"));
  auto* boxLayout = new QVBoxLayout(treeBox);
  boxLayout->setContentsMargins(1, 1, 1, 1);
  m_treeScroll = new QScrollArea(treeBox);
  m_treeScroll->setObjectName(QStringLiteral("mindmap_tree_scroll"));
  m_treeScroll->setFrameShape(QFrame::NoFrame);
  m_treeScroll->setWidgetResizable(false);
  m_treeScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_treeScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_treeScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  m_treeScroll->viewport()->setAutoFillBackground(false);
  m_canvas = new MindmapCanvas(m_treeScroll);
  m_treeScroll->setWidget(m_canvas);
  // The scroll area fills its widget's background; the box's grey should show through.
  m_canvas->setAutoFillBackground(false);
  boxLayout->addWidget(m_treeScroll);
  column->addWidget(treeBox);
  column->addStretch(1);
  scroll->setWidget(page);

  setContent(std::move(title), std::move(mindmapJson));
}

// A blank title is replaced first, because the parser uses the title as the label of a root that
// has none.
void MindmapTabView::setContent(QString title, std::optional<QString> mindmapJson) {
  if (title.trimmed().isEmpty()) {
    title = QStringLiteral("Catatan");
  }
  m_tree = MindMapTreeNode::parseJsonOrFallback(std::move(mindmapJson), title);
  m_canvas->setTree(m_tree);
  // The box grows with the tree; only its width scrolls.
  m_treeScroll->setFixedHeight(m_canvas->height() +
                               m_treeScroll->horizontalScrollBar()->sizeHint().height());
}

}  // namespace kivo
