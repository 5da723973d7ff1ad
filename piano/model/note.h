// The records of one strike: a decaying sinusoid, the note recipe, and what the engine's render
// quality means to the note model.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "piano/params/quality.h"

namespace ivorykit::residual {
class AttackStream;
}

namespace ivorykit::model {

// One exponentially decaying sinusoid.
struct Partial {
  double freq;   // Hz
  double amp;    // starting amplitude
  double decay;  // 1/s: the amplitude falls as e^(−decay·t)
  double damp;   // 1/s more once the key's damper is down; 0 = not damped
  double phase;  // rad, starting phase
  bool operator==(const Partial&) const = default;
};

// The recipe of one strike.
struct NoteSpec {
  std::vector<Partial> partials;
  std::vector<std::uint8_t> strand_of;  // per record: partial number − 1 (0..19), or 255
  std::optional<double> noise;          // contact noise level; absent when not above 0
  double noise_cutoff = 0.0;            // Hz
  double noise_time = 0.0;              // s
  std::optional<std::vector<float>> attack_left, attack_right;
  // When given, the attack lists are zero at first and this stream fills them as they are
  // played; none: they hold the whole attack.
  std::shared_ptr<residual::AttackStream> attack_stream;
  double attack_time = 0.0;
  double onset_time = 0.0;
  double knock_level = 0.0;
  double knock_time = 0.0;
  double impact_level = 0.0;
  double rise_time = 0.0;
  double impact_time = 0.0;
  double pan = 0.0;
  double damper = 0.0;
};

inline constexpr std::uint8_t NO_STRAND = 255;

struct QualitySettings {
  unsigned modes;    // most partials per string in the rule series and modes in the hammer run
  unsigned strings;  // most strings of a unison that are modelled
  bool fine;         // two records per string partial, and phantom partials

  static constexpr QualitySettings of(render::QualityLevel q) {
    switch (q) {
      case render::QualityLevel::Draft: return {24, 2, false};
      case render::QualityLevel::Regular: return {24, 2, true};
      case render::QualityLevel::Final: return {160, 3, true};
    }
    return {160, 3, true};
  }
  bool operator==(const QualitySettings&) const = default;
};

}  // namespace ivorykit::model
