// Wire records of the note's AI actions (templates, translation, e-mail draft, spoken summary,
// folder move) and of the note chat.
#include "core/models/note_action_models.h"
#include "core/models/chat_models.h"
#include "record_tables.h"

#include <QtTest/QtTest>

// Declared ahead of the JSON tables: moc does not lex raw string literals, and a "//" inside
// one (any URL) would hide the rest of the class from it.
class NoteActionModelsTest : public QObject {
  Q_OBJECT
private slots:
  // Qt Test pairs each slot with the slot of the same name plus "_data": the data slot runs first
  // and fills the table, then the test slot runs once per row. Renaming one without the other
  // leaves the test without its rows.
  void reads_data();
  void reads();
  void rejects_data();
  void rejects();
  // Has no data slot, so it runs once and makes its checks directly on the returned list.
  void templatesList();
  void writes_data();
  void writes();
};

using namespace kivo;
using namespace kivo::test;

namespace {

// Maps the type names used in the reject rows to the functions that read them. A name in
// rejects_data() must match a key here letter for letter. "templates list" needs its own entry
// because it reads the same record type through the list form instead of the single-record form.
const Readers& readers() {
  static const Readers table{
      {"CustomTemplateDto", readerOf<CustomTemplateDto>()},
      {"TranslateNoteResponseDto", readerOf<TranslateNoteResponseDto>()},
      {"GenerateFollowUpEmailResponseDto", readerOf<GenerateFollowUpEmailResponseDto>()},
      {"ListenSummaryTtsResponseDto", readerOf<ListenSummaryTtsResponseDto>()},
      {"ChatResponse", readerOf<ChatResponse>()},
      {"templates list", listReaderOf<CustomTemplateDto>()},
  };
  return table;
}

// The smallest spoken-summary answer that still reads: just the four required keys. Whatever else
// the expected record of "tts defaults" holds must therefore come from the record's own defaults.
constexpr const char* kTts = R"({"note_id":"n1","workspace_id":"ws","r2_tts_key":"tts/n1.mp3",
                                 "playback_url":"https://r2/p"})";

}  // namespace

void NoteActionModelsTest::reads_data() {
  addReadColumns();

  // The expected record is built from id, name and prompt alone, although the answer carries more
  // keys. The others are still checked for type, as the reject rows for workspace_id and
  // output_schema_json show.
  readRow("template keeps id, name and prompt",
          R"({"id":"t1","workspace_id":"ws","name":"Weekly","system_prompt":"Ringkas",
              "output_schema_json":"{}","created_by":"u1","created_at":"2025-01-01"})",
          CustomTemplateDto{"t1", "Weekly", "Ringkas"});
  readRow("template optional keys null",
          R"({"id":"t1","workspace_id":"ws","name":"N","system_prompt":"P",
              "output_schema_json":null,"created_by":null,"created_at":null})",
          CustomTemplateDto{"t1", "N", "P"});

  readRow("translate without model uses the default",
          R"({"note_id":"n1","workspace_id":"ws","target_language":"English"})",
          TranslateNoteResponseDto{"English", std::nullopt, std::nullopt, "gemini-3.5-flash-lite"});
  // Empty text and null stay apart: "" for the summary is kept as present but empty text, while
  // null for the transcript reads as no value. For the model, null counts the same as a missing
  // key.
  readRow("translate null model uses the default",
          R"({"note_id":"n1","workspace_id":"ws","target_language":"Japanese",
              "model_used":null,"translated_summary":"","translated_transcript":null})",
          TranslateNoteResponseDto{"Japanese", QString(""), std::nullopt, "gemini-3.5-flash-lite"});
  readRow("translate full",
          R"({"note_id":"n1","workspace_id":"ws","target_language":"Mandarin",
              "source_scope":"both","translated_summary":"S","translated_transcript":"T",
              "model_used":"m2","ai_key_source_used":"pro"})",
          TranslateNoteResponseDto{"Mandarin", QString("S"), QString("T"), "m2"});

  // A count of 2.5 is accepted because any JSON number will do for this key; the value does not
  // appear in the expected record. The same key given as text is rejected further down.
  readRow("e-mail keeps subject and body",
          R"({"note_id":"n1","workspace_id":"ws","subject":"Tindak lanjut","body_text":"Halo",
              "action_items_included":2.5,"model_used":"m","ai_key_source_used":"byok"})",
          GenerateFollowUpEmailResponseDto{"Tindak lanjut", "Halo"});

  readRow("tts defaults", kTts,
          ListenSummaryTtsResponseDto{"tts/n1.mp3", false, 0, "https://r2/p",
                                      "gemini-3.8-flash-lite-tts"});
  // The fraction is dropped without rounding, so 2048.9 gives 2048 and not 2049. The expiry of
  // 600.5 is accepted too but is not part of the expected record.
  readRow("tts byte count truncated toward zero",
          R"({"note_id":"n1","workspace_id":"ws","r2_tts_key":"k","playback_url":"u",
              "cached":true,"tts_bytes":2048.9,"expires_in_sec":600.5,"model_used":"tts-x"})",
          ListenSummaryTtsResponseDto{"k", true, 2048, "u", "tts-x"});
  // Separates truncation from rounding down: -3.7 must give -3, where a floor would give -4. A
  // null "cached" reads as false, like a missing one.
  readRow("tts negative byte count truncated toward zero",
          R"({"note_id":"n1","workspace_id":"ws","r2_tts_key":"k","playback_url":"u",
              "tts_bytes":-3.7,"cached":null})",
          ListenSummaryTtsResponseDto{"k", false, -3, "u", "gemini-3.8-flash-lite-tts"});

  // Of the seven entries just "n7" and "n3" are text. The number, null, object, nested list and
  // boolean are dropped without failing the answer, and the kept ids stay in the order they
  // arrived.
  readRow("chat keeps only text citations in order",
          R"({"note_id":"n1","answer":"Jawab","model_used":"m","ai_key_source_used":"pro",
              "cited_note_ids":["n7",1,null,"n3",{"id":"x"},["n9"],true]})",
          ChatResponse{"Jawab", "m", {"n7", "n3"}});
  readRow("chat without citations",
          R"({"note_id":"n1","answer":"A","model_used":"m","ai_key_source_used":"byok"})",
          ChatResponse{"A", "m", {}});
  readRow("chat null citations",
          R"({"note_id":"n1","answer":"A","model_used":"m","ai_key_source_used":"byok",
              "cited_note_ids":null})",
          ChatResponse{"A", "m", {}});
}

// The type list names the five record types that the rows above expect, one for each kind of
// answer in this table.
void NoteActionModelsTest::reads() {
  checkReadRow<CustomTemplateDto, TranslateNoteResponseDto, GenerateFollowUpEmailResponseDto,
               ListenSummaryTtsResponseDto, ChatResponse>();
}

// Each row gives a label, a reader name from readers(), the JSON and the key that the failure must
// name. Checking the key shows that the record failed for the intended reason and not for some
// other mistake in the sample.
void NoteActionModelsTest::rejects_data() {
  addRejectColumns();

  rejectRow("template id missing", "CustomTemplateDto",
            R"({"workspace_id":"ws","name":"N","system_prompt":"P"})", "id");
  rejectRow("template workspace id number", "CustomTemplateDto",
            R"({"id":"t","workspace_id":3,"name":"N","system_prompt":"P"})", "workspace_id");
  rejectRow("template prompt null", "CustomTemplateDto",
            R"({"id":"t","workspace_id":"ws","name":"N","system_prompt":null})", "system_prompt");
  // The schema travels as text that happens to contain JSON. The string "{}" reads, as in the
  // first read row, but a real object under the same key is an error.
  rejectRow("template schema of another type", "CustomTemplateDto",
            R"({"id":"t","workspace_id":"ws","name":"N","system_prompt":"P",
                "output_schema_json":{}})",
            "output_schema_json");
  rejectRow("templates list not a list", "templates list", R"({"templates":{}})", "templates");
  // Entries that are not objects are skipped, but an object must be a complete template. One
  // without its name fails the whole list, and the error names the inner key, not "templates".
  rejectRow("templates list entry without name", "templates list",
            R"({"templates":[{"id":"t","workspace_id":"ws","system_prompt":"P"}]})", "name");

  rejectRow("translate language missing", "TranslateNoteResponseDto",
            R"({"note_id":"n","workspace_id":"ws"})", "target_language");
  rejectRow("translate note id missing", "TranslateNoteResponseDto",
            R"({"workspace_id":"ws","target_language":"English"})", "note_id");
  rejectRow("translate model of another type", "TranslateNoteResponseDto",
            R"({"note_id":"n","workspace_id":"ws","target_language":"E","model_used":5})",
            "model_used");
  // The scope is optional and has no place in the expected records above, yet a value of the wrong
  // type is still an error. Being ignored afterwards does not make a key unchecked.
  rejectRow("translate scope of another type", "TranslateNoteResponseDto",
            R"({"note_id":"n","workspace_id":"ws","target_language":"E","source_scope":false})",
            "source_scope");

  rejectRow("e-mail body missing", "GenerateFollowUpEmailResponseDto",
            R"({"note_id":"n","workspace_id":"ws","subject":"S"})", "body_text");
  rejectRow("e-mail item count as text", "GenerateFollowUpEmailResponseDto",
            R"({"note_id":"n","workspace_id":"ws","subject":"S","body_text":"B",
                "action_items_included":"3"})",
            "action_items_included");

  rejectRow("tts playback url missing", "ListenSummaryTtsResponseDto",
            R"({"note_id":"n","workspace_id":"ws","r2_tts_key":"k"})", "playback_url");
  rejectRow("tts key null", "ListenSummaryTtsResponseDto",
            R"({"note_id":"n","workspace_id":"ws","r2_tts_key":null,"playback_url":"u"})",
            "r2_tts_key");
  rejectRow("tts cached as text", "ListenSummaryTtsResponseDto",
            R"({"note_id":"n","workspace_id":"ws","r2_tts_key":"k","playback_url":"u",
                "cached":"yes"})",
            "cached");
  rejectRow("tts bytes as text", "ListenSummaryTtsResponseDto",
            R"({"note_id":"n","workspace_id":"ws","r2_tts_key":"k","playback_url":"u",
                "tts_bytes":"12"})",
            "tts_bytes");
  // 1e30 is a valid JSON number but far above the 64-bit limit of about 9.2e18. It must be refused
  // before conversion, since casting an out-of-range double to an integer is undefined in C++.
  rejectRow("tts bytes beyond 64 bits", "ListenSummaryTtsResponseDto",
            R"({"note_id":"n","workspace_id":"ws","r2_tts_key":"k","playback_url":"u",
                "tts_bytes":1e30})",
            "tts_bytes");
  rejectRow("tts expiry as text", "ListenSummaryTtsResponseDto",
            R"({"note_id":"n","workspace_id":"ws","r2_tts_key":"k","playback_url":"u",
                "expires_in_sec":"600"})",
            "expires_in_sec");
  // With a list in place of the object there are no keys to look up, and the failure is reported
  // under "note_id".
  rejectRow("tts answer not an object", "ListenSummaryTtsResponseDto", "[1,2]", "note_id");

  rejectRow("chat answer missing", "ChatResponse",
            R"({"note_id":"n","model_used":"m","ai_key_source_used":"pro"})", "answer");
  rejectRow("chat model missing", "ChatResponse",
            R"({"note_id":"n","answer":"A","ai_key_source_used":"pro"})", "model_used");
  rejectRow("chat key source missing", "ChatResponse",
            R"({"note_id":"n","answer":"A","model_used":"m"})", "ai_key_source_used");
  rejectRow("chat note id number", "ChatResponse",
            R"({"note_id":1,"answer":"A","model_used":"m","ai_key_source_used":"pro"})", "note_id");
  // A wrong entry inside the list is skipped, but a wrong type for the list itself is an error.
  // Missing and null are the accepted ways to say there are no citations.
  rejectRow("chat citations not a list", "ChatResponse",
            R"({"note_id":"n","answer":"A","model_used":"m","ai_key_source_used":"pro",
                "cited_note_ids":"n2"})",
            "cited_note_ids");
}

void NoteActionModelsTest::rejects() {
  checkRejectRow(readers());
}

void NoteActionModelsTest::templatesList() {
  QList<CustomTemplateDto> list;
  // The list is declared beforehand because the macro runs its expression in a scope of its own.
  // Seven entries go in: two templates with five values between them that are not objects and must
  // be skipped.
  QVERIFY_THROWS_NO_EXCEPTION(list = CustomTemplateDto::listFromJson(parseJson(R"({"templates":[
      {"id":"t1","workspace_id":"ws","name":"A","system_prompt":"P"},
      5, "t9", null, [], true,
      {"id":"t2","workspace_id":"ws","name":"B","system_prompt":"Q"}]})")));
  // A failed QCOMPARE leaves the test function, so checking the size first keeps the at() calls
  // below within range.
  QCOMPARE(list.size(), 2);
  QCOMPARE(list.at(0), (CustomTemplateDto{"t1", "A", "P"}));
  QCOMPARE(list.at(1).id, QStringLiteral("t2"));
  // A missing or null "templates" means no templates. The reject table holds the opposite case,
  // where the key is present with an object as its value.
  QVERIFY(CustomTemplateDto::listFromJson(parseJson("{}")).isEmpty());
  QVERIFY(CustomTemplateDto::listFromJson(parseJson(R"({"templates":null})")).isEmpty());
}

void NoteActionModelsTest::writes_data() {
  addWriteColumns();

  writeRow("create template", CreateCustomTemplateRequest{"ws", "Weekly", "Ringkas"},
           R"({"workspace_id":"ws","name":"Weekly","system_prompt":"Ringkas"})");
  writeRow("translate", TranslateNoteRequest{"ws", "Bahasa Indonesia", "both"},
           R"({"workspace_id":"ws","target_language":"Bahasa Indonesia","source_scope":"both"})");
  // The caller supplies just the workspace; the request adds the formal tone and the action-item
  // flag itself.
  writeRow("follow-up e-mail has fixed tone and items", GenerateFollowUpEmailRequest{"ws"},
           R"({"workspace_id":"ws","tone":"formal","include_action_items":true})");
  writeRow("tts body holds only the workspace", SynthesizeNoteSummaryTtsRequest{"ws"},
           R"({"workspace_id":"ws"})");
  // Null is written out here instead of leaving the key away, so a move to the root is stated
  // explicitly in the body.
  writeRow("move to root sends null", MoveNoteToFolderRequest{"ws", std::nullopt},
           R"({"workspace_id":"ws","folder_id":null})");
  writeRow("move to folder", MoveNoteToFolderRequest{"ws", QString("f1")},
           R"({"workspace_id":"ws","folder_id":"f1"})");
  // Unlike the folder id above, an empty mention list is left out entirely and not sent as [].
  writeRow("chat without mentions has no list key", ChatNoteRequest{"ws", "Apa?", {}},
           R"({"workspace_id":"ws","message":"Apa?"})");
  writeRow("chat mentions keep their order", ChatNoteRequest{"ws", "Bandingkan", {"n2", "n1"}},
           R"({"workspace_id":"ws","message":"Bandingkan","mentioned_note_ids":["n2","n1"]})");
}

void NoteActionModelsTest::writes() {
  checkWriteRow<CreateCustomTemplateRequest, TranslateNoteRequest, GenerateFollowUpEmailRequest,
                SynthesizeNoteSummaryTtsRequest, MoveNoteToFolderRequest, ChatNoteRequest>();
}

KIVO_RECORD_TABLES(NoteActionModelsTest)

#include "note_action_models_test.moc"
