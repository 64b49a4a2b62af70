/*
 * Lists startup checks as named registrations and hands them to `runPlatformRegistrations`. Each
 * one throws when the system lacks something the application needs.
 */
#include "generated_plugin_registrant.h"

#include <QStandardPaths>

#include <sqlite3.h>

#include <stdexcept>

namespace kivo::host {

std::vector<PlatformRegistration> generatedPlugins(BinaryMessenger&) {
  return {
      {QStringLiteral("SqliteLibraryPlugin"),
       [] {
         // Offline transcript search needs FTS5 in the system's SQLite.
         if (!sqlite3_compileoption_used("ENABLE_FTS5")) {
           throw std::runtime_error("the system SQLite library was built without FTS5");
         }
       }},
      {QStringLiteral("UrlLauncherPlugin"),
       [] {
         // Searches the executable path when the entry runs, not when the list is built; an empty
         // result means the program was not found.
         if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
           throw std::runtime_error("xdg-open is not installed; links cannot be opened");
         }
       }},
  };
}

QStringList registerGeneratedPlugins(BinaryMessenger& messenger) {
  return runPlatformRegistrations(generatedPlugins(messenger));
}

}  // namespace kivo::host
