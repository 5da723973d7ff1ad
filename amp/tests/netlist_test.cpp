/*
 * Tests check parsing of the circuit netlist text. Each line starts with an element letter
 * followed by nodes, values and key=value options. Netlist::parse returns typed elements, node
 * names, inputs, voltage sources and outputs, or an error text naming the bad line or field. knobs
 * answers knob lookups from a map, read parses and reports failure through EXPECT_TRUE, and el
 * fetches an element of one kind by index.
 */
#include "amp/circuit/netlist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace tubeverra::circuit {
namespace {

ParamGetter knobs(const std::map<std::string, double>& values) {
  // The map is captured by value, so the getter outlives the argument. Names not in the map answer
  // 0.0, which removes knob capacitors.
  return [values](std::string_view name) {
    auto it = values.find(std::string(name));
    return it == values.end() ? 0.0 : it->second;
  };
}

Netlist read(std::string_view text, const ParamGetter& get = knobs({})) {
  auto r = Netlist::parse(text, get);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  // On failure an empty Netlist comes back, so later lookups through at() throw instead of reading
  // past the end.
  return r.ok() ? std::move(*r) : Netlist{};
}

template <typename T>
const T& el(const Netlist& nl, std::size_t i) {
  return std::get<T>(nl.elements.at(i).v);
}

TEST(Netlist, ErrorTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each error text is a description followed by the line, trimmed of outer spaces and any
  // trailing ; comment, with inner spacing kept. A lowercase element letter is unknown, and an
  // output naming a missing source reports just that source.
  for (const Case& c : {
           Case{"r x a b 1k", "an unknown element: r x a b 1k"},
           Case{"R1 a b 1k", "an unknown element: R1 a b 1k"},
           Case{"  Q q1 a b c  ; transistor", "an unknown element: Q q1 a b c"},
           Case{"T cut a b z=1k", "an unknown element: T cut a b z=1k"},
           Case{"V vin in 0", "a source without in=: V vin in 0"},
           Case{"I  ib   b 0  amps=2", "a source without in=: I  ib   b 0  amps=2"},
           Case{"D d1 a b", "a rectifier without k=: D d1 a b"},
           Case{"X v p g k 12AX7A", "an unknown triode: X v p g k 12AX7A"},
           Case{"X v p g k 12AX7 spare", "an unknown pentode: X v p g k 12AX7 spare"},
           Case{"R x a b 1k\nO ib4 I(vb4)", "no source vb4"},
           Case{"R x a b abc", "a value: abc"},
           Case{"C x a b  ", "a line with too few fields: C x a b"},
           Case{"D d1 a b k=zz", "a value: zz"},
           Case{"X o p s g k EL34 n=two", "a value: two"},
           Case{"K t a b 2 c d 8 k=x", "a value: x"},
           Case{"P p a w b", "a line with too few fields: P p a w b"},
           Case{"O out", "a line with too few fields: O out"},
       }) {
    auto r = Netlist::parse(c.text, knobs({}));
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Netlist, ValuesWithSuffixes) {
  struct Case {
    const char* text;
    double value;
  };
  // Both meg and M mean 1e6 while m means 1e-3, and letters after a suffix are ignored, as in
  // 100nF and 1.5kohm. 10F stays 10 but 5f is 5e-15. An incomplete or fractional exponent is
  // dropped: 2.2e gives 2.2 and 1e5.5 gives 1. Overflow gives infinity.
  for (const Case& c : {Case{"1meg", 1e6},     Case{"1MEG", 1e6},     Case{"1Meg", 1e6},
                        Case{"1M", 1e6},       Case{"1m", 1e-3},      Case{"10F", 10},
                        Case{"1e3k", 1e6},     Case{"2.2e", 2.2},     Case{"1e5.5", 1},
                        Case{"100nF", 100e-9}, Case{"1.5kohm", 1500}, Case{"4.7K", 4700},
                        Case{"2G", 2e9},       Case{"3u", 3e-6},      Case{"3\xC2\xB5", 3e-6},
                        Case{"22p", 22e-12},   Case{"5f", 5e-15},     Case{" +.5 ", 0.5},
                        Case{"1.", 1},         Case{"-2e-3", -2e-3},  Case{"1e999", INFINITY},
                        Case{"7x", 7}}) {
    auto v = parse_value(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
  }
  // Each failure repeats the rejected text after the same prefix, even when the text is empty.
  for (const char* bad : {"", "k", "e5", "--1", "1e+-3", "."}) {
    auto v = parse_value(bad);
    ASSERT_FALSE(v.ok()) << bad;
    EXPECT_EQ(v.error(), "a value: " + std::string(bad));
  }
}

TEST(Netlist, LinesCommentsAndNodes) {
  // This text covers a ; comment line, a whitespace-only line with a carriage return, a # trailing
  // comment, and ground spelled 0, GND, Gnd and gnd. The outputs are one node, ground against
  // ground, and a node pair.
  const Netlist nl = read(
      "; R x a b 1k\n   \t \r\nR x a b 1k # note\r\nR y b GND 0\nR z Gnd 00 -5\nC c 0 gnd 1u\n"
      "O out p\nO zero gnd\nO diff a b\n");
  ASSERT_EQ(nl.elements.size(), 4u);
  // Nodes are numbered in order of first appearance and ground is left out: a = 0, b = 1, 00 = 2,
  // p = 3. So 00 is an ordinary node, not ground.
  EXPECT_EQ(nl.nodes, (std::vector<std::string>{"a", "b", "00", "p"}));
  EXPECT_DOUBLE_EQ(el<El::G>(nl, 0).g, 1e-3);
  // 0 ohms gives conductance 1e6, and -5 ohms is floored to the same value.
  EXPECT_EQ(el<El::G>(nl, 1).g, 1e6);  // the 1e-6 ohm floor
  EXPECT_EQ(el<El::G>(nl, 2).g, 1e6);  // negative resistance too
  // Ground is held as an empty optional rather than a node number.
  EXPECT_FALSE(el<El::G>(nl, 2).a.has_value());
  EXPECT_EQ(el<El::G>(nl, 2).b, Node(2));
  ASSERT_EQ(nl.outputs.size(), 3u);
  const auto& out = std::get<OutSpec::V>(nl.outputs[0].second.v);
  EXPECT_EQ(out.p, Node(3));
  EXPECT_FALSE(out.n.has_value());
  const auto& zero = std::get<OutSpec::V>(nl.outputs[1].second.v);
  EXPECT_FALSE(zero.p.has_value());
  EXPECT_FALSE(zero.n.has_value());
  EXPECT_EQ(std::get<OutSpec::V>(nl.outputs[2].second.v).n, Node(1));
  // Case matters for other names.
  EXPECT_EQ(read("R x B1 b1 1").nodes.size(), 2u);
}

TEST(Netlist, KnobCapacitors) {
  const char* text = "C x a b 120p knob=amp_bright\nR r b c 1";
  // A knob value of 0 drops the capacitor, leaving only the resistor.
  EXPECT_EQ(read(text, knobs({{"amp_bright", 0}})).elements.size(), 1u);
  const Netlist dropped = read(text, knobs({{"amp_bright", 0}}));
  // The dropped capacitor's nodes stay registered.
  EXPECT_EQ(dropped.nodes, (std::vector<std::string>{"a", "b", "c"}));  // nodes stay
  // The capacitance scales with the knob (0.5 gives 60p), and a value of 3 gives the full 120p.
  EXPECT_DOUBLE_EQ(el<El::C>(read(text, knobs({{"amp_bright", 0.5}})), 0).c, 60e-12);
  EXPECT_DOUBLE_EQ(el<El::C>(read(text, knobs({{"amp_bright", 3}})), 0).c, 120e-12);
  // The getter is asked once per knob, in text order.
  std::vector<std::string> asked;
  const ParamGetter log = [&](std::string_view n) {
    asked.emplace_back(n);
    return 1.0;
  };
  // Pots ask for their knob too, so a three-knob text gives three calls in line order.
  read("C x a b 1n knob=one\nP p a w b 1k knob=two\nC y a b 1n knob=three", log);
  EXPECT_EQ(asked, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(Netlist, PotTapers) {
  struct Case {
    const char* text;
    double knob;
    double upper, lower;  // ohms a-w and w-b
  };
  for (const Case& c : {
           // A pot becomes two conductances, a-w and w-b, with the knob read on 0 to 10. Log at 5
           // puts 10% below the wiper (100k), rlog mirrors that, and lin at 2.5 puts 25% below.
           // Knob 99 acts as 10. The 20-ohm pot at 0.1 would leave 0.2 ohms below the wiper, so it
           // is raised to 5 while the upper side stays 19.8.
           Case{"P v a w 0 1M log knob=amp_gain", 10, 100, 1e6},
           Case{"P v a w 0 1M log knob=amp_gain", 0, 1e6, 100},
           Case{"P v a w 0 1M log knob=amp_gain", 5, 900e3, 100e3},
           Case{"P v a w 0 1M rlog knob=amp_gain", 5, 100e3, 900e3},
           Case{"P v a w 0 1M lin knob=amp_gain", 2.5, 750e3, 250e3},
           Case{"P v a w 0 1M knob=amp_gain", 2.5, 750e3, 250e3},  // the option stands as the law
           Case{"P v a w 0 1M odd knob=amp_gain", 2.5, 750e3, 250e3},
           Case{"P v a w 0 1M log", 0, 900e3, 100e3},             // no knob: x = 0.5
           Case{"P v a w 0 1M log knob=amp_gain", 99, 100, 1e6},  // clamped
           Case{"P v a w 0 20 lin knob=amp_gain", 0.1, 19.8, 5},  // at least 5 ohms a side
       }) {
    const Netlist nl = read(c.text, knobs({{"amp_gain", c.knob}}));
    ASSERT_EQ(nl.elements.size(), 2u) << c.text;
    EXPECT_NEAR(1.0 / el<El::G>(nl, 0).g, c.upper, 1e-6 * c.upper) << c.text;
    EXPECT_NEAR(1.0 / el<El::G>(nl, 1).g, c.lower, 1e-6 * c.lower) << c.text;
    // Both halves share the wiper node.
    EXPECT_EQ(el<El::G>(nl, 0).b, el<El::G>(nl, 1).a);  // both meet at the wiper
  }
}

TEST(Netlist, SourcesAndCoupledWindings) {
  // Inputs are collected in order of first use without repeats, so vb4 and vb5 share input b4. The
  // output I(vlate) names a source that appears only on a later line.
  const Netlist nl = read(
      "V vb4 b4 0 in=b4\nI ib x 0 in=sig\nV vb5 b5 0 in=b4\nK t a b 2 c d 8\nK u e f 1 g h 4 "
      "k=0.5\nK none k=1\nO ib4 I(vb5)\nO late I(vlate)\nV vlate q 0 in=z\n");
  EXPECT_EQ(nl.inputs, (std::vector<std::string>{"b4", "sig", "z"}));
  EXPECT_EQ(nl.vsources, (std::vector<std::string>{"vb4", "vb5", "vlate"}));
  // Element 2 is vb5, whose in=b4 resolves to input index 0.
  EXPECT_EQ(el<El::V>(nl, 2).input, 0u);
  EXPECT_EQ(el<El::I>(nl, 1).input, 1u);
  const auto& k = el<El::K>(nl, 3);
  ASSERT_EQ(k.windings.size(), 2u);
  // The mutual term is k times sqrt(L1 L2): sqrt(2 * 8) = 4, times the default k of 0.998. The
  // k=0.5 line with windings 1 and 4 gives 0.5 * 2.
  EXPECT_EQ(k.m.data, (std::vector<double>{2, 0.998 * 4, 0.998 * 4, 8}));
  EXPECT_EQ(el<El::K>(nl, 4).m.at(0, 1), 0.5 * 2);
  EXPECT_TRUE(el<El::K>(nl, 5).windings.empty());
  // Output sources are indices into vsources: vb5 is 1 and vlate is 2.
  EXPECT_EQ(std::get<OutSpec::I>(nl.outputs[0].second.v).source, 1u);
  EXPECT_EQ(std::get<OutSpec::I>(nl.outputs[1].second.v).source, 2u);
}

TEST(Netlist, TubesAndTheirCapacitors) {
  const auto caps = [](const Netlist& nl) {
    std::vector<std::pair<std::pair<Node, Node>, double>> out;
    for (const auto& e : nl.elements) {
      if (auto c = std::get_if<El::C>(&e.v)) out.push_back({{c->a, c->b}, c->c});
    }
    return out;
  };
  // Nodes p=0 g=1 k=2.
  const Netlist one = read("X v p g k 12AX7");
  ASSERT_EQ(one.elements.size(), 2u);
  EXPECT_EQ(el<El::Triode>(one, 0).tube.mu, 100);
  // By default only a grid-plate capacitor is added; caps=all adds grid-cathode and plate-cathode
  // too.
  EXPECT_EQ(caps(one), (decltype(caps(one)){{{1, 0}, 2.4e-12}}));
  const Netlist all = read("X v p g k 12AX7 caps=all");
  EXPECT_EQ(caps(all),
            (decltype(caps(all)){{{1, 0}, 2.4e-12}, {{1, 2}, 2.3e-12}, {{0, 2}, 9e-13}}));
  // Seven fields with "=" in field 6: a triode, n= ignored.
  const Netlist n2 = read("X v p g k 12AX7 n=2");
  EXPECT_EQ(el<El::Triode>(n2, 0).tube.kg1, 1060);
  // Pentode: nodes p=0 s=1 g=2 k=3, n=2 scaling, caps g1-k, p-k, g1-p.
  const Netlist pen = read("X o p s g k EL34 n=2 caps=all");
  const auto& pe = el<El::Pentode>(pen, 0);
  EXPECT_EQ(pe.tube.kg1, 325);
  EXPECT_EQ(pe.tube.kg2, 2100);
  EXPECT_EQ(pe.tube.kgrid, 0.0009);
  // On a pentode line, the second node is held as g2 and the third as g1.
  EXPECT_EQ(pe.g2, Node(1));
  EXPECT_EQ(pe.g1, Node(2));
  EXPECT_EQ(caps(pen), (decltype(caps(pen)){{{2, 3}, 3e-11}, {{0, 3}, 1.6e-11}, {{2, 0}, 2e-12}}));
  EXPECT_TRUE(caps(read("X o p s g k EL34")).empty());
  // The tube name is matched without regard to case here, while an unknown suffix on the triode
  // line above is rejected.
  EXPECT_EQ(el<El::Pentode>(read("X o p s g k 6v6gt"), 0).tube.kg1, 1672);
}

}  // namespace
}  // namespace tubeverra::circuit
