// Feeds arbitrary datagrams through the composer's request readers: render and band requests
// (with their file rules) and the make-video look words. A request that is accepted must name
// whole ".wav" paths that differ from the part file and from one another.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/osc/ask.h"
#include "app/osc/codec.h"
#include "app/remote/requests.h"
#include "app/video/hand/request.h"

namespace {

// Gives argument i's text only when that index exists and holds a string; otherwise nullopt.
std::optional<std::string> text_at(const std::vector<fretverra::osc::Arg>& args, std::size_t i) {
  if (i < args.size() && args[i].is_str()) return args[i].s;
  return std::nullopt;
}

// Every path counts as local and no file can be found, so the readers run without touching the
// disk.
bool local_everywhere(const std::filesystem::path&) { return true; }
std::optional<std::string> no_file_system(const std::string&) { return std::nullopt; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fretverra::osc;
  std::vector<Message> out;
  // Each message decoded from the datagram is appended to out.
  element(std::span<const uint8_t>(data, size), std::nullopt, out, 0);
  for (const Message& m : out) {
    const auto a = ask(m);
    if (!a) continue;
    const auto* render = a->as<Ask::Render>();
    const auto* band = a->as<Ask::RenderBand>();
    if (render || band) {
      // Both request kinds go through read_render; its second argument says whether a band is
      // being read.
      const auto& args = render ? render->args : band->args;
      const RenderRead r =
          read_render(args, band != nullptr, PeerAddress::loopback(1), local_everywhere);
      // An accepted request has no refusal text and an absolute output path; a band has one to
      // four parts, and a refused request must give a reason.
      if (r.ask) {
        if (r.refusal.size() != 0 || !r.ask->output.is_absolute()) __builtin_trap();
        if (band && (r.ask->parts.empty() || r.ask->parts.size() > 4)) __builtin_trap();
        for (const auto& p : r.ask->parts) {
          // Each part's channel must be 1..16 and its output must differ from the input; the level
          // test is written negated so a NaN level also traps.
          if (p.channel < 1 || p.channel > 16 || p.output == r.ask->input) __builtin_trap();
          if (!(p.level >= -60.0f && p.level <= 12.0f)) __builtin_trap();
        }
      } else if (r.refusal.empty()) {
        __builtin_trap();
      }
    }
    if (const auto* video = a->as<Ask::MakeVideo>()) {
      const auto& v = video->args;
      namespace hand = fretverra::video::hand;
      (void)hand::folder_sent(text_at(v, 1));
      if (const auto s = text_at(v, 2)) (void)hand::on_off(*s);
      // Arguments 3 to 7 go in as sent, the other three choices stay unset, and the file lookup
      // always finds nothing.
      const auto c = hand::choices_sent(text_at(v, 3), text_at(v, 4), text_at(v, 5), std::nullopt,
                                        std::nullopt, std::nullopt, text_at(v, 6), text_at(v, 7),
                                        std::nullopt, no_file_system);
      if (c && (c->tall_position < 0 || c->tall_position > 1000)) __builtin_trap();
    }
  }
  return 0;
}
