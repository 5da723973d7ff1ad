// The plug-in object in this process: the records behind its interfaces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "app/product.h"
#include "app/sound_args.h"
#include "dsp/loudness.h"
#include "engine/midi_file_reader.h"
#include "engine/render.h"
#include "plugin/factory.h"
#include "plugin/plugin.h"
#include "plugin/sound_text.h"
#include "plugin/tests/host_kit.h"
#include "plugin/tests/stereo_block.h"

namespace fretverra_vst {
namespace {

using namespace fretverra_vst::testing;

// Owns one Plugin for a test. The constructor also calls set_product and points FRETVERRA_HOME at
// a shared temporary folder. The destructor ends the object through its IComponent side, terminate
// before release, because release may drop the last reference.
struct Made {
  Plugin* p;
  Made() : p(new Plugin()) {
    set_product();
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "lowverra-vst-tests";
    std::filesystem::create_directories(home);
    // The 1 makes setenv replace any value already set, so every Made in the run uses this one
    // folder.
    setenv("FRETVERRA_HOME", home.c_str(), 1);
  }
  ~Made() {
    static_cast<vst::IComponent*>(p)->terminate();
    static_cast<vst::IComponent*>(p)->release();
  }
  vst::tresult setup(double rate, vst::int32 largest) {
    // Braced in the field order of ProcessSetup: process mode 0, 32-bit samples, the largest
    // block, then the rate.
    vst::ProcessSetup s{0, vst::kSample32, largest, rate};
    return p->setupProcessing(s);
  }
  // Follows the plug-in's own pointers down to the hosted app, so the reference is usable only
  // while p is alive.
  fretverra::live::App& app() { return *p->kept->kept->hosted.app; }
};

TEST(Plugin, HostLineAndRates) {
  Made m;
  HostApp studio(u"Studio");
  static_cast<vst::IComponent*>(m.p)->initialize(&studio);
  ASSERT_EQ(m.setup(48000.0, 512), vst::kResultOk);
  // With a named host and a nonzero largest block, the description has all three parts.
  EXPECT_EQ(m.app().host_description, "Studio, 48000 Hz, largest block 512");
  EXPECT_EQ(m.p->kept->kept->rate, 48000u);
  // 44100.5 Hz becomes 44101, and a largest block of 0 drops the block clause from the
  // description.
  ASSERT_EQ(m.setup(44100.5, 0), vst::kResultOk);
  EXPECT_EQ(m.p->kept->kept->rate, 44101u);
  EXPECT_EQ(m.app().host_description, "Studio, 44101 Hz");
  // After setup, told holds told_of of the current piano text, so that text already counts as
  // reported.
  EXPECT_EQ(m.p->kept->kept->told, told_of(m.p->kept->kept->hosted.piano()));

  HostApp silent(u"", false);
  static_cast<vst::IComponent*>(m.p)->initialize(&silent);
  EXPECT_EQ(m.p->host_said(44101), "Studio, 44101 Hz");  // a failing getName keeps the name
  EXPECT_EQ(m.p->ensure().ok(), true);
}

TEST(Plugin, AnEchoIsNoEditAndEditsAreReported) {
  Made m;
  // setActive without any setupProcessing still leaves a rate of 48000, the same figure build_rate
  // returns for 0.
  ASSERT_EQ(m.p->setActive(1), vst::kResultOk);
  EXPECT_EQ(m.p->kept->kept->rate, 48000u);
  MemoryStream out;
  ASSERT_EQ(static_cast<vst::IComponent*>(m.p)->getState(&out), vst::kResultOk);
  MemoryStream back(out.bytes);
  ASSERT_EQ(static_cast<vst::IComponent*>(m.p)->setState(&back), vst::kResultOk);
  // Writing the state out and reading it straight back is not an edit.
  EXPECT_FALSE(sound_changed(*m.p->kept->kept));

  // Handler(true) also answers setDirty, so only its log has "dirty" lines; plain's log starts at
  // begin.
  Handler h(true), plain(false);
  m.p->setComponentHandler(&h);
  m.app().volume_db = 3.0f;  // the user's edit
  // The first sound_changed after an edit answers true and the next false, so each edit is seen
  // once.
  ASSERT_TRUE(sound_changed(*m.p->kept->kept));
  EXPECT_FALSE(sound_changed(*m.p->kept->kept));
  // Each report toggles parameter 3: the handlers see 1, then 0, then 1, and a report with no
  // handler still moves it back to 0.
  report_change(*m.p->host);
  m.app().sliders = 1;
  ASSERT_TRUE(sound_changed(*m.p->kept->kept));
  report_change(*m.p->host);
  EXPECT_EQ(h.calls, (std::vector<std::string>{"dirty 1 0", "begin 3 0", "perform 3 1", "end 3 0",
                                               "dirty 1 0", "begin 3 0", "perform 3 0", "end 3 0"}));
  // The plug-in holds one reference on its current handler; replacing it releases the old one, and
  // setting null releases the last.
  EXPECT_EQ(h.refs.load(), 2u);
  m.p->setComponentHandler(&plain);
  EXPECT_EQ(h.refs.load(), 1u);
  report_change(*m.p->host);
  EXPECT_EQ(plain.calls, (std::vector<std::string>{"begin 3 0", "perform 3 1", "end 3 0"}));
  m.p->setComponentHandler(nullptr);
  EXPECT_EQ(plain.refs.load(), 1u);
  report_change(*m.p->host);
  // The report with no handler still toggled the value, from the 1 left by plain back to 0.
  EXPECT_EQ(m.p->getParamNormalized(3), 0.0);
}

TEST(SoundText, ValuesAreHeldToTheirRanges) {
  Made m;
  ASSERT_EQ(m.p->setActive(1), vst::kResultOk);
  fretverra::live::App& app = m.app();
  const std::string base = m.p->kept->kept->hosted.piano();
  EXPECT_EQ(base.find("\"room\""), std::string::npos);
  EXPECT_EQ(base.find("\"touch\""), std::string::npos);
  // Starts from the current piano text and drops the three ranged keys before the patch, so a key
  // left out of the patch is absent from the loaded text.
  auto with = [&](const nlohmann::json& patch) {
    nlohmann::json t = nlohmann::json::parse(base);
    t.erase("sliders");
    t.erase("volume");
    t.erase("dynamics");
    t.update(patch);
    return t.dump();
  };
  // Out-of-range or odd values load without error. Dynamics -1 becomes 0, volume -30 becomes -18
  // dB and sliders 2.0 becomes 3. A "touch" key, absent from the base text, is accepted.
  ASSERT_TRUE(load_piano_text(app, with({{"dynamics", -1}, {"sliders", 2.0}, {"touch", "nonsense"},
                                         {"volume", -30}})).ok());
  EXPECT_EQ(app.dynamics, 0.0);
  EXPECT_EQ(app.sliders, 3);
  EXPECT_EQ(app.volume_db, -18.0f);
  // Dynamics 3 becomes 6, and a string volume becomes 0 dB.
  ASSERT_TRUE(load_piano_text(app, with({{"dynamics", 3}, {"sliders", 1}, {"volume", "loud"}})).ok());
  EXPECT_EQ(app.dynamics, 6.0);
  EXPECT_EQ(app.sliders, 1);
  EXPECT_EQ(app.volume_db, 0.0f);
  // With dynamics left out of the text, the value is 18.
  ASSERT_TRUE(load_piano_text(app, with({{"sliders", 1}})).ok());
  EXPECT_EQ(app.dynamics, 18.0);
  EXPECT_NE(app.sound.kept_layout.has_value(), true);
  const std::string now = m.p->kept->kept->hosted.piano();
  EXPECT_NE(now.find("\"sliders\":1"), std::string::npos);
  // Text that is not complete JSON fails to load.
  EXPECT_FALSE(load_piano_text(app, "{\"layers\": 3").ok());
}

// The demo song's events, as the tool reads them.
std::vector<fretverra_core::midi::Event> demo_song() {
  std::ifstream f(std::filesystem::path(VERRA_SOURCE_DIR) / "demo" / "demo-bassline.mid",
                  std::ios::binary);
  // Reads the whole file; a file that cannot be opened gives no bytes.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  auto parsed = fretverra_core::midi::parse(bytes);
  // On a parse error the failure is recorded and an empty list is returned, which the caller's
  // ASSERT_FALSE(song.empty()) turns into a stop.
  if (!parsed) {
    ADD_FAILURE() << parsed.error();
    return {};
  }
  return parsed.value().events;
}

// Integrated loudness of `events` played through the plug-in as a host plays them: note events
// at their sample offsets in 256-frame blocks, velocities as 0..1, the output lead cut off.
double played_lufs(Made& m, const std::vector<fretverra_core::midi::Event>& events, double rate) {
  using fretverra_core::midi::Tag;
  constexpr std::size_t BLOCK = 256;
  // The plug-in's reported latency; that many leading samples are dropped at the end so the output
  // lines up with the render.
  const std::size_t lead = m.p->getLatencySamples();
  // Plays 4 seconds past the last event plus the lead; a last event at 10 s and 48000 Hz gives
  // 672000 frames plus lead. Events must not be empty, since back() is read.
  const std::size_t total = std::size_t((events.back().time + 4.0) * rate) + lead;
  std::vector<float> left, right;
  std::size_t next = 0;
  // The last block may run past total, so up to 255 extra frames are played.
  for (std::size_t at = 0; at < total; at += BLOCK) {
    EventList list;
    // next persists across blocks and the scan stops at the first event past this block, so events
    // must be in time order.
    for (; next < events.size(); ++next) {
      const auto& e = events[next];
      const auto frame = std::int64_t(std::llround(e.time * rate));
      // For example, 0.01 s at 48000 Hz rounds to frame 480, which is below 512. It lands in the
      // block starting at 256, at offset 224.
      if (frame >= std::int64_t(at + BLOCK)) break;
      const auto offset = vst::int32(frame - std::int64_t(at));
      if (e.kind.tag() == Tag::NoteOn)
        list.note_on(offset, e.kind.key(), float(e.kind.velocity()) / 127.0f, e.channel);
      if (e.kind.tag() == Tag::NoteOff) list.note_off(offset, e.kind.key(), e.channel);
    }
    // A fresh zero-filled block each time, given this block's event list.
    StereoBlock<float> block{vst::int32(BLOCK)};
    block.data.inputEvents = &list;
    EXPECT_EQ(m.p->process(block.data), vst::kResultOk);
    left.insert(left.end(), block.left.begin(), block.left.end());
    right.insert(right.end(), block.right.begin(), block.right.end());
  }
  left.erase(left.begin(), left.begin() + std::ptrdiff_t(lead));
  right.erase(right.begin(), right.begin() + std::ptrdiff_t(lead));
  return fretverra_core::loudness::integrated(left, right, rate);
}

// Integrated loudness of the tool's render of `events` with the default sound at `dynamics`
// (0: the sound's own range).
double rendered_lufs(const std::vector<fretverra_core::midi::Event>& events, double dynamics,
                     double rate) {
  const fretverra::SoundArgs sound;
  auto params = sound.player_params();
  EXPECT_TRUE(params.ok());
  EXPECT_TRUE(params.value().set("dynamics", dynamics).ok());
  auto engine = sound.engine(params.value(), rate);
  EXPECT_TRUE(engine.ok());
  auto out =
      fretverra_core::stream::render_offline_floats(**engine, events, rate, 4.0, nullptr, {});
  return fretverra_core::loudness::integrated(out.left, out.right, rate);
}

// The hosted sound is the tool's render of the same notes at the live output gain: the volume
// plus 6 dB, with the plug-in's dynamic range given to the render. The host's 0..1 velocities
// reach the engine as the file's bytes.
TEST(Levels, HostedSoundIsTheRenderAtTheLiveGain) {
  constexpr double RATE = 48000.0;
  const auto song = demo_song();
  ASSERT_FALSE(song.empty());
  struct Case {
    double dynamics;  // in the plug-in's state and as the render's parameter
    double volume;
  };
  // Two cases: the default state (range 18, 0 dB), expecting the hosted output 6 dB above the
  // render, and range 0 at -6 dB, expecting 0 dB.
  for (const Case c : {Case{18.0, 0.0}, Case{0.0, -6.0}}) {
    Made m;
    ASSERT_EQ(m.setup(RATE, 256), vst::kResultOk);
    // The state a host keeps and gives back, with this case's range and volume.
    MemoryStream kept;
    ASSERT_EQ(static_cast<vst::IComponent*>(m.p)->getState(&kept), vst::kResultOk);
    nlohmann::json state = nlohmann::json::parse(kept.bytes);
    // A fresh plug-in's state is JSON with dynamics 18 and volume 0; only these two keys change
    // before it is given back.
    EXPECT_EQ(state["dynamics"], 18.0);
    EXPECT_EQ(state["volume"], 0.0);
    state["dynamics"] = c.dynamics;
    state["volume"] = c.volume;
    MemoryStream back(state.dump());
    ASSERT_EQ(static_cast<vst::IComponent*>(m.p)->setState(&back), vst::kResultOk);
    const double hosted = played_lufs(m, song, RATE);
    const double rendered = rendered_lufs(song, c.dynamics, RATE);
    // The difference must be within 0.05 of volume + 6.
    EXPECT_NEAR(hosted - rendered, c.volume + 6.0, 0.05)
        << "dynamics " << c.dynamics << ": hosted " << hosted << " LUFS, rendered " << rendered
        << " LUFS";
  }
}

// Builds a bundle layout under a temporary root. No home.txt gives no value. A home.txt naming an
// existing folder, with surrounding spaces and a newline, gives that folder. One naming a missing
// folder gives no value.
TEST(Home, MarkerFolderEnvironment) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "lowverra-vst-home";
  std::filesystem::remove_all(root);
  const auto module = root / "LowVerra.vst3" / "Contents" / "x86_64-linux" / "LowVerra.so";
  std::filesystem::create_directories(module.parent_path());
  std::filesystem::create_directories(root / "LowVerra.vst3" / "Contents" / "Resources");
  std::filesystem::create_directories(root / "data");
  EXPECT_FALSE(marked_home(module).has_value());
  std::ofstream(root / "LowVerra.vst3" / "Contents" / "Resources" / "home.txt")
      << "  " << (root / "data").string() << "\n";
  EXPECT_EQ(marked_home(module), root / "data");
  // Opening the ofstream again truncates the file, so it now holds only the missing path.
  std::ofstream(root / "LowVerra.vst3" / "Contents" / "Resources" / "home.txt") << (root / "missing").string();
  EXPECT_FALSE(marked_home(module).has_value());
  // module_file finds a path for the running module.
  auto own = module_file();
  ASSERT_TRUE(own.has_value());
}

}  // namespace
}  // namespace fretverra_vst
