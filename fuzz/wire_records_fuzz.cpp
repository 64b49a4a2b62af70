// Server answers are outside bytes: every reader of the note, workspace, search, pairing,
// live-token and folder records must either give a record or throw one of our typed errors.
// The pairing URI the desktop builds from server-given ids must always decode back to them.
#include "core/errors/error_code.h"
#include "core/errors/kivo_api_exception.h"
#include "core/errors/kivo_error.h"
#include "core/models/auth_session_response.h"
#include "core/models/folder_models.h"
#include "core/models/live_models.h"
#include "core/models/note_enums.h"
#include "core/models/note_models.h"
#include "core/models/pairing_models.h"
#include "core/models/search_models.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using kivo::wire::Json;

[[noreturn]] void fail(const char* what, const QString& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.toUtf8().constData());
  std::abort();
}

// Swallows KivoError and nothing else, so any other exception escapes and ends the run as a
// finding. A fail() inside the callback still counts, because it aborts instead of throwing.
template <typename Read>
void guarded(Read read) {
  try {
    read();
  } catch (const kivo::KivoError&) {
  }
}

// The record itself is dropped; what is tested is whether reading it ends in a record or a
// KivoError.
template <typename Record>
void read(const Json& json) {
  guarded([&] { (void)Record::fromJson(json); });
}

// The strings of an object, in order, so requests and URIs are built from fuzzed text.
QStringList stringsIn(const Json& json) {
  QStringList out;
  // Anything but an object gives an empty list. Callers therefore index it with value(i), which
  // returns a null string when the entry is absent.
  if (!json.is_object()) return out;
  for (const auto& [key, value] : json.items()) {
    if (value.is_string()) out << kivo::wire::toQString(value.get_ref<const std::string&>());
  }
  return out;
}

// Looks a parameter up without the URI builder's help, as a separate check on its encoding. The
// query is split before anything is decoded, so an encoded & or = inside a value cannot break a
// pair apart.
QString queryValue(const QString& query, const QString& key) {
  for (const QString& pair : query.split(QLatin1Char('&'))) {
    if (pair.startsWith(key + QLatin1Char('='))) {
      QString value = pair.mid(key.size() + 1);
      // This must come before percent-decoding, or a real plus would turn into a space: "a+b%2Bc"
      // becomes "a b%2Bc" and then "a b+c".
      value.replace(QLatin1Char('+'), QLatin1Char(' '));
      return QUrl::fromPercentEncoding(value.toUtf8());
    }
  }
  // Keeps an absent parameter apart from an empty one: "sid=" yields "" and matches an empty id,
  // while no sid at all yields this marker and fails the comparison.
  return QStringLiteral("<missing>");
}

// Takes the first three strings as session id, challenge and state; with fewer strings the rest
// are empty, so the builder is also tried with blank fields.
void checkQrUri(const QStringList& text) {
  kivo::QrPairingSessionResponse session;
  session.sessionId = text.value(0);
  session.state = text.value(2);
  const QString challenge = text.value(1);
  const QString uri = session.buildQrUri(challenge);
  const QString prefix = QStringLiteral("kivo://pair?");
  if (!uri.startsWith(prefix)) fail("pairing URI lost its scheme", uri);
  const QString query = uri.mid(prefix.size());
  // A raw # would start the URI's fragment and cut off the parameters after it.
  if (query.contains(QLatin1Char(' ')) || query.contains(QLatin1Char('#'))) {
    fail("pairing URI carries unencoded text", uri);
  }
  if (queryValue(query, QStringLiteral("sid")) != session.sessionId) fail("sid changed", uri);
  if (queryValue(query, QStringLiteral("cc")) != challenge) fail("cc changed", uri);
  // The state was assigned above, so the optional holds a value even when the text is missing. An
  // empty state must leave st out of the URI altogether.
  const bool hasState = !session.state->isEmpty();
  // The leading & ties the match to a parameter's start. A session id containing "&st=" does not
  // trigger it as long as its & is written as %26.
  if (hasState != query.contains(QStringLiteral("&st="))) fail("st presence wrong", uri);
  if (hasState && queryValue(query, QStringLiteral("st")) != *session.state) {
    fail("st changed", uri);
  }
}

// The round trip starts from the enum value, not from the text, so unknown text may map to
// whatever value the reader picks, provided that value's wire name reads back to it. No guarded()
// here: a throw from any of these readers ends the run.
void checkEnums(const QStringList& text) {
  for (const QString& t : text) {
    const auto status = kivo::qr_pairing_status::fromWireName(t);
    if (kivo::qr_pairing_status::fromWireName(kivo::qr_pairing_status::wireName(status)) !=
        status) {
      fail("pairing status does not read back", t);
    }
    const auto note = kivo::note_status::fromWireName(t);
    if (kivo::note_status::fromWireName(kivo::note_status::wireName(note)) != note) {
      fail("note status does not read back", t);
    }
    (void)kivo::note_source_type::fromWireName(t);
    (void)kivo::role_type::fromWireName(t);
    (void)kivo::workspace_type::fromWireName(t);
    (void)kivo::ai_mode::fromWireName(t);
    (void)kivo::policy_mode::fromWireName(t);
  }
}

// An error answer turned into an exception, as the transport would: the poll's mapping
// either keeps it or makes it the "already used" expiry.
void checkPollError(const Json& json) {
  if (!json.is_object()) return;
  guarded([&] {
    const auto code = kivo::error_code::fromWireName(kivo::wire::optString(json, "code"));
    // The remainder is taken before the cast, keeping the status within -999 to 999 however large
    // the number: 1410 becomes 410. A missing status counts as 410.
    const auto status = static_cast<int>(kivo::wire::optInt(json, "status").value_or(410) % 1000);
    std::optional<Json> details;
    if (const Json* d = kivo::wire::optObject(json, "details")) details = *d;
    const kivo::KivoApiException caught(code, status, QStringLiteral("m"), QStringLiteral("r"),
                                        true, details);
    const auto mapped = kivo::QrPairingPollResponse::mapPollError(caught);
    // A kept code passes with any status. A changed code passes only as qrSessionExpired with 410,
    // so a result of qrSessionExpired with 409 fails unless the caught error already had that
    // code.
    if (mapped.code() != caught.code() &&
        (mapped.code() != kivo::ErrorCode::qrSessionExpired || mapped.status() != 410)) {
      fail("poll error mapped to something else", kivo::error_code::wireName(mapped.code()));
    }
  });
}

// Runs outside guarded(), so any exception is a finding. The dump() calls matter because
// nlohmann's JSON checks strings for valid UTF-8 when dumping, not when the value is built.
void writeRequests(const QStringList& text) {
  const QString a = text.value(0);
  const QString b = text.value(1);
  // Covers both forms of the optional fields: two strings leave c absent, while a third one makes
  // it present even if it is empty.
  const std::optional<QString> c = text.size() > 2 ? std::optional(text[2]) : std::nullopt;
  (void)kivo::CreateNoteRequest{a, b, kivo::NoteSourceType::watch, a, {}, 1, 2, 3, c, c}
      .toJson()
      .dump();
  (void)kivo::TranscribeNoteRequest{a, c}.toJson().dump();
  (void)kivo::SummarizeNoteRequest{a, c, c, true}.toJson().dump();
  (void)kivo::EmbedNoteRequest{a, c}.toJson().dump();
  (void)kivo::SearchRequest{a, b, 20}.toJson().dump();
  kivo::CreateQrPairingSessionRequest create;
  create.codeChallenge = a;
  (void)create.toJson().dump();
  (void)kivo::PollQrPairingSessionRequest{a, b}.toJson().dump();
  (void)kivo::ClaimQrPairingSessionRequest{a, b, a, true}.toJson().dump();
  (void)kivo::LiveTokenRequest{a}.toJson().dump();
  (void)kivo::CreateFolderRequest{a, b, true}.toJson().dump();
}

// Offers one value to every reader, whatever its shape. Refusals are contained per call, so a
// reader that rejects the value does not stop those after it.
void readAll(const Json& json) {
  read<kivo::NoteRecordDto>(json);
  guarded([&] { (void)kivo::NoteRecordDto::listFromJson(json); });
  read<kivo::NoteSummaryDto>(json);
  read<kivo::ActionItemDto>(json);
  read<kivo::NoteDetailResponse>(json);
  read<kivo::CreateNoteResponse>(json);
  read<kivo::TranscribeStageResponse>(json);
  read<kivo::SummarizeStageResponse>(json);
  read<kivo::EmbedStageResponse>(json);
  read<kivo::PlaybackUrlResponse>(json);
  read<kivo::WorkspaceSummary>(json);
  guarded([&] { (void)kivo::WorkspaceSummary::listFromJson(json); });
  read<kivo::AiSettingsResponse>(json);

  read<kivo::SearchHit>(json);
  guarded([&] { (void)kivo::SearchHit::listFromJson(json); });

  read<kivo::AuthSessionResponse>(json);
  read<kivo::QrPairingSessionResponse>(json);
  read<kivo::QrPairingPollResponse>(json);
  guarded([&] { (void)kivo::QrPairingPollResponse::fromAnswer(json); });
  read<kivo::QrPairingSessionInfoResponse>(json);
  read<kivo::ClaimQrPairingSessionResponse>(json);
  checkPollError(json);

  read<kivo::LiveTokenResponse>(json);
  read<kivo::FolderDto>(json);
  guarded([&] { (void)kivo::FolderDto::listFromJson(json); });

  // These run for arrays and scalars too, with an empty list, so the URI and request builders then
  // work on blank text.
  const QStringList text = stringsIn(json);
  checkEnums(text);
  checkQrUri(text);
  writeRequests(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // With exceptions off, malformed text comes back as a discarded value instead of a throw, and
  // the input is dropped below.
  const Json json = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  readAll(json);
  // Records nest (a detail's note, a list's entries, a poll's session): read each nested
  // value too, so the fuzzer reaches every reader without guessing the wrapper.
  if (json.is_structured()) {
    // Goes one level down only: for {"a":{"b":{}}} the whole object and {"b":{}} are read, but not
    // the innermost {}. Scalar entries are passed on as well.
    for (const Json& inner : json) readAll(inner);
  }
  return 0;
}
