#include "app/video/backdrop/upright.h"

#include <algorithm>
#include <cmath>

namespace fretverra::video::backdrop {

namespace {

double cubic(double x) {
  x = std::fabs(x);
  if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
  if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
  return 0.0;
}

// For each output index o0 .. o0 + n − 1 of an axis scaled from in_len to out_len: the source
// indices (clamped to the picture) and their normalised weights.
struct Taps {
  std::vector<std::size_t> offsets;  // n + 1 entries
  std::vector<std::pair<uint32_t, float>> entries;
};

Taps taps_of(uint32_t in_len, uint32_t out_len, uint32_t o0, uint32_t n) {
  Taps t;
  t.offsets.reserve(n + 1);
  const double ratio = static_cast<double>(in_len) / out_len;
  const double squeeze = std::min(1.0, 1.0 / ratio);  // < 1 when reducing
  const double support = 2.0 / squeeze;
  std::vector<std::pair<uint32_t, double>> row;
  for (uint32_t o = o0; o < o0 + n; ++o) {
    t.offsets.push_back(t.entries.size());
    const double centre = (o + 0.5) * ratio - 0.5;
    const long first = static_cast<long>(std::ceil(centre - support));
    const long last = static_cast<long>(std::floor(centre + support));
    row.clear();
    double total = 0.0;
    for (long k = first; k <= last; ++k) {
      const double w = cubic((k - centre) * squeeze);
      if (w == 0.0) continue;
      const uint32_t at = static_cast<uint32_t>(std::clamp<long>(k, 0, long(in_len) - 1));
      total += w;
      if (!row.empty() && row.back().first == at) {
        row.back().second += w;
      } else {
        row.emplace_back(at, w);
      }
    }
    if (row.empty()) {  // cannot happen with a support of at least 2; kept safe
      row.emplace_back(static_cast<uint32_t>(std::clamp<double>(std::round(centre), 0, in_len - 1)),
                       1.0);
      total = 1.0;
    }
    for (const auto& [at, w] : row) t.entries.emplace_back(at, static_cast<float>(w / total));
  }
  t.offsets.push_back(t.entries.size());
  return t;
}

}  // namespace

void stored_of(uint32_t transform, uint32_t X, uint32_t Y, uint32_t W, uint32_t H, uint32_t& x,
               uint32_t& y) {
  switch (transform) {
    case 8:
      x = W - 1 - X;
      y = Y;
      return;
    case 2:
      x = W - 1 - X;
      y = H - 1 - Y;
      return;
    case 16:
      x = X;
      y = H - 1 - Y;
      return;
    case 11:
      x = Y;
      y = X;
      return;
    case 1:
      x = Y;
      y = W - 1 - X;
      return;
    case 9:
      x = H - 1 - Y;
      y = W - 1 - X;
      return;
    case 3:
      x = H - 1 - Y;
      y = X;
      return;
    default:
      x = X;
      y = Y;
      return;
  }
}

verra::Result<Rgba> upright_scaled(Opened& opened, uint32_t scaled_width, uint32_t scaled_height,
                                   uint32_t crop_x, uint32_t crop_y, uint32_t crop_width,
                                   uint32_t crop_height) {
  if (crop_width == 0 || crop_height == 0 || crop_x + crop_width > scaled_width ||
      crop_y + crop_height > scaled_height) {
    return verra::err("the crop lies outside the picture");
  }
  const uint32_t t = opened.transform;
  const bool turned = (t & 1) != 0;
  // The scaled picture and the crop in stored orientation.
  const uint32_t sw = turned ? scaled_height : scaled_width;
  const uint32_t sh = turned ? scaled_width : scaled_height;
  uint32_t ax, ay, bx, by;
  stored_of(t, crop_x, crop_y, scaled_width, scaled_height, ax, ay);
  stored_of(t, crop_x + crop_width - 1, crop_y + crop_height - 1, scaled_width, scaled_height, bx,
            by);
  const uint32_t cx = std::min(ax, bx), cy = std::min(ay, by);
  const uint32_t cw = std::max(ax, bx) - cx + 1, ch = std::max(ay, by) - cy + 1;

  Taps across, down;
  std::vector<std::vector<std::pair<uint32_t, float>>> rows_of;  // source row → (out row, weight)
  uint32_t row_lo = 0, row_hi = 0, in_w = 0;
  std::vector<float> sum(std::size_t(cw) * ch * 4, 0.0f);
  std::vector<float> across_row(std::size_t(cw) * 4);
  bool sized = false;
  const auto size = [&](uint32_t w, uint32_t h) {
    sized = true;
    in_w = w;
    across = taps_of(w, sw, cx, cw);
    down = taps_of(h, sh, cy, ch);
    row_lo = h;
    row_hi = 0;
    for (const auto& [at, wt] : down.entries) {
      row_lo = std::min(row_lo, at);
      row_hi = std::max(row_hi, at);
    }
    rows_of.assign(row_hi - row_lo + 1, {});
    for (uint32_t o = 0; o < ch; ++o) {
      for (std::size_t e = down.offsets[o]; e < down.offsets[o + 1]; ++e) {
        rows_of[down.entries[e].first - row_lo].emplace_back(o, down.entries[e].second);
      }
    }
  };
  const auto row = [&](uint32_t y, const uint8_t* rgba) {
    if (y < row_lo || y > row_hi) return;
    const auto& targets = rows_of[y - row_lo];
    if (targets.empty()) return;
    for (uint32_t o = 0; o < cw; ++o) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t e = across.offsets[o]; e < across.offsets[o + 1]; ++e) {
        const uint8_t* p = rgba + std::size_t(across.entries[e].first) * 4;
        const float w = across.entries[e].second;
        for (int c = 0; c < 4; ++c) acc[c] += w * p[c];
      }
      for (int c = 0; c < 4; ++c) across_row[std::size_t(o) * 4 + c] = acc[c];
    }
    for (const auto& [out_row, w] : targets) {
      float* dst = &sum[std::size_t(out_row) * cw * 4];
      for (std::size_t i = 0; i < std::size_t(cw) * 4; ++i) dst[i] += w * across_row[i];
    }
  };
  verra::Result<void> decoded = opened.decoder->decode(sw, sh, size, row);
  if (!decoded) return verra::err(decoded.error());
  if (!sized || in_w == 0) return verra::err("the picture has no pixels");

  Rgba out;
  out.width = crop_width;
  out.height = crop_height;
  out.data.resize(std::size_t(crop_width) * crop_height * 4);
  for (uint32_t Y = 0; Y < crop_height; ++Y) {
    for (uint32_t X = 0; X < crop_width; ++X) {
      uint32_t x, y;
      stored_of(t, crop_x + X, crop_y + Y, scaled_width, scaled_height, x, y);
      const float* s = &sum[(std::size_t(y - cy) * cw + (x - cx)) * 4];
      uint8_t* d = &out.data[(std::size_t(Y) * crop_width + X) * 4];
      const float a = std::clamp(std::round(s[3]), 0.0f, 255.0f);
      d[3] = static_cast<uint8_t>(a);
      for (int c = 0; c < 3; ++c)
        d[c] = static_cast<uint8_t>(std::clamp(std::round(s[c]), 0.0f, a));
    }
  }
  return out;
}

std::vector<uint8_t> over(const Rgba& picture, draw::Colour background) {
  std::vector<uint8_t> rgb(std::size_t(picture.width) * picture.height * 3);
  for (std::size_t i = 0, n = std::size_t(picture.width) * picture.height; i < n; ++i) {
    const unsigned a = picture.data[i * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      rgb[i * 3 + c] = static_cast<uint8_t>(
          std::min(255u, ((255 - a) * background[c] + 127) / 255 + picture.data[i * 4 + c]));
    }
  }
  return rgb;
}

}  // namespace fretverra::video::backdrop
