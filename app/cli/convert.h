// From a parse of lowverra-cli's command line to its Command record.
#pragma once

#include "app/args.h"
#include "app/cli/command.h"
#include "base/result.h"

namespace fretverra::cli {

verra::Result<Command> to_command(const args::Parsed& parsed);

}  // namespace fretverra::cli
