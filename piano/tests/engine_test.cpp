// The piano engine's construction, room, key and pedal state and look-ahead.
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "dsp/reverb_irs.h"
#include "piano/dsp/body.h"
#include "piano/stream/synth/engine.h"
#include "testing/env_var.h"

namespace ivorykit::stream::synth {
namespace {

namespace fs = std::filesystem;
using midi::EventKind;
using verra::testing::EnvVar;

// Every engine of these tests keeps its body cache in a folder of its own.
class PianoEngine : public ::testing::Test {
 protected:
  // The process id in the folder name keeps concurrently running test processes from sharing, or
  // deleting, each other's cache.
  fs::path root = fs::path(::testing::TempDir()) / ("ivory_engine_cache_" + std::to_string(::getpid()));
  // Points XDG_CACHE_HOME at the per-process folder for as long as the fixture lives, so every
  // cache file the engine writes lands under root.
  EnvVar home{"XDG_CACHE_HOME", root.string()};
  // Removing the folder after each test means the next test starts with an empty cache.
  ~PianoEngine() override { fs::remove_all(root); }
};

// Each name is checked with EXPECT rather than ASSERT, so a rejected name records a failure naming
// it and the rest of the set is still built and returned.
params::Params with(std::initializer_list<std::pair<const char*, double>> values) {
  params::Params p;
  for (const auto& [name, v] : values) EXPECT_TRUE(p.set(name, v).ok()) << name;
  return p;
}

SynthEngine build(const params::Params& p, QualityLevel q = QualityLevel::Draft,
                  std::optional<pluck::PluckSetup> pl = std::nullopt, std::uint64_t seed = 3) {
  // Rate is fixed at 48000 and the seed defaults to 3; later tests check both values on the built
  // engine.
  return SynthEngine::new_with(p, 48000.0, q, seed, std::move(pl));
}

// The table shows how quality and two parameters decide the settings. At Final, a body response
// exists when even_keys or regulation is nonzero, and feed_mode is 1 only when even_keys is 1.
// Draft and Regular never get a response or a bank.
TEST_F(PianoEngine, QualityDecidesNoteSettingsAndBodyResponse) {
  struct Case {
    QualityLevel q;
    double even_keys, regulation;
    NoteSettings settings;
    bool response;
    std::uint32_t feed_mode;
  };
  const Case cases[] = {
      {QualityLevel::Draft, 1, 1, {24, 2, false}, false, 0},
      {QualityLevel::Regular, 1, 1, {24, 2, true}, false, 0},
      {QualityLevel::Final, 1, 1, {160, 3, true}, true, 1},
      {QualityLevel::Final, 1, 0, {160, 3, true}, true, 1},
      {QualityLevel::Final, 0, 0.5, {160, 3, true}, true, 0},
      {QualityLevel::Final, 0, 0, {160, 3, true}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(render::debug_name(c.q)) + " even " + std::to_string(c.even_keys) +
                 " regulation " + std::to_string(c.regulation));
    const SynthEngine e =
        build(with({{"even_keys", c.even_keys}, {"regulation", c.regulation}}), c.q);
    // NoteSettings compares as a whole; Draft and Regular differ only in the third flag.
    EXPECT_EQ(e.note_context, c.settings);
    EXPECT_EQ(e.body_response != nullptr, c.response);
    EXPECT_EQ(e.feed_mode, c.feed_mode);
    EXPECT_EQ(e.level_law != nullptr, c.response);  // regulation_model 1 with a response
    EXPECT_EQ(e.bank.has_value(), c.q == QualityLevel::Final);
    // A freshly built engine has counted no strikes, has no velocity gains on and reports idle.
    EXPECT_EQ(e.velocity_gains_on, 0u);
    EXPECT_EQ(e.strikes, 0u);
    EXPECT_TRUE(e.idle());
    if (e.body_response) {
      // Both spectra hold 2^16 + 1 = 65537 entries.
      EXPECT_EQ(e.body_response->full_left.size(), 65536u + 1u);
      EXPECT_EQ(e.body_response->full_power.size(), 65536u + 1u);
    }
  }
  // Final quality builds four times as many body modes as the other two levels.
  EXPECT_EQ(body_mode_count(QualityLevel::Draft), 80u);
  EXPECT_EQ(body_mode_count(QualityLevel::Regular), 80u);
  EXPECT_EQ(body_mode_count(QualityLevel::Final), 320u);
}

TEST_F(PianoEngine, FieldsReadFromTheResolvedSet) {
  const SynthEngine d = build(params::Params{});
  EXPECT_FLOAT_EQ(d.output_gain, 0.08f);
  EXPECT_FALSE(d.eq);
  EXPECT_FALSE(d.room);
  EXPECT_EQ(d.rate, 48000.0);
  EXPECT_EQ(d.seed, 3u);
  // Exact float equality is used here, so any change in how feed_gain is derived shows up.
  EXPECT_EQ(d.feed_gain, 1.1885022f);
  // One-pole smoothing coefficient 1 - exp(-1/(tau*rate)). With tau 0.07 s at 48 kHz, tau*rate is
  // 3360 samples and the coefficient is about 2.98e-4. The fast glide's 0.008 s gives 384 samples,
  // about 2.6e-3.
  EXPECT_FLOAT_EQ(d.glide, float(1.0 - std::exp(-1.0 / (0.07 * 48000.0))));
  EXPECT_FLOAT_EQ(d.fast_glide, float(1.0 - std::exp(-1.0 / (0.008 * 48000.0))));
  // damper_drop is in dB and is turned into an amplitude factor by 10^(-dB/20).
  EXPECT_FLOAT_EQ(d.damper_base, float(std::pow(10.0, -params::Params{}.get("damper_drop") / 20.0)));
  // Work buffers are one 1024-sample block long and start zeroed.
  EXPECT_EQ(d.buffers.fade_work, std::vector<float>(1024, 0.0f));
  EXPECT_EQ(d.buffers.direct_left.size(), 1024u);
  // The model keeps the resolved default set, and it must also equal that set resolved a second
  // time.
  EXPECT_EQ(d.model->params, params::Params{}.resolved().resolved());
  const dsp::LowCut cut = dsp::LowCut::at(48000.0);
  // The coefficients are stored in the order b0, b1, b2, a1, a2, the same order as dsp::LowCut at
  // the engine rate.
  EXPECT_EQ(d.low_cut, (LowCutCoefficients{cut.b0, cut.b1, cut.b2, cut.a1, cut.a2}));
  EXPECT_NEAR(d.low_cut[0], 0.9726, 1e-3);  // a 300 Hz high-pass passes the top

  struct Case {
    double cutoff;
    float floor;
  };
  // At -90 dB or below the release floor is exactly 0. Above that it is 10^(cutoff/20), so -89.9
  // gives about 3.2e-5 and -40 gives 0.01.
  for (const Case c : {Case{-90.0, 0.0f}, Case{-89.9, float(std::pow(10.0, -89.9 / 20.0))}, Case{-40.0, 0.01f}}) {
    const auto p = with({{"release_cutoff", c.cutoff}});
    EXPECT_FLOAT_EQ(build(p).release_floor, c.floor) << c.cutoff;
  }
  // Only gain moves output_gain here: +6 dB multiplies 0.08 by about 1.995, giving about 0.16. The
  // three level parameters leave it unchanged.
  const SynthEngine loud =
      build(with({{"gain", 6.0}, {"piano_level", -2.0}, {"style_level", 1.0}, {"space_level", 1.0}}));
  EXPECT_FLOAT_EQ(loud.output_gain, float(0.08 * std::pow(10.0, 6.0 / 20.0)));
  const SynthEngine eq = build(with({{"eq_1k", 0.5}}));
  // Each EQ section gets its own four-value state, starting at zero.
  ASSERT_TRUE(eq.eq);
  EXPECT_FALSE(eq.eq->sections.empty());
  EXPECT_EQ(eq.eq->states.size(), eq.eq->sections.size());
  for (const auto& s : eq.eq->states) EXPECT_EQ(s, (std::array<double, 4>{}));
  // An eq_1k of 1e-7 is small enough that no EQ is built at all.
  EXPECT_FALSE(build(with({{"eq_1k", 1e-7}})).eq);
}

TEST_F(PianoEngine, Room) {
  // No reverb: no room, nothing generated.
  const std::size_t before = reverb::irs_cached();
  // A zero reverb amount builds no room, and the impulse-response cache count stays where it was.
  EXPECT_FALSE(build(with({{"reverb_amount", 0.0}})).room);
  EXPECT_EQ(reverb::irs_cached(), before);

  const SynthEngine e = build(with({{"reverb_amount", 1.0}, {"reverb_decay", 0.4}}));
  ASSERT_TRUE(e.room);
  // 9600 samples is 0.2 s at 48 kHz. The silence requirement is at least that and a whole number
  // of 1024-sample blocks.
  EXPECT_EQ(e.room->quiet_needed(), 9600u);
  EXPECT_GE(e.room->silence_needed(), 9600u);
  EXPECT_EQ(e.room->silence_needed() % 1024, 0u);
  // A room that has just been built is neither resting nor busy.
  EXPECT_FALSE(e.room->resting());
  EXPECT_FALSE(e.room->busy());

  // The settings handed to the generator.
  struct Case {
    double character;
    std::size_t index, responses;
  };
  // character is rounded to an index, so 0.5 gives 1 and 28.5 gives 29. In these cases indices 1
  // to 28 produce four responses, while 0, 29 and 64 produce two.
  for (const Case c : {Case{0, 0, 2}, Case{0.5, 1, 4}, Case{28, 28, 4}, Case{28.5, 29, 2},
                       Case{64, 64, 2}}) {
    SCOPED_TRACE(c.character);
    const auto spec = dsp::from_params(
        with({{"reverb_amount", 0.5}, {"reverb_character", c.character}, {"reverb_decay", 0.3}}));
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->character, c.index);
    // Predelay stays at 0.012 s whatever the character and decay.
    EXPECT_DOUBLE_EQ(spec->predelay, 0.012);
    EXPECT_EQ(spec->amount, 0.5);
    EXPECT_EQ(reverb::irs(*spec, 48000.0, 1)->responses.size(), c.responses);
  }

  // Amount is not part of the key; seed and rate are. The piano keeps its own cache.
  const std::size_t strings_before = fretverra_core::reverb::irs_cached();
  // The cache key covers the spec without its amount, plus seed and rate. Changing amount returns
  // the same result, while a different seed or rate does not.
  auto spec = *dsp::from_params(with({{"reverb_amount", 0.2}, {"reverb_decay", 0.3}}));
  const auto a = reverb::irs(spec, 48000.0, 5);
  spec.amount = 0.9;
  EXPECT_EQ(reverb::irs(spec, 48000.0, 5), a);
  EXPECT_NE(reverb::irs(spec, 48000.0, 6), a);
  EXPECT_NE(reverb::irs(spec, 44100.0, 5), a);
  // The piano cache never holds more than IRS_CACHE_SETS entries, and the strings cache it is
  // compared with is left untouched.
  EXPECT_LE(reverb::irs_cached(), fretverra_core::reverb::IRS_CACHE_SETS);
  EXPECT_EQ(fretverra_core::reverb::irs_cached(), strings_before);
}

TEST_F(PianoEngine, EventsChangeKeyAndPedalState) {
  SynthEngine e = build(params::Params{});
  // Maps a MIDI key to its slot: key 21 goes to slot 0 and key 108 to slot 87.
  auto at = [](std::uint8_t key) { return std::size_t(key - 21); };

  // Two downs and one up leave the key down; an up of a key not down stays at 0.
  e.apply(0, EventKind::key_down(60, 100));
  e.apply(0, EventKind::key_down(60, 90));
  e.apply(0, EventKind::key_up(60));
  EXPECT_EQ(e.down[at(60)], 1u);
  e.apply(0, EventKind::key_up(61));
  EXPECT_EQ(e.down[at(61)], 0u);
  // A velocity of 0 is still a key down.
  e.apply(0, EventKind::key_down(21, 0));
  EXPECT_EQ(e.down[0], 1u);

  // Sustain: capped at 127; the damper amount.
  struct Sus {
    std::uint8_t value, stored;
    double d;
  };
  // Pedal values above 127 are stored as 127. The damper amount is 1 with the pedal up, about
  // 0.030 at 64 and 0 fully down.
  for (const Sus s : {Sus{0, 0, 1.0}, Sus{64, 64, 0.030}, Sus{127, 127, 0.0}, Sus{200, 127, 0.0}}) {
    e.apply(0, EventKind::pedal(EventKind::Sustain, s.value));
    EXPECT_EQ(e.sustain_depth, s.stored);
    EXPECT_NEAR(e.damper(), s.d, 5e-4) << int(s.value);
  }
  EXPECT_EQ(damper_amount(127), 0.0);
  EXPECT_EQ(damper_amount(0), 1.0);

  // Sostenuto: captures the keys down at the press, not later ones, until lifted.
  e.apply(0, EventKind::key_down(64, 80));
  e.apply(0, EventKind::pedal(EventKind::Sostenuto, 100));
  e.apply(0, EventKind::key_up(60));
  e.apply(0, EventKind::key_up(64));
  e.apply(0, EventKind::key_down(67, 80));
  e.apply(0, EventKind::pedal(EventKind::Sostenuto, 127));  // already down: no new capture
  EXPECT_TRUE(e.sostenuto);
  EXPECT_TRUE(e.sostenuto_held[at(60)]);
  EXPECT_TRUE(e.sostenuto_held[at(64)]);
  EXPECT_TRUE(e.sostenuto_held[0]);
  EXPECT_FALSE(e.sostenuto_held[at(67)]);
  // Lifting the sostenuto clears every held flag, not only the ones it captured.
  e.apply(0, EventKind::pedal(EventKind::Sostenuto, 10));
  EXPECT_FALSE(e.sostenuto);
  for (bool h : e.sostenuto_held) EXPECT_FALSE(h);

  // Una corda.
  e.apply(0, EventKind::pedal(EventKind::UnaCorda, 64));
  EXPECT_TRUE(e.una_corda);
  e.apply(0, EventKind::pedal(EventKind::UnaCorda, 63));
  EXPECT_FALSE(e.una_corda);

  // Tag 5, tags above 5 and keys off the keyboard change nothing.
  const auto down = e.down;
  const auto held = e.sostenuto_held;
  const auto sustain = e.sustain_depth;
  // The inputs are tags 5, 6 and 255, keys 20 and 109 just off the 21 to 108 range, key 0 and key
  // 255. None of them may change any state.
  for (EventKind x : {EventKind::make(5, 60, 100), EventKind::make(6, 60, 100),
                      EventKind::make(255, 1, 1), EventKind::key_down(20, 100),
                      EventKind::key_down(109, 100), EventKind::key_up(0),
                      EventKind::key_down(255, 1)}) {
    e.apply(0, x);
    EXPECT_EQ(e.down, down);
    EXPECT_EQ(e.sostenuto_held, held);
    EXPECT_EQ(e.sustain_depth, sustain);
    EXPECT_FALSE(e.una_corda);
  }
}

TEST_F(PianoEngine, QueueHarmonicsAndIdle) {
  SynthEngine e = build(params::Params{});
  // An offset past the block is clamped to its last sample, 1023. Queued entries keep their
  // arrival order rather than being sorted by offset.
  e.event(5000, EventKind::key_down(60, 100));
  e.event(3, EventKind::key_up(60));
  ASSERT_EQ(e.queue.size(), 2u);
  EXPECT_EQ(e.queue[0].first, 1023u);
  EXPECT_EQ(e.queue[1].first, 3u);
  // Slot 39 is key 60; events only change key state when they are performed, not when they are
  // queued.
  EXPECT_EQ(e.down[39], 0u);  // queued, not yet performed
  EXPECT_TRUE(e.idle());

  e.set_harmonic(60, 40, 0, 2);
  e.set_harmonic(62, 45, 1, 3);
  e.set_harmonic(64, 50, 2, 4);
  // Setting the same key and values again does not add a fourth entry. The old one is removed and
  // the new one, with its last value 5, goes to the end.
  e.set_harmonic(60, 40, 0, 5);
  ASSERT_EQ(e.harmonics.size(), 3u);
  EXPECT_EQ(e.harmonics[0], (Harmonic{1, 62, 45, 3}));
  EXPECT_EQ(e.harmonics[1], (Harmonic{2, 64, 50, 4}));
  EXPECT_EQ(e.harmonics[2], (Harmonic{0, 60, 40, 5}));
}

// Compares the recipe field by field, so a mismatch names the field that differs.
void expect_same_recipe(const model::NoteSpec& a, const model::NoteSpec& b) {
  EXPECT_EQ(a.partials, b.partials);
  EXPECT_EQ(a.strand_of, b.strand_of);
  EXPECT_EQ(a.noise, b.noise);
  EXPECT_EQ(a.noise_cutoff, b.noise_cutoff);
  EXPECT_EQ(a.noise_time, b.noise_time);
  EXPECT_EQ(a.attack_left, b.attack_left);
  EXPECT_EQ(a.attack_right, b.attack_right);
  EXPECT_EQ(a.attack_time, b.attack_time);
  EXPECT_EQ(a.onset_time, b.onset_time);
  EXPECT_EQ(a.knock_level, b.knock_level);
  EXPECT_EQ(a.knock_time, b.knock_time);
  EXPECT_EQ(a.impact_level, b.impact_level);
  EXPECT_EQ(a.rise_time, b.rise_time);
  EXPECT_EQ(a.impact_time, b.impact_time);
  EXPECT_EQ(a.pan, b.pan);
  EXPECT_EQ(a.damper, b.damper);
}

TEST_F(PianoEngine, LookAheadNumbersAndPreparesAnnouncements) {
  pluck::PluckSetup pl;
  pl.open_notes = {40, 45, 50, 55, 59, 64};
  pl.stiffness.assign(6, 1e-4);
  SynthEngine plucked = build(params::Params{}, QualityLevel::Draft, pl);
  // An engine with a pluck setup never creates a look-ahead, however many keys are announced.
  for (int i = 0; i < 10; ++i) plucked.prefetch(60, 100);
  EXPECT_FALSE(plucked.ahead);

  SynthEngine e = build(params::Params{});
  // Announcement sequence numbers start from the strike count at the first announcement, here 10.
  e.strikes = 10;
  e.prefetch(60, 100);
  ASSERT_TRUE(e.ahead);
  EXPECT_EQ(e.ahead->workers(), 4u);
  e.apply(0, EventKind::pedal(EventKind::UnaCorda, 100));
  e.prefetch(60, 100);  // the same key and velocity again: its own sequence and recipe
  e.prefetch(72, 30);
  // After the first announcement, sequences run on from the look-ahead's own count (12, then 13),
  // not from strikes.
  e.strikes = 11;
  e.prefetch(48, 127);
  EXPECT_EQ(e.ahead->workers(), 4u);
  ASSERT_EQ(e.ahead->announced.size(), 4u);
  const Announcement want[] = {{60, 100, false, 10}, {60, 100, true, 11}, {72, 30, true, 12},
                               {48, 127, true, 13}};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(e.ahead->announced[i], want[i]);

  // Every recipe arrives and equals the strike's own computation for the same inputs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  Prepared r;
  while (e.ahead->kept.size() < 4 && e.ahead->receive_until(deadline, r)) e.ahead->keep(std::move(r));
  ASSERT_EQ(e.ahead->kept.size(), 4u);
  for (const Announcement& a : want) {
    SCOPED_TRACE(a.sequence);
    // The recipe depends on note_seed(seed, sequence), which is why the same key and velocity
    // under sequences 10 and 11 are computed separately.
    const model::NoteSpec own = e.model->note_touched(
        a.key, a.velocity, a.una_corda, e.note_context, note_seed(e.seed, a.sequence), std::nullopt, 1);
    expect_same_recipe(e.ahead->kept.at(a.sequence), own);
  }
  model::NoteSpec taken;
  // take removes the recipe, so a second take of sequence 12 fails.
  EXPECT_TRUE(e.ahead->take(12, taken));
  EXPECT_FALSE(e.ahead->take(12, taken));
  // drop_below(13) discards 10 and 11; 12 has already been taken, so only 13 is left.
  e.ahead->drop_below(13);
  ASSERT_EQ(e.ahead->kept.size(), 1u);
  EXPECT_EQ(e.ahead->kept.begin()->first, 13u);
}

TEST_F(PianoEngine, At128OutstandingFurtherAnnouncementsAreIgnored) {
  SynthEngine e = build(params::Params{});
  // Keys cycle through 21 to 108, and with strikes at 0 the sequences run 0 to 127.
  for (int i = 0; i < 128; ++i) e.prefetch(std::uint8_t(21 + i % 88), 64);
  ASSERT_EQ(e.ahead->announced.size(), 128u);
  EXPECT_EQ(e.ahead->announced.back().sequence, 127u);
  // The 129th announcement is ignored and uses up no sequence number.
  e.prefetch(60, 64);
  EXPECT_EQ(e.ahead->announced.size(), 128u);
  EXPECT_EQ(e.ahead->announced.back().sequence, 127u);
  // Dropping the engine here, with requests still queued and recipes being computed, closes
  // the channels and joins all four workers (the test would hang otherwise).
}

TEST_F(PianoEngine, DroppingTheEngineEndsItsWorkersWhileTheyCompute) {
  std::weak_ptr<const model::Model> watch;
  {
    SynthEngine e = build(params::Params{}, QualityLevel::Final);
    watch = e.model;
    // Forty announcements, keys 30 to 69, keep the workers busy while the engine is moved and then
    // dropped.
    for (int i = 0; i < 40; ++i) e.prefetch(std::uint8_t(30 + i), 100);
    SynthEngine moved = std::move(e);  // the workers hold no pointer into the engine
    // Dropped once a recipe has come back: the workers are at the rest.
    Prepared first;
    ASSERT_TRUE(moved.ahead->receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(60),
                                           first));
  }
  // The model is freed only once every worker has released its shared reference.
  EXPECT_TRUE(watch.expired()) << "a worker still holds the model";
}

// Joins the raw bytes of the body response, the model's gains and detunings and the output gain.
// Two equal strings mean the built engines are bitwise identical.
std::string fingerprint(const SynthEngine& e) {
  std::string out;
  auto add = [&](const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); };
  const auto& b = *e.body_response;
  add(b.full_left.data(), b.full_left.size() * sizeof(b.full_left[0]));
  add(b.full_right.data(), b.full_right.size() * sizeof(b.full_right[0]));
  add(b.body_power.data(), b.body_power.size() * sizeof(float));
  add(e.model->key_gain.data(), e.model->key_gain.size() * sizeof(double));
  for (const auto& d : e.model->unison_cents) add(d.data(), d.size() * sizeof(double));
  // Only the gain half of each board_gain pair goes into the fingerprint.
  for (const auto& [l, g] : e.model->board_gain) add(&g, sizeof g);
  add(&e.output_gain, sizeof e.output_gain);
  return out;
}

TEST_F(PianoEngine, FourEnginesBuiltAtOnceEqualOneBuiltAlone) {
  const params::Params p = with({{"reverb_amount", 0.3}, {"reverb_decay", 0.3}, {"seed", 12.0}});
  const std::string alone = fingerprint(build(p, QualityLevel::Final, std::nullopt, 9));
  // Emptying the cache makes all four threads find no cache and write it at the same time.
  fs::remove_all(root);  // the four meet an empty cache and write it at once
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { got[i] = fingerprint(build(p, QualityLevel::Final, std::nullopt, 9)); });
  for (auto& t : threads) t.join();
  // A mismatch reports only false, not the long byte strings.
  for (const auto& g : got) EXPECT_TRUE(g == alone);
}

}  // namespace
}  // namespace ivorykit::stream::synth
