#include "app/osc/part_events.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "app/osc/ask.h"
#include "app/text/utf8.h"
#include "engine/midi_message.h"

namespace fretverra::osc {
namespace {

using fretverra_core::midi::Event;
using fretverra_core::midi::Parsed;

// A decimal number filling the whole word: optional sign, digits with an optional point,
// optional exponent; also the words for infinity and not-a-number, as a float reader takes them.
template <typename F>
bool parse_float(std::string_view w, F& out) {
  if (w.empty()) return false;
  bool negative = false;
  if (w[0] == '+' || w[0] == '-') {
    negative = w[0] == '-';
    w.remove_prefix(1);
  }
  if (w.empty() || w[0] == '+' || w[0] == '-') return false;
  if (w.find('(') != std::string_view::npos) return false;  // no "nan(...)" payloads
  F v{};
  const char* last = w.data() + w.size();
  const auto [end, ec] = std::from_chars(w.data(), last, v, std::chars_format::general);
  if (end != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) return false;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the type's range: the nearest value it has (an infinity, or zero).
    const double d = std::strtod(std::string(w).c_str(), nullptr);
    v = std::fabs(d) > static_cast<double>(std::numeric_limits<F>::max())
            ? std::numeric_limits<F>::infinity()
            : static_cast<F>(d);
  }
  out = negative ? -v : v;
  return true;
}

bool parse_int(std::string_view w, int32_t& out) {
  if (!w.empty() && w[0] == '+') w.remove_prefix(1);
  if (w.empty() || w[0] == '+') return false;
  const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
  return ec == std::errc() && end == w.data() + w.size();
}

Arg word_arg(std::string_view w) {
  int32_t i;
  if (parse_int(w, i)) return Arg::Int(i);
  float f;
  if (parse_float(w, f)) return Arg::Float(f);
  return Arg::Str(std::string(w));
}

// Times in the total order of 64-bit floats (-0 before +0).
int64_t total_order_key(double t) {
  int64_t bits;
  std::memcpy(&bits, &t, 8);
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

// The channel a request is for, when it is for one.
std::optional<uint8_t> channel_of(const Ask& a) {
  if (const auto* m = a.as<Ask::Midi>()) return m->channel;
  if (const auto* e = a.as<Ask::Events>()) return e->channel;
  if (const auto* s = a.as<Ask::Strum>()) return s->channel;
  if (const auto* s = a.as<Ask::StrumOff>()) return s->channel;
  if (const auto* l = a.as<Ask::Level>()) return l->channel;
  return std::nullopt;
}

}  // namespace

verra::Result<Parsed> parse_events(std::string_view text, std::optional<uint8_t> channel,
                                   Quote quote) {
  Parsed out;
  std::array<std::vector<uint8_t>, 16> held;  // each channel's keys from its last strum
  std::size_t number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    ++number;
    std::size_t end = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    // A line is one message: one past any message's length is refused before it is split, so
    // the reader's working memory stays a small multiple of the text.
    if (line.size() > MAX_LINE_BYTES) {
      return verra::err("line " + std::to_string(number) + ": longer than " +
                        std::to_string(MAX_LINE_BYTES) + " bytes, more than one message holds");
    }
    line = text::trim_white(line);
    if (line.empty() || line[0] == '#') continue;

    const auto words = text::split_white(line);
    double seconds = 0.0;
    if (words.size() < 2 || !parse_float(words[0], seconds) || !std::isfinite(seconds) ||
        seconds < 0.0) {
      std::string why = "line " + std::to_string(number) + ": not SECONDS ADDRESS ARG ...";
      if (quote == Quote::Line) why += ": " + std::string(line);
      return verra::err(why);
    }
    Message m{std::nullopt, std::string(words[1]), {}};
    for (std::size_t i = 2; i < words.size(); ++i) m.args.push_back(word_arg(words[i]));

    const std::optional<Ask> request = ask(m);
    const std::optional<uint8_t> ch = request ? channel_of(*request) : std::nullopt;
    if (channel && ch && *ch != *channel) continue;

    if (!request) {
      ++out.ignored;
      continue;
    }
    std::vector<fretverra_core::midi::EventKind> kinds;
    if (const auto* midi = request->as<Ask::Midi>()) {
      const uint8_t bytes[3] = {midi->status, midi->data1, midi->data2};
      kinds = fretverra_core::midi::events_of(bytes);
    } else if (const auto* events = request->as<Ask::Events>()) {
      kinds = events->events;
    } else if (const auto* strum = request->as<Ask::Strum>()) {
      kinds = strum_events(held[strum->channel], strum);
    } else if (const auto* off = request->as<Ask::StrumOff>()) {
      kinds = strum_events(held[off->channel], nullptr);
    } else {
      ++out.ignored;
      continue;
    }
    for (const auto& k : kinds) out.events.push_back(Event{k, seconds, *ch});
  }
  std::stable_sort(out.events.begin(), out.events.end(), [](const Event& a, const Event& b) {
    return total_order_key(a.time) < total_order_key(b.time);
  });
  return out;
}

}  // namespace fretverra::osc
