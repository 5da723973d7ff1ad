// lowverra-cli's command line: the top level and the ten subcommands with their option tables.
#pragma once

#include "app/args.h"

namespace fretverra::cli {

// The declaration; call after the process's product is set (the preset option reads it).
args::Program declare();

}  // namespace fretverra::cli
