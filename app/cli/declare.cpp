/*
 * Declares the command line: the program's name, description and ten subcommands. Each subcommand
 * is a Command whose rows describe positionals and options with their value types, ranges,
 * defaults, help text and relations such as required-unless, requires and conflicts. Each row has
 * an id, its first argument, under which the parsed value is found, and a separate name for the
 * command line. So the user types band-level-db for band_level_db, and --type for kind. The
 * converter reads values by these ids, so renaming an id here means renaming it there too.
 */
#include "app/cli/declare.h"

#include <any>

#include "app/band_values.h"
#include "app/sound_rows.h"

namespace fretverra::cli {
namespace {

using args::opt;
using args::pos;
using args::Row;

// A reader of the band values: their sentence becomes the parser's invalid-value reason.
template <typename T>
args::Reader reader(verra::Result<T> (*read)(const std::string&)) {
  // Captures the function pointer by value. A successful read is boxed as std::any holding T, so
  // one parser can carry every row's value type. A failure passes the reader's message through
  // unchanged.
  return [read](const std::string& text) -> verra::Result<std::any> {
    auto v = read(text);
    if (!v) return verra::err(v.error());
    return std::any(std::move(*v));
  };
}

// The default MIDI port: the ALSA sequencer's own through port.
constexpr const char* kDefaultMidiPort = "Midi Through";

// Output is required unless band_part is given, and band_part conflicts with output, so a render
// names exactly one of them: a single output file, or band parts that each name their own file.
args::Command render() {
  args::Command c{"render", "Render a MIDI file to FLAC or WAV", {}};
  auto& r = c.rows;
  r.push_back(
      pos("input", "INPUT")
          .req()
          .helps(
              "Input MIDI file, or a .kvevents file: a part as ScoreVerra sends it live (one OSC "
              "message a line, `SECONDS ADDRESS ARG ...`), played with its articulations and "
              "strums"));
  r.push_back(opt("output", "output")
                  .shrt('o')
                  .value("OUTPUT")
                  .path()
                  .req_unless("band_part")
                  .helps("Output file: .flac (lossless, about half the size) or .wav (not with "
                         "--band-part, whose "
                         "parts name their own)"));
  // Adds the shared sound options to this subcommand's rows. The converter reads them back as one
  // group through sound_args_from.
  augment_sound_args(r);
  // The range 0 to UINT32_MAX lets the converter narrow the value into its rate field without
  // loss. The same row shape appears in room.
  r.push_back(opt("rate", "rate")
                  .value("RATE")
                  .unsigned_in(0, UINT32_MAX)
                  .dflt("48000")
                  .helps("Sample rate in Hz"));
  // The converter turns this choice into an enum by index, so this order (f32 as 0, s24 as 1, s16
  // as 2) must match the enum's order.
  r.push_back(opt("format", "format")
                  .value("FORMAT")
                  .choice({{"f32", ""}, {"s24", ""}, {"s16", ""}})
                  .dflt("f32"));
  // Optional. When it is absent, the converter leaves the channel field empty; when given, 1 to 16
  // is narrowed into the field.
  r.push_back(opt("channel", "channel")
                  .value("CHANNEL")
                  .unsigned_in(1, 16)
                  .helps("Render only this MIDI channel (1-16)"));
  // hyphens() is set on the rows whose values can be negative, as here, where -6 is a typical
  // level. The value goes through the band reader, so an invalid value is reported with that
  // reader's own sentence.
  r.push_back(opt("band_level_db", "band-level-db")
                  .value("BAND_LEVEL_DB")
                  .custom(reader(&band_level_db))
                  .hyphens()
                  .helps("A band's part, limited as the program limits it live: the part's level "
                         "in the band, dB "
                         "(ScoreVerra's, -60 to +12), into the live limiter with the Volume at 0. "
                         "The file stays at "
                         "the raw level the band's other parts share, so the band mixes it at "
                         "unity. Without it, "
                         "the part is rendered unlimited, as before"));
  // many() lets the option repeat, one value for each part. None of the options in the conflicts
  // list may be given alongside it.
  r.push_back(opt("band_part", "band-part")
                  .value("BAND_PART")
                  .custom(reader(&band_part))
                  .many()
                  .hyphens()
                  .conflicts_with({"output", "band_level_db", "channel", "normalize", "loudness",
                                   "report", "load_report"})
                  .helps("A band's parts played together, as live: CH=DB=FILE, a part for each, "
                         "repeated (up to 4). "
                         "Each channel's notes at its band level (dB, -60 to +12), the parts' sum "
                         "through one live "
                         "limiter as they share it live, each part written to its own FILE (.wav "
                         "or .flac, at the "
                         "raw level the band shares). Each part's sound is --part-preset's for its "
                         "channel, or else "
                         "--preset's"));
  // requires_ makes part_preset valid only when band_part is also given. Being repeatable, it can
  // give one preset for each part's channel.
  r.push_back(opt("part_preset", "part-preset")
                  .value("PART_PRESET")
                  .custom(reader(&part_preset))
                  .many()
                  .requires_("band_part")
                  .helps("With --band-part: the sound of the part on channel CH, CH=NAME (a "
                         "preset, as --preset "
                         "takes it), repeated; --space and --set apply to every part"));
  // A number of seconds. The converter reads it as a required value, which the default of 15
  // supplies when the option is left out.
  r.push_back(opt("max_tail", "max-tail")
                  .value("MAX_TAIL")
                  .f64()
                  .dflt("15")
                  .helps("Maximum decay tail after the last event, seconds"));
  r.push_back(opt("normalize", "normalize")
                  .value("NORMALIZE")
                  .f64()
                  .hyphens()
                  .helps("Peak-normalize the output to this level (dBFS)"));
  // Conflicts with normalize, so at most one level target, peak or loudness, reaches the render.
  r.push_back(
      opt("loudness", "loudness")
          .value("LOUDNESS")
          .f64()
          .hyphens()
          .conflicts_with({"normalize"})
          .helps("Bring the output to this loudness (LUFS; -14 is what the streaming services play "
                 "at): "
                 "one gain for the whole file, the peaks held under -1 dB true peak by a limiter"));
  r.push_back(opt("report", "report").value("REPORT").path().helps("Write a JSON render report"));
  r.push_back(opt("load_report", "load-report")
                  .value("LOAD_REPORT")
                  .path()
                  .helps("Write what each block cost to compute (JSON; synth and built-in "
                         "samples): the load the "
                         "live player would see, block by block"));
  return c;
}

// Most rows here are flags or text. The converter reads the ones with a default, and the flags, as
// required values, and reads title, output, picture and note_color as optional.
args::Command video() {
  args::Command c{"video",
                  "Make a song video of a MIDI file (.mp4: falling notes, the sound at -14 LUFS, "
                  "the level Render writes at first; #116)",
                  {}};
  auto& r = c.rows;
  r.push_back(pos("input", "INPUT").req().helps("Input MIDI file"));
  r.push_back(opt("output", "output")
                  .shrt('o')
                  .value("OUTPUT")
                  .path()
                  .helps("The video file to write (.mp4); else into the videos folder, named from "
                         "the title and "
                         "date"));
  augment_sound_args(r);
  r.push_back(opt("title", "title")
                  .value("TITLE")
                  .text()
                  .helps("The title at the top (else the file's name)"));
  r.push_back(opt("second_line", "second-line")
                  .value("SECOND_LINE")
                  .text()
                  .dflt("")
                  .helps("The line under the title"));
  r.push_back(opt("theme", "theme")
                  .value("THEME")
                  .text()
                  .dflt("verra")
                  .helps("The colours: verra, warm or light"));
  r.push_back(opt("landscape", "landscape")
                  .flag()
                  .helps("Landscape 1920x1080 instead of vertical 1080x1920"));
  r.push_back(
      opt("no_tag", "no-tag").flag().helps("Leave out the \"Made with\" line along the bottom"));
  r.push_back(opt("no_end_card", "no-end-card").flag().helps("Leave out the end card"));
  r.push_back(opt("no_progress_bar", "no-progress-bar")
                  .flag()
                  .helps("Leave out the progress bar under the title"));
  r.push_back(opt("scoreverra", "scoreverra")
                  .flag()
                  .helps("The song came from ScoreVerra: \"Made with ScoreVerra + KeyVerra\""));
  r.push_back(
      opt("software", "software").flag().helps("Encode in software, not on the graphics hardware"));
  r.push_back(opt("picture", "picture")
                  .value("FILE")
                  .path()
                  .helps("A JPEG or PNG picture behind the falling notes"));
  // Both this row and note_color require picture, so neither can be given without a picture file.
  r.push_back(
      opt("picture_look", "picture-look")
          .value("PICTURE_LOOK")
          .text()
          .dflt("as-is")
          .requires_("picture")
          .helps("How the picture is shown: as-is, dimmed or blurred (blurred and dimmed)"));
  // Read as a signed 64-bit value. The value label 0..1000 is only display text; the row sets no
  // range itself.
  r.push_back(opt("picture_position", "picture-position")
                  .value("0..1000")
                  .signed64()
                  .hyphens()
                  .dflt("500")
                  .helps("Which part of the picture the video shows: 0 to 1000 along the cropped "
                         "direction (0 the "
                         "left or top edge, 500 the middle; out of range, clamped)"));
  r.push_back(
      opt("note_color", "note-color")
          .value("colors|#RRGGBB")
          .text()
          .requires_("picture")
          .helps(
              "The falling notes' and lit keys' colour with the picture: #RRGGBB, or colors (the "
              "theme's); left out, the picture's own colour, as the video box starts"));
  return c;
}

// The file, midi_in and osc_in rows are all optional here.
args::Command play() {
  args::Command c{
      "play", "Stream to the sound card: MIDI from a port (e.g. a virtual cable) or a file", {}};
  auto& r = c.rows;
  r.push_back(pos("file", "FILE")
                  .helps("MIDI file to play (streamed in real time, as if it arrived live)"));
  r.push_back(opt("midi_in", "midi-in")
                  .value("MIDI_IN")
                  .text()
                  .helps("MIDI input port to listen to (case-insensitive substring of its name)"));
  // The range 0 to 65535 lets the converter narrow the port into its field without loss.
  r.push_back(
      opt("osc_in", "osc-in")
          .value("OSC_IN")
          .unsigned_in(0, 65535)
          .helps("UDP port on this machine to listen on for OSC notes and pedals (docs/osc.md)"));
  r.push_back(opt("list", "list").flag().helps("List MIDI input ports, then exit"));
  r.push_back(opt("delay", "delay")
                  .value("DELAY")
                  .f64()
                  .dflt("0.02")
                  .helps("Seconds between a note arriving and being heard (render-ahead buffer)"));
  r.push_back(
      opt("duration", "duration")
          .value("DURATION")
          .f64()
          .helps("Stop after this many seconds (MIDI input mode runs until closed otherwise)"));
  r.push_back(opt("volume", "volume")
                  .value("VOLUME")
                  .f32()
                  .hyphens()
                  .dflt("0")
                  .helps("Output volume in dB ahead of the limiter (0 = as the engine renders; the "
                         "limiter keeps "
                         "raised peaks from clipping)"));
  r.push_back(opt("silent", "silent").flag().helps("Render but send the audio nowhere (testing)"));
  r.push_back(opt("exclusive", "exclusive")
                  .flag()
                  .helps("Take the sound card for this program alone (ALSA's exclusive mode): a "
                         "shorter delay, and "
                         "no other program sounds on it meanwhile"));
  augment_sound_args(r);
  return c;
}

// paths is required and repeatable, so at least one path is given. How many audio files that
// yields is settled after parsing.
args::Command compare() {
  args::Command c{"compare",
                  "Compare rendered audio files: switch between versions instantly, at the same "
                  "spot or from an origin",
                  {}};
  auto& r = c.rows;
  r.push_back(
      pos("paths", "PATHS").req().many().helps("Audio files (.flac, .wav) or folders of them"));
  r.push_back(opt("no_match", "no-match")
                  .flag()
                  .helps("Play the files at their own levels instead of matching their loudness"));
  r.push_back(
      opt("list", "list")
          .flag()
          .helps("List the pieces and versions (length, gain applied to match loudness) and exit"));
  r.push_back(
      opt("origin", "origin")
          .value("ORIGIN")
          .text()
          .helps(
              "Start with the origin at this time (seconds, or minutes:seconds such as 1:04.2)"));
  // Defaults to the same through-port name that send uses, so both subcommands reach the same port
  // unless told otherwise.
  r.push_back(opt("midi_out", "midi-out")
                  .value("MIDI_OUT")
                  .text()
                  .dflt(kDefaultMidiPort)
                  .helps("MIDI output port (part of its name) for the \"MIDI out\" version of "
                         "pieces whose MIDI "
                         "file lies beside the renders"));
  r.push_back(opt("no_midi", "no-midi").flag().helps("No \"MIDI out\" version"));
  return c;
}

args::Command send() {
  args::Command c{
      "send", "Play a MIDI file to a MIDI output port, for any instrument listening there", {}};
  auto& r = c.rows;
  r.push_back(pos("input", "INPUT").req().helps("MIDI file"));
  r.push_back(opt("port", "port")
                  .value("PORT")
                  .text()
                  .dflt(kDefaultMidiPort)
                  .helps("MIDI output port (part of its name)"));
  r.push_back(opt("from", "from")
                  .value("FROM")
                  .text()
                  .dflt("0")
                  .helps("Start at this time (seconds, or minutes:seconds such as 0:35.8)"));
  r.push_back(opt("list", "list").flag().helps("List the MIDI output ports and exit"));
  return c;
}

// The ids kind and sets differ from their command-line names, --type and --set. The converter
// reads them by id.
args::Command room() {
  args::Command c{"room",
                  "Write a reverb type's responses to a WAV file, for measuring "
                  "(tools/reverbcheck.py)",
                  {}};
  auto& r = c.rows;
  r.push_back(
      opt("kind", "type")
          .value("KIND")
          .text()
          .helps("Reverb type by name (see the player's list); the default preset's reverb knobs "
                 "otherwise"));
  // Repeatable text in the key=value form. Here each value is taken as plain text.
  r.push_back(opt("sets", "set")
                  .value("KEY=VALUE")
                  .text()
                  .many()
                  .helps("Override a reverb knob (key=value); repeatable"));
  r.push_back(
      opt("output", "output")
          .shrt('o')
          .value("OUTPUT")
          .path()
          .req()
          .helps("Output WAV: four channels for a room (the instrument's left side at the left and "
                 "right "
                 "microphone, then its right side at the two), two for the first generator"));
  r.push_back(opt("rate", "rate").value("RATE").unsigned_in(0, UINT32_MAX).dflt("48000"));
  r.push_back(opt("seed", "seed").value("SEED").unsigned_in(0, UINT64_MAX).dflt("1"));
  return c;
}

// Builds presets, params and selections alike. Each gets one json flag whose help text differs,
// and the converter reads all three with one template.
args::Command listing(const char* name, const char* about, const char* json_help) {
  args::Command c{name, about, {}};
  c.rows.push_back(opt("json", "json").flag().helps(json_help));
  return c;
}

// files is repeatable but not required here. to accepts negative loudness values such as -14.
args::Command loudness() {
  args::Command c{"loudness",
                  "Measure audio files as the streaming services do: integrated loudness (LUFS) "
                  "and true peak",
                  {}};
  auto& r = c.rows;
  r.push_back(pos("files", "FILES").many().helps("Audio files (.flac, .wav)"));
  r.push_back(opt("to", "to")
                  .value("TO")
                  .f64()
                  .hyphens()
                  .helps("Also say what bringing each to this loudness (LUFS) would take: the "
                         "gain, and how far the "
                         "limiter would have to turn the peaks down to keep them under -1 dB"));
  r.push_back(opt("json", "json").flag().helps("Machine-readable output"));
  return c;
}

}  // namespace

// The ten subcommand names here must match the names the converter compares against; a name
// missing there is reported as not recognized.
args::Program declare() {
  args::Program p;
  p.name = "lowverra-cli";
  p.version = "1.1.0 (build 385b538)";
  p.about =
      "FretVerra and LowVerra: MIDI in, the plucked strings out (rendered to a file or "
      "played live)";
  p.subcommands = {
      render(),
      video(),
      play(),
      compare(),
      send(),
      room(),
      listing("presets", "List built-in presets",
              "Machine-readable output, including every parameter value"),
      listing("params",
              "List tweakable parameters with ranges and defaults (--json: also each one's label "
              "and panel on the screen, its hint line, Tavrin's value and curve)",
              "Machine-readable output"),
      loudness(),
      listing("selections", "List the Space choices (--space; the player's list)",
              "Machine-readable output, with every knob each choice sets"),
  };
  return p;
}

}  // namespace fretverra::cli
