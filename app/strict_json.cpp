#include "app/strict_json.h"

#include <string>
#include <utility>
#include <vector>

namespace fretverra {

namespace {

using nlohmann::json;

std::string without_tag(const char* what) {
  std::string text = what;
  if (!text.empty() && text.front() == '[') {
    std::size_t end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

// Builds the value from the parser's events, refusing a duplicate key or a container nested too
// deep at once. Every event costs a constant amount of work (a key's check is one look-up in its
// own object), so reading is linear in the text.
class Builder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  Builder(json& root, bool duplicates) : root_(&root), duplicates_(duplicates) {}

  bool null() { return put(nullptr); }
  bool boolean(bool b) { return put(b); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& s) { return put(std::move(s)); }
  bool binary(binary_t&) { return refuse("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    auto [it, fresh] = open_.back()->get_ref<json::object_t&>().emplace(k, nullptr);
    if (!fresh && !duplicates_) return refuse("duplicate key '" + k + "'");
    member_ = &it->second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    return refuse(without_tag(ex.what()));
  }

  std::string reason;

 private:
  // Where the next value goes: the top, the array that is open, or the member just keyed.
  json* place() {
    if (open_.empty()) return root_;
    json& container = *open_.back();
    if (container.is_array()) {
      auto& elements = container.get_ref<json::array_t&>();
      elements.emplace_back();
      return &elements.back();
    }
    return member_;
  }
  template <typename V>
  bool put(V&& v) {
    *place() = json(std::forward<V>(v));
    return true;
  }
  bool open(json::value_t kind) {
    if (open_.size() >= std::size_t(JSON_MAX_DEPTH))
      return refuse(JSON_TOO_DEEP);
    json* at = place();
    *at = json(kind);
    open_.push_back(at);
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
  bool refuse(std::string why) {
    reason = std::move(why);
    return false;
  }

  json* root_;               // where the whole value goes
  std::vector<json*> open_;  // the containers being filled, outermost first
  json* member_ = nullptr;   // the member of the innermost object whose value comes next
  bool duplicates_;          // a key given again replaces its value instead of being refused
};

verra::Result<nlohmann::json> parse(std::string_view text, bool duplicates) {
  json root;
  Builder b(root, duplicates);
  if (!json::sax_parse(text.begin(), text.end(), &b, json::input_format_t::json,
                       /*strict=*/true, /*ignore_comments=*/false))
    return verra::err(b.reason.empty() ? std::string("not a JSON text") : b.reason);
  return root;
}

}  // namespace

verra::Result<nlohmann::json> parse_strict(std::string_view text) { return parse(text, false); }

verra::Result<nlohmann::json> parse_bounded(std::string_view text) { return parse(text, true); }

}  // namespace fretverra
