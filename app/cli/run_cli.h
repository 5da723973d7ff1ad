// lowverra-cli's dispatch and entry.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/cli/command.h"
#include "app/failure.h"
#include "app/cli/live_devices.h"

namespace fretverra {

// Runs `work`; memory running out inside it becomes the failure "not enough memory to finish
// (the system refused more)" with status 1.
Outcome within_memory(const std::function<Outcome()>& work);

// Runs the command's subcommand, writes its error (if any) as one "error: ..." line on `err`
// and returns the process exit status. Play and send reach the machine through `devices`.
int run_cli(Command command, std::FILE* out = stdout, std::FILE* err = stderr,
            const cli::Devices& devices = {});

namespace cli {

// The tool from its words (the first is the program as typed) to the exit status: declares,
// parses, converts and dispatches. The caller has set the process's product.
int entry(const std::vector<std::string>& words, std::FILE* out = stdout, std::FILE* err = stderr,
          const Devices& devices = {});

}  // namespace cli
}  // namespace fretverra
