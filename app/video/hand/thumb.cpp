/*
 * Builds, keeps and samples a thumbnail of a background picture for the video's picture area.
 * make_thumb opens the picture, swaps its sides when bit 0 of the transform is set, sizes it to
 * cover the wide or tall area and caps the working copy at THUMB_MOST_PIXELS by one uniform scale.
 * A single decode then fills both the working copy, composited over the scheme's background, and
 * the small copy. thumb_for keeps one Thumb in the caller's optional, and Thumb::at reads colours
 * from its working copy.
 */
#include "app/video/hand/thumb.h"

#include <algorithm>
#include <cmath>

#include "app/video/backdrop/backdrop.h"
#include "app/video/backdrop/upright.h"
#include "base/convert.h"

namespace fretverra::video::hand {
namespace {

// Rounds half away from zero and saturates into uint32_t, never below 1, so a tiny product still
// gives a one-pixel side.
uint32_t rounded_side(double v) {
  return std::max<uint32_t>(1, verra::sat_cast<uint32_t>(verra::round_half_away(v)));
}

}  // namespace

draw::Colour scheme_background(draw::ThemeName theme) {
  switch (theme) {
    case draw::ThemeName::Warm: return {21, 17, 15};
    case draw::ThemeName::Light: return {233, 236, 240};
    case draw::ThemeName::Verra: break;
  }
  return {15, 17, 21};
}

std::pair<uint32_t, uint32_t> picture_area(bool wide) {
  return wide ? std::pair<uint32_t, uint32_t>{1920, 560}
              : std::pair<uint32_t, uint32_t>{1080, 1188};
}

std::pair<uint32_t, uint32_t> cover(uint32_t width, uint32_t height, uint32_t area_width,
                                    uint32_t area_height) {
  // The larger ratio makes both sides reach the area. Example: 4000 × 3000 into 1920 × 560 gives s
  // = max(0.48, 0.187) = 0.48, so 1920 × 1440; the outer max keeps rounding from falling a pixel
  // short.
  const double s =
      std::max(double(area_width) / double(width), double(area_height) / double(height));
  return {std::max(rounded_side(width * s), area_width),
          std::max(rounded_side(height * s), area_height)};
}

draw::Colour Thumb::at(double fx, double fy) const {
  if (work_width == 0 || work_height == 0) return scheme_background(theme);
  // Clamping to 0..1 and then to the last index keeps fx = 1.0 inside: with 100 columns it gives
  // 100, pulled back to 99.
  const uint32_t x =
      std::min(work_width - 1, static_cast<uint32_t>(std::clamp(fx, 0.0, 1.0) * work_width));
  const uint32_t y =
      std::min(work_height - 1, static_cast<uint32_t>(std::clamp(fy, 0.0, 1.0) * work_height));
  const std::size_t i = 3 * (std::size_t{y} * work_width + x);
  return {work[i], work[i + 1], work[i + 2]};
}

verra::Result<Thumb> make_thumb(const imaging::Imaging& imaging, const std::filesystem::path& path,
                                bool wide, draw::ThemeName theme) {
  verra::Result<backdrop::Opened> opened = backdrop::open(imaging, path);
  if (!opened) return verra::err(opened.error());
  const bool turned = (opened->transform & 1) != 0;
  const uint32_t pw = turned ? opened->height : opened->width;
  const uint32_t ph = turned ? opened->width : opened->height;
  Thumb t;
  t.path = path;
  t.wide = wide;
  t.theme = theme;
  std::tie(t.area_width, t.area_height) = picture_area(wide);
  std::tie(t.width, t.height) = cover(pw, ph, t.area_width, t.area_height);
  const double count = double(t.width) * double(t.height);
  // Scaling both sides by the square root keeps the proportions and brings the count to about the
  // cap: 6000 × 4000 is 24,000,000, so the scale is about 0.707 and the copy 4243 × 2828.
  t.scale = count <= THUMB_MOST_PIXELS ? 1.0 : std::sqrt(THUMB_MOST_PIXELS / count);
  t.work_width = rounded_side(t.width * t.scale);
  t.work_height = rounded_side(t.height * t.scale);
  // The working copy and the small one from a single decode.
  const auto [small_width, small_height] = small_size(*opened);
  const backdrop::Target targets[] = {
      {t.work_width, t.work_height, 0, 0, t.work_width, t.work_height},
      {small_width, small_height, 0, 0, small_width, small_height}};
  verra::Result<std::vector<backdrop::Rgba>> pixels =
      backdrop::upright_scaled_all(*opened, targets);
  if (!pixels) return verra::err(backdrop::unreadable(path));
  t.work = backdrop::over((*pixels)[0], scheme_background(theme));
  t.small = small_of((*pixels)[1]);
  // When scaled down, the size in video pixels is taken again from the rounded working sides, so
  // it follows the working copy's proportions.
  if (t.scale != 1.0)
    std::tie(t.width, t.height) = cover(t.work_width, t.work_height, t.area_width, t.area_height);
  return t;
}

verra::Result<const Thumb*> thumb_for(std::optional<Thumb>& kept, const imaging::Imaging& imaging,
                                      const std::filesystem::path& path, bool wide,
                                      draw::ThemeName theme) {
  if (kept && kept->path.compare(path) == 0 && kept->wide == wide && kept->theme == theme)
    return &*kept;
  // Dropped before the new one is made, so a failure leaves the optional empty rather than holding
  // another picture's thumbnail.
  kept.reset();
  verra::Result<Thumb> made = make_thumb(imaging, path, wide, theme);
  if (!made) return verra::err(made.error());
  kept = std::move(*made);
  return &*kept;
}

}  // namespace fretverra::video::hand
