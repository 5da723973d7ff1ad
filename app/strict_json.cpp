#include "app/strict_json.h"

#include <set>
#include <string>
#include <vector>

namespace fretverra {

namespace {

// Thrown from the parser's callback to stop at the first fault; never leaves parse_strict.
struct Refused {
  std::string reason;
};

std::string without_tag(const char* what) {
  std::string text = what;
  if (!text.empty() && text.front() == '[') {
    std::size_t end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

}  // namespace

verra::Result<nlohmann::json> parse_strict(std::string_view text) {
  using nlohmann::json;
  std::vector<std::set<std::string>> open;  // the keys seen in each open object
  auto check = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        if (depth >= JSON_MAX_DEPTH)
          throw Refused{"nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels"};
        open.emplace_back();
        break;
      case json::parse_event_t::array_start:
        if (depth >= JSON_MAX_DEPTH)
          throw Refused{"nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels"};
        break;
      case json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open.empty() && parsed.is_string() &&
            !open.back().insert(parsed.get_ref<const std::string&>()).second)
          throw Refused{"duplicate key '" + parsed.get_ref<const std::string&>() + "'"};
        break;
      default: break;
    }
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), check);
  } catch (const Refused& r) {
    return verra::err(r.reason);
  } catch (const json::exception& e) {
    return verra::err(without_tag(e.what()));
  }
}

}  // namespace fretverra
