/*
 * Builds the plain-text details report from a filled-in DetailsFacts, one fact per line, joined
 * with newlines and with no newline after the last line. A plug-in run gets a single line naming
 * its host, where a standalone run lists its output, delay, MIDI input and OSC lines. switch_on
 * tests an environment variable for exactly "1".
 */
#include "app/core/details.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/numfmt.h"

namespace fretverra::live {

bool switch_on(const char* variable) {
  const char* v = std::getenv(variable);
  // Only the exact text "1" counts; "true", "01", an empty value or an unset variable are all off.
  return v && std::strcmp(v, "1") == 0;
}

std::string details_text(const DetailsFacts& f) {
  using verra::fmt_fixed;
  std::vector<std::string> lines;
  lines.push_back(f.product + " 1.1.0 (build 385b538)");
  lines.push_back(f.system);
  // In a host, the output, delay, MIDI and OSC lines are left out, since the host owns the sound
  // device.
  if (f.mode == player::OutputMode::Host) {
    lines.push_back("Plugin (VST3) in " +
                    (f.host ? *f.host
                            : "a host that did not give its name, " + fmt_fixed(f.rate, 0) + " Hz"));
  } else {
    lines.push_back("Standalone");
    lines.push_back("Output: " + std::string(player::mode_name(f.mode)) + ", " + f.output_name +
                    ", " + fmt_fixed(f.rate, 0) + " Hz");
    // Example: 960 delay frames at 48000 Hz read as 20 ms, and a device period of 1024 frames as
    // 21 ms.
    if (f.device_period) {
      lines.push_back("Delay: " + fmt_fixed(f.delay * 1000.0, 0) + " ms, played at " +
                      fmt_fixed(double(f.delay_frames) / f.rate * 1000.0, 0) +
                      " ms (the sound device takes " +
                      fmt_fixed(double(*f.device_period) / f.rate * 1000.0, 0) + " ms at a go)");
    } else {
      lines.push_back("Delay: " + fmt_fixed(f.delay * 1000.0, 0) + " ms");
    }
    lines.push_back("MIDI in: " + f.midi_in.value_or("none"));
    lines.push_back("OSC: " + (f.osc_port ? "port " + std::to_string(*f.osc_port) : std::string("off")));
  }
  lines.push_back("Preset: " + f.preset_id + (f.unsaved ? " *" : ""));
  lines.push_back("Layers on: " + std::to_string(f.slots_in_use) + " of 4");
  lines.push_back("Dynamic range: " + f.dynamics);
  lines.push_back("Since start: " + std::to_string(f.underruns) + " dropouts, " +
                  std::to_string(f.late_events) + " late notes");
  // A mark of 0 means the count was never set back, so this line is left out.
  if (f.reset_mark != 0) {
    // Subtracting only when the count is above the mark keeps the unsigned difference from
    // wrapping: 12 dropouts with a mark of 5 give 7, and a count at or below the mark gives 0.
    const std::uint64_t since = f.underruns > f.reset_mark ? f.underruns - f.reset_mark : 0;
    lines.push_back("Since the count was set back to 0: " + std::to_string(since) + " dropouts");
  }
  std::vector<std::string> on;
  if (f.no_keys) on.emplace_back("FRETVERRA_TEST_NO_KEYS");
  if (f.no_redraw) on.emplace_back("FRETVERRA_TEST_NO_REDRAW");
  if (!on.empty()) {
    std::string l = "Test switches on: ";
    for (std::size_t i = 0; i < on.size(); ++i) l += (i ? ", " : "") + on[i];
    lines.push_back(l);
  }
  if (!f.recent.empty()) {
    // One line per second, so 5 recent lines read "The last 5 seconds".
    lines.push_back("The last " + std::to_string(f.recent.size()) +
                    " seconds, second by second (the sound's time; each part's share of a core):");
    for (const auto& l : f.recent) lines.push_back(l);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace fretverra::live
