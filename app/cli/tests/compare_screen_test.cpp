/*
 * Tests the compare screen and its keyboard and mouse handling on an App with no audio player.
 * fill gives the App pieces, loop length, gap, outlines and gains; draw turns the App into lines
 * together with the click areas and timeline rectangle, and rows reads those lines back as trimmed
 * text. key and mouse change the version, the pending piece and the ClipControl cells (selected,
 * jump, origin, paused) that a clip engine would read. Marks are appended to compare_marks.txt
 * beside the renders, change_piece loads the pending piece and hands its engine to replace_engine,
 * and start_midi opens a port through connect_out and sends the MIDI file as the position
 * advances.
 */
#include "app/cli/compare_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>

#include "app/audio/audio_file.h"
#include "app/cli/tests/cli_run.h"
#include "app/cli/tests/compare_song.h"
#include "testing/audio_test_files.h"

namespace fretverra::compare {
namespace {

namespace fs = std::filesystem;
using term::Code;
using term::Grid;
using term::Key;
using term::Mouse;

// A character key, optionally with Ctrl, as ch(U'c', true) for Ctrl+C.
Key ch(char32_t c, bool ctrl = false) {
  Key k{Code::Char, c};
  k.ctrl = ctrl;
  return k;
}
Key code(Code c) { return Key{c}; }
// A mouse event at a cell, column first, with the left button unless another is given.
Mouse mouse(term::MouseKind kind, uint16_t column, uint16_t row,
            term::Button b = term::Button::Left) {
  Mouse m;
  m.kind = kind;
  m.button = b;
  m.column = column;
  m.row = row;
  return m;
}

// An App over pieces of `versions` versions each, 10 s long at 48 kHz, without a player.
void fill(App& app, std::vector<std::size_t> versions, const fs::path& folder = "renders") {
  // Piece names come from this array, so fill takes up to three pieces.
  const char* names[] = {"song", "other", "third"};
  for (std::size_t p = 0; p < versions.size(); ++p) {
    Set s{names[p], {}, std::nullopt};
    for (std::size_t v = 0; v < versions[p]; ++v) {
      // Version 1 is labelled "1 warm" and every later one "N bright", and the file sits at
      // folder/name_N.wav.
      const std::string label = std::to_string(v + 1) + (v == 0 ? " warm" : " bright");
      s.versions.push_back({label, folder / (s.name + "_" + std::to_string(v + 1) + ".wav")});
    }
    app.sets.push_back(s);
  }
  app.output_name = "silent output";
  app.control.length = 480000;
  app.control.gap = 24000;
  // Outlines and gains are sized for the first piece only: 600 columns of 0.5, which fill the
  // whole bar, and 1.5 dB shown as "+1.5 dB to match".
  app.outlines.assign(versions[0], std::vector<float>(600, 0.5f));
  app.gains_db.assign(versions[0], 1.5);
}

// Draws at the app's current position and trims trailing spaces, so the expected rows carry no
// padding.
std::vector<std::string> rows(const App& app, uint16_t width, uint16_t height = 30) {
  const Grid g = Grid::of(draw(app, width, app.position()).lines, width, height);
  std::vector<std::string> out;
  for (uint16_t r = 0; r < height; ++r) {
    std::string t = g.text(r);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    out.push_back(t);
  }
  return out;
}

TEST(CompareScreen, OnePieceAtWidthOneHundred) {
  App app;
  fill(app, {2});
  // 48000 × 65 / 10 = 312000 frames, 6.5 s.
  app.control.position->store(48000 * 65 / 10);
  const auto r = rows(app, 100);
  EXPECT_EQ(r[0], " fretverra-cli compare   silent output   loudness matched");
  EXPECT_EQ(r[1], "");
  EXPECT_EQ(r[2], "  1 warm    2 bright");
  EXPECT_EQ(r[3], " renders/song_1.wav   (+1.5 dB to match)");
  EXPECT_EQ(r[6], "  0:06.5 / 0:10.0   no origin: switching keeps the position");
  EXPECT_EQ(r[8].rfind(" 1-9 or ← →   switch version", 0), 0u) << r[8];
  EXPECT_EQ(r[13], "");  // no fifth help line, no loading, no status

  const Drawn d = draw(app, 100, app.position());
  // At width 100 the timeline starts at column 2 of row 5 and is 96 cells wide.
  EXPECT_EQ(d.timeline, (Rect{2, 5, 96, 1}));
  ASSERT_EQ(d.hits.size(), 2u);
  // " 1 warm " is 8 cells from column 1; two cells later " 2 bright " takes 10 cells from column
  // 11.
  EXPECT_EQ(d.hits[0].area, (Rect{1, 2, 8, 1}));
  EXPECT_EQ(d.hits[1].area, (Rect{11, 2, 10, 1}));
  // Colours: the selected version black on green and bold, the other white on slate.
  const Grid g = Grid::of(d.lines, 100, 30);
  EXPECT_EQ(g.at(1, 2).style, (term::Style{term::BLACK, term::GREEN, true}));
  EXPECT_EQ(g.at(11, 2).style, (term::Style{term::WHITE, term::Color::rgb(50, 54, 66), false}));
  // An even outline fills every cell; the play head at 6.5 s of 10 s: round(0.65 × 95) = 62.
  EXPECT_EQ(g.at(2, 5).ch, U'█');
  EXPECT_EQ(g.at(2 + 62, 5).style, (term::Style{term::WHITE, term::BLUE, false}));
  EXPECT_EQ(g.at(2 + 61, 5).style, (term::Style{term::CYAN, term::Color::rgb(30, 34, 44), false}));
}

TEST(CompareScreen, BarWidthsAndCutting) {
  App app;
  fill(app, {2});
  // The width is the screen less 4 cells, kept between 20 and 240: 30 gives 26, 20 and 2 give 20,
  // 1000 gives 240.
  EXPECT_EQ(draw(app, 30, 0).timeline.width, 26);
  EXPECT_EQ(draw(app, 20, 0).timeline.width, 20);
  EXPECT_EQ(draw(app, 2, 0).timeline.width, 20);
  EXPECT_EQ(draw(app, 1000, 0).timeline.width, 240);
  const auto r = rows(app, 20);
  // At width 20 the bar still claims 20 cells but begins at column 2, so the grid cuts off its
  // last two.
  EXPECT_EQ(r[5], "  ██████████████████");  // 18 of the 20 cells fit
}

TEST(CompareScreen, PiecesMidiLoadingStatusAndOrigin) {
  App app;
  fill(app, {3, 2});
  app.sets[0].midi = "renders/song.mid";
  app.sets[0].versions[2] = {"3 MIDI out", "renders/song.mid"};
  app.version = 2;
  app.matched = false;
  // A pending piece shows "loading other ..." and the piece line holding the ▶ is the current one.
  app.pending_piece = 1;
  app.status = "could not write the mark: Permission denied";
  app.control.origin->store(0);
  app.control.paused->store(true);
  const auto r = rows(app, 130);
  EXPECT_EQ(r[0], " fretverra-cli compare   silent output   levels as in the files");
  EXPECT_EQ(r[2], "  ▶ song");
  EXPECT_EQ(r[3], "    other");
  EXPECT_EQ(r[5], "  1 warm    2 bright    3 MIDI out");
  // No port is open, so the MIDI version reports "(not connected)" as its destination.
  EXPECT_EQ(r[6], " renders/song.mid sent to (not connected): the instrument listening there plays (its level is its own)");
  EXPECT_EQ(r[9], "  0:00.0 / 0:10.0   paused   origin at 0:00.0: switching jumps back there");
  EXPECT_EQ(r[15].substr(0, 15), " 0            M");
  EXPECT_EQ(r[17], " loading other ...");
  EXPECT_EQ(r[19], " could not write the mark: Permission denied");
  const Drawn d = draw(app, 130, 0);
  const Grid g = Grid::of(d.lines, 130, 30);
  // The two piece lines push the timeline down to row 8, and the origin's yellow at its first cell
  // is drawn over the play head.
  EXPECT_EQ(g.at(2, 8).style.bg, term::YELLOW);  // the origin at 0 covers the play head
  EXPECT_EQ(g.at(2, 3).style.fg, term::DARK_GREY);
  EXPECT_TRUE(g.at(2, 2).style.bold);
  // A failure status is red, while a "marked:" status turns green below.
  EXPECT_EQ(g.at(1, 19).style.fg, term::RED);
  EXPECT_EQ(g.at(1, 17).style.fg, term::YELLOW);
  EXPECT_EQ(g.at(20, 9).style.fg, term::YELLOW);
  // The second hit is the second piece's line, 9 cells wide at row 3.
  EXPECT_EQ(d.hits[1].area, (Rect{1, 3, 9, 1}));
  EXPECT_EQ(d.hits[1].kind, Hit::Kind::Piece);
  app.status = "marked: song  at 0:01.0  (heard: 1 warm)";
  EXPECT_EQ(Grid::of(draw(app, 130, 0).lines, 130, 30).at(1, 19).style.fg, term::GREEN);
}

// Each text is padded with one space on each side; "2 warm" as version 1 gets "1 " in front, while
// "12 x" as version 1 and "2 warm" as version 2 are left as they are, and an empty label keeps
// both spaces.
TEST(CompareScreen, ButtonTexts) {
  EXPECT_EQ(button_text(2, "2 warm"), " 2 warm ");
  EXPECT_EQ(button_text(1, "2 warm"), " 1 2 warm ");
  EXPECT_EQ(button_text(1, "12 x"), " 12 x ");
  EXPECT_EQ(button_text(3, ""), " 3  ");
  EXPECT_EQ(button_text(1, "song_1_a"), " 1 song_1_a ");
}

TEST(CompareScreen, HeardPositionLessWhatIsAheadWithinTheLoop) {
  clips::ClipControl c;
  c.length = 1000;
  c.gap = 500;
  c.position->store(100);
  // 200 = 5000 − 4800 is taken from the position 100 over a loop of length + gap = 1500, giving
  // 1400, which lies in the gap; with the flag true it is shown as 1000, the end of the clip, and
  // with it false it stays 1400.
  EXPECT_EQ(heard_position(c, 5000, 4800, true), 1000u);  // 100 - 200 wraps into the gap
  EXPECT_EQ(heard_position(c, 5000, 4800, false), 1400u);
  // When the third argument passes the second, nothing is taken from the position.
  EXPECT_EQ(heard_position(c, 5000, 5050, true), 100u);
  EXPECT_EQ(heard_position(c, 5000, 4950, true), 50u);
}

TEST(CompareKeys, VersionsPiecesAndTheCells) {
  App app;
  fill(app, {3});
  // '9' is past the three versions and changes nothing; '3' chooses index 2 and writes it to the
  // selected cell.
  app.key(ch(U'9'));
  EXPECT_EQ(app.version, 0u);
  app.key(ch(U'3'));
  EXPECT_EQ(app.control.selected->load(), 2u);
  app.key(ch(U'0'));  // no MIDI file
  EXPECT_EQ(app.version, 2u);
  // Right from the last version wraps to the first, and Left wraps back.
  app.key(code(Code::Right));
  EXPECT_EQ(app.version, 0u);
  app.key(code(Code::Left));
  EXPECT_EQ(app.control.selected->load(), 2u);
  app.key(code(Code::Tab));
  app.key(code(Code::BackTab));
  EXPECT_EQ(app.version, 2u);
  app.key(code(Code::Up));
  EXPECT_FALSE(app.pending_piece);  // one piece
  // Only Esc quits, not 'Q'.
  app.key(ch(U'Q'));
  EXPECT_FALSE(app.quit);

  app.control.position->store(48000 * 3);
  // ',' from 3 s lands on 0, and '.' from 479000 stops at 479999, the last frame of the
  // 480000-frame clip.
  app.key(ch(U','));
  EXPECT_EQ(app.control.jump->load(), 0u);
  app.control.position->store(479000);
  app.key(ch(U'.'));
  EXPECT_EQ(app.control.jump->load(), 479999u);
  app.key(code(Code::Home));
  EXPECT_EQ(app.control.jump->load(), 0u);

  app.control.position->store(48000 * 2);
  // 'o' sets the origin to the position, 96000 frames = 2 s, and Enter then resumes and jumps
  // there.
  app.key(ch(U'o'));
  EXPECT_EQ(app.control.origin->load(), 96000u);
  app.control.paused->store(true);
  app.control.jump->store(clips::NONE);
  app.key(code(Code::Enter));
  EXPECT_FALSE(app.control.paused->load());
  EXPECT_EQ(app.control.jump->load(), 96000u);
  app.key(ch(U'c', true));  // Ctrl+C clears the origin and does not quit
  EXPECT_EQ(app.control.origin->load(), clips::NONE);
  EXPECT_FALSE(app.quit);
  app.key(ch(U'r'));
  EXPECT_EQ(app.control.jump->load(), 0u);
  app.key(ch(U' '));
  EXPECT_TRUE(app.control.paused->load());
  app.key(ch(U' '));
  EXPECT_FALSE(app.control.paused->load());
  app.key(code(Code::Esc));
  EXPECT_TRUE(app.quit);

  App two;
  fill(two, {2, 2, 2});
  // Up from piece 0 wraps to the last piece, and PageDown counts from the current piece 0, not
  // from the pending 2.
  two.key(code(Code::Up));
  EXPECT_EQ(two.pending_piece, 2u);
  two.key(code(Code::PageDown));
  EXPECT_EQ(two.pending_piece, 1u);
}

TEST(CompareMouse, ClicksAndDragsOnTheBarAndTheButtons) {
  App app;
  fill(app, {2, 2});
  const Drawn d = draw(app, 100, 0);
  // The app is given the hits and timeline of a draw, which is where mouse looks up what a click
  // lands on.
  app.hits = d.hits;
  app.timeline = d.timeline;
  const uint16_t row = d.timeline.row;
  app.control.paused->store(true);
  // A press on the bar's first cell resumes play, starts a drag and sets both origin and jump to
  // frame 0.
  app.mouse(mouse(term::MouseKind::Down, 2, row));
  EXPECT_TRUE(app.dragging);
  EXPECT_FALSE(app.control.paused->load());
  EXPECT_EQ(app.control.origin->load(), 0u);
  EXPECT_EQ(app.control.jump->load(), 0u);
  // A drag past the bar's right end stops at 479999 whatever the row.
  app.mouse(mouse(term::MouseKind::Drag, 500, 0));  // past the right end, any row
  EXPECT_EQ(app.control.origin->load(), 479999u);
  app.mouse(mouse(term::MouseKind::Up, 0, 0, term::Button::None));
  EXPECT_FALSE(app.dragging);
  // After the button is released, a drag moves nothing.
  app.mouse(mouse(term::MouseKind::Drag, 2, row));
  EXPECT_EQ(app.control.origin->load(), 479999u);
  app.mouse(mouse(term::MouseKind::Down, 97, row));
  EXPECT_EQ(app.control.origin->load(), 479999u);

  // Row 5 holds the version buttons here, and column 12 falls inside the second button's columns
  // 11 to 20.
  app.mouse(mouse(term::MouseKind::Down, 12, 5));  // the second version's button
  EXPECT_EQ(app.version, 1u);
  app.mouse(mouse(term::MouseKind::Down, 12, 5, term::Button::Right));
  app.mouse(mouse(term::MouseKind::Down, 3, 3));  // the second piece's line
  EXPECT_EQ(app.pending_piece, 1u);
}

class CompareMarks : public audio_tests::ScratchFolder {};

TEST_F(CompareMarks, AppendsWholeLinesBesideTheRenders) {
  App app;
  fill(app, {2}, dir);
  // 48000 × 3 + 4800 frames is 3.1 s; the origin is set there, then the position moves on to 7 s.
  app.control.position->store(48000 * 3 + 4800);
  app.key(ch(U'2'));
  app.key(ch(U'o'));
  app.control.position->store(48000 * 7);
  app.key(ch(U'm'));
  // With an origin set, the mark is taken at the origin, 0:03.1, rather than at the position.
  EXPECT_EQ(app.status, "marked: song  at 0:03.1  (heard: 2 bright)");
  app.key(ch(U'c'));
  // After 'c' clears the origin, the mark uses the position, 0:07.0.
  app.key(ch(U'm'));
  EXPECT_EQ(audio_tests::slurp(dir / "compare_marks.txt"),
            "song  at 0:03.1  (heard: 2 bright)\nsong  at 0:07.0  (heard: 2 bright)\n");

  fs::remove(dir / "compare_marks.txt");
  // A directory in place of the marks file makes the write fail.
  fs::create_directory(dir / "compare_marks.txt");
  app.mark();
  EXPECT_EQ(app.status.rfind("could not write the mark: ", 0), 0u) << app.status;
  fs::remove(dir / "compare_marks.txt");
  // root ignores folder permissions, so the read-only case only runs for other users; the mode is
  // restored before the EXPECT so the folder can be written again.
  if (::geteuid() != 0) {
    ::chmod(dir.c_str(), 0555);
    app.mark();
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(app.status, "could not write the mark: Permission denied");
  }
}

TEST_F(CompareMarks, ChangingPieceKeepsTheVersionNumberOrReportsTheFailure) {
  for (const char* name : {"song_1_a.wav", "song_2_b.wav", "song_3_c.wav", "other_1_a.wav", "other_2_b.wav"}) {
    // 4800 frames, 0.1 s of constant 0.1, in each file.
    std::vector<float> s(4800, 0.1f);
    ASSERT_TRUE(write_wav(dir / name, s, s, 48000, Format::F32));
  }
  App app;
  app.sets = {Set{"song", {{"1 a", dir / "song_1_a.wav"}, {"2 b", dir / "song_2_b.wav"}, {"3 c", dir / "song_3_c.wav"}}, {}},
              Set{"other", {{"1 a", dir / "other_1_a.wav"}, {"2 b", dir / "other_2_b.wav"}}, {}},
              Set{"gone", {{"1 a", dir / "gone_1_a.wav"}, {"2 b", dir / "gone_2_b.wav"}}, {}}};
  auto first = load(app.sets[0], 48000, true);
  ASSERT_TRUE(first);
  app.control = first->control;
  std::unique_ptr<fretverra_core::stream::Engine> sent;
  // The new engine is kept here rather than given to a player.
  app.replace_engine = [&](std::unique_ptr<fretverra_core::stream::Engine> e) { sent = std::move(e); };
  app.select(2);
  // The copy still reaches the first engine's cells, so reading paused after change_piece shows
  // that the replaced engine was paused.
  const clips::ClipControl old = app.control;
  app.key(code(Code::Down));
  app.change_piece();
  EXPECT_TRUE(old.paused->load());
  ASSERT_TRUE(sent);
  EXPECT_EQ(app.piece, 1u);
  // Version 3 does not exist in "other", which has two versions, so the last one, index 1, is
  // chosen.
  EXPECT_EQ(app.version, 1u);
  EXPECT_EQ(app.control.selected->load(), 1u);
  EXPECT_EQ(app.outlines.size(), 2u);
  EXPECT_TRUE(app.status.empty());

  app.pending_piece = 2;
  // The "gone" files do not exist: the piece stays 1 and the status names the first missing file.
  app.change_piece();
  EXPECT_EQ(app.piece, 1u);
  EXPECT_NE(app.status.find("gone_1_a.wav"), std::string::npos) << app.status;
}

// A port that keeps what it was sent with the time it came.
struct Wire {
  // The FakePort writes here from the sending thread while the test reads, so both sides take the
  // lock.
  std::mutex lock;
  std::vector<std::pair<double, midiout::Message>> sent;
  std::chrono::steady_clock::time_point zero = std::chrono::steady_clock::now();
};
// Keeps only three-byte messages, each with its time since the wire's zero, and reports every send
// as done.
class FakePort final : public midiout::Port {
 public:
  explicit FakePort(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
  bool send_raw(std::span<const uint8_t> bytes) override {
    std::lock_guard<std::mutex> l(wire_->lock);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - wire_->zero).count();
    if (bytes.size() == 3) wire_->sent.push_back({t, {bytes[0], bytes[1], bytes[2]}});
    return true;
  }

 private:
  std::shared_ptr<Wire> wire_;
};

TEST_F(CompareMarks, MidiOutFollowsTheHeardPosition) {
  write_pedal_song(dir / "song.mid");

  // Shared with the port, which the app owns through midi_out.
  auto wire = std::make_shared<Wire>();
  App app;
  fill(app, {3}, dir);
  app.sets[0].versions.push_back({"4 MIDI out", dir / "song.mid"});
  app.sets[0].midi = dir / "song.mid";
  app.midi_port = "synth";
  std::string asked;
  // Stands in for the real port lookup: it records the name asked for and opens a FakePort shown
  // as "Synth In".
  app.connect_out = [&](const std::string& wanted) -> verra::Result<cli::OpenedPort> {
    asked = wanted;
    return cli::OpenedPort{std::make_unique<FakePort>(wire), "Synth In"};
  };
  app.start_midi();
  ASSERT_TRUE(app.midi_out);
  EXPECT_EQ(asked, "synth");
  EXPECT_EQ(app.midi_out->port, "Synth In");

  // The clip runs in real time from 0.5 s; after 100 ms the "MIDI out" version is chosen.
  const auto began = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
  // The clip runs until `done` or the time (a generous deadline when waiting for what the
  // sender does).
  auto run_until = [&](double until, const std::function<bool()>& done = nullptr) {
    // The position follows the clock from 0.5 s on, and done is checked before each step.
    while (seconds() < until && !(done && done())) {
      app.control.position->store(static_cast<uint64_t>((0.5 + seconds()) * 48000));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  };
  using Sent = std::vector<std::pair<double, midiout::Message>>;
  auto sent = [&](const std::function<bool(const Sent&)>& has) {
    // has is copied into the closure because the closure is called after sent has returned and its
    // argument is gone.
    return [&, has] {
      std::lock_guard<std::mutex> l(wire->lock);
      return has(wire->sent);
    };
  };
  // For 100 ms a render version is chosen and nothing may be sent.
  run_until(0.1);
  EXPECT_TRUE(wire->sent.empty());
  // zero is reset just before '0' so the times below count from choosing the MIDI version, index
  // 3.
  wire->zero = std::chrono::steady_clock::now();
  app.key(ch(U'0'));
  EXPECT_EQ(app.version, 3u);
  // The pedal and the notes that follow, sent as the clip reaches them.
  run_until(30.0, sent([](const Sent& s) { return s.size() >= 3; }));
  {
    std::lock_guard<std::mutex> l(wire->lock);
    ASSERT_GE(wire->sent.size(), 3u);
    EXPECT_GE(wire->sent[0].first, 0.055);  // nothing in the first 60 ms
    EXPECT_EQ(wire->sent[0].second, (midiout::Message{0xB0, 64, 127}));  // the pedal first
    // 0x90 is a note-on status byte on the first channel.
    EXPECT_EQ(wire->sent[1].second[0], 0x90);
    wire->sent.clear();
  }
  // A 5 s jump silences what sounds.
  const midiout::Message lift{0xB0, 64, 0};
  const auto pedal_up = sent([&](const Sent& s) {
    return std::any_of(s.begin(), s.end(), [&](const auto& m) { return m.second == lift; });
  });
  const double jumped = seconds();
  while (seconds() - jumped < 30.0 && !pedal_up()) {
    // The position jumps 5 s ahead of where it was running, which must lift the pedal.
    app.control.position->store(static_cast<uint64_t>((5.5 + seconds()) * 48000));
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  {
    std::lock_guard<std::mutex> l(wire->lock);
    bool lifted = false;
    for (const auto& [at, m] : wire->sent) lifted = lifted || (m == midiout::Message{0xB0, 64, 0});
    EXPECT_TRUE(lifted);
  }
  app.midi_out.reset();
}

}  // namespace
}  // namespace fretverra::compare
