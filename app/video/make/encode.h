// The frame loop: every picture of the video painted, turned into NV12 and handed to the writer
// with its slice of the sound, with progress for the watcher.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/video/draw/painter.h"
#include "app/video/draw/picture.h"
#include "app/video/make/job.h"
#include "app/video/mf/writer.h"

namespace fretverra::video::make {

// RGB to NV12 (BT.709, studio range) in integers: `out` gets W × H luma bytes and then the
// interleaved U, V pairs of every 2 × 2 block. W and H are even.
void to_nv12(const draw::Picture& picture, std::vector<uint8_t>& out);

// Pictures of a video S seconds long: (S + tail) × 30 to the nearest, tail 3.5 s with the end
// card and 2.0 s without.
uint64_t picture_count(double song_seconds, bool end_card);

struct Encoded {
  enum class Kind : uint8_t { Done, NoEncoder, Failed };
  Kind kind = Kind::Done;
  std::string text;  // for Failed
};

// Encodes into the open work file `fd`. `fail_after` (tests) makes the attempt fail, as a
// hardware encoder might, before picture number `fail_after`.
Encoded encode(const draw::Painter& painter, std::span<const int16_t> sound, int fd,
               bool hardware, Progress& progress, mf::Encoders& encoders,
               std::optional<uint64_t> fail_after = std::nullopt);

}  // namespace fretverra::video::make
