#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kivo::cli {

// Arguments of one subcommand: "--name value" / "--name=value" options, "--flag" switches
// and positional arguments, in any order.
class CommandArgs final {
public:
  // Throws ArgumentError for an option not in valueOptions/flags or one missing its value.
  CommandArgs(const QStringList& args, const QStringList& valueOptions, const QStringList& flags = {});

  [[nodiscard]] std::optional<QString> option(const QString& name) const;
  // Throws ArgumentError when the option is absent.
  [[nodiscard]] QString requiredOption(const QString& name) const;
  [[nodiscard]] bool flag(const QString& name) const;
  [[nodiscard]] const QStringList& positional() const { return m_positional; }
  // Throws ArgumentError unless there are exactly `count` positional arguments.
  void requirePositional(int count, const QString& what) const;

private:
  std::map<QString, QString> m_options;
  QStringList m_flags;
  QStringList m_positional;
};

struct CliCommand {
  QString name;
  QString usage;    // e.g. "notes --workspace W"
  QString summary;  // one line for --help
  // Writes its JSON result to stdout and returns the exit code; failures are thrown.
  std::function<int(const QStringList& args)> run;
};

// Prints one JSON document followed by a newline on stdout.
void printJson(const std::string& json);

// The subcommands over the local store: notes, index-transcript, search.
[[nodiscard]] std::vector<CliCommand> storeCommands();

// The subcommands over audio files: sha256.
[[nodiscard]] std::vector<CliCommand> audioCommands();

// scan and remux: ADTS files read and packed as the app does.
[[nodiscard]] std::vector<CliCommand> remuxCommands();

// trim: silence trimming with its offset map.
[[nodiscard]] std::vector<CliCommand> trimCommands();

// record, recover and finalize: crash-safe recording sessions in the local store.
[[nodiscard]] std::vector<CliCommand> recordingCommands();

// sync: an M4A to a processed server note, optionally pairing this device first; unpair.
[[nodiscard]] std::vector<CliCommand> syncCommands();

// google connect: the Google Workspace consent of a workspace, headless.
[[nodiscard]] std::vector<CliCommand> googleCommands();

}  // namespace kivo::cli
