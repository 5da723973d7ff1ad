// The form of the tool's JSON output on standard output.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace fretverra::cli {

// Two-blank indentation, keys in byte order (the object type sorts them), UTF-8 kept, bytes
// that are not UTF-8 replaced, numbers that are not finite as null; one line end after the
// document.
inline std::string json_document(const nlohmann::json& j) {
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace fretverra::cli
