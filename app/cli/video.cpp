/*
 * Carries out the video subcommand: run turns the parsed arguments into a draw::Look, checks the
 * MIDI input and any named output before any work starts, hands a make::Job to the video maker on
 * this thread, then moves the finished file to the named output and prints one summary line. Theme
 * and picture-look names are matched without regard to ASCII case through lower_ascii, and paths
 * in messages go through lossy_utf8 so their native bytes always print as text. Each refusal comes
 * back as an error Status carrying the user's message, and run writes to out only once everything
 * has succeeded.
 */
#include "app/cli/video.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "app/folders.h"
#include "app/product.h"
#include "app/quoted.h"
#include "app/video/backdrop/backdrop.h"
#include "app/video/file_name.h"
#include "app/video/hand/hex_colour.h"
#include "app/video/hand/picture_colour.h"
#include "app/video/song.h"
#include "base/utf8.h"

namespace fretverra::video {
namespace {

namespace fs = std::filesystem;

// Folds only A to Z. Every other byte, including those of UTF-8 sequences, passes through
// unchanged, so "VERRA" matches but accented letters are never folded.
std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Case doesn't matter, and "dark" is another name for Verra. For example, "Warm" becomes "warm"
// and gives Warm; any other text gives nullopt, which run reports along with the three accepted
// names.
std::optional<draw::ThemeName> theme_of(const std::string& text) {
  const std::string t = lower_ascii(text);
  if (t == "verra" || t == "dark") return draw::ThemeName::Verra;
  if (t == "warm") return draw::ThemeName::Warm;
  if (t == "light") return draw::ThemeName::Light;
  return std::nullopt;
}

// Several spellings lead to each look: for example, "Blur" gives Blurred and "As Is" gives AsIs.
// Unknown text gives nullopt.
std::optional<draw::PictureLook> picture_look_of(const std::string& text) {
  const std::string t = lower_ascii(text);
  if (t == "as-is" || t == "asis" || t == "as is") return draw::PictureLook::AsIs;
  if (t == "dimmed" || t == "dim") return draw::PictureLook::Dimmed;
  if (t == "blurred" || t == "blur" || t == "blurred and dimmed") return draw::PictureLook::Blurred;
  return std::nullopt;
}

// The display form of a path: its native bytes through lossy_utf8, so a message built from it
// stays printable.
std::string shown(const fs::path& p) { return verra::lossy_utf8(p.native()); }

verra::Status check_midi(const fs::path& input) {
  const auto name = file_name(input);
  // The location messages name the file alone, and fall back to the whole path when file_name
  // yields nothing.
  const std::string display = name ? verra::lossy_utf8(*name) : shown(input);
  // Location is checked before the extension, so a network or unclear path gets its own message
  // even if it ends in .mid.
  switch (backdrop::local_path(input)) {
    case backdrop::Place::Network:
      return verra::err("The MIDI file " + display +
                        " is on the network. Copy it to this computer first.");
    case backdrop::Place::Unclear:
      return verra::err("The MIDI file " + display +
                        " must be named by its whole path on this computer.");
    case backdrop::Place::Local: break;
  }
  const auto ext = extension(input);
  const std::string lower = ext ? lower_ascii(*ext) : std::string();
  std::error_code ec;
  // Needs both a mid or midi extension in any case (SONG.MIDI passes) and a regular file on disk.
  // If stat fails, is_regular_file returns false and sets ec, so a missing file gets the same
  // message.
  if ((lower != "mid" && lower != "midi") || !fs::is_regular_file(input, ec)) {
    return verra::err("That isn't a MIDI file " + std::string(product::current().name) +
                      " can open: " + shown(input) + ".");
  }
  return {};
}

// The output the finished video will be renamed to, looked at before anything is made: a name
// that is a folder or something other than a regular file, or too long for its folder, would
// only fail once the video is encoded.
verra::Status check_output(const fs::path& typed, const fs::path& abs) {
  const std::string name = shown(typed);
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder here. An output that
  // doesn't exist yet skips both type checks.
  const bool exists = ::stat(abs.c_str(), &st) == 0;
  // A path ending in a separator has an empty filename, so "out/" is refused just like an existing
  // folder.
  if (!abs.has_filename() || (exists && S_ISDIR(st.st_mode))) {
    return verra::err("The output " + name +
                      " names a folder. Name the video file to write in it.");
  }
  if (exists && !S_ISREG(st.st_mode)) {
    return verra::err("The output " + name +
                      " isn't a file but a device, a pipe or a socket, which a video can't "
                      "replace.");
  }
  // The longest name the nearest existing folder allows.
  fs::path folder = abs.parent_path();
  // pathconf fails on a folder that doesn't exist yet, so the loop climbs one parent at a time
  // until a folder answers, or until it reaches the root or an empty path.
  long longest = -1;
  for (;;) {
    longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (longest >= 0 || folder == folder.root_path() || folder.empty()) break;
    folder = folder.parent_path();
  }
  // When no folder answers, the system's NAME_MAX is used as the limit.
  if (longest < 0) longest = NAME_MAX;
  // The comparison counts bytes of the native name. For example, a 300-byte name against a limit
  // of 255 is refused before any encoding.
  if (abs.filename().native().size() > static_cast<std::size_t>(longest)) {
    return verra::err("The output " + name + " has a file name longer than its folder allows (" +
                      std::to_string(longest) + " bytes).");
  }
  return {};
}

// Prints one decimal, for example 12.34 becomes "12.3"; snprintf never writes past the 64-byte
// buffer.
std::string one_decimal(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

}  // namespace

verra::Status run(VideoArgs args, std::FILE* out, const make::System& system,
                  const SoundSource& sound) {
  // The theme is checked first, so an unknown theme is reported before anything about the input
  // file.
  const auto theme = theme_of(args.theme);
  if (!theme) return verra::err("no theme " + fretverra::quoted(args.theme) + ": verra, warm or light");
  if (auto s = check_midi(args.input); !s) return s;

  draw::Look look;
  // Without a typed title, the song's own title for the input file is used.
  look.title = args.title ? *args.title : song::title_of(args.input);
  look.second_line = args.second_line;
  const std::string product_name(product::current().name);
  // The credit gains the ScoreVerra prefix only when args.scoreverra is set.
  look.credit = args.scoreverra ? "Made with ScoreVerra + " + product_name
                                : "Made with " + product_name;
  if (args.picture) {
    const auto pl = picture_look_of(args.picture_look);
    if (!pl) {
      return verra::err("no picture look " + fretverra::quoted(args.picture_look) +
                        ": as-is, dimmed or blurred");
    }
    if (auto s = backdrop::plainly_refused(*args.picture); !s) return s;
    look.picture = *args.picture;
    look.picture_look = *pl;
    // Clamped to 0..1000 and then scaled to 0..1. For example, 250 gives 0.25, -7 gives 0.0 and
    // 4000 gives 1.0.
    look.picture_position =
        double(std::clamp<std::int64_t>(args.picture_position, 0, 1000)) / 1000.0;
  }
  // With no note colour, or an empty one, a picture supplies the colour; without a picture,
  // note_color stays as draw::Look leaves it.
  if (!args.note_color || args.note_color->empty()) {
    if (args.picture) {
      auto c = hand::picture_colour(*args.picture);
      if (!c) return verra::err(c.error());
      look.note_color = *c;
    }
  } else if (args.note_color->size() == 6 && lower_ascii(*args.note_color) == "colors") {
    look.note_color.reset();
  } else if (auto c = hand::hex_colour(*args.note_color)) {
    look.note_color = *c;
  } else {
    return verra::err("The video's note color must be colors or #RRGGBB, not \u201c" +
                      *args.note_color + "\u201d.");
  }
  look.tag = !args.no_tag;
  look.end_card = !args.no_end_card;
  look.progress_bar = !args.no_progress_bar;
  look.landscape = args.landscape;
  look.theme = *theme;

  fs::path folder;
  std::optional<fs::path> target;
  if (args.output) {
    // fs::absolute is never given an empty path; that case gets this message here instead.
    if (args.output->empty()) return verra::err("cannot make an empty path absolute");
    std::error_code ec;
    const fs::path abs = fs::absolute(*args.output, ec);
    if (ec) return verra::err(ec.message());
    // The video never replaces its own input or its picture.
    std::vector<fs::path> outs{*args.output};
    if (auto s = check_outputs(args.input, outs); !s) return s;
    if (args.picture) {
      if (auto s = check_outputs(*args.picture, outs); !s) return s;
    }
    if (auto s = check_output(*args.output, abs); !s) return s;
    folder = abs.parent_path();
    target = abs;
  } else {
    auto docs = documents_folder();
    // With no output named, the video goes into a videos folder inside Documents, or inside the
    // fallback folder when there is no Documents folder.
    folder = (docs ? *docs : fallback_folder()) / "videos";
  }

  auto params = sound.params(args.sound);
  if (!params) return verra::err(params.error());

  make::Job job;
  job.midi = args.input;
  job.folder = folder;
  // The lambda holds the sound arguments, the parameters and the engine by value. It therefore
  // stays usable after args is gone, and the maker supplies only the sample rate.
  job.engine = [sound_args = args.sound, params = std::move(*params),
                engine = sound.engine](double rate) { return engine(sound_args, params, rate); };
  job.look = std::move(look);
  job.hardware = !args.software;
  job.levelling = make::Levelling::Tool;
  make::Progress progress;
  auto made = make::make(std::move(job), progress, system);
  if (!made) return verra::err(made.error());

  std::string path = shown(made->path);
  if (target) {
    struct stat st {};
    // Checked again after encoding. lstat doesn't follow links, so a symbolic link, folder or
    // device now at the target makes run report EEXIST's text without trying the rename.
    if (::lstat(target->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return verra::err(shown(*args.output) + ": " + std::strerror(EEXIST));
    }
    // rename replaces an existing regular file in one step. When it fails, for example across file
    // systems, errno's text is reported.
    if (::rename(made->path.c_str(), target->c_str()) != 0) {
      return verra::err(shown(*args.output) + ": " + std::strerror(errno));
    }
    // The printed path is the output as it was typed, not the absolute path.
    path = shown(*args.output);
  }
  // For example: "song.mp4 (63.2 s, made in 12.0 s): {level}", with the software-encoder note
  // before the closing parenthesis when the hardware encoder failed.
  const std::string line = path + " (" + one_decimal(made->seconds) + " s, made in " +
                           one_decimal(made->took) + " s" +
                           (made->software ? ", on the software encoder after the hardware's failed"
                                           : "") +
                           "): " + made->level + "\n";
  std::fputs(line.c_str(), out);
  return {};
}

}  // namespace fretverra::video
