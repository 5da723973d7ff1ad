/*
 * Turns, scales and crops a picture while its decoded rows stream in. upright_scaled_all gives
 * each target a Scaling, which maps the displayed crop into stored orientation with stored_of. The
 * decoder is asked for the largest stored size any target needs. Once the decoded size is known,
 * each Scaling builds separable cubic taps, and every row is then fed to all of them. Each Scaling
 * keeps weighted sums only for its crop, and finish reads them back in displayed order as
 * premultiplied RGBA; the order is size, then row, then finish.
 */
#include "app/video/backdrop/upright.h"

#include <algorithm>
#include <cmath>

namespace fretverra::video::backdrop {

namespace {

// The Catmull-Rom kernel is 1 at 0 and 0 at 1 and from 2 on. It dips below zero between 1 and 2
// (at 1.5 it is −0.0625), which is why results are clamped later.
double cubic(double x) {
  x = std::fabs(x);
  if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
  if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
  return 0.0;
}

// For each output index o0 .. o0 + n − 1 of an axis scaled from in_len to out_len: the source
// indices (clamped to the picture) and their normalised weights.
struct Taps {
  // The entries for output o0 + i run from entries[offsets[i]] up to entries[offsets[i + 1]], so
  // offsets counts from o0.
  std::vector<std::size_t> offsets;  // n + 1 entries
  std::vector<std::pair<uint32_t, float>> entries;
};

Taps taps_of(uint32_t in_len, uint32_t out_len, uint32_t o0, uint32_t n) {
  Taps t;
  t.offsets.reserve(n + 1);
  const double ratio = static_cast<double>(in_len) / out_len;
  const double squeeze = std::min(1.0, 1.0 / ratio);  // < 1 when reducing
  // Reducing 4000 to 1000 gives a ratio of 4, a squeeze of 0.25 and a support of 8, so each output
  // weighs up to 17 source pixels. Enlarging keeps squeeze 1 and support 2.
  const double support = 2.0 / squeeze;
  std::vector<std::pair<uint32_t, double>> row;
  for (uint32_t o = o0; o < o0 + n; ++o) {
    t.offsets.push_back(t.entries.size());
    // Pixel centres line up: with ratio 4, output 0 centres on source 1.5, between source pixels 1
    // and 2.
    const double centre = (o + 0.5) * ratio - 0.5;
    const long first = static_cast<long>(std::ceil(centre - support));
    const long last = static_cast<long>(std::floor(centre + support));
    row.clear();
    double total = 0.0;
    for (long k = first; k <= last; ++k) {
      const double w = cubic((k - centre) * squeeze);
      if (w == 0.0) continue;
      // Taps beyond the edges clamp to the edge pixel, and consecutive taps on the same pixel
      // merge into one entry.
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
    // Dividing by the total makes each output's weights sum to 1, so a flat colour stays flat.
    for (const auto& [at, w] : row) t.entries.emplace_back(at, static_cast<float>(w / total));
  }
  t.offsets.push_back(t.entries.size());
  return t;
}

}  // namespace

// Inverts each transform code's stored-to-displayed mapping, and odd codes swap the axes. For code
// 1 and a displayed 400 × 300 picture, displayed (0, 0) comes from stored (0, 399), and (99, 49)
// comes from (49, 300). Unknown codes, 0 included, leave the point as it is.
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

namespace {

// One target's scaling over the decoded rows: its taps once the decoded size is known, the
// weighted sums of the rows it needs, and its pixels at the end.
class Scaling {
 public:
  Scaling(uint32_t transform, const Target& target) : t_(transform), target_(target) {
    // Odd transform codes are exactly those that stored_of answers with x and y swapped, so the
    // stored sides are the scaled sides exchanged.
    const bool turned = (t_ & 1) != 0;
    // The scaled picture and the crop in stored orientation.
    sw_ = turned ? target.scaled_height : target.scaled_width;
    sh_ = turned ? target.scaled_width : target.scaled_height;
    uint32_t ax, ay, bx, by;
    // Mapping two opposite corners and taking their min and max gives the stored crop, since every
    // transform maps a rectangle to a rectangle. A 100 × 50 crop at (0, 0) of 400 × 300 under code
    // 1 becomes 50 × 100 at (0, 300).
    stored_of(t_, target.crop_x, target.crop_y, target.scaled_width, target.scaled_height, ax, ay);
    stored_of(t_, target.crop_x + target.crop_width - 1, target.crop_y + target.crop_height - 1,
              target.scaled_width, target.scaled_height, bx, by);
    cx_ = std::min(ax, bx);
    cy_ = std::min(ay, by);
    cw_ = std::max(ax, bx) - cx_ + 1;
    ch_ = std::max(ay, by) - cy_ + 1;
  }

  // The scaled size in stored orientation: the least the decoder may reduce the picture to.
  uint32_t stored_width() const { return sw_; }
  uint32_t stored_height() const { return sh_; }

  // Takes the decoded size, which may exceed the stored size asked for, and builds taps for the
  // crop only. It inverts the row taps into rows_of_, so each arriving source row knows which
  // output rows it feeds and with what weight. row must not run before this.
  void size(uint32_t w, uint32_t h) {
    sized_ = true;
    in_w_ = w;
    across_ = taps_of(w, sw_, cx_, cw_);
    down_ = taps_of(h, sh_, cy_, ch_);
    row_lo_ = h;
    row_hi_ = 0;
    for (const auto& [at, wt] : down_.entries) {
      row_lo_ = std::min(row_lo_, at);
      row_hi_ = std::max(row_hi_, at);
    }
    rows_of_.assign(row_hi_ - row_lo_ + 1, {});
    for (uint32_t o = 0; o < ch_; ++o) {
      for (std::size_t e = down_.offsets[o]; e < down_.offsets[o + 1]; ++e) {
        rows_of_[down_.entries[e].first - row_lo_].emplace_back(o, down_.entries[e].second);
      }
    }
    // Keeps one float accumulator per channel of each crop pixel, plus one scratch line for the
    // horizontal pass.
    sum_.assign(std::size_t(cw_) * ch_ * 4, 0.0f);
    across_row_.assign(std::size_t(cw_) * 4, 0.0f);
  }

  void row(uint32_t y, const uint8_t* rgba) {
    // Rows that no crop row needs are skipped without work.
    if (y < row_lo_ || y > row_hi_) return;
    const auto& targets = rows_of_[y - row_lo_];
    if (targets.empty()) return;
    // Filters the row horizontally once, then adds it to each output row with that row's weight.
    // This gives the separable 2-D filter without keeping any source row.
    for (uint32_t o = 0; o < cw_; ++o) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t e = across_.offsets[o]; e < across_.offsets[o + 1]; ++e) {
        const uint8_t* p = rgba + std::size_t(across_.entries[e].first) * 4;
        const float w = across_.entries[e].second;
        for (int c = 0; c < 4; ++c) acc[c] += w * p[c];
      }
      for (int c = 0; c < 4; ++c) across_row_[std::size_t(o) * 4 + c] = acc[c];
    }
    for (const auto& [out_row, w] : targets) {
      float* dst = &sum_[std::size_t(out_row) * cw_ * 4];
      for (std::size_t i = 0; i < std::size_t(cw_) * 4; ++i) dst[i] += w * across_row_[i];
    }
  }

  verra::Result<Rgba> finish() const {
    // Without a size call, or with a decoded width of zero, there are no sums to read.
    if (!sized_ || in_w_ == 0) return verra::err("the picture has no pixels");
    Rgba out;
    out.width = target_.crop_width;
    out.height = target_.crop_height;
    out.data.resize(std::size_t(out.width) * out.height * 4);
    for (uint32_t Y = 0; Y < out.height; ++Y) {
      for (uint32_t X = 0; X < out.width; ++X) {
        uint32_t x, y;
        stored_of(t_, target_.crop_x + X, target_.crop_y + Y, target_.scaled_width,
                  target_.scaled_height, x, y);
        // Each displayed crop pixel reads the sum at its stored point, relative to the stored crop
        // corner.
        const float* s = &sum_[(std::size_t(y - cy_) * cw_ + (x - cx_)) * 4];
        uint8_t* d = &out.data[(std::size_t(Y) * out.width + X) * 4];
        // Colour is clamped to alpha after rounding, so no channel exceeds alpha even where the
        // negative lobes overshoot; this keeps the premultiplied rule.
        const float a = std::clamp(std::round(s[3]), 0.0f, 255.0f);
        d[3] = static_cast<uint8_t>(a);
        for (int c = 0; c < 3; ++c)
          d[c] = static_cast<uint8_t>(std::clamp(std::round(s[c]), 0.0f, a));
      }
    }
    return out;
  }

 private:
  uint32_t t_;
  Target target_;
  uint32_t sw_ = 0, sh_ = 0, cx_ = 0, cy_ = 0, cw_ = 0, ch_ = 0;
  Taps across_, down_;
  std::vector<std::vector<std::pair<uint32_t, float>>> rows_of_;  // source row → (out row, weight)
  uint32_t row_lo_ = 0, row_hi_ = 0, in_w_ = 0;
  std::vector<float> sum_;
  std::vector<float> across_row_;
  bool sized_ = false;
};

}  // namespace

verra::Result<std::vector<Rgba>> upright_scaled_all(Opened& opened,
                                                    std::span<const Target> targets) {
  if (targets.empty()) return std::vector<Rgba>{};
  std::vector<Scaling> scalings;
  scalings.reserve(targets.size());
  uint32_t least_width = 0, least_height = 0;
  for (const Target& t : targets) {
    // The sums are 64-bit, so a crop_x near 2^32 cannot wrap round and pass the bound.
    if (t.crop_width == 0 || t.crop_height == 0 ||
        uint64_t{t.crop_x} + t.crop_width > t.scaled_width ||
        uint64_t{t.crop_y} + t.crop_height > t.scaled_height) {
      return verra::err("the crop lies outside the picture");
    }
    scalings.emplace_back(opened.transform, t);
    // The decoder is asked for the largest stored size any target needs, so it reduces no further
    // than that target allows.
    least_width = std::max(least_width, scalings.back().stored_width());
    least_height = std::max(least_height, scalings.back().stored_height());
  }
  verra::Result<void> decoded = opened.decoder->decode(
      least_width, least_height,
      [&](uint32_t w, uint32_t h) {
        for (Scaling& s : scalings) s.size(w, h);
      },
      [&](uint32_t y, const uint8_t* rgba) {
        for (Scaling& s : scalings) s.row(y, rgba);
      });
  if (!decoded) return verra::err(decoded.error());
  std::vector<Rgba> out;
  out.reserve(scalings.size());
  // An error from any target fails the whole call; no partial list is returned.
  for (const Scaling& s : scalings) {
    verra::Result<Rgba> one = s.finish();
    if (!one) return verra::err(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

verra::Result<Rgba> upright_scaled(Opened& opened, uint32_t scaled_width, uint32_t scaled_height,
                                   uint32_t crop_x, uint32_t crop_y, uint32_t crop_width,
                                   uint32_t crop_height) {
  const Target target{scaled_width, scaled_height, crop_x, crop_y, crop_width, crop_height};
  verra::Result<std::vector<Rgba>> made =
      upright_scaled_all(opened, std::span<const Target>(&target, 1));
  if (!made) return verra::err(made.error());
  // Success holds one picture per target, so front is the only one.
  return std::move(made->front());
}

std::vector<uint8_t> over(const Rgba& picture, draw::Colour background) {
  std::vector<uint8_t> rgb(std::size_t(picture.width) * picture.height * 3);
  // Premultiplied colour is added unchanged, and only the background is scaled by 255 − alpha. For
  // alpha 128, background 200 and channel 60: (127 × 200 + 127) / 255 = 100, plus 60 gives 160.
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
