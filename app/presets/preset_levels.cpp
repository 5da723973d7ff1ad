// Measures how loud each built-in preset text of one product plays the product's reference
// phrase, and the product's default sound beside them, for make_presets.py --level.
//
//   preset_levels PRODUCT FOLDER [JOBS]
//
// PRODUCT is "LowVerra" or "FretVerra"; FOLDER holds the preset texts (*.json) and the reference
// phrase (see reference_phrase_file). Reads the texts from the folder, not those built into the
// program, so a freshly written set is measured without a rebuild. Prints one line per sound,
// tab-separated: its name ("default" for the default sound), the loudness of the phrase in LUFS
// and the largest sample of the phrase at velocity 127 in dBFS. JOBS sounds are rendered at a
// time (default 2).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/preset_level.h"
#include "app/preset_text.h"
#include "app/presets.h"
#include "app/product.h"
#include "base/files.h"
#include "base/numfmt.h"
#include "engine/midi_file_reader.h"

namespace {

namespace fs = std::filesystem;
using fretverra::PresetLayers;

struct Sound {
  std::string name;
  PresetLayers layers;
  verra::Result<fretverra::SoundLevel> level = verra::err("not measured");
};

int fail(const std::string& sentence) {
  std::fprintf(stderr, "preset_levels: %s\n", sentence.c_str());
  return 1;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a hand-run tool; an exception ends it with its message
int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    return fail("usage: preset_levels PRODUCT FOLDER [JOBS]");
  }
  const std::string product = argv[1];
  const fs::path folder = argv[2];
  const unsigned jobs = argc == 4 ? static_cast<unsigned>(std::max(1, std::atoi(argv[3]))) : 2u;
  if (product == fretverra::product::BASS.name) {
    fretverra::product::CURRENT.set(fretverra::product::BASS);
  } else if (product == fretverra::product::GUITAR.name) {
    fretverra::product::CURRENT.set(fretverra::product::GUITAR);
  } else {
    return fail("no product called '" + product + "'");
  }

  const fs::path phrase_path = folder / fretverra::reference_phrase_file(product);
  std::string bytes;
  if (auto ec = verra::read_file(phrase_path, bytes)) {
    return fail("cannot read " + phrase_path.string() + ": " + ec.message());
  }
  auto phrase = fretverra_core::midi::parse(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!phrase) return fail(phrase_path.string() + ": " + phrase.error());

  std::vector<Sound> sounds;
  auto base = fretverra::player_preset("default");
  if (!base) return fail(base.error());
  fretverra::LayerPreset plain;
  plain.params = std::move(*base);
  plain.room = true;
  sounds.push_back({"default", {{std::move(plain)}, false}});
  std::vector<fs::path> texts;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".json") texts.push_back(entry.path());
  }
  if (ec) return fail("cannot list " + folder.string() + ": " + ec.message());
  std::sort(texts.begin(), texts.end());
  for (const fs::path& path : texts) {
    std::string text;
    if (auto e = verra::read_file(path, text)) {
      return fail("cannot read " + path.string() + ": " + e.message());
    }
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object() || doc.value("product", "") != product) continue;
    auto layers = fretverra::load_preset_layers(path, "default");
    if (!layers) return fail(layers.error());
    sounds.push_back({doc.value("name", path.stem().string()), std::move(*layers)});
  }

  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < sounds.size();) {
      sounds[i].level = fretverra::sound_level(sounds[i].layers, phrase->events);
    }
  };
  std::vector<std::thread> workers;
  for (unsigned j = 1; j < jobs; ++j) workers.emplace_back(work);
  work();
  for (auto& w : workers) w.join();

  for (const Sound& s : sounds) {
    if (!s.level) return fail(s.name + ": " + s.level.error());
    std::printf("%s\t%s\t%s\n", s.name.c_str(), verra::fmt_fixed(s.level->loudness, 3).c_str(),
                verra::fmt_fixed(s.level->peak_db, 3).c_str());
  }
  return 0;
}
