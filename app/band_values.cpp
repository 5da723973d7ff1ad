/*
 * Reads the band render's option values from text: a MIDI channel, a level in dB, and the CH=NAME
 * and CH=DB=FILE forms built from those two. Each reader trims ASCII space around a number, allows
 * one leading '+', and returns either the value or a sentence that quotes the text as given.
 */
#include "app/band_values.h"

#include <charconv>
#include <cmath>

#include "app/quoted.h"
#include "base/numfmt.h"
#include "base/text.h"

namespace fretverra {
namespace {

// Only whole decimal numbers from 1 to 16 pass, so "", "0", "17", "3x" and "-1" all fail, the last
// because an unsigned parse takes no sign.
verra::Result<std::uint8_t> channel(std::string_view raw) {
  std::string_view t = verra::trim_ascii(raw);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  unsigned v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 10);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v < 1 || v > 16) {
    return verra::err(fretverra::quoted(raw) + " is not a channel from 1 to 16");
  }
  return static_cast<std::uint8_t>(v);
}

}  // namespace

verra::Result<float> band_level_db(const std::string& text) {
  std::string_view t = verra::trim_ascii(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  float v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec == std::errc::invalid_argument || end != t.data() + t.size()) {
    return verra::err(fretverra::quoted(text) + " is not a number of dB");
  }
  // A number too large for a float, as "1e99", becomes an infinity of its sign so the range test
  // below refuses it with a readable value; a NaN fails that test too.
  if (ec == std::errc::result_out_of_range) v = t.front() == '-' ? -INFINITY : INFINITY;
  if (!(v >= -60.0f && v <= 12.0f)) {
    return verra::err(verra::fmt_readable(v) + " dB is outside -60 to +12");
  }
  return v;
}

verra::Result<PartPreset> part_preset(const std::string& text) {
  // Splits at the first '=', so the name is all that follows it and may itself hold '=' or be
  // empty: "15=Afterburner" gives channel 15 and "Afterburner".
  auto eq = text.find('=');
  if (eq == std::string::npos)
    return verra::err(fretverra::quoted(text) + ": write CH=NAME, as 15=Afterburner");
  auto ch = channel(std::string_view(text).substr(0, eq));
  if (!ch) return verra::err(ch.error());
  return PartPreset{*ch, text.substr(eq + 1)};
}

verra::Result<BandPart> band_part(const std::string& text) {
  auto first = text.find('=');
  // For "15=-0.9=lead.wav" first is 2 and second is 7, so the level text is "-0.9" and the file
  // "lead.wav"; the channel is checked first, then the file, then the level.
  auto second = first == std::string::npos ? first : text.find('=', first + 1);
  if (second == std::string::npos) {
    return verra::err(fretverra::quoted(text) + ": write CH=DB=FILE, as 15=-0.9=lead.wav");
  }
  auto ch = channel(std::string_view(text).substr(0, first));
  if (!ch) return verra::err(ch.error());
  std::string file = text.substr(second + 1);
  if (verra::trim_ascii(file).empty()) return verra::err(fretverra::quoted(text) + ": no file");
  auto db = band_level_db(text.substr(first + 1, second - first - 1));
  if (!db) return verra::err(db.error());
  return BandPart{*ch, *db, std::filesystem::path(file)};
}

}  // namespace fretverra
