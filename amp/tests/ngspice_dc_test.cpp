// The DC operating point of common-cathode triode stages against ngspice, with the triode written
// as behavioural sources of the same law (plate and grid currents, leaks) and the same DC
// stand-ins (capacitors as 1e-12 S, a 1e-12 S leak from every node to ground).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "amp/circuit/block.h"

namespace tubeverra::circuit {
namespace {

// Stage 1: grid returned to ground, cut off a little by its cathode resistor. Stage 2: grid driven
// positive through 47k, so that grid current flows.
constexpr const char* kOurs =
    "V vb b 0 in=b\nV vd d 0 in=d\n"
    "R rp1 b p1 100k\nR rg1 g1 0 1meg\nR rk1 k1 0 1.5k\nX v1 p1 g1 k1 12AX7\n"
    "R rp2 b p2 220k\nR rg2 d g2 47k\nR rk2 k2 0 820\nX v2 p2 g2 k2 12AX7\n";

std::string spice_netlist() {
  const char* triode_law =
      "(v(P,K) > 0 ? (2/1060)*pwr(v(P,K)/600, 1.4)*"
      "pwr(ln(1+exp(600*(1/100 + v(G,K)/sqrt(v(P,K)*v(P,K)+300)))), 1.4) : 0) + 1e-9*v(P,K)";
  const char* grid_law =
      "(v(G,K) >= -2 ? 0.00035*pwr(0.1*ln(1+exp(v(G,K)/0.1)), 1.5) : 0) + 1e-12*v(G,K)";
  const auto fill = [](std::string law, const std::string& p, const std::string& g,
                       const std::string& k) {
    for (auto [from, to] : {std::pair{"P", p}, std::pair{"G", g}, std::pair{"K", k}}) {
      for (std::size_t at; (at = law.find(std::string("(") + from + ",")) != std::string::npos ||
                           (at = law.find(std::string(",") + from + ")")) != std::string::npos;) {
        law.replace(at + 1, 1, to);
      }
    }
    return law;
  };
  std::ostringstream s;
  s << "* triode stages\n"
    << "Vb b 0 300\nVd d 0 1.5\n"
    << "Rp1 b p1 100k\nRg1 g1 0 1meg\nRk1 k1 0 1.5k\n"
    << "Rp2 b p2 220k\nRg2 d g2 47k\nRk2 k2 0 820\n"
    << "Bp1 p1 k1 I = " << fill(triode_law, "p1", "g1", "k1") << "\n"
    << "Bg1 g1 k1 I = " << fill(grid_law, "p1", "g1", "k1") << "\n"
    << "Bp2 p2 k2 I = " << fill(triode_law, "p2", "g2", "k2") << "\n"
    << "Bg2 g2 k2 I = " << fill(grid_law, "p2", "g2", "k2")
    << "\n"
    // The grid-plate capacitors' DC stand-ins and the node leaks.
    << "Rcgp1 g1 p1 1e12\nRcgp2 g2 p2 1e12\n";
  for (const char* node : {"b", "d", "p1", "g1", "k1", "p2", "g2", "k2"}) {
    s << "Rleak_" << node << " " << node << " 0 1e12\n";
  }
  s << ".options reltol=1e-9 abstol=1e-16 vntol=1e-12 gmin=1e-18\n"
    << ".control\nop\nprint v(p1) v(g1) v(k1) v(p2) v(g2) v(k2)\n.endc\n.end\n";
  return s.str();
}

std::map<std::string, double> run_ngspice(const std::string& netlist) {
  char path[] = "/tmp/tubeverra-ngspice-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  std::ofstream(path) << netlist;
  std::map<std::string, double> values;
  const std::string command = std::string("ngspice -b ") + path + " 2>/dev/null";
  if (FILE* out = popen(command.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, out)) {
      char name[64];
      double v;
      if (sscanf(line, " v(%63[^)]) = %lf", name, &v) == 2) values[name] = v;
    }
    pclose(out);
  }
  unlink(path);
  return values;
}

TEST(NgspiceReference, TriodeStageOperatingPoint) {
  if (access("/usr/bin/ngspice", X_OK) != 0) GTEST_SKIP() << "ngspice is not installed";
  const auto spice = run_ngspice(spice_netlist());
  ASSERT_EQ(spice.size(), 6u) << "ngspice gave no operating point";

  ASSERT_EQ(setenv("TUBEVERRA_NOTUBETAB", "1", 1), 0);
  auto nl = Netlist::parse(kOurs, [](std::string_view) { return 0.0; });
  ASSERT_EQ(unsetenv("TUBEVERRA_NOTUBETAB"), 0);
  ASSERT_TRUE(nl.ok());
  ASSERT_EQ(std::get<El::Triode>(nl->elements[5].v).tube.tab, nullptr);
  auto dc = Block::compile_with(*nl, 1e-5, true);
  ASSERT_TRUE(dc.ok());
  dc->search_operating_point({300.0, 1.5});
  EXPECT_EQ(dc->failed_solves, 0u);
  for (const auto& [node, want] : spice) {
    std::size_t i = 0;
    while (i < nl->nodes.size() && nl->nodes[i] != node) ++i;
    ASSERT_LT(i, nl->nodes.size()) << node;
    EXPECT_NEAR(dc->y[i], want, 1e-4 * std::fabs(want) + 1e-9) << node;
  }
  // The stages are where a designer would expect them.
  EXPECT_GT(spice.at("p1"), 150.0);
  EXPECT_LT(spice.at("p1"), 250.0);
  EXPECT_GT(spice.at("g2"), 0.0);  // driven positive: grid current flows
}

}  // namespace
}  // namespace tubeverra::circuit
