// Wire records of the Google Workspace connection (oauth-start, status, connect, export) and of
// the calendar events.
#include "core/models/google_models.h"
#include "core/models/calendar_models.h"
#include "record_tables.h"

#include <QtTest/QtTest>

// Declared ahead of the JSON tables: moc does not lex raw string literals, and a "//" inside
// one (any URL) would hide the rest of the class from it.
class GoogleModelsTest : public QObject {
  Q_OBJECT
private slots:
  // This slot has no _data partner and runs once. The others come in pairs, where the _data slot
  // supplies the rows and its partner runs for each of them.
  void defaultScopesAreGooglesFullUrls();
  void reads_data();
  void reads();
  void rejects_data();
  void rejects();
  void writes_data();
  void writes();
  void roundTrips_data();
  void roundTrips();

private:
  // Shared by reads and roundTrips. It stands outside the slots section because QtTest would
  // otherwise run it as a test of its own, without any rows.
  static void checkRead();
};

using namespace kivo;
using namespace kivo::test;

namespace {

// Finds a reader by the type text of a rejectRow, so the keys have to equal those texts exactly.
// No list reader is needed here, since the events array is read as part of
// CalendarEventsResultDto.
const Readers& readers() {
  static const Readers table{
      {"StartGoogleOAuthDto", readerOf<StartGoogleOAuthDto>()},
      {"GoogleWorkspaceStatusDto", readerOf<GoogleWorkspaceStatusDto>()},
      {"ExportGoogleDocResultDto", readerOf<ExportGoogleDocResultDto>()},
      {"CalendarEventItemDto", readerOf<CalendarEventItemDto>()},
      {"CalendarEventsResultDto", readerOf<CalendarEventsResultDto>()},
  };
  return table;
}

// The scopes are written out in full instead of being taken from the code under test, so a changed
// or shortened scope there makes a test fail.
const QString kDrive = QStringLiteral("https://www.googleapis.com/auth/drive.file");
const QString kCalendar = QStringLiteral("https://www.googleapis.com/auth/calendar.readonly");
const QString kDocs = QStringLiteral("https://www.googleapis.com/auth/documents");

// An event with all seven fields filled, including the optional link, so that writing or reading
// back cannot lose one unseen.
CalendarEventItemDto sampleEvent() {
  return {"cal_1",
          "Sync",
          "2026-11-15T09:00:00Z",
          "2026-11-15T10:00:00Z",
          QString("https://meet.example/abc"),
          "org@example.com",
          5};
}

}  // namespace

void GoogleModelsTest::defaultScopesAreGooglesFullUrls() {
  // The comparison covers the order too, which the oauth start request row relies on. The extra
  // parentheses keep the macro from splitting the braced list at its commas.
  QCOMPARE(defaultGoogleOAuthScopes(), (QStringList{kDrive, kCalendar, kDocs}));
}

void GoogleModelsTest::reads_data() {
  addReadColumns();

  readRow("oauth start with only the url", R"({"authorization_url":"https://accounts/x"})",
          StartGoogleOAuthDto{"https://accounts/x", "", "", {}});
  // Null and a missing key give the same result for the optional fields. The authorization_url has
  // no such default.
  readRow("oauth start nulls read as defaults",
          R"({"authorization_url":"u","redirect_uri":null,"state":null,"scopes":null})",
          StartGoogleOAuthDto{"u", "", "", {}});
  // Entries that are not strings are turned into text and kept, so five entries stay five: 3
  // becomes "3" and null becomes the word "null". The events list behaves differently and drops
  // entries of the wrong type.
  readRow("oauth start scopes in their text form",
          R"({"authorization_url":"u","redirect_uri":"http://127.0.0.1:5/oauth2callback",
              "state":"s","scopes":["drive.file",3,true,null,2.5]})",
          StartGoogleOAuthDto{"u",
                              "http://127.0.0.1:5/oauth2callback",
                              "s",
                              {"drive.file", "3", "true", "null", "2.5"}});
  readRow("oauth start empty scopes", R"({"authorization_url":"u","scopes":[]})",
          StartGoogleOAuthDto{"u", "", "", {}});

  // The e-mail and the update time become nullopt when missing, but the folder id becomes an empty
  // string. A missing "connected" reads as false.
  readRow("status with only the workspace", R"({"workspace_id":"ws_x"})",
          GoogleWorkspaceStatusDto{"ws_x", false, std::nullopt, {}, "", std::nullopt});
  // The three literals join into one JSON text. The quotes around the scope belong to the raw
  // pieces on either side, so the middle literal has to hold the bare address.
  readRow("status connected",
          R"({"workspace_id":"ws","connected":true,"google_email":"a@b.c",
              "scopes":[")"
          "https://www.googleapis.com/auth/drive.file"
          R"("],
              "effective_gdrive_folder_id":"f","updated_at":"2026-01-01T00:00:00Z"})",
          GoogleWorkspaceStatusDto{
              "ws", true, QString("a@b.c"), {kDrive}, "f", QString("2026-01-01T00:00:00Z")});
  readRow("status nulls read as defaults",
          R"({"workspace_id":"ws","connected":null,"google_email":null,"scopes":null,
              "effective_gdrive_folder_id":null,"updated_at":null})",
          GoogleWorkspaceStatusDto{"ws", false, std::nullopt, {}, "", std::nullopt});

  // Four keys are required; the folder, the e-mail and the export time read as empty strings when
  // missing.
  readRow("export with required keys only",
          R"({"note_id":"n","workspace_id":"ws","gdoc_id":"g","gdoc_url":"https://docs/g"})",
          ExportGoogleDocResultDto{"n", "ws", "g", "https://docs/g", "", "", ""});
  readRow("export full",
          R"({"note_id":"n","workspace_id":"ws","gdoc_id":"g","gdoc_url":"u","folder_id":"f",
              "google_email":"e@x","exported_at":"2026-01-01T00:00:00Z"})",
          ExportGoogleDocResultDto{"n", "ws", "g", "u", "f", "e@x", "2026-01-01T00:00:00Z"});

  readRow("event with required keys only",
          R"({"id":"e","title":"T","start_time":"s","end_time":"t"})",
          CalendarEventItemDto{"e", "T", "s", "t", std::nullopt, "", 0});
  // The attendee count is cut, not rounded: 5.9 gives 5. A null link becomes nullopt.
  readRow("event attendees truncated",
          R"({"id":"e","title":"T","start_time":"s","end_time":"t","meeting_url":null,
              "organizer_email":"o@x","attendees_count":5.9})",
          CalendarEventItemDto{"e", "T", "s", "t", std::nullopt, "o@x", 5});
  // An empty link stays a present, empty string and is not turned into nullopt. Code that offers a
  // link must therefore test for emptiness as well as for presence.
  readRow("event with empty link keeps it",
          R"({"id":"e","title":"T","start_time":"s","end_time":"t","meeting_url":""})",
          CalendarEventItemDto{"e", "T", "s", "t", QString(""), "", 0});

  // Six entries go in and two events come out, in their order; the number, the text, the null and
  // the array are skipped without an error.
  readRow("events skip non-objects",
          R"({"workspace_id":"ws","google_email":"g@x","events":[
              {"id":"a","title":"A","start_time":"s","end_time":"t"}, 1, "b", null, [],
              {"id":"c","title":"C","start_time":"s","end_time":"t","attendees_count":2}]})",
          CalendarEventsResultDto{"ws",
                                  "g@x",
                                  {CalendarEventItemDto{"a", "A", "s", "t", std::nullopt, "", 0},
                                   CalendarEventItemDto{"c", "C", "s", "t", std::nullopt, "", 2}}});
  readRow("events missing", R"({"workspace_id":"ws"})", CalendarEventsResultDto{"ws", "", {}});
  readRow("events null", R"({"workspace_id":"ws","google_email":null,"events":null})",
          CalendarEventsResultDto{"ws", "", {}});
}

void GoogleModelsTest::reads() {
  checkRead();
}

void GoogleModelsTest::rejects_data() {
  addRejectColumns();

  rejectRow("oauth start url missing", "StartGoogleOAuthDto", R"({"state":"s"})",
            "authorization_url");
  rejectRow("oauth start url null", "StartGoogleOAuthDto", R"({"authorization_url":null})",
            "authorization_url");
  // A single text is not wrapped into a list of one. Leniency applies to the entries of the list,
  // not to the list itself.
  rejectRow("oauth start scopes not a list", "StartGoogleOAuthDto",
            R"({"authorization_url":"u","scopes":"drive.file"})", "scopes");
  // A number is refused here, although the same number inside scopes would be turned into text.
  rejectRow("oauth start state number", "StartGoogleOAuthDto",
            R"({"authorization_url":"u","state":1})", "state");

  rejectRow("status workspace missing", "GoogleWorkspaceStatusDto", R"({"connected":true})",
            "workspace_id");
  // Neither the text "true" nor the number 1 in the next row counts as a boolean, while null is
  // accepted and reads as false.
  rejectRow("status connected as text", "GoogleWorkspaceStatusDto",
            R"({"workspace_id":"ws","connected":"true"})", "connected");
  rejectRow("status connected as number", "GoogleWorkspaceStatusDto",
            R"({"workspace_id":"ws","connected":1})", "connected");
  rejectRow("status e-mail number", "GoogleWorkspaceStatusDto",
            R"({"workspace_id":"ws","google_email":1})", "google_email");
  rejectRow("status folder of another type", "GoogleWorkspaceStatusDto",
            R"({"workspace_id":"ws","effective_gdrive_folder_id":[]})",
            "effective_gdrive_folder_id");

  rejectRow("export url missing", "ExportGoogleDocResultDto",
            R"({"note_id":"n","workspace_id":"ws","gdoc_id":"g"})", "gdoc_url");
  rejectRow("export id number", "ExportGoogleDocResultDto",
            R"({"note_id":"n","workspace_id":"ws","gdoc_id":7,"gdoc_url":"u"})", "gdoc_id");
  rejectRow("export folder number", "ExportGoogleDocResultDto",
            R"({"note_id":"n","workspace_id":"ws","gdoc_id":"g","gdoc_url":"u","folder_id":5})",
            "folder_id");

  rejectRow("event start missing", "CalendarEventItemDto",
            R"({"id":"e","title":"T","end_time":"t"})", "start_time");
  rejectRow("event end number", "CalendarEventItemDto",
            R"({"id":"e","title":"T","start_time":"s","end_time":1})", "end_time");
  rejectRow("event attendees as text", "CalendarEventItemDto",
            R"({"id":"e","title":"T","start_time":"s","end_time":"t","attendees_count":"5"})",
            "attendees_count");
  // 1e30 is far above the largest signed 64-bit value, about 9.2e18. Converting such a number to
  // an integer is undefined in C++, so the range has to be checked before the fraction is cut; the
  // row expects an error, not a clamped count.
  rejectRow("event attendees beyond 64 bits", "CalendarEventItemDto",
            R"({"id":"e","title":"T","start_time":"s","end_time":"t","attendees_count":1e30})",
            "attendees_count");
  rejectRow("event link number", "CalendarEventItemDto",
            R"({"id":"e","title":"T","start_time":"s","end_time":"t","meeting_url":3})",
            "meeting_url");
  rejectRow("events workspace missing", "CalendarEventsResultDto", R"({"events":[]})",
            "workspace_id");
  // An object in place of the array is refused, whereas null or a missing key gives no events.
  rejectRow("events not a list", "CalendarEventsResultDto", R"({"workspace_id":"ws","events":{}})",
            "events");
  // One incomplete event makes the whole result fail, and the error names the key inside the
  // event. Skipping is limited to entries that are not objects.
  rejectRow("events entry without title", "CalendarEventsResultDto",
            R"({"workspace_id":"ws","events":[{"id":"e","start_time":"s","end_time":"t"}]})",
            "title");
}

void GoogleModelsTest::rejects() {
  checkRejectRow(readers());
}

void GoogleModelsTest::writes_data() {
  addWriteColumns();

  // The row supplies four values and no scopes; the request adds the three default ones itself, in
  // the order checked at the top.
  writeRow("oauth start request sends the three fixed scopes",
           StartGoogleOAuthRequest{"ws", "http://127.0.0.1:4312/oauth2callback", "chal", "st"},
           R"({"workspace_id":"ws","redirect_uri":"http://127.0.0.1:4312/oauth2callback",)"
           R"("code_challenge":"chal","state":"st","scopes":[)"
           R"("https://www.googleapis.com/auth/drive.file",)"
           R"("https://www.googleapis.com/auth/calendar.readonly",)"
           R"("https://www.googleapis.com/auth/documents"]})");
  writeRow("connect request", ConnectGoogleWorkspaceRequest{"ws", "c0de", "r", "v", {"a", "b"}},
           R"({"workspace_id":"ws","code":"c0de","redirect_uri":"r","code_verifier":"v",)"
           R"("scopes":["a","b"]})");
  // Here the scopes come from the caller, and an empty list is written as [] so that the key is
  // still sent.
  writeRow(
      "connect request with no scopes", ConnectGoogleWorkspaceRequest{"ws", "c", "r", "v", {}},
      R"({"workspace_id":"ws","code":"c","redirect_uri":"r","code_verifier":"v","scopes":[]})");
  writeRow("export request", ExportNoteToGoogleDocsRequest{"ws"}, R"({"workspace_id":"ws"})");

  writeRow("oauth start answer", StartGoogleOAuthDto{"u", "r", "s", {"x"}},
           R"({"authorization_url":"u","redirect_uri":"r","state":"s","scopes":["x"]})");
  // Absent optionals are written as null and keep their keys, which the reader takes back as
  // nullopt.
  writeRow(
      "status with nothing optional",
      GoogleWorkspaceStatusDto{"ws", false, std::nullopt, {}, "gdrive_ws_zivera", std::nullopt},
      R"({"workspace_id":"ws","connected":false,"google_email":null,"scopes":[],)"
      R"("effective_gdrive_folder_id":"gdrive_ws_zivera","updated_at":null})");
  writeRow("export result",
           ExportGoogleDocResultDto{"n", "ws", "gdoc_ws_n", "u", "f", "e", "2026-01-01T00:00:00Z"},
           R"({"note_id":"n","workspace_id":"ws","gdoc_id":"gdoc_ws_n","gdoc_url":"u",)"
           R"("folder_id":"f","google_email":"e","exported_at":"2026-01-01T00:00:00Z"})");
  // Two kinds of empty side by side: the missing link is written as null, the empty organizer as
  // "".
  writeRow("event without link writes null",
           CalendarEventItemDto{"e", "T", "s", "t", std::nullopt, "", 3},
           R"({"id":"e","title":"T","start_time":"s","end_time":"t","meeting_url":null,)"
           R"("organizer_email":"","attendees_count":3})");
  writeRow("events result", CalendarEventsResultDto{"ws", "g", {sampleEvent()}},
           R"({"workspace_id":"ws","google_email":"g","events":[{"id":"cal_1","title":"Sync",)"
           R"("start_time":"2026-11-15T09:00:00Z","end_time":"2026-11-15T10:00:00Z",)"
           R"("meeting_url":"https://meet.example/abc","organizer_email":"org@example.com",)"
           R"("attendees_count":5}]})");
}

// Covers the three requests and the five answer records; a row in writes_data with a further type
// needs that type here.
void GoogleModelsTest::writes() {
  checkWriteRow<StartGoogleOAuthRequest, ConnectGoogleWorkspaceRequest,
                ExportNoteToGoogleDocsRequest, StartGoogleOAuthDto, GoogleWorkspaceStatusDto,
                ExportGoogleDocResultDto, CalendarEventItemDto, CalendarEventsResultDto>();
}

// Records that the client both writes and reads (local fallbacks, sample events) must read
// back as they were written.
void GoogleModelsTest::roundTrips_data() {
  // Uses the columns of the read table, which is why the same check can serve both tests. The rows
  // below give just a record and no JSON; a key spelled differently by writer and reader would
  // show up as a lost value.
  addReadColumns();
  roundTripRow("oauth start", StartGoogleOAuthDto{"u", "", "s", {kDrive, kDocs}});
  // This row and the next swap which optional is filled, so both the null form and the text form
  // of the e-mail and the update time go through writing and reading.
  roundTripRow(
      "status without e-mail",
      GoogleWorkspaceStatusDto{"ws", false, std::nullopt, {}, "f", QString("2026-01-01Z")});
  roundTripRow("status with e-mail",
               GoogleWorkspaceStatusDto{"ws", true, QString("e"), {kCalendar}, "", std::nullopt});
  roundTripRow("export", ExportGoogleDocResultDto{"n", "ws", "g", "u", "", "", ""});
  roundTripRow("event", sampleEvent());
  // The same event appears twice and must come back twice, so equal events are not merged.
  roundTripRow("events", CalendarEventsResultDto{"ws", "", {sampleEvent(), sampleEvent()}});
}

void GoogleModelsTest::roundTrips() {
  checkRead();
}

void GoogleModelsTest::checkRead() {
  // These are the record types that reads_data and roundTrips_data use; both tables depend on this
  // one list.
  checkReadRow<StartGoogleOAuthDto, GoogleWorkspaceStatusDto, ExportGoogleDocResultDto,
               CalendarEventItemDto, CalendarEventsResultDto>();
}

KIVO_RECORD_TABLES(GoogleModelsTest)

#include "google_models_test.moc"
