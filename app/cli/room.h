// The room subcommand: the generated reverb's impulse responses for one reverb setting, written
// to a 32-bit float WAV file so the room can be measured outside the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/command.h"
#include "base/result.h"
#include "dsp/reverb_irs.h"
#include "engine/params.h"

namespace fretverra {

// Writes the responses the options choose to their output file, whole or not at all (an
// existing file stays as it was on failure). Prints nothing.
verra::Status write_room(RoomArgs args);

namespace room {

// The sample rates the file can be written at.
inline constexpr std::uint32_t MIN_RATE = 1;
inline constexpr std::uint32_t MAX_RATE = 384000;

// Bytes before the samples.
inline constexpr std::size_t HEADER_BYTES = 68;
// The most sample bytes a RIFF size field can count beside the header.
inline constexpr std::uint64_t MAX_DATA_BYTES = 0xFFFFFFFFull - (HEADER_BYTES - 8);

// The working parameter set: the table's defaults with reverb_amount 0.3, then the reverb type
// named `kind` (ASCII letters in any case), then each KEY=VALUE text in order.
verra::Result<fretverra_core::params::Params> room_params(const std::optional<std::string>& kind,
                                                          const std::vector<std::string>& sets);

// The 68-byte WAVE_FORMAT_EXTENSIBLE header of a float file with `channels` channels and
// `data_bytes` bytes of samples (channels 1 to 31, rate at most MAX_RATE).
std::string header(std::uint16_t channels, std::uint32_t rate, std::uint32_t data_bytes);

// The data chunk's size for this many frames of 32-bit samples, or the refusal when the file's
// sizes would pass what RIFF's 32-bit size fields can count.
verra::Result<std::uint32_t> data_bytes(std::uint64_t frames, std::uint16_t channels);

// Writes the set as one channel per response, interleaved, each continued with zeros to the
// longest one's length.
verra::Status write_responses(const fretverra_core::reverb::Irs& irs, std::uint32_t rate,
                              const std::filesystem::path& output);

}  // namespace room
}  // namespace fretverra
