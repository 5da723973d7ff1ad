// piano_tables: measures the grand piano and the guitars of a SoundFont (their raw samples, never a
// rendering) and writes, per recorded root key and velocity layer, the fitted string law and each
// partial's frequency, level and two-stage decay as JSON; and writes table texts from those
// measurements. Run by hand:
//   piano_tables [file.sf2] [out.json] [roots.json]
//     the grand (bank 0, program 0) at layers 61 and 124 (default file
//     /usr/share/sounds/sf2/MuseScore_General_Full.sf2, standard output). roots.json gets only
//     each root's string law (f1, B and the partials' median distance from it in cents).
//   piano_tables --presets [file.sf2]
//     lists the file's presets and their zones.
//   piano_tables --guitar electric|steel|nylon [file.sf2] [out.json]
//     one guitar's preset at the layers of its voicing text.
//   piano_tables --residual piano|steel|nylon [file.sf2] [out.json]
//     the attack residual of the grand (at the piano residual's layers) or of a guitar.
//   piano_tables --ping [file.sf2] [out.json]
//     the grand's pings at the ping table's layers.
//   piano_tables --texts TOOL_DIR DATA_DIR, piano_tables --check-texts TOOL_DIR DATA_DIR
//     writes (or compares) the texts the tool writes (the voicings, the tone-match texts, the
//     residuals, the ping, the ring, and the texts of rules and quoted cells: strike, regulation,
//     top level, ring tone, thumps) in DATA_DIR from the measurements committed in TOOL_DIR;
//     --check-texts writes nothing and fails naming every text that differs.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "tools/piano_tables/guitar.h"
#include "tools/piano_tables/measure.h"
#include "tools/piano_tables/piano_voicing.h"
#include "tools/piano_tables/residual.h"
#include "tools/piano_tables/rule_texts.h"
#include "tools/piano_tables/sf2.h"

namespace {

constexpr const char* DEFAULT_SF2 = "/usr/share/sounds/sf2/MuseScore_General_Full.sf2";

// The SoundFont at `path`, or nothing after saying on standard error why it cannot be read.
std::optional<piano_tables::sf2::File> open_sf2(const std::string& path) {
  std::string bytes;
  if (auto ec = verra::read_file(path, bytes, std::size_t(1) << 31)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), ec.message().c_str());
    return std::nullopt;
  }
  auto file = piano_tables::sf2::read(bytes);
  if (!file) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), file.error().c_str());
    return std::nullopt;
  }
  return std::move(*file);
}

bool write_or_print(const char* out, const std::string& text) {
  if (!out) {
    std::fputs(text.c_str(), stdout);
    return true;
  }
  if (auto ec = verra::write_file_atomic(out, text)) {
    std::fprintf(stderr, "%s: %s\n", out, ec.message().c_str());
    return false;
  }
  return true;
}

void told(int key, int layer, std::size_t partials) {
  std::fprintf(stderr, "key %d layer %d: %zu partials\n", key, layer, partials);
}

int presets(const std::string& path) {
  auto file = open_sf2(path);
  if (!file) return 1;
  for (const piano_tables::sf2::Preset& p : file->presets) {
    std::printf("bank %u program %u \"%s\": %zu zones\n", unsigned(p.bank), unsigned(p.program),
                p.name.c_str(), p.zones.size());
    for (const piano_tables::sf2::Zone& z : p.zones) {
      const piano_tables::sf2::SampleHeader& s = file->samples.at(z.sample);
      std::printf("  keys %u-%u vel %u-%u: \"%s\" root %u type %u, %.2f s\n", unsigned(z.key_lo),
                  unsigned(z.key_hi), unsigned(z.vel_lo), unsigned(z.vel_hi), s.name.c_str(),
                  unsigned(s.root_key), unsigned(s.type),
                  s.rate ? double(s.end - s.start) / s.rate : 0.0);
    }
  }
  return 0;
}

int guitar(const std::string& name, const std::string& path, const char* out) {
  const piano_tables::GuitarPreset* g = piano_tables::guitar_preset(name);
  if (!g) {
    std::fprintf(stderr, "no guitar \"%s\" (electric, steel or nylon)\n", name.c_str());
    return 1;
  }
  auto file = open_sf2(path);
  if (!file) return 1;
  auto measured = piano_tables::measure_guitar(*file, *g, path, told);
  if (!measured) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), measured.error().c_str());
    return 1;
  }
  return write_or_print(out, piano_tables::json_text(*measured)) ? 0 : 1;
}

int residual(const std::string& which, const std::string& path, const char* out) {
  using namespace piano_tables;
  if (which != "piano" && !guitar_preset(which)) {
    std::fprintf(stderr, "no residual \"%s\" (piano, steel or nylon)\n", which.c_str());
    return 1;
  }
  auto file = open_sf2(path);
  if (!file) return 1;
  const bool piano = which == "piano";
  const int program = piano ? 0 : guitar_preset(which)->program;
  if (const sf2::Preset* p = find_preset(*file, program)) {
    nlohmann::json measured =
        piano
            ? measure_residual(*file, *p, PIANO_RESIDUAL_LAYERS, path, GRAND_LICENCE, told)
            : measure_residual(*file, *p, guitar_preset(which)->layers, path, GUITAR_LICENCE, told);
    measured["source"]["preset"] = preset_name(*p);
    return write_or_print(out, json_text(measured)) ? 0 : 1;
  }
  std::fprintf(stderr, "%s: no preset at bank 0, program %d\n", path.c_str(), program);
  return 1;
}

int ping(const std::string& path, const char* out) {
  using namespace piano_tables;
  auto file = open_sf2(path);
  if (!file) return 1;
  if (const sf2::Preset* p = find_preset(*file, 0)) {
    nlohmann::json measured = measure_ping(*file, *p, PING_LAYERS, path, GRAND_LICENCE, told);
    measured["source"]["preset"] = preset_name(*p);
    return write_or_print(out, json_text(measured)) ? 0 : 1;
  }
  std::fprintf(stderr, "%s: no preset at bank 0, program 0\n", path.c_str());
  return 1;
}

// The measured document at `path`, or nothing after saying on standard error why not.
std::optional<nlohmann::json> read_measured(const std::string& path) {
  std::string bytes;
  if (auto ec = verra::read_file(path, bytes, std::size_t(1) << 28)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), ec.message().c_str());
    return std::nullopt;
  }
  nlohmann::json measured = nlohmann::json::parse(bytes, nullptr, false);
  if (measured.is_discarded()) {
    std::fprintf(stderr, "%s: not JSON\n", path.c_str());
    return std::nullopt;
  }
  return measured;
}

int texts(const std::string& tool_dir, const std::string& data_dir, bool check) {
  std::string different;
  // Writes (or compares) one text; false when it cannot be written.
  auto put = [&](const std::string& name, const std::string& text) {
    const std::string to = data_dir + "/" + name;
    if (check) {
      std::string stored;
      if (verra::read_file(to, stored, std::size_t(1) << 28) || stored != text)
        different += (different.empty() ? "" : ", ") + name;
      return true;
    }
    return write_or_print(to.c_str(), text);
  };
  struct Text {
    std::string from, to;
    std::string (*write)(std::string_view, const nlohmann::json&);
    const char* which;
  };
  std::vector<Text> all;
  for (const char* name : {"electric", "steel", "nylon"})
    all.push_back({std::string("guitar_") + name + "_measured.json",
                   std::string("voicing_") + name + ".json", piano_tables::guitar_voicing_text,
                   name});
  for (const char* name : {"piano", "steel", "nylon"})
    all.push_back({std::string("residual_") + name + "_measured.json",
                   name == std::string("piano") ? std::string("residual.json")
                                                : std::string("residual_") + name + ".json",
                   piano_tables::residual_text, name});
  all.push_back(
      {"ping_piano_measured.json", "ping.json",
       [](std::string_view, const nlohmann::json& m) { return piano_tables::ping_text(m); },
       "piano"});
  for (const char* name : {"base", "top", "every"})
    all.push_back({"grand_measured.json", std::string("voicing_") + name + ".json",
                   piano_tables::piano_voicing_text, name});
  all.push_back(
      {"grand_measured.json", "tone_match.json",
       [](std::string_view, const nlohmann::json& m) { return piano_tables::tone_match_text(m); },
       "piano"});
  all.push_back(
      {"grand_measured.json", "tone_even.json",
       [](std::string_view, const nlohmann::json& m) { return piano_tables::tone_even_text(m); },
       "piano"});
  // The grand's measurement first: the ring text refuses one without roots and late slopes at
  // layers 61 and 124, before the voicing and tone writers read it.
  const std::optional<nlohmann::json> grand = read_measured(tool_dir + "/grand_measured.json");
  if (!grand) return 1;
  const verra::Result<std::string> ring = piano_tables::ring_text(*grand);
  if (!ring) {
    std::fprintf(stderr, "%s/grand_measured.json: %s\n", tool_dir.c_str(), ring.error().c_str());
    return 1;
  }
  // Texts from the same measurement follow each other: it is read once for them.
  std::string read_from = "grand_measured.json";
  std::optional<nlohmann::json> measured = grand;
  for (const Text& t : all) {
    if (t.from != read_from) {
      measured = read_measured(tool_dir + "/" + t.from);
      read_from = t.from;
    }
    if (!measured || !put(t.to, t.write(t.which, *measured))) return 1;
  }
  if (!put("ring.json", *ring)) return 1;
  for (const auto& [name, text] : piano_tables::rule_texts())
    if (!put(name, text)) return 1;
  if (!different.empty()) {
    std::fprintf(stderr, "not as piano_tables writes them: %s\n", different.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a hand-run tool; an exception ends it with its message
int main(int argc, char** argv) {
  using namespace piano_tables;
  if (argc > 1 && std::strcmp(argv[1], "--presets") == 0)
    return presets(argc > 2 ? argv[2] : DEFAULT_SF2);
  if (argc > 2 && std::strcmp(argv[1], "--guitar") == 0)
    return guitar(argv[2], argc > 3 ? argv[3] : DEFAULT_SF2, argc > 4 ? argv[4] : nullptr);
  if (argc > 1 && std::strcmp(argv[1], "--ping") == 0)
    return ping(argc > 2 ? argv[2] : DEFAULT_SF2, argc > 3 ? argv[3] : nullptr);
  if (argc > 2 && std::strcmp(argv[1], "--residual") == 0)
    return residual(argv[2], argc > 3 ? argv[3] : DEFAULT_SF2, argc > 4 ? argv[4] : nullptr);
  if (argc == 4 &&
      (std::strcmp(argv[1], "--texts") == 0 || std::strcmp(argv[1], "--check-texts") == 0))
    return texts(argv[2], argv[3], std::strcmp(argv[1], "--check-texts") == 0);
  if (argc > 1 && std::strncmp(argv[1], "--", 2) == 0) {
    std::fprintf(stderr, "unknown use; see the comment at the top of main.cpp\n");
    return 2;
  }
  std::string path = argc > 1 ? argv[1] : DEFAULT_SF2;
  auto file = open_sf2(path);
  if (!file) return 1;
  const sf2::Preset* piano = find_preset(*file, 0);
  if (!piano) {
    std::fprintf(stderr, "%s: no preset at bank 0, program 0\n", path.c_str());
    return 1;
  }
  const nlohmann::json out = measure_grand(*file, *piano, path, told);
  if (argc > 3 && !write_or_print(argv[3], json_text(string_laws(out)))) return 1;
  return write_or_print(argc > 2 ? argv[2] : nullptr, json_text(out)) ? 0 : 1;
}
