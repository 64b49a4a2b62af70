// The mind map read from free-form JSON and the Mindmap tab that draws it.
#include "features/note_detail/mindmap_canvas_view.h"
#include "screenshot_check.h"
#include "test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <utility>
#include <vector>

using namespace kivo;

// The json column is stored in a QVariant by newRow and read back by QFETCH, which needs the type
// registered. The macro has to stand outside any namespace and before its first use.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// "Label[child,child[grandchild]]": the whole tree in one comparable line.
QString outline(const MindMapTreeNode& node) {
  QString text = node.label();
  // A leaf prints its bare label, so an expected "Judul" also says that the tree has no children.
  if (!node.children().isEmpty()) {
    QStringList parts;
    // This recurses once per level, which is fine for the small trees it is given here; the walks
    // over hostile trees keep their own stack instead.
    for (const MindMapTreeNode& child : node.children()) parts.append(outline(child));
    text += QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
  }
  return text;
}

// Levels below the root of the deepest node (walked without recursion: trees under test may
// be anything).
int depthOf(const MindMapTreeNode& root) {
  int deepest = 0;
  std::vector<std::pair<const MindMapTreeNode*, int>> pending{{&root, 0}};
  while (!pending.empty()) {
    // The pair is copied out, not referenced, because pop_back destroys the element on the next
    // line.
    const auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    for (const MindMapTreeNode& child : node->children()) pending.push_back({&child, depth + 1});
  }
  return deepest;
}

// Stops at the first node whose label equals the cut marker. A topic that really had that text
// would match as well, so the inputs must not contain it.
bool containsCut(const MindMapTreeNode& root) {
  std::vector<const MindMapTreeNode*> pending{&root};
  while (!pending.empty()) {
    const MindMapTreeNode* node = pending.back();
    pending.pop_back();
    if (node->label() == MindMapTreeNode::kCutLabel) return true;
    for (const MindMapTreeNode& child : node->children()) pending.push_back(&child);
  }
  return false;
}

QString repeated(const QString& part, int times) {
  QString text;
  // Reserving the final size up front avoids repeated regrowth when a part is repeated 100,000
  // times.
  text.reserve(part.size() * times);
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// A chain of `levels` nodes, each the only child of the one before.
QString chain(int levels) {
  // All openings come first and then all closings, so chain(2) is
  // {"label":"n","children":[{"label":"n","children":[]}]}. The innermost node has an empty list,
  // which adds no level of its own.
  return repeated(QStringLiteral("{\"label\":\"n\",\"children\":["), levels) +
         repeated(QStringLiteral("]}"), levels);
}

// A full tree: `breadth` children per node, `levels` levels below the root.
QString fullTree(int breadth, int levels) {
  // The recursion ends in a plain string, so fullTree(2, 1) is an object labelled "n" with two
  // "leaf" children.
  if (levels == 0) return QStringLiteral("\"leaf\"");
  QStringList children;
  // The child text is built once and reused for every sibling, so the calls go only `levels` deep.
  // The text itself still grows by the power: fullTree(8, 6) holds 8^6 = 262,144 leaves.
  const QString child = fullTree(breadth, levels - 1);
  for (int i = 0; i < breadth; ++i) children.append(child);
  return QStringLiteral("{\"label\":\"n\",\"children\":[") + children.join(QLatin1Char(',')) +
         QStringLiteral("]}");
}

// Returns the labels from top to bottom as a screen reader gets them. findChildren follows the
// widget tree rather than the screen, hence the sort. Since y() is relative to a box's parent, the
// order means something only while the boxes share one parent.
QStringList boxNames(const QWidget* view) {
  QStringList names;
  QList<QWidget*> boxes = view->findChildren<QWidget*>(QStringLiteral("mindmap_node_box"));
  std::sort(boxes.begin(), boxes.end(),
            [](const QWidget* a, const QWidget* b) { return a->y() < b->y(); });
  for (const QWidget* box : boxes) names.append(box->accessibleName());
  return names;
}

}  // namespace

// The first three tests, two of them with data tables, exercise MindMapTreeNode alone and need no
// window. The last two build a MindmapTabView and reach its widgets by object name, so renaming an
// object in the view breaks the lookups here.
class MindmapCanvasViewTest : public QObject {
  Q_OBJECT
private slots:
  void readsEveryShape_data() {
    QTest::addColumn<std::optional<QString>>("json");
    QTest::addColumn<QString>("tree");
    using J = std::optional<QString>;
    // "Judul" is the fallback title the test passes in. A row that expects it alone says that the
    // input gave neither a label nor children.
    QTest::newRow("absent") << J() << "Judul";
    QTest::newRow("blank text") << J(" \n\t") << "Judul";
    QTest::newRow("empty text") << J("") << "Judul";
    QTest::newRow("empty object") << J("{}") << "Judul";
    QTest::newRow("not JSON") << J("{oops") << "Judul";
    QTest::newRow("number") << J("42") << "Judul";
    QTest::newRow("JSON null") << J("null") << "Judul";
    QTest::newRow("empty list") << J("[]") << "Judul";
    QTest::newRow("JSON string") << J("\"  Hanya teks \"") << "Hanya teks";
    QTest::newRow("blank JSON string") << J("\"   \"") << "Judul";
    QTest::newRow("root string, children of the top level")
        << J(R"({"root":"Rapat","children":["A",{"title":"B","nodes":["B1"]}]})")
        << "Rapat[A,B[B1]]";
    QTest::newRow("root object, other top-level keys ignored")
        << J(R"({"label":"atas","children":["x"],"root":{"topic":"R","branches":["r1"]}})")
        << "R[r1]";
    // A blank root does not count as a root at all, so the outer object is read as the node, with
    // its own label and children.
    QTest::newRow("blank root string falls through to the object")
        << J(R"({"root":"  ","label":"L","children":["c"]})") << "L[c]";
    QTest::newRow("root of another type falls through") << J(R"({"root":7,"name":"N"})") << "N";
    // The number turns into the text "1", while null and whitespace vanish instead of leaving
    // empty boxes.
    QTest::newRow("null and blank children skipped, number kept")
        << J(R"({"name":"Rapat","subtopics":[1,null,"   "]})") << "Rapat[1]";
    // A list has no label, so the fallback title names the root. The empty object still counts as
    // a topic and is called "Topik"; null and blank text are dropped.
    QTest::newRow("top-level list")
        << J(R"(["Satu",{"topic":"Dua"},{}, null, " "])") << "Judul[Satu,Dua,Topik]";
    QTest::newRow("child object without a label")
        << J(R"({"label":"R","children":[{"children":["c"]}]})") << "R[Subtopik[c]]";
    // An empty string ends the search for a label and leads to the fallback title, whereas the
    // null in the next row lets the search go on to "title".
    QTest::newRow("empty label wins over a later title")
        << J(R"({"label":"","title":"X"})") << "Judul";
    QTest::newRow("null label is passed over") << J(R"({"label":null,"title":"  T  "})") << "T";
    // The first children key that is present and not null decides, even when its value is no list:
    // "nodes" is not consulted and R stays a leaf.
    QTest::newRow("children that is an object hides nodes")
        << J(R"({"label":"R","children":{"a":["x"]},"nodes":["n"]})") << "R";
    QTest::newRow("null children is passed over")
        << J(R"({"label":"R","children":null,"nodes":["n"]})") << "R[n]";
    // Booleans and numbers keep their JSON spelling, and an object found where text is expected
    // becomes its compact JSON.
    QTest::newRow("text forms of other values")
        << J(R"({"label":true,"children":[1.5,false,-3,{"text":{"k":1}}]})")
        << R"(true[1.5,false,-3,{"k":1}])";
  }
  void readsEveryShape() {
    QFETCH(std::optional<QString>, json);
    QFETCH(QString, tree);
    QCOMPARE(outline(MindMapTreeNode::parseJsonOrFallback(json, QStringLiteral("Judul"))), tree);
  }

  // Hostile maps: neither the decoder nor the reader may run as deep as the text, and what was
  // cut shows as "…".
  void hostileMapsStayBounded_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("rootLabel");
    // Says whether a "…" must appear. Input that falls back to the title as a whole expects false,
    // since no part of a tree was left out.
    QTest::addColumn<bool>("cut");
    QTest::newRow("chain of 100,000 nodes") << chain(100'000) << "n" << true;
    QTest::newRow("100,000 nested lists")
        << repeated("[", 100'000) + repeated("]", 100'000) << "Judul" << false;
    QTest::newRow("100,000 nested objects")
        << repeated("{\"a\":", 100'000) + "1" + repeated("}", 100'000) << "Judul" << false;
    // Nothing closes these brackets, so the text is not valid JSON and ends as the bare title.
    QTest::newRow("unterminated nesting")
        << repeated("[{\"children\":", 100'000) << "Judul" << false;
    // 4,999 topics with a trailing comma and one without make 5,000 and keep the list valid.
    QTest::newRow("5,000 topics") << "[" + repeated("\"t\",", 4999) + "\"t\"]"
                                  << "Judul" << true;
    // Counted in full this tree has 1 + 8 + 64 + … + 8^6 = 299,593 nodes.
    QTest::newRow("8 children per node, 6 levels") << fullTree(8, 6) << "n" << true;
    // The brackets and quotes add four characters to kMaxJsonChars letters, which puts the text
    // just over the cap.
    QTest::newRow("text over the size cap")
        << "[\"" + QString(MindMapTreeNode::kMaxJsonChars, QLatin1Char('a')) + "\"]"
        << "Judul" << false;
  }
  void hostileMapsStayBounded() {
    QFETCH(QString, json);
    QFETCH(QString, rootLabel);
    QFETCH(bool, cut);
    const MindMapTreeNode tree =
        MindMapTreeNode::parseJsonOrFallback(json, QStringLiteral("Judul"));
    QCOMPARE(tree.label(), rootLabel);
    QVERIFY2(tree.nodeCount() <= MindMapTreeNode::kMaxNodes,
             qPrintable(QString::number(tree.nodeCount())));
    // The extra level is for the "…" nodes, which hang below the deepest labels that are kept.
    QVERIFY(depthOf(tree) <= MindMapTreeNode::kMaxDepth + 1);
    QCOMPARE(containsCut(tree), cut);
  }

  void cutsAreMarkedWhereTheyHappen() {
    // A chain keeps exactly kMaxDepth levels of labels below the root, then one "…".
    const MindMapTreeNode deep = MindMapTreeNode::parseJsonOrFallback(chain(40), "Judul");
    const MindMapTreeNode* node = &deep;
    for (int level = 0; level < MindMapTreeNode::kMaxDepth; ++level) {
      QCOMPARE(node->label(), QStringLiteral("n"));
      QCOMPARE(node->children().size(), 1);
      node = &node->children().first();
    }
    // After the loop `node` stands at depth kMaxDepth, the last level that keeps its label, and
    // its only child is the marker.
    QCOMPARE(outline(*node), QStringLiteral("n[…]"));
    // Exactly at the cap nothing is cut.
    QVERIFY(!containsCut(
        MindMapTreeNode::parseJsonOrFallback(chain(MindMapTreeNode::kMaxDepth + 1), "Judul")));

    // A broad list keeps its first topics in order and ends in "…".
    const MindMapTreeNode broad =
        MindMapTreeNode::parseJsonOrFallback("[" + repeated("\"t\",", 1999) + "\"last\"]", "Judul");
    // The input has 2,000 topics. The loose lower bound shows that the cap is not reached far too
    // early without tying the test to its exact value.
    QVERIFY(broad.children().size() > 900);
    // The input ends in "last", so finding the marker here proves that the tail was dropped and
    // not the front.
    QCOMPARE(broad.children().last().label(), MindMapTreeNode::kCutLabel);
    QCOMPARE(broad.children().first().label(), QStringLiteral("t"));
    // Once the budget is spent, each parent still open shows it was cut, root included.
    const MindMapTreeNode nested = MindMapTreeNode::parseJsonOrFallback(
        "[{\"label\":\"a\",\"children\":[" + repeated("\"t\",", 1999) + "\"t\"]},\"b\"]", "Judul");
    // "a" uses up the node budget with its 2,000 children, so the root's second child is a marker
    // in place of "b".
    QCOMPARE(nested.children().size(), 2);
    QCOMPARE(nested.children().at(0).children().last().label(), MindMapTreeNode::kCutLabel);
    QCOMPARE(nested.children().at(1).label(), MindMapTreeNode::kCutLabel);
    QVERIFY(nested.nodeCount() <= MindMapTreeNode::kMaxNodes);
  }

  void tabShowsHeaderAndTree() {
    // The callback captures this by reference, so it is declared before the view and outlives it.
    int shares = 0;
    MindmapTabView view(
        QStringLiteral("Rapat"),
        QStringLiteral(
            R"({"root":"Rapat Q3","children":["<b>A</b>",{"title":"B","nodes":["B1"]}]})"),
        [&shares] { ++shares; });
    view.resize(600, 500);
    view.show();
    // The boxes get their final positions from the layout, and the comparisons of x and y below
    // depend on those.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* share = view.findChild<QPushButton*>(QStringLiteral("mindmap_share_btn"));
    QVERIFY(share);
    QCOMPARE(share->text(), QStringLiteral("Bagikan / Ekspor Catatan"));
    QVERIFY(share->isEnabled());
    share->click();
    QCOMPARE(shares, 1);
    auto* heading = view.findChild<QLabel*>(QStringLiteral("mindmap_heading"));
    QVERIFY(heading);
    QCOMPARE(heading->text(), QStringLiteral("Visual Mind Map"));

    auto* treeRoot = view.findChild<QWidget*>(QStringLiteral("mindmap_tree_root"));
    QVERIFY(treeRoot);
    QVERIFY(treeRoot->minimumWidth() >= 320);
    // Pre-order, labels as typed (markup is not interpreted).
    QCOMPARE(boxNames(&view), (QStringList{"Rapat Q3", "<b>A</b>", "B", "B1"}));
    QList<QWidget*> boxes = view.findChildren<QWidget*>(QStringLiteral("mindmap_node_box"));
    // Sorted by height, the indexes follow the names checked above: 0 is the root, 1 is A, 2 is B
    // and 3 is B1.
    std::sort(boxes.begin(), boxes.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    // Children sit 20 px in from their parent.
    QCOMPARE(boxes[1]->x() - boxes[0]->x(), 20);
    QCOMPARE(boxes[3]->x() - boxes[2]->x(), 20);
    QCOMPARE(boxes[2]->x(), boxes[1]->x());
    KIVO_VERIFY_SCREENSHOT(view, "mindmap_tab",
                           {"mindmap_heading", "mindmap_share_btn", "mindmap_tree_root"});

    // New content replaces the boxes; an empty title reads "Catatan".
    view.setContent(QString(), std::nullopt);
    // No event loop runs between the two calls, so old boxes merely queued for deletion, but still
    // children of the view, would show up here.
    QCOMPARE(boxNames(&view), QStringList{"Catatan"});
  }

  void wideMapScrollsSidewaysAndLargeMapDraws() {
    MindmapTabView view(
        QStringLiteral("Rapat"),
        [] {
          // 8 × 8 × 8 … is cut at the node cap: about a thousand boxes.
          return fullTree(8, 6);
        }(),
        [] {});
    view.resize(360, 600);
    view.show();
    // Each node has one box, the "…" nodes included.
    QCOMPARE(view.findChildren<QWidget*>(QStringLiteral("mindmap_node_box")).size(),
             view.tree().nodeCount());
    QVERIFY(view.tree().nodeCount() > 900);
    QVERIFY(boxNames(&view).contains(MindMapTreeNode::kCutLabel));
    // Grabbing renders the whole view, so every visible part of the large map is really painted
    // once.
    QVERIFY(!view.grab().isNull());

    view.setContent(QStringLiteral("Rapat"), chain(40));
    auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("mindmap_tree_scroll"));
    QVERIFY(scroll);
    // The scroll range is known only after the layout has run in the event loop, hence the retry.
    // Each level of the chain moves 20 px in, which outgrows the 360 px view.
    QTRY_VERIFY(scroll->horizontalScrollBar()->maximum() > 0);
    // The box is as tall as the tree: only its width scrolls.
    QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);

    // A label of any length keeps its box to a readable width; the reader still gets it whole.
    const QString longLabel(200'000, QLatin1Char('x'));
    view.setContent(QStringLiteral("Rapat"), "[\"" + longLabel + "\"]");
    const QList<QWidget*> boxes = view.findChildren<QWidget*>(QStringLiteral("mindmap_node_box"));
    // One box is the root with the fallback title, the other the single long topic.
    QCOMPARE(boxes.size(), 2);
    for (const QWidget* box : boxes)
      QVERIFY2(box->width() < 600, qPrintable(QString::number(box->width())));
    QVERIFY(boxNames(&view).contains(longLabel));
  }
};

// The test class is declared in this .cpp, so its moc output has to be included after it.
KIVO_TEST_MAIN_GUI(MindmapCanvasViewTest)
#include "mindmap_canvas_view_test.moc"
