/*
 * Plays stereo through an ALSA hw: device taken for this program alone, at an exact rate and in
 * the finest sample kind the card accepts. open narrows the hardware parameters to that rate and
 * format and sets two periods of the smallest size. Its software parameters make the stream start
 * only when AlsaPcm::start has filled the buffer with silence, and stop on underrun. AlsaPcm then
 * waits for room and writes a period at a time. rate asks choose_rate which rates pass the same
 * checks, volume_element finds the mixer control AlsaVolume reads, and exclusive_output joins
 * these into a player::DeviceOutput on the first sound card.
 */
#include "app/devices/alsa_exclusive.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace fretverra::wasapi {

namespace {

struct PcmCloser {
  void operator()(snd_pcm_t* p) const { snd_pcm_close(p); }
};
using PcmPtr = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

HwParams hw_params() {
  snd_pcm_hw_params_t* p = nullptr;
  // Allocation failure gives a null pointer, which each caller turns into an error.
  if (snd_pcm_hw_params_malloc(&p) < 0) return nullptr;
  return HwParams(p);
}

// Stereo interleaved at exactly `rate`, no resampling; false when the device cannot.
bool stereo_at(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, uint32_t rate) {
  // snd_pcm_hw_params_any restarts from the full space on each call, so one hw can test rate after
  // rate without earlier choices narrowing it. Resampling is turned off before the rate is set, so
  // only rates the hardware runs natively pass.
  return snd_pcm_hw_params_any(pcm, hw) >= 0 && snd_pcm_hw_params_set_rate_resample(pcm, hw, 0) >= 0 &&
         snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
         snd_pcm_hw_params_set_channels(pcm, hw, 2) >= 0 &&
         snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) >= 0;
}

// The significant bits of `format` in `hw` (0 when the device does not say).
int significant_bits(snd_pcm_t* pcm, const snd_pcm_hw_params_t* hw, snd_pcm_format_t format) {
  // A copy is narrowed, so the caller's hw still allows every format. Allocation or format failure
  // gives -1, which neither the Int32 nor the Int24In32 test accepts.
  HwParams copy = hw_params();
  if (!copy) return -1;
  snd_pcm_hw_params_copy(copy.get(), hw);
  if (snd_pcm_hw_params_set_format(pcm, copy.get(), format) < 0) return -1;
  return snd_pcm_hw_params_get_sbits(copy.get());
}

// The ALSA format of a kind in `hw`, if the device takes it; `low` for a card whose 24 bits sit
// in the low bits of their word.
struct Taken {
  snd_pcm_format_t format;
  bool low = false;
};
std::optional<Taken> take(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, SampleKind kind) {
  // snd_pcm_hw_params_test_format returns 0 when the format is allowed and leaves hw unchanged.
  auto ok = [&](snd_pcm_format_t f) { return snd_pcm_hw_params_test_format(pcm, hw, f) == 0; };
  switch (kind) {
    case SampleKind::Float32:
      if (ok(SND_PCM_FORMAT_FLOAT_LE)) return Taken{SND_PCM_FORMAT_FLOAT_LE};
      break;
    case SampleKind::Int32:
      if (ok(SND_PCM_FORMAT_S32_LE)) {
        // A 32-bit word counts as full Int32 only when all its bits are significant or the device
        // gives no count; a card reporting 24 falls to Int24In32, with the same S32_LE format.
        const int bits = significant_bits(pcm, hw, SND_PCM_FORMAT_S32_LE);
        if (bits == 0 || bits == 32) return Taken{SND_PCM_FORMAT_S32_LE};
      }
      break;
    case SampleKind::Int24In32:
      if (ok(SND_PCM_FORMAT_S32_LE) && significant_bits(pcm, hw, SND_PCM_FORMAT_S32_LE) == 24) {
        return Taken{SND_PCM_FORMAT_S32_LE};
      }
      // S24_LE holds 24 bits in the low bytes of a 32-bit word, which low records.
      if (ok(SND_PCM_FORMAT_S24_LE)) return Taken{SND_PCM_FORMAT_S24_LE, true};
      break;
    case SampleKind::Int24Packed:
      if (ok(SND_PCM_FORMAT_S24_3LE)) return Taken{SND_PCM_FORMAT_S24_3LE};
      break;
    case SampleKind::Int16:
      if (ok(SND_PCM_FORMAT_S16_LE)) return Taken{SND_PCM_FORMAT_S16_LE};
      break;
  }
  return std::nullopt;
}

std::optional<SampleKind> finest_of(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw) {
  return finest([&](SampleKind k) { return take(pcm, hw, k).has_value(); });
}

// Opens the PCM for playback without waiting for a device another program holds.
verra::Result<PcmPtr> open_pcm(const Card& card, uint32_t rate) {
  snd_pcm_t* raw = nullptr;
  // SND_PCM_NONBLOCK makes a busy device fail with EBUSY at once; open later switches back to
  // blocking writes.
  const int e = snd_pcm_open(&raw, card.pcm.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (e == -EINVAL) {  // a device name that names nothing, not a refused rate
    return verra::err(card.name + ": exclusive mode failed (" + system_error(e) + ")");
  }
  if (e < 0) return verra::err(open_error(card.name, rate, e));
  return PcmPtr(raw);
}

// One open hw: stream, written a period at a time after each wait.
class AlsaPcm final : public Pcm {
 public:
  AlsaPcm(PcmPtr pcm, std::size_t frame_bytes, snd_pcm_uframes_t buffer)
      : pcm_(std::move(pcm)), silence_(buffer * frame_bytes, 0), buffer_(buffer) {}
  // Dropping discards frames still queued instead of playing them out.
  ~AlsaPcm() override { snd_pcm_drop(pcm_.get()); }

  bool start() override {
    // A stream already prepared is not prepared again. The buffer is filled before the start,
    // since the start threshold set in open keeps writes from starting it.
    if (snd_pcm_state(pcm_.get()) != SND_PCM_STATE_PREPARED && snd_pcm_prepare(pcm_.get()) < 0) {
      return false;
    }
    const snd_pcm_sframes_t w = snd_pcm_writei(pcm_.get(), silence_.data(), buffer_);
    if (w < 0) return false;
    return snd_pcm_start(pcm_.get()) >= 0;
  }
  Io wait(int ms) override {
    const int r = snd_pcm_wait(pcm_.get(), ms);
    if (r > 0) return Io::Ok;
    if (r == 0) return Io::Timeout;
    // EPIPE is an underrun and ESTRPIPE a suspend; both are reported as Xrun so that the caller
    // can recover.
    return r == -EPIPE || r == -ESTRPIPE ? Io::Xrun : Io::Failed;
  }
  Io write(std::span<const uint8_t> bytes, uint32_t frames) override {
    const snd_pcm_sframes_t w = snd_pcm_writei(pcm_.get(), bytes.data(), frames);
    if (w >= 0) return Io::Ok;
    return w == -EPIPE || w == -ESTRPIPE ? Io::Xrun : Io::Failed;
  }
  bool recover() override {
    // The resume result is ignored because the prepare that follows is needed either way; start
    // then refills the buffer with silence.
    if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_SUSPENDED) (void)snd_pcm_resume(pcm_.get());
    return snd_pcm_prepare(pcm_.get()) >= 0 && start();
  }

 private:
  PcmPtr pcm_;
  std::vector<uint8_t> silence_;
  snd_pcm_uframes_t buffer_;
};

struct MixerCloser {
  void operator()(snd_mixer_t* m) const { snd_mixer_close(m); }
};
using MixerPtr = std::unique_ptr<snd_mixer_t, MixerCloser>;

// The mixer of `name` and its volume element, or none.
std::pair<MixerPtr, snd_mixer_elem_t*> volume_element(const std::string& name) {
  // Prefers an element named Master, then the first named PCM, then the first active element with
  // a playback volume.
  if (name.empty()) return {nullptr, nullptr};
  snd_mixer_t* raw = nullptr;
  if (snd_mixer_open(&raw, 0) < 0) return {nullptr, nullptr};
  MixerPtr mixer(raw);
  if (snd_mixer_attach(raw, name.c_str()) < 0 || snd_mixer_selem_register(raw, nullptr, nullptr) < 0 ||
      snd_mixer_load(raw) < 0) {
    return {nullptr, nullptr};
  }
  snd_mixer_elem_t* first = nullptr;
  snd_mixer_elem_t* pcm = nullptr;
  for (snd_mixer_elem_t* e = snd_mixer_first_elem(raw); e != nullptr; e = snd_mixer_elem_next(e)) {
    if (!snd_mixer_selem_is_active(e) || !snd_mixer_selem_has_playback_volume(e)) continue;
    const std::string n = snd_mixer_selem_get_name(e);
    // The mixer is returned with the element because the element belongs to it and is gone once it
    // is closed.
    if (n == "Master") return {std::move(mixer), e};
    if (n == "PCM" && pcm == nullptr) pcm = e;
    if (first == nullptr) first = e;
  }
  snd_mixer_elem_t* chosen = pcm != nullptr ? pcm : first;
  if (chosen == nullptr) return {nullptr, nullptr};
  return {std::move(mixer), chosen};
}

class AlsaVolume final : public VolumeReader {
 public:
  AlsaVolume(MixerPtr mixer, snd_mixer_elem_t* elem) : mixer_(std::move(mixer)), elem_(elem) {}

  std::optional<bool> muted() override {
    (void)snd_mixer_handle_events(mixer_.get());  // the first read of each pass takes news
    // Only the front-left channel is read; a switch reading 0 means muted.
    if (!snd_mixer_selem_has_playback_switch(elem_)) return std::nullopt;
    int on = 1;
    if (snd_mixer_selem_get_playback_switch(elem_, SND_MIXER_SCHN_FRONT_LEFT, &on) < 0) {
      return std::nullopt;
    }
    return on == 0;
  }
  std::optional<float> scalar() override {
    long lo = 0;
    long hi = 0;
    long v = 0;
    // hi <= lo is refused, so the division never divides by zero. Example: range 0..87 with value
    // 58 gives 58/87, about 0.667.
    if (snd_mixer_selem_get_playback_volume_range(elem_, &lo, &hi) < 0 || hi <= lo ||
        snd_mixer_selem_get_playback_volume(elem_, SND_MIXER_SCHN_FRONT_LEFT, &v) < 0) {
      return std::nullopt;
    }
    return static_cast<float>(static_cast<double>(v - lo) / static_cast<double>(hi - lo));
  }
  std::optional<float> db() override {
    long centi = 0;
    if (snd_mixer_selem_get_playback_dB(elem_, SND_MIXER_SCHN_FRONT_LEFT, &centi) < 0) {
      return std::nullopt;
    }
    // ALSA reports hundredths of a decibel: -1250 becomes -12.5.
    return static_cast<float>(centi) / 100.0f;
  }

 private:
  MixerPtr mixer_;
  snd_mixer_elem_t* elem_;
};

}  // namespace

verra::Result<Card> default_device() {
  int card = -1;
  // Starting from -1, snd_card_next gives the first card's index, or -1 when there is none.
  if (snd_card_next(&card) < 0 || card < 0) return verra::err("no audio output device");
  Card out;
  // Card 1 gives pcm "hw:1,0", its first device, and mixer "hw:1".
  out.pcm = "hw:" + std::to_string(card) + ",0";
  out.mixer = "hw:" + std::to_string(card);
  char* name = nullptr;
  if (snd_card_get_name(card, &name) >= 0 && name != nullptr) {
    out.name = name;
    std::free(name);  // NOLINT(cppcoreguidelines-no-malloc): ALSA's own allocation
  }
  return out;
}

std::string system_error(int err) {
  // Either sign is accepted: -16 and 16 both give snd_strerror's text followed by " (16)".
  const int code = err < 0 ? -err : err;
  return std::string(snd_strerror(-code)) + " (" + std::to_string(code) + ")";
}

std::string open_error(const std::string& name, uint32_t rate, int err) {
  // err is a negative ALSA code, so -err is compared with the positive errno values.
  switch (-err) {
    case EBUSY: return name + ": in use by another program in exclusive mode";
    case EACCES:
    case EPERM:
      return name +
             ": the device cannot be taken for this program alone (another program or the sound "
             "server holds it)";
    case EINVAL: return name + ": does not take " + std::to_string(rate) + " Hz in exclusive mode";
    default: return name + ": exclusive mode failed (" + system_error(err) + ")";
  }
}

verra::Result<Stream> open(const Card& card, uint32_t rate) {
  verra::Result<PcmPtr> opened = open_pcm(card, rate);
  if (!opened) return verra::err(opened.error());
  PcmPtr pcm = std::move(*opened);
  snd_pcm_t* p = pcm.get();
  HwParams hw = hw_params();
  if (!hw) return verra::err(open_error(card.name, rate, -ENOMEM));
  // Same text as open_error's EINVAL case, used for refusals found while narrowing the parameters.
  const std::string refused = card.name + ": does not take " + std::to_string(rate) +
                              " Hz in exclusive mode";
  if (!stereo_at(p, hw.get(), rate)) return verra::err(refused);
  const std::optional<SampleKind> kind = finest_of(p, hw.get());
  if (!kind) return verra::err(refused);
  // kind was chosen by finest_of with this same take test, so a format is found for it.
  const Taken taken = *take(p, hw.get(), *kind);
  int e = snd_pcm_hw_params_set_format(p, hw.get(), taken.format);
  unsigned periods = 2;
  // Two periods, then the smallest period size the device allows with them, keep the buffer short.
  if (e >= 0) e = snd_pcm_hw_params_set_periods_near(p, hw.get(), &periods, nullptr);
  snd_pcm_uframes_t period = 0;
  if (e >= 0) e = snd_pcm_hw_params_set_period_size_first(p, hw.get(), &period, nullptr);
  if (e >= 0) e = snd_pcm_hw_params(p, hw.get());
  if (e < 0) return verra::err(open_error(card.name, rate, e));
  snd_pcm_uframes_t buffer = 0;
  // The sizes the device settled on are read back; a period of 0 would leave nothing to write
  // after each wait.
  if (snd_pcm_hw_params_get_period_size(hw.get(), &period, nullptr) < 0 ||
      snd_pcm_hw_params_get_buffer_size(hw.get(), &buffer) < 0 || period == 0) {
    return verra::err(open_error(card.name, rate, -EINVAL));
  }

  snd_pcm_sw_params_t* sw = nullptr;
  e = snd_pcm_sw_params_malloc(&sw);
  if (e >= 0) {
    snd_pcm_uframes_t boundary = 0;
    e = snd_pcm_sw_params_current(p, sw);
    // avail_min of one period makes snd_pcm_wait return only when a whole period fits. A start
    // threshold at the boundary means writes never start the stream by themselves. A stop
    // threshold of the whole buffer stops it as an xrun once the buffer runs empty.
    if (e >= 0) e = snd_pcm_sw_params_set_avail_min(p, sw, period);
    if (e >= 0) e = snd_pcm_sw_params_get_boundary(sw, &boundary);
    if (e >= 0) e = snd_pcm_sw_params_set_start_threshold(p, sw, boundary);
    if (e >= 0) e = snd_pcm_sw_params_set_stop_threshold(p, sw, buffer);
    if (e >= 0) e = snd_pcm_sw_params(p, sw);
    snd_pcm_sw_params_free(sw);
  }
  // From here writes block until they have room.
  if (e >= 0) e = snd_pcm_nonblock(p, 0);
  if (e < 0) return verra::err(open_error(card.name, rate, e));

  Stream s;
  s.name = card.name;
  s.id = card.mixer;
  // buffer_frames reports one period, the amount written after each wait.
  s.buffer_frames = static_cast<uint32_t>(period);
  // When the card has no mixer element, volume is left to software.
  s.software_volume = volume_element(card.mixer).second == nullptr;
  s.kind = *kind;
  s.low_24 = taken.low;
  // Example: two periods of 256 frames give a 512-frame buffer, and a silence_ of 512 frames'
  // worth of bytes.
  s.pcm = std::make_unique<AlsaPcm>(std::move(pcm), frame_bytes(*kind), buffer);
  return s;
}

verra::Result<double> rate(const Card& card, double mix_rate) {
  // The rate passed here only reaches the error message when the open fails.
  verra::Result<PcmPtr> opened = open_pcm(card, static_cast<uint32_t>(mix_rate));
  if (!opened) return verra::err(opened.error());
  HwParams hw = hw_params();
  if (!hw) return verra::err(open_error(card.name, 0, -ENOMEM));
  snd_pcm_t* p = opened->get();
  return choose_rate(mix_rate, card.name, [&](uint32_t r) {
    // Each candidate rate is tested on the same open device and hw.
    return stereo_at(p, hw.get(), r) && finest_of(p, hw.get()).has_value();
  });
}

std::unique_ptr<VolumeReader> volume_reader(const std::string& mixer) {
  auto [m, elem] = volume_element(mixer);
  if (elem == nullptr) return nullptr;
  return std::make_unique<AlsaVolume>(std::move(m), elem);
}

Device alsa_device(std::function<verra::Result<Card>()> card) {
  Device d;
  // The card is looked up again at every open.
  d.open = [card = std::move(card)](uint32_t r) -> verra::Result<Stream> {
    verra::Result<Card> c = card();
    if (!c) return verra::err(c.error());
    return open(*c, r);
  };
  d.volume = [](const std::string& id) { return volume_reader(id); };
  return d;
}

player::DeviceOutput exclusive_output(std::function<verra::Result<double>()> mix_rate) {
  player::DeviceOutput out;
  out.rate = [mix_rate = std::move(mix_rate)]() -> verra::Result<double> {
    std::promise<verra::Result<double>> answer;
    std::future<verra::Result<double>> got = answer.get_future();
    // The answer is worked out on a thread of its own and joined at once; the captures by
    // reference stay valid because the join comes before the return.
    std::thread asker([&answer, &mix_rate] {
      verra::Result<Card> card = default_device();
      if (!card) {
        answer.set_value(verra::err(card.error()));
        return;
      }
      // Without a mix-rate function, or when it fails, 48000 Hz is offered to rate.
      verra::Result<double> mix = mix_rate ? mix_rate() : verra::err("");
      answer.set_value(rate(*card, mix ? *mix : 48000.0));
    });
    asker.join();
    // A future_error from get becomes an error text instead of an exception.
    try {
      return got.get();
    } catch (const std::future_error&) {
      return verra::err("the sound output could not be asked");
    }
  };
  out.open = [](player::OutputRequest request) -> std::unique_ptr<player::OutputHandle> {
    // Each request opens the first card afresh through alsa_device.
    return start(std::move(request), alsa_device(default_device));
  };
  return out;
}

}  // namespace fretverra::wasapi
