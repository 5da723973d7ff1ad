// Strict reading of the measured tables' JSON texts: one value and nothing after it but white
// space, numbers that stay finite, and a flat, read-only tree that the table readers walk with
// their own checks (required keys, duplicates, types).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ivorykit::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// A parsed text: its values in document order, each container followed by its contents (an
// object's members as key, value, key, value, ...).
class Doc {
 public:
  struct Node {
    Kind kind;
    bool flag = false;               // a Bool's value
    std::uint32_t next = 0;          // index just past this value and everything inside it
    std::uint32_t count = 0;         // elements of an array, members of an object
    double number = 0;               // a Number's value
    std::uint32_t str = 0, len = 0;  // a String's (or key's) bytes in `chars`
  };
  std::vector<Node> nodes;
  std::string chars;
};

class Value;

// Parses a whole text; the error is the reader's sentence (position included).
verra::Result<Doc> parse(std::string_view text);

// A view of one value of a Doc.
class Value {
 public:
  Value() = default;
  Value(const Doc& doc, std::uint32_t i) : doc_(&doc), i_(i) {}
  static Value root(const Doc& doc) { return Value(doc, 0); }

  Kind kind() const { return node().kind; }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_number() const { return kind() == Kind::Number; }
  double number() const { return node().number; }
  std::size_t size() const { return node().count; }
  std::string_view text() const { return {doc_->chars.data() + node().str, node().len}; }

  // Elements of an array, in order.
  std::vector<Value> elements() const;
  // Calls f(Value) for each element of an array, in order.
  template <typename F>
  void each_element(F&& f) const {
    for (std::uint32_t j = i_ + 1; j < node().next; j = doc_->nodes[j].next) f(Value(*doc_, j));
  }
  // Calls f(key, Value) for each member of an object, in document order.
  template <typename F>
  void each_member(F&& f) const {
    for (std::uint32_t j = i_ + 1; j < node().next; j = doc_->nodes[j + 1].next)
      f(Value(*doc_, j).text(), Value(*doc_, j + 1));
  }
  // Members of an object as (key, value), in document order (duplicates kept).
  std::vector<std::pair<std::string_view, Value>> members() const;

 private:
  const Doc::Node& node() const { return doc_->nodes[i_]; }
  const Doc* doc_ = nullptr;
  std::uint32_t i_ = 0;
};

// What a JSON value is, for messages: "null", "a number", "an array", ...
const char* kind_name(Kind k);

// "invalid type: GOT, expected WANT"
verra::Error invalid_type(Value v, const char* want);

// The known keys of one object. Unknown keys are ignored; a known key given twice, a required
// key missing, or a value that is no object fail.
class Fields {
 public:
  static verra::Result<Fields> read(Value v, std::initializer_list<const char*> required,
                                    std::initializer_list<const char*> optional = {});
  // The value of a known key; none when an optional key is absent.
  std::optional<Value> get(std::string_view key) const;
  Value at(std::string_view key) const { return *get(key); }

 private:
  static constexpr std::size_t MAX_FIELDS = 8;
  std::pair<std::string_view, Value> found_[MAX_FIELDS] = {};
  std::size_t n_ = 0;
};

// Readers of typed values; each fails with invalid_type on anything else (a null included).
verra::Result<double> number(Value v);
// A number or null (none).
verra::Result<std::optional<double>> number_or_null(Value v);
verra::Result<std::vector<double>> numbers(Value v);
verra::Result<std::vector<Value>> array(Value v);
// An object used as a map from key text to value: the later of equal keys counts; the map
// orders keys by their bytes.
verra::Result<std::map<std::string_view, Value>> map(Value v);

// A key text as an unsigned 8-bit number: decimal digits with at most one leading "+". The error
// says what is wrong ("invalid digit found in string", "number too large to fit in target type",
// "cannot parse integer from empty string").
verra::Result<std::uint8_t> key_number(std::string_view text);

}  // namespace ivorykit::json
