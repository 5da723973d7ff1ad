#include "app/remote/requests.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>

#include "base/convert.h"
#include "base/text.h"
#include "base/utf8.h"

namespace fretverra::osc {
namespace {

// A number argument as a 64-bit float: an Int as it is, a finite Float unchanged.
std::optional<double> number(std::span<const Arg> args, std::size_t i) {
  if (i >= args.size() || !args[i].is_number()) return std::nullopt;
  return args[i].is_int() ? static_cast<double>(args[i].i) : static_cast<double>(args[i].f);
}

// The request's number: an Int unchanged, a Float to the nearest integer (halves away from
// zero), held to the signed 32-bit range and kept as its bits; 0 when it is not a number.
uint32_t id_at(std::span<const Arg> args, std::size_t i) {
  const auto v = number(args, i);
  if (!v) return 0;
  const int32_t id = args[i].is_int() ? args[i].i : verra::round_sat<int32_t>(*v);
  return static_cast<uint32_t>(id);
}

std::optional<double> rate_at(std::span<const Arg> args, std::size_t i) {
  const auto v = number(args, i);
  if (v && *v >= 8000.0 && *v <= 192000.0) return v;
  return std::nullopt;
}

float level_of(double db) { return static_cast<float>(std::clamp(db, -60.0, 12.0)); }

std::string text_of(const std::filesystem::path& p) { return verra::lossy_utf8(p.native()); }

bool ends_in_wav(const std::filesystem::path& p) {
  const std::string name = p.filename().native();
  if (name.size() <= 4) return false;
  return verra::ascii_lower(name.substr(name.size() - 4)) == ".wav";
}

// The path with links and dots resolved as far as the folders exist, for comparing files.
std::filesystem::path same_key(const std::filesystem::path& p) {
  std::error_code ec;
  auto out = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : out;
}

// Why the instrument may not write `output`, or nothing.
std::optional<std::string> output_refusal(const std::filesystem::path& output,
                                          const std::filesystem::path& input,
                                          const LocalCheck& local) {
  if (!output.is_absolute() || !ends_in_wav(output)) {
    return "the output file “" + text_of(output) + "” is not a whole path ending in .wav";
  }
  if (!local(output)) {
    return "the output file “" + text_of(output) + "” is not on this computer";
  }
  if (same_key(output) == same_key(input)) {
    return "the output file “" + text_of(output) + "” is the part file";
  }
  return std::nullopt;
}

RenderRead refuse(uint32_t id, std::string text) {
  return RenderRead{std::nullopt, id, std::move(text)};
}

}  // namespace

bool plain_local(const std::filesystem::path& path) {
  const std::string& s = path.native();
  return path.is_absolute() && !(s.size() >= 2 && (s[1] == '/' || s[1] == '\\'));
}

void RenderAsk::answer(std::string_view status, std::string_view text) const {
  const Arg args[] = {Arg::Int(static_cast<int32_t>(id)), Arg::Str(std::string(status)),
                      Arg::Str(text_of(output)), Arg::Str(std::string(text))};
  send_reply(asker, "/kv/rendered", args);
}

RenderRead read_render(std::span<const Arg> args, bool band, const PeerAddress& asker,
                       const LocalCheck& local) {
  const LocalCheck& is_local = local ? local : LocalCheck(plain_local);
  RenderAsk r;
  r.asker = asker;
  r.input = args.empty() || !args[0].is_str() ? std::string() : args[0].s;
  if (!band) {
    r.output = args.size() > 1 && args[1].is_str() ? args[1].s : std::string();
    r.id = id_at(args, 2);
    r.rate = rate_at(args, 3);
    if (const auto l = number(args, 4)) r.level = level_of(*l);
  } else {
    r.id = id_at(args, 1);
    r.rate = rate_at(args, 2);
    if (args.size() < 4 || (args.size() - 3) % 3 != 0) {
      return refuse(r.id, "after the rate, a channel, a band level and a file for each part");
    }
    for (std::size_t g = 3; g + 2 < args.size(); g += 3) {
      const auto ch = number(args, g);
      if (!ch || *ch != std::floor(*ch) || *ch < 1.0 || *ch > 16.0) {
        return refuse(r.id, "a channel that isn't a whole number from 1 to 16");
      }
      const auto channel = static_cast<uint8_t>(*ch);
      const auto level = number(args, g + 1);
      if (!level)
        return refuse(r.id, "channel " + std::to_string(channel) + "'s band level is not a number");
      if (!args[g + 2].is_str()) {
        return refuse(r.id, "channel " + std::to_string(channel) + "'s file is not a path");
      }
      const bool twice = std::any_of(r.parts.begin(), r.parts.end(),
                                     [&](const BandPart& p) { return p.channel == channel; });
      if (twice) return refuse(r.id, "channel " + std::to_string(channel) + " is given twice");
      r.parts.push_back(BandPart{level_of(*level), channel, args[g + 2].s});
    }
    if (r.parts.size() > 4)
      return refuse(r.id, std::to_string(r.parts.size()) + " parts: at most 4");
    r.output = r.parts.front().output;
  }

  // Where the instrument reads and writes: whole local paths only, chosen with care. Whether the
  // part file is there is the part render's to find, so that a missing file and one that cannot
  // be used are answered alike.
  if (!r.input.is_absolute()) {
    return refuse(r.id, "the part file “" + text_of(r.input) + "” is not a whole path to a file");
  }
  if (r.parts.empty()) {
    if (auto why = output_refusal(r.output, r.input, is_local)) return refuse(r.id, *why);
  }
  for (std::size_t i = 0; i < r.parts.size(); ++i) {
    if (auto why = output_refusal(r.parts[i].output, r.input, is_local)) return refuse(r.id, *why);
    for (std::size_t j = 0; j < i; ++j) {
      if (same_key(r.parts[i].output) == same_key(r.parts[j].output)) {
        return refuse(r.id, "channels " + std::to_string(r.parts[j].channel) + " and " +
                                std::to_string(r.parts[i].channel) + " are written to one file “" +
                                text_of(r.parts[i].output) + "”");
      }
    }
  }
  const uint32_t id = r.id;
  return RenderRead{std::move(r), id, {}};
}

}  // namespace fretverra::osc
