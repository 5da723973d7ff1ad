/*
 * Implements the plug-in object that a host drives through one set of reference-counted
 * interfaces. `ensure()` builds the hosted application on first need, from `setActive`,
 * `setupProcessing`, `getState` or `createView`, and builds it again when the rounded rate
 * changes. Each build stores the application in the kept cell and hands its render side to the
 * audio thread through `SoundSlot`. `process` turns host note events and parameter points into
 * events scheduled on that renderer, then fills the output buffers. A state the host sets before
 * any build waits in `waiting_` until the next build. Lock order is kept->lock first, then
 * `waiting_lock_` or `name_lock_`.
 */
#include "plugin/plugin.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <thread>
#include <utility>

#include "app/folders.h"
#include "app/preset_text.h"
#include "base/convert.h"
#include "base/decimal.h"
#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "engine/midi_events.h"
#include "plugin/editor.h"
#include "plugin/sound_text.h"
#include "plugin/state/state_text.h"
#include "plugin/wide.h"

namespace fretverra_vst {

using fretverra_core::midi::EventKind;
namespace v = vst;

namespace {
// Hosts may hand a null record where the interface takes a reference: the address is read
// through a volatile so that the check is not optimised away.
bool null_ref(const void* address) {
  // Reading through the volatile stops the compiler from assuming that a reference's address is
  // non-null.
  const void* volatile p = address;
  return p == nullptr;
}
}  // namespace

// -- records -----------------------------------------------------------------------------------

Sound::Sound(fretverra::player::HostRender r, std::shared_ptr<fretverra::player::VelocityMap> vel)
    : render(std::move(r)), velocity(std::move(vel)), left(SCRATCH, 0.0f), right(SCRATCH, 0.0f) {
  // Example: lead 256 frames plus a limiter look-ahead of 64 gives a latency of 320. Without a
  // limiter the latency is the lead alone, capped at the 32-bit maximum.
  const auto& limiter = render.renderer->limiter;
  latency.store(static_cast<std::uint32_t>(std::min<std::uint64_t>(
      render.lead + (limiter ? limiter->lookahead() : 0), 0xFFFFFFFFu)));
}

// Deletes whatever record is left without looking at the block counters, unlike `swap`.
SoundSlot::~SoundSlot() { delete current_.exchange(nullptr); }

std::unique_ptr<Sound> SoundSlot::swap(std::unique_ptr<Sound> next) {
  std::lock_guard<std::mutex> lock(others_);
  // The mutex serialises swaps and latency reads. The wait below spins while the mutex is held, so
  // those callers wait with it and the audio thread does not.
  Sound* old = current_.exchange(next.release(), std::memory_order_seq_cst);
  // A block that entered before the exchange may still use the old record: wait for it to
  // leave. Later blocks see the new record.
  const std::uint64_t in = entered_.load(std::memory_order_seq_cst);
  while (left_.load(std::memory_order_acquire) < in) std::this_thread::yield();
  return std::unique_ptr<Sound>(old);
}

// The mutex keeps `swap` from replacing and freeing the record while its latency is read.
std::uint32_t SoundSlot::latency() {
  std::lock_guard<std::mutex> lock(others_);
  const Sound* s = current_.load(std::memory_order_acquire);
  return s ? s->latency.load(std::memory_order_relaxed) : 0;
}

Sound* SoundSlot::enter() {
  // The count goes up before the pointer is read, both seq_cst, to match the exchange-then-read
  // order in `swap`.
  entered_.fetch_add(1, std::memory_order_seq_cst);
  return current_.load(std::memory_order_seq_cst);
}

// Release ordering makes the block's work visible before the block counts as having left.
void SoundSlot::leave() { left_.fetch_add(1, std::memory_order_release); }

// -- helpers -----------------------------------------------------------------------------------

std::string host_line(const std::string& host_name, std::uint32_t rate, std::uint64_t largest) {
  // Example: "Host", 48000, 512 gives "Host, 48000 Hz, largest block 512". A largest block of 0
  // leaves the last part out.
  std::string line = host_name.empty() ? "a host that did not give its name" : host_name;
  line += ", " + std::to_string(rate) + " Hz";
  if (largest != 0) line += ", largest block " + std::to_string(largest);
  return line;
}

std::uint32_t build_rate(double rate) {
  // `rate_` starts at 0.0, so a build made before `setupProcessing` uses 48000. A rate of 44100.4
  // gives 44100.
  const auto r = verra::round_sat<std::uint32_t>(rate);
  return r == 0 ? 48000 : r;
}

std::optional<std::filesystem::path> module_file() {
  Dl_info info{};
  // The address of this function makes `dladdr` name the shared object that holds this code. A
  // failed lookup or an empty name gives no path.
  if (dladdr(reinterpret_cast<const void*>(&module_file), &info) == 0 || info.dli_fname == nullptr ||
      *info.dli_fname == 0) {
    return std::nullopt;
  }
  return std::filesystem::path(info.dli_fname);
}

std::optional<std::filesystem::path> marked_home(const std::filesystem::path& module) {
  // Two levels up from the module file: for .../Contents/x86_64-linux/KeyVerra.so the marker is
  // .../Contents/Resources/home.txt.
  const std::filesystem::path marker =
      module.parent_path().parent_path() / "Resources" / "home.txt";
  std::string text;
  // A truthy result from `read_file` counts as failure here, and reads are limited to 64 KiB. Text
  // that is not valid UTF-8 is ignored.
  if (verra::read_file(marker, text, 1u << 16)) return std::nullopt;
  if (!verra::valid_utf8(text)) return std::nullopt;
  std::u32string chars = verra::utf8_chars(text);
  std::size_t a = 0, b = chars.size();
  while (a < b && verra::is_white_space(chars[a])) ++a;
  while (b > a && verra::is_white_space(chars[b - 1])) --b;
  // Blanks are trimmed by code point. An all-blank marker names no folder.
  if (a == b) return std::nullopt;
  std::string trimmed;
  for (std::size_t i = a; i < b; ++i) verra::append_utf8(trimmed, chars[i]);
  std::error_code ec;
  const std::filesystem::path folder(trimmed);
  // The named folder must already exist as a directory; a filesystem error counts as not a
  // directory.
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

std::filesystem::path home_folder() {
  if (auto module = module_file()) {
    if (auto marked = marked_home(*module)) return *marked;
  }
  // Unlike the marker, the environment value is used as given, without a directory check.
  if (const char* env = std::getenv("FRETVERRA_HOME")) return std::filesystem::path(env);
  if (auto docs = fretverra::documents_folder()) return *docs;
  return fretverra::fallback_folder();
}

// -- the object --------------------------------------------------------------------------------

Plugin::Plugin() = default;

Plugin::~Plugin() {
  // The sound leaves first, through a swap that waits on the audio blocks. The kept application is
  // then moved out under its lock and destroyed when `old` goes out of scope, after the lock is
  // released.
  std::unique_ptr<Sound> sound = sound_.swap(nullptr);
  sound.reset();
  std::optional<Kept> old;
  {
    std::lock_guard<std::mutex> lock(kept->lock);
    old.swap(kept->kept);
  }
}

v::tresult Plugin::queryInterface(const v::TUID iid, void** obj) {
  if (obj == nullptr) return v::kInvalidArgument;
  void* found = nullptr;
  // FUnknown and IPluginBase queries get the IComponent base pointer.
  if (v::FUnknown_iid.is(iid) || v::IPluginBase_iid.is(iid) || v::IComponent_iid.is(iid)) {
    found = static_cast<v::IComponent*>(this);
  } else if (v::IAudioProcessor_iid.is(iid)) {
    found = static_cast<v::IAudioProcessor*>(this);
  } else if (v::IProcessContextRequirements_iid.is(iid)) {
    found = static_cast<v::IProcessContextRequirements*>(this);
  } else if (v::IEditController_iid.is(iid)) {
    found = static_cast<v::IEditController*>(this);
  } else if (v::IMidiMapping_iid.is(iid)) {
    found = static_cast<v::IMidiMapping*>(this);
  }
  if (found == nullptr) {
    *obj = nullptr;
    return v::kNoInterface;
  }
  // Each successful query adds one reference, which the caller must release.
  addRef();
  *obj = found;
  return v::kResultOk;
}

// References start at 1, the creator's own.
v::uint32 Plugin::addRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

v::uint32 Plugin::release() {
  // acq_rel makes every earlier use by other threads visible before the last release deletes the
  // object.
  const v::uint32 left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

v::tresult Plugin::initialize(v::FUnknown* context) {
  // A missing context or a host without IHostApplication is not an error; the name then stays
  // empty.
  if (context == nullptr) return v::kResultOk;
  void* found = nullptr;
  if (context->queryInterface(v::IHostApplication_iid.data(), &found) != v::kResultOk ||
      found == nullptr) {
    return v::kResultOk;
  }
  auto* app = static_cast<v::IHostApplication*>(found);
  v::String128 name{};
  if (app->getName(name) == v::kResultOk) {
    std::string text = from_utf16(name, 128);
    std::lock_guard<std::mutex> lock(name_lock_);
    host_name_ = std::move(text);
  }
  // Drops the reference that `queryInterface` added.
  app->release();
  return v::kResultOk;
}

v::tresult Plugin::terminate() {
  // Same teardown as the destructor, and it also drops the component handler. The handler is
  // released outside the host lock. A later `ensure()` builds from scratch.
  std::unique_ptr<Sound> sound = sound_.swap(nullptr);
  sound.reset();
  std::optional<Kept> old;
  {
    std::lock_guard<std::mutex> lock(kept->lock);
    old.swap(kept->kept);
  }
  old.reset();
  v::IComponentHandler* handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(host->lock);
    std::swap(handler, host->host.handler);
  }
  if (handler) handler->release();
  return v::kResultOk;
}

std::string Plugin::host_said(std::uint32_t rate) {
  // Called inside `ensure` and `setupProcessing` while kept->lock is held, so `name_lock_` always
  // nests inside it.
  std::lock_guard<std::mutex> lock(name_lock_);
  return host_line(host_name_, rate, largest_.load());
}

verra::Status Plugin::ensure() {
  const std::uint32_t rate = build_rate(rate_.load());
  std::unique_ptr<Sound> old_sound;
  std::optional<Kept> old_kept;
  verra::Status result;
  {
    std::lock_guard<std::mutex> lock(kept->lock);
    // Returns at once when the rounded rate matches the running build. Example: built at 44100 and
    // still at 44100.
    if (kept->kept && kept->kept->rate == rate) return {};
    std::optional<SoundState> taken;
    {
      std::lock_guard<std::mutex> w(waiting_lock_);
      taken.swap(waiting_);
    }
    // Without a waiting state, a rebuild carries the running sound over, read from its text.
    std::optional<SoundState> running;
    // A state waiting from the host wins over the running sound. If the running text cannot be
    // read, the old build stays and the error is returned.
    if (!taken && kept->kept) {
      verra::Result<SoundState> read = read_sound_text(kept->kept->hosted.piano());
      if (!read) return verra::err(read.error());
      running = std::move(*read);
    }
    auto built = fretverra::live::hosted::make(rate, taken ? taken : running, home_folder());
    if (!built) {
      // The project's sound waits for the next build rather than being lost.
      if (taken) {
        std::lock_guard<std::mutex> w(waiting_lock_);
        // The state put back does not replace one already waiting.
        if (!waiting_) waiting_ = std::move(taken);
      }
      result = verra::err(built.error());
    } else {
      // The description is set before the new build becomes visible in the kept cell.
      built->hosted.app->host_description = host_said(rate);
      const std::uint64_t mark = told_of(built->hosted.piano());
      old_kept.swap(kept->kept);
      kept->kept.emplace(Kept{std::move(built->hosted), mark, rate});
      // `swap` waits on the audio blocks while kept->lock is still held, so the editor side cannot
      // use the cell in the meantime.
      old_sound = sound_.swap(
          std::make_unique<Sound>(std::move(built->host), std::move(built->velocity)));
    }
  }
  // The old records go outside every lock.
  old_sound.reset();
  // The old sound goes before the old application it was taken from.
  old_kept.reset();
  return result;
}

// -- component ---------------------------------------------------------------------------------

v::tresult Plugin::getControllerClassId(v::TUID) { return v::kNotImplemented; }
v::tresult Plugin::setIoMode(v::IoMode) { return v::kResultOk; }

v::int32 Plugin::getBusCount(v::MediaType type, v::BusDirection dir) {
  // One stereo output bus and one event input bus. Any other type and direction has zero buses.
  if (type == v::kAudio && dir == v::kOutput) return 1;
  if (type == v::kEvent && dir == v::kInput) return 1;
  return 0;
}

v::tresult Plugin::getBusInfo(v::MediaType type, v::BusDirection dir, v::int32 index,
                              v::BusInfo& bus) {
  // Only bus 0 exists in each direction.
  if (index != 0 || null_ref(&bus)) return v::kInvalidArgument;
  const bool audio = type == v::kAudio && dir == v::kOutput;
  const bool events = type == v::kEvent && dir == v::kInput;
  if (!audio && !events) return v::kInvalidArgument;
  std::memset(&bus, 0, sizeof bus);
  bus.mediaType = type;
  bus.direction = dir;
  // The event bus declares 16 channels, to match the 16 MIDI channels.
  bus.channelCount = audio ? 2 : 16;
  to_utf16(audio ? "Output" : "MIDI in", bus.name, 128);
  bus.busType = v::kMain;
  bus.flags = v::kDefaultActive;
  return v::kResultOk;
}

v::tresult Plugin::getRoutingInfo(v::RoutingInfo&, v::RoutingInfo&) { return v::kNotImplemented; }
v::tresult Plugin::activateBus(v::MediaType, v::BusDirection, v::int32, v::TBool) {
  return v::kResultOk;
}

v::tresult Plugin::setActive(v::TBool state) {
  // Deactivation keeps the build. Activation builds if needed and reports a failed build as
  // kResultFalse.
  if (!state) return v::kResultOk;
  return ensure() ? v::kResultOk : v::kResultFalse;
}

v::tresult Plugin::component_get_state(v::IBStream* stream) {
  if (stream == nullptr) return v::kInvalidArgument;
  // Building first means the host gets a state even before activation.
  if (!ensure()) return v::kResultFalse;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(kept->lock);
    if (!kept->kept) return v::kResultFalse;
    text = kept->kept->hosted.piano();
  }
  std::size_t done = 0;
  while (done < text.size()) {
    // Writes in chunks of at most the int32 maximum. A failed call or a zero write aborts.
    // Example: 100 bytes written as 60 then 40.
    const auto offer = static_cast<v::int32>(std::min<std::size_t>(text.size() - done, 0x7FFFFFFF));
    v::int32 wrote = 0;
    if (stream->write(text.data() + done, offer, &wrote) != v::kResultOk || wrote <= 0) {
      return v::kResultFalse;
    }
    // The minimum guards against a host reporting more bytes than were offered.
    done += std::min<std::size_t>(static_cast<std::size_t>(wrote), text.size() - done);
  }
  return v::kResultOk;
}

v::tresult Plugin::component_set_state(v::IBStream* stream) {
  if (stream == nullptr) return v::kResultFalse;
  // The state is read once here; what is kept or applied is that reading.
  std::optional<SoundState> state = read_state([stream](char* buffer, v::int32 count) {
    v::int32 got = 0;
    return stream->read(buffer, count, &got) == v::kResultOk ? got : v::int32(0);
  });
  if (!state) return v::kResultFalse;
  std::lock_guard<std::mutex> lock(kept->lock);
  // Before any build, the state replaces any earlier waiting one and is applied by the next
  // `ensure()`.
  if (!kept->kept) {
    std::lock_guard<std::mutex> w(waiting_lock_);
    waiting_ = std::move(*state);
    return v::kResultOk;
  }
  Kept& k = *kept->kept;
  load_sound(*k.hosted.app, *state);
  // The mark is recomputed from the text of the application after the load.
  k.told = told_of(k.hosted.piano());
  return v::kResultOk;
}

// -- audio processor ---------------------------------------------------------------------------

v::tresult Plugin::setBusArrangements(v::SpeakerArrangement*, v::int32 numIns,
                                      v::SpeakerArrangement* outputs, v::int32 numOuts) {
  // Only a layout with no inputs and a single stereo output is accepted.
  return numIns == 0 && numOuts == 1 && outputs != nullptr && outputs[0] == v::kStereo
             ? v::kResultOk
             : v::kResultFalse;
}

v::tresult Plugin::getBusArrangement(v::BusDirection dir, v::int32 index,
                                     v::SpeakerArrangement& arr) {
  if (dir != v::kOutput || index != 0 || null_ref(&arr)) return v::kInvalidArgument;
  arr = v::kStereo;
  return v::kResultOk;
}

v::tresult Plugin::canProcessSampleSize(v::int32 size) {
  // Only 32-bit float processing is offered; `process` fills no buffers otherwise.
  return size == v::kSample32 ? v::kResultOk : v::kResultFalse;
}

v::uint32 Plugin::getLatencySamples() { return sound_.latency(); }

v::tresult Plugin::setupProcessing(v::ProcessSetup& setup) {
  if (null_ref(&setup)) return v::kInvalidArgument;
  const double r = setup.sampleRate;
  // Not a number and the infinities are as far out of range as 7999 Hz.
  if (!std::isfinite(r) || r < 8000.0 || r > 768000.0) return v::kResultFalse;
  rate_.store(r);
  // A negative maximum block is stored as 0, which leaves the largest-block part out of the host
  // line.
  largest_.store(setup.maxSamplesPerBlock < 0 ? 0 : std::uint64_t(setup.maxSamplesPerBlock));
  if (!ensure()) return v::kResultFalse;
  std::lock_guard<std::mutex> lock(kept->lock);
  // The description is refreshed even without a rebuild, because the largest block may have
  // changed.
  if (kept->kept) {
    kept->kept->hosted.app->host_description = host_said(kept->kept->rate);
  }
  return v::kResultOk;
}

v::tresult Plugin::setProcessing(v::TBool) { return v::kResultOk; }
// An infinite tail tells the host that the output may keep sounding after the input ends.
v::uint32 Plugin::getTailSamples() { return v::kInfiniteTail; }
v::uint32 Plugin::getProcessContextRequirements() { return 0; }

void Plugin::schedule_all_off(Sound& s, std::uint64_t time) {
  auto& r = *s.render.renderer;
  for (std::uint8_t ch = 0; ch < 16; ++ch) {
    // 16 channels times 88 keys (21 to 108) gives 1408 note-offs. The pedal is released on channel
    // 0 only.
    for (std::uint8_t key = 21; key <= 108; ++key) r.schedule(time, ch, EventKind::NoteOff(key));
  }
  r.schedule(time, 0, EventKind::Sustain(0));
}

v::tresult Plugin::process(v::ProcessData& data) {
  const v::int32 n = data.numSamples;
  const std::size_t frames = n > 0 ? static_cast<std::size_t>(n) : 0;
  float* left = nullptr;
  float* right = nullptr;
  if (data.numOutputs > 0 && data.outputs != nullptr && data.symbolicSampleSize == v::kSample32) {
    v::AudioBusBuffers& bus = data.outputs[0];
    // Channels beyond the first two are zeroed, because rendering fills at most two.
    bus.silenceFlags = 0;
    if (bus.numChannels >= 1 && bus.channelBuffers32 != nullptr) {
      left = bus.channelBuffers32[0];
      if (bus.numChannels >= 2) right = bus.channelBuffers32[1];
      for (v::int32 c = 2; c < bus.numChannels; ++c) {
        if (bus.channelBuffers32[c]) std::fill_n(bus.channelBuffers32[c], frames, 0.0f);
      }
    }
  }

  // Every path after `enter` must reach `leave`, or the next `swap` waits forever.
  Sound* s = sound_.enter();
  if (s == nullptr) {
    if (left) std::fill_n(left, frames, 0.0f);
    if (right) std::fill_n(right, frames, 0.0f);
    sound_.leave();
    return v::kResultOk;
  }
  auto& r = *s->render.renderer;
  // Events land the lead after what is already rendered. Example: rendered 10000, lead 256, offset
  // 40 gives 10296. With n = 128, an offset of 500 is clamped to base + 127.
  const std::uint64_t base = r.rendered() + s->render.lead;
  auto at = [&](v::int32 offset) -> std::uint64_t {
    if (n <= 0) return base;
    return base + static_cast<std::uint64_t>(std::clamp(offset, 0, n - 1));
  };

  if (data.inputEvents != nullptr) {
    v::IEventList& list = *data.inputEvents;
    const v::int32 count = list.getEventCount();
    for (v::int32 i = 0; i < count; ++i) {
      v::Event e{};
      if (list.getEvent(i, e) != v::kResultOk) continue;
      if (e.type == v::Event::kNoteOnEvent) {
        // Pitches outside 21 to 108 are dropped.
        if (e.noteOn.pitch < 21 || e.noteOn.pitch > 108) continue;
        const auto ch = static_cast<std::uint8_t>(std::clamp<int>(e.noteOn.channel, 0, 15));
        const auto key = static_cast<std::uint8_t>(e.noteOn.pitch);
        // Velocity 0.5 gives 63.5, which rounds to 64. A velocity that rounds to 0, such as 0.003,
        // becomes a note-off.
        const auto byte = std::clamp<int>(verra::round_sat<int>(double(e.noteOn.velocity) * 127.0), 0, 127);
        if (byte == 0) {
          r.schedule(at(e.sampleOffset), ch, EventKind::NoteOff(key));
        } else {
          const std::uint8_t mapped = s->velocity->shape(static_cast<std::uint8_t>(byte));
          r.schedule(at(e.sampleOffset), ch, EventKind::NoteOn(key, mapped));
        }
      } else if (e.type == v::Event::kNoteOffEvent) {
        if (e.noteOff.pitch < 21 || e.noteOff.pitch > 108) continue;
        const auto ch = static_cast<std::uint8_t>(std::clamp<int>(e.noteOff.channel, 0, 15));
        r.schedule(at(e.sampleOffset), ch, EventKind::NoteOff(static_cast<std::uint8_t>(e.noteOff.pitch)));
      }
    }
  }

  if (data.inputParameterChanges != nullptr) {
    v::IParameterChanges& changes = *data.inputParameterChanges;
    const v::int32 queues = changes.getParameterCount();
    for (v::int32 q = 0; q < queues; ++q) {
      v::IParamValueQueue* queue = changes.getParameterData(q);
      if (queue == nullptr) continue;
      const v::ParamID id = queue->getParameterId();
      // Only ids 0 to 2 act on the sound. The "Sound edited" flag is kept by the controller side.
      if (id > 2) continue;
      const v::int32 points = queue->getPointCount();
      for (v::int32 p = 0; p < points; ++p) {
        v::int32 offset = 0;
        v::ParamValue value = 0.0;
        if (queue->getPoint(p, offset, value) != v::kResultOk) continue;
        if (id == 0) {
          pedal_.store(value, std::memory_order_relaxed);
          // A pedal value of 1.0 gives 127. Each point is scheduled at its own offset.
          const auto amount = verra::round_sat<std::uint8_t>(std::clamp(value, 0.0, 1.0) * 127.0);
          r.schedule(at(offset), 0, EventKind::Sustain(amount));
        } else {
          // For ids 1 and 2, every point schedules an all-off, whatever its value.
          schedule_all_off(*s, at(offset));
        }
      }
    }
  }

  if (frames > 0) {
    // With no stereo pair, the block renders in scratch chunks so time still advances. Example:
    // 10000 frames render as 8192 then 1808, mixed to mono into the left channel if there is one.
    if (left && right) {
      s->render.render(std::span<float>(left, frames), std::span<float>(right, frames));
    } else {
      for (std::size_t done = 0; done < frames; done += Sound::SCRATCH) {
        const std::size_t c = std::min(Sound::SCRATCH, frames - done);
        s->render.render(std::span<float>(s->left.data(), c), std::span<float>(s->right.data(), c));
        if (left) {
          for (std::size_t i = 0; i < c; ++i) left[done + i] = (s->left[i] + s->right[i]) * 0.5f;
        }
      }
    }
  }
  const auto& limiter = r.limiter;
  // Refreshed each block because the limiter's look-ahead may change; `getLatencySamples` reads
  // this value.
  s->latency.store(static_cast<std::uint32_t>(std::min<std::uint64_t>(
                       s->render.lead + (limiter ? limiter->lookahead() : 0), 0xFFFFFFFFu)),
                   std::memory_order_relaxed);
  sound_.leave();
  return v::kResultOk;
}

// -- edit controller ---------------------------------------------------------------------------

namespace {

// `steps` 0 is a continuous value; 1 is a two-state switch.
struct ParamRow {
  const char* title;
  v::int32 steps;
  v::int32 flags;
};
// A row's index is also its parameter id.
constexpr ParamRow PARAMS[4] = {
    {"Sustain pedal", 0, v::kCanAutomate},
    {"All sound off", 1, v::kIsHidden},
    {"All notes off", 1, v::kIsHidden},
    {"Sound edited", 1, v::kIsHidden},
};

}  // namespace

// The controller ignores the component state; all of it lives in the component.
v::tresult Plugin::setComponentState(v::IBStream*) { return v::kResultOk; }
v::int32 Plugin::getParameterCount() { return 4; }

v::tresult Plugin::getParameterInfo(v::int32 index, v::ParameterInfo& info) {
  // Only ids 0 to 3 exist. The record is zeroed so that unused fields reach the host empty.
  if (index < 0 || index > 3 || null_ref(&info)) return v::kInvalidArgument;
  std::memset(&info, 0, sizeof info);
  const ParamRow& row = PARAMS[index];
  info.id = static_cast<v::ParamID>(index);
  to_utf16(row.title, info.title, 128);
  to_utf16(row.title, info.shortTitle, 128);
  info.stepCount = row.steps;
  info.defaultNormalizedValue = 0.0;
  info.unitId = 0;
  info.flags = row.flags;
  return v::kResultOk;
}

v::tresult Plugin::getParamStringByValue(v::ParamID id, v::ParamValue value, v::String128 text) {
  if (id != 0 || text == nullptr) return v::kInvalidArgument;
  // Only the pedal has text. NaN reads as 0. Example: 0.25 times 127 is 31.75, shown as 32.
  const double clamped = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
  const auto whole = static_cast<int>(verra::round_half_even(clamped * 127.0));
  to_utf16(std::to_string(whole), text, 128);
  return v::kResultOk;
}

v::tresult Plugin::getParamValueByString(v::ParamID id, v::TChar* text, v::ParamValue& value) {
  if (id != 0 || text == nullptr || null_ref(&value)) return v::kInvalidArgument;
  std::size_t len = 0;
  while (text[len] != 0) ++len;
  const std::u32string chars = verra::utf8_chars(from_utf16(text, len));
  std::size_t a = 0, b = chars.size();
  while (a < b && verra::is_white_space(chars[a])) ++a;
  while (b > a && verra::is_white_space(chars[b - 1])) --b;
  std::string trimmed;
  for (std::size_t i = a; i < b; ++i) verra::append_utf8(trimmed, chars[i]);
  const std::optional<double> number = verra::parse_decimal(trimmed);
  // "nan" and "inf" read as numbers but name no pedal position.
  if (!number || !std::isfinite(*number)) return v::kInvalidArgument;
  // Example: "64" gives 64/127, about 0.504. "200" clamps to 1.0 and "-5" clamps to 0.
  value = std::clamp(*number / 127.0, 0.0, 1.0);
  return v::kResultOk;
}

// The plain and normalized values are the same for every parameter.
v::ParamValue Plugin::normalizedParamToPlain(v::ParamID, v::ParamValue value) { return value; }
v::ParamValue Plugin::plainParamToNormalized(v::ParamID, v::ParamValue value) { return value; }

v::ParamValue Plugin::getParamNormalized(v::ParamID id) {
  if (id == 0) return pedal_.load(std::memory_order_relaxed);
  // The "Sound edited" value lives in the host cell, where the editor views share it.
  if (id == 3) {
    std::lock_guard<std::mutex> lock(host->lock);
    return host->host.edited;
  }
  return 0.0;
}

v::tresult Plugin::setParamNormalized(v::ParamID id, v::ParamValue value) {
  switch (id) {
    // The pedal value is stored without clamping. Ids 1 and 2 are accepted but hold no state.
    case 0: pedal_.store(value, std::memory_order_relaxed); return v::kResultOk;
    case 1:
    case 2: return v::kResultOk;
    case 3: {
      std::lock_guard<std::mutex> lock(host->lock);
      host->host.edited = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
      return v::kResultOk;
    }
    default: return v::kInvalidArgument;
  }
}

v::tresult Plugin::setComponentHandler(v::IComponentHandler* handler) {
  // The new handler gains a reference before it is published. The old one is released after the
  // lock is dropped.
  if (handler) handler->addRef();
  v::IComponentHandler* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(host->lock);
    old = host->host.handler;
    host->host.handler = handler;
  }
  if (old) old->release();
  return v::kResultOk;
}

v::IPlugView* Plugin::createView(v::FIDString name) try {
  // Any exception yields no view. Only the "editor" view exists, and a failed build gives none.
  // The view shares the kept and host cells.
  if (!name || std::strcmp(name, "editor") != 0) return nullptr;
  if (!ensure()) return nullptr;
  return view::make(kept, host);
} catch (...) {
  return nullptr;
}

v::tresult Plugin::getMidiControllerAssignment(v::int32 busIndex, v::int16, v::CtrlNumber controller,
                                               v::ParamID& id) {
  if (busIndex != 0 || null_ref(&id)) return v::kResultFalse;
  switch (controller) {
    // CC 64 maps to the pedal, 120 to all sound off, 123 to all notes off, on bus 0 and on any
    // channel.
    case 64: id = 0; return v::kResultOk;
    case 120: id = 1; return v::kResultOk;
    case 123: id = 2; return v::kResultOk;
    default: return v::kResultFalse;
  }
}

}  // namespace fretverra_vst
