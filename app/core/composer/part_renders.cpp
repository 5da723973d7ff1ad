/*
 * Renders the composer's part requests off the frame thread. part_render_tick takes one request
 * per frame, refuses it while the shared busy flag is set or when no layer is heard, and otherwise
 * fills a PartRenderJob from the heard layers, touch, engine spec and rate before starting
 * render_part on its own thread. render_part checks the outputs, reads the part as MIDI or as
 * events text, checks its length, applies the touch, and then renders either one mix or one file
 * per band part. The busy flag is set by the frame before the thread starts and cleared by the
 * thread just before it answers.
 */
#include "app/core/composer/part_renders.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string_view>
#include <thread>
#include <utility>

#include "app/audio/audio_file.h"
#include "app/core/app.h"
#include "app/osc/part_events.h"
#include "app/player/limit_as_live.h"
#include "app/product.h"
#include "base/db.h"
#include "base/files.h"
#include "base/numfmt.h"
#include "base/utf8.h"
#include "engine/midi_file_reader.h"
#include "engine/render.h"

namespace fretverra::live {
namespace {

namespace fs = std::filesystem;
using fretverra_core::midi::Event;

// The tail after the last event; rendering ends earlier once the sound has died.
constexpr double PART_TAIL_SECONDS = 15.0;
// The largest part file read.
constexpr std::size_t MOST_PART_BYTES = std::size_t(256) << 20;

// Every failure is answered with the status "error" and one sentence.
PartAnswer error(std::string text) { return {"error", std::move(text)}; }

// Only the extension after the last dot is checked, with ASCII letters folded to lower case:
// "Song.KVEVENTS" is events text, while ".kvevents" has no extension at all.
bool is_events_text(const fs::path& input) {
  const std::string name = input.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return ext == "kvevents";
}

// A length in seconds to one decimal in its shortest form: 12.5, 12.
std::string tenths(std::size_t frames, double rate) {
  // 551250 frames at 44100 Hz gives 12.5; 529200 frames gives 12.0, which fmt_msg writes as 12.
  return verra::fmt_msg(std::round(double(frames) / rate * 10.0) / 10.0);
}

std::string signed_db(float db) {
  // The plus sign is added for zero and above, so 2 gives "+2.0" and -3.5 gives "-3.5".
  return (db >= 0.0f ? "+" : "") + verra::fmt_fixed(db, 1);
}

float gain_of(float db) { return static_cast<float>(verra::db_to_gain(db)); }

// The events of one part rendered with the heard layers and packaged.
verra::Result<fretverra_core::render::Rendered> render_events(const PartRenderJob& job,
                                                               const std::vector<Event>& events) {
  // A fresh engine is built from the job's own copy of the heard layers, so the frame's layers are
  // never touched from this thread.
  auto engine = heard_mix(job.layers, job.spec, job.rate);
  if (!engine) return verra::err(engine.error());
  auto floats = fretverra_core::stream::render_offline_floats(**engine, events, job.rate,
                                                              PART_TAIL_SECONDS, nullptr, {});
  // The last event's time is passed on, and 0 is used for a band part that has no events on its
  // channel.
  const double last = events.empty() ? 0.0 : events.back().time;
  return fretverra_core::stream::package(std::move(floats), last, note_on_count(events),
                                         static_cast<std::uint32_t>(job.rate));
}

// True when two paths name the same file (or would, once written).
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  // weakly_canonical also resolves paths whose last parts do not exist yet; if either call fails,
  // the plain paths are compared instead.
  const fs::path ca = fs::weakly_canonical(a, ec1), cb = fs::weakly_canonical(b, ec2);
  return (ec1 || ec2) ? a == b : ca == cb;
}

// An output that is the input or another output of the request.
std::optional<std::string> clashing_output(const osc::RenderAsk& r) {
  std::vector<fs::path> outputs;
  // Without band parts the request has one output; with them, only the parts' outputs are checked.
  if (r.parts.empty()) {
    outputs.push_back(r.output);
  } else {
    for (const auto& p : r.parts) outputs.push_back(p.output);
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (same_file(outputs[i], r.input)) return outputs[i].string() + " is the part file itself";
    // Each output is compared only with the ones before it, so each pair is checked once and the
    // later name of a pair is reported.
    for (std::size_t j = 0; j < i; ++j) {
      if (same_file(outputs[i], outputs[j])) return outputs[i].string() + " is named twice";
    }
  }
  return std::nullopt;
}

PartAnswer render_single(const PartRenderJob& job, const std::vector<Event>& events) {
  auto piece = render_events(job, events);
  if (!piece) return error(piece.error());
  const osc::RenderAsk& r = job.request;
  // The limiter runs only when a band level is given; otherwise limited stays 0 and the text
  // leaves it out.
  float limited = 0.0f;
  if (r.level) limited = player::limit_as_live(piece->left, piece->right, *r.level, job.rate);
  const auto rate = static_cast<std::uint32_t>(job.rate);
  if (auto s = write_wav_f32(r.output, piece->left, piece->right, rate); !s) return error(s.error());
  const std::size_t n = job.layers.size();  // a layer kept for its room counts here
  // For example, 551250 frames at 44100 Hz with two layers gives "12.5 s, 2 layers".
  std::string text = tenths(piece->left.size(), job.rate) + " s, " + std::to_string(n) + " layer" +
                     (n == 1 ? "" : "s");
  if (r.level) {
    text += ", band level " + signed_db(*r.level) + " dB, limited " +
            verra::fmt_fixed(limited, 1) + " dB at most";
  }
  return {"done", text};
}

PartAnswer render_band(const PartRenderJob& job, const std::vector<Event>& events) {
  const osc::RenderAsk& r = job.request;
  std::vector<fretverra_core::render::Rendered> parts;
  parts.reserve(r.parts.size());
  for (const osc::BandPart& part : r.parts) {
    std::vector<Event> own;
    for (const Event& e : events) {
      // Part channels count from 1 and event channels from 0, so part channel 10 takes the events
      // with channel 9.
      if (e.channel + 1 == part.channel) own.push_back(e);
    }
    auto piece = render_events(job, own);
    if (!piece) return error(piece.error());
    parts.push_back(std::move(*piece));
  }
  // Shorter parts are padded with silence so that every sample index exists in every part when
  // they are summed.
  std::size_t longest = 0;
  for (const auto& p : parts) longest = std::max({longest, p.left.size(), p.right.size()});
  for (auto& p : parts) {
    p.left.resize(longest, 0.0f);
    p.right.resize(longest, 0.0f);
  }
  // The sum at the band levels, limited as the live output limits it.
  auto limiter = player::live_limiter(job.rate);
  const std::size_t c = limiter.lookahead();
  // The sum buffers are longer by the limiter's lookahead, and the gains start at 1 so that
  // unlimited samples keep their level.
  std::vector<float> sum_left(longest + c, 0.0f), sum_right(longest + c, 0.0f);
  std::vector<float> gains(longest + c, 1.0f);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const float g = gain_of(r.parts[k].level);
    for (std::size_t i = 0; i < longest; ++i) {
      sum_left[i] += parts[k].left[i] * g;
      sum_right[i] += parts[k].right[i] * g;
    }
  }
  // limit_in_blocks fills gains with the limiter's gain for each sample of the sum and returns the
  // limiting figure reported in the answer.
  const float limited = player::limit_in_blocks(limiter, sum_left, sum_right,
                                                player::LIVE_INPUT_GAIN, std::span<float>(gains));
  const auto rate = static_cast<std::uint32_t>(job.rate);
  std::vector<std::string> written;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const float g = gain_of(r.parts[k].level);
    for (std::size_t i = 0; i < longest; ++i) {
      // The gain for sample i is read at c + i, one lookahead later, and each part is scaled by
      // its own level and by that shared gain, so the written parts follow the limited sum.
      parts[k].left[i] *= gains[c + i] * g;
      parts[k].right[i] *= gains[c + i] * g;
    }
    const osc::BandPart& part = r.parts[k];
    // The first write that fails ends the request; parts written before it stay on disk.
    if (auto s = write_wav_f32(part.output, parts[k].left, parts[k].right, rate); !s) {
      return error(s.error());
    }
    written.push_back("channel " + std::to_string(part.channel) + " at " + signed_db(part.level) +
                      " dB to " + verra::lossy_utf8(part.output.filename().string()));
  }
  std::string joined;
  for (const auto& w : written) joined += (joined.empty() ? "" : ", ") + w;
  return {"done", tenths(longest, job.rate) + " s, " + std::to_string(parts.size()) +
                      " parts together (" + joined + "), limited " +
                      verra::fmt_fixed(limited, 1) + " dB at most"};
}

}  // namespace

verra::Status write_wav_f32(const fs::path& path, std::span<const float> left,
                            std::span<const float> right, std::uint32_t rate) {
  verra::AtomicOutput out;
  // The WAV is written into the AtomicOutput and committed only once the whole file has been
  // written; an error from open, write or commit is returned.
  if (auto ec = out.open(path)) return verra::err(path.string() + " could not be written: " + ec.message());
  if (auto s = write_wav(out, left, right, rate, Format::F32); !s) return s;
  if (auto ec = out.commit()) return verra::err(ec.message());
  return {};
}

PartAnswer render_part(const PartRenderJob& job) {
  const osc::RenderAsk& r = job.request;
  // Clashes are checked before anything is read, so no output can overwrite the part file or
  // another output.
  if (auto clash = clashing_output(r)) return error(*clash);
  // The answer goes to whoever sent the request: a part file that is missing, is no regular
  // file, cannot be read or does not parse is answered with one sentence, so that the answer
  // tells nothing of the files of this computer.
  const std::string unusable = "the part could not be read: “" + verra::lossy_utf8(r.input.native()) +
                               "” is not a MIDI file or a part events text";
  std::string bytes;
  // Any read failure, including a file over 256 MiB, gives the same unusable answer.
  if (verra::read_file(r.input, bytes, MOST_PART_BYTES)) return error(unusable);
  // The extension alone decides the parser: .kvevents text goes to the OSC events parser and
  // everything else is read as a MIDI file.
  verra::Result<fretverra_core::midi::Parsed> parsed =
      is_events_text(r.input)
          ? osc::parse_events(verra::lossy_utf8(bytes), std::nullopt, osc::Quote::None)
          : fretverra_core::midi::parse(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!parsed) return error(unusable);
  std::vector<Event> events = std::move(parsed->events);
  // The length is checked before rendering, with the 15 s tail counted.
  if (auto s = fretverra_core::stream::check_render_length(events, PART_TAIL_SECONDS); !s) {
    return error(s.error());
  }
  touch_file_events(events, job.touch);
  return r.parts.empty() ? render_single(job, events) : render_band(job, events);
}

std::thread render_part_in_background(PartRenderJob job) {
  // The job is moved into the thread, which owns it for the whole render.
  return std::thread([job = std::move(job)] {
    PartAnswer answer;
    try {
      answer = render_part(job);
    } catch (const std::exception& e) {
      answer = error(std::string("the part could not be rendered: ") + e.what());
    } catch (...) {
      answer = error("the part could not be rendered");
    }
    // The busy flag is cleared before the answer, so a request that arrives after that answer is
    // never refused as busy.
    if (job.busy) job.busy->store(false);
    job.request.answer(answer.status, answer.text);
  });
}

}  // namespace fretverra::live

namespace fretverra::live {

void ComposerRequests::part_render_tick(App& app) {
  if (!osc) return;
  const std::string product(product::current().name);
  // One request a frame: a second one waits for the next frame.
  if (auto ask = osc->take_render()) {
    // A request that arrives while a render runs is answered "busy" at once and is not queued.
    if (app.rec.part_render_busy->load()) {
      ask->answer("busy", product + " is rendering another part.");
      return;
    }
    PartRenderJob job;
    job.layers = render_layers(app.heard_layers());
    // With every layer muted there is nothing to render, so the request is refused before any
    // thread starts.
    if (counted_layers(job.layers) == 0) {
      ask->answer("error", "Nothing is heard in " + product + ": every layer is muted.");
      return;
    }
    app.status =
        "Rendering " + verra::lossy_utf8(ask->input.filename().string()) + " for ScoreVerra.";
    job.touch = app.touch;
    job.spec = app.engine_spec;
    // The request's own rate wins; without one the player's rate is used.
    job.rate = ask->rate.value_or(app.player->rate);
    job.busy = app.rec.part_render_busy;
    job.request = std::move(*ask);
    // The flag is set before the thread starts, so the next frame already sees the render as
    // running.
    app.rec.part_render_busy->store(true);
    // The last part's thread has cleared its busy mark and at most has its answer to send.
    if (app.rec.part_render_thread.joinable()) app.rec.part_render_thread.join();
    app.rec.part_render_thread = render_part_in_background(std::move(job));
  }
}

}  // namespace fretverra::live
