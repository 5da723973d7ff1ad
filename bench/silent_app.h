// A silent application in a temporary home, for the benches that draw the window's GUI.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app.h"

namespace bench_support {

// A fresh temporary folder named after `name`, made HOME (with XDG_CONFIG_HOME unset), or none.
inline std::optional<std::filesystem::path> temporary_home(const char* name) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  ::setenv("HOME", pattern.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  return std::filesystem::path(pattern);
}

// A silent application (no output, no OSC, no MIDI out ports) with its settings and data under
// `home`.
inline auto silent_app(const std::filesystem::path& home) {
  fretverra::live::LiveArgs args;
  args.settings = home / "settings.json";
  args.home = home / "data";
  args.osc_in = 0;
  args.silent = true;
  fretverra::live::Platform p;
  p.clock = [] { return std::chrono::steady_clock::now(); };
  p.cpu_seconds = [] { return 0.0; };
  p.midi_out_ports = [] { return std::vector<std::string>{}; };
  return fretverra::live::App::create(args, p);
}

}  // namespace bench_support
