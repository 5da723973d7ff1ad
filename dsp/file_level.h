// Bringing a rendered or recorded stereo file to a chosen level before it is saved, and
// fading out the end of a file that still sounds there. Whole files in memory, off the
// sound thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fretverra_core::loudness {

// What a file is brought to.
struct FileLevel {
  enum class Kind : std::uint8_t {
    Lufs,    // the loudness is set to `target`; the limiter holds the true peak at -1 dB
    Peak,    // scaled so that the true peak is -1 dB; nothing is limited
    Engine,  // nothing is changed; the file is measured and reported
  };
  Kind kind = Kind::Lufs;
  double target = -14.0;  // LUFS, for Kind::Lufs only

  static constexpr FileLevel Lufs(double target) { return {Kind::Lufs, target}; }
  static constexpr FileLevel Peak() { return {Kind::Peak, 0.0}; }
  static constexpr FileLevel Engine() { return {Kind::Engine, 0.0}; }

  // Levels the file in place (same lengths) and reports in one line what was done. Engine
  // leaves the lists untouched; Lufs and Peak leave a silent file as it is ("silence").
  std::string apply(std::vector<float>& left, std::vector<float>& right, double rate) const;

  bool operator==(const FileLevel&) const = default;
};

struct FileLevelChoice {
  std::string_view label;
  std::string_view description;
  FileLevel level;
};

// The choices offered to the user, in order.
inline constexpr std::array<FileLevelChoice, 5> FILE_LEVELS{{
    {"-14 LUFS",
     "the first choice: the loudness Spotify, YouTube, Amazon and Tidal play at; the limiter "
     "holds the peaks",
     FileLevel::Lufs(-14.0)},
    {"-16 LUFS", "a little under it (Apple's level): the limiter has less to do",
     FileLevel::Lufs(-16.0)},
    {"-18 LUFS",
     "quieter still, with room for the loud passages, so the limiter seldom has anything to do",
     FileLevel::Lufs(-18.0)},
    {"peak -1 dB",
     "as loud as it goes with nothing limited: every strike as played, but quieter than other "
     "music",
     FileLevel::Peak()},
    {"engine level", "nothing done: as the engine gives it (quiet, with much room over it)",
     FileLevel::Engine()},
}};

// When the last 0.1 s of the left channel (else of the right) still holds a sample of at
// least 0.0001 in magnitude, fades the last 4 s of both channels (all of them when shorter)
// to 0 along a raised cosine and answers true; otherwise changes nothing and answers false.
bool fade_out_if_sounding(std::vector<float>& left, std::vector<float>& right, double rate);

}  // namespace fretverra_core::loudness
