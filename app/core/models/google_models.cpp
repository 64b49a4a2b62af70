/*
 * Converts the Google connection's requests and answers between structs and JSON: starting the
 * consent, exchanging the code, reading the status and exporting a note. Answer types also have a
 * toJson that uses the same keys as their fromJson, so the two must change together. Scope lists
 * share two helpers, a tolerant one for reading and a plain one for writing.
 */
#include "core/models/google_models.h"

namespace kivo {

using wire::Json;
using wire::toStd;

namespace {

// How an element of a scope list reads as text: strings as they are, anything else as its
// compact JSON form ("true", "3", "null"). Servers send strings; the rest must not fail the
// status read, because the connection card only displays them.
QString textForm(const Json& value) {
  // Strings skip dump(), which would put quotes around them.
  if (value.is_string()) return wire::toQString(value.get_ref<const std::string&>());
  // An indent of -1 gives a single line. The replace handler substitutes invalid UTF-8, where the
  // default strict handler would throw and break the status read.
  return wire::toQString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QStringList textList(const Json& object, const char* key) {
  QStringList out;
  // A null pointer means there is no list to read, and the result stays empty.
  if (const Json* list = wire::optArray(object, key)) {
    for (const Json& item : *list) out << textForm(item);
  }
  return out;
}

Json stringArray(const QStringList& items) {
  // Created as an array so that an empty list is written as [] and not as null.
  Json out = Json::array();
  for (const QString& item : items) out.push_back(toStd(item));
  return out;
}

}  // namespace

const QStringList& defaultGoogleOAuthScopes() {
  // Built on the first call, with initialisation that C++ makes thread-safe, and kept until the
  // program ends, so the returned reference stays valid for callers.
  static const QStringList scopes{
      QStringLiteral("https://www.googleapis.com/auth/drive.file"),
      QStringLiteral("https://www.googleapis.com/auth/calendar.readonly"),
      QStringLiteral("https://www.googleapis.com/auth/documents"),
  };
  return scopes;
}

Json StartGoogleOAuthRequest::toJson() const {
  Json j = Json::object();
  j["workspace_id"] = toStd(workspaceId);
  j["redirect_uri"] = toStd(redirectUri);
  // Only the challenge goes out here. The verifier it was derived from follows in
  // ConnectGoogleWorkspaceRequest, which lets the code exchange be tied to this start.
  j["code_challenge"] = toStd(codeChallenge);
  j["state"] = toStd(state);
  j["scopes"] = stringArray(defaultGoogleOAuthScopes());
  return j;
}

StartGoogleOAuthDto StartGoogleOAuthDto::fromJson(const Json& json) {
  StartGoogleOAuthDto d;
  d.authorizationUrl = wire::requireString(json, "authorization_url");
  d.redirectUri = wire::optString(json, "redirect_uri").value_or(QString());
  d.state = wire::optString(json, "state").value_or(QString());
  d.scopes = textList(json, "scopes");
  return d;
}

Json StartGoogleOAuthDto::toJson() const {
  Json j = Json::object();
  j["authorization_url"] = toStd(authorizationUrl);
  j["redirect_uri"] = toStd(redirectUri);
  j["state"] = toStd(state);
  j["scopes"] = stringArray(scopes);
  return j;
}

GoogleWorkspaceStatusDto GoogleWorkspaceStatusDto::fromJson(const Json& json) {
  GoogleWorkspaceStatusDto s;
  s.workspaceId = wire::requireString(json, "workspace_id");
  // Without the key the workspace counts as not connected.
  s.connected = wire::optBool(json, "connected").value_or(false);
  // Kept optional, like updated_at, so that toJson can write null for a missing value; a missing
  // folder id becomes "" instead.
  s.googleEmail = wire::optString(json, "google_email");
  s.scopes = textList(json, "scopes");
  s.effectiveGdriveFolderId =
      wire::optString(json, "effective_gdrive_folder_id").value_or(QString());
  s.updatedAt = wire::optString(json, "updated_at");
  return s;
}

Json GoogleWorkspaceStatusDto::toJson() const {
  Json j = Json::object();
  j["workspace_id"] = toStd(workspaceId);
  j["connected"] = connected;
  j["google_email"] = wire::nullable(googleEmail);
  j["scopes"] = stringArray(scopes);
  j["effective_gdrive_folder_id"] = toStd(effectiveGdriveFolderId);
  j["updated_at"] = wire::nullable(updatedAt);
  return j;
}

Json ConnectGoogleWorkspaceRequest::toJson() const {
  Json j = Json::object();
  j["workspace_id"] = toStd(workspaceId);
  j["code"] = toStd(code);
  j["redirect_uri"] = toStd(redirectUri);
  j["code_verifier"] = toStd(codeVerifier);
  // Sends the list as it stands, so an empty one goes out as []; the defaults are not filled in
  // here.
  j["scopes"] = stringArray(scopes);
  return j;
}

Json ExportNoteToGoogleDocsRequest::toJson() const {
  Json j = Json::object();
  j["workspace_id"] = toStd(workspaceId);
  return j;
}

ExportGoogleDocResultDto ExportGoogleDocResultDto::fromJson(const Json& json) {
  ExportGoogleDocResultDto r;
  r.noteId = wire::requireString(json, "note_id");
  r.workspaceId = wire::requireString(json, "workspace_id");
  r.gdocId = wire::requireString(json, "gdoc_id");
  r.gdocUrl = wire::requireString(json, "gdoc_url");
  r.folderId = wire::optString(json, "folder_id").value_or(QString());
  r.googleEmail = wire::optString(json, "google_email").value_or(QString());
  r.exportedAt = wire::optString(json, "exported_at").value_or(QString());
  return r;
}

// Optional fields that were absent when read are written as "", not as null, because the struct no
// longer tells the two apart.
Json ExportGoogleDocResultDto::toJson() const {
  Json j = Json::object();
  j["note_id"] = toStd(noteId);
  j["workspace_id"] = toStd(workspaceId);
  j["gdoc_id"] = toStd(gdocId);
  j["gdoc_url"] = toStd(gdocUrl);
  j["folder_id"] = toStd(folderId);
  j["google_email"] = toStd(googleEmail);
  j["exported_at"] = toStd(exportedAt);
  return j;
}

}  // namespace kivo
