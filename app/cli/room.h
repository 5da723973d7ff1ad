// The room subcommand: the generated reverb's impulse responses for one reverb setting, written
// to a 32-bit float WAV file so the room can be measured outside the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/command.h"
#include "app/failure.h"
#include "base/result.h"
#include "dsp/reverb_irs.h"
#include "engine/params.h"

namespace fretverra {

// Writes the responses the options choose to their output file, whole or not at all (an
// existing file stays as it was on failure). Prints nothing.
verra::Status write_room(const RoomArgs& args);
// The room subcommand: write_room, its failure with status 2.
Outcome run_room(const RoomArgs& args);

namespace room {

// The sample rates the file can be written at.
inline constexpr std::uint32_t MIN_RATE = 1;
inline constexpr std::uint32_t MAX_RATE = 384000;

// Bytes before the samples.
inline constexpr std::size_t HEADER_BYTES = 68;

// The working parameter set: the table's defaults with reverb_amount 0.3, then the reverb type
// named `kind` (ASCII letters in any case), then each KEY=VALUE text in order.
verra::Result<fretverra_core::params::Params> room_params(const std::optional<std::string>& kind,
                                                          const std::vector<std::string>& sets);

// Writes the set as a 32-bit float WAV file, one channel per response, interleaved, each
// continued with zeros to the longest one's length; refused when the file's sizes would pass
// what RIFF's 32-bit size fields can count.
verra::Status write_responses(const fretverra_core::reverb::Irs& irs, std::uint32_t rate,
                              const std::filesystem::path& output);

}  // namespace room
}  // namespace fretverra
