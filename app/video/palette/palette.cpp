/*
 * Finds a photo's vivid colour in three stages. First it samples pixels into coarse RGB bins and
 * averages each bin in CIELAB. Then it clusters the bins into at most 16 weighted centres and
 * scores the colourful centres. Finally it pushes the winner to a mid lightness and strong chroma.
 * The helpers convert between sRGB bytes, linear light, XYZ against the D65 white and CIELAB. rgb
 * is the only way back to bytes, and it refuses colours outside sRGB, so vivid can lower chroma
 * step by step until a colour fits.
 */
#include "app/video/palette/palette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <vector>

#include "base/convert.h"

namespace fretverra::video::palette {

namespace {

// The D65 reference white that XYZ is divided by before the CIELAB curve, and multiplied back by
// in rgb.
constexpr double XN = 0.95047, YN = 1.0, ZN = 1.08883;
// EPSILON and KAPPA split the CIELAB curve into its cube-root part and its linear part near black;
// lab_f and the inverse inside rgb use the same split, so the two directions agree.
constexpr double EPSILON = 216.0 / 24389.0;
constexpr double KAPPA = 24389.0 / 27.0;

struct Lab {
  double L = 0, a = 0, b = 0;
};

// Squared distance is enough wherever distances are only compared; the seed score also uses it
// unrooted.
double distance2(const Lab& x, const Lab& y) {
  const double dl = x.L - y.L, da = x.a - y.a, db = x.b - y.b;
  return dl * dl + da * da + db * db;
}

double chroma(const Lab& c) { return std::sqrt(c.a * c.a + c.b * c.b); }

// Hue in degrees, 0 ≤ h < 360: a = 0, b = −10 gives atan2 −90°, shifted to 270.
double hue(const Lab& c) {
  double h = std::atan2(c.b, c.a) * 180.0 / std::numbers::pi;
  if (h < 0) h += 360.0;
  return h;
}

// The sRGB transfer curve: decode takes a 0..1 channel to linear light, and encode is its inverse.
double decode(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double encode(double c) {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

double lab_f(double t) { return t > EPSILON ? std::cbrt(t) : (KAPPA * t + 16.0) / 116.0; }

// One occupied bin: the mean CIELAB of its samples, how many samples fell in it, and its key, kept
// as the last tie-break.
struct Group {
  Lab mean;
  uint64_t weight;
  uint32_t bin;
};

// Reached only when even neutral L 60 fails the gamut test in rgb.
draw::Colour grey_fallback() { return {0x80, 0x80, 0x80}; }

}  // namespace

// Inverts CIELAB to XYZ with the same EPSILON/KAPPA split, scales by the white, then applies the
// XYZ-to-linear-sRGB matrix.
std::optional<draw::Colour> rgb(double L, double a, double b) {
  const double fy = (L + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
  const auto t = [](double f) {
    const double f3 = f * f * f;
    return f3 > EPSILON ? f3 : (116.0 * f - 16.0) / KAPPA;
  };
  const double X = t(fx) * XN, Y = t(fy) * YN, Z = t(fz) * ZN;
  const double lin[3] = {3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z,
                         -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z,
                         0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z};
  draw::Colour out{};
  for (int i = 0; i < 3; ++i) {
    // The tolerance absorbs rounding at the gamut edge; writing the test negated also rejects NaN,
    // since every comparison with NaN is false.
    if (!(lin[i] >= -0.001 && lin[i] <= 1.001)) return std::nullopt;
    const double v = encode(std::clamp(lin[i], 0.0, 1.0)) * 255.0;
    out[i] = static_cast<uint8_t>(std::clamp(verra::round_half_away(v), 0.0, 255.0));
  }
  return out;
}

draw::Colour vivid(std::span<const uint8_t> pixels) {
  // Decoding all 256 byte values once turns each sampled channel into a table lookup.
  std::array<double, 256> linear{};
  for (int i = 0; i < 256; ++i) linear[i] = decode(i / 255.0);

  const std::size_t n = pixels.size() / 3;
  // The stride bounds the work on large pictures: 3,600,000 bytes give a step of 10, so every
  // tenth pixel is sampled.
  const std::size_t step = std::max<std::size_t>(1, pixels.size() / 360000);
  std::unordered_map<uint32_t, std::pair<Lab, uint64_t>> bins;
  uint64_t samples = 0;
  for (std::size_t i = 0; i < n; i += step) {
    const uint8_t r = pixels[i * 3], g = pixels[i * 3 + 1], b = pixels[i * 3 + 2];
    const double R = linear[r], G = linear[g], B = linear[b];
    const double X = 0.4124564 * R + 0.3575761 * G + 0.1804375 * B;
    const double Y = 0.2126729 * R + 0.7151522 * G + 0.0721750 * B;
    const double Z = 0.0193339 * R + 0.1191920 * G + 0.9503041 * B;
    const double fx = lab_f(X / XN), fy = lab_f(Y / YN), fz = lab_f(Z / ZN);
    // Each channel keeps its top 5 bits, so the key is unique in 0..32767: (255, 0, 8) falls in 31
    // · 1024 + 0 + 1 = 31745.
    auto& bin = bins[uint32_t(r / 8) * 1024 + uint32_t(g / 8) * 32 + b / 8];
    bin.first.L += 116.0 * fy - 16.0;
    bin.first.a += 500.0 * (fx - fy);
    bin.first.b += 200.0 * (fy - fz);
    bin.second += 1;
    ++samples;
  }

  std::vector<Group> groups;
  groups.reserve(bins.size());
  for (const auto& [bin, sum] : bins) {
    const double c = static_cast<double>(sum.second);
    groups.push_back({{sum.first.L / c, sum.first.a / c, sum.first.b / c}, sum.second, bin});
  }
  // Tie-breaks by lightness and then key give one order however the unordered map iterated, so
  // seeds and result repeat from run to run.
  std::sort(groups.begin(), groups.end(), [](const Group& x, const Group& y) {
    if (x.weight != y.weight) return x.weight > y.weight;
    if (x.mean.L != y.mean.L) return x.mean.L < y.mean.L;
    return x.bin < y.bin;
  });

  // Seeds: the heaviest group, then each time the group farthest (weighted) from every centre.
  const std::size_t k = std::min<std::size_t>(groups.size(), 16);
  std::vector<Lab> centres;
  if (k > 0) {
    centres.push_back(groups[0].mean);
    std::vector<double> nearest(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g)
      nearest[g] = distance2(groups[g].mean, centres[0]);
    // nearest holds each group's squared distance to its closest centre so far and is lowered
    // after each new centre; chosen groups score 0, and >= lets the later group win ties.
    while (centres.size() < k) {
      std::size_t best = 0;
      double best_score = -1.0;
      for (std::size_t g = 0; g < groups.size(); ++g) {
        // Weighting by the square root of the count means a group with 4 times the samples at the
        // same distance scores only twice as high.
        const double score = std::sqrt(static_cast<double>(groups[g].weight)) * nearest[g];
        if (score >= best_score) {
          best_score = score;
          best = g;
        }
      }
      centres.push_back(groups[best].mean);
      for (std::size_t g = 0; g < groups.size(); ++g) {
        nearest[g] = std::min(nearest[g], distance2(groups[g].mean, centres.back()));
      }
    }
  }
  std::vector<std::size_t> owner(groups.size(), 0);
  // Ten rounds of weighted Lloyd iteration: each group goes to its nearest centre (the first on
  // ties), then each centre moves to the sample-weighted mean of its groups.
  for (int round = 0; round < 10; ++round) {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      std::size_t best = 0;
      double best_d = distance2(groups[g].mean, centres[0]);
      for (std::size_t c = 1; c < centres.size(); ++c) {
        const double d = distance2(groups[g].mean, centres[c]);
        if (d < best_d) {
          best_d = d;
          best = c;
        }
      }
      owner[g] = best;
    }
    std::vector<Lab> sum(centres.size());
    std::vector<double> weight(centres.size(), 0.0);
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const double w = static_cast<double>(groups[g].weight);
      Lab& s = sum[owner[g]];
      s.L += w * groups[g].mean.L;
      s.a += w * groups[g].mean.a;
      s.b += w * groups[g].mean.b;
      weight[owner[g]] += w;
    }
    for (std::size_t c = 0; c < centres.size(); ++c) {
      // A centre that won no group keeps its previous position instead of dividing by zero.
      if (weight[c] > 0)
        centres[c] = {sum[c].L / weight[c], sum[c].a / weight[c], sum[c].b / weight[c]};
    }
  }

  struct Entry {
    Lab colour;
    double weight;
  };
  std::vector<Entry> candidates;
  // A candidate's weight is its share of all samples; centres of chroma under 10 are near grey and
  // never become candidates.
  if (samples > 0) {
    std::vector<uint64_t> counts(centres.size(), 0);
    for (std::size_t g = 0; g < groups.size(); ++g) counts[owner[g]] += groups[g].weight;
    for (std::size_t c = 0; c < centres.size(); ++c) {
      const double w = static_cast<double>(counts[c]) / static_cast<double>(samples);
      if (w > 0 && chroma(centres[c]) >= 10.0) candidates.push_back({centres[c], w});
    }
  }
  // A hue family is the summed share of every candidate within 15° of hue, itself included,
  // measured round the circle, so 355° and 5° are 10° apart.
  std::vector<double> family(candidates.size(), 0.0);
  double most = 0.0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const double hi = hue(candidates[i].colour);
    for (const Entry& other : candidates) {
      double d = std::fabs(hi - hue(other.colour));
      d = std::min(d, 360.0 - d);
      if (d <= 15.0) family[i] += other.weight;
    }
    most = std::max(most, family[i]);
  }
  const Entry* choice = nullptr;
  double best_score = 0.0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Families under 2% of the samples are passed over.
    if (family[i] < 0.02) continue;
    const Lab& c = candidates[i].colour;
    // The score mixes closeness to L 55, family share against the largest family (guarded from
    // zero) and chroma capped at 80: L 55, the largest family and chroma 80 give 0.25 + 0.3 + 0.45
    // = 1.
    const double score = 0.25 * (1.0 - std::fabs(c.L - 55.0) / 55.0) +
                         0.3 * family[i] / std::max(most, 1e-9) +
                         0.45 * std::min(chroma(c) / 80.0, 1.0);
    if (choice == nullptr || score >= best_score) {
      best_score = score;
      choice = &candidates[i];
    }
  }
  // With no candidate, a faint colour at L 60 and hue 250° is tried at chroma 5 down to 1, then
  // neutral grey.
  if (choice == nullptr) {
    const double h = 250.0 * std::numbers::pi / 180.0;
    for (double c = 5; c >= 1; c -= 1) {
      if (auto out = rgb(60.0, c * std::cos(h), c * std::sin(h))) return *out;
    }
    return rgb(60.0, 0.0, 0.0).value_or(grey_fallback());
  }
  // The winner keeps its hue; lightness is clamped to 45..65 and chroma starts at its own or 60,
  // whichever is larger, falling by 1 until rgb accepts it: L 30, chroma 40 is tried at L 45 with
  // chroma 60, 59, 58 and so on.
  const double L = std::clamp(choice->colour.L, 45.0, 65.0);
  const double h = hue(choice->colour) * std::numbers::pi / 180.0;
  for (double c = std::max(chroma(choice->colour), 60.0); c > 0; c -= 1.0) {
    if (auto out = rgb(L, c * std::cos(h), c * std::sin(h))) return *out;
  }
  return rgb(L, 0.0, 0.0).value_or(grey_fallback());
}

}  // namespace fretverra::video::palette
