/*
 * Plays the player's shared output through RtAudio. open_host picks a host API, default_config
 * reads the default output device, and rtaudio_builder opens a float32 stream at that device's own
 * rate, refusing any other requested rate or a device without native float32. Once open, on_data
 * fills each device buffer from the callbacks' pull, writing silence instead once the stream's
 * failed flag is set. Errors the library reports while a thread opens, starts or closes a stream
 * are collected by a Catching on that thread. Later errors reach on_error, which sets the flag
 * registered in running() and prints one line. RtStream owns the library instance and the Feeding,
 * and closes the stream when dropped.
 */
#include "app/devices/rtaudio_shared.h"

#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <memory>
#include <mutex>
#include <vector>

#include "base/numfmt.h"

namespace fretverra::shared_out {

namespace {

// Returned when no host opens, a host lists no device, or the device gives no rate.
constexpr const char* NO_DEVICE = "no audio output device";
constexpr const char* STREAM_NAME = "LowVerra";
// 500 ms: a JACK stream whose last data callback is older than this is taken as stopped by the
// server.
constexpr int64_t SILENT_NS = 500000000;
// With 10 ms periods, four buffers keep about 40 ms queued at the sound server.
constexpr unsigned int PULSE_BUFFERS = 4;

struct Said {
  RtAudioError::Type type;
  std::string text;
};

// Errors that RtAudio reports while this thread opens, starts or closes a stream are kept here
// rather than printed.
thread_local std::vector<Said>* caught = nullptr;

// Installs its own list as this thread's `caught` and restores the previous one when it goes, so
// nested scopes stack; copying is deleted because `caught` points into the object.
class Catching {
 public:
  Catching() : before_(caught) { caught = &said; }
  ~Catching() { caught = before_; }
  Catching(const Catching&) = delete;
  Catching& operator=(const Catching&) = delete;

  // The first error (not a warning), if any.
  const Said* error() const {
    for (const Said& s : said) {
      // Warnings are skipped so that a probe warning alone does not fail an open.
      if (s.type != RtAudioError::WARNING && s.type != RtAudioError::DEBUG_WARNING) return &s;
    }
    return nullptr;
  }
  std::vector<Said> said;

 private:
  std::vector<Said>* before_;
};

// The failed flag of the stream that plays now: RtAudio's error callback carries no context.
struct Running {
  std::mutex lock;
  // Shared with the Callbacks of the stream that plays; null while no stream is registered.
  std::shared_ptr<std::atomic<bool>> failed;
};
Running& running() {
  static Running r;
  return r;
}

// Reports made while a Catching is active on the calling thread are only recorded; any other
// report is taken to come from the playing stream.
void on_error(RtAudioError::Type type, const std::string& text) {
  if (caught != nullptr) {
    caught->push_back(Said{type, text});
    return;
  }
  std::shared_ptr<std::atomic<bool>> failed;
  {
    std::lock_guard<std::mutex> lock(running().lock);
    failed = running().failed;
  }
  // exchange returns the previous value, so only the first error of a stream prints; with no
  // registered flag nothing prints.
  if (!failed || failed->exchange(true)) return;  // one line per stream
  const std::string line = "audio error: " + library_text(Stage::Running, type, text) + "\n";
  std::fputs(line.c_str(), stderr);
}

// What the stream's data callback reaches.
struct Feeding {
  Callbacks callbacks;
  std::size_t channels = 2;
  // Read by RtStream's destructor to judge whether JACK has stopped calling; relaxed order is
  // enough for a lone timestamp.
  std::atomic<int64_t> last_ns{0};  // steady clock of the last callback
};

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// `out` holds frames × channels interleaved floats, since the stream opens as RTAUDIO_FLOAT32 with
// the device's channel count: 480 stereo frames are 960 floats. Returning 0 keeps the stream
// running.
int on_data(void* out, void* /*in*/, unsigned int frames, double /*time*/,
            RtAudioStreamStatus /*status*/, void* user) {
  auto* f = static_cast<Feeding*>(user);
  // Stamped before the failed check, so a failed stream that keeps calling still counts as alive.
  f->last_ns.store(steady_ns(), std::memory_order_relaxed);
  const std::span<float> buffer(static_cast<float*>(out), frames * f->channels);
  // A failed stream's thread may keep calling at once (a write to a vanished server returns at
  // once): it must not drain the ring and run the clock ahead.
  if (f->callbacks.failed && f->callbacks.failed->load(std::memory_order_relaxed)) {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    return 0;
  }
  f->callbacks.pull(buffer, f->channels);
  return 0;
}

class RtStream final : public Stream {
 public:
  RtStream(std::unique_ptr<RtAudio> rt, std::unique_ptr<Feeding> feeding)
      : rt_(std::move(rt)), feeding_(std::move(feeding)) {}
  // The flag is unregistered only while it is still this stream's, leaving a newer stream's flag
  // in place.
  ~RtStream() override {
    {
      std::lock_guard<std::mutex> lock(running().lock);
      if (running().failed == feeding_->callbacks.failed) running().failed.reset();
    }
    // Errors while closing are collected and dropped, neither printed nor marking a flag.
    const Catching quiet;
    // A JACK server that shuts down makes the library close the stream on a thread of its own;
    // closing it here as well would close the client twice. A stream whose callbacks stopped is
    // given that time first.
    if (rt_->getCurrentApi() == RtAudio::UNIX_JACK &&
        steady_ns() - feeding_->last_ns.load(std::memory_order_relaxed) > SILENT_NS) {
      // Waits up to 200 × 50 ms = 10 s for the library to close the stream itself.
      for (int i = 0; i < 200 && rt_->isStreamOpen(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    // abortStream stops at once without playing out queued audio; library errors here are ignored.
    try {
      if (rt_->isStreamRunning()) rt_->abortStream();
      if (rt_->isStreamOpen()) rt_->closeStream();
    } catch (const RtAudioError&) {
    }
  }
  RtStream(const RtStream&) = delete;
  RtStream& operator=(const RtStream&) = delete;

 private:
  std::unique_ptr<RtAudio> rt_;
  // The data callback reaches this Feeding, so it must outlive the stream; the destructor body
  // closes the stream before the members go.
  std::unique_ptr<Feeding> feeding_;
};

// RtAudio on `host`; Auto: JACK when a server runs, else the sound server when one answers,
// else ALSA.
std::unique_ptr<RtAudio> open_host(Host host) {
  // Probing hosts reports errors that would otherwise print.
  const Catching quiet;
  auto make = [](RtAudio::Api api) -> std::unique_ptr<RtAudio> {
    try {
      auto rt = std::make_unique<RtAudio>(api);
      // An instance whose current API differs from the one asked for counts as not opened.
      if (rt->getCurrentApi() != api) return nullptr;
      rt->showWarnings(false);  // the library's own lines on standard error, at every probe
      return rt;
    } catch (const RtAudioError&) {
      return nullptr;
    }
  };
  switch (host) {
    case Host::Jack: return make(RtAudio::UNIX_JACK);
    case Host::Pulse: return make(RtAudio::LINUX_PULSE);
    case Host::Alsa: return make(RtAudio::LINUX_ALSA);
    case Host::Auto: break;
  }
  // JACK and the sound server are taken only when they list a device; one whose count throws is
  // skipped. ALSA comes last and is returned even if it fails (null).
  for (RtAudio::Api api : {RtAudio::UNIX_JACK, RtAudio::LINUX_PULSE}) {
    std::unique_ptr<RtAudio> rt = make(api);
    try {
      if (rt && rt->getDeviceCount() > 0) return rt;
    } catch (const RtAudioError&) {
    }
  }
  return make(RtAudio::LINUX_ALSA);
}

// The default output device's configuration.
struct Config {
  unsigned int device = 0;
  std::string name;
  unsigned int channels = 0;
  // The preferred rate, else the last listed rate; it stays 0 when neither exists, which rate()
  // reports as NO_DEVICE.
  unsigned int rate = 0;
  bool float32 = false;
  std::string format;  // the native format's short name when it is not F32
};

// The first flag found in this order wins: a device offering I16 and I32 reads I16. U8 is the
// fallback; it is called only when F32 is absent.
const char* short_name(RtAudioFormat formats) {
  if (formats & RTAUDIO_SINT16) return "I16";
  if (formats & RTAUDIO_SINT24) return "I24";
  if (formats & RTAUDIO_SINT32) return "I32";
  if (formats & RTAUDIO_SINT8) return "I8";
  if (formats & RTAUDIO_FLOAT64) return "F64";
  return "U8";
}

verra::Result<Config> default_config(RtAudio& rt) {
  Catching said;
  try {
    if (rt.getDeviceCount() == 0) return verra::err(NO_DEVICE);
    Config c;
    c.device = rt.getDefaultOutputDevice();
    const RtAudio::DeviceInfo info = rt.getDeviceInfo(c.device);
    // An error the library reported while probing takes precedence over the probe's own flags.
    if (const Said* e = said.error()) return verra::err(library_text(Stage::Config, e->type, e->text));
    // An unprobed device or one without output channels reads as an unsupported stream type.
    if (!info.probed || info.outputChannels == 0) {
      return verra::err(library_text(Stage::Config, RtAudioError::INVALID_PARAMETER, ""));
    }
    c.name = info.name;
    c.channels = info.outputChannels;
    c.rate = info.preferredSampleRate;
    if (c.rate == 0 && !info.sampleRates.empty()) c.rate = info.sampleRates.back();
    c.float32 = (info.nativeFormats & RTAUDIO_FLOAT32) != 0;
    if (!c.float32) c.format = short_name(info.nativeFormats);
    return c;
  } catch (const RtAudioError& e) {
    return verra::err(library_text(Stage::Config, e.getType(), e.getMessage()));
  }
}

// Busy is recognised only by these substrings in the library's text.
bool names_busy(const std::string& text) {
  return text.find("Device or resource busy") != std::string::npos ||
         text.find("EBUSY") != std::string::npos;
}

}  // namespace

// `kind` is cast back to RtAudioError::Type; any case not matched below keeps the library's own
// text after a fixed prefix.
std::string library_text(Stage stage, int kind, const std::string& text) {
  const auto type = static_cast<RtAudioError::Type>(kind);
  if (type == RtAudioError::INVALID_DEVICE || type == RtAudioError::NO_DEVICES_FOUND) {
    return stage == Stage::Play
               ? "the device associated with the stream is no longer available"
               : "The requested device is no longer available. For example, it has been unplugged.";
  }
  if (stage == Stage::Config && type == RtAudioError::INVALID_PARAMETER) {
    return "The requested stream type is not supported by the device.";
  }
  if (stage == Stage::Build && type == RtAudioError::INVALID_PARAMETER) {
    return "The requested stream configuration is not supported by the device.";
  }
  if (stage == Stage::Build && type == RtAudioError::INVALID_USE) {
    return "The requested device does not support this capability (invalid argument)";
  }
  return "A backend-specific error has occurred: " + text;
}

// Empty when the device is acceptable. Format is checked before rate: a device at 48000 Hz asked
// for 44100 gives "{name} plays at 48000 Hz, not " and the requested rate as fmt_msg writes it.
std::string config_refusal(const std::string& name, unsigned int device_rate, bool float32,
                           const std::string& format, double rate) {
  if (!float32) return "unsupported output sample format " + format;
  if (static_cast<double>(device_rate) != rate) {
    return name + " plays at " + std::to_string(device_rate) + " Hz, not " + verra::fmt_msg(rate);
  }
  return {};
}

std::string build_failure(const std::string& name, int kind, const std::string& text) {
  if (names_busy(text)) return name + ": in use by another program in exclusive mode";
  return library_text(Stage::Build, kind, text);
}

// Opens a fresh host on every call and drops it after reading the default device's rate.
verra::Result<double> rate(Host host) {
  std::unique_ptr<RtAudio> rt = open_host(host);
  if (!rt) return verra::err(NO_DEVICE);
  verra::Result<Config> c = default_config(*rt);
  if (!c) return verra::err(c.error());
  if (c->rate == 0) return verra::err(NO_DEVICE);
  return static_cast<double>(c->rate);
}

// Each build opens its own host; the stream plays at the device's rate, so a different requested
// rate is refused rather than converted.
Builder rtaudio_builder(double rate, Host host) {
  return [rate, host](const Callbacks& callbacks) -> verra::Result<Built> {
    std::unique_ptr<RtAudio> rt = open_host(host);
    if (!rt) return verra::err(NO_DEVICE);
    verra::Result<Config> c = default_config(*rt);
    if (!c) return verra::err(c.error());
    const std::string refused = config_refusal(c->name, c->rate, c->float32, c->format, rate);
    if (!refused.empty()) return verra::err(refused);
    auto feeding = std::make_unique<Feeding>();
    feeding->callbacks = callbacks;
    feeding->channels = c->channels;
    RtAudio::StreamParameters params;
    params.deviceId = c->device;
    params.nChannels = c->channels;
    RtAudio::StreamOptions options;
    options.streamName = STREAM_NAME;
    // The sound server's host takes no buffer size of 0, and without a count of buffers it
    // keeps two seconds queued: it is asked for 10 ms at a time, four deep.
    const bool pulse = rt->getCurrentApi() == RtAudio::LINUX_PULSE;
    // For the sound server, 48000 / 100 = 480 frames per period; 0 leaves the choice to other
    // hosts, and openStream may rewrite `frames`.
    unsigned int frames = pulse ? c->rate / 100 : 0;
    if (pulse) options.numberOfBuffers = PULSE_BUFFERS;
    {
      Catching said;
      std::string failure;
      try {
        rt->openStream(&params, nullptr, RTAUDIO_FLOAT32, c->rate, &frames, on_data, feeding.get(),
                       &options, on_error);
      } catch (const RtAudioError& e) {
        // A thrown error is stored like a reported one so that one check covers both.
        said.said.push_back(Said{e.getType(), e.getMessage()});
      }
      const Said* e = said.error();
      if (e != nullptr || !rt->isStreamOpen()) {
        // A stream left closed with nothing reported fails as UNSPECIFIED with empty text.
        return verra::err(build_failure(c->name, e != nullptr ? e->type : RtAudioError::UNSPECIFIED,
                                        e != nullptr ? e->text : std::string()));
      }
    }
    {
      std::lock_guard<std::mutex> lock(running().lock);
      // Registered after the open succeeds and before the start, so errors while playing find this
      // stream's flag.
      running().failed = callbacks.failed;
    }
    RtAudio* library = rt.get();
    // Wrapped before starting, so a failed start returns and the destructor closes the opened
    // stream and unregisters the flag.
    auto stream = std::make_unique<RtStream>(std::move(rt), std::move(feeding));
    {
      Catching said;
      try {
        library->startStream();
      } catch (const RtAudioError& e) {
        said.said.push_back(Said{e.getType(), e.getMessage()});
      }
      if (const Said* e = said.error()) return verra::err(library_text(Stage::Play, e->type, e->text));
      if (!library->isStreamRunning()) {
        return verra::err(library_text(Stage::Play, RtAudioError::UNSPECIFIED, ""));
      }
    }
    return Built{std::move(stream), c->name};
  };
}

player::DeviceOutput shared_output(Host host) {
  player::DeviceOutput out;
  out.rate = [host] { return rate(host); };
  out.open = [host](player::OutputRequest request) -> std::unique_ptr<player::OutputHandle> {
    // The rate is read before `request` is moved, since argument evaluation order is unspecified.
    const double r = request.rate;
    return start(std::move(request), rtaudio_builder(r, host));
  };
  return out;
}

}  // namespace fretverra::shared_out
