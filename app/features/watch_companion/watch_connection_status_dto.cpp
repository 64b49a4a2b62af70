/*
 * Reads the companion's status report and derives changed copies of it. Flags and the staged count
 * are strict about type, while texts are converted and the battery level falls back to none.
 */
#include "features/watch_companion/watch_connection_status_dto.h"

#include "features/watch_companion/channel_map_fields.h"

namespace kivo {

using namespace channel_fields;

WatchConnectionStatusDto WatchConnectionStatusDto::fromMap(const QVariantMap& map) {
  WatchConnectionStatusDto out;
  out.connected = boolOf(map, {"connected"}).value_or(false);
  out.watchDisplayName = trimmedOrNone(textOf(map, {"watch_display_name", "watchDisplayName"}));
  out.nodeId = trimmedOrNone(textOf(map, {"node_id", "nodeId"}));
  out.isNearby = boolOf(map, {"is_nearby", "isNearby"}).value_or(false);
  // If phone_battery_percent holds "unknown", the result is none even when battery_percent holds
  // 80.
  out.batteryPercent =
      integerIfNumber(map, {"phone_battery_percent", "battery_percent", "batteryPercent"});
  out.stagedCount = integerOf(map, {"staged_count", "stagedCount"}).value_or(0);
  out.lastSyncAtIso = trimmedOrNone(textOf(map, {"last_sync_at_iso", "lastSyncAtIso"}));
  return out;
}

WatchConnectionStatusDto WatchConnectionStatusDto::copyWith(Changes changes) const {
  WatchConnectionStatusDto copy = *this;
  if (changes.stagedCount) copy.stagedCount = *changes.stagedCount;
  // None means "keep", so a copy cannot clear the last sync time.
  if (changes.lastSyncAtIso) copy.lastSyncAtIso = std::move(changes.lastSyncAtIso);
  return copy;
}

}  // namespace kivo
