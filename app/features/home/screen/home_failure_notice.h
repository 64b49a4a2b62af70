#pragma once

#include <QString>

#include "core/errors/error_ux_mapper.h"

namespace kivo {

// A failure of the home screen's own loading that the notes column explains in place: the
// server's note list could not be read, or the server refused the workspace altogether.
struct HomeFailureNotice {
  enum class Action {
    // Nothing this screen can do; the banner's button stays disabled.
    none,
    // Ask the server for the active workspace's notes again.
    retryLoad,
    // Open the workspace chooser (the refused workspace is not the user's).
    chooseWorkspace,
  };

  ErrorUxDescriptor description;
  Action action = Action::none;
  // The workspace the failure is about (the refused one, after the screen went back).
  QString workspaceId;

  bool operator==(const HomeFailureNotice& other) const {
    return description.code == other.description.code &&
           description.title == other.description.title &&
           description.message == other.description.message &&
           description.actionLabel == other.description.actionLabel && action == other.action &&
           workspaceId == other.workspaceId;
  }
};

}  // namespace kivo
