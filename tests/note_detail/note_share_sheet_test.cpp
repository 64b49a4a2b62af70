// The note's share sheet: what each entry copies, the Google Docs hand-off, saving as files,
// and the export formats behind them.
#include "features/note_detail/note_share_sheet.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/snackbar.h"
#include "features/note_detail/note_export_formats.h"
#include "screenshot_check.h"
#include "test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <limits>

using namespace kivo;
using namespace std::chrono_literals;

using Segments = QList<TranscriptSegmentDto>;
// QTest stores table columns through Qt's meta-type system, so the optional summary and mindmap
// columns need this declaration. It keeps "no value" distinct from an empty string.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Leaving out the confidence gives nullopt, which the JSONL export shows by omitting the key
// altogether.
TranscriptSegmentDto segment(QString speaker, qint64 startMs, qint64 endMs, QString text,
                             std::optional<double> confidence = std::nullopt) {
  // The fields are filled by position. Start and end have the same type, so swapping them would
  // still compile.
  return TranscriptSegmentDto{std::move(speaker), startMs, endMs, std::move(text), confidence};
}

// The first text holds quotation marks to exercise JSON escaping, and only the second segment has
// a confidence, so one fixture covers both forms of a JSONL line. The SRT and saving tests reuse
// it.
const Segments kTwoSegments{segment("Budi", 1000, 2500, "Halo \"semua\""),
                            segment("Sari", 3000, 4000, "Baik", 0.75)};
// Plain literals: moc misreads a backslash inside a raw string.
const QString kTwoSegmentsJsonl =
    "{\"speaker\":\"Budi\",\"start_ms\":1000,\"end_ms\":2500,\"text\":\"Halo \\\"semua\\\"\"}\n"
    "{\"speaker\":\"Sari\",\"start_ms\":3000,\"end_ms\":4000,\"text\":\"Baik\",\"confidence\":0."
    "75}";

// A file that cannot be opened reads as "<missing>", so a comparison cannot mistake it for an
// empty file.
QString readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                        : QStringLiteral("<missing>");
}

// Returns an empty string when no snackbar is up, so a test can poll for a message or assert that
// there is none.
QString snackbarText(const QWidget* window) {
  const ui::Snackbar* bar = ui::Snackbar::current(window);
  return bar ? bar->text() : QString();
}

}  // namespace

// The file dialog and the snackbar are looked up from m_window, and every sheet is opened on it. A
// new window for each run keeps one test from finding widgets of another.
class NoteShareSheetTest : public QObject {
  Q_OBJECT

  QWidget* m_window = nullptr;

  // The note title is fixed and the rest defaults to absent, so a test passes only what its entry
  // uses. The sheet deletes itself after closing, so tests that look at it later hold it in a
  // QPointer.
  ui::BottomSheet* open(std::optional<QString> mindmap = std::nullopt, Segments segments = {},
                        std::optional<QString> summary = std::nullopt,
                        NoteExportAction exportAction = {}) {
    return showNoteShareSheet(m_window, std::move(mindmap), std::move(exportAction),
                              std::move(segments), std::move(summary), QStringLiteral("Rapat Q3"));
  }

  // Chooses "Simpan sebagai berkas…" and returns the file dialog it opens (null when none).
  QDialog* chooseFile(ui::BottomSheet* sheet) {
    sheet->findChild<QPushButton*>(QStringLiteral("share_save_as_file_tile"))->click();
    QFileDialog* dialog = nullptr;
    (void)QTest::qWaitFor([&] {
      // The lookup is repeated inside the wait because the dialog need not exist yet when click()
      // returns. qWaitFor keeps the event loop running meanwhile.
      dialog = m_window->findChild<QFileDialog*>(QStringLiteral("share_save_as_file_dialog"));
      return dialog != nullptr && dialog->isVisible();
    });
    return dialog;
  }
  // The cast holds because chooseFile() found the object as a QFileDialog. Tests keep the QDialog
  // pointer because accept() is public there but protected in QFileDialog; the virtual call still
  // reaches the file dialog's own version.
  static QFileDialog* files(QDialog* dialog) { return static_cast<QFileDialog*>(dialog); }

private slots:
  // QTest runs this before each test function and again before each data row.
  void init() {
    m_window = new QWidget;
    m_window->resize(480, 900);
    m_window->show();
  }
  // Runs after a failed check too. Deleting the window takes its child widgets with it, including
  // a dialog that a failing test left open.
  void cleanup() {
    delete m_window;
    m_window = nullptr;
  }

  void sheetListsItsEntries() {
    ui::BottomSheet* sheet = open();
    // Lets the event loop lay out and paint the sheet before the picture is taken and the tile
    // positions are read.
    QTest::qWait(50);
    KIVO_VERIFY_SCREENSHOT(
        *m_window, "note_share_sheet",
        {"note_share_title", "share_export_to_gdocs_tile", "share_save_as_file_tile"});
    QCOMPARE(sheet->objectName(), QStringLiteral("note_share_bottom_sheet"));
    QCOMPARE(sheet->findChild<QLabel*>(QStringLiteral("note_share_title"))->text(),
             QStringLiteral("Bagikan: Rapat Q3"));
    QList<QPushButton*> tiles = sheet->findChildren<QPushButton*>();
    // findChildren() follows the object tree, not the screen, so the tiles are sorted from top to
    // bottom. y() is relative to the parent, so this relies on the tiles sharing one.
    std::sort(tiles.begin(), tiles.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    QStringList rows;
    for (const QPushButton* tile : tiles) {
      QStringList texts{tile->objectName()};
      // The three copying entries have no subtitle label, so their rows end after the title.
      for (const char* part : {"share_entry_title", "share_entry_subtitle"}) {
        if (auto* label = tile->findChild<QLabel*>(QLatin1String(part)))
          texts.append(label->text());
      }
      rows.append(texts.join(QStringLiteral(" | ")));
    }
    // The list was built from every push button in the sheet, so an extra, missing or reordered
    // entry fails here as well as a changed text.
    QCOMPARE(rows, (QStringList{
                       "share_copy_markdown_tile | Salin Ringkasan Markdown",
                       "share_export_jsonl_tile | Ekspor Transkrip JSONL",
                       "share_export_mindmap_tile | Ekspor Mindmap JSON",
                       "share_export_to_gdocs_tile | Kirim ke Google Docs | Ekspor ke Google Docs "
                       "di folder Drive workspace",
                       "share_save_as_file_tile | Simpan sebagai berkas… | Markdown, transkrip "
                       "JSONL, mindmap JSON dan subtitle SRT",
                   }));
  }

  // Several rows also supply content that belongs to other tiles. "no summary", for instance, has
  // segments and a mind map yet expects an empty clipboard, which shows that a tile does not fall
  // back on its neighbours' data.
  void copyEntries_data() {
    QTest::addColumn<QString>("tile");
    QTest::addColumn<std::optional<QString>>("summary");
    QTest::addColumn<Segments>("segments");
    QTest::addColumn<std::optional<QString>>("mindmap");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("snackbar");
    using J = std::optional<QString>;
    // The two trailing spaces and the final line feed would be lost if the summary were trimmed on
    // its way to the clipboard.
    const QString summary = QStringLiteral("# Ringkasan\n\n- **Keputusan**: rilis  \n");
    // The odd spacing would disappear if the mind map were parsed and written out again, so it
    // proves the text is passed through unchanged.
    const QString mindmap = QStringLiteral("{ \"root\" : \"R\" }");
    QTest::newRow("summary as it is")
        << "share_copy_markdown_tile" << J(summary) << Segments{} << J() << summary
        << "Ringkasan Markdown disalin ke clipboard";
    QTest::newRow("no summary") << "share_copy_markdown_tile" << J() << kTwoSegments << J(mindmap)
                                << ""
                                << "Ringkasan Markdown disalin ke clipboard";
    QTest::newRow("transcript") << "share_export_jsonl_tile" << J(summary) << kTwoSegments << J()
                                << kTwoSegmentsJsonl << "Transkrip JSONL disalin ke clipboard";
    QTest::newRow("no segments") << "share_export_jsonl_tile" << J(summary) << Segments{} << J()
                                 << ""
                                 << "Transkrip JSONL disalin ke clipboard";
    QTest::newRow("mind map as it is")
        << "share_export_mindmap_tile" << J() << Segments{} << J(mindmap) << mindmap
        << "Mindmap JSON disalin ke clipboard";
    // A missing mind map is copied as an empty JSON object, whereas a missing summary or
    // transcript gives an empty string.
    QTest::newRow("no mind map") << "share_export_mindmap_tile" << J(summary) << kTwoSegments << J()
                                 << "{}"
                                 << "Mindmap JSON disalin ke clipboard";
  }
  void copyEntries() {
    QFETCH(QString, tile);
    QFETCH(std::optional<QString>, summary);
    QFETCH(Segments, segments);
    QFETCH(std::optional<QString>, mindmap);
    QFETCH(QString, clipboard);
    QFETCH(QString, snackbar);
    // Seeds the clipboard with other text. Without it, the rows that expect an empty clipboard
    // could pass although the tile copied nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("sebelumnya"));
    QPointer<ui::BottomSheet> sheet = open(mindmap, segments, summary);
    sheet->findChild<QPushButton*>(tile)->click();
    // Checked without waiting: both the copy and its message must be finished by the time click()
    // returns. Only the closing of the sheet may take longer.
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
    QCOMPARE(snackbarText(m_window), snackbar);
    // The QPointer turns null when the sheet is destroyed, so this waits for deletion and not
    // merely for hiding.
    QTRY_VERIFY(sheet.isNull());
  }

  void googleDocsEntryClosesThenExports() {
    int calls = 0;
    bool sheetOpenDuringExport = true;
    QPointer<ui::BottomSheet> sheet;
    std::optional<ExportGoogleDocResultDto> result = ExportGoogleDocResultDto{
        "n1", "w1", "doc123", "https://docs.google.com/document/d/doc123", {}, {}, {}};
    // The coroutine uses the test's locals by reference, so the test must not end while an export
    // is suspended. The polling and the 100 ms wait below outlast its 20 ms sleep.
    const NoteExportAction action = [&]() -> QCoro::Task<std::optional<ExportGoogleDocResultDto>> {
      ++calls;
      // The sheet counts as closed once it is destroyed or dismissed. The null test comes first so
      // that a deleted sheet is not dereferenced.
      sheetOpenDuringExport = !sheet.isNull() && !sheet->isDismissed();
      // Suspending here makes the result arrive after click() has returned, when the sheet is
      // already closed.
      co_await QCoro::sleepFor(20ms);
      co_return result;
    };
    // The lambda captured the pointer by reference, so it sees this sheet although the action was
    // created earlier.
    sheet = open(std::nullopt, {}, std::nullopt, action);
    sheet->findChild<QPushButton*>(QStringLiteral("share_export_to_gdocs_tile"))->click();
    // The count is already 1 right after the click, so the export has to start within it rather
    // than from a later event.
    QCOMPARE(calls, 1);
    QVERIFY(!sheetOpenDuringExport);
    QTRY_COMPARE(
        snackbarText(m_window),
        QStringLiteral("Google Docs siap: doc123 (https://docs.google.com/document/d/doc123)"));

    // A failed export (none) adds no message of its own: the action reported it.
    ui::Snackbar::hideCurrent(m_window);
    // The action reads result when it resumes, so clearing it makes the second export return none.
    // The first message was hidden beforehand so that it cannot be taken for a new one.
    result.reset();
    sheet = open(std::nullopt, {}, std::nullopt, action);
    sheet->findChild<QPushButton*>(QStringLiteral("share_export_to_gdocs_tile"))->click();
    QTRY_VERIFY(sheet.isNull());
    // The absence of a message cannot be polled for, so the test waits well beyond the 20 ms the
    // export takes.
    QTest::qWait(100);
    QCOMPARE(calls, 2);
    QCOMPARE(snackbarText(m_window), QString());
  }

  // All three typed names must lead to the base name "rapat": a known suffix is replaced, not
  // extended to something like rapat.srt.md.
  void saveAsWritesFourFiles_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("markdown name") << "rapat.md";
    QTest::newRow("another of the four suffixes") << "rapat.srt";
    QTest::newRow("bare name") << "rapat";
  }
  void saveAsWritesFourFiles() {
    QFETCH(QString, typed);
    // Every row writes the same four names and saving refuses names already in use, so the folder
    // has to start empty each time.
    const QString dir = test::freshScratchDir(QStringLiteral("save_as"));
    const Segments segments{segment("Budi", 0, 1500, "Halo"), segment("", 2000, 3000, "Ya")};
    QDialog* dialog = chooseFile(open(QStringLiteral("[\"A\"]"), segments, QStringLiteral("# R")));
    QVERIFY(dialog);
    files(dialog)->selectFile(dir + QLatin1Char('/') + typed);
    // Accepting the dialog makes it emit fileSelected with the chosen path, as a click on its save
    // button would.
    dialog->accept();
    QTRY_COMPARE(snackbarText(m_window),
                 QStringLiteral("Catatan disimpan: rapat.md, .jsonl, .mindmap.json, .srt"));
    // Only the four files: no temporary file is left behind.
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{"rapat.jsonl", "rapat.md", "rapat.mindmap.json", "rapat.srt"}));
    QCOMPARE(readAll(dir + "/rapat.md"), QStringLiteral("# R"));
    // Compared with the exporter's own output, because transcriptJsonl() below pins the format
    // itself.
    QCOMPARE(readAll(dir + "/rapat.jsonl"), note_export::transcriptJsonl(segments));
    QCOMPARE(readAll(dir + "/rapat.mindmap.json"), QStringLiteral("[\"A\"]"));
    // The second segment has no speaker, so its cue carries the bare text without a "Budi: " style
    // prefix.
    QCOMPARE(readAll(dir + "/rapat.srt"),
             QStringLiteral("1\n00:00:00,000 --> 00:00:01,500\nBudi: Halo\n\n"
                            "2\n00:00:02,000 --> 00:00:03,000\nYa\n"));
  }

  void saveAsNeverOverwrites_data() {
    QTest::addColumn<bool>("danglingLink");
    QTest::newRow("existing file") << false;
    QTest::newRow("dangling link") << true;
  }
  void saveAsNeverOverwrites() {
    QFETCH(bool, danglingLink);
    const QString dir = test::freshScratchDir(QStringLiteral("save_as_taken"));
    const QString taken = dir + "/rapat.jsonl";
    if (danglingLink) {
      // QFile::exists() follows links and reports false for this one, so a plain existence check
      // would take the name for free.
      QVERIFY(QFile::link(dir + "/nowhere", taken));
    } else {
      QFile file(taken);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("lama");
    }
    QDialog* dialog = chooseFile(open(std::nullopt, kTwoSegments, QStringLiteral("# R")));
    QVERIFY(dialog);
    // The chosen name itself is free and only its sibling rapat.jsonl is taken, so all four
    // derived names must be checked, not just the typed one.
    files(dialog)->selectFile(dir + "/rapat.md");
    dialog->accept();
    QTRY_COMPARE(snackbarText(m_window),
                 QStringLiteral("Gagal menyimpan berkas: rapat.jsonl sudah ada; pilih nama lain."));
    // The refusal must come before any of the files is left in place, so not even rapat.md may
    // appear. QDir::System is needed because Qt lists a dangling link only under that filter.
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{"rapat.jsonl"});
    // Skipped for the link, which has no target to read.
    if (!danglingLink) QCOMPARE(readAll(taken), QStringLiteral("lama"));
  }

  void saveAsReportsAFolderThatIsGone() {
    const QString dir = test::freshScratchDir(QStringLiteral("save_as_gone"));
    QDialog* dialog = chooseFile(open(std::nullopt, kTwoSegments, QStringLiteral("# R")));
    QVERIFY(dialog);
    // The folder vanished between choosing and writing.
    emit files(dialog)->fileSelected(dir + "/hilang/rapat.md");
    // Only the beginning is compared, which leaves open whatever the message says after the folder
    // path.
    QTRY_VERIFY(snackbarText(m_window).startsWith(
        QStringLiteral("Gagal menyimpan berkas: Cannot write ") + dir + "/hilang"));
    // The missing folder must not be created to make the save succeed.
    QVERIFY(!QFileInfo::exists(dir + "/hilang"));
    // The signal was emitted by hand, so the dialog is still open and has to be closed here.
    dialog->reject();
  }

  void transcriptJsonl_data() {
    QTest::addColumn<Segments>("segments");
    QTest::addColumn<QString>("jsonl");
    QTest::newRow("none") << Segments{} << "";
    QTest::newRow("confidence only when present, no final line feed")
        << kTwoSegments << kTwoSegmentsJsonl;
    // The negative start is written as it is: JSONL keeps the raw times, while the SRT export
    // clamps them.
    QTest::newRow("control characters escaped, other text kept as UTF-8")
        << Segments{segment("Ánh", -5, 7, "a\nb\tç")}
        << QStringLiteral(
               "{\"speaker\":\"Ánh\",\"start_ms\":-5,\"end_ms\":7,\"text\":\"a\\nb\\tç\"}");
  }
  void transcriptJsonl() {
    QFETCH(Segments, segments);
    QFETCH(QString, jsonl);
    QCOMPARE(note_export::transcriptJsonl(segments), jsonl);
  }

  void srtTimestamps_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00:00,000";
    // 3,723,004 ms is 3,600,000 (1 h) + 120,000 (2 min) + 3,000 (3 s) + 4 ms.
    QTest::newRow("all fields") << qint64(3'723'004) << "01:02:03,004";
    QTest::newRow("negative") << qint64(-1) << "00:00:00,000";
    // The hours have two digits, so the largest value is one millisecond short of 100 hours, and
    // anything longer stays there.
    QTest::newRow("last showable") << note_export::kMaxSrtMs << "99:59:59,999";
    QTest::newRow("beyond 100 hours") << std::numeric_limits<qint64>::max() << "99:59:59,999";
  }
  void srtTimestamps() {
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(note_export::srtTimestamp(ms), text);
  }

  void srtSubtitles_data() {
    QTest::addColumn<Segments>("segments");
    QTest::addColumn<QString>("srt");
    QTest::newRow("none") << Segments{} << "";
    QTest::newRow("speaker prefix, blank line between cues")
        << kTwoSegments
        << "1\n00:00:01,000 --> 00:00:02,500\nBudi: Halo \"semua\"\n\n"
           "2\n00:00:03,000 --> 00:00:04,000\nSari: Baik\n";
    // A and C hold only white space and are dropped, so "y" becomes cue 2, not 4. Its blank
    // speaker gives no prefix.
    QTest::newRow("blank texts skipped, numbering stays consecutive")
        << Segments{segment("A", 0, 1, "  "), segment("B", 5, 6, "x"), segment("C", 7, 8, "\n"),
                    segment("  ", 9, 10, "y")}
        << "1\n00:00:00,005 --> 00:00:00,006\nB: x\n\n2\n00:00:00,009 --> 00:00:00,010\ny\n";
    // A's times both rise to 0. B ends at 10 ms, before its start, so its end is raised to 9000. C
    // spans the whole qint64 range, where computing end minus start would overflow.
    QTest::newRow("hostile times clamped, end never before start")
        << Segments{segment("A", -500, -100, "a"), segment("B", 9000, 10, "b"),
                    segment("C", std::numeric_limits<qint64>::min(),
                            std::numeric_limits<qint64>::max(), "c")}
        << "1\n00:00:00,000 --> 00:00:00,000\nA: a\n\n"
           "2\n00:00:09,000 --> 00:00:09,000\nB: b\n\n"
           "3\n00:00:00,000 --> 99:59:59,999\nC: c\n";
    // A blank line ends a cue in SRT, so empty lines are removed, along with the indent before
    // "dua". The line break in the speaker's name becomes a space.
    QTest::newRow("empty lines inside a text cannot end the cue")
        << Segments{segment("A\nB", 0, 1000, "satu\r\n\r\n  dua\n\n\ntiga")}
        << "1\n00:00:00,000 --> 00:00:01,000\nA B: satu\ndua\ntiga\n";
  }
  void srtSubtitles() {
    QFETCH(Segments, segments);
    QFETCH(QString, srt);
    QCOMPARE(note_export::srtSubtitles(segments), srt);
  }
};

KIVO_TEST_MAIN_GUI(NoteShareSheetTest)
#include "note_share_sheet_test.moc"
