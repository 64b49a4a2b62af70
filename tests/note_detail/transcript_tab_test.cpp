// The Transcript tab: talk-time shares and their bar, the in-transcript search, a tap moving
// the shared position through the offset map, and the tile being played while audio runs.
#include "features/note_detail/audio_sync_controller.h"
#include "features/note_detail/talk_time_bar.h"
#include "features/note_detail/transcript_list_model.h"
#include "features/note_detail/transcript_tab_view.h"
#include "test_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>

using namespace kivo;

namespace {

// The text defaults to a filler word for tests that look only at speakers and times.
TranscriptSegmentDto seg(const QString& speaker, qint64 start, qint64 end,
                         const QString& text = QStringLiteral("kata")) {
  TranscriptSegmentDto s;
  s.speaker = speaker;
  s.startMs = start;
  s.endMs = end;
  s.text = text;
  return s;
}

// 0–2 s kept, 2–5 s dropped, 5–8 s kept: trimmed 5 s of an 8 s recording.
VadOffsetMap threeSecondCut() {
  // The first list holds the dropped range, the second the kept pieces as original start and end,
  // then trimmed start and end; the two totals follow. Original 6000 lies in the second piece and
  // maps to 6000 - 5000 + 2000 = 3000.
  return VadOffsetMap({{2000, 5000}}, {{0, 2000, 0, 2000}, {5000, 8000, 2000, 5000}}, 8000, 5000);
}

// A long meeting: `count` segments of two seconds, two speakers taking turns.
QList<TranscriptSegmentDto> meeting(int count) {
  QList<TranscriptSegmentDto> out;
  for (int i = 0; i < count; ++i) {
    // Segment i covers i * 2000 to i * 2000 + 2000 ms, so a time divided by 2000 gives its
    // unfiltered row. Even rows belong to Ana, odd ones to Budi.
    out << seg(i % 2 ? QStringLiteral("Budi") : QStringLiteral("Ana"), i * 2000LL,
               i * 2000LL + 2000, QStringLiteral("Kalimat nomor %1 tentang anggaran").arg(i));
  }
  return out;
}

// Wraps one shown view per test and finds its parts by object name, text or type, so the tests
// work on the widgets a user would see.
struct Tab {
  TranscriptTabView view;
  Tab() {
    view.resize(480, 640);
    view.show();
    // Visibility, row rectangles and mouse clicks are only meaningful once the window is really on
    // screen with its layout done.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
  }
  QLineEdit* search() {
    return view.findChild<QLineEdit*>(QStringLiteral("in_transcript_search_input"));
  }
  // Found by its wording. The label is returned whether or not it is visible, so callers check
  // that separately.
  QLabel* emptyText() {
    for (QLabel* label : view.findChildren<QLabel*>()) {
      if (label->text() == QStringLiteral("Tidak ada segmen transkrip yang ditemukan.")) {
        return label;
      }
    }
    return nullptr;
  }
  QListView* list() { return view.findChild<QListView*>(); }
  TalkTimeBar* bar() { return view.findChild<TalkTimeBar*>(QStringLiteral("talk_time_bar")); }
  // Reads the model attached to the list, so it gives the rows left after filtering, in display
  // order.
  QStringList speakersListed() {
    QStringList out;
    QAbstractItemModel* model = list()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      out << model->index(row, 0).data(TranscriptListModel::SpeakerRole).toString();
    }
    return out;
  }
  void tapRow(int row) {
    const QModelIndex index = list()->model()->index(row, 0);
    // A row outside the viewport has a rectangle outside it too, and a click there would miss, so
    // the row is scrolled into view first.
    list()->scrollTo(index);
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                      list()->visualRect(index).center());
  }
  // Asks the model rather than the painted tiles, so it also finds a marked row that is scrolled
  // out of sight. -1 means no row is marked.
  int playingRow() {
    QAbstractItemModel* model = list()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      if (model->index(row, 0).data(TranscriptListModel::PlayingRole).toBool()) return row;
    }
    return -1;
  }
  // visualRect() is in viewport coordinates. A partly visible row counts as in view.
  bool rowInView(int row) {
    const QRect rect = list()->visualRect(list()->model()->index(row, 0));
    return list()->viewport()->rect().intersects(rect);
  }
};

}  // namespace

class TranscriptTabTest : public QObject {
  Q_OBJECT

private slots:
  // Weights are shares in tenths of a percent, raised to at least 1: 75.0 % gives 750, while 0.0 %
  // gives 1 so that the speaker keeps a block.
  void talkTimeBar_data() {
    QTest::addColumn<QList<TranscriptSegmentDto>>("segments");
    QTest::addColumn<QStringList>("legend");
    QTest::addColumn<QList<int>>("weights");
    QTest::addColumn<QString>("accessible");
    QTest::newRow("3 s and 1 s give 75 and 25")
        << QList{seg("Ana", 0, 3000), seg("Budi", 3000, 4000)}
        << QStringList{"Ana: 75.0%", "Budi: 25.0%"} << QList<int>{750, 250}
        << "Rasio bicara pembicara: Ana 75.0 persen, Budi 25.0 persen";
    // Ana's two segments add up to 3000 + 1000 = 4000 ms. Budi's negative length counts as 0
    // instead of reducing the total, and speakers stay in order of first appearance.
    QTest::newRow("an end before the start counts nothing but keeps its speaker")
        << QList{seg("Ana", 0, 3000), seg("Budi", 5000, 4000), seg("Ana", 6000, 7000)}
        << QStringList{"Ana: 100.0%", "Budi: 0.0%"} << QList<int>{1000, 1}
        << "Rasio bicara pembicara: Ana 100.0 persen, Budi 0.0 persen";
    // With a total of 0 there is nothing to divide by, so the shares are defined as 0.0 and the
    // bar is split evenly.
    QTest::newRow("zero total: every speaker 0.0, equal weights")
        << QList{seg("Ana", 100, 100), seg("Budi", 200, 200), seg("Citra", 300, 300)}
        << QStringList{"Ana: 0.0%", "Budi: 0.0%", "Citra: 0.0%"} << QList<int>{1, 1, 1}
        << "Rasio bicara pembicara: Ana 0.0 persen, Budi 0.0 persen, Citra 0.0 persen";
    // Budi speaks 4 of 10,000 ms. That rounds to 0.0 % and a weight of 0, which is raised to 1;
    // Ana's 99.96 % rounds up to 100.0.
    QTest::newRow("0.04 percent still gets a block")
        << QList{seg("Ana", 0, 9996), seg("Budi", 9996, 10000)}
        << QStringList{"Ana: 100.0%", "Budi: 0.0%"} << QList<int>{1000, 1}
        << "Rasio bicara pembicara: Ana 100.0 persen, Budi 0.0 persen";
    // 79.95 becomes 80.0 and 20.05 becomes 20.1, so the shares add up to 100.1 and the weights to
    // 1001. Nothing forces the sum back to 100.
    QTest::newRow("a share ending in .x5 rounds half away from zero")
        << QList{seg("Ana", 0, 7995), seg("Budi", 7995, 10000)}
        << QStringList{"Ana: 80.0%", "Budi: 20.1%"} << QList<int>{800, 201}
        << "Rasio bicara pembicara: Ana 80.0 persen, Budi 20.1 persen";
  }
  void talkTimeBar() {
    QFETCH(QList<TranscriptSegmentDto>, segments);
    QFETCH(QStringList, legend);
    QFETCH(QList<int>, weights);
    QFETCH(QString, accessible);
    Tab tab;
    tab.view.setSegments(segments);
    TalkTimeBar* bar = tab.bar();
    QVERIFY(bar);
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->legendTexts(), legend);
    QCOMPARE(bar->weights(), weights);
    QCOMPARE(bar->accessibleName(), accessible);

    // The blocks fill the bar side by side, each at least a pixel wide, in proportion.
    const QList<QRect> blocks = bar->blockRects();
    QCOMPARE(blocks.size(), weights.size());
    int total = 0;
    for (int i = 0; i < blocks.size(); ++i) {
      QVERIFY2(blocks[i].width() >= 1, qPrintable(QString::number(i)));
      QCOMPARE(blocks[i].height(), 10);
      // QRect::right() is the last column inside the rectangle, so a neighbour without gap or
      // overlap starts one further.
      if (i > 0) QCOMPARE(blocks[i].left(), blocks[i - 1].right() + 1);
      total += blocks[i].width();
    }
    QCOMPARE(total, blocks.last().right() - blocks.first().left() + 1);
    const int weightSum = std::accumulate(weights.begin(), weights.end(), 0);
    for (int i = 0; i < blocks.size(); ++i) {
      // The tolerance of two pixels covers rounding and the minimum width. In a 400-pixel bar, a
      // weight of 1 out of 1001 would be 0.4 pixel, yet it is drawn at least one pixel wide.
      const double expected = double(total) * weights[i] / weightSum;
      QVERIFY2(std::abs(blocks[i].width() - expected) <= 2.0,
               qPrintable(QStringLiteral("block %1: %2 px, expected %3")
                              .arg(i).arg(blocks[i].width()).arg(expected)));
    }
  }

  void sixthSpeakerReusesTheFirstColour() {
    QList<TranscriptSegmentDto> segments;
    const QStringList speakers{"A", "B", "C", "D", "E", "F"};
    // Everyone speaks for one second, so the six blocks are about equal and each is wide enough to
    // sample at its centre.
    for (int i = 0; i < speakers.size(); ++i) segments << seg(speakers[i], i * 1000, i * 1000 + 1000);
    Tab tab;
    tab.view.setSegments(segments);
    TalkTimeBar* bar = tab.bar();
    // The block rectangles are in the bar's coordinates, so they address the image directly as
    // long as the device pixel ratio is 1.
    const QImage painted = bar->grab().toImage();
    // Five distinct colours, then the first again: the sixth speaker wraps round to the start of
    // the palette.
    const QList<QRgb> palette{0xFF1A73E8, 0xFF1E8E3E, 0xFFF9AB00, 0xFFD93025, 0xFF9334E6,
                              0xFF1A73E8};
    const QList<QRect> blocks = bar->blockRects();
    QCOMPARE(blocks.size(), 6);
    for (int i = 0; i < 6; ++i) {
      QCOMPARE(QColor(painted.pixel(blocks[i].center())), QColor::fromRgba(palette[i]));
    }
  }

  void withoutSegmentsOnlyTheEmptyTextShows() {
    Tab tab;
    tab.view.setSegments({});
    QVERIFY(!tab.bar()->isVisible());
    QVERIFY(tab.emptyText() && tab.emptyText()->isVisible());
    QVERIFY(!tab.list()->isVisible());
    QCOMPARE(tab.search()->placeholderText(), QStringLiteral("Cari kata dalam transkrip..."));
  }

  // The query is trimmed and compared without regard to case, against both the speaker and the
  // text. Spaces alone therefore amount to no filter.
  void searchFiltersTiles_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("speakers");
    QTest::newRow("spaces only list everything") << "   " << QStringList{"Ana", "Budi", "Ana", ""};
    QTest::newRow("speaker name only, any case")
        << "  BUDI " << QStringList{"Budi"};
    QTest::newRow("text, any case") << "anggaran" << QStringList{"Ana", ""};
    QTest::newRow("no match") << "zzz" << QStringList{};
  }
  void searchFiltersTiles() {
    QFETCH(QString, query);
    QFETCH(QStringList, speakers);
    Tab tab;
    tab.view.setSegments({seg("Ana", 0, 3000, "Pembukaan rapat"),
                          seg("Budi", 3000, 4000, "Saya setuju"),
                          seg("Ana", 4000, 5000, "Soal ANGGARAN"),
                          seg("", 5000, 6000, "anggaran lagi")});
    // Taken before typing, to show afterwards that the filter leaves the shares alone.
    const QStringList legendBefore = tab.bar()->legendTexts();
    // The characters arrive one by one, and the list is compared straight afterwards, so filtering
    // has to happen within each key event and not after a delay.
    QTest::keyClicks(tab.search(), query);
    QCOMPARE(tab.speakersListed(), speakers);
    // Tiles are keyed by their place in the filtered list.
    QAbstractItemModel* model = tab.list()->model();
    // For "anggaran" the third and fourth segments remain, and their keys are numbered 0 and 1,
    // not 2 and 3.
    for (int row = 0; row < model->rowCount(); ++row) {
      QCOMPARE(model->index(row, 0).data(TranscriptListModel::TileKeyRole).toString(),
               QStringLiteral("transcript_seg_tile_%1").arg(row));
    }
    // Exactly one of the empty text and the list is visible at any time.
    QCOMPARE(tab.emptyText()->isVisible(), speakers.isEmpty());
    QCOMPARE(tab.list()->isVisible(), !speakers.isEmpty());
    // The talk-time bar always covers the whole transcript.
    QVERIFY(tab.bar()->isVisible());
    QCOMPARE(tab.bar()->legendTexts(), legendBefore);
  }

  // A segment without a speaker gets the letter S, and a lower-case name gives a capital. The text
  // read out keeps the name as written and the times in original milliseconds.
  void tileShowsAvatarLetterAndReadsOutItsSegment() {
    Tab tab;
    tab.view.setSegments({seg("", 0, 1500, "Halo"), seg("ana", 1500, 2000, "Hai")});
    QAbstractItemModel* model = tab.list()->model();
    QCOMPARE(model->index(0, 0).data(TranscriptListModel::AvatarLetterRole).toString(), "S");
    QCOMPARE(model->index(1, 0).data(TranscriptListModel::AvatarLetterRole).toString(), "A");
    QCOMPARE(model->index(1, 0).data(Qt::AccessibleTextRole).toString(),
             QStringLiteral("ana, 1500 - 2000 ms: Hai"));
  }

  void tapSeeksThroughTheOffsetMap() {
    Tab tab;
    AudioSyncController controller(threeSecondCut());
    tab.view.setAudioController(&controller);
    tab.view.setSegments({seg("Ana", 0, 2000), seg("Budi", 6000, 7000), seg("Ana", 7000, 8000)});
    QSignalSpy activated(&tab.view, &TranscriptTabView::segmentActivated);

    tab.tapRow(1);
    QCOMPARE(controller.currentTrimmedMs(), 3000);  // original 6 s lies 3 s after the cut
    QCOMPARE(controller.currentOriginalMs(), 6000);
    QCOMPARE(activated.count(), 1);
    // The signal carries the time in the original recording, not the trimmed position 3000 that
    // the controller moved to.
    QCOMPARE(activated.at(0).at(0).toLongLong(), 6000);

    // Enter on the current tile does the same.
    tab.list()->setFocus();
    // Making a tile current must not seek or emit by itself: the count of 2 below leaves room only
    // for the Enter key.
    tab.list()->setCurrentIndex(tab.list()->model()->index(2, 0));
    QTest::keyClick(tab.list(), Qt::Key_Return);
    // The third segment starts at original 7000, which maps to 7000 - 5000 + 2000 = 4000.
    QCOMPARE(controller.currentTrimmedMs(), 4000);
    QCOMPARE(activated.count(), 2);

    // A replaced controller is the one that moves; the old one is left alone.
    AudioSyncController replacement;
    tab.view.setAudioController(&replacement);
    tab.tapRow(0);
    QCOMPARE(replacement.currentTrimmedMs(), 0);
    QCOMPARE(controller.currentTrimmedMs(), 4000);
    // Without a controller nothing can be moved, but a tap still emits segmentActivated. The four
    // signals are the taps on rows 1 and 0, Enter, and this last tap.
    tab.view.setAudioController(nullptr);
    tab.tapRow(1);
    QCOMPARE(activated.count(), 4);
  }

  void playingTileIsMarkedAndKeptInView() {
    Tab tab;
    AudioSyncController controller(threeSecondCut());
    tab.view.setAudioController(&controller);
    // 600 segments of two seconds make 20 minutes, far more rows than fit in the window, so the
    // scrolling can be observed.
    tab.view.setSegments(meeting(600));

    // Not playing: tiles do not follow the position.
    controller.seekTrimmedMs(900);
    QCOMPARE(tab.playingRow(), -1);

    // Turning playback on marks the tile at the present position, 900 ms, at once, without waiting
    // for the next move.
    tab.view.setPlaybackActive(true);
    QCOMPARE(tab.playingRow(), 0);
    // Trimmed 3 s is original 6 s: the fourth segment (6–8 s).
    controller.seekTrimmedMs(3000);
    QCOMPARE(tab.playingRow(), 3);
    // A controller without a map, replaced while playing; far down the list.
    AudioSyncController plain;
    tab.view.setAudioController(&plain);
    // Without a map the trimmed and original times are equal, so 1,100,500 falls in segment 550,
    // which starts at 1,100,000.
    plain.seekTrimmedMs(1100500);
    const int far = tab.playingRow();
    QCOMPARE(tab.list()->model()->index(far, 0).data(TranscriptListModel::StartMsRole)
                 .toLongLong(),
             1100000);
    // Polled because the list need not have finished scrolling when the seek returns. The check on
    // row 0 then proves that it moved.
    QTRY_VERIFY(tab.rowInView(far));
    QVERIFY(!tab.rowInView(0));

    // Under a search the mark follows the filtered rows.
    QTest::keyClicks(tab.search(), "budi");
    // 1,102,500 lies in segment 551, one of Budi's. Among his rows alone it is row 275, so an
    // unfiltered index would point past the end of the 300 rows listed.
    plain.seekTrimmedMs(1102500);
    QCOMPARE(tab.list()->model()->index(tab.playingRow(), 0)
                 .data(TranscriptListModel::StartMsRole).toLongLong(),
             1102000);

    tab.view.setPlaybackActive(false);
    QCOMPARE(tab.playingRow(), -1);
  }

  // Revealing a segment makes it the current, selected and visible row, even if the search has to
  // be cleared for that.
  void searchLandingRevealsTheSegment() {
    Tab tab;
    tab.view.setSegments(meeting(400));
    QTest::keyClicks(tab.search(), "Budi");
    // Ana's segment at 600 s is hidden by the search: the search gives way.
    tab.view.revealSegmentAtOriginalMs(600500);
    // 600,500 lies in segment 300, an even one and therefore Ana's, which the "Budi" filter hides.
    QCOMPARE(tab.search()->text(), QString());
    const QModelIndex current = tab.list()->currentIndex();
    QCOMPARE(current.data(TranscriptListModel::StartMsRole).toLongLong(), 600000);
    QVERIFY(tab.list()->selectionModel()->isSelected(current));
    QTRY_VERIFY(tab.rowInView(current.row()));
    // Past the end: the last segment.
    tab.view.revealSegmentAtOriginalMs(5000000);
    // The 400 segments end at 800,000 ms. A later time matches none of them and falls back to the
    // last row, 399.
    QCOMPARE(tab.list()->currentIndex().row(), 399);
  }
};

KIVO_TEST_MAIN_GUI(TranscriptTabTest)
#include "transcript_tab_test.moc"
