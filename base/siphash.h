// SipHash (any round counts) and the cache key that names cache files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace verra {

uint64_t siphash(const void* data, std::size_t len, uint64_t k0, uint64_t k1, int c_rounds,
                 int d_rounds);
inline uint64_t siphash13(const void* data, std::size_t len) {
  return siphash(data, len, 0, 0, 1, 3);
}

// Size and last-write time (Windows file-time ticks: 100 ns since 1601-01-01) of the file of
// the module that holds this code, so a plug-in keys on its own file. Zeros when unknown.
struct ModuleStamp {
  uint64_t size = 0;
  uint64_t filetime = 0;
};
ModuleStamp module_stamp();

// The version text that every cache key carries.
inline constexpr std::string_view CACHE_VERSION = "1.1.0";

// SipHash-1-3 (zero keys) over key text, 0xFF, module size and file time (8 bytes
// little-endian each), the version text and 0xFF; 16 lower-case hex digits.
std::string cache_key(std::string_view key_text);
std::string cache_key(std::string_view key_text, ModuleStamp stamp);

}  // namespace verra
