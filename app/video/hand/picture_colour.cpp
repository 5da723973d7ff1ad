/*
 * Opens a photo, turns it upright and shrinks or enlarges it to a thumbnail, then takes the note
 * colour from that thumbnail's pixels. The asked_ functions wrap these steps for pictures that
 * another program names, and they replace every failure with one of two messages.
 */
#include "app/video/hand/picture_colour.h"

#include <algorithm>

#include "app/video/backdrop/backdrop.h"
#include "app/video/backdrop/upright.h"
#include "app/video/imaging_files.h"
#include "app/video/palette/palette.h"
#include "base/convert.h"

namespace fretverra::video::hand {

verra::Result<SmallPicture> small_picture(const std::filesystem::path& path) {
  return small_picture(path, system_imaging());
}

std::pair<uint32_t, uint32_t> small_size(const backdrop::Opened& opened) {
  // An odd transform swaps the sides. So a 4000 × 3000 photo that is turned a quarter gets s =
  // min(560/3000, 240/4000) = 0.06 and shows at 180 × 240.
  const bool turned = (opened.transform & 1) != 0;
  const double dw = turned ? opened.height : opened.width;
  const double dh = turned ? opened.width : opened.height;
  const double s = std::min(560.0 / dw, 240.0 / dh);
  // Rounding can reach 0 for a very thin photo. For 10000 × 1, the height is 1 × 0.056, which
  // rounds to 0, so it is raised to 1.
  return {std::max<uint32_t>(1, verra::sat_cast<uint32_t>(verra::round_half_away(dw * s))),
          std::max<uint32_t>(1, verra::sat_cast<uint32_t>(verra::round_half_away(dh * s)))};
}

SmallPicture small_of(const backdrop::Rgba& pixels) {
  return SmallPicture{backdrop::over(pixels, {15, 17, 21}), pixels.width, pixels.height};
}

verra::Result<SmallPicture> small_picture(const std::filesystem::path& path,
                                          const imaging::Imaging& imaging) {
  verra::Result<backdrop::Opened> opened = backdrop::open(imaging, path);
  if (!opened) return verra::err(opened.error());
  const auto [w, h] = small_size(*opened);
  verra::Result<backdrop::Rgba> pixels = backdrop::upright_scaled(*opened, w, h, 0, 0, w, h);
  // A scaling failure is reported as the photo being unreadable, not with the scaler's own error.
  if (!pixels) return verra::err(backdrop::unreadable(path));
  return small_of(*pixels);
}

verra::Result<draw::Colour> picture_colour(const std::filesystem::path& path) {
  // The allowed check runs before any decoding, and its refusal is passed on unchanged.
  if (verra::Result<void> ok = backdrop::allowed(path); !ok) return verra::err(ok.error());
  verra::Result<SmallPicture> small = small_picture(path);
  if (!small) return verra::err(small.error());
  return palette::vivid(small->rgb);
}

std::string asked_refusal(const std::filesystem::path& path) {
  return backdrop::local_path(path) == backdrop::Place::Network ? backdrop::network(path)
                                                                : backdrop::unreadable(path);
}

verra::Result<draw::Colour> asked_picture_colour(const std::filesystem::path& path) {
  verra::Result<draw::Colour> c = picture_colour(path);
  if (!c) return verra::err(asked_refusal(path));
  return c;
}

verra::Result<void> asked_picture(const std::filesystem::path& path) {
  if (!backdrop::open(system_imaging(), path)) return verra::err(asked_refusal(path));
  return {};
}

}  // namespace fretverra::video::hand
