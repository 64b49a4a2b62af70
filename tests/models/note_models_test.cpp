// Wire records of notes and their stages, workspaces and the AI settings, and the note
// enumerations.
#include "core/models/note_models.h"
#include "core/models/note_enums.h"
#include "record_tables.h"

#include <QRegularExpression>
#include <QtTest/QtTest>

namespace kivo::test {

// Declared ahead of the JSON tables: moc does not lex raw string literals, and a "//" inside
// one (any URL) would hide the rest of the class from it.
class NoteModelsTest final : public QObject {
  Q_OBJECT

private slots:
  // The slots ending in "_data" fill the table for the slot that shares their name; the remaining
  // slots run once. Qt Test finds the pairs by name alone, so both must be renamed together.
  void enumerations_data();
  void enumerations();
  void everyWireNameReadsBack();
  void strictReading_data();
  void strictReading();
  void noteRecordDefaults();
  void noteRecordAllKeys();
  void noteRecordStatusAndFlags_data();
  void noteRecordStatusAndFlags();
  void noteDetail();
  void noteList_data();
  void noteList();
  void workspaces();
  void aiSettingsDefaults();
  void aiSettingsValues_data();
  void aiSettingsValues();
  void aiSettingsOptionalValues();
  void createAndStageResponses();
  void createNoteRequest_data();
  void createNoteRequest();
  void stageRequests();
};

namespace {

// Looks up readers by type name for strictReading(). The first column of each row there must match
// one of these keys exactly, so a record added to that table also needs an entry here. The table
// is built on the first call and then shared.
const Readers& noteReaders() {
  static const Readers readers{
      {"NoteRecordDto", readerOf<NoteRecordDto>()},
      {"NoteSummaryDto", readerOf<NoteSummaryDto>()},
      {"ActionItemDto", readerOf<ActionItemDto>()},
      {"NoteDetailResponse", readerOf<NoteDetailResponse>()},
      {"CreateNoteResponse", readerOf<CreateNoteResponse>()},
      {"TranscribeStageResponse", readerOf<TranscribeStageResponse>()},
      {"SummarizeStageResponse", readerOf<SummarizeStageResponse>()},
      {"EmbedStageResponse", readerOf<EmbedStageResponse>()},
      {"PlaybackUrlResponse", readerOf<PlaybackUrlResponse>()},
      {"WorkspaceSummary", readerOf<WorkspaceSummary>()},
      {"AiSettingsResponse", readerOf<AiSettingsResponse>()},
  };
  return readers;
}

// wireName(fromWireName(text)) of the named enumeration; a null text stands for none.
QString parsedEnum(const QString& enumeration, const std::optional<QString>& text) {
  // The result is turned back into wire text so that six unrelated enumeration types can share one
  // table with plain text columns. A fallback shows up as the wire name of the fallback member:
  // "archived" goes in and "uploading" comes out.
  if (enumeration == "NoteStatus") return note_status::wireName(note_status::fromWireName(text));
  if (enumeration == "NoteSourceType")
    return note_source_type::wireName(note_source_type::fromWireName(text));
  if (enumeration == "RoleType") return role_type::wireName(role_type::fromWireName(text));
  if (enumeration == "WorkspaceType")
    return workspace_type::wireName(workspace_type::fromWireName(text));
  if (enumeration == "AiMode") return ai_mode::wireName(ai_mode::fromWireName(text));
  if (enumeration == "PolicyMode") return policy_mode::wireName(policy_mode::fromWireName(text));
  // Reached when a row names an enumeration that is not handled above. qFatal ends the process, so
  // a mistyped table entry stops the run instead of passing as a fallback value.
  qFatal("unknown enumeration in table");
}

// Holds the required keys without the enclosing braces, so that callers can add further keys or
// replace some before closing the object. The adjacent literals join into one text, and the comma
// at the end of the first piece belongs to the JSON.
constexpr auto kAiSettingsRequired =
    R"("can_use_pro":true,"can_use_byok":false,"active_ai_mode":"pro","has_byok_key":false,)"
    R"("daily_pro_quota_mins":60,"used_pro_mins_today":12.8,"quota_reset_date":"2026-01-02")";

// Builds a settings answer from the required keys plus the given ones. Callers pass bare
// "key":value pairs with no leading comma or braces. The comma is added just when there is
// something to follow it, because a trailing comma would make the JSON invalid.
AiSettingsResponse aiSettings(const QString& extraKeys) {
  QString text = QStringLiteral("{") + QString::fromLatin1(kAiSettingsRequired);
  if (!extraKeys.isEmpty()) text += QLatin1Char(',') + extraKeys;
  text += QLatin1Char('}');
  return AiSettingsResponse::fromJson(parseJson(text.toUtf8()));
}

}  // namespace

void NoteModelsTest::enumerations_data() {
  QTest::addColumn<QString>("enumeration");
  QTest::addColumn<QString>("text");  // a null QString stands for none
  QTest::addColumn<QString>("expected");

  QTest::newRow("status exact") << "NoteStatus"
                                << "summarized"
                                << "summarized";
  // Text that is not a known wire name gives the enumeration's fallback instead of an error. The
  // fallbacks in this table are uploading, mic, member, personal, byok and inherit.
  QTest::newRow("status archived falls back") << "NoteStatus"
                                              << "archived"
                                              << "uploading";
  // This row and the next pin exact matching: neither a different letter case nor a leading space
  // is tolerated, although "ready" itself is a known status.
  QTest::newRow("status is case-sensitive") << "NoteStatus"
                                            << "READY"
                                            << "uploading";
  QTest::newRow("status not trimmed") << "NoteStatus"
                                      << " ready"
                                      << "uploading";
  // A null QString is turned into "no value" by enumerations(). The empty literal in "source
  // empty" is not null, so that row tests present but empty text. Both cases end in the fallback.
  QTest::newRow("status none") << "NoteStatus" << QString() << "uploading";
  QTest::newRow("source desktop_sys") << "NoteSourceType"
                                      << "desktop_sys"
                                      << "desktop_sys";
  QTest::newRow("source import") << "NoteSourceType"
                                 << "import"
                                 << "import";
  // The member's name in C++ is not accepted on the wire; the matching wire name is "import", as
  // the row above shows.
  QTest::newRow("source member name is no wire name") << "NoteSourceType"
                                                      << "importAudio"
                                                      << "mic";
  QTest::newRow("source empty") << "NoteSourceType"
                                << ""
                                << "mic";
  QTest::newRow("role viewer") << "RoleType"
                               << "viewer"
                               << "viewer";
  QTest::newRow("role unknown") << "RoleType"
                                << "superuser"
                                << "member";
  QTest::newRow("workspace office") << "WorkspaceType"
                                    << "office"
                                    << "office";
  QTest::newRow("workspace unknown") << "WorkspaceType"
                                     << "team"
                                     << "personal";
  QTest::newRow("ai pro") << "AiMode"
                          << "pro"
                          << "pro";
  QTest::newRow("ai unknown") << "AiMode"
                              << "enterprise"
                              << "byok";
  QTest::newRow("ai none") << "AiMode" << QString() << "byok";
  QTest::newRow("policy deny") << "PolicyMode"
                               << "deny"
                               << "deny";
  QTest::newRow("policy unknown") << "PolicyMode"
                                  << "block"
                                  << "inherit";
}

void NoteModelsTest::enumerations() {
  QFETCH(QString, enumeration);
  QFETCH(QString, text);
  QFETCH(QString, expected);
  // The test must be isNull() and not isEmpty(). With isEmpty() the row "source empty" would also
  // arrive as no value, and present but empty text would no longer be tested.
  const std::optional<QString> wire = text.isNull() ? std::nullopt : std::optional(text);
  QCOMPARE(parsedEnum(enumeration, wire), expected);
}

// Writes each value that values() lists and reads it back. A member whose written name is not
// recognised would come back as the fallback and fail the comparison, unless it is the fallback
// itself, which this loop cannot tell apart.
void NoteModelsTest::everyWireNameReadsBack() {
  for (auto m : note_status::values())
    QCOMPARE(note_status::fromWireName(note_status::wireName(m)), m);
  for (auto m : note_source_type::values())
    QCOMPARE(note_source_type::fromWireName(note_source_type::wireName(m)), m);
  for (auto m : role_type::values()) QCOMPARE(role_type::fromWireName(role_type::wireName(m)), m);
  for (auto m : workspace_type::values())
    QCOMPARE(workspace_type::fromWireName(workspace_type::wireName(m)), m);
  for (auto m : ai_mode::values()) QCOMPARE(ai_mode::fromWireName(ai_mode::wireName(m)), m);
  for (auto m : policy_mode::values())
    QCOMPARE(policy_mode::fromWireName(policy_mode::wireName(m)), m);
  // The round trip passes for any spelling as long as writing and reading agree. These two checks
  // pin the actual text, which the other side of the connection has to understand.
  QCOMPARE(note_source_type::wireName(NoteSourceType::desktopSys), QString("desktop_sys"));
  QCOMPARE(allowed_audio_content_type::wireName(AllowedAudioContentType::mp4),
           QString("audio/mp4"));
}

// Rows hold a reader name, the JSON and the key that the failure must name. An empty key marks
// input that must read without error, so the table mixes accepted and refused samples. The JSON is
// wrapped in QByteArray because Qt Test would store a plain literal as a QString, which does not
// match that column.
void NoteModelsTest::strictReading_data() {
  addRejectColumns();

  QTest::newRow("note minimal") << "NoteRecordDto" << QByteArray(R"({"id":"n","workspace_id":"w"})")
                                << "";
  QTest::newRow("note without id")
      << "NoteRecordDto" << QByteArray(R"({"workspace_id":"w"})") << "id";
  QTest::newRow("note id null") << "NoteRecordDto"
                                << QByteArray(R"({"id":null,"workspace_id":"w"})") << "id";
  QTest::newRow("note id number") << "NoteRecordDto" << QByteArray(R"({"id":7,"workspace_id":"w"})")
                                  << "id";
  QTest::newRow("note without workspace")
      << "NoteRecordDto" << QByteArray(R"({"id":"n"})") << "workspace_id";
  // For optional keys null is as good as missing, whatever their type. Required keys differ: "note
  // id null" above must fail on "id".
  QTest::newRow("note optional nulls")
      << "NoteRecordDto"
      << QByteArray(
             R"({"id":"n","workspace_id":"w","folder_id":null,"title":null,"status":null,"is_trashed":null,"duration_sec":null})")
      << "";
  QTest::newRow("note title number")
      << "NoteRecordDto" << QByteArray(R"({"id":"n","workspace_id":"w","title":3})") << "title";
  QTest::newRow("note status number")
      << "NoteRecordDto" << QByteArray(R"({"id":"n","workspace_id":"w","status":4})") << "status";
  QTest::newRow("note duration text")
      << "NoteRecordDto" << QByteArray(R"({"id":"n","workspace_id":"w","duration_sec":"12"})")
      << "duration_sec";
  // The number is well formed but exceeds the 64-bit range of about 9.2e18, so it is reported as a
  // wrong value for its key and not wrapped or clipped.
  QTest::newRow("note duration beyond 64 bits")
      << "NoteRecordDto" << QByteArray(R"({"id":"n","workspace_id":"w","duration_sec":1e30})")
      << "duration_sec";
  // Text is refused even for this lenient flag, which does accept numbers;
  // noteRecordStatusAndFlags_data() lists the numeric forms.
  QTest::newRow("note trashed text")
      << "NoteRecordDto" << QByteArray(R"({"id":"n","workspace_id":"w","is_trashed":"yes"})")
      << "is_trashed";
  // No field can be blamed when the answer is a list, so the error carries "note", which is not a
  // key of the record itself.
  QTest::newRow("note not an object") << "NoteRecordDto" << QByteArray(R"(["n"])") << "note";

  QTest::newRow("summary without text")
      << "NoteSummaryDto" << QByteArray(R"({"mindmap_json":"{}"})") << "summary_text";
  QTest::newRow("summary mindmap object")
      << "NoteSummaryDto" << QByteArray(R"({"summary_text":"s","mindmap_json":{}})")
      << "mindmap_json";
  QTest::newRow("action item without title")
      << "ActionItemDto" << QByteArray(R"({"id":"a"})") << "title";
  QTest::newRow("action item completed text")
      << "ActionItemDto" << QByteArray(R"({"id":"a","title":"t","is_completed":"no"})")
      << "is_completed";

  QTest::newRow("detail without note")
      << "NoteDetailResponse" << QByteArray(R"({"summary":{"summary_text":"s"}})") << "note";
  QTest::newRow("detail note text")
      << "NoteDetailResponse" << QByteArray(R"({"note":"n"})") << "note";
  // The error of the nested record passes through unchanged: the key is "id", not "note". In the
  // row above, "note" is named because the value is not an object at all.
  QTest::newRow("detail inner note without id")
      << "NoteDetailResponse" << QByteArray(R"({"note":{"workspace_id":"w"}})") << "id";
  // An empty object counts as a summary that is present and must therefore have its text. Values
  // that are not objects are treated as no summary instead, which noteDetail() checks.
  QTest::newRow("detail summary without text")
      << "NoteDetailResponse"
      << QByteArray(R"({"note":{"id":"n","workspace_id":"w"},"summary":{}})") << "summary_text";
  QTest::newRow("detail action items not a list")
      << "NoteDetailResponse"
      << QByteArray(R"({"note":{"id":"n","workspace_id":"w"},"action_items":{}})")
      << "action_items";
  // One incomplete action item fails the whole detail, while an entry that is not an object is
  // skipped, as noteDetail() shows.
  QTest::newRow("detail malformed action item")
      << "NoteDetailResponse"
      << QByteArray(R"({"note":{"id":"n","workspace_id":"w"},"action_items":[{"id":"a"}]})")
      << "title";

  QTest::newRow("create minimal")
      << "CreateNoteResponse"
      << QByteArray(R"({"note_id":"n","deduplicated":false,"status":"uploading"})") << "";
  QTest::newRow("create dedup as text")
      << "CreateNoteResponse"
      << QByteArray(R"({"note_id":"n","deduplicated":"false","status":"uploading"})")
      << "deduplicated";
  // Zero is no substitute for false here. This flag takes a real boolean and nothing else, unlike
  // "is_trashed" in the note record, where 0 and 1 are read as flags.
  QTest::newRow("create dedup as number")
      << "CreateNoteResponse"
      << QByteArray(R"({"note_id":"n","deduplicated":0,"status":"uploading"})") << "deduplicated";
  QTest::newRow("create without status")
      << "CreateNoteResponse" << QByteArray(R"({"note_id":"n","deduplicated":true})") << "status";
  QTest::newRow("create url number")
      << "CreateNoteResponse"
      << QByteArray(
             R"({"note_id":"n","deduplicated":false,"status":"uploading","presigned_put_url":1})")
      << "presigned_put_url";

  QTest::newRow("transcribe full")
      << "TranscribeStageResponse"
      << QByteArray(
             R"({"note_id":"n","status":"transcribed","r2_transcript_key":"k","ai_key_source_used":"pro"})")
      << "";
  QTest::newRow("transcribe without key source")
      << "TranscribeStageResponse"
      << QByteArray(R"({"note_id":"n","status":"transcribed","r2_transcript_key":"k"})")
      << "ai_key_source_used";
  QTest::newRow("transcribe without status")
      << "TranscribeStageResponse"
      << QByteArray(R"({"note_id":"n","r2_transcript_key":"k","ai_key_source_used":"pro"})")
      << "status";
  QTest::newRow("summarize count text")
      << "SummarizeStageResponse"
      << QByteArray(
             R"({"note_id":"n","status":"summarized","summary_text":"s","action_items_count":"2","model_used":"m","ai_key_source_used":"byok"})")
      << "action_items_count";
  QTest::newRow("summarize without model")
      << "SummarizeStageResponse"
      << QByteArray(
             R"({"note_id":"n","status":"summarized","summary_text":"s","action_items_count":2,"ai_key_source_used":"byok"})")
      << "model_used";
  // 256.0 is written with a decimal point yet passes as a count: number fields accept decimal
  // notation, not just integers.
  QTest::newRow("embed full")
      << "EmbedStageResponse"
      << QByteArray(
             R"({"note_id":"n","status":"ready","chunks_saved":3,"embedding_dimensions":256.0,"ai_key_source_used":"pro"})")
      << "";
  QTest::newRow("embed without dimensions")
      << "EmbedStageResponse"
      << QByteArray(
             R"({"note_id":"n","status":"ready","chunks_saved":3,"ai_key_source_used":"pro"})")
      << "embedding_dimensions";
  // Three adjacent literals form one JSON text: a raw piece, the address as an ordinary literal,
  // and the raw remainder. The quotes around the address belong to the raw pieces, so an edit must
  // keep them balanced.
  QTest::newRow("playback without key") << "PlaybackUrlResponse"
                                        << QByteArray(R"({"url":")"
                                                      "https://x"
                                                      R"(","expires_in_sec":60})")
                                        << "key";
  QTest::newRow("playback expiry text") << "PlaybackUrlResponse"
                                        << QByteArray(R"({"url":")"
                                                      "https://x"
                                                      R"(","expires_in_sec":"60","key":"k"})")
                                        << "expires_in_sec";

  // A complete workspace from which the rows below are derived by replacing one piece. Each row
  // changes a copy, because replace() works in place and this base has to stay intact. If a search
  // text no longer matched, replace() would do nothing and the row would test the unchanged, valid
  // record.
  const QByteArray workspace =
      R"({"id":"w","slug":"s","name":"N","type":"office","role":"admin","effective_can_use_pro":true,"effective_can_use_byok":true,"allow_desktop_system_audio":false})";
  QTest::newRow("workspace full") << "WorkspaceSummary" << workspace << "";
  // The removed piece includes its trailing comma, so what is left is still valid JSON and the
  // failure comes from the missing key, not from parsing.
  QTest::newRow("workspace without byok flag")
      << "WorkspaceSummary"
      << QByteArray(workspace).replace(R"("effective_can_use_byok":true,)", "")
      << "effective_can_use_byok";
  QTest::newRow("workspace role null")
      << "WorkspaceSummary" << QByteArray(workspace).replace(R"("admin")", "null") << "role";
  // The permission flags need a real boolean; a 1 is refused here, as it is for "deduplicated".
  QTest::newRow("workspace pro flag as 1")
      << "WorkspaceSummary"
      << QByteArray(workspace).replace(R"("effective_can_use_pro":true)",
                                       R"("effective_can_use_pro":1)")
      << "effective_can_use_pro";
  // Adds a key instead of changing one: the search text "type" is put back after the new
  // "domain":5 pair. The domain is optional, but when present it must be text or null.
  QTest::newRow("workspace domain number")
      << "WorkspaceSummary" << QByteArray(workspace).replace(R"("type")", R"("domain":5,"type")")
      << "domain";

  // Closes the shared required keys into a complete object, which has to read on its own. The rows
  // after it each remove, change or add one key.
  const QByteArray settings = QByteArray("{") + kAiSettingsRequired + "}";
  QTest::newRow("ai settings required only") << "AiSettingsResponse" << settings << "";
  QTest::newRow("ai settings without byok key flag")
      << "AiSettingsResponse" << QByteArray(settings).replace(R"("has_byok_key":false,)", "")
      << "has_byok_key";
  QTest::newRow("ai settings quota text")
      << "AiSettingsResponse"
      << QByteArray(settings).replace(R"("daily_pro_quota_mins":60)",
                                      R"("daily_pro_quota_mins":"60")")
      << "daily_pro_quota_mins";
  // This is the last key, so the comma before it is removed with it; taking out the key alone
  // would leave a trailing comma.
  QTest::newRow("ai settings without reset date")
      << "AiSettingsResponse"
      << QByteArray(settings).replace(R"(,"quota_reset_date":"2026-01-02")", "")
      << "quota_reset_date";
  // The base contains a single opening brace, so replacing it puts the new key at the front of the
  // object. A nested object in the base would be altered as well.
  QTest::newRow("ai settings bytes text")
      << "AiSettingsResponse" << QByteArray(settings).replace("{", R"({"r2_bytes_used":"1",)")
      << "r2_bytes_used";
}

void NoteModelsTest::strictReading() {
  checkRejectRow(noteReaders());
}

void NoteModelsTest::noteRecordDefaults() {
  const auto note = NoteRecordDto::fromJson(parseJson(R"({"id":"n1","workspace_id":"ws"})"));
  // A default-built record with just the two ids filled in is compared as a whole. That shows that
  // reading a minimal note leaves each compared field at its built-in default.
  NoteRecordDto expected;
  expected.id = "n1";
  expected.workspaceId = "ws";
  QVERIFY(note == expected);
  // The whole-record comparison would still pass if a default changed, because both sides would
  // change together. These lines pin the concrete values, among them "ready" for a missing status,
  // where an unknown status gives "uploading".
  QCOMPARE(note.title, QString("Catatan"));
  QCOMPARE(note.status, NoteStatus::ready);
  QCOMPARE(note.sourceType, NoteSourceType::mic);
  QCOMPARE(note.createdBy, QString(""));
  QVERIFY(!note.folderId && !note.emoji && !note.vadOffsetMapJson && !note.aiKeySourceUsed);
  QCOMPARE(note.durationSec, 0);
  QVERIFY(!note.isTrashed);
}

void NoteModelsTest::noteRecordAllKeys() {
  // The sample values are short and mostly distinct, so that a key read into the wrong field shows
  // up. The two durations carry decimals on opposite sides of zero to tell truncation from
  // rounding: 12.9 becomes 12 and -3.7 becomes -3.
  const auto note = NoteRecordDto::fromJson(parseJson(R"({
    "id":"n1","workspace_id":"ws","folder_id":"f","created_by":"u","title":"Rapat","emoji":"📝",
    "source_type":"desktop_sys","status":"summarized","duration_sec":12.9,
    "original_duration_sec":-3.7,"r2_audio_key":"a","r2_transcript_key":"t","gdrive_file_id":"g",
    "source_checksum":"c","vad_offset_map_json":"{}","audio_gaps_json":"[]",
    "ai_key_source_used":"pro","is_trashed":true,"created_at":"c1","updated_at":"u1"})"));
  QCOMPARE(note.folderId, std::optional<QString>("f"));
  QCOMPARE(note.createdBy, QString("u"));
  QCOMPARE(note.title, QString("Rapat"));
  QCOMPARE(note.emoji, std::optional<QString>(QString::fromUtf8("📝")));
  QCOMPARE(note.sourceType, NoteSourceType::desktopSys);
  QCOMPARE(note.status, NoteStatus::summarized);
  QCOMPARE(note.durationSec, 12);          // decimals truncated toward zero
  QCOMPARE(note.originalDurationSec, -3);  // also below zero
  QCOMPARE(note.r2AudioKey, std::optional<QString>("a"));
  QCOMPARE(note.r2TranscriptKey, std::optional<QString>("t"));
  QCOMPARE(note.gdriveFileId, std::optional<QString>("g"));
  QCOMPARE(note.sourceChecksum, std::optional<QString>("c"));
  // The offset map and the gap list stay as the received text; reading a note does not parse the
  // JSON inside them.
  QCOMPARE(note.vadOffsetMapJson, std::optional<QString>("{}"));
  QCOMPARE(note.audioGapsJson, std::optional<QString>("[]"));
  QCOMPARE(note.aiKeySourceUsed, std::optional<QString>("pro"));
  QVERIFY(note.isTrashed);
  QCOMPARE(note.createdAt, QString("c1"));
  QCOMPARE(note.updatedAt, QString("u1"));
}

void NoteModelsTest::noteRecordStatusAndFlags_data() {
  // A fragment placed after the two required ids, so each non-empty value has to begin with a
  // comma. An empty one leaves the minimal note.
  QTest::addColumn<QByteArray>("extra");
  QTest::addColumn<QString>("status");
  QTest::addColumn<bool>("trashed");

  // A missing or null status means ready, but text that is present and unknown, including empty
  // text, goes through the enumeration's fallback and gives uploading. The two defaults differ on
  // purpose of the format, so the cases must not be merged.
  QTest::newRow("no status reads ready") << QByteArray() << "ready" << false;
  QTest::newRow("null status reads ready") << QByteArray(R"(,"status":null)") << "ready" << false;
  QTest::newRow("archived reads uploading")
      << QByteArray(R"(,"status":"archived")") << "uploading" << false;
  QTest::newRow("empty status reads uploading")
      << QByteArray(R"(,"status":"")") << "uploading" << false;
  QTest::newRow("failed") << QByteArray(R"(,"status":"failed")") << "failed" << false;
  QTest::newRow("trashed 1") << QByteArray(R"(,"is_trashed":1)") << "ready" << true;
  QTest::newRow("trashed 0") << QByteArray(R"(,"is_trashed":0)") << "ready" << false;
  QTest::newRow("trashed 0.0") << QByteArray(R"(,"is_trashed":0.0)") << "ready" << false;
  QTest::newRow("trashed 2") << QByteArray(R"(,"is_trashed":2)") << "ready" << true;
  // The flag is true for any number other than zero. 0.5 shows that the comparison is made on the
  // number as received: truncating it first would give 0 and so false.
  QTest::newRow("trashed 0.5") << QByteArray(R"(,"is_trashed":0.5)") << "ready" << true;
  QTest::newRow("trashed true") << QByteArray(R"(,"is_trashed":true)") << "ready" << true;
  QTest::newRow("trashed false") << QByteArray(R"(,"is_trashed":false)") << "ready" << false;
}

void NoteModelsTest::noteRecordStatusAndFlags() {
  QFETCH(QByteArray, extra);
  QFETCH(QString, status);
  QFETCH(bool, trashed);
  const auto note =
      NoteRecordDto::fromJson(parseJson(R"({"id":"n","workspace_id":"w")" + extra + "}"));
  QCOMPARE(note_status::wireName(note.status), status);
  QCOMPARE(note.isTrashed, trashed);
}

void NoteModelsTest::noteDetail() {
  // Two of the five action items are objects; the text, the number and the null between them are
  // skipped. The first gives its completed flag as 1, which reads as true, and the second leaves
  // it out, which reads as false.
  const auto detail = NoteDetailResponse::fromJson(parseJson(R"({
    "note":{"id":"n","workspace_id":"w","status":"ready"},
    "summary":{"summary_text":"Ringkasan","r2_tts_key":"tts"},
    "action_items":[{"id":"a1","title":"Kirim","is_completed":1,"due_at":"2026-01-01"},
                    "junk", 3, null, {"id":"a2","title":"Cek","assignee_id":"u2"}]})"));
  QCOMPARE(detail.note.id, QString("n"));
  QVERIFY(detail.summary.has_value());
  QCOMPARE(detail.summary->summaryText, QString("Ringkasan"));
  QVERIFY(!detail.summary->mindmapJson);
  QCOMPARE(detail.summary->r2TtsKey, std::optional<QString>("tts"));
  // The size is checked before the elements are used, since a failed comparison returns from the
  // test and keeps the indexing below in range.
  QCOMPARE(detail.actionItems.size(), 2);
  QVERIFY(detail.actionItems[0].isCompleted);
  QCOMPARE(detail.actionItems[0].dueAt, std::optional<QString>("2026-01-01"));
  QVERIFY(!detail.actionItems[1].isCompleted);
  QCOMPARE(detail.actionItems[1].assigneeId, std::optional<QString>("u2"));

  // The four cases are no summary key, null, text and a list. Each must give a detail without a
  // summary instead of an error, so a note can be read before its summary is an object. The first
  // case is an empty fragment and adds nothing to the JSON.
  for (const char* summary :
       {"", R"(,"summary":null)", R"(,"summary":"pending")", R"(,"summary":[])"}) {
    const auto bare = NoteDetailResponse::fromJson(
        parseJson(QByteArray(R"({"note":{"id":"n","workspace_id":"w"})") + summary + "}"));
    // A loop has no row labels, so the fragment is passed as the message and identifies the case
    // that failed.
    QVERIFY2(!bare.summary, summary);
    QVERIFY(bare.actionItems.isEmpty());
  }
}

void NoteModelsTest::noteList_data() {
  QTest::addColumn<QByteArray>("response");
  QTest::addColumn<QStringList>("ids");  // a single "!key" means WireTypeError on that key

  // When both keys hold lists, "notes" is used and "items" is ignored; the two lists are not
  // joined.
  QTest::newRow("notes wins over items")
      << QByteArray(
             R"({"notes":[{"id":"a","workspace_id":"w"}],"items":[{"id":"b","workspace_id":"w"}]})")
      << QStringList{"a"};
  QTest::newRow("items when no notes")
      << QByteArray(R"({"items":[{"id":"b","workspace_id":"w"}]})") << QStringList{"b"};
  // The choice depends on the type of "notes": text there is passed over and "items" is read.
  // Workspaces are stricter, since a value of the wrong type under their list key is an error.
  QTest::newRow("notes not a list falls to items")
      << QByteArray(R"({"notes":"x","items":[{"id":"b","workspace_id":"w"}]})") << QStringList{"b"};
  QTest::newRow("neither") << QByteArray(R"({"data":[]})") << QStringList{};
  // An empty list is still a list, so it wins and the result is empty. Testing for emptiness
  // instead of type would wrongly return note "b".
  QTest::newRow("empty notes list wins")
      << QByteArray(R"({"notes":[],"items":[{"id":"b","workspace_id":"w"}]})") << QStringList{};
  QTest::newRow("non-objects skipped")
      << QByteArray(R"({"notes":[1,"x",null,[],{"id":"c","workspace_id":"w"},true]})")
      << QStringList{"c"};
  // Skipping applies to entries that are not objects. Note "d" is an object without a workspace,
  // so the call fails on that key and the valid note "c" is not returned either.
  QTest::newRow("malformed note fails the list")
      << QByteArray(R"({"notes":[{"id":"c","workspace_id":"w"},{"id":"d"}]})")
      << QStringList{"!workspace_id"};
  // A bare list at the top level gives no notes and no error, even though its entry is a valid
  // note: the list is looked for under a key.
  QTest::newRow("answer not an object")
      << QByteArray(R"([{"id":"a","workspace_id":"w"}])") << QStringList{};
}

void NoteModelsTest::noteList() {
  QFETCH(QByteArray, response);
  QFETCH(QStringList, ids);
  const auto json = parseJson(response);
  // For "!workspace_id" the mark is cut off with mid(1), and the rest is compared with the key
  // reported by the failed read. The return is needed because listFromJson() would throw for such
  // a row in the loop below.
  if (ids.size() == 1 && ids[0].startsWith('!')) {
    QCOMPARE(readOutcome(listReaderOf<NoteRecordDto>(), json), ids[0].mid(1));
    return;
  }
  QStringList got;
  // Collecting the ids in order checks the selection and the sequence of the notes in one
  // comparison.
  for (const auto& note : NoteRecordDto::listFromJson(json)) got << note.id;
  QCOMPARE(got, ids);
}

void NoteModelsTest::workspaces() {
  // The second valid workspace uses the unknown type "guild" and role "guest" and has no domain,
  // while the first has known values throughout. The text "junk" between them must be skipped,
  // leaving two.
  const auto list = WorkspaceSummary::listFromJson(parseJson(R"({"workspaces":[
    {"id":"ws_office","slug":"office","name":"Kantor","type":"office","domain":"corp.example",
     "role":"owner","effective_can_use_pro":true,"effective_can_use_byok":false,
     "allow_desktop_system_audio":true},
    "junk",
    {"id":"ws_x","slug":"x","name":"X","type":"guild","role":"guest",
     "effective_can_use_pro":false,"effective_can_use_byok":true,"allow_desktop_system_audio":false}]})"));
  QCOMPARE(list.size(), 2);
  QCOMPARE(list[0].type, WorkspaceType::office);
  QCOMPARE(list[0].domain, std::optional<QString>("corp.example"));
  QCOMPARE(list[0].role, RoleType::owner);
  QVERIFY(list[0].effectiveCanUsePro && list[0].allowDesktopSystemAudio);
  QCOMPARE(list[1].type, WorkspaceType::personal);  // unknown text falls back
  QCOMPARE(list[1].role, RoleType::member);
  QVERIFY(!list[1].domain);
  // Missing and null both mean no workspaces, but an object under the key is an error that names
  // "workspaces".
  QVERIFY(WorkspaceSummary::listFromJson(parseJson("{}")).isEmpty());
  QVERIFY(WorkspaceSummary::listFromJson(parseJson(R"({"workspaces":null})")).isEmpty());
  QCOMPARE(readOutcome(listReaderOf<WorkspaceSummary>(), parseJson(R"({"workspaces":{}})")),
           QString("workspaces"));
}

void NoteModelsTest::aiSettingsDefaults() {
  // Only the required keys are present, so each optional field below shows its default. The
  // exception to watch is the used minutes: 12.8 is given in the answer and truncated to 12.
  const auto s = aiSettings({});
  QVERIFY(s.canUsePro && !s.canUseByok);
  QCOMPARE(s.activeAiMode, AiMode::pro);
  QCOMPARE(s.usedProMinsToday, 12);
  QCOMPARE(s.keyTier, QString("unknown"));
  QCOMPARE(s.workspaceType, WorkspaceType::personal);
  QVERIFY(!s.byokMaskedPreview);
  // With no folder ids in the answer, both the default and the effective folder are the built-in
  // one, while the custom folder stays unset.
  QCOMPARE(s.defaultGdriveFolderId, AiSettingsResponse::kBuiltInDefaultGdriveFolderId);
  QCOMPARE(s.effectiveGdriveFolderId, AiSettingsResponse::kBuiltInDefaultGdriveFolderId);
  QVERIFY(!s.customGdriveFolderId);
  QCOMPARE(s.r2BytesUsed, 0);
  // The soft limit equals 8.5 GiB (8.5 × 1073741824) and the hard limit 10 GiB. Both exceed what
  // 32 bits can hold, so the fields and the literals have to be 64 bits wide.
  QCOMPARE(s.r2SoftLimitBytes, Q_INT64_C(9126805504));
  QCOMPARE(s.r2HardLimitBytes, Q_INT64_C(10737418240));
  // A Drive folder id: 33 characters of letters, digits, "-" and "_".
  QVERIFY(QRegularExpression("^[A-Za-z0-9_-]{33}$")
              .match(AiSettingsResponse::kBuiltInDefaultGdriveFolderId)
              .hasMatch());
}

void NoteModelsTest::aiSettingsValues_data() {
  QTest::addColumn<QString>("extra");
  QTest::addColumn<QString>("defaultId");  // "*" stands for the built-in default
  QTest::addColumn<QString>("effectiveId");

  // Together the rows fix the order for the effective folder: the effective id if given, then the
  // custom id, then the default id, then the built-in one. A custom id changes the effective
  // folder but leaves the default as it was.
  QTest::newRow("custom only") << R"("custom_gdrive_folder_id":"custom")"
                               << "*"
                               << "custom";
  QTest::newRow("default only") << R"("default_gdrive_folder_id":"dflt")"
                                << "dflt"
                                << "dflt";
  QTest::newRow("default and custom")
      << R"("default_gdrive_folder_id":"dflt","custom_gdrive_folder_id":"custom")"
      << "dflt"
      << "custom";
  QTest::newRow("effective given")
      << R"("custom_gdrive_folder_id":"custom","effective_gdrive_folder_id":"eff")"
      << "*"
      << "eff";
  // Null must not stop the fallback chain: with both ids null, the effective folder is the
  // built-in default and not an empty value.
  QTest::newRow("nulls count as absent")
      << R"("custom_gdrive_folder_id":null,"effective_gdrive_folder_id":null)"
      << "*"
      << "*";
}

void NoteModelsTest::aiSettingsValues() {
  QFETCH(QString, extra);
  QFETCH(QString, defaultId);
  QFETCH(QString, effectiveId);
  const QString builtIn = AiSettingsResponse::kBuiltInDefaultGdriveFolderId;
  const auto s = aiSettings(extra);
  // For "default and custom" the answer holds "dflt" and "custom", so the default must read "dflt"
  // and the effective folder "custom". The star is resolved here so that the table need not repeat
  // the built-in id.
  QCOMPARE(s.defaultGdriveFolderId, defaultId == "*" ? builtIn : defaultId);
  QCOMPARE(s.effectiveGdriveFolderId, effectiveId == "*" ? builtIn : effectiveId);
}

void NoteModelsTest::aiSettingsOptionalValues() {
  // Byte counts may arrive in exponent or decimal form: 1.5e9 reads as 1500000000 and 200.7 as
  // 200. The limits given here replace the built-in ones, however small they are.
  const auto s = aiSettings(
      R"("byok_masked_preview":"sk-...abcd","key_tier":"paid","workspace_type":"office",)"
      R"("r2_bytes_used":1.5e9,"r2_soft_limit_bytes":100,"r2_hard_limit_bytes":200.7)");
  QCOMPARE(s.byokMaskedPreview, std::optional<QString>("sk-...abcd"));
  QCOMPARE(s.keyTier, QString("paid"));
  QCOMPARE(s.workspaceType, WorkspaceType::office);
  QCOMPARE(s.r2BytesUsed, Q_INT64_C(1500000000));
  QCOMPARE(s.r2SoftLimitBytes, 100);
  QCOMPARE(s.r2HardLimitBytes, 200);
  QCOMPARE(aiSettings({}).activeAiMode, AiMode::pro);
  // The search text includes the quotes, so it matches the value of "active_ai_mode" alone; a bare
  // pro would also hit the names of the quota keys. The unknown mode "gold" then falls back to
  // byok, although the account may use pro.
  const auto unknownMode = AiSettingsResponse::fromJson(parseJson(
      QByteArray("{") + QByteArray(kAiSettingsRequired).replace(R"("pro")", R"("gold")") + "}"));
  QCOMPARE(unknownMode.activeAiMode, AiMode::byok);
}

void NoteModelsTest::createAndStageResponses() {
  const auto created = CreateNoteResponse::fromJson(parseJson(
      R"({"note_id":"n","deduplicated":true,"status":"ready","presigned_put_url":null,"r2_audio_key":"k"})"));
  QCOMPARE(created.noteId, QString("n"));
  QVERIFY(created.deduplicated);
  QCOMPARE(created.status, NoteStatus::ready);
  QVERIFY(!created.presignedPutUrl);
  QCOMPARE(created.r2AudioKey, std::optional<QString>("k"));
  // The status is required in this answer, but its text may be unknown: "queued" reads as
  // uploading. A missing status is an error, which strictReading_data() covers.
  QCOMPARE(CreateNoteResponse::fromJson(
               parseJson(R"({"note_id":"n","deduplicated":false,"status":"queued"})"))
               .status,
           NoteStatus::uploading);

  // The unknown status "x" does not prevent reading, so the transcript key is still available from
  // the same answer.
  QCOMPARE(
      TranscribeStageResponse::fromJson(
          parseJson(
              R"({"note_id":"n","status":"x","r2_transcript_key":"tr/n.jsonl","ai_key_source_used":"pro"})"))
          .r2TranscriptKey,
      QString("tr/n.jsonl"));
  // The count of 2.5 must not make the read fail; the checks below look at the other fields.
  const auto summarized = SummarizeStageResponse::fromJson(parseJson(
      R"({"note_id":"n","status":"summarized","summary_text":"S","action_items_count":2.5,"model_used":"m1","ai_key_source_used":"byok"})"));
  QCOMPARE(summarized.status, NoteStatus::summarized);
  QCOMPARE(summarized.summaryText, QString("S"));
  QCOMPARE(summarized.modelUsed, QString("m1"));
  // Built directly as a JSON value instead of being parsed from text, which shows that reading
  // depends on the value and not on where it came from.
  const wire::Json playback{{"url", "https://r2/x"}, {"expires_in_sec", 300}, {"key", "k"}};
  QCOMPARE(PlaybackUrlResponse::fromJson(playback).url, QString("https://r2/x"));
}

void NoteModelsTest::createNoteRequest_data() {
  QTest::addColumn<bool>("withMap");
  QTest::addColumn<bool>("withGaps");
  // The end of the expected body, including the closing brace; the part before it is the same for
  // each row.
  QTest::addColumn<QString>("tail");

  // The two optional texts are written differently: a missing offset map is sent as null, while
  // missing gaps leave out their key altogether. The third row shows both rules at once, with a
  // null map followed by the gaps.
  QTest::newRow("no map, no gaps") << false << false << R"("vad_offset_map_json":null})";
  QTest::newRow("map, no gaps") << true << false << R"("vad_offset_map_json":"[[0,0]]"})";
  QTest::newRow("gaps without map")
      << false << true << R"("vad_offset_map_json":null,"audio_gaps_json":"[]"})";
  QTest::newRow("both") << true << true
                        << R"("vad_offset_map_json":"[[0,0]]","audio_gaps_json":"[]"})";
}

void NoteModelsTest::createNoteRequest() {
  QFETCH(bool, withMap);
  QFETCH(bool, withGaps);
  QFETCH(QString, tail);
  CreateNoteRequest request;
  request.workspaceId = "ws_personal";
  request.title = "Rapat";
  request.sourceType = NoteSourceType::desktopSys;
  request.sourceChecksum = "abc";
  request.audioSizeBytes = 4096;
  request.durationSec = 60;
  request.originalDurationSec = 75;
  if (withMap) request.vadOffsetMapJson = "[[0,0]]";
  if (withGaps) request.audioGapsJson = "[]";
  // Compared as text, so key order and spacing count as well as the values. The content type is
  // not set above and still appears as "audio/mp4", so it comes from the request itself. The map
  // is sent as a quoted string, not as a nested list.
  QCOMPARE(dumped(request.toJson()),
           QString(R"({"workspace_id":"ws_personal","title":"Rapat","source_type":"desktop_sys",)"
                   R"("source_checksum":"abc","content_type":"audio/mp4","audio_size_bytes":4096,)"
                   R"("duration_sec":60,"original_duration_sec":75,)") +
               tail);
}

void NoteModelsTest::stageRequests() {
  // An unset mode leaves its key out instead of sending null; a set one is written as
  // "mode_override". Transcribing and embedding follow the same rule.
  QCOMPARE(dumped(TranscribeNoteRequest{"w", std::nullopt}.toJson()),
           QString(R"({"workspace_id":"w"})"));
  QCOMPARE(dumped(TranscribeNoteRequest{"w", "pro"}.toJson()),
           QString(R"({"workspace_id":"w","mode_override":"pro"})"));
  QCOMPARE(dumped(EmbedNoteRequest{"w", std::nullopt}.toJson()),
           QString(R"({"workspace_id":"w"})"));
  QCOMPARE(dumped(EmbedNoteRequest{"w", "byok"}.toJson()),
           QString(R"({"workspace_id":"w","mode_override":"byok"})"));

  // The arguments are workspace, mode, template and deep analysis. The flag is written only when
  // true, so false looks the same as not asking for it. The middle case sets the template alone
  // and shows that each optional key is decided separately.
  QCOMPARE(dumped(SummarizeNoteRequest{"w", std::nullopt, std::nullopt, false}.toJson()),
           QString(R"({"workspace_id":"w"})"));
  QCOMPARE(dumped(SummarizeNoteRequest{"w", std::nullopt, "tpl", false}.toJson()),
           QString(R"({"workspace_id":"w","template_id":"tpl"})"));
  QCOMPARE(
      dumped(SummarizeNoteRequest{"w", "pro", "tpl", true}.toJson()),
      QString(
          R"({"workspace_id":"w","mode_override":"pro","template_id":"tpl","deep_analysis":true})"));
}

KIVO_RECORD_TABLES(NoteModelsTest)

}  // namespace kivo::test

#include "note_models_test.moc"
