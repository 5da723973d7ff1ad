// Take files: a finished recording written as a stereo FLAC file and a Standard MIDI File of
// the same name in the recordings folder, and the naming rules that renders share. Every file
// is written whole under a temporary name and then given its name only when no other file has
// it, so nothing half written ever carries a kept name and no file is ever written over.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/result.h"
#include "dsp/file_level.h"
#include "engine/midi_events.h"

namespace fretverra::live {

// A recording as the sound thread reported it.
struct Take {
  struct Event {
    std::uint64_t frame = 0;  // from the take's first sample
    std::uint8_t channel = 0;
    fretverra_core::midi::EventKind event;
  };
  std::vector<std::vector<float>> sound;  // interleaved stereo chunks, in order
  std::vector<Event> events;
};

// Writes the take (less `cut` frames at its end) at `rate` into `folder`, brought to `level`:
// the message for the status line, or an error text. The MIDI file comes first, so a sound the
// FLAC writer refuses (a rate above 96 kHz) still leaves the notes, and the sound is then kept
// as a 32-bit float WAV file of the same name.
verra::Result<std::string> save_take(const Take& take, std::uint64_t cut, double rate,
                                     const std::filesystem::path& folder,
                                     const fretverra_core::loudness::FileLevel& level);

// The same with the names' stamp given ("2025-03-14_091502").
verra::Result<std::string> save_take_stamped(const Take& take, std::uint64_t cut, double rate,
                                             const std::filesystem::path& folder,
                                             const fretverra_core::loudness::FileLevel& level,
                                             std::string_view stamp);

// The local date and time of `when` as a take name's stamp: "YYYY-MM-DD_HHMMSS".
std::string take_stamp(std::time_t when);

// True when neither the path nor the path with the extension "mid" exists.
bool unused(const std::filesystem::path& path);

// The next free numbered render name in `folder`: base + "_" + three-digit number + ".flac",
// one past the highest number any entry's stem carries after base + "_" (any extension).
std::string numbered(const std::filesystem::path& folder, std::string_view base);

// Minutes and seconds with one decimal ("0:08.0", "2:05.0"); rounded to tenths first.
std::string mmss(double seconds);

// Gives the prepared output (AtomicOutput::prepare done) the numbered render name in `folder`,
// taking the next number whenever another writer has the one chosen: the file name given, or
// the system's reason.
verra::Result<std::string> claim_numbered(verra::AtomicOutput& out,
                                          const std::filesystem::path& folder,
                                          std::string_view base);

}  // namespace fretverra::live
