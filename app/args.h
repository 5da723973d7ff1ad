// The command-line parser: one table of rows per command; parsing, validation and the help
// screens all read the same table. Shared by lowverra-cli and the window program.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/utf8.h"

namespace fretverra::args {

// What a row's value is.
enum class Kind {
  Flag,      // no value; present means true
  Path,      // std::filesystem::path, the word's bytes as typed
  Text,      // std::string, must be valid UTF-8
  Unsigned,  // std::uint64_t within [min, max]
  Signed,    // std::int64_t
  F32,       // float
  F64,       // double
  Choice,    // args::Choice: one of the row's choice words, matched exactly
  Custom,    // whatever the row's reader makes of the (UTF-8) text
};

// One accepted word of a value enumeration, with its optional help text.
struct ChoiceWord {
  std::string word;
  std::string help;
};

// The parsed value of a Choice row: the word's position in the row's list and the word.
struct Choice {
  std::size_t index = 0;
  std::string word;
};

// A reader of the program's own: text (already checked as UTF-8) to a value or a reason.
using Reader = std::function<verra::Result<std::any>(const std::string&)>;

// One argument of a command: an option (long and/or short name) or a positional argument.
// The setters return the row so a table reads as one chain per row.
struct Row {
  std::string id;          // the parsed argument's identifier (the record field it fills)
  std::string long_name;   // without "--"; empty for positionals
  char short_name = 0;     // 0 when none
  std::string value_name;  // shown as <VALUE_NAME>
  Kind kind = Kind::Flag;
  std::uint64_t min = 0, max = UINT64_MAX;  // Unsigned range
  std::vector<ChoiceWord> choices;
  std::optional<std::string> default_text;  // read as if typed, when the row is not given
  bool repeatable = false;     // one value per occurrence, all kept (positionals: every word)
  bool hyphen_values = false;  // a separate value word may begin with '-'
  bool positional = false;
  bool required = false;
  std::string required_unless;         // id of the row whose presence lifts `required`
  std::vector<std::string> needs;      // ids this row requires
  std::vector<std::string> conflicts;  // ids this row cannot be given with
  std::string help;
  Reader reader;  // Custom rows

  Row& lng(std::string n) {
    long_name = std::move(n);
    return *this;
  }
  Row& shrt(char c) {
    short_name = c;
    return *this;
  }
  Row& value(std::string n) {
    value_name = std::move(n);
    return *this;
  }
  Row& flag() {
    kind = Kind::Flag;
    return *this;
  }
  Row& path() {
    kind = Kind::Path;
    return *this;
  }
  Row& text() {
    kind = Kind::Text;
    return *this;
  }
  Row& unsigned_in(std::uint64_t lo, std::uint64_t hi) {
    kind = Kind::Unsigned;
    min = lo;
    max = hi;
    return *this;
  }
  Row& signed64() {
    kind = Kind::Signed;
    return *this;
  }
  Row& f32() {
    kind = Kind::F32;
    return *this;
  }
  Row& f64() {
    kind = Kind::F64;
    return *this;
  }
  Row& choice(std::vector<ChoiceWord> words) {
    kind = Kind::Choice;
    choices = std::move(words);
    return *this;
  }
  Row& custom(Reader r) {
    kind = Kind::Custom;
    reader = std::move(r);
    return *this;
  }
  Row& dflt(std::string t) {
    default_text = std::move(t);
    return *this;
  }
  Row& many() {
    repeatable = true;
    return *this;
  }
  Row& hyphens() {
    hyphen_values = true;
    return *this;
  }
  Row& req() {
    required = true;
    return *this;
  }
  Row& req_unless(std::string other) {
    required_unless = std::move(other);
    return *this;
  }
  Row& requires_(std::string other) {
    needs.push_back(std::move(other));
    return *this;
  }
  Row& conflicts_with(std::vector<std::string> others) {
    for (auto& o : others) conflicts.push_back(std::move(o));
    return *this;
  }
  Row& helps(std::string h) {
    help = std::move(h);
    return *this;
  }

  bool takes_value() const { return kind != Kind::Flag; }
};

// An option row named --long (with the identifier `id`).
Row opt(std::string id, std::string long_name);
// A positional row.
Row pos(std::string id, std::string value_name);

// One command: its name, about line and rows in declaration (and help) order.
struct Command {
  std::string name;
  std::string about;
  std::vector<Row> rows;
  // Set for a program that is this one command (no subcommands): -V/--version answers it,
  // and the usage line names the program alone.
  std::string version = {};
};

// A program with subcommands; a subcommand is required.
struct Program {
  std::string name;     // shown in the help's head when argv[0] is empty
  std::string version;  // answered by -V/--version at the top level
  std::string about;
  std::vector<Command> subcommands;
};

// The values of one parsed command, by identifier.
class Matches {
 public:
  struct Entry {
    std::vector<std::any> values;
    bool given = false;  // typed on the line (a default does not count)
  };

  bool contains(const std::string& id) const { return entries_.count(id) != 0; }
  bool given(const std::string& id) const;

  // The single value under `id`, if any. A value of another type stops the program: the
  // declarations and their readers disagree.
  template <typename T>
  std::optional<T> one(const std::string& id) const {
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.values.empty()) return std::nullopt;
    return cast<T>(id, it->second.values.front());
  }
  // Every value under `id`, in command-line order.
  template <typename T>
  std::vector<T> all(const std::string& id) const {
    std::vector<T> out;
    auto it = entries_.find(id);
    if (it == entries_.end()) return out;
    for (const auto& v : it->second.values) out.push_back(cast<T>(id, v));
    return out;
  }

  // The value that must be present under `id`; its absence is the conversion's error.
  template <typename T>
  verra::Result<T> need(const std::string& id) const {
    if (auto v = one<T>(id)) return std::move(*v);
    return verra::err("the following required argument was not provided: " + id);
  }

  Entry& entry(const std::string& id) { return entries_[id]; }

 private:
  template <typename T>
  static T cast(const std::string& id, const std::any& v) {
    if (const T* p = std::any_cast<T>(&v)) return *p;
    mismatch(id, typeid(T).name(), v.type().name());
  }
  [[noreturn]] static void mismatch(const std::string& id, const char* wanted, const char* held);

  std::map<std::string, Entry> entries_;
};

// A parse that ends the run here: help, version or a usage error, with the status and the
// text for each stream.
struct Exit {
  int status = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

// A successful parse: the chosen subcommand and its values.
struct Parsed {
  std::string subcommand;
  Matches matches;
};

// Parses words[1..] (words[0] is the program as typed) against the program.
std::variant<Parsed, Exit> parse(const Program& program, const std::vector<std::string>& words);

// Parses words[1..] against a program that is one command (its `version` set).
std::variant<Parsed, Exit> parse_alone(const Command& command, const std::vector<std::string>& words);

// The help screens, as -h/--help print them. `bin` is the program's name in the usage lines.
std::string program_help(const Program& program, const std::string& bin);
std::string command_help(const Command& command, const std::string& bin);

// A 64-bit float as the parser reads one: optional sign, decimal point and exponent, and the
// words inf, infinity and nan in any case; the whole text must be the number.
std::optional<double> parse_f64(std::string_view s);
// The same reader with its reason for a refusal: "cannot parse float from empty string" or
// "invalid float literal". A magnitude beyond the type's range reads as infinity.
verra::Result<double> read_f64(std::string_view s);

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
using verra::valid_utf8;

}  // namespace fretverra::args
