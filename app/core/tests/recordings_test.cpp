// Takes, renders to audio and the composer's part renders, driven through the application in
// Silent mode with the composer's requests queued by a stand-in OSC service and answered over
// loopback UDP.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/audio/decode.h"
#include "app/core/app.h"
#include "app/core/composer/part_renders.h"
#include "app/core/renders.h"
#include "app/core/tests/temp_folder.h"
#include "testing/wait.h"
#include "app/osc/codec.h"
#include "app/product.h"
#include "engine/midi_file_reader.h"
#include "testing/audio_test_files.h"
#include "testing/smf_builder.h"
#include "testing/udp.h"

namespace fretverra::live {
namespace {

namespace fs = std::filesystem;
using fretverra::audio_tests::have_tool;
using fretverra::audio_tests::tool_output;
using osc::Arg;
using testing::read_all;
using testing::TempFolder;
using verra::testing::wait_until;
using verra::testing::SmfBuilder;
using verra::testing::TrackBuilder;
using verra::testing::Udp;

// An OSC service that hands the application the requests a test queues.
class QueuedOsc final : public OscService {
 public:
  explicit QueuedOsc(std::shared_ptr<std::deque<osc::RenderAsk>> q) : q_(std::move(q)) {}
  std::uint16_t port() const override { return 9; }
  std::optional<osc::RenderAsk> take_render() override {
    if (q_->empty()) return std::nullopt;
    osc::RenderAsk a = std::move(q_->front());
    q_->pop_front();
    return a;
  }

 private:
  std::shared_ptr<std::deque<osc::RenderAsk>> q_;
};

class Recordings : public ::testing::Test {
 protected:
  void SetUp() override {
    args_.settings = t_ / "cfg/settings.json";
    args_.home = t_ / "data";
    args_.osc_in = 9;
    args_.silent = true;
    Platform p;
    p.osc_listen = [q = queue_](player::Player&, std::uint16_t, std::string_view)
        -> verra::Result<std::unique_ptr<OscService>> {
      return std::unique_ptr<OscService>(std::make_unique<QueuedOsc>(q));
    };
    auto a = App::create(args_, std::move(p));
    ASSERT_TRUE(a.ok()) << a.error();
    app_ = std::move(*a);
  }

  // A MIDI file of `notes` loud notes on `channel`, a quarter second apart.
  fs::path midi_file(const std::string& name, int notes, std::uint8_t channel = 0) {
    TrackBuilder t;
    for (int i = 0; i < notes; ++i) {
      t.note_on(i == 0 ? 0 : 120, channel, std::uint8_t(48 + i % 24), 110);
      t.note_off(120, channel, std::uint8_t(48 + i % 24));
    }
    t.end();
    SmfBuilder f(0, 1, 480);
    f.track(t);
    fs::path p = t_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.bytes().data()), std::streamsize(f.bytes().size()));
    return p;
  }

  osc::RenderAsk ask(std::uint32_t id, const fs::path& input, const fs::path& output) {
    osc::RenderAsk a;
    a.id = id;
    a.input = input;
    a.output = output;
    a.asker = osc::PeerAddress::loopback(udp_.port);
    return a;
  }

  // The next "/kv/rendered" answer: id, status, output, text.
  std::vector<Arg> answer(int ms = 60000) {
    const auto bytes = udp_.receive(ms);
    std::vector<osc::Message> out;
    osc::element(bytes, std::nullopt, out);
    if (out.size() != 1 || out[0].address != "/kv/rendered") return {};
    return out[0].args;
  }

  // Waits until the part render has answered and cleared its flag.
  void settle() {
    EXPECT_TRUE(wait_until([&] { return !app_->rec.part_render_busy->load(); }))
        << "the part render never ended";
  }

  // Frames until `done` holds; whether it did.
  template <typename F>
  bool ticks_until(F done) {
    return wait_until([&] {
      app_->tick();
      return done();
    });
  }

  TempFolder t_;
  LiveArgs args_;
  std::shared_ptr<std::deque<osc::RenderAsk>> queue_ = std::make_shared<std::deque<osc::RenderAsk>>();
  std::unique_ptr<App> app_;
  Udp udp_;
};

// The frames of a 32-bit float WAV file, interleaved.
std::vector<float> wav_floats(const fs::path& p) {
  const std::string s = read_all(p);
  if (s.size() < 68) return {};
  std::vector<float> out((s.size() - 68) / 4);
  std::memcpy(out.data(), s.data() + 68, out.size() * 4);
  return out;
}

TEST(WriteWavF32, HeaderByteForByte) {
  TempFolder t;
  const std::vector<float> left{0.5f, -0.25f, 1.0f}, right{0.125f, 0.0f};
  ASSERT_TRUE(write_wav_f32(t / "x.wav", left, right, 44100).ok());
  const std::string s = read_all(t / "x.wav");
  ASSERT_EQ(s.size(), 68u + 2 * 8);
  const unsigned char want[68] = {
      'R', 'I', 'F', 'F', 76, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 40, 0, 0, 0,
      0xFE, 0xFF, 2, 0, 0x44, 0xAC, 0, 0, 0x20, 0x62, 0x05, 0, 8, 0, 32, 0, 22, 0, 32, 0,
      3, 0, 0, 0,
      // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71,
      'd', 'a', 't', 'a', 16, 0, 0, 0};
  EXPECT_EQ(std::memcmp(s.data(), want, 68), 0);
  EXPECT_EQ(wav_floats(t / "x.wav"), (std::vector<float>{0.5f, 0.125f, -0.25f, 0.0f}));
  const auto refused = write_wav_f32(t / "missing/x.wav", left, right, 44100);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind((t / "missing/x.wav").string() + " could not be written: ", 0), 0u);
}

TEST_F(Recordings, PartRenderIsDoneBusyOrError) {
  // Ten seconds of notes: a render that takes far longer than the frame between the requests.
  const fs::path song = midi_file("song.mid", 40);
  queue_->push_back(ask(1, song, t_ / "one.wav"));
  queue_->push_back(ask(2, song, t_ / "two.wav"));
  app_->tick();
  EXPECT_EQ(app_->status, "Rendering song.mid for ScoreVerra.");
  // The second request waits for the next frame, and finds the first still running.
  app_->tick();
  const std::string product(product::current().name);
  const auto busy = answer();
  EXPECT_EQ(busy, (std::vector<Arg>{Arg::Int(2), Arg::Str("busy"), Arg::Str((t_ / "two.wav").string()),
                                    Arg::Str(product + " is rendering another part.")}));
  const auto done = answer();
  ASSERT_EQ(done.size(), 4u);
  EXPECT_EQ(done[0], Arg::Int(1));
  EXPECT_EQ(done[1], Arg::Str("done"));
  EXPECT_TRUE(done[3].s.ends_with(" s, 1 layer")) << done[3].s;
  EXPECT_FALSE(fs::exists(t_ / "two.wav"));
  const auto samples = wav_floats(t_ / "one.wav");
  ASSERT_GT(samples.size(), 48000u);
  float peak = 0.0f;
  for (float x : samples) peak = std::max(peak, std::abs(x));
  EXPECT_GT(peak, 0.001f);
  settle();

  // Failures are answered once each, and the flag is free again.
  struct Case {
    osc::RenderAsk a;
    std::string text_start;
  } cases[] = {
      {ask(3, t_ / "none.mid", t_ / "x.wav"), "the part could not be read: "},
      {ask(4, song, song), song.string() + " is the part file itself"},
      {ask(5, t_ / "cfg", t_ / "x.wav"), "the part could not be read: "},
  };
  std::ofstream(t_ / "bad.mid") << "not midi";
  cases[2].a.input = t_ / "bad.mid";
  for (auto& c : cases) {
    const std::uint32_t id = c.a.id;
    queue_->push_back(std::move(c.a));
    app_->tick();
    const auto got = answer();
    ASSERT_EQ(got.size(), 4u) << id;
    EXPECT_EQ(got[0], Arg::Int(std::int32_t(id)));
    EXPECT_EQ(got[1], Arg::Str("error"));
    EXPECT_EQ(got[3].s.rfind(c.text_start, 0), 0u) << got[3].s;
    settle();
  }
  EXPECT_FALSE(fs::exists(t_ / "x.wav"));

  // Nothing heard.
  app_->sound.slots[0].muted = true;
  queue_->push_back(ask(6, song, t_ / "x.wav"));
  app_->tick();
  EXPECT_EQ(answer()[3], Arg::Str("Nothing is heard in " + product + ": every layer is muted."));
}

TEST_F(Recordings, BandPartsShareOneLimiterAndOneLength) {
  // An events text (named in capitals): a loud chord on channel 1, nothing on channel 2.
  std::ofstream(t_ / "song.KVEVENTS") << "0 /kv/note_on 40 127 1\n0 /kv/note_on 47 127 1\n"
                                         "0 /kv/note_on 52 127 1\n0.01 /kv/note_on 55 127 1\n"
                                         "1 /kv/note_on 40 0 1\n";
  osc::RenderAsk a = ask(7, t_ / "song.KVEVENTS", t_ / "b1.wav");
  a.parts = {{12.0f, 1, t_ / "b1.wav"}, {-6.0f, 2, t_ / "b2.wav"}};
  queue_->push_back(std::move(a));
  app_->tick();
  const auto done = answer();
  ASSERT_EQ(done.size(), 4u);
  EXPECT_EQ(done[1], Arg::Str("done")) << done[3].s;
  EXPECT_NE(done[3].s.find(" s, 2 parts together (channel 1 at +12.0 dB to b1.wav, channel 2 at "
                           "-6.0 dB to b2.wav), limited "),
            std::string::npos)
      << done[3].s;
  const auto one = wav_floats(t_ / "b1.wav"), two = wav_floats(t_ / "b2.wav");
  ASSERT_EQ(one.size(), two.size());
  ASSERT_GT(one.size(), 0u);
  float peak = 0.0f, silent = 0.0f;
  for (std::size_t i = 0; i < one.size(); ++i) {
    peak = std::max(peak, std::abs(one[i] + two[i]));
    silent = std::max(silent, std::abs(two[i]));
  }
  EXPECT_LE(peak, 0.891f * 0.5012f * 1.001f);
  EXPECT_GT(peak, 0.3f);  // the chord at +12 dB is held down, not lost
  EXPECT_EQ(silent, 0.0f);
}

TEST_F(Recordings, RenderToFlacNumbersAfterTheHighestAndStopsOnRequest) {
  const fs::path song = midi_file("song.mid", 3);
  RenderJob job;
  job.midi_file = song;
  job.recordings = t_ / "data/recordings";
  job.layers = render_layers(app_->heard_layers());
  job.spec = app_->engine_spec;
  job.name_word = render_name_word(song, "piano");
  job.rate = 48000.0;
  ASSERT_EQ(job.name_word, "song_piano");
  auto first = render_to_flac(job);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->path.filename(), "song_piano_001.flac");
  EXPECT_EQ(first->message.rfind("Rendered song_piano_001.flac in the recordings folder (0:0", 0), 0u)
      << first->message;
  if (have_tool("flac")) {
    EXPECT_EQ(tool_output("flac -t -s '" + first->path.string() + "'"), "");
  }
  EXPECT_EQ(job.progress->load(), 1000u);
  std::ofstream(job.recordings / "song_piano_012.mid") << "x";
  std::ofstream(job.recordings / "song_piano_take.flac") << "x";
  auto next = render_to_flac(job);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next->path.filename(), "song_piano_013.flac");

  job.stop->store(true);
  auto stopped = render_to_flac(job);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "The render was stopped. Nothing was written.");
  EXPECT_FALSE(fs::exists(job.recordings / "song_piano_014.flac"));
}

// A file rendered to its end: a short song that rings out ends when its sound does and keeps its
// own decay; a note that still sounds when the fade-out ending's tail runs out is cut there and
// faded, its very last sample silent.
TEST_F(Recordings, RenderFadesOnlyWhatItCutWhileSounding) {
  RenderJob job;
  job.recordings = t_ / "data/recordings";
  job.layers = render_layers(app_->heard_layers());
  job.spec = app_->engine_spec;
  job.rate = 48000.0;

  job.midi_file = midi_file("short.mid", 4);
  job.name_word = "short";
  job.ring_out = true;
  auto rang = render_to_flac(job);
  ASSERT_TRUE(rang.ok()) << rang.error();
  EXPECT_EQ(rang->message.find("faded out"), std::string::npos) << rang->message;

  // One note held down with the sustain pedal, its note-off never sent: the last event is at
  // the start, so the 8 s tail ends while it rings.
  TrackBuilder t;
  t.controller(0, 0, 64, 127).note_on(0, 0, 28, 127).end();
  SmfBuilder f(0, 1, 480);
  f.track(t);
  job.midi_file = t_ / "held.mid";
  std::ofstream(job.midi_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(f.bytes().data()), std::streamsize(f.bytes().size()));
  job.name_word = "held";
  job.ring_out = false;
  auto cut = render_to_flac(job);
  ASSERT_TRUE(cut.ok()) << cut.error();
  EXPECT_NE(cut->message.find("(0:08.0, faded out)"), std::string::npos) << cut->message;
  auto audio = fretverra_core::audio::decode(cut->path);
  ASSERT_TRUE(audio.ok()) << audio.error();
  ASSERT_GE(audio->samples.size(), 2u);
  EXPECT_EQ(audio->samples[audio->samples.size() - 2], 0.0f);
  EXPECT_EQ(audio->samples.back(), 0.0f);
}

TEST_F(Recordings, RenderPressedTwiceWritesNothing) {
  app_->render_file();
  EXPECT_EQ(app_->status,
            "Open a MIDI file first. Render to audio then writes it as audio with the sound as it is.");
  app_->files.midi_file = midi_file("long.mid", 400);
  app_->render_file();
  EXPECT_EQ(app_->status, "Rendering the file to audio. Press Render again to stop it.");
  app_->render_file();
  EXPECT_EQ(app_->status, "Stopping the render.");
  EXPECT_TRUE(ticks_until([&] { return !app_->rec.rendering; }));
  EXPECT_EQ(app_->status, "The render was stopped. Nothing was written.");
  EXPECT_FALSE(fs::exists(app_->recordings) && !fs::is_empty(app_->recordings));
}

// A render dropped while it runs (the program closing) is stopped and its thread joined:
// nothing it holds outlives the rendering, and it writes nothing.
TEST_F(Recordings, ADroppedRenderIsStoppedAndJoined) {
  app_->files.midi_file = midi_file("long.mid", 400);
  app_->render_file();
  ASSERT_TRUE(app_->rec.rendering);
  const auto progress = app_->rec.rendering->progress;
  app_->rec.rendering.reset();
  EXPECT_EQ(progress.use_count(), 1);
  EXPECT_FALSE(fs::exists(app_->recordings) && !fs::is_empty(app_->recordings));
}

TEST(RenderNames, WordsAndSilentSlots) {
  EXPECT_EQ(file_word("My Song-2!"), "My_Song-2");
  EXPECT_EQ(file_word("Étude"), "Étude");
  EXPECT_EQ(file_word("?!."), "untitled");
  EXPECT_EQ(render_name_word(".mid", "a b"), "mid_a_b");
  EXPECT_EQ(render_name_word("x.y.mid", "p"), "xy_p");
  std::array<Slot, 4> slots;
  slots[0].in_use = slots[1].in_use = slots[2].in_use = true;
  EXPECT_EQ(silent_slots_note(slots, 0b0101), ", without B (muted or not soloed)");
  EXPECT_EQ(silent_slots_note(slots, 0b0100), ", without A and B (muted or not soloed)");
  EXPECT_EQ(silent_slots_note(slots, 0b0111), "");
}

// The layers a render plays are the ones heard: muting, solo and Compare's other preset all
// count, and a room kept for its reverb alone plays silent and is not counted.
TEST_F(Recordings, RenderLayersFollowWhatIsHeard) {
  auto& s = app_->sound.slots;
  s[0].in_use = s[1].in_use = true;
  app_->sound.room = 1;
  s[1].muted = true;
  auto layers = render_layers(app_->heard_layers());
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].slot, 0u);
  EXPECT_FALSE(layers[0].room_only);
  EXPECT_EQ(layers[1].slot, 1u);
  EXPECT_TRUE(layers[1].room_only);
  EXPECT_EQ(counted_layers(layers), 1u);
  EXPECT_EQ(silent_slots_note(s, app_->sound.heard_mask()), ", without B (muted or not soloed)");
  s[1].muted = false;
  s[1].solo = true;
  layers = render_layers(app_->heard_layers());
  ASSERT_EQ(counted_layers(layers), 1u);
  EXPECT_EQ(layers[0].slot, 1u);
  EXPECT_EQ(silent_slots_note(s, app_->sound.heard_mask()), ", without A (muted or not soloed)");
}

TEST_F(Recordings, RecordPlayedNotesGiveATakeFile) {
  app_->rec.ring_out = false;
  app_->record();
  EXPECT_EQ(app_->status,
            "Record is ready. The first note starts the take, and it ends by itself when the sound "
            "has died, or faded out 8 s after the last note. Press Record again to switch it off.");
  player::Player& p = *app_->player;
  const std::uint64_t at = p.clock->heard() + p.delay_frames;
  using fretverra_core::midi::EventKind;
  p.events.send({at, 0, EventKind::NoteOn(60, 100)});
  p.events.send({at + 4800, 0, EventKind::NoteOn(64, 90)});
  p.events.send({at + 9600, 0, EventKind::NoteOff(60)});
  ASSERT_TRUE(ticks_until([&] { return app_->status.rfind("Recording.", 0) == 0; })) << app_->status;
  EXPECT_EQ(app_->status, "Recording. It ends by itself when the sound has died; Record ends it now.");
  // Ended once the take holds both notes and the first one's end.
  const auto taken = [&] {
    int ons = 0, offs = 0;
    if (app_->rec.take) {
      for (const Take::Event& e : app_->rec.take->events) {
        if (e.event.is_note_off()) ++offs;
        else if (e.event.tag() == fretverra_core::midi::Tag::NoteOn) ++ons;
      }
    }
    return ons == 2 && offs == 1;
  };
  ASSERT_TRUE(ticks_until(taken));
  app_->record();
  EXPECT_EQ(app_->status,
            "Ending the take. It fades out over 4 s; press Record again to end it at once.");
  app_->record();
  ticks_until([&] { return app_->status.rfind("Recorded ", 0) == 0; });
  ASSERT_EQ(app_->status.rfind("Recorded ", 0), 0u) << app_->status;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(app_->recordings)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].filename().string().ends_with("_2_notes.flac")) << files[0];
  if (have_tool("flac")) {
    EXPECT_EQ(tool_output("flac -t -s '" + files[0].string() + "'"), "");
  }
  if (have_tool("soxi")) {
    EXPECT_EQ(tool_output("soxi -c '" + files[0].string() + "'"), "2");
    EXPECT_EQ(tool_output("soxi -b '" + files[0].string() + "'"), "24");
    EXPECT_EQ(tool_output("soxi -r '" + files[0].string() + "'"), "48000");
  }
  const std::string midi = read_all(files[1]);
  auto parsed = fretverra_core::midi::parse(
      std::span(reinterpret_cast<const std::uint8_t*>(midi.data()), midi.size()));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  ASSERT_GE(parsed->events.size(), 2u);
  // The second note 0.1 s after the first, within a tick.
  std::vector<double> ons;
  for (const auto& e : parsed->events)
    if (e.kind.tag() == fretverra_core::midi::Tag::NoteOn) ons.push_back(e.time);
  ASSERT_EQ(ons.size(), 2u);
  EXPECT_NEAR(ons[1] - ons[0], 0.1, 1.0 / 960.0 + 1.0 / 48000.0);
}

}  // namespace
}  // namespace fretverra::live
