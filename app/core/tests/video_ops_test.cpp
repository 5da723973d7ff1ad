// Videos from the application: the Make video action, the requests of the composer and of the
// command line, the make-video box's presses and the watching of the job, with the job held by
// the test on its own thread and a clock the test moves; then one real video.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/app.h"
#include "app/core/composer/osc_start.h"
#include "app/core/tests/osc_print.h"
#include "app/core/tests/started_app.h"
#include "app/core/tests/temp_folder.h"
#include "testing/wait.h"
#include "app/osc/codec.h"
#include "app/product.h"
#include "app/video/make/job.h"
#include "testing/audio_test_files.h"
#include "testing/picture_files.h"
#include "testing/smf_builder.h"
#include "testing/udp.h"

namespace fretverra::live {
namespace {

namespace fs = std::filesystem;
using osc::Arg;
using testing::TempFolder;
using verra::testing::SmfBuilder;
using verra::testing::TrackBuilder;
using verra::testing::Udp;
using video::hand::Stage;
using video::make::Made;
namespace audio_tests = fretverra::audio_tests;

// A video job that waits, on its own thread, until the test ends it or it is cancelled.
struct HeldJob {
  // Guards job, result and runs, which the job's own thread and the test's thread both read and
  // write; the work loop drops it while it sleeps so finish and started can take it.
  std::mutex m;
  // The last Job handed to the work. Tests reset it before starting another run so that started()
  // waits for that run's Job instead of returning the previous one at once.
  std::optional<video::make::Job> job;
  // Set by finish and taken, then cleared, by the work loop, so each finish ends at most one run.
  std::optional<verra::Result<Made>> result;
  // How many times the work has been entered; tests compare it to 0 or 1 to show that a request
  // started nothing or started once.
  int runs = 0;

  // The function handed to the platform as make_video. It captures this, so the HeldJob must stay
  // alive while any job runs; the fixture declares job_ before app_, so app_ is destroyed first.
  video::hand::Running::Work work() {
    return [this](video::make::Job j, video::make::Progress& p) -> verra::Result<Made> {
      std::unique_lock lock(m);
      job = std::move(j);
      ++runs;
      // Polls every millisecond until a result is waiting or the app sets the cancel flag. The
      // result is checked first, so a finish that came before the thread reached this loop still
      // ends the run.
      while (!result && !p.cancel.load()) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
      }
      // Cancelled with no result: the job reports the CANCELLED text, which the app then shows as
      // its status.
      if (!result) return verra::err(video::make::CANCELLED);
      // Moved out and cleared under the lock so that a later run waits for its own finish.
      verra::Result<Made> r = std::move(*result);
      result.reset();
      return r;
    };
  }
  // Hands the running job its outcome; the job returns it on its next poll.
  void finish(verra::Result<Made> r) {
    std::lock_guard lock(m);
    result = std::move(r);
  }
  // Waits up to PATIENCE for a Job to appear and copies it under the lock. On timeout it records a
  // test failure and returns an empty Job, so the caller's checks fail instead of the test
  // stopping.
  video::make::Job started() {
    std::optional<video::make::Job> seen;
    const bool ran = verra::testing::wait_until(
        [&] {
          std::lock_guard lock(m);
          seen = job;
          return seen.has_value();
        },
        verra::testing::PATIENCE, std::chrono::milliseconds(1));
    if (!ran) ADD_FAILURE() << "the job never ran";
    return seen.value_or(video::make::Job{});
  }
};

// The desktop's open and show, failing when asked to.
struct FakeDesktop final : desktop::Desktop {
  // Each open or show call, in order, as "open <target>" or "show <path>"; copy is not recorded.
  std::vector<std::string> calls;
  // When set, the call is still recorded and then fails with "The desktop could not open
  // <target>.", which the app puts before its own note in the status.
  bool fail = false;
  verra::Status copy(const std::string&) override { return {}; }
  verra::Status open(const std::string& t) override { return act("open " + t, t); }
  verra::Status show_in_folder(const std::string& p) override { return act("show " + p, p); }
  verra::Status act(std::string call, const std::string& t) {
    calls.push_back(std::move(call));
    if (fail) return verra::err("The desktop could not open " + t + ".");
    return {};
  }
};

// An OSC service handing over the video requests a test queues.
class QueuedVideos final : public OscService {
 public:
  // The deque is shared with the fixture's queue_: the test pushes requests and the app pulls them
  // through take_video.
  explicit QueuedVideos(std::shared_ptr<std::deque<osc::VideoAsk>> q) : q_(std::move(q)) {}
  std::uint16_t port() const override { return 9; }
  // First in, first out, one request per call; an empty queue gives none.
  std::optional<osc::VideoAsk> take_video() override {
    if (q_->empty()) return std::nullopt;
    osc::VideoAsk a = std::move(q_->front());
    q_->pop_front();
    return a;
  }

 private:
  std::shared_ptr<std::deque<osc::VideoAsk>> q_;
};

// Writes a format 0 file with one track at 480 ticks a quarter. Each note lasts 240 ticks and the
// next starts 240 ticks after the last one ends, so n notes end at (2n-1)*240 ticks. With 4 notes
// that is 1680 ticks, 3.5 quarters, which the tests expect as 1.75 s; with 3 notes it is 1200
// ticks, 1.25 s.
fs::path write_song(const fs::path& p, int notes) {
  TrackBuilder t;
  for (int i = 0; i < notes; ++i) {
    // Pitches rise from 40 by one a note, velocity 100 on channel 0; only the first note starts at
    // tick 0.
    t.note_on(i == 0 ? 0 : 240, 0, std::uint8_t(40 + i), 100);
    t.note_off(240, 0, std::uint8_t(40 + i));
  }
  t.end();
  SmfBuilder f(0, 1, 480);
  f.track(t);
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(f.bytes().data()), std::streamsize(f.bytes().size()));
  return p;
}

class Videos : public ::testing::Test {
 protected:
  // Config and documents folders point into the test's folder, so the saved video choices land in
  // config/Verrawork/video.json and composer videos in docs/ScoreVerra/videos.
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (t_ / "config").c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", (t_ / "docs").c_str(), 1);
    args_.settings = t_ / "cfg/settings.json";
    args_.home = t_ / "data";
    args_.osc_in = 9;
    // Silent so that start-up needs no sound output.
    args_.silent = true;
    song_ = write_song(t_ / "song.mid", 4);
  }
  // A job still running is cancelled and its end handled by frames, so HeldJob's loop returns
  // before the fixture goes away.
  void TearDown() override {
    if (app_ && app_->video.video_job) {
      app_->video.video_job->progress->cancel.store(true);
      end_job();
    }
    ::unsetenv("XDG_DOCUMENTS_DIR");
  }

  // held=false keeps the platform's own video maker, so a real file is made. The app's clock reads
  // now_, which only the test moves, and every OSC listen yields a QueuedVideos on this fixture's
  // queue whatever port or text is asked for.
  void start(bool held = true) {
    Platform p;
    p.clock = [this] { return now_; };
    p.desktop = desktop_;
    if (held) p.make_video = job_.work();
    p.osc_listen = [q = queue_](player::Player&, std::uint16_t, std::string_view)
        -> verra::Result<std::unique_ptr<OscService>> {
      return std::unique_ptr<OscService>(std::make_unique<QueuedVideos>(q));
    };
    app_ = testing::started_app(args_, std::move(p));
    // started_app has already recorded why App::create failed; this ASSERT only leaves start, so
    // the tests that call start go on with a null app_.
    ASSERT_TRUE(app_);
  }

  // Frames until the job's end has been handled.
  void end_job() {
    // Each poll runs one video frame at the app's time; the job's end is handled on one of these
    // frames, which clears video_job.
    verra::testing::wait_until(
        [&] {
          app_->video.tick(app_->now(), app_->dialog, app_->status);
          return !app_->video.video_job;
        },
        verra::testing::PATIENCE, std::chrono::milliseconds(1));
    ASSERT_FALSE(app_->video.video_job);
  }

  // The next "/kv/video" to the peer: status, number, text; empty when none comes within `ms`
  // (by default long enough for one that was sent to arrive on a busy machine).
  std::vector<Arg> heard(int ms = int(verra::testing::PATIENCE.count())) {
    // Anything other than exactly one message at "/kv/video", including nothing received in time,
    // yields empty.
    const auto bytes = peer_.receive(ms);
    std::vector<osc::Message> out;
    osc::element(bytes, std::nullopt, out);
    if (out.size() != 1 || out[0].address != "/kv/video") return {};
    return out[0].args;
  }
  static std::vector<Arg> said(const std::string& status, std::int32_t n, const std::string& text) {
    return {Arg::Str(status), Arg::Int(n), Arg::Str(text)};
  }

  // A request with choices already set starts a video without showing the box; asker routes its
  // replies to the test's UDP peer, otherwise nothing is sent.
  video::hand::Request request(const fs::path& midi, bool asker) {
    video::hand::Request r;
    r.midi = midi;
    r.title = "Song";
    r.choices = video::hand::Choices{};
    if (asker) r.reply = osc::PeerAddress::loopback(peer_.port);
    return r;
  }

  // Throws unless the dialog is a video box and is undefined with no dialog; callers check
  // box_open first.
  video::hand::VideoBox& box() { return std::get<Dialog::Video>(app_->dialog->kind).box; }
  bool box_open() const {
    return app_->dialog && std::holds_alternative<Dialog::Video>(app_->dialog->kind);
  }

  TempFolder t_;
  LiveArgs args_;
  fs::path song_;
  // Starts one hour past Instant's zero; tests step it forward by hand to move the app's clock.
  Instant now_ = Instant() + std::chrono::hours(1);
  HeldJob job_;
  std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
  std::shared_ptr<std::deque<osc::VideoAsk>> queue_ = std::make_shared<std::deque<osc::VideoAsk>>();
  std::unique_ptr<App> app_;
  // The test's UDP socket that stands for the asking program and receives its replies.
  Udp peer_;
};

TEST_F(Videos, MakeVideoOpensTheBoxForTheOpenFile) {
  start();
  // No MIDI file is open yet: a status note only, no box.
  app_->make_video();
  EXPECT_EQ(app_->status,
            "Open a MIDI file first. Make video then makes a video of it with the sound as it is.");
  EXPECT_FALSE(app_->dialog);

  const fs::path here = fs::current_path();
  fs::current_path(t_.path());
  // A relative name is resolved against the current folder, so the folder is switched only around
  // this call and restored before any check.
  app_->files.midi_file = "song.mid";  // made whole
  app_->make_video();
  fs::current_path(here);
  ASSERT_TRUE(box_open());
  EXPECT_EQ(box().request.midi, song_);
  // The title comes from the file's name without its extension.
  EXPECT_EQ(box().title, "song");
  EXPECT_FALSE(box().request.reply);
  EXPECT_TRUE(box().song_read);
  ASSERT_TRUE(box().length);
  // The length is read from the file: 4 notes end at 1680 ticks, 1.75 s.
  EXPECT_NEAR(*box().length, 1.75, 1e-9);  // the last note-off
  EXPECT_EQ(box().stage, Stage{Stage::Choosing{}});
  EXPECT_EQ(job_.runs, 0);
}

TEST_F(Videos, RequestsAreCheckedBeforeAnythingStarts) {
  start();
  const std::string product(product::current().name);
  fs::create_directories(t_ / "x.mid");
  ASSERT_EQ(::mkfifo((t_ / "pipe.mid").c_str(), 0600), 0);
  // Each holds only "MThd"; accepted names open a box without the song being read, as the checks
  // below show.
  for (const char* name : {"song.MID", "song.Midi", "song.midi.txt", ".mid"}) {
    std::ofstream(t_ / name) << "MThd";
  }
  const auto not_midi = [&](const fs::path& p) {
    return "That isn't a MIDI file " + product + " can open: " + p.string() + ".";
  };
  struct Case {
    fs::path midi;
    std::string refusal;  // empty: the box opens
  } cases[] = {
      {t_ / "song.MID", ""},
      {t_ / "song.Midi", ""},
      {t_ / "song.midi.txt", not_midi(t_ / "song.midi.txt")},
      {t_ / ".mid", not_midi(t_ / ".mid")},
      {t_ / "x.mid", not_midi(t_ / "x.mid")},
      {t_ / "gone.mid", not_midi(t_ / "gone.mid")},
      {t_ / "pipe.mid", not_midi(t_ / "pipe.mid")},  // never opened
      {"song.mid", "The MIDI file song.mid must be named by its whole path on this computer."},
      {"//server/share/song.mid",
       "The MIDI file song.mid is on the network. Copy it to this computer first."},
  };
  for (const Case& c : cases) {
    app_->status.clear();
    app_->dialog.reset();
    video::hand::Request r = request(c.midi, true);
    // Without choices an accepted request shows the box instead of starting a job.
    r.choices.reset();  // the box is shown
    app_->open_video(std::move(r));
    if (c.refusal.empty()) {
      EXPECT_TRUE(box_open()) << c.midi;
      EXPECT_FALSE(box().song_read);
      // An accepted request says nothing to the asker yet, so only a short wait is spent.
      EXPECT_EQ(heard(50), std::vector<Arg>{}) << c.midi;
    } else {
      EXPECT_FALSE(app_->dialog) << c.midi;
      EXPECT_EQ(app_->status, c.refusal);
      // A refusal goes both to the status line and to the asker as "failed" with number 0.
      EXPECT_EQ(heard(), said("failed", 0, c.refusal));
    }
  }
  // A refused look or folder, after the file's check.
  video::hand::Request r = request(song_, true);
  // The choices and folder are checked after the file: a refused choice is sent to the asker, a
  // refused folder with no asker only sets the status.
  r.choices = verra::err("The video's colors must be Verra, Warm or Light, not \"pink\".");
  app_->open_video(std::move(r));
  EXPECT_EQ(heard(), said("failed", 0, "The video's colors must be Verra, Warm or Light, not \"pink\"."));
  r = request(song_, false);
  r.folder = verra::err("no such folder");
  app_->open_video(std::move(r));
  EXPECT_EQ(app_->status, "no such folder");
  EXPECT_EQ(job_.runs, 0);
  EXPECT_FALSE(app_->video.video_job);
}

TEST_F(Videos, BoxPressesInEveryStage) {
  start();
  const fs::path made = t_ / "videos/song.mp4";
  // Rows of want follow these stages in order; columns are the press values 0 to 5.
  const Stage stages[] = {Stage{Stage::Choosing{}}, Stage{Stage::Making{"0:10 left", 40}},
                          Stage{Stage::Done{made, "Saved the video."}}, Stage{Stage::Failed{"no"}}};
  enum Outcome { Same, Closed, Making, Kept, Cancelled, Opened, Shown };
  const Outcome want[4][6] = {
      {Making, Closed, Same, Closed, Same, Same},
      {Same, Same, Cancelled, Kept, Same, Same},
      {Same, Same, Same, Closed, Opened, Shown},
      {Same, Same, Same, Closed, Same, Same},
  };
  for (std::size_t s = 0; s < 4; ++s) {
    for (std::uint8_t press = 0; press < 6; ++press) {
      SCOPED_TRACE("stage " + std::to_string(s) + " press " + std::to_string(press));
      const bool making = s == 1;
      // A real held job is started so the Making box has something to cancel.
      if (making) app_->open_video(request(song_, false));  // a video runs
      app_->status = "before";
      app_->video.kept_box.reset();
      desktop_->calls.clear();
      video::hand::VideoBox b;
      b.request = request(song_, false);
      b.request.choices.reset();
      b.stage = stages[s];
      app_->dialog = Dialog{Dialog::Video{b}};
      // Removed before each press: afterwards it exists only if that press saved the choices,
      // which happens on Making and also on press 1 in the Choosing stage, which closes the box.
      fs::remove(t_ / "config/Verrawork/video.json");
      app_->video_box(press);
      const Outcome w = want[s][press];
      // Kept means the box moved into kept_box and the dialog closed; Closed means it is gone.
      EXPECT_EQ(box_open(), w != Closed && w != Kept);
      EXPECT_EQ(app_->video.kept_box.has_value(), w == Kept);
      EXPECT_EQ(fs::exists(t_ / "config/Verrawork/video.json"), w == Making || (s == 0 && press == 1));
      if (w == Same || w == Cancelled || w == Opened || w == Shown) {
        EXPECT_EQ(box().stage, stages[s]);
      }
      if (w == Making) {
        EXPECT_EQ(box().stage, Stage{Stage::Making{}});
        EXPECT_EQ(app_->status, "Making the video.");
        EXPECT_TRUE(app_->video.video_job);
      } else {
        EXPECT_EQ(app_->status, "before");
      }
      // Any job still running is checked for being cancelled only by the Cancelled press, then
      // cancelled and ended so the next case starts with none.
      if (app_->video.video_job) {
        EXPECT_EQ(app_->video.video_job->progress->cancel.load(), w == Cancelled);
        app_->video.video_job->progress->cancel.store(true);
        end_job();
      }
      const std::vector<std::string> calls =
          w == Opened ? std::vector<std::string>{"open " + made.string()}
          : w == Shown ? std::vector<std::string>{"show " + made.string()}
                       : std::vector<std::string>{};
      EXPECT_EQ(desktop_->calls, calls);
    }
  }
  // A desktop that cannot open the video.
  desktop_->fail = true;
  app_->dialog = Dialog{Dialog::Video{video::hand::VideoBox{}}};
  box().stage = stages[2];
  // The failed open keeps the box and names the video's path so the user can find it.
  app_->video_box(video::hand::Press::Open);
  EXPECT_EQ(app_->status, "The desktop could not open " + made.string() + ". The video is " +
                              made.string() + ".");
  EXPECT_TRUE(box_open());

  // Make while the composer's video is being made: that video goes on, the box waits.
  app_->open_video(request(song_, false));
  ASSERT_TRUE(app_->video.video_job);
  app_->dialog = Dialog{Dialog::Video{video::hand::VideoBox{}}};
  box().request = request(song_, false);
  app_->video_box(video::hand::Press::Make);
  EXPECT_EQ(app_->status, "A video is already being made. Make video shows how far it is.");
  // The box's stage is left as it was and the running job is not cancelled.
  EXPECT_EQ(box().stage, Stage{});
  EXPECT_FALSE(app_->video.video_job->progress->cancel.load());
  app_->video.video_job->progress->cancel.store(true);
  end_job();

  // Nothing heard: the choices are kept and the box closes.
  app_->sound.slots[0].muted = true;
  app_->dialog = Dialog{Dialog::Video{video::hand::VideoBox{}}};
  box().request = request(song_, false);
  app_->video_box(video::hand::Press::Make);
  EXPECT_EQ(app_->status, "Nothing is heard: every layer is muted, so there's no sound for a video.");
  EXPECT_FALSE(app_->dialog);
  EXPECT_TRUE(fs::exists(t_ / "config/Verrawork/video.json"));
  EXPECT_FALSE(app_->video.video_job);
}

TEST_F(Videos, TheBoxFollowsItsJobAndIsBroughtBack) {
  start();
  app_->files.midi_file = song_;
  app_->make_video();
  ASSERT_TRUE(box_open());
  // The spaces are trimmed in the job; the box keeps what was typed, as the brought-back box shows
  // later.
  box().title = "  Blue Moon  ";
  box().choices.second = " live ";
  app_->video_box(video::hand::Press::Make);
  const video::make::Job job = job_.started();
  EXPECT_EQ(job.look.title, "Blue Moon");
  EXPECT_EQ(job.look.second_line, "live");
  EXPECT_EQ(job.look.credit, "Made with " + std::string(product::current().name));
  EXPECT_EQ(job.folder, t_ / "data/videos");
  EXPECT_EQ(job.midi, song_);

  // Held mid-job: frames go on; the box shows the estimate, the status line stays.
  app_->video.video_job->progress->per_mille.store(10);
  // Progress of 10 per mille shows as 1%; with no time passed there is no estimate yet.
  app_->video.tick(app_->now(), app_->dialog, app_->status);
  EXPECT_EQ(box().stage, (Stage{Stage::Making{"", 1}}));
  now_ += std::chrono::seconds(60);
  app_->video.video_job->progress->per_mille.store(500);
  // Half done after 60 s gives 1:00 left; once the job reports 125 seconds left the box shows that
  // instead, 2:05.
  app_->video.tick(app_->now(), app_->dialog, app_->status);
  EXPECT_EQ(box().stage, (Stage{Stage::Making{"1:00 left", 50}}));
  app_->video.video_job->progress->seconds_left.store(125);
  app_->video.tick(app_->now(), app_->dialog, app_->status);
  EXPECT_EQ(box().stage, (Stage{Stage::Making{"2:05 left", 50}}));
  EXPECT_EQ(app_->status, "Making the video.");

  // Put aside, then brought back by Make video; another request is busy meanwhile.
  app_->video_box(video::hand::Press::Close);
  EXPECT_FALSE(app_->dialog);
  app_->open_video(request(song_, false));
  EXPECT_EQ(app_->status, "A video is already being made. Make video shows how far it is.");
  app_->make_video();
  ASSERT_TRUE(box_open());
  EXPECT_EQ(box().title, "  Blue Moon  ");
  app_->make_video();  // with the box open: nothing
  EXPECT_TRUE(box_open());

  const fs::path path = t_ / "data/videos/Blue_Moon.mp4";
  // The Made holds 125.4 s of video made in 33.6 s, shown below as 2:05 and 34 s.
  job_.finish(Made{path, "", 125.4, 33.6, false});
  end_job();
  const std::string text = "Saved the video " + path.string() + " (2:05, made in 34 s).";
  EXPECT_EQ(app_->status, text);
  EXPECT_EQ(box().stage, (Stage{Stage::Done{path, text}}));
  // Saved::shown gives the path only while the status is still the text the save wrote.
  EXPECT_EQ(video::hand::Saved::shown(app_->video.saved_video, text), path);
  EXPECT_EQ(video::hand::Saved::shown(app_->video.saved_video, "other"), std::nullopt);

  // The software encoder's note; a failure.
  struct Case {
    verra::Result<Made> result;
    std::string status;
    Stage stage;
  } cases[] = {
      {Made{path, "", 59.5, 2.4, true},
       "Saved the video " + path.string() +
           " (1:00, made in 2 s). The graphics hardware's encoder failed, so the software "
           "encoder made it.",
       Stage{}},
      {verra::err("The disk is full."), "The disk is full.", Stage{Stage::Failed{"The disk is full."}}},
  };
  for (Case& c : cases) {
    app_->dialog.reset();
    // The open file is still song_, so make_video opens a fresh box each time.
    app_->make_video();
    app_->video_box(video::hand::Press::Make);
    // job_.job is not reset here, so this returns the previous Job at once; finish still ends the
    // new run because result is checked first in the loop.
    job_.started();
    job_.finish(std::move(c.result));
    end_job();
    EXPECT_EQ(app_->status, c.status);
    if (std::holds_alternative<Stage::Failed>(c.stage.now)) {
      EXPECT_EQ(box().stage, c.stage);
    } else {
      EXPECT_EQ(box().stage, (Stage{Stage::Done{path, c.status}}));
    }
  }
}

TEST_F(Videos, ComposerVideosReportProgressAndAreCancelled) {
  start();
  // 250 characters, cut to 200 in the job's title.
  const std::string long_title(250, 'x');
  queue_->push_back(osc::VideoAsk{{Arg::Str(song_.string()), Arg::Str(long_title), Arg::Str("note"),
                                   Arg::Int(5), Arg::Str("warm"), Arg::Other(), Arg::Float(1.0f),
                                   Arg::Int(0), Arg::Str("scoreverra")},
                                  osc::PeerAddress::loopback(peer_.port), false});
  // One frame of the composer takes the queued request, replies "started" and starts the job.
  app_->composer.video_tick(*app_);
  EXPECT_EQ(heard(), said("started", 0, ""));
  EXPECT_EQ(app_->status, "Making a video for ScoreVerra.");
  const video::make::Job job = job_.started();
  const std::string product(product::current().name);
  EXPECT_EQ(job.look.credit, "Made with ScoreVerra + " + product);
  EXPECT_EQ(job.look.title, std::string(200, 'x'));
  // The composer's arguments are read by position; an Int where text is expected leaves the second
  // line empty.
  EXPECT_EQ(job.look.second_line, "");  // a number is no text
  EXPECT_EQ(job.look.theme, video::draw::ThemeName::Warm);
  EXPECT_TRUE(job.look.tag);
  EXPECT_FALSE(job.look.end_card);
  EXPECT_TRUE(job.look.progress_bar);
  EXPECT_EQ(job.folder, t_ / "docs/ScoreVerra/videos");

  // Progress goes out at most once a second; the status line follows every frame.
  app_->video.video_job->progress->per_mille.store(10);
  std::vector<int> sent_at;
  // Frames every 100 ms from 100 to 2500: only the frames at 1000 and 2000 send progress.
  for (int ms = 100; ms <= 2500; ms += 100) {
    now_ += std::chrono::milliseconds(100);
    app_->video.tick(app_->now(), app_->dialog, app_->status);
    EXPECT_EQ(app_->status, "Making a video for ScoreVerra: 1%. Make video stops it.");
    // Each second's progress is waited for; between them, none comes in a short look.
    const auto got = heard(ms % 1000 == 0 ? int(verra::testing::PATIENCE.count()) : 5);
    if (!got.empty()) {
      EXPECT_EQ(got, said("progress", 1, ""));
      sent_at.push_back(ms);
    }
  }
  EXPECT_EQ(sent_at, (std::vector<int>{1000, 2000}));
  // 61 seconds left shows as 1:01.
  app_->video.video_job->progress->seconds_left.store(61);
  app_->video.tick(app_->now(), app_->dialog, app_->status);
  EXPECT_EQ(app_->status, "Making a video for ScoreVerra: 1%, 1:01 left. Make video stops it.");

  // Another request is busy and leaves the status line alone; Make video says who is waiting.
  queue_->push_back(osc::VideoAsk{{Arg::Str(song_.string())}, osc::PeerAddress::loopback(peer_.port), false});
  const std::string before = app_->status;
  app_->composer.video_tick(*app_);
  EXPECT_EQ(heard(), said("busy", 0, ""));
  EXPECT_EQ(app_->status, before);
  app_->make_video();
  EXPECT_EQ(app_->status, "A video is being made for ScoreVerra; ScoreVerra shows how far it is.");

  // A request whose last field is true cancels the running job; the held job then returns
  // CANCELLED and the asker hears "cancelled".
  queue_->push_back(osc::VideoAsk{{}, osc::PeerAddress::loopback(peer_.port), true});
  app_->composer.video_tick(*app_);
  end_job();
  EXPECT_EQ(heard(), said("cancelled", 0, ""));
  EXPECT_EQ(app_->status, video::make::CANCELLED);
  EXPECT_EQ(job_.runs, 1);
}

TEST_F(Videos, ComposerArgumentsAreReadByPosition) {
  start();
  // A picture the composer names must open.
  video::testing::write_png(t_ / "p.png", 4, 4, [](uint32_t, uint32_t) {
    // The picture must open, so a real 4 by 4 PNG is written.
    return std::array<uint8_t, 4>{200, 120, 40, 255};
  });
  const Arg none = Arg::Other();
  const Arg picture = Arg::Str((t_ / "p.png").string());
  struct Case {
    std::vector<Arg> args;  // after the MIDI file
    std::string title;
    bool tag;
    double position;  // of the picture; -1 without one
  } cases[] = {
      {{Arg::Str("   ")}, "song", true, -1},
      {{Arg::Int(3), none, none, none, none, Arg::Str("on")}, "song", true, -1},
      {{Arg::Str(" Mine "), none, none, none, none, Arg::Float(0.0f)}, " Mine ", false, -1},
      {{Arg::Str("x"), none, none, none, none, Arg::Int(0), none, none, picture, none, none,
        Arg::Float(250.5f)},
       "x", false, 0.251},
      {{Arg::Str("x"), none, none, none, none, none, none, none, picture, none, none,
        Arg::Float(std::nanf(""))},
       "x", true, 0.0},
      {{Arg::Str("x"), none, none, none, none, none, none, none, picture, none, none, Arg::Int(700)},
       "x", true, 0.7},
  };
  for (const Case& c : cases) {
    std::vector<Arg> args{Arg::Str(song_.string())};
    args.insert(args.end(), c.args.begin(), c.args.end());
    queue_->push_back(osc::VideoAsk{args, osc::PeerAddress::loopback(peer_.port), false});
    {
      // Cleared so started() waits for this case's Job.
      std::lock_guard lock(job_.m);
      job_.job.reset();
    }
    app_->composer.video_tick(*app_);
    ASSERT_TRUE(app_->video.video_job) << app_->status;
    const video::make::Job job = job_.started();
    // " Mine " arrives trimmed to "Mine".
    EXPECT_EQ(job.look.title, c.title == " Mine " ? "Mine" : c.title);
    EXPECT_EQ(job.look.tag, c.tag);
    EXPECT_EQ(job.look.picture.has_value(), c.position >= 0);
    if (c.position >= 0) {
      EXPECT_DOUBLE_EQ(job.look.picture_position, c.position);
    }
    app_->video.video_job->progress->cancel.store(true);
    end_job();
  }
}

TEST_F(Videos, LookOfTheBoxChoices) {
  start();
  // The picture exists; its contents are not checked on this path.
  std::ofstream(t_ / "p.png") << "png";
  struct Case {
    bool landscape;
    std::int64_t tall, wide;
    bool picture;
    video::hand::Way way;
    double position;
    bool note;
  } cases[] = {
      {false, 1500, 500, true, video::hand::Way::Picker, 1.0, true},
      {true, 500, -20, true, video::hand::Way::Eyedropper, 0.0, true},
      {false, 250, 500, true, video::hand::Way::Theme, 0.25, false},
      {false, 250, 500, false, video::hand::Way::Picker, 0.5, false},
  };
  for (const Case& c : cases) {
    video::hand::VideoBox b;
    b.request = request(song_, false);
    b.choices.landscape = c.landscape;
    b.choices.tall_position = c.tall;
    b.choices.wide_position = c.wide;
    if (c.picture) b.choices.picture = t_ / "p.png";
    b.choices.note = video::hand::NoteColour{c.way, {1, 2, 3}};
    {
      std::lock_guard lock(job_.m);
      job_.job.reset();
    }
    // start_video goes straight from the box's choices to a job, without pressing Make.
    ASSERT_TRUE(app_->start_video(b));
    const video::make::Job job = job_.started();
    EXPECT_EQ(job.look.picture.has_value(), c.picture);
    EXPECT_EQ(job.look.picture_position, c.position);
    EXPECT_EQ(job.look.note_color.has_value(), c.note);
    EXPECT_EQ(job.look.landscape, c.landscape);
    app_->video.video_job->progress->cancel.store(true);
    end_job();
  }
}

TEST_F(Videos, CommandLineRequestIsHandedOverOnce) {
  video::hand::MakeVideoArgs options;
  options.make_video = song_;
  options.colors = "light";
  args_.video = options;
  start();
  // The request from the command line is started on the first tick and then dropped, so the second
  // tick starts nothing and runs stays 1.
  app_->command_line_video_tick();
  EXPECT_EQ(app_->status, "Making a video for ScoreVerra.");
  EXPECT_EQ(job_.started().look.theme, video::draw::ThemeName::Light);
  EXPECT_FALSE(app_->video.video_request);
  app_->command_line_video_tick();
  EXPECT_EQ(job_.runs, 1);
}

// One real video from a composer request: H.264 and AAC of the song's length.
TEST_F(Videos, RealVideoFromTheComposer) {
  if (!audio_tests::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  // The platform's own maker writes a real file; ffprobe checks its streams and length.
  start(false);
  const fs::path song = write_song(t_ / "short.mid", 3);
  queue_->push_back(osc::VideoAsk{{Arg::Str(song.string()), Arg::Str("Short")},
                                  osc::PeerAddress::loopback(peer_.port), false});
  app_->composer.video_tick(*app_);
  EXPECT_EQ(heard(), said("started", 0, ""));
  end_job();
  // The progress sent while it was made, then the outcome, and nothing after it.
  std::vector<Arg> done = heard();
  while (!done.empty() && done[0] == Arg::Str("progress")) done = heard();
  // Nothing may follow the outcome.
  EXPECT_EQ(heard(50), std::vector<Arg>{});
  ASSERT_EQ(done.size(), 3u);
  ASSERT_EQ(done[0], Arg::Str("done")) << app_->status;
  // The outcome's third field is the saved file's path.
  const std::string file = done[2].s;
  const std::string streams = audio_tests::tool_output(
      "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file + "'");
  EXPECT_NE(streams.find("h264"), std::string::npos) << streams;
  EXPECT_NE(streams.find("aac"), std::string::npos) << streams;
  const std::string length = audio_tests::tool_output(
      "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'");
  ASSERT_TRUE(app_->video.saved_video);
  EXPECT_EQ(app_->video.saved_video->path.string(), file);
  // The song is under ten seconds long, so its shown length begins "0:0".
  EXPECT_TRUE(app_->status.starts_with("Saved the video " + file + " (0:0")) << app_->status;
  // The song is 1.25 s (its last note-off); the video carries it and the end card's 3.5 s.
  EXPECT_NEAR(std::stod(length), 1.25 + 3.5, 0.1) << length;
}

}  // namespace
}  // namespace fretverra::live
