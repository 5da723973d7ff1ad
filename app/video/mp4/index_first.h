// Moving an MP4 file's index (its `moov` box) in front of its media data (`mdat`), so that a
// player can start before it has the whole file. The chunk offsets inside the index grow by the
// index's size, since every byte of the media data moves back by that much.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"

namespace fretverra::video::mp4 {

// Copies `source` into `destination` (a new file: an existing name is refused) with `moov`
// before `mdat`; a file whose index is already first is copied as it is. Only the index is
// held in memory; the media data is streamed. Fails with "a damaged box", "no index in the
// video", "no pictures in the video", the texts of shift::inner, or the system's text. On
// failure the destination may hold a partial copy, which the caller removes.
verra::Status index_first(const std::filesystem::path& source,
                          const std::filesystem::path& destination);

namespace shift {

// Adds `shift` to every chunk offset (`stco`, `co64`) under the box held in `box` (its header
// included), entering `moov`, `trak`, `mdia`, `minf` and `stbl`; sets `edit_list` when an
// `edts` or `elst` box is found there. Fails with "a damaged index" (a child box too small,
// running past its parent, an offset table too short for its count, or nesting deeper than
// the index's own) or "the video is too large for its index" (a 32-bit offset that would pass
// 4,294,967,295).
verra::Status inner(std::span<uint8_t> box, uint64_t shift, bool& edit_list);

}  // namespace shift

// One top-level box: where it starts, its size (header included) and its four-letter type.
struct Box {
  uint64_t start = 0;
  uint64_t size = 0;
  uint32_t type = 0;
};

// The four-letter code as the big-endian number the box header holds.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

}  // namespace fretverra::video::mp4
