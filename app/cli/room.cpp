/*
 * Builds a reverb parameter set from an optional type name and KEY=VALUE texts, turns it into a
 * reverb spec and writes the generated impulse responses as one interleaved 32-bit float WAV.
 * write_room checks in this order: the parameters, whether the reverb is on, then the rate; only
 * after that does it generate. write_responses builds the header, streams the samples through a
 * buffer flushed in 64 KiB pieces and commits the file once everything is written. run_room gives
 * every failure status 2.
 */
#include "app/cli/room.h"

#include <algorithm>
#include <bit>

#include "app/args.h"
#include "app/audio/audio_file.h"
#include "base/files.h"
#include "dsp/reverb_types.h"
#include "engine/reverb_params.h"

namespace fretverra {
namespace room {
namespace {

namespace params = fretverra_core::params;
namespace dsp = fretverra_core::dsp;

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Only ASCII A-Z are lowered; every other byte, UTF-8 included, must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

verra::Result<params::Params> room_params(const std::optional<std::string>& kind,
                                          const std::vector<std::string>& sets) {
  params::Params p;
  // reverb_amount is set before the type and the sets, so either of them can override it.
  if (auto s = p.set("reverb_amount", 0.3); !s) return verra::err(s.error());
  if (kind) {
    const auto types = dsp::reverb_types();
    auto row = std::find_if(types.begin(), types.end(), [&](const dsp::ReverbType& t) {
      return same_ignoring_ascii_case(t.name, *kind);
    });
    if (row == types.end()) {
      std::string names;
      // Builds the choice list as "a, b, c", with no separator before the first name.
      for (const auto& t : types) names += (names.empty() ? "" : ", ") + std::string(t.name);
      return verra::err("unknown reverb type '" + *kind + "' (one of: " + names + ")");
    }
    // The row's values are indexed in step with REVERB_PARAMS.
    for (std::size_t i = 0; i < dsp::REVERB_PARAMS.size(); ++i) {
      if (auto s = p.set(dsp::REVERB_PARAMS[i], row->values[i]); !s) return verra::err(s.error());
    }
  }
  for (const auto& item : sets) {
    // The key ends at the first '=': "reverb_amount=0.5" sets reverb_amount to 0.5. Sets apply in
    // order, so a later one overrides earlier ones and the type.
    auto eq = item.find('=');
    if (eq == std::string::npos) return verra::err("expected key=value, got '" + item + "'");
    auto value = args::read_f64(std::string_view(item).substr(eq + 1));
    if (!value) return verra::err(item + ": " + value.error());
    if (auto s = p.set(std::string_view(item).substr(0, eq), *value); !s) {
      return verra::err(s.error());
    }
  }
  return p;
}

verra::Status write_responses(const fretverra_core::reverb::Irs& irs, std::uint32_t rate,
                              const std::filesystem::path& output) {
  const auto& responses = irs.responses;
  VERRA_ASSERT(responses.size() == 2 || responses.size() == 4);
  std::size_t frames = 0;
  // frames is the longest response's length; shorter responses are padded with zeros when the
  // samples are written.
  for (const auto& r : responses) frames = std::max(frames, r.size());
  auto buffer = wav_header(std::uint16_t(responses.size()), rate, Format::F32, frames);
  if (!buffer) {
    return verra::err("the responses are too long for a WAV file (its size would pass 4 GiB)");
  }

  verra::AtomicOutput file;
  if (auto ec = file.open(output)) return verra::err(ec.message());
  constexpr std::size_t CHUNK = std::size_t(1) << 16;
  // After each flush the buffer stays below CHUNK plus one frame of at most 16 bytes, so this
  // reserve keeps it from regrowing.
  buffer->reserve(CHUNK + 64);
  for (std::size_t i = 0; i < frames; ++i) {
    for (const auto& r : responses) {
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(i < r.size() ? r[i] : 0.0f);
      // Low byte first, because WAV stores samples little-endian.
      for (int b = 0; b < 4; ++b) buffer->push_back(char((bits >> (8 * b)) & 0xFF));
    }
    if (buffer->size() >= CHUNK) {
      if (auto ec = file.write(*buffer)) return verra::err(ec.message());
      buffer->clear();
    }
  }
  if (auto ec = file.write(*buffer)) return verra::err(ec.message());
  // The commit comes only after every write, so any earlier failure returns with the old file
  // untouched.
  if (auto ec = file.commit()) return verra::err(ec.message());
  return {};
}

}  // namespace room

verra::Status write_room(const RoomArgs& args) {
  auto p = room::room_params(args.kind, args.sets);
  if (!p) return verra::err(p.error());
  auto spec = fretverra_core::dsp::from_params(*p);
  if (!spec) return verra::err("the reverb is off (reverb_amount 0)");
  // The rate is checked after the parameters, so a bad parameter is reported first.
  if (args.rate < room::MIN_RATE || args.rate > room::MAX_RATE) {
    return verra::err("the rate must be from " + std::to_string(room::MIN_RATE) + " to " +
                      std::to_string(room::MAX_RATE) + " Hz, not " + std::to_string(args.rate));
  }
  auto irs = fretverra_core::reverb::irs(*spec, double(args.rate), args.seed);
  return room::write_responses(*irs, args.rate, args.output);
}

Outcome run_room(const RoomArgs& args) {
  // Every failure, bad options included, becomes status 2.
  if (auto s = write_room(args); !s) return Failure{2, s.error()};
  return std::nullopt;
}

}  // namespace fretverra
