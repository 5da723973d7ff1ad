/*
 * Reads one incoming OSC message under "/kv/" into an `Ask` value, and builds the event list for a
 * strum. Arguments are read in two ways. Leading numbers are the numbers before the first
 * non-number, with Floats rounded. All numbers are every number wherever it stands. Wire channels
 * 1..16 are clamped and moved to 0..15, and a missing optional channel means channel 0.
 * `strum_events` relies on the caller keeping each channel's held keys between strums.
 */
#include "app/osc/ask.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "app/text/utf8.h"
#include "base/convert.h"

namespace fretverra::osc {
namespace {

using fretverra_core::midi::Art;

// An Int as it is; a finite Float to the nearest integer, halves away from zero (in 32-bit
// float arithmetic), saturating.
int64_t whole(const Arg& a) {
  if (a.is_int()) return a.i;
  return verra::sat_cast<int64_t>(std::round(a.f));
}

// The leading numbers: from the first argument on, while each is a number.
std::vector<int64_t> leading_numbers(std::span<const Arg> args) {
  std::vector<int64_t> n;
  for (const Arg& a : args) {
    if (!a.is_number()) break;
    n.push_back(whole(a));
  }
  return n;
}

// Every number of the list, wherever it stands, as its value.
std::vector<double> all_numbers(std::span<const Arg> args) {
  std::vector<double> n;
  for (const Arg& a : args) {
    if (a.is_int()) n.push_back(a.i);
    else if (a.is_number()) n.push_back(a.f);
  }
  return n;
}

uint8_t clamp_byte(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<uint8_t>(std::clamp(v, lo, hi));
}

// A channel number 1..16 on the wire, 0..15 here.
uint8_t channel(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 1, 16) - 1); }
// An optional channel: number `i` of `n` when present, else channel 0.
uint8_t channel_at(const std::vector<int64_t>& n, std::size_t i) {
  return i < n.size() ? channel(n[i]) : 0;
}

bool first_is_str(const Message& m) { return !m.args.empty() && m.args[0].is_str(); }

std::optional<Ask> note_art(const Message& m) {
  const auto n = leading_numbers(m.args);
  if (n.size() < 2 || n[1] < 1) return std::nullopt;
  uint8_t code = 0;
  for (const Arg& a : m.args) {
    if (a.is_str()) {
      const Art art = Art::from_name(a.s);
      code = art.code == Art::NONE ? 0 : art.code;
      break;
    }
  }
  const auto nums = all_numbers(m.args);
  const auto nearest = [](double v) { return verra::sat_cast<int64_t>(verra::round_half_away(v)); };
  const uint8_t amount = nums.size() > 3 ? clamp_byte(nearest(nums[3]), 0, 127) : 0;
  const auto ms =
      nums.size() > 4
          ? static_cast<uint16_t>(std::clamp<int64_t>(nearest(nums[4] * 1000.0), 0, 65535))
          : uint16_t{0};
  const uint8_t key = clamp_byte(n[0], 0, 127);
  const auto velocity = static_cast<uint8_t>(std::min<int64_t>(n[1], 127));
  // The articulation event comes before its note-on, so the note starts with the articulation
  // already set.
  return Ask{
      Ask::Events{{EventKind::NoteArt(key, amount, code, ms), EventKind::NoteOn(key, velocity)},
                  channel_at(n, 2)}};
}

// Leading numbers are read as channel, on, velocity, mode, then notes. Notes outside 0..127 are
// dropped, and the rest are sorted with repeats removed. For example, 1, 1, 90, 0, 64, 60, 64, 200
// gives notes 60 and 64 on channel 0.
std::optional<Ask> strum(const Message& m) {
  const auto n = leading_numbers(m.args);
  std::vector<uint8_t> notes;
  for (std::size_t i = 4; i < n.size(); ++i) {
    if (n[i] >= 0 && n[i] <= 127) notes.push_back(static_cast<uint8_t>(n[i]));
  }
  std::sort(notes.begin(), notes.end());
  notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
  // The empty check comes first. Non-empty notes mean at least five leading numbers, so reading
  // n[2] is only reached when it exists.
  if (notes.empty() || n[2] < 1) return std::nullopt;
  return Ask{Ask::Strum{std::move(notes), n[1] != 0, channel(n[0]),
                        static_cast<uint8_t>(std::min<int64_t>(n[2], 127)),
                        clamp_byte(n[3], 0, 2)}};
}

// Lower case for matching against ASCII names. Besides A..Z, the one character whose
// lower-case form is an ASCII letter is the Kelvin sign (U+212A), which lowers to "k".
std::string ascii_lower(std::string_view s) {
  std::string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t at = pos;
    const char32_t c = text::next_code_point(s, pos);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c == 0x212A) {
      out += 'k';
    } else {
      out.append(s.substr(at, pos - at));
    }
  }
  return out;
}

std::optional<Ask> lead_style(const Message& m) {
  const auto n = leading_numbers(m.args);
  if (m.args.size() < 2 || n.empty() || !m.args[1].is_str()) return std::nullopt;
  static constexpr std::array<std::string_view, 6> STYLES = {"auto",      "rock",    "blues",
                                                             "emotional", "country", "folk"};
  // Surrounding white space is trimmed before lowering, so "  Folk " matches "folk".
  const std::string name = ascii_lower(text::trim_white(m.args[1].s));
  const auto it = std::find(STYLES.begin(), STYLES.end(), name);
  if (it == STYLES.end()) return std::nullopt;
  // Positions past 4 are capped, so "country" and "folk" both send style code 4.
  const auto code = static_cast<uint8_t>(std::min<std::ptrdiff_t>(it - STYLES.begin(), 4));
  return Ask{Ask::Events{{EventKind::LeadStyle(code)}, channel(n[0])}};
}

std::optional<Ask> preset(const Message& m) {
  if (!first_is_str(m)) return std::nullopt;
  const auto n = leading_numbers(std::span<const Arg>(m.args).subspan(1));
  // Numbers are read only after the name. The first is clamped to 0..16; force holds only when the
  // second is exactly 1.
  const uint8_t number = n.empty() ? 0 : clamp_byte(n[0], 0, 16);
  return Ask{Ask::Preset{m.args[0].s, number, n.size() >= 2 && n[1] == 1}};
}

std::optional<Ask> level(const Message& m) {
  const auto n = leading_numbers(m.args);
  if (n.size() < 2) return std::nullopt;
  const Arg& a = m.args[0];
  // The level is taken from the first argument without rounding, unlike the leading numbers. The
  // channel comes from the second leading number.
  const double value = a.is_int() ? static_cast<double>(a.i) : static_cast<double>(a.f);
  return Ask{Ask::Level{static_cast<float>(std::clamp(value, -60.0, 12.0)), channel(n[1])}};
}

std::optional<Ask> channels(const Message& m) {
  std::vector<int64_t> list;
  // Every number anywhere in the list, with Floats rounded half away from zero. Values are not
  // clamped, and an empty list is still a valid request.
  for (const Arg& a : m.args) {
    if (a.is_int()) {
      list.push_back(a.i);
    } else if (a.is_number()) {
      list.push_back(verra::sat_cast<int64_t>(verra::round_half_away(static_cast<double>(a.f))));
    }
  }
  return Ask{Ask::Channels{std::move(list)}};
}

}  // namespace

// Any address without the exact "/kv/" prefix, or with an unknown name, gives none. Leading
// numbers are computed once here for the simple cases; the helpers compute their own.
std::optional<Ask> ask(const Message& m) {
  const std::string_view a = m.address;
  constexpr std::string_view PREFIX = "/kv/";
  if (a.substr(0, PREFIX.size()) != PREFIX) return std::nullopt;
  const std::string_view name = a.substr(PREFIX.size());
  const auto n = leading_numbers(m.args);

  if (name == "note_on") {
    // A velocity of 0 is passed through unchanged as a 0x90 message.
    if (n.size() < 2) return std::nullopt;
    return Ask{
        Ask::Midi{channel_at(n, 2), 0x90, clamp_byte(n[0], 0, 127), clamp_byte(n[1], 0, 127)}};
  }
  if (name == "note_off") {
    if (n.empty()) return std::nullopt;
    return Ask{Ask::Midi{channel_at(n, 1), 0x80, clamp_byte(n[0], 0, 127), 0}};
  }
  if (name == "cc") {
    if (n.size() < 2) return std::nullopt;
    return Ask{
        Ask::Midi{channel_at(n, 2), 0xB0, clamp_byte(n[0], 0, 127), clamp_byte(n[1], 0, 127)}};
  }
  if (name == "note_art") return note_art(m);
  if (name == "note_bend") {
    if (n.size() < 3) return std::nullopt;
    // Bends are clamped to one octave either way. Unlike note_on, the channel is required here as
    // the second number.
    const auto cents = static_cast<int16_t>(std::clamp<int64_t>(n[2], -1200, 1200));
    return Ask{Ask::Events{{EventKind::NoteBend(clamp_byte(n[0], 0, 127), cents)}, channel(n[1])}};
  }
  if (name == "strum") return strum(m);
  if (name == "strum_off") return Ask{Ask::StrumOff{channel_at(n, 0)}};
  if (name == "all_notes_off") return Ask{Ask::AllNotesOff{}};
  if (name == "ping") return Ask{Ask::Ping{}};
  if (name == "limiting") {
    if (n.empty()) return std::nullopt;
    return Ask{Ask::Limiting{n[0] != 0}};
  }
  if (name == "make_video") {
    if (!first_is_str(m)) return std::nullopt;
    return Ask{Ask::MakeVideo{m.args}};
  }
  if (name == "cancel_video") return Ask{Ask::CancelVideo{}};
  if (name == "picture_color") {
    if (!first_is_str(m)) return std::nullopt;
    return Ask{Ask::PictureColour{m.args}};
  }
  if (name == "render") {
    if (m.args.size() < 2 || !m.args[0].is_str() || !m.args[1].is_str()) return std::nullopt;
    return Ask{Ask::Render{m.args}};
  }
  if (name == "render_band") {
    if (!first_is_str(m)) return std::nullopt;
    return Ask{Ask::RenderBand{m.args}};
  }
  if (name == "channels") return channels(m);
  if (name == "space") {
    if (!first_is_str(m)) return std::nullopt;
    return Ask{Ask::Space{m.args[0].s}};
  }
  if (name == "presets") {
    return Ask{Ask::Preset{std::nullopt, n.empty() ? uint8_t{0} : clamp_byte(n[0], 0, 16), false}};
  }
  if (name == "preset") return preset(m);
  if (name == "keys") {
    if (n.size() < 2) return std::nullopt;
    return Ask{Ask::Events{{EventKind::Keys(n[0] != 0)}, channel(n[1])}};
  }
  if (name == "lead_style") return lead_style(m);
  if (name == "level") return level(m);
  return std::nullopt;
}

// The held keys are released first and the list is emptied. A null strum then ends with StrumOff.
// Otherwise a Strum header carrying the note count, capped at 255, is followed by one note-on per
// note. The strum's notes become the new held keys for the next call.
std::vector<EventKind> strum_events(std::vector<uint8_t>& held, const Ask::Strum* strum) {
  std::vector<EventKind> out;
  out.reserve(held.size() + 1 + (strum ? strum->notes.size() : 0));
  for (const uint8_t key : held) out.push_back(EventKind::NoteOff(key));
  held.clear();
  if (!strum) {
    out.push_back(EventKind::StrumOff());
    return out;
  }
  const auto count = static_cast<uint8_t>(std::min<std::size_t>(strum->notes.size(), 255));
  out.push_back(EventKind::Strum(strum->mode, count, strum->on));
  for (const uint8_t note : strum->notes) out.push_back(EventKind::NoteOn(note, strum->velocity));
  held = strum->notes;
  return out;
}

}  // namespace fretverra::osc
