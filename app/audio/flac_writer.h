// FLAC files of a rendered stereo piece: 16 or 24 bits, fixed blocks of 4096 frames, STREAMINFO
// as the only metadata block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/files.h"
#include "base/result.h"
#include "engine/render.h"

namespace fretverra {

// The highest sample rate the writer takes.
inline constexpr std::uint32_t FLAC_MAX_RATE = 96000;

// Encodes the frames up to the shorter channel's length as a complete two-channel FLAC
// stream in memory. Samples go through pcm_int at `bits` (16 or 24). Fails with
// "FLAC encoding failed: {}" and the encoder's description.
verra::Result<std::string> encode_flac(std::span<const float> left, std::span<const float> right,
                                       std::uint32_t rate, int bits);

// encode_flac, then the whole stream written to `path` through a temporary file beside it that
// replaces the target only once complete (no folder is created). A file error gives the
// system's reason alone.
verra::Status write_flac(const std::filesystem::path& path, std::span<const float> left,
                         std::span<const float> right, std::uint32_t rate, int bits);

// The same stream written into an open output, left uncommitted for its caller.
verra::Status write_flac(verra::AtomicOutput& out, std::span<const float> left,
                         std::span<const float> right, std::uint32_t rate, int bits);

// The rendered piece at its own rate.
verra::Status write_flac(const std::filesystem::path& path,
                         const fretverra_core::render::Rendered& audio, int bits);

}  // namespace fretverra
