// The video job: a MIDI file becomes an MP4 song video with the chosen sound, its index at the
// front, saved under a free name from the title and the date. Runs on the calling thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app/video/make/job.h"
#include "app/video/mf/writer.h"
#include "base/result.h"

namespace fretverra::video::make {

struct Date {
  int year = 1970;
  int month = 1;
  int day = 1;
};

// Today in the local time zone.
Date local_date();

// Bytes free to this user on the folder's file system, or none when the query fails.
std::optional<uint64_t> free_space(const std::filesystem::path& folder);

// What the job asks of the system; tests put their own in place.
struct System {
  std::function<Date()> today = local_date;
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> space = free_space;
  mf::Encoders* encoders = nullptr;  // FFmpeg's when none
};

// The name of the video: the title's letters, digits, "-" and "_" (blanks become "_"; "video"
// when nothing is left), "_" and the date; "_2", "_3" ... when that name is taken.
std::filesystem::path unused(const std::filesystem::path& folder, std::string_view title,
                             const Date& date);

// The file name for the n-th try (n = 1 the plain one).
std::filesystem::path candidate(const std::filesystem::path& folder, std::string_view title,
                                const Date& date, uint64_t n);

inline constexpr const char* NO_ENCODER =
    "This system's FFmpeg has no H.264 video encoder, which a video needs. Install FFmpeg's "
    "libavcodec with x264, then try again.";

verra::Result<Made> make(Job job, Progress& progress, const System& system = {});

}  // namespace fretverra::video::make
