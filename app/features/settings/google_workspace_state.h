#pragma once

#include "core/models/calendar_models.h"
#include "core/models/google_models.h"

#include <QList>
#include <QString>

#include <optional>

namespace kivo {

// One workspace's Google connection as the screens show it. Immutable: every change is a new
// value made with copyWith.
struct GoogleWorkspaceState {
  GoogleWorkspaceStatusDto status;
  // The account this workspace is meant to connect; shown while not connected.
  QString targetAccountEmail;
  QList<CalendarEventItemDto> events;
  bool isLoading = false;
  bool isExporting = false;
  std::optional<ExportGoogleDocResultDto> lastExportResult;
  std::optional<QString> errorMessage;
  // While a consent waits for the browser: the consent page's address, to copy when no
  // browser opened.
  std::optional<QString> consentUrl;

  struct Changes {
    std::optional<GoogleWorkspaceStatusDto> status = std::nullopt;
    std::optional<QList<CalendarEventItemDto>> events = std::nullopt;
    std::optional<bool> isLoading = std::nullopt;
    std::optional<bool> isExporting = std::nullopt;
    std::optional<ExportGoogleDocResultDto> lastExportResult = std::nullopt;
    std::optional<QString> errorMessage = std::nullopt;
    std::optional<std::optional<QString>> consentUrl = std::nullopt;
    bool clearError = false;
    bool clearLastExport = false;
  };
  // A value not given keeps the old one; clearError wins over a given message.
  [[nodiscard]] GoogleWorkspaceState copyWith(const Changes& changes) const;

  bool operator==(const GoogleWorkspaceState&) const = default;
};

}  // namespace kivo
