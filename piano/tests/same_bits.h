// A fingerprint of computed values checked for the same bits on eight threads, in a fresh
// process, and there with the portable (non-AVX2) paths forced.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "testing/in_child.h"

namespace ivorykit::test_support {

// The fingerprint in a fresh process, first as it is, then with the portable paths forced. The
// child runs the test again up to here: call it before anything costly of the test's own. `path`
// must be the same in the child.
inline std::pair<std::string, std::string> child_fingerprints(std::string (*fingerprint)(),
                                                              const std::string& path) {
  std::remove(path.c_str());
  IN_CHILD({
    std::ofstream out(path);
    out << fingerprint() << '\n';
    verra::force_portable(true);
    out << fingerprint() << '\n';
  });
  std::ifstream in(path);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  std::remove(path.c_str());
  return {first, second};
}

// The child's file is named after the test program's own process (handed to the child in the
// environment), so runs of the same test at the same time never share it.
inline std::string child_file(const std::string& name) {
  const char* owner = std::getenv("VERRA_SAME_BITS_OWNER");
  if (owner == nullptr) {
    setenv("VERRA_SAME_BITS_OWNER", std::to_string(getpid()).c_str(), 1);
    owner = std::getenv("VERRA_SAME_BITS_OWNER");
  }
  return ::testing::TempDir() + name + "." + owner;
}

inline void expect_same_bits_everywhere(std::string (*fingerprint)(), const std::string& name) {
  const std::string mine = fingerprint();
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = fingerprint(); });
  for (auto& t : threads) t.join();
  for (const std::string& g : got) EXPECT_EQ(g, mine);
  const auto [first, second] = child_fingerprints(fingerprint, child_file(name));
  EXPECT_EQ(first, mine);
  EXPECT_EQ(second, mine);
}

}  // namespace ivorykit::test_support
