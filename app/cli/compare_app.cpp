/*
 * Turns the compare screen's App state into behaviour on the main thread. The heard position comes
 * from the engine's render position less the output backlog, folded into the clip-plus-gap loop.
 * Keys, clicks and drags change App fields and the control cells (selected, paused, jump, origin)
 * that the loaded engine was built with; a piece change is only recorded as pending and later
 * performed by change_piece, which swaps the engine and restarts MIDI out. draw builds the screen
 * top to bottom as styled lines and records the hit rectangles and timeline bar for the next mouse
 * event.
 */
#include "app/cli/compare_app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <utility>

#include "app/player/pace.h"
#include "base/convert.h"
#include "base/numfmt.h"
#include "base/text.h"
#include "dsp/levelling.h"

namespace fretverra::compare {
namespace {

using term::Color;
using term::Line;
using term::Span;
using term::Style;

constexpr const char* MARKS_FILE = "compare_marks.txt";
// Nine block heights from blank to full; draw maps -48 dB to 0 dB, relative to the loudest outline
// value, onto them.
constexpr std::string_view GLYPHS[9] = {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

const Style PLAIN{};
const Style BOLD{term::DEFAULT, term::DEFAULT, true};
const Style GREY{term::DARK_GREY, term::DEFAULT, false};
const Style YELLOW{term::YELLOW, term::DEFAULT, false};

// Guards length 0, which would otherwise wrap to the largest value.
uint64_t last_frame(uint64_t length) { return length == 0 ? 0 : length - 1; }

// Cuts a hit area's width so column plus width stays within 65535: column 65530 and width 10 give
// 5.
uint16_t cut_width(std::size_t column, std::size_t width) {
  return static_cast<uint16_t>(std::min(width, column >= 65535 ? 0 : 65535 - column));
}

// A frame's column on a bar of `bar` cells.
std::size_t bar_column(uint64_t frame, uint64_t length, std::size_t bar) {
  // Maps frame/length onto cells 0..bar-1: frame 24000 of 48000 on 81 cells gives 40; the min
  // keeps frame == length on the last cell.
  const double at = static_cast<double>(frame) / static_cast<double>(std::max<uint64_t>(length, 1)) *
                    static_cast<double>(bar - 1);
  return std::min<std::size_t>(verra::round_sat<std::size_t>(at), bar - 1);
}

std::string gain_text(double db) { return fretverra_core::loudness::level_number(db, 1, true); }

// The follow state of the MIDI-out thread: its own references to the cells and the clock.
midiout::FollowFn follow_function(const clips::ClipControl& control,
                                  std::shared_ptr<player::Stats> stats,
                                  std::shared_ptr<player::OutputClock> clock, double rate,
                                  uint64_t midi_index) {
  // The lambda copies control, whose cells stay shared, and holds the shared stats and clock, so
  // it can run on the sender's thread apart from the App.
  return [control, stats = std::move(stats), clock = std::move(clock), rate, midi_index] {
    // Nothing is followed unless the MIDI version is selected and playback runs.
    if (control.selected->load() != midi_index || control.paused->load()) return midiout::Follow{};
    const uint64_t p = heard_position(control, stats->frames_rendered.load(), clock->heard(), false);
    // During the gap after the clip there is nothing to send.
    if (p >= control.length) return midiout::Follow{};
    return midiout::Follow{true, static_cast<double>(p) / rate};
  };
}

}  // namespace

uint64_t heard_position(const clips::ClipControl& control, uint64_t rendered, uint64_t heard,
                        bool cap) {
  // Frames rendered but not yet heard; zero if the heard count is ahead.
  const uint64_t ahead = rendered > heard ? rendered - heard : 0;
  // One loop is the clip plus its gap; at least 1 so the modulo never divides by zero.
  const uint64_t period = std::max<uint64_t>(control.length + control.gap, 1);
  // position minus backlog can fall below zero just after a wrap or jump; the Euclidean modulo
  // folds it into the previous loop: position 100, backlog 500, period 72000 gives 71600.
  const int64_t p = verra::mod_euclid<int64_t>(
      static_cast<int64_t>(control.position->load() - ahead), static_cast<int64_t>(period));
  const uint64_t u = static_cast<uint64_t>(p);
  // With cap, positions in the gap read as length, so the screen shows the clip's end.
  return cap ? std::min(u, control.length) : u;
}

App::~App() {
  player.reset();
  midi_out.reset();
}

uint64_t App::position() const {
  return heard_position(control, stats->frames_rendered.load(), clock->heard(), true);
}

void App::select(std::size_t v) {
  // Numbers past the piece's versions, such as key 7 with three versions, are ignored.
  if (piece >= sets.size() || v >= sets[piece].versions.size()) return;
  version = v;
  control.selected->store(v);
}

void App::jump(double seconds) {
  // Target in frames from the heard position, clamped to the clip: heard 100000 with -5 s at 48000
  // Hz is -140000, stored as 0.
  const double target = static_cast<double>(position()) + seconds * rate;
  const double held = std::clamp(target, 0.0, static_cast<double>(last_frame(control.length)));
  control.jump->store(verra::sat_cast<uint64_t>(held));
}

void App::mark() {
  const uint64_t origin = control.origin->load();
  // A set origin is what gets marked; without one, the heard position.
  const uint64_t frame = origin != clips::NONE ? origin : position();
  const Set& set = sets[piece];
  const std::string label = version < set.versions.size() ? set.versions[version].label : "";
  const std::string line = set.name + "  at " + time_text(frame, rate) + "  (heard: " + label + ")\n";
  const std::filesystem::path folder = set.versions.front().path.parent_path();
  // A file in the working directory has an empty parent, so the marks file goes there too.
  const std::filesystem::path file = folder.empty() ? MARKS_FILE : folder / MARKS_FILE;
  // One write on a descriptor opened for appending: a mark line is never split or mixed.
  // O_NONBLOCK keeps a named pipe from holding the screen; only a regular file is written.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  std::string failure;
  if (fd < 0) {
    failure = std::generic_category().message(errno);
  } else {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      failure = std::generic_category().message(errno);
    } else if (!S_ISREG(st.st_mode)) {
      failure = file.string() + " is not a regular file";
    } else {
      const ssize_t n = ::write(fd, line.data(), line.size());
      if (n < 0) failure = std::generic_category().message(errno);
      else if (static_cast<std::size_t>(n) != line.size()) failure = "only part of the line was written";
    }
    // A close error is reported only when nothing failed before it.
    if (::close(fd) != 0 && failure.empty()) failure = std::generic_category().message(errno);
  }
  // Success statuses begin with "marked", which draw uses to colour them green.
  status = failure.empty() ? "marked: " + std::string(verra::trim_ascii(line))
                           : "could not write the mark: " + failure;
}

void App::start_midi() {
  // The previous sender is dropped first, so a piece without MIDI or without a port ends with MIDI
  // out off.
  midi_out.reset();
  const Set& set = sets[piece];
  if (!set.midi || !midi_port) return;
  auto song = midiout::Song::load(*set.midi);
  if (!song) {
    status = "no MIDI out: " + song.error();
    return;
  }
  if (!connect_out) {
    status = "no MIDI out: MIDI output ports are not available in this build";
    return;
  }
  auto opened = connect_out(*midi_port);
  if (!opened) {
    status = "no MIDI out: " + opened.error();
    return;
  }
  // set_up appends the MIDI version last, so its index is versions.size() - 1.
  auto follow = follow_function(control, stats, clock, rate, set.versions.size() - 1);
  auto sender = std::make_unique<midiout::Sender>(midiout::Sender::start(
      std::move(*song), std::move(opened->port), std::move(follow), player::output_pace(clock)));
  midi_out = MidiOut{std::move(sender), opened->name};
}

void App::change_piece() {
  if (!pending_piece) return;
  const std::size_t target = *pending_piece;
  // Cleared before loading, so a failed load is not retried on every screen pass.
  pending_piece.reset();
  if (target >= sets.size()) return;
  auto loaded = load(sets[target], rate, matched);
  if (!loaded) {
    status = loaded.error();
    return;
  }
  // The old engine is paused through its own cells before it is replaced.
  control.paused->store(true);
  if (replace_engine) replace_engine(std::move(loaded->engine));
  piece = target;
  // Keeps the version index where it fits, else the new piece's last: index 4 on a piece of three
  // becomes 2.
  version = std::min(version, sets[target].versions.size() - 1);
  // Stored in the new cells before control is replaced, so the new engine starts on the same
  // version.
  loaded->control.selected->store(version);
  control = loaded->control;
  outlines = std::move(loaded->outlines);
  gains_db = std::move(loaded->gains_db);
  status.clear();
  start_midi();
}

void App::timeline_frame(uint16_t column) {
  if (control.length == 0) {
    control.origin->store(clips::NONE);
    return;
  }
  const Rect bar = timeline.value_or(Rect{});
  const double offset = column < bar.column ? 0.0 : static_cast<double>(column - bar.column);
  // A width floor of 2 keeps the divisor positive: on an 81-cell bar at column 2, a click at
  // column 42 gives offset 40, fraction 0.5, half of length - 1.
  const double fraction = std::min(1.0, offset / static_cast<double>(std::max<uint16_t>(bar.width, 2) - 1));
  const uint64_t frame = std::min(
      verra::sat_cast<uint64_t>(fraction * static_cast<double>(control.length - 1)), control.length - 1);
  control.origin->store(frame);
  control.jump->store(frame);
}

void App::key(const term::Key& k) {
  // Key releases are ignored so one press acts once.
  if (k.kind == term::KeyKind::Release || piece >= sets.size()) return;
  const std::size_t n = sets[piece].versions.size();
  const std::size_t pieces = sets.size();
  auto step_version = [&](std::size_t by) {
    if (n == 0) return;
    // Steps wrap; a step of n - 1 goes back one, so version 0 of 3 steps to 2.
    version = (version + by) % n;
    control.selected->store(version);
  };
  auto step_piece = [&](std::size_t by) {
    // Only a different piece is queued; with one piece nothing happens.
    const std::size_t target = (piece + by) % pieces;
    if (target != piece) pending_piece = target;
  };
  auto restart = [&] {
    control.paused->store(false);
    const uint64_t origin = control.origin->load();
    // Restart goes to the origin, or to the start without one, held within the clip.
    control.jump->store(origin == clips::NONE ? 0 : std::min(origin, last_frame(control.length)));
  };
  using term::Code;
  switch (k.code) {
    case Code::Left:
    case Code::BackTab:
      return step_version(n - 1);
    case Code::Right:
    case Code::Tab:
      return step_version(1);
    case Code::Up:
    case Code::PageUp:
      return step_piece(pieces - 1);
    case Code::Down:
    case Code::PageDown:
      return step_piece(1);
    case Code::Home:
      control.jump->store(0);
      return;
    case Code::Enter:
      return restart();
    case Code::Esc:
      quit = true;
      return;
    case Code::Char:
      break;
    default:
      return;
  }
  const char32_t c = k.ch;
  // Digits 1-9 select versions 0-8.
  if (c >= U'1' && c <= U'9') return select(static_cast<std::size_t>(c - U'1'));
  switch (c) {
    case U'0':
      // 0 selects the MIDI version, the last, and only when the piece has a MIDI file.
      if (sets[piece].midi && n > 0) select(n - 1);
      return;
    case U'r':
      return restart();
    case U' ':
      control.paused->store(!control.paused->load());
      return;
    case U',':
      return jump(-5.0);
    case U'.':
      return jump(5.0);
    case U'o':
      if (control.length == 0) {
        control.origin->store(clips::NONE);
      } else {
        // Held below length, since the heard position reads length during the gap.
        const uint64_t p = std::min(position(), control.length - 1);
        control.origin->store(p);
        control.jump->store(p);
      }
      return;
    case U'c':
      control.origin->store(clips::NONE);
      return;
    case U'm':
      return mark();
    case U'q':
      quit = true;
      return;
    default:
      return;
  }
}

void App::mouse(const term::Mouse& m) {
  using term::Button;
  using term::MouseKind;
  // A release of any button ends a drag.
  if (m.kind == MouseKind::Up) {
    dragging = false;
    return;
  }
  if (m.button != Button::Left) return;
  if (m.kind == MouseKind::Down) {
    // Pressing on the timeline starts a drag and plays from the clicked frame as the new origin.
    if (timeline && timeline->contains(m.column, m.row)) {
      dragging = true;
      control.paused->store(false);
      timeline_frame(m.column);
      return;
    }
    // The first hit area holding the click wins; a piece click only queues the change.
    for (const Hit& hit : hits) {
      if (!hit.area.contains(m.column, m.row)) continue;
      if (hit.kind == Hit::Kind::Version) {
        select(hit.index);
      } else if (hit.index < sets.size() && hit.index != piece) {
        pending_piece = hit.index;
      }
      return;
    }
    return;
  }
  if (m.kind == MouseKind::Drag && dragging && timeline) {
    control.paused->store(false);
    timeline_frame(m.column);
  }
}

std::string button_text(std::size_t n, const std::string& label) {
  const std::string number = std::to_string(n);
  // A label already starting with its number, like group's "N label" ones, is shown as it is: n 2
  // with "2 warm" gives " 2 warm "; other labels get the number in front.
  if (!label.empty() && label[0] >= '0' && label[0] <= '9' && label.rfind(number, 0) == 0)
    return " " + label + " ";
  return " " + number + " " + label + " ";
}

Drawn draw(const App& app, uint16_t width, uint64_t heard) {
  Drawn d;
  auto& lines = d.lines;
  const Set& set = app.sets[app.piece];
  lines.push_back({Span{" fretverra-cli compare ", BOLD},
                   Span{"  " + app.output_name + "   " +
                            (app.matched ? "loudness matched" : "levels as in the files"),
                        GREY}});
  lines.emplace_back();
  if (app.sets.size() >= 2) {
    for (std::size_t i = 0; i < app.sets.size(); ++i) {
      const bool current = i == app.piece;
      const std::string text = std::string(" ") + (current ? "▶" : " ") + " " + app.sets[i].name + " ";
      // Hit rows are the index of the line about to be pushed.
      d.hits.push_back(Hit{Rect{1, static_cast<uint16_t>(lines.size()), cut_width(1, verra::char_count(text)), 1},
                           Hit::Kind::Piece, i});
      lines.push_back({Span{" ", PLAIN}, Span{text, current ? BOLD : GREY}});
    }
    lines.emplace_back();
  }
  Line versions{Span{" ", PLAIN}};
  std::size_t column = 1;
  for (std::size_t i = 0; i < set.versions.size(); ++i) {
    const std::string text = button_text(i + 1, set.versions[i].label);
    const std::size_t w = verra::char_count(text);
    d.hits.push_back(Hit{Rect{static_cast<uint16_t>(std::min<std::size_t>(column, 65535)),
                              static_cast<uint16_t>(lines.size()), cut_width(column, w), 1},
                         Hit::Kind::Version, i});
    // Each button is followed by two spaces, so the next starts w + 2 columns on.
    column += w + 2;
    const Style style = i == app.version ? Style{term::BLACK, term::GREEN, true}
                                         : Style{term::WHITE, Color::rgb(50, 54, 66), false};
    versions.push_back(Span{text, style});
    versions.push_back(Span{"  ", PLAIN});
  }
  lines.push_back(std::move(versions));

  // The MIDI version shows its file and port instead of a matching gain.
  const bool midi_version = set.midi && !set.versions.empty() && app.version == set.versions.size() - 1;
  std::string detail;
  if (midi_version) {
    detail = " " + set.versions.back().path.string() + " sent to " +
             (app.midi_out ? app.midi_out->port : std::string("(not connected)")) +
             ": the instrument listening there plays (its level is its own)";
  } else {
    detail = " " + (app.version < set.versions.size() ? set.versions[app.version].path.string() : "");
    if (app.matched) {
      const double g = app.version < app.gains_db.size() ? app.gains_db[app.version] : 0.0;
      detail += "   (" + gain_text(g) + " dB to match)";
    }
  }
  lines.push_back({Span{detail, GREY}});
  lines.emplace_back();

  // The timeline bar.
  const std::size_t bar = std::clamp<std::size_t>(width < 4 ? 0 : width - 4, 20, 240);
  d.timeline = Rect{2, static_cast<uint16_t>(lines.size()), static_cast<uint16_t>(std::min<std::size_t>(bar, 65533)), 1};
  static const std::vector<float> NO_OUTLINE;
  // Outlines follow versions by index; a version past them shows the last outline.
  const std::vector<float>& shown = app.outlines.empty() ? NO_OUTLINE
                                    : app.outlines[std::min(app.version, app.outlines.size() - 1)];
  // The loudest over every version's outline, so heights compare across versions; the floor keeps
  // the division finite.
  float loudest = 1e-9f;
  for (const auto& o : app.outlines)
    for (float v : o) loudest = std::fmax(loudest, v);
  const uint64_t length = app.control.length;
  const uint64_t origin = app.control.origin->load();
  const std::size_t head = bar_column(heard, length, bar);
  const bool has_origin = origin != clips::NONE;
  const std::size_t origin_column = has_origin ? bar_column(origin, length, bar) : 0;
  Line timeline{Span{"  ", PLAIN}};
  const std::size_t n = shown.size();
  for (std::size_t i = 0; i < bar; ++i) {
    // Each cell shows the maximum of its slice of the outline, with at least one value per cell.
    const std::size_t first = n * i / bar;
    const std::size_t end = std::min(n, std::max(first + 1, n * (i + 1) / bar));
    float v = 0.0f;
    for (std::size_t k = first; k < end; ++k) v = std::fmax(v, shown[k]);
    // dB below the loudest, floored at -120: -12 dB gives fraction 0.75 and glyph 6; -48 dB or
    // less is blank.
    const float level = 20.0f * std::log10(std::fmax(v / loudest, 1e-6f));
    const float fraction = std::clamp((level + 48.0f) / 48.0f, 0.0f, 1.0f);
    const auto glyph = static_cast<std::size_t>(std::round(fraction * 8.0f));
    Style style{term::CYAN, Color::rgb(30, 34, 44), false};
    // The origin marker wins over the playhead when both fall in one cell.
    if (has_origin && origin_column == i) style = Style{term::BLACK, term::YELLOW, false};
    else if (i == head) style = Style{term::WHITE, term::BLUE, false};
    timeline.push_back(Span{std::string(GLYPHS[glyph]), style});
  }
  lines.push_back(std::move(timeline));

  const std::string origin_text =
      origin == clips::NONE ? "   no origin: switching keeps the position"
                            : "   origin at " + time_text(origin, app.rate) + ": switching jumps back there";
  lines.push_back({Span{"  " + time_text(heard, app.rate) + " / " +
                            time_text(std::max<uint64_t>(length, 1), app.rate),
                        BOLD},
                   Span{app.control.paused->load() ? "   paused" : "", YELLOW},
                   Span{origin_text, GREY}});
  lines.emplace_back();
  for (const char* help :
       {" 1-9 or ← →   switch version            click / drag the timeline   set the origin and play from it",
        " ↑ ↓          another piece             o   origin here      c   clear the origin",
        " Space        pause / resume            Enter   play from the origin again",
        " , .          back / forward 5 s        m   mark this spot (written to compare_marks.txt)     q   quit"})
    lines.push_back({Span{help, GREY}});
  if (set.midi)
    lines.push_back({Span{" 0            MIDI out: the piece's MIDI goes to the MIDI port from the same "
                          "spot (held notes start at their next strike)",
                          GREY}});
  if (app.pending_piece && *app.pending_piece < app.sets.size()) {
    lines.emplace_back();
    lines.push_back({Span{" loading " + app.sets[*app.pending_piece].name + " ...", YELLOW}});
  }
  if (!app.status.empty()) {
    lines.emplace_back();
    // Statuses starting with "marked" are successes in green; any other status is red.
    const bool good = app.status.rfind("marked", 0) == 0;
    lines.push_back({Span{" " + app.status, Style{good ? term::GREEN : term::RED, term::DEFAULT, false}}});
  }
  return d;
}

}  // namespace fretverra::compare
