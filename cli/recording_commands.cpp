#include "cli_command.h"

namespace kivo::cli {

std::vector<CliCommand> recordingCommands() { return {}; }

}  // namespace kivo::cli
