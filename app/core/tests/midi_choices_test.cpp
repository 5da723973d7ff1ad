// The ready-made MIDI files: which files count, how deep the walk goes, links to folders left
// alone, and the archive's newest twelve first.
#include "app/core/midi/midi_choices.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/core/tests/temp_folder.h"

namespace fretverra::live {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) {
  // touch creates any missing parent folders and writes one byte, so the file exists with content.
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(MidiChoices, ExtensionExactlyMid) {
  struct Case {
    const char* name;
    bool mid;
  } cases[] = {{"a.mid", true}, {"Song.MID", false}, {".mid", false}, {"a.b.mid", true},
               {"a.midi", false}, {"mid", false}};
  // Only an exact lowercase ".mid" after a non-empty stem counts. For example, "a.b.mid" counts,
  // while ".mid", "Song.MID" and "a.midi" do not.
  for (const Case& c : cases) EXPECT_EQ(midi_choices_detail::is_mid(c.name), c.mid) << c.name;
}

TEST(MidiChoices, GroupsDepthLinksAndNewest) {
  testing::TempFolder t;
  const fs::path data = t / "data";
  touch(data / "tests/listen/b.mid");
  touch(data / "tests/listen/a.mid");
  touch(data / "tests/listen/Song.MID");
  touch(data / "tests/listen/deeper/c.mid");  // only the folder itself counts
  const fs::path set = t / "score-verra/listening_set";
  touch(set / "x/y/z/three.mid");
  touch(set / "x/y/z/w/four.mid");  // four levels down: too deep
  touch(set / "top.mid");
  const fs::path away = t / "elsewhere";
  touch(away / "linked.mid");
  fs::create_directory_symlink(away, set / "link");
  const fs::path archive = t / "score-verra/midi_archive";
  const auto base = fs::file_time_type::clock::now();
  for (int i = 0; i < 14; ++i) {
    const fs::path p = archive / ("m" + std::to_string(i) + ".mid");
    touch(p);
    // File i is made i hours older than base, so m0 is the newest and m13 the oldest.
    fs::last_write_time(p, base - std::chrono::hours(i));
  }

  const auto got = midi_choices(data);
  std::vector<std::string> labels;
  labels.reserve(got.size());
  for (const auto& [label, path] : got) labels.push_back(label);
  // Names within each group are sorted, so a comes before b. The link to another folder is not
  // followed, and only the twelve newest files of the fourteen in the archive appear, m0 through
  // m11.
  std::vector<std::string> want = {"test   a", "test   b", "Keys   top", "Keys   three"};
  for (int i = 0; i < 12; ++i) want.push_back("newest m" + std::to_string(i));
  EXPECT_EQ(labels, want);
  EXPECT_EQ(got[0].second, data / "tests/listen/a.mid");
}

TEST(MidiChoices, MissingFoldersGiveNothing) {
  testing::TempFolder t;
  // A data folder that does not exist yields an empty list rather than an error.
  EXPECT_TRUE(midi_choices(t / "nowhere").empty());
}

}  // namespace
}  // namespace fretverra::live
