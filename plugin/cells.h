// The records the plug-in object shares with its editor views: the running application and the
// host's component handler, each behind a lock of its own.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "plugin/hosted.h"
#include "plugin/vst3.h"

namespace fretverra_vst {

// The running application.
struct Kept {
  fretverra::live::hosted::Hosted hosted;
  std::uint64_t told = 0;   // change mark of the sound text last seen or set
  std::uint32_t rate = 0;   // the rate the application was built for, Hz
};
struct KeptCell {
  std::mutex lock;
  std::optional<Kept> kept;
};

// The host's component handler (one reference held) and the "Sound edited" value.
struct Host {
  vst::IComponentHandler* handler = nullptr;
  double edited = 0.0;
};
struct HostCell {
  std::mutex lock;
  Host host;
  ~HostCell();
};

// After a GUI pass with the kept lock held: true when the sound text changed since it was last
// seen (the told mark moves on).
bool sound_changed(Kept& kept);
// Tells the host of a changed sound: flips "Sound edited" and reports it through the handler.
void report_change(HostCell& host);

}  // namespace fretverra_vst
