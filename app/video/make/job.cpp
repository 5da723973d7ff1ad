/*
 * Derives the two work-file paths beside a final video path.
 */
#include "app/video/make/job.h"

namespace fretverra::video::make {

std::filesystem::path encoded_path(const std::filesystem::path& final_path) {
  std::filesystem::path p = final_path;
  // Only the last extension is replaced: clip.mp4 becomes clip.mp4.part.
  return p.replace_extension("mp4.part");
}

std::filesystem::path index_first_path(const std::filesystem::path& final_path) {
  std::filesystem::path p = final_path;
  return p.replace_extension("mp4.part2");
}

}  // namespace fretverra::video::make
