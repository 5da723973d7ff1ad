// Builds Standard MIDI File bytes for tests and benchmarks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace verra::testing {

using Bytes = std::vector<uint8_t>;

// Appends a variable-length number.
inline void put_vlq(Bytes& out, uint32_t v) {
  // Seven bits go in each byte, most significant group first, with 0x80 set on all but the last.
  // For example, 200 = 1·128 + 72 gives tmp {0x48, 0x81}, written as 81 48.
  uint8_t tmp[5];
  int n = 0;
  tmp[n++] = v & 0x7F;
  while (v >>= 7) tmp[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
  while (n > 0) out.push_back(tmp[--n]);
}

// Writes v's low `bytes` bytes, big-endian.
inline void put_be(Bytes& out, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One track's body: events with delta times, raw bytes after each delta.
class TrackBuilder {
 public:
  // There is no running status: each event's bytes are written whole after its delta.
  TrackBuilder& raw(uint32_t delta, std::initializer_list<uint8_t> bytes) {
    put_vlq(body_, delta);
    body_.insert(body_.end(), bytes);
    return *this;
  }
  // The channel is ORed into the status byte's low nibble, so it must be 0–15.
  TrackBuilder& note_on(uint32_t delta, uint8_t ch, uint8_t key, uint8_t vel) {
    return raw(delta, {static_cast<uint8_t>(0x90 | ch), key, vel});
  }
  TrackBuilder& note_off(uint32_t delta, uint8_t ch, uint8_t key, uint8_t vel = 64) {
    return raw(delta, {static_cast<uint8_t>(0x80 | ch), key, vel});
  }
  TrackBuilder& controller(uint32_t delta, uint8_t ch, uint8_t number, uint8_t value) {
    return raw(delta, {static_cast<uint8_t>(0xB0 | ch), number, value});
  }
  // This is meta FF 51 with length 3 and the tempo as 24-bit big-endian; higher bits are dropped.
  // For example, 500000 gives 07 A1 20.
  TrackBuilder& tempo(uint32_t delta, uint32_t micros_per_quarter) {
    return raw(delta, {0xFF, 0x51, 0x03, static_cast<uint8_t>(micros_per_quarter >> 16),
                       static_cast<uint8_t>(micros_per_quarter >> 8),
                       static_cast<uint8_t>(micros_per_quarter)});
  }
  // End-of-track meta event, with no data.
  TrackBuilder& end(uint32_t delta = 0) { return raw(delta, {0xFF, 0x2F, 0x00}); }
  const Bytes& body() const { return body_; }

 private:
  Bytes body_;
};

// A whole file: header, then chunks.
class SmfBuilder {
 public:
  // `division`: ticks per quarter note, or the raw timecode word (0x8000 | -fps << 8 | ticks).
  SmfBuilder(uint16_t format, uint16_t tracks, uint16_t division) {
    // The header chunk is "MThd" with length 6 and three 16-bit big-endian fields.
    const char* tag = "MThd";
    bytes_.assign(tag, tag + 4);
    put_be(bytes_, 6, 4);
    put_be(bytes_, format, 2);
    put_be(bytes_, tracks, 2);
    put_be(bytes_, division, 2);
  }
  // The header's track count is not checked against the tracks added.
  SmfBuilder& track(const TrackBuilder& t) { return chunk("MTrk", t.body()); }
  // The tag's first four characters, a 4-byte big-endian body length, then the body.
  SmfBuilder& chunk(const char* tag, const Bytes& body) {
    bytes_.insert(bytes_.end(), tag, tag + 4);
    put_be(bytes_, static_cast<uint32_t>(body.size()), 4);
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

}  // namespace verra::testing
