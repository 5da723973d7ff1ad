#include "amp/circuit/split.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace tubeverra::split {
namespace {

using circuit::El;
using circuit::Netlist;
using circuit::OutSpec;

const ParamGetter kNoKnobs = [](std::string_view) { return 0.0; };

Parts cut(std::string_view text) {
  auto r = Parts::parse(text, kNoKnobs);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(*r) : Parts{};
}

std::vector<std::string> output_names(const Netlist& nl) {
  std::vector<std::string> out;
  for (const auto& o : nl.outputs) out.push_back(o.first);
  return out;
}

template <typename T>
std::size_t count(const Netlist& nl) {
  std::size_t n = 0;
  for (const auto& e : nl.elements) n += std::holds_alternative<T>(e.v);
  return n;
}

// Two triode stages on the rail b4, driven from the rail "in", a feedback cut from the second
// stage's cathode to a load that also hangs on b4, and a divider joined to the rest only by b4.
constexpr const char* kAmp =
    "V vin in 0 in=sig\n"
    "V vb4 b4 0 in=b4   ; the supply\n"
    "R rin in g1 68k\n"
    "X v1 p1 g1 k1 12AX7\n"
    "R rp1 b4 p1 100k\n"
    "R rk1 k1 0 1.5k\n"
    "C cc p1 g2 22n\n"
    "R rg2 g2 0 1meg\n"
    "X v2 p2 g2 k2 12AX7\n"
    "R rp2 b4 p2 100k\n"
    "R rk2 k2 nfx 1.5k\n"
    "R rfb nfx 0 100\n"
    "T cut_f nfx pi_f z=10k\n"
    "R rpi pi_f 0 10k\n"
    "C cpi pi_f out 1u\n"
    "R rl out 0 100k\n"
    "R rbl b4 out 1meg\n"
    "R rsep b4 q 1k\n"
    "R rq q 0 1k\n"
    "O spk out 0\n"
    "O ib4 I(vb4)\n"
    "O x b4 0\n"
    "O vq q\n";

TEST(Cutter, SmallAmplifierPartByPart) {
  const Parts p = cut(kAmp);
  ASSERT_EQ(p.parts.size(), 3u);
  EXPECT_EQ(p.z, (std::vector<double>{10000}));
  EXPECT_EQ(p.cut_nodes, (std::vector<std::string>{"nfx"}));
  ASSERT_EQ(p.ports.size(), 2u);
  EXPECT_EQ(p.ports[0].part, 0u);
  EXPECT_EQ(p.ports[0].cut, 0u);
  EXPECT_EQ(p.ports[0].side, 0u);
  EXPECT_EQ(p.ports[0].name, "cut_f_0");
  EXPECT_EQ(p.ports[1].part, 1u);
  EXPECT_EQ(p.ports[1].side, 1u);
  EXPECT_EQ(p.ports[1].name, "cut_f_1");
  EXPECT_EQ(p.inputs, (std::vector<std::string>{"sig", "b4"}));
  EXPECT_EQ(p.outputs, (std::vector<std::string>{"spk", "ib4", "x", "vq"}));

  // The first part: both stages, both rails, side 0 of the cut; the supply current and the rail
  // voltage.
  const Netlist& a = p.parts[0];
  EXPECT_EQ(a.nodes,
            (std::vector<std::string>{"in", "g1", "p1", "k1", "b4", "g2", "p2", "k2", "nfx"}));
  EXPECT_EQ(count<El::Triode>(a), 2u);
  EXPECT_EQ(a.vsources, (std::vector<std::string>{"vin", "vb4"}));
  EXPECT_EQ(a.inputs, (std::vector<std::string>{"sig", "b4", "cut_f_0"}));
  EXPECT_EQ(output_names(a), (std::vector<std::string>{"cut_f_0", "ib4", "x"}));
  EXPECT_EQ(count<El::I>(a), 1u);

  // The second part: the load, its own copy of vb4, side 1 of the cut, the speaker and supply
  // outputs.
  const Netlist& b = p.parts[1];
  EXPECT_EQ(b.nodes, (std::vector<std::string>{"pi_f", "out", "b4"}));
  EXPECT_EQ(b.vsources, (std::vector<std::string>{"vb4"}));
  EXPECT_EQ(b.inputs, (std::vector<std::string>{"b4", "cut_f_1"}));
  EXPECT_EQ(output_names(b), (std::vector<std::string>{"cut_f_1", "spk", "ib4"}));
  // The port's resistor z to ground and its current source.
  const auto& rz = std::get<El::G>(b.elements[5].v);
  EXPECT_EQ(rz.a, circuit::Node(0));
  EXPECT_FALSE(rz.b.has_value());
  EXPECT_DOUBLE_EQ(rz.g, 1e-4);
  EXPECT_EQ(std::get<El::I>(b.elements[6].v).input, 1u);
  EXPECT_EQ(std::get<OutSpec::V>(b.outputs[0].second.v).p, circuit::Node(0));

  // The third part: the divider, joined to the rest only through the rail; every part that draws on
  // b4 reports its share of the supply current under one name.
  const Netlist& c = p.parts[2];
  EXPECT_EQ(c.nodes, (std::vector<std::string>{"b4", "q"}));
  EXPECT_EQ(output_names(c), (std::vector<std::string>{"ib4", "vq"}));  // it draws on b4 too
  EXPECT_EQ(c.inputs, (std::vector<std::string>{"b4"}));

  // The whole circuit: every line, the cut a 1 milliohm wire.
  EXPECT_EQ(p.whole.inputs, (std::vector<std::string>{"sig", "b4"}));
  EXPECT_EQ(output_names(p.whole), (std::vector<std::string>{"spk", "ib4", "x", "vq"}));
  bool wire = false;
  for (const auto& e : p.whole.elements) {
    if (auto g = std::get_if<El::G>(&e.v); g && g->g == 1000.0) {
      wire = p.whole.nodes[*g->a] == "nfx" && p.whole.nodes[*g->b] == "pi_f";
    }
  }
  EXPECT_TRUE(wire);
  EXPECT_FALSE(p.input_index().has_value());
}

TEST(Cutter, NoCutsSwitchWiresEveryCut) {
  ASSERT_EQ(setenv("TUBEVERRA_NOCUTS", "", 1), 0);
  const Parts p = cut(kAmp);
  ASSERT_EQ(unsetenv("TUBEVERRA_NOCUTS"), 0);
  ASSERT_EQ(p.parts.size(), 2u);  // the rail still separates the divider
  EXPECT_TRUE(p.ports.empty());
  EXPECT_TRUE(p.z.empty());
  EXPECT_EQ(p.parts[0].nodes.back(), "out");
  EXPECT_EQ(cut(kAmp).parts.size(), 3u);  // read at every call
}

TEST(Cutter, OneConnectedCircuitIsOnePart) {
  const Parts p = cut("R a x y 1k\nC b y gnd 1n\nR c gnd z 1k\nO o z\nO i I(vq)\nV vq z 0 in=q");
  ASSERT_EQ(p.parts.size(), 1u);
  EXPECT_EQ(p.parts[0].elements.size(), 4u);  // "gnd" joins z to the rest; vq is a grounded source
  EXPECT_TRUE(p.ports.empty());
  EXPECT_EQ(output_names(p.parts[0]), (std::vector<std::string>{"o", "i"}));
  const Parts none = cut("");
  EXPECT_EQ(none.parts.size(), 1u);
  EXPECT_TRUE(none.parts[0].elements.empty());
}

TEST(Cutter, GroundedSourcesAndRouting) {
  // "gnd" in field 3 is no grounded source: b4 is an ordinary node here.
  const Parts joined = cut("V vx b4 gnd in=b4\nR r1 b4 a 1k\nR r2 b4 c 1k");
  EXPECT_EQ(joined.parts.size(), 1u);
  // A line with only ground and rail nodes goes to part 0 and draws the rail there.
  const Parts rail = cut("V vin in 0 in=sig\nR r1 x y 1\nR rin in 0 1meg\nO x in 0\nO s I(vin)\n");
  ASSERT_EQ(rail.parts.size(), 1u);
  EXPECT_EQ(rail.parts[0].vsources, (std::vector<std::string>{"vin"}));
  EXPECT_EQ(output_names(rail.parts[0]), (std::vector<std::string>{"x", "s"}));
  // An I() output of a source that is not grounded goes where a line names it.
  const Parts named = cut("V vs a b in=s\nR r a b 1\nR r2 c 0 1\nO i I(vs)\nT t b c z=50");
  ASSERT_EQ(named.parts.size(), 2u);
  EXPECT_EQ(output_names(named.parts[0]), (std::vector<std::string>{"t_0", "i"}));
  EXPECT_EQ(output_names(named.parts[1]), (std::vector<std::string>{"t_1"}));
  EXPECT_EQ(named.inputs, (std::vector<std::string>{"s"}));
  // The bias input.
  EXPECT_EQ(cut("V vb b 0 in=Bias\nV vc c 0 in=bias\nR r b c 1").input_index(),
            std::optional<std::size_t>(1));
}

TEST(Cutter, Errors) {
  auto r = Parts::parse("R r nfx 0 1\nT cut_f nfx pi_f", kNoKnobs);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "a cut's z: T cut_f nfx pi_f");
  r = Parts::parse("T cut_f nfx pi_f z=oops ; x", kNoKnobs);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "a value: oops");
  r = Parts::parse("R r a b 1\nQ q a b", kNoKnobs);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "an unknown element: Q q a b");
  r = Parts::parse("T t a", kNoKnobs);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "a line with too few fields: T t a");
}

TEST(Cutter, ScaleLines) {
  auto s = Parts::scale_lines("T c a b z=1k ; fb\nR r1 a b 1k   ; x\r\nT  d a  b z=3 z=5", 2.0);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, "T c a b z=2000 ; fb\nR r1 a b 1k   ; x\nT d a b z=6 z=10\n");
  EXPECT_EQ(*Parts::scale_lines("T c a b z=1", 1e-7), "T c a b z=0.0000001\n");
  auto bad = Parts::scale_lines("T c a b z=oops", 2.0);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "a value: oops");
  // The scaled text cuts with the scaled impedance.
  EXPECT_EQ(cut(*Parts::scale_lines("R a x 0 1\nT t x y z=0.5\nR b y 0 1", 3.0)).z,
            (std::vector<double>{1.5}));
}

TEST(Cutter, NodesOfAndGroundedSource) {
  using F = std::vector<std::string_view>;
  EXPECT_EQ(nodes_of(F{"P", "p", "a", "w", "b", "1k"}), (F{"a", "w", "b"}));
  EXPECT_EQ(nodes_of(F{"K", "t", "a", "b", "2", "c", "d", "8", "k=1"}), (F{"a", "b", "c", "d"}));
  EXPECT_EQ(nodes_of(F{"X", "v", "p", "g", "k", "12AX7", "caps=all"}), (F{"p", "g", "k"}));
  EXPECT_EQ(nodes_of(F{"R", "r", "a"}), (F{"a"}));
  EXPECT_TRUE(nodes_of(F{"O", "o", "a"}).empty());
  EXPECT_TRUE(nodes_of(F{"RR", "r", "a", "b"}).empty());
  EXPECT_EQ(grounded_source(F{"V", "v", "b4", "0", "in=b4"}),
            (std::make_pair(std::string_view("b4"), std::string_view("b4"))));
  EXPECT_FALSE(grounded_source(F{"V", "v", "b4", "gnd", "in=b4"}));
  EXPECT_FALSE(grounded_source(F{"V", "v", "b4", "0"}));
}

}  // namespace
}  // namespace tubeverra::split
