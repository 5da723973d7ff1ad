// Part events text (".kvevents"): one OSC message a line, "SECONDS ADDRESS ARG ...", read into
// the same timed event list as a MIDI file gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "engine/midi_file_reader.h"

namespace fretverra::osc {

// The longest line the reader takes, in bytes (without its line end).
inline constexpr std::size_t MAX_LINE_BYTES = 65536;

// Reads the text. In the result, `ignored` counts the lines that make no events (their
// address is not ours, or their request does not play) and `dropped` is 0. With `channel`
// given, lines for other channels give nothing and are not counted. The first malformed line
// fails the whole text with "line {n}: not SECONDS ADDRESS ARG ...: {line}", or, with
// `Quote::None` (for answers sent to another program), without ": {line}"; a line longer than
// MAX_LINE_BYTES with "line {n}: longer than 65536 bytes, more than one message holds".
enum class Quote { Line, None };
verra::Result<fretverra_core::midi::Parsed> parse_events(
    std::string_view text, std::optional<uint8_t> channel = std::nullopt,
    Quote quote = Quote::Line);

}  // namespace fretverra::osc
