// What the audio file tests share: a scratch folder, whole-file reads, and the command-line
// audio tools (flac, soxi, ffprobe) used as independent readers when they are installed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "base/files.h"

namespace fretverra::audio_tests {

// A fresh folder for one test, removed afterwards.
class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() /
          ("verra-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
           std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The names in the folder, to see that nothing was left behind.
  std::size_t entries() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
  }
  std::filesystem::path dir;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::string s;
  EXPECT_FALSE(verra::read_file(p, s)) << p;
  return s;
}

inline bool have_tool(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command line made by the test itself (fixed words and scratch paths only); gives its
// standard output, or "<status N>" when it fails.
inline std::string tool_output(const std::string& command) {
  std::FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return "<no pipe>";
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  if (status != 0) return "<status " + std::to_string(status) + ">";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A file's integrated loudness (LUFS) and true peak (dBTP) as ffmpeg's BS.1770 meter measures
// them; NaN where ffmpeg gave no figure.
struct Measured {
  double lufs = NAN, peak = NAN;
};
inline Measured ffmpeg_loudness(const std::filesystem::path& path) {
  const std::string out =
      tool_output("ffmpeg -nostats -hide_banner -i '" + path.string() +
                  "' -filter_complex ebur128=peak=true -f null - 2>&1 | grep -E '^ +(I|Peak):'");
  // ffmpeg may print an empty summary first; the last one is the file's.
  std::istringstream lines(out);
  std::string line;
  Measured m;
  while (std::getline(lines, line)) {
    const std::size_t colon = line.find(':');
    const double value = std::strtod(line.c_str() + colon + 1, nullptr);
    (line.find("I:") != std::string::npos ? m.lufs : m.peak) = value;
  }
  return m;
}

}  // namespace fretverra::audio_tests
