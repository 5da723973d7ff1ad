/*
 * Wraps the preset texts embedded in the program as string_views and lists, for a product, the
 * texts whose "product" field matches, together with their name, description and family. built_ins
 * caches the list for the product current at the first call. base_preset builds the "default"
 * sound from the product's overrides, and player_preset applies the "Studio" Space choice on top
 * of it. current_name maps old names to present ones, and shown_name maps "default" to the
 * product's display name.
 */
#include "app/presets.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/product.h"

// The preset texts, embedded by the build from app/presets/.
#include "builtin_presets.h"

namespace fretverra {

namespace {

using fretverra_core::params::Params;

constexpr std::size_t STORED_COUNT = std::size(BUILTIN_PRESET_TEXTS);

// Names that older versions used, and what they are called now.
constexpr std::pair<std::string_view, std::string_view> OLD_NAMES[] = {
    {"Session Guitar", "Session Acoustic Guitar"},
    {"Session Bass", "Session Electric Bass"},
    {"Electric", "Session Electric Guitar"},
    {"Upright", "Upright Bass"},
    {"Nylon Sketch", "Andalusia"},
};

std::string string_at(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  // A missing key or a non-string value gives an empty string, so a text without "name" is listed
  // with an empty name.
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

namespace detail {

std::span<const std::string_view> stored_preset_texts() {
  // The views are built once, on the first call, and point into the embedded byte arrays, which
  // live as long as the program.
  static const std::array<std::string_view, STORED_COUNT> texts = [] {
    std::array<std::string_view, STORED_COUNT> out;
    for (std::size_t i = 0; i < STORED_COUNT; ++i)
      out[i] = std::string_view(reinterpret_cast<const char*>(BUILTIN_PRESET_TEXTS[i].bytes),
                                BUILTIN_PRESET_TEXTS[i].size);
    return out;
  }();
  return texts;
}

std::vector<BuiltIn> built_ins_of(std::string_view product_name) {
  std::vector<BuiltIn> out;
  for (std::string_view text : stored_preset_texts()) {
    // The text is parsed without exceptions; a stored text that is not JSON prints a line and
    // aborts. Non-objects and other products' texts are skipped.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
      std::fprintf(stderr, "a built-in preset's file\n");
      std::abort();
    }
    if (!doc.is_object() || string_at(doc, "product") != product_name) continue;
    out.push_back(BuiltIn{string_at(doc, "name"), string_at(doc, "description"),
                          string_at(doc, "family"), text});
  }
  return out;
}

}  // namespace detail

const std::vector<BuiltIn>& built_ins() {
  // The product is read only on the first call; changing the product afterwards does not change
  // this list.
  static const std::vector<BuiltIn> list = detail::built_ins_of(product::current().name);
  return list;
}

verra::Result<Params> base_preset(std::string_view name) {
  if (name != "default")
    return verra::err("unknown preset '" + std::string(name) + "' (see `fretverra-cli presets`)");
  Params p;
  // Overrides are applied in table order through Params::set, and the first one refused ends the
  // call with its error.
  for (const product::Override& o : product::current().base_overrides) {
    verra::Status st = p.set(o.first, o.second);
    if (!st) return verra::err(st.error());
  }
  return p;
}

verra::Result<Params> player_preset(std::string_view name) {
  verra::Result<Params> p = base_preset(name);
  if (!p) return p;
  if (name == "default") {
    const auto& space = fretverra_core::selections::space();
    const fretverra_core::selections::Selection* studio = space.find("Studio");
    // "Studio" must exist in the Space selections; its absence is an assertion failure, not an
    // error result.
    VERRA_ASSERT(studio != nullptr);
    space.apply(*studio, *p);
  }
  return p;
}

std::string current_name(std::string_view name) {
  const std::string folded = plain(name);
  // Names are compared folded, so "Session-Guitar" and "session guitar" both become "Session
  // Acoustic Guitar".
  for (const auto& [old_name, present] : OLD_NAMES)
    if (plain(old_name) == folded) return std::string(present);
  return std::string(name);
}

std::string shown_name(std::string_view name) {
  // Only the exact string "default" is mapped; "Default" is returned as given.
  if (name == "default") return std::string(product::current().default_preset);
  return std::string(name);
}

}  // namespace fretverra
