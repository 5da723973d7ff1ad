// piano_tables: measures the grand piano of a SoundFont (its raw samples, never a rendering) and
// writes, per recorded root key and velocity layer, the fitted string law and each partial's
// frequency, level and two-stage decay as JSON. Run by hand:
//   piano_tables [file.sf2] [out.json] [roots.json]
// (default /usr/share/sounds/sf2/MuseScore_General_Full.sf2, standard output). roots.json gets
// only each root's string law (f1, B and the partials' median distance from it in cents), which
// seed_tables.py reads.
#include <cstdio>
#include <string>

#include "base/files.h"
#include "tools/piano_tables/measure.h"
#include "tools/piano_tables/sf2.h"

// NOLINTNEXTLINE(bugprone-exception-escape): a hand-run tool; an exception ends it with its message
int main(int argc, char** argv) {
  using namespace piano_tables;
  std::string path = argc > 1 ? argv[1] : "/usr/share/sounds/sf2/MuseScore_General_Full.sf2";
  std::string bytes;
  if (auto ec = verra::read_file(path, bytes, std::size_t(1) << 31)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), ec.message().c_str());
    return 1;
  }
  auto file = sf2::read(bytes);
  if (!file) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), file.error().c_str());
    return 1;
  }
  const sf2::Preset* piano = nullptr;
  for (const sf2::Preset& p : file->presets)
    if (p.bank == 0 && p.program == 0) piano = &p;
  if (!piano) {
    std::fprintf(stderr, "%s: no preset at bank 0, program 0\n", path.c_str());
    return 1;
  }
  const nlohmann::json out =
      measure_grand(*file, *piano, path, [](int key, int layer, std::size_t partials) {
        std::fprintf(stderr, "key %d layer %d: %zu partials\n", key, layer, partials);
      });
  if (argc > 3) {
    if (auto ec = verra::write_file_atomic(argv[3], json_text(string_laws(out)))) {
      std::fprintf(stderr, "%s: %s\n", argv[3], ec.message().c_str());
      return 1;
    }
  }
  const std::string text = json_text(out);
  if (argc > 2) {
    if (auto ec = verra::write_file_atomic(argv[2], text)) {
      std::fprintf(stderr, "%s: %s\n", argv[2], ec.message().c_str());
      return 1;
    }
  } else {
    std::fputs(text.c_str(), stdout);
  }
  return 0;
}
