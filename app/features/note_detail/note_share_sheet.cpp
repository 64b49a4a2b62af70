#include "features/note_detail/note_share_sheet.h"

#include "core/async/spawn.h"
#include "core/errors/error_text.h"
#include "core/errors/kivo_error.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/label_helpers.h"
#include "core/ui/snackbar.h"
#include "core/ui/theme.h"
#include "features/note_detail/note_detail_icons.h"
#include "features/note_detail/note_export_formats.h"

#include <QClipboard>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <utility>

namespace kivo {

namespace {

using note_detail_icons::Glyph;

// What "Simpan sebagai berkas…" writes, taken when the entry is chosen.
struct NoteFiles {
  QString markdown;
  QString jsonl;
  QString mindmapJson;
  QString srt;
};

constexpr std::array kFileSuffixes{".md", ".jsonl", ".mindmap.json", ".srt"};

// The chosen path without any of our suffixes, so picking "rapat.srt" or "rapat" both give
// the set rapat.md, rapat.jsonl, rapat.mindmap.json, rapat.srt.
QString baseOf(QString chosen) {
  // The longer ".mindmap.json" has to come before ".json", or "rapat.mindmap.json" would be cut to
  // "rapat.mindmap". Only one suffix is removed: "a.srt.md" becomes "a.srt". A plain ".json" is
  // accepted although no file is written with it.
  for (const char* suffix : {".mindmap.json", ".jsonl", ".json", ".srt", ".md"}) {
    if (chosen.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) {
      chosen.chop(static_cast<qsizetype>(qstrlen(suffix)));
      break;
    }
  }
  return chosen;
}

// Writes all four files or none; runs on a pool thread.
void writeNoteFiles(const QString& chosen, const NoteFiles& files) {
  const QString base = baseOf(chosen);
  const QFileInfo baseInfo(base);
  // Happens when the choice was only a suffix: "/dir/.md" leaves the base "/dir/", which has no
  // file name.
  if (baseInfo.fileName().isEmpty()) {
    throw StateError(QStringLiteral("Nama berkas kosong."));
  }
  if (!QFileInfo(baseInfo.absolutePath()).isDir()) {
    throw FileSystemException(QStringLiteral("Cannot write"), baseInfo.absolutePath(),
                              QStringLiteral("folder tidak ada"));
  }
  // Same order as kFileSuffixes, since one index picks both the text and the suffix. Changing one
  // list alone would put a text into the wrong file. The pointers refer into `files`, which
  // outlives this call.
  const std::array<const QString*, 4> contents{&files.markdown, &files.jsonl, &files.mindmapJson,
                                               &files.srt};
  std::array<QString, 4> paths;
  // All four names are checked before the first file is opened, so a clash on the last one leaves
  // nothing behind.
  for (size_t i = 0; i < paths.size(); ++i) {
    paths[i] = base + QLatin1String(kFileSuffixes[i]);
    const QFileInfo info(paths[i]);
    // A dangling link counts as taken as well: the save would replace it.
    if (info.exists() || info.isSymLink()) {
      throw StateError(info.fileName() + QStringLiteral(" sudah ada; pilih nama lain."));
    }
  }
  // QSaveFile writes to a temporary file and gives it the final name only on commit(). A failure
  // while writing therefore throws before any final name exists, and destroying the savers
  // discards the temporaries.
  std::array<std::unique_ptr<QSaveFile>, 4> saves;
  for (size_t i = 0; i < saves.size(); ++i) {
    saves[i] = std::make_unique<QSaveFile>(paths[i]);
    QSaveFile& file = *saves[i];
    const QByteArray bytes = contents[i]->toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
      throw FileSystemException(QStringLiteral("Cannot write"), paths[i], file.errorString());
    }
  }
  for (size_t i = 0; i < saves.size(); ++i) {
    if (!saves[i]->commit()) {
      const QString reason = saves[i]->errorString();
      // Commits happen one file at a time, so the earlier files already stand under their final
      // names. If the third commit fails, the .md and .jsonl files are removed again.
      for (size_t done = 0; done < i; ++done) {
        QFile::remove(paths[done]);
      }
      throw FileSystemException(QStringLiteral("Cannot write"), paths[i], reason);
    }
  }
}

// The parameters are taken by value because the coroutine's frame has to own them across the wait;
// references to the caller's objects could dangle by the time it resumes.
QCoro::Task<void> saveInBackground(QPointer<QWidget> host, QString chosen, NoteFiles files) {
  // The pool thread reports the failure's text ("" when all four files were written). The
  // future is a named local: a temporary holding the closure inside the co_await expression
  // is destroyed twice by g++ 12.
  QFuture<QString> writing = QtConcurrent::run([chosen, files]() -> QString {
    // Failures become text here, on the pool thread, so the awaiting side handles a plain string
    // and needs no catch. An empty string means success.
    try {
      writeNoteFiles(chosen, files);
      return {};
    } catch (...) {
      return errorText(std::current_exception());
    }
  });
  // The GUI event loop keeps running during this wait, so the host can be destroyed meanwhile;
  // hence the check that follows.
  const QString error = co_await writing;
  if (host.isNull()) {
    co_return;
  }
  if (!error.isEmpty()) {
    ui::Snackbar::show(host, QStringLiteral("Gagal menyimpan berkas: ") + error);
    co_return;
  }
  ui::Snackbar::show(host, QStringLiteral("Catatan disimpan: %1.md, .jsonl, .mindmap.json, .srt")
                               .arg(QFileInfo(baseOf(chosen)).fileName()));
}

// A name the file system takes on every desktop: no separators or reserved marks.
QString suggestedFileName(const QString& title) {
  QString name;
  // Letters and digits of any script stay, other marks become "_": "Rapat: Q1/2" gives "Rapat_
  // Q1_2". A character stored as a surrogate pair turns into two underscores, so the cut to 80
  // below cannot split one.
  for (const QChar c : title.trimmed()) {
    name += (c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('-') ||
             c == QLatin1Char('_'))
                ? c
                : QLatin1Char('_');
  }
  name = name.simplified().left(80);
  return name.isEmpty() ? QStringLiteral("catatan") : name;
}

// Returns as soon as the dialog is open; the choice arrives later through fileSelected. The texts
// travel inside that handler, so they are the ones taken when the entry was clicked, however long
// the dialog stays open.
void askWhereToSave(QPointer<QWidget> host, const QString& title, NoteFiles files) {
  if (host.isNull()) {
    return;
  }
  auto* dialog = new QFileDialog(host->window(), QStringLiteral("Simpan sebagai berkas"));
  dialog->setObjectName(QStringLiteral("share_save_as_file_dialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  // Our own dialog (styled like the app) and our own overwrite rule: four files are written
  // and none may replace an existing one, which one confirmation for the .md cannot cover.
  dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
  dialog->setNameFilter(QStringLiteral("Markdown + JSONL + Mindmap JSON + SRT (*.md)"));
  // Typing "rapat" therefore yields "rapat.md", and baseOf() takes the suffix off again before the
  // four names are built.
  dialog->setDefaultSuffix(QStringLiteral("md"));
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // The documents folder may be unset or not exist; the home folder then serves as the starting
  // point.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  dialog->setDirectory(folder);
  dialog->selectFile(suggestedFileName(title) + QStringLiteral(".md"));
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                   [host, files = std::move(files)](const QString& chosen) {
                     if (chosen.isEmpty() || host.isNull()) return;
                     spawn(saveInBackground(host, chosen, files), host.data());
                   });
  dialog->open();
}

// The action is taken by value so that it lives in this coroutine's frame until the awaited task
// ends; a lambda coroutine reads its captures from the function object while it runs. An empty
// result shows nothing here, and only a thrown failure produces the error message.
QCoro::Task<void> exportThenReport(QPointer<QWidget> host, NoteExportAction exportAction) {
  try {
    const std::optional<ExportGoogleDocResultDto> result = co_await exportAction();
    if (result && !host.isNull()) {
      ui::Snackbar::show(
          host, QStringLiteral("Google Docs siap: %1 (%2)").arg(result->gdocId, result->gdocUrl));
    }
  } catch (...) {
    if (!host.isNull()) {
      ui::Snackbar::show(host, QStringLiteral("Gagal ekspor ke Google Docs: ") +
                                   errorText(std::current_exception()));
    }
  }
}

QPushButton* entryRow(Glyph glyph, const QString& objectName, const QString& title,
                      const QString& subtitle, QWidget* parent) {
  const auto& scheme = ui::appScheme();
  auto* row = new QPushButton(parent);
  row->setObjectName(objectName);
  row->setAccessibleName(title);
  row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; "
                                    "border-radius: 8px; padding: 8px; background: transparent; }"
                                    "QPushButton:hover, QPushButton:focus { background: %1; }")
                         .arg(scheme.surfaceContainer.name()));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(16);
  auto* icon = new QLabel(row);
  icon->setPixmap(note_detail_icons::pixmap(glyph, scheme.primary, 24));
  layout->addWidget(icon);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* titleLabel = new QLabel(title, row);
  titleLabel->setObjectName(QStringLiteral("share_entry_title"));
  titleLabel->setStyleSheet(ui::fontSizeCss(15));
  texts->addWidget(titleLabel);
  if (!subtitle.isEmpty()) {
    auto* subtitleLabel = new QLabel(subtitle, row);
    subtitleLabel->setObjectName(QStringLiteral("share_entry_subtitle"));
    subtitleLabel->setStyleSheet(
        (QStringLiteral("color: %1; ") + ui::fontSizeCss(12)).arg(scheme.onSurfaceVariant.name()));
    texts->addWidget(subtitleLabel);
  }
  layout->addLayout(texts, 1);
  row->setMinimumHeight(subtitle.isEmpty() ? 48 : 60);
  return row;
}

}  // namespace

ui::BottomSheet* showNoteShareSheet(QWidget* host, std::optional<QString> mindmapJson,
                                    NoteExportAction exportAction,
                                    QList<TranscriptSegmentDto> segments,
                                    std::optional<QString> summaryText, QString title) {
  const auto& scheme = ui::appScheme();
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("note_share_sheet_content"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 8, 16, 16);
  column->setSpacing(4);
  auto* handle = new QWidget(content);
  handle->setObjectName(QStringLiteral("note_share_drag_handle"));
  handle->setFixedSize(32, 4);
  handle->setStyleSheet(
      QStringLiteral("background: %1; border-radius: 2px;").arg(scheme.outline.name()));
  column->addWidget(handle, 0, Qt::AlignHCenter);
  column->addSpacing(12);
  auto* heading = new QLabel(QStringLiteral("Bagikan: ") + title, content);
  heading->setObjectName(QStringLiteral("note_share_title"));
  heading->setTextFormat(Qt::PlainText);
  heading->setWordWrap(true);
  heading->setStyleSheet(ui::fontSizeCss(18) + QStringLiteral(" font-weight: 700;"));
  column->addWidget(heading);
  column->addSpacing(8);

  auto* copySummary = entryRow(Glyph::copy, QStringLiteral("share_copy_markdown_tile"),
                               QStringLiteral("Salin Ringkasan Markdown"), {}, content);
  auto* copyTranscript = entryRow(Glyph::document, QStringLiteral("share_export_jsonl_tile"),
                                  QStringLiteral("Ekspor Transkrip JSONL"), {}, content);
  auto* copyMindmap = entryRow(Glyph::tree, QStringLiteral("share_export_mindmap_tile"),
                               QStringLiteral("Ekspor Mindmap JSON"), {}, content);
  auto* exportDocs =
      entryRow(Glyph::cloudUpload, QStringLiteral("share_export_to_gdocs_tile"),
               QStringLiteral("Kirim ke Google Docs"),
               QStringLiteral("Ekspor ke Google Docs di folder Drive workspace"), content);
  auto* saveFiles =
      entryRow(Glyph::save, QStringLiteral("share_save_as_file_tile"),
               QStringLiteral("Simpan sebagai berkas…"),
               QStringLiteral("Markdown, transkrip JSONL, mindmap JSON dan subtitle SRT"), content);
  for (QWidget* row : {copySummary, copyTranscript, copyMindmap, exportDocs, saveFiles}) {
    column->addWidget(row);
  }

  ui::BottomSheet* sheet = ui::BottomSheet::open(content, host);
  sheet->setObjectName(QStringLiteral("note_share_bottom_sheet"));
  const QPointer<ui::BottomSheet> sheetRef(sheet);
  const QPointer<QWidget> hostRef(host);

  // The text is made when the entry is chosen, not when the sheet opens.
  const auto copyEntry = [sheetRef, hostRef](QPushButton* row, std::function<QString()> text,
                                             QString message) {
    QObject::connect(row, &QPushButton::clicked, row, [=] {
      QGuiApplication::clipboard()->setText(text());
      if (sheetRef.isNull() || sheetRef->isDismissed()) return;
      sheetRef->dismiss();
      if (!hostRef.isNull()) ui::Snackbar::show(hostRef, message);
    });
  };
  copyEntry(
      copySummary, [summaryText] { return note_export::summaryMarkdown(summaryText); },
      QStringLiteral("Ringkasan Markdown disalin ke clipboard"));
  copyEntry(
      copyTranscript, [segments] { return note_export::transcriptJsonl(segments); },
      QStringLiteral("Transkrip JSONL disalin ke clipboard"));
  copyEntry(
      copyMindmap, [mindmapJson] { return note_export::mindmapJson(mindmapJson); },
      QStringLiteral("Mindmap JSON disalin ke clipboard"));

  QObject::connect(exportDocs, &QPushButton::clicked, exportDocs,
                   [sheetRef, hostRef, exportAction = std::move(exportAction)] {
                     if (sheetRef.isNull() || sheetRef->isDismissed()) return;
                     sheetRef->dismiss();
                     if (exportAction)
                       spawn(exportThenReport(hostRef, exportAction), hostRef.data());
                   });

  QObject::connect(saveFiles, &QPushButton::clicked, saveFiles,
                   [sheetRef, hostRef, title, summaryText, segments, mindmapJson] {
                     if (sheetRef.isNull() || sheetRef->isDismissed()) return;
                     sheetRef->dismiss();
                     askWhereToSave(hostRef, title,
                                    NoteFiles{note_export::summaryMarkdown(summaryText),
                                              note_export::transcriptJsonl(segments),
                                              note_export::mindmapJson(mindmapJson),
                                              note_export::srtSubtitles(segments)});
                   });
  return sheet;
}

}  // namespace kivo
