// The application's answers to the composer: the OSC service it listens on (and when to try
// again when the port was taken), and the per-frame handling of the composer's video, part
// render, channel, room and preset requests, which act on the application.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/instant.h"
#include "app/core/platform.h"
#include "app/osc/reply.h"
#include "app/remote/requests.h"

namespace fretverra::live {

class App;

class ComposerRequests {
 public:
  // Per frame, in the order the frame runs them: the composer's video requests (before the
  // running video job's turn); then its part render, channel, room and preset requests.
  void video_tick(App& app);
  void requests_tick(App& app);
  // Takes one waiting part render request: refused while another runs or when nothing is
  // heard, else started on the part render thread with the sound heard.
  void part_render_tick(App& app);
  // Sets the layers' MIDI channels as the composer listed them (a checked list of 1 to 4).
  void set_channels(App& app, const std::vector<std::int64_t>& list, const osc::PeerAddress& asker);
  // Answers the composer's preset list and choice.
  void preset_answer(App& app, const osc::PresetAsk& ask);

  std::unique_ptr<OscService> osc;    // the running service; none while OSC is off
  std::optional<Instant> osc_retry;  // when to try the port again
};

}  // namespace fretverra::live
