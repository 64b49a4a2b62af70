// The note's AI actions and chat against a scripted server: method, path, query, headers and
// exact body of every call, and the answer read into its record.
#include "core/errors/kivo_error.h"
#include "network/network_test_support.h"
#include "test_support.h"

using namespace kivo;
using namespace kivo::test;

namespace {

const QByteArray kTemplateList =
    R"({"templates":[{"id":"t1","workspace_id":"ws_a","name":"Weekly","system_prompt":"P1",)"
    R"("output_schema_json":null,"created_by":"u_1","created_at":"2030-01-01T00:00:00Z"},)"
    R"("not a template",{"id":"t2","workspace_id":"ws_a","name":"Daily","system_prompt":"P2"}]})";
const QByteArray kTemplate =
    R"({"id":"t9","workspace_id":"ws_a","name":"Executive Weekly Sync","system_prompt":"Ringkas."})";
const QByteArray kTranslation =
    R"({"note_id":"n/1?x","workspace_id":"ws_a","target_language":"Bahasa Indonesia",)"
    R"("source_scope":"both","translated_summary":"Ringkasan.","ai_key_source_used":"byok"})";
const QByteArray kEmail =
    R"({"note_id":"n_1","workspace_id":"ws_a","subject":"Tindak lanjut","body_text":"Halo tim,",)"
    R"("action_items_included":3,"model_used":"m1"})";
const QByteArray kTts =
    R"({"note_id":"n_1","workspace_id":"ws_a","r2_tts_key":"tts/n_1.mp3","cached":true,)"
    R"("tts_bytes":2048.9,"playback_url":"https://cdn.example/tts/n_1.mp3","expires_in_sec":600})";
const QByteArray kChat =
    R"({"note_id":"n_1","answer":"Rilis Jumat.","model_used":"m2","ai_key_source_used":"pool",)"
    R"("cited_note_ids":["n_2",3,null,"n_3"]})";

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
    for (const CustomTemplateDto& t : list) parts << t.id + '|' + t.name + '|' + t.systemPrompt;
    co_return parts.join(';');
  }
  if (call == QLatin1String("create template")) {
    const CustomTemplateDto t = co_await client->createCustomTemplate(
        QStringLiteral("Executive Weekly Sync"), QStringLiteral("Ringkas."), workspace);
    co_return t.id + '|' + t.name + '|' + t.systemPrompt;
  }
  if (call == QLatin1String("translate")) {
    const TranslateNoteResponseDto r =
        co_await client->translateNote(QStringLiteral("n/1?x"), QStringLiteral("both"),
                                       QStringLiteral("Bahasa Indonesia"), workspace);
    co_return r.targetLanguage + '|' + orNone(r.translatedSummary) + '|' +
        orNone(r.translatedTranscript) + '|' + r.modelUsed;
  }
  if (call == QLatin1String("e-mail")) {
    const GenerateFollowUpEmailResponseDto r =
        co_await client->generateFollowUpEmail(note, workspace);
    co_return r.subject + '|' + r.bodyText;
  }
  if (call == QLatin1String("tts")) {
    const ListenSummaryTtsResponseDto r =
        co_await client->synthesizeNoteSummaryTts(QStringLiteral("idem_tts_n_1"), note, workspace);
    const QString cached = r.cached ? QStringLiteral("cached") : QStringLiteral("fresh");
    co_return r.r2TtsKey + '|' + cached + '|' + QString::number(r.ttsBytes) + '|' + r.playbackUrl +
        '|' + r.modelUsed;
  }
  if (call == QLatin1String("move to folder")) {
    co_await client->moveNoteToFolder(QStringLiteral("f 1"), note, workspace);
    co_return QStringLiteral("moved");
  }
  if (call == QLatin1String("move to root")) {
    co_await client->moveNoteToFolder(std::nullopt, note, workspace);
    co_return QStringLiteral("moved");
  }
  if (call == QLatin1String("chat")) {
    const ChatResponse r = co_await client->chatNote(
        QStringList(), QStringLiteral("Apa keputusannya?"), note, workspace);
    co_return r.answer + '|' + r.modelUsed + '|' + r.citedNoteIds.join(',');
  }
  if (call == QLatin1String("chat with mentions")) {
    QStringList mentions;
    mentions << QStringLiteral("n_3") << QStringLiteral("n_2");
    const ChatResponse r = co_await client->chatNote(mentions, QStringLiteral("Bandingkan."),
                                                     QStringLiteral("n#1"), workspace);
    co_return r.answer + '|' + r.modelUsed + '|' + r.citedNoteIds.join(',');
  }
  qFatal("unknown note action");
}

}  // namespace

class EndpointsNoteActionsTest : public QObject {
  Q_OBJECT
private slots:
  void requestShapes_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("answer");  // JSON text; empty for a 204 without body
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("query");  // raw query as sent
    QTest::addColumn<QByteArray>("body");   // exact JSON text, empty for none
    QTest::addColumn<QByteArray>("idempotencyKey");
    QTest::addColumn<QString>("result");

    QTest::newRow("list templates: non-objects skipped")
        << "list templates" << kTemplateList << QByteArray("GET") << "/v1/templates"
        << QByteArray("workspace_id=ws_a") << QByteArray() << QByteArray()
        << "t1|Weekly|P1;t2|Daily|P2";
    QTest::newRow("list templates: missing list is empty")
        << "list templates" << QByteArray("{}") << QByteArray("GET") << "/v1/templates"
        << QByteArray("workspace_id=ws_a") << QByteArray() << QByteArray() << "";
    QTest::newRow("create template")
        << "create template" << kTemplate << QByteArray("POST") << "/v1/templates" << QByteArray()
        << QByteArray(R"({"workspace_id":"ws_a","name":"Executive Weekly Sync",)"
                      R"("system_prompt":"Ringkas."})")
        << QByteArray() << "t9|Executive Weekly Sync|Ringkas.";
    QTest::newRow("translate: id as one segment, default model")
        << "translate" << kTranslation << QByteArray("POST") << "/v1/notes/n%2F1%3Fx/translate"
        << QByteArray()
        << QByteArray(R"({"workspace_id":"ws_a","target_language":"Bahasa Indonesia",)"
                      R"("source_scope":"both"})")
        << QByteArray() << "Bahasa Indonesia|Ringkasan.|(none)|gemini-3.5-flash-lite";
    QTest::newRow("follow-up e-mail")
        << "e-mail" << kEmail << QByteArray("POST") << "/v1/notes/n_1/generate-email"
        << QByteArray()
        << QByteArray(R"({"workspace_id":"ws_a","tone":"formal","include_action_items":true})")
        << QByteArray() << "Tindak lanjut|Halo tim,";
    QTest::newRow("tts: key in the header only, bytes truncated, default model")
        << "tts" << kTts << QByteArray("POST") << "/v1/notes/n_1/tts" << QByteArray()
        << QByteArray(R"({"workspace_id":"ws_a"})") << QByteArray("idem_tts_n_1")
        << "tts/n_1.mp3|cached|2048|https://cdn.example/tts/n_1.mp3|gemini-3.8-flash-lite-tts";
    QTest::newRow("move to folder, answer ignored")
        << "move to folder" << QByteArray() << QByteArray("PATCH") << "/v1/notes/n_1/folder"
        << QByteArray() << QByteArray(R"({"workspace_id":"ws_a","folder_id":"f 1"})")
        << QByteArray() << "moved";
    QTest::newRow("move to root sends null")
        << "move to root" << QByteArray(R"({"ok":true})") << QByteArray("PATCH")
        << "/v1/notes/n_1/folder" << QByteArray()
        << QByteArray(R"({"workspace_id":"ws_a","folder_id":null})") << QByteArray() << "moved";
    QTest::newRow("chat without mentions: no list key, only text citations")
        << "chat" << kChat << QByteArray("POST") << "/v1/notes/n_1/chat" << QByteArray()
        << QByteArray(R"({"workspace_id":"ws_a","message":"Apa keputusannya?"})") << QByteArray()
        << "Rilis Jumat.|m2|n_2,n_3";
    QTest::newRow("chat with mentions in the order added")
        << "chat with mentions" << kChat << QByteArray("POST") << "/v1/notes/n%231/chat"
        << QByteArray()
        << QByteArray(R"({"workspace_id":"ws_a","message":"Bandingkan.",)"
                      R"("mentioned_note_ids":["n_3","n_2"]})")
        << QByteArray() << "Rilis Jumat.|m2|n_2,n_3";
  }
  void requestShapes() {
    QFETCH(QString, call);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, idempotencyKey);
    QFETCH(QString, result);
    ApiFixture f;
    f.signIn();
    f.server.enqueue(answer.isEmpty() ? ScriptedResponse::empty(204)
                                      : ScriptedResponse::json(200, Json::parse(answer)));

    QCOMPARE(kivo::test::waitFor(runNoteAction(f.client.get(), call)), result);

    QCOMPARE(f.server.requests().size(), 1);
    const RecordedRequest& seen = f.server.requests().first();
    QCOMPARE(seen.method, method);
    QCOMPARE(seen.path, path);
    QCOMPARE(seen.hasQuery, !query.isEmpty());
    QCOMPARE(seen.rawQuery, query);
    QCOMPARE(seen.body, body);
    QCOMPARE(seen.header("Authorization").value_or(""), QByteArray("Bearer at-1"));
    QCOMPARE(seen.header("Accept").value_or(""), QByteArray("application/json"));
    QCOMPARE(seen.header("Content-Type").value_or(""),
             body.isEmpty() ? QByteArray() : QByteArray("application/json"));
    QCOMPARE(seen.header("Idempotency-Key").value_or(""), idempotencyKey);
  }

  // An answer without a key the screen needs fails the call, so the screen reports it instead
  // of showing half a result.
  void unreadableAnswersFail_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("text");
    QTest::newRow("created template without name")
        << "create template"
        << QByteArray(R"({"id":"t9","workspace_id":"ws_a","system_prompt":"p"})")
        << "Invalid response: name must be string";
    QTest::newRow("tts without playback url")
        << "tts" << QByteArray(R"({"note_id":"n_1","workspace_id":"ws_a","r2_tts_key":"k"})")
        << "Invalid response: playback_url must be string";
    QTest::newRow("chat without key source")
        << "chat" << QByteArray(R"({"note_id":"n_1","answer":"a","model_used":"m"})")
        << "Invalid response: ai_key_source_used must be string";
  }
  void unreadableAnswersFail() {
    QFETCH(QString, call);
    QFETCH(QByteArray, answer);
    QFETCH(QString, text);
    ApiFixture f;
    f.signIn();
    f.server.enqueue(ScriptedResponse::json(200, Json::parse(answer)));
    const auto error = failureAs<WireTypeError>(failureOf(runNoteAction(f.client.get(), call)));
    QVERIFY(error.has_value());
    QCOMPARE(error->toString(), text);
  }
};

KIVO_TEST_MAIN_CORE(EndpointsNoteActionsTest)
#include "endpoints_note_actions_test.moc"
