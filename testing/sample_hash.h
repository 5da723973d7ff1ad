// Hashes of rendered samples for golden renders.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace verra::testing {

std::string sha256_hex(const void* data, std::size_t len);
// SHA-256 of the samples' little-endian IEEE bytes, as 64 lower-case hex digits.
std::string samples_hash(const float* samples, std::size_t count);
inline std::string samples_hash(const std::vector<float>& s) {
  return samples_hash(s.data(), s.size());
}
std::string samples_hash(const double* samples, std::size_t count);

}  // namespace verra::testing
