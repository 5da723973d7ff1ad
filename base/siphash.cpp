/*
 * Computes SipHash with any round counts and turns it into the keys that name cache files. siphash
 * feeds each whole 8-byte little-endian word through State::round, then a last word built from the
 * tail bytes with the length in its top byte, then the finalization rounds. module_stamp looks up,
 * once, the file that holds this code and caches its size and modification time. cache_key joins
 * the key text, that stamp and CACHE_VERSION and hashes them with SipHash-1-3, so a changed module
 * file or version changes every key.
 */
#include "base/siphash.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>

#include "base/numfmt.h"

namespace verra {
namespace {

// Callers pass b only from 13 to 32; a shift by 64 would be undefined, so b of 0 must not reach
// here.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  uint64_t v0, v1, v2, v3;
  // One mixing round over the four words; siphash repeats it c_rounds times per word and d_rounds
  // times at the end.
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

// Reads n bytes, lowest first, into the low end of the word; n of 0 gives 0, and bytes past n stay
// zero.
uint64_t load_le(const unsigned char* p, std::size_t n) {
  uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

void put_le(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

uint64_t siphash(const void* data, std::size_t len, uint64_t k0, uint64_t k1, int c_rounds,
                 int d_rounds) {
  const auto* p = static_cast<const unsigned char*>(data);
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  // whole is len rounded down to a multiple of 8: len 15 gives whole 8 and a 7-byte tail.
  std::size_t whole = len - len % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    uint64_t m = load_le(p + i, 8);
    s.v3 ^= m;
    for (int r = 0; r < c_rounds; ++r) s.round();
    s.v0 ^= m;
  }
  // The tail never reaches 8 bytes, so the top byte is free for the length; the shift keeps only
  // len mod 256 there. For len 0 only the length byte is set, here zero.
  uint64_t b = (uint64_t(len) << 56) | load_le(p + whole, len - whole);
  s.v3 ^= b;
  for (int r = 0; r < c_rounds; ++r) s.round();
  s.v0 ^= b;
  // This xor into v2 separates the finalization rounds from the message rounds.
  s.v2 ^= 0xff;
  for (int r = 0; r < d_rounds; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

ModuleStamp module_stamp() {
  // The lambda runs once under the language's thread-safe static start-up; later calls return the
  // stored copy. If dladdr or stat fails, both fields stay zero.
  static const ModuleStamp stamp = [] {
    ModuleStamp st;
    Dl_info info{};
    // The address of module_stamp itself lies in the module that holds this code, so a plug-in
    // gets its own file's name and not the host program's.
    if (dladdr(reinterpret_cast<void*>(&module_stamp), &info) && info.dli_fname) {
      struct stat sb {};
      if (::stat(info.dli_fname, &sb) == 0) {
        st.size = static_cast<uint64_t>(sb.st_size);
        // Windows file time: 100 ns ticks since 1601-01-01.
        st.filetime = (static_cast<uint64_t>(sb.st_mtim.tv_sec) + 11644473600ULL) * 10000000ULL +
                      static_cast<uint64_t>(sb.st_mtim.tv_nsec) / 100;
      }
    }
    return st;
  }();
  return stamp;
}

std::string cache_key(std::string_view key_text) { return cache_key(key_text, module_stamp()); }

std::string cache_key(std::string_view key_text, ModuleStamp stamp) {
  std::string bytes(key_text);
  // 0xFF bytes close the key text and the version text, so text that ends in the stamp's bytes
  // cannot produce the same byte string as a different split.
  bytes.push_back('\xff');
  put_le(bytes, stamp.size);
  put_le(bytes, stamp.filetime);
  bytes += CACHE_VERSION;
  bytes.push_back('\xff');
  // hex16 pads to 16 digits, so every key has the same length.
  return hex16(siphash13(bytes.data(), bytes.size()));
}

}  // namespace verra
