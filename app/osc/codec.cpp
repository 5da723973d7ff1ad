/*
 * Decodes received OSC packets into Message values and turns outgoing messages into bytes. element
 * is the entry point. Bytes that start with the bundle header go to bundle, which walks the
 * size-prefixed elements and calls element again one level deeper; other non-empty bytes go to
 * message, which reads the address, the type tag string and then the arguments. Words are
 * big-endian, and strings end in a zero and are padded to a multiple of four. Malformed parts are
 * dropped without an error, and encode writes only Int, Float and Str arguments.
 */
#include "app/osc/codec.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/utf8.h"

namespace fretverra::osc {
namespace {

// Rounds up to the next multiple of four, e.g. 5 becomes 8 and 8 stays 8.
constexpr std::size_t pad4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint64_t be64(const uint8_t* p) { return (uint64_t{be32(p)} << 32) | be32(p + 4); }

// A signed 32-bit size word; negative counts as 0.
std::size_t size_word(const uint8_t* p) {
  // Reading the word as signed makes one with its top bit set count as zero rather than as a huge
  // size.
  const auto v = static_cast<int32_t>(be32(p));
  return v < 0 ? 0 : static_cast<std::size_t>(v);
}

std::string_view as_text(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Position of the first zero byte at or after `from`, or npos.
std::size_t find_zero(std::span<const uint8_t> b, std::size_t from) {
  if (from >= b.size()) return std::string_view::npos;
  const void* z = std::memchr(b.data() + from, 0, b.size() - from);
  return z ? static_cast<std::size_t>(static_cast<const uint8_t*>(z) - b.data())
           : std::string_view::npos;
}

void bundle(std::span<const uint8_t> b, std::optional<uint64_t> time, std::vector<Message>& out,
            std::size_t depth) {
  // A bundle needs its 8-byte header and its 8-byte time tag; anything shorter yields nothing.
  if (b.size() < 16) return;
  const uint64_t tag = be64(b.data() + 8);
  std::optional<uint64_t> inner = time;
  // Tags 0 and 1 keep the inherited time. Otherwise the later of the two times wins: with an outer
  // time of 500, an inner tag of 300 stays 500 and a tag of 700 becomes 700.
  if (tag > 1 && !(time && *time > tag)) inner = tag;
  // Fewer than 20 bytes leaves no room for even one element size word.
  if (depth > MAX_BUNDLE_DEPTH || b.size() < 20) return;
  std::size_t pos = 16;
  while (b.size() - pos >= 4) {
    const std::size_t size = size_word(b.data() + pos);
    pos += 4;
    // A size running past the end stops the walk, but the messages already appended stay in `out`.
    if (size > b.size() - pos) return;
    element(b.subspan(pos, size), inner, out, depth + 1);
    pos += size;
  }
}

// Reads the arguments of `tags` (without the comma) from `b` at `pos`; false when the message
// must be dropped.
bool arguments(std::span<const uint8_t> b, std::size_t pos, std::string_view tags,
               std::vector<Arg>& args) {
  // Checking `pos <= b.size()` first keeps the subtraction from wrapping after padding has moved
  // `pos` past the end.
  const auto have = [&](std::size_t n) { return pos <= b.size() && b.size() - pos >= n; };
  for (const char t : tags) {
    switch (t) {
      case 'i':
        if (!have(4)) return false;
        args.push_back(Arg::Int(static_cast<int32_t>(be32(b.data() + pos))));
        pos += 4;
        break;
      case 'h': {
        if (!have(8)) return false;
        const auto v = static_cast<int64_t>(be64(b.data() + pos));
        const int64_t lo = std::numeric_limits<int32_t>::min();
        const int64_t hi = std::numeric_limits<int32_t>::max();
        // Clamped to the 32-bit range, e.g. 5000000000 becomes 2147483647.
        args.push_back(Arg::Int(static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v)));
        pos += 8;
        break;
      }
      case 'f': {
        if (!have(4)) return false;
        const uint32_t bits = be32(b.data() + pos);
        float v;
        // Copies the big-endian bits into a float without breaking aliasing rules.
        std::memcpy(&v, &bits, 4);
        args.push_back(Arg::Float(v));
        pos += 4;
        break;
      }
      case 'd': {
        if (!have(8)) return false;
        const uint64_t bits = be64(b.data() + pos);
        double v;
        std::memcpy(&v, &bits, 8);
        // Narrowing to float turns doubles beyond the float range into infinities.
        args.push_back(Arg::Float(static_cast<float>(v)));
        pos += 8;
        break;
      }
      case 's':
      case 'S': {
        const std::size_t zero = find_zero(b, pos);
        if (zero == std::string_view::npos) return false;
        const std::string_view text = as_text(b.subspan(pos, zero - pos));
        if (!verra::valid_utf8(text)) return false;
        args.push_back(Arg::Str(std::string(text)));
        // Skips the terminator and the padding: a string at 20 whose zero is at 25 leaves the next
        // argument at 28.
        pos = pad4(zero + 1);
        break;
      }
      case 'b': {
        if (!have(4)) return false;
        const std::size_t len = size_word(b.data() + pos);
        pos += 4;
        if (!have(len)) return false;
        args.push_back(Arg::Other());
        // The blob's bytes are skipped; only a placeholder argument keeps its position.
        pos = pad4(pos + len);
        break;
      }
      case 'c':
      case 'm':
      case 'r':
        if (!have(4)) return false;
        args.push_back(Arg::Other());
        pos += 4;
        break;
      case 't':
        if (!have(8)) return false;
        args.push_back(Arg::Other());
        pos += 8;
        break;
      case 'T':
      case 'F':
      case 'N':
      case 'I':
      case '[':
      // These tags carry no data bytes.
      case ']': args.push_back(Arg::Other()); break;
      // An unknown tag makes the remaining argument positions unknowable, so the whole message is
      // dropped.
      default: return false;
    }
  }
  return true;
}

void message(std::span<const uint8_t> b, std::optional<uint64_t> time, std::vector<Message>& out) {
  const std::size_t zero = find_zero(b, 0);
  // A missing terminator or an empty address drops the message.
  if (zero == std::string_view::npos || zero == 0) return;
  const std::string_view address = as_text(b.first(zero));
  if (address[0] != '/' || !verra::valid_utf8(address)) return;

  Message m{time, std::string(address), {}};
  const std::size_t tag_at = pad4(zero + 1);
  const std::size_t tag_end = find_zero(b, tag_at);
  // A message whose tag string is missing or lacks the leading comma is kept with no arguments.
  if (tag_end != std::string_view::npos) {
    const std::string_view tags = as_text(b.subspan(tag_at, tag_end - tag_at));
    if (!tags.empty() && tags[0] == ',' && verra::valid_utf8(tags)) {
      if (!arguments(b, pad4(tag_end + 1), tags.substr(1), m.args)) return;
    }
  }
  out.push_back(std::move(m));
}

void put_padded(std::vector<uint8_t>& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
  // Always adds one to four zero bytes, so the terminator is never left out: "/a" gets 2 and
  // "/abc" gets 4.
  out.insert(out.end(), 4 - s.size() % 4, 0);
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

bool Arg::is_number() const {
  return kind == Kind::Int || (kind == Kind::Float && std::isfinite(f));
}

void element(std::span<const uint8_t> bytes, std::optional<uint64_t> time,
             std::vector<Message>& out, std::size_t depth) {
  static constexpr uint8_t BUNDLE[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
  // Matches "#bundle" followed by its zero byte.
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), BUNDLE, 8) == 0) {
    bundle(bytes, time, out, depth);
  } else if (!bytes.empty()) {
    message(bytes, time, out);
  }
}

std::vector<uint8_t> encode(std::string_view address, std::span<const Arg> args) {
  std::vector<uint8_t> out;
  put_padded(out, address);
  std::string tags = ",";
  for (const Arg& a : args) {
    if (a.kind == Arg::Kind::Int) tags += 'i';
    if (a.kind == Arg::Kind::Float) tags += 'f';
    if (a.kind == Arg::Kind::Str) tags += 's';
  }
  put_padded(out, tags);
  for (const Arg& a : args) {
    switch (a.kind) {
      // The cast keeps the two's complement bits, so -1 is written as four 0xFF bytes.
      case Arg::Kind::Int: put_be32(out, static_cast<uint32_t>(a.i)); break;
      case Arg::Kind::Float: {
        uint32_t bits;
        std::memcpy(&bits, &a.f, 4);
        put_be32(out, bits);
        break;
      }
      case Arg::Kind::Str: put_padded(out, a.s); break;
      // An Other argument adds neither a tag nor bytes, so the tags and the data stay in step.
      case Arg::Kind::Other: break;
    }
  }
  return out;
}

}  // namespace fretverra::osc
