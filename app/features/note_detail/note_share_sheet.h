#pragma once

#include "core/models/google_models.h"
#include "core/models/transcript_segment_dto.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace kivo {

namespace ui {
class BottomSheet;
}

// Runs the note's export to Google Docs; none when it failed (the action reports that itself).
using NoteExportAction = std::function<QCoro::Task<std::optional<ExportGoogleDocResultDto>>()>;

// Opens the note's share sheet over the window of `host` and returns at once with the sheet
// (it deletes itself when closed). Its entries copy the summary, the transcript as JSON Lines
// or the mind-map JSON to the clipboard, start the Google Docs export, or save all of them
// with SRT subtitles as files next to each other: the file dialog (object name
// "share_save_as_file_dialog") asks for one name, and <base>.md, <base>.jsonl,
// <base>.mindmap.json and <base>.srt are written atomically, all or none; existing files are
// never overwritten. Messages appear as snackbars on `host`'s window while `host` exists.
ui::BottomSheet* showNoteShareSheet(QWidget* host, std::optional<QString> mindmapJson,
                                    NoteExportAction exportAction,
                                    QList<TranscriptSegmentDto> segments,
                                    std::optional<QString> summaryText, QString title);

}  // namespace kivo
