// The rendered audio file: a stereo piece written as WAV (16-bit, 24-bit or 32-bit float) or
// FLAC (16 or 24 bits), chosen by the file name's extension. Every file is written whole to a
// temporary name beside the target and renamed over it when complete; no folder is created.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/files.h"
#include "base/result.h"
#include "engine/render.h"

namespace fretverra {

// Sample format of a rendered file, in the order of the option's words.
enum class Format { F32, S24, S16 };

// True when the file name's extension (after its last dot, a leading dot not counting) is
// "flac" in any ASCII case.
bool is_flac_name(const std::filesystem::path& path);

// The header of a WAV file holding `frames` frames: the plain PCM form (44 bytes) for 16-bit
// samples, the extensible form (68 bytes, the lowest bit per channel in its mask) otherwise. Fails
// with a sentence when the RIFF or data size would pass 4 GiB.
verra::Result<std::string> wav_header(std::uint16_t channels, std::uint32_t rate, Format form,
                                      std::uint64_t frames);

// Writes the frames up to the shorter channel's length as a two-channel WAV file: integer
// samples through pcm_int, floats unchanged.
verra::Status write_wav(const std::filesystem::path& path, std::span<const float> left,
                        std::span<const float> right, std::uint32_t rate, Format form);

// The same WAV file written into an open output, left uncommitted for its caller.
verra::Status write_wav(verra::AtomicOutput& out, std::span<const float> left,
                        std::span<const float> right, std::uint32_t rate, Format form);

// The rendered file: FLAC (through write_flac, 16 bits for S16, 24 bits otherwise) when the
// name's extension is "flac", else WAV. The caller words a failure as "cannot write {}: {}".
verra::Status write_audio(const std::filesystem::path& path, std::span<const float> left,
                          std::span<const float> right, std::uint32_t rate, Format format);

// The same, into an open output (the kind chosen by its target's name), left uncommitted: the
// caller commits it, alone or with the run's other outputs.
verra::Status write_audio(verra::AtomicOutput& out, std::span<const float> left,
                          std::span<const float> right, std::uint32_t rate, Format format);

// The rendered piece at its own rate.
verra::Status write_audio(const std::filesystem::path& path,
                          const fretverra_core::render::Rendered& piece, Format format);

}  // namespace fretverra
