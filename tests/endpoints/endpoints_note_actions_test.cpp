// The note's AI actions and chat against a scripted server: method, path, query, headers and
// exact body of every call, and the answer read into its record.
#include "endpoint_test_harness.h"
#include "test_support.h"

#include <vector>

using namespace kivo;
using namespace kivo::test;

namespace {

// The text between the two templates must be skipped. The first template holds a null
// output_schema_json and the second omits it together with created_by and created_at; both must
// still be read, so those keys are optional.
const QByteArray kTemplateList =
    R"({"templates":[{"id":"t1","workspace_id":"ws_a","name":"Weekly","system_prompt":"P1",)"
    R"("output_schema_json":null,"created_by":"u_1","created_at":"2030-01-01T00:00:00Z"},)"
    R"("not a template",{"id":"t2","workspace_id":"ws_a","name":"Daily","system_prompt":"P2"}]})";
const QByteArray kTemplate =
    R"({"id":"t9","workspace_id":"ws_a","name":"Executive Weekly Sync","system_prompt":"Ringkas."})";
// Holds neither translated_transcript nor model_used. The first is an optional and renders as
// "(none)", the second falls back to the default model name the row expects.
const QByteArray kTranslation =
    R"({"note_id":"n/1?x","workspace_id":"ws_a","target_language":"Bahasa Indonesia",)"
    R"("source_scope":"both","translated_summary":"Ringkasan.","ai_key_source_used":"byok"})";
const QByteArray kEmail =
    R"({"note_id":"n_1","workspace_id":"ws_a","subject":"Tindak lanjut","body_text":"Halo tim,",)"
    R"("action_items_included":3,"model_used":"m1"})";
// The byte count is fractional to pin the conversion: 2048.9 must read as 2048. model_used is
// absent, so the row also covers the default speech model.
const QByteArray kTts =
    R"({"note_id":"n_1","workspace_id":"ws_a","r2_tts_key":"tts/n_1.mp3","cached":true,)"
    R"("tts_bytes":2048.9,"playback_url":"https://cdn.example/tts/n_1.mp3","expires_in_sec":600})";
// The number and the null among the citations are dropped, leaving "n_2,n_3". Turning them into
// text would cite notes that do not exist.
const QByteArray kChat =
    R"({"note_id":"n_1","answer":"Rilis Jumat.","model_used":"m2","ai_key_source_used":"pool",)"
    R"("cited_note_ids":["n_2",3,null,"n_3"]})";

// Makes an absent optional visible, so that it cannot be mistaken for a text that is present but
// empty.
QString orNone(const std::optional<QString>& text) {
  return text.value_or(QStringLiteral("(none)"));
}

// Runs one call with the arguments its row names and renders what it read.
QCoro::Task<QString> runNoteAction(KivoApiClient* client, QString call) {
  const QString workspace = QStringLiteral("ws_a");
  const QString note = QStringLiteral("n_1");
  if (call == QLatin1String("list templates")) {
    const QList<CustomTemplateDto> list = co_await client->listCustomTemplates(workspace);
    QStringList parts;
    // Bars divide the fields and semicolons the templates, so the two kept entries give
    // "t1|Weekly|P1;t2|Daily|P2" and an empty list gives empty text.
    for (const CustomTemplateDto& t : list) parts << t.id + '|' + t.name + '|' + t.systemPrompt;
    co_return parts.join(';');
  }
  if (call == QLatin1String("create template")) {
    const CustomTemplateDto t = co_await client->createCustomTemplate(
        QStringLiteral("Executive Weekly Sync"), QStringLiteral("Ringkas."), workspace);
    co_return t.id + '|' + t.name + '|' + t.systemPrompt;
  }
  // The scope is passed before the language, but the body lists target_language first. Both are
  // plain strings, so swapped arguments would still compile; the exact body comparison is what
  // catches them.
  if (call == QLatin1String("translate")) {
    const TranslateNoteResponseDto r =
        co_await client->translateNote(QStringLiteral("n/1?x"), QStringLiteral("both"),
                                       QStringLiteral("Bahasa Indonesia"), workspace);
    co_return r.targetLanguage + '|' + orNone(r.translatedSummary) + '|' +
        orNone(r.translatedTranscript) + '|' + r.modelUsed;
  }
  // Neither a tone nor a choice about action items is passed, yet the expected body has "formal"
  // and true: the client fills in both.
  if (call == QLatin1String("e-mail")) {
    const GenerateFollowUpEmailResponseDto r =
        co_await client->generateFollowUpEmail(note, workspace);
    co_return r.subject + '|' + r.bodyText;
  }
  // The idempotency key is the first argument and must show up in the request header only. The
  // expected body holds nothing but the workspace.
  if (call == QLatin1String("tts")) {
    const ListenSummaryTtsResponseDto r =
        co_await client->synthesizeNoteSummaryTts(QStringLiteral("idem_tts_n_1"), note, workspace);
    const QString cached = r.cached ? QStringLiteral("cached") : QStringLiteral("fresh");
    co_return r.r2TtsKey + '|' + cached + '|' + QString::number(r.ttsBytes) + '|' + r.playbackUrl +
        '|' + r.modelUsed;
  }
  // The call yields no record, so a fixed word is rendered: reaching it means the empty 204 answer
  // was accepted. The space in the folder id stays as it is, because the id travels in the JSON
  // body and not in the path.
  if (call == QLatin1String("move to folder")) {
    co_await client->moveNoteToFolder(QStringLiteral("f 1"), note, workspace);
    co_return QStringLiteral("moved");
  }
  // No folder means the root, and it must be sent as an explicit null. Leaving folder_id out would
  // not tell the server where the note should go.
  if (call == QLatin1String("move to root")) {
    co_await client->moveNoteToFolder(std::nullopt, note, workspace);
    co_return QStringLiteral("moved");
  }
  // With no mentions the mentioned_note_ids key is left out of the body altogether; an empty array
  // would fail the comparison.
  if (call == QLatin1String("chat")) {
    const ChatResponse r = co_await client->chatNote(
        QStringList(), QStringLiteral("Apa keputusannya?"), note, workspace);
    co_return r.answer + '|' + r.modelUsed + '|' + r.citedNoteIds.join(',');
  }
  // The mentions are added as n_3, then n_2, so a client that sorted them would fail the row. The
  // note id n#1 must become n%231, as a raw fragment sign would cut off the rest of the path.
  if (call == QLatin1String("chat with mentions")) {
    QStringList mentions;
    mentions << QStringLiteral("n_3") << QStringLiteral("n_2");
    const ChatResponse r = co_await client->chatNote(mentions, QStringLiteral("Bandingkan."),
                                                     QStringLiteral("n#1"), workspace);
    co_return r.answer + '|' + r.modelUsed + '|' + r.citedNoteIds.join(',');
  }
  // A call name without a branch above ends the test process, so each name used in the tables
  // needs one.
  qFatal("unknown note action");
}

// Fields: row, call, answer (empty: 204 without a body), method, path, query, body, result,
// idempotency key.
const std::vector<EndpointCase>& cases() {
  // The tts row alone fills the trailing idempotency key; the other calls take none and leave the
  // field out. Rows are shared by the shape test and the session test.
  static const std::vector<EndpointCase> table{
      {"list templates: non-objects skipped", "list templates", kTemplateList, "GET",
       "/v1/templates", "workspace_id=ws_a", "", "t1|Weekly|P1;t2|Daily|P2"},
      {"list templates: missing list is empty", "list templates", "{}", "GET", "/v1/templates",
       "workspace_id=ws_a", "", ""},
      {"create template", "create template", kTemplate, "POST", "/v1/templates", "",
       R"({"workspace_id":"ws_a","name":"Executive Weekly Sync","system_prompt":"Ringkas."})",
       "t9|Executive Weekly Sync|Ringkas."},
      {"translate: id as one segment, default model", "translate", kTranslation, "POST",
       "/v1/notes/n%2F1%3Fx/translate", "",
       R"({"workspace_id":"ws_a","target_language":"Bahasa Indonesia","source_scope":"both"})",
       "Bahasa Indonesia|Ringkasan.|(none)|gemini-3.5-flash-lite"},
      {"follow-up e-mail", "e-mail", kEmail, "POST", "/v1/notes/n_1/generate-email", "",
       R"({"workspace_id":"ws_a","tone":"formal","include_action_items":true})",
       "Tindak lanjut|Halo tim,"},
      {"tts: key in the header only, bytes truncated, default model", "tts", kTts, "POST",
       "/v1/notes/n_1/tts", "", R"({"workspace_id":"ws_a"})",
       "tts/n_1.mp3|cached|2048|https://cdn.example/tts/n_1.mp3|gemini-3.8-flash-lite-tts",
       "idem_tts_n_1"},
      {"move to folder, answer ignored", "move to folder", "", "PATCH", "/v1/notes/n_1/folder", "",
       R"({"workspace_id":"ws_a","folder_id":"f 1"})", "moved"},
      {"move to root sends null", "move to root", R"({"ok":true})", "PATCH", "/v1/notes/n_1/folder",
       "", R"({"workspace_id":"ws_a","folder_id":null})", "moved"},
      {"chat without mentions: no list key, only text citations", "chat", kChat, "POST",
       "/v1/notes/n_1/chat", "", R"({"workspace_id":"ws_a","message":"Apa keputusannya?"})",
       "Rilis Jumat.|m2|n_2,n_3"},
      {"chat with mentions in the order added", "chat with mentions", kChat, "POST",
       "/v1/notes/n%231/chat", "",
       R"({"workspace_id":"ws_a","message":"Bandingkan.","mentioned_note_ids":["n_3","n_2"]})",
       "Rilis Jumat.|m2|n_2,n_3"},
  };
  return table;
}

// An answer without a key the screen needs fails the call, so the screen reports it instead
// of showing half a result.
const std::vector<UnreadableAnswer>& unreadableAnswers() {
  // These rows draw the line between required and defaulted keys: tts may lack model_used but not
  // playback_url. In chat, ai_key_source_used is required even though runNoteAction never renders
  // it.
  static const std::vector<UnreadableAnswer> table{
      {"created template without name", "create template",
       R"({"id":"t9","workspace_id":"ws_a","system_prompt":"p"})",
       "Invalid response: name must be string"},
      {"tts without playback url", "tts",
       R"({"note_id":"n_1","workspace_id":"ws_a","r2_tts_key":"k"})",
       "Invalid response: playback_url must be string"},
      {"chat without key source", "chat", R"({"note_id":"n_1","answer":"a","model_used":"m"})",
       "Invalid response: ai_key_source_used must be string"},
  };
  return table;
}

}  // namespace

// Each test slot takes its rows from the slot of the same name ending in _data, which Qt Test
// calls beforehand. All three pairs send their calls through runNoteAction.
class EndpointsNoteActionsTest : public QObject {
  Q_OBJECT
private slots:
  void requestShapes_data() { addRows(cases()); }
  void requestShapes() { checkRequestShape(runNoteAction); }

  // Reuses the table of the shape test, so a call added there is checked against the session rules
  // without further work.
  void sessionRules_data() { addCallRows(cases()); }
  void sessionRules() { checkSessionRules(runNoteAction); }

  void unreadableAnswersFail_data() { addRows(unreadableAnswers()); }
  void unreadableAnswersFail() { checkUnreadableAnswer(runNoteAction); }
};

// Keep the .moc include under this line: a Q_OBJECT class declared in a .cpp file gets its
// meta-object code from it.
KIVO_TEST_MAIN_CORE(EndpointsNoteActionsTest)
#include "endpoints_note_actions_test.moc"
