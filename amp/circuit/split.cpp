/*
 * Cuts a netlist text into parts that are joined only through T lines (wave-link cuts) and
 * grounded V sources (rails). parse cleans the lines and collects the grounded sources. It then
 * sorts the lines into cuts, kept element lines and output lines, uniting each element's
 * non-ground, non-rail nodes in disjoint sets. Each set becomes a part whose text receives its
 * lines, the rail sources it touches, a port on each cut side that lands in it, and its outputs.
 * Every part text, plus a whole-circuit text in which each cut is a 1 milliohm resistor, is parsed
 * as a netlist. compile solves the whole circuit's operating point to seed the cut waves and
 * compiles each part into a block of a Circuit.
 */
#include "amp/circuit/split.h"

#include <algorithm>
#include <unordered_map>

#include "amp/circuit/netlist_text.h"
#include "amp/env.h"
#include "base/numfmt.h"

namespace tubeverra::split {

namespace {

using verra::err;
using verra::Result;
using Fields = std::vector<std::string_view>;

bool has_eq(std::string_view f) { return f.find('=') != std::string_view::npos; }
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// node is the source's first node, input the text after "in=", and name the source's own name
// (field 1).
struct GroundedSource {
  std::string_view node, input, name;
};
// A T line's name, its two nodes and its parsed z= value.
struct CutLine {
  std::string_view name, a, b;
  double z;
};
// ids holds the set ids of the line's nodes other than "0" and rails, in nodes_of order; it is
// empty when every node is ground or a rail.
struct KeptLine {
  std::string_view line;
  Fields fields;
  std::vector<std::size_t> ids;
};

// Node names with a disjoint-set forest over their ids.
class NodeSets {
 public:
  // Ids are dense and follow the order of first add, and a new name starts as its own root. Adding
  // a known name returns its existing id.
  std::size_t add(std::string_view name) {
    auto [it, fresh] = ids_.try_emplace(std::string(name), parent_.size());
    if (fresh) parent_.push_back(parent_.size());
    return it->second;
  }
  std::optional<std::size_t> find_id(std::string_view name) const {
    auto it = ids_.find(std::string(name));
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }
  // Each visited entry is pointed at its grandparent, which shortens later walks without changing
  // the root found.
  std::size_t root(std::size_t id) {
    while (parent_[id] != id) {
      parent_[id] = parent_[parent_[id]];  // path halving
      id = parent_[id];
    }
    return id;
  }
  // The earlier id's root becomes a child of the later id's root.
  void join(std::size_t earlier, std::size_t later) {
    const std::size_t a = root(earlier), b = root(later);
    if (a != b) parent_[a] = b;
  }
  std::size_t size() const { return parent_.size(); }

 private:
  std::unordered_map<std::string, std::size_t> ids_;
  std::vector<std::size_t> parent_;
};

// Three lines from the cut node to ground: a resistor {port}_z of value z, a current source
// {port}_i driven by input {port}, and output {port} reading the node voltage. compile and
// Circuit::begin feed that input with 2·wave/z.
std::string port_lines(const std::string& port, std::string_view node, double z) {
  const std::string zt = verra::fmt_msg(z);
  std::string s;
  s += "R " + port + "_z " + std::string(node) + " 0 " + zt + "\n";
  s += "I " + port + "_i " + std::string(node) + " 0 in=" + port + "\n";
  s += "O " + port + " " + std::string(node) + " 0\n";
  return s;
}

// Whether some line of the text has the given second field.
bool some_line_names(const std::string& text, std::string_view name) {
  for (std::string_view line : circuit::split_lines(text)) {
    const Fields f = circuit::split_fields(line);
    if (f.size() > 1 && f[1] == name) return true;
  }
  return false;
}

// Every T line with at least four fields becomes resistor "{name}_w a b 1m", which joins its two
// nodes, so sort_lines finds no cuts. Lines are rejoined with "\n" and get no trailing newline.
std::string wire_cuts(std::string_view text) {
  std::string out;
  bool first = true;
  for (std::string_view raw : circuit::split_lines(text)) {
    if (!first) out += '\n';
    first = false;
    const Fields f = circuit::split_fields(raw);
    if (f.size() >= 4 && f[0] == "T") {
      out += "R " + std::string(f[1]) + "_w " + std::string(f[2]) + " " + std::string(f[3]) + " 1m";
    } else {
      out += raw;
    }
  }
  return out;
}

}  // namespace

// Needs at least five fields, kind V and node "0" as field 3. The first field starting with "in="
// gives the input, so "V vb rail 0 in=bias" yields ("rail", "bias").
std::optional<std::pair<std::string_view, std::string_view>> grounded_source(const Fields& f) {
  if (f.size() < 5 || f[0] != "V" || f[3] != "0") return std::nullopt;
  for (auto field : f) {
    if (field.size() >= 3 && starts_with(field, "in="))
      return std::make_pair(f[2], field.substr(3));
  }
  return std::nullopt;
}

std::vector<std::string_view> nodes_of(const Fields& f) {
  std::vector<std::string_view> out;
  if (f.empty()) return out;
  const std::string_view kind = f[0];
  const auto take = [&](std::initializer_list<std::size_t> at) {
    for (std::size_t i : at) {
      if (i < f.size()) out.push_back(f[i]);
    }
  };
  if (kind == "R" || kind == "C" || kind == "L" || kind == "D" || kind == "V" || kind == "I") {
    take({2, 3});
  } else if (kind == "P") {
    take({2, 3, 4});
  } else if (kind == "K" || kind == "X") {
    Fields plain;
    for (std::size_t i = 2; i < f.size(); ++i) {
      if (!has_eq(f[i])) plain.push_back(f[i]);
    }
    if (kind == "K") {
      for (std::size_t i = 0; i < plain.size(); ++i) {
        if (i % 3 != 2) out.push_back(plain[i]);
      }
    } else if (!plain.empty()) {
      out.assign(plain.begin(), plain.end() - 1);
    }
  }
  return out;
}

namespace {

// A circuit's lines sorted: the cuts, the element lines kept for the parts (with the ids of
// their nodes), the output lines, and the node sets the element lines join.
struct SortedLines {
  NodeSets sets;
  std::vector<CutLine> cuts;
  std::vector<KeptLine> kept;
  std::vector<std::pair<std::string_view, Fields>> out_lines;
};

// Which part each node set's root falls in, numbered by first appearance; at least one part.
struct PartNumbers {
  // Only entries at roots are set; the rest stay SIZE_MAX. of() goes through root(), so it holds
  // only while no further joins happen.
  std::vector<std::size_t> of_root;
  std::size_t count = 0;
  std::size_t of(NodeSets& sets, std::size_t id) const { return of_root[sets.root(id)]; }
};

// 4. Cuts, element lines and the node sets.
Result<SortedLines> sort_lines(const std::vector<std::string_view>& lines,
                               const std::vector<GroundedSource>& sources) {
  const auto is_rail = [&](std::string_view node) {
    return std::any_of(sources.begin(), sources.end(),
                       [&](const GroundedSource& s) { return s.node == node; });
  };
  SortedLines sl;
  for (std::string_view line : lines) {
    Fields f = circuit::split_fields(line);
    if (f[0] == "O") {
      if (f.size() < 3) return err("a line with too few fields: " + std::string(line));
      sl.out_lines.emplace_back(line, std::move(f));
      continue;
    }
    if (f[0] == "T") {
      if (f.size() < 4) return err("a line with too few fields: " + std::string(line));
      const auto zf = std::find_if(f.begin(), f.end(), [](std::string_view x) {
        return x.size() >= 2 && starts_with(x, "z=");
      });
      if (zf == f.end()) return err("a cut's z: " + std::string(line));
      auto z = circuit::parse_value(zf->substr(2));
      if (!z) return err(z.error());
      sl.cuts.push_back({f[1], f[2], f[3], *z});
      sl.sets.add(f[2]);
      sl.sets.add(f[3]);
      continue;
    }
    // Dropped here and re-added by kept_texts in each part touching the rail; because rail nodes
    // are never joined, a shared supply does not merge parts.
    if (grounded_source(f)) continue;
    KeptLine k{line, std::move(f), {}};
    for (std::string_view node : nodes_of(k.fields)) {
      if (node == "0" || is_rail(node)) continue;
      k.ids.push_back(sl.sets.add(node));
    }
    // Chaining neighbours joins all of a line's ids: for {x, y, z}, join(x, y) and then join(y,
    // z).
    for (std::size_t i = 1; i < k.ids.size(); ++i) sl.sets.join(k.ids[i - 1], k.ids[i]);
    sl.kept.push_back(std::move(k));
  }
  return sl;
}

// 5. Part numbering, by the first appearance of each root.
PartNumbers number_parts(NodeSets& sets) {
  PartNumbers pn;
  // SIZE_MAX marks roots not yet numbered; scanning ids in order gives part 0 to the set of the
  // first node added.
  pn.of_root.assign(sets.size(), SIZE_MAX);
  for (std::size_t id = 0; id < sets.size(); ++id) {
    const std::size_t r = sets.root(id);
    if (pn.of_root[r] == SIZE_MAX) pn.of_root[r] = pn.count++;
  }
  // A circuit without any counted node still has one part, where lines with empty ids go.
  pn.count = std::max<std::size_t>(pn.count, 1);
  return pn;
}

// The kept lines into their parts' texts, then the grounded sources each part uses (marked in
// `used`, part by source).
void kept_texts(SortedLines& sl, const PartNumbers& pn, const std::vector<GroundedSource>& sources,
                std::vector<std::string>& texts, std::vector<std::vector<bool>>& used) {
  for (const KeptLine& k : sl.kept) {
    // All of a line's ids share one root after sort_lines, so ids[0] decides its part; a line with
    // no ids goes to part 0.
    const std::size_t p = k.ids.empty() ? 0 : pn.of(sl.sets, k.ids[0]);
    texts[p] += k.line;
    texts[p] += '\n';
    // Uses nodes_of rather than ids because ids leaves out rail nodes. The break marks only the
    // first source on a node.
    for (std::string_view node : nodes_of(k.fields)) {
      for (std::size_t s = 0; s < sources.size(); ++s) {
        if (sources[s].node == node) {
          used[p][s] = true;
          break;
        }
      }
    }
  }
  // Source lines follow all kept lines, in source order, one line for each (part, source) pair
  // marked used.
  for (std::size_t p = 0; p < pn.count; ++p) {
    for (std::size_t s = 0; s < sources.size(); ++s) {
      if (!used[p][s]) continue;
      texts[p] += "V " + std::string(sources[s].name) + " " + std::string(sources[s].node) +
                  " 0 in=" + std::string(sources[s].input) + "\n";
    }
  }
}

// Each cut's two ports, one in the part on either side; their names.
std::vector<std::string> cut_ports(SortedLines& sl, const PartNumbers& pn,
                                   std::vector<std::string>& texts, Parts& out) {
  std::vector<std::string> port_names;
  for (std::size_t c = 0; c < sl.cuts.size(); ++c) {
    for (std::size_t side = 0; side < 2; ++side) {
      const std::string_view node = side == 0 ? sl.cuts[c].a : sl.cuts[c].b;
      // find_id cannot miss here, because sort_lines added both nodes of every cut. If both nodes
      // fall in one part, both ports go into that part.
      const std::size_t p = pn.of(sl.sets, *sl.sets.find_id(node));
      // For cut T1, this gives T1_0 in node a's part and T1_1 in node b's part; ports are pushed
      // in cut order, side a first.
      std::string name = std::string(sl.cuts[c].name) + "_" + std::to_string(side);
      texts[p] += port_lines(name, node, sl.cuts[c].z);
      port_names.push_back(name);
      out.ports.push_back({p, c, side, std::move(name)});
    }
  }
  return port_names;
}

// The output lines: a source current's in every part that has the source (or names it), a
// node voltage's in its node's part.
void output_texts(SortedLines& sl, const PartNumbers& pn,
                  const std::vector<GroundedSource>& sources,
                  const std::vector<std::vector<bool>>& used, std::vector<std::string>& texts,
                  Parts& out) {
  for (const auto& [line, f] : sl.out_lines) {
    const std::string name(f[1]);
    // Output names are kept once each, in order of first appearance.
    if (std::find(out.outputs.begin(), out.outputs.end(), name) == out.outputs.end()) {
      out.outputs.push_back(name);
    }
    const std::string_view spec = f[2];
    // I(src) outputs are rewritten as "O name I(src)". A grounded source's current goes to every
    // part marked as using it. Any other source's current goes to each part whose text so far has
    // a line named src.
    if (spec.size() >= 3 && starts_with(spec, "I(") && spec.back() == ')') {
      const std::string_view src = spec.substr(2, spec.size() - 3);
      const std::string o = "O " + name + " I(" + std::string(src) + ")\n";
      const auto gs = std::find_if(sources.begin(), sources.end(),
                                   [&](const GroundedSource& s) { return s.name == src; });
      std::vector<bool> gets(pn.count, false);
      for (std::size_t p = 0; p < pn.count; ++p) {
        gets[p] = gs != sources.end() ? bool(used[p][gs - sources.begin()])
                                      : some_line_names(texts[p], src);
      }
      for (std::size_t p = 0; p < pn.count; ++p) {
        if (gets[p]) texts[p] += o;
      }
      continue;
    }
    // A node output goes to the part of field 2's set, else to that of field 3's set, else to part
    // 0 (for example a ground or rail node). It is rebuilt with join_fields.
    std::size_t p = 0;
    if (auto id = sl.sets.find_id(f[2])) {
      p = pn.of(sl.sets, *id);
    } else if (f.size() > 3) {
      if (auto id3 = sl.sets.find_id(f[3])) p = pn.of(sl.sets, *id3);
    }
    texts[p] += circuit::join_fields(f) + "\n";
  }
}

// 8. The whole circuit's text, every cut a 1 milliohm wire.
std::string whole_text(const std::vector<std::string_view>& lines) {
  std::string whole;
  for (std::string_view line : lines) {
    const Fields f = circuit::split_fields(line);
    if (f[0] == "T") {
      whole += "R " + std::string(f[1]) + "_wire " + std::string(f[2]) + " " + std::string(f[3]) +
               " 1m\n";
    } else {
      whole += line;
      whole += '\n';
    }
  }
  return whole;
}

}  // namespace

Result<Parts> Parts::parse(std::string_view text_in, const ParamGetter& get) {
  // 1. Cut switch.
  std::string text(text_in);
  // Read at every call, not cached like the settings.
  if (env_present("TUBEVERRA_NOCUTS")) text = wire_cuts(text);

  // 2. Cleaned lines.
  std::vector<std::string_view> lines;
  // These views and every name in SortedLines point into the local text, so cut_nodes, outputs and
  // port names are copied into strings before parse returns.
  for (std::string_view raw : circuit::split_lines(text)) {
    const std::string_view c = circuit::clean_line(raw);
    if (!c.empty()) lines.push_back(c);
  }

  // 3. Grounded sources.
  std::vector<GroundedSource> sources;
  for (std::string_view line : lines) {
    const Fields f = circuit::split_fields(line);
    if (auto gs = grounded_source(f)) sources.push_back({gs->first, gs->second, f[1]});
  }

  // 4. Cuts, element lines and the node sets.
  auto sorted = sort_lines(lines, sources);
  if (!sorted) return err(sorted.error());
  SortedLines& sl = *sorted;

  // 5. Part numbering, by the first appearance of each root.
  const PartNumbers pn = number_parts(sl.sets);

  // 6. Part texts: the kept lines with their sources, the cuts' ports, the outputs.
  Parts out;
  std::vector<std::string> texts(pn.count);
  std::vector<std::vector<bool>> used(pn.count, std::vector<bool>(sources.size(), false));
  kept_texts(sl, pn, sources, texts, used);
  const std::vector<std::string> port_names = cut_ports(sl, pn, texts, out);
  output_texts(sl, pn, sources, used, texts, out);

  // 7. Each part read on its own.
  for (const std::string& t : texts) {
    // Parsed in part-number order, so parts[p] matches the part indices stored in ports.
    auto nl = circuit::Netlist::parse(t, get);
    if (!nl) return err(nl.error());
    out.parts.push_back(std::move(*nl));
  }

  // 8. The whole circuit, every cut a 1 milliohm wire.
  auto w = circuit::Netlist::parse(whole_text(lines), get);
  if (!w) return err(w.error());
  out.whole = std::move(*w);

  // 9. Inputs, impedances and cut nodes.
  for (const auto& nl : out.parts) {
    for (const auto& in : nl.inputs) {
      if (std::find(port_names.begin(), port_names.end(), in) != port_names.end()) continue;
      if (std::find(out.inputs.begin(), out.inputs.end(), in) != out.inputs.end()) continue;
      out.inputs.push_back(in);
    }
  }
  // Only node a is kept; compile seeds both waves of the cut from that node's voltage.
  for (const CutLine& c : sl.cuts) {
    out.z.push_back(c.z);
    out.cut_nodes.emplace_back(c.a);
  }
  return out;
}

std::optional<std::size_t> Parts::input_index() const {
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i] == "bias") return i;
  }
  return std::nullopt;
}

// Non-T lines pass unchanged. A T line is rejoined with single spaces and its z= value multiplied,
// so z=300 with factor 2 becomes z=600 as formatted by fmt_msg. Every line gets a trailing
// newline.
Result<std::string> Parts::scale_lines(std::string_view text, double factor) {
  std::string out;
  for (std::string_view line : circuit::split_lines(text)) {
    Fields f = circuit::split_fields(line);
    if (f.empty() || f[0] != "T") {
      out += line;
      out += '\n';
      continue;
    }
    std::vector<std::string> rebuilt;
    for (std::string_view field : f) {
      if (field.size() > 1 && starts_with(field, "z=")) {
        auto z = circuit::parse_value(field.substr(2));
        if (!z) return err(z.error());
        rebuilt.push_back("z=" + verra::fmt_msg(*z * factor));
      } else {
        rebuilt.emplace_back(field);
      }
    }
    for (std::size_t i = 0; i < rebuilt.size(); ++i) {
      if (i > 0) out += ' ';
      out += rebuilt[i];
    }
    out += '\n';
  }
  return out;
}

namespace {

using circuit::Block;

template <typename List>
std::optional<std::size_t> position(const List& list, std::string_view name) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == name) return i;
  }
  return std::nullopt;
}
// Outputs are pairs matched on their first member, the name.
std::optional<std::size_t> output_position(const circuit::Netlist& nl, std::string_view name) {
  for (std::size_t i = 0; i < nl.outputs.size(); ++i) {
    if (nl.outputs[i].first == name) return i;
  }
  return std::nullopt;
}
}  // namespace

// The whole circuit's operating point seeds the cut waves; each part compiles into a block.
Result<Circuit> Parts::compile(double dt, const std::vector<double>& values) const {
  VERRA_ASSERT(values.size() >= inputs.size());
  const std::size_t C = z.size();
  std::vector<double> w0(C, 0.0);
  // Skipped without cuts. Inputs are matched to the whole circuit by name, and names it lacks keep
  // 0.
  if (C > 0) {
    std::vector<double> whole_inputs(whole.inputs.size(), 0.0);
    for (std::size_t m = 0; m < inputs.size(); ++m) {
      if (auto s = position(whole.inputs, inputs[m])) whole_inputs[*s] = values[m];
    }
    auto dc = Block::compile_with(whole, 1e-5, true);
    if (!dc) return err(dc.error());
    dc->search_operating_point(whole_inputs);
    for (std::size_t c = 0; c < std::min(C, cut_nodes.size()); ++c) {
      // Each wave starts at half of node a's voltage, so a 10 V node gives 5 V waves on both
      // sides. Circuit::end then keeps them at 5, since 10 − 5 = 5.
      if (auto node = position(whole.nodes, cut_nodes[c])) w0[c] = 0.5 * dc->y[*node];
    }
  }

  Circuit out;
  for (std::size_t pi = 0; pi < parts.size(); ++pi) {
    const circuit::Netlist& nl = parts[pi];
    std::vector<double> part_inputs(nl.inputs.size(), 0.0);
    for (std::size_t m = 0; m < inputs.size(); ++m) {
      if (auto s = position(nl.inputs, inputs[m])) {
        part_inputs[*s] = values[m];
        // A circuit input found in several parts gets one map entry per part.
        out.input_map.push_back({m, pi, *s});
      }
    }
    for (std::size_t o = 0; o < outputs.size(); ++o) {
      if (auto s = output_position(nl, outputs[o])) out.output_map.push_back({o, pi, *s});
    }
    for (const PortEntry& port : ports) {
      if (port.part != pi) continue;
      const auto s = position(nl.inputs, port.name);
      VERRA_ASSERT(s.has_value());
      // port_lines gave every port an input named after it. The current is 2·wave/z, so a 5 V wave
      // on 100 Ω gives 0.1 A.
      part_inputs[*s] = 2.0 * w0[port.cut] / z[port.cut];
    }
    auto block = Block::compile(nl, dt, part_inputs);
    if (!block) return err(block.error());
    out.blocks.push_back(std::move(*block));
  }

  out.cuts.resize(C);
  for (const PortEntry& port : ports) {
    const circuit::Netlist& nl = parts[port.part];
    const auto in = position(nl.inputs, port.name);
    const auto o = output_position(nl, port.name);
    VERRA_ASSERT(in.has_value() && o.has_value());
    CutSide& side = port.side == 0 ? out.cuts[port.cut].a : out.cuts[port.cut].b;
    // Each cut has one port per side, so both sides get filled here.
    side = CutSide{port.part, *in, *o, w0[port.cut]};
  }
  for (std::size_t c = 0; c < C; ++c) out.cuts[c].z = z[c];

  // Read at every compile.
  out.phased = !env_present("TUBEVERRA_NOPHASE");
  for (std::size_t b = 0; b < out.blocks.size(); ++b) {
    // Sorts the block indices into the three lists that Circuit::phase walks in this order.
    const Block::SmallSolve s = out.blocks[b].small;
    (s == Block::SOLVE_TRIODE        ? out.small2
     : s == Block::SOLVE_TWO_TRIODES ? out.small4
                                     : out.general)
        .push_back(b);
  }
  // Only the first inputs.size() values are copied; values may be longer.
  out.inputs.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(inputs.size()));
  out.outputs.assign(outputs.size(), 0.0);
  // Outputs sharing one name add up across parts, for example a rail current reported by each part
  // using the rail.
  for (const MapEntry& e : out.output_map) out.outputs[e.index] += out.blocks[e.block].y[e.slot];
  return out;
}

}  // namespace tubeverra::split
