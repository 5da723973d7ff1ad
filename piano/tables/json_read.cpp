// Strict JSON reading through nlohmann-json's SAX interface into a flat tree.
#include "piano/tables/json_read.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace ivorykit::json {

namespace {

// Builds the flat tree; refuses what a strict reading must refuse beyond the parser's own
// checks (which already fail on trailing content and on numbers that overflow).
class Builder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  // The SAX handler appends nodes to doc_ as events arrive. stack_ holds the indexes of the
  // containers still open. Any false return stops the parse.
  explicit Builder(Doc& doc) : doc_(doc) {}

  bool null() { return leaf(Kind::Null); }
  bool boolean(bool b) {
    leaf(Kind::Bool);
    doc_.nodes.back().flag = b;
    return true;
  }
  // Integers of either sign become doubles, so magnitudes past 2^53 lose their lowest digits.
  bool number_integer(number_integer_t v) { return num(double(v)); }
  bool number_unsigned(number_unsigned_t v) { return num(double(v)); }
  // The number's source text is ignored; only the parsed double is kept.
  bool number_float(number_float_t v, const string_t&) { return num(v); }
  bool string(string_t& s) {
    if (!leaf(Kind::String)) return false;
    return put_text(s);
  }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(Kind::Object); }
  // A key counts as one member of the innermost open object. Its value follows at the next index
  // and is not counted again, because counted() only counts for arrays. members() relies on this
  // key, value adjacency.
  bool key(string_t& k) {
    if (!room()) return false;
    ++doc_.nodes[stack_.back()].count;
    doc_.nodes.push_back(Doc::Node{Kind::String});
    doc_.nodes.back().next = std::uint32_t(doc_.nodes.size());
    return put_text(k);
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, ...": keep the sentence.
    if (std::size_t close = what.find("] ");
        !what.empty() && what[0] == '[' && close != std::string::npos)
      what = what.substr(close + 2);
    error_ = what;
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // The tree's indices are 32-bit; a text this large is refused long before.
  bool room() {
    // Refusing at max − 1 keeps every index and every next value, which is at most the node count,
    // within 32 bits.
    if (doc_.nodes.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
      return fail("the text is too large");
    return true;
  }
  bool fail(const char* why) {
    error_ = why;
    return false;
  }
  // Only arrays count here; object members are counted per key.
  void counted() {
    if (!stack_.empty() && doc_.nodes[stack_.back()].kind == Kind::Array)
      ++doc_.nodes[stack_.back()].count;
  }
  bool leaf(Kind k) {
    if (!room()) return false;
    counted();
    doc_.nodes.push_back(Doc::Node{k});
    // A leaf's next is the index just after it; close() later overwrites this for containers.
    doc_.nodes.back().next = std::uint32_t(doc_.nodes.size());
    return true;
  }
  bool num(double v) {
    if (!leaf(Kind::Number)) return false;
    doc_.nodes.back().number = v;
    return true;
  }
  bool put_text(const std::string& s) {
    // The sum is checked before appending, so both offset and length fit in 32 bits.
    if (doc_.chars.size() + s.size() > std::numeric_limits<std::uint32_t>::max())
      return fail("the text is too large");
    doc_.nodes.back().str = std::uint32_t(doc_.chars.size());
    doc_.nodes.back().len = std::uint32_t(s.size());
    doc_.chars += s;
    return true;
  }
  bool open(Kind k) {
    if (!leaf(k)) return false;
    // The container's own index, so close() can find it after its contents are appended.
    stack_.push_back(std::uint32_t(doc_.nodes.size() - 1));
    return true;
  }
  bool close() {
    // When the container closes, the node count is the index just past its last descendant. The
    // stack is non-empty because the parser pairs every end with a start.
    doc_.nodes[stack_.back()].next = std::uint32_t(doc_.nodes.size());
    stack_.pop_back();
    return true;
  }

  Doc& doc_;
  std::vector<std::uint32_t> stack_;
  std::string error_;
};

}  // namespace

verra::Result<Doc> parse(std::string_view text) {
  Doc doc;
  // About one value per six bytes in the number-heavy tables.
  doc.nodes.reserve(text.size() / 6 + 1);
  Builder b(doc);
  bool ok =
      nlohmann::json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json,
                                /*strict=*/true, /*ignore_comments=*/false);
  // When the parser fails without calling parse_error, or yields no node, the generic message is
  // used.
  if (!ok || doc.nodes.empty())
    return verra::err(b.error().empty() ? std::string("not a JSON text") : b.error());
  return doc;
}

std::vector<Value> Value::elements() const {
  std::vector<Value> out;
  out.reserve(size());
  // Jumping by next skips each child's nested contents. For [1,[2,3],4], the node nexts are 6, 2,
  // 5, 4, 5, 6, so j visits 1, 2, 5 and stops at 6.
  for (std::uint32_t j = i_ + 1; j < node().next; j = doc_->nodes[j].next)
    out.emplace_back(*doc_, j);
  return out;
}

std::vector<std::pair<std::string_view, Value>> Value::members() const {
  std::vector<std::pair<std::string_view, Value>> out;
  out.reserve(size());
  // Keys sit at j and values at j + 1; the value's next jumps over any nested contents to the next
  // key.
  for (std::uint32_t j = i_ + 1; j < node().next;) {
    Value k(*doc_, j), v(*doc_, j + 1);
    out.emplace_back(k.text(), v);
    j = doc_->nodes[j + 1].next;
  }
  return out;
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "a boolean";
    case Kind::Number: return "a number";
    case Kind::String: return "a string";
    case Kind::Array: return "an array";
    case Kind::Object: return "an object";
  }
  return "a value";
}

verra::Error invalid_type(Value v, const char* want) {
  return verra::err(std::string("invalid type: ") + kind_name(v.kind()) + ", expected " + want);
}

verra::Result<Fields> Fields::read(Value v, std::initializer_list<const char*> required,
                                   std::initializer_list<const char*> optional) {
  // Unknown keys are skipped. The first repeat of a known key is recorded, and the rest of the
  // walk does nothing.
  if (v.kind() != Kind::Object) return invalid_type(v, "an object");
  Fields f;
  auto known = [&](std::string_view k) {
    for (const char* r : required)
      if (k == r) return true;
    for (const char* o : optional)
      if (k == o) return true;
    return false;
  };
  // Each known key is stored at most once, so this bound keeps n_ within found_.
  VERRA_ASSERT(required.size() + optional.size() <= MAX_FIELDS);
  std::string dup;
  v.each_member([&](std::string_view k, Value val) {
    if (!dup.empty() || !known(k)) return;
    if (f.get(k)) {
      dup = k;
      return;
    }
    f.found_[f.n_++] = {k, val};
  });
  // A duplicate is reported before any missing field.
  if (!dup.empty()) return verra::err("duplicate field `" + dup + "`");
  for (const char* r : required)
    if (!f.get(r)) return verra::err(std::string("missing field `") + r + "`");
  return f;
}

std::optional<Value> Fields::get(std::string_view key) const {
  for (std::size_t i = 0; i < n_; ++i)
    if (found_[i].first == key) return found_[i].second;
  return std::nullopt;
}

verra::Result<double> number(Value v) {
  if (!v.is_number()) return invalid_type(v, "a number");
  return v.number();
}

verra::Result<std::optional<double>> number_or_null(Value v) {
  if (v.is_null()) return std::optional<double>();
  if (!v.is_number()) return invalid_type(v, "a number or null");
  return std::optional<double>(v.number());
}

// Every element is walked; the first non-number found is the one named in the error.
verra::Result<std::vector<double>> numbers(Value v) {
  if (v.kind() != Kind::Array) return invalid_type(v, "an array of numbers");
  std::vector<double> out;
  out.reserve(v.size());
  std::optional<Value> bad;
  v.each_element([&](Value e) {
    if (e.is_number()) {
      out.push_back(e.number());
    } else if (!bad) {
      bad = e;
    }
  });
  if (bad) return invalid_type(*bad, "a number");
  return out;
}

verra::Result<std::vector<Value>> array(Value v) {
  if (v.kind() != Kind::Array) return invalid_type(v, "an array");
  return v.elements();
}

verra::Result<std::map<std::string_view, Value>> map(Value v) {
  if (v.kind() != Kind::Object) return invalid_type(v, "an object");
  std::map<std::string_view, Value> out;
  // insert_or_assign lets the later of two equal keys win.
  for (auto& [k, val] : v.members()) out.insert_or_assign(k, val);
  return out;
}

// Parsing stops accumulating once the value passes 255 but keeps checking characters. So "300" is
// too large, while "999x" reports an invalid digit. "+" alone and "-1" are invalid digits, and
// leading zeros are accepted ("007" is 7).
verra::Result<std::uint8_t> key_number(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) {
    if (text.empty()) return verra::err("cannot parse integer from empty string");
    return verra::err("invalid digit found in string");
  }
  unsigned value = 0;
  bool big = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return verra::err("invalid digit found in string");
    if (!big) {
      value = value * 10 + unsigned(c - '0');
      if (value > 255) big = true;
    }
  }
  if (big) return verra::err("number too large to fit in target type");
  return std::uint8_t(value);
}

}  // namespace ivorykit::json
