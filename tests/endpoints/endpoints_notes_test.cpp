// The note life cycle and workspace calls against a scripted server: method, path, query,
// headers and exact body of every call, and the answer read into its record.
#include "endpoint_test_harness.h"
#include "test_support.h"

#include <vector>

using namespace kivo;
using namespace kivo::test;

namespace {

// Carries both lists to show that notes wins and i_1 is ignored. The two notes cover the
// fallbacks: the unknown status "archived" becomes uploading, while a missing status becomes
// ready; the numbers 1 and 0 count as trashed and kept; 61.9 seconds are cut to 61; a missing
// title becomes "Catatan".
const QByteArray kNotesAndItems =
    R"({"notes":[{"id":"n_1","workspace_id":"ws_a","title":"Rapat","status":"archived",)"
    R"("is_trashed":1,"duration_sec":61.9},"junk",{"id":"n_2","workspace_id":"ws_a",)"
    R"("is_trashed":0}],"items":[{"id":"i_1","workspace_id":"ws_a"}]})";
// Here is_trashed is a real boolean, where the list above uses numbers. Both forms must be
// understood.
const QByteArray kItemsOnly =
    R"({"items":[{"id":"i_1","workspace_id":"ws_a","status":"transcribed","is_trashed":true}]})";
const QByteArray kCreated =
    R"({"note_id":"n_new","deduplicated":false,"status":"uploading",)"
    R"("presigned_put_url":"https://r2.example/put/n_new?sig=1","r2_audio_key":"audio/n_new.m4a"})";
// A deduplicated note brings no upload URL and no audio key. Both are optionals and must read as
// absent, which the row shows as "(none)|(none)".
const QByteArray kDeduplicated = R"({"note_id":"n_old","deduplicated":true,"status":"ready"})";
const QByteArray kTranscribed =
    R"({"note_id":"n/1?x","status":"transcribed","r2_transcript_key":"tr/n_1.jsonl",)"
    R"("ai_key_source_used":"pool"})";
// The count is written 2.0 and still accepted, since JSON knows only numbers. The text "2" in the
// same place fails the call, as unreadableAnswers() shows.
const QByteArray kSummarized =
    R"({"note_id":"n_1","status":"summarized","summary_text":"Ringkas.","action_items_count":2.0,)"
    R"("model_used":"m-sum","ai_key_source_used":"byok"})";
const QByteArray kEmbedded =
    R"({"note_id":"n_1","status":"ready","chunks_saved":12,"embedding_dimensions":256,)"
    R"("ai_key_source_used":"pool"})";
// The action item with is_completed 1 reads as done, the one without the key as open, and the 7
// between them is skipped. mindmap_json is a text that happens to contain "{}", not a nested
// object.
const QByteArray kDetail =
    R"({"note":{"id":"n#1","workspace_id":"ws_a","title":"Sprint","folder_id":"f_1",)"
    R"("r2_transcript_key":"tr/k"},"summary":{"summary_text":"S.","mindmap_json":"{}"},)"
    R"("action_items":[{"id":"a1","title":"Kirim","is_completed":1},7,)"
    R"({"id":"a2","title":"Cek","assignee_id":"me"}]})";
// The summary is a text and not an object, which counts as no summary instead of failing the call.
// Only the note object itself is required.
const QByteArray kDetailWithoutSummary =
    R"({"note":{"id":"n_2","workspace_id":"ws_a"},"summary":"pending"})";
// Both playback rows get this same answer, so the one thing that tells them apart is the asset
// value in the expected query.
const QByteArray kPlayback =
    R"({"url":"https://r2.example/tr/n_1.jsonl?sig=2","expires_in_sec":300,"key":"tr/k"})";
// The second workspace has a role the client does not know, "superuser", which must fall back to
// member, the row's expected text. The null between the two is skipped, and only the office
// workspace has a domain.
const QByteArray kWorkspaces =
    R"({"workspaces":[{"id":"ws_a","slug":"a","name":"Pribadi","type":"personal","role":"owner",)"
    R"("effective_can_use_pro":true,"effective_can_use_byok":true,)"
    R"("allow_desktop_system_audio":false},null,{"id":"ws_o","slug":"o","name":"Kantor",)"
    R"("type":"office","domain":"kivo.example","role":"superuser","effective_can_use_pro":false,)"
    R"("effective_can_use_byok":true,"allow_desktop_system_audio":true}]})";
// Has no folder keys and no storage keys. The built-in folder must then fill both the default and
// the effective field, the used bytes read as 0, and the quota 120.7 is cut to 120.
const QByteArray kAiSettingsBare =
    R"({"can_use_pro":true,"can_use_byok":true,"active_ai_mode":"pro","has_byok_key":false,)"
    R"("daily_pro_quota_mins":120.7,"used_pro_mins_today":30,"quota_reset_date":"2030-01-02"})";
// The answer names a custom folder but no effective one, so the client has to derive it: the
// custom folder wins over the built-in default. The unknown mode "gold" must read as byok.
const QByteArray kAiSettingsCustomFolder =
    R"({"can_use_pro":false,"can_use_byok":true,"active_ai_mode":"gold","has_byok_key":true,)"
    R"("daily_pro_quota_mins":0,"used_pro_mins_today":0,"quota_reset_date":"2030-01-02",)"
    R"("custom_gdrive_folder_id":"cust_folder","r2_bytes_used":1024})";

// Writes a marker for an absent optional, so "no value" and "empty value" give different expected
// texts.
QString orNone(const std::optional<QString>& text) {
  return text.value_or(QStringLiteral("(none)"));
}

// The values are copied literally in kCreateBody and have to change together with it. The two
// durations differ, 60 and 90, so mixing them up would show in the body. Without the flag both
// JSON texts stay unset, and the client treats them differently: the offset map is sent as null,
// the gaps key is left out.
CreateNoteRequest recordedMeeting(bool withMapAndGaps) {
  CreateNoteRequest request;
  request.workspaceId = QStringLiteral("ws_a");
  request.title = QStringLiteral("Rapat Mingguan");
  request.sourceType = NoteSourceType::desktopSys;
  request.sourceChecksum = QStringLiteral("c0ffee");
  request.audioSizeBytes = 123456;
  request.durationSec = 60;
  request.originalDurationSec = 90;
  if (withMapAndGaps) {
    request.vadOffsetMapJson = QStringLiteral("[[0,1000]]");
    request.audioGapsJson = QStringLiteral("[]");
  }
  return request;
}

// Status goes through wireName, so the text shows the value the client settled on and not the one
// the server sent: "archived" in the answer appears as "uploading".
QString render(const QList<NoteRecordDto>& notes) {
  QStringList parts;
  for (const NoteRecordDto& n : notes) {
    parts << QStringList{n.id, n.title, note_status::wireName(n.status),
                         n.isTrashed ? "trashed" : "kept", QString::number(n.durationSec)}
                 .join('|');
  }
  return parts.join(';');
}

QString render(const CreateNoteResponse& r) {
  return QStringList{r.noteId, r.deduplicated ? "dedup" : "new", note_status::wireName(r.status),
                     orNone(r.presignedPutUrl), orNone(r.r2AudioKey)}
      .join('|');
}

QString render(const NoteDetailResponse& r) {
  QStringList items;
  for (const ActionItemDto& a : r.actionItems) {
    items << a.id + ':' + (a.isCompleted ? "done" : "open") + ':' + orNone(a.assigneeId);
  }
  // The summary is an optional record and is dereferenced only when set. Its own fields are joined
  // by a slash to stay inside one bar-separated field, as in "S./{}".
  const QString summary =
      r.summary ? r.summary->summaryText + '/' + orNone(r.summary->mindmapJson) : "(no summary)";
  return QStringList{
      r.note.id, r.note.title,   orNone(r.note.folderId), orNone(r.note.r2TranscriptKey),
      summary,   items.join(',')}
      .join('|');
}

// Type and role are rendered by their wire names, which is what makes a fallback to another
// enumeration value visible in the expected text.
QString render(const QList<WorkspaceSummary>& list) {
  QStringList parts;
  for (const WorkspaceSummary& w : list) {
    parts << QStringList{w.id,
                         w.name,
                         workspace_type::wireName(w.type),
                         orNone(w.domain),
                         role_type::wireName(w.role),
                         w.effectiveCanUsePro ? "pro" : "no-pro",
                         w.allowDesktopSystemAudio ? "sys" : "no-sys"}
                 .join('|');
  }
  return parts.join(';');
}

// The three folder fields stand in the order default, custom, effective. The last two numbers are
// the soft and hard storage limits; neither answer carries them, so 9126805504 and 10737418240 are
// the client's own defaults, 8.5 and 10 times 1024 cubed.
QString render(const AiSettingsResponse& r) {
  return QStringList{ai_mode::wireName(r.activeAiMode),
                     QString::number(r.dailyProQuotaMins),
                     QString::number(r.usedProMinsToday),
                     r.quotaResetDate,
                     r.defaultGdriveFolderId,
                     orNone(r.customGdriveFolderId),
                     r.effectiveGdriveFolderId,
                     QString::number(r.r2BytesUsed),
                     QString::number(r.r2SoftLimitBytes),
                     QString::number(r.r2HardLimitBytes)}
      .join('|');
}

// Runs the call a table row names, with that row's arguments, and renders what it read.
QCoro::Task<QString> runNoteCall(KivoApiClient* client, QString call) {
  if (call == QLatin1String("list notes")) co_return render(co_await client->listNotes("ws_a"));
  // Space, ampersand and equals sign are the characters that would break the query if sent raw;
  // "ws a&b=c" has to arrive as "ws%20a%26b%3Dc".
  if (call == QLatin1String("list notes, odd workspace id")) {
    co_return render(co_await client->listNotes("ws a&b=c"));
  }
  if (call == QLatin1String("create")) {
    co_return render(co_await client->createNote(recordedMeeting(false)));
  }
  if (call == QLatin1String("create with map and gaps")) {
    co_return render(co_await client->createNote(recordedMeeting(true)));
  }
  // No mode is passed, so the body must not contain mode_override at all. The slash and question
  // mark in the id have to be encoded, giving n%2F1%3Fx, or the path would gain a segment and a
  // query.
  if (call == QLatin1String("transcribe")) {
    const TranscribeStageResponse r =
        co_await client->transcribeNote("idem_tr_1", std::nullopt, "n/1?x", "ws_a");
    co_return r.r2TranscriptKey;
  }
  if (call == QLatin1String("transcribe with mode")) {
    const TranscribeStageResponse r =
        co_await client->transcribeNote("idem_tr_2", QStringLiteral("pro"), "n_1", "ws_a");
    co_return r.r2TranscriptKey;
  }
  // One branch serves all summarize rows: the words after the first pick the options, so
  // "summarize mode template deep" sets all three and "summarize" none. Since only the start of
  // the name is compared, another option needs its own contains() check here; a word without one
  // changes nothing in the request.
  if (call.startsWith(QLatin1String("summarize"))) {
    // Left unset, both optionals keep their keys out of the body. The expected body of the plain
    // row is the workspace alone.
    std::optional<QString> mode;
    std::optional<QString> templateId;
    bool deep = false;
    if (call.contains(QLatin1String("mode"))) mode = QStringLiteral("byok");
    if (call.contains(QLatin1String("template"))) templateId = QStringLiteral("tpl_1");
    if (call.contains(QLatin1String("deep"))) deep = true;
    // The mode comes after the note and workspace ids here, but directly after the idempotency key
    // in transcribeNote and embedNote. Take care when copying arguments from one stage call to
    // another.
    const SummarizeStageResponse r =
        co_await client->summarizeNote("idem_sum_1", "n_1", "ws_a", mode, templateId, deep);
    co_return QStringList{note_status::wireName(r.status), r.summaryText, r.modelUsed}.join('|');
  }
  // The record is dropped, but awaiting the call still reads it, so an answer without
  // embedding_dimensions fails before the fixed word is returned. The id "n 1" has a space to
  // check its encoding as n%201.
  if (call == QLatin1String("embed")) {
    (void)co_await client->embedNote("idem_emb_1", std::nullopt, "n 1", "ws_a");
    co_return QStringLiteral("embedded");
  }
  if (call == QLatin1String("embed with mode")) {
    (void)co_await client->embedNote("idem_emb_2", QStringLiteral("byok"), "n_1", "ws_a");
    co_return QStringLiteral("embedded");
  }
  // The fragment sign must be sent as n%231. Left raw, everything after it, the workspace query
  // included, would be taken for a fragment and not sent.
  if (call == QLatin1String("detail"))
    co_return render(co_await client->getNoteDetail("n#1", "ws_a"));
  if (call == QLatin1String("detail of n_2")) {
    co_return render(co_await client->getNoteDetail("n_2", "ws_a"));
  }
  // No asset is named, so the row pins the default: the query must say asset=transcript.
  if (call == QLatin1String("playback url")) {
    co_return (co_await client->getPlaybackUrl("n_1", "ws_a")).url;
  }
  if (call == QLatin1String("playback url of the audio")) {
    co_return (co_await client->getPlaybackUrl("n_1", "ws_a", "audio")).url;
  }
  // The one call in this table without a workspace argument; its expected query is empty.
  if (call == QLatin1String("workspaces")) co_return render(co_await client->listWorkspaces());
  if (call == QLatin1String("ai settings")) {
    co_return render(co_await client->getAiSettings("ws_a"));
  }
  // Ends the process on a call name no branch knows, so a typing error in a row cannot pass for a
  // test result.
  qFatal("unknown note call");
}

// Taken from the record's own constant, so the expected rows follow when the built-in folder id
// changes.
const QString kBuiltInFolder = AiSettingsResponse::kBuiltInDefaultGdriveFolderId;

// The tests pass only a workspace id to listNotes; the limit of 50 is added by the client, after
// the id.
const QByteArray kNotesQuery = "workspace_id=ws_a&limit=50";
// An unfinished object: it ends in a comma, and each create row appends the remaining keys and the
// closing brace. The content type is not set by recordedMeeting, so audio/mp4 is a default that
// must be sent as well.
const QByteArray kCreateBody =
    R"({"workspace_id":"ws_a","title":"Rapat Mingguan","source_type":"desktop_sys",)"
    R"("source_checksum":"c0ffee","content_type":"audio/mp4","audio_size_bytes":123456,)"
    R"("duration_sec":60,"original_duration_sec":90,)";

// Fields: row, call, answer, method, path, query, body, result, idempotency key.
const std::vector<EndpointCase>& cases() {
  // Adding a row here also adds its call to the session test. Calls that take an idempotency key
  // name it as the last field, and it must appear in the header and not in the body. The row with
  // an array as its answer shows that such an answer is treated like {}, which for a list simply
  // means no notes.
  static const std::vector<EndpointCase> table{
      {"list notes: notes wins over items, non-objects skipped", "list notes", kNotesAndItems,
       "GET", "/v1/notes", kNotesQuery, "",
       "n_1|Rapat|uploading|trashed|61;n_2|Catatan|ready|kept|0"},
      {"list notes: items when there is no notes list", "list notes", kItemsOnly, "GET",
       "/v1/notes", kNotesQuery, "", "i_1|Catatan|transcribed|trashed|0"},
      {"list notes: neither list is empty", "list notes", R"({"total":3})", "GET", "/v1/notes",
       kNotesQuery, "", ""},
      {"list notes: an array answer counts as an empty object", "list notes",
       R"([{"id":"n_1","workspace_id":"ws_a"}])", "GET", "/v1/notes", kNotesQuery, "", ""},
      {"list notes: query values encoded", "list notes, odd workspace id", R"({"notes":[]})", "GET",
       "/v1/notes", "workspace_id=ws%20a%26b%3Dc&limit=50", "", ""},

      {"create: null offset map, no gaps key", "create", kCreated, "POST", "/v1/notes", "",
       kCreateBody + R"("vad_offset_map_json":null})",
       "n_new|new|uploading|https://r2.example/put/n_new?sig=1|audio/n_new.m4a"},
      {"create: map and gaps, deduplicated answer", "create with map and gaps", kDeduplicated,
       "POST", "/v1/notes", "",
       kCreateBody + R"("vad_offset_map_json":"[[0,1000]]","audio_gaps_json":"[]"})",
       "n_old|dedup|ready|(none)|(none)"},

      {"transcribe: id as one segment, key in the header only", "transcribe", kTranscribed, "POST",
       "/v1/notes/n%2F1%3Fx/transcribe", "", R"({"workspace_id":"ws_a"})", "tr/n_1.jsonl",
       "idem_tr_1"},
      {"transcribe: mode override when given", "transcribe with mode", kTranscribed, "POST",
       "/v1/notes/n_1/transcribe", "", R"({"workspace_id":"ws_a","mode_override":"pro"})",
       "tr/n_1.jsonl", "idem_tr_2"},

      {"summarize: no deep_analysis key unless requested", "summarize", kSummarized, "POST",
       "/v1/notes/n_1/summarize", "", R"({"workspace_id":"ws_a"})", "summarized|Ringkas.|m-sum",
       "idem_sum_1"},
      {"summarize: deep analysis", "summarize deep", kSummarized, "POST", "/v1/notes/n_1/summarize",
       "", R"({"workspace_id":"ws_a","deep_analysis":true})", "summarized|Ringkas.|m-sum",
       "idem_sum_1"},
      {"summarize: template", "summarize template", kSummarized, "POST", "/v1/notes/n_1/summarize",
       "", R"({"workspace_id":"ws_a","template_id":"tpl_1"})", "summarized|Ringkas.|m-sum",
       "idem_sum_1"},
      {"summarize: every option, in order", "summarize mode template deep", kSummarized, "POST",
       "/v1/notes/n_1/summarize", "",
       R"({"workspace_id":"ws_a","mode_override":"byok","template_id":"tpl_1",)"
       R"("deep_analysis":true})",
       "summarized|Ringkas.|m-sum", "idem_sum_1"},

      {"embed: space in the id encoded", "embed", kEmbedded, "POST", "/v1/notes/n%201/embed", "",
       R"({"workspace_id":"ws_a"})", "embedded", "idem_emb_1"},
      {"embed: mode override when given", "embed with mode", kEmbedded, "POST",
       "/v1/notes/n_1/embed", "", R"({"workspace_id":"ws_a","mode_override":"byok"})", "embedded",
       "idem_emb_2"},

      {"detail: fragment sign encoded, non-object action items skipped", "detail", kDetail, "GET",
       "/v1/notes/n%231", "workspace_id=ws_a", "",
       "n#1|Sprint|f_1|tr/k|S./{}|a1:done:(none),a2:open:me"},
      {"detail: summary that is no object, no action items", "detail of n_2", kDetailWithoutSummary,
       "GET", "/v1/notes/n_2", "workspace_id=ws_a", "", "n_2|Catatan|(none)|(none)|(no summary)|"},
      {"playback url of the transcript asset", "playback url", kPlayback, "GET",
       "/v1/notes/n_1/playback-url", "workspace_id=ws_a&asset=transcript", "",
       "https://r2.example/tr/n_1.jsonl?sig=2"},
      {"playback url of the audio asset", "playback url of the audio", kPlayback, "GET",
       "/v1/notes/n_1/playback-url", "workspace_id=ws_a&asset=audio", "",
       "https://r2.example/tr/n_1.jsonl?sig=2"},

      {"workspaces: non-objects skipped, enumeration fallbacks", "workspaces", kWorkspaces, "GET",
       "/v1/workspaces", "", "",
       "ws_a|Pribadi|personal|(none)|owner|pro|no-sys;"
       "ws_o|Kantor|office|kivo.example|member|no-pro|sys"},
      {"workspaces: absent list is empty", "workspaces", "{}", "GET", "/v1/workspaces", "", "", ""},

      {"ai settings: no folder keys give the built-in folder twice", "ai settings", kAiSettingsBare,
       "GET", "/v1/settings/ai", "workspace_id=ws_a", "",
       "pro|120|30|2030-01-02|" + kBuiltInFolder + "|(none)|" + kBuiltInFolder +
           "|0|9126805504|10737418240"},
      {"ai settings: custom folder becomes effective, unknown mode is byok", "ai settings",
       kAiSettingsCustomFolder, "GET", "/v1/settings/ai", "workspace_id=ws_a", "",
       "byok|0|0|2030-01-02|" + kBuiltInFolder +
           "|cust_folder|cust_folder|1024|9126805504|10737418240"},
  };
  return table;
}

// A required key missing or mistyped fails the call with a type error, so the sync engine
// records a failure instead of acting on half an answer.
const std::vector<UnreadableAnswer>& unreadableAnswers() {
  // An array in place of an object reads as an empty object, so the detail call fails on its
  // missing note, with the same message as the row before it. The workspaces row differs from an
  // unknown role: that one falls back to member, whereas a missing role fails the whole list,
  // valid entries included.
  static const std::vector<UnreadableAnswer> table{
      {"create without deduplicated flag", "create", R"({"note_id":"n_1","status":"uploading"})",
       "Invalid response: deduplicated must be bool"},
      {"transcribe without transcript key", "transcribe",
       R"({"note_id":"n_1","status":"transcribed","ai_key_source_used":"pool"})",
       "Invalid response: r2_transcript_key must be string"},
      {"summarize with a text count", "summarize",
       R"({"note_id":"n_1","status":"summarized","summary_text":"S",)"
       R"("action_items_count":"2","model_used":"m","ai_key_source_used":"b"})",
       "Invalid response: action_items_count must be number"},
      {"embed without dimensions", "embed",
       R"({"note_id":"n_1","status":"ready","chunks_saved":1,"ai_key_source_used":"pool"})",
       "Invalid response: embedding_dimensions must be number"},
      {"detail without note", "detail", R"({"summary":null})",
       "Invalid response: note must be object"},
      {"detail with an array answer", "detail", R"([{"note":{}}])",
       "Invalid response: note must be object"},
      {"playback url without expiry", "playback url", R"({"url":"u","key":"k"})",
       "Invalid response: expires_in_sec must be number"},
      {"one workspace without role fails the list", "workspaces",
       R"({"workspaces":[{"id":"w","slug":"s","name":"n","type":"office",)"
       R"("effective_can_use_pro":true,"effective_can_use_byok":true,)"
       R"("allow_desktop_system_audio":true}]})",
       "Invalid response: role must be string"},
      {"ai settings without quota reset date", "ai settings",
       R"({"can_use_pro":true,"can_use_byok":true,"active_ai_mode":"pro",)"
       R"("has_byok_key":false,"daily_pro_quota_mins":1,"used_pro_mins_today":0})",
       "Invalid response: quota_reset_date must be string"},
  };
  return table;
}

// The server's error answer reaches the caller with its code, so the sync engine can tell a
// concurrent duplicate from a real failure.
const std::vector<ServerError>& serverErrors() {
  // Status and code arrive together: 409 with IDEMPOTENCY_CONFLICT must come out as its own error
  // code and not as the general unknown one.
  static const std::vector<ServerError> table{
      {"concurrent stage", "embed", 409, "IDEMPOTENCY_CONFLICT", ErrorCode::idempotencyConflict,
       true},
  };
  return table;
}

}  // namespace

// The first four tests are driven by the tables above through runNoteCall; the last builds its own
// fixture, because it has to prove that no request was made at all.
class EndpointsNotesTest : public QObject {
  Q_OBJECT
private slots:
  void requestShapes_data() { addRows(cases()); }
  void requestShapes() { checkRequestShape(runNoteCall); }

  // Every call needs the session, and a resent stage is the same request: sent again with
  // another key (or without one) it would run twice on the server.
  void sessionRules_data() { addCallRows(cases()); }
  void sessionRules() { checkSessionRules(runNoteCall); }

  // The answers come from the table but the calls are those of the shape test, so arguments stay
  // the same and only the reading differs.
  void unreadableAnswersFail_data() { addRows(unreadableAnswers()); }
  void unreadableAnswersFail() { checkUnreadableAnswer(runNoteCall); }

  void serverErrorsReachTheCaller_data() { addRows(serverErrors()); }
  void serverErrorsReachTheCaller() { checkServerError(runNoteCall); }

  // "." and ".." cannot be sent as one segment (the URL parser would resolve them), so the
  // call is refused before anything leaves the machine.
  void dotIdsAreRefusedBeforeSending_data() {
    // The column name and type must match the QFETCH in the test slot, or Qt Test stops at the
    // fetch.
    QTest::addColumn<QString>("id");
    QTest::newRow("dot") << ".";
    QTest::newRow("dot dot") << "..";
  }
  void dotIdsAreRefusedBeforeSending() {
    QFETCH(QString, id);
    ApiFixture f;
    // Signing in first rules out a missing session as the cause of the refusals below, so the
    // ArgumentError can only concern the id.
    f.signIn();
    // Percent-encoding would not help here: URL rules treat %2E the same as a dot, so ".." could
    // still climb out of /v1/notes/ and reach another endpoint.
    QVERIFY(failureAs<ArgumentError>(failureOf(f.client->getNoteDetail(id, "ws_a"))));
    // A POST with an idempotency key must be refused just like the GET calls around it. The key
    // and the workspace are ordinary values, leaving the id as the only bad argument.
    QVERIFY(failureAs<ArgumentError>(
        failureOf(f.client->transcribeNote("k", std::nullopt, id, "ws_a"))));
    QVERIFY(failureAs<ArgumentError>(failureOf(f.client->getPlaybackUrl(id, "ws_a"))));
    // Checked after all three calls, so one request from any of them is enough to fail the row.
    // The thrown errors alone would not prove that nothing had been sent before them.
    QCOMPARE(f.server.requests().size(), 0);
  }
};

// The .moc include that follows supplies the meta-object code for the class above, which Q_OBJECT
// in a .cpp file requires.
KIVO_TEST_MAIN_CORE(EndpointsNotesTest)
#include "endpoints_notes_test.moc"
