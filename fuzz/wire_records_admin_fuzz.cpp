// Server answers are outside bytes: every reader of the note-action, chat, Google Workspace,
// calendar and administration records must either give a record or throw one of our typed
// errors, and the records the client also writes itself must read back unchanged.
#include "core/errors/kivo_error.h"
#include "core/models/admin_models.h"
#include "core/models/calendar_models.h"
#include "core/models/chat_models.h"
#include "core/models/google_models.h"
#include "core/models/note_action_models.h"
#include "core/models/workspace_admin_models.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using kivo::wire::Json;

template <typename Record>
void read(const Json& json) {
  try {
    (void)Record::fromJson(json);
  } catch (const kivo::KivoError&) {
  }
}

// A record that is written and read again must come back equal, and its text must dump.
template <typename Record>
void readAndRoundTrip(const Json& json) {
  try {
    const Record record = Record::fromJson(json);
    const Json written = record.toJson();
    (void)written.dump();
    if (!(Record::fromJson(written) == record)) {
      std::fprintf(stderr, "round trip changed the record: %s\n", written.dump().c_str());
      std::abort();
    }
  } catch (const kivo::KivoError&) {
  }
}

template <typename Lister>
void readList(const Json& json, Lister list) {
  try {
    (void)list(json);
  } catch (const kivo::KivoError&) {
  }
}

// Requests carry text the user typed; whatever it holds, the body must encode.
void writeRequests(const Json& json) {
  QString text;
  if (json.is_object()) {
    for (const auto& [key, value] : json.items()) {
      if (value.is_string()) {
        text = kivo::wire::toQString(value.get<std::string>());
        break;
      }
    }
  }
  const QStringList list{text, text};
  (void)kivo::CreateCustomTemplateRequest{text, text, text}.toJson().dump();
  (void)kivo::TranslateNoteRequest{text, text, text}.toJson().dump();
  (void)kivo::MoveNoteToFolderRequest{text, text}.toJson().dump();
  (void)kivo::ChatNoteRequest{text, text, list}.toJson().dump();
  (void)kivo::StartGoogleOAuthRequest{text, text, text, text}.toJson().dump();
  (void)kivo::ConnectGoogleWorkspaceRequest{text, text, text, text, list}.toJson().dump();
  (void)kivo::UpdateByokKeyRequest{text, text, kivo::AiMode::pro, text}.toJson().dump();
  (void)kivo::TestByokKeyRequest{text, text, text}.toJson().dump();
  (void)kivo::InviteWorkspaceMemberRequest{text, text, kivo::RoleType::viewer}.toJson().dump();
}

void readAll(const Json& json) {
  read<kivo::CustomTemplateDto>(json);
  readList(json, kivo::CustomTemplateDto::listFromJson);
  read<kivo::TranslateNoteResponseDto>(json);
  read<kivo::GenerateFollowUpEmailResponseDto>(json);
  read<kivo::ListenSummaryTtsResponseDto>(json);
  read<kivo::ChatResponse>(json);

  readAndRoundTrip<kivo::StartGoogleOAuthDto>(json);
  readAndRoundTrip<kivo::GoogleWorkspaceStatusDto>(json);
  readAndRoundTrip<kivo::ExportGoogleDocResultDto>(json);
  readAndRoundTrip<kivo::CalendarEventItemDto>(json);
  readAndRoundTrip<kivo::CalendarEventsResultDto>(json);

  read<kivo::ByokKeyUpdateResponse>(json);
  read<kivo::TestKeyResponse>(json);
  read<kivo::UpdateSystemAudioPolicyResponse>(json);
  read<kivo::WorkspaceMemberDto>(json);
  readList(json, kivo::WorkspaceMemberDto::listFromJson);
  read<kivo::AdminAuditLogDto>(json);
  readList(json, kivo::AdminAuditLogDto::listFromJson);
  read<kivo::ProVsByokSummaryDto>(json);
  read<kivo::WorkspaceTelemetryMetricsDto>(json);
  read<kivo::RevokeMemberSessionsResultDto>(json);

  writeRequests(json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json json = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  readAll(json);
  // Answers nest records (a list's entries, a metrics summary): read each nested value too,
  // so the fuzzer reaches every reader without having to guess the wrapper.
  if (json.is_structured()) {
    for (const Json& inner : json) readAll(inner);
  }
  return 0;
}
