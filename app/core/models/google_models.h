#pragma once

#include "core/models/wire_json.h"

#include <QString>
#include <QStringList>

#include <optional>

// The Google Workspace connection of a workspace: the loopback consent's oauth-start, the
// connection status, the code exchange and the export of a note to Google Docs.
namespace kivo {

// Google's full scope URLs for drive.file, calendar.readonly and documents, in that order:
// what every consent asks for, and what a connect sends when the consent reported no scopes.
[[nodiscard]] const QStringList& defaultGoogleOAuthScopes();

// Body of POST /v1/integrations/google/oauth-start. The challenge is always the S256 form, so
// no method is sent; the scopes are always defaultGoogleOAuthScopes().
struct StartGoogleOAuthRequest {
  QString workspaceId;
  QString redirectUri;
  QString codeChallenge;
  QString state;

  // {workspace_id, redirect_uri, code_challenge, state, scopes}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const StartGoogleOAuthRequest&) const = default;
};

// Answer of the oauth-start call.
struct StartGoogleOAuthDto {
  QString authorizationUrl;
  QString redirectUri;
  QString state;
  QStringList scopes;

  // Required: authorization_url. Optional: redirect_uri (""), state (""), scopes (each element
  // in its text form; absent gives an empty list).
  [[nodiscard]] static StartGoogleOAuthDto fromJson(const wire::Json& json);
  // {authorization_url, redirect_uri, state, scopes}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const StartGoogleOAuthDto&) const = default;
};

// The connection status the server reports (status, connect and disconnect answers).
struct GoogleWorkspaceStatusDto {
  QString workspaceId;
  bool connected = false;
  std::optional<QString> googleEmail;
  QStringList scopes;
  QString effectiveGdriveFolderId;
  std::optional<QString> updatedAt;

  // Required: workspace_id. Optional: connected (false), google_email (none), scopes (each
  // element in its text form; absent gives an empty list), effective_gdrive_folder_id (""),
  // updated_at (none).
  [[nodiscard]] static GoogleWorkspaceStatusDto fromJson(const wire::Json& json);
  // {workspace_id, connected, google_email, scopes, effective_gdrive_folder_id, updated_at};
  // a missing e-mail or time is written as null.
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const GoogleWorkspaceStatusDto&) const = default;
};

// Body of POST /v1/integrations/google/connect. The caller substitutes the default scopes
// when the consent returned none.
struct ConnectGoogleWorkspaceRequest {
  QString workspaceId;
  QString code;
  QString redirectUri;
  QString codeVerifier;
  QStringList scopes;

  // {workspace_id, code, redirect_uri, code_verifier, scopes}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const ConnectGoogleWorkspaceRequest&) const = default;
};

// Body of POST /v1/notes/{noteId}/export-gdoc.
struct ExportNoteToGoogleDocsRequest {
  QString workspaceId;

  // {workspace_id}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const ExportNoteToGoogleDocsRequest&) const = default;
};

// Where a note's export landed; also built locally when the server has no export endpoint.
struct ExportGoogleDocResultDto {
  QString noteId;
  QString workspaceId;
  QString gdocId;
  QString gdocUrl;
  QString folderId;
  QString googleEmail;
  QString exportedAt;

  // Required: note_id, workspace_id, gdoc_id, gdoc_url. Optional: folder_id, google_email,
  // exported_at (each "" when absent).
  [[nodiscard]] static ExportGoogleDocResultDto fromJson(const wire::Json& json);
  // {note_id, workspace_id, gdoc_id, gdoc_url, folder_id, google_email, exported_at}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const ExportGoogleDocResultDto&) const = default;
};

}  // namespace kivo
