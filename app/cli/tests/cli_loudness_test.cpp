// lowverra-cli loudness: measurements against ffmpeg's ebur128 meter, the text and JSON forms,
// levelling to a target, and how failures and cut files are told.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include <nlohmann/json.hpp>

#include "app/audio/audio_file.h"
#include "app/cli/loudness.h"
#include "app/cli/tests/cli_run.h"
#include "testing/audio_test_files.h"

namespace fretverra {
namespace {

namespace fs = std::filesystem;
using audio_tests::have_tool;
using audio_tests::tool_output;
using clitest::run;

// Two channels of summed sines: (frequency, amplitude, phase) each.
struct Sine {
  double hz, amplitude, phase = 0;
};
using Channel = std::vector<Sine>;

class LoudnessTest : public audio_tests::ScratchFolder {
 protected:
  // Writes `seconds` of the two channels with the program's own writer (format by extension).
  void make(const std::string& name, double seconds, std::uint32_t rate, const Channel& left,
            const Channel& right, Format format = Format::F32) {
    const std::size_t n = std::size_t(seconds * rate);
    std::vector<float> l(n), r(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double t = double(i) / rate;
      double a = 0, b = 0;
      for (const auto& s : left) a += s.amplitude * std::sin(2 * M_PI * s.hz * t + s.phase);
      for (const auto& s : right) b += s.amplitude * std::sin(2 * M_PI * s.hz * t + s.phase);
      l[i] = float(a);
      r[i] = float(b);
    }
    ASSERT_TRUE(write_audio(dir / name, l, r, rate, format));
  }
  // The -20 LUFS test tone: 1 kHz at 0.1 in both channels for five seconds.
  void make_tone(const std::string& name = "tone.wav") {
    make(name, 5, 48000, {{1000, 0.1}}, {{1000, 0.1}});
  }
  void make_silence(const std::string& name = "silent.wav") {
    make(name, 2, 48000, {}, {}, Format::S16);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

struct Meter {
  double lufs = NAN, true_peak = NAN;
};

// ffmpeg's integrated loudness and true peak of each file, from its meter's summaries, in one
// run over all of them.
std::vector<Meter> ebur128(const std::vector<std::string>& files) {
  std::string cmd = "(ffmpeg -nostdin -nostats -hide_banner";
  for (const auto& f : files) cmd += " -i '" + f + "'";
  std::string graph, maps;
  for (std::size_t k = 0; k < files.size(); ++k) {
    const std::string i = std::to_string(k);
    graph += (k ? ";" : "") + ("[" + i + ":a]ebur128=peak=true[m" + i + "]");
    maps += " -map '[m" + i + "]' -f null -";
  }
  cmd += " -filter_complex '" + graph + "'" + maps + " 2>&1)";
  const std::string log = tool_output(cmd);
  std::vector<Meter> out(files.size());
  // Each meter ends with "[Parsed_ebur128_K @ ...] Summary:" and its block of lines.
  const std::regex head(R"(\[Parsed_ebur128_([0-9]+) @ [^\]]*\] Summary:)");
  for (std::sregex_iterator it(log.begin(), log.end(), head), end; it != end; ++it) {
    const std::size_t k = std::stoul((*it)[1]);
    const std::string block = log.substr(std::size_t(it->position() + it->length()), 400);
    std::smatch i, p;
    if (k < out.size() && std::regex_search(block, i, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)")) &&
        std::regex_search(block, p, std::regex(R"(Peak:\s+(-?[0-9.]+) dBFS)")))
      out[k] = {std::stod(i[1]), std::stod(p[1])};
  }
  return out;
}

TEST_F(LoudnessTest, AgreesWithFfmpegsMeter) {
  if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  make_tone();
  make("two.flac", 4, 44100, {{440, 0.3}}, {{5000, 0.05}}, Format::S16);
  // A chord with different phases in each channel, as 24-bit FLAC.
  make("chord.flac", 4, 48000, {{110, 0.2, 0.3}, {277, 0.15, 1.1}, {659, 0.1, 2.0}},
       {{110, 0.2, 0.9}, {277, 0.1}, {1500, 0.08, 0.4}}, Format::S24);
  make("hot.wav", 3, 96000, {{220, 0.6}, {3000, 0.3, 0.5}}, {{220, 0.6, 0.2}}, Format::S24);
  // A quiet first half under a loud second one: the relative gate drops most of the start.
  {
    std::vector<float> l(48000 * 6), r(48000 * 6);
    for (std::size_t i = 0; i < l.size(); ++i) {
      const double t = i / 48000.0;
      l[i] = float((t < 3 ? 0.003 : 0.3) * std::sin(2 * M_PI * 300 * t));
      r[i] = float((t < 3 ? 0.01 : 0.2) * std::sin(2 * M_PI * 2000 * t));
    }
    ASSERT_TRUE(write_audio(dir / "gated.wav", l, r, 48000, Format::S16));
  }
  const std::vector<std::string> names{"tone.wav", "two.flac", "chord.flac", "hot.wav",
                                       "gated.wav"};
  std::vector<std::string> words{"loudness", "--json"}, files;
  for (const auto& n : names) files.push_back(path(n));
  words.insert(words.end(), files.begin(), files.end());
  auto r = run(words);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  const auto meters = ebur128(files);
  ASSERT_EQ(j.size(), names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    EXPECT_NEAR(j[k]["lufs"].get<double>(), meters[k].lufs, 0.1) << names[k];
    EXPECT_NEAR(j[k]["true_peak"].get<double>(), meters[k].true_peak, 0.3) << names[k];
  }
}

TEST_F(LoudnessTest, TruePeakBetweenTheSamples) {
  // A quarter-rate sine half a step off its samples: every sample sits 3 dB under the crest.
  // (ffmpeg's meter reads 0.6 dB over the crest on this one, so it is checked by arithmetic.)
  make("quarter.wav", 3, 48000, {{12000, 0.5, M_PI / 4}}, {{12000, 0.5, M_PI / 4}});
  auto r = run({"loudness", "--json", path("quarter.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NEAR(nlohmann::json::parse(r.out)[0]["true_peak"].get<double>(), 20 * std::log10(0.5),
              0.05);
}

TEST_F(LoudnessTest, TextLinesAndLevelling) {
  make_tone();
  make_silence();
  const std::string long_name(50, 'n');
  make_tone(long_name + ".wav");

  auto r = run(
      {"loudness", path("tone.wav"), path("silent.wav"), path(long_name + ".wav"), "--to", "-14"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The tone's loudness and peak sit within rounding of each other, so the last column may
  // show either sign of zero.
  const std::string tone_line =
      "  -20.0 LUFS   true peak -20.0 dB   peak over loudness (-0\\.0| 0\\.0) dB\n";
  const std::string levelled_line =
      std::string(45, ' ') +
      "-14\\.0 LUFS, true peak -14\\.0 dB \\(\\+6\\.0 dB from -20\\.0 LUFS; no limiting\\)\n";
  const std::regex expected("tone\\.wav" + std::string(36, ' ') + tone_line + levelled_line +
                            "silent\\.wav" + std::string(34, ' ') +
                            "   -inf LUFS   true peak  -inf dB   peak over loudness  NaN dB\n" +
                            long_name + "\\.wav" + tone_line + levelled_line);
  EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
}

TEST_F(LoudnessTest, JsonShape) {
  make_tone();
  make_silence();
  auto none = run({"loudness", "--json"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "[]\n");
  EXPECT_EQ(run({"loudness"}).out, "");

  auto plain = run({"loudness", "--json", path("tone.wav")});
  ASSERT_EQ(plain.status, 0);
  const auto p = nlohmann::json::parse(plain.out);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(p[0]["levelled"].is_null());
  EXPECT_EQ(p[0]["file"], path("tone.wav"));
  EXPECT_EQ(p[0]["seconds"], 5.0);
  EXPECT_EQ(plain.out.rfind("[\n  {\n    \"file\": ", 0), 0u) << plain.out;
  EXPECT_NE(plain.out.find("\n    \"seconds\": 5.0,\n"), std::string::npos) << plain.out;

  auto to = run({"loudness", "--json", "--to", "-14", path("tone.wav"), path("silent.wav")});
  ASSERT_EQ(to.status, 0) << to.err;
  const auto j = nlohmann::json::parse(to.out);
  ASSERT_EQ(j.size(), 2u);
  std::vector<std::string> keys, levelled_keys;
  for (const auto& [k, v] : j[0].items()) keys.push_back(k);
  for (const auto& [k, v] : j[0]["levelled"].items()) levelled_keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"file", "levelled", "lufs", "seconds", "true_peak"}));
  EXPECT_EQ(levelled_keys,
            (std::vector<std::string>{"gain", "limited", "limited_share", "lufs", "true_peak"}));
  EXPECT_NEAR(j[0]["levelled"]["gain"].get<double>(), 6.0, 0.05);
  EXPECT_LE(j[0]["levelled"]["limited"].get<double>(), 0.0);
  EXPECT_NEAR(j[0]["levelled"]["lufs"].get<double>(), -14.0, 0.05);
  // Silence: no loudness, nothing to level; infinities are written as null.
  EXPECT_TRUE(j[1]["levelled"].is_null());
  EXPECT_TRUE(j[1]["lufs"].is_null());
  EXPECT_TRUE(j[1]["true_peak"].is_null());
  EXPECT_EQ(j[1]["seconds"], 2.0);
}

TEST_F(LoudnessTest, ABadFileStopsTheRunAfterTheLinesBeforeIt) {
  make_tone();
  ASSERT_FALSE(verra::write_file_atomic(dir / "bad.wav", "ID3\x03 not audio"));
  auto r = run({"loudness", path("tone.wav"), path("bad.wav"), path("missing.wav")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("tone.wav ", 0), 0u);
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  EXPECT_EQ(r.err, "error: " + path("bad.wav") + ": neither a FLAC nor a WAV file\n");

  auto json = run({"loudness", "--json", path("tone.wav"), path("missing.wav")});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out, "");
  EXPECT_EQ(json.err.rfind("error: " + path("missing.wav") + ": ", 0), 0u) << json.err;
  EXPECT_EQ(json.err.find(path("missing.wav"), 8), std::string::npos) << json.err;
}

TEST_F(LoudnessTest, AFileCutShortIsMeasuredWithAWarning) {
  make_tone();
  std::string bytes = audio_tests::slurp(dir / "tone.wav");
  bytes.resize(bytes.size() - 48000 * 8);  // the last second
  ASSERT_FALSE(verra::write_file_atomic(dir / "cut.wav", bytes));
  auto r = run({"loudness", "--json", path("cut.wav")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "warning: " + path("cut.wav") +
                       ": the file is cut short or damaged; measuring the audio before that\n");
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_NEAR(j[0]["seconds"].get<double>(), 4.0, 0.01);
  EXPECT_NEAR(j[0]["lufs"].get<double>(), -20.0, 0.05);
}

// Float files holding NaN or infinite samples are refused, measured in pieces or whole, and the
// files before them keep their lines.
TEST_F(LoudnessTest, NonFiniteSamplesAreRefused) {
  make_tone();
  for (const float bad : {NAN, INFINITY, -INFINITY}) {
    std::vector<float> l(48000, 0.1f), r(48000, 0.1f);
    r[30000] = bad;
    ASSERT_TRUE(write_audio(dir / "odd.wav", l, r, 48000, Format::F32));
    const std::vector<float> all_bad(4800, bad);
    ASSERT_TRUE(write_audio(dir / "all.wav", all_bad, all_bad, 48000, Format::F32));
    for (const char* name : {"odd.wav", "all.wav"}) {
      for (const bool to : {false, true}) {
        std::vector<std::string> words{"loudness", path("tone.wav"), path(name)};
        if (to) words.insert(words.end(), {"--to", "-14"});
        auto r = run(words);
        EXPECT_EQ(r.status, 1) << name << " " << bad;
        EXPECT_EQ(r.out.rfind("tone.wav ", 0), 0u) << r.out;
        EXPECT_EQ(r.out.find(name), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "error: " + path(name) +
                             ": some of its samples are not finite numbers (NaN or infinity)\n")
            << name << " " << bad << (to ? " --to" : "");
      }
    }
  }
}

TEST(LoudnessNames, LastComponent) {
  using loudness_cli::shown_name;
  EXPECT_EQ(shown_name("a/b/take.flac"), "take.flac");
  EXPECT_EQ(shown_name("a/b/"), "b");
  EXPECT_EQ(shown_name("a/."), "a");
  EXPECT_EQ(shown_name("a/.."), "");
  EXPECT_EQ(shown_name("/"), "");
  EXPECT_EQ(shown_name(""), "");
  EXPECT_EQ(shown_name("x/take\xff.wav"), "take\xEF\xBF\xBD.wav");
}

}  // namespace
}  // namespace fretverra
