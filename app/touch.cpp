/*
 * Maps MIDI velocities through a touch curve and reads and writes the curve's one-line text form.
 * The curve clamps its input to 0..1 and shapes it by power law or by eight drawn points.
 * map_velocity runs velocities 1..127 through the curve onto the softest..loudest range. The text
 * form lists shape, amount, the two velocities and eight points, plus an optional "all" at the
 * end. from_text reads that form back, checking ranges and clamping amount and points.
 */
#include "app/touch.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/convert.h"
#include "base/decimal.h"
#include "base/numfmt.h"

namespace fretverra::touch {

namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// The words of a text split at runs of Unicode white space; bytes that are not UTF-8 belong to
// the word they sit in.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  std::size_t i = 0, start = 0;
  bool in_word = false;
  while (i < length) {
    // The window is limited to 4 bytes, the longest UTF-8 sequence, so U8_NEXT cannot read past
    // the text.
    const std::int32_t window = std::int32_t(std::min<std::size_t>(length - i, 4));
    std::int32_t k = 0;
    UChar32 c;
    // U8_NEXT advances k past the sequence, and sets c negative when the bytes are ill-formed.
    U8_NEXT(s + i, k, window, c);
    // A negative c never counts as space, so bad bytes stay in their word.
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && in_word) out.push_back(text.substr(start, i - start));
    if (!space && !in_word) start = i;
    in_word = !space;
    i += std::size_t(k);
  }
  if (in_word) out.push_back(text.substr(start));
  return out;
}

// An unsigned 8-bit decimal: an optional "+", then digits only, at most 255.
std::optional<std::uint8_t> read_u8(std::string_view w) {
  if (!w.empty() && w.front() == '+') w.remove_prefix(1);
  if (w.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
    // This stops as soon as the value passes 255, so long digit strings cannot overflow v.
    if (v > 255) return std::nullopt;
  }
  return std::uint8_t(v);
}

std::optional<Shape> read_shape(std::string_view w) {
  for (const auto& [shape, name] : SHAPES) {
    if (w.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < w.size() && same; ++i) {
      char a = w[i], b = name[i];
      // Both sides are lowercased in ASCII only, so "LINEAR" matches.
      if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
      same = a == b;
    }
    if (same) return shape;
  }
  return std::nullopt;
}

}  // namespace

std::string_view shape_name(Shape shape) {
  for (const auto& [s, name] : SHAPES)
    if (s == shape) return name;
  // A shape missing from SHAPES is named Linear.
  return "Linear";
}

double Touch::curve(double v) const {
  v = clamp01(v);
  switch (shape) {
    case Shape::Linear: return v;
    // With amount 0.5, Light uses exponent 2^-1 = 0.5 and Heavy uses 2^1 = 2.
    case Shape::Light: return std::pow(v, std::exp2(-2.0 * clamp01(amount)));
    case Shape::Heavy: return std::pow(v, std::exp2(2.0 * clamp01(amount)));
    case Shape::Fixed: return 1.0;
    case Shape::Custom: {
      double x0 = 0.0, y0 = 0.0;
      for (std::size_t k = 0; k < points.size(); ++k) {
        const double x1 = double(k + 1) / 8.0, y1 = points[k];
        // Point k is at x = (k+1)/8. The line starts from (0, 0), and the last segment also takes
        // any v not yet placed.
        if (v <= x1 || k + 1 == points.size())
          return clamp01((v - x0) * (y1 - y0) / (x1 - x0) + y0);
        x0 = x1;
        y0 = y1;
      }
      // Not reached while points has eight entries, since the last segment always returns.
      return 0.0;
    }
  }
  return v;
}

std::array<double, 8> Touch::as_drawn() const {
  std::array<double, 8> out;
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = curve(double(k + 1) / 8.0);
  return out;
}

std::uint8_t Touch::map_velocity(std::uint8_t velocity) const {
  if (velocity == 0) return 0;
  // Stored ends of 0 or above 127 are treated as 1 and 127.
  auto bound = [](std::uint8_t v) { return v == 0 ? 1.0 : v > 127 ? 127.0 : double(v); };
  const double lo = bound(softest), hi = bound(loudest);
  // Velocity 1 maps to x = 0 and 127 to x = 1, and anything above 127 counts as 127.
  const double x = (double(std::min<std::uint8_t>(velocity, 127)) - 1.0) / 126.0;
  // Rounding is half away from zero, and the clamp keeps the result in 1..127 for a falling range
  // too.
  const double out = verra::round_half_away(lo + curve(x) * (hi - lo));
  return std::uint8_t(std::clamp(out, 1.0, 127.0));
}

std::string Touch::text() const {
  std::string out(shape_name(shape));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  out += ' ' + verra::fmt_fixed(amount, 3);
  out += ' ' + std::to_string(softest) + ' ' + std::to_string(loudest);
  for (double p : points) out += ' ' + verra::fmt_fixed(p, 4);
  if (all) out += " all";
  return out;
}

std::optional<Touch> Touch::from_text(std::string_view text) {
  const std::vector<std::string_view> w = words(text);
  // Shape, amount, two velocities and eight points make 12 words. Any words after the 13th are
  // ignored.
  if (w.size() < 12) return std::nullopt;
  Touch t;
  std::optional<Shape> shape = read_shape(w[0]);
  std::optional<double> amount = verra::parse_decimal(w[1]);
  std::optional<std::uint8_t> softest = read_u8(w[2]), loudest = read_u8(w[3]);
  if (!shape || !amount || !softest || !loudest) return std::nullopt;
  for (std::size_t k = 0; k < 8; ++k) {
    std::optional<double> p = verra::parse_decimal(w[4 + k]);
    // A point that is not a finite number would reach the velocity mapping: refused like a
    // non-finite amount.
    if (!p || !std::isfinite(*p)) return std::nullopt;
    t.points[k] = clamp01(*p);
  }
  // Velocities must be 1..127 even though read_u8 accepts up to 255.
  if (!std::isfinite(*amount) || *softest < 1 || *softest > 127 || *loudest < 1 || *loudest > 127)
    return std::nullopt;
  t.shape = *shape;
  t.amount = clamp01(*amount);
  t.softest = *softest;
  t.loudest = *loudest;
  // Only the exact lowercase word "all" sets the flag.
  t.all = w.size() > 12 && w[12] == "all";
  return t;
}

}  // namespace fretverra::touch
