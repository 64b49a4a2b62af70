#include "features/settings/google_workspace_state.h"

namespace kivo {

GoogleWorkspaceState GoogleWorkspaceState::copyWith(const Changes& changes) const {
  GoogleWorkspaceState next = *this;
  if (changes.status) next.status = *changes.status;
  if (changes.events) next.events = *changes.events;
  if (changes.isLoading) next.isLoading = *changes.isLoading;
  if (changes.isExporting) next.isExporting = *changes.isExporting;
  if (changes.lastExportResult) next.lastExportResult = changes.lastExportResult;
  if (changes.clearLastExport) next.lastExportResult.reset();
  if (changes.errorMessage) next.errorMessage = changes.errorMessage;
  if (changes.clearError) next.errorMessage.reset();
  if (changes.consentUrl) next.consentUrl = *changes.consentUrl;
  return next;
}

}  // namespace kivo
