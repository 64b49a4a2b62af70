#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace kivo {

// What the watch companion reports about the paired watch. A default-constructed status is
// the one shown without a companion: not connected, not nearby, nothing staged.
struct WatchConnectionStatusDto {
  bool connected = false;
  std::optional<QString> watchDisplayName;
  std::optional<QString> nodeId;
  bool isNearby = false;
  std::optional<qint64> batteryPercent;
  qint64 stagedCount = 0;
  std::optional<QString> lastSyncAtIso;

  // Fields copyWith replaces; the ones left empty keep their value.
  struct Changes {
    std::optional<qint64> stagedCount;
    std::optional<QString> lastSyncAtIso;
  };

  // Keys in snake case first, then camel case. Texts are trimmed and empty ones read as none;
  // the battery is taken from the first of phone_battery_percent, battery_percent,
  // batteryPercent that is present, and is none unless that value is a number. Throws
  // WireTypeError when `connected` or `is_nearby` is not a boolean or `staged_count` not a
  // number.
  [[nodiscard]] static WatchConnectionStatusDto fromMap(const QVariantMap& map);

  [[nodiscard]] WatchConnectionStatusDto copyWith(Changes changes) const;

  bool operator==(const WatchConnectionStatusDto&) const = default;
};

}  // namespace kivo
