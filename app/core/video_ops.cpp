// Videos from the application: the Make video action, the make-video box and the job's progress.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "app/core/app.h"
#include "app/core/renders.h"
#include "app/folders.h"
#include "app/product.h"
#include "app/video/backdrop/backdrop.h"
#include "app/video/hand/reply.h"
#include "app/video/song.h"
#include "base/convert.h"
#include "base/files.h"
#include "base/numfmt.h"
#include "base/text.h"
#include "base/utf8.h"

namespace fretverra::live {
namespace {

namespace fs = std::filesystem;
using video::hand::Stage;
using video::hand::VideoBox;

// The largest MIDI file read for the box's song facts.
constexpr std::size_t MOST_SONG_BYTES = std::size_t(64) << 20;

constexpr const char* NOTHING_HEARD =
    "Nothing is heard: every layer is muted, so there's no sound for a video.";

std::string product_name() { return std::string(product::current().name); }

// White space removed at both ends.
std::string trimmed(std::string_view text) {
  // The text is decoded to code points so that multi-byte white space is trimmed whole.
  const std::u32string chars = verra::utf8_chars(text);
  std::size_t a = 0, b = chars.size();
  while (a < b && verra::is_white_space(chars[a])) ++a;
  while (b > a && verra::is_white_space(chars[b - 1])) --b;
  std::string out;
  for (std::size_t i = a; i < b; ++i) verra::append_utf8(out, chars[i]);
  return out;
}

// "mid" or "midi" in any case; a name whose only full stop is its first character has none.
bool midi_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // A name like ".mid" has its only dot first, so it counts as having no extension.
  if (name == ".." || dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  // Only ASCII letters are lowered: "Song.MID" yields "mid".
  for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return ext == "mid" || ext == "midi";
}

std::string not_a_midi_file(const fs::path& midi) {
  return "That isn't a MIDI file " + product_name() +
         " can open: " + verra::lossy_utf8(midi.string()) + ".";
}

// Why the request's MIDI file is refused, or none.
std::optional<std::string> midi_refusal(const fs::path& midi) {
  const std::string name =
      verra::lossy_utf8((midi.has_filename() ? midi.filename() : midi).string());
  // Where the file lies is checked before its name and kind, so a network file is refused for that
  // reason first.
  switch (video::backdrop::local_path(midi)) {
    case video::backdrop::Place::Network:
      return "The MIDI file " + name + " is on the network. Copy it to this computer first.";
    case video::backdrop::Place::Unclear:
      return "The MIDI file " + name + " must be named by its whole path on this computer.";
    case video::backdrop::Place::Local: break;
  }
  std::error_code ec;
  // With an error code, a file that cannot be examined is refused as not a MIDI file instead of
  // throwing.
  if (!midi_extension(midi) || !fs::is_regular_file(midi, ec)) return not_a_midi_file(midi);
  return std::nullopt;
}

// The kept choices: the file's, with the note colour and positions of its picture brought back
// (a note colour the file held itself wins); the defaults when the file gives none.
video::hand::Choices kept_choices() {
  video::hand::Choices c = video::hand::Choices::load();
  const auto held = c.note;
  // The note the file held is kept aside, because `bring_back` may replace it.
  c.bring_back();
  if (held) c.note = held;
  return c;
}

}  // namespace

void App::make_video() {
  // While a job runs, Make video reopens the box that was put aside. With no box kept, a
  // composer's job only gets a message, and a box that is already open stays as it is.
  if (video.video_job) {
    if (video.kept_box) {
      dialog = Dialog{Dialog::Video{std::move(*video.kept_box)}};
      video.kept_box.reset();
    } else if (video.video_job->reply) {
      status = "A video is being made for ScoreVerra; ScoreVerra shows how far it is.";
    }
    return;
  }
  if (!files.midi_file) {
    status = "Open a MIDI file first. Make video then makes a video of it with the sound as it is.";
    return;
  }
  video::hand::Request r;
  std::error_code ec;
  // If the path cannot be made absolute, the path is used as given.
  r.midi = fs::absolute(*files.midi_file, ec);
  if (ec) r.midi = *files.midi_file;
  r.title = video::song::title_of(r.midi);
  open_video(std::move(r));
}

void App::open_video(video::hand::Request request) {
  // A request that carries its own choices starts at once; one without choices opens the box.
  const bool show_box = !request.choices.has_value();
  // A second box is refused only for requests that would open one; any running job refuses all
  // requests.
  if (video.video_job || (show_box && dialog && std::holds_alternative<Dialog::Video>(dialog->kind))) {
    video::hand::reply(request.reply, "busy", 0, "");
    if (!request.reply) status = "A video is already being made. Make video shows how far it is.";
    return;
  }
  std::optional<std::string> refusal = midi_refusal(request.midi);
  VideoBox box;
  bool has_notes = false;
  if (!refusal) {
    std::string bytes;
    if (!verra::read_file(request.midi, bytes, MOST_SONG_BYTES)) {
      auto song = video::song::Song::read(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      // A song that does not read leaves `song_read` false and `length` empty, and the box still
      // opens.
      if (song) {
        box.song_read = true;
        box.length = song->seconds;
        has_notes = !song->notes.empty();
      }
    }
    // Another program's song that cannot be read or used is refused as a missing one is.
    if (request.asked && !has_notes) refusal = not_a_midi_file(request.midi);
  }
  // The choices are present but hold an error, which becomes the refusal.
  if (!refusal && request.choices && !*request.choices) refusal = request.choices->error();
  // The folder is a result as well, and its error also refuses the request.
  if (!refusal && !request.folder) refusal = request.folder.error();
  if (refusal) {
    video::hand::reply(request.reply, "failed", 0, *refusal);
    status = *refusal;
    return;
  }
  // The box starts from the kept choices, or from the request's own when no box is shown.
  box.choices = show_box ? kept_choices() : **request.choices;
  if (box.choices.picture) {
    // A picture that is not allowed is dropped, and the box keeps the reason to show it.
    if (auto allowed = video::backdrop::allowed(*box.choices.picture); !allowed) {
      box.choices.picture.reset();
      box.picture_note = allowed.error();
    }
  }
  box.title = request.title;
  box.request = std::move(request);
  if (show_box) {
    dialog = Dialog{Dialog::Video{std::move(box)}};
  } else if (start_video(box)) {
    status = "Making a video for ScoreVerra.";
  }
}

bool App::start_video(const VideoBox& box) {
  const video::hand::Request& request = box.request;
  std::vector<HeardLayer> layers = render_layers(heard_layers());
  // With every layer muted there is nothing to mix, so no job starts.
  if (counted_layers(layers) == 0) {
    video::hand::reply(request.reply, "failed", 0, NOTHING_HEARD);
    status = NOTHING_HEARD;
    return false;
  }
  const video::hand::Choices& c = box.choices;
  video::draw::Look look;
  look.title = trimmed(box.title);
  look.second_line = trimmed(c.second);
  look.credit = (request.preset ? "Made with ScoreVerra + " : "Made with ") + product_name();
  look.theme = c.theme;
  look.tag = c.tag;
  look.end_card = c.card;
  look.progress_bar = c.bar;
  look.landscape = c.landscape;
  if (c.picture) {
    look.picture = *c.picture;
    const std::int64_t at = c.landscape ? c.wide_position : c.tall_position;
    // The position is kept in thousandths and clamped: 250 gives 0.25 of the picture's travel.
    look.picture_position = double(std::clamp<std::int64_t>(at, 0, 1000)) / 1000.0;
    // A note colour applies only together with a picture, and only when its way is not Theme.
    if (c.note && c.note->way != video::hand::Way::Theme) look.note_color = c.note->colour;
  }
  fs::path folder;
  if (request.folder && *request.folder) {
    if (auto documents = desktop::known_folder(desktop::Known::Documents)) {
      folder = *documents / "ScoreVerra" / "videos";
    } else {
      folder = fallback_folder().parent_path() / "ScoreVerra" / "videos";
    }
  } else {
    // "/x/rec" has a filename, so videos go to "/x/videos"; "/x/rec/" has none and gives
    // "/x/rec/videos".
    const fs::path base = recordings.has_filename() ? recordings.parent_path() : recordings;
    folder = base / "videos";
  }
  video::make::Job job;
  job.midi = request.midi;
  job.folder = std::move(folder);
  job.touch = touch;
  job.look = std::move(look);
  // The job's mix captures the layers heard now, by value, so later changes to the sound do not
  // reach it.
  job.engine = [layers = std::move(layers), spec = engine_spec](double rate) {
    return heard_mix(layers, spec, rate);
  };
  // An empty `make_video` leaves the work to the video maker.
  video.start(std::move(job), request.reply, platform_.make_video, now());
  return true;
}

void App::video_box(std::uint8_t press) {
  // The dialog is taken out first. Branches that reach the end put it back; those that return
  // early leave it closed.
  std::optional<Dialog> taken = std::move(dialog);
  dialog.reset();
  if (!taken || !std::holds_alternative<Dialog::Video>(taken->kind)) return;
  VideoBox& box = std::get<Dialog::Video>(taken->kind).box;
  const bool choosing = std::holds_alternative<Stage::Choosing>(box.stage.now);
  const bool making = std::holds_alternative<Stage::Making>(box.stage.now);
  using video::hand::Press;
  // A job already running while choosing is the composer's, so the box stays open and waits.
  if (press == Press::Make && choosing && video.video_job) {
    // Another video (the composer's) is being made: it goes on, and the box waits.
    status = "A video is already being made. Make video shows how far it is.";
  } else if (press == Press::Make && choosing) {
    box.choices.keep();
    // If the job could not start, the box closes and the status line says why.
    if (!start_video(box)) return;
    box.stage.now = Stage::Making{};
    status = "Making the video.";
  } else if (press == Press::Keep && choosing) {
    box.choices.keep();
    return;
  } else if (press == Press::Stop && making) {
    // Only the cancel flag is raised here; the box stays in Making until `tick` sees the result.
    if (video.video_job) video.video_job->progress->cancel.store(true);
  } else if (press == Press::Close) {
    // A box closed during its job is put aside so that Make video can bring it back.
    if (making) video.kept_box = std::move(box);
    return;
  } else if ((press == Press::Open || press == Press::ShowInFolder) &&
             std::holds_alternative<Stage::Done>(box.stage.now)) {
    const std::string path = verra::lossy_utf8(std::get<Stage::Done>(box.stage.now).path.string());
    // This error stands when the platform has no desktop to ask.
    verra::Status done = verra::err("The desktop could not open " + path);
    if (platform_.desktop) {
      done = press == Press::Open ? platform_.desktop->open(path)
                                  : platform_.desktop->show_in_folder(path);
    }
    if (!done) status = verra::without_end_dots(done.error()) + ". The video is " + path + ".";
  }
  dialog = std::move(taken);
}

void App::command_line_video_tick() {
  if (auto options = video.take_request()) {
    // Options that do not form a request are dropped without a message.
    if (auto request = options->request()) open_video(std::move(*request));
  }
}


}  // namespace fretverra::live
