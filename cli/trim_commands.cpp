#include "cli_command.h"

namespace kivo::cli {

std::vector<CliCommand> trimCommands() { return {}; }

}  // namespace kivo::cli
