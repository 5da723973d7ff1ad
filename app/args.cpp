/*
 * Parses a command line against a declared Program of subcommands, each a Command of Rows, into
 * typed matches or an Exit carrying a code and text. parse picks the subcommand from the second
 * word, handling help and version there, and hands the rest to a CommandParser; parse_alone does
 * the same for a single command. CommandParser::run sorts each word into long options, short
 * clusters and positionals, store converts it with read_value into Matches, and finish then fills
 * defaults and checks the relations. Errors give code 2 with text for standard error, while help
 * and version give code 0 with text for standard output.
 */
#include "app/args.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <type_traits>

#include "base/decimal.h"

namespace fretverra::args {
namespace {

using verra::err;
using verra::Result;

// ---- small text helpers -------------------------------------------------------------------

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Levenshtein distance kept in one row: row[j] holds the distance between the first i characters
// of a and the first j of b, and diag carries the previous row's row[j-1]. Example: "ouput"
// against "output" gives 1, one insertion.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// The candidate closest to `word`, when one is close enough to be a likely typing slip.
std::optional<std::string> similar(std::string_view word, const std::vector<std::string>& names) {
  std::optional<std::string> best;
  std::size_t best_d = 0;
  for (const auto& n : names) {
    std::size_t d = edit_distance(word, n);
    // The allowed distance grows with the candidate's length: 1 up to five characters, 2 from six,
    // so "jsn" matches "json" but "jn" does not.
    std::size_t limit = std::max<std::size_t>(1, std::min<std::size_t>(2, n.size() / 3));
    // Only a strictly smaller distance replaces the best, so on a tie the earlier name in the list
    // wins.
    if (d <= limit && (!best || d < best_d)) {
      best = n;
      best_d = d;
    }
  }
  return best;
}

// ---- how rows are shown -------------------------------------------------------------------

std::string value_shown(const Row& r) { return "<" + r.value_name + ">"; }

// "--output <OUTPUT>", "--json", "<INPUT>": how errors name a row.
std::string row_shown(const Row& r) {
  // An option without a long name falls back to its short letter, as in "-o <OUTPUT>".
  if (r.positional) return value_shown(r) + (r.repeatable ? "..." : "");
  std::string s = r.long_name.empty() ? std::string("-") + r.short_name : "--" + r.long_name;
  if (r.takes_value()) s += " " + value_shown(r);
  return s;
}

std::string usage_line(const Command& c, const std::string& bin) {
  std::string s = "Usage: " + bin;
  if (c.version.empty()) s += " " + c.name;
  s += " [OPTIONS]";
  // Required options come first, then every positional in declaration order; an optional
  // positional shows as [NAME] without angle brackets.
  for (const auto& r : c.rows) {
    if (!r.positional && r.required) s += " " + row_shown(r);
  }
  for (const auto& r : c.rows) {
    if (!r.positional) continue;
    std::string v = value_shown(r);
    if (!r.required) v = "[" + r.value_name + "]";
    s += " " + v + (r.repeatable ? "..." : "");
  }
  return s;
}

// ---- value readers ------------------------------------------------------------------------

Result<std::uint64_t> read_unsigned(std::string_view w) {
  std::string_view d = w;
  // from_chars rejects a leading '+', so it is stripped here; "+" alone then reports an empty
  // string, and "-5" or "12x" report an invalid digit.
  if (!d.empty() && d.front() == '+') d.remove_prefix(1);
  if (d.empty()) return err("cannot parse integer from empty string");
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), v, 10);
  if (ec == std::errc::result_out_of_range) return err("number too large to fit in target type");
  if (ec != std::errc() || end != d.data() + d.size()) return err("invalid digit found in string");
  return v;
}

Result<std::int64_t> read_signed(std::string_view w) {
  std::string_view d = w;
  if (!d.empty() && d.front() == '+') d.remove_prefix(1);
  // A lone "-" counts as empty, like the unsigned reader's message; an overflow names its
  // direction from the sign.
  if (d.empty() || d == "-") return err("cannot parse integer from empty string");
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), v, 10);
  if (ec == std::errc::result_out_of_range) {
    return err(d.front() == '-' ? "number too small to fit in target type"
                                : "number too large to fit in target type");
  }
  if (ec != std::errc() || end != d.data() + d.size()) return err("invalid digit found in string");
  return v;
}

// The decimal reader of base decides what is a number; a 32-bit value is rounded once, from the
// text, rather than through the 64-bit one.
template <typename F>
Result<F> read_float(std::string_view w) {
  if (w.empty()) return err("cannot parse float from empty string");
  const std::optional<double> wide = verra::parse_decimal(w);
  if (!wide) return err("invalid float literal");
  // A double is taken straight from parse_decimal; only a float is read again from the text.
  if constexpr (std::is_same_v<F, double>) {
    return *wide;
  } else {
    std::string_view d = w;
    // The '+' is stripped for from_chars as in the integer readers; parse_decimal has already
    // accepted the text.
    if (d.front() == '+') d.remove_prefix(1);
    F v = 0;
    const auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
    if (ec == std::errc::result_out_of_range) {
      // Too large a magnitude reads as infinity, too small a one as zero or a subnormal, as
      // strtof rounds them.
      const std::string z(d);
      v = std::strtof(z.c_str(), nullptr);
    }
    return v;
  }
}

// The row's value of one word, or the reason it is refused.
Result<std::any> read_value(const Row& r, const std::string& word) {
  switch (r.kind) {
    // Flags and paths are taken before the UTF-8 check: a flag ignores its word and a path keeps
    // its bytes unchecked.
    case Kind::Flag: return std::any(true);
    case Kind::Path: return std::any(std::filesystem::path(word));
    default: break;
  }
  if (!valid_utf8(word)) return err("invalid UTF-8 was detected");
  switch (r.kind) {
    case Kind::Text: return std::any(word);
    case Kind::Unsigned: {
      auto v = read_unsigned(word);
      if (!v) return err(v.error());
      // The range is inclusive: with min 1 and max 8, "8" passes and "9" gives "9 is not in
      // 1..=8".
      if (*v < r.min || *v > r.max) {
        return err(std::to_string(*v) + " is not in " + std::to_string(r.min) +
                   "..=" + std::to_string(r.max));
      }
      return std::any(*v);
    }
    case Kind::Signed: {
      auto v = read_signed(word);
      if (!v) return err(v.error());
      return std::any(*v);
    }
    case Kind::F32: {
      auto v = read_float<float>(word);
      if (!v) return err(v.error());
      return std::any(*v);
    }
    case Kind::F64: {
      auto v = read_float<double>(word);
      if (!v) return err(v.error());
      return std::any(*v);
    }
    case Kind::Choice:
      for (std::size_t i = 0; i < r.choices.size(); ++i) {
        if (r.choices[i].word == word) return std::any(Choice{i, word});
      }
      // An empty reason tells store to list the possible values instead of a reason.
      return err("");
    case Kind::Custom: return r.reader(word);
    default: return err("");
  }
}

// ---- one command line -------------------------------------------------------------------

class CommandParser {
 public:
  // c_ is held by reference, so the Command must outlive the parser; parse and parse_alone build
  // one for a single run.
  CommandParser(const Command& c, std::string bin) : c_(c), bin_(std::move(bin)) {}

  std::variant<Parsed, Exit> run(const std::vector<std::string>& words, std::size_t first) {
    Parsed out;
    out.subcommand = c_.name;
    // matches_ points at the local result so the helpers below can write into it; it is valid only
    // while this run is active.
    matches_ = &out.matches;
    bool only_positionals = false;
    for (std::size_t i = first; i < words.size(); ++i) {
      const std::string& w = words[i];
      // After "--", every word, even "-h" or "--x", is a positional.
      if (!only_positionals && w == "--") {
        only_positionals = true;
        continue;
      }
      if (!only_positionals && (w == "-h" || w == "--help")) {
        return Exit{0, command_help(c_, bin_), ""};
      }
      if (!only_positionals && !c_.version.empty() && (w == "-V" || w == "--version")) {
        return Exit{0, c_.name + " " + c_.version + "\n", ""};
      }
      std::optional<Exit> e;
      if (!only_positionals && starts_with(w, "--")) {
        e = long_option(words, i);
      } else if (!only_positionals && w.size() > 1 && w[0] == '-') {
        e = short_options(words, i);
      } else {
        e = positional(w);
      }
      if (e) return *e;
    }
    // finish runs only when every word was accepted, and its first error wins.
    if (auto e = finish()) return *e;
    return out;
  }

 private:
  Exit usage_error(const std::string& message, const std::string& tip = "") const {
    std::string s = "error: " + message + "\n";
    if (!tip.empty()) s += "\n  tip: " + tip + "\n";
    s += "\n" + usage_line(c_, bin_) + "\n\nFor more information, try '--help'.\n";
    return Exit{2, "", s};
  }

  const Row* find_long(std::string_view name) const {
    for (const auto& r : c_.rows) {
      if (!r.positional && !r.long_name.empty() && r.long_name == name) return &r;
    }
    return nullptr;
  }
  const Row* find_short(char c) const {
    for (const auto& r : c_.rows) {
      if (!r.positional && r.short_name == c) return &r;
    }
    return nullptr;
  }

  std::optional<Exit> store(const Row& r, const std::string& word) {
    auto& e = matches_->entry(r.id);
    // A repeat is refused before its value is read, so a second bad value reports the repetition,
    // not the value.
    if (e.given && !r.repeatable) {
      return usage_error("the argument '" + row_shown(r) + "' cannot be used multiple times");
    }
    auto v = read_value(r, word);
    if (!v) {
      std::string m = "invalid value '" + word + "' for '" + row_shown(r) + "'";
      if (r.kind == Kind::Choice) {
        m += "\n  [possible values: ";
        for (std::size_t i = 0; i < r.choices.size(); ++i) {
          m += (i ? ", " : "") + r.choices[i].word;
        }
        m += "]";
      } else if (!v.error().empty()) {
        m += ": " + v.error();
      }
      return usage_error(m);
    }
    e.given = true;
    e.values.push_back(std::move(*v));
    return std::nullopt;
  }

  // The value of an option that takes one: attached, or the next word.
  std::optional<Exit> take_value(const Row& r, const std::vector<std::string>& words,
                                 std::size_t& i, std::optional<std::string> attached) {
    if (attached) return store(r, *attached);
    // The next word is refused when it looks like an option, a '-' with at least one more
    // character, unless the row allows hyphen values; a lone "-" is accepted. An attached value,
    // even empty as in "--out=", is stored as given.
    if (i + 1 >= words.size() ||
        (!r.hyphen_values && words[i + 1].size() > 1 && words[i + 1][0] == '-')) {
      return usage_error("a value is required for '" + row_shown(r) + "' but none was supplied");
    }
    // Advancing i here makes run skip the consumed word.
    ++i;
    return store(r, words[i]);
  }

  std::optional<Exit> long_option(const std::vector<std::string>& words, std::size_t& i) {
    const std::string& w = words[i];
    std::string name = w.substr(2);
    std::optional<std::string> attached;
    // Splits at the first '=', so "--define=a=b" gives the name define and the value a=b.
    if (auto eq = name.find('='); eq != std::string::npos) {
      attached = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Row* r = find_long(name);
    if (!r) {
      std::vector<std::string> names;
      for (const auto& row : c_.rows) {
        if (!row.long_name.empty()) names.push_back(row.long_name);
      }
      // help and version are handled before this lookup, so here they serve only as suggestions.
      names.push_back("help");
      if (!c_.version.empty()) names.push_back("version");
      auto s = similar(name, names);
      return usage_error("unexpected argument '" + w + "' found",
                         s ? "a similar argument exists: '--" + *s + "'" : "");
    }
    if (!r->takes_value()) {
      if (attached) {
        return usage_error("unexpected value '" + *attached + "' for '--" + name +
                           "' found; no more were expected");
      }
      // A flag is stored with an empty word, which read_value turns into true.
      return store(*r, "");
    }
    return take_value(*r, words, i, attached);
  }

  // -v, -o FILE, -oFILE, -o=FILE, and clusters of flags such as -vq draft.
  std::optional<Exit> short_options(const std::vector<std::string>& words, std::size_t& i) {
    const std::string& w = words[i];
    for (std::size_t k = 1; k < w.size(); ++k) {
      const Row* r = find_short(w[k]);
      if (!r) {
        // -h and -V act inside a cluster only when no row claims the letter.
        if (w[k] == 'h') return Exit{0, command_help(c_, bin_), ""};
        if (w[k] == 'V' && !c_.version.empty()) {
          return Exit{0, c_.name + " " + c_.version + "\n", ""};
        }
        return usage_error("unexpected argument '-" + std::string(1, w[k]) + "' found");
      }
      if (!r->takes_value()) {
        if (auto e = store(*r, "")) return e;
        continue;
      }
      std::optional<std::string> attached;
      // The rest of the word is the value: "-oFILE" gives FILE and "-o=FILE" drops the '=';
      // letters after a value-taking one are never read as flags, so "-ov" sets o to "v".
      if (k + 1 < w.size()) attached = w.substr(w[k + 1] == '=' ? k + 2 : k + 1);
      return take_value(*r, words, i, attached);
    }
    return std::nullopt;
  }

  std::optional<Exit> positional(const std::string& w) {
    // Words fill positional rows in declaration order: each goes to the first row not yet given,
    // and a repeatable row takes every later word, so rows after it are never reached.
    for (const auto& r : c_.rows) {
      if (!r.positional) continue;
      auto& e = matches_->entry(r.id);
      if (e.given && !r.repeatable) continue;
      return store(r, w);
    }
    return usage_error("unexpected argument '" + w + "' found");
  }

  // Defaults, then the relations, which hold whatever the order on the line.
  std::optional<Exit> finish() {
    for (const auto& r : c_.rows) {
      auto& e = matches_->entry(r.id);
      // Defaults are pushed without setting given, so the conflict and required checks below see
      // only what the line supplied.
      if (e.given) continue;
      if (r.kind == Kind::Flag) {
        e.values.push_back(std::any(false));
      } else if (r.default_text) {
        auto v = read_value(r, *r.default_text);
        VERRA_ASSERT(v.ok());  // a declared default that its own row refuses
        e.values.push_back(std::move(*v));
      }
    }
    // An id in conflicts or needs that names no row stops the program.
    auto row = [&](const std::string& id) -> const Row& {
      for (const auto& r : c_.rows) {
        if (r.id == id) return r;
      }
      verra::invariant_failed("a relation names an undeclared argument", __FILE__, __LINE__);
    };
    for (const auto& r : c_.rows) {
      if (!matches_->given(r.id)) continue;
      // Only the first conflicting pair found is reported.
      for (const auto& other : r.conflicts) {
        if (matches_->given(other)) {
          return usage_error("the argument '" + row_shown(r) + "' cannot be used with '" +
                             row_shown(row(other)) + "'");
        }
      }
    }
    std::vector<std::string> missing;
    for (const auto& r : c_.rows) {
      bool needed =
          r.required || (!r.required_unless.empty() && !matches_->given(r.required_unless));
      // A given required_unless row excuses this one even when it is marked required: with
      // required set and required_unless "config", passing --config drops the requirement.
      if (!r.required_unless.empty() && matches_->given(r.required_unless)) needed = false;
      if (needed && !matches_->given(r.id)) missing.push_back(row_shown(r));
    }
    // A given row's needs add their rows to the same list, so one message names every missing
    // argument, possibly the same one twice.
    for (const auto& r : c_.rows) {
      if (!matches_->given(r.id)) continue;
      for (const auto& other : r.needs) {
        if (!matches_->given(other)) missing.push_back(row_shown(row(other)));
      }
    }
    if (!missing.empty()) {
      std::string m = "the following required arguments were not provided:";
      for (const auto& s : missing) m += "\n  " + s;
      return usage_error(m);
    }
    return std::nullopt;
  }

  const Command& c_;
  std::string bin_;
  Matches* matches_ = nullptr;
};

std::string bin_name(const Program& p, const std::vector<std::string>& words) {
  // Takes the file name of the first word, so "/opt/tools/prog" gives "prog"; an empty or absent
  // first word falls back to the program's name.
  if (words.empty() || words[0].empty()) return p.name;
  return std::filesystem::path(words[0]).filename().string();
}

}  // namespace

Row opt(std::string id, std::string long_name) {
  Row r;
  r.id = std::move(id);
  r.long_name = std::move(long_name);
  return r;
}

Row pos(std::string id, std::string value_name) {
  Row r;
  r.id = std::move(id);
  r.value_name = std::move(value_name);
  r.positional = true;
  // A positional reads as a path unless its kind is changed afterwards.
  r.kind = Kind::Path;
  return r;
}

// An id that was never stored, or was only defaulted, reports false.
bool Matches::given(const std::string& id) const {
  auto it = entries_.find(id);
  return it != entries_.end() && it->second.given;
}

// Prints the wanted and held type names for the id, then aborts; it never returns.
void Matches::mismatch(const std::string& id, const char* wanted, const char* held) {
  std::fprintf(
      stderr, "Mismatch between definition and access of `%s`. %s\n", id.c_str(),
      (std::string("Could not downcast to ") + wanted + ", need to downcast to " + held).c_str());
  std::abort();
}

std::variant<Parsed, Exit> parse(const Program& p, const std::vector<std::string>& words) {
  const std::string bin = bin_name(p, words);
  // Without a subcommand the program help goes to standard error with code 2, as a usage error.
  if (words.size() <= 1) return Exit{2, "", program_help(p, bin)};
  const std::string& w = words[1];
  // -h and -V count here only as the first word; later they reach the subcommand's parser.
  if (w == "-h" || w == "--help") return Exit{0, program_help(p, bin), ""};
  if (w == "-V" || w == "--version") return Exit{0, p.name + " " + p.version + "\n", ""};

  auto top_error = [&](const std::string& message, const std::string& tip) {
    std::string s = "error: " + message + "\n";
    if (!tip.empty()) s += "\n  tip: " + tip + "\n";
    s += "\nUsage: " + bin + " <COMMAND>\n\nFor more information, try '--help'.\n";
    return Exit{2, "", s};
  };
  auto find = [&](const std::string& name) -> const Command* {
    for (const auto& c : p.subcommands) {
      if (c.name == name) return &c;
    }
    return nullptr;
  };
  std::vector<std::string> names;
  for (const auto& c : p.subcommands) names.push_back(c.name);

  if (w == "help") {
    // help, or help SUBCOMMAND: that help on standard output.
    if (words.size() == 2) return Exit{0, program_help(p, bin), ""};
    const Command* c = find(words[2]);
    // "help SUB" with extra words names the first extra word without a tip; an unknown SUB gets a
    // suggestion from the subcommand names.
    if (!c || words.size() > 3) {
      const std::string& bad = c ? words[3] : words[2];
      auto s = c ? std::nullopt : similar(bad, names);
      return top_error("unrecognized subcommand '" + bad + "'",
                       s ? "a similar subcommand exists: '" + *s + "'" : "");
    }
    return Exit{0, command_help(*c, bin), ""};
  }
  // Parsing starts after the subcommand word.
  if (const Command* c = find(w)) return CommandParser(*c, bin).run(words, 2);
  // An unknown option-like word gets no suggestion.
  if (w.size() > 1 && w[0] == '-') {
    return top_error("unexpected argument '" + w + "' found", "");
  }
  // help joins the candidates only here, so a slip like "halp" is suggested as help.
  names.push_back("help");
  auto s = similar(w, names);
  return top_error("unrecognized subcommand '" + w + "'",
                   s ? "a similar subcommand exists: '" + *s + "'" : "");
}

std::variant<Parsed, Exit> parse_alone(const Command& c, const std::vector<std::string>& words) {
  const std::string bin =
      words.empty() || words[0].empty() ? c.name
                                        : std::filesystem::path(words[0]).filename().string();
  // words[0] is the binary, so the command's words start at index 1.
  return CommandParser(c, bin).run(words, 1);
}

// ---- help screens ---------------------------------------------------------------------------

std::string program_help(const Program& p, const std::string& bin) {
  std::string s = p.about + "\n\nUsage: " + bin + " <COMMAND>\n\nCommands:\n";
  // The column starts wide enough for "help" and grows to the longest name; each name is padded to
  // width + 2, so with "build" the longest, "build" gets 2 spaces and "help" 3.
  std::size_t width = 4;  // "help"
  for (const auto& c : p.subcommands) width = std::max(width, c.name.size());
  auto line = [&](const std::string& name, const std::string& about) {
    s += "  " + name + std::string(width + 2 - name.size(), ' ') + about + "\n";
  };
  for (const auto& c : p.subcommands) line(c.name, c.about);
  line("help", "Print this message or the help of the given subcommand(s)");
  s += "\nOptions:\n  -h, --help     Print help\n  -V, --version  Print version\n";
  return s;
}

std::string command_help(const Command& c, const std::string& bin) {
  std::string s = c.about + "\n\n" + usage_line(c, bin) + "\n";
  const std::string indent(10, ' ');
  auto details = [&](const Row& r) {
    std::string text = r.help;
    // The default joins the help text in brackets, as in "Output format [default: text]".
    if (r.default_text) {
      text += (text.empty() ? "" : " ") + std::string("[default: ") + *r.default_text + "]";
    }
    if (!text.empty()) s += indent + text + "\n";
    if (r.kind != Kind::Choice) return;
    bool any_help = std::any_of(r.choices.begin(), r.choices.end(),
                                [](const ChoiceWord& w) { return !w.help.empty(); });
    // Choices without any help show on one line; if any has help, each gets its own line.
    if (!any_help) {
      s += indent + "[possible values: ";
      for (std::size_t i = 0; i < r.choices.size(); ++i) s += (i ? ", " : "") + r.choices[i].word;
      s += "]\n";
      return;
    }
    s += indent + "Possible values:\n";
    for (const auto& w : r.choices) {
      s += indent + "- " + w.word + (w.help.empty() ? "" : ": " + w.help) + "\n";
    }
  };
  bool any_positional = false;
  for (const auto& r : c.rows) {
    if (!r.positional) continue;
    if (!any_positional) s += "\nArguments:\n";
    any_positional = true;
    s += "  " + row_shown(r) + "\n";
    details(r);
  }
  s += "\nOptions:\n";
  for (const auto& r : c.rows) {
    if (r.positional) continue;
    std::string head = "  ";
    // Rows without a short letter get four spaces, so long names line up under the "-x, " form.
    head += r.short_name ? std::string("-") + r.short_name + ", " : std::string("    ");
    head += "--" + r.long_name;
    if (r.takes_value()) head += " " + value_shown(r);
    if (r.repeatable) head += "...";
    s += head + "\n";
    details(r);
  }
  // -h always exists and -V only with a version, as run accepts them.
  s += "  -h, --help\n" + indent + "Print help\n";
  if (!c.version.empty()) s += "  -V, --version\n" + indent + "Print version\n";
  return s;
}

Result<double> read_f64(std::string_view s) { return read_float<double>(s); }

// Same reader as read_f64, dropping the reason for callers that need only the value.
std::optional<double> parse_f64(std::string_view s) {
  auto v = read_float<double>(s);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace fretverra::args
