/*
 * Decodes a Standard MIDI File held in memory. read() checks the MThd header, its format and its
 * timing word, then walks the chunks that follow. MTrk chunks are handed to a TrackReader and all
 * other chunks are skipped. TrackReader moves one cursor through a track's bytes. Its helpers
 * leave a sentence in why_ when they fail, and read() passes that sentence back to the caller.
 */
#include "engine/smf_decoder.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace fretverra_core::midi::smf {
namespace {

// Shows only the low byte, so 0xE5 prints as "0xE5".
std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFu);
  return buf;
}

// The caller has already checked that four bytes remain.
uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

bool tag_is(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

// Reads one track chunk's body [p, end). Returns an empty string on success, else the reason.
class TrackReader {
 public:
  // number is the 1-based track number used in error texts.
  TrackReader(const uint8_t* p, const uint8_t* end, std::size_t number)
      : p_(p), end_(end), number_(number) {}

  std::string read(std::vector<TrackEvent>& out) {
    // Only channel statuses (below 0xF0) update running. Meta and system-exclusive events leave it
    // as it was.
    uint8_t running = 0;
    while (p_ < end_) {
      TrackEvent ev;
      if (!vlq(ev.delta)) return why_;
      if (p_ >= end_) return cut();
      uint8_t status = *p_;
      // An explicit status byte is consumed here. Under running status the byte is the first data
      // byte and stays for data().
      if (status >= 0x80) {
        ++p_;
      } else if (running != 0) {
        status = running;
      } else {
        return track() + "a data byte comes before any status byte";
      }
      if (status < 0xF0) {
        running = status;
        ev.channel = status & 0x0F;
        const unsigned type = status >> 4;
        // Program change (0xC) and channel pressure (0xD) carry one data byte; the rest carry two.
        const bool two = type != 0xC && type != 0xD;
        if (!data(ev.data1)) return why_;
        if (two && !data(ev.data2)) return why_;
        static constexpr Kind KINDS[8] = {Kind::NoteOff,    Kind::NoteOn,  Kind::PolyTouch,
                                          Kind::Controller, Kind::Program, Kind::ChannelTouch,
                                          Kind::PitchBend,  Kind::Meta};
        // type runs from 0x8 to 0xE here, so the index runs from 0 to 6.
        ev.kind = KINDS[type - 8];
        out.push_back(ev);
      } else if (status == 0xFF) {
        if (p_ >= end_) return cut();
        const uint8_t type = *p_++;
        uint32_t len = 0;
        if (!vlq(len)) return why_;
        if (len > static_cast<std::size_t>(end_ - p_)) return cut();
        ev.kind = Kind::Meta;
        // Only a 3-byte Set Tempo is decoded, as 24-bit big-endian: 07 A1 20 gives 500000
        // microseconds per quarter. Other lengths stay Meta.
        if (type == 0x51 && len == 3) {
          ev.kind = Kind::Tempo;
          ev.tempo = (uint32_t{p_[0]} << 16) | (uint32_t{p_[1]} << 8) | p_[2];
        }
        p_ += len;
        out.push_back(ev);
        // Any bytes after end-of-track are ignored.
        if (type == 0x2F) return {};  // end of track: the rest of the chunk is not read
      } else if (status == 0xF0 || status == 0xF7) {
        uint32_t len = 0;
        if (!vlq(len)) return why_;
        if (len > static_cast<std::size_t>(end_ - p_)) return cut();
        p_ += len;
        ev.kind = status == 0xF0 ? Kind::SysEx : Kind::Escape;
        out.push_back(ev);
      } else {
        return track() + "the status byte " + hex2(status) + " has no place in a MIDI file";
      }
    }
    // A chunk that ends without an end-of-track event is still accepted.
    return {};
  }

 private:
  std::string track() const { return "track " + std::to_string(number_) + ": "; }
  std::string cut() const { return track() + "the track ends in the middle of an event"; }

  // A variable-length number of at most 4 bytes.
  bool vlq(uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ >= end_) {
        why_ = cut();
        return false;
      }
      const uint8_t b = *p_++;
      v = (v << 7) | (b & 0x7Fu);
      if (!(b & 0x80)) return true;
    }
    why_ = track() + "a variable-length number is longer than 4 bytes";
    return false;
  }

  // On failure the byte is not consumed.
  bool data(uint8_t& d) {
    if (p_ >= end_) {
      why_ = cut();
      return false;
    }
    d = *p_;
    if (d >= 0x80) {
      why_ = track() + "a channel message is cut short by the status byte " + hex2(d);
      return false;
    }
    ++p_;
    return true;
  }

  const uint8_t* p_;
  const uint8_t* end_;
  std::size_t number_;
  std::string why_;
};

}  // namespace

verra::Result<File> read(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  const std::size_t size = bytes.size();
  if (size < 8 || !tag_is(p, "MThd")) {
    return verra::err("it does not start with a MIDI header (MThd)");
  }
  const uint32_t header_len = be32(p + 4);
  if (header_len < 6) return verra::err("the MIDI header is shorter than 6 bytes");
  // size is at least 8 here, so size - 8 cannot wrap.
  if (header_len > size - 8) return verra::err("the MIDI header is cut short");

  File file;
  file.format = be16(p + 8);
  const uint16_t declared = be16(p + 10);
  const uint16_t division = be16(p + 12);
  if (file.format > 2) {
    return verra::err("format " + std::to_string(file.format) +
                      " is not a Standard MIDI File format (0, 1 or 2)");
  }
  // The high byte holds the frame rate negated in two's complement: 0xE7 gives 25 and 0xE3 gives
  // 29. The low byte holds ticks per frame.
  if (division & 0x8000) {
    const int fps = -static_cast<int8_t>(division >> 8);
    if (fps != 24 && fps != 25 && fps != 29 && fps != 30) {
      return verra::err("the header names an unknown timecode rate (" + hex2(division >> 8) + ")");
    }
    file.timing.timecode = true;
    file.timing.frames_per_second = static_cast<uint8_t>(fps);
    file.timing.ticks_per_frame = static_cast<uint8_t>(division & 0xFF);
    if (file.timing.ticks_per_frame == 0) return verra::err("the header gives 0 ticks per frame");
  } else {
    file.timing.ticks_per_quarter = division;
    if (division == 0) return verra::err("the header gives 0 ticks per quarter note");
  }

  // Any header bytes beyond the six read are skipped.
  std::size_t pos = 8 + std::size_t{header_len};
  // Only MTrk chunks count towards the declared number. Bytes after the last declared track are
  // not read.
  while (file.tracks.size() < declared) {
    if (size - pos < 8) {
      return verra::err("the file ends after " + std::to_string(file.tracks.size()) + " of its " +
                        std::to_string(declared) + " tracks");
    }
    const uint8_t* chunk = p + pos;
    const uint32_t len = be32(chunk + 4);
    if (len > size - pos - 8) {
      return verra::err("a chunk at byte " + std::to_string(pos) + " announces " +
                        std::to_string(len) + " bytes but only " + std::to_string(size - pos - 8) +
                        " follow");
    }
    if (tag_is(chunk, "MTrk")) {
      std::vector<TrackEvent> events;
      // A rough size guess; the vector grows past it when needed.
      events.reserve(len / 4);
      TrackReader reader(chunk + 8, chunk + 8 + len, file.tracks.size() + 1);
      std::string why = reader.read(events);
      if (!why.empty()) return verra::err(std::move(why));
      file.tracks.push_back(std::move(events));
    }
    pos += 8 + std::size_t{len};
  }
  return file;
}

}  // namespace fretverra_core::midi::smf
