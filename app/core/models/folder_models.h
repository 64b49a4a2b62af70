#pragma once

#include "core/models/wire_json.h"

#include <QList>
#include <QString>

#include <optional>

// Records of the note folders of a workspace (GET and POST /v1/folders).
namespace kivo {

struct FolderDto {
  QString id;
  QString workspaceId;
  QString name;
  std::optional<QString> icon;
  // Shared with every member of the workspace; sent as a boolean or as a 0/1 number.
  bool isShared = false;
  // A user id, or "system" / "local" for the folders the client makes itself.
  QString createdBy;
  qint64 notesCount = 0;
  QString createdAt;

  // Required: id, workspace_id, name. Optional: icon, is_shared, created_by, notes_count
  // (number, truncated), created_at.
  [[nodiscard]] static FolderDto fromJson(const wire::Json& json);
  // The `folders` list of the answer; absent or null is empty, non-objects are skipped.
  [[nodiscard]] static QList<FolderDto> listFromJson(const wire::Json& response);

  bool operator==(const FolderDto&) const = default;
};

// Body of POST /v1/folders.
struct CreateFolderRequest {
  QString workspaceId;
  QString name;
  bool isShared = false;

  // {workspace_id, name, is_shared}
  [[nodiscard]] wire::Json toJson() const;

  bool operator==(const CreateFolderRequest&) const = default;
};

}  // namespace kivo
