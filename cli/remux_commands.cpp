#include "cli_command.h"

namespace kivo::cli {

std::vector<CliCommand> remuxCommands() { return {}; }

}  // namespace kivo::cli
