/*
 * Turns make-video command-line options, or the same words sent by the composer, into a Request.
 * from copies the parsed matches into MakeVideoArgs. request then checks them through folder_sent,
 * on_off and choices_sent. Each refusal is stored inside the Request rather than ending the parse,
 * so the caller still gets a Request and can report it. The title and the second line are cut to
 * 200 characters.
 */
#include "app/video/hand/request.h"

#include <algorithm>

#include "app/product.h"
#include "app/video/song.h"
#include "base/text.h"
#include "base/utf8.h"

namespace fretverra::video::hand {
namespace {

// The cut length for the title and the second line, applied through first_chars.
constexpr std::size_t MAX_TEXT_CHARS = 200;

// Wraps a rejected word in curly quotes for the refusal messages.
std::string in_quotes(std::string_view s) { return "“" + std::string(s) + "”"; }

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// "#RRGGBB" as its colour.
std::optional<Rgb> hex_colour(std::string_view s) {
  // Needs exactly seven characters: "#" and six hexadecimal digits. "#fff" and "FF8000" are
  // refused.
  if (s.size() != 7 || s[0] != '#') return std::nullopt;
  Rgb c{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto hi = hex_digit(s[1 + 2 * i]);
    const auto lo = hex_digit(s[2 + 2 * i]);
    if (!hi || !lo) return std::nullopt;
    c[i] = static_cast<uint8_t>(*hi * 16 + *lo);
  }
  return c;
}

// An empty text counts as not given, so an empty value keeps the default.
bool given(const std::optional<std::string>& s) { return s && !s->empty(); }

}  // namespace

verra::Result<bool> on_off(const std::string& word) {
  // Words are compared lower-cased, so "ON" and "Yes" pass. The refusal quotes the word as it was
  // sent.
  const std::string w = verra::ascii_lower(word);
  if (w == "on" || w == "yes" || w == "true" || w == "1") return true;
  if (w == "off" || w == "no" || w == "false" || w == "0") return false;
  return verra::err("The video's --tag, --end-card and --progress-bar take on or off, not " +
                    in_quotes(word) + ".");
}

verra::Result<bool> folder_sent(const std::optional<std::string>& word) {
  // No word, or an empty one, means the product's own folder.
  if (!given(word)) return false;
  const std::string w = verra::ascii_lower(*word);
  const std::string own = verra::ascii_lower(product::current().name);
  // The word is lower-cased and checked against scoreverra before the product's own name, so
  // "ScoreVerra" picks the composer's folder.
  if (w == "scoreverra") return true;
  if (w == own) return false;
  return verra::err("The video's folder must be scoreverra or " + own + ", not " + in_quotes(w) +
                    ".");
}

verra::Result<Choices> choices_sent(
    const std::optional<std::string>& second_line, const std::optional<std::string>& colors,
    const std::optional<std::string>& shape, std::optional<bool> tag, std::optional<bool> end_card,
    std::optional<bool> progress_bar, const std::optional<std::string>& picture,
    const std::optional<std::string>& note_color, std::optional<int64_t> position,
    const backdrop::FileSystemOf& fs) {
  // The picture is checked first, so its refusal wins over a bad colour or shape in the same
  // request.
  const bool has_picture = given(picture);
  if (has_picture) {
    if (auto ok = backdrop::allowed(std::filesystem::path(*picture), fs); !ok) {
      return verra::err(ok.error());
    }
  }
  std::optional<Rgb> colour;  // none: the theme's
  // "colors" in any case, or no value at all, leaves colour empty, which later means the theme's
  // colour.
  if (given(note_color) && verra::ascii_lower(*note_color) != "colors") {
    colour = hex_colour(*note_color);
    if (!colour) {
      return verra::err("The video's note color must be colors or #RRGGBB, not " +
                        in_quotes(*note_color) + ".");
    }
  }
  draw::ThemeName theme = draw::ThemeName::Verra;
  if (given(colors)) {
    const std::string c = verra::ascii_lower(*colors);
    // "dark" is another word for the Verra scheme.
    if (c == "verra" || c == "dark") theme = draw::ThemeName::Verra;
    else if (c == "warm") theme = draw::ThemeName::Warm;
    else if (c == "light") theme = draw::ThemeName::Light;
    else
      return verra::err("The video's colors must be Verra, Warm or Light, not " +
                        in_quotes(*colors) + ".");
  }
  bool landscape = false;
  if (given(shape)) {
    const std::string s = verra::ascii_lower(*shape);
    if (s == "landscape") landscape = true;
    else if (s != "vertical") {
      return verra::err("The video's shape must be vertical or landscape, not " + in_quotes(s) +
                        ".");
    }
  }

  Choices c;
  // A missing second line becomes empty text.
  c.second = second_line ? std::string(verra::first_chars(*second_line, MAX_TEXT_CHARS)) : "";
  c.theme = theme;
  c.landscape = landscape;
  c.tag = tag.value_or(true);
  c.card = end_card.value_or(true);
  c.bar = progress_bar.value_or(true);
  // The note colour is stored only with a picture. A hex colour given without a picture is checked
  // but dropped.
  if (has_picture) {
    c.picture = std::filesystem::path(*picture);
    c.note = colour ? NoteColour{Way::Picker, *colour} : NoteColour{Way::Theme, Rgb{}};
  }
  // Out-of-range positions are clamped: -20 gives 0 and 1500 gives 1000. Without a position, the
  // middle value 500 is used.
  const int64_t at = position ? std::clamp<int64_t>(*position, 0, 1000) : 500;
  // The position goes to the direction the shape crops: wide for landscape, tall for vertical. The
  // other direction stays at 500. With landscape and position 300, wide is 300 and tall is 500.
  c.tall_position = landscape ? 500 : at;
  c.wide_position = landscape ? at : 500;
  return c;
}

std::optional<Request> MakeVideoArgs::request(const backdrop::FileSystemOf& fs) const {
  if (!make_video) return std::nullopt;
  Request r;
  r.midi = *make_video;
  // Without --title, the title comes from the MIDI file through song::title_of.
  const std::string title_text = title ? *title : song::title_of(*make_video);
  r.title = std::string(verra::first_chars(title_text, MAX_TEXT_CHARS));
  r.preset = std::nullopt;
  // A bad folder word is kept as the refusal in r.folder, and it does not stop the look from being
  // checked.
  r.folder = folder_sent(folder);

  // The three on/off words, in the order tag, end card, progress bar. An absent word leaves its
  // switch empty, and choices_sent turns that into on.
  std::optional<bool> switches[3];
  const std::optional<std::string>* words[3] = {&tag, &end_card, &progress_bar};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!*words[i]) continue;
    auto v = on_off(**words[i]);
    if (!v) {
      // The first bad switch becomes the look's refusal, and the later switches are not read.
      r.choices = verra::Result<Choices>(verra::err(v.error()));
      break;
    }
    switches[i] = *v;
  }
  // choices_sent runs only when every given switch was understood, so r.choices holds at most one
  // refusal.
  if (!r.choices) {
    std::optional<std::string> picture_text;
    // The path is passed on as text, with any bytes that are not UTF-8 replaced, because that is
    // the form choices_sent and its checks take.
    if (picture) picture_text = verra::lossy_utf8(picture->native());
    r.choices = choices_sent(second_line, colors, shape, switches[0], switches[1], switches[2],
                             picture_text, note_color, picture_position, fs);
  }
  // News goes to the given port on 127.0.0.1. Without --reply-port, no reply address is set.
  if (reply_port) r.reply = osc::PeerAddress::loopback(*reply_port);
  return r;
}

std::vector<args::Row> MakeVideoArgs::rows() {
  const std::string own = verra::ascii_lower(product::current().name);
  const std::string with = " (with --make-video)";
  // Marks a row as usable only together with --make-video.
  auto needing = [](args::Row r) { return std::move(r.requires_("make_video")); };
  return {
      args::opt("make_video", "make-video")
          .value("FILE")
          .path()
          .helps("Make a song video of this MIDI file (ScoreVerra's Make video…)"),
      needing(args::opt("title", "title")
                  .value("TITLE")
                  .text()
                  .helps("The video's title (with --make-video)")),
      needing(args::opt("second_line", "second-line")
                  .value("SECOND_LINE")
                  .text()
                  .helps("The line under the title (with --make-video)")),
      needing(args::opt("colors", "colors")
                  .value("COLORS")
                  .text()
                  .helps("The colors: Verra, Warm or Light (with --make-video)")),
      args::opt("shape", "shape")
          .value("SHAPE")
          .text()
          .helps("The video's shape: vertical or landscape" + with),
      needing(args::opt("folder", "folder")
                  .value("FOLDER")
                  .text()
                  .helps("Where the video is saved: scoreverra for ScoreVerra's videos folder "
                         "(Documents/ScoreVerra/videos), or " +
                         own + " for " + std::string(product::current().name) +
                         "'s own videos folder, which is used when this is left out" + with)),
      needing(args::opt("tag", "tag")
                  .value("TAG")
                  .text()
                  .helps("The \"Made with\" line along the bottom: on or off (with --make-video)")),
      needing(args::opt("end_card", "end-card")
                  .value("END_CARD")
                  .text()
                  .helps("The end card: on or off (with --make-video)")),
      needing(args::opt("progress_bar", "progress-bar")
                  .value("PROGRESS_BAR")
                  .text()
                  .helps("The progress bar under the title: on or off (with --make-video)")),
      needing(args::opt("picture", "picture")
                  .value("FILE")
                  .path()
                  .helps("A JPEG or PNG picture behind the falling notes, by its whole path (with "
                         "--make-video)")),
      needing(
          args::opt("picture_position", "picture-position")
              .value("0..1000")
              .signed64()
              .hyphens()
              .helps("Which part of the picture the video shows, 0 to 1000 along the cropped "
                     "direction (0 the left or top edge, 500 the middle, as when left out; out of "
                     "range: clamped) (with --make-video)")),
      needing(
          args::opt("note_color", "note-color")
              .value("#RRGGBB")
              .text()
              .helps("The falling notes' and lit keys' colour with a picture: #RRGGBB, or colors "
                     "(the theme's, as when left out) (with --make-video)")),
      args::opt("reply_port", "reply-port")
          .value("REPLY_PORT")
          .unsigned_in(0, 65535)
          .helps("Send the video's news (/kv/video) to this UDP port on 127.0.0.1" + with),
  };
}

// Each field is the single value the parse found for its row, or none.
MakeVideoArgs MakeVideoArgs::from(const args::Matches& m) {
  MakeVideoArgs a;
  a.make_video = m.one<std::filesystem::path>("make_video");
  a.title = m.one<std::string>("title");
  a.second_line = m.one<std::string>("second_line");
  a.colors = m.one<std::string>("colors");
  a.shape = m.one<std::string>("shape");
  a.folder = m.one<std::string>("folder");
  a.tag = m.one<std::string>("tag");
  a.end_card = m.one<std::string>("end_card");
  a.progress_bar = m.one<std::string>("progress_bar");
  a.picture = m.one<std::filesystem::path>("picture");
  a.picture_position = m.one<int64_t>("picture_position");
  a.note_color = m.one<std::string>("note_color");
  // The row accepts only 0..65535, so the narrowing keeps the value.
  if (const auto port = m.one<uint64_t>("reply_port")) a.reply_port = static_cast<uint16_t>(*port);
  return a;
}

}  // namespace fretverra::video::hand
