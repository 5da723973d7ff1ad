/*
 * Builds a Netlist from text, one cleaned line at a time. A LineReader dispatches on the
 * single-letter first field and appends elements. Node and input names are interned in order of
 * first appearance. Output lines are held back as PendingOutput and resolved only after all lines
 * are read, so an I(name) output may name a voltage source that appears further down. Numeric
 * fields go through parse_value, and knob= options are answered by the ParamGetter.
 */
#include "amp/circuit/netlist.h"

#include <algorithm>
#include <cmath>

#include "amp/circuit/netlist_text.h"
#include "amp/number.h"

namespace tubeverra::circuit {

namespace {

using verra::err;
using verra::Result;
using verra::Status;

bool number_char(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// A linear search that appends an unseen name, so indices stay fixed once given out.
std::size_t index_of(std::vector<std::string>& list, std::string_view name) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == name) return i;
  }
  list.emplace_back(name);
  return list.size() - 1;
}

// Two straight segments meeting at 0.1 for u = 0.5: u = 0.25 gives 0.05, and u = 1 gives 1.0.
double pot_taper(double u) { return u < 0.5 ? 0.2 * u : (u - 0.5) * 1.8 + 0.1; }

struct PendingOutput {
  std::string name;
  std::string spec;
};

// Reads one cleaned, non-empty line into the netlist.
class LineReader {
 public:
  LineReader(Netlist& nl, std::string_view line, const ParamGetter& get)
      : nl_(nl), line_(line), f_(split_fields(line)), get_(get) {}

  Status read(std::vector<PendingOutput>& outputs) {
    // The cleaned line is non-empty, so f_ has a first field: the type letter stands alone there
    // and the element's name is f_[1].
    if (f_[0].size() != 1) return fail("an unknown element");
    switch (f_[0][0]) {
      case 'R': return read_r();
      case 'C': return read_c();
      case 'L': return read_l();
      case 'D': return read_d();
      case 'V': return read_source(true);
      case 'I': return read_source(false);
      case 'K': return read_k();
      case 'P': return read_pot();
      case 'X': return read_tube();
      case 'O':
        if (f_.size() < 3) return too_few();
        // The node part of an O line is kept as text, since I(...) can only be checked once all
        // sources are known.
        outputs.push_back({std::string(f_[1]), join_fields(f_, 2)});
        return {};
      default: return fail("an unknown element");
    }
  }

 private:
  Status fail(std::string_view what) const {
    return err(std::string(what) + ": " + std::string(line_));
  }
  Status too_few() const { return fail("a line with too few fields"); }

  // The value of the first field beginning with key and "=".
  std::optional<std::string_view> option(std::string_view key) const {
    for (auto f : f_) {
      // The size test keeps f[key.size()] in range, and the '=' test keeps a different option from
      // matching: key "k" rejects "knob=3" but accepts "k=0.99".
      if (f.size() > key.size() && f.substr(0, key.size()) == key && f[key.size()] == '=') {
        return f.substr(key.size() + 1);
      }
    }
    return std::nullopt;
  }

  void add(El::Variant v) { nl_.elements.push_back(El{std::move(v)}); }
  Node node(std::size_t i) { return nl_.node(f_[i]); }

  Status read_r() {
    if (f_.size() < 5) return too_few();
    const Node a = node(2), b = node(3);
    auto r = parse_value(f_[4]);
    if (!r) return err(r.error());
    // The resistance is raised to at least 1e-6 ohm, so zero or negative values give a conductance
    // of 1e6 S.
    add(El::G{a, b, 1.0 / std::max(*r, 1e-6)});
    return {};
  }

  Status read_c() {
    if (f_.size() < 5) return too_few();
    const Node a = node(2), b = node(3);
    auto c = parse_value(f_[4]);
    if (!c) return err(c.error());
    double value = *c;
    // The knob value, clamped to 0..1, scales the capacitance; a result that is not positive
    // leaves the capacitor out entirely.
    if (auto knob = option("knob")) value *= std::clamp(get_(*knob), 0.0, 1.0);
    if (value > 0.0) add(El::C{a, b, value});
    return {};
  }

  Status read_l() {
    if (f_.size() < 5) return too_few();
    const Node a = node(2), b = node(3);
    auto l = parse_value(f_[4]);
    if (!l) return err(l.error());
    add(El::L{a, b, *l});
    return {};
  }

  Status read_d() {
    if (f_.size() < 4) return too_few();
    const Node a = node(2), b = node(3);
    const auto k_text = option("k");
    if (!k_text) return fail("a rectifier without k=");
    auto k = parse_value(*k_text);
    if (!k) return err(k.error());
    add(El::D{a, b, *k});
    return {};
  }

  Status read_source(bool voltage) {
    if (f_.size() < 4) return too_few();
    const Node p = node(2), n = node(3);
    const auto in = option("in");
    if (!in) return fail("a source without in=");
    // Sources naming the same input share one index. vsources gets a name only for voltage
    // sources, so a name's position there matches the I{source} index used by outputs.
    const std::size_t input = index_of(nl_.inputs, *in);
    if (voltage) {
      add(El::V{p, n, input});
      nl_.vsources.emplace_back(f_[1]);
    } else {
      add(El::I{p, n, input});
    }
    return {};
  }

  Status read_k() {
    El::K k;
    std::vector<double> ind;
    std::size_t i = 2;
    // Windings are read as node, node, inductance triples until fewer than three fields remain or
    // a field holds '='.
    while (i + 3 <= f_.size() && f_[i].find('=') == std::string_view::npos) {
      const Node a = node(i), b = node(i + 1);
      auto l = parse_value(f_[i + 2]);
      if (!l) return err(l.error());
      k.windings.emplace_back(a, b);
      ind.push_back(*l);
      i += 3;
    }
    // Without k= the coupling defaults to 0.998.
    auto coupling = parse_value(option("k").value_or("0.998"));
    if (!coupling) return err(coupling.error());
    const std::size_t n = ind.size();
    k.m = linalg::Mat(n, n);
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t c = 0; c < n; ++c) {
        // Mutual terms are sqrt(Lr Lc) times the coupling: windings of 4 H and 1 H with k 0.998
        // give 2 * 0.998 = 1.996 H off the diagonal.
        k.m.at(r, c) = std::sqrt(ind[r] * ind[c]) * (r == c ? 1.0 : *coupling);
      }
    }
    add(std::move(k));
    return {};
  }

  Status read_pot() {
    if (f_.size() < 6) return too_few();
    const Node a = node(2), w = node(3), b = node(4);
    auto total = parse_value(f_[5]);
    if (!total) return err(total.error());
    const double R = *total;
    const std::string_view law = f_.size() >= 7 ? f_[6] : std::string_view("lin");
    double x = 0.5;
    // The knob reading is divided by 10, so 0..10 spans the whole travel; without a knob the wiper
    // sits at 0.5.
    if (auto knob = option("knob")) x = get_(*knob) / 10.0;
    x = std::clamp(x, 0.0, 1.0);
    double t = x;
    // lin uses x as is, and log passes it through pot_taper. rlog mirrors log: at x = 0.5, log
    // gives t = 0.1 and rlog gives 0.9.
    if (law == "log") {
      t = pot_taper(x);
    } else if (law == "rlog") {
      t = 1.0 - pot_taper(std::clamp(1.0 - x, 0.0, 1.0));
    }
    // a-w gets (1 - t) R and w-b gets t R, each at least 1e-4 R and 5 ohm: R = 100k with t = 0.1
    // gives 90k and 10k, while t = 0 gives 10 ohm for w-b.
    add(El::G{a, w, 1.0 / std::max(std::max((1.0 - t) * R, 1e-4 * R), 5.0)});
    add(El::G{w, b, 1.0 / std::max(std::max(t * R, 1e-4 * R), 5.0)});
    return {};
  }

  Status read_tube() {
    // A seventh field without '=' marks a pentode, whose model name follows four nodes; a triode's
    // name sits in f_[5].
    const bool pentode = f_.size() >= 7 && f_[6].find('=') == std::string_view::npos;
    const bool all_caps = option("caps") == std::optional<std::string_view>("all");
    if (!pentode) {
      if (f_.size() < 6) return too_few();
      const Node p = node(2), g = node(3), k = node(4);
      const auto tube = tube::triode_named(f_[5]);
      if (!tube) return fail("an unknown triode");
      add(El::Triode{p, g, k, *tube});
      // The triode's grid-plate capacitance is always added, while caps=all adds the other two; a
      // pentode gets all three only with caps=all.
      add(El::C{g, p, tube->cgp});
      if (all_caps) {
        add(El::C{g, k, tube->cgk});
        add(El::C{p, k, tube->cpk});
      }
      return {};
    }
    const Node p = node(2), g2 = node(3), g1 = node(4), k = node(5);
    auto tube = tube::pentode_named(f_[6]);
    if (!tube) return fail("an unknown pentode");
    double n = 1.0;
    if (auto n_text = option("n")) {
      auto v = parse_value(*n_text);
      if (!v) return err(v.error());
      n = *v;
    }
    // n divides kg1 and kg2 and multiplies kgrid and the three capacitances before the element and
    // its capacitors are added.
    tube->kg1 /= n;
    tube->kg2 /= n;
    tube->kgrid *= n;
    tube->cgk *= n;
    tube->cpk *= n;
    tube->cgp *= n;
    add(El::Pentode{p, g2, g1, k, *tube});
    if (all_caps) {
      add(El::C{g1, k, tube->cgk});
      add(El::C{p, k, tube->cpk});
      add(El::C{g1, p, tube->cgp});
    }
    return {};
  }

  Netlist& nl_;
  // line_ and f_ are views into the caller's text, so a reader must not outlive the line it was
  // built from.
  std::string_view line_;
  std::vector<std::string_view> f_;
  const ParamGetter& get_;
};

}  // namespace

Node Netlist::node(std::string_view name) {
  if (name == "0" || equals_ascii_nocase(name, "gnd")) return std::nullopt;
  return index_of(nodes, name);
}

// The number is the longest run of digit, sign, dot and e characters. When the last e in that run
// is not followed by digits or signs only, it is taken as the start of the suffix: "1e" reads as
// 1. Everything after the run is the suffix, and only its first character, or a leading "meg" in
// any case, chooses the factor, so "100nF" is 1e-7 and "MEG" is 1e6.
Result<double> parse_value(std::string_view text) {
  const std::string_view t = trim(text);
  std::size_t n = 0;
  while (n < t.size() && number_char(t[n])) ++n;
  std::string_view run = t.substr(0, n);
  const std::size_t e = run.find_last_of("eE");
  if (e != std::string_view::npos) {
    const std::string_view after = run.substr(e + 1);
    const bool digits_and_signs =
        !after.empty() && std::all_of(after.begin(), after.end(), [](char c) {
          return (c >= '0' && c <= '9') || c == '+' || c == '-';
        });
    if (!digits_and_signs) run = run.substr(0, e);
  }
  const auto number = parse_decimal(run);
  if (!number) return err("a value: " + std::string(t));
  const std::string_view suffix = t.substr(run.size());
  double factor = 1.0;
  if (suffix.size() >= 3 && equals_ascii_nocase(suffix.substr(0, 3), "meg")) {
    factor = 1e6;
  } else if (!suffix.empty()) {
    switch (suffix[0]) {
      case 'G': factor = 1e9; break;
      case 'M': factor = 1e6; break;
      case 'k':
      case 'K': factor = 1e3; break;
      case 'm': factor = 1e-3; break;
      case 'u': factor = 1e-6; break;
      case 'n': factor = 1e-9; break;
      case 'p': factor = 1e-12; break;
      case 'f': factor = 1e-15; break;
      default:
        if (suffix.substr(0, 2) == "\xC2\xB5") factor = 1e-6;  // the micro sign
        break;
    }
  }
  return *number * factor;
}

Result<Netlist> Netlist::parse(std::string_view text, const ParamGetter& get) {
  Netlist nl;
  std::vector<PendingOutput> outputs;
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = clean_line(raw);
    if (line.empty()) continue;
    // The first line that fails ends the parse with its error.
    if (Status s = LineReader(nl, line, get).read(outputs); !s) return err(s.error());
  }
  for (auto& out : outputs) {
    const std::string_view spec = out.spec;
    // The shortest accepted spec is "I()"; the name lies between the parentheses, and the first
    // voltage source of that name is used.
    if (spec.size() >= 3 && spec.substr(0, 2) == "I(" && spec.back() == ')') {
      const std::string_view name = spec.substr(2, spec.size() - 3);
      const auto it = std::find(nl.vsources.begin(), nl.vsources.end(), name);
      if (it == nl.vsources.end()) return err("no source " + std::string(name));
      nl.outputs.emplace_back(
          std::move(out.name),
          OutSpec{OutSpec::I{static_cast<std::size_t>(it - nl.vsources.begin())}});
      continue;
    }
    const auto sf = split_fields(spec);
    // The spec holds at least one field because an O line needs three. Unknown names are interned
    // as new nodes here, a missing second node means ground, and extra fields are ignored.
    const Node p = nl.node(sf[0]);
    const Node n = sf.size() > 1 ? nl.node(sf[1]) : std::nullopt;
    nl.outputs.emplace_back(std::move(out.name), OutSpec{OutSpec::V{p, n}});
  }
  return nl;
}

}  // namespace tubeverra::circuit
