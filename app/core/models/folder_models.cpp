/*
 * Reads folder records, singly or as a list, and builds the body that creates one. The list reader
 * passes FolderDto to a shared helper as the element type.
 */
#include "core/models/folder_models.h"

#include "core/models/wire_flag.h"
#include "core/models/wire_object_list.h"

namespace kivo {

FolderDto FolderDto::fromJson(const wire::Json& json) {
  wire::requireObjectValue(json, "folder");
  FolderDto r;
  r.id = wire::requireString(json, "id");
  r.workspaceId = wire::requireString(json, "workspace_id");
  r.name = wire::requireString(json, "name");
  // Stays optional, so a missing icon remains distinct from an empty one; a missing creator or
  // creation time becomes "".
  r.icon = wire::optString(json, "icon");
  r.isShared = wire::optFlag(json, "is_shared");
  r.createdBy = wire::optString(json, "created_by").value_or(QString());
  r.notesCount = wire::optInt(json, "notes_count").value_or(0);
  r.createdAt = wire::optString(json, "created_at").value_or(QString());
  return r;
}

QList<FolderDto> FolderDto::listFromJson(const wire::Json& response) {
  return wire::readObjectList<FolderDto>(response, "folders");
}

wire::Json CreateFolderRequest::toJson() const {
  wire::Json body = wire::Json::object();
  body["workspace_id"] = wire::toStd(workspaceId);
  body["name"] = wire::toStd(name);
  // Written for false too, as a JSON boolean.
  body["is_shared"] = isShared;
  return body;
}

}  // namespace kivo
