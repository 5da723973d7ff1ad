// lowverra-cli room: the reverb responses as a float WAV file, its options and its refusals.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>

#include "app/cli/room.h"
#include "app/cli/tests/cli_run.h"
#include "base/files.h"
#include "dsp/reverb_types.h"
#include "engine/reverb_params.h"
#include "testing/audio_test_files.h"

namespace fretverra {
namespace {

namespace fs = std::filesystem;
using clitest::run;

// Reads four bytes as a little-endian value by starting at the highest byte and shifting each
// lower one in after it; the bytes 0x28 0 0 0 give 40. `at + 3` must lie inside `b`.
std::uint32_t u32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
// Little-endian 16-bit read: the first byte is the low one.
std::uint16_t u16(const std::string& b, std::size_t at) {
  return std::uint16_t(static_cast<unsigned char>(b[at]) |
                       (static_cast<unsigned char>(b[at + 1]) << 8));
}

// A fresh folder per test, removed after it.
class RoomTest : public audio_tests::ScratchFolder {
 protected:
  fs::path at(const std::string& name) const { return dir / name; }

  // Runs room with `opts` into `name`, expecting success; gives the file's bytes.
  std::string write(std::vector<std::string> opts, const std::string& name = "r.wav") {
    // Puts "room" first and "-o path" last, so `opts` holds only the options under test.
    opts.insert(opts.begin(), "room");
    opts.push_back("-o");
    opts.push_back(at(name).string());
    auto r = run(opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // A failed run gives an empty string, so the checks that follow fail rather than read a file
    // that was never written.
    return r.status == 0 ? audio_tests::slurp(at(name)) : std::string();
  }
};

TEST_F(RoomTest, DefaultsGiveTheTablesRoomAsFourFloatChannels) {
  const std::string b = write({});
  ASSERT_GT(b.size(), room::HEADER_BYTES);
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  // The RIFF size counts everything after the "RIFF" tag and the size field itself, which is the
  // whole file minus 8.
  EXPECT_EQ(u32(b, 4), b.size() - 8);
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  // A 40-byte fmt chunk and the 0xFFFE tag on the next line mark the extensible WAVE format, which
  // carries a channel mask and a subformat.
  EXPECT_EQ(u32(b, 16), 40u);
  EXPECT_EQ(u16(b, 20), 0xFFFE);
  EXPECT_EQ(u16(b, 22), 4);
  EXPECT_EQ(u32(b, 24), 48000u);
  EXPECT_EQ(u32(b, 28), 768000u);  // rate x channels x 4
  // Block align is 16, that is four channels of four bytes each.
  EXPECT_EQ(u16(b, 32), 16);
  EXPECT_EQ(u16(b, 34), 32);
  // 22 extra format bytes follow, then 32 valid bits per sample and the channel mask 0xF, one bit
  // for each of the four channels.
  EXPECT_EQ(u16(b, 36), 22);
  EXPECT_EQ(u16(b, 38), 32);
  EXPECT_EQ(u32(b, 40), 0xFu);
  const unsigned char guid[16] = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  EXPECT_EQ(std::memcmp(b.data() + 44, guid, 16), 0);
  EXPECT_EQ(b.substr(60, 4), "data");
  // The data size is everything after the header, so the header is exactly HEADER_BYTES long and
  // the data chunk ends the file.
  EXPECT_EQ(u32(b, 64), b.size() - room::HEADER_BYTES);

  // The samples are the generator's own for the table's reverb values, interleaved unchanged.
  fretverra_core::dsp::ReverbSpec spec;
  // Only the amount is set, to 0.3, the value room_params gives when no type or sets are passed;
  // every other field keeps its default.
  spec.amount = 0.3;
  auto irs = fretverra_core::reverb::irs(spec, 48000.0, 1);
  ASSERT_EQ(irs->responses.size(), 4u);
  const std::size_t frames = irs->responses[0].size();
  // Each frame takes 16 bytes: four channels of one 4-byte float.
  ASSERT_EQ(b.size(), room::HEADER_BYTES + frames * 16);
  std::size_t mismatched = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < 4; ++c) {
      // Samples are interleaved by frame: frame 2, channel 1 is float number 9, at byte
      // HEADER_BYTES + 36.
      float v = std::bit_cast<float>(u32(b, room::HEADER_BYTES + (i * 4 + c) * 4));
      // Bit patterns are compared, not values, so the file must hold exactly the generator's
      // floats, with no rounding or conversion.
      if (std::bit_cast<std::uint32_t>(v) != std::bit_cast<std::uint32_t>(irs->responses[c][i]))
        ++mismatched;
    }
  }
  EXPECT_EQ(mismatched, 0u);
}

TEST_F(RoomTest, SoxReadsFourChannels48kFloat) {
  if (!audio_tests::have_tool("soxi")) GTEST_SKIP() << "soxi not installed";
  write({});
  auto ask = [&](const char* flag) {
    return audio_tests::tool_output(std::string("soxi ") + flag + " '" + at("r.wav").string() +
                                    "'");
  };
  EXPECT_EQ(ask("-c"), "4");
  EXPECT_EQ(ask("-r"), "48000");
  EXPECT_EQ(ask("-b"), "32");
  // soxi names the sample encoding, which separates 32-bit float from 32-bit integer samples.
  EXPECT_EQ(ask("-e"), "Floating Point PCM");
}

TEST_F(RoomTest, EveryTypeByNameInAnyCaseAndTheCharacters) {
  for (const auto& t : fretverra_core::dsp::reverb_types()) {
    std::string name(t.name);
    // Only ASCII letters are upper-cased, so the lookup must ignore case for every built-in type
    // name.
    for (char& c : name) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    // A 4000 Hz rate keeps each response file small while still exercising every type.
    auto r = run({"room", "--type", name, "--rate", "4000", "-o", at("t.wav").string()});
    // "Off" sets the reverb amount to 0, which room refuses with status 2 instead of writing a
    // file.
    if (t.name == "Off") {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "error: the reverb is off (reverb_amount 0)\n");
      continue;
    }
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(u16(audio_tests::slurp(at("t.wav")), 22), 4) << name;
  }
  // 0 and past the last room shape is the first generator; halves round away from zero.
  const std::pair<const char*, int> characters[] = {
      {"0", 2}, {"0.4", 2}, {"0.5", 4}, {"28", 4}, {"28.49", 4}, {"28.5", 2}, {"40", 2}, {"64", 2}};
  // The channel count also decides the channel mask (0x3 for two, 0xF for four) and the byte rate:
  // two channels at 4000 Hz give 4000 * 4 * 2 = 32000 bytes per second.
  for (const auto& [value, channels] : characters) {
    const std::string b =
        write({"--rate", "4000", "--set", std::string("reverb_character=") + value});
    ASSERT_FALSE(b.empty()) << value;
    EXPECT_EQ(u16(b, 22), channels) << value;
    EXPECT_EQ(u32(b, 40), channels == 4 ? 0xFu : 0x3u) << value;
    EXPECT_EQ(u32(b, 28), 4000u * 4 * channels) << value;
    EXPECT_EQ(u16(b, 32), 4 * channels) << value;
  }
}

TEST(RoomParams, TypesThenSetsInOrder) {
  namespace dsp = fretverra_core::dsp;
  for (const auto& t : dsp::reverb_types()) {
    auto p = room::room_params(std::string(t.name), {});
    ASSERT_TRUE(p) << t.name;
    // REVERB_PARAMS and each type's values share one order, so index i names the same parameter in
    // both.
    for (std::size_t i = 0; i < dsp::REVERB_PARAMS.size(); ++i)
      EXPECT_EQ(p->get(dsp::REVERB_PARAMS[i]), t.values[i]) << t.name;
  }
  auto plain = room::room_params(std::nullopt, {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->get("reverb_amount"), 0.3);
  EXPECT_EQ(plain->get("reverb_character"), 15);

  // The sets are applied over Studio's values: reverb_decay is replaced, room=0.5 is expected to
  // end up as reverb_amount, and Studio's own size and character stay.
  auto studio = room::room_params("studio", {"reverb_decay=2", "room=0.5", "gain=3", "pattern=7"});
  ASSERT_TRUE(studio) << studio.error();
  EXPECT_EQ(studio->get("reverb_decay"), 2);
  EXPECT_EQ(studio->get("reverb_amount"), 0.5);
  EXPECT_EQ(studio->get("reverb_size"), 0.3);
  EXPECT_EQ(studio->get("reverb_character"), 6);
  EXPECT_EQ(studio->get("gain"), 3);

  // No reverb spec once reverb_amount is 0, whichever way it got there.
  auto off = room::room_params(std::nullopt, {"reverb_amount=0"});
  ASSERT_TRUE(off);
  EXPECT_FALSE(fretverra_core::dsp::from_params(*off));
}

TEST_F(RoomTest, RefusalsAreExactAndWriteNothing) {
  // The list in the message follows the order of reverb_types(), with Off first.
  const std::string all =
      "Off, Ambience, Practice Room, Small Room, Living Room, Wood Room, Studio, Live Room, "
      "Salon, Jazz Club, Banquet Hall, Chamber, Scoring Stage, Chamber Hall, Opera House, "
      "Shoebox Hall, Concert Hall, Modern Hall, Bright Hall, Dark Hall, Large Hall, School Gym, "
      "Chapel, Church, Cathedral, Cavern, Stadium, Plate, Dark Plate";
  // Type names must match whole apart from case; numbers are parsed strictly, so a blank, a unit
  // or an empty value is refused; 1e999 overflows to inf and is then reported as out of range; and
  // reverb_mix=0 over Studio also counts as the reverb being off.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--type", "dark-plate"}, "unknown reverb type 'dark-plate' (one of: " + all + ")"},
      {{"--type", "ConcertHall"}, "unknown reverb type 'ConcertHall' (one of: " + all + ")"},
      {{"--set", "reverb_decay"}, "expected key=value, got 'reverb_decay'"},
      {{"--set", "reverb_decay= 2"}, "reverb_decay= 2: invalid float literal"},
      {{"--set", "reverb_decay=2s"}, "reverb_decay=2s: invalid float literal"},
      {{"--set", "reverb_decay="}, "reverb_decay=: cannot parse float from empty string"},
      {{"--set", "reverb_decay=11"}, "parameter 'reverb_decay' = 11 out of range [0.2, 10]"},
      {{"--set", "reverb_decay=inf"}, "parameter 'reverb_decay' = inf out of range [0.2, 10]"},
      {{"--set", "reverb_decay=1e999"}, "parameter 'reverb_decay' = inf out of range [0.2, 10]"},
      {{"--set", " reverb_decay=2"},
       "unknown parameter ' reverb_decay' (see `fretverra-cli params`)"},
      {{"--type", "oFf"}, "the reverb is off (reverb_amount 0)"},
      {{"--set", "reverb_amount=0"}, "the reverb is off (reverb_amount 0)"},
      {{"--type", "Studio", "--set", "reverb_mix=0"}, "the reverb is off (reverb_amount 0)"},
      {{"--rate", "0"}, "the rate must be from 1 to 384000 Hz, not 0"},
      {{"--rate", "384001"}, "the rate must be from 1 to 384000 Hz, not 384001"},
  };
  for (const auto& [opts, message] : cases) {
    std::vector<std::string> words{"room"};
    words.insert(words.end(), opts.begin(), opts.end());
    words.insert(words.end(), {"-o", at("r.wav").string()});
    auto r = run(words);
    EXPECT_EQ(r.status, 2) << message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + message + "\n");
    // No refusal leaves an output file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(at("r.wav"))) << message;
  }
}

TEST_F(RoomTest, SetsWinOverTheTypeInAnyOrderAndSeedsRepeat) {
  const std::string a =
      write({"--rate", "8000", "--type", "Studio", "--set", "reverb_decay=2"}, "a.wav");
  const std::string b =
      write({"--set", "reverb_decay=2", "--rate", "8000", "--type", "studio"}, "b.wav");
  const std::string studio = write({"--rate", "8000", "--type", "Studio"}, "s.wav");
  // The same options in another order, with the type in lower case, must give byte-for-byte the
  // same file.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, studio);

  const std::string seed2 = write(
      {"--rate", "8000", "--type", "Studio", "--set", "reverb_decay=2", "--seed", "2"}, "c.wav");
  // A different seed changes the samples but not the length of the response.
  EXPECT_EQ(seed2.size(), a.size());
  EXPECT_NE(seed2, a);
}

TEST_F(RoomTest, OutputFailuresLeaveNothingBehind) {
  // A missing parent folder gives status 2, with the system's error text as the whole message.
  auto missing = run({"room", "--rate", "4000", "-o", at("no/such/r.wav").string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "error: No such file or directory\n");

  // A folder in the output's place stays as it was, and no temporary file is left beside it.
  fs::create_directory(at("taken"));
  auto folder = run({"room", "--rate", "4000", "-o", at("taken").string()});
  EXPECT_EQ(folder.status, 2);
  // rfind at position 0 returning 0 means the message starts with "error: ".
  EXPECT_EQ(folder.err.rfind("error: ", 0), 0u);
  EXPECT_TRUE(fs::is_directory(at("taken")));
  // The folder is the only entry, so the failed write left no temporary file beside it.
  EXPECT_EQ(entries(), 1u);

  // An existing file is replaced whole.
  ASSERT_FALSE(verra::write_file_atomic(at("r.wav"), std::string(1 << 20, 'x')));
  const std::string b = write({"--rate", "4000"});
  // The RIFF size matches the new file, and the file is smaller than the old one, so none of the
  // old bytes are left at its end.
  EXPECT_EQ(u32(b, 4), b.size() - 8);
  EXPECT_LT(b.size(), std::size_t(1) << 20);
}

}  // namespace
}  // namespace fretverra
