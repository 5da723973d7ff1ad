// Rendering the sounding voices over one segment of a block (the frames between two events):
// their damper landings and fades, their partials (moved by their strands), onset envelope,
// noise, recorded attack and knock, and their mix into the block buffers; finished voices retire.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "piano/pool/spare_lists.h"
#include "piano/stream/synth/events.h"
#include "piano/stream/synth/synth_voice.h"

namespace ivorykit::stream::synth {

// What the engine lends the voices for a segment.
struct SegmentHost {
  double rate = 48000.0;
  std::uint8_t sustain_depth = 0;
  std::span<const std::uint32_t> down;  // 88 key-down counts
  std::span<const bool> sostenuto;      // 88: held by the sostenuto pedal
  float damper_base = 1.0f;
  float glide = 0.0f;       // per-sample gain glide (70 ms)
  float fast_glide = 0.0f;  // per-sample fade (8 ms)
  float release_floor = 0.0f;
  // Whether the segment ends at a point where the release cutoff is judged. The cutoff takes
  // effect from there, so a host's pieces do not move it.
  bool judge_release = true;
  float tone_match_share = 0.0f;
  // Drives the sympathetic strings from a voice at pedal depth P with its start gain; empty when
  // there are none to drive.
  std::function<void(const Voice& voice, float depth, float start_gain)> drive;
  // Where the attack lists of voices past their attack and the oscillator lists of retired
  // voices go for the next strikes to reuse; none: they are freed.
  pool::SpareLists<float>* spare_samples = nullptr;
  pool::SpareLists<Osc>* spare_oscs = nullptr;
};

// The block buffers the voices are mixed into, indexed by frame.
struct SegmentOut {
  std::span<float> direct_left, direct_right, body_feed, strike_feed, body_less;
};

// Work lists kept between calls so that rendering allocates nothing once they have grown.
struct SegmentWork {
  std::vector<float> voice_left, voice_right, left_only, right_only, less_work, fade_work;
  std::vector<float> gains;  // glide rows
  struct Row {
    std::size_t offset;  // into gains; SIZE_MAX = not gliding
    float start;         // the gain at the segment's start
  };
  std::vector<Row> rows;             // per voice
  std::vector<std::size_t> gliding;  // voices gliding in this segment, in order
  std::vector<float> from, to;       // their levels and targets, glided together
  std::vector<Complex> steps;        // a voice's partials' steps over a piece
  // The indexes of a voice's partials rendered in a pass, one list per side (mono, both, left
  // only, right only), each in partial order.
  std::array<std::vector<std::uint32_t>, 4> by_side;
  SegmentWork();
};

// Renders frames [first, last) of every voice that has begun by then, and retires the finished.
void render_voices(std::vector<Voice>& voices, const SegmentHost& host, SegmentWork& work,
                   const SegmentOut& out, std::size_t first, std::size_t last);

}  // namespace ivorykit::stream::synth
